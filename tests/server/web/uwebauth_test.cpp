// The delays after failed logins of the web administration.

#include "server/web/uwebauth.h"

#include <chrono>
#include <gtest/gtest.h>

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
