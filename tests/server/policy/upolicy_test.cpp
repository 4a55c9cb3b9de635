// The policy's decisions without the engine: virtual-folder mapping (with the session's resolver
// for the roots it gives), the SITE PSWD parameters, the communication log line, autoban counting,
// the quota scan and the login decision.

#include "engine/ftppaths.h"
#include "engine/ftptools.h"
#include "server/policy/upolicy.h"
#include "server/uautoban.h"
#include "server/usettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace upolicy;

namespace {

struct MapCase {
    const char* list;
    const char* path;
    const char* expected;
    bool isVirtual;
};

TEST(MapVirtualDirs, Table) {
    const QString home = QStringLiteral("/srv/home/");
    const MapCase cases[] = {
        {"music=/media/m;", "/srv/home/music/a.mp3", "/media/m/a.mp3", true},
        {"music=/media/m/;", "/srv/home/music/", "/media/m/", true},
        // Only the leading part is replaced, not the same text further on.
        {"music=/media/m;", "/srv/home/music/srv/home/music/x", "/media/m/srv/home/music/x", true},
        // The alias is compared exactly; its folder comes from the first item equal in any case.
        {"Music=/media/m;", "/srv/home/music/a", "/srv/home/music/a", false},
        {"MUSIC=/first;music=/second;", "/srv/home/music/a", "/first/a", true},
        {"music=/media/m;", "/srv/home/musicx/a", "/srv/home/musicx/a", false},
        // The folder named by itself, without the slash, is the folder in its root form.
        {"music=/media/m;", "/srv/home/music", "/media/m/", true},
        {"music=/media/m/;", "/srv/home/music", "/media/m/", true},
        {"Music=/media/m;", "/srv/home/music", "/srv/home/music", false},
        {"music=/media/m;", "/srv/home/musicx", "/srv/home/musicx", false},
        {"music=/media/m;", "/srv/home/mus", "/srv/home/mus", false},
        {"music=/media/m;", "/srv/home/", "/srv/home/", false},
        {"music=/media/m;", "/srv/home/a.txt", "/srv/home/a.txt", false},
        // Outside the home folder everything counts as virtual and nothing is mapped.
        {"music=/media/m;", "/etc/music/x", "/etc/music/x", true},
        // An item with an empty name never matches an empty alias.
        {"=/;", "/srv/home//etc", "/srv/home//etc", false},
        // No ";" after the item: it is not an item.
        {"music=/media/m", "/srv/home/music/a", "/srv/home/music/a", false},
    };
    for (const MapCase& c : cases) {
        bool isVirtual = false;
        EXPECT_EQ(
            MapVirtualDirs(QString::fromUtf8(c.list), home, QString::fromUtf8(c.path), isVirtual),
            QString::fromUtf8(c.expected))
            << c.list << " " << c.path;
        EXPECT_EQ(isVirtual, c.isVirtual) << c.list << " " << c.path;
    }
}

TEST(VirtualRoots, ExistingFoldersOnly) {
    // The policy maps the list to configured folders; the session's resolver keeps those that
    // exist.
    auto roots = [](const QString& list, QStringList* shown = nullptr) {
        QStringList names;
        TPathResolver paths;
        paths.SetConfiguredRoots(VirtualFolders(list, &names), names);
        if (shown) *shown = paths.RootNames();
        return paths.Roots();
    };
    QTemporaryDir tmp;
    const QString a = QDir(tmp.path()).canonicalPath() + QStringLiteral("/a");
    QDir().mkpath(a);
    EXPECT_EQ(roots(QStringLiteral("x=") + a + QStringLiteral(";y=/no/such/folder;z=;")),
              QStringList{a + QLatin1Char('/')});
    // Each root is shown by the alias of the first item leading to it.
    QStringList names;
    EXPECT_EQ(roots(QStringLiteral("y=/no/such;x=") + a + QStringLiteral(";w=") + a +
                        QStringLiteral("/;"),
                    &names),
              QStringList{a + QLatin1Char('/')});
    EXPECT_EQ(names, QStringList{QStringLiteral("/x")});
}

TEST(ParsePasswordChange, Table) {
    const struct {
        const char* params;
        bool ok;
        const char* oldPw;
        const char* newPw;
    } cases[] = {
        {"old new", true, "old", "new"},
        {"  old   new  ", true, "old", "new"},
        {"old=new", true, "old", "new"},
        // The store would keep only "new": refused instead of cut.
        {"old new.x", false, "", ""},
        {"old new x", false, "", ""},
        {"old", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        QString o, n;
        EXPECT_EQ(ParsePasswordChange(QString::fromUtf8(c.params), o, n), c.ok) << c.params;
        if (c.ok) {
            EXPECT_EQ(o, QString::fromUtf8(c.oldPw)) << c.params;
            EXPECT_EQ(n, QString::fromUtf8(c.newPw)) << c.params;
        }
    }
}

TEST(CommandLogText, PasswordsLeftOutAndLinesKeptWhole) {
    const QString key = QStringLiteral("1.2.3.4:5");
    EXPECT_EQ(CommandLogText(key, QStringLiteral("PASS"), QStringLiteral("secret")),
              QStringLiteral("1.2.3.4:5> Recv: PASS"));
    EXPECT_EQ(CommandLogText(key, QStringLiteral("SITE PSWD"), QStringLiteral("a b")),
              QStringLiteral("1.2.3.4:5> Recv: SITE PSWD"));
    EXPECT_EQ(CommandLogText(key, QStringLiteral("RETR"), QStringLiteral("a\r\nb")),
              QStringLiteral("1.2.3.4:5> Recv: RETR ab"));
    EXPECT_EQ(AnswerLogText(key, QStringLiteral("550 x\r\n\0y")),
              QStringLiteral("1.2.3.4:5> Sent: 550 xy"));
}

TEST(DecideLogin, Table) {
    using R = TLoginResult;
    const QString member = QStringLiteral("/srv/bob/");
    const QString anon = QStringLiteral("/srv/pub/");
    const QString alias = QStringLiteral("/srv/site/");
    const QString none;
    const struct {
        const char* what;
        bool banned, memberMatched, memberName, allowAnonymous;
        std::optional<QString> aliasHome;
        QString anonymousHome;
        R result;
        bool countFailure;
        QString home;
    } cases[] = {
        {"banned before all else", true, true, true, true, {}, anon, R::Banned, false, none},
        {"member", false, true, true, true, {}, anon, R::Member, false, member},
        {"member, anonymous off", false, true, true, false, {}, none, R::Member, false, member},
        {"unknown name, anonymous", false, false, false, true, {}, anon, R::Anonymous, false, anon},
        // A member's name with a wrong password goes on as anonymous, yet counts as failed.
        {"wrong member password", false, false, true, true, {}, anon, R::Anonymous, true, anon},
        {"wrong password, anonymous off",
         false,
         false,
         true,
         false,
         {},
         none,
         R::Failed,
         true,
         none},
        {"unknown name, anonymous off",
         false,
         false,
         false,
         false,
         {},
         anon,
         R::Failed,
         true,
         none},
        {"domain alias home", false, false, false, true, alias, anon, R::Anonymous, false, alias},
        // An alias whose folder is missing does not fall back to the anonymous home.
        {"alias folder missing", false, false, false, true, none, anon, R::Failed, true, none},
        {"empty anonymous home", false, false, false, true, {}, none, R::Failed, true, none},
        // Counted once, though the anonymous login fails as well.
        {"wrong password, no home", false, false, true, true, {}, none, R::Failed, true, none},
    };
    const auto expect = [](const TLoginFacts& f, R result, bool countFailure, const QString& home,
                           const char* what) {
        const TLoginOutcome o = DecideLogin(f);
        EXPECT_EQ(o.result, result) << what;
        EXPECT_EQ(o.countFailure, countFailure) << what;
        EXPECT_EQ(o.home, home) << what;
    };
    // A folder of the login that leads through another user's link refuses it.
    const QString bent = QStringLiteral("/home/eve/ftp");
    const struct {
        const char* what;
        bool banned, memberMatched, memberName, allowAnonymous;
        R result;
        bool countFailure;
        QString home;
    } refusedCases[] = {
        {"member's folder bent", false, true, true, true, R::RootRefused, false, bent},
        {"anonymous folder bent", false, false, false, true, R::RootRefused, false, bent},
        // Guessing a member's password is counted all the same.
        {"wrong member password, anonymous folder bent", false, false, true, true, R::RootRefused,
         true, bent},
        {"banned before a bent folder", true, true, true, true, R::Banned, false, none},
        {"no login to refuse", false, false, false, false, R::Failed, true, none},
    };
    for (const auto& c : refusedCases) {
        TLoginFacts f;
        f.banned = c.banned;
        f.memberMatched = c.memberMatched;
        f.memberHome = c.memberMatched ? member : QString();
        f.memberName = c.memberName;
        f.allowAnonymous = c.allowAnonymous;
        f.anonymousHome = anon;
        f.refusedRoot = bent;
        expect(f, c.result, c.countFailure, c.home, c.what);
    }
    for (const auto& c : cases) {
        TLoginFacts f;
        f.banned = c.banned;
        f.memberMatched = c.memberMatched;
        f.memberHome = c.memberMatched ? member : QString();
        f.memberName = c.memberName;
        f.allowAnonymous = c.allowAnonymous;
        f.aliasHome = c.aliasHome;
        f.anonymousHome = c.anonymousHome;
        expect(f, c.result, c.countFailure, c.home, c.what);
    }
}

class AutobanTest : public ::testing::Test {
protected:
    void SetUp() override {
        SettingsInit();
        AutoBanInit();
        std::lock_guard<std::recursive_mutex> g(Settings.lock);
        Settings.autoban = true;
        Settings.autoban_logins = 2;
        Settings.autoban_minutes = 5;
        Settings.bannedlist.clear();
    }
    void TearDown() override {
        AutoBanDone();
        SettingsDone();
    }
};

TEST_F(AutobanTest, BansAboveThresholdWithCleanReason) {
    const QString addr = QStringLiteral("10.0.0.9");
    EXPECT_FALSE(AutoBanStep(TAutoBanKind::Login, addr, QStringLiteral("x")));
    EXPECT_FALSE(AutoBanStep(TAutoBanKind::Login, addr, QStringLiteral("x")));
    EXPECT_FALSE(IsBanned(addr));
    EXPECT_TRUE(AutoBanStep(TAutoBanKind::Login, addr, QStringLiteral("bad;\r\n10.0.0.1=x")));
    EXPECT_TRUE(IsBanned(addr));
    // The reason cannot add an item (or ban another address).
    EXPECT_FALSE(IsBanned(QStringLiteral("10.0.0.1")));
    EXPECT_EQ(GetSetting(&TSettingsValues::bannedlist).count(QLatin1Char(';')), 1);
    // Another kind with threshold 0 never records or bans.
    {
        std::lock_guard<std::recursive_mutex> g(Settings.lock);
        Settings.autoban_mkdir = 0;
    }
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(AutoBanStep(TAutoBanKind::Directory, QStringLiteral("10.0.0.8"), {}));
}

TEST(HomeUsedBytes, CountsDotFilesNotLinks) {
    QTemporaryDir tmp;
    const QString home = tmp.path() + QLatin1Char('/');
    QDir().mkpath(home + ".hidden");
    auto write = [](const QString& p, int n) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(n, 'x'));
    };
    write(home + "a", 100);
    write(home + ".dot", 10);
    write(home + ".hidden/b", 1);
    QTemporaryDir other;
    write(other.path() + "/big", 5000);
    ASSERT_EQ(::symlink(other.path().toUtf8().constData(), (home + "link").toUtf8().constData()),
              0);
    EXPECT_EQ(HomeUsedBytes(home), 111);
    // What a file adds to the figure: a link adds nothing.
    EXPECT_EQ(FileBytes(home + "a"), 100);
    EXPECT_EQ(FileBytes(home + "link"), 0);
    EXPECT_EQ(FileBytes(home + ".hidden"), 0);
    EXPECT_EQ(FileBytes(home + "missing"), 0);
}

} // namespace
