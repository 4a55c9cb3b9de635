#include "server/uclock.h"

#include <atomic>
#include <cmath>

namespace {
std::atomic<TDateTime (*)()> TheClock{nullptr};
}

TDateTime StoreNow() {
    auto clock = TheClock.load(std::memory_order_acquire);
    return clock ? clock() : platform::Now();
}

TDateTime StoreToday() {
    return std::floor(StoreNow());
}

void SetStoreClock(TDateTime (*clock)()) {
    TheClock.store(clock, std::memory_order_release);
}
