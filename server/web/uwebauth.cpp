#include "server/web/uwebauth.h"

#include "server/uautoban.h"
#include "server/ulog.h"
#include "server/upasswords.h"
#include "server/usettings.h"

#include <algorithm>

namespace {

// A stored form that no password matches, made once with the same work as a real one.
const QString& UnknownUserHash() {
    static const QString hash = HashPassword(QStringLiteral("no such web login"));
    return hash;
}

} // namespace

void WebCountFailedLogin(const QString& address) {
    // The login counter is shared with the FTP logins.
    if (AutoBanStep(TAutoBanKind::Login, address, QStringLiteral("autoban (login)")))
        AddToServerLog(QStringLiteral("HTTP> ") + LogText(address) +
                       QStringLiteral("> AutoBan (login)"));
}

QString WebCheckLogin(const QString& address, const QString& user, const QString& password) {
    if (IsBanned(address)) return {};
    const QString stamp = WebLoginStamp(user);
    if (stamp.isEmpty()) {
        // SECURITY: an unknown name costs the same key derivation as a known one, so that the
        // answer's time does not tell which names exist.
        VerifyPassword(UnknownUserHash(), password);
    } else if (CheckWebLogin(user, password)) {
        return stamp;
    }
    WebCountFailedLogin(address);
    return {};
}

bool WebSessionLoggedIn(const QString& address, const TWebSession& session) {
    if (session.stamp.isEmpty() || IsBanned(address)) return false;
    const QString current = WebLoginStamp(session.user);
    return TokenEquals(current.toStdString(), session.stamp.toStdString());
}

TWebLoginThrottle::Entry* TWebLoginThrottle::Live(Table& table, const QString& key,
                                                  Clock::time_point at) {
    const auto it = table.find(key);
    if (it == table.end()) return nullptr;
    if (at - it->second.last >= delays.memory) {
        table.erase(it);
        return nullptr;
    }
    return &it->second;
}

TWebLoginThrottle::Clock::time_point
TWebLoginThrottle::Admit(const QString& address, const QString& user, Clock::time_point at) {
    std::lock_guard<std::mutex> g(lock);
    const Entry* a = Live(addresses, address, at);
    if (a == nullptr) return at; // an address without failures is checked at once
    Clock::time_point when = std::max(at, a->notBefore);
    if (const Entry* u = Live(users, user, at)) when = std::max(when, u->notBefore);
    return when;
}

TWebLoginThrottle::Clock::time_point TWebLoginThrottle::Bump(Table& table, const QString& key,
                                                             Clock::time_point at) {
    Entry* e = Live(table, key, at);
    if (e == nullptr) {
        if (table.size() >= delays.maxAddresses) Forget(table, at);
        e = &table.emplace(key, Entry{}).first->second;
    }
    e->failures = std::min(e->failures + 1, 1 << 20);
    e->last = at;
    const int over = e->failures - delays.freeFailures;
    const auto wait = over <= 0 ? std::chrono::milliseconds(0)
                                : std::min(delays.longest, delays.step * std::min(over, 1 << 16));
    e->notBefore = std::max(e->notBefore, at + wait);
    return e->notBefore;
}

TWebLoginThrottle::Clock::time_point
TWebLoginThrottle::Failed(const QString& address, const QString& user, Clock::time_point at) {
    std::lock_guard<std::mutex> g(lock);
    Bump(users, user, at);
    return Bump(addresses, address, at);
}

void TWebLoginThrottle::Succeeded(const QString& address) {
    std::lock_guard<std::mutex> g(lock);
    addresses.erase(address);
}

size_t TWebLoginThrottle::Count() {
    std::lock_guard<std::mutex> g(lock);
    return addresses.size();
}

void TWebLoginThrottle::Forget(Table& table, Clock::time_point at) {
    for (auto it = table.begin(); it != table.end();)
        it = at - it->second.last >= delays.memory ? table.erase(it) : std::next(it);
    if (table.size() < delays.maxAddresses || table.empty()) return;
    auto oldest = table.begin();
    for (auto it = table.begin(); it != table.end(); ++it)
        if (it->second.last < oldest->second.last) oldest = it;
    table.erase(oldest);
}
