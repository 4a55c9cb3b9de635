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
        ASSERT_EQ(throttle.Admit("10.0.0.1", at), at);
        const auto answer = throttle.Failed("10.0.0.1", at);
        EXPECT_EQ(answer - at, wait);
        // Until then another login of the address waits as well; other addresses do not.
        EXPECT_EQ(throttle.Admit("10.0.0.1", at), answer);
        EXPECT_EQ(throttle.Admit("10.0.0.2", at), at);
        at = answer;
    }
    // A verified login forgets the address; so does a long quiet time.
    throttle.Succeeded("10.0.0.1");
    EXPECT_EQ(throttle.Failed("10.0.0.1", at) - at, 0ms);
    for (int i = 0; i < 3; ++i) throttle.Failed("10.0.0.3", at);
    EXPECT_EQ(throttle.Failed("10.0.0.3", at) - at, 2000ms);
    at += 601s;
    EXPECT_EQ(throttle.Admit("10.0.0.3", at), at);
    EXPECT_EQ(throttle.Failed("10.0.0.3", at) - at, 0ms);

    // The table keeps at most maxAddresses; the one whose last failure is oldest goes first.
    for (int i = 0; i < 10; ++i) {
        at += 1ms;
        throttle.Failed(QStringLiteral("10.0.1.%1").arg(i), at);
    }
    EXPECT_EQ(throttle.Count(), 3u);
}

} // namespace
