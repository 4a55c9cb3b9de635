#pragma once
// Helpers of the store tests: a settable clock, and reading and writing test files as text.

#include "platform/datetime.h"
#include "qt_print.h"
#include "server/uclock.h"
#include "test_files.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <atomic>
#include <ostream>

namespace storetest {

inline std::atomic<double> ClockValue{0};
inline TDateTime TestClock() {
    return ClockValue.load();
}

// Sets the stores' clock to a fixed time (and keeps it there until changed).
inline void SetNow(TDateTime t) {
    ClockValue.store(t);
    SetStoreClock(&TestClock);
}
inline void UseSystemClock() {
    SetStoreClock(nullptr);
}

constexpr double Minute = 1.0 / 1440.0;
constexpr double Second = 1.0 / 86400.0;

using testsupport::ReadFile;
inline QString ReadText(const QString& path) {
    return QString::fromUtf8(ReadFile(path));
}
inline void WriteText(const QString& path, const QString& text) {
    testsupport::WriteFile(path, text.toUtf8());
}

} // namespace storetest
