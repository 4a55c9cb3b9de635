// The stateless utility functions of the engine: ticks, parameter scanners, slash converters,
// calendar arithmetic and time stamps, file times, sizes and free space, and the checksums.

#include "engine/ftptools.h"

#include "platform/exception.h"
#include "platform/numtext.h"

#include <QFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>
#include <zlib.h>

// ---------------------------------------------------------------------------------------------
// Ticks

namespace {

// When a source is installed, RawTick reads it instead of the monotonic clock; null means the
// clock. Relaxed loads suffice because only the pointer itself is read.
std::atomic<TTickSource> g_tickSource{nullptr};
// Added to every raw tick by GetTick. The unsigned addition wraps modulo 2^32, so an offset can
// move the clock close to its wrap.
std::atomic<uint32_t> g_tickOffset{0};

uint32_t RawTick() {
    if (TTickSource source = g_tickSource.load(std::memory_order_relaxed)) return source();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The product is formed in 64 bits so that seconds times 1000 cannot overflow. Only the low 32
    // bits are kept by the cast.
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

// The two marker values TickAtOnce and TickNever are never handed out as times. A reading equal to
// either is reported as 1, so the clock skips them and a real tick is never taken for a marker.
uint32_t GetTick() {
    const uint32_t t = RawTick() + g_tickOffset.load(std::memory_order_relaxed);
    if (t == TickAtOnce || t == TickNever) return 1;
    return t;
}

// Elapsed ticks across the wrap. A marker as start gives 0. Example: start 0xFFFFFFF0, end 0x10
// gives 0x10 + 0xF = 31, one less than plain modular subtraction. AddTicks counts the same way, so
// AddTicks(start, TickDiff(start, end)) gives end back.
uint32_t TickDiff(uint32_t start, uint32_t end) {
    if (start == TickAtOnce || start == TickNever) return 0;
    if (start <= end) return end - start;
    return end + (0xFFFFFFFFu - start);
}

uint32_t TicksSince(uint32_t start) {
    return TickDiff(start, GetTick());
}

// Wrapping addition in the same convention as TickDiff. Example: tick 0xFFFFFFF0 plus 31 leaves 15
// of room, so the result is 31 - 15 = 16 = 0x10.
uint32_t AddTicks(uint32_t tick, uint32_t ms) {
    if (ms <= 0xFFFFFFFFu - tick) return tick + ms;
    return ms - (0xFFFFFFFFu - tick);
}

// A negative span gives TickAtOnce, which is already reached. Longer spans are capped at
// MaxTargetSpan (about 24.8 days). Example: 3,000,000 s is 3e9 ms, which is above 0x7FFFFFFE, so
// the cap applies.
uint32_t TargetTickSecs(int64_t seconds) {
    if (seconds < 0) return TickAtOnce;
    uint64_t ms = static_cast<uint64_t>(seconds) * 1000u;
    // Comparing seconds first catches huge inputs whose 64-bit product would wrap around to a
    // small, uncapped value.
    if (seconds > static_cast<int64_t>(MaxTargetSpan) || ms > MaxTargetSpan) ms = MaxTargetSpan;
    const uint32_t target = AddTicks(GetTick(), static_cast<uint32_t>(ms));
    // A target that lands exactly on the last tick before the wrap would read as "never";
    // the clock skips that value, so the next tick it shows is 1.
    if (target == TickNever) return 1;
    return target;
}

// Wrap-aware test. With now in the lower half, a target at or below now is reached, and so is an
// upper-half target less than half the range behind. Example: now 0x100, target 0xFFFFFF00 gives
// TickDiff 0x1FF, so it is reached. With now in the upper half, a lower-half target lies past the
// wrap and is not reached.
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

// Only space and tab count as blanks; other whitespace ends a blank run.
bool IsBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

} // namespace

// ASCII letters and digits only. Non-Latin letters end a word.
bool IsAlphaNum(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
}

// Positions are 1-based; anything below 1 is raised to 1. On return pos is at the first non-blank,
// or at size() + 1 at the end.
void SkipBlanks(const QString& text, int& pos) {
    if (pos < 1) pos = 1;
    while (pos <= text.size() && IsBlank(text[pos - 1])) ++pos;
}

// Returns the run of ASCII letters and digits after any blanks, leaving pos on the first character
// past it. Example: "  ab1-c" from 1 skips to 3, stops at '-' (6) and returns mid(2, 3) = "ab1".
// If no such character follows, the result is empty.
QString ScanWord(const QString& text, int& pos) {
    SkipBlanks(text, pos);
    const int start = pos;
    while (pos <= text.size() && IsAlphaNum(text[pos - 1])) ++pos;
    return text.mid(start - 1, pos - start);
}

// A quoted argument ends at the next copy of the same quote character; there is no escape. An
// unquoted argument ends at a blank. Example: in x "a b" y from 2, the quote is at 3 and the
// closing quote at 0-based index 6. The result is "a b" and pos becomes 8.
QString ScanArgument(const QString& text, int& pos) {
    SkipBlanks(text, pos);
    if (pos > text.size()) return QString();
    const QChar first = text[pos - 1];
    if (first == QLatin1Char('"') || first == QLatin1Char('\'')) {
        const int open = pos;                              // 1-based position of the opening quote
        const qsizetype close = text.indexOf(first, open); // 0-based search from behind it
        // An unclosed quote takes the rest of the text, and pos moves past the end.
        if (close < 0) {
            pos = text.size() + 1;
            return text.mid(open);
        }
        // The 0-based close plus 1 is the quote's 1-based position; one more steps past it.
        pos = static_cast<int>(close) + 2;
        return text.mid(open, close - open);
    }
    // An unquoted argument keeps any quote characters it contains.
    const int start = pos;
    while (pos <= text.size() && !IsBlank(text[pos - 1])) ++pos;
    return text.mid(start - 1, pos - start);
}

// Minutes to add to local time to get UTC, taken for the current moment only. Example: at UTC+2,
// tm_gmtoff is 7200, so the result is -120. It returns 0 when localtime_r fails.
int GetLocalBias() {
    const time_t now = time(nullptr);
    tm local{};
    if (localtime_r(&now, &local) == nullptr) return 0;
    // tm_gmtoff is seconds east of UTC (daylight saving included); the bias goes the other way.
    return static_cast<int>(-local.tm_gmtoff / 60);
}

// ---------------------------------------------------------------------------------------------
// Slash converters

namespace {

// True when the path already has the form ResolveDotSegments gives: absolute, with no empty, "."
// or ".." segment (a trailing "/" is kept).
bool IsResolvedPath(QStringView p) {
    // An empty or relative path never counts as resolved.
    if (p.isEmpty() || p.front() != QLatin1Char('/')) return false;
    const qsizetype n = p.size();
    // Walks the segments between slashes after the leading one. "//" gives a zero-length segment.
    // A trailing slash ends the loop cleanly, and "/" alone passes.
    for (qsizetype start = 1; start < n;) {
        qsizetype end = p.indexOf(QLatin1Char('/'), start);
        if (end < 0) end = n;
        const qsizetype len = end - start;
        if (len == 0) return false;
        // Only "." and ".." reject; names such as "..." or ".x" are ordinary segments.
        if (p[start] == QLatin1Char('.') &&
            (len == 1 || (len == 2 && p[start + 1] == QLatin1Char('.'))))
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

// Example: "a/./b/../c/" yields the parts a, ., b, .., c, which leave a, c, so the result is
// "/a/c/". A ".." at the root is dropped ("/../x" gives "/x"), and an empty path gives "/".
// Backslashes are not separators here.
QString ResolveDotSegments(const QString& path) {
    // Most paths come resolved already: they are given back as they are, without a copy.
    if (IsResolvedPath(path)) return path;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList out;
    for (const QString& p : parts) {
        if (p == QLatin1String(".")) continue;
        if (p == QLatin1String("..")) {
            if (!out.isEmpty()) out.removeLast();
            continue;
        }
        out << p;
    }
    QString r = QLatin1Char('/') + out.join(QLatin1Char('/'));
    // The trailing slash of the input is kept, but not doubled when the result is only "/".
    if (path.endsWith(QLatin1Char('/')) && !r.endsWith(QLatin1Char('/'))) r += QLatin1Char('/');
    return r;
}

// Removes CR, LF and NUL. Scanning first leaves text without them unmodified, so a shared QString
// is not detached.
QString WithoutLineBreaks(QString text) {
    const auto isBreak = [](QChar c) {
        return c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0);
    };
    if (std::any_of(text.cbegin(), text.cend(), isBreak)) text.removeIf(isBreak);
    return text;
}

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

// ---------------------------------------------------------------------------------------------
// Calendar arithmetic on whole days and milliseconds

namespace {

constexpr int64_t MsecsPerDay = 86400000;
constexpr int64_t UnixEpochDays = 25569;  // 1970-01-01 as a TDateTime
constexpr double MinDateTime = -693593.0; // 0001-01-01
constexpr double MaxDateTime = 2958466.0; // 10000-01-01

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // Years are counted from March, so the leap day ends a year, and January and February belong
    // to the year before. Each 400-year era has 146097 days. Example: 1970-01-01 gives y 1969, era
    // 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Subtracting 399 makes the division round down for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

} // namespace

// Inverse of DaysFromCivil. Example: z 0 gives era 4, doe 135080, yoe 369, doy 306, mp 10, which
// is day 1, month 1, year 1970.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    // Subtracting 146096 rounds the era down for days before the era boundary.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

namespace {

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be in 1..12; callers check the month before calling.
int DaysInMonthOf(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

struct TStampParts {
    int year, month, day, hour, minute, second, msec;
};

// Splits a TDateTime into calendar fields (the whole part is the day, the fraction counts
// forward from midnight also for negative values), rounded to the millisecond.
TStampParts SplitDateTime(double dt) {
    // Example: -1.25 is day -1 at 06:00, because the fraction is counted forward with fabs. A
    // fraction that rounds to a full day carries over: 2.9999999999 becomes day 3 at 00:00.
    double dayPart = std::trunc(dt);
    int64_t ms = std::llround(std::fabs(dt - dayPart) * MsecsPerDay);
    if (ms >= MsecsPerDay) {
        ms -= MsecsPerDay;
        dayPart += dt < 0 ? -1 : 1;
    }
    TStampParts p{};
    // Moves from TDateTime day numbers to days since 1970 by subtracting UnixEpochDays.
    CivilFromDays(static_cast<int64_t>(dayPart) - UnixEpochDays, p.year, p.month, p.day);
    p.hour = static_cast<int>(ms / 3600000);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.msec = static_cast<int>(ms % 1000);
    return p;
}

// Milliseconds since 1970-01-01 UTC of a UTC TDateTime (false when out of range).
bool DateTimeToUnixMs(double dt, int64_t& ms) {
    // Converts through calendar fields, so negative TDateTimes are read with the forward fraction.
    // Example: 25569.5 is 1970-01-01 12:00, which is 43200000 ms. Values that are not finite or
    // lie outside the range give false.
    if (!std::isfinite(dt) || dt < MinDateTime || dt >= MaxDateTime) return false;
    const TStampParts p = SplitDateTime(dt);
    ms =
        (DaysFromCivil(p.year, p.month, p.day) * 86400 + p.hour * 3600 + p.minute * 60 + p.second) *
            1000 +
        p.msec;
    return true;
}

// Linear conversion. Example: 43200000 ms gives 25569 + 0.5.
double UnixMsToDateTime(int64_t ms) {
    return static_cast<double>(UnixEpochDays) + static_cast<double>(ms) / MsecsPerDay;
}

// Nanoseconds are cut to whole milliseconds, not rounded.
int64_t TimespecToUnixMs(const struct timespec& ts) {
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Rounds down so that tv_nsec stays in [0, 1e9). Example: -1500 ms gives sec -1 and rest -500,
// which becomes sec -2 and 500,000,000 ns.
struct timespec UnixMsToTimespec(int64_t ms) {
    int64_t sec = ms / 1000;
    int64_t rest = ms % 1000;
    if (rest < 0) {
        rest += 1000;
        --sec;
    }
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(sec);
    ts.tv_nsec = static_cast<long>(rest * 1000000);
    return ts;
}

// Writes the low 16 bits of value in decimal, padded with "0" to width (never cut), and returns
// the end; at most five digits.
char* PutPadded(char* out, int value, int width) {
    // Masking to 16 bits keeps the value at five digits at most, which is what digits[5] holds; -1
    // prints as 65535. Example: 7 at width 2 is "07", and 12345 at width 4 stays "12345".
    unsigned v = static_cast<unsigned>(value) & 0xFFFFu;
    char digits[5];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int i = n; i < width; ++i) *out++ = '0';
    while (n > 0) *out++ = digits[--n];
    return out;
}

QString FormatStampParts(const TStampParts& p) {
    // Seven fields of at most five digits, plus the '.'. The text has the form YYYYMMDDHHMMSS.sss.
    char text[7 * 5 + 1];
    char* end = PutPadded(text, p.year, 4);
    end = PutPadded(end, p.month, 2);
    end = PutPadded(end, p.day, 2);
    end = PutPadded(end, p.hour, 2);
    end = PutPadded(end, p.minute, 2);
    end = PutPadded(end, p.second, 2);
    *end++ = '.';
    end = PutPadded(end, p.msec, 3);
    return QString::fromLatin1(text, end - text);
}

// Reads count decimal digits at 0-based index from; false when one is no digit.
bool ReadDigits(const QString& text, int from, int count, int& value) {
    // The length is not checked here; callers make sure from + count lies inside text.
    value = 0;
    for (int i = from; i < from + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return false;
        value = value * 10 + (c - u'0');
    }
    return true;
}

QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

// UTIME_OMIT leaves the access time as it is, so only the modification time is set. A negative
// descriptor gives false.
bool SetModifiedUnixMs(int fd, int64_t ms) {
    if (fd < 0) return false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = UnixMsToTimespec(ms);
    return ::futimens(fd, times) == 0;
}

bool SetModifiedUnixMs(const QString& path, int64_t ms) {
    if (path.isEmpty()) return false;
    // Opening for writing is the permission test: a file without write access keeps its time.
    // O_NONBLOCK keeps a FIFO without a reader from blocking the caller.
    TFd fd(::open(Native(path).constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // The TFd closes the descriptor when it goes out of scope, also on failure.
    return SetModifiedUnixMs(fd.Get(), ms);
}

// The local time of a TDateTime as Unix milliseconds, by the zone's rules for that date.
bool LocalDateTimeToUnixMs(platform::TDateTime localDateTime, int64_t& ms);

} // namespace

// Opened once with O_PATH (the kernel follows every link in one walk) and named back through
// /proc; realpath() where /proc is not there.
bool CanonicalPath(const QString& path, QString& out) {
    // A path that cannot be opened fails at once, without the realpath fallback.
    const QByteArray native = path.toUtf8();
    const int fd = ::open(native.constData(), O_PATH | O_CLOEXEC);
    if (fd < 0) return false;
    // Room for "/proc/self/fd/" and any int.
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buf[PATH_MAX];
    // readlink does not add a NUL; the count n is used instead.
    const ssize_t n = ::readlink(link, buf, sizeof buf - 1);
    ::close(fd);
    // A failed readlink or a link text without a leading '/' falls back to realpath.
    if (n > 0 && buf[0] == '/') {
        out = QString::fromUtf8(buf, static_cast<qsizetype>(n));
        return true;
    }
    if (!::realpath(native.constData(), buf)) return false;
    out = QString::fromUtf8(buf);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Descriptors

TFd::~TFd() {
    Reset();
}

// Takes the other's descriptor and closes its own. Assigning a TFd to itself changes nothing.
TFd& TFd::operator=(TFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
}

// Closes the descriptor it owns, if any; a negative value means none.
void TFd::Reset(int fd) {
    if (FFd >= 0) ::close(FFd);
    FFd = fd;
}

// ---------------------------------------------------------------------------------------------
// Time-stamp texts and file times

QString ZeroPadNumber(int value, int width) {
    // Masks like PutPadded: 5 at width 2 is "05", and -1 is "65535".
    return QString::number(static_cast<unsigned>(value) & 0xFFFFu)
        .rightJustified(width, QLatin1Char('0'));
}

QString FormatUtcStamp(platform::TDateTime dateTime) {
    return FormatStampParts(SplitDateTime(dateTime));
}

// Adds the bias in days (minutes / 1440) using the current offset, not that of the given date.
// Example: a bias of -120 subtracts 0.0833 days.
platform::TDateTime LocalToUtc(platform::TDateTime localDateTime) {
    return localDateTime + GetLocalBias() / 1440.0;
}

// A path ending in "/" is checked as "path/.", so it names the directory itself. An empty path or
// a failed stat gives an empty text.
QString FileUtcStampText(const QString& path) {
    if (path.isEmpty()) return QString();
    QString p = path;
    if (p.endsWith(QLatin1Char('/'))) p += QLatin1Char('.');
    struct stat st {};
    if (::stat(Native(p).constData(), &st) != 0) return QString();
    return FileUtcStampText(st);
}

QString FileUtcStampText(const struct stat& st) {
    // The file system keeps UTC; no time-zone arithmetic is needed.
    return FormatUtcStamp(UnixMsToDateTime(TimespecToUnixMs(st.st_mtim)));
}

// Uses the zone rules of the given date, through mktime, unlike LocalToUtc.
bool SetFileModifiedLocal(const QString& path, platform::TDateTime localDateTime) {
    int64_t ms = 0;
    return LocalDateTimeToUnixMs(localDateTime, ms) && SetModifiedUnixMs(path, ms);
}

bool SetFileModifiedLocal(int fd, platform::TDateTime localDateTime) {
    int64_t ms = 0;
    return LocalDateTimeToUnixMs(localDateTime, ms) && SetModifiedUnixMs(fd, ms);
}

namespace {

bool LocalDateTimeToUnixMs(platform::TDateTime localDateTime, int64_t& ms) {
    if (!std::isfinite(localDateTime) || localDateTime < MinDateTime ||
        localDateTime >= MaxDateTime)
        return false;
    const TStampParts p = SplitDateTime(localDateTime);
    struct tm t {};
    t.tm_year = p.year - 1900;
    t.tm_mon = p.month - 1;
    t.tm_mday = p.day;
    t.tm_hour = p.hour;
    t.tm_min = p.minute;
    t.tm_sec = p.second;
    t.tm_isdst = -1; // the zone's rules for that date decide
    // mktime returns -1 both on failure and for the valid time one second before the epoch; only
    // errno tells them apart.
    errno = 0;
    const time_t secs = ::mktime(&t);
    if (secs == static_cast<time_t>(-1) && errno != 0) return false;
    ms = static_cast<int64_t>(secs) * 1000 + p.msec;
    return true;
}

} // namespace

// UTC needs no zone rules. A value that is not finite or is out of range gives false and leaves
// the file untouched.
bool SetFileModifiedUtc(const QString& path, platform::TDateTime utcDateTime) {
    int64_t ms = 0;
    if (!DateTimeToUnixMs(utcDateTime, ms)) return false;
    return SetModifiedUnixMs(path, ms);
}

bool SetFileModifiedUtc(int fd, platform::TDateTime utcDateTime) {
    int64_t ms = 0;
    if (!DateTimeToUnixMs(utcDateTime, ms)) return false;
    return SetModifiedUnixMs(fd, ms);
}

// Reads YYYYMMDDHHMMSS with an optional fraction of 1 to 3 digits. It returns 0 for malformed text
// (too short, a non-digit, month or day out of basic range) and -1 for a calendar value that
// cannot exist, such as day 31 in a 30-day month or hour 24.
platform::TDateTime ParseTimeStamp(const QString& text) {
    const int len = static_cast<int>(text.size());
    if (len < 14) return 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    if (!ReadDigits(text, 0, 4, year) || !ReadDigits(text, 4, 2, month) ||
        !ReadDigits(text, 6, 2, day))
        return 0;
    if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
    if (year < 1 || day > DaysInMonthOf(year, month)) return -1;
    if (!ReadDigits(text, 8, 2, hour) || !ReadDigits(text, 10, 2, minute) ||
        !ReadDigits(text, 12, 2, second))
        return 0;
    // The fraction is read only at total lengths 16 to 18: ".5" is 500 ms and ".25" is 250 ms. A
    // lone '.', longer text or other trailing characters leave the milliseconds at 0.
    if (len >= 15 && len <= 18 && text[14] == QLatin1Char('.')) {
        if (len == 16) {
            if (!ReadDigits(text, 15, 1, msec)) return 0;
            msec *= 100;
        } else if (len == 17) {
            if (!ReadDigits(text, 15, 2, msec)) return 0;
            msec *= 10;
        } else if (len == 18) {
            if (!ReadDigits(text, 15, 3, msec)) return 0;
        }
    }
    if (hour > 23 || minute > 59 || second > 59 || msec > 999) return -1;
    const double date = static_cast<double>(DaysFromCivil(year, month, day) + UnixEpochDays);
    const double time = (((hour * 60 + minute) * 60 + second) * 1000.0 + msec) / MsecsPerDay;
    // For days before the TDateTime origin, the time is subtracted. SplitDateTime reads the
    // fraction forward again, so -1.25 is day -1 at 06:00.
    return date >= 0 ? date + time : date - time;
}

platform::TDateTime FileTimeToUtc(uint64_t fileTime) {
    return static_cast<double>(fileTime) / 864000000000.0 - 109205.0;
}

// ---------------------------------------------------------------------------------------------
// Files and volumes

bool FindFileSizeTime(const QString& path, int64_t& size, platform::TDateTime& utcModified) {
    // stat follows links. Directories report size 0. On failure size is -1 and utcModified is left
    // as it was.
    struct stat st {};
    if (path.isEmpty() || ::stat(Native(path).constData(), &st) != 0) {
        size = -1;
        return false;
    }
    size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
    utcModified = UnixMsToDateTime(TimespecToUnixMs(st.st_mtim));
    return true;
}

int64_t FindFileSize(const QString& path) {
    int64_t size = -1;
    platform::TDateTime t = 0;
    FindFileSizeTime(path, size, t);
    return size;
}

namespace {

// Blocks available to unprivileged users times the fragment size. The 128-bit product cannot
// overflow and is clamped to INT64_MAX.
int64_t AvailableBytes(const struct statvfs& vfs) {
    const unsigned __int128 bytes =
        static_cast<unsigned __int128>(vfs.f_bavail) * static_cast<unsigned __int128>(vfs.f_frsize);
    if (bytes > static_cast<unsigned __int128>(INT64_MAX)) return INT64_MAX;
    return static_cast<int64_t>(bytes);
}

} // namespace

// Gives -1 for an empty path or a failed statvfs.
int64_t GetFreeBytes(const QString& path) {
    struct statvfs vfs {};
    if (path.isEmpty() || ::statvfs(Native(path).constData(), &vfs) != 0) return -1;
    return AvailableBytes(vfs);
}

int64_t GetFreeBytes(int fd) {
    struct statvfs vfs {};
    if (fd < 0 || ::fstatvfs(fd, &vfs) != 0) return -1;
    return AvailableBytes(vfs);
}

// ---------------------------------------------------------------------------------------------
// Checksums

namespace {

// Read size of the checksum loop (100 KiB); progress is reported once per full block.
constexpr int64_t ChecksumBlock = 102400;

// O_NONBLOCK keeps a FIFO from blocking the open; FeedFileRange then rejects anything that is not
// a regular file. Failure throws with the errno text.
int OpenForChecksum(const QString& path) {
    const int fd = ::open(Native(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        throw platform::Exception(QStringLiteral("Cannot open file \"%1\". %2")
                                      .arg(path, QString::fromLocal8Bit(strerror(errno))));
    return fd;
}

// Feeds the byte range of the open file (path names it in errors) through update(data,
// length); false when cancelled.
template <typename Update>
bool FeedFileRange(const TFd& fd, const QString& path, const TMD5Progress& progress, void* obj,
                   int64_t startPos, int64_t endPos, Update update) {
    if (fd.Get() < 0)
        throw platform::Exception(QStringLiteral("Cannot open file \"%1\". %2")
                                      .arg(path, QString::fromLocal8Bit(strerror(EBADF))));
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw platform::Exception(
            QStringLiteral("Cannot open file \"%1\". Not a regular file").arg(path));
    const int64_t size = st.st_size;
    // Out-of-range bounds fall back to the whole file. Example: size 1000, start 200, end 0 feeds
    // bytes 200 to 999. A start at or past the end feeds nothing, and the sum of empty input
    // results.
    if (startPos < 0 || startPos >= size) startPos = 0;
    if (endPos <= 0 || endPos > size) endPos = size;

    std::vector<unsigned char> buffer(ChecksumBlock);
    int64_t pos = startPos;
    while (pos < endPos) {
        const int64_t want = std::min(ChecksumBlock, endPos - pos);
        int64_t got = 0;
        while (got < want) {
            // pread leaves the descriptor's file offset unchanged, so a shared descriptor can be
            // summed. Short reads are continued.
            const ssize_t n =
                ::pread(fd.Get(), buffer.data() + got, static_cast<size_t>(want - got),
                        static_cast<off_t>(pos + got));
            if (n < 0 && errno == EINTR) continue;
            // End of file before the range is done means the file shrank; this throws.
            if (n <= 0)
                throw platform::Exception(
                    QStringLiteral("Read error on file \"%1\". %2")
                        .arg(path, n == 0 ? QStringLiteral("The file became shorter")
                                          : QString::fromLocal8Bit(strerror(errno))));
            got += n;
        }
        update(buffer.data(), static_cast<size_t>(want));
        pos += want;
        // Only full blocks poll the callback. Example: 250000 bytes are read as 102400, 102400 and
        // 45200, with progress at 102400 and 204800. Cancelling returns false, and the callers
        // give an empty text.
        if (want == ChecksumBlock && progress) {
            bool cancel = false;
            progress(obj, pos, cancel);
            if (cancel) return false;
        }
    }
    return true;
}

QString HexUpper(const unsigned char* bytes, size_t length) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(length))
            .toHex()
            .toUpper());
}

} // namespace

namespace {

// An empty result means the work was cancelled or the digest could not be finished. MD5 gives 16
// bytes, so 32 upper-case hex digits.
QString Md5Of(const TFd& fd, const QString& path, const TMD5Progress& progress, void* obj,
              int64_t startPos, int64_t endPos) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
        throw platform::Exception(QStringLiteral("MD5 digest not available"));
    const bool done = FeedFileRange(fd, path, progress, obj, startPos, endPos,
                                    [&](const unsigned char* data, size_t length) {
                                        EVP_DigestUpdate(ctx.get(), data, length);
                                    });
    if (!done) return QString();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return QString();
    return HexUpper(digest, length);
}

QString Crc32Of(const TFd& fd, const QString& path, const TMD5Progress& progress, void* obj,
                int64_t startPos, int64_t endPos) {
    // Starts from zlib's initial CRC value. The result is eight upper-case hex digits,
    // zero-padded: 0xABC becomes "00000ABC".
    uLong crc = crc32(0L, Z_NULL, 0);
    const bool done = FeedFileRange(fd, path, progress, obj, startPos, endPos,
                                    [&](const unsigned char* data, size_t length) {
                                        crc = crc32(crc, data, static_cast<uInt>(length));
                                    });
    if (!done) return QString();
    return QStringLiteral("%1")
        .arg(static_cast<qulonglong>(crc & 0xFFFFFFFFu), 8, 16, QLatin1Char('0'))
        .toUpper();
}

} // namespace

QString FileMd5Text(const QString& path, unsigned openMode, const TMD5Progress& progress, void* obj,
                    int64_t startPos, int64_t endPos) {
    (void)openMode; // always opened read-only
    // The TFd closes the file on return and on any exception the summing throws.
    const TFd fd(OpenForChecksum(path));
    return Md5Of(fd, path, progress, obj, startPos, endPos);
}

QString FileCrc32Text(const QString& path, unsigned openMode, const TMD5Progress& progress,
                      void* obj, int64_t startPos, int64_t endPos) {
    (void)openMode; // always opened read-only
    const TFd fd(OpenForChecksum(path));
    return Crc32Of(fd, path, progress, obj, startPos, endPos);
}

// Uses the caller's descriptor without closing it.
QString FileMd5Text(const TFd& fd, const QString& path, const TMD5Progress& progress, void* obj,
                    int64_t startPos, int64_t endPos) {
    return Md5Of(fd, path, progress, obj, startPos, endPos);
}

QString FileCrc32Text(const TFd& fd, const QString& path, const TMD5Progress& progress, void* obj,
                      int64_t startPos, int64_t endPos) {
    return Crc32Of(fd, path, progress, obj, startPos, endPos);
}

// Identity made of device, inode, size, modification time and status-change time.
TFileIdentity TFileIdentity::Of(const struct stat& st) {
    TFileIdentity id;
    id.Device = st.st_dev;
    id.Inode = st.st_ino;
    id.Size = static_cast<int64_t>(st.st_size);
    id.Modified = st.st_mtim;
    id.Changed = st.st_ctim;
    return id;
}

TFileIdentity TFileIdentity::Of(int fd) {
    struct stat st {};
    // A bad descriptor or a failed fstat gives a default identity.
    if (fd < 0 || ::fstat(fd, &st) != 0) return {};
    return Of(st);
}

// Besides SameFile, size and both times must match to the nanosecond. Any write or metadata change
// that moves the change time makes the identities unequal.
bool TFileIdentity::operator==(const TFileIdentity& other) const {
    auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return SameFile(other) && Size == other.Size && same(Modified, other.Modified) &&
           same(Changed, other.Changed);
}

// ---------------------------------------------------------------------------------------------
// Texts

QString ErrorText(const std::exception& e) {
    // A platform::Exception gives its own message; any other exception gives what() read as UTF-8.
    if (const auto* pe = dynamic_cast<const platform::Exception*>(&e)) return pe->Message();
    return QString::fromUtf8(e.what());
}

// EMFILE is the process limit and ENFILE the system limit.
bool OutOfDescriptors(int err) {
    return err == EMFILE || err == ENFILE;
}

EOutOfDescriptors::EOutOfDescriptors(int err)
    : platform::Exception(QString::fromLocal8Bit(strerror(err))) {}

// Only the two descriptor-limit errors throw; any other value returns for the caller to handle.
void RaiseIfOutOfDescriptors(int err) {
    if (OutOfDescriptors(err)) throw EOutOfDescriptors(err);
}

// The reply carries the strerror text of the error, for example that of EMFILE.
QString OutOfDescriptorsReply(const EOutOfDescriptors& e) {
    return QStringLiteral("451 Requested action aborted: ") + e.Message() +
           QStringLiteral(", try again later.");
}

// Keeps about three significant digits. Examples: 500 is "500", 1536 is "1.50K", 15360 is "15.0K",
// 153600 is "150K", and 100 GiB or more has no decimals. Negative values match no branch and print
// as plain numbers.
QString FormatSizeText(int64_t bytes) {
    const double x = static_cast<double>(bytes);
    constexpr double G = 1073741824.0, M = 1048576.0, K = 1024.0;
    double value = x;
    int decimals = 0;
    const char* unit = "";
    if (x / 100 >= G) {
        value = x / G, decimals = 0, unit = "G";
    } else if (x / 10 >= G) {
        value = x / G, decimals = 1, unit = "G";
    } else if (x >= G) {
        value = x / G, decimals = 2, unit = "G";
    } else if (x >= 104857600.0) {
        value = x / M, decimals = 0, unit = "M";
    } else if (x >= 10485760.0) {
        value = x / M, decimals = 1, unit = "M";
    } else if (x >= M) {
        value = x / M, decimals = 2, unit = "M";
    } else if (x >= 102400.0) {
        value = x / K, decimals = 0, unit = "K";
    } else if (x >= 10240.0) {
        value = x / K, decimals = 1, unit = "K";
    } else if (x >= K) {
        value = x / K, decimals = 2, unit = "K";
    }
    QString text = QString::number(value, 'f', decimals);
    // The '.' from QString::number is swapped for the platform's decimal separator.
    text.replace(QLatin1Char('.'), platform::DecimalSeparator());
    return text + QLatin1String(unit);
}

// ---------------------------------------------------------------------------------------------
// Small parsing helpers of the command handlers

bool IsBlankChar(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool IsDigitChar(QChar c) {
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// Skips leading spaces (not tabs). The sign comes from the first sign character only, and any
// further '+' or '-' is skipped: "-+5" is -5 and "+-5" is 5. Reading stops at the first non-digit,
// and no digits give 0.
int ReadSignedInt(const QString& text) {
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text[i] == QLatin1Char(' ')) ++i;
    const bool negative = i < n && text[i] == QLatin1Char('-');
    while (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) ++i;
    int64_t value = 0;
    for (; i < n && IsDigitChar(text[i]); ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
        // Capping at 2^31 keeps long digit strings from overflowing, while "-2147483648" stays
        // exact.
        if (value > static_cast<int64_t>(INT32_MAX) + 1)
            value = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative) return static_cast<int>(-value);
    // Positive values clamp to INT32_MAX, and negatives down to INT32_MIN.
    return static_cast<int>(std::min<int64_t>(value, INT32_MAX));
}
