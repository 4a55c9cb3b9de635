// The security-context events around the engine's data work: every enter is followed by its
// leave on the same thread, on success, on a refusal and when a stream raises, for transfers on
// the event loop and listings on the session's worker.

#include "engine/ftpserver.h"
#include "platform/stream.h"
#include "tests/engine/engine_test_client.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using enginetest::App;

// A stream whose reads and writes fail, as a disk that goes away under a transfer.
class TBrokenStream : public platform::TStream {
public:
    // Every read throws platform::Exception, so a download through this stream fails at its first
    // block, as though the disk had gone away under the transfer.
    int64_t Read(void*, int64_t) override {
        throw platform::Exception(QStringLiteral("read failed"));
    }
    // Every write throws in the same way, so an upload fails when it tries to store its first
    // bytes.
    int64_t Write(const void*, int64_t) override {
        throw platform::Exception(QStringLiteral("write failed"));
    }
    // Seek reports the requested offset as reached and does nothing else, so any positioning the
    // engine does before the first read or write succeeds and the failure comes from Read or
    // Write.
    int64_t Seek(int64_t offset, platform::TSeekOrigin) override { return offset; }
};

// Enter and leave per thread: a second enter before the leave, or a leave without an enter, is
// counted as an error.
struct TContextLedger {
    // The lock guards all three fields, because listings enter and leave on the session's worker
    // thread while transfers do so on the event loop.
    std::mutex lock;
    // Nesting depth per thread: 0 means the thread is outside any context, and a balanced run goes
    // 0, 1, 0.
    std::map<std::thread::id, int> depth;
    // entered counts every enter, so a test can see that a command entered at all; errors counts
    // each unbalanced enter or leave.
    int entered = 0, errors = 0;
    void Enter() {
        std::lock_guard<std::mutex> g(lock);
        // The depth before the increment is compared. A first enter goes from 0 to 1 and passes; a
        // second enter before the leave goes from 1 to 2 and adds an error.
        if (depth[std::this_thread::get_id()]++ != 0) ++errors;
        ++entered;
    }
    void Leave() {
        std::lock_guard<std::mutex> g(lock);
        // A leave must bring the depth back to 0. A leave with no enter takes it from 0 to -1 and
        // adds an error.
        if (--depth[std::this_thread::get_id()] != 0) ++errors;
    }
    // Reports whether any thread still has a non-zero depth, that is, an enter whose leave has not
    // come yet (or too many leaves).
    bool Open() {
        std::lock_guard<std::mutex> g(lock);
        for (const auto& [id, d] : depth)
            if (d != 0) return true;
        return false;
    }
};

class SecurityContextTest : public enginetest::ServedHomeTest {
protected:
    void SetUp() override {
        ServedHomeTest::SetUp();
        // A fatal failure in the base set-up leaves nothing to build on, so this set-up stops
        // there.
        if (HasFatalFailure()) return;
        QFile f(home + "a.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("hello");
        f.close();
        ASSERT_TRUE(QDir().mkpath(home + "sub"));
        // The hooks are set before Start, so the ledger sees every session's enters and leaves.
        server.OnEnterSecurityContext = [this](TFtpServer*, TFtpCtrlSocket*) { ledger.Enter(); };
        server.OnLeaveSecurityContext = [this](TFtpServer*, TFtpCtrlSocket*) { ledger.Leave(); };
        server.Start();
        client = std::make_unique<enginetest::TestClient>(server.ListeningPort(), true);
        client->Login();
    }
    void TearDown() override {
        client.reset();
        ServedHomeTest::TearDown();
    }
    // Runs a transfer command over a passive connection: its first reply, the final reply (when
    // the first is a preliminary one) and what came on the data connection.
    struct TResult {
        QString first, final;
        QByteArray data;
    };
    // Sends PASV, connects to the port it names, then sends the command. If the first reply is not
    // a 1xx preliminary reply, the result holds only that reply, no data and no final line. For an
    // upload the bytes are written and the connection is closed from this side, which marks the
    // end of the file.
    TResult Transfer(const QByteArray& command, const QByteArray& upload = {}) {
        TResult r;
        const QString pasv = client->Cmd("PASV");
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("\\((\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)\\)"))
                .match(pasv);
        EXPECT_TRUE(m.hasMatch()) << pasv.toStdString();
        // On a malformed PASV reply the expectation above has already failed, and an empty result
        // is returned instead of connecting to a bogus port.
        if (!m.hasMatch()) return r;
        QTcpSocket data;
        data.connectToHost(QStringLiteral("127.0.0.1"),
                           quint16(m.captured(5).toInt() * 256 + m.captured(6).toInt()));
        // The data connection must be up before the command goes out.
        client->Pump([&] { return data.state() == QAbstractSocket::ConnectedState; });
        r.first = client->Cmd(command);
        if (!r.first.startsWith(QLatin1Char('1'))) return r;
        if (!upload.isEmpty()) {
            data.write(upload);
            client->Pump([&] { return data.bytesToWrite() == 0; });
            data.disconnectFromHost();
        }
        // Pumps until the server closes the data connection. For a download that close marks the
        // end of the data.
        client->Pump([&] {
            r.data += data.readAll();
            return data.state() == QAbstractSocket::UnconnectedState;
        });
        // Bytes that arrived together with the close are read here.
        r.data += data.readAll();
        // The final reply follows the data connection's close, so it is read last.
        r.final = client->Line();
        return r;
    }

    TContextLedger ledger;
    std::unique_ptr<enginetest::TestClient> client;
};

TEST_F(SecurityContextTest, BalancedOnEveryWayOut) {
    const struct {
        const char* command;
        const char* upload;
        const char* first;
        const char* final;
    } cases[] = {
        {"RETR a.txt", "", "150", "226"},
        {"RETR missing.txt", "", "550", ""},
        {"STOR up.txt", "uploaded", "150", "226"},
        {"APPE up.txt", "+more", "150", "226"},
        {"NLST", "", "150", "226"},
        {"MLSD", "", "150", "226"},
        {"LIST sub", "", "150", "226"},
    };
    for (const auto& tc : cases) {
        // Snapshot of the count, so that each command is checked for at least one enter of its
        // own.
        const int before = ledger.entered;
        const TResult r = Transfer(tc.command, tc.upload);
        EXPECT_TRUE(r.first.startsWith(QLatin1String(tc.first)))
            << tc.command << ": " << r.first.toStdString();
        // An empty final string marks a refused command: Transfer reads no final line after a
        // non-1xx reply.
        if (*tc.final) {
            EXPECT_TRUE(r.final.startsWith(QLatin1String(tc.final)))
                << tc.command << ": " << r.final.toStdString();
        }
        // Even the refused RETR of a missing file must enter a context.
        EXPECT_GT(ledger.entered, before) << tc.command;
        EXPECT_FALSE(ledger.Open()) << tc.command;
    }
    QFile up(home + "up.txt");
    ASSERT_TRUE(up.open(QIODevice::ReadOnly));
    // The cases run in table order: STOR writes "uploaded" and APPE adds "+more", so the file
    // holds both.
    EXPECT_EQ(up.readAll(), QByteArray("uploaded+more"));
    EXPECT_EQ(client->Cmd("MLST *.txt").left(4), QStringLiteral("250-"));
    while (!client->Line().startsWith(QLatin1String("250 "))) {
    }
    EXPECT_FALSE(ledger.Open());
    EXPECT_EQ(ledger.errors, 0);
}

TEST_F(SecurityContextTest, StreamsThatRaiseStillLeave) {
    // Both get and put requests receive the failing stream, so RETR fails in Read and STOR fails
    // in Write.
    server.OnGetGetStream = [](TFtpServer*, TFtpCtrlSocket*, const QString&, unsigned,
                               std::unique_ptr<platform::TStream>& stream) {
        stream = std::make_unique<TBrokenStream>();
    };
    server.OnGetPutStream = server.OnGetGetStream;
    for (const char* command : {"RETR a.txt", "STOR b.txt"}) {
        const TResult r = Transfer(command, "some bytes");
        EXPECT_TRUE(r.first.startsWith(QLatin1String("150"))) << command;
        // The transfer may end in any reply except a 2xx success.
        EXPECT_FALSE(r.final.startsWith(QLatin1String("2")))
            << command << ": " << r.final.toStdString();
        EXPECT_FALSE(ledger.Open()) << command;
    }
    // After both failures the session still answers commands.
    EXPECT_EQ(client->Cmd("NOOP").left(3), QStringLiteral("200"));
    EXPECT_EQ(ledger.errors, 0);
}

} // namespace
