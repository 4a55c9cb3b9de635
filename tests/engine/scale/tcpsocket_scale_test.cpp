// Many sessions: the listening socket's client list (order, positions, the is-client test and
// ids) through accepts, removals and walks by index, checked against a plain model; and what
// an idle logged-in session holds on the heap. The clients are plain blocking sockets, so that
// the only heap in play is the server's.

#include "../engine_test_client.h"
#include "platform/tcpsocket.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator counts what the program holds (its malloc statistics are not kept).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

using enginetest::App;
using enginetest::PumpUntil;

namespace {

// Bytes the program holds on the heap now (what it asked for, not what the pages hold).
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// A client on a plain socket; the event loop runs while it waits for replies.
class RawClient {
public:
    explicit RawClient(quint16 port) {
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes a loopback connect from the backlog, before the server accepts.
        if (::connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(FFd);
            FFd = -1;
            return;
        }
        const int one = 1;
        ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::fcntl(FFd, F_SETFL, ::fcntl(FFd, F_GETFL) | O_NONBLOCK);
    }
    ~RawClient() { Close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Ok() const { return FFd >= 0; }
    int Fd() const { return FFd; }
    quint16 LocalPort() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (FFd < 0 || ::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
        return ntohs(a.sin_port);
    }
    void Close() {
        if (FFd >= 0) ::close(FFd);
        FFd = -1;
    }
    void Send(const std::string& s) const {
        size_t done = 0;
        while (done < s.size()) {
            const ssize_t n = ::send(FFd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            } else {
                App().processEvents(QEventLoop::AllEvents, 5);
            }
        }
    }
    // The next reply line without CR LF; empty on time-out or close.
    std::string Line() {
        std::string line;
        PumpUntil([&] {
            const size_t lf = FBuf.find('\n');
            if (lf != std::string::npos) {
                line = FBuf.substr(0, lf);
                FBuf.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return true;
            }
            char b[4096];
            const ssize_t n = ::recv(FFd, b, sizeof b, 0);
            if (n > 0) FBuf.append(b, static_cast<size_t>(n));
            return n == 0; // closed
        });
        return line;
    }
    std::string Cmd(const std::string& line) {
        Send(line + "\r\n");
        return Line();
    }

private:
    int FFd = -1;
    std::string FBuf;
};

// --- the client list

class ClientList : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        server.Addr = QStringLiteral("127.0.0.1");
        server.Port = QStringLiteral("0");
        server.OnClientDisconnect = [this](platform::TTcpSocketClient* c, int) {
            ++disconnects;
            // Still listed while the owner is told, and gone right after.
            EXPECT_TRUE(server.IsClient(c));
        };
        server.Listen();
    }

    // Connects n clients; each is appended to the model once the server has taken it.
    void Add(int n) {
        const int want = static_cast<int>(model.size()) + n;
        for (int i = 0; i < n; ++i) {
            peers.push_back(std::make_unique<RawClient>(server.ListeningPort()));
            ASSERT_TRUE(peers.back()->Ok());
            // Taken one by one: a connect beyond the small backlog would wait for the server.
            const int count = want - n + i + 1;
            ASSERT_TRUE(PumpUntil([&] { return server.ClientCount() == count; }));
        }
        for (int i = want - n; i < want; ++i) {
            platform::TTcpSocketClient* c = server.Client(i);
            ASSERT_NE(c, nullptr);
            // Ids only grow and are never given twice.
            EXPECT_GT(c->CliId(), lastId);
            lastId = c->CliId();
            model.push_back(c);
        }
    }

    // The list as the model has it: every position, the ends, the is-client test.
    void ExpectModel() {
        ASSERT_EQ(server.ClientCount(), static_cast<int>(model.size()));
        for (int i = 0; i < static_cast<int>(model.size()); ++i) {
            ASSERT_EQ(server.Client(i), model[static_cast<size_t>(i)]) << "at " << i;
            EXPECT_TRUE(server.IsClient(model[static_cast<size_t>(i)]));
        }
        EXPECT_EQ(server.Client(-1), nullptr);
        EXPECT_EQ(server.Client(static_cast<int>(model.size())), nullptr);
    }

    void Remove(size_t at) {
        platform::TTcpSocketClient* c = model[at];
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
        server.Disconnect(c, 0);
        EXPECT_FALSE(server.IsClient(c));
    }

    platform::TTcpSocketServer server;
    std::vector<platform::TTcpSocketClient*> model;
    std::vector<std::unique_ptr<RawClient>> peers;
    int lastId = 0;
    int disconnects = 0;
};

TEST_F(ClientList, PositionsFollowAcceptsRemovalsAndWalks) {
    ASSERT_NO_FATAL_FAILURE(Add(40));
    ExpectModel();

    // Removals at the ends, in the middle and side by side.
    for (size_t at : {size_t(0), size_t(38), size_t(17), size_t(17), size_t(18), size_t(0)})
        Remove(at);
    ExpectModel();

    // Random lookups, walks both ways, removals and new clients, all against the model.
    std::mt19937 rnd(7);
    for (int step = 0; step < 300; ++step) {
        const int n = static_cast<int>(model.size());
        switch (rnd() % 6) {
        case 0: // walk up from a random position
        case 1: {
            const int from = n ? static_cast<int>(rnd() % static_cast<unsigned>(n)) : 0;
            for (int i = from; i < std::min(n, from + 7); ++i)
                ASSERT_EQ(server.Client(i), model[static_cast<size_t>(i)]) << "step " << step;
            break;
        }
        case 2: { // walk down
            const int from = n ? static_cast<int>(rnd() % static_cast<unsigned>(n)) : 0;
            for (int i = std::min(from, n - 1); i >= std::max(0, from - 7); --i) {
                ASSERT_EQ(server.Client(i), model[static_cast<size_t>(i)]) << "step " << step;
            }
            break;
        }
        case 3: // remove next to where the last look-up was
        case 4:
            if (n > 5) {
                const int near = static_cast<int>(rnd() % static_cast<unsigned>(n));
                server.Client(near);
                const int at = std::clamp(near + static_cast<int>(rnd() % 5) - 2, 0, n - 1);
                Remove(static_cast<size_t>(at));
            }
            break;
        default:
            ASSERT_NO_FATAL_FAILURE(Add(1 + static_cast<int>(rnd() % 3)));
            break;
        }
    }
    ExpectModel();
}

TEST_F(ClientList, RemovingWhileWalkingByIndexAndPeerCloses) {
    ASSERT_NO_FATAL_FAILURE(Add(30));
    // The owner's pattern: by index from 0 to the count, disconnecting some on the way; the
    // next client moves into the freed place (and is stepped over, as with any list).
    std::vector<platform::TTcpSocketClient*> expect = model;
    for (size_t i = 0; i < expect.size(); ++i)
        if (i % 3 == 0) expect.erase(expect.begin() + static_cast<std::ptrdiff_t>(i));
    for (int i = 0; i < server.ClientCount(); ++i)
        if (i % 3 == 0) server.Disconnect(server.Client(i), 0);
    model = expect;
    ExpectModel();
    EXPECT_EQ(disconnects, 30 - static_cast<int>(model.size()));

    // Peers that close are taken off the list from the event loop, each reported once.
    const int before = disconnects;
    std::vector<platform::TTcpSocketClient*> left;
    int closed = 0;
    for (size_t i = 0; i < model.size(); ++i) {
        if (i % 2 == 1) {
            left.push_back(model[i]);
            continue;
        }
        const quint16 port = static_cast<quint16>(model[i]->GetPeerPort().toUInt());
        for (auto& p : peers)
            if (p->Ok() && p->LocalPort() == port) {
                p->Close();
                ++closed;
            }
    }
    model = left;
    ASSERT_TRUE(PumpUntil([&] { return server.ClientCount() == static_cast<int>(model.size()); }));
    ExpectModel();
    EXPECT_EQ(disconnects - before, closed);

    // A new client after all that gets a fresh id and goes to the end.
    ASSERT_NO_FATAL_FAILURE(Add(1));
    ExpectModel();
}

// --- memory of idle sessions

class IdleSessions : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        ASSERT_TRUE(home.isValid());
        enginetest::ServeTestUser(server, home.path() + QStringLiteral("/"));
        server.Start();
        // One session first, so that what is made once (tables, caches) is not counted.
        RawClient warm(server.ListeningPort());
        ASSERT_NO_FATAL_FAILURE(LogIn(warm));
        warm.Close();
        ASSERT_TRUE(PumpUntil([&] { return server.ClientCount() == 0; }));
        Settle();
    }

    static void LogIn(RawClient& c) {
        ASSERT_EQ(c.Line().substr(0, 4), "220 ");
        ASSERT_EQ(c.Cmd("USER test"), "331 Password required for test.");
        ASSERT_EQ(c.Cmd("PASS test"), "230 User test logged in.");
        ASSERT_EQ(c.Cmd("NOOP").substr(0, 4), "200 ");
    }
    // Lets posted jobs and deferred frees run.
    static void Settle() {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 200) App().processEvents(QEventLoop::AllEvents, 5);
    }

    QTemporaryDir home;
    TFtpServer server;
};

TEST_F(IdleSessions, LoggedInSessionsHoldNoBuffers) {
    constexpr int kSessions = 200;
    const size_t before = HeapInUse();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kSessions; ++i) {
        clients.push_back(std::make_unique<RawClient>(server.ListeningPort()));
        ASSERT_TRUE(clients.back()->Ok());
        ASSERT_NO_FATAL_FAILURE(LogIn(*clients.back()));
    }
    // A partial line waits in the session until its end comes; then it is gone too.
    clients.front()->Send("NO");
    Settle();
    ASSERT_EQ(clients.front()->Cmd("OP").substr(0, 4), "200 ");
    Settle();
    ASSERT_EQ(server.ClientCount(), kSessions);
    const size_t per = (HeapInUse() - before) / kSessions;
    // No line buffer, no socket buffer blocks (16 and 32 KB), no timers made in advance.
    EXPECT_LT(per, 20u * 1024u) << per << " bytes per idle session";
    RecordProperty("HeapBytesPerIdleSession", static_cast<int>(per));
}

TEST_F(IdleSessions, TransferBlockBufferGoesWithTheTransfer) {
    const QByteArray body(3 * 1024 * 1024 + 17, 'x');
    {
        QFile f(home.filePath(QStringLiteral("big.bin")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(body), body.size());
    }
    RawClient c(server.ListeningPort());
    ASSERT_NO_FATAL_FAILURE(LogIn(c));
    ASSERT_EQ(c.Cmd("TYPE I").substr(0, 4), "200 ");
    Settle();
    const size_t before = HeapInUse();

    const std::string pasv = c.Cmd("PASV");
    ASSERT_EQ(pasv.substr(0, 4), "227 ");
    unsigned h1, h2, h3, h4, p1, p2;
    ASSERT_EQ(sscanf(pasv.c_str() + pasv.find('(') + 1, "%u,%u,%u,%u,%u,%u", &h1, &h2, &h3, &h4,
                     &p1, &p2),
              6);
    RawClient data(static_cast<quint16>(p1 * 256 + p2));
    ASSERT_TRUE(data.Ok());
    c.Send("RETR big.bin\r\n");
    ASSERT_EQ(c.Line().substr(0, 4), "150 ");
    size_t got = 0;
    ASSERT_TRUE(PumpUntil([&] {
        char b[65536];
        const ssize_t n = ::recv(data.Fd(), b, sizeof b, 0);
        if (n > 0) got += static_cast<size_t>(n);
        return n == 0;
    }));
    EXPECT_EQ(got, static_cast<size_t>(body.size()));
    EXPECT_EQ(c.Line(), "226 File sent ok");
    Settle();
    const size_t after = HeapInUse();
    // The block buffer of the transfer (half a megabyte) is not kept by the idle session.
    EXPECT_LT(after, before + 20 * 1024) << (after - before) << " bytes kept";
}

TEST_F(IdleSessions, TinyLineBufferStillEndsAnOverlongLine) {
    server.OnClientConnect = [](TFtpServer*, TFtpCtrlSocket* c, int) { c->SetRcvSize(4); };
    RawClient c(server.ListeningPort());
    ASSERT_EQ(c.Line().substr(0, 4), "220 ");
    c.Send("ABCDEFGH");
    EXPECT_EQ(c.Line(), "500 Command too long");
}

} // namespace
