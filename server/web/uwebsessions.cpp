#include "server/web/uwebsessions.h"

#include <openssl/crypto.h>
#include <sys/random.h>

namespace {

// 128 bits from the kernel's random source as 32 lower-case hex digits.
bool RandomHex128(std::string& out) {
    unsigned char raw[16];
    size_t got = 0;
    while (got < sizeof raw) {
        const ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += size_t(n);
    }
    static const char digits[] = "0123456789abcdef";
    out.clear();
    for (unsigned char b : raw) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return true;
}

} // namespace

TWebSessions::TWebSessions(std::chrono::milliseconds timeout, size_t maxCount)
    : timeout(timeout.count() > 0 ? timeout : std::chrono::milliseconds(1)),
      maxCount(maxCount > 0 ? maxCount : 1) {}

bool TWebSessions::NewId(std::string& id) {
    do {
        if (!RandomHex128(id)) return false;
    } while (entries.count(id) != 0);
    return true;
}

void TWebSessions::Purge(Clock::time_point at) {
    for (auto it = entries.begin(); it != entries.end();)
        it = it->second.expires <= at ? entries.erase(it) : std::next(it);
}

bool TWebSessions::Open(const std::string& id, TWebSession& session) {
    const Clock::time_point at = now();
    std::lock_guard<std::mutex> g(lock);
    auto it = entries.find(id);
    if (it != entries.end() && it->second.expires > at) {
        it->second.expires = at + timeout;
        session = it->second.session;
        return true;
    }
    Purge(at);
    if (entries.size() >= maxCount) {
        // The entry closest to its end makes room, one without a login first: requests without
        // a cookie cannot push out a logged-in browser.
        const auto before = [](const Entry& a, const Entry& b) {
            const bool aIn = !a.session.stamp.isEmpty(), bIn = !b.session.stamp.isEmpty();
            return aIn != bIn ? bIn : a.expires < b.expires;
        };
        auto oldest = entries.begin();
        for (auto e = entries.begin(); e != entries.end(); ++e)
            if (before(e->second, oldest->second)) oldest = e;
        entries.erase(oldest);
    }
    Entry entry;
    if (!NewId(entry.session.id) || !RandomHex128(entry.session.token)) return false;
    entry.expires = at + timeout;
    session = entry.session;
    entries.emplace(entry.session.id, std::move(entry));
    return true;
}

bool TWebSessions::SetLogin(const std::string& id, const QString& user, const QString& stamp,
                            TWebSession& session) {
    const Clock::time_point at = now();
    std::lock_guard<std::mutex> g(lock);
    auto it = entries.find(id);
    if (it == entries.end() || it->second.expires <= at) return false;
    Entry entry = it->second;
    entry.session.user = user;
    entry.session.stamp = stamp;
    entry.expires = at + timeout;
    if (!stamp.isEmpty()) {
        if (!NewId(entry.session.id) || !RandomHex128(entry.session.token)) return false;
        entries.erase(it);
        session = entry.session;
        entries.emplace(entry.session.id, std::move(entry));
    } else {
        it->second = entry;
        session = entry.session;
    }
    return true;
}

size_t TWebSessions::Count() {
    std::lock_guard<std::mutex> g(lock);
    return entries.size();
}

bool TokenEquals(const std::string& a, const std::string& b) {
    return !a.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
