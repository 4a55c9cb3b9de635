#pragma once
// Every login rule of the web administration in one place: the check of a posted login with
// the autoban counting of failures, the growing delay after failed logins of one address, and
// the test whether a session's login still holds.

#include "server/web/uwebsessions.h"

#include <QHashFunctions>
#include <QString>
#include <chrono>
#include <mutex>
#include <unordered_map>

// SECURITY: checks a posted login. On success returns the login's stamp (WebLoginStamp); on
// failure returns an empty text and counts one failed login of the address for autoban, banning
// it when the count passes the threshold, as failed FTP logins do. A banned address is not
// checked at all.
QString WebCheckLogin(const QString& address, const QString& user, const QString& password);

// SECURITY: true when the session holds a verified login that the settings still grant (the
// web login was neither removed nor given another password since) and the address is not banned.
bool WebSessionLoggedIn(const QString& address, const TWebSession& session);

struct TWebLoginDelays {
    // Failed logins of an address answered at once; each later one waits a step longer.
    int freeFailures = 3;
    std::chrono::milliseconds step{2000};
    std::chrono::milliseconds longest{60000};
    // An address whose last failure is older than this starts afresh.
    std::chrono::milliseconds memory{15 * 60 * 1000};
    // Most addresses remembered; the one whose last failure is oldest makes room.
    size_t maxAddresses = 4096;
};

// SECURITY: spaces out password guesses per address, whatever autoban says. After the free
// failures, the answer to each failed login waits step × (failures − free), at most the longest
// delay, and no further login of that address is checked before that answer's time: parallel
// connections of one address gain nothing. The caller holds the waiting request aside (it never
// sleeps); a verified login forgets the address.
class TWebLoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit TWebLoginThrottle(const TWebLoginDelays& delays) : delays(delays) {}

    // When a login of the address may be checked: at or before `at` means now.
    Clock::time_point Admit(const QString& address, Clock::time_point at);
    // Counts a failed login; returns when its answer may be sent (at or before `at`: now).
    Clock::time_point Failed(const QString& address, Clock::time_point at);
    void Succeeded(const QString& address);
    size_t Count();
    std::chrono::milliseconds Longest() const { return delays.longest; }

private:
    struct Entry {
        int failures = 0;
        Clock::time_point last;
        Clock::time_point notBefore;
    };
    void Forget(Clock::time_point at);

    TWebLoginDelays delays;
    std::mutex lock;
    std::unordered_map<QString, Entry> entries;
};
