// The sorted directory scan: reading a folder (or a tree) beneath a descriptor, matching names
// against the mask, reading every entry's status (in parallel for large folders), and sorting
// the entries by their folded keys.

#include "engine/ftpdirscan.h"

#include "engine/ftppaths.h"
#include "platform/exception.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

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
    return static_cast<uint64_t>(secs) * FileTimeUnitsPerSecond + ts.tv_nsec / 100u;
}

// The local time of a moment. Local time is read once per quarter hour of UTC (and zone): the
// system's conversion takes a process-wide lock, which the threads that read a tree's status
// would otherwise queue for once per entry, and zones change their offset only at quarter hours.
bool LocalTimeOf(int64_t unixSecs, struct tm& lt) {
    struct TCache {
        int64_t block = INT64_MIN;
        long zone = 0;
        const char* names[2] = {nullptr, nullptr};
        bool ok = false;
        struct tm start {};
    };
    thread_local TCache cache;
    constexpr int64_t kBlock = 15 * 60;
    const int64_t block = unixSecs >= 0 ? unixSecs / kBlock : -((-unixSecs + kBlock - 1) / kBlock);
    if (block != cache.block || ::timezone != cache.zone || ::tzname[0] != cache.names[0] ||
        ::tzname[1] != cache.names[1]) {
        const time_t t = static_cast<time_t>(block * kBlock);
        cache.ok = ::localtime_r(&t, &cache.start) != nullptr;
        cache.block = block;
        cache.zone = ::timezone;
        cache.names[0] = ::tzname[0];
        cache.names[1] = ::tzname[1];
    }
    const int delta = static_cast<int>(unixSecs - block * kBlock);
    // An offset that is not whole quarter hours (old local mean times) is read as it is.
    if (!cache.ok || cache.start.tm_sec != 0 || cache.start.tm_min % 15 != 0) {
        const time_t t = static_cast<time_t>(unixSecs);
        return ::localtime_r(&t, &lt) != nullptr;
    }
    lt = cache.start;
    lt.tm_min += delta / 60;
    lt.tm_sec = delta % 60;
    return true;
}

int PackDosTime(int64_t unixSecs) {
    struct tm lt {};
    if (!LocalTimeOf(unixSecs, lt)) return 0;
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

// Where the entries of a scanned folder lie beneath their root: the folder's place, and the
// names of the sub-folder being read below it (nullptr: the folder itself).
struct TEntryPlace {
    const TPathAt* dir = nullptr;
    const std::vector<QByteArray>* parts = nullptr;
};

TEntryState ReadEntryStat(int dirFd, const char* name, TEntryStat& st, const TEntryPlace& place) {
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st.self) != 0)
        return esGone; // gone meanwhile
    if (!S_ISLNK(st.self.stx_mode)) return esFound;
    if (!place.dir)
        return ::statx(dirFd, name, 0, STATX_BASIC_STATS | STATX_BTIME, &st.target) == 0
                   ? esResolved
                   : esFound;
    // SECURITY: a link is followed beneath the root the folder lies in, as an operation on it
    // would be. One that leads out is shown as the link itself, as one that leads nowhere is,
    // so that a listing tells nothing of what lies outside, not even whether it exists.
    TPathAt at{place.dir->Root, place.dir->Rel};
    if (place.parts)
        for (const QByteArray& part : *place.parts) {
            if (!at.Rel.isEmpty()) at.Rel += '/';
            at.Rel += part;
        }
    if (!at.Rel.isEmpty()) at.Rel += '/';
    at.Rel += name;
    const TFd fd(OpenAt(at, O_PATH));
    return fd.Valid() && ::statx(fd.Get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME,
                                 &st.target) == 0
               ? esResolved
               : esFound;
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

// The keys of a sort, folded into one buffer: key n is the span spans[n] of the arena.
struct TKeyArena {
    std::string arena;
    std::vector<std::pair<size_t, size_t>> spans; // offset and length in the arena
    std::string_view Key(uint32_t n) const {
        return std::string_view(arena.data() + spans[n].first, spans[n].second);
    }
};

// The key's first sixteen bytes (zero-padded; no unit of a key is zero) as two numbers beside
// the index of each key.
std::vector<TOrder> HeadsOf(const TKeyArena& keys) {
    const size_t count = keys.spans.size();
    std::vector<TOrder> heads(count);
    for (uint32_t n = 0; n < count; ++n) {
        const std::string_view key = keys.Key(n);
        TOrder& o = heads[n];
        o = TOrder{{0, 0}, n};
        for (size_t i = 0; i < 16; ++i)
            o.head[i / 8] =
                (o.head[i / 8] << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
    }
    return heads;
}

// The sixteen bytes of a key from offset on (zero-padded) as its head.
void SetHeadAt(TOrder& o, std::string_view key, size_t offset) {
    o.head[0] = o.head[1] = 0;
    for (size_t i = 0; i < 16; ++i) {
        const size_t at = offset + i;
        o.head[i / 8] =
            (o.head[i / 8] << 8) | (at < key.size() ? static_cast<unsigned char>(key[at]) : 0u);
    }
}

// Puts in order the runs of a[0, n) that tie on their heads (the sixteen bytes of their keys
// from offset - 16 on): runs whose keys go on are sorted by their next sixteen bytes the same way,
// and so on; keys that tie to their end stay in index order, which already ordered them. Very
// long shared beginnings end in a sort by comparison. False when cancelled() asked to stop.
template <class Cancelled>
bool SortTiedRunsFrom(TOrder* a, size_t n, const TKeyArena& keys, size_t offset,
                      std::vector<TOrder>& spare, uint32_t& work, Cancelled& cancelled) {
    for (size_t from = 0; from < n;) {
        size_t to = from + 1;
        while (to < n && a[to].head[0] == a[from].head[0] && a[to].head[1] == a[from].head[1]) ++to;
        const size_t run = to - from;
        bool longer = false;
        for (size_t i = from; i < to && run > 1 && !longer; ++i)
            longer = keys.spans[a[i].index].second > offset;
        if (longer) {
            work += static_cast<uint32_t>(run);
            if (work >= 0x40000) {
                work = 0;
                if (cancelled()) return false;
            }
            if (offset >= 1024) {
                std::sort(a + from, a + to, [&keys](const TOrder& x, const TOrder& y) {
                    const int c = keys.Key(x.index).compare(keys.Key(y.index));
                    return c != 0 ? c < 0 : x.index < y.index;
                });
            } else {
                for (size_t i = from; i < to; ++i) SetHeadAt(a[i], keys.Key(a[i].index), offset);
                if (spare.size() < run) spare.resize(run);
                SortHeads(a + from, spare.data(), run, 0);
                if (!SortTiedRunsFrom(a + from, run, keys, offset + 16, spare, work, cancelled))
                    return false;
            }
        }
        from = to;
    }
    return true;
}

template <class Cancelled>
bool SortTiedRuns(std::vector<TOrder>& sorted, const TKeyArena& keys, Cancelled&& cancelled) {
    std::vector<TOrder> spare;
    uint32_t work = 0;
    return SortTiedRunsFrom(sorted.data(), sorted.size(), keys, 16, spare, work, cancelled);
}

// Sorts the indices 0..count-1 by their folded keys, which appendKey(i, arena) appends to the
// arena (keyBytes in all, a hint for its room); equal keys keep their index order. False when a
// stop request came during the sort.
template <class AppendKey>
bool SortByFoldedKeys(size_t count, size_t keyBytes, AppendKey&& appendKey,
                      const TMD5Progress& progress, void* obj, std::vector<uint32_t>& order) {
    TKeyArena keys;
    keys.arena.reserve(keyBytes);
    keys.spans.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = keys.arena.size();
        appendKey(i, keys.arena);
        keys.spans.emplace_back(at, keys.arena.size() - at);
    }
    auto cancelled = [&] {
        bool cancel = false;
        if (progress) progress(obj, static_cast<int64_t>(count), cancel);
        return cancel;
    };
    // The heads of the keys put the entries in order by a radix sort from the first byte on,
    // which passes over a byte that all keys of a group share (a folder's names mostly share a
    // beginning); only keys that tie on all sixteen bytes and are longer are compared further.
    std::vector<TOrder> sorted = HeadsOf(keys);
    if (count > 0x40000 && cancelled()) return false;
    std::vector<TOrder> spare(count);
    SortHeads(sorted.data(), spare.data(), count, 0);
    if (!SortTiedRuns(sorted, keys, cancelled)) return false;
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
    const TPathAt* dirAt = nullptr; // where the scanned folder lies beneath its root, if it does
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
        return ::openat(AT_FDCWD, QFile::encodeName(dirPath).constData(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return -1;
    return ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Opens a pending directory level by level from the scanned one, never through a link below
// it, so that only one directory below the scanned one is open at a time. -1 when it is gone.
int OpenPendingDir(int baseFd, const std::vector<QByteArray>& parts) {
    int fd = baseFd;
    for (const QByteArray& part : parts) {
        const int next =
            ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd != baseFd) ::close(fd);
        if (next < 0) return -1;
        fd = next;
    }
    return fd == baseFd ? ::dup(baseFd) : fd;
}

// Opens a pending directory (OpenPendingDir) to be scanned, once per directory: one reached again
// through a loop of mounts counts as gone. Each directory entered is counted in entered.
int EnterPendingDir(int baseFd, const std::vector<QByteArray>& parts,
                    std::set<std::pair<dev_t, ino_t>>& visited, int64_t& entered) {
    const int fd = OpenPendingDir(baseFd, parts);
    if (fd < 0) return -1;
    struct stat dirStat {};
    if (::fstat(fd, &dirStat) != 0 ||
        !visited.insert(std::make_pair(dirStat.st_dev, dirStat.st_ino)).second) {
        ::close(fd); // a loop through a mount: entered once
        return -1;
    }
    ++entered;
    return fd;
}

// A name that a directory read gave: its bytes where they are needed, its text, its status once
// read and the kind the directory told (d_type).
struct TFound {
    QByteArray raw;
    QString name;
    TEntryState state;
    unsigned char type;
};

// The names of one directory that the scan takes (the mask, the hidden rule, "." and ".." only
// without recursion), or the one entry a mask without wildcards names. False when the scan is
// to stop (cancelled, or a limit reached).
bool ReadNames(TScanContext& ctx, DIR* dir, const TPendingDir& at, std::vector<TFound>& found,
               bool& unknownType) {
    if (ctx.exactName) {
        // A mask without wildcards names one entry: its status is read, not the folder.
        const bool dots = ctx.mask == QLatin1String(".") || ctx.mask == QLatin1String("..");
        if (dots || !ctx.mask.startsWith(QLatin1Char('.')) || ctx.includeHidden)
            found.push_back(TFound{QFile::encodeName(ctx.mask), ctx.mask, esGone, DT_UNKNOWN});
        unknownType = true;
        return true;
    }
    while (const struct dirent* entry = ::readdir(dir)) {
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
    return true;
}

// One entry found and still there: a sub-directory of a recursive scan waits in pending to be
// read, anything else is recorded (st: its status, nullptr when the directory told its kind and
// a bare-name scan needs no more). False when the sub-directory lies too deep.
bool TakeFound(TScanContext& ctx, const TPendingDir& at, const QString& subDirs, TFound& f,
               const TEntryStat* st, std::vector<TPendingDir>& pending) {
    // The kind a bare-name scan takes from the directory, or the status read.
    const bool fromType = ctx.namesOnly && f.type != DT_UNKNOWN;
    uint32_t selfMode = 0;
    if (fromType)
        selfMode = f.type == DT_DIR   ? S_IFDIR | S_IWUSR
                   : f.type == DT_LNK ? S_IFLNK | S_IWUSR
                                      : S_IFREG | S_IWUSR;
    else
        selfMode = st->self.stx_mode;
    const bool isLink = S_ISLNK(selfMode);
    const bool resolved = f.state == esResolved;
    const bool isDir = S_ISDIR(resolved ? st->target.stx_mode : selfMode);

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
        return true; // a recursive scan records files only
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
        FillSearchRec(rec.FrSearchRec, f.name, st->self, resolved ? &st->target : nullptr);
    }
    rec.FrSubDirs = subDirs;
    rec.FrDirLevel = at.depth;
    rec.FrDirBaseLen = ctx.baseLen - 1;
    ctx.recs->push_back(std::move(rec));
    return true;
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
    std::vector<TFound> found;
    bool unknownType = false;
    if (!ReadNames(ctx, dir.get(), at, found, unknownType)) return false;
    if (OverEntryLimit(ctx, found.size())) return false;
    const bool namesOnly = ctx.namesOnly;
    const bool needStat = !namesOnly || unknownType;
    std::vector<TEntryStat> stats(needStat ? found.size() : 0);
    ForEachRange(found.size(), needStat,
                 [&found, &stats, fd = ::dirfd(dir.get()), namesOnly,
                  place = TEntryPlace{ctx.dirAt, &at.parts}](size_t from, size_t to) {
                     for (size_t i = from; i < to; ++i) {
                         TFound& f = found[i];
                         f.state = namesOnly && f.type != DT_UNKNOWN
                                       ? esFound
                                       : ReadEntryStat(fd, f.raw.constData(), stats[i], place);
                     }
                 });

    const QString subDirs = at.dirPath.mid(ctx.baseLen - 1);
    // Room for this level, growing by at least half, so that a tree of many small folders
    // does not move every entry once per folder.
    if (ctx.recs->capacity() < ctx.recs->size() + found.size())
        ctx.recs->reserve(std::max(ctx.recs->size() + found.size(), ctx.recs->capacity() * 3 / 2));
    for (size_t i = 0; i < found.size(); ++i) {
        if (found[i].state == esGone) continue;
        if (!TakeFound(ctx, at, subDirs, found[i], needStat ? &stats[i] : nullptr, pending))
            return false;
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
        const int fd = EnterPendingDir(base.Get(), at.parts, ctx.visited, ctx.dirsEntered);
        if (fd < 0) continue;
        if (!ScanOneDir(ctx, fd, at, pending))
            return ctx.limits->Reached != TDirScanLimits::lrNone || !wasFirst;
    }
    return true;
}

// Puts pointers to the entries into list in the order of CompareEntries. False when a stop
// request came during the sort.
bool SortRecs(TFtpFileRecs& recs, const TMD5Progress& progress, void* obj, TFtpFileRecList& list) {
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
    if (!sorted) return false;
    list.reserve(order.size());
    for (uint32_t i : order) list.push_back(&recs[i]);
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
                      TFtpFileRecs& recs, bool namesOnly, TDirScanLimits* limits, int dirFd,
                      const TPathAt* dirAt) {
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
        ctx.dirAt = dirAt;
        ctx.baseLen = static_cast<int>(dirPath.size());
        recs.reserve(1000);
        if (!ScanTree(ctx, dirPath, dirFd)) {
            recs.clear();
            return -1;
        }
        if (!SortRecs(recs, progress, obj, list)) {
            recs.clear();
            return -1;
        }
        return static_cast<int>(recs.size());
    } catch (...) {
        list.clear();
        recs.clear();
        return -1;
    }
}

namespace {

// One scan of a folder into a table, with what it learns on the way.
struct TTableScan {
    QString dirPath, mask;
    bool everyName = false;
    bool includeHidden = false;
    bool namesOnly = false;
    const TMD5Progress* progress = nullptr;
    void* obj = nullptr;
    TDirScanLimits* limits = nullptr;
    TDirTable* table = nullptr;
    const TPathAt* dirAt = nullptr;   // as TScanContext::dirAt
    std::vector<unsigned char> types; // d_type of each entry
    bool unknownType = false;         // the folder did not tell the kind of some entry
    bool ascii = true;                // every name is ASCII
    int64_t textChars = 0;

    // Asks the callback whether to go on; true when the scan is to stop.
    bool Cancelled() const {
        bool cancel = false;
        if (*progress) (*progress)(obj, static_cast<int64_t>(table->Entries.size()), cancel);
        return cancel;
    }
    // The folder itself counts against the entry limit, as in a scan of a tree.
    bool OverLimit() const {
        return OverEntryLimit(*limits, static_cast<int64_t>(table->Entries.size()) + 1, textChars);
    }
};

enum TNamesRead { nrCancelled, nrOverLimit, nrRead };

// The names of the folder that the mask and the hidden rule take, into the table.
TNamesRead ReadTableNames(TTableScan& scan, DIR* dir) {
    TDirTable& table = *scan.table;
    table.Names.reserve(64 * 1024);
    while (const struct dirent* entry = ::readdir(dir)) {
        const size_t len = std::strlen(entry->d_name);
        const std::string_view name(entry->d_name, len);
        if (!scan.everyName &&
            !MatchMask(scan.mask, QString::fromUtf8(name.data(), qsizetype(len))))
            continue;
        if (IsHiddenName(name) && !scan.includeHidden) continue;
        scan.textChars += static_cast<int64_t>(len) + scan.dirPath.size();
        scan.unknownType = scan.unknownType || entry->d_type == DT_UNKNOWN;
        for (const char c : name) scan.ascii = scan.ascii && static_cast<unsigned char>(c) < 0x80;
        table.Entries.push_back(TDirTable::TName{static_cast<uint32_t>(table.Names.size()),
                                                 static_cast<uint32_t>(len)});
        table.Names.append(name);
        table.Names.push_back('\0'); // the name is handed to the system as it stands
        scan.types.push_back(entry->d_type);
        // A huge folder is read in one go: the stop request is heard inside it as well.
        if ((table.Entries.size() & 0x1FFF) == 0) {
            if (scan.Cancelled()) return nrCancelled;
            if (scan.OverLimit()) return nrOverLimit;
        }
    }
    return scan.OverLimit() ? nrOverLimit : nrRead;
}

// Status where the listing shows it, or where the folder does not tell an entry's kind; an entry
// gone meanwhile is left out.
void ReadTableStatus(TTableScan& scan, DIR* dir) {
    TDirTable& table = *scan.table;
    const bool namesOnly = scan.namesOnly;
    const size_t count = table.Entries.size();
    std::vector<TEntryState> states(count, esFound);
    if (!namesOnly) table.Recs.resize(count);
    ForEachRange(count, !namesOnly || scan.unknownType, [&](size_t from, size_t to) {
        TEntryStat st;
        for (size_t i = from; i < to; ++i) {
            if (namesOnly && scan.types[i] != DT_UNKNOWN) continue;
            const std::string_view name = table.Name(static_cast<uint32_t>(i));
            states[i] = ReadEntryStat(::dirfd(dir), name.data(), st, TEntryPlace{scan.dirAt});
            if (!namesOnly && states[i] != esGone)
                FillSearchStatus(table.Recs[i], IsHiddenName(name), st.self,
                                 states[i] == esResolved ? &st.target : nullptr);
        }
    });
    if (std::find(states.begin(), states.end(), esGone) == states.end()) return;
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

// A name that is not valid UTF-8 is shown as its decoded text (with replacement characters)
// encodes: that text, with its own bytes, stands in for it from here on.
void ShowNamesAsText(TDirTable& table) {
    for (TDirTable::TName& e : table.Entries) {
        const std::string_view name(table.Names.data() + e.Offset, e.Length);
        const QByteArray shown = QString::fromUtf8(name.data(), qsizetype(name.size())).toUtf8();
        if (std::string_view(shown.constData(), size_t(shown.size())) == name) continue;
        e.Offset = static_cast<uint32_t>(table.Names.size());
        e.Length = static_cast<uint32_t>(shown.size());
        table.Names.append(shown.constData(), size_t(shown.size()));
        table.Names.push_back('\0');
    }
}

// Puts the table's entries in the order of the scan (Order). False when a stop request came
// during the sort.
bool SortTable(TDirTable& table, bool ascii, const TMD5Progress& progress, void* obj) {
    return SortByFoldedKeys(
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
}

} // namespace

int CollectDirTable(const QString& pathWithMask, bool includeHidden, bool namesOnly,
                    const TMD5Progress& progress, void* obj, TDirTable& table,
                    TDirScanLimits* limits, int dirFd, const TPathAt* dirAt) {
    table = TDirTable();
    TDirScanLimits defaults;
    if (!limits) limits = &defaults;
    limits->Reached = TDirScanLimits::lrNone;
    try {
        TTableScan scan;
        SplitPathMask(pathWithMask, scan.dirPath, scan.mask);
        scan.everyName = MatchesEveryName(scan.mask);
        scan.includeHidden = includeHidden;
        scan.namesOnly = namesOnly;
        scan.progress = &progress;
        scan.obj = obj;
        scan.limits = limits;
        scan.table = &table;
        scan.dirAt = dirAt;
        if (scan.Cancelled()) return -1;
        const int fd = OpenScannedDir(scan.dirPath, dirFd);
        if (fd < 0) return 0; // missing or unreadable: nothing found here
        std::unique_ptr<DIR, TDirCloser> dir(::fdopendir(fd));
        if (!dir) {
            ::close(fd);
            return 0;
        }
        switch (ReadTableNames(scan, dir.get())) {
        case nrCancelled:
            return -1;
        case nrOverLimit:
            return 0;
        case nrRead:
            break;
        }
        ReadTableStatus(scan, dir.get());
        if (!scan.ascii) ShowNamesAsText(table);
        if (!SortTable(table, scan.ascii, progress, obj)) {
            table = TDirTable();
            return -1;
        }
        return static_cast<int>(table.Entries.size());
    } catch (...) {
        table = TDirTable();
        return -1;
    }
}

namespace {

bool IsAsciiName(std::string_view name) {
    for (const char c : name)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Appends the text a name shows in a UTF-8 listing: its own bytes, or, when they are not valid
// UTF-8, its decoded text re-encoded.
void AppendShownName(std::string& out, std::string_view name) {
    if (IsAsciiName(name)) {
        out.append(name);
        return;
    }
    const QByteArray shown = QString::fromUtf8(name.data(), qsizetype(name.size())).toUtf8();
    out.append(shown.constData(), size_t(shown.size()));
}

// A folder of the tree still to be read: its names below the scanned one, and its index among
// the tree's folders.
struct TTreeDir {
    std::vector<QByteArray> parts;
    uint32_t folder = 0;
    int depth = 0;
};

// The entries [from, to) of the tree, which lie in the folder named by parts, with their own
// names (each followed by a NUL byte) and, once read, their status.
struct TTreeStatusWork {
    std::vector<QByteArray> parts;
    uint32_t folder = 0;
    uint32_t from = 0;
    uint32_t to = 0;
    std::string names;
    std::vector<TFtpSearchRec> recs;
    std::vector<TEntryState> states;
};

// Reads the status of the folders that a walk hands over while it goes on: on up to three
// threads beside the walk, and on the walk's own thread once it is done; each thread has one
// folder open at a time.
class TTreeStatusReader {
public:
    TTreeStatusReader(int baseFd, const TPathAt* dirAt) : FBase(baseFd), FDirAt(dirAt) {}
    ~TTreeStatusReader() { Finish(); }
    TTreeStatusReader(const TTreeStatusReader&) = delete;
    TTreeStatusReader& operator=(const TTreeStatusReader&) = delete;

    void Add(TTreeStatusWork work) {
        bool more = false;
        {
            const std::lock_guard<std::mutex> lock(FLock);
            FWork.push_back(std::move(work));
            more = FThreads.size() < 3 && FWork.size() - FNext > FThreads.size() + 1;
        }
        FReady.notify_one();
        if (!more) return;
        try {
            FThreads.emplace_back([this] { Run(); });
        } catch (...) {
            // No more threads to be had: the ones there and the walk's own do the rest.
        }
    }
    // Reads what is left on this thread, waits for the others and gives the folders read.
    std::deque<TTreeStatusWork>& Finish() {
        {
            const std::lock_guard<std::mutex> lock(FLock);
            FDone = true;
        }
        FReady.notify_all();
        Run();
        for (std::thread& t : FThreads) t.join();
        FThreads.clear();
        return FWork;
    }

private:
    void Run() {
        for (;;) {
            TTreeStatusWork* work = nullptr;
            {
                std::unique_lock<std::mutex> lock(FLock);
                FReady.wait(lock, [this] { return FNext < FWork.size() || FDone; });
                if (FNext >= FWork.size()) return;
                work = &FWork[FNext++]; // elements stay where they are as the queue grows
            }
            Read(*work);
        }
    }
    void Read(TTreeStatusWork& work) noexcept {
        const size_t count = work.to - work.from;
        try {
            work.states.assign(count, esGone);
            work.recs.resize(count);
            const TFd fd(OpenPendingDir(FBase, work.parts));
            if (!fd.Valid()) return; // gone meanwhile, and its entries with it
            const TEntryPlace place{FDirAt, &work.parts};
            TEntryStat st;
            const char* name = work.names.data();
            for (size_t k = 0; k < count; ++k) {
                const std::string_view shown(name);
                work.states[k] = ReadEntryStat(fd.Get(), name, st, place);
                if (work.states[k] != esGone)
                    FillSearchStatus(work.recs[k], IsHiddenName(shown), st.self,
                                     work.states[k] == esResolved ? &st.target : nullptr);
                name += shown.size() + 1;
            }
        } catch (...) {
            work.states.assign(count, esGone);
        }
    }

    const int FBase;
    const TPathAt* const FDirAt;
    std::mutex FLock;
    std::condition_variable FReady;
    std::deque<TTreeStatusWork> FWork;
    size_t FNext = 0;
    bool FDone = false;
    std::vector<std::thread> FThreads;
};

// One scan of a tree into a table, with the buffers it reuses from folder to folder.
struct TTreeScan {
    QString mask;
    bool everyName = false;
    bool includeHidden = false;
    bool namesOnly = false;
    const TMD5Progress* progress = nullptr;
    void* obj = nullptr;
    TDirScanLimits* limits = nullptr;
    TDirTree* tree = nullptr;
    const TPathAt* dirAt = nullptr; // as TScanContext::dirAt
    int64_t dirsEntered = 0;
    int64_t textChars = 0;
    size_t keyBytes = 0; // of the sort keys: folder, "!" and name of every entry
    bool ascii = true;   // every name and folder is ASCII
    std::set<std::pair<dev_t, ino_t>> visited;
    // The folder being read: its names (each followed by a NUL byte), their kinds and status.
    std::string raw;
    std::vector<TDirTable::TName> names;
    std::vector<unsigned char> types;
    // Reads the status of the entries found, as their folders are read (none for bare names).
    TTreeStatusReader* status = nullptr;

    bool Cancelled() const {
        bool cancel = false;
        if (*progress) (*progress)(obj, static_cast<int64_t>(tree->Entries.size()), cancel);
        return cancel;
    }
    bool OverLimit(size_t more) const {
        return OverEntryLimit(
            *limits, static_cast<int64_t>(tree->Entries.size() + more) + dirsEntered, textChars);
    }
};

// The names of one folder that the mask and the hidden rule take ("." and ".." never). False
// when the scan is to stop.
bool ReadTreeNames(TTreeScan& scan, DIR* dir, size_t folderLen) {
    scan.raw.clear();
    scan.names.clear();
    scan.types.clear();
    while (const struct dirent* entry = ::readdir(dir)) {
        const size_t len = std::strlen(entry->d_name);
        const std::string_view name(entry->d_name, len);
        if (name == "." || name == "..") continue;
        if (!scan.everyName &&
            !MatchMask(scan.mask, QString::fromUtf8(name.data(), qsizetype(len))))
            continue;
        if (IsHiddenName(name) && !scan.includeHidden) continue;
        scan.textChars += static_cast<int64_t>(len + folderLen);
        scan.names.push_back(
            TDirTable::TName{static_cast<uint32_t>(scan.raw.size()), static_cast<uint32_t>(len)});
        scan.raw.append(name);
        scan.raw.push_back('\0');
        scan.types.push_back(entry->d_type);
        if ((scan.names.size() & 0x1FFF) == 0 &&
            (scan.Cancelled() || scan.OverLimit(scan.names.size())))
            return false;
    }
    return !scan.OverLimit(scan.names.size());
}

// Reads the names of one folder of the tree: its files go to the table (their own names; their
// status is read afterwards, folder by folder, by several threads), its sub-folders to pending.
// Only an entry whose kind the folder does not tell has its status read here. False when the
// scan is to stop (cancelled, or a limit reached).
bool ScanTreeFolder(TTreeScan& scan, int fd, TTreeDir& at, std::vector<TTreeDir>& pending) {
    std::unique_ptr<DIR, TDirCloser> dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return true;
    }
    TDirTree& tree = *scan.tree;
    const size_t folderLen = tree.Folders[at.folder].size();
    if (!ReadTreeNames(scan, dir.get(), folderLen)) return false;
    const size_t count = scan.names.size();
    TEntryStat st;
    const TEntryPlace place{scan.dirAt, &at.parts};
    const uint32_t firstEntry = static_cast<uint32_t>(tree.Entries.size());
    for (size_t i = 0; i < count; ++i) {
        const char* raw = scan.raw.data() + scan.names[i].Offset;
        const std::string_view name(raw, scan.names[i].Length);
        const unsigned char type = scan.types[i];
        uint32_t selfMode = 0;
        bool resolved = false;
        if (type == DT_UNKNOWN) {
            const TEntryState state = ReadEntryStat(::dirfd(dir.get()), raw, st, place);
            if (state == esGone) continue;
            selfMode = st.self.stx_mode;
            resolved = state == esResolved;
        } else {
            selfMode = type == DT_DIR ? S_IFDIR : type == DT_LNK ? S_IFLNK : S_IFREG;
        }
        const bool isLink = S_ISLNK(selfMode);
        const bool isDir = S_ISDIR(resolved ? st.target.stx_mode : selfMode);
        if (!IsAsciiName(name)) scan.ascii = false;
        if (isDir && !isLink) {
            if (at.depth + 1 > scan.limits->MaxDepth) {
                scan.limits->Reached = TDirScanLimits::lrDepth;
                return false;
            }
            TTreeDir sub;
            sub.parts.reserve(at.parts.size() + 1);
            sub.parts = at.parts;
            sub.parts.push_back(QByteArray(name.data(), qsizetype(name.size())));
            sub.folder = static_cast<uint32_t>(tree.Folders.size());
            sub.depth = at.depth + 1;
            std::string path = tree.Folders[at.folder];
            AppendShownName(path, name);
            path.push_back('/');
            tree.Folders.push_back(std::move(path));
            pending.push_back(std::move(sub));
            continue; // a recursive scan records files only
        }
        const size_t offset = tree.Names.size();
        tree.Names.append(name);
        tree.Names.push_back('\0');
        tree.Entries.push_back(TDirTree::TName{static_cast<uint32_t>(offset),
                                               static_cast<uint32_t>(name.size()), at.folder});
        scan.keyBytes += folderLen + 1 + name.size();
    }
    if (scan.status && tree.Entries.size() > firstEntry) {
        TTreeStatusWork work;
        work.parts = std::move(at.parts);
        work.folder = at.folder;
        work.from = firstEntry;
        work.to = static_cast<uint32_t>(tree.Entries.size());
        work.names = tree.Names.substr(tree.Entries[firstEntry].Offset);
        scan.status->Add(std::move(work));
    }
    return true;
}

// Hands the status the reader read to the tree, folder by folder as it lies; entries gone
// meanwhile (or whose folder is), and those of a folder the walk left unfinished, are left out.
// Folders are handed over in the order their entries were found, so entries only move down.
void TakeTreeStatus(TDirTree& tree, std::deque<TTreeStatusWork>& read) {
    tree.FolderRecs.resize(tree.Folders.size());
    uint32_t kept = 0;
    for (TTreeStatusWork& work : read) {
        TDirTree::TFolderRecs& f = tree.FolderRecs[work.folder];
        f.First = kept;
        f.Recs = std::move(work.recs);
        uint32_t keptHere = 0;
        for (uint32_t i = work.from; i < work.to && i < tree.Entries.size(); ++i) {
            if (work.states[i - work.from] == esGone) continue;
            if (kept != i) tree.Entries[kept] = tree.Entries[i];
            if (keptHere != i - work.from) f.Recs[keptHere] = std::move(f.Recs[i - work.from]);
            ++kept;
            ++keptHere;
        }
        f.Recs.resize(keptHere);
    }
    read.clear();
    tree.Entries.resize(kept);
}

// A name that is not valid UTF-8 is shown as its decoded text re-encoded: that text stands in
// for it from here on (as ShowNamesAsText does for a folder's table).
void ShowTreeNamesAsText(TDirTree& tree) {
    for (TDirTree::TName& e : tree.Entries) {
        const std::string_view name(tree.Names.data() + e.Offset, e.Length);
        if (IsAsciiName(name)) continue;
        const QByteArray shown = QString::fromUtf8(name.data(), qsizetype(name.size())).toUtf8();
        if (std::string_view(shown.constData(), size_t(shown.size())) == name) continue;
        e.Offset = static_cast<uint32_t>(tree.Names.size());
        e.Length = static_cast<uint32_t>(shown.size());
        tree.Names.append(shown.constData(), size_t(shown.size()));
        tree.Names.push_back('\0');
    }
}

// Walks the tree as ScanTree does, the status of what it finds read meanwhile. False when
// stopped before the first folder was read.
bool ScanTreeTable(TTreeScan& scan, const QString& dirPath, int dirFd) {
    TFd base(OpenScannedDir(dirPath, dirFd));
    if (base.Get() < 0) return !scan.Cancelled(); // missing or unreadable: nothing found here
    std::optional<TTreeStatusReader> status;
    if (!scan.namesOnly) scan.status = &status.emplace(base.Get(), scan.dirAt);
    std::vector<TTreeDir> pending;
    pending.push_back(TTreeDir{});
    scan.tree->Folders.push_back("/");
    bool first = true;
    while (!pending.empty()) {
        TTreeDir at = std::move(pending.back());
        pending.pop_back();
        if (scan.Cancelled()) {
            if (first) return false;
            break;
        }
        const bool wasFirst = first;
        first = false;
        const int fd = EnterPendingDir(base.Get(), at.parts, scan.visited, scan.dirsEntered);
        if (fd < 0) continue;
        if (!ScanTreeFolder(scan, fd, at, pending)) {
            if (scan.limits->Reached == TDirScanLimits::lrNone && wasFirst) return false;
            break;
        }
    }
    if (status) TakeTreeStatus(*scan.tree, status->Finish());
    scan.status = nullptr;
    if (!scan.ascii) ShowTreeNamesAsText(*scan.tree);
    return true;
}

// The folded key of a tree folder with the "!" that follows it in its entries' keys.
void AppendFolderKey(std::string& arena, std::string_view folder, bool ascii) {
    if (ascii) {
        AppendFoldedAsciiKey(arena, folder);
        arena.push_back('!');
        return;
    }
    AppendFoldedKey(arena, QString::fromUtf8(folder.data(), qsizetype(folder.size())), false);
    AppendFoldedKey(arena, u"!", false);
}

void AppendNameKey(std::string& arena, std::string_view name, bool ascii) {
    if (ascii)
        AppendFoldedAsciiKey(arena, name);
    else
        AppendFoldedKey(arena, QString::fromUtf8(name.data(), qsizetype(name.size())), false);
}

// The entries of each folder lie side by side; when no folder's key (with its "!") begins
// another's, every key of one folder sorts against every key of another as the two folders do,
// so the tree sorts as its folders in order, each with its own names in order: many small sorts
// in place of one over keys of the whole tree. Sorted neighbours tell: a key that begins a
// later one also begins the one right after it. False when that does not hold (or when stopped,
// with stopped set); the whole tree is then sorted at once.
bool SortTreeByFolders(TDirTree& tree, bool ascii, const TMD5Progress& progress, void* obj,
                       bool& stopped) {
    struct TRun {
        uint32_t from = 0;
        uint32_t to = 0;
    };
    std::vector<TRun> runs(tree.Folders.size());
    std::vector<bool> seen(tree.Folders.size(), false);
    const size_t count = tree.Entries.size();
    for (size_t i = 0; i < count;) {
        const uint32_t folder = tree.Entries[i].Folder;
        if (seen[folder]) return false; // not side by side after all
        seen[folder] = true;
        size_t to = i + 1;
        while (to < count && tree.Entries[to].Folder == folder) ++to;
        runs[folder] = TRun{static_cast<uint32_t>(i), static_cast<uint32_t>(to)};
        i = to;
    }
    std::vector<uint32_t> folders;
    for (uint32_t f = 0; f < runs.size(); ++f)
        if (runs[f].to > runs[f].from) folders.push_back(f);
    std::vector<uint32_t> folderOrder;
    std::string keys;
    std::vector<std::pair<size_t, size_t>> spans;
    for (const uint32_t f : folders) {
        const size_t at = keys.size();
        AppendFolderKey(keys, tree.Folders[f], ascii);
        spans.emplace_back(at, keys.size() - at);
    }
    if (!SortByFoldedKeys(
            folders.size(), keys.size(),
            [&keys, &spans](size_t n, std::string& arena) {
                arena.append(keys, spans[n].first, spans[n].second);
            },
            progress, obj, folderOrder)) {
        stopped = true;
        return false;
    }
    for (size_t k = 1; k < folderOrder.size(); ++k) {
        const std::string_view a(keys.data() + spans[folderOrder[k - 1]].first,
                                 spans[folderOrder[k - 1]].second);
        const std::string_view b(keys.data() + spans[folderOrder[k]].first,
                                 spans[folderOrder[k]].second);
        if (b.substr(0, a.size()) == a) return false;
    }
    tree.Order.clear();
    tree.Order.reserve(count);
    std::vector<uint32_t> names;
    size_t sinceAsked = 0;
    for (const uint32_t n : folderOrder) {
        const TRun run = runs[folders[n]];
        // Many small folders: a stop request is heard between them as during one large sort.
        sinceAsked += run.to - run.from;
        if (sinceAsked >= 0x40000 && progress) {
            sinceAsked = 0;
            bool cancel = false;
            progress(obj, static_cast<int64_t>(count), cancel);
            if (cancel) {
                stopped = true;
                return false;
            }
        }
        if (!SortByFoldedKeys(
                run.to - run.from, 0,
                [&tree, &run, ascii](size_t i, std::string& arena) {
                    AppendNameKey(arena, tree.Name(static_cast<uint32_t>(run.from + i)), ascii);
                },
                progress, obj, names)) {
            stopped = true;
            return false;
        }
        for (const uint32_t i : names) tree.Order.push_back(run.from + i);
    }
    return true;
}

// Puts the tree's entries in the order of the scan: folder, "!" and name folded.
bool SortTree(TDirTree& tree, bool ascii, size_t keyBytes, const TMD5Progress& progress,
              void* obj) {
    bool stopped = false;
    if (SortTreeByFolders(tree, ascii, progress, obj, stopped)) return true;
    if (stopped) return false;
    return SortByFoldedKeys(
        tree.Entries.size(), ascii ? keyBytes : 2 * keyBytes,
        [&tree, ascii](size_t i, std::string& arena) {
            AppendFolderKey(arena, tree.Folders[tree.Entries[i].Folder], ascii);
            AppendNameKey(arena, tree.Name(static_cast<uint32_t>(i)), ascii);
        },
        progress, obj, tree.Order);
}

} // namespace

int CollectDirTree(const QString& pathWithMask, bool includeHidden, bool namesOnly,
                   const TMD5Progress& progress, void* obj, TDirTree& tree, TDirScanLimits* limits,
                   int dirFd, const TPathAt* dirAt) {
    tree = TDirTree();
    TDirScanLimits defaults;
    if (!limits) limits = &defaults;
    limits->Reached = TDirScanLimits::lrNone;
    try {
        TTreeScan scan;
        QString dirPath;
        SplitPathMask(pathWithMask, dirPath, scan.mask);
        scan.everyName = MatchesEveryName(scan.mask);
        scan.includeHidden = includeHidden;
        scan.namesOnly = namesOnly;
        scan.progress = &progress;
        scan.obj = obj;
        scan.limits = limits;
        scan.tree = &tree;
        scan.dirAt = dirAt;
        if (!ScanTreeTable(scan, dirPath, dirFd)) {
            tree = TDirTree();
            return -1;
        }
        if (!SortTree(tree, scan.ascii, scan.keyBytes, progress, obj)) {
            tree = TDirTree();
            return -1;
        }
        return static_cast<int>(tree.Entries.size());
    } catch (...) {
        tree = TDirTree();
        return -1;
    }
}
