// The outcomes of the session's worker jobs, driven in-process over loopback sockets: a job whose
// work fails in any way, also with an error that is no standard exception, is answered as a
// failure and leaves nothing behind.

#include "engine/ftpserver.h"
#include "tests/engine/engine_test_client.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using enginetest::App;

// What a library of the owner's may throw: no std::exception.
struct TForeignError {};

// An owner's stream that fails with a foreign error at its first read or write, after its
// position and size have been asked (as the engine does before it hands the stream to a job).
class TFailingStream : public platform::TMemoryStream {
public:
    explicit TFailingStream(const QByteArray& content) {
        WriteBuffer(content.constData(), content.size());
        SetPosition(0);
        FArmed = true;
    }
    int64_t Read(void* buffer, int64_t count) override {
        if (FArmed) throw TForeignError{};
        return TMemoryStream::Read(buffer, count);
    }
    int64_t Write(const void* buffer, int64_t count) override {
        if (FArmed) throw TForeignError{};
        return TMemoryStream::Write(buffer, count);
    }

private:
    bool FArmed = false;
};

struct Control : enginetest::TestClient {
    explicit Control(quint16 port) : TestClient(port, true) {}
    // Opens a passive data connection; false when PASV fails.
    bool Passive(QTcpSocket& data) {
        const quint16 port = enginetest::PasvPort(Cmd("PASV"));
        if (port == 0) return false;
        data.connectToHost(QStringLiteral("127.0.0.1"), port);
        return data.waitForConnected(5000);
    }
};

class WorkerOutcomeTest : public enginetest::ServedHomeTest {
protected:
    void SetUp() override {
        ServedHomeTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(work.isValid());
        server.Options.Include(ftpsModeZCompress);
        server.ZlibWorkDir = work.path() + "/";
        server.ZlibMinSpace = 0;
        QFile f(home + "song.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(5000, 's'));
    }
    Control& Connect() {
        server.Start();
        control = std::make_unique<Control>(server.ListeningPort());
        control->Login();
        EXPECT_EQ(control->Cmd("MODE Z"), QStringLiteral("200 MODE Z Ok"));
        return *control;
    }
    bool WorkFolderEmpty() {
        return QDir(work.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty();
    }

    QTemporaryDir work;
    std::unique_ptr<Control> control;
};

TEST_F(WorkerOutcomeTest, CompressionThatRaisesAForeignErrorFailsTheDownload) {
    server.OnGetGetStream = [](TFtpServer*, TFtpCtrlSocket*, const QString&, unsigned,
                               std::unique_ptr<platform::TStream>& stream) {
        stream = std::make_unique<TFailingStream>(QByteArray(5000, 'x'));
    };
    Control& c = Connect();
    QTcpSocket data;
    ASSERT_TRUE(c.Passive(data));
    const QString reply = c.Cmd("RETR song.txt");
    // The failure is the reply: no 150 and no data, and the session goes on.
    EXPECT_TRUE(reply.startsWith(QLatin1String("501 Cannot RETR. "))) << reply.toStdString();
    EXPECT_TRUE(enginetest::ReadToEnd(data).isEmpty());
    EXPECT_EQ(c.Cmd("NOOP"), QStringLiteral("200 Ok. Parameter was ''."));
    EXPECT_TRUE(WorkFolderEmpty());
}

TEST_F(WorkerOutcomeTest, InflationThatRaisesAForeignErrorFailsTheUpload) {
    int closedEvents = 0;
    server.OnGetPutStream = [](TFtpServer*, TFtpCtrlSocket*, const QString&, unsigned,
                               std::unique_ptr<platform::TStream>& stream) {
        stream = std::make_unique<TFailingStream>(QByteArray());
    };
    server.OnStorSessionClosed = [&](TFtpServer*, TFtpCtrlSocket*, platform::TTcpSocket*, int) {
        ++closedEvents;
    };
    Control& c = Connect();
    QTcpSocket data;
    ASSERT_TRUE(c.Passive(data));
    ASSERT_TRUE(c.Cmd("STOR up.txt").startsWith(QLatin1String("150 ")));
    data.write(qCompress(QByteArray(3000, 'u')).mid(4)); // the zlib format
    data.disconnectFromHost();
    const QString reply = c.Line();
    EXPECT_TRUE(reply.startsWith(QLatin1String("426 Connection closed; transfer aborted. Error ")))
        << reply.toStdString();
    EXPECT_EQ(closedEvents, 0); // an upload that failed is not reported as received
    EXPECT_EQ(c.Cmd("NOOP"), QStringLiteral("200 Ok. Parameter was ''."));
    EXPECT_TRUE(WorkFolderEmpty());
}

} // namespace
