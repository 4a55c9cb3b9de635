// VYR's FTP client: listing lines, exact command sequences and odd replies against a scripted
// server, and every operation against the project's own FTP server.

#include "ftp_test_servers.h"
#include "playlist/ftpclient/ftpclient.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>

using namespace vyr;
using namespace ftptest;

namespace {

void Point(TFtpClient& c, std::uint16_t port,
           std::chrono::milliseconds replyWait = std::chrono::seconds(20)) {
    c.Host = QStringLiteral("127.0.0.1");
    c.Port = port;
    c.UserName = QStringLiteral("test");
    c.Password = QStringLiteral("s3cret-pw");
    c.Timeouts.Reply = replyWait;
}

// The reply code of the EFtpError that fn raises; -1 when it raises none.
template <class F> int RaisedCode(F fn) {
    // Only EFtpError is caught; any other exception passes on to the test. A normal return of fn
    // gives -1, which no reply code can be.
    try {
        fn();
    } catch (const EFtpError& e) {
        return e.ReplyCode();
    }
    return -1;
}

// A repeatable byte pattern, (i*131+7) mod 256: i=0 gives 7, i=1 gives 138, i=2 gives 13.
// Neighbouring bytes differ, so a dropped, doubled or swapped byte shows up in the comparisons,
// though a shift by a whole multiple of 256 bytes would not.
QByteArray Bytes(int n) {
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i) b[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return b;
}

} // namespace

TEST(FtpListLine, ParsesUnixLines) {
    // A fixed "today" makes the year of a line without one predictable: a month up to March stays
    // in 2024, a later month (November below) falls to 2023.
    const QDate today(2024, 3, 10);
    struct Case {
        const char* line;
        const char* name; // nullptr: no entry
        TFtpItemType type;
        qint64 size;
        QDateTime when;
    };
    // The last four cases give no entry: a "total" line, an empty line, an unknown month and a
    // line without a name.
    const Case cases[] = {
        // The engine's own lines: directory, file with the time (this year), file with a year.
        {"drw-rw-rw-   1 ftp      ftp            0 Mar 05 12:34 Rock", "Rock",
         TFtpItemType::Directory, 0, QDateTime(QDate(2024, 3, 5), QTime(12, 34))},
        {"-rw-rw-rw-   1 ftp      ftp      1048576 Feb 29 07:05 my song.mp3\r", "my song.mp3",
         TFtpItemType::File, 1048576, QDateTime(QDate(2024, 2, 29), QTime(7, 5))},
        {"-rw-rw-rw-   1 ftp      ftp           12 Dec 24  2019 old.mp3", "old.mp3",
         TFtpItemType::File, 12, QDateTime(QDate(2019, 12, 24), QTime(0, 0))},
        // A time in a month still to come this year belongs to last year.
        {"-rw-r--r--    1 1000     1000         5 Nov 02 23:59 late.mp3", "late.mp3",
         TFtpItemType::File, 5, QDateTime(QDate(2023, 11, 2), QTime(23, 59))},
        // Blanks inside and around the name are kept; no group column.
        {"-rw-r--r-- 1 owner 77 Jan  3 10:00  two  blanks ", " two  blanks ", TFtpItemType::File,
         77, QDateTime(QDate(2024, 1, 3), QTime(10, 0))},
        {"lrwxrwxrwx 1 a b 7 Mar 01 2020 link -> target", "link", TFtpItemType::Other, 7,
         QDateTime(QDate(2020, 3, 1), QTime(0, 0))},
        {"total 12", nullptr, TFtpItemType::File, 0, {}},
        {"", nullptr, TFtpItemType::File, 0, {}},
        {"drw-rw-rw-   1 ftp ftp 0 Foo 05 12:34 x", nullptr, TFtpItemType::File, 0, {}},
        {"-rw-rw-rw-   1 ftp ftp 0 Mar 05 12:34", nullptr, TFtpItemType::File, 0, {}},
    };
    for (const Case& c : cases) {
        const auto item = ParseFtpListLine(QString::fromUtf8(c.line), today);
        if (!c.name) {
            EXPECT_FALSE(item) << c.line;
            continue;
        }
        ASSERT_TRUE(item) << c.line;
        EXPECT_EQ(item->FileName, QString::fromUtf8(c.name)) << c.line;
        EXPECT_EQ(item->ItemType, c.type) << c.line;
        EXPECT_EQ(item->Size, c.size) << c.line;
        EXPECT_EQ(item->ModifiedDate, c.when) << c.line;
    }
}

// The greeting has four lines, and the reply ends only at "220 ready"; " 220 not the end" starts
// with a blank, so it is part of the text and must not end the reply early.
TEST(FtpClientScript, LoginWithMultiLineGreetingAndSplitReplies) {
    TScriptServer server([](TScriptServer& s, TConn& c) {
        c.Send("220-Welcome\r\n220-second line\r\n 220 not the end\r\n220 ready\r\n");
        s.Read(c);
        // A reply that arrives in pieces.
        c.Send("33");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        c.Send("1 Password required\r");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        c.Send("\n");
        s.Answer(c, "230-Logged in\r\n230 ok\r\n");
        s.Answer(c, "200 Type set\r\n");
        s.Answer(c, "221 Goodbye\r\n");
    });
    TFtpClient client;
    Point(client, server.Port);
    client.Connect();
    EXPECT_TRUE(client.Connected());
    EXPECT_TRUE(client.LoginMessage().contains(QStringLiteral("220 ready")));
    EXPECT_TRUE(client.LoginMessage().contains(QStringLiteral(" 220 not the end")));
    client.Quit();
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(server.Received(),
              (std::vector<std::string>{"USER test", "PASS s3cret-pw", "TYPE I", "QUIT"}));
}

// After the 530 the script drains the connection until the client closes it; the error's message
// is checked not to contain the password it was given.
TEST(FtpClientScript, RefusedLoginNamesNoPassword) {
    TScriptServer server([](TScriptServer& s, TConn& c) {
        c.Send("220 fake\r\n");
        s.Answer(c, "331 Password required\r\n");
        s.Answer(c, "530 Login incorrect.\r\n");
        c.ReadAll();
    });
    TFtpClient client;
    Point(client, server.Port);
    try {
        client.Connect();
        ADD_FAILURE() << "login accepted";
    } catch (const EFtpError& e) {
        EXPECT_EQ(e.ReplyCode(), 530);
        EXPECT_FALSE(e.Message().contains(client.Password));
    }
    EXPECT_FALSE(client.Connected());
}

// Only 550 means absent; 421 and other refusals are errors, and 421 also ends the connection.
TEST(FtpClientScript, SizeAnswers) {
    // Each Answer reads one SIZE and sends one reply, in the order of the four Size calls below.
    TScriptServer server([](TScriptServer& s, TConn& c) {
        s.Login(c);
        s.Answer(c, "213 4096\r\n");
        s.Answer(c, "550 No such file\r\n");
        s.Answer(c, "500 SIZE not understood\r\n");
        s.Answer(c, "421 Service closing\r\n");
        c.ReadAll();
    });
    TFtpClient client;
    Point(client, server.Port);
    client.Connect();
    EXPECT_EQ(client.Size(QStringLiteral("a.mp3")), 4096);
    EXPECT_EQ(client.Size(QStringLiteral("b.mp3")), -1);
    // A 500 is an error but leaves the session open, unlike the 421 that follows.
    EXPECT_EQ(RaisedCode([&] { client.Size(QStringLiteral("c.mp3")); }), 500);
    EXPECT_TRUE(client.Connected());
    EXPECT_EQ(RaisedCode([&] { client.Size(QStringLiteral("d.mp3")); }), 421);
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(server.Received(),
              (std::vector<std::string>{"USER test", "PASS s3cret-pw", "TYPE I", "SIZE a.mp3",
                                        "SIZE b.mp3", "SIZE c.mp3", "SIZE d.mp3"}));
}

// A 1xx reply to a command that starts no transfer only says that the answer follows; the client
// reads on to it, so every later command still gets its own reply. Endless 1xx replies end in an
// error instead of a hang.
TEST(FtpClientScript, PreliminaryRepliesAreReadOver) {
    // Each Answer sends its whole string at once, so a 1xx line and the final reply arrive
    // together; the client must read past the 1xx lines or every later reply would belong to the
    // command before it.
    TScriptServer server([](TScriptServer& s, TConn& c) {
        c.Send("120 ready in a moment\r\n220 ready\r\n");
        s.Answer(c, "331 Password required\r\n");
        s.Answer(c, "150 checking\r\n230 Logged in\r\n");
        s.Answer(c, "200 Type set to I\r\n");
        s.Answer(c, "150 wait\r\n250 CWD ok\r\n");
        s.Answer(c, "213 4096\r\n");
        s.Answer(c, "110 restart marker\r\n150-two\r\n150 lines\r\n550 No such directory\r\n");
        s.Answer(c, "257 \"/Rock\" is the current directory\r\n");
        std::string flood;
        // A hundred 150 lines with no final reply, for DELE; the client is expected to give up
        // with an error and drop the connection.
        for (int i = 0; i < 100; ++i) flood += "150 still busy\r\n";
        s.Answer(c, flood);
        c.ReadAll();
    });
    TFtpClient client;
    Point(client, server.Port);
    client.Connect();
    client.ChangeDir(QStringLiteral("/Rock"));
    EXPECT_EQ(client.Size(QStringLiteral("a.mp3")), 4096);
    EXPECT_EQ(RaisedCode([&] { client.MakeDir(QStringLiteral("x")); }), 550);
    EXPECT_EQ(client.CurrentDir(), QStringLiteral("/Rock"));
    EXPECT_TRUE(client.Connected());
    EXPECT_THROW(client.Delete(QStringLiteral("a.mp3")), EFtpError);
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(server.Received(),
              (std::vector<std::string>{"USER test", "PASS s3cret-pw", "TYPE I", "CWD /Rock",
                                        "SIZE a.mp3", "MKD x", "PWD", "DELE a.mp3"}));
}

TEST(FtpClientScript, LineBreaksNeverReachTheServer) {
    TScriptServer server([](TScriptServer& s, TConn& c) {
        s.Login(c);
        s.Answer(c, "250 ok\r\n");
        c.ReadAll();
    });
    TFtpClient client;
    Point(client, server.Port);
    client.Connect();
    // Names with CR LF, a lone LF, a lone CR and a NUL; each must be refused before anything is
    // sent.
    for (const QString& bad :
         {QStringLiteral("a\r\nDELE x"), QStringLiteral("a\nb"), QStringLiteral("a\rb"),
          QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("b")})
        EXPECT_THROW(client.ChangeDir(bad), EFtpError);
    client.ChangeDir(QStringLiteral("/Rock"));
    client.Disconnect();
    EXPECT_EQ(server.Received().back(), "CWD /Rock");
    // The script records only one line after the login, so if any of the bad names had gone out,
    // it would be that line and not "CWD /Rock".
    EXPECT_EQ(server.Received().size(), 4u);
}

TEST(FtpClientScript, ServerThatStopsAnsweringEndsWithAnError) {
    TScriptServer server([](TScriptServer& s, TConn& c) {
        s.Login(c);
        s.Read(c); // CWD: never answered
        c.ReadAll();
    });
    TFtpClient client;
    // A 300 ms reply wait: the 15 s bound below is far above it and still under the 20 s receive
    // time-out of TConn, so the check tells the client's own time-out from the server's.
    Point(client, server.Port, std::chrono::milliseconds(300));
    client.Connect();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client.ChangeDir(QStringLiteral("/")), EFtpError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_FALSE(client.Connected());
}

// A session the server ended on its own (idle time-out) is no connection, so the caller connects
// again instead of sending into the closed one; Quit releases it without a word to the server.
TEST(FtpClientScript, SessionClosedByTheServerIsNotConnected) {
    // The server sends an unasked 421 and closes; the loop below gives the client up to 20 s to
    // notice it on its own.
    TScriptServer server([](TScriptServer& s, TConn& c) {
        s.Login(c);
        c.Send("421 Timeout.\r\n");
        c.Close();
    });
    TFtpClient client;
    Point(client, server.Port);
    client.Connect();
    const auto start = std::chrono::steady_clock::now();
    while (client.Connected() &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(client.Connected());
    client.Quit();
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(server.Received(),
              (std::vector<std::string>{"USER test", "PASS s3cret-pw", "TYPE I"}));
}

TEST(FtpClientScript, OverlongAndGarbledRepliesDropTheConnection) {
    for (const std::string& reply : {std::string(20000, 'x') + "\r\n", std::string("hello\r\n")}) {
        // The server is declared before the client, so the client is destroyed first and closes
        // its side; only then does the server's destructor join the thread, whose ReadAll ends at
        // that close.
        TScriptServer server([reply](TScriptServer& s, TConn& c) {
            s.Login(c);
            s.Answer(c, reply);
            c.ReadAll();
        });
        TFtpClient client;
        Point(client, server.Port);
        client.Connect();
        EXPECT_THROW(client.CurrentDir(), EFtpError);
        EXPECT_FALSE(client.Connected());
    }
}

// The data connection goes to the control connection's server whatever the PASV reply names.
TEST(FtpClientScript, ListUsesTheControlPeerForData) {
    TScriptServer server([](TScriptServer& s, TConn& c) {
        s.Login(c);
        TConn data(s.Passive(c, "10,99,1,2"));
        // This reads LIST and answers 150; the listing is sent and the data connection closed
        // before the 226.
        s.Answer(c, "150 Opening data connection\r\n");
        data.Send("drw-rw-rw-   1 ftp      ftp            0 Mar 05 12:34 Pop\r\n"
                  "-rw-rw-rw-   1 ftp      ftp            3 Mar 05  2020 a b.mp3\r\n");
        data.Close();
        c.Send("226 Transfer complete\r\n");
        c.ReadAll();
    });
    TFtpClient client;
    Point(client, server.Port);
    client.Connect();
    const auto items = client.List();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].FileName, QStringLiteral("Pop"));
    EXPECT_EQ(items[0].ItemType, TFtpItemType::Directory);
    EXPECT_EQ(items[1].FileName, QStringLiteral("a b.mp3"));
    EXPECT_EQ(items[1].Size, 3);
    client.Disconnect();
    EXPECT_EQ(server.Received().back(), "LIST");
}

TEST(FtpClientScript, UploadWithProgressAndTheStoreReply) {
    const QByteArray content = Bytes(200 * 1024);
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("x.mp3")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    std::string got;
    // got is filled before the 226 is sent, so it is complete once Put has returned.
    TScriptServer server([&got](TScriptServer& s, TConn& c) {
        s.Login(c);
        TConn data(s.Passive(c));
        s.Answer(c, "150 Ok to send data\r\n");
        got = data.ReadAll();
        c.Send("226 File received ok\r\n");
        c.ReadAll();
    });
    TFtpClient client;
    Point(client, server.Port);
    std::vector<std::int64_t> work;
    std::int64_t total = -1;
    client.OnWorkBegin = [&](std::int64_t t) { total = t; };
    client.OnWork = [&](std::int64_t d) { work.push_back(d); };
    client.Connect();
    client.Put(f.fileName(), QStringLiteral("x.mp3"));
    client.Disconnect();
    EXPECT_EQ(got, content.toStdString());
    EXPECT_EQ(total, content.size());
    ASSERT_FALSE(work.empty());
    // OnWork reports cumulative bytes: rising and ending at the file's size, not the size of each
    // piece.
    EXPECT_EQ(work.back(), content.size());
    EXPECT_TRUE(std::is_sorted(work.begin(), work.end()));
    EXPECT_EQ(server.Received().back(), "STOR x.mp3");
}

// A slow link: the server reads the upload through a small receive buffer in bursts with pauses.
// The progress never runs ahead of what the server has read by more than the buffers between the
// two hold, and the upload succeeds although it takes longer than one reply wait, because its
// data keeps moving.
TEST(FtpClientScript, SlowLinkShowsRealProgressAndWaitsWhileTheDataDrains) {
    const QByteArray content = Bytes(1024 * 1024);
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("slow.mp3")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    std::atomic<std::int64_t> serverRead{0};
    std::string got;
    TScriptServer server([&](TScriptServer& s, TConn& c) {
        s.Login(c);
        // A 16 KiB receive buffer on the data connection, read 4 KiB at a time.
        TConn data(s.Passive(c, "127,0,0,1", 16 * 1024));
        s.Answer(c, "150 Ok to send data\r\n");
        char buf[4096];
        for (std::int64_t burst = 0;;) {
            const ssize_t n = data.Recv(buf, sizeof(buf));
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
            serverRead += n;
            burst += n;
            // A pause of 250 ms after every 128 KiB: 1 MiB gives eight bursts and about 2 s in
            // all, past the 1200 ms reply wait set below.
            if (burst >= 128 * 1024) {
                burst = 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
        }
        c.Send("226 File received ok\r\n");
        c.ReadAll();
    });
    TFtpClient client;
    Point(client, server.Port, std::chrono::milliseconds(1200));
    std::vector<std::pair<std::int64_t, std::int64_t>> seen; // reported, read by the server
    // Each report is paired with what the server had read at that moment, to bound how far
    // progress may run ahead.
    client.OnWork = [&](std::int64_t d) { seen.emplace_back(d, serverRead.load()); };
    client.Connect();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(client.Put(f.fileName(), QStringLiteral("slow.mp3")));
    const auto took = std::chrono::steady_clock::now() - start;
    client.Disconnect();
    EXPECT_GT(took, std::chrono::milliseconds(1200)); // longer than one reply wait
    EXPECT_EQ(got.size(), static_cast<std::size_t>(content.size()));
    EXPECT_TRUE(got == content.toStdString());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().first, content.size());
    // What sits between the two: the server's small receive buffer and what the loopback holds.
    const std::int64_t between = 256 * 1024;
    for (const auto& [reported, read] : seen) EXPECT_LE(reported, read + between);
}

// Every operation VYR uses, against the project's own server; the server's folder is checked.
TEST(FtpClientFixture, OperationsAgainstTheServer) {
    QTemporaryDir root;
    // Port stays 0 when ftp-fixture did not start or did not print its port line.
    TFixtureProcess fixture(root.path().toStdString());
    ASSERT_NE(fixture.Port, 0);
    TFtpClient client;
    Point(client, fixture.Port);
    client.Password = QStringLiteral("test");
    client.Connect();
    EXPECT_EQ(client.CurrentDir(), QStringLiteral("/"));

    // The fixture shows its root as "/", so the folder made here is "Road Trip" in the temporary
    // root, and "/Road Trip" names it.
    client.MakeDir(QStringLiteral("Road Trip"));
    EXPECT_TRUE(QFileInfo(root.filePath(QStringLiteral("Road Trip"))).isDir());
    client.ChangeDir(QStringLiteral("/Road Trip"));
    EXPECT_EQ(client.CurrentDir(), QStringLiteral("/Road Trip"));

    QTemporaryDir local;
    // An odd size, so a last short piece has to arrive as well.
    const QByteArray content = Bytes(700 * 1024 + 5);
    QFile f(local.filePath(QStringLiteral("song one.mp3")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    std::int64_t last = 0;
    client.OnWork = [&](std::int64_t d) { last = d; };
    client.Put(f.fileName(), QStringLiteral("song one.mp3"));
    EXPECT_EQ(last, content.size());
    QFile stored(root.filePath(QStringLiteral("Road Trip/song one.mp3")));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), content);
    EXPECT_EQ(client.Size(QStringLiteral("song one.mp3")), content.size());
    EXPECT_EQ(client.Size(QStringLiteral("none.mp3")), -1);

    client.MakeDir(QStringLiteral("sub"));
    std::vector<TFtpListItem> items;
    // The fixture's listing may carry "." and ".."; they are left out before counting the two
    // entries.
    for (auto& i : client.List())
        if (i.FileName != QStringLiteral(".") && i.FileName != QStringLiteral(".."))
            items.push_back(i);
    ASSERT_EQ(items.size(), 2u);
    for (const auto& i : items) {
        if (i.FileName == QStringLiteral("sub"))
            EXPECT_EQ(i.ItemType, TFtpItemType::Directory);
        else {
            EXPECT_EQ(i.FileName, QStringLiteral("song one.mp3"));
            EXPECT_EQ(i.ItemType, TFtpItemType::File);
            EXPECT_EQ(i.Size, content.size());
            // The modified time must be within ten minutes of now, either way.
            EXPECT_LT(std::abs(i.ModifiedDate.secsTo(QDateTime::currentDateTime())), 600);
        }
    }

    // Absolute paths on both sides, and the target is in another folder, so this is a move.
    client.Rename(QStringLiteral("/Road Trip/song one.mp3"),
                  QStringLiteral("/Road Trip/sub/moved.mp3"));
    EXPECT_TRUE(QFile::exists(root.filePath(QStringLiteral("Road Trip/sub/moved.mp3"))));
    client.ChangeDir(QStringLiteral("/Road Trip/sub"));
    client.Delete(QStringLiteral("moved.mp3"));
    client.ChangeDir(QStringLiteral("/Road Trip"));
    client.RemoveDir(QStringLiteral("sub"));
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("Road Trip/sub"))));
    // The file does not exist, so the server refuses the delete.
    EXPECT_THROW(client.Delete(QStringLiteral("nothing.mp3")), EFtpError);
    EXPECT_TRUE(client.Connected()); // a refusal keeps the connection
    client.Quit();
    EXPECT_FALSE(client.Connected());
}

TEST(FtpClientFixture, UnreachableServerAndAbortedUpload) {
    // Binding a port the system picks and closing it leaves a port with no listener, so Connect is
    // refused.
    std::uint16_t port = 0;
    ::close(Listen(port)); // a port nobody listens on
    TFtpClient none;
    Point(none, port);
    EXPECT_THROW(none.Connect(), EFtpError);

    QTemporaryDir root;
    TFixtureProcess fixture(root.path().toStdString());
    ASSERT_NE(fixture.Port, 0);
    TFtpClient client;
    Point(client, fixture.Port);
    client.Password = QStringLiteral("test");
    client.Connect();
    QTemporaryDir local;
    QFile f(local.filePath(QStringLiteral("big.mp3")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Bytes(8 * 1024 * 1024));
    f.close();
    // Abort at the first progress report; with 8 MiB the upload is still running when it comes.
    client.OnWork = [&](std::int64_t) { client.Abort(); };
    EXPECT_THROW(client.Put(f.fileName(), QStringLiteral("big.mp3")), EFtpError);
    // The connection is in step again (or dropped and reopened), so the next command works.
    if (!client.Connected()) client.Connect();
    // "/" is right for both outcomes: the session stayed in the root, or a new one starts there.
    EXPECT_EQ(client.CurrentDir(), QStringLiteral("/"));
}
