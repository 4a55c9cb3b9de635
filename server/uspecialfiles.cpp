/*
 * Keeps download statistics for a list of watched files: a total, the last time and address, a
 * daily count and an average per day. Every function works on the single Watched store under its
 * recursive lock, and each change sets Updated, which TakeWatchedFilesUpdated reads and clears so
 * a view knows when to refresh. Entries are found by file name without regard to case and
 * addressed by index, which shifts on removal and sorting. LoadWatchedFiles and SaveWatchedFiles
 * move the list to and from the list file, one section per entry. An unreadable file, or a damaged
 * one that could not be set aside, sets saveBlocked, which stops saving until WatchedFilesInit
 * runs.
 */
#include "server/uspecialfiles.h"

#include "components/Zeph_strings.h"
#include "platform/inifile.h"
#include "platform/numtext.h"
#include "server/uclock.h"
#include "server/ulog.h"
#include "server/ustorefiles.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace {

const QString WatchedFileName = QStringLiteral("FtpSpecialFiles.LST");
const QString MainSection = QStringLiteral("specialfiles");
// Upper bound on the entries LoadWatchedFiles reads, whatever count the file claims.
constexpr int MaxFileEntries = 100000;

struct TSpecialFile {
    std::recursive_mutex Lock;
    std::vector<TSpecialfiledata> Item;
    // Set by each change and cleared only by TakeWatchedFilesUpdated.
    bool Updated = false;
    // When set, every download counts; otherwise a repeat from the same address within an hour
    // does not.
    bool CountAll = false;
    // Set by a failed load; cleared by WatchedFilesInit, or by a load that managed to set a
    // damaged file aside.
    bool saveBlocked = false;
};

TSpecialFile Watched;

using Guard = std::lock_guard<std::recursive_mutex>;

// Counts stop at the int maximum instead of wrapping.
void IncSaturated(int& v) {
    if (v < std::numeric_limits<int>::max()) ++v;
}

// Sorts in place with a stable sort, so entries with equal keys keep their relative order, and
// marks the list changed; indexes taken before the sort no longer point at the same entries.
template <class Less> void BubbleSort(Less less) {
    // Stable, like the exchange sort the views expect: equal keys keep their order.
    std::stable_sort(Watched.Item.begin(), Watched.Item.end(), less);
    Watched.Updated = true;
}

bool SaveWatchedFilesLocked(const QString& folder, QString& backupProblem);

} // namespace

// Holds the store's lock for the object's lifetime, so a caller can make several calls, such as
// WatchedFileCount and then GetWatchedFile, against an unchanging list; the lock is recursive, so
// those calls take it again without blocking.
WatchedFilesLock::WatchedFilesLock() {
    Watched.Lock.lock();
}
WatchedFilesLock::~WatchedFilesLock() {
    Watched.Lock.unlock();
}

void WatchedFilesInit() {
    Guard g(Watched.Lock);
    // Resets the whole store, saveBlocked included, so the next load and save start fresh.
    Watched.CountAll = false;
    Watched.Item.clear();
    Watched.Updated = false;
    Watched.saveBlocked = false;
}

void WatchedFilesDone() {
    Guard g(Watched.Lock);
    Watched.Item.clear();
}

void ClearWatchedFiles() {
    Guard g(Watched.Lock);
    Watched.Item.clear();
    Watched.Updated = true;
}

int FindWatchedFile(const QString& fileName) {
    Guard g(Watched.Lock);
    // Linear search comparing names without regard to case; it returns the first matching index,
    // or -1.
    for (int i = 0; i < int(Watched.Item.size()); ++i)
        if (TextEquals(Watched.Item[i].filename, fileName, true)) return i;
    return -1;
}

bool AddWatchedFile(const QString& fileName) {
    // Names that IsSafeStoreText refuses are rejected before the lock is taken.
    if (!IsSafeStoreText(fileName, false)) return false;
    Guard g(Watched.Lock);
    // Case-insensitive duplicates are refused, so "A.zip" cannot be added beside "a.zip".
    if (FindWatchedFile(fileName) >= 0) return false;
    TSpecialfiledata d;
    d.filename = fileName;
    d.starttime = StoreNow();
    d.today = StoreToday();
    Watched.Item.push_back(d);
    Watched.Updated = true;
    return true;
}

bool RemoveWatchedFile(const QString& fileName) {
    Guard g(Watched.Lock);
    const int i = FindWatchedFile(fileName);
    if (i < 0) return false;
    // Later entries move down one index.
    Watched.Item.erase(Watched.Item.begin() + i);
    Watched.Updated = true;
    return true;
}

bool ResetWatchedFile(const QString& fileName) {
    Guard g(Watched.Lock);
    const int i = FindWatchedFile(fileName);
    if (i < 0) return false;
    // Only the counters and the last download are cleared; filename, starttime and avgperday keep
    // their values.
    TSpecialfiledata& d = Watched.Item[i];
    d.count = 0;
    d.lasttime = 0;
    d.lastip.clear();
    d.counttoday = 0;
    d.today = StoreToday();
    Watched.Updated = true;
    return true;
}

bool CountWatchedDownload(const QString& fileName, const QString& address) {
    Guard g(Watched.Lock);
    const int i = FindWatchedFile(fileName);
    if (i < 0) return false;
    TSpecialfiledata& d = Watched.Item[i];
    const TDateTime now = StoreNow();
    const TDateTime today = StoreToday();
    const QString addr = StripListChars(address);
    // Times are in days, so the difference is scaled to milliseconds. Example: a last download ten
    // minutes ago is 10/1440 day, or 600000 ms, which is under 3600000, so the same address is not
    // counted again.
    if (!Watched.CountAll && d.lastip == addr &&
        std::llround(std::fabs(now - d.lasttime) * 86400000.0) < 3600000)
        return false;
    IncSaturated(d.count);
    d.lasttime = now;
    d.lastip = addr;
    // An entry with no start time takes the time of this download.
    if (d.starttime == 0) d.starttime = now;
    // Whole days since the start, at least one: 30 downloads over 7.8 days gives 30 / 7 = 4.29 per
    // day, and on the first day it gives 30 / 1.
    const double days = std::max(1.0, std::trunc(std::fabs(today - d.starttime)));
    d.avgperday = double(d.count) / days;
    // The daily count restarts when the stored day differs from today.
    if (d.today != today) {
        d.today = today;
        d.counttoday = 0;
    }
    IncSaturated(d.counttoday);
    Watched.Updated = true;
    return true;
}

// Copies the entry; returns false for an index outside the list.
bool GetWatchedFile(int index, TSpecialfiledata& data) {
    Guard g(Watched.Lock);
    if (index < 0 || index >= int(Watched.Item.size())) return false;
    data = Watched.Item[index];
    return true;
}

int WatchedFileCount() {
    Guard g(Watched.Lock);
    return int(Watched.Item.size());
}

// Builds one line per entry: name, count, last date and time, last address, the average with the
// start date in parentheses, and today's count, each followed by "||"; unset times and an empty
// address show "-".
void ListWatchedFiles(platform::TStringList& list) {
    Guard g(Watched.Lock);
    const QString sep = QStringLiteral("||");
    const QString dash = QStringLiteral("-");
    list.Clear();
    for (const TSpecialfiledata& d : Watched.Item) {
        const QString last = d.lasttime == 0 ? dash
                                             : platform::DateToStr(d.lasttime) + QLatin1Char(' ') +
                                                   platform::TimeToStr(d.lasttime);
        const QString start = d.starttime == 0 ? dash : platform::DateToStr(d.starttime);
        list.Add(d.filename + sep + platform::IntToStr(d.count) + sep + last + sep +
                 (d.lastip.isEmpty() ? dash : d.lastip) + sep +
                 platform::FormatFloat(QStringLiteral("0.00"), d.avgperday) + QStringLiteral(" (") +
                 start + QStringLiteral(")") + sep + platform::IntToStr(d.counttoday) + sep);
    }
}

void SortWatchedFilesByName() {
    Guard g(Watched.Lock);
    BubbleSort([](const TSpecialfiledata& a, const TSpecialfiledata& b) {
        // Ascending and case-sensitive by name.
        return a.filename < b.filename;
    });
}

void SortWatchedFilesByCount() {
    Guard g(Watched.Lock);
    BubbleSort(
        [](const TSpecialfiledata& a, const TSpecialfiledata& b) { return a.count > b.count; });
}

void SortWatchedFilesByTime() {
    Guard g(Watched.Lock);
    BubbleSort([](const TSpecialfiledata& a, const TSpecialfiledata& b) {
        // Latest download first; entries never downloaded (time 0) come last.
        return a.lasttime > b.lasttime;
    });
}

void SortWatchedFilesByAddress() {
    Guard g(Watched.Lock);
    BubbleSort(
        [](const TSpecialfiledata& a, const TSpecialfiledata& b) { return a.lastip < b.lastip; });
}

// Reads and clears the flag, so each change is reported once, to whichever caller asks first.
bool TakeWatchedFilesUpdated() {
    Guard g(Watched.Lock);
    const bool u = Watched.Updated;
    Watched.Updated = false;
    return u;
}

void SetCountAll(bool value) {
    Guard g(Watched.Lock);
    Watched.CountAll = value;
}

bool GetCountAll() {
    Guard g(Watched.Lock);
    return Watched.CountAll;
}

bool LoadWatchedFiles(const QString& folder) {
    const QString path = DataFilePath(folder, WatchedFileName);
    const QString backup = path + QStringLiteral(".bak");
    // A missing list is first restored from its backup when one exists.
    if (!QFileInfo::exists(path) && QFileInfo::exists(backup))
        platform::CopyFileAtomic(backup, path);
    QString problem;
    bool ok = true;
    {
        Guard g(Watched.Lock);
        platform::TIniFile ini(path);
        // An unreadable file blocks saving so it is not replaced by an empty list.
        if (ini.LoadFailed()) {
            Watched.saveBlocked = true;
            problem = QStringLiteral(
                          "- Watched files list could not be read, it will not be saved over: ") +
                      path;
            ok = false;
        } else {
            Watched.CountAll = ini.ReadBool(MainSection, QStringLiteral("countall"), false);
            // The entry count is stored under a key named like the section itself.
            const QString countText = ini.ReadString(MainSection, MainSection, QString());
            int n = 0;
            // A count that is present but not a number marks the file damaged; the loop below then
            // reads no entry.
            if (!countText.isEmpty() && !platform::TryStrToInt(countText, n)) ok = false;
            // The count is bounded by the number of sections, the main one included, and by
            // MaxFileEntries; e.g. a claimed 500 in a file of 4 sections gives 4.
            n = std::clamp(n, 0, std::min<int>(MaxFileEntries, int(ini.ReadSections().size())));
            Watched.Item.clear();
            for (int i = 0; ok && i < n; ++i) {
                const QString sec = QStringLiteral("specialfile") + QString::number(i);
                TSpecialfiledata d;
                // A missing key gives "readfailed" for names and addresses and 0 for numbers.
                d.filename =
                    ini.ReadString(sec, QStringLiteral("filename"), QStringLiteral("readfailed"));
                d.count = ini.ReadInteger(sec, QStringLiteral("count"), 0);
                d.lasttime = ini.ReadFloat(sec, QStringLiteral("lasttime"), 0);
                d.lastip =
                    ini.ReadString(sec, QStringLiteral("lastip"), QStringLiteral("readfailed"));
                d.starttime = ini.ReadFloat(sec, QStringLiteral("starttime"), 0);
                d.avgperday = ini.ReadFloat(sec, QStringLiteral("avgperday"), 0);
                d.today = ini.ReadFloat(sec, QStringLiteral("today"), 0);
                d.counttoday = ini.ReadInteger(sec, QStringLiteral("counttoday"), 0);
                Watched.Item.push_back(d);
            }
            // Set on every readable load, damaged or not, so views refresh.
            Watched.Updated = true;
            if (!ok) {
                // A damaged file is moved aside; saving stays allowed only when that worked, so
                // the next save writes a new file instead of writing over the damaged one.
                const QString aside = SetAsideDamagedFile(path);
                Watched.saveBlocked = aside.isEmpty();
                problem = aside.isEmpty()
                              ? QStringLiteral("- Watched files list damaged: ") + path
                              : QStringLiteral("- Watched files list damaged, kept as ") + aside;
            }
        }
    }
    if (!problem.isEmpty()) AddToServerLog(problem);
    return ok;
}

bool SaveWatchedFiles(const QString& folder) {
    QString backupProblem;
    bool saved;
    {
        Guard g(Watched.Lock);
        saved = SaveWatchedFilesLocked(folder, backupProblem);
    }
    // The log is written outside the store's lock: this lock takes no other.
    if (!backupProblem.isEmpty()) AddToServerLog(backupProblem);
    return saved;
}

namespace {

bool SaveWatchedFilesLocked(const QString& folder, QString& backupProblem) {
    if (Watched.saveBlocked) return false;
    const QString path = DataFilePath(folder, WatchedFileName);
    platform::TIniFile ini(path);
    // The existing file is loaded so other sections survive; sections specialfile0 upward are
    // rewritten in list order, and the count written decides how many the next load reads.
    if (ini.LoadFailed()) return false;
    ini.WriteBool(MainSection, QStringLiteral("countall"), Watched.CountAll);
    ini.WriteInteger(MainSection, MainSection, int(Watched.Item.size()));
    for (int i = 0; i < int(Watched.Item.size()); ++i) {
        const TSpecialfiledata& d = Watched.Item[i];
        const QString sec = QStringLiteral("specialfile") + QString::number(i);
        ini.WriteString(sec, QStringLiteral("filename"), d.filename);
        ini.WriteInteger(sec, QStringLiteral("count"), d.count);
        ini.WriteFloat(sec, QStringLiteral("lasttime"), d.lasttime);
        ini.WriteString(sec, QStringLiteral("lastip"), d.lastip);
        ini.WriteFloat(sec, QStringLiteral("starttime"), d.starttime);
        ini.WriteFloat(sec, QStringLiteral("avgperday"), d.avgperday);
        ini.WriteFloat(sec, QStringLiteral("today"), d.today);
        ini.WriteInteger(sec, QStringLiteral("counttoday"), d.counttoday);
    }
    // A backup that cannot be made must not cost the changes themselves.
    backupProblem = BackUpDataFile(path, path + QStringLiteral(".bak"),
                                   QStringLiteral("the watched files list"));
    // The result reports only the write; a failed backup comes back in backupProblem for the
    // caller to log.
    return ini.UpdateFile();
}

} // namespace
