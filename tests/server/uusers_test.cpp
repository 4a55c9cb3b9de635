// The account store: "FtpMembers.LST", password hashes, member matching, permission checks,
// client entries and the view lines.

#include "server/ulog.h"
#include "server/upasswords.h"
#include "server/uusers.h"
#include "store_test_util.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace storetest;

namespace {

// Fixed clock time; after the login in the first test it becomes bob's lastaccess.
const TDateTime T0 = platform::EncodeDateTime(2026, 3, 4, 10, 20, 30, 0);

// One "[ftpmember<i>]" section of 29 CRLF lines, in the order the save writes them; home follows
// the user name and extra is appended after foldersize.
QString MemberSection(int i, const QString& user, const QString& pass, const QString& extra = {}) {
    return QStringLiteral(
               "[ftpmember%1]\r\nuser=%2\r\npass=%3\r\nhome=/srv/ftp/%2/\r\naddr=10.0.0.5:50123\r\n"
               "allow_download=1\r\nallow_upload=1\r\nallow_rename=0\r\nallow_changedirectory=1\r\n"
               "allow_makedirectory=0\r\nallow_deletefile=0\r\nallow_deletedirectory=0\r\n"
               "allow_belowhome=0\r\nvirtualdir=music=/media/music;docs=/media/docs;\r\n"
               "filecontrol=.exe;.bat;\r\nfilecontrol_allow=0\r\ndownload=50000\r\nupload=0\r\n"
               "lastaccess=2026-03-01 08:00:00\r\nvllow_download=1\r\nvllow_upload=0\r\n"
               "vllow_rename=0\r\nvllow_changedirectory=1\r\nvllow_makedirectory=0\r\n"
               "vllow_deletefile=0\r\nvllow_deletedirectory=0\r\nvllow_belowhome=0\r\n"
               "allowsiteexec=0\r\nfoldersize=10000\r\n")
               .arg(i)
               .arg(user, pass) +
           extra;
}

class UsersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = dir.path() + QLatin1Char('/');
        SetNow(T0);
        UsersInit();
        ClearMembers();
        ServerLogInit();
        // Drops whatever earlier tests left in the password memo, so password checks start fresh.
        ClearPasswordMemo();
    }
    void TearDown() override {
        UsersDone();
        UseSystemClock();
    }
    QString File() const { return folder + QStringLiteral("FtpMembers.LST"); }
    // Grants download, upload and change-directory in the home and change-directory in virtual
    // folders; every other right keeps TFtpUserData's default.
    static TFtpUserData Member(const QString& user, const QString& pass) {
        TFtpUserData d;
        d.user = user;
        d.pass = pass;
        d.home = QStringLiteral("/srv/ftp/") + user + QLatin1Char('/');
        d.HomeAllos.download = true;
        d.HomeAllos.upload = true;
        d.HomeAllos.changedirectory = true;
        d.VirtualAllos.changedirectory = true;
        return d;
    }

    QTemporaryDir dir;
    QString folder;
};

} // namespace

TEST_F(UsersTest, HandWrittenFileRoundTripsWithPasswordsHashed) {
    const QString text = QStringLiteral("[ftpmembers]\r\nftpmembers=2\r\n") +
                         MemberSection(0, QStringLiteral("bob"), QStringLiteral("bobpw")) +
                         MemberSection(1, QStringLiteral("ann"), QStringLiteral("annpw"));
    WriteText(File(), text);
    ASSERT_TRUE(LoadMembers(folder));
    // A load marks the members changed.
    EXPECT_TRUE(TakeMembersChanged());
    // The login books bob's last access at T0, so the save below rewrites his lastaccess line.
    EXPECT_TRUE(MemberLogin(QString(), QStringLiteral("bob"), QStringLiteral("bobpw"), {}, {}));
    ASSERT_TRUE(SaveMembers(folder));

    // Byte for byte the same file, except that both passwords are now hashes.
    const QString saved = ReadText(File());
    EXPECT_FALSE(saved.contains(QStringLiteral("bobpw")));
    EXPECT_FALSE(saved.contains(QStringLiteral("annpw")));
    QStringList savedLines = saved.split(QStringLiteral("\r\n"));
    QStringList wantLines = text.split(QStringLiteral("\r\n"));
    // The line counts must match: the save writes no key the hand-written file lacked and drops
    // none.
    ASSERT_EQ(savedLines.size(), wantLines.size());
    for (int i = 0; i < savedLines.size(); ++i) {
        if (wantLines[i].startsWith(QStringLiteral("pass="))) {
            EXPECT_TRUE(IsPasswordHash(savedLines[i].mid(5))) << savedLines[i].toStdString();
        } else if (wantLines[i].startsWith(QStringLiteral("lastaccess=")) && i < 40) {
            // bob logged in above: his last access moved to now.
            EXPECT_EQ(savedLines[i], QStringLiteral("lastaccess=2026-03-04 10:20:30"));
        } else {
            EXPECT_EQ(savedLines[i], wantLines[i]);
        }
    }
    // The save copied the file the load read to ".BAK" before writing, so the backup still holds
    // the plain passwords.
    EXPECT_EQ(ReadText(File() + QStringLiteral(".BAK")), text);

    // The hashed file loads and logs in the same members.
    ClearMembers();
    ASSERT_TRUE(LoadMembers(folder));
    EXPECT_TRUE(MemberLogin(QString(), QStringLiteral("ann"), QStringLiteral("annpw"), {}, {}));
    EXPECT_FALSE(MemberLogin(QString(), QStringLiteral("ann"), QStringLiteral("bobpw"), {}, {}));
    // The quota comes from foldersize=10000 and the download speed from download=50000 in
    // MemberSection.
    EXPECT_EQ(GetMemberQuota(QStringLiteral("ann"), QStringLiteral("annpw")), 10000);
    EXPECT_EQ(GetMemberDownloadSpeed(QStringLiteral("ann"), QStringLiteral("annpw")), 50000);
    TFtpUserData d;
    ASSERT_TRUE(GetMember(0, d));
    EXPECT_EQ(d.user, QStringLiteral("bob"));
    EXPECT_TRUE(d.pass.isEmpty()); // never handed out
}

TEST_F(UsersTest, MissingKeysAndMissingPassword) {
    // nopass has no pass key at all and emptypass an empty one; every other key is missing in
    // both.
    WriteText(File(),
              QStringLiteral("[ftpmembers]\r\nftpmembers=2\r\n[ftpmember0]\r\nuser=nopass\r\n"
                             "[ftpmember1]\r\nuser=emptypass\r\npass=\r\n"));
    ASSERT_TRUE(LoadMembers(folder));
    EXPECT_EQ(MemberCount(), 2);
    // A member without a password can never log in, whatever is sent.
    for (const char* u : {"nopass", "emptypass"}) {
        // Both the empty text and the "readfailed" text that the view shows for missing values
        // fail to log in.
        EXPECT_FALSE(MemberLogin(QString(), QString::fromLatin1(u), QString(), {}, {}));
        EXPECT_FALSE(
            MemberLogin(QString(), QString::fromLatin1(u), QStringLiteral("readfailed"), {}, {}));
    }
    platform::TStringList lines;
    MemberLines(lines, false);
    ASSERT_EQ(lines.Count(), 2);
    // Missing home and address read as "readfailed", and the never-set last access shows as "-".
    EXPECT_EQ(lines[0], QStringLiteral("nopass||||readfailed||readfailed||-||"));
    ASSERT_TRUE(SaveMembers(folder));
    const QString saved = ReadText(File());
    // The save writes every key with its default: home "readfailed", change-directory allowed, and
    // last access as day 0, 1899-12-30.
    EXPECT_TRUE(saved.contains(
        QStringLiteral("[ftpmember0]\r\nuser=nopass\r\npass=\r\nhome=readfailed\r\n")));
    EXPECT_TRUE(saved.contains(QStringLiteral("allow_changedirectory=1\r\n")));
    EXPECT_TRUE(saved.contains(QStringLiteral("lastaccess=1899-12-30\r\n")));
}

TEST_F(UsersTest, ShorterListKeepsOldSectionAndLoadIgnoresIt) {
    for (const char* u : {"a", "b", "c"})
        ASSERT_TRUE(AddMember(Member(QString::fromLatin1(u), QStringLiteral("pw"))));
    ASSERT_TRUE(SaveMembers(folder));
    ASSERT_TRUE(DeleteMember(1));
    // With b deleted, c is index 1; the save rewrites the count as 2 but leaves the old section 2
    // in the file.
    ASSERT_TRUE(SaveMembers(folder));
    const QString saved = ReadText(File());
    EXPECT_TRUE(saved.contains(QStringLiteral("ftpmembers=2\r\n")));
    EXPECT_TRUE(saved.contains(QStringLiteral("[ftpmember2]\r\nuser=c\r\n")));
    ClearMembers();
    // The load reads only as many sections as the count says, so the stale section 2 is not
    // loaded.
    ASSERT_TRUE(LoadMembers(folder));
    EXPECT_EQ(MemberCount(), 2);
}

TEST_F(UsersTest, DamagedFileIsSetAsideAndReported) {
    struct Case {
        const char* name;
        QString text;
        // How many members the load keeps before it stops.
        int loaded;
    } cases[] = {
        {"count not a number",
         QStringLiteral("[ftpmembers]\r\nftpmembers=x2\r\n") + MemberSection(0, "a", "p"), 0},
        {"quota not a number",
         QStringLiteral("[ftpmembers]\r\nftpmembers=2\r\n") + MemberSection(0, "a", "p") +
             MemberSection(1, "b", "p")
                 .replace(QStringLiteral("foldersize=10000"), QStringLiteral("foldersize=1e4")),
         1},
        {"count far too large",
         QStringLiteral("[ftpmembers]\r\nftpmembers=2000000000\r\n") + MemberSection(0, "a", "p"),
         0},
        // A truncated write: an empty list here would replace the backup at the next save.
        {"empty file", QString(), 0},
        {"no count section", MemberSection(0, "a", "p"), 0},
        {"count line removed by hand",
         QStringLiteral("[ftpmembers]\r\n") + MemberSection(0, "a", "p") +
             MemberSection(1, "b", "p"),
         0},
        {"count line without a number",
         QStringLiteral("[ftpmembers]\r\nftpmembers=\r\n") + MemberSection(0, "a", "p"), 0},
    };
    // In the quota case section 0 reads whole before foldersize=1e4 in section 1 stops the load,
    // so one member is kept; the other cases fail before any member.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder and a fresh store, so files left by an earlier
        // case cannot count.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        UsersInit();
        ClearMembers();
        ClearServerLog();
        WriteText(File(), c.text);
        // Every case fails the load, moves the file unchanged to ".corrupt" and logs one line.
        EXPECT_FALSE(LoadMembers(folder));
        EXPECT_EQ(MemberCount(), c.loaded);
        EXPECT_FALSE(QFileInfo::exists(File()));
        EXPECT_EQ(ReadText(File() + QStringLiteral(".corrupt")), c.text);
        QString line;
        TDateTime t = 0;
        ASSERT_TRUE(TakeServerLogLine(line, t));
        EXPECT_TRUE(line.startsWith(QStringLiteral("- Account file damaged, kept as ")))
            << line.toStdString();
        // The next save writes a fresh file and leaves the damaged one alone.
        ASSERT_TRUE(SaveMembers(folder));
        EXPECT_EQ(ReadText(File() + QStringLiteral(".corrupt")), c.text);
    }
}

TEST_F(UsersTest, CountLargerThanTheFileIsClamped) {
    WriteText(File(),
              QStringLiteral("[ftpmembers]\r\nftpmembers=99999\r\n") + MemberSection(0, "a", "p"));
    ASSERT_TRUE(LoadMembers(folder));
    // Unlike 2000000000 above, which fails the load, a count of 99999 with a single section loads;
    // the test only bounds the count it gives.
    EXPECT_LE(MemberCount(), 2);
}

TEST_F(UsersTest, MatchingAddAndPasswordChange) {
    // Members are matched by name and password together: a second bob with another password is a
    // separate member, and an exact duplicate is refused.
    ASSERT_TRUE(AddMember(Member(QStringLiteral("bob"), QStringLiteral("one"))));
    TFtpUserData second = Member(QStringLiteral("bob"), QStringLiteral("two"));
    second.home = QStringLiteral("/srv/second/");
    ASSERT_TRUE(AddMember(second));
    EXPECT_FALSE(AddMember(Member(QStringLiteral("bob"), QStringLiteral("one"))));
    EXPECT_EQ(GetMemberHome(QStringLiteral("bob"), QStringLiteral("two")),
              QStringLiteral("/srv/second/"));
    // Names match with their letter case: Bob finds no member.
    EXPECT_EQ(GetMemberHome(QStringLiteral("Bob"), QStringLiteral("two")), QString());
    EXPECT_EQ(GetMemberHome(QStringLiteral("bob"), QStringLiteral("three")), QString());

    EXPECT_FALSE(ChangeMemberPassword(QStringLiteral("bob"), QStringLiteral("wrong"),
                                      QStringLiteral("new")));
    // An empty new password is refused, and the old one keeps working until a change succeeds.
    EXPECT_FALSE(ChangeMemberPassword(QStringLiteral("bob"), QStringLiteral("one"), QString()));
    ASSERT_TRUE(
        ChangeMemberPassword(QStringLiteral("bob"), QStringLiteral("one"), QStringLiteral("new")));
    EXPECT_FALSE(MemberLogin(QString(), QStringLiteral("bob"), QStringLiteral("one"), {}, {}));
    EXPECT_TRUE(MemberLogin(QString(), QStringLiteral("bob"), QStringLiteral("new"), {}, {}));

    // SetMember with an empty password keeps the stored one; with a new one replaces it.
    TFtpUserData d;
    // GetMember hands out the member without its password, so the SetMember below keeps "new".
    ASSERT_TRUE(GetMember(0, d));
    d.home = QStringLiteral("/srv/changed/");
    ASSERT_TRUE(SetMember(0, d));
    EXPECT_EQ(GetMemberHome(QStringLiteral("bob"), QStringLiteral("new")),
              QStringLiteral("/srv/changed/"));
    d.pass = QStringLiteral("newer");
    ASSERT_TRUE(SetMember(0, d));
    EXPECT_TRUE(MemberLogin(QString(), QStringLiteral("bob"), QStringLiteral("newer"), {}, {}));
    // Index 5 is past the one member; GetMember then leaves d empty.
    EXPECT_FALSE(SetMember(5, d));
    EXPECT_FALSE(GetMember(5, d));
    EXPECT_TRUE(d.user.isEmpty());
}

TEST_F(UsersTest, TextsThatWouldBreakTheFileAreRefused) {
    TFtpUserData evil = Member(QStringLiteral("eve"), QStringLiteral("pw"));
    // A line break in home would put a new section header and a user key into the file.
    evil.home = QStringLiteral("/srv\r\n[ftpmember0]\r\nuser=root");
    EXPECT_FALSE(AddMember(evil));
    ASSERT_TRUE(AddMember(Member(QStringLiteral("eve"), QStringLiteral("pw"))));
    // SetMember and the password change refuse such breaks too, here a lone LF.
    EXPECT_FALSE(SetMember(0, evil));
    EXPECT_FALSE(
        ChangeMemberPassword(QStringLiteral("eve"), QStringLiteral("pw"), QStringLiteral("a\nb")));
}

TEST_F(UsersTest, TheColumnSeparatorIsRefusedInNamesAndHomesAndColumnsStayWhole) {
    struct Case {
        const char* user;
        const char* home;
        const char* message; // empty: taken
    };
    // Only "||", the view's column separator, is refused; a single "|" is taken.
    const Case cases[] = {
        {"a||b", "/srv/ab", "User name cannot contain \"||\"."},
        {"ab", "/srv/a||b", "Home directory cannot contain \"||\"."},
        {"a|b", "/srv/a|b", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        TFtpUserData m = Member(QString::fromUtf8(c.user), QStringLiteral("pw"));
        m.home = QString::fromUtf8(c.home);
        EXPECT_EQ(MemberColumnTextRefusal(m), QString::fromUtf8(c.message));
        // The member is added exactly when no refusal text is returned, so only "a|b" reaches the
        // store.
        EXPECT_EQ(AddMember(m), *c.message == 0);
    }
    ASSERT_EQ(MemberCount(), 1);
    TFtpUserData m = Member(QStringLiteral("a||b"), QString());
    EXPECT_FALSE(SetMember(0, m)) << "a change to such a name is refused as well";

    // A file written elsewhere may still hold one: its columns are taken from the record.
    WriteText(File(), QStringLiteral("[ftpmembers]\r\nftpmembers=2\r\n") +
                          MemberSection(0, QStringLiteral("x||y"), QStringLiteral("p1")) +
                          MemberSection(1, QStringLiteral("z"), QStringLiteral("p2")));
    ClearMembers();
    ASSERT_TRUE(LoadMembers(folder));
    // The columns come from each record itself rather than from splitting a view line on "||", so
    // "x||y" stays one column; true gives 7 columns, false 5.
    const std::vector<QStringList> rows = MemberColumns(true);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].size(), 7);
    EXPECT_EQ(rows[0][0], "x||y");
    EXPECT_EQ(rows[0][1], "");
    EXPECT_EQ(rows[0][2], "/srv/ftp/x||y/");
    EXPECT_EQ(rows[1][0], "z");
    EXPECT_EQ(MemberColumns(false)[1].size(), 5);
}

TEST_F(UsersTest, PermissionChecksBookTheMemberAndTheClient) {
    TFtpUserData m = Member(QStringLiteral("bob"), QStringLiteral("pw"));
    m.HomeAllos.download = false;
    // ".exe;;" holds an empty entry; the noext case below shows it blocks no file without an
    // extension.
    m.filecontrol = QStringLiteral(".exe;;");
    m.VirtualAllos.upload = false;
    ASSERT_TRUE(AddMember(m));
    const QString key = QStringLiteral("10.0.0.5:50123");
    AddClient(QString(), key, QString(), QStringLiteral("CONNECT"));
    TakeMembersChanged();

    // Refused GET still books the member.
    SetNow(T0 + Minute);
    // The home lacks the download right; the refusal still moves bob's last access to 10:21:30 and
    // records GET with path "/" on the client.
    EXPECT_FALSE(MemberMayGet(key, QStringLiteral("bob"), QStringLiteral("pw"), false));
    platform::TStringList lines;
    MemberLines(lines, false);
    EXPECT_EQ(lines[0], QStringLiteral("bob||||/srv/ftp/bob/||-||2026-03-04 10:21:30||"));
    EXPECT_TRUE(TakeMembersChanged());
    ClientLines(lines);
    EXPECT_EQ(lines[0], QStringLiteral("10.0.0.5:50123||bob||/||GET||60 s||"));

    // The extension block list refuses without booking anything.
    SetNow(T0 + 2 * Minute);
    // The blocked extension matches without regard to letter case; a refusal by extension books
    // nothing, so the last access stays 10:21:30.
    EXPECT_FALSE(MemberMayPut(key, QStringLiteral("bob"), QStringLiteral("pw"), false,
                              QStringLiteral("/srv/ftp/bob/SETUP.EXE")));
    EXPECT_FALSE(TakeMembersChanged());
    MemberLines(lines, false);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("10:21:30||")));

    struct Case {
        const char* file;
        bool isVirtual;
        bool allowed;
    } puts[] = {{"/srv/ftp/bob/a.txt", false, true},
                {"/srv/ftp/bob/a.txt", true, false},
                {"/srv/ftp/bob/a.exe.txt", false, true},
                {"/srv/ftp/bob/noext", false, true}};
    // Upload in a virtual folder is refused by VirtualAllos; a.exe.txt is taken because only the
    // last extension counts.
    for (const Case& c : puts)
        EXPECT_EQ(MemberMayPut(key, QStringLiteral("bob"), QStringLiteral("pw"), c.isVirtual,
                               QString::fromLatin1(c.file)),
                  c.allowed)
            << c.file;
    // Change-directory in a virtual folder is granted by Member; making directories and exec are
    // not.
    EXPECT_TRUE(MemberMayChangeDir(key, QStringLiteral("bob"), QStringLiteral("pw"), true));
    EXPECT_FALSE(MemberMayMakeDir(key, QStringLiteral("bob"), QStringLiteral("pw"), false));
    EXPECT_FALSE(MemberMayExec(key, QStringLiteral("bob"), QStringLiteral("pw")));
    // A wrong password or an unknown name finds no member and is refused.
    EXPECT_FALSE(MemberMayGet(key, QStringLiteral("bob"), QStringLiteral("wrong"), false));
    EXPECT_FALSE(MemberMayGet(key, QStringLiteral("nobody"), QStringLiteral("pw"), false));
}

TEST_F(UsersTest, MemberExtensionFilterBlocksOrAllows) {
    // With allow false the list blocks its extensions; with allow true only its extensions pass,
    // so a file without one and any file under an empty list are blocked. Matching ignores letter
    // case.
    struct Case {
        const char* list;
        bool allow;
        const char* file;
        bool blocked;
    } cases[] = {
        {".exe;", false, "/h/SETUP.EXE", true}, {".exe;", false, "/h/a.txt", false},
        {".exe;", true, "/h/a.txt", true},      {".exe;", true, "/h/a.Exe", false},
        {".exe;", true, "/h/noext", true},      {"", true, "/h/a.txt", true},
        {"", false, "/h/a.txt", false},
    };
    for (const Case& c : cases) {
        // Each case starts with this one bob alone.
        ClearMembers();
        TFtpUserData m = Member(QStringLiteral("bob"), QStringLiteral("pw"));
        m.filecontrol = QString::fromLatin1(c.list);
        m.filecontrol_allow = c.allow;
        ASSERT_TRUE(AddMember(m));
        const QString file = QString::fromLatin1(c.file);
        EXPECT_EQ(MemberUploadBlocked(QStringLiteral("bob"), QStringLiteral("pw"), file), c.blocked)
            << c.list << " " << c.allow << " " << c.file;
        // The key "k" has no client entry, yet the upload check still gives the opposite of the
        // filter's answer in each case.
        EXPECT_EQ(MemberMayPut(QStringLiteral("k"), QStringLiteral("bob"), QStringLiteral("pw"),
                               false, file),
                  !c.blocked)
            << c.list << " " << c.allow << " " << c.file;
    }
    // No member: every name is refused.
    EXPECT_TRUE(MemberUploadBlocked(QStringLiteral("bob"), QStringLiteral("wrong"),
                                    QStringLiteral("/h/a.txt")));
}

TEST_F(UsersTest, ClientEntriesFollowTheNewestEntryOfAKey) {
    const QString key = QStringLiteral("10.0.0.5:50123");
    AddClient(QString(), key, QString(), QStringLiteral("CONNECT"));
    AddClient(QStringLiteral("bob"), QStringLiteral("10.0.0.6:1"), QString(),
              QStringLiteral("CONNECT"));
    // Two entries now share the key; this later one, holding myhost, is the one the host read and
    // the login and action below reach.
    AddClient(QStringLiteral("u"), key, QStringLiteral("myhost"), QStringLiteral("HOST"));
    EXPECT_EQ(ActiveClientCount(), 3);
    EXPECT_EQ(GetClientHost(key), QStringLiteral("myhost"));
    SetClientLogin(key, QStringLiteral("bob"), QStringLiteral("LOGIN"));
    SetClientAction(key, QStringLiteral("MSG"), QStringLiteral("hello"));
    SetClientHost(QStringLiteral("1.1.1.1:1"), QStringLiteral("nohost")); // no entry: nothing
    platform::TStringList lines;
    ClientLines(lines);
    ASSERT_EQ(lines.Count(), 3);
    // The first entry of the key keeps its CONNECT state; the login and action went to the third
    // line, with the action text in the path column. Ages are 0 s because the clock did not move.
    EXPECT_EQ(lines[0], QStringLiteral("10.0.0.5:50123||||/||CONNECT||0 s||"));
    EXPECT_EQ(lines[2], QStringLiteral("10.0.0.5:50123||bob||hello||MSG||0 s||"));
    // One call drops both entries of the key, leaving bob's; a second call finds none.
    EXPECT_TRUE(RemoveClient(key));
    EXPECT_EQ(ActiveClientCount(), 1);
    EXPECT_FALSE(RemoveClient(key));
}

TEST_F(UsersTest, VirtualDirLinesAndExtras) {
    TFtpUserData m = Member(QStringLiteral("bob"), QStringLiteral("pw"));
    m.virtualdir = QStringLiteral("music=/media/music;docs=/media/docs;");
    ASSERT_TRUE(AddMember(m));
    // One listing line per "name=path;" pair, in the order written and ending in CRLF; the path
    // itself is not shown.
    const QString lines = MemberVirtualDirLines(QStringLiteral("bob"), QStringLiteral("pw"));
    EXPECT_EQ(lines,
              QStringLiteral("drwxrwxrwx   1 virtual  virtual        0 Jan 01 22:22 music\r\n"
                             "drwxrwxrwx   1 virtual  virtual        0 Jan 01 22:22 docs\r\n"));
    // The fixed part before each name is 54 characters wide.
    EXPECT_EQ(QStringLiteral("drwxrwxrwx   1 virtual  virtual        0 Jan 01 22:22 ").size(), 54);
    // A wrong password finds no member and gives the empty text.
    EXPECT_EQ(MemberVirtualDirLines(QStringLiteral("bob"), QStringLiteral("no")), QString());
    platform::TStringList view;
    // With true the line also carries the virtual folder text and one more column after the last
    // access.
    MemberLines(view, true);
    EXPECT_EQ(
        view[0],
        QStringLiteral("bob||||/srv/ftp/bob/||-||-||music=/media/music;docs=/media/docs;||-||"));
}

TEST_F(UsersTest, SortsAreStableAndNeverLoggedInGoesLast) {
    // Two members named a with different passwords.
    const char* names[] = {"c", "a", "b", "a"};
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(AddMember(Member(QString::fromLatin1(names[i]),
                                     QString::fromLatin1(names[i]) + QString::number(i))));
    SetNow(T0 + Minute);
    MemberLogin(QString(), QStringLiteral("b"), QStringLiteral("b2"), {}, {});
    SetNow(T0 + 2 * Minute);
    MemberLogin(QString(), QStringLiteral("c"), QStringLiteral("c0"), {}, {});
    // Newest access first: c at T0 + 2 min, then b at T0 + 1 min; the two a members, never logged
    // in, come after them with "-" in the last access column.
    SortMembersByLastAccess();
    platform::TStringList lines;
    MemberLines(lines, false);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("c||")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("b||")));
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("||-||")));
    TakeMembersChanged();
    SortMembersByUser();
    // A sort by name counts as a change of the members.
    EXPECT_TRUE(TakeMembersChanged());
    MemberLines(lines, false);
    QStringList users;
    for (const QString& l : lines) users << l.section(QStringLiteral("||"), 0, 0);
    EXPECT_EQ(users, QStringList({"a", "a", "b", "c"}));
}

TEST_F(UsersTest, LastAccessWrittenUnderOtherDateFormatsIsRead) {
    struct Case {
        const char* text;
        const char* saved; // as the next save writes it; "1899-12-30": unreadable, read as 0
    } cases[] = {
        {"2023-12-24 10:00:00", "2023-12-24 10:00:00"},
        {"24.12.2023 10:00:00", "2023-12-24 10:00:00"},
        {"24.12.2023 10:00", "2023-12-24 10:00:00"},
        {"24/12/2023 10:00:00", "2023-12-24 10:00:00"},
        {"12/24/2023 10:00:00 AM", "2023-12-24 10:00:00"},
        {"12/24/2023 10:00 PM", "2023-12-24 22:00:00"},
        {"2023-12-24", "2023-12-24"},
        {"yesterday", "1899-12-30"},
        {"31.02.2023 10:00:00", "1899-12-30"},
    };
    for (const Case& c : cases) {
        // Both sections carry the same lastaccess text, and the replace below changes both.
        QString text = QStringLiteral("[ftpmembers]\r\nftpmembers=2\r\n") +
                       MemberSection(0, QStringLiteral("bob"), QStringLiteral("pw")) +
                       MemberSection(1, QStringLiteral("amy"), QStringLiteral("pw2"));
        text.replace(QStringLiteral("lastaccess=2026-03-01 08:00:00"),
                     QStringLiteral("lastaccess=") + QLatin1String(c.text));
        WriteText(File(), text);
        ClearMembers();
        ClearServerLog();
        ASSERT_TRUE(LoadMembers(folder)) << c.text;
        ASSERT_EQ(MemberCount(), 2) << c.text; // one bad date never costs the member list
        const bool unreadable = QLatin1String(c.saved) == QLatin1String("1899-12-30");
        QString line;
        TDateTime when;
        // An unreadable date logs a line that quotes the text as written; a readable one logs
        // nothing.
        const bool logged = TakeServerLogLine(line, when);
        EXPECT_EQ(logged, unreadable) << c.text;
        if (logged) {
            EXPECT_TRUE(line.contains(QLatin1String(c.text))) << line.toStdString();
        }
        ASSERT_TRUE(SaveMembers(folder)) << c.text;
        const QString saved = ReadText(File());
        const QString want = QStringLiteral("user=bob\r\n");
        const qsizetype bob = saved.indexOf(want);
        ASSERT_GE(bob, 0);
        // Offset 11 skips "lastaccess="; the two extra characters must be CRLF, so a date without
        // a time is saved without one. For example "12/24/2023 10:00 PM" comes back as 22:00:00,
        // and 31.02 does not exist, so it reads as 0.
        EXPECT_EQ(saved.mid(saved.indexOf(QStringLiteral("lastaccess="), bob) + 11,
                            qsizetype(strlen(c.saved)) + 2),
                  QLatin1String(c.saved) + QStringLiteral("\r\n"))
            << c.text;
    }
}

TEST_F(UsersTest, FailedBackupStillSavesTheChanges) {
    ASSERT_TRUE(AddMember(Member(QStringLiteral("bob"), QStringLiteral("one"))));
    ASSERT_TRUE(SaveMembers(folder));
    // The backup's name is taken by a folder: the copy fails, the save must not.
    ASSERT_TRUE(QDir().mkpath(File() + QStringLiteral(".BAK")));
    ASSERT_TRUE(AddMember(Member(QStringLiteral("amy"), QStringLiteral("two"))));
    ClearServerLog();
    // The save still succeeds and logs one line that names the backup.
    ASSERT_TRUE(SaveMembers(folder));
    EXPECT_TRUE(ReadText(File()).contains(QStringLiteral("user=amy")));
    QString line;
    TDateTime when;
    ASSERT_TRUE(TakeServerLogLine(line, when));
    EXPECT_TRUE(line.contains(QStringLiteral("Backup"))) << line.toStdString();
}

TEST_F(UsersTest, SameMemberIsNotAddedTwiceWhateverThePassword) {
    struct Case {
        const char* pass;
    } cases[] = {{""}, {"pw"}};
    // The duplicate check holds for an empty password as well as a set one.
    for (const Case& c : cases) {
        ClearMembers();
        const QString pass = QLatin1String(c.pass);
        ASSERT_TRUE(AddMember(Member(QStringLiteral("bob"), pass))) << c.pass;
        EXPECT_FALSE(AddMember(Member(QStringLiteral("bob"), pass))) << c.pass;
        EXPECT_EQ(MemberCount(), 1) << c.pass;
        // A member without a password still cannot log in.
        EXPECT_EQ(MemberLogin(QString(), QStringLiteral("bob"), pass, {}, {}), !pass.isEmpty())
            << c.pass;
    }
    // Another password is another member, as before.
    EXPECT_TRUE(AddMember(Member(QStringLiteral("bob"), QString())));
    EXPECT_EQ(MemberCount(), 2);
}

TEST_F(UsersTest, TheBackupIsReplacedOnlyByAListThisRunLoadedOrTheOwnerChanged) {
    const QString good = QStringLiteral("[ftpmembers]\r\nftpmembers=3\r\n") +
                         MemberSection(0, QStringLiteral("amy"), QStringLiteral("p")) +
                         MemberSection(1, QStringLiteral("bob"), QStringLiteral("p")) +
                         MemberSection(2, QStringLiteral("cat"), QStringLiteral("p"));
    const QString bak = File() + QStringLiteral(".BAK");
    struct Case {
        const char* name;
        const char* file; // nullptr: missing
        bool loads;
    } cases[] = {
        {"lost list", nullptr, false},
        {"damaged list", "[ftpmembers]\r\nftpmembers=x3\r\n", false},
        {"good list", "[ftpmembers]\r\nftpmembers=1\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        UsersInit();
        ClearMembers();
        // Each case puts a good three-member backup beside either no list, a damaged list or a
        // one-member list.
        WriteText(bak, good);
        if (c.file) WriteText(File(), QString::fromLatin1(c.file));
        EXPECT_EQ(LoadMembers(folder), c.loads);
        // After a successful load the save copies the one-member file it loaded over the backup.
        ASSERT_TRUE(SaveMembers(folder));
        if (c.loads) {
            // A save copies the file that this run loaded to the backup.
            EXPECT_EQ(ReadText(bak), QString::fromLatin1(c.file));
            continue;
        }
        // After a failed load neither save writes a list or touches the backup, so the three
        // members in ".BAK" survive.
        ASSERT_TRUE(SaveMembers(folder)); // the timed save, then the one at exit
        EXPECT_EQ(ReadText(bak), good);
        EXPECT_FALSE(QFileInfo::exists(File())) << "no list beside the backup";

        // Bookings and sorts are not the owner's change of the members.
        SortMembersByUser();
        ASSERT_TRUE(SaveMembers(folder));
        EXPECT_EQ(ReadText(bak), good);

        // The owner's change is saved, and the save after it backs that list up.
        ASSERT_TRUE(AddMember(Member(QStringLiteral("dan"), QStringLiteral("pw"))));
        // The first save after the owner's change writes the list with dan but keeps the old
        // backup; only the following save copies that list to the backup.
        ASSERT_TRUE(SaveMembers(folder));
        EXPECT_EQ(ReadText(bak), good);
        EXPECT_TRUE(ReadText(File()).contains(QStringLiteral("user=dan")));
        ASSERT_TRUE(SaveMembers(folder));
        EXPECT_TRUE(ReadText(bak).contains(QStringLiteral("user=dan")));
    }
}

TEST_F(UsersTest, BlanksAroundANameOrHomeAndANewMembersEmptyPasswordAreRefused) {
    // What the member file would make of such a record: its values lose the blanks around them.
    TFtpUserData padded = Member(QStringLiteral(" bob"), QStringLiteral("pw"));
    padded.home = QStringLiteral("/srv/bob ");
    // A hand-written file holding the padded record; its values come back without the blanks
    // around them.
    WriteText(File(), QStringLiteral("[ftpmembers]\r\nftpmembers=1\r\n[ftpmember0]\r\nuser=") +
                          padded.user + QStringLiteral("\r\nhome=") + padded.home +
                          QStringLiteral("\r\n"));
    ASSERT_TRUE(LoadMembers(folder));
    TFtpUserData loaded;
    ASSERT_TRUE(GetMember(0, loaded));
    ASSERT_EQ(loaded.user, QStringLiteral("bob"));
    ASSERT_EQ(loaded.home, QStringLiteral("/srv/bob"));
    ClearMembers();

    struct Case {
        const char* user;
        const char* home;
        const char* pass;
        TMemberEdit edit;
        const char* message; // empty: taken
        bool stored;         // AddMember takes it
    };
    // Each case gives the refusal text for its kind of edit and whether AddMember stores the
    // record: AddMember refuses blanks around a name, home or password, but takes an empty
    // password.
    const Case cases[] = {
        {" bob", "/srv/bob", "pw", TMemberEdit::Add, "User name cannot begin or end with a blank.",
         false},
        {"bob\t", "/srv/bob", "pw", TMemberEdit::Change,
         "User name cannot begin or end with a blank.", false},
        {"bob", " /srv/bob", "pw", TMemberEdit::Change,
         "Home directory cannot begin or end with a blank.", false},
        {"bob", "/srv/bob ", "", TMemberEdit::Add,
         "Home directory cannot begin or end with a blank.", false},
        // The store still takes a member without a password, as files may hold them (no login
        // matches one); a person adding a member is asked for one.
        {"bob", "/srv/bob", "", TMemberEdit::Add, "A new member needs a password.", true},
        {"bob", "/srv/bob", "", TMemberEdit::Change, "", true},
        {"bob smith", "/srv/my files", "pw", TMemberEdit::Add, "", true},
        {"bob", "/srv/bob", "p w", TMemberEdit::Add, "", true}, // stored as a hash
        // The server drops the blanks around the PASS argument: no client could log in.
        {"bob", "/srv/bob", " pw ", TMemberEdit::Add, "Password cannot begin or end with a blank.",
         false},
        {"bob", "/srv/bob", "pw\t", TMemberEdit::Change,
         "Password cannot begin or end with a blank.", false},
        {"bob", "/srv/bob", "   ", TMemberEdit::Add, "Password cannot be blanks only.", false},
        {"bob", "/srv/bob", " ", TMemberEdit::Change, "Password cannot be blanks only.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "|" + c.home + "|" + c.pass);
        TFtpUserData m = Member(QString::fromUtf8(c.user), QString::fromUtf8(c.pass));
        m.home = QString::fromUtf8(c.home);
        EXPECT_EQ(MemberColumnTextRefusal(m, c.edit), QString::fromUtf8(c.message));
        // The store is cleared before each add so an earlier bob cannot make this one a duplicate.
        ClearMembers();
        EXPECT_EQ(AddMember(m), c.stored);
    }
    ClearMembers();
    ASSERT_TRUE(AddMember(Member(QStringLiteral("bob"), QStringLiteral("pw"))));
    TFtpUserData changed;
    ASSERT_TRUE(GetMember(0, changed));
    changed.home = QStringLiteral("/srv/bob ");
    // SetMember refuses a home with a trailing blank as well.
    EXPECT_FALSE(SetMember(0, changed));
}
