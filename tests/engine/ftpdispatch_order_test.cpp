// A session's replies come in the order of its commands although listings are built on the
// session's worker: lines sent behind a listing wait for its reply, and those that need the data
// connection (or end the session) also for its transfer; ABOR still reaches a listing being built
// and the listing then has exactly one final reply; what a pipelining client can have waiting is
// bounded. In-process over loopback, with listings made slow on the worker.

#include "engine/ftpserver.h"
#include "tests/engine/engine_test_client.h"

#include <QFile>
#include <QTcpSocket>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

namespace {

using enginetest::App;
using enginetest::PasvPort;
using enginetest::ReadToEnd;

class ReplyOrderTest : public enginetest::ServedHomeTest {
protected:
    void SetUp() override {
        ServedHomeTest::SetUp();
        if (HasFatalFailure()) return;
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            QFile f(home + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(name);
        }
        // Every listing is built on the worker; this makes it take a while there.
        server.OnAddVirtFiles = [this](TFtpServer*, TFtpCtrlSocket*, TFtpFileRecs&,
                                       TFtpFileRecList&, int&, const TMD5Progress&) {
            QThread::msleep(static_cast<unsigned long>(listDelayMs.load()));
        };
        server.Start();
        c = std::make_unique<enginetest::TestClient>(server.ListeningPort(), true);
        c->Login();
    }
    void TearDown() override {
        c.reset();
        ServedHomeTest::TearDown();
        server.OnAddVirtFiles = nullptr;
    }
    static std::unique_ptr<QTcpSocket> ConnectData(quint16 port) {
        auto data = std::make_unique<QTcpSocket>();
        data->connectToHost(QStringLiteral("127.0.0.1"), port);
        return data;
    }
    // PASV, and the client's connection to the port it announced.
    std::unique_ptr<QTcpSocket> Passive() {
        const QString reply = c->Cmd("PASV");
        EXPECT_TRUE(reply.startsWith(QLatin1String("227 "))) << reply.toStdString();
        return ConnectData(PasvPort(reply));
    }
    static QByteArray Names() { return ".\r\n..\r\na.txt\r\nb.txt\r\nc.txt\r\n"; }

    std::atomic<int> listDelayMs{300};
    std::unique_ptr<enginetest::TestClient> c;
};

const QString kListing = QStringLiteral("150 Opening data connection for directory list.");
const QString kSent = QStringLiteral("226 File sent ok");

TEST_F(ReplyOrderTest, ALineBehindAListingIsAnsweredAfterItsPreliminaryReply) {
    auto data = Passive();
    c->Send("NLST\r\nNOOP\r\n");
    EXPECT_EQ(c->Line(), kListing);
    EXPECT_EQ(ReadToEnd(*data), Names());
    // The listing's data and the NOOP may overlap; both come after the 150.
    QStringList rest{c->Line(), c->Line()};
    rest.sort();
    EXPECT_EQ(rest, (QStringList{QStringLiteral("200 Ok. Parameter was ''."), kSent}));
}

TEST_F(ReplyOrderTest, QuitBehindAListingClosesAfterItsFinalReply) {
    auto data = Passive();
    c->Send("LIST\r\nQUIT\r\n");
    EXPECT_EQ(c->Line(), kListing);
    EXPECT_EQ(ReadToEnd(*data).count("\r\n"), 5);
    EXPECT_EQ(c->Line(), kSent);
    EXPECT_EQ(c->Line(), QStringLiteral("221 Goodbye."));
    EXPECT_TRUE(c->Closed());
}

TEST_F(ReplyOrderTest, PipelinedListingsEachGetTheirOwnConnection) {
    listDelayMs = 50;
    c->Send(QByteArray("PASV\r\nNLST\r\n").repeated(5));
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const QString pasv = c->Line();
        ASSERT_TRUE(pasv.startsWith(QLatin1String("227 "))) << pasv.toStdString();
        auto data = ConnectData(PasvPort(pasv));
        EXPECT_EQ(c->Line(), kListing);
        EXPECT_EQ(ReadToEnd(*data), Names());
        EXPECT_EQ(c->Line(), kSent);
    }
}

TEST_F(ReplyOrderTest, QuitDuringADownloadClosesAfterItsFinalReply) {
    {
        QFile f(home + "big.bin");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(32 << 20));
    }
    auto data = Passive();
    data->setReadBufferSize(64 * 1024); // the client takes its time
    ASSERT_EQ(c->Cmd("RETR big.bin").left(4), QStringLiteral("150 "));
    EXPECT_TRUE(c->Pump([&] { return data->bytesAvailable() > 0; }));
    c->Send("QUIT\r\n");
    EXPECT_TRUE(c->NothingWithin(300));
    data->setReadBufferSize(0);
    EXPECT_EQ(ReadToEnd(*data).size(), 32 << 20);
    EXPECT_EQ(c->Line(), kSent);
    EXPECT_EQ(c->Line(), QStringLiteral("221 Goodbye."));
    EXPECT_TRUE(c->Closed());
}

TEST_F(ReplyOrderTest, QuitAfterATransferCommandComesAfterTheTransfersFinalReply) {
    // The client opens no connection before its command: the transfer waits for it. A QUIT
    // sent with the command (before the client could read its 150) waits for the transfer; one
    // sent after the 150 ends the transfer that still waits, with its final reply first.
    listDelayMs = 0;
    struct Case {
        const char* Command;
        bool Upload;
        bool SamePacket;
        const char* Final;
    };
    const Case cases[] = {
        {"RETR a.txt", false, true, "226 File sent ok"},
        {"STOR up.txt", true, true, "226 File received ok"},
        {"LIST", false, true, "226 File sent ok"},
        {"RETR a.txt", false, false, "426 Cannot RETR. QUIT requested by client"},
        {"STOR up.txt", true, false, "426 Connection closed; QUIT requested by client."},
        {"LIST", false, false, "426 Cannot RETR. QUIT requested by client"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(std::string(t.Command) + (t.SamePacket ? ", same packet" : ", after 150"));
        QFile::remove(home + "up.txt");
        c = std::make_unique<enginetest::TestClient>(server.ListeningPort(), true);
        c->Login();
        const QString pasv = c->Cmd("PASV");
        ASSERT_TRUE(pasv.startsWith(QLatin1String("227 "))) << pasv.toStdString();
        const QByteArray command = t.Command;
        if (t.SamePacket) {
            c->Send(command + "\r\nQUIT\r\n");
            ASSERT_EQ(c->Line().left(4), QStringLiteral("150 "));
            auto data = ConnectData(PasvPort(pasv));
            if (t.Upload) {
                ASSERT_TRUE(data->waitForConnected(5000));
                data->write("uploaded");
                data->disconnectFromHost();
                EXPECT_TRUE(
                    c->Pump([&] { return data->state() == QAbstractSocket::UnconnectedState; }));
            } else {
                EXPECT_FALSE(ReadToEnd(*data).isEmpty());
            }
        } else {
            ASSERT_EQ(c->Cmd(command).left(4), QStringLiteral("150 "));
            c->Send("QUIT\r\n");
        }
        EXPECT_EQ(c->Line(), QString::fromLatin1(t.Final));
        EXPECT_EQ(c->Line(), QStringLiteral("221 Goodbye."));
        EXPECT_TRUE(c->Closed());
        if (t.Upload && t.SamePacket) {
            QFile up(home + "up.txt");
            ASSERT_TRUE(up.open(QIODevice::ReadOnly));
            EXPECT_EQ(up.readAll(), QByteArray("uploaded"));
        }
    }
}

TEST_F(ReplyOrderTest, AborDuringAListingGivesOneFinalReply) {
    const auto isFinal = [](const QString& l) {
        return l.startsWith(QLatin1String("226 ")) || l.startsWith(QLatin1String("426 ")) ||
               l.startsWith(QLatin1String("451 ")) || l.startsWith(QLatin1String("501 "));
    };
    // From ABOR while the listing is built to ABOR after it was sent; the client opens the data
    // connection while the listing is built.
    for (const int delayMs : {0, 100, 200, 350, 600}) {
        SCOPED_TRACE(delayMs);
        const QString pasv = c->Cmd("PASV");
        c->Send("LIST\r\n");
        auto data = ConnectData(PasvPort(pasv));
        EXPECT_TRUE(c->Pump([&] { return data->state() == QAbstractSocket::ConnectedState; }));
        c->Pump([] { return false; }, delayMs);
        c->Send("ABOR\r\n");
        QStringList finals;
        for (QString l = c->Line(); !l.startsWith(QLatin1String("225 ")); l = c->Line()) {
            ASSERT_FALSE(l.isEmpty());
            if (isFinal(l)) {
                finals << l;
            } else {
                EXPECT_EQ(l, kListing);
            }
        }
        EXPECT_EQ(finals.size(), 1) << finals.join(" | ").toStdString();
        EXPECT_TRUE(c->NothingWithin(200));
        ReadToEnd(*data);
        EXPECT_EQ(c->Cmd("NOOP"), QStringLiteral("200 Ok. Parameter was ''."));
    }
}

TEST_F(ReplyOrderTest, WhatAPipeliningClientHasWaitingIsBounded) {
    listDelayMs = 1500;
    auto data = Passive();
    constexpr int kLines = 20000; // far more than the bound in bytes
    c->Send("NLST\r\n" + QByteArray("NOOP\r\n").repeated(kLines));
    TFtpCtrlSocket* session = server.GetClient(0);
    qint64 most = 0;
    // While the listing is built, the lines wait, at most the bound's worth (and one line with
    // its upkeep).
    c->Pump(
        [&] {
            most = std::max(most, session->HeldBytes());
            return false;
        },
        1000);
    EXPECT_GT(most, 0);
    EXPECT_LE(most, session->MaxHeldBytes + 6 + 64);
    EXPECT_EQ(c->Line(), kListing);
    EXPECT_EQ(ReadToEnd(*data), Names());
    // Then every line is answered, none lost; the listing's end among them.
    int noops = 0, sent = 0;
    while (noops < kLines) {
        const QString l = c->Line();
        ASSERT_FALSE(l.isEmpty()) << noops;
        if (l == kSent) {
            ++sent;
        } else if (l == QLatin1String("200 Ok. Parameter was ''.")) {
            ++noops;
        } else {
            FAIL() << l.toStdString();
        }
    }
    if (sent == 0) {
        EXPECT_EQ(c->Line(), kSent);
    }
    EXPECT_TRUE(c->NothingWithin(100));
}

} // namespace
