/*
 * Counts, per client address, recent failed logins, downloads and folder creations, to ban an
 * address that exceeds the limits set in the settings. Each kind is a vector of address and time
 * records behind one mutex. AutoBanStep records the event, counts that address's records within
 * the period, and bans once the count passes the threshold. AutoBanPurge drops records older than
 * the period.
 */
#include "server/uautoban.h"

#include "server/uclock.h"
#include "server/usettings.h"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

namespace {

// One event: the client's address and the store clock's time when it was recorded.
struct TAttemptRecord {
    QString addr;
    TDateTime stamp = 0;
};
using TLoginRecord = TAttemptRecord;
using TGetRecord = TAttemptRecord;
using TMkDirRecord = TAttemptRecord;

struct TAutoBanRecord {
    std::mutex lock;
    std::vector<TLoginRecord> login;
    std::vector<TGetRecord> get;
    std::vector<TMkDirRecord> mkdir;
};

TAutoBanRecord AutoBan;

// Ages are compared in whole milliseconds, so that a record exactly one period old is seen as
// exactly that old despite the rounding of the day fractions.
int64_t AgeMsec(TDateTime now, TDateTime stamp) {
    // Days to milliseconds: half a day is 43,200,000. fabs makes a stamp ahead of now as old as
    // one behind it.
    return std::llround(std::fabs(now - stamp) * 86400000.0);
}
int64_t PeriodMsec(int minutes) {
    return int64_t(minutes) * 60000;
}

void Add(std::vector<TAttemptRecord>& list, const QString& addr) {
    std::lock_guard<std::mutex> g(AutoBan.lock);
    list.push_back(TAttemptRecord{addr, StoreNow()});
}

// minutes 0 counts every record of that address, however old.
int Count(const std::vector<TAttemptRecord>& list, const QString& addr, int minutes) {
    std::lock_guard<std::mutex> g(AutoBan.lock);
    const TDateTime now = StoreNow();
    int n = 0;
    for (const auto& r : list)
        if (r.addr == addr && (minutes == 0 || AgeMsec(now, r.stamp) < PeriodMsec(minutes))) ++n;
    return n;
}

// The caller holds the lock. Strictly greater, so a record exactly one period old is kept; minutes
// 0 drops all but records stamped at this instant.
void Purge(std::vector<TAttemptRecord>& list, TDateTime now, int minutes) {
    std::erase_if(
        list, [&](const TAttemptRecord& r) { return AgeMsec(now, r.stamp) > PeriodMsec(minutes); });
}

} // namespace

void AutoBanInit() {
    AutoBanClear();
}
void AutoBanDone() {
    AutoBanClear();
}

void AutoBanAddLogin(const QString& addr) {
    Add(AutoBan.login, addr);
}
void AutoBanAddGet(const QString& addr) {
    Add(AutoBan.get, addr);
}
void AutoBanAddMkDir(const QString& addr) {
    Add(AutoBan.mkdir, addr);
}

int AutoBanCountLogins(const QString& addr, int minutes) {
    return Count(AutoBan.login, addr, minutes);
}
int AutoBanCountGets(const QString& addr, int minutes) {
    return Count(AutoBan.get, addr, minutes);
}
int AutoBanCountMkDirs(const QString& addr, int minutes) {
    return Count(AutoBan.mkdir, addr, minutes);
}

// Removes only the first matching record, the earliest one added.
bool AutoBanRemoveMkDir(const QString& addr) {
    std::lock_guard<std::mutex> g(AutoBan.lock);
    for (auto it = AutoBan.mkdir.begin(); it != AutoBan.mkdir.end(); ++it) {
        if (it->addr == addr) {
            AutoBan.mkdir.erase(it);
            return true;
        }
    }
    return false;
}

void AutoBanPurge(int minutes) {
    std::lock_guard<std::mutex> g(AutoBan.lock);
    const TDateTime now = StoreNow();
    Purge(AutoBan.login, now, minutes);
    Purge(AutoBan.get, now, minutes);
    Purge(AutoBan.mkdir, now, minutes);
}

void AutoBanClear() {
    std::lock_guard<std::mutex> g(AutoBan.lock);
    AutoBan.login.clear();
    AutoBan.get.clear();
    AutoBan.mkdir.clear();
}

bool AutoBanStep(TAutoBanKind kind, const QString& addr, const QString& reason) {
    const TSettingsValues s = GetSettingsCopy();
    // A threshold of 0 or below turns one kind off, and nothing is recorded for it then.
    if (!s.autoban) return false;
    int threshold = 0;
    int count = 0;
    switch (kind) {
    case TAutoBanKind::Login:
        threshold = s.autoban_logins;
        if (threshold <= 0) return false;
        AutoBanAddLogin(addr);
        count = AutoBanCountLogins(addr, s.autoban_minutes);
        break;
    case TAutoBanKind::Download:
        threshold = s.autoban_downloads;
        if (threshold <= 0) return false;
        AutoBanAddGet(addr);
        count = AutoBanCountGets(addr, s.autoban_minutes);
        break;
    case TAutoBanKind::Directory:
        threshold = s.autoban_mkdir;
        if (threshold <= 0) return false;
        AutoBanAddMkDir(addr);
        count = AutoBanCountMkDirs(addr, s.autoban_minutes);
        break;
    }
    // The count includes this event: with a threshold of 3, the fourth within the period bans.
    if (count <= threshold) return false;
    AddBan(addr, reason); // the settings store removes ";", "=", CR and LF from both texts
    return true;
}
