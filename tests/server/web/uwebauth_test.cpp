// The delays after failed logins of the web administration.

#include "server/web/uwebauth.h"

#include "server/uautoban.h"
#include "server/ulog.h"
#include "server/upasswords.h"
#include "server/usettings.h"

#include <QStringList>
#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(LoginThrottle, FailuresOfOneAddressWaitLongerEachTimeUpToTheLongest) {
    TWebLoginDelays d;
    d.freeFailures = 2;
    d.step = 1000ms;
    d.longest = 3500ms;
    d.memory = 600s;
    d.maxAddresses = 3;
    TWebLoginThrottle throttle(d);
    const TWebLoginThrottle::Clock::time_point t0{std::chrono::hours(1)};
    // Each failure is counted as soon as its address is admitted again.
    const std::chrono::milliseconds waits[] = {0ms, 0ms, 1000ms, 2000ms, 3000ms, 3500ms, 3500ms};
    auto at = t0;
    for (const auto wait : waits) {
        ASSERT_EQ(throttle.Admit("10.0.0.1", "admin", at), at);
        const auto answer = throttle.Failed("10.0.0.1", "admin", at);
        EXPECT_EQ(answer - at, wait);
        // Until then another login of the address waits as well; other addresses do not.
        EXPECT_EQ(throttle.Admit("10.0.0.1", "admin", at), answer);
        EXPECT_EQ(throttle.Admit("10.0.0.2", "admin", at), at);
        at = answer;
    }
    // A verified login forgets the address; so does a long quiet time.
    throttle.Succeeded("10.0.0.1");
    EXPECT_EQ(throttle.Failed("10.0.0.1", "admin", at) - at, 0ms);
    for (int i = 0; i < 3; ++i) throttle.Failed("10.0.0.3", "admin", at);
    EXPECT_EQ(throttle.Failed("10.0.0.3", "admin", at) - at, 2000ms);
    at += 601s;
    EXPECT_EQ(throttle.Admit("10.0.0.3", "admin", at), at);
    EXPECT_EQ(throttle.Failed("10.0.0.3", "admin", at) - at, 0ms);

    // The table keeps at most maxAddresses; the one whose last failure is oldest goes first.
    for (int i = 0; i < 10; ++i) {
        at += 1ms;
        throttle.Failed(QStringLiteral("10.0.1.%1").arg(i), "admin", at);
    }
    EXPECT_EQ(throttle.Count(), 3u);
}

TEST(LoginThrottle, GuessesOfOneNameFromManyAddressesWaitButACleanAddressDoesNot) {
    TWebLoginDelays d;
    d.freeFailures = 2;
    d.step = 1000ms;
    d.longest = 3500ms;
    TWebLoginThrottle throttle(d);
    const TWebLoginThrottle::Clock::time_point at{std::chrono::hours(1)};
    // Twelve addresses guess at the same moment, each within its own free failures; from the
    // sixth on, the name has failed often enough to hold the next guess of each of them.
    for (int i = 0; i < 12; ++i) {
        const QString address = QStringLiteral("10.0.2.%1").arg(i);
        ASSERT_EQ(throttle.Admit(address, "admin", at), at) << "an address's first guess";
        throttle.Failed(address, "admin", at);
        if (i >= 5) {
            EXPECT_EQ(throttle.Admit(address, "admin", at), at + 3500ms)
                << "its second waits for the name";
        }
    }
    // Another name from those addresses, and the name from a clean address, are not held.
    EXPECT_EQ(throttle.Admit("10.0.2.5", "other", at), at);
    EXPECT_EQ(throttle.Admit("10.0.3.1", "admin", at), at);
    // A verified login forgets its address, which is then clean again.
    throttle.Succeeded("10.0.2.5");
    EXPECT_EQ(throttle.Admit("10.0.2.5", "admin", at), at);
}

} // namespace

namespace {

// An unknown login name takes as long to refuse as a wrong password of the real one (one key
// derivation each), so the answer's time does not tell which names exist. Known and unknown
// names are tried in turns, so a passing load falls on both alike.
TEST(WebCheckLogin, AnUnknownNameCostsTheSameKeyDerivationAsAWrongPassword) {
    SettingsInit();
    AutoBanInit();
    ServerLogInit();
    {
        std::lock_guard<std::recursive_mutex> g(Settings.lock);
        Settings.webinterfaceusers =
            QStringLiteral("admin=") + HashPassword(QStringLiteral("right-Pw-1")) + ';';
    }
    std::vector<double> known, unknown;
    for (int i = 0; i < 30; ++i) {
        const QString user = i % 2 ? QStringLiteral("nobody") : QStringLiteral("admin");
        const auto start = std::chrono::steady_clock::now();
        // A new guess each time, as a guesser makes them.
        EXPECT_TRUE(WebCheckLogin(QStringLiteral("10.0.0.1"), user,
                                  QStringLiteral("wrong-") + QString::number(i))
                        .isEmpty());
        (i % 2 ? unknown : known)
            .push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
    }
    EXPECT_FALSE(WebCheckLogin(QStringLiteral("10.0.0.1"), QStringLiteral("admin"),
                               QStringLiteral("right-Pw-1"))
                     .isEmpty());
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    EXPECT_GT(median(unknown), median(known) / 2)
        << "unknown " << median(unknown) << " ms, known " << median(known) << " ms";
    SetDefaultSettings();
    ServerLogDone();
    AutoBanDone();
    SettingsDone();
}

} // namespace

namespace {

// The memo of checked passwords makes a password tried before on a name answer fast. A guesser
// who primes a password on one unknown name must not find every other unknown name fast with it
// (while a real name, never tried with it, is slow): each round primes a new password on an
// unknown name, then tries it on the real name and on another unknown name, in turns.
TEST(WebCheckLogin, APasswordPrimedOnOneUnknownNameDoesNotSpeedUpAnother) {
    SettingsInit();
    AutoBanInit();
    ServerLogInit();
    ClearPasswordMemo();
    {
        std::lock_guard<std::recursive_mutex> g(Settings.lock);
        Settings.webinterfaceusers =
            QStringLiteral("admin=") + HashPassword(QStringLiteral("right-Pw-1")) + ';';
    }
    const QString address = QStringLiteral("10.0.0.1");
    std::vector<double> known, unknown;
    const auto timed = [&](const QString& user, const QString& password) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(WebCheckLogin(address, user, password).isEmpty());
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    };
    for (int i = 0; i < 20; ++i) {
        const QString password = QStringLiteral("guess-") + QString::number(i);
        WebCheckLogin(address, QStringLiteral("primer") + QString::number(i), password);
        if (i % 2) {
            known.push_back(timed(QStringLiteral("admin"), password));
            unknown.push_back(timed(QStringLiteral("nobody") + QString::number(i), password));
        } else {
            unknown.push_back(timed(QStringLiteral("nobody") + QString::number(i), password));
            known.push_back(timed(QStringLiteral("admin"), password));
        }
    }
    // The same unknown name again with the same password is as fast as a real name would be.
    const double again = timed(QStringLiteral("nobody1"), QStringLiteral("guess-1"));
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    EXPECT_GT(median(unknown), median(known) / 2)
        << "unknown " << median(unknown) << " ms, known " << median(known) << " ms";
    EXPECT_LT(again, median(known));
    SetDefaultSettings();
    ServerLogDone();
    AutoBanDone();
    SettingsDone();
}

// Failed web logins from hundreds of addresses ban each of them; the ban lines are the web's
// own, so they never push out the FTP server's lines that come in between, and none is lost.
TEST(WebCheckLogin, BanLinesOfHundredsOfAddressesKeepEveryOtherLine) {
    SettingsInit();
    AutoBanInit();
    ServerLogInit();
    {
        std::lock_guard<std::recursive_mutex> g(Settings.lock);
        Settings.webinterfaceusers =
            QStringLiteral("admin=") + HashPassword(QStringLiteral("right-Pw-1")) + ';';
        Settings.autoban = true;
        Settings.autoban_logins = 1;
        Settings.autoban_minutes = 10;
    }
    QStringList ftp;
    for (int a = 0; a < 480; ++a) {
        const QString address = QStringLiteral("10.2.%1.%2").arg(a / 200).arg(a % 200);
        for (int i = 0; i < 2; ++i)
            EXPECT_TRUE(
                WebCheckLogin(address, QStringLiteral("admin"), QStringLiteral("no")).isEmpty());
        if (a % 24 == 0) {
            ftp << QStringLiteral("Failed to authenticate as ghost%1").arg(a / 24);
            AddToServerLog(ftp.back());
        }
    }
    QStringList lines;
    QString text;
    TDateTime time;
    while (TakeServerLogLine(text, time)) lines << text;
    for (const QString& line : ftp) EXPECT_TRUE(lines.contains(line)) << line.toStdString();
    for (int a = 0; a < 480; ++a)
        EXPECT_EQ(
            lines.count(
                QStringLiteral("HTTP> 10.2.%1.%2> AutoBan (login)").arg(a / 200).arg(a % 200)),
            1)
            << a;
    SetDefaultSettings();
    ServerLogDone();
    AutoBanDone();
    SettingsDone();
}

} // namespace
