#include "server/web/uwebauth.h"

#include "server/uautoban.h"
#include "server/ulog.h"
#include "server/upasswords.h"
#include "server/usettings.h"

#include "components/Zeph_strings.h"

#include <QByteArray>
#include <algorithm>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace {

// SECURITY: the stored form that an unknown name is checked against: one of its own for every
// name (the same for the name throughout the run, as a real one is), with the same work as a
// real one, and matched by no password. Its salt and key come from a secret of this run and the
// name, so the memo of checked passwords treats it as a real name's: a guess primed on one
// unknown name makes no other unknown name answer faster than a known one.
QString UnknownUserHash(const QString& user) {
    static const QByteArray secret = [] {
        QByteArray key(32, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), int(key.size())) != 1)
            key.clear();
        return key;
    }();
    const QByteArray name = LowerCaseEx(user).toUtf8();
    const auto mac = [&name](char purpose) {
        QByteArray out(EVP_MAX_MD_SIZE, '\0');
        unsigned int len = 0;
        QByteArray msg(1, purpose);
        msg += name;
        if (secret.isEmpty() ||
            HMAC(EVP_sha256(), secret.constData(), int(secret.size()),
                 reinterpret_cast<const unsigned char*>(msg.constData()), size_t(msg.size()),
                 reinterpret_cast<unsigned char*>(out.data()), &len) == nullptr)
            return QByteArray();
        out.resize(int(len));
        return out;
    };
    const QByteArray salt = mac('s').left(16);
    const QByteArray key = mac('k').left(32);
    constexpr auto b64 = QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals;
    // Without the secret every unknown name shares one form that still costs the same work.
    if (salt.size() != 16 || key.size() != 32)
        return QStringLiteral("$pbkdf2-sha256$") + QString::number(PasswordHashIterations) +
               QStringLiteral("$AAAAAAAAAAAAAAAAAAAAAA$") + QString(43, QLatin1Char('A'));
    return QStringLiteral("$pbkdf2-sha256$") + QString::number(PasswordHashIterations) +
           QLatin1Char('$') + QString::fromLatin1(salt.toBase64(b64)) + QLatin1Char('$') +
           QString::fromLatin1(key.toBase64(b64));
}

} // namespace

void WebCountFailedLogin(const QString& address) {
    // The login counter is shared with the FTP logins. Outside traffic makes the ban lines, so
    // they never push out another line.
    if (AutoBanStep(TAutoBanKind::Login, address, QStringLiteral("autoban (login)")))
        AddRepeatableToServerLog(QStringLiteral("HTTP> ") + LogText(address) +
                                 QStringLiteral("> AutoBan (login)"));
}

QString WebCheckLogin(const QString& address, const QString& user, const QString& password) {
    if (IsBanned(address)) return {};
    const QString stamp = WebLoginStamp(user);
    if (stamp.isEmpty()) {
        // SECURITY: an unknown name costs the same key derivation as a known one, so that the
        // answer's time does not tell which names exist.
        VerifyPassword(UnknownUserHash(user), password);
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

TWebLoginThrottle::Clock::time_point TWebLoginThrottle::AdmitAddress(const QString& address,
                                                                     Clock::time_point at) {
    std::lock_guard<std::mutex> g(lock);
    const Entry* a = Live(addresses, address, at);
    return a == nullptr ? at : std::max(at, a->notBefore);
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
