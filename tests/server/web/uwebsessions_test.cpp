// The session table on its own: expiry by the time-out, fresh ids at login, the bound on the
// number of sessions, and the token compare.

#include "server/web/uwebsessions.h"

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
    ASSERT_TRUE(sessions.Open("", a));
    ASSERT_TRUE(sessions.Open("", b));
    EXPECT_EQ(a.id.size(), 32u);
    EXPECT_EQ(a.token.size(), 32u);
    EXPECT_NE(a.id, b.id);
    EXPECT_NE(a.token, a.id);

    // Each request moves the end on, so a session used within the time-out lives on.
    at += 50s;
    ASSERT_TRUE(sessions.Open(a.id, again));
    EXPECT_EQ(again.id, a.id);
    at += 50s;
    ASSERT_TRUE(sessions.Open(a.id, again));
    EXPECT_EQ(again.id, a.id);
    EXPECT_EQ(again.token, a.token);

    // A minute without a request ends it; the id then gets a new session.
    at += 60s;
    ASSERT_TRUE(sessions.Open(a.id, again));
    EXPECT_NE(again.id, a.id);
    EXPECT_TRUE(again.user.isEmpty());
}

TEST_F(SessionsTest, AVerifiedLoginMovesTheSessionToANewIdAndToken) {
    TWebSession s, failed, ok, old;
    ASSERT_TRUE(sessions.Open("", s));
    ASSERT_TRUE(sessions.SetLogin(s.id, "admin", "", failed));
    EXPECT_EQ(failed.id, s.id) << "a failed login keeps the session";
    EXPECT_EQ(failed.user, "admin");
    EXPECT_TRUE(failed.stamp.isEmpty());

    ASSERT_TRUE(sessions.SetLogin(s.id, "admin", "stamp", ok));
    EXPECT_NE(ok.id, s.id);
    EXPECT_NE(ok.token, s.token);
    EXPECT_EQ(ok.stamp, "stamp");
    // The id known before the login now opens an empty session.
    ASSERT_TRUE(sessions.Open(s.id, old));
    EXPECT_NE(old.id, s.id);
    EXPECT_TRUE(old.stamp.isEmpty());
    EXPECT_FALSE(sessions.SetLogin("unknown", "admin", "stamp", ok));
}

TEST_F(SessionsTest, RequestsWithoutCookieCannotGrowTheTableBeyondItsBound) {
    TWebSession kept, s;
    ASSERT_TRUE(sessions.Open("", kept));
    for (int i = 0; i < 100; ++i) {
        at += 1ms;
        ASSERT_TRUE(sessions.Open(kept.id, s)); // the owner keeps using its session
        ASSERT_TRUE(sessions.Open("", s));
    }
    EXPECT_LE(sessions.Count(), 4u);
    ASSERT_TRUE(sessions.Open(kept.id, s));
    EXPECT_EQ(s.id, kept.id) << "the session in use is not the one pushed out";

    // A logged-in session that is not used for a while stays while cookie-less requests come.
    TWebSession admin;
    ASSERT_TRUE(sessions.Open("", s));
    ASSERT_TRUE(sessions.SetLogin(s.id, "admin", "stamp", admin));
    for (int i = 0; i < 100; ++i) {
        at += 1ms;
        ASSERT_TRUE(sessions.Open("", s));
    }
    ASSERT_TRUE(sessions.Open(admin.id, s));
    EXPECT_EQ(s.id, admin.id);
    EXPECT_EQ(s.stamp, "stamp");
}

TEST(TokenEquals, ComparesWholeTokensOnly) {
    EXPECT_TRUE(TokenEquals("abcd", "abcd"));
    EXPECT_FALSE(TokenEquals("abcd", "abce"));
    EXPECT_FALSE(TokenEquals("abcd", "abc"));
    EXPECT_FALSE(TokenEquals("", ""));
}

} // namespace
