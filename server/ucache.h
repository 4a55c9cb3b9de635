#pragma once
// The checksum cache: MD5 and CRC texts the engine computed, keyed by full path, size and
// modification time, at most 360 entries with the least recently added or used dropped first,
// kept in "Checksum.CACHE". Lock order: the cache's lock may be held while adding log lines.

#include "platform/datetime.h"

#include <QString>
#include <QStringList>
#include <cstdint>

using platform::TDateTime;

struct TChecksumCacheItem {
    QString Filename;
    int64_t Size = 0;
    TDateTime DateTime = 0;
    QString Crc;
    QString MD5;
    // The file the sums were read from (device and inode; Inode 0: not known yet, as for
    // entries read from the cache file). Kept in memory only.
    uint64_t Device = 0;
    uint64_t Inode = 0;
};

constexpr int ChecksumCacheMaxCount = 360;
constexpr int ChecksumCacheKeepCount = 64;

void ChecksumCacheInit();
void ChecksumCacheDone();
void ClearChecksumCache();

// Hit: the entry's MD5 (CRC) text, empty when only the other sum is cached; the entry moves
// towards the end. Times match when they agree to the millisecond, so entries still match after
// the cache went through its file.
bool LookupCachedMd5(const QString& path, QString& md5, int64_t size, TDateTime time);
bool LookupCachedCrc(const QString& path, QString& crc, int64_t size, TDateTime time);

// The following expect the caller to hold the lock (ChecksumCacheLock).
int FindChecksumItem(const QString& path, int64_t size, TDateTime time);
int FindChecksumByName(const QString& path);
bool DeleteChecksumItem(int index);
void MoveChecksumItemToEnd(int index, bool swap, int keepCount);
int ChecksumCount();
bool GetChecksumItem(int index, TChecksumCacheItem& item);
// Replaces an entry / appends one; false for a bad index or a name holding a line break or NUL
// (such a name would break the cache file).
bool SetChecksumItem(int index, const TChecksumCacheItem& item);
bool AddChecksumItem(const TChecksumCacheItem& item);

// The entry of a path and those of everything below it (names that go on with "/"): moved to the
// same places below `to`, or dropped. The number of entries changed. A folder renamed or removed
// takes the sums of its files along, so that no later file at an old name is answered with them.
int RenameChecksumTree(const QString& from, const QString& to);
int DeleteChecksumTree(const QString& path);
// The entries of one file under every name it has (hard links included): dropped when its
// content changes. An entry whose file is not known yet is looked up by its name. The names of
// the entries dropped.
QStringList DeleteChecksumsOfFile(uint64_t device, uint64_t inode);

void TrimChecksumCache();
// False when the file is missing or damaged (then set aside as ".corrupt" and logged).
bool LoadChecksumCache(const QString& folder);
bool SaveChecksumCache(const QString& folder);

class ChecksumCacheLock {
public:
    ChecksumCacheLock();
    ~ChecksumCacheLock();
    ChecksumCacheLock(const ChecksumCacheLock&) = delete;
    ChecksumCacheLock& operator=(const ChecksumCacheLock&) = delete;
};

// Exact text of a TDateTime (shortest form that reads back to the same double), "," as the
// decimal separator.
QString DateTimeToExactText(TDateTime dt);
