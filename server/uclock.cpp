#include "server/uclock.h"

#include <QDateTime>
#include <atomic>
#include <cmath>
#include <ctime>
#include <mutex>

namespace {
std::atomic<TDateTime (*)()> TheClock{nullptr};
// Reading the local time goes through the C library's time-zone state; one reader at a time keeps
// that free of races whatever the library does. Innermost lock: it takes no other.
std::mutex ClockLock;

constexpr qint64 kMsecPerSecond = 1000;
constexpr qint64 kMsecPerDay = 86400000;
constexpr qint64 kUnixEpochDays = 25569; // 1970-01-01 as a TDateTime

// The offset of local time from UTC, taken once per second of UTC: the library checks the
// time-zone file at every conversion, which costs a file-system call each time the stores book
// an event. Offsets change only at whole seconds, so within one second the offset is the same.
// Guarded by ClockLock.
qint64 OffsetSecond = -1;
qint64 OffsetMs = 0;

TDateTime SystemNow() {
    const qint64 utc = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = utc / kMsecPerSecond;
    if (second != OffsetSecond) {
        const time_t t = time_t(second);
        ::tzset(); // a changed time zone counts from the next second on
        tm local{};
        if (::localtime_r(&t, &local) == nullptr) return platform::Now();
        OffsetMs = qint64(local.tm_gmtoff) * kMsecPerSecond;
        OffsetSecond = second;
    }
    const qint64 local = utc + OffsetMs;
    if (local < 0) return platform::Now();
    // Days since 1899-12-30 plus the fraction of the day, as the class library keeps them.
    const qint64 day = local / kMsecPerDay;
    const qint64 msec = local % kMsecPerDay;
    return double(day + kUnixEpochDays) + double(msec) / kMsecPerDay;
}
} // namespace

TDateTime StoreNow() {
    auto clock = TheClock.load(std::memory_order_acquire);
    if (clock) return clock();
    std::lock_guard<std::mutex> g(ClockLock);
    return SystemNow();
}

TDateTime StoreToday() {
    return std::floor(StoreNow());
}

void SetStoreClock(TDateTime (*clock)()) {
    TheClock.store(clock, std::memory_order_release);
}
