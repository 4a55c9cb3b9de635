#include "engine/ftptools.h"

#include "platform/exception.h"
#include "platform/numtext.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <zlib.h>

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

namespace {

// True when the path already has the form ResolveDotSegments gives: absolute, with no empty, "."
// or ".." segment (a trailing "/" is kept).
bool IsResolvedPath(QStringView p) {
    if (p.isEmpty() || p.front() != QLatin1Char('/')) return false;
    const qsizetype n = p.size();
    for (qsizetype start = 1; start < n;) {
        qsizetype end = p.indexOf(QLatin1Char('/'), start);
        if (end < 0) end = n;
        const qsizetype len = end - start;
        if (len == 0) return false;
        if (p[start] == QLatin1Char('.') &&
            (len == 1 || (len == 2 && p[start + 1] == QLatin1Char('.'))))
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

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
    if (path.endsWith(QLatin1Char('/')) && !r.endsWith(QLatin1Char('/'))) r += QLatin1Char('/');
    return r;
}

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
constexpr int64_t UnixEpochDays = 25569;            // 1970-01-01 as a TDateTime
constexpr int64_t FileTimeUnixOffset = 11644473600; // seconds from 1601-01-01 to 1970-01-01
constexpr double MinDateTime = -693593.0;           // 0001-01-01
constexpr double MaxDateTime = 2958466.0;           // 10000-01-01

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

} // namespace

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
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
    double dayPart = std::trunc(dt);
    int64_t ms = std::llround(std::fabs(dt - dayPart) * MsecsPerDay);
    if (ms >= MsecsPerDay) {
        ms -= MsecsPerDay;
        dayPart += dt < 0 ? -1 : 1;
    }
    TStampParts p{};
    CivilFromDays(static_cast<int64_t>(dayPart) - UnixEpochDays, p.year, p.month, p.day);
    p.hour = static_cast<int>(ms / 3600000);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.msec = static_cast<int>(ms % 1000);
    return p;
}

// Milliseconds since 1970-01-01 UTC of a UTC TDateTime (false when out of range).
bool DateTimeToUnixMs(double dt, int64_t& ms) {
    if (!std::isfinite(dt) || dt < MinDateTime || dt >= MaxDateTime) return false;
    const TStampParts p = SplitDateTime(dt);
    ms =
        (DaysFromCivil(p.year, p.month, p.day) * 86400 + p.hour * 3600 + p.minute * 60 + p.second) *
            1000 +
        p.msec;
    return true;
}

double UnixMsToDateTime(int64_t ms) {
    return static_cast<double>(UnixEpochDays) + static_cast<double>(ms) / MsecsPerDay;
}

int64_t TimespecToUnixMs(const struct timespec& ts) {
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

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
    return SetModifiedUnixMs(fd.Get(), ms);
}

// The local time of a TDateTime as Unix milliseconds, by the zone's rules for that date.
bool LocalDateTimeToUnixMs(platform::TDateTime localDateTime, int64_t& ms);

} // namespace

// Opened once with O_PATH (the kernel follows every link in one walk) and named back through
// /proc; realpath() where /proc is not there.
bool CanonicalPath(const QString& path, QString& out) {
    const QByteArray native = path.toUtf8();
    const int fd = ::open(native.constData(), O_PATH | O_CLOEXEC);
    if (fd < 0) return false;
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(link, buf, sizeof buf - 1);
    ::close(fd);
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

TFd& TFd::operator=(TFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
}

void TFd::Reset(int fd) {
    if (FFd >= 0) ::close(FFd);
    FFd = fd;
}

// ---------------------------------------------------------------------------------------------
// Time-stamp texts and file times

QString ZeroPadNumber(int value, int width) {
    return QString::number(static_cast<unsigned>(value) & 0xFFFFu)
        .rightJustified(width, QLatin1Char('0'));
}

QString FormatUtcStamp(platform::TDateTime dateTime) {
    return FormatStampParts(SplitDateTime(dateTime));
}

platform::TDateTime LocalToUtc(platform::TDateTime localDateTime) {
    return localDateTime + GetLocalBias() / 1440.0;
}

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
    errno = 0;
    const time_t secs = ::mktime(&t);
    if (secs == static_cast<time_t>(-1) && errno != 0) return false;
    ms = static_cast<int64_t>(secs) * 1000 + p.msec;
    return true;
}

} // namespace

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
    return date >= 0 ? date + time : date - time;
}

platform::TDateTime FileTimeToUtc(uint64_t fileTime) {
    return static_cast<double>(fileTime) / 864000000000.0 - 109205.0;
}

// ---------------------------------------------------------------------------------------------
// Files and volumes

bool FindFileSizeTime(const QString& path, int64_t& size, platform::TDateTime& utcModified) {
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

int64_t AvailableBytes(const struct statvfs& vfs) {
    const unsigned __int128 bytes =
        static_cast<unsigned __int128>(vfs.f_bavail) * static_cast<unsigned __int128>(vfs.f_frsize);
    if (bytes > static_cast<unsigned __int128>(INT64_MAX)) return INT64_MAX;
    return static_cast<int64_t>(bytes);
}

} // namespace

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

constexpr int64_t ChecksumBlock = 102400;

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
    if (startPos < 0 || startPos >= size) startPos = 0;
    if (endPos <= 0 || endPos > size) endPos = size;

    std::vector<unsigned char> buffer(ChecksumBlock);
    int64_t pos = startPos;
    while (pos < endPos) {
        const int64_t want = std::min(ChecksumBlock, endPos - pos);
        int64_t got = 0;
        while (got < want) {
            const ssize_t n =
                ::pread(fd.Get(), buffer.data() + got, static_cast<size_t>(want - got),
                        static_cast<off_t>(pos + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                throw platform::Exception(
                    QStringLiteral("Read error on file \"%1\". %2")
                        .arg(path, n == 0 ? QStringLiteral("The file became shorter")
                                          : QString::fromLocal8Bit(strerror(errno))));
            got += n;
        }
        update(buffer.data(), static_cast<size_t>(want));
        pos += want;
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
    const TFd fd(OpenForChecksum(path));
    return Md5Of(fd, path, progress, obj, startPos, endPos);
}

QString FileCrc32Text(const QString& path, unsigned openMode, const TMD5Progress& progress,
                      void* obj, int64_t startPos, int64_t endPos) {
    (void)openMode; // always opened read-only
    const TFd fd(OpenForChecksum(path));
    return Crc32Of(fd, path, progress, obj, startPos, endPos);
}

QString FileMd5Text(int fd, const QString& path, const TMD5Progress& progress, void* obj,
                    int64_t startPos, int64_t endPos) {
    const TFd own(fd);
    return Md5Of(own, path, progress, obj, startPos, endPos);
}

QString FileCrc32Text(int fd, const QString& path, const TMD5Progress& progress, void* obj,
                      int64_t startPos, int64_t endPos) {
    const TFd own(fd);
    return Crc32Of(own, path, progress, obj, startPos, endPos);
}

// ---------------------------------------------------------------------------------------------
// Directory scan

namespace {

// Whether the mask matches every name ("*.*" does, as "*").
bool MatchesEveryName(const QString& mask) {
    return mask == QLatin1String("*.*") || mask == QLatin1String("*");
}

// Windows-style wildcard match: "*" any run, "?" one character, all else literal.
bool MatchMask(const QString& mask, const QString& name) {
    if (MatchesEveryName(mask)) return true;
    qsizetype m = 0, n = 0, starM = -1, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == QLatin1Char('?') || mask[m] == name[n])) {
            ++m;
            ++n;
        } else if (m < mask.size() && mask[m] == QLatin1Char('*')) {
            starM = m++;
            starN = n;
        } else if (starM >= 0) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == QLatin1Char('*')) ++m;
    return m == mask.size();
}

uint64_t ToFileTime(const struct statx_timestamp& ts) {
    const int64_t secs = ts.tv_sec + FileTimeUnixOffset;
    if (secs < 0) return 0;
    return static_cast<uint64_t>(secs) * 10000000u + ts.tv_nsec / 100u;
}

int PackDosTime(int64_t unixSecs) {
    const time_t t = static_cast<time_t>(unixSecs);
    struct tm lt {};
    if (::localtime_r(&t, &lt) == nullptr) return 0;
    const int year = lt.tm_year + 1900;
    if (year < 1980 || year > 2107) return 0;
    const uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) |
                          (static_cast<uint32_t>(lt.tm_mon + 1) << 5) |
                          static_cast<uint32_t>(lt.tm_mday);
    const uint32_t time = (static_cast<uint32_t>(lt.tm_hour) << 11) |
                          (static_cast<uint32_t>(lt.tm_min) << 5) |
                          static_cast<uint32_t>(lt.tm_sec / 2);
    return static_cast<int>((date << 16) | time);
}

// A name that begins with "." other than "." and "..".
bool IsHiddenName(std::string_view name) {
    return name.size() > 1 && name[0] == '.' && name != "..";
}
bool IsHiddenName(const QString& name) {
    return name.size() > 1 && name[0] == QLatin1Char('.') && name != QLatin1String("..");
}

// The folder part of "directory/mask" (up to and including the last "/"; "./" when there is
// none) and the mask ("*.*" when empty).
void SplitPathMask(const QString& pathWithMask, QString& dirPath, QString& mask) {
    const qsizetype slash = pathWithMask.lastIndexOf(QLatin1Char('/'));
    dirPath = pathWithMask.left(slash + 1);
    if (dirPath.isEmpty()) dirPath = QStringLiteral("./");
    mask = pathWithMask.mid(slash + 1);
    if (mask.isEmpty()) mask = QStringLiteral("*.*");
}

// Status of an entry (of the link's target when a link resolves); the name is the caller's.
void FillSearchStatus(TFtpSearchRec& rec, bool hiddenName, const struct statx& self,
                      const struct statx* target) {
    const struct statx& info = target ? *target : self;
    rec.Mode = info.stx_mode;
    const bool isDir = S_ISDIR(info.stx_mode);
    rec.Size = isDir ? 0 : static_cast<int64_t>(info.stx_size);
    rec.Attr = 0;
    if (isDir) rec.Attr |= TFtpSearchRec::faDirectory;
    if (S_ISLNK(self.stx_mode)) rec.Attr |= TFtpSearchRec::faSymLink;
    if (!(info.stx_mode & S_IWUSR)) rec.Attr |= TFtpSearchRec::faReadOnly;
    if (hiddenName) rec.Attr |= TFtpSearchRec::faHidden;
    rec.LastWriteTime = ToFileTime(info.stx_mtime);
    rec.CreationTime =
        (info.stx_mask & STATX_BTIME) ? ToFileTime(info.stx_btime) : rec.LastWriteTime;
    rec.Time = PackDosTime(info.stx_mtime.tv_sec);
}

void FillSearchRec(TFtpSearchRec& rec, const QString& name, const struct statx& self,
                   const struct statx* target) {
    rec.Name = name;
    FillSearchStatus(rec, IsHiddenName(name), self, target);
}

// The status of an entry and, when it is a link that resolves, of its target.
struct TEntryStat {
    struct statx self;
    struct statx target;
};
enum TEntryState : unsigned char { esGone, esFound, esResolved };

TEntryState ReadEntryStat(int dirFd, const char* name, TEntryStat& st) {
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st.self) != 0)
        return esGone; // gone meanwhile
    if (S_ISLNK(st.self.stx_mode) &&
        ::statx(dirFd, name, 0, STATX_BASIC_STATS | STATX_BTIME, &st.target) == 0)
        return esResolved;
    return esFound;
}

// Runs range(from, to) over [0, count): a large folder has its status read by up to four
// threads, as each read is a system call of its own.
void ForEachRange(size_t count, bool parallel, const std::function<void(size_t, size_t)>& range) {
    constexpr size_t kPerThread = 1024;
    const size_t threads =
        parallel ? std::min<size_t>({size_t(4), std::max(1u, std::thread::hardware_concurrency()),
                                     count / kPerThread})
                 : 1;
    if (threads <= 1) {
        range(0, count);
        return;
    }
    std::vector<std::thread> pool;
    const size_t chunk = (count + threads - 1) / threads;
    try {
        for (size_t t = 1; t < threads; ++t)
            pool.emplace_back(range, std::min(count, t * chunk), std::min(count, (t + 1) * chunk));
    } catch (...) {
        // No more threads to be had: the rest is read here.
        for (auto& th : pool) th.join();
        range(pool.size() * chunk + chunk, count);
        pool.clear();
    }
    range(0, std::min(count, chunk));
    for (auto& th : pool) th.join();
}

// Sort keys are compared unit by unit (UTF-16 code units) with "a"-"z" folded to upper case.
// They are folded once into one buffer, in a form whose bytes compare like the units (one byte
// per unit when all are ASCII, else two in big-endian order), so that the sort compares bytes.
void AppendFoldedKey(std::string& arena, QStringView units, bool ascii) {
    for (const QChar q : units) {
        char16_t c = q.unicode();
        if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
        if (!ascii) arena.push_back(static_cast<char>(c >> 8));
        arena.push_back(static_cast<char>(c & 0xFF));
    }
}

void AppendFoldedAsciiKey(std::string& arena, std::string_view name) {
    const size_t at = arena.size();
    arena.resize(at + name.size());
    char* out = arena.data() + at;
    for (const char c : name) *out++ = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
}

// An entry to be sorted: the first sixteen bytes of its key as two numbers, and its index.
struct TOrder {
    uint64_t head[2];
    uint32_t index;
};

bool HeadLess(const TOrder& a, const TOrder& b) {
    if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
    if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
    return a.index < b.index;
}

// Sorts by the sixteen bytes and then the index: one counting pass at the first byte position
// (from pos on) where the entries of a group differ, group by group; bytes that every entry of
// a group shares cost one look, and small groups are sorted in place.
void SortHeads(TOrder* a, TOrder* spare, size_t n, int pos) {
    if (n <= 32) {
        for (size_t i = 1; i < n; ++i)
            for (size_t j = i; j > 0 && HeadLess(a[j], a[j - 1]); --j) std::swap(a[j], a[j - 1]);
        return;
    }
    uint64_t differ[2] = {0, 0};
    for (size_t i = 1; i < n; ++i) {
        differ[0] |= a[i].head[0] ^ a[0].head[0];
        differ[1] |= a[i].head[1] ^ a[0].head[1];
    }
    auto differsAt = [&differ](int p) {
        return ((differ[p / 8] >> (8 * (7 - p % 8))) & 0xFF) != 0;
    };
    while (pos < 16 && !differsAt(pos)) ++pos;
    if (pos == 16) {
        // All sixteen bytes alike: the index decides.
        std::sort(a, a + n, HeadLess);
        return;
    }
    const int shift = 8 * (7 - pos % 8);
    auto byteOf = [&](const TOrder& o) { return (o.head[pos / 8] >> shift) & 0xFF; };
    std::array<uint32_t, 257> start{}; // start[b + 1] counts the entries of byte b first
    for (size_t i = 0; i < n; ++i) ++start[byteOf(a[i]) + 1];
    for (size_t b = 1; b <= 256; ++b) start[b] += start[b - 1];
    std::array<uint32_t, 256> next;
    std::copy(start.begin(), start.end() - 1, next.begin());
    for (size_t i = 0; i < n; ++i) spare[next[byteOf(a[i])]++] = a[i];
    std::copy(spare, spare + n, a);
    for (size_t b = 0; b < 256; ++b)
        if (start[b + 1] - start[b] > 1)
            SortHeads(a + start[b], spare + start[b], start[b + 1] - start[b], pos + 1);
}

// Sorts the indices 0..count-1 by their folded keys, which appendKey(i, arena) appends to the
// arena (keyBytes in all, a hint for its room); equal keys keep their index order. False when a
// stop request came during the sort.
template <class AppendKey>
bool SortByFoldedKeys(size_t count, size_t keyBytes, AppendKey&& appendKey,
                      const TMD5Progress& progress, void* obj, std::vector<uint32_t>& order) {
    std::string arena;
    arena.reserve(keyBytes);
    std::vector<std::pair<size_t, size_t>> spans; // offset and length in the arena
    spans.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = arena.size();
        appendKey(i, arena);
        spans.emplace_back(at, arena.size() - at);
    }
    // The key's first sixteen bytes (zero-padded; no unit of a key is zero) as two numbers
    // beside the index put the entries in order by a radix sort from the first byte on, which
    // passes over a byte that all keys of a group share (a folder's names mostly share a
    // beginning); only keys that tie on all sixteen bytes and are longer are compared further.
    std::vector<TOrder> sorted(count);
    for (uint32_t n = 0; n < count; ++n) {
        const std::string_view key(arena.data() + spans[n].first, spans[n].second);
        TOrder& o = sorted[n];
        o = TOrder{{0, 0}, n};
        for (size_t i = 0; i < 16; ++i)
            o.head[i / 8] =
                (o.head[i / 8] << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
    }
    auto keyOf = [&](uint32_t n) {
        return std::string_view(arena.data() + spans[n].first, spans[n].second);
    };
    auto cancelled = [&] {
        bool cancel = false;
        if (progress) progress(obj, static_cast<int64_t>(count), cancel);
        return cancel;
    };
    if (count > 0x40000 && cancelled()) return false;
    std::vector<TOrder> spare(count);
    SortHeads(sorted.data(), spare.data(), count, 0);
    // Runs that tie on the sixteen bytes: longer keys decide, then the index (which already
    // ordered the run, so a run of equal keys is in place).
    struct TSortStopped {};
    uint32_t compares = 0;
    try {
        for (size_t from = 0; from < count;) {
            size_t to = from + 1;
            while (to < count && sorted[to].head[0] == sorted[from].head[0] &&
                   sorted[to].head[1] == sorted[from].head[1])
                ++to;
            bool longer = false;
            for (size_t i = from; i < to && !longer; ++i)
                longer = spans[sorted[i].index].second > 16;
            if (to - from > 1 && longer)
                std::sort(sorted.begin() + std::ptrdiff_t(from),
                          sorted.begin() + std::ptrdiff_t(to),
                          [&](const TOrder& x, const TOrder& y) {
                              if (++compares == 0x40000) {
                                  compares = 0;
                                  if (cancelled()) throw TSortStopped{};
                              }
                              const int c = keyOf(x.index).compare(keyOf(y.index));
                              return c != 0 ? c < 0 : x.index < y.index;
                          });
            from = to;
        }
    } catch (const TSortStopped&) {
        return false;
    }
    order.clear();
    order.reserve(sorted.size());
    for (const TOrder& o : sorted) order.push_back(o.index);
    return true;
}

struct TDirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

struct TScanContext {
    QString mask;
    bool recurse = false;
    bool includeHidden = false;
    const TMD5Progress* progress = nullptr;
    void* obj = nullptr;
    TFtpFileRecs* recs = nullptr;
    int baseLen = 0;
    bool namesOnly = false; // the kind of an entry from the directory itself where it is known
    bool exactName = false; // the mask names one entry of one folder
    TDirScanLimits* limits = nullptr;
    int64_t dirsEntered = 0; // count against the entry limit, so a tree of empty folders ends too
    int64_t textChars = 0;   // characters of names and paths held so far
    std::set<std::pair<dev_t, ino_t>> visited; // directories entered: a loop is entered once
};

// A directory still to be read: its path below the scanned one, one name per level.
struct TPendingDir {
    std::vector<QByteArray> parts;
    QString dirPath;
    int depth = 0;
};

// Asks the callback whether to go on; true when the scan is to stop.
bool ScanCancelled(TScanContext& ctx) {
    if (!*ctx.progress) return false;
    bool cancel = false;
    (*ctx.progress)(ctx.obj, static_cast<int64_t>(ctx.recs->size()), cancel);
    return cancel;
}

// Whether entries (the directories entered count too) or textChars characters of names and
// paths go beyond the limits; when they do, Reached says so.
bool OverEntryLimit(TDirScanLimits& limits, int64_t entries, int64_t textChars) {
    if (entries <= limits.MaxEntries && textChars <= limits.MaxTextChars) return false;
    limits.Reached = TDirScanLimits::lrEntries;
    return true;
}

bool OverEntryLimit(TScanContext& ctx, size_t more) {
    return OverEntryLimit(*ctx.limits,
                          static_cast<int64_t>(ctx.recs->size() + more) + ctx.dirsEntered,
                          ctx.textChars);
}

// The folder a scan reads: dirPath itself (dirFd AT_FDCWD), or a fresh descriptor of the folder
// dirFd names (its own position in the folder); -1 when it cannot be read.
int OpenScannedDir(const QString& dirPath, int dirFd) {
    if (dirFd == AT_FDCWD)
        return ::openat(AT_FDCWD, Native(dirPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return -1;
    return ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Opens a pending directory level by level from the scanned one, never through a link below
// it, so that only one directory below the scanned one is open at a time. -1 when it is gone.
int OpenPendingDir(int baseFd, const TPendingDir& dir) {
    int fd = baseFd;
    for (const QByteArray& part : dir.parts) {
        const int next =
            ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd != baseFd) ::close(fd);
        if (next < 0) return -1;
        fd = next;
    }
    return fd == baseFd ? ::dup(baseFd) : fd;
}

// Reads one directory: its matching entries go to ctx.recs, sub-directories to be entered to
// pending. False when the scan is to stop (cancelled, or a limit reached).
bool ScanOneDir(TScanContext& ctx, int fd, const TPendingDir& at,
                std::vector<TPendingDir>& pending) {
    std::unique_ptr<DIR, TDirCloser> dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return true;
    }

    // The names first, then their status: a large directory has it read by several threads.
    // The status records sit apart from the names, so that a scan of bare names whose kinds
    // the directory tells carries none of them.
    struct TFound {
        QByteArray raw;
        QString name;
        TEntryState state;
        unsigned char type; // d_type
    };
    std::vector<TFound> found;
    bool unknownType = false;
    if (ctx.exactName) {
        // A mask without wildcards names one entry: its status is read, not the folder.
        const bool dots = ctx.mask == QLatin1String(".") || ctx.mask == QLatin1String("..");
        if (dots || !ctx.mask.startsWith(QLatin1Char('.')) || ctx.includeHidden)
            found.push_back(TFound{Native(ctx.mask), ctx.mask, esGone, DT_UNKNOWN});
        unknownType = true;
    }
    while (!ctx.exactName) {
        const struct dirent* entry = ::readdir(dir.get());
        if (!entry) break;
        const size_t len = std::strlen(entry->d_name);
        const bool dots = (len == 1 && entry->d_name[0] == '.') ||
                          (len == 2 && entry->d_name[0] == '.' && entry->d_name[1] == '.');
        if (dots && ctx.recurse) continue;
        // File names are UTF-8, the charset of the system (QFile::decodeName, without its
        // detour through the locale's codec).
        QString name = QString::fromUtf8(entry->d_name, static_cast<qsizetype>(len));
        if (!MatchMask(ctx.mask, name)) continue;
        if (IsHiddenName(name) && !ctx.includeHidden) continue;
        ctx.textChars += name.size() + at.dirPath.size();
        unknownType = unknownType || entry->d_type == DT_UNKNOWN;
        // The name's own bytes are kept only where the entry is opened or its status read.
        const bool keepRaw = !ctx.namesOnly || entry->d_type == DT_UNKNOWN ||
                             (ctx.recurse && entry->d_type == DT_DIR);
        found.push_back(
            TFound{keepRaw ? QByteArray(entry->d_name, static_cast<qsizetype>(len)) : QByteArray(),
                   std::move(name), esGone, entry->d_type});
        // A huge folder is read in one go: the stop request is heard inside it as well.
        if ((found.size() & 0x1FFF) == 0 &&
            (ScanCancelled(ctx) || OverEntryLimit(ctx, found.size())))
            return false;
    }
    if (OverEntryLimit(ctx, found.size())) return false;
    const bool namesOnly = ctx.namesOnly;
    const bool needStat = !namesOnly || unknownType;
    std::vector<TEntryStat> stats(needStat ? found.size() : 0);
    ForEachRange(found.size(), needStat,
                 [&found, &stats, fd = ::dirfd(dir.get()), namesOnly](size_t from, size_t to) {
                     for (size_t i = from; i < to; ++i) {
                         TFound& f = found[i];
                         f.state = namesOnly && f.type != DT_UNKNOWN
                                       ? esFound
                                       : ReadEntryStat(fd, f.raw.constData(), stats[i]);
                     }
                 });

    const QString subDirs = at.dirPath.mid(ctx.baseLen - 1);
    // Room for this level, growing by at least half, so that a tree of many small folders
    // does not move every entry once per folder.
    if (ctx.recs->capacity() < ctx.recs->size() + found.size())
        ctx.recs->reserve(std::max(ctx.recs->size() + found.size(), ctx.recs->capacity() * 3 / 2));
    for (size_t i = 0; i < found.size(); ++i) {
        TFound& f = found[i];
        if (f.state == esGone) continue;
        // The kind a bare-name scan takes from the directory, or the status read.
        const bool fromType = namesOnly && f.type != DT_UNKNOWN;
        uint32_t selfMode = 0;
        if (fromType)
            selfMode = f.type == DT_DIR   ? S_IFDIR | S_IWUSR
                       : f.type == DT_LNK ? S_IFLNK | S_IWUSR
                                          : S_IFREG | S_IWUSR;
        else
            selfMode = stats[i].self.stx_mode;
        const bool isLink = S_ISLNK(selfMode);
        const bool resolved = f.state == esResolved;
        const bool isDir = S_ISDIR(resolved ? stats[i].target.stx_mode : selfMode);

        if (ctx.recurse && isDir && !isLink) {
            if (at.depth + 1 > ctx.limits->MaxDepth) {
                ctx.limits->Reached = TDirScanLimits::lrDepth;
                return false;
            }
            TPendingDir sub;
            sub.parts.reserve(at.parts.size() + 1);
            sub.parts = at.parts;
            sub.parts.push_back(f.raw);
            sub.dirPath = at.dirPath + f.name + QLatin1Char('/');
            sub.depth = at.depth + 1;
            pending.push_back(std::move(sub));
            continue; // a recursive scan records files only
        }

        TFtpFileRec rec;
        rec.FrFullName.reserve(at.dirPath.size() + f.name.size());
        rec.FrFullName.append(at.dirPath).append(f.name);
        if (fromType) {
            TFtpSearchRec& r = rec.FrSearchRec;
            r.Mode = selfMode;
            if (isDir) r.Attr |= TFtpSearchRec::faDirectory;
            if (isLink) r.Attr |= TFtpSearchRec::faSymLink;
            if (IsHiddenName(f.name)) r.Attr |= TFtpSearchRec::faHidden;
            r.Name = std::move(f.name);
        } else {
            FillSearchRec(rec.FrSearchRec, f.name, stats[i].self,
                          resolved ? &stats[i].target : nullptr);
        }
        rec.FrSubDirs = subDirs;
        rec.FrDirLevel = at.depth;
        rec.FrDirBaseLen = ctx.baseLen - 1;
        ctx.recs->push_back(std::move(rec));
    }
    return true;
}

// Walks the tree without recursion: the directories still to be read wait in a list, each
// named by its path below the scanned one. Returns false when stopped before the first level
// was read.
bool ScanTree(TScanContext& ctx, const QString& dirPath, int dirFd) {
    TFd base(OpenScannedDir(dirPath, dirFd));
    std::vector<TPendingDir> pending;
    pending.push_back(TPendingDir{{}, dirPath, 0});
    bool first = true;
    while (!pending.empty()) {
        TPendingDir at = std::move(pending.back());
        pending.pop_back();
        if (ScanCancelled(ctx)) return !first;
        const bool wasFirst = first;
        first = false;
        if (base.Get() < 0) return true; // missing or unreadable: nothing found here
        const int fd = OpenPendingDir(base.Get(), at);
        if (fd < 0) continue;
        struct stat dirStat {};
        if (::fstat(fd, &dirStat) != 0 ||
            !ctx.visited.insert(std::make_pair(dirStat.st_dev, dirStat.st_ino)).second) {
            ::close(fd); // a loop through a mount: entered once
            continue;
        }
        ++ctx.dirsEntered;
        if (!ScanOneDir(ctx, fd, at, pending))
            return ctx.limits->Reached != TDirScanLimits::lrNone || !wasFirst;
    }
    return true;
}

// CompareText of the class library: UTF-16 code units, "a"-"z" folded to upper case.
int CompareTextAscii(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x >= u'a' && x <= u'z') x -= 32;
        if (y >= u'a' && y <= u'z') y -= 32;
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

QString SortKey(const TFtpFileRec& r) {
    return r.FrSubDirs + QLatin1Char('!') + r.FrSearchRec.Name;
}

} // namespace

int CompareEntries(const TFtpFileRec& a, const TFtpFileRec& b) {
    return CompareTextAscii(SortKey(a), SortKey(b));
}

int CollectDirEntries(const QString& pathWithMask, bool recurse, bool includeHidden,
                      const TMD5Progress& progress, void* obj, TFtpFileRecList& list,
                      TFtpFileRecs& recs, bool namesOnly, TDirScanLimits* limits, int dirFd) {
    list.clear();
    recs.clear();
    TDirScanLimits defaults;
    if (!limits) limits = &defaults;
    limits->Reached = TDirScanLimits::lrNone;
    try {
        TScanContext ctx;
        QString dirPath;
        SplitPathMask(pathWithMask, dirPath, ctx.mask);
        ctx.recurse = recurse;
        ctx.exactName = !recurse && !ctx.mask.contains(QLatin1Char('*')) &&
                        !ctx.mask.contains(QLatin1Char('?'));
        ctx.includeHidden = includeHidden;
        ctx.namesOnly = namesOnly;
        ctx.progress = &progress;
        ctx.obj = obj;
        ctx.recs = &recs;
        ctx.limits = limits;
        ctx.baseLen = static_cast<int>(dirPath.size());
        recs.reserve(1000);
        if (!ScanTree(ctx, dirPath, dirFd)) {
            recs.clear();
            return -1;
        }
        // Entries of one directory: the names alone decide.
        bool oneDir = true;
        bool ascii = true;
        size_t units = 0;
        auto scanUnits = [&ascii, &units](QStringView text) {
            units += size_t(text.size());
            for (const QChar c : text) ascii = ascii && c.unicode() < 0x80;
        };
        for (const TFtpFileRec& r : recs) {
            if (oneDir && r.FrSubDirs != recs.front().FrSubDirs) oneDir = false;
            scanUnits(r.FrSearchRec.Name);
        }
        if (!oneDir)
            for (const TFtpFileRec& r : recs) {
                scanUnits(r.FrSubDirs);
                ++units;
            }
        std::vector<uint32_t> order;
        const bool sorted = SortByFoldedKeys(
            recs.size(), ascii ? units : 2 * units,
            [&recs, oneDir, ascii](size_t i, std::string& arena) {
                const TFtpFileRec& r = recs[i];
                if (!oneDir) {
                    AppendFoldedKey(arena, r.FrSubDirs, ascii);
                    AppendFoldedKey(arena, u"!", ascii);
                }
                AppendFoldedKey(arena, r.FrSearchRec.Name, ascii);
            },
            progress, obj, order);
        if (!sorted) {
            recs.clear();
            return -1;
        }
        list.reserve(order.size());
        for (uint32_t i : order) list.push_back(&recs[i]);
        return static_cast<int>(recs.size());
    } catch (...) {
        list.clear();
        recs.clear();
        return -1;
    }
}

int CollectDirTable(const QString& pathWithMask, bool includeHidden, bool namesOnly,
                    const TMD5Progress& progress, void* obj, TDirTable& table,
                    TDirScanLimits* limits, int dirFd) {
    table = TDirTable();
    TDirScanLimits defaults;
    if (!limits) limits = &defaults;
    limits->Reached = TDirScanLimits::lrNone;
    try {
        QString dirPath, mask;
        SplitPathMask(pathWithMask, dirPath, mask);
        const bool everyName = MatchesEveryName(mask);
        auto cancelled = [&] {
            bool cancel = false;
            if (progress) progress(obj, static_cast<int64_t>(table.Entries.size()), cancel);
            return cancel;
        };
        // The folder itself counts against the entry limit, as in a scan of a tree.
        auto overLimit = [&](int64_t textChars) {
            return OverEntryLimit(*limits, static_cast<int64_t>(table.Entries.size()) + 1,
                                  textChars);
        };
        if (cancelled()) return -1;
        const int fd = OpenScannedDir(dirPath, dirFd);
        if (fd < 0) return 0; // missing or unreadable: nothing found here
        std::unique_ptr<DIR, TDirCloser> dir(::fdopendir(fd));
        if (!dir) {
            ::close(fd);
            return 0;
        }

        std::vector<unsigned char> types; // d_type of each entry
        bool unknownType = false;
        bool ascii = true;
        int64_t textChars = 0;
        table.Names.reserve(64 * 1024);
        while (const struct dirent* entry = ::readdir(dir.get())) {
            const size_t len = std::strlen(entry->d_name);
            const std::string_view name(entry->d_name, len);
            if (!everyName && !MatchMask(mask, QString::fromUtf8(name.data(), qsizetype(len))))
                continue;
            if (IsHiddenName(name) && !includeHidden) continue;
            textChars += static_cast<int64_t>(len) + dirPath.size();
            unknownType = unknownType || entry->d_type == DT_UNKNOWN;
            for (const char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
            table.Entries.push_back(TDirTable::TName{static_cast<uint32_t>(table.Names.size()),
                                                     static_cast<uint32_t>(len)});
            table.Names.append(name);
            table.Names.push_back('\0'); // the name is handed to the system as it stands
            types.push_back(entry->d_type);
            // A huge folder is read in one go: the stop request is heard inside it as well.
            if ((table.Entries.size() & 0x1FFF) == 0) {
                if (cancelled()) return -1;
                if (overLimit(textChars)) return 0;
            }
        }
        if (overLimit(textChars)) return 0;

        // Status where the listing shows it, or where the folder does not tell an entry's
        // kind; an entry gone meanwhile is left out.
        const size_t count = table.Entries.size();
        std::vector<TEntryState> states(count, esFound);
        if (!namesOnly) table.Recs.resize(count);
        ForEachRange(count, !namesOnly || unknownType, [&](size_t from, size_t to) {
            TEntryStat st;
            for (size_t i = from; i < to; ++i) {
                if (namesOnly && types[i] != DT_UNKNOWN) continue;
                const std::string_view name = table.Name(static_cast<uint32_t>(i));
                states[i] = ReadEntryStat(::dirfd(dir.get()), name.data(), st);
                if (!namesOnly && states[i] != esGone)
                    FillSearchStatus(table.Recs[i], IsHiddenName(name), st.self,
                                     states[i] == esResolved ? &st.target : nullptr);
            }
        });
        if (std::find(states.begin(), states.end(), esGone) != states.end()) {
            size_t kept = 0;
            for (size_t i = 0; i < count; ++i) {
                if (states[i] == esGone) continue;
                table.Entries[kept] = table.Entries[i];
                if (!namesOnly) table.Recs[kept] = std::move(table.Recs[i]);
                ++kept;
            }
            table.Entries.resize(kept);
            if (!namesOnly) table.Recs.resize(kept);
        }

        // A name that is not valid UTF-8 is shown as its decoded text (with replacement
        // characters) encodes: that text, with its own bytes, stands in for it from here on.
        if (!ascii) {
            for (TDirTable::TName& e : table.Entries) {
                const std::string_view name(table.Names.data() + e.Offset, e.Length);
                const QByteArray shown =
                    QString::fromUtf8(name.data(), qsizetype(name.size())).toUtf8();
                if (std::string_view(shown.constData(), size_t(shown.size())) == name) continue;
                e.Offset = static_cast<uint32_t>(table.Names.size());
                e.Length = static_cast<uint32_t>(shown.size());
                table.Names.append(shown.constData(), size_t(shown.size()));
                table.Names.push_back('\0');
            }
        }

        const bool sorted = SortByFoldedKeys(
            table.Entries.size(), ascii ? table.Names.size() : 2 * table.Names.size(),
            [&table, ascii](size_t i, std::string& arena) {
                const std::string_view name = table.Name(static_cast<uint32_t>(i));
                if (ascii)
                    AppendFoldedAsciiKey(arena, name);
                else
                    AppendFoldedKey(arena, QString::fromUtf8(name.data(), qsizetype(name.size())),
                                    false);
            },
            progress, obj, table.Order);
        if (!sorted) {
            table = TDirTable();
            return -1;
        }
        return static_cast<int>(table.Entries.size());
    } catch (...) {
        table = TDirTable();
        return -1;
    }
}

// ---------------------------------------------------------------------------------------------
// Texts

QString ErrorText(const std::exception& e) {
    if (const auto* pe = dynamic_cast<const platform::Exception*>(&e)) return pe->Message();
    return QString::fromUtf8(e.what());
}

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

int ReadSignedInt(const QString& text) {
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text[i] == QLatin1Char(' ')) ++i;
    const bool negative = i < n && text[i] == QLatin1Char('-');
    while (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) ++i;
    int64_t value = 0;
    for (; i < n && IsDigitChar(text[i]); ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
        if (value > static_cast<int64_t>(INT32_MAX) + 1)
            value = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative) return static_cast<int>(-value);
    return static_cast<int>(std::min<int64_t>(value, INT32_MAX));
}
