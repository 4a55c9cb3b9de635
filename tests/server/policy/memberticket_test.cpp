// Member tickets of the account store: a session's ticket spares the password check while the
// member records stay as they are, and never changes an answer of the store. Every check is made
// twice, with the session's ticket and without one, after each kind of change to the members.

#include "server/ulog.h"
#include "server/upasswords.h"
#include "server/uusers.h"

#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

const QString Key = QStringLiteral("10.0.0.7:4000");

TFtpUserData Member(const QString& user, const QString& pass, bool download) {
    TFtpUserData d;
    d.user = user;
    d.pass = pass;
    d.home = QStringLiteral("/srv/ftp/") + user + QLatin1Char('/');
    d.HomeAllos.download = download;
    d.HomeAllos.changedirectory = true;
    d.downloadspeed = download ? 1000 : 2000;
    return d;
}

int IndexOf(const QString& user) {
    UsersLock lock;
    return FindMemberByName(user);
}

// Changes the member of that name as the account editor does.
void Edit(const QString& user, const std::function<void(TFtpUserData&)>& change) {
    TFtpUserData d;
    ASSERT_TRUE(GetMember(IndexOf(user), d));
    change(d);
    ASSERT_TRUE(SetMember(IndexOf(user), d));
}

class MemberTicketTest : public ::testing::Test {
protected:
    void SetUp() override {
        ServerLogInit();
        UsersInit();
        ClearMembers();
        ClearPasswordMemo();
        ASSERT_TRUE(AddMember(Member(QStringLiteral("bob"), QStringLiteral("pw1"), true)));
        ASSERT_TRUE(AddMember(Member(QStringLiteral("ann"), QStringLiteral("pa"), false)));
    }
    void TearDown() override {
        ClearMembers();
        UsersDone();
    }
    // The answer with the ticket, checked against the answer of a check in full.
    bool MayGet(const QString& user, const QString& pass) {
        const bool withTicket = MemberMayGet(Key, user, pass, false, &ticket);
        EXPECT_EQ(withTicket, MemberMayGet(Key, user, pass, false)) << user.toStdString();
        EXPECT_EQ(GetMemberDownloadSpeed(user, pass, &ticket), GetMemberDownloadSpeed(user, pass))
            << user.toStdString();
        return withTicket;
    }
    TMemberTicket ticket;
};

TEST_F(MemberTicketTest, AnswersFollowEveryChangeOfTheMembers) {
    const QString bob = QStringLiteral("bob");
    const QString pw1 = QStringLiteral("pw1");
    const QString pw2 = QStringLiteral("pw2");
    ASSERT_TRUE(MayGet(bob, pw1));
    EXPECT_EQ(ticket.index, IndexOf(bob));

    const struct {
        const char* change;
        std::function<void()> apply;
        const char* password; // the password the session then uses
        bool expected;
    } steps[] = {
        {"nothing", [] {}, "pw1", true},
        {"rights taken away", [&] { Edit(bob, [](auto& d) { d.HomeAllos.download = false; }); },
         "pw1", false},
        {"rights given back", [&] { Edit(bob, [](auto& d) { d.HomeAllos.download = true; }); },
         "pw1", true},
        {"sorted: the member moves", [] { SortMembersByUser(); }, "pw1", true},
        {"password changed", [&] { ASSERT_TRUE(ChangeMemberPassword(bob, pw1, pw2)); }, "pw1",
         false},
        {"new password", [] {}, "pw2", true},
        {"password set in the editor",
         [&] { Edit(bob, [](auto& d) { d.pass = QStringLiteral("pw3"); }); }, "pw2", false},
        {"renamed", [&] { Edit(bob, [](auto& d) { d.user = QStringLiteral("bobby"); }); }, "pw3",
         false},
        {"added again", [&] { ASSERT_TRUE(AddMember(Member(bob, pw1, true))); }, "pw1", true},
        {"a member before it deleted", [] { ASSERT_TRUE(DeleteMember(0)); }, "pw1", true},
        {"deleted", [&] { ASSERT_TRUE(DeleteMember(IndexOf(bob))); }, "pw1", false},
        {"all cleared", [] { ClearMembers(); }, "pw1", false},
    };
    for (const auto& s : steps) {
        s.apply();
        EXPECT_EQ(MayGet(bob, QString::fromUtf8(s.password)), s.expected) << s.change;
    }
}

TEST_F(MemberTicketTest, TicketHoldsOnlyForItsNameAndPassword) {
    const QString bob = QStringLiteral("bob");
    ASSERT_TRUE(MayGet(bob, QStringLiteral("pw1")));
    // Another password or name with the same ticket is checked in full.
    EXPECT_FALSE(MayGet(bob, QStringLiteral("wrong")));
    EXPECT_FALSE(MayGet(bob, QString()));
    EXPECT_FALSE(MayGet(QStringLiteral("ann"), QStringLiteral("pw1")));
    EXPECT_FALSE(MayGet(QStringLiteral("ann"), QStringLiteral("pa"))); // ann has no download
    EXPECT_EQ(ticket.index, IndexOf(QStringLiteral("ann")));
    EXPECT_TRUE(MayGet(bob, QStringLiteral("pw1")));
    // Two members of one name: each password finds its own member.
    ASSERT_TRUE(AddMember(Member(bob, QStringLiteral("other"), false)));
    EXPECT_TRUE(MayGet(bob, QStringLiteral("pw1")));
    EXPECT_FALSE(MayGet(bob, QStringLiteral("other")));
    EXPECT_EQ(GetMemberDownloadSpeed(bob, QStringLiteral("other"), &ticket), 2000);
}

TEST_F(MemberTicketTest, ReloadedMembersAreCheckedAgain) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + QLatin1Char('/');
    ASSERT_TRUE(SaveMembers(folder));
    ASSERT_TRUE(MayGet(QStringLiteral("bob"), QStringLiteral("pw1")));
    ClearMembers();
    ASSERT_TRUE(AddMember(Member(QStringLiteral("bob"), QStringLiteral("new"), true)));
    ASSERT_TRUE(SaveMembers(folder));
    ASSERT_TRUE(LoadMembers(folder));
    EXPECT_FALSE(MayGet(QStringLiteral("bob"), QStringLiteral("pw1")));
    EXPECT_TRUE(MayGet(QStringLiteral("bob"), QStringLiteral("new")));
}

} // namespace
