#pragma once
// The web administration's sessions: one entry per browser, found by a random id that travels in
// a cookie. An entry holds the form token that every change must carry, the last posted login
// name and the digest of the login it verified (never a password). Entries expire after the
// session time-out without a request; the table holds a bounded number of them, so requests
// without a cookie cannot grow it without end. Its lock is innermost.

#include <QString>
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

    // The live session of the id, its expiry moved on; a new session when there is none. False
    // only when the operating system's random source fails.
    bool Open(const std::string& id, TWebSession& session);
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

// Constant-time equality of two tokens of the same length; different lengths are unequal.
bool TokenEquals(const std::string& a, const std::string& b);
