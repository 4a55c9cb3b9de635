// Statistics: "Ostrel.STAT", saturating counters and the online share.

#include "server/ulog.h"
#include "server/ustatistics.h"
#include "store_test_util.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

using namespace storetest;

namespace {

// Fixed start time for the clock; the statistics file stores times as day numbers with a comma
// before the fraction, as 46000,5 in StatText.
const TDateTime T0 = platform::EncodeDateTime(2026, 3, 10, 8, 0, 0, 0);
// TDateTime counts in days, so one hour is a twenty-fourth of one; T0 + 6 * Hour is six hours
// after T0.
constexpr double Hour = 1.0 / 24.0;

class StatisticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = dir.path();
        // The clock is fixed before StatisticsInit so anything the init reads from the clock is
        // T0.
        SetNow(T0);
        StatisticsInit();
        ServerLogInit();
    }
    void TearDown() override {
        StatisticsDone();
        // Hands the clock back so later tests do not run at a fixed T0.
        UseSystemClock();
    }
    QString File() const { return folder + QStringLiteral("/Ostrel.STAT"); }
    // A complete file with every key. Only sessions and bytesread vary, so a test can put a bad
    // value in one slot while the other totals stay 5 connections and 7 bytes written.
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

TEST_F(StatisticsTest, FileRoundTripAndKeysInAnyCaseOrOrder) {
    // The keys in other letter case come ahead of StatText's own lines; the save below writes
    // every key in lower case and in a fixed order, whatever order it read them in.
    WriteText(File(), QStringLiteral("LASTSAVED=46001,75\r\nBytesRead=3\r\n") +
                          StatText(QStringLiteral("4"), QStringLiteral("99")));
    ASSERT_TRUE(LoadStatistics(folder));
    EXPECT_EQ(GetTotalConnections(), 5);
    EXPECT_EQ(GetTotalSessions(), 4);
    EXPECT_EQ(GetTotalDownloaded(), 3); // the first line of a name counts
    EXPECT_EQ(GetRunConnections(), 0);
    AddConnection();
    AddSession();
    AddDownloadedBytes(10);
    AddUploadedBytes(20);
    EXPECT_EQ(GetRunUploaded(), 20);
    // The saved totals are the loaded ones plus this run's adds: 5+1=6 connections, 4+1=5
    // sessions, 3+10=13 bytes read, 7+20=27 written; lastsaved takes the clock's 46002,5.
    SetNow(46002.5);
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
    // Added before the load, so the test can see that the load stops at sessions=many before
    // bytesread=99 could replace the 1000.
    AddDownloadedBytes(1000);
    const QString bad = StatText(QStringLiteral("many"), QStringLiteral("99"));
    WriteText(File(), bad);
    EXPECT_FALSE(LoadStatistics(folder));
    EXPECT_EQ(GetTotalConnections(), 5);   // read before the bad value
    EXPECT_EQ(GetTotalDownloaded(), 1000); // after it: unchanged
    // The damaged file is moved aside as ".corrupt" with its text unchanged, and one server log
    // line reports it.
    EXPECT_FALSE(QFileInfo::exists(File()));
    EXPECT_EQ(ReadText(File() + QStringLiteral(".corrupt")), bad);
    QString line;
    TDateTime t = 0;
    ASSERT_TRUE(TakeServerLogLine(line, t));
    EXPECT_TRUE(line.startsWith(QStringLiteral("- Statistics file damaged, kept as ")));
    // A later save writes a fresh file and leaves the ".corrupt" copy as it was.
    ASSERT_TRUE(SaveStatistics(folder));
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
    // 9223372036854775000 + 1000 passes the 64-bit limit and 2147483647 is the largest signed
    // 32-bit value; the totals keep their loaded values while the run count still goes from 0 to
    // 1.
    AddDownloadedBytes(1000);
    EXPECT_EQ(GetTotalConnections(), 9223372036854775806LL);
    EXPECT_EQ(GetTotalSessions(), 2147483647);
    EXPECT_EQ(GetTotalDownloaded(), 9223372036854775000LL);
    EXPECT_EQ(GetRunConnections(), 1);
    // A sessions value beyond 32 bits is clamped, not cut.
    WriteText(File(),
              QStringLiteral(
                  "connections=0\r\nsessions=4294967297\r\nbytesread=0\r\nbyteswritten=0\r\n"
                  "reset=0\r\nstarted=0\r\ntotalonline=0\r\nonlinestarted=0\r\nlastsaved=0\r\n"));
    // 4294967297 is 2^32 + 1: cut to 32 bits it would read as 1, but the load gives 2147483647.
    ASSERT_TRUE(LoadStatistics(folder));
    EXPECT_EQ(GetTotalSessions(), 2147483647);
}

TEST_F(StatisticsTest, OnlineShare) {
    // Resetting at T0 with the online measurement starts the measured span at T0.
    ResetStatistics(true);
    EXPECT_EQ(OnlinePercent(), 0); // offline, never started
    ServerOnlineChanged(true);
    EXPECT_EQ(OnlinePercent(), 0); // no time measured yet: no division by zero
    SetNow(T0 + 6 * Hour);
    // Six online hours since T0 are now counted.
    ServerOnlineChanged(false);
    EXPECT_EQ(GetLastSaved(), 0); // forces a save
    SetNow(T0 + 24 * Hour);
    EXPECT_EQ(OnlinePercent(), 0); // offline
    ServerOnlineChanged(true);
    SetNow(T0 + 25 * Hour);
    // 6 hours online plus the 1 hour since T0 + 24h, over 25 measured hours: 7 / 25 = 28 %.
    EXPECT_NEAR(OnlinePercent(), 28.0, 1e-6);
    // Resetting with the online measurement while online: 0 until the next start.
    ResetStatistics(true);
    SetNow(T0 + 26 * Hour);
    EXPECT_EQ(OnlinePercent(), 0);
    EXPECT_EQ(GetTotalConnections(), 0);
}

TEST_F(StatisticsTest, PeriodLostByAKilledProgramCountsUpToTheLastSave) {
    // The file holds an online period open since started (T0), a measured span from onlinestarted
    // (T0 - 22h), and a last save at T0 + 2h, after which the program stopped.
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
    // The measured span from T0 - 22h to T0 + 28h is 50 hours; the open period counts from T0 only
    // up to lastsaved, 2 hours, and the new one from T0 + 26h adds 2 more: 4 / 50 = 8 %.
    SetNow(T0 + 28 * Hour);
    // 2 hours before the kill plus 2 hours now, over 50 measured hours.
    EXPECT_NEAR(OnlinePercent(), 4.0 / 50.0 * 100.0, 1e-4);
}
