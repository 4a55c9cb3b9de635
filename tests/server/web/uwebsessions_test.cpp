// The session table on its own: expiry by the time-out, fresh ids at login, the bound on the
// number of sessions; the login form's tokens; the token compare.

#include "server/web/uwebsessions.h"

#include <cstdio>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

struct SessionsTest : ::testing::Test {
    TWebSessions::Clock::time_point at{};
    TWebSessions sessions{60000ms, 4};
    SessionsTest() {
        sessions.now = [this] { return at; };
    }
};

TEST_F(SessionsTest, IdsAreRandomAndSessionsExpireAfterTheTimeoutWithoutRequests) {
    TWebSession a, b, again;
    ASSERT_TRUE(sessions.Create("admin", "stamp", a));
    ASSERT_TRUE(sessions.Create("admin", "stamp", b));
    EXPECT_EQ(a.id.size(), 32u);
    EXPECT_EQ(a.token.size(), 32u);
    EXPECT_NE(a.id, b.id);
    EXPECT_NE(a.token, a.id);
    EXPECT_EQ(a.user, "admin");
    EXPECT_EQ(a.stamp, "stamp");

    // Each request moves the end on, so a session used within the time-out lives on.
    at += 50s;
    ASSERT_TRUE(sessions.Find(a.id, again));
    EXPECT_EQ(again.id, a.id);
    at += 50s;
    ASSERT_TRUE(sessions.Find(a.id, again));
    EXPECT_EQ(again.id, a.id);
    EXPECT_EQ(again.token, a.token);

    // A minute without a request ends it; nothing is made for an id that is not there.
    at += 60s;
    EXPECT_FALSE(sessions.Find(a.id, again));
    EXPECT_FALSE(sessions.Find("", again));
    EXPECT_FALSE(sessions.Find("unknown", again));
    EXPECT_EQ(sessions.Count(), 1u) << "only b is left, unexpired by the lookups";
}

TEST_F(SessionsTest, AVerifiedLoginMovesTheSessionToANewIdAndToken) {
    TWebSession s, failed, ok, old;
    ASSERT_TRUE(sessions.Create("admin", "stamp", s));
    ASSERT_TRUE(sessions.SetLogin(s.id, "admin", "", failed));
    EXPECT_EQ(failed.id, s.id) << "a failed login keeps the session";
    EXPECT_EQ(failed.user, "admin");
    EXPECT_TRUE(failed.stamp.isEmpty());

    ASSERT_TRUE(sessions.SetLogin(s.id, "admin", "stamp", ok));
    EXPECT_NE(ok.id, s.id);
    EXPECT_NE(ok.token, s.token);
    EXPECT_EQ(ok.stamp, "stamp");
    // The id known before the login is gone.
    EXPECT_FALSE(sessions.Find(s.id, old));
    EXPECT_FALSE(sessions.SetLogin("unknown", "admin", "stamp", ok));
}

TEST_F(SessionsTest, TheTableStaysWithinItsBoundAndLetsTheOldestGo) {
    std::vector<TWebSession> made(6);
    for (TWebSession& s : made) {
        at += 1ms;
        ASSERT_TRUE(sessions.Create("admin", "stamp", s));
    }
    EXPECT_EQ(sessions.Count(), 4u);
    TWebSession s;
    EXPECT_FALSE(sessions.Find(made[0].id, s));
    EXPECT_FALSE(sessions.Find(made[1].id, s));
    for (size_t i = 2; i < made.size(); ++i) EXPECT_TRUE(sessions.Find(made[i].id, s)) << i;
    // Lookups of ids that are not there, however many, make nothing.
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(sessions.Find(std::to_string(i), s));
    EXPECT_EQ(sessions.Count(), 4u);
}

TEST(LoginTokens, AreTakenOnlyWhenMadeHereAndWithinTheirLifetime) {
    const TWebLoginTokens tokens(600s);
    const TWebLoginTokens other(600s);
    ASSERT_TRUE(tokens.Ready());
    const TWebLoginTokens::Clock::time_point t0{std::chrono::hours(1000)};
    const std::string cookie = "0123456789abcdef0123456789abcdef";
    const std::string token = tokens.Make(t0, cookie);
    EXPECT_EQ(token.size(), 48u);
    // The issue time does not show the clock's own seconds (the host's uptime).
    char uptime[17];
    std::snprintf(uptime, sizeof uptime, "%016llx", 1000ull * 3600);
    EXPECT_NE(token.substr(0, 16), uptime);
    EXPECT_TRUE(tokens.Make(t0, "").empty()) << "nothing to bind to";
    std::string forged = token;
    forged[20] = forged[20] == 'a' ? 'b' : 'a';
    std::string moved = token;
    moved[15] = moved[15] == '0' ? '1' : '0'; // another issue time under the same mac
    struct Case {
        const char* what;
        std::string token;
        TWebLoginTokens::Clock::time_point at;
        bool valid;
    };
    const Case cases[] = {
        {"at once", token, t0, true},
        {"at the end of its lifetime", token, t0 + 600s, true},
        {"after its lifetime", token, t0 + 601s, false},
        {"issued later than now", token, t0 - 2s, false},
        {"another server's", other.Make(t0, cookie), t0, false},
        {"made for another browser", tokens.Make(t0, "another-cookie"), t0, false},
        {"mac changed", forged, t0, false},
        {"time changed", moved, t0, false},
        {"cut short", token.substr(0, 47), t0, false},
        {"empty", "", t0, false},
        {"not hex", std::string(48, 'z'), t0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(tokens.Valid(c.token, c.at, cookie), c.valid) << c.what;
    EXPECT_FALSE(tokens.Valid(token, t0, "")) << "a browser without the cookie";
    EXPECT_FALSE(tokens.Valid(token, t0, cookie + "0"));
}

TEST(TokenEquals, ComparesWholeTokensOnly) {
    EXPECT_TRUE(TokenEquals("abcd", "abcd"));
    EXPECT_FALSE(TokenEquals("abcd", "abce"));
    EXPECT_FALSE(TokenEquals("abcd", "abc"));
    EXPECT_FALSE(TokenEquals("", ""));
}

} // namespace
