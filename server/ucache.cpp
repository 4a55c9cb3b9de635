/*
 * Holds checksum entries in one process-wide vector behind a recursive mutex, where position
 * stands for age: new entries are appended, a lookup hit moves towards the end, and
 * TrimChecksumCache drops from the front. Entries match on name, size and the modification time
 * rounded to milliseconds, so the exact text SaveChecksumCache writes matches again after
 * LoadChecksumCache. Renames and deletes update or remove entries by path prefix, and content
 * changes remove them by device and inode. A file that cannot be read, or is damaged and cannot be
 * set aside, blocks later saves so it is not written over.
 */
#include "server/ucache.h"

#include "platform/inifile.h"
#include "platform/numtext.h"
#include "server/ulog.h"
#include "server/ustorefiles.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace {

const QString CacheFileName = QStringLiteral("Checksum.CACHE");
const QString Section = QStringLiteral("FTPServer");
// Upper bound on the entries read from the file, whatever its Count key claims.
constexpr int MaxFileEntries = 100000;

struct TChecksumCache {
    std::recursive_mutex Lock;
    std::vector<TChecksumCacheItem> Item;
    int MaxCount = ChecksumCacheMaxCount;
    // Set when the cache file could not be read, or was damaged and could not be set aside;
    // SaveChecksumCache then refuses to write.
    bool saveBlocked = false;
};

TChecksumCache Cache;

using Guard = std::lock_guard<std::recursive_mutex>;

// Days as whole milliseconds, rounded: 0.5 becomes 43200000. Comparing these keys instead of the
// doubles lets a time that went through text still match.
int64_t TimeKey(TDateTime t) {
    return std::llround(t * 86400000.0);
}

// The path without trailing "/"; an entry lies in its tree when its name is the path or goes on
// with "/".
QString TreeRoot(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    return p;
}

// The check after the prefix keeps "/ab" out of the tree of "/a", while "/a" and "/a/b" are in it;
// a root ending in "/", such as "/" itself, takes every name with that prefix.
bool InTree(const QString& name, const QString& root) {
    if (!name.startsWith(root)) return false;
    return name.size() == root.size() || name.at(root.size()) == QLatin1Char('/') ||
           root.endsWith(QLatin1Char('/'));
}

bool IsValidIndex(int index) {
    return index >= 0 && index < int(Cache.Item.size());
}

// Shared by both lookups. The hit is rotated rather than swapped, so the other entries keep their
// order. MoveChecksumItemToEnd leaves an entry that is already among the last
// ChecksumCacheKeepCount where it is.
bool Lookup(const QString& path, QString& out, int64_t size, TDateTime time, bool md5) {
    Guard g(Cache.Lock);
    const int i = FindChecksumItem(path, size, time);
    if (i < 0) return false;
    out = md5 ? Cache.Item[i].MD5 : Cache.Item[i].Crc;
    MoveChecksumItemToEnd(i, false, ChecksumCacheKeepCount);
    return true;
}

} // namespace

QString DateTimeToExactText(TDateTime dt) {
    char buf[64];
    // Without a precision, to_chars gives the shortest fixed text that reads back to the same
    // double; when that text does not fit in the buffer, DateTimeToNumText is used instead.
    auto r = std::to_chars(buf, buf + sizeof buf, dt, std::chars_format::fixed);
    if (r.ec != std::errc()) return platform::DateTimeToNumText(dt);
    QString s = QString::fromLatin1(buf, int(r.ptr - buf));
    s.replace(QLatin1Char('.'), platform::DecimalSeparator());
    return s;
}

// The mutex is recursive, so a holder of this lock may still call the functions below that take it
// themselves.
ChecksumCacheLock::ChecksumCacheLock() {
    Cache.Lock.lock();
}
ChecksumCacheLock::~ChecksumCacheLock() {
    Cache.Lock.unlock();
}

void ChecksumCacheInit() {
    Guard g(Cache.Lock);
    Cache.Item.clear();
    Cache.MaxCount = ChecksumCacheMaxCount;
    Cache.saveBlocked = false;
}

void ChecksumCacheDone() {
    ClearChecksumCache();
}

void ClearChecksumCache() {
    Guard g(Cache.Lock);
    Cache.Item.clear();
}

bool LookupCachedMd5(const QString& path, QString& md5, int64_t size, TDateTime time) {
    return Lookup(path, md5, size, time, true);
}

bool LookupCachedCrc(const QString& path, QString& crc, int64_t size, TDateTime time) {
    return Lookup(path, crc, size, time, false);
}

int FindChecksumItem(const QString& path, int64_t size, TDateTime time) {
    Guard g(Cache.Lock);
    const int64_t t = TimeKey(time);
    for (int i = 0; i < int(Cache.Item.size()); ++i) {
        const TChecksumCacheItem& it = Cache.Item[i];
        if (it.Filename == path && it.Size == size && TimeKey(it.DateTime) == t) return i;
    }
    return -1;
}

int FindChecksumByName(const QString& path) {
    Guard g(Cache.Lock);
    for (int i = 0; i < int(Cache.Item.size()); ++i)
        if (Cache.Item[i].Filename == path) return i;
    return -1;
}

bool DeleteChecksumItem(int index) {
    Guard g(Cache.Lock);
    if (!IsValidIndex(index)) return false;
    Cache.Item.erase(Cache.Item.begin() + index);
    return true;
}

void MoveChecksumItemToEnd(int index, bool swap, int keepCount) {
    Guard g(Cache.Lock);
    const int count = int(Cache.Item.size());
    // Entries within the last max(keepCount, 2) places stay put: with 100 entries and keepCount
    // 64, only indices 0 to 36 move. Swap puts the former last entry at index; rotate shifts every
    // entry after index down by one.
    if (!IsValidIndex(index) || index > count - std::max(keepCount, 2)) return;
    if (swap) {
        std::swap(Cache.Item[index], Cache.Item[count - 1]);
    } else {
        std::rotate(Cache.Item.begin() + index, Cache.Item.begin() + index + 1, Cache.Item.end());
    }
}

int ChecksumCount() {
    Guard g(Cache.Lock);
    return int(Cache.Item.size());
}

bool GetChecksumItem(int index, TChecksumCacheItem& item) {
    Guard g(Cache.Lock);
    if (!IsValidIndex(index)) return false;
    item = Cache.Item[index];
    return true;
}

bool SetChecksumItem(int index, const TChecksumCacheItem& item) {
    if (!IsSafeStoreText(item.Filename, false) || !IsSafeStoreText(item.Crc, false) ||
        !IsSafeStoreText(item.MD5, false))
        return false;
    Guard g(Cache.Lock);
    if (!IsValidIndex(index)) return false;
    Cache.Item[index] = item;
    return true;
}

bool AddChecksumItem(const TChecksumCacheItem& item) {
    if (!IsSafeStoreText(item.Filename, false) || !IsSafeStoreText(item.Crc, false) ||
        !IsSafeStoreText(item.MD5, false))
        return false;
    Guard g(Cache.Lock);
    Cache.Item.push_back(item);
    return true;
}

int RenameChecksumTree(const QString& from, const QString& to) {
    const QString root = TreeRoot(from);
    const QString target = TreeRoot(to);
    if (root.isEmpty() || target.isEmpty()) return 0;
    Guard g(Cache.Lock);
    int changed = 0;
    // The index advances only when the entry stays, because erase moves the next entry into place
    // i. Example: from "/a/" to "/b" gives root "/a", so "/a/x" becomes "/b/x"; dropped entries
    // count as changed too.
    for (size_t i = 0; i < Cache.Item.size();) {
        TChecksumCacheItem& it = Cache.Item[i];
        if (!InTree(it.Filename, root)) {
            ++i;
            continue;
        }
        ++changed;
        const QString name = target + it.Filename.mid(root.size());
        // A name the cache file cannot hold is not kept.
        if (!IsSafeStoreText(name, false)) {
            Cache.Item.erase(Cache.Item.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        it.Filename = name;
        ++i;
    }
    return changed;
}

int DeleteChecksumTree(const QString& path) {
    const QString root = TreeRoot(path);
    if (root.isEmpty()) return 0;
    Guard g(Cache.Lock);
    // remove_if packs the kept entries at the front; the tail from gone is counted before it is
    // erased.
    const auto gone =
        std::remove_if(Cache.Item.begin(), Cache.Item.end(),
                       [&](const TChecksumCacheItem& it) { return InTree(it.Filename, root); });
    const int n = int(Cache.Item.end() - gone);
    Cache.Item.erase(gone, Cache.Item.end());
    return n;
}

QStringList DeleteChecksumsOfFile(uint64_t device, uint64_t inode) {
    QStringList gone;
    if (inode == 0) return gone;
    Guard g(Cache.Lock);
    for (size_t i = 0; i < Cache.Item.size();) {
        TChecksumCacheItem& it = Cache.Item[i];
        // The stat result is stored in the entry, so each name is looked up only once; if stat
        // fails, the entry keeps Inode 0 and cannot match.
        if (it.Inode == 0) {
            struct stat st {};
            if (::stat(QFile::encodeName(it.Filename).constData(), &st) == 0) {
                it.Device = st.st_dev;
                it.Inode = st.st_ino;
            }
        }
        if (it.Inode == inode && it.Device == device) {
            gone << it.Filename;
            Cache.Item.erase(Cache.Item.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        ++i;
    }
    return gone;
}

void TrimChecksumCache() {
    Guard g(Cache.Lock);
    const int excess = int(Cache.Item.size()) - Cache.MaxCount;
    // The front holds the entries least recently added or used: with 400 entries and MaxCount 360,
    // the first 40 go.
    if (excess > 0) Cache.Item.erase(Cache.Item.begin(), Cache.Item.begin() + excess);
}

bool LoadChecksumCache(const QString& folder) {
    const QString path = DataFilePath(folder, CacheFileName);
    QString problem;
    bool ok = true;
    {
        Guard g(Cache.Lock);
        if (!QFileInfo::exists(path)) return false;
        platform::TIniFile ini(path);
        if (ini.LoadFailed()) {
            // Blocks saving so the unreadable file is not replaced by the list in memory.
            Cache.saveBlocked = true;
            problem =
                QStringLiteral("- Checksum cache could not be read, it will not be saved over: ") +
                path;
            ok = false;
        } else {
            const QString countText = ini.ReadString(Section, QStringLiteral("Count"), QString());
            int n = 0;
            // A missing Count reads as 0 entries. Only a Count that is present but not a number
            // marks the file damaged, and the cache is then left empty.
            if (!countText.isEmpty() && !platform::TryStrToInt(countText, n)) ok = false;
            // A negative count is an empty cache; never more entries than the section has keys.
            n = std::clamp(n, 0,
                           std::min<int>(MaxFileEntries, int(ini.ReadSection(Section).size())));
            Cache.Item.clear();
            for (int i = 0; ok && i < n; ++i) {
                const QString k = QString::number(i);
                TChecksumCacheItem it;
                it.Filename = ini.ReadString(Section, k + QStringLiteral("Filename"), QString());
                // A missing size defaults to "0", a missing date to 0, and a missing CRC or MD5 to
                // empty. Device and Inode stay 0, so DeleteChecksumsOfFile looks such entries up
                // by name.
                if (!platform::TryStrToInt64(ini.ReadString(Section, k + QStringLiteral("Filesize"),
                                                            QStringLiteral("0")),
                                             it.Size)) {
                    ok = false;
                    break;
                }
                it.DateTime = ini.ReadFloat(Section, k + QStringLiteral("Filedate"), 0);
                it.Crc = ini.ReadString(Section, k + QStringLiteral("FileCrc"), QString());
                it.MD5 = ini.ReadString(Section, k + QStringLiteral("FileMd5"), QString());
                Cache.Item.push_back(it);
            }
            // The entries read before the damage stay in memory. Saving stays allowed only when
            // the file was moved aside, so the damaged file is never written over.
            if (!ok) {
                const QString aside = SetAsideDamagedFile(path);
                Cache.saveBlocked = aside.isEmpty();
                problem = aside.isEmpty()
                              ? QStringLiteral("- Checksum cache damaged: ") + path
                              : QStringLiteral("- Checksum cache damaged, kept as ") + aside;
            }
        }
    }
    if (!problem.isEmpty()) AddToServerLog(problem);
    return ok;
}

bool SaveChecksumCache(const QString& folder) {
    Guard g(Cache.Lock);
    if (Cache.saveBlocked) return false;
    const QString path = DataFilePath(folder, CacheFileName);
    platform::TIniFile ini(path);
    // TIniFile loads the existing file first; a file it cannot load is not written over.
    if (ini.LoadFailed()) return false;
    ini.WriteInteger(Section, QStringLiteral("Count"), int(Cache.Item.size()));
    for (int i = 0; i < int(Cache.Item.size()); ++i) {
        const QString k = QString::number(i);
        const TChecksumCacheItem& it = Cache.Item[i];
        ini.WriteString(Section, k + QStringLiteral("Filename"), it.Filename);
        ini.WriteString(Section, k + QStringLiteral("Filesize"), platform::IntToStr(it.Size));
        // Written with DateTimeToExactText so that TimeKey matches the same entry after the next
        // load.
        ini.WriteString(Section, k + QStringLiteral("Filedate"), DateTimeToExactText(it.DateTime));
        ini.WriteString(Section, k + QStringLiteral("FileCrc"), it.Crc);
        ini.WriteString(Section, k + QStringLiteral("FileMd5"), it.MD5);
    }
    return ini.UpdateFile();
}
