// How a transfer ends when the client cuts it: a reset of an upload or a download, a download the
// client closes before the end, a reset after the server has handed the last bytes to the system,
// and a download that a slow but steady reader takes for longer than the transfer time-out while
// one that takes nothing is still timed out. In-process over loopback; the data connections are
// plain sockets of the test, so that it can reset them and size their buffers.

#include "engine/ftpserver.h"
#include "platform/tcpsocket.h"
#include "tests/engine/engine_test_client.h"

#include <QFile>
#include <arpa/inet.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using enginetest::App;
using platform::TSocketFd;

using enginetest::FakeClock;

// A data connection of the client: a plain socket, read without waiting while the loop runs.
struct DataPeer {
    TSocketFd fd;

    DataPeer(quint16 port, int rcvbuf) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (rcvbuf > 0) ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The system completes the connect; the server takes it from its loop later.
        EXPECT_EQ(::connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    // Reads up to n bytes, running the loop while none are there; the count read.
    qint64 Read(qint64 n) {
        std::vector<char> buf(65536);
        qint64 got = 0;
        enginetest::PumpUntil([&] {
            while (got < n) {
                const ssize_t r =
                    ::recv(fd.Get(), buf.data(),
                           static_cast<size_t>(std::min<qint64>(n - got, 65536)), MSG_DONTWAIT);
                if (r <= 0) return r == 0 || (errno != EAGAIN && errno != EINTR);
                got += r;
            }
            return true;
        });
        return got;
    }
    // Sends everything, running the loop while the system takes no more.
    void SendAll(const QByteArray& bytes) {
        qint64 done = 0;
        enginetest::PumpUntil([&] {
            while (done < bytes.size()) {
                const ssize_t r =
                    ::send(fd.Get(), bytes.constData() + done,
                           static_cast<size_t>(bytes.size() - done), MSG_DONTWAIT | MSG_NOSIGNAL);
                if (r <= 0) return false;
                done += r;
            }
            return true;
        });
    }
    // Ends the connection with a reset (what an aborting client's system sends).
    void Reset() {
        const linger reset{1, 0};
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        fd.Reset();
    }
};

class TransferEndTest : public enginetest::ServedHomeTest {
protected:
    void SetUp() override {
        ServedHomeTest::SetUp();
        if (HasFatalFailure()) return;
        server.Options.Include(ftpsCalcMD5OnTheFly);
        server.OnMd5Calculated = [this](TFtpServer*, TFtpCtrlSocket*, const QString&,
                                        const QString& sum) { sums << sum; };
        server.OnStorSessionClosed = [this](TFtpServer*, TFtpCtrlSocket*, platform::TTcpSocket*,
                                            int e) { closeErrors.push_back(e); };
        server.OnRetrSessionClosed = server.OnStorSessionClosed;
    }
    void TearDown() override {
        server.OnMd5Calculated = nullptr;
        server.OnStorSessionClosed = nullptr;
        server.OnRetrSessionClosed = nullptr;
        c.reset();
        ServedHomeTest::TearDown();
    }
    void Connect() {
        server.Start();
        c = std::make_unique<enginetest::TestClient>(server.ListeningPort(), true);
        c->Login();
    }
    // PASV and the client's connection to the port it announced.
    std::unique_ptr<DataPeer> Passive(int rcvbuf = 0) {
        const QString reply = c->Cmd("PASV");
        EXPECT_TRUE(reply.startsWith(QLatin1String("227 "))) << reply.toStdString();
        const quint16 port = enginetest::PasvPort(reply);
        if (port == 0) return nullptr;
        return std::make_unique<DataPeer>(port, rcvbuf);
    }
    // A file of the given size in the home folder (no disk space: it reads as zeros).
    void MakeFile(const QString& name, qint64 size) {
        QFile f(home + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(size));
    }
    // The session's data socket on the server's side.
    platform::TTcpSocket* ServerData() { return server.GetClient(0)->DataSocket(); }

    std::unique_ptr<enginetest::TestClient> c;
    QStringList sums;
    std::vector<int> closeErrors;
};

const QString kResetUpload = QStringLiteral(
    "426 Connection closed; transfer aborted. Error Connection reset by peer (#10054)");
const QString kResetDownload =
    QStringLiteral("501 Cannot RETR. Error - Connection reset by peer (#10054)");

TEST_F(TransferEndTest, AnUploadCutByAResetFails) {
    Connect();
    auto data = Passive();
    ASSERT_TRUE(data);
    ASSERT_EQ(c->Cmd("STOR up.bin"), QStringLiteral("150 Opening data connection for up.bin."));
    data->SendAll(QByteArray(1 << 20, 'u'));
    data->Reset();
    EXPECT_EQ(c->Line(), kResetUpload);
    EXPECT_EQ(closeErrors, std::vector<int>{platform::WSAECONNRESET});
    // The cut file's checksum is never published.
    EXPECT_TRUE(sums.isEmpty()) << sums.join(' ').toStdString();
    // A whole upload afterwards is told as such, with its checksum.
    data = Passive();
    ASSERT_EQ(c->Cmd("STOR up.bin").left(4), QStringLiteral("150 "));
    data->SendAll(QByteArray("whole"));
    data->fd.Reset();
    EXPECT_EQ(c->Line(), QStringLiteral("226 File received ok"));
    EXPECT_EQ(sums, QStringList{QStringLiteral("356C9EE60E9DA05301ADC3BD96F6B383")});
}

TEST_F(TransferEndTest, ADownloadCutShortFails) {
    struct Case {
        const char* name;
        qint64 size;    // of the file
        int rcvbuf;     // of the client's data socket (0: the system's)
        qint64 read;    // what the client reads before it leaves
        bool reset;     // leaves with a reset, else closes its sending side only
        QString reply;  // the transfer's final reply
        int closeError; // what the session-closed event is told
    };
    const QString early =
        QStringLiteral("501 Cannot RETR. Data connection closed before the end of the data");
    const Case cases[] = {
        // Far from the end: the reset meets the server's next send.
        {"reset in the middle", 32 << 20, 0, 1536 * 1024, true, kResetDownload,
         platform::WSAECONNRESET},
        // The server has handed every byte to the system before the client leaves.
        {"reset near the end", 1 << 20, 16 * 1024, 64 * 1024, true, kResetDownload,
         platform::WSAECONNRESET},
        {"closed in the middle", 32 << 20, 0, 1536 * 1024, false, early, 0},
    };
    Connect();
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        closeErrors.clear();
        MakeFile(QStringLiteral("big.bin"), t.size);
        auto data = Passive(t.rcvbuf);
        ASSERT_TRUE(data);
        ASSERT_EQ(c->Cmd("RETR big.bin"),
                  QStringLiteral("150 Opening data connection for big.bin."));
        EXPECT_EQ(data->Read(t.read), t.read);
        if (t.reset) {
            // Let the server hand over what the system takes.
            enginetest::PumpUntil([&] { return false; }, 300);
            data->Reset();
        } else {
            ::shutdown(data->fd.Get(), SHUT_WR);
        }
        EXPECT_EQ(c->Line(), t.reply);
        EXPECT_EQ(closeErrors, std::vector<int>{t.closeError});
        // The session goes on.
        EXPECT_EQ(c->Cmd("NOOP").left(4), QStringLiteral("200 "));
    }
}

TEST_F(TransferEndTest, AWholeDownloadEndsOnceTheClientHasIt) {
    Connect();
    MakeFile(QStringLiteral("one.bin"), 3 << 20);
    auto data = Passive(32 * 1024);
    ASSERT_TRUE(data);
    ASSERT_EQ(c->Cmd("RETR one.bin").left(4), QStringLiteral("150 "));
    // Most of the file waits in the systems' buffers: no final reply before the client took it.
    EXPECT_EQ(data->Read(1 << 20), 1 << 20);
    EXPECT_TRUE(c->NothingWithin(300));
    EXPECT_EQ(data->Read(2 << 20), 2 << 20);
    EXPECT_EQ(c->Line(), QStringLiteral("226 File sent ok"));
    EXPECT_EQ(data->Read(1), 0); // the end of the data
    EXPECT_EQ(closeErrors, std::vector<int>{0});
}

TEST_F(TransferEndTest, ASlowReaderIsNotTimedOutOneThatTakesNothingIs) {
    FakeClock clock;
    server.TimeoutSecsXfer = 60;
    server.TimeoutSecsIdle = 600;
    server.CloseGraceMs = 300;
    Connect();
    MakeFile(QStringLiteral("big.bin"), 64 << 20);
    auto data = Passive(32 * 1024);
    ASSERT_TRUE(data);
    ASSERT_EQ(c->Cmd("RETR big.bin").left(4), QStringLiteral("150 "));
    // The server fills the systems' buffers, then waits for room.
    EXPECT_EQ(data->Read(32 * 1024), 32 * 1024);
    qint64 pending = 0;
    enginetest::PumpUntil(
        [&] {
            const qint64 now = ServerData()->PendingOutput();
            const bool steady = now > 0 && now == pending;
            pending = now;
            return steady;
        },
        5000);
    server.EventTimerTick(); // the check sees what the client has still to take
    // A reader that takes a little after each long while, far less than frees room for a
    // further block, is active however long the checks are apart.
    const qint64 bite = std::max<qint64>(pending / 16, 16 * 1024);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        clock.AdvanceSecs(61);
        const qint64 before = ServerData()->PendingOutput();
        EXPECT_EQ(data->Read(bite), bite);
        EXPECT_TRUE(
            enginetest::PumpUntil([&] { return ServerData()->PendingOutput() < before; }, 5000));
        server.EventTimerTick();
        EXPECT_FALSE(server.GetClient(0)->AbortingTransfer());
        EXPECT_TRUE(c->NothingWithin(50));
    }
    // One that takes nothing is timed out, once what was on its way to it has arrived (a check
    // may still see that arrive).
    for (int i = 0; i < 3 && !server.GetClient(0)->AbortingTransfer(); ++i) {
        enginetest::PumpUntil([] { return false; }, 100);
        clock.AdvanceSecs(61);
        server.EventTimerTick();
    }
    EXPECT_EQ(c->Line(), QStringLiteral("501 Cannot RETR. ABORT on Timeout"));
    EXPECT_EQ(c->Cmd("NOOP").left(4), QStringLiteral("200 "));
}

} // namespace
