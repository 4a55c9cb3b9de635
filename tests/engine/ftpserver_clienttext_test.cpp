// What clients send as text: names that look like format markers, file names on the wire in the
// default and in explicit code pages, and the physical paths PWD shows being taken back by CWD.
// In-process server on real loopback sockets.

#include "engine/ftpserver.h"
#include "tests/engine/engine_test_client.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using enginetest::App;
using Client = enginetest::TestClient;

class ClientTextTest : public enginetest::ServedHomeTest {
protected:
    // A logged-in control connection.
    std::unique_ptr<Client> Connect() {
        if (!server.Active()) server.Start();
        auto c = std::make_unique<Client>(server.ListeningPort(), true);
        c->Login();
        return c;
    }
    // Opens the passive data connection of the next transfer command.
    std::unique_ptr<QTcpSocket> Pasv(Client& c) {
        const QString reply = c.Cmd("PASV");
        EXPECT_TRUE(reply.startsWith("227 ")) << reply.toStdString();
        auto data = std::make_unique<QTcpSocket>();
        data->connectToHost(QStringLiteral("127.0.0.1"), enginetest::PasvPort(reply));
        EXPECT_TRUE(c.Pump([&] { return data->state() == QAbstractSocket::ConnectedState; }));
        return data;
    }
    // Sends bytes up a data connection and closes it.
    void Upload(Client& c, QTcpSocket& data, const QByteArray& bytes) {
        data.write(bytes);
        c.Pump([&] { return data.bytesToWrite() == 0; });
        data.disconnectFromHost();
    }
    // Everything a download's data connection carries until the server closes it.
    QByteArray Download(Client& c, QTcpSocket& data) {
        QByteArray got;
        c.Pump([&] {
            got += data.readAll();
            return data.state() == QAbstractSocket::UnconnectedState;
        });
        return got + data.readAll();
    }
    void WriteFile(const QString& name, const QByteArray& bytes) {
        QFile f(home + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray ReadFile(const QString& name) {
        QFile f(home + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
};

// --------------------------------------------------------------------------------------------
// Client text is data: a "%1" or "%2" in a name never takes the place of another value.

TEST_F(ClientTextTest, NamesWithFormatMarkersAnswerWithTheirOwnText) {
    auto c = Connect();
    WriteFile("a%1b%2.txt", "12345");
    {
        auto data = Pasv(*c);
        EXPECT_EQ(c->Cmd("APPE a%1b%2.txt"),
                  "150 APPE supported.  Ready to append file \"a%1b%2.txt\" at offset 5.");
        Upload(*c, *data, "678");
        EXPECT_EQ(c->Line(), "226 File received ok");
    }
    EXPECT_EQ(ReadFile("a%1b%2.txt"), "12345678");
    {
        auto data = Pasv(*c);
        EXPECT_EQ(c->Cmd("STOR %2%1.bin"), "150 Opening data connection for %2%1.bin.");
        Upload(*c, *data, "x");
        EXPECT_EQ(c->Line(), "226 File received ok");
    }
    struct Case {
        const char* cmd;
        QString reply;
    } cases[] = {
        {"MKD d%1%2", "257 '" + home + "d%1%2': directory created."},
        {"CWD d%1%2", "250 CWD command successful. \"" + home + "d%1%2\" is current directory."},
        {"CWD ..", "250 CWD command successful. \"" + home.chopped(1) + "\" is current directory."},
        {"RNFR %2%1.bin", "350 File exists, ready for destination name."},
        {"RNTO %1.%2", "250 File '" + home + "%2%1.bin' renamed to '" + home + "%1.%2'."},
        {"DELE %9%1", "550 '" + home + "%9%1': no such file or directory."},
        {"TYPE %1", "500 'TYPE %1': command not understood."},
        {"NOOP %1 %2", "200 Ok. Parameter was '%1 %2'."},
        {"X%1 %2", "500 'X': command not understood."},
    };
    for (const Case& k : cases) EXPECT_EQ(c->Cmd(k.cmd), k.reply) << k.cmd;
    EXPECT_EQ(ReadFile("%1.%2"), "x");
}

// --------------------------------------------------------------------------------------------
// File names on the wire

TEST_F(ClientTextTest, DefaultCodePageIsUtf8BothWays) {
    WriteFile(QString::fromUtf8("日本語.txt"), "jp");
    auto c = Connect();
    // A name outside Windows-1252 comes back as it is on disk, not as "???".
    EXPECT_EQ(c->Cmd(QByteArray("SIZE \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt")), "213 2");
    c->Send("MKD \xC3\xA9 \xC3\xBC\r\n");
    EXPECT_EQ(c->RawLine(), "257 '" + home.toUtf8() + "\xC3\xA9 \xC3\xBC': directory created.");
    EXPECT_TRUE(QFileInfo(home + QString::fromUtf8("é ü")).isDir());
    auto data = Pasv(*c);
    EXPECT_TRUE(c->Cmd("NLST").startsWith("150 "));
    const QByteArray names = Download(*c, *data);
    EXPECT_EQ(c->Line(), "226 File sent ok");
    EXPECT_TRUE(names.contains("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt\r\n")) << names.data();
    EXPECT_TRUE(names.contains("\xC3\xA9 \xC3\xBC\r\n")) << names.data();
}

TEST_F(ClientTextTest, InvalidUtf8LinesAreWindows1252AndStayDistinct) {
    // Bytes that are no UTF-8 (an old client's Windows-1252, or anything) are read byte by byte:
    // two different names are two files, also after OPTS UTF8 ON.
    server.Options.Include(ftpsEnableUtf8);
    auto c = Connect();
    for (const char* opts : {"", "OPTS UTF8 ON"}) {
        if (*opts) {
            ASSERT_EQ(c->Cmd(opts), "200 UTF8 ON Ok.");
        }
        const QByteArray tag = *opts ? "u" : "d";
        const QByteArray names[] = {tag + "\xE9\xFC", tag + "\xFC\xE9", tag + "\x81\x8D",
                                    tag + "\x8D\x81", tag + "\xC0"};
        for (const QByteArray& n : names) {
            auto data = Pasv(*c);
            c->Send("STOR " + n + "\r\n");
            EXPECT_TRUE(c->Line().startsWith("150 "));
            Upload(*c, *data, n);
            EXPECT_EQ(c->Line(), "226 File received ok");
        }
        QStringList onDisk = QDir(home).entryList({QString::fromLatin1(tag) + "*"}, QDir::Files);
        EXPECT_EQ(onDisk.size(), 5) << onDisk.join('|').toStdString();
        // Each name holds its own bytes: none was written over by another.
        EXPECT_EQ(ReadFile(QString::fromLatin1(tag) + QString::fromUtf8("éü")), tag + "\xE9\xFC");
        EXPECT_EQ(ReadFile(QString::fromLatin1(tag) + QString::fromUtf8("üé")), tag + "\xFC\xE9");
        EXPECT_EQ(ReadFile(QString::fromLatin1(tag) + QChar(0xC0)), tag + "\xC0");
    }
}

TEST_F(ClientTextTest, ExplicitCodePageKeepsItsMeaning) {
    server.CodePage = 1252;
    WriteFile(QString::fromUtf8("é.txt"), "e");
    WriteFile(QString::fromUtf8("日本語.txt"), "jp");
    auto c = Connect();
    EXPECT_EQ(server.GetClient(0)->CodePage(), 1252u);
    EXPECT_EQ(c->Cmd(QByteArray("SIZE \xE9.txt")), "213 1");
    auto data = Pasv(*c);
    EXPECT_TRUE(c->Cmd("NLST").startsWith("150 "));
    const QByteArray names = Download(*c, *data);
    EXPECT_EQ(c->Line(), "226 File sent ok");
    EXPECT_TRUE(names.contains("\r\n\xE9.txt\r\n") || names.startsWith("\xE9.txt\r\n"))
        << names.data();
    EXPECT_TRUE(names.contains("???.txt")); // Windows-1252 has no such characters
}

TEST_F(ClientTextTest, GreetingIsInTheCodePageOfTheReplies) {
    // The owner's greeting text, and the text sent when the server is full, are replies as any
    // other: in the session's code page, not in one of their own.
    server.Banner = QString::fromUtf8("220-Välkommen – ready\r\n220 Server ready.");
    const struct {
        unsigned codePage;
        bool utf8On; // ftpsEnableUtf8 with ftpsDefaultUtf8On
        QByteArray first;
    } cases[] = {
        {0, false, "220-V\xC3\xA4lkommen \xE2\x80\x93 ready"},
        {1252, false, "220-V\xE4lkommen \x96 ready"},
        {1252, true, "220-V\xC3\xA4lkommen \xE2\x80\x93 ready"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.codePage);
        server.Stop();
        server.CodePage = tc.codePage;
        server.Options.Exclude(ftpsEnableUtf8);
        server.Options.Exclude(ftpsDefaultUtf8On);
        if (tc.utf8On) {
            server.Options.Include(ftpsEnableUtf8);
            server.Options.Include(ftpsDefaultUtf8On);
        }
        server.Start();
        Client c(server.ListeningPort());
        EXPECT_EQ(c.RawLine(), tc.first);
        EXPECT_EQ(c.RawLine(), "220 Server ready.");
        c.Login();
        EXPECT_EQ(c.Cmd("QUIT"), "221 Goodbye.");
    }
}

// --------------------------------------------------------------------------------------------
// The physical path PWD shows is a path CWD takes back.

TEST_F(ClientTextTest, CwdToTheShownPhysicalPath) {
    ASSERT_TRUE(QDir(home).mkpath("sub/deeper"));
    WriteFile("sub/f.txt", "123");
    auto c = Connect();
    const QString h = home.chopped(1);
    struct Case {
        QString cmd;
        QString reply;
    } cases[] = {
        {"CWD " + h + "/sub",
         "250 CWD command successful. \"" + h + "/sub\" is current directory."},
        {"CWD " + h + "/sub/deeper/",
         "250 CWD command successful. \"" + h + "/sub/deeper\" is current directory."},
        {"CWD " + h, "250 CWD command successful. \"" + h + "\" is current directory."},
        {"SIZE " + h + "/sub/f.txt", "213 3"},
        // Anything else keeps its meaning: "/" is the home directory ...
        {"CWD /sub", "250 CWD command successful. \"" + h + "/sub\" is current directory."},
        {"CWD /", "250 CWD command successful. \"" + h + "\" is current directory."},
        // ... and a path that only starts like the home directory stays below it.
        {"CWD " + h + "x", "550 CWD Failed to change directory to " + home + h.mid(1) + "x"},
        {"CWD " + h + "/sub/../..",
         "501 CWD failed. Cannot accept relative path using dot notation"},
    };
    for (const Case& k : cases) EXPECT_EQ(c->Cmd(k.cmd), k.reply) << k.cmd.toStdString();
}

TEST_F(ClientTextTest, HiddenPhysicalPathKeepsClientPathsBelowHome) {
    server.Options.Include(ftpsHidePhysicalPath);
    const QString h = home.chopped(1);
    ASSERT_TRUE(QDir(home).mkpath("sub"));
    ASSERT_TRUE(QDir(home).mkpath(h.mid(1) + "/sub"));
    auto c = Connect();
    EXPECT_EQ(c->Cmd("CWD /sub"), "250 CWD command successful. \"/sub\" is current directory.");
    // The home's own path is a folder below the home like any other.
    EXPECT_EQ(c->Cmd("CWD " + h + "/sub"),
              "250 CWD command successful. \"" + h + "/sub\" is current directory.");
    EXPECT_EQ(server.GetClient(0)->Directory(), home + h.mid(1) + "/sub/");
}

// --------------------------------------------------------------------------------------------
// "Login first" is one column of the command table, decided by the dispatcher.

TEST_F(ClientTextTest, LoginColumnRefusesEveryOtherCommandBeforeLogin) {
    server.Start();
    Client c(server.ListeningPort(), true);
    QStringList open;
    for (const TFtpSrvCommandTableItem& item : server.CommandTable()) {
        if (!item.LoginRequired) {
            open << item.KeyWord;
            continue;
        }
        EXPECT_EQ(c.Cmd(item.KeyWord + " x"), "530 Please login with USER and PASS.")
            << item.KeyWord.toStdString();
        EXPECT_EQ(server.GetClient(0)->FtpState, ftpcWaitingUserCode);
    }
    EXPECT_EQ(open.join(' '), "USER PASS QUIT ABOR NOOP STRU OVER HOST REIN");
    EXPECT_TRUE(QDir(home).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

} // namespace

int main(int argc, char** argv) {
    // The one application object of the engine tests, on the epoll dispatcher as in the programs.
    enginetest::App();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
