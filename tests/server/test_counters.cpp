// Statistics ("Ostrel.STAT", saturating counters, online share), autoban counting and purging,
// and the log queues.

#include "server/uautoban.h"
#include "server/ulog.h"
#include "server/ustatistics.h"
#include "store_test_util.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

using namespace storetest;

namespace {

// A fixed instant that the tests set the clock to, so every time in them is an exact offset from
// it.
const TDateTime T0 = platform::EncodeDateTime(2026, 3, 10, 8, 0, 0, 0);
// TDateTime counts in days, so one hour is a twenty-fourth of a day and T0 + 6 * Hour is six hours
// after T0.
constexpr double Hour = 1.0 / 24.0;

// Each test gets its own empty temporary folder, a fake clock at T0, fresh statistics and a fresh
// server log.
class StatisticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = dir.path();
        SetNow(T0);
        StatisticsInit();
        // The server log must be ready because loading a damaged file reports through it, and the
        // damaged-file test takes that line.
        ServerLogInit();
    }
    void TearDown() override {
        StatisticsDone();
        // Restores the real clock so later tests in the same binary do not inherit the fake time.
        UseSystemClock();
    }
    QString File() const { return folder + QStringLiteral("/Ostrel.STAT"); }
    // Builds a complete statistics file with two replaceable values, so a test can put a bad value
    // between keys that load and keys that do not. Decimals in the file use a comma.
    static QString StatText(const QString& sessions, const QString& bytesread) {
        return QStringLiteral("connections=5\r\nsessions=") + sessions +
               QStringLiteral("\r\nbytesread=") + bytesread +
               QStringLiteral("\r\nbyteswritten=7\r\nreset=46000,5\r\nstarted=0\r\n"
                              "totalonline=0,25\r\nonlinestarted=46000\r\nlastsaved=46001,75\r\n");
    }

    QTemporaryDir dir;
    QString folder;
};

} // namespace

// Keys match in any letter case and any order. Of a name given twice, the first line wins, so
// BytesRead=3 beats bytesread=99.
TEST_F(StatisticsTest, FileRoundTripAndKeysInAnyCaseOrOrder) {
    WriteText(File(), QStringLiteral("LASTSAVED=46001,75\r\nBytesRead=3\r\n") +
                          StatText(QStringLiteral("4"), QStringLiteral("99")));
    ASSERT_TRUE(LoadStatistics(folder));
    EXPECT_EQ(GetTotalConnections(), 5);
    EXPECT_EQ(GetTotalSessions(), 4);
    EXPECT_EQ(GetTotalDownloaded(), 3); // the first line of a name counts
    // Run counters start at zero on a load; only the totals come from the file.
    EXPECT_EQ(GetRunConnections(), 0);
    AddConnection();
    AddSession();
    AddDownloadedBytes(10);
    AddUploadedBytes(20);
    EXPECT_EQ(GetRunUploaded(), 20);
    SetNow(46002.5);
    // The save writes totals that include this run: connections 5+1=6, sessions 4+1=5, bytesread
    // 3+10=13 and byteswritten 7+20=27. It uses lower-case keys in a fixed order, and lastsaved
    // becomes the current clock, 46002.5 written as "46002,5".
    ASSERT_TRUE(SaveStatistics(folder));
    EXPECT_EQ(ReadText(File()),
              QStringLiteral("connections=6\r\nsessions=5\r\nbytesread=13\r\nbyteswritten=27\r\n"
                             "reset=46000,5\r\nstarted=0\r\ntotalonline=0,25\r\n"
                             "onlinestarted=46000\r\nlastsaved=46002,5\r\n"));
    EXPECT_DOUBLE_EQ(GetLastSaved(), 46002.5);
    // A folder without the file makes the load fail.
    EXPECT_FALSE(LoadStatistics(folder + QStringLiteral("/missing")));
}

TEST_F(StatisticsTest, BadValueStopsTheLoadAndTheFileIsSetAside) {
    AddDownloadedBytes(1000);
    const QString bad = StatText(QStringLiteral("many"), QStringLiteral("99"));
    WriteText(File(), bad);
    // Keys are applied in file order until "many" fails to parse, so the load stops part way.
    EXPECT_FALSE(LoadStatistics(folder));
    EXPECT_EQ(GetTotalConnections(), 5);   // read before the bad value
    EXPECT_EQ(GetTotalDownloaded(), 1000); // after it: unchanged
    // The damaged file is moved to a ".corrupt" name with its text intact, and nothing is left
    // under the normal name.
    EXPECT_FALSE(QFileInfo::exists(File()));
    EXPECT_EQ(ReadText(File() + QStringLiteral(".corrupt")), bad);
    QString line;
    TDateTime t = 0;
    ASSERT_TRUE(TakeServerLogLine(line, t));
    EXPECT_TRUE(line.startsWith(QStringLiteral("- Statistics file damaged, kept as ")));
    ASSERT_TRUE(SaveStatistics(folder));
    // A later save writes a fresh file and leaves the kept copy as it was.
    EXPECT_EQ(ReadText(File() + QStringLiteral(".corrupt")), bad);
}

TEST_F(StatisticsTest, CountersSaturate) {
    WriteText(
        File(),
        QStringLiteral("connections=9223372036854775806\r\nsessions=2147483647\r\n"
                       "bytesread=9223372036854775000\r\nbyteswritten=0\r\nreset=0\r\nstarted=0\r\n"
                       "totalonline=0\r\nonlinestarted=0\r\nlastsaved=0\r\n"));
    ASSERT_TRUE(LoadStatistics(folder));
    AddConnection();
    AddSession();
    AddDownloadedBytes(1000);
    // Near their maximums the totals stay at the loaded values after the additions, while the run
    // counter below still counts the connection.
    EXPECT_EQ(GetTotalConnections(), 9223372036854775806LL);
    EXPECT_EQ(GetTotalSessions(), 2147483647);
    EXPECT_EQ(GetTotalDownloaded(), 9223372036854775000LL);
    EXPECT_EQ(GetRunConnections(), 1);
    // A sessions value beyond 32 bits is clamped, not cut.
    WriteText(File(),
              QStringLiteral(
                  "connections=0\r\nsessions=4294967297\r\nbytesread=0\r\nbyteswritten=0\r\n"
                  "reset=0\r\nstarted=0\r\ntotalonline=0\r\nonlinestarted=0\r\nlastsaved=0\r\n"));
    ASSERT_TRUE(LoadStatistics(folder));
    // 4294967297 cut to 32 bits would give 1; clamping gives the largest 32-bit value instead.
    EXPECT_EQ(GetTotalSessions(), 2147483647);
}

TEST_F(StatisticsTest, OnlineShare) {
    // Passing true also clears the online measurement.
    ResetStatistics(true);
    EXPECT_EQ(OnlinePercent(), 0); // offline, never started
    ServerOnlineChanged(true);
    EXPECT_EQ(OnlinePercent(), 0); // no time measured yet: no division by zero
    SetNow(T0 + 6 * Hour);
    ServerOnlineChanged(false);
    EXPECT_EQ(GetLastSaved(), 0); // forces a save
    SetNow(T0 + 24 * Hour);
    EXPECT_EQ(OnlinePercent(), 0); // offline
    ServerOnlineChanged(true);
    SetNow(T0 + 25 * Hour);
    // Online from T0 to T0 + 6 h and from T0 + 24 h to T0 + 25 h makes 7 h out of 25 measured
    // hours, which is 28 percent.
    EXPECT_NEAR(OnlinePercent(), 28.0, 1e-6);
    // Resetting with the online measurement while online: 0 until the next start.
    ResetStatistics(true);
    SetNow(T0 + 26 * Hour);
    // Still online, yet the share reads 0 after the reset.
    EXPECT_EQ(OnlinePercent(), 0);
    EXPECT_EQ(GetTotalConnections(), 0);
}

TEST_F(StatisticsTest, PeriodLostByAKilledProgramCountsUpToTheLastSave) {
    // In the file, started holds when the server went online and onlinestarted when measuring
    // began. The period cut off by the kill is lastsaved minus started, 2 h, and the measured time
    // runs from T0 - 22 h to T0 + 28 h, 50 h.
    const TDateTime started = T0, lastsaved = T0 + 2 * Hour;
    WriteText(
        File(),
        QStringLiteral("connections=0\r\nsessions=0\r\nbytesread=0\r\nbyteswritten=0\r\nreset=0\r\n"
                       "started=%1\r\ntotalonline=0\r\nonlinestarted=%2\r\nlastsaved=%3\r\n")
            .arg(platform::DateTimeToNumText(started), platform::DateTimeToNumText(T0 - 22 * Hour),
                 platform::DateTimeToNumText(lastsaved)));
    ASSERT_TRUE(LoadStatistics(folder));
    SetNow(T0 + 26 * Hour);
    ServerOnlineChanged(true);
    SetNow(T0 + 28 * Hour);
    // 2 hours before the kill plus 2 hours now, over 50 measured hours.
    EXPECT_NEAR(OnlinePercent(), 4.0 / 50.0 * 100.0, 1e-4);
}

TEST(AutoBan, CountingAndPurgingAtTheEdgesOfThePeriod) {
    const QString a = QStringLiteral("10.0.0.1");
    SetNow(T0);
    AutoBanInit();
    AutoBanAddLogin(a);
    struct Case {
        double seconds;
        int counted;
    } cases[] = {{0, 1}, {30, 1}, {59.999, 1}, {60, 0}, {90, 0}};
    for (const Case& c : cases) {
        SetNow(T0 + c.seconds * Second);
        EXPECT_EQ(AutoBanCountLogins(a, 1), c.counted) << c.seconds;
        EXPECT_EQ(AutoBanCountLogins(a, 0), 1) << c.seconds; // period 0 counts all
    }
    SetNow(T0 + 60 * Second);
    AutoBanPurge(1); // exactly one period old: kept
    EXPECT_EQ(AutoBanCountLogins(a, 0), 1);
    SetNow(T0 + 90 * Second);
    AutoBanPurge(1);
    // At 90 s the record is older than one period and the purge removes it.
    EXPECT_EQ(AutoBanCountLogins(a, 0), 0);

    // Addresses compare exactly; the lists are separate.
    AutoBanAddLogin(a);
    AutoBanAddLogin(a);
    // Addresses compare as whole strings: neither a longer address with the same prefix nor one
    // with a port attached matches.
    EXPECT_EQ(AutoBanCountLogins(QStringLiteral("10.0.0.10"), 1), 0);
    EXPECT_EQ(AutoBanCountLogins(QStringLiteral("10.0.0.1:2121"), 1), 0);
    // Logins and gets are kept in separate lists, so the two logins add nothing to the gets.
    EXPECT_EQ(AutoBanCountGets(a, 1), 0);
    // Purging with period 0 removes everything not stamped this instant.
    SetNow(T0 + 91 * Second);
    AutoBanAddGet(a);
    // The two logins stamped at 60 s go; the get stamped at this very instant, 91 s, stays.
    AutoBanPurge(0);
    EXPECT_EQ(AutoBanCountLogins(a, 0), 0);
    EXPECT_EQ(AutoBanCountGets(a, 0), 1);
    UseSystemClock();
}

TEST(AutoBan, PurgeKeepsTheYoungerHalfAndRemoveTakesTheOldest) {
    const QString a = QStringLiteral("10.0.0.1"), b = QStringLiteral("10.0.0.2");
    AutoBanInit();
    for (int i = 0; i < 4; ++i) {
        SetNow(T0 + i * 2 * Minute);
        AutoBanAddMkDir(i % 2 ? b : a);
    }
    // Ages at this instant: a's records are 7 and 3 minutes old, b's are 5 and 1.
    SetNow(T0 + 7 * Minute);
    AutoBanPurge(4); // records of 7 and 5 minutes go, 3 and 1 stay
    EXPECT_EQ(AutoBanCountMkDirs(a, 0), 1);
    EXPECT_EQ(AutoBanCountMkDirs(b, 0), 1);
    EXPECT_EQ(AutoBanCountMkDirs(a, 2), 0); // the remaining one of a is 3 minutes old
    AutoBanAddMkDir(a);
    // The removal takes a's 3-minute record and leaves the one added just now, age 0, which period
    // 2 still counts.
    EXPECT_TRUE(AutoBanRemoveMkDir(a)); // the older one
    EXPECT_EQ(AutoBanCountMkDirs(a, 2), 1);
    EXPECT_TRUE(AutoBanRemoveMkDir(a));
    // Removing from an empty list reports false.
    EXPECT_FALSE(AutoBanRemoveMkDir(a));
    AutoBanClear();
    // AutoBanClear empties the lists of every address.
    EXPECT_EQ(AutoBanCountMkDirs(b, 0), 0);
    UseSystemClock();
}

// The queue holds 32 lines: after 33 additions the first is dropped, and each line keeps the time
// it was added.
TEST(LogQueues, KeepTheNewest32InOrder) {
    ServerLogInit();
    for (int i = 1; i <= 33; ++i) {
        SetNow(T0 + i * Second);
        AddToServerLog(QString::number(i));
    }
    QString text = QStringLiteral("keep");
    TDateTime time = -1;
    ASSERT_TRUE(TakeServerLogLine(text, time));
    EXPECT_EQ(text, QStringLiteral("2"));
    EXPECT_DOUBLE_EQ(time, T0 + 2 * Second);
    for (int i = 3; i <= 33; ++i) {
        ASSERT_TRUE(TakeServerLogLine(text, time));
        EXPECT_EQ(text, QString::number(i));
    }
    text = QStringLiteral("keep");
    time = -1;
    // A failed take leaves both output arguments untouched, so callers keep their previous values.
    EXPECT_FALSE(TakeServerLogLine(text, time));
    EXPECT_EQ(text, QStringLiteral("keep"));
    EXPECT_EQ(time, -1);

    CommunicationLogInit();
    for (int i = 0; i < 40; ++i) AddToCommunicationLog(QStringLiteral("x"));
    // Clearing drops all 40 queued lines, so only the line added afterwards is taken.
    ClearCommunicationLog();
    AddToCommunicationLog(QStringLiteral("only"));
    ASSERT_TRUE(TakeCommunicationLogLine(text, time));
    EXPECT_EQ(text, QStringLiteral("only"));
    EXPECT_FALSE(TakeCommunicationLogLine(text, time));
    EXPECT_FALSE(TakeServerLogLine(text, time)); // the queues are separate
    UseSystemClock();
}

TEST(LogQueues, LogTextDropsLineBreaksAndBlanksOtherControlCharacters) {
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"plain text, unchanged: \u00e4\u00f6 \u20ac",
         u"plain text, unchanged: \u00e4\u00f6 \u20ac"},
        {u"RETR a\r\nb", u"RETR ab"},
        {u"a\rb\nc", u"abc"},
        {u"tab\there", u"tab here"},
        {u"esc\x1b[2Jclear", u"esc [2Jclear"},
        {u"del\x7f and next line\x85 c1", u"del  and next line  c1"},
        {u"", u""},
    };
    // CR and LF are removed, joining the text around them. Tab, ESC, DEL and the C1 control NEL
    // each become one space, printable non-ASCII text stays, and empty input gives empty output.
    for (const auto& c : cases)
        EXPECT_EQ(LogText(QString::fromUtf16(c.in)), QString::fromUtf16(c.out))
            << QString::fromUtf16(c.in).toStdString();
    // NUL goes with the line breaks.
    EXPECT_EQ(LogText(QString(QStringLiteral("550 x\r\n")) + QChar(0) + QStringLiteral("y")),
              QStringLiteral("550 xy"));
}
