#pragma once
// The web administration's sessions: one entry per logged-in browser, found by a random id that
// travels in a cookie. An entry holds the form token that every change must carry, the login
// name and the digest of the login it verified (never a password). A session is made only by a
// verified login, so requests without a cookie add nothing to the table; entries expire after
// the session time-out without a request, and the table holds a bounded number of them. Its
// lock is innermost.
//
// Before a login there is no session: the login form carries a token that the server can check
// without keeping anything (TWebLoginTokens).

#include <QString>
#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

struct TWebSession {
    std::string id;    // 32 hex digits of 128 random bits
    std::string token; // 32 hex digits of 128 random bits, written into every form
    QString user;      // last posted login name
    QString stamp;     // WebLoginStamp of the user when the login was verified; empty otherwise
};

class TWebSessions {
public:
    using Clock = std::chrono::steady_clock;

    explicit TWebSessions(std::chrono::milliseconds timeout, size_t maxCount = 1024);

    // The live session of the id, its expiry moved on; false when there is none.
    bool Find(const std::string& id, TWebSession& session);
    // A new session with fresh id and token for a verified login. When the table is full, the
    // session closest to its end makes room. False only when the operating system's random
    // source fails.
    bool Create(const QString& user, const QString& stamp, TWebSession& session);
    // Records a login on the session. A verified login (non-empty stamp) moves the session to a
    // fresh id and token, so that an id known before the login is worth nothing after it.
    // False when the session is gone or no random id could be made.
    bool SetLogin(const std::string& id, const QString& user, const QString& stamp,
                  TWebSession& session);
    size_t Count();

    // Tests move time on by replacing the clock.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };

private:
    struct Entry {
        TWebSession session;
        Clock::time_point expires;
    };
    bool NewId(std::string& id);
    void Purge(Clock::time_point at);

    std::mutex lock;
    std::chrono::milliseconds timeout;
    size_t maxCount;
    std::unordered_map<std::string, Entry> entries;
};

// The token of the login form: the time it was issued and an HMAC of that time and of the
// browser's pre-login cookie under a secret made at construction, so that a posted login can be
// told to come from a form this server issued recently to that very browser, without storing
// anything per request. The time is counted from a secret random start, so that a token tells
// nothing about the host (not its uptime). It carries no session and grants nothing but the
// right to try a login.
class TWebLoginTokens {
public:
    using Clock = std::chrono::steady_clock;

    explicit TWebLoginTokens(std::chrono::seconds lifetime);

    // False when the random source failed: no token is then made or accepted.
    bool Ready() const { return ready; }
    // 16 hex digits of the issue second, then 32 of the HMAC; empty when not ready or when
    // there is nothing to bind to.
    std::string Make(Clock::time_point at, const std::string& binding) const;
    // True for a token this object made for the binding no longer than the lifetime before the
    // time.
    bool Valid(const std::string& token, Clock::time_point at, const std::string& binding) const;

private:
    std::string Mac(uint64_t second, const std::string& binding) const;
    uint64_t Second(Clock::time_point at) const;

    std::chrono::seconds lifetime;
    std::array<unsigned char, 32> secret{};
    uint64_t start = 0; // added to the clock's seconds
    bool ready = false;
};

// 32 hex digits of 128 bits from the operating system's random source; empty when it fails.
std::string WebRandomId();

// Constant-time equality of two tokens of the same length; different lengths are unequal.
bool TokenEquals(const std::string& a, const std::string& b);
