// Watched files: download counting with the one-hour filter, averages, the daily count and
// "FtpSpecialFiles.LST".

#include "server/ulog.h"
#include "server/uspecialfiles.h"
#include "store_test_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace storetest;

namespace {

// TDateTime counts in days, so fractions of a day give the time. 10.0 / 24 is 10:00 on Day.
const TDateTime Day = platform::EncodeDate(2026, 3, 10);
// A client is identified by its address together with its port.
const QString Client = QStringLiteral("10.0.0.5:50123");

// Fixture for the watched-file tests. The clock is set to 10:00 on Day and the list is emptied.
// TearDown frees the list and returns to the system clock, so a faked time does not leak into
// other tests.
class WatchedTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = dir.path();
        SetNow(Day + 10.0 / 24);
        WatchedFilesInit();
    }
    void TearDown() override {
        WatchedFilesDone();
        UseSystemClock();
    }
    QString File() const { return folder + QStringLiteral("/FtpSpecialFiles.LST"); }
    // Copies entry i. If GetWatchedFile fails, the test is marked failed, and the
    // default-constructed value is returned.
    static TSpecialfiledata Get(int i) {
        TSpecialfiledata d;
        EXPECT_TRUE(GetWatchedFile(i, d));
        return d;
    }

    QTemporaryDir dir;
    QString folder;
};

} // namespace

// Names are compared without regard to case, both when adding and when counting. A download is not
// counted if the same address-and-port string had a counted download less than an hour before. At
// exactly 60 minutes after it (31 to 91), it counts again. Three of the five steps count.
TEST_F(WatchedTest, OneHourFilterPerClient) {
    ASSERT_TRUE(AddWatchedFile(QStringLiteral("setup.exe")));
    EXPECT_FALSE(AddWatchedFile(QStringLiteral("SETUP.exe")));
    struct Step {
        double minutes; // since the start of the test
        const char* address;
        bool counted;
    } steps[] = {
        {0, "10.0.0.5:50123", true},   {30, "10.0.0.5:50123", false}, // same client within the hour
        {31, "10.0.0.5:50999", true},  // a new control connection counts again
        {90, "10.0.0.5:50999", false}, // 59 minutes after the last counted one
        {91, "10.0.0.5:50999", true},  // one hour after it
    };
    for (const Step& s : steps) {
        SetNow(Day + 10.0 / 24 + s.minutes * Minute);
        EXPECT_EQ(CountWatchedDownload(QStringLiteral("Setup.EXE"), QString::fromLatin1(s.address)),
                  s.counted)
            << s.minutes;
    }
    EXPECT_EQ(Get(0).count, 3);
    EXPECT_FALSE(CountWatchedDownload(QStringLiteral("other.exe"), Client));

    // SetCountAll(true) turns the one-hour filter off. The same client at the same minute is
    // counted again.
    SetCountAll(true);
    EXPECT_TRUE(
        CountWatchedDownload(QStringLiteral("setup.exe"), QStringLiteral("10.0.0.5:50999")));
    EXPECT_EQ(Get(0).count, 4);
}

// The average divides the count by the whole days from the start time to today's midnight. Traced:
// from March 7 18:00 to March 10 00:00 is 2.25 days, truncated to 2, so 10 / 2 = 5.
TEST_F(WatchedTest, AveragePerDayAndTodaysCount) {
    SetNow(platform::EncodeDateTime(2026, 3, 7, 18, 0, 0, 0));
    ASSERT_TRUE(AddWatchedFile(QStringLiteral("a.zip")));
    ASSERT_TRUE(AddWatchedFile(QStringLiteral("b.zip")));
    SetCountAll(true);
    SetNow(Day + 10.0 / 24);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(CountWatchedDownload(QStringLiteral("a.zip"), Client));
    EXPECT_DOUBLE_EQ(Get(0).avgperday, 5.0); // 2.25 days to today's midnight, truncated to 2
    EXPECT_EQ(Get(0).counttoday, 10);

    // Resetting keeps the start time; the next count averages over the whole time.
    ASSERT_TRUE(ResetWatchedFile(QStringLiteral("A.ZIP")));
    EXPECT_EQ(Get(0).count, 0);
    EXPECT_EQ(Get(0).counttoday, 0);
    EXPECT_EQ(Get(0).lastip, QString());
    EXPECT_DOUBLE_EQ(Get(0).starttime, platform::EncodeDateTime(2026, 3, 7, 18, 0, 0, 0));
    // The first counted download after midnight starts a new day.
    SetNow(Day + 1 + 1.0 / 24);
    ASSERT_TRUE(CountWatchedDownload(QStringLiteral("a.zip"), Client));
    EXPECT_EQ(Get(0).counttoday, 1);
    // After the reset the start time is still March 7 18:00. Today's midnight is now March 11,
    // which is 3.25 days later, truncated to 3, so 1 / 3.
    EXPECT_DOUBLE_EQ(Get(0).avgperday, 1.0 / 3.0);

    // Watched since this morning: the average equals the count.
    WatchedFilesInit();
    SetNow(Day + 8.0 / 24);
    ASSERT_TRUE(AddWatchedFile(QStringLiteral("c.zip")));
    SetNow(Day + 9.0 / 24);
    ASSERT_TRUE(CountWatchedDownload(QStringLiteral("c.zip"), Client));
    EXPECT_DOUBLE_EQ(Get(0).avgperday, 1.0);
}

// Numbers in the file use a decimal comma. Loading sets the updated flag. Each listed row joins
// the fields with "||". A lasttime of 0 shows as "-", an empty lastip shows as "-", and the
// average is followed by its start date.
TEST_F(WatchedTest, HandWrittenFileRoundTripsWithBackup) {
    const QString text = QStringLiteral(
        "[specialfiles]\r\ncountall=0\r\nspecialfiles=2\r\n"
        "[specialfile0]\r\nfilename=setup.exe\r\ncount=12\r\nlasttime=46091,5\r\nlastip=10.0.0.5:"
        "50123\r\n"
        "starttime=46000,25\r\navgperday=0,13\r\ntoday=46091\r\ncounttoday=2\r\n"
        "[specialfile1]\r\nfilename=readme.txt\r\ncount=0\r\nlasttime=0\r\nlastip=\r\n"
        "starttime=46091,75\r\navgperday=0\r\ntoday=46091\r\ncounttoday=0\r\n");
    WriteText(File(), text);
    ASSERT_TRUE(LoadWatchedFiles(folder));
    EXPECT_TRUE(TakeWatchedFilesUpdated());
    EXPECT_EQ(Get(0).count, 12);
    platform::TStringList lines;
    ListWatchedFiles(lines);
    EXPECT_EQ(lines[0],
              QStringLiteral(
                  "setup.exe||12||2026-03-10 12:00:00||10.0.0.5:50123||0,13 (2025-12-09)||2||"));
    EXPECT_EQ(lines[1], QStringLiteral("readme.txt||0||-||-||0,00 (2026-03-10)||0||"));
    ASSERT_TRUE(SaveWatchedFiles(folder));
    EXPECT_EQ(ReadText(File()), text);
    EXPECT_EQ(ReadText(File() + QStringLiteral(".bak")), text);

    // Removing an entry leaves its old section, which the next load ignores.
    ASSERT_TRUE(RemoveWatchedFile(QStringLiteral("setup.exe")));
    ASSERT_TRUE(SaveWatchedFiles(folder));
    // After the removal, readme.txt is saved as entry 0 and specialfiles is 1. The old
    // "[specialfile1]" section is still in the file. The backup keeps the two-entry text.
    EXPECT_TRUE(ReadText(File()).contains(QStringLiteral("[specialfile1]\r\nfilename=readme.txt")));
    EXPECT_EQ(ReadText(File() + QStringLiteral(".bak")), text);
    WatchedFilesInit();
    ASSERT_TRUE(LoadWatchedFiles(folder));
    EXPECT_EQ(WatchedFileCount(), 1);
    EXPECT_EQ(Get(0).filename, QStringLiteral("readme.txt"));

    // Only the backup is left: it is loaded.
    QFile::remove(File());
    WatchedFilesInit();
    ASSERT_TRUE(LoadWatchedFiles(folder));
    EXPECT_EQ(WatchedFileCount(), 2);
    // Neither file: an empty list.
    QFile::remove(File());
    QFile::remove(File() + QStringLiteral(".bak"));
    WatchedFilesInit();
    EXPECT_TRUE(LoadWatchedFiles(folder));
    EXPECT_EQ(WatchedFileCount(), 0);
}

// A count that does not parse makes the load fail, and the damaged text is copied unchanged to
// ".corrupt".
TEST_F(WatchedTest, DamagedCountAndSaturation) {
    const QString bad = QStringLiteral("[specialfiles]\r\nspecialfiles=two\r\n");
    WriteText(File(), bad);
    EXPECT_FALSE(LoadWatchedFiles(folder));
    EXPECT_EQ(ReadText(File() + QStringLiteral(".corrupt")), bad);

    WriteText(File(),
              QStringLiteral("[specialfiles]\r\ncountall=1\r\nspecialfiles=1\r\n[specialfile0]\r\n"
                             "filename=a\r\ncount=2147483647\r\ncounttoday=2147483647\r\ntoday="
                             "46091\r\nstarttime=46000\r\n"));
    WatchedFilesInit();
    ASSERT_TRUE(LoadWatchedFiles(folder));
    EXPECT_TRUE(GetCountAll());
    // Counts already at 2147483647 stay at that value when another download is counted.
    ASSERT_TRUE(CountWatchedDownload(QStringLiteral("a"), Client));
    EXPECT_EQ(Get(0).count, 2147483647);
    EXPECT_EQ(Get(0).counttoday, 2147483647);

    // A name with CR or LF is refused, so it cannot add a section of its own to the file.
    EXPECT_FALSE(AddWatchedFile(QStringLiteral("x\r\n[specialfile0]")));
}

// The setup gives c two counts, a one count and b none. By count: cab. By last time: a at 11:00,
// then c at 10:00, then b, which was never counted. By address in ascending order: b with "", a
// with "1", c with "2".
TEST_F(WatchedTest, SortsAreStable) {
    SetCountAll(true);
    for (const char* n : {"b", "a", "c"}) ASSERT_TRUE(AddWatchedFile(QString::fromLatin1(n)));
    CountWatchedDownload(QStringLiteral("c"), QStringLiteral("2"));
    CountWatchedDownload(QStringLiteral("c"), QStringLiteral("2"));
    SetNow(Day + 11.0 / 24);
    CountWatchedDownload(QStringLiteral("a"), QStringLiteral("1"));
    auto names = [] {
        QString s;
        for (int i = 0; i < WatchedFileCount(); ++i) s += Get(i).filename;
        return s;
    };
    SortWatchedFilesByName();
    EXPECT_EQ(names(), QStringLiteral("abc"));
    SortWatchedFilesByCount();
    EXPECT_EQ(names(), QStringLiteral("cab"));
    SortWatchedFilesByTime();
    EXPECT_EQ(names(), QStringLiteral("acb"));
    SortWatchedFilesByAddress();
    EXPECT_EQ(names(), QStringLiteral("bac"));
}

// As in the settings test, a folder under the backup's name makes the copy fail. The save still
// writes readme.txt, and the first log line after the cleared log reports the failed backup.
TEST_F(WatchedTest, FailedBackupStillSavesTheChanges) {
    ASSERT_TRUE(AddWatchedFile(QStringLiteral("setup.exe")));
    ASSERT_TRUE(SaveWatchedFiles(folder));
    // The backup's name is taken by a folder: the copy fails, the save must not.
    ASSERT_TRUE(QDir().mkpath(File() + QStringLiteral(".bak")));
    ASSERT_TRUE(AddWatchedFile(QStringLiteral("readme.txt")));
    ClearServerLog();
    ASSERT_TRUE(SaveWatchedFiles(folder));
    EXPECT_TRUE(ReadText(File()).contains(QStringLiteral("filename=readme.txt")));
    QString line;
    TDateTime when;
    ASSERT_TRUE(TakeServerLogLine(line, when));
    EXPECT_TRUE(line.contains(QStringLiteral("Backup"))) << line.toStdString();
}
