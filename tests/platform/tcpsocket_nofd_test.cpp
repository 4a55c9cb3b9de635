// A process out of descriptors: its listeners wait for the connections that come without spinning
// the loop, and take them once descriptors are back. The peers are plain sockets of this process
// on 127.0.0.1.
//
// Built without the undefined-behaviour sanitizer's check of dynamic types (see CMakeLists.txt):
// that check probes memory through a pipe, and with no descriptor left it aborts the process with
// a false report instead of letting the test run out of descriptors for real.

#include "platform/tcpsocket.h"
#include "tests/platform/epoll_test_app.h"
#include "tests/platform/socket_test_peer.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QTimer>
#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using platform::TAcceptedSocket;
using platform::TSocketFd;
using platform::TTcpSocket;
using platform::TTcpSocketServer;
using platformtest::App;
using platformtest::PumpUntil;
using sockettest::ConnectTo;
using sockettest::ListenOnLoopback;
using sockettest::ReadSome;

// Loop turns (wake-ups of the dispatcher) while the loop runs for the given time.
int TurnsDuring(int ms) {
    int turns = 0;
    const auto c = QObject::connect(QAbstractEventDispatcher::instance(),
                                    &QAbstractEventDispatcher::awake, [&turns] { ++turns; });
    // A ticker bounds each wait, so that the time is checked.
    QTimer tick;
    tick.start(50);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) App().processEvents(QEventLoop::WaitForMoreEvents);
    QObject::disconnect(c);
    return turns;
}

// Holds every free descriptor of the process (under a lowered limit) until released.
class DescriptorsTaken {
public:
    DescriptorsTaken() {
        ::getrlimit(RLIMIT_NOFILE, &FSaved);
        rlimit low = FSaved;
        low.rlim_cur = std::min<rlim_t>(FSaved.rlim_cur, 512);
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (;;) {
            TSocketFd fd(::dup(0));
            if (!fd.Valid()) {
                FError = errno;
                break;
            }
            FHeld.push_back(std::move(fd));
        }
    }
    ~DescriptorsTaken() {
        FHeld.clear();
        ::setrlimit(RLIMIT_NOFILE, &FSaved);
    }

    // Whether the process is out of descriptors now: none was free, and none is.
    bool Exhausted() const {
        const TSocketFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        return !FHeld.empty() && FError == EMFILE && !probe.Valid() && errno == EMFILE;
    }

private:
    rlimit FSaved{};
    std::vector<TSocketFd> FHeld;
    int FError = 0;
};

TEST(OutOfDescriptors, TheListenerWaitsWithoutSpinning) {
    App();
    struct Case {
        const char* name;
        bool server; // the server's listener, else a passive listener taken by Accept
    };
    const Case cases[] = {{"server listener", true}, {"passive listener", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTcpSocketServer server;
        server.Addr = QStringLiteral("127.0.0.1");
        server.Port = QStringLiteral("0");
        server.Banner = QStringLiteral("220 ready");
        TTcpSocket listener;
        TTcpSocket taken;
        int offers = 0;
        listener.OnSessionAvailable = [&](TTcpSocket*, int) {
            ++offers;
            if (TAcceptedSocket s = listener.Accept()) taken.Adopt(std::move(s));
        };
        quint16 port = 0;
        if (c.server) {
            server.Listen();
            port = server.ListeningPort();
        } else {
            ListenOnLoopback(listener);
            port = listener.LocalPortNumber();
        }
        const TSocketFd client = ConnectTo(port);
        ASSERT_TRUE(client.Valid());
        auto served = [&] { return c.server ? server.ClientCount() == 1 : taken.IsConnected(); };
        int turns = 0;
        bool servedMeanwhile = true;
        bool exhausted = false;
        {
            DescriptorsTaken full;
            // Nothing can be taken; a loop that asked again at every turn would turn thousands
            // of times in this while.
            turns = TurnsDuring(600);
            servedMeanwhile = served();
            exhausted = full.Exhausted();
        }
        ASSERT_TRUE(exhausted);
        EXPECT_LT(turns, 100);
        EXPECT_FALSE(servedMeanwhile);
        if (!c.server) {
            EXPECT_LT(offers, 50);
        }
        ASSERT_TRUE(PumpUntil(served));
        if (c.server) {
            std::string got;
            ASSERT_TRUE(PumpUntil([&] { return ReadSome(client, got) && got.size() >= 11; }));
            EXPECT_EQ(got, "220 ready\r\n");
        }
    }
}

} // namespace
