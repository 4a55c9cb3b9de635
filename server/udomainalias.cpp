/*
 * Keeps the domain aliases in one process-wide vector behind a recursive mutex; each alias maps a
 * host pattern to a root folder and carries a reset time and four counters. Changed holds the time
 * of the first unsaved change and returns to 0 after a load or a successful save.
 * LoadDomainAliases parses ";"-separated lines through ParseAliasLine, and SaveDomainAliases
 * writes the same layout atomically after backing up the old file. Log lines are added only after
 * the lock is released.
 */
#include "server/udomainalias.h"

#include "components/Zeph_strings.h"
#include "platform/codepage.h"
#include "platform/inifile.h"
#include "platform/numtext.h"
#include "server/uclock.h"
#include "server/ulog.h"
#include "server/ustorefiles.h"

#include <QFileInfo>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace {

const QString AliasFileName = QStringLiteral("FtpDomainAliases.LST");

struct TDomainRecord {
    std::recursive_mutex Lock;
    std::vector<tdomainaliasdata> Item;
    TDateTime Changed = 0;
    bool saveBlocked = false;
};

TDomainRecord Domains;

using Guard = std::lock_guard<std::recursive_mutex>;

// Keeps the time of the first unsaved change; later changes do not move it until a save or load
// sets it back to 0.
void MarkChanged() {
    if (Domains.Changed == 0) Domains.Changed = StoreNow();
}

bool IsValidIndex(int index) {
    return index >= 0 && index < int(Domains.Item.size());
}

// Whole sessions per period of periodMs milliseconds, kept inside the 64-bit range.
int64_t RatePer(int64_t sessions, int64_t periodMs, int64_t elapsedMs) {
    // The product goes through 128 bits because sessions times periodMs can leave the 64-bit
    // range. Example: 10 sessions, a week of 604800000 ms and 172800000 ms elapsed give 35.
    // elapsedMs must be above 0, which ListDomainAliases checks.
    const __int128 v = __int128(sessions) * periodMs / elapsedMs;
    return v > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max()
                                                   : int64_t(v);
}

// Reads the field that starts at pos and ends before the next ";" (or at the end of the line).
QString NextField(const QString& line, qsizetype& pos, bool* terminated = nullptr) {
    // Example: in "h;r" from pos 0 this gives "h" with pos 2 and terminated true; the next call
    // gives "r", with pos at the end and terminated false.
    const qsizetype end = line.indexOf(QLatin1Char(';'), pos);
    QString field;
    if (end < 0) {
        field = line.mid(pos);
        pos = line.size();
    } else {
        field = line.mid(pos, end - pos);
        pos = end + 1;
    }
    if (terminated) *terminated = end >= 0;
    return field;
}

// Parses one file line; false when a date or counter field does not convert.
bool ParseAliasLine(const QString& line, tdomainaliasdata& a, QString* dateProblem) {
    a = tdomainaliasdata{};
    a.statreset = StoreNow();
    // A line without any ";" gives an alias with an empty host and root, counted from now.
    if (!line.contains(QLatin1Char(';'))) return true;
    qsizetype pos = 0;
    a.host = NextField(line, pos);
    bool terminated = false;
    a.root = NextField(line, pos, &terminated);
    if (!terminated) a.root.clear();                          // the root needs its ";" too
    if (line.indexOf(QLatin1Char(';'), pos) < 0) return true; // host and root only
    const QString stamp = NextField(line, pos);
    TDateTime reset = 0;
    // An unreadable stamp is reported through dateProblem and replaced by now. A stamp that reads
    // as 0 means statistics counting from now with all counters at 0, and the fields after it are
    // not read.
    if (!platform::TryStrToStoredDateTime(stamp, reset)) {
        // An unreadable reset date costs that date only: the statistics count from now, and the
        // counters that follow are kept.
        if (dateProblem) *dateProblem = stamp;
        reset = StoreNow();
    } else if (reset == 0) {
        a.statreset = StoreNow();
        return true;
    }
    a.statreset = reset;
    int64_t* counters[] = {&a.connections, &a.sessions, &a.bytesread, &a.byteswritten};
    // Each of the four counters must convert, in the order connections, sessions, bytes read,
    // bytes written: "ftp*;/srv;<date>;3;5;100;200;" gives 3, 5, 100 and 200. A failure here marks
    // the whole file damaged.
    for (int64_t* c : counters) {
        if (!platform::TryStrToInt64(NextField(line, pos), *c)) return false;
    }
    return true;
}

// Declared here so SaveDomainAliases can call it; it expects the caller to hold the store's lock.
bool SaveDomainAliasesLocked(const QString& folder, QString& backupProblem);

} // namespace

DomainAliasLock::DomainAliasLock() {
    Domains.Lock.lock();
}
DomainAliasLock::~DomainAliasLock() {
    Domains.Lock.unlock();
}

void DomainAliasesInit() {
    Guard g(Domains.Lock);
    Domains.Item.clear();
    Domains.Changed = 0;
    Domains.saveBlocked = false;
}

void DomainAliasesDone() {
    Guard g(Domains.Lock);
    Domains.Item.clear();
}

// Takes no lock itself. The first match in list order wins, so with overlapping patterns the
// earlier alias decides.
int FindDomainAlias(const QString& host) {
    for (int i = 0; i < int(Domains.Item.size()); ++i)
        if (MatchWildcardLiteral(Domains.Item[i].host, host, true)) return i;
    return -1;
}

bool GetDomainAliasRoot(const QString& host, QString& root) {
    Guard g(Domains.Lock);
    const int i = FindDomainAlias(host);
    if (i < 0) return false;
    root = Domains.Item[i].root;
    return true;
}

bool AddDomainAlias(const QString& host, const QString& root) {
    Guard g(Domains.Lock);
    if (!IsSafeStoreText(host, true) || !IsSafeStoreText(root, true)) return false;
    // The owner's new host may itself hold wildcards: it clashes with any alias either side
    // matches ("ftp*" is refused when "ftp1" exists). Only clients' hosts are taken literally.
    for (const tdomainaliasdata& existing : Domains.Item)
        if (MatchWildcard(existing.host, host, true)) return false;
    tdomainaliasdata a;
    a.host = host;
    a.root = root;
    a.statreset = StoreNow();
    Domains.Item.push_back(a);
    MarkChanged();
    return true;
}

bool RemoveDomainAlias(const QString& host) {
    Guard g(Domains.Lock);
    const int i = FindDomainAlias(host);
    if (i < 0) return false;
    Domains.Item.erase(Domains.Item.begin() + i);
    MarkChanged();
    return true;
}

bool SetDomainAlias(int index, const QString& host, const QString& root) {
    Guard g(Domains.Lock);
    if (!IsValidIndex(index)) return false;
    if (!IsSafeStoreText(host, true) || !IsSafeStoreText(root, true)) return false;
    tdomainaliasdata& a = Domains.Item[index];
    a.host = host;
    a.root = root;
    // An edit keeps the statistics; they start from now only for an alias that never had a reset
    // time.
    if (a.statreset == 0) {
        a.statreset = StoreNow();
        a.connections = a.sessions = a.bytesread = a.byteswritten = 0;
    }
    MarkChanged();
    return true;
}

bool GetDomainAlias(int index, QString& host, QString& root) {
    Guard g(Domains.Lock);
    if (!IsValidIndex(index)) return false;
    host = Domains.Item[index].host;
    root = Domains.Item[index].root;
    return true;
}

int DomainAliasCount() {
    Guard g(Domains.Lock);
    return int(Domains.Item.size());
}

void ResetDomainAliasStatistics(const QString& host) {
    Guard g(Domains.Lock);
    const int i = FindDomainAlias(host);
    if (i < 0) return;
    tdomainaliasdata& a = Domains.Item[i];
    a.statreset = StoreNow();
    a.connections = a.sessions = a.bytesread = a.byteswritten = 0;
    // Unlike MarkChanged, this always moves the change time to now.
    Domains.Changed = StoreNow();
}

void CountDomainAliasSession(const QString& host) {
    Guard g(Domains.Lock);
    const int i = FindDomainAlias(host);
    if (i < 0) return;
    int64_t& s = Domains.Item[i].sessions;
    // Saturates at the 64-bit maximum instead of wrapping.
    if (s < std::numeric_limits<int64_t>::max()) ++s;
    MarkChanged();
}

void ListDomainAliases(platform::TStringList& list, bool withRates) {
    Guard g(Domains.Lock);
    const QString sep = QStringLiteral("||");
    const TDateTime now = StoreNow();
    list.Clear();
    for (const tdomainaliasdata& a : Domains.Item) {
        QString line = a.host + sep + a.root + sep;
        if (withRates) {
            // Whole milliseconds since the reset, so that whole days give exact rates.
            const int64_t ms = std::llround(std::fabs(now - a.statreset) * 86400000.0);
            double perDay = 0;
            int64_t perWeek = 0, perMonth = 0;
            // Without a reset time, sessions or elapsed time, all three rates stay 0, which also
            // keeps RatePer from dividing by 0.
            if (a.statreset > 0 && a.sessions > 0 && ms > 0) {
                perDay = double(a.sessions) * 86400000.0 / double(ms);
                perWeek = RatePer(a.sessions, 7LL * 86400000, ms);
                perMonth = RatePer(a.sessions, 2629800000LL, ms); // 30.4375 days
            }
            line += platform::FormatFloat(QStringLiteral("0.0"), perDay) + sep +
                    platform::IntToStr(perWeek) + sep + platform::IntToStr(perMonth) + sep;
        }
        list.Add(line);
    }
}

TDateTime GetDomainAliasesChanged() {
    Guard g(Domains.Lock);
    return Domains.Changed;
}

bool LoadDomainAliases(const QString& folder) {
    const QString path = DataFilePath(folder, AliasFileName);
    QString damaged;
    QStringList dateProblems;
    bool ok = true;
    {
        Guard g(Domains.Lock);
        if (!QFileInfo::exists(path)) return false;
        QByteArray bytes;
        if (!ReadWholeFile(path, bytes)) return false;
        // The text is split on "\n" and a trailing "\r" is dropped, so both line endings read;
        // empty lines are skipped.
        const QStringList lines = platform::DecodeTextFile(bytes).split(QLatin1Char('\n'));
        for (QString line : lines) {
            if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
            if (line.isEmpty()) continue;
            tdomainaliasdata a;
            QString badDate;
            // Parsing stops at the first damaged line; the aliases read before it stay in the
            // store.
            if (!ParseAliasLine(line, a, &badDate)) {
                ok = false;
                break;
            }
            if (!badDate.isEmpty())
                dateProblems << QStringLiteral("- Domain alias ") + a.host +
                                    QStringLiteral(": reset date not readable: ") + badDate;
            Domains.Item.push_back(a);
        }
        Domains.Changed = 0;
        if (!ok) {
            damaged = SetAsideDamagedFile(path);
            // Saving stays allowed only when the damaged file was moved aside, so it is not
            // written over.
            Domains.saveBlocked = damaged.isEmpty();
        }
    }
    for (const QString& line : dateProblems) AddToServerLog(line);
    if (!ok) {
        AddToServerLog(damaged.isEmpty()
                           ? QStringLiteral("- Domain alias file damaged: ") + path
                           : QStringLiteral("- Domain alias file damaged, kept as ") + damaged);
    }
    return ok;
}

bool SaveDomainAliases(const QString& folder) {
    QString backupProblem;
    bool saved;
    {
        Guard g(Domains.Lock);
        saved = SaveDomainAliasesLocked(folder, backupProblem);
    }
    // The log is written outside the store's lock: this lock takes no other.
    if (!backupProblem.isEmpty()) AddToServerLog(backupProblem);
    return saved;
}

namespace {

bool SaveDomainAliasesLocked(const QString& folder, QString& backupProblem) {
    if (Domains.saveBlocked) return false;
    const QString path = DataFilePath(folder, AliasFileName);
    // A backup that cannot be made must not cost the changes themselves.
    backupProblem = BackUpDataFile(path, path + QStringLiteral(".bak"),
                                   QStringLiteral("the domain alias file"));
    QString text;
    const QChar semi = QLatin1Char(';');
    for (const tdomainaliasdata& a : Domains.Item) {
        // Every field, the last one included, ends with ";", and each line ends with CRLF; the
        // reset time is written with DateTimeToStr for ParseAliasLine to read back.
        text += a.host + semi + a.root + semi + platform::DateTimeToStr(a.statreset) + semi +
                platform::IntToStr(a.connections) + semi + platform::IntToStr(a.sessions) + semi +
                platform::IntToStr(a.bytesread) + semi + platform::IntToStr(a.byteswritten) + semi +
                QStringLiteral("\r\n");
    }
    // Changed is cleared only on success, so a failed write keeps the aliases marked as unsaved.
    if (!WriteFileAtomic(path, text.toUtf8())) return false;
    Domains.Changed = 0;
    return true;
}

} // namespace
