// The socket layer where the system pushes back: a flood of connections is taken over several
// loop turns, a burst that comes before any is taken is all greeted whatever backlog was asked,
// a peer's reset ends a connection with one close notification that names it, a refused connect
// is told in order, the read buffer's bound holds the peer back without losing a byte, the last
// bytes come before the close, a shut direction leaves the other working, and listen addresses
// read as before. The peers are plain sockets of this process on 127.0.0.1. (A process out of
// descriptors: out_of_descriptors_test.)

#include "platform/tcpsocket.h"
#include "tests/platform/epoll_test_app.h"
#include "tests/platform/socket_test_peer.h"

#include <QHostAddress>
#include <arpa/inet.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using platform::TSocketFd;
using platform::TSocketState;
using platform::TTcpSocket;
using platform::TTcpSocketClient;
using platform::TTcpSocketServer;
using platformtest::App;
using platformtest::PumpUntil;
using sockettest::ConnectTo;
using sockettest::ListenOnLoopback;
using sockettest::ReadSome;

namespace {

// A listening TTcpSocket on 127.0.0.1 and a connection to it, taken and served by sock.
struct Pair {
    TTcpSocket listener;
    TSocketFd peer;
    TTcpSocket sock;

    explicit Pair(int peerRcvbuf = 0) {
        ListenOnLoopback(listener);
        peer = ConnectTo(listener.LocalPortNumber(), peerRcvbuf);
        sock.Adopt(listener.Accept());
    }
};

TEST(RawSocket, AFloodOfConnectionsIsTakenOverSeveralTurns) {
    App();
    TTcpSocketServer server;
    server.Addr = QStringLiteral("127.0.0.1");
    server.Port = QStringLiteral("0");
    server.ListenBacklog = 512;
    server.Banner = QStringLiteral("220 ready");
    server.Listen();
    constexpr int kClients = 200;
    std::vector<TSocketFd> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(ConnectTo(server.ListeningPort()));
        ASSERT_TRUE(clients.back().Valid());
    }
    // All of them wait in the backlog; one turn of the loop takes only some.
    App().processEvents();
    EXPECT_GT(server.ClientCount(), 0);
    EXPECT_LT(server.ClientCount(), kClients);
    ASSERT_TRUE(PumpUntil([&] { return server.ClientCount() == kClients; }));
    for (const TSocketFd& c : clients) {
        std::string got;
        ASSERT_TRUE(PumpUntil([&] { return ReadSome(c, got) && got.size() >= 11; }));
        EXPECT_EQ(got, "220 ready\r\n");
    }
    // Ids follow the order of the accepts.
    for (int i = 1; i < server.ClientCount(); ++i)
        EXPECT_LT(server.Client(i - 1)->CliId(), server.Client(i)->CliId());
}

TEST(RawSocket, ABurstOfConnectionsIsAllGreetedWhateverBacklogWasAsked) {
    App();
    TTcpSocketServer server; // the backlog asked for stays at its default of 5
    server.Addr = QStringLiteral("127.0.0.1");
    server.Port = QStringLiteral("0");
    server.Banner = QStringLiteral("220 ready");
    server.Listen();
    // They all connect before the loop takes any: a short queue would overflow, and a client
    // whose handshake the system then dropped would wait for a greeting that never comes.
    constexpr int kClients = 100;
    std::vector<TSocketFd> clients;
    for (int i = 0; i < kClients; ++i) {
        TSocketFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(server.ListeningPort());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int rc = ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << errno;
        clients.push_back(std::move(fd));
    }
    std::vector<std::string> got(kClients);
    const auto greeted = [&] {
        int n = 0;
        for (int i = 0; i < kClients; ++i) {
            ReadSome(clients[i], got[i]);
            n += got[i] == "220 ready\r\n";
        }
        return n == kClients;
    };
    EXPECT_TRUE(PumpUntil(greeted, 5000));
    EXPECT_EQ(server.ClientCount(), kClients);
}

TEST(RawSocket, APeersResetEndsTheConnectionWithOneCloseNotification) {
    App();
    struct Case {
        const char* name;
        bool closing; // a graceful close waits for the queued bytes when the reset comes
    };
    const Case cases[] = {{"bytes queued", false}, {"graceful close pending", true}};
    const QByteArray payload(8 << 20, 'x');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p(4096);
        ASSERT_TRUE(p.sock.IsConnected());
        p.sock.CloseGraceMs = 600000; // the reset ends it, not the grace period
        int closes = 0;
        int error = -1;
        p.sock.OnSessionClosed = [&](TTcpSocket*, int e) {
            ++closes;
            error = e;
        };
        ASSERT_EQ(p.sock.Send(payload), payload.size());
        if (c.closing) p.sock.Close();
        EXPECT_EQ(closes, 0);
        App().processEvents();
        EXPECT_GT(p.sock.BufferedCount(), 0); // the peer takes nothing: the queue waits
        const linger reset{1, 0};
        ::setsockopt(p.peer.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        p.peer.Reset();
        ASSERT_TRUE(PumpUntil([&] { return closes > 0; }));
        for (int i = 0; i < 20; ++i) App().processEvents();
        p.sock.Close();
        p.sock.Abort();
        App().processEvents();
        EXPECT_EQ(closes, 1);
        EXPECT_EQ(error, platform::WSAECONNRESET); // a reset is no plain close
        EXPECT_EQ(p.sock.State(), TSocketState::wsClosed);
        EXPECT_EQ(p.sock.Handle(), -1);
    }
}

TEST(RawSocket, ConnectOutcomesComeFromTheLoopInOrder) {
    App();
    struct Case {
        const char* name;
        bool listening;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"refused", false, {"connected 10061", "closed 10061"}},
        {"accepted", true, {"connected 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTcpSocket listener;
        ListenOnLoopback(listener);
        const QString port = listener.GetXPort();
        if (!c.listening) listener.Close(); // nobody listens there now
        TTcpSocket sock;
        std::vector<std::string> events;
        sock.OnSessionConnected = [&](TTcpSocket*, int e) {
            events.push_back("connected " + std::to_string(e));
        };
        sock.OnSessionClosed = [&](TTcpSocket*, int e) {
            events.push_back("closed " + std::to_string(e));
        };
        sock.Addr = QStringLiteral("127.0.0.1");
        sock.Port = port;
        sock.Connect();
        EXPECT_TRUE(events.empty());
        ASSERT_TRUE(PumpUntil([&] { return events.size() >= c.expected.size(); }));
        for (int i = 0; i < 20; ++i) App().processEvents();
        EXPECT_EQ(events, c.expected);
        if (c.listening) {
            EXPECT_TRUE(sock.IsConnected());
            EXPECT_EQ(sock.GetPeerPort(), port);
            TTcpSocket served;
            served.Adopt(listener.Accept());
            ASSERT_TRUE(served.IsConnected());
            EXPECT_EQ(served.GetPeerPort(), sock.GetXPort());
            EXPECT_EQ(served.GetPeerAddr(), QStringLiteral("127.0.0.1"));
        } else {
            EXPECT_EQ(sock.State(), TSocketState::wsClosed);
        }
    }
}

TEST(RawSocket, TheReadBoundHoldsThePeerBackAndLosesNothing) {
    App();
    Pair p;
    ASSERT_TRUE(p.sock.IsConnected());
    constexpr qint64 kBound = 64 * 1024;
    // More than the system's buffers on both sides take.
    std::string sent(32u << 20, '\0');
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 % 251);
    // The bound applies to connections taken after it is set.
    p.sock.CloseSilently();
    p.sock.ReadBufferSize = kBound;
    p.peer = ConnectTo(p.listener.LocalPortNumber());
    p.sock.Adopt(p.listener.Accept());
    ASSERT_TRUE(p.sock.IsConnected());

    bool taking = false;
    qint64 mostHeld = 0;
    std::string got;
    bool closed = false;
    p.sock.OnDataAvailable = [&](TTcpSocket* s, int) {
        mostHeld = std::max(mostHeld, s->RcvdCount());
        if (!taking) return; // leaves the bytes: the buffer fills to its bound
        char buf[1000];      // less than is there: notified again while it takes some
        const qint64 n = s->Receive(buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
    };
    p.sock.OnSessionClosed = [&](TTcpSocket*, int) { closed = true; };

    size_t at = 0;
    auto feed = [&] {
        while (at < sent.size()) {
            const ssize_t n = ::send(p.peer.Get(), sent.data() + at, sent.size() - at,
                                     MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
    };
    // Without a taker the peer is held back: the system's buffers fill and the socket holds no
    // more than its bound.
    ASSERT_TRUE(PumpUntil([&] {
        feed();
        return mostHeld >= kBound;
    }));
    for (int i = 0; i < 50; ++i) {
        feed();
        App().processEvents();
    }
    EXPECT_LT(at, sent.size());
    EXPECT_EQ(mostHeld, kBound);
    EXPECT_EQ(p.sock.RcvdCount(), kBound);

    taking = true;
    p.sock.Receive(nullptr, 0); // no-op: reading resumes only when bytes are taken
    char first[1000];
    const qint64 n = p.sock.Receive(first, sizeof first);
    ASSERT_EQ(n, 1000);
    got.append(first, 1000);
    ASSERT_TRUE(PumpUntil([&] {
        feed();
        if (at == sent.size() && p.peer.Valid()) p.peer.Reset();
        return closed;
    }));
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
    EXPECT_LE(mostHeld, kBound);
}

TEST(RawSocket, BytesThatCameWithThePeersCloseAreHandedOutFirst) {
    App();
    Pair p;
    ASSERT_TRUE(p.sock.IsConnected());
    const std::string sent(10000, 'q');
    std::string got;
    std::vector<std::string> events;
    p.sock.OnDataAvailable = [&](TTcpSocket* s, int) {
        // Taken only at the close, a little at a time.
        if (!s->PeerClosed()) return;
        char buf[3000];
        const qint64 n = s->Receive(buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        events.push_back("data");
    };
    p.sock.OnSessionClosed = [&](TTcpSocket* s, int e) {
        EXPECT_FALSE(s->PeerClosed());
        events.push_back("closed " + std::to_string(e));
    };
    ASSERT_EQ(::send(p.peer.Get(), sent.data(), sent.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(sent.size()));
    p.peer.Reset();
    ASSERT_TRUE(PumpUntil([&] { return !events.empty() && events.back() != "data"; }));
    EXPECT_EQ(got, sent);
    const std::vector<std::string> expected = {"data", "data", "data", "data", "closed 0"};
    EXPECT_EQ(events, expected);
}

TEST(RawSocket, ListenAddressesReadAsTheGeneralParserReadsThem) {
    App();
    // Dotted quads are read by a short path; every form must come out as the general address
    // parser reads it (or be refused when it refuses it). All of them stay on the loopback.
    const char* const texts[] = {
        "127.0.0.1",  "0.0.0.0",    "",           "127.000.000.001", "127.0.0.01", "127.0.0.010",
        "127.1",      "127.0.0.1.", ".127.0.0.1", "127..0.1",        "1270.0.0.1", "127.0.0.256",
        "127.0.0.1 ", "localhost",  "::1",        "127.0.0.x",       "127.0.0",    "127.0.0.1.1",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const QString addr = QString::fromLatin1(text);
        QHostAddress expected;
        const bool valid = expected.setAddress(addr.isEmpty() ? QStringLiteral("0.0.0.0") : addr) &&
                           expected.protocol() == QAbstractSocket::IPv4Protocol;
        TTcpSocket listener;
        listener.Addr = addr;
        listener.Port = QStringLiteral("0");
        if (!valid) {
            EXPECT_THROW(listener.Listen(), platform::ESocketException);
            continue;
        }
        ASSERT_NO_THROW(listener.Listen());
        EXPECT_EQ(listener.GetXAddr(), expected.toString());
        EXPECT_GT(listener.LocalPortNumber(), 0);
    }
}

TEST(RawSocket, ShuttingDownOneDirectionKeepsTheOther) {
    App();
    struct Case {
        const char* name;
        int how;
        bool peerSeesEnd;      // the peer reads every queued byte, then the end
        bool repliesHandedOut; // what the peer sends afterwards reaches the owner
    };
    const Case cases[] = {
        {"sending shut after the queue", 1, true, true},
        {"receiving shut", 0, false, false},
        {"both shut", 2, true, false},
    };
    const QByteArray payload(2 << 20, 'p');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p(4096);
        ASSERT_TRUE(p.sock.IsConnected());
        std::string got;
        bool closed = false;
        p.sock.OnDataAvailable = [&](TTcpSocket* s, int) {
            char buf[4096];
            const qint64 n = s->Receive(buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
        };
        p.sock.OnSessionClosed = [&](TTcpSocket*, int) { closed = true; };
        if (c.how == 1) {
            ASSERT_EQ(p.sock.Send(payload), payload.size());
        }
        p.sock.ShutDown(c.how);
        std::string atPeer;
        if (c.peerSeesEnd) {
            // The peer reads until the end comes (recv gives 0 once all is there).
            ASSERT_TRUE(PumpUntil([&] {
                char buf[65536];
                const ssize_t n = ::recv(p.peer.Get(), buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) atPeer.append(buf, static_cast<size_t>(n));
                return n == 0;
            }));
        }
        if (c.how == 1) {
            EXPECT_EQ(atPeer.size(), static_cast<size_t>(payload.size()));
        }
        const std::string reply = "reply after the shutdown";
        ::send(p.peer.Get(), reply.data(), reply.size(), MSG_NOSIGNAL);
        p.peer.Reset();
        ASSERT_TRUE(PumpUntil([&] { return closed; }));
        EXPECT_EQ(got, c.repliesHandedOut ? reply : std::string());
    }
}

} // namespace
