// Domain aliases: wildcard aliases against literal client host names, session rates and
// "FtpDomainAliases.LST".

#include "server/udomainalias.h"
#include "server/ulog.h"
#include "store_test_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace storetest;

namespace {

// SetUp fixes the clock at this instant, so every reset date that a save fills in reads
// "2026-03-10 12:00:00".
const TDateTime T0 = platform::EncodeDateTime(2026, 3, 10, 12, 0, 0, 0);

class DomainTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The folder ends with a slash, so File() appends the bare file name.
        folder = dir.path() + QLatin1Char('/');
        SetNow(T0);
        DomainAliasesInit();
        ServerLogInit();
    }
    // Restores the system clock so that later tests do not keep the fixed time.
    void TearDown() override {
        DomainAliasesDone();
        UseSystemClock();
    }
    QString File() const { return folder + QStringLiteral("FtpDomainAliases.LST"); }

    QTemporaryDir dir;
    QString folder;
};

} // namespace

TEST_F(DomainTest, WildcardAliasesAndLiteralHosts) {
    ASSERT_TRUE(AddDomainAlias(QStringLiteral("ftp*"), QStringLiteral("/srv/ftp/")));
    ASSERT_TRUE(AddDomainAlias(QStringLiteral("www.example.org"), QStringLiteral("/srv/www/")));
    // The owner's new host clashes with an alias when either matches the other as a pattern.
    EXPECT_FALSE(AddDomainAlias(QStringLiteral("ftp2"), QStringLiteral("/x/"))); // matches ftp*
    EXPECT_FALSE(AddDomainAlias(QStringLiteral("f*"), QStringLiteral("/x/")));   // ftp* fits f*
    EXPECT_FALSE(AddDomainAlias(QStringLiteral("*.org"), QStringLiteral("/x/")));
    EXPECT_FALSE(AddDomainAlias(QStringLiteral("FTP*"), QStringLiteral("/x/")));
    EXPECT_FALSE(AddDomainAlias(QStringLiteral("a;b"), QStringLiteral("/x/")));
    EXPECT_FALSE(AddDomainAlias(QStringLiteral("ok"), QStringLiteral("/x\r\nevil;")));
    struct Case {
        QString host;
        const char* root; // nullptr: no alias
    } cases[] = {
        {QStringLiteral("ftp1"), "/srv/ftp/"},
        {QStringLiteral("FTP-BACKUP"), "/srv/ftp/"},
        {QStringLiteral("WWW.example.ORG"), "/srv/www/"},
        {QStringLiteral("*"), nullptr}, // the client's text is literal
        {QStringLiteral("www.*"), nullptr},
        {QStringLiteral("???.example.org"), nullptr},
        {QString(200, QLatin1Char('*')), nullptr},
        {QString(5000, QLatin1Char('*')) + QStringLiteral("x"), nullptr},
        {QString(), nullptr},
    };
    // Host lookup ignores case, but "*" and "?" in the client's host are plain characters; an
    // empty host finds nothing.
    for (const Case& c : cases) {
        QString root;
        const bool found = GetDomainAliasRoot(c.host, root);
        EXPECT_EQ(found, c.root != nullptr) << c.host.left(20).toStdString();
        if (c.root) {
            EXPECT_EQ(root, QString::fromLatin1(c.root));
        }
    }
    // A pattern of many stars against a long host name stays quick (linear-time matching).
    ASSERT_TRUE(RemoveDomainAlias(QStringLiteral("ftp*")));
    // No host of only "a" letters can match a pattern ending in "z". A matcher that backtracked
    // over 100 stars would take far too long on 4000 letters, so this case tests speed as well as
    // the result.
    ASSERT_TRUE(AddDomainAlias(QString(100, QLatin1Char('*')) + QStringLiteral("z"),
                               QStringLiteral("/z/")));
    QString root;
    EXPECT_FALSE(GetDomainAliasRoot(QString(4000, QLatin1Char('a')), root));
}

TEST_F(DomainTest, RatesAndCounting) {
    // TDateTime counts in days, so the aliases are stamped 14 days before T0. Traced: 28 sessions
    // over 14 days give 2,0 per day, 14 per week, and 60 per month, which is 2 × 30.4375 = 60.875
    // cut down. Sessions on an unknown host are dropped.
    SetNow(T0 - 14);
    ASSERT_TRUE(AddDomainAlias(QStringLiteral("a.org"), QStringLiteral("/a/")));
    ASSERT_TRUE(AddDomainAlias(QStringLiteral("b.org"), QStringLiteral("/b/")));
    SetNow(T0);
    for (int i = 0; i < 28; ++i) CountDomainAliasSession(QStringLiteral("A.ORG"));
    CountDomainAliasSession(QStringLiteral("nowhere"));
    platform::TStringList lines;
    ListDomainAliases(lines, true);
    ASSERT_EQ(lines.Count(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("a.org||/a/||2,0||14||60||"));
    EXPECT_EQ(lines[1], QStringLiteral("b.org||/b/||0,0||0||0||"));
    ListDomainAliases(lines, false);
    EXPECT_EQ(lines[0], QStringLiteral("a.org||/a/||"));

    // Sessions counted in the very instant of the reset: no division by zero.
    ResetDomainAliasStatistics(QStringLiteral("a.org"));
    CountDomainAliasSession(QStringLiteral("a.org"));
    ListDomainAliases(lines, true);
    EXPECT_EQ(lines[0], QStringLiteral("a.org||/a/||0,0||0||0||"));
    // A moment later the rates are large but finite.
    SetNow(T0 + Second);
    ListDomainAliases(lines, true);
    // One session over 1/86400 day gives 86400 per day, 604800 per week (× 7) and 2629800 per
    // month (× 30.4375).
    EXPECT_EQ(lines[0], QStringLiteral("a.org||/a/||86400,0||604800||2629800||"));

    // Adding aliases set the change stamp; resetting an unknown host leaves it as it was.
    const TDateTime changed = GetDomainAliasesChanged();
    EXPECT_GT(changed, 0);
    ResetDomainAliasStatistics(QStringLiteral("nobody"));
    EXPECT_EQ(GetDomainAliasesChanged(), changed);
}

// Each line holds host, root, reset date and four counters, separated by ";". A line cut short
// gets now and zero counters, an empty line is skipped, a 1899-12-30 date is replaced by now with
// the counters zeroed, and a root without its closing ";" is saved empty. Loading leaves the
// change stamp at 0, and the save first copies the old file to ".bak".
TEST_F(DomainTest, FileLinesLoadAndSaveWithBackup) {
    const QString text = QStringLiteral("ftp*;/srv/ftp/;2026-02-24 08:30:00;0;28;0;0;\r\n"
                                        "short.org;/srv/short/;\r\n"
                                        "\r\n"
                                        "zero.org;/srv/zero/;1899-12-30;5;5;5;5;\r\n"
                                        "noroot.org;/srv/unterminated\r\n");
    WriteText(File(), text);
    ASSERT_TRUE(LoadDomainAliases(folder));
    EXPECT_EQ(DomainAliasCount(), 4);
    EXPECT_EQ(GetDomainAliasesChanged(), 0);
    ASSERT_TRUE(SaveDomainAliases(folder));
    EXPECT_EQ(ReadText(File()),
              QStringLiteral("ftp*;/srv/ftp/;2026-02-24 08:30:00;0;28;0;0;\r\n"
                             "short.org;/srv/short/;2026-03-10 12:00:00;0;0;0;0;\r\n"
                             "zero.org;/srv/zero/;2026-03-10 12:00:00;0;0;0;0;\r\n"
                             "noroot.org;;2026-03-10 12:00:00;0;0;0;0;\r\n"));
    EXPECT_EQ(ReadText(File() + QStringLiteral(".bak")), text);
    platform::TStringList lines;
    ListDomainAliases(lines, true);
    // From 2026-02-24 08:30 to 12:00 on 03-10 is about 14.146 days. Then 28 / 14.146 ≈ 1.98 shows
    // as 2,0, 1.98 × 7 ≈ 13.86 as 13, and 1.98 × 30.4375 ≈ 60.2 as 60.
    EXPECT_EQ(lines[0], QStringLiteral("ftp*||/srv/ftp/||2,0||13||60||")); // 14,15 days
}

// The line for b.org has a date but no counters, which stops the load. The file is moved to
// ".corrupt" rather than copied, so a second load finds nothing.
TEST_F(DomainTest, DamagedLineStopsTheLoadAndTheFileIsSetAside) {
    const QString text =
        QStringLiteral("a.org;/a/;\r\nb.org;/b/;2026-02-24 08:30:00;\r\nc.org;/c/;\r\n");
    WriteText(File(), text);
    EXPECT_FALSE(LoadDomainAliases(folder));
    EXPECT_EQ(DomainAliasCount(), 1); // aliases before the bad line stay
    EXPECT_FALSE(QFileInfo::exists(File()));
    EXPECT_EQ(ReadText(File() + QStringLiteral(".corrupt")), text);
    QString line;
    TDateTime t = 0;
    ASSERT_TRUE(TakeServerLogLine(line, t));
    EXPECT_TRUE(line.startsWith(QStringLiteral("- Domain alias file damaged, kept as ")));
    EXPECT_FALSE(LoadDomainAliases(folder)); // now missing
}

// Index 1 is past the only alias. After SetDomainAlias the old host is gone, and removal matches
// the new host without regard to case.
TEST_F(DomainTest, EditingByIndex) {
    ASSERT_TRUE(AddDomainAlias(QStringLiteral("a.org"), QStringLiteral("/a/")));
    QString host, root;
    EXPECT_FALSE(GetDomainAlias(1, host, root));
    EXPECT_FALSE(SetDomainAlias(1, QStringLiteral("x"), QStringLiteral("/x/")));
    ASSERT_TRUE(SetDomainAlias(0, QStringLiteral("b.org"), QStringLiteral("/b/")));
    ASSERT_TRUE(GetDomainAlias(0, host, root));
    EXPECT_EQ(host, QStringLiteral("b.org"));
    EXPECT_FALSE(RemoveDomainAlias(QStringLiteral("a.org")));
    ASSERT_TRUE(RemoveDomainAlias(QStringLiteral("B.ORG")));
    EXPECT_EQ(DomainAliasCount(), 0);
}

// Day-first forms with dots or slashes, with or without seconds, and a month-first form with PM
// are all read. A date without a time is saved as written. Only the unreadable stamp writes a log
// line, and none of them sets the file aside.
TEST_F(DomainTest, ResetDatesUnderOtherFormatsAndUnreadableDates) {
    struct Case {
        const char* stamp;
        const char* saved; // the line the next save writes
    } cases[] = {
        {"24.12.2023 10:00:00", "a.org;/a/;2023-12-24 10:00:00;3;4;5;6;"},
        {"24/12/2023 10:00", "a.org;/a/;2023-12-24 10:00:00;3;4;5;6;"},
        {"12/24/2023 10:00:00 PM", "a.org;/a/;2023-12-24 22:00:00;3;4;5;6;"},
        {"2023-12-24", "a.org;/a/;2023-12-24;3;4;5;6;"},
        // Unreadable: the statistics count from now, the counters and the rest of the file stay.
        {"someday", "a.org;/a/;2026-03-10 12:00:00;3;4;5;6;"},
    };
    for (const Case& c : cases) {
        DomainAliasesInit();
        ClearServerLog();
        WriteText(File(), QStringLiteral("a.org;/a/;") + QLatin1String(c.stamp) +
                              QStringLiteral(";3;4;5;6;\r\nb.org;/b/;\r\n"));
        ASSERT_TRUE(LoadDomainAliases(folder)) << c.stamp;
        EXPECT_EQ(DomainAliasCount(), 2) << c.stamp;
        EXPECT_FALSE(QFileInfo::exists(File() + QStringLiteral(".corrupt"))) << c.stamp;
        QString line;
        TDateTime t = 0;
        const bool logged = TakeServerLogLine(line, t);
        EXPECT_EQ(logged, QLatin1String(c.stamp) == QLatin1String("someday")) << c.stamp;
        ASSERT_TRUE(SaveDomainAliases(folder)) << c.stamp;
        EXPECT_TRUE(ReadText(File()).startsWith(QLatin1String(c.saved) + QStringLiteral("\r\n")))
            << ReadText(File()).toStdString();
        // Deletes the file and its ".bak" so that each case starts with only the file it writes.
        QFile::remove(File());
        QFile::remove(File() + QStringLiteral(".bak"));
    }
}

TEST_F(DomainTest, FailedBackupStillSavesTheChanges) {
    ASSERT_TRUE(AddDomainAlias(QStringLiteral("a.org"), QStringLiteral("/a/")));
    ASSERT_TRUE(SaveDomainAliases(folder));
    // The backup's name is taken by a folder: the copy fails, the save must not.
    ASSERT_TRUE(QDir().mkpath(File() + QStringLiteral(".bak")));
    ASSERT_TRUE(AddDomainAlias(QStringLiteral("b.org"), QStringLiteral("/b/")));
    ClearServerLog();
    ASSERT_TRUE(SaveDomainAliases(folder));
    EXPECT_TRUE(ReadText(File()).contains(QStringLiteral("\r\nb.org;/b/;")));
    EXPECT_EQ(GetDomainAliasesChanged(), 0);
    QString line;
    TDateTime when;
    ASSERT_TRUE(TakeServerLogLine(line, when));
    EXPECT_EQ(line, QStringLiteral("- Backup copy of the domain alias file failed: ") + File() +
                        QStringLiteral(".bak"));
    // Written through a temporary file that is renamed: nothing else is left in the folder.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files),
              QStringList{QStringLiteral("FtpDomainAliases.LST")});
}
