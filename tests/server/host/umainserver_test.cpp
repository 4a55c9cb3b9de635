// The host's server holder against real stores in a temporary data folder, called from
// the GUI thread while the engine runs on its own thread: real sessions on 127.0.0.1 are served
// without the GUI thread's loop turning, a session is closed by address, a start on a port in use
// raises its error here, and ending the holder with sessions open closes them.

#include "control_client.h"
#include "engine/ftpserver.h"
#include "platform/eventdispatcher_epoll.h"
#include "platform/inifile.h"
#include "server/host/umainserver.h"
#include "server/host/ustores.h"
#include "server/policy/uostrelserver.h"
#include "server/usettings.h"
#include "server/uusers.h"

#include <QAbstractEventDispatcher>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

using testclient::TClient;

class MainServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        SetPort(0);
        QDir().mkpath(tmp.filePath(QStringLiteral("home")));
        TFtpUserData d;
        d.user = QStringLiteral("alice");
        d.pass = QStringLiteral("secret-alice");
        d.home = tmp.filePath(QStringLiteral("home"));
        d.HomeAllos.download = true;
        ClearMembers();
        ClearClients();
        ASSERT_TRUE(AddMember(d));
    }
    void TearDown() override {
        server.reset(); // the engine ends before its stores
    }
    void SetPort(int port) {
        const QString folder = tmp.path() + QLatin1Char('/');
        platform::TIniFile ini(folder + QStringLiteral("FtpSettings.LST"));
        ini.WriteString(QStringLiteral("ftpsettings"), QStringLiteral("serverport"),
                        QString::number(port));
        ini.WriteString(QStringLiteral("ftpsettings"), QStringLiteral("webinterfaceenabled"),
                        QStringLiteral("0"));
        ASSERT_TRUE(ini.UpdateFile());
        SetMainPath(folder);
        ASSERT_TRUE(LoadSettings());
    }
    void LogIn(TClient& client) {
        ASSERT_TRUE(client.Connect(server->ListeningPort()));
        ASSERT_TRUE(client.Reply().startsWith(QStringLiteral("220 ")));
        ASSERT_TRUE(client.Command(QStringLiteral("USER alice")).startsWith(QStringLiteral("331")));
        ASSERT_TRUE(
            client.Command(QStringLiteral("PASS secret-alice")).startsWith(QStringLiteral("230")));
    }
    int Sessions() {
        int n = -1;
        server->OnEngine([&n](TOstrelServer& s) { n = s.FtpServer1->ClientCount(); });
        return n;
    }

    QTemporaryDir tmp;
    TServerStores stores;
    std::unique_ptr<TMainServer> server =
        std::make_unique<TMainServer>(QStringLiteral("127.0.0.1"));
};

TEST_F(MainServer, ServesOnItsOwnThreadStopsAndStartsAgain) {
    EXPECT_FALSE(server->Active());
    EXPECT_EQ(server->ListeningPort(), 0);
    EXPECT_EQ(server->StartTime(), 0.0);
    bool onEngine = false, onEpoll = false;
    server->OnEngine([&](TOstrelServer& s) {
        onEngine = QThread::currentThread() == server->EngineThread() &&
                   s.thread() == server->EngineThread() &&
                   s.FtpServer1->thread() == server->EngineThread();
        onEpoll = qobject_cast<platform::TEpollEventDispatcher*>(
                      QAbstractEventDispatcher::instance()) != nullptr;
    });
    EXPECT_TRUE(onEngine);
    EXPECT_TRUE(onEpoll);
    EXPECT_NE(server->EngineThread(), QThread::currentThread());

    server->Start();
    ASSERT_TRUE(server->Active());
    ASSERT_GT(server->ListeningPort(), 0);
    EXPECT_GT(server->StartTime(), 0.0);
    // The GUI thread's loop never turns here: the engine serves on its own.
    TClient client;
    LogIn(client);
    EXPECT_TRUE(client.Command(QStringLiteral("PWD")).startsWith(QStringLiteral("257")));
    QByteArray content(3 << 20, '\0');
    for (qsizetype i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
    QFile file(tmp.filePath(QStringLiteral("home/big.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    file.close();
    EXPECT_TRUE(client.Download(QStringLiteral("big.bin")) == content);
    // A checksum of this size runs on the session's worker thread, which hands the answer back
    // to the engine thread.
    EXPECT_EQ(
        client.Command(QStringLiteral("XMD5 big.bin")),
        QStringLiteral("250 ") +
            QString::fromLatin1(
                QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex().toUpper()));
    EXPECT_EQ(Sessions(), 1);
    EXPECT_EQ(ActiveClientCount(), 1);

    const int port = server->ListeningPort();
    server->Stop();
    EXPECT_FALSE(server->Active());
    EXPECT_EQ(server->ListeningPort(), 0);
    EXPECT_EQ(server->StartTime(), 0.0);
    TClient late;
    EXPECT_FALSE(late.Connect(port)); // the listener is closed; open sessions go on

    server->Start(); // the listening port is the system's pick again
    ASSERT_TRUE(server->Active());
    TClient again;
    LogIn(again);
}

TEST_F(MainServer, DisconnectsTheSessionsOfOneAddress) {
    server->Start();
    ASSERT_TRUE(server->Active());
    TClient a, b;
    LogIn(a);
    LogIn(b);
    EXPECT_EQ(Sessions(), 2);
    EXPECT_EQ(server->DisconnectAddress(QString()), 0); // would match sessions without PORT
    EXPECT_EQ(server->DisconnectAddress(QStringLiteral("10.0.0.9")), 0);
    EXPECT_EQ(server->DisconnectAddress(QStringLiteral("127.0.0.1")), 2);
    EXPECT_TRUE(a.ClosedByServer());
    EXPECT_TRUE(b.ClosedByServer());
    EXPECT_TRUE(server->Active()); // the server itself keeps listening
    TClient c;
    LogIn(c);
}

TEST_F(MainServer, StartOnAPortInUseRaisesHereAndStaysStopped) {
    QTcpServer busy;
    ASSERT_TRUE(busy.listen(QHostAddress::LocalHost, 0));
    SetPort(busy.serverPort());
    QString error;
    try {
        server->Start();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(server->Active());
    EXPECT_EQ(server->ListeningPort(), 0);
    EXPECT_EQ(server->StartTime(), 0.0);
    // The engine thread is still there for the next try.
    SetPort(0);
    server->Start();
    EXPECT_TRUE(server->Active());
}

TEST_F(MainServer, EndingWithSessionsOpenClosesThem) {
    server->Start();
    ASSERT_TRUE(server->Active());
    TClient a, b;
    LogIn(a);
    LogIn(b);
    QThread* engine = server->EngineThread();
    QObject watcher;
    bool finished = false;
    QObject::connect(
        engine, &QThread::finished, &watcher, [&finished] { finished = true; },
        Qt::DirectConnection);
    server.reset();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(a.ClosedByServer());
    EXPECT_TRUE(b.ClosedByServer());
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
