// Fuzz target: the loaders of Ostrel's data files on damaged content. The first byte picks the
// file (members, settings, statistics, checksum cache, watched files, domain aliases), the rest
// is its content in a fresh data folder. Whatever a loader kept must save, and the saved file
// must load again to the same entries.

#include "server/ucache.h"
#include "server/udomainalias.h"
#include "server/ulog.h"
#include "server/usettings.h"
#include "server/uspecialfiles.h"
#include "server/ustatistics.h"
#include "server/uusers.h"

#include "tests/fuzz/fuzz_support.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using fuzzsupport::Check;

// The initializer of the static runs the init calls in this order, on the first run only.
void InitStores() {
    static const bool done = [] {
        ServerLogInit();
        SettingsInit();
        UsersInit();
        StatisticsInit();
        ChecksumCacheInit();
        WatchedFilesInit();
        DomainAliasesInit();
        return true;
    }();
    (void)done;
}

// Holds a loader, a saver and an entry counter for one data file. Load and save take the folder
// with its trailing slash.
struct Store {
    const char* fileName;
    bool (*load)(const QString& folder);
    bool (*save)(const QString& folder);
    int (*count)();
};

// Settings find their file through the main path, so the path is set to the run's folder before
// each load and each save.
bool LoadSettingsFrom(const QString& folder) {
    SetMainPath(folder);
    return LoadSettings();
}
bool SaveSettingsTo(const QString& folder) {
    SetMainPath(folder);
    return SaveSettings();
}
// For stores without a counter, the count check compares 0 with 0, so it tests only that the saved
// file loads again.
int NoCount() {
    return 0;
}
// The count is read while the checksum cache's lock is held.
int LockedChecksumCount() {
    ChecksumCacheLock lock;
    return ChecksumCount();
}

const Store Stores[] = {
    {"FtpMembers.LST", LoadMembers, SaveMembers, MemberCount},
    {"FtpSettings.LST", LoadSettingsFrom, SaveSettingsTo, NoCount},
    {"Ostrel.STAT", LoadStatistics, SaveStatistics, NoCount},
    {"Checksum.CACHE", LoadChecksumCache, SaveChecksumCache, LockedChecksumCount},
    {"FtpSpecialFiles.LST", LoadWatchedFiles, SaveWatchedFiles, WatchedFileCount},
    {"FtpDomainAliases.LST", LoadDomainAliases, SaveDomainAliases, DomainAliasCount},
};

// With no call that clears the domain aliases, the first alias is removed until none is left. A
// failed removal stops the loop instead of retrying the same entry forever.
void ClearStores() {
    ClearMembers();
    ClearChecksumCache();
    ClearWatchedFiles();
    while (DomainAliasCount() > 0) {
        QString host, root;
        GetDomainAlias(0, host, root);
        if (!RemoveDomainAlias(host)) break;
    }
    ClearServerLog();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 64 * 1024) return 0;
    InitStores();
    ClearStores();
    // For example, byte 9 gives 9 % 6 = 3, which picks the checksum cache.
    const Store& store = Stores[data[0] % std::size(Stores)];
    // The folder is new for each run and is removed when dir goes out of scope at the return.
    QTemporaryDir dir(fuzzsupport::ScratchTemplate());
    Check(dir.isValid(), "no temporary folder");
    const QString folder = dir.path() + QLatin1Char('/');
    {
        QFile f(folder + QLatin1String(store.fileName));
        Check(f.open(QIODevice::WriteOnly), "cannot write the input file");
        f.write(reinterpret_cast<const char*>(data) + 1, static_cast<qint64>(size - 1));
    }

    // The result of the first load is ignored, since a damaged file may fail and still leave
    // entries. Only what was kept is checked.
    store.load(folder);
    const int count = store.count();
    Check(store.save(folder), "what was loaded cannot be saved");
    // Clearing between the save and the load makes the count after the load come from the saved
    // file alone.
    ClearStores();
    Check(store.load(folder), "a saved file does not load");
    Check(store.count() == count, "entries lost through save and load");
    return 0;
}
