// The stores' clock: local time as the system gives it, also right after the time zone changes.

#include "platform/datetime.h"
#include "server/uclock.h"

#include <QThread>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

namespace {

// Seconds between the stores' clock and the class library's reading of the local time.
double SecondsOff() {
    return std::fabs(StoreNow() - platform::Now()) * 86400.0;
}

TEST(StoreClock, FollowsTheLocalTimeAndItsZone) {
    SetStoreClock(nullptr);
    // Zones given by rule, so that no zone file is needed; the clock takes a new zone from the
    // next second on.
    for (const char* zone : {"UTC0", "XYZ-5:45", "ABC+3", "UTC0"}) {
        ASSERT_EQ(::setenv("TZ", zone, 1), 0);
        ::tzset();
        QThread::msleep(1100);
        for (int i = 0; i < 3; ++i) EXPECT_LT(SecondsOff(), 5.0) << zone;
    }
    ::unsetenv("TZ");
    ::tzset();
}

TEST(StoreClock, TestClockReplacesIt) {
    static const TDateTime fixed = platform::EncodeDateTime(2026, 1, 2, 3, 4, 5, 6);
    SetStoreClock([] { return fixed; });
    EXPECT_EQ(StoreNow(), fixed);
    EXPECT_EQ(StoreToday(), std::floor(fixed));
    SetStoreClock(nullptr);
    EXPECT_LT(SecondsOff(), 5.0);
}

} // namespace
