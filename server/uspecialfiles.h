#pragma once
// Watched files: download counters per bare file name, kept in "FtpSpecialFiles.LST". By default a
// download by the same client as the last counted one within an hour is not counted again.
// The store's lock is innermost.

#include "platform/datetime.h"
#include "platform/stringlist.h"

#include <QString>

using platform::TDateTime;

struct TSpecialfiledata {
    QString filename;
    int count = 0;
    TDateTime lasttime = 0;
    QString lastip;
    TDateTime starttime = 0;
    TDateTime today = 0;
    int counttoday = 0;
    double avgperday = 0;
};

void WatchedFilesInit();
void WatchedFilesDone();
void ClearWatchedFiles();
// The caller holds the lock (WatchedFilesLock).
int FindWatchedFile(const QString& fileName);
// False when already watched, or when the name holds a line break or NUL.
bool AddWatchedFile(const QString& fileName);
bool RemoveWatchedFile(const QString& fileName);
bool ResetWatchedFile(const QString& fileName);
bool CountWatchedDownload(const QString& fileName, const QString& address);
bool GetWatchedFile(int index, TSpecialfiledata& data);
int WatchedFileCount();
void ListWatchedFiles(platform::TStringList& list);
void SortWatchedFilesByName();
void SortWatchedFilesByCount();
void SortWatchedFilesByTime();
void SortWatchedFilesByAddress();
bool TakeWatchedFilesUpdated();
void SetCountAll(bool value);
bool GetCountAll();
// False when the file is damaged (then set aside as ".corrupt" and logged); a missing file (and
// no backup) loads an empty list.
bool LoadWatchedFiles(const QString& folder);
bool SaveWatchedFiles(const QString& folder);

class WatchedFilesLock {
public:
    WatchedFilesLock();
    ~WatchedFilesLock();
    WatchedFilesLock(const WatchedFilesLock&) = delete;
    WatchedFilesLock& operator=(const WatchedFilesLock&) = delete;
};
