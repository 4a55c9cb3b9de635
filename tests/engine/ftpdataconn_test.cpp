// What a session's data-connection settings carry from one command to the next: the restart
// offset and the PORT address outlive refusals and a change of mode, and are spent by the
// transfer that uses them. Driven in-process over loopback sockets.

#include "engine/ftpserver.h"
#include "tests/engine/engine_test_client.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

using enginetest::App;
using enginetest::ReadToEnd;

struct Control : enginetest::TestClient {
    explicit Control(quint16 port) : TestClient(port, true) {}
};

class DataConnTest : public enginetest::ServedHomeTest {
protected:
    void SetUp() override {
        ServedHomeTest::SetUp();
        if (HasFatalFailure()) return;
        QFile f(home + "ten.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("0123456789");
        f.close();
        server.Start();
        c = std::make_unique<Control>(server.ListeningPort());
        c->Login();
    }
    void TearDown() override {
        c.reset();
        ServedHomeTest::TearDown();
    }

    // PASV and the port it announced (0 when refused).
    quint16 Pasv() {
        const QString reply = c->Cmd("PASV");
        EXPECT_TRUE(reply.startsWith(QLatin1String("227 "))) << reply.toStdString();
        return enginetest::PasvPort(reply);
    }
    // PASV, and the client's connection to the port it announced.
    std::unique_ptr<QTcpSocket> Passive() {
        auto data = std::make_unique<QTcpSocket>();
        data->connectToHost(QStringLiteral("127.0.0.1"), Pasv());
        return data;
    }
    // A download over a passive connection: its bytes and its final reply.
    std::pair<QByteArray, QString> PassiveRetr(const char* name) {
        auto data = Passive();
        const QString opening = c->Cmd(QByteArray("RETR ") + name);
        if (!opening.startsWith(QLatin1String("150 "))) return {{}, opening};
        const QByteArray bytes = ReadToEnd(*data);
        return {bytes, c->Line()};
    }
    // A listener of this test and the PORT command that names it.
    QByteArray Port(QTcpServer& listener) {
        EXPECT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        const quint16 p = listener.serverPort();
        return "PORT 127,0,0,1," + QByteArray::number(p / 256) + "," + QByteArray::number(p % 256);
    }
    std::unique_ptr<QTcpSocket> Accept(QTcpServer& listener, int ms = 20000) {
        c->Pump([&] { return listener.hasPendingConnections(); }, ms);
        return std::unique_ptr<QTcpSocket>(listener.nextPendingConnection());
    }

    std::unique_ptr<Control> c;
};

TEST_F(DataConnTest, PortAndOffsetOutliveRefusalsAndAreSpentByTheTransfer) {
    QTcpServer listener;
    ASSERT_EQ(c->Cmd("REST 3"),
              QStringLiteral("350 REST supported. Ready to resume at byte offset 3."));
    // A listener given up for PORT, and a refused download: neither spends the offset or the port.
    Pasv();
    ASSERT_EQ(c->Cmd(Port(listener)), QStringLiteral("200 Port command successful."));
    ASSERT_EQ(c->Cmd("RETR missing.txt").left(4), QStringLiteral("550 "));
    ASSERT_EQ(c->Cmd("RETR ten.txt"), QStringLiteral("150 Opening data connection for ten.txt."));
    const std::unique_ptr<QTcpSocket> data = Accept(listener);
    ASSERT_TRUE(data);
    EXPECT_EQ(ReadToEnd(*data), QByteArray("3456789"));
    EXPECT_EQ(c->Line(), QStringLiteral("226 File sent ok"));

    // The transfer spent both: without a new PORT the next one does not come back here.
    ASSERT_EQ(c->Cmd("RETR ten.txt"), QStringLiteral("150 Opening data connection for ten.txt."));
    EXPECT_TRUE(c->Line().startsWith(QLatin1String("501 Cannot RETR. ")));
    EXPECT_FALSE(Accept(listener, 500));
    auto [bytes, reply] = PassiveRetr("ten.txt");
    EXPECT_EQ(bytes, QByteArray("0123456789"));
    EXPECT_EQ(reply, QStringLiteral("226 File sent ok"));
}

TEST_F(DataConnTest, AbortOfAWaitingDownloadSpendsTheOffset) {
    ASSERT_EQ(c->Cmd("REST 3").left(4), QStringLiteral("350 "));
    Pasv(); // the client never opens the connection
    ASSERT_EQ(c->Cmd("RETR ten.txt"), QStringLiteral("150 Opening data connection for ten.txt."));
    EXPECT_EQ(c->Cmd("ABOR"), QStringLiteral("426 Cannot RETR. ABORT requested by client"));
    EXPECT_EQ(c->Line(), QStringLiteral("225 ABOR command successful."));
    auto [whole, reply] = PassiveRetr("ten.txt");
    EXPECT_EQ(whole, QByteArray("0123456789"));
    EXPECT_EQ(reply, QStringLiteral("226 File sent ok"));
    // An offset given before PASV holds for the download after it.
    ASSERT_EQ(c->Cmd("REST 4").left(4), QStringLiteral("350 "));
    auto [tail, reply2] = PassiveRetr("ten.txt");
    EXPECT_EQ(tail, QByteArray("456789"));
    EXPECT_EQ(reply2, QStringLiteral("226 File sent ok"));
}

TEST_F(DataConnTest, WithoutAPassiveOrActiveConnectionTransfersAreRefused) {
    // A passive connection that the client opens and closes again before its command leaves
    // the session without a data connection, as one that never asked for any: the transfer is
    // refused before its 150, nothing is created, and the next PASV serves again.
    for (const bool early : {true, false}) {
        for (const char* command :
             {"RETR ten.txt", "LIST", "NLST", "MLSD", "STOR new.txt", "APPE new.txt", "STOU"}) {
            SCOPED_TRACE(std::string(command) + (early ? " after an early close" : " alone"));
            if (early) {
                auto data = Passive();
                ASSERT_TRUE(data->waitForConnected(5000));
                EXPECT_TRUE(c->NothingWithin(200)); // the server takes the connection
                data->disconnectFromHost();
                EXPECT_TRUE(c->NothingWithin(200)); // and sees it closed
            }
            EXPECT_EQ(c->Cmd(command), QStringLiteral("425 Can't open data connection."));
            EXPECT_EQ(QDir(home).entryList(QDir::Files), QStringList{QStringLiteral("ten.txt")});
        }
    }
    auto [bytes, reply] = PassiveRetr("ten.txt");
    EXPECT_EQ(bytes, QByteArray("0123456789"));
    EXPECT_EQ(reply, QStringLiteral("226 File sent ok"));
}

} // namespace
