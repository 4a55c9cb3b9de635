// A listing over the depth or entry bound is refused as a whole: the client gets a reply that
// says why, nothing comes on its data connection, and the refusal reaches the owner's display
// event and the protocol error log. Driven in-process over loopback sockets.

#include "engine/ftpserver.h"
#include "tests/engine/engine_test_client.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>

namespace {

using enginetest::App;
using enginetest::ReadToEnd;

class ListingRefusalTest : public enginetest::ServedHomeTest {
protected:
    void SetUp() override {
        ServedHomeTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(QDir(home).mkpath(QStringLiteral("deep/a/b/c/d")));
        QFile leaf(home + QStringLiteral("deep/a/b/c/d/leaf.txt"));
        ASSERT_TRUE(leaf.open(QIODevice::WriteOnly));
        ASSERT_TRUE(QDir(home).mkpath(QStringLiteral("wide")));
        for (int i = 0; i < 12; ++i) {
            QFile f(home + QStringLiteral("wide/f%1").arg(i));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        logger.LogOptions = 1u << loProtSpecErr;
        logger.OnLog = [this](const QObject*, TLogOption option, const QString& msg) {
            if (option == loProtSpecErr) logged << msg;
        };
        server.SockLogger = &logger;
        server.OnDisplay = [this](TFtpServer*, TFtpCtrlSocket*, const QString& msg) {
            shown << msg;
        };
    }
    void TearDown() override {
        server.OnDisplay = nullptr;
        server.SockLogger = nullptr;
        ServedHomeTest::TearDown();
    }
    quint16 Pasv(enginetest::TestClient& c) {
        const QString reply = c.Cmd("PASV");
        EXPECT_TRUE(reply.startsWith(QLatin1String("227 "))) << reply.toStdString();
        return enginetest::PasvPort(reply);
    }

    TSockLogger logger;
    QStringList logged, shown;
};

TEST_F(ListingRefusalTest, OverTheBoundsIsRefusedLoggedAndSendsNothing) {
    server.MaxListDepth = 2;
    server.MaxListEntries = 10;
    const QString depth = QStringLiteral("Listing refused: folders nested deeper than 2 levels");
    const QString entries = QStringLiteral("Listing refused: more than 10 entries");
    struct Case {
        const char* folder;
        const char* command;
        bool dataConnection;
        QString reason;
    };
    const Case cases[] = {
        {"/deep", "LIST -R", true, depth},         {"/deep", "NLST -R", true, depth},
        {"/deep", "MLSD -R", true, depth},         {"/deep", "SITE INDEX", false, depth},
        {"/wide", "NLST", true, entries},          {"/wide", "LIST", true, entries},
        {"/deep/a/b", "NLST -R", true, QString()}, // two levels below: within the bound
    };
    server.Start();
    enginetest::TestClient c(server.ListeningPort(), true);
    c.Login();
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.folder) + " " + k.command);
        logged.clear();
        shown.clear();
        ASSERT_TRUE(c.Cmd(QByteArray("CWD ") + k.folder).startsWith(QLatin1String("250 ")));
        std::unique_ptr<QTcpSocket> data;
        if (k.dataConnection) {
            data = std::make_unique<QTcpSocket>();
            data->connectToHost(QStringLiteral("127.0.0.1"), Pasv(c));
        }
        const QString reply = c.Cmd(k.command);
        if (k.reason.isEmpty()) {
            EXPECT_TRUE(reply.startsWith(QLatin1String("150 "))) << reply.toStdString();
            EXPECT_TRUE(ReadToEnd(*data).contains("leaf.txt"));
            EXPECT_TRUE(c.Line().startsWith(QLatin1String("226 ")));
            EXPECT_TRUE(logged.isEmpty());
            continue;
        }
        EXPECT_EQ(reply, QStringLiteral("451 Failed: ") + k.reason + QLatin1Char('.'));
        if (data) {
            EXPECT_EQ(ReadToEnd(*data), QByteArray());
        }
        EXPECT_EQ(logged.size(), 1) << logged.join('|').toStdString();
        EXPECT_TRUE(!logged.isEmpty() && logged.first().endsWith(k.reason));
        EXPECT_TRUE(shown.contains(k.reason)) << shown.join('|').toStdString();
    }
    // The session goes on as usual.
    EXPECT_TRUE(c.Cmd("NOOP").startsWith(QLatin1String("200 ")));
}

} // namespace
