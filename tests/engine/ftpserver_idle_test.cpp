// What an idle logged-in session holds on the heap, and the transfer's block buffer that goes with
// the transfer. The clients are plain blocking sockets, so that the only heap in play is the
// server's.

#include "engine/ftpserver.h"
#include "tests/engine/engine_test_client.h"
#include "tests/platform/socket_test_peer.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator counts what the program holds (its malloc statistics are not kept).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

using enginetest::App;
using enginetest::PumpUntil;
using sockettest::RawClient;

namespace {

// Bytes the program holds on the heap now (what it asked for, not what the pages hold).
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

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
