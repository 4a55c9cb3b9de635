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
// checked at all. An unknown name takes as long as a wrong password.
QString WebCheckLogin(const QString& address, const QString& user, const QString& password);

// Counts one failed login of the address for autoban (and logs the ban when it comes), for a
// login that was refused without being checked.
void WebCountFailedLogin(const QString& address);

// SECURITY: true when the session holds a verified login that the settings still grant (the
// web login was neither removed nor given another password since) and the address is not banned.
bool WebSessionLoggedIn(const QString& address, const TWebSession& session);

struct TWebLoginDelays {
    // Failed logins of an address (or a name) answered at once; each later one waits a step
    // longer.
    int freeFailures = 3;
    std::chrono::milliseconds step{2000};
    std::chrono::milliseconds longest{60000};
    // An address or name whose last failure is older than this starts afresh.
    std::chrono::milliseconds memory{15 * 60 * 1000};
    // Most addresses (and, apart, names) remembered; the one whose last failure is oldest makes
    // room.
    size_t maxAddresses = 4096;
};

// SECURITY: spaces out password guesses per address and per login name, whatever autoban says.
// After the free failures, each failed login of an address waits step × (failures − free), at
// most the longest delay, before the next login of that address is checked: parallel
// connections of one address gain nothing. The same delay runs per login name over all
// addresses, so that guesses spread over many addresses are spaced out as well; it holds only
// addresses that have failed themselves, so a correct login from an address without failures
// is never delayed by guesses elsewhere. The caller holds a waiting request aside (it never
// sleeps); a verified login forgets its address.
class TWebLoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit TWebLoginThrottle(const TWebLoginDelays& delays) : delays(delays) {}

    // When a login of the name from the address may be checked: at or before `at` means now.
    Clock::time_point Admit(const QString& address, const QString& user, Clock::time_point at);
    // When the address's own failures let its next login be checked, whatever the name: a wait
    // beyond this comes from the name alone, that is from failures elsewhere.
    Clock::time_point AdmitAddress(const QString& address, Clock::time_point at);
    // Counts a failed login; returns when its answer may be sent (at or before `at`: now).
    Clock::time_point Failed(const QString& address, const QString& user, Clock::time_point at);
    void Succeeded(const QString& address);
    size_t Count();
    std::chrono::milliseconds Longest() const { return delays.longest; }

private:
    struct Entry {
        int failures = 0;
        Clock::time_point last;
        Clock::time_point notBefore;
    };
    using Table = std::unordered_map<QString, Entry>;
    // The live entry of the key, or null; one past the memory is dropped.
    Entry* Live(Table& table, const QString& key, Clock::time_point at);
    Clock::time_point Bump(Table& table, const QString& key, Clock::time_point at);
    void Forget(Table& table, Clock::time_point at);

    TWebLoginDelays delays;
    std::mutex lock;
    Table addresses;
    Table users;
};
