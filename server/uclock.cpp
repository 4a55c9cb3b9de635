#include "server/uclock.h"

#include <atomic>
#include <cmath>
#include <mutex>

namespace {
std::atomic<TDateTime (*)()> TheClock{nullptr};
// Reading the local time goes through the C library's time-zone state; one reader at a time keeps
// that free of races whatever the library does. Innermost lock: it takes no other.
std::mutex ClockLock;
} // namespace

TDateTime StoreNow() {
    auto clock = TheClock.load(std::memory_order_acquire);
    if (clock) return clock();
    std::lock_guard<std::mutex> g(ClockLock);
    return platform::Now();
}

TDateTime StoreToday() {
    return std::floor(StoreNow());
}

void SetStoreClock(TDateTime (*clock)()) {
    TheClock.store(clock, std::memory_order_release);
}
