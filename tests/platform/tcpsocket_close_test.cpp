// A graceful close of a connection with bytes still queued: a peer that takes nothing is cut off
// after the grace period even when the close is asked for again and again meanwhile (as the
// server's time-out check does at every pass), and a peer that keeps reading gets every byte.
// The peer is a plain blocking socket with a small receive buffer.

#include "platform/tcpsocket.h"
#include "tests/platform/epoll_test_app.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using platform::TTcpSocket;
using platformtest::App;

// A blocking client socket on 127.0.0.1 whose receive buffer is small, so that the sender's
// queue stays full while it does not read.
class Peer {
public:
    explicit Peer(quint16 port) {
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Connected = ::connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Peer() { ::close(FFd); }
    // Reads what is there without waiting; -1 once the connection is closed or reset.
    qint64 ReadSome() {
        char buf[65536];
        const ssize_t n = ::recv(FFd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) return n;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return -1;
    }
    bool Connected = false;

private:
    int FFd = -1;
};

TEST(TcpSocketClose, GracePeriodIsNotRestartedByARepeatedClose) {
    App();
    struct Case {
        const char* name;
        bool peerReads;
        int expectedError; // of OnSessionClosed
    };
    const Case cases[] = {
        {"peer takes nothing: aborted after the grace period", false, platform::WSAECONNABORTED},
        {"peer keeps reading: every byte arrives, closed gracefully", true, 0},
    };
    const QByteArray payload(8 << 20, 'x');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTcpSocket listener;
        listener.Addr = QStringLiteral("127.0.0.1");
        listener.Port = QStringLiteral("0");
        listener.Listen();
        Peer peer(listener.LocalPortNumber());
        ASSERT_TRUE(peer.Connected);
        // The blocking connect has returned: the connection waits in the backlog.
        platform::TAcceptedSocket accepted = listener.Accept();
        ASSERT_TRUE(accepted);

        TTcpSocket sock;
        sock.CloseGraceMs = 1500;
        bool closed = false;
        int error = -1;
        sock.OnSessionClosed = [&](TTcpSocket*, int e) {
            closed = true;
            error = e;
        };
        sock.Adopt(std::move(accepted));
        ASSERT_EQ(sock.State(), platform::TSocketState::wsConnected);
        ASSERT_EQ(sock.Send(payload), payload.size());
        sock.Close();

        // The close is asked for again far more often than the grace period lasts.
        qint64 received = 0;
        bool peerSawEnd = false;
        QElapsedTimer clock, sinceClose;
        clock.start();
        sinceClose.start();
        while (!(closed && (peerSawEnd || !c.peerReads)) && clock.elapsed() < 60000) {
            App().processEvents(QEventLoop::AllEvents, 20);
            if (sinceClose.elapsed() >= 100) {
                sock.Close();
                sinceClose.restart();
            }
            if (c.peerReads && !peerSawEnd) {
                const qint64 n = peer.ReadSome();
                if (n < 0) peerSawEnd = true;
                received += std::max<qint64>(n, 0);
            }
        }
        EXPECT_TRUE(closed);
        EXPECT_EQ(error, c.expectedError);
        if (c.peerReads) {
            EXPECT_EQ(received, payload.size());
        }
    }
}

} // namespace
