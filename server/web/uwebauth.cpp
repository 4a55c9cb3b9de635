#include "server/web/uwebauth.h"

#include "server/uautoban.h"
#include "server/ulog.h"
#include "server/usettings.h"

#include <algorithm>

namespace {

// The autoban step for a failed login; the login counter is shared with the FTP logins.
void CountFailedLogin(const QString& address) {
    const TSettingsValues s = GetSettingsCopy();
    if (!s.autoban || s.autoban_logins <= 0) return;
    AutoBanAddLogin(address);
    if (AutoBanCountLogins(address, s.autoban_minutes) > s.autoban_logins) {
        AddBan(address, QStringLiteral("autoban (login)"));
        AddToServerLog(QStringLiteral("HTTP> ") + LogText(address) +
                       QStringLiteral("> AutoBan (login)"));
    }
}

} // namespace

QString WebCheckLogin(const QString& address, const QString& user, const QString& password) {
    if (IsBanned(address)) return {};
    if (CheckWebLogin(user, password)) {
        const QString stamp = WebLoginStamp(user);
        if (!stamp.isEmpty()) return stamp;
    }
    CountFailedLogin(address);
    return {};
}

bool WebSessionLoggedIn(const QString& address, const TWebSession& session) {
    if (session.stamp.isEmpty() || IsBanned(address)) return false;
    const QString current = WebLoginStamp(session.user);
    return TokenEquals(current.toStdString(), session.stamp.toStdString());
}

TWebLoginThrottle::Clock::time_point TWebLoginThrottle::Admit(const QString& address,
                                                              Clock::time_point at) {
    std::lock_guard<std::mutex> g(lock);
    const auto it = entries.find(address);
    if (it == entries.end() || at - it->second.last >= delays.memory) return at;
    return std::max(at, it->second.notBefore);
}

TWebLoginThrottle::Clock::time_point TWebLoginThrottle::Failed(const QString& address,
                                                               Clock::time_point at) {
    std::lock_guard<std::mutex> g(lock);
    auto it = entries.find(address);
    if (it != entries.end() && at - it->second.last >= delays.memory) {
        entries.erase(it);
        it = entries.end();
    }
    if (it == entries.end()) {
        if (entries.size() >= delays.maxAddresses) Forget(at);
        it = entries.emplace(address, Entry{}).first;
    }
    Entry& e = it->second;
    e.failures = std::min(e.failures + 1, 1 << 20);
    e.last = at;
    const int over = e.failures - delays.freeFailures;
    const auto wait = over <= 0 ? std::chrono::milliseconds(0)
                                : std::min(delays.longest, delays.step * std::min(over, 1 << 16));
    e.notBefore = at + wait;
    return e.notBefore;
}

void TWebLoginThrottle::Succeeded(const QString& address) {
    std::lock_guard<std::mutex> g(lock);
    entries.erase(address);
}

size_t TWebLoginThrottle::Count() {
    std::lock_guard<std::mutex> g(lock);
    return entries.size();
}

void TWebLoginThrottle::Forget(Clock::time_point at) {
    for (auto it = entries.begin(); it != entries.end();)
        it = at - it->second.last >= delays.memory ? entries.erase(it) : std::next(it);
    if (entries.size() < delays.maxAddresses || entries.empty()) return;
    auto oldest = entries.begin();
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->second.last < oldest->second.last) oldest = it;
    entries.erase(oldest);
}
