// Every store used from several threads at once, as the GUI thread and the web administration's
// connection threads do. Run under ThreadSanitizer as well (-DOSTREL_TSAN=ON).

#include "server/uautoban.h"
#include "server/ucache.h"
#include "server/udomainalias.h"
#include "server/ulog.h"
#include "server/usettings.h"
#include "server/uspecialfiles.h"
#include "server/ustatistics.h"
#include "server/uusers.h"
#include "store_test_util.h"

#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// The expected totals below are derived from these: 6 × 150 = 900 connections and sessions, and
// 9000 downloaded bytes.
constexpr int Threads = 6;
constexpr int Rounds = 150;

// Each thread gets its index t. The body is captured by reference, which holds only because every
// thread is joined before RunThreads returns.
template <class Body> void RunThreads(Body body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) threads.emplace_back([t, &body] { body(t); });
    for (auto& th : threads) th.join();
}

class ConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = dir.path() + QLatin1Char('/');
        // The store clock set by SetNow stays until changed, so the system clock is restored
        // before each test.
        storetest::UseSystemClock();
        ServerLogInit();
        CommunicationLogInit();
    }
    QTemporaryDir dir;
    QString folder;
};

} // namespace

TEST_F(ConcurrencyTest, AccountsAndClients) {
    UsersInit();
    ClearMembers();
    // One member per thread, m0 to m5 with passwords pw0 to pw5, so each thread logs in with its
    // own account.
    for (int t = 0; t < Threads; ++t) {
        TFtpUserData d;
        d.user = QStringLiteral("m%1").arg(t);
        d.pass = QStringLiteral("pw%1").arg(t);
        d.HomeAllos.download = true;
        ASSERT_TRUE(AddMember(d));
    }
    std::atomic<int> failures{0};
    RunThreads([&](int t) {
        const QString user = QStringLiteral("m%1").arg(t), pass = QStringLiteral("pw%1").arg(t);
        // A distinct port per thread keeps the client keys apart. RemoveClient must then find its
        // own entry every round, which leaves ActiveClientCount at 0.
        const QString key = QStringLiteral("127.0.0.1:%1").arg(1000 + t);
        for (int i = 0; i < Rounds; ++i) {
            AddClient(QString(), key, QString(), QStringLiteral("CONNECT"));
            if (!MemberLogin(key, user, pass, QStringLiteral("/"), QStringLiteral("LOGIN")))
                ++failures;
            if (!MemberMayGet(key, user, pass, false)) ++failures;
            SetClientAction(key, QStringLiteral("MSG"), QStringLiteral("x"));
            platform::TStringList lines;
            MemberLines(lines, true);
            ClientLines(lines);
            if (t == 0 && i % 30 == 0 && !SaveMembers(folder)) ++failures;
            // Thread 1 keeps adding and deleting "extra", so the member count returns to Threads.
            // UsersLock is held across the lookup and the delete so both happen under one hold of
            // the lock.
            if (t == 1 && i % 10 == 0) {
                TFtpUserData extra;
                extra.user = QStringLiteral("extra");
                extra.pass = QStringLiteral("x");
                AddMember(extra);
                UsersLock lock;
                DeleteMember(FindMemberByName(QStringLiteral("extra")));
            }
            if (!RemoveClient(key)) ++failures;
        }
    });
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ActiveClientCount(), 0);
    EXPECT_EQ(MemberCount(), Threads);
    UsersDone();
}

TEST_F(ConcurrencyTest, SettingsLoginsBansAndSaves) {
    SettingsInit();
    SetMainPath(folder);
    {
        std::lock_guard<std::recursive_mutex> g(Settings.lock);
        Settings.webinterfaceusers = QStringLiteral("admin=secret;");
    }
    ASSERT_TRUE(SaveSettings());
    ASSERT_TRUE(LoadSettings()); // hashes the password
    std::atomic<int> failures{0};
    RunThreads([&](int t) {
        for (int i = 0; i < Rounds; ++i) {
            if (!CheckWebLogin(QStringLiteral("admin"), QStringLiteral("secret"))) ++failures;
            // Each thread bans the same five addresses 10.t.0.0 to 10.t.0.4 over and over.
            // 10.t.0.0 is added in round 0 before it is first checked.
            AddBan(QStringLiteral("10.%1.0.%2").arg(t).arg(i % 5), QStringLiteral("test"));
            if (!IsBanned(QStringLiteral("10.%1.0.0").arg(t))) ++failures;
            UploadBlockedByFilter(QStringLiteral("/a.exe"));
            if (t == 0 && i % 30 == 0 && !SaveSettings()) ++failures;
            (void)GetSettingsCopy();
        }
    });
    EXPECT_EQ(failures.load(), 0);
    // One ";" ends each ban item. Thread count × 5 = 30 shows that repeated bans of an address
    // leave a single item.
    EXPECT_EQ(GetSetting(&TSettingsValues::bannedlist).count(QLatin1Char(';')), Threads * 5);
    SettingsDone();
}

TEST_F(ConcurrencyTest, CountersQueuesAndLists) {
    StatisticsInit();
    AutoBanInit();
    WatchedFilesInit();
    SetCountAll(true);
    ASSERT_TRUE(AddWatchedFile(QStringLiteral("setup.exe")));
    DomainAliasesInit();
    ASSERT_TRUE(AddDomainAlias(QStringLiteral("ftp*"), QStringLiteral("/srv/")));
    ChecksumCacheInit();

    std::atomic<bool> producing{true};
    std::vector<int> lastSeen(Threads, -1);
    std::atomic<int> disorder{0};
    // Reads the server log while the threads write to it. Lines are parsed as "t:i", and each
    // thread's i must arrive in increasing order. The outer condition keeps draining after
    // producing turns false, until the queue is empty.
    std::thread consumer([&] {
        QString text;
        TDateTime time = 0;
        while (producing.load() || TakeServerLogLine(text, time)) {
            while (TakeServerLogLine(text, time)) {
                const int t = text.section(QLatin1Char(':'), 0, 0).toInt();
                const int i = text.section(QLatin1Char(':'), 1, 1).toInt();
                if (i <= lastSeen[t]) ++disorder;
                lastSeen[t] = i;
            }
            std::this_thread::yield();
        }
    });

    RunThreads([&](int t) {
        const QString addr = QStringLiteral("10.0.0.%1").arg(t);
        for (int i = 0; i < Rounds; ++i) {
            AddConnection();
            AddSession();
            AddDownloadedBytes(10);
            (void)OnlinePercent();
            if (t == 0 && i % 50 == 0) SaveStatistics(folder);
            // Every round adds a login for the thread's address. The final check expects all 150
            // per address, so thread 1's AutoBanPurge(1) is expected to drop none of these fresh
            // entries.
            AutoBanAddLogin(addr);
            (void)AutoBanCountLogins(addr, 1);
            if (t == 1) AutoBanPurge(1);
            CountWatchedDownload(QStringLiteral("SETUP.EXE"), addr);
            platform::TStringList lines;
            ListWatchedFiles(lines);
            CountDomainAliasSession(QStringLiteral("ftp1"));
            ListDomainAliases(lines, true);
            AddToServerLog(QStringLiteral("%1:%2").arg(t).arg(i));
            AddToCommunicationLog(QStringLiteral("c"));
            TChecksumCacheItem item;
            item.Filename = QStringLiteral("/srv/%1/%2").arg(t).arg(i % 20);
            item.Size = i;
            QString sum;
            // On a cache miss the item is added and trimmed under one ChecksumCacheLock. This
            // keeps ChecksumCount within ChecksumCacheMaxCount, as checked at the end.
            if (!LookupCachedMd5(item.Filename, sum, item.Size, item.DateTime)) {
                ChecksumCacheLock lock;
                AddChecksumItem(item);
                TrimChecksumCache();
            }
            if (t == 2 && i % 50 == 0) SaveChecksumCache(folder);
        }
    });
    // Set only after every producer is joined, so the consumer's last drain sees all lines.
    producing = false;
    consumer.join();

    EXPECT_EQ(disorder.load(), 0);
    EXPECT_EQ(GetRunConnections(), Threads * Rounds);
    EXPECT_EQ(GetTotalSessions(), Threads * Rounds);
    EXPECT_EQ(GetRunDownloaded(), Threads * Rounds * 10);
    TSpecialfiledata d;
    ASSERT_TRUE(GetWatchedFile(0, d));
    // Downloads named "SETUP.EXE" count toward the watched "setup.exe", one per round of each
    // thread: 900.
    EXPECT_EQ(d.count, Threads * Rounds);
    platform::TStringList lines;
    ListDomainAliases(lines, false);
    EXPECT_EQ(lines.Count(), 1);
    EXPECT_LE(ChecksumCount(), ChecksumCacheMaxCount);
    for (int t = 0; t < Threads; ++t)
        EXPECT_EQ(AutoBanCountLogins(QStringLiteral("10.0.0.%1").arg(t), 0), Rounds);

    // Closed in the reverse order of their Init calls.
    ChecksumCacheDone();
    DomainAliasesDone();
    WatchedFilesDone();
    AutoBanDone();
    StatisticsDone();
}
