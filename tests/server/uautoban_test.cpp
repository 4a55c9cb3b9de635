// Autoban: counting and purging at the edges of the period.

#include "server/uautoban.h"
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
