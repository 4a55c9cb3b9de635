// Autoban: counting and purging at the edges of the period.

#include "server/uautoban.h"
#include "server/usettings.h"
#include "store_test_util.h"

#include <gtest/gtest.h>

using namespace storetest;

namespace {

const TDateTime T0 = platform::EncodeDateTime(2026, 3, 10, 8, 0, 0, 0);

} // namespace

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
    EXPECT_EQ(AutoBanCountLogins(a, 0), 0);

    // Addresses compare exactly; the lists are separate.
    AutoBanAddLogin(a);
    AutoBanAddLogin(a);
    EXPECT_EQ(AutoBanCountLogins(QStringLiteral("10.0.0.10"), 1), 0);
    EXPECT_EQ(AutoBanCountLogins(QStringLiteral("10.0.0.1:2121"), 1), 0);
    EXPECT_EQ(AutoBanCountGets(a, 1), 0);
    // Purging with period 0 removes everything not stamped this instant.
    SetNow(T0 + 91 * Second);
    AutoBanAddGet(a);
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
    SetNow(T0 + 7 * Minute);
    AutoBanPurge(4); // records of 7 and 5 minutes go, 3 and 1 stay
    EXPECT_EQ(AutoBanCountMkDirs(a, 0), 1);
    EXPECT_EQ(AutoBanCountMkDirs(b, 0), 1);
    EXPECT_EQ(AutoBanCountMkDirs(a, 2), 0); // the remaining one of a is 3 minutes old
    AutoBanAddMkDir(a);
    EXPECT_TRUE(AutoBanRemoveMkDir(a)); // the older one
    EXPECT_EQ(AutoBanCountMkDirs(a, 2), 1);
    EXPECT_TRUE(AutoBanRemoveMkDir(a));
    EXPECT_FALSE(AutoBanRemoveMkDir(a));
    AutoBanClear();
    EXPECT_EQ(AutoBanCountMkDirs(b, 0), 0);
    UseSystemClock();
}

// The one autoban rule, as the FTP server and the web administration both call it: each kind
// counts in its own list against its own threshold, only when autoban is on and the threshold is
// above 0, and a ban comes with the count passing the threshold.
TEST(AutoBan, TheRuleBansAnAddressWhoseEventsPassTheirKindsThreshold) {
    struct Case {
        const char* what;
        bool autoban;
        int logins, downloads, mkdirs; // thresholds
        TAutoBanKind kind;
        int events;
        int bannedAt; // the first event that bans (1-based); 0: none
    };
    const Case cases[] = {
        {"logins past their threshold", true, 2, 9, 9, TAutoBanKind::Login, 4, 3},
        {"downloads past theirs", true, 9, 1, 9, TAutoBanKind::Download, 3, 2},
        {"directories past theirs", true, 9, 9, 3, TAutoBanKind::Directory, 5, 4},
        {"up to the threshold only", true, 3, 3, 3, TAutoBanKind::Login, 3, 0},
        {"threshold 0 never records", true, 0, 1, 1, TAutoBanKind::Login, 5, 0},
        {"autoban off", false, 1, 1, 1, TAutoBanKind::Download, 5, 0},
    };
    SettingsInit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AutoBanInit();
        {
            std::lock_guard<std::recursive_mutex> g(Settings.lock);
            Settings.autoban = c.autoban;
            Settings.autoban_logins = c.logins;
            Settings.autoban_downloads = c.downloads;
            Settings.autoban_mkdir = c.mkdirs;
            Settings.autoban_minutes = 10;
            Settings.bannedlist.clear();
        }
        const QString addr = QStringLiteral("10.0.0.7");
        for (int i = 1; i <= c.events; ++i) {
            const bool banned = c.bannedAt != 0 && i >= c.bannedAt;
            EXPECT_EQ(AutoBanStep(c.kind, addr, QStringLiteral("autoban (x)")), banned) << i;
            EXPECT_EQ(IsBanned(addr), banned) << i;
        }
        // Events of one kind never count for another, nor for another address.
        const int threshold = c.kind == TAutoBanKind::Login      ? c.logins
                              : c.kind == TAutoBanKind::Download ? c.downloads
                                                                 : c.mkdirs;
        const int recorded = c.autoban && threshold > 0 ? c.events : 0;
        EXPECT_EQ(AutoBanCountLogins(addr, 10), c.kind == TAutoBanKind::Login ? recorded : 0);
        EXPECT_EQ(AutoBanCountGets(addr, 10), c.kind == TAutoBanKind::Download ? recorded : 0);
        EXPECT_EQ(AutoBanCountMkDirs(addr, 10), c.kind == TAutoBanKind::Directory ? recorded : 0);
        EXPECT_FALSE(IsBanned(QStringLiteral("10.0.0.70")));
    }
    SetDefaultSettings();
    AutoBanDone();
    SettingsDone();
}
