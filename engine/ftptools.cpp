#include "engine/ftptools.h"

#include <atomic>
#include <ctime>

// ---------------------------------------------------------------------------------------------
// Ticks

namespace {

std::atomic<TTickSource> g_tickSource{nullptr};
std::atomic<uint32_t> g_tickOffset{0};

uint32_t RawTick() {
    if (TTickSource source = g_tickSource.load(std::memory_order_relaxed)) return source();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

// Largest span that TargetTickSecs hands out: half the tick range, less one, so that the
// wrap-aware comparison in TargetReached stays unambiguous.
constexpr uint64_t MaxTargetSpan = 0x7FFFFFFEu;

} // namespace

void SetTickSource(TTickSource source) {
    g_tickSource.store(source, std::memory_order_relaxed);
}

void SetTickOffset(uint32_t offset) {
    g_tickOffset.store(offset, std::memory_order_relaxed);
}

uint32_t GetTick() {
    const uint32_t t = RawTick() + g_tickOffset.load(std::memory_order_relaxed);
    if (t == TickAtOnce || t == TickNever) return 1;
    return t;
}

uint32_t TickDiff(uint32_t start, uint32_t end) {
    if (start == TickAtOnce || start == TickNever) return 0;
    if (start <= end) return end - start;
    return end + (0xFFFFFFFFu - start);
}

uint32_t TicksSince(uint32_t start) {
    return TickDiff(start, GetTick());
}

uint32_t AddTicks(uint32_t tick, uint32_t ms) {
    if (ms <= 0xFFFFFFFFu - tick) return tick + ms;
    return ms - (0xFFFFFFFFu - tick);
}

uint32_t TargetTickSecs(int64_t seconds) {
    if (seconds < 0) return TickAtOnce;
    uint64_t ms = static_cast<uint64_t>(seconds) * 1000u;
    if (seconds > static_cast<int64_t>(MaxTargetSpan) || ms > MaxTargetSpan) ms = MaxTargetSpan;
    const uint32_t target = AddTicks(GetTick(), static_cast<uint32_t>(ms));
    // A target that lands exactly on the last tick before the wrap would read as "never";
    // the clock skips that value, so the next tick it shows is 1.
    if (target == TickNever) return 1;
    return target;
}

bool TargetReached(uint32_t target) {
    if (target == TickNever) return false;
    if (target == TickAtOnce) return true;
    const uint32_t now = GetTick();
    if (now <= 0x7FFFFFFFu) {
        if (target <= now) return true;
        // A target in the upper half while the clock is already in the lower half: it was set
        // shortly before the wrap when it lies less than half the range behind now.
        return target > 0x7FFFFFFFu && TickDiff(target, now) < 0x80000000u;
    }
    return target > 0x7FFFFFFFu && target <= now;
}

// ---------------------------------------------------------------------------------------------
// Parameter scanners

namespace {

bool IsBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

} // namespace

bool IsAlphaNum(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
}

void SkipBlanks(const QString& text, int& pos) {
    if (pos < 1) pos = 1;
    while (pos <= text.size() && IsBlank(text[pos - 1])) ++pos;
}

QString ScanWord(const QString& text, int& pos) {
    SkipBlanks(text, pos);
    const int start = pos;
    while (pos <= text.size() && IsAlphaNum(text[pos - 1])) ++pos;
    return text.mid(start - 1, pos - start);
}

QString ScanArgument(const QString& text, int& pos) {
    SkipBlanks(text, pos);
    if (pos > text.size()) return QString();
    const QChar first = text[pos - 1];
    if (first == QLatin1Char('"') || first == QLatin1Char('\'')) {
        const int open = pos;                              // 1-based position of the opening quote
        const qsizetype close = text.indexOf(first, open); // 0-based search from behind it
        if (close < 0) {
            pos = text.size() + 1;
            return text.mid(open);
        }
        pos = static_cast<int>(close) + 2;
        return text.mid(open, close - open);
    }
    const int start = pos;
    while (pos <= text.size() && !IsBlank(text[pos - 1])) ++pos;
    return text.mid(start - 1, pos - start);
}

int GetLocalBias() {
    const time_t now = time(nullptr);
    tm local{};
    if (localtime_r(&now, &local) == nullptr) return 0;
    // tm_gmtoff is seconds east of UTC (daylight saving included); the bias goes the other way.
    return static_cast<int>(-local.tm_gmtoff / 60);
}

// ---------------------------------------------------------------------------------------------
// Slash converters

QString ToBackslashes(const QString& text) {
    QString result = text;
    result.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return result;
}

QString ToForwardSlashes(const QString& text) {
    QString result = text;
    result.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return result;
}
