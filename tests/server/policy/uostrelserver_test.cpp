// A member session of the policy server after its login, driven over loopback sockets: the
// session keeps no password once the login is decided, each command reads the member's rights
// from the account store once, and a member changed, given another password or deleted while the
// session runs is seen at the session's next command.

#include "platform/exception.h"
#include "server/host/ustores.h"
#include "server/policy/uostrelserver.h"
#include "server/transfers/ufilestream.h"
#include "server/uautoban.h"
#include "server/ucache.h"
#include "server/udomainalias.h"
#include "server/uftppassiveports.h"
#include "server/ulog.h"
#include "server/usettings.h"
#include "server/uspecialfiles.h"
#include "server/ustatistics.h"
#include "server/uusers.h"
#include "tests/engine/engine_test_client.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

using enginetest::App;
using enginetest::ReadToEnd;

// Builds a member whose home rights are given by position: the first seven HomeAllos flags set and
// the eighth cleared, so downloads, folder changes and the other commands in these tests start out
// allowed and single flags are switched from there.
TFtpUserData Member(const QString& user, const QString& pass, const QString& home) {
    TFtpUserData d;
    d.user = user;
    d.pass = pass;
    d.home = home;
    d.HomeAllos = {true, true, true, true, true, true, true, false};
    return d;
}

// Holds UsersLock only for the lookup, so the index can be stale once it returns; callers that
// change the list look the member up again before each use.
int IndexOf(const QString& user) {
    UsersLock lock;
    return FindMemberByName(user);
}

struct Client : enginetest::TestClient {
    // Reads the server's greeting at once, so the first Command returns that command's own reply
    // and not the welcome.
    explicit Client(quint16 port) : TestClient(port) { Reply(); }

    // The last line of a reply (of a reply of several lines, the one that ends it).
    QString Reply() {
        // For a reply of several lines, such as "220-Welcome" followed by "220 Ready", end becomes
        // "220 " and lines are read until one starts with it; an empty line also ends the wait.
        QString line = Line();
        const QString end = line.left(3) + QLatin1Char(' ');
        if (line.size() >= 4 && line.at(3) == QLatin1Char('-')) do
                line = Line();
            while (!line.isEmpty() && !line.startsWith(end));
        return line;
    }
    QString Command(const QString& line) {
        Send((line + QStringLiteral("\r\n")).toUtf8());
        return Reply();
    }

    // A USER reply other than 331 is returned as it is, so a refusal at the name is seen without
    // sending a password.
    QString Login(const QString& user, const QString& pass) {
        const QString r = Command(QStringLiteral("USER ") + user);
        if (!r.startsWith(QLatin1String("331 "))) return r;
        return Command(QStringLiteral("PASS ") + pass);
    }
    // A download over a passive connection: its bytes, or the refusal's reply.
    std::pair<QByteArray, QString> Retr(const QString& name) {
        return Incoming(QStringLiteral("RETR ") + name);
    }
    // What a command sends over a passive connection, and its final reply.
    std::pair<QByteArray, QString> Incoming(const QString& command) {
        // PASV comes first, and its port is read from the 227 reply; if there is no usable port,
        // the PASV reply itself is returned as the refusal text with no bytes.
        const QString pasv = Command(QStringLiteral("PASV"));
        const quint16 port = enginetest::PasvPort(pasv);
        if (!pasv.startsWith(QLatin1String("227 ")) || port == 0) return {{}, pasv};
        QTcpSocket data;
        // The data socket connects before the command is sent, so the server's passive listener
        // already has its peer when the transfer starts.
        data.connectToHost(QStringLiteral("127.0.0.1"), port);
        const QString opening = Command(command);
        if (!opening.startsWith(QLatin1String("150 "))) return {{}, opening};
        // The data is read to its end before the final reply, because the closing reply (226 or an
        // error) follows the end of the data connection.
        const QByteArray bytes = ReadToEnd(data);
        return {bytes, Reply()};
    }
};

class PolicySessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        ASSERT_TRUE(root.isValid());
        // The canonical path is used because the server reports canonical paths; the client-entry
        // check in the booking test compares its text with home plus the file name.
        home = QDir(root.path()).canonicalPath() + QLatin1Char('/');
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("sub")));
        Write(QStringLiteral("file.txt"), "hello");
        // The stores are created before the server and, in TearDown, reset after it, so the engine
        // never outlives the stores it uses.
        stores.emplace();
        {
            // Port 0 lets the system pick a free port. Anonymous access is switched on so that a
            // wrong member password still logs in as anonymous, and its home is the sub folder.
            std::lock_guard<std::recursive_mutex> g(Settings.lock);
            Settings.serverport = 0;
            Settings.allowanonymous = true;
            Settings.anonymoushome = home + QStringLiteral("sub");
            Settings.webinterfaceenabled = false;
        }
        ClearMembers();
        TFtpUserData bob = Member(QStringLiteral("bob"), QStringLiteral("pw1"), home);
        // The virtual folder entry makes "music" show up in bob's listings; the booking test looks
        // for it in LIST.
        bob.virtualdir = QStringLiteral("music=") + home + QStringLiteral("sub;");
        ASSERT_TRUE(AddMember(bob));
        ASSERT_TRUE(AddMember(Member(QStringLiteral("ann"), QStringLiteral("pa"), home)));
        server = std::make_unique<TOstrelServer>();
        server->FtpServer1->Addr = QStringLiteral("127.0.0.1");
        // What every session holds in its password field when a reply is sent.
        auto inner = server->FtpServer1->OnAnswerToClient;
        // Wraps the server's reply hook: any reply sent while a session's PassWord is not empty is
        // recorded with that password, and the original hook still runs, so replies reach the
        // client unchanged.
        server->FtpServer1->OnAnswerToClient = [this, inner](TFtpServer* s, TFtpCtrlSocket* c,
                                                             TFtpString& answer) {
            if (!c->PassWord.isEmpty()) heldPasswords << answer + " / " + c->PassWord;
            inner(s, c, answer);
        };
        server->startftpserver();
        // The listening port can only be read after startftpserver, because port 0 was asked for
        // and the system picks the real one.
        port = static_cast<quint16>(server->FtpServer1->ListeningPort());
        ASSERT_NE(port, 0);
    }
    void TearDown() override {
        // The listener stops before the sessions are dropped. The event loop then turns once so
        // the closes are handled before the server object is destroyed.
        if (server) {
            server->stopftpserver();
            server->FtpServer1->DisconnectAll();
            App().processEvents();
            server.reset();
        }
        ClearMembers();
        stores.reset();
    }
    void Write(const QString& name, const QByteArray& bytes) {
        QFile f(home + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // EXPECT is used rather than ASSERT because gtest's ASSERT macros return from the function and
    // cannot be used in one that returns a value.
    std::unique_ptr<Client> LoggedIn(const QString& user, const QString& pass) {
        auto c = std::make_unique<Client>(port);
        EXPECT_TRUE(c->Login(user, pass).startsWith(QLatin1String("230 ")));
        return c;
    }

    QTemporaryDir root;
    QString home;
    std::optional<TServerStores> stores;
    std::unique_ptr<TOstrelServer> server;
    quint16 port = 0;
    QStringList heldPasswords;
};

TEST_F(PolicySessionTest, NoSessionHoldsThePasswordOnceTheLoginIsDecided) {
    const struct {
        const char* user;
        const char* pass;
        const char* reply;
    } logins[] = {
        {"bob", "pw1", "230 "},
        {"myhost|ann", "pa", "230 "},
        {"bob", "wrong", "230 "}, // a wrong member password falls back to anonymous
        {"guest", "guest@example", "230 "},
    };
    // The four logins cover a plain member, a name with a host prefix, a wrong member password
    // that falls back to anonymous, and an anonymous login. Each session also sends NOOP, so at
    // least one reply goes out after the login is decided.
    for (const auto& l : logins) {
        Client c(port);
        EXPECT_TRUE(c.Login(QString::fromLatin1(l.user), QString::fromLatin1(l.pass))
                        .startsWith(QLatin1String(l.reply)))
            << l.user;
        EXPECT_TRUE(c.Command(QStringLiteral("NOOP")).startsWith(QLatin1String("200"))) << l.user;
    }
    {
        std::lock_guard<std::recursive_mutex> g(Settings.lock);
        // With anonymous access off, the same wrong password now gets 530. This covers the refused
        // path in the password check too.
        Settings.allowanonymous = false;
    }
    Client refused(port);
    EXPECT_TRUE(refused.Login(QStringLiteral("bob"), QStringLiteral("wrong"))
                    .startsWith(QLatin1String("530 ")));
    EXPECT_TRUE(heldPasswords.isEmpty()) << heldPasswords.join(QLatin1Char('|')).toStdString();

    // The member session still works with its rights, and can still change its password.
    auto bob = LoggedIn(QStringLiteral("bob"), QStringLiteral("pw1"));
    EXPECT_EQ(bob->Retr(QStringLiteral("file.txt")).first, QByteArray("hello"));
    // SITE PSWD still succeeds even though the session no longer holds a password, because the
    // command itself carries the old password. The download after it shows that the session keeps
    // its rights.
    EXPECT_EQ(bob->Command(QStringLiteral("SITE PSWD pw1 pw2")),
              QStringLiteral("200 Password changed"));
    EXPECT_EQ(bob->Retr(QStringLiteral("file.txt")).first, QByteArray("hello"));
    EXPECT_TRUE(heldPasswords.isEmpty()) << heldPasswords.join(QLatin1Char('|')).toStdString();
}

TEST_F(PolicySessionTest, EachCommandReadsTheMemberRightsOnceAndBooksTheOperation) {
    auto bob = LoggedIn(QStringLiteral("bob"), QStringLiteral("pw1"));
    Write(QStringLiteral("gone.txt"), "x");
    Write(QStringLiteral("old.txt"), "x");
    const struct {
        const char* command;
        const char* reply;
        uint64_t reads;
    } commands[] = {
        {"NOOP", "200", 0},          {"PWD", "257", 0},           {"CWD sub", "250", 1},
        {"CDUP", "250", 1},          {"MKD made", "257", 1},      {"RMD made", "250", 1},
        {"SIZE file.txt", "213", 1}, {"MDTM file.txt", "213", 1}, {"XMD5 file.txt", "250", 1},
        {"XCRC file.txt", "250", 1}, {"DELE gone.txt", "250", 1}, {"RNFR old.txt", "350", 1},
        {"RNTO new.txt", "250", 1},  {"ALLO 10", "20", 1},        {"MLST file.txt", "250", 1},
    };
    // Each command must raise the rights-read counter by exactly the listed amount. NOOP and PWD
    // read nothing. The prefix "20" for ALLO accepts either 200 or 202.
    for (const auto& c : commands) {
        const uint64_t before = MemberRightsReads();
        const QString reply = bob->Command(QString::fromLatin1(c.command));
        EXPECT_TRUE(reply.startsWith(QLatin1String(c.reply)))
            << c.command << ": " << reply.toStdString();
        EXPECT_EQ(MemberRightsReads() - before, c.reads) << c.command;
    }

    // A download (its validation, its stream with the member's speed limit and the transfer's
    // end) and a listing with the member's virtual folders: one read each.
    TakeMembersChanged();
    uint64_t before = MemberRightsReads();
    EXPECT_EQ(bob->Retr(QStringLiteral("file.txt")).first, QByteArray("hello"));
    EXPECT_EQ(MemberRightsReads() - before, 1u) << "PASV and RETR";
    before = MemberRightsReads();
    const QByteArray listing = bob->Incoming(QStringLiteral("LIST")).first;
    EXPECT_TRUE(listing.contains(" music\r\n")) << listing.toStdString();
    EXPECT_EQ(MemberRightsReads() - before, 1u) << "PASV and LIST";
    // The download was booked into the member and into the session's client entry.
    EXPECT_TRUE(TakeMembersChanged());
    platform::TStringList lines;
    ClientLines(lines);
    ASSERT_EQ(lines.Count(), 1);
    EXPECT_TRUE(
        lines[0].contains(QStringLiteral("||bob||") + home + QStringLiteral("file.txt||GET||")))
        << lines[0].toStdString();
}

TEST_F(PolicySessionTest, MemberChangesWhileTheSessionRunsAreSeenAtItsNextCommand) {
    auto bob = LoggedIn(QStringLiteral("bob"), QStringLiteral("pw1"));
    std::unique_ptr<Client> second;
    const QString bobName = QStringLiteral("bob");
    auto edit = [&](const std::function<void(TFtpUserData&)>& change) {
        TFtpUserData d;
        ASSERT_TRUE(GetMember(IndexOf(bobName), d));
        change(d);
        ASSERT_TRUE(SetMember(IndexOf(bobName), d));
    };
    const struct {
        const char* change;
        std::function<void()> apply;
        bool mayDownload;
    } steps[] = {
        {"nothing", [] {}, true},
        {"download taken away", [&] { edit([](auto& d) { d.HomeAllos.download = false; }); },
         false},
        {"download given back", [&] { edit([](auto& d) { d.HomeAllos.download = true; }); }, true},
        {"the list sorted and another member deleted",
         [] {
             SortMembersByUser();
             ASSERT_TRUE(DeleteMember(IndexOf(QStringLiteral("ann"))));
         },
         true},
        {"the session changed its own password",
         [&] {
             EXPECT_EQ(bob->Command(QStringLiteral("SITE PSWD pw1 pw2")),
                       QStringLiteral("200 Password changed"));
         },
         true},
        {"a second session logged in with the new password",
         [&] { second = LoggedIn(bobName, QStringLiteral("pw2")); }, true},
        {"the second session changed the password again",
         [&] {
             EXPECT_EQ(second->Command(QStringLiteral("SITE PSWD pw2 pw3")),
                       QStringLiteral("200 Password changed"));
             EXPECT_EQ(second->Retr(QStringLiteral("file.txt")).first, QByteArray("hello"));
         },
         false},
    };
    // After each change bob downloads again. Bob's own password change keeps his session working,
    // and so does a second login with the new password. Once the second session changes the
    // password to pw3, bob's session, which logged in before that change, is refused.
    for (const auto& s : steps) {
        s.apply();
        const auto [bytes, reply] = bob->Retr(QStringLiteral("file.txt"));
        if (s.mayDownload)
            EXPECT_EQ(bytes, QByteArray("hello")) << s.change << ": " << reply.toStdString();
        else
            EXPECT_TRUE(reply.contains(QLatin1String("Not allowed to download file")))
                << s.change << ": " << reply.toStdString();
    }

    // The member deleted: its session is refused everything, also once a member of the same
    // name and password is added again; a new login gets the new member.
    ASSERT_TRUE(DeleteMember(IndexOf(bobName)));
    // After the delete, the session is refused both downloads and folder changes. Adding a member
    // back with the same name and password does not restore the old session; only a fresh login
    // reaches the new member.
    EXPECT_TRUE(second->Retr(QStringLiteral("file.txt"))
                    .second.contains(QLatin1String("Not allowed to download file")));
    EXPECT_TRUE(second->Command(QStringLiteral("CWD sub"))
                    .contains(QLatin1String("Not allowed to change directory")));
    ASSERT_TRUE(AddMember(Member(bobName, QStringLiteral("pw3"), home)));
    EXPECT_TRUE(second->Retr(QStringLiteral("file.txt"))
                    .second.contains(QLatin1String("Not allowed to download file")));
    auto third = LoggedIn(bobName, QStringLiteral("pw3"));
    EXPECT_EQ(third->Retr(QStringLiteral("file.txt")).first, QByteArray("hello"));
}

TEST_F(PolicySessionTest, AReplyThatCannotBeSentEndsTheSessionWithALineInTheSystemLog) {
    auto inner = server->FtpServer1->OnAnswerToClient;
    // The original hook sends the reply first, then the throw for a 257 reply simulates a reply
    // that fails on its way out. PWD is the command that triggers it.
    server->FtpServer1->OnAnswerToClient = [inner](TFtpServer* s, TFtpCtrlSocket* c,
                                                   TFtpString& answer) {
        inner(s, c, answer);
        if (answer.startsWith(QLatin1String("257 "))) throw platform::Exception("no way out");
    };
    auto c = LoggedIn(QStringLiteral("bob"), QStringLiteral("pw1"));
    QString text;
    TDateTime time = 0;
    // Log lines from the login are drained first, so only lines caused by the failing PWD are
    // counted.
    while (TakeServerLogLine(text, time)) {
    }
    c->Send("PWD\r\n");
    EXPECT_TRUE(c->Closed()) << "the client is not left waiting for a reply";
    QStringList lines;
    while (TakeServerLogLine(text, time)) lines << text;
    // The failure must be logged exactly once, and its line must start with "- ".
    EXPECT_EQ(lines.filter(QStringLiteral("no way out")).size(), 1)
        << lines.join('\n').toStdString();
    for (const QString& line : lines.filter(QStringLiteral("no way out")))
        EXPECT_TRUE(line.startsWith(QLatin1String("- "))) << line.toStdString();
}

} // namespace
