// Member tickets of the account store: the hold a logged-in session keeps on its member instead
// of its password. A ticket follows its member through changes of rights, sorts and changes of
// other members, and lapses for good when its member is deleted, renamed, given another password
// or loaded anew. Reading the rights through a ticket books nothing; booking is its own step.

#include "server/ulog.h"
#include "server/upasswords.h"
#include "server/uusers.h"
#include "tests/server/store_test_util.h"

#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

using namespace storetest;

namespace {

// Client key of the test session, an address and port; the login and bookings find the session's
// client entry by this text.
const QString Key = QStringLiteral("10.0.0.7:4000");
// Fixed clock time; the member and client lines below show it as 10:20:30 plus the minutes a test
// adds.
const TDateTime T0 = platform::EncodeDateTime(2026, 3, 4, 10, 20, 30, 0);

// The download speed tells which of two members of one name a call reached: 1000 with the download
// right, 2000 without.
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
    // The lock is held for the lookup; the index it returns moves as members are sorted, added or
    // deleted.
    UsersLock lock;
    return FindMemberByName(user);
}

// Changes the member of that name as the account editor does.
void Edit(const QString& user, const std::function<void(TFtpUserData&)>& change) {
    TFtpUserData d;
    // GetMember hands the record out without its password, so the SetMember below keeps the stored
    // one unless change sets a password.
    ASSERT_TRUE(GetMember(IndexOf(user), d));
    change(d);
    ASSERT_TRUE(SetMember(IndexOf(user), d));
}

class MemberTicketTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetNow(T0);
        ServerLogInit();
        UsersInit();
        // Members and the password memo are cleared so nothing from an earlier test carries over;
        // bob, with download, is index 0 and ann index 1.
        ClearMembers();
        ClearPasswordMemo();
        ASSERT_TRUE(AddMember(Member(QStringLiteral("bob"), QStringLiteral("pw1"), true)));
        ASSERT_TRUE(AddMember(Member(QStringLiteral("ann"), QStringLiteral("pa"), false)));
        // The client entry exists before the login so the login has an entry to book bob onto.
        AddClient(QString(), Key, QString(), QStringLiteral("CONNECT"));
        // The ticket filled here is the session's hold on bob for the rest of each test.
        ASSERT_TRUE(MemberLogin(Key, QStringLiteral("bob"), QStringLiteral("pw1"),
                                QStringLiteral("/"), QStringLiteral("LOGIN"), &ticket));
    }
    void TearDown() override {
        ClearMembers();
        ClearClients();
        UsersDone();
        UseSystemClock();
    }
    // The download right the session reads through its ticket; nullopt when it has lapsed.
    std::optional<bool> MayGet() {
        TFtpUserData rights;
        // On failure the rights come back with no user and no home, which the next check holds.
        if (!ReadMemberRights(ticket, rights)) {
            EXPECT_TRUE(rights.user.isEmpty() && rights.home.isEmpty());
            return std::nullopt;
        }
        EXPECT_TRUE(rights.pass.isEmpty()) << "no password leaves the store";
        return MemberHasRight(rights, TMemberRight::Download, false);
    }
    TMemberTicket ticket;
};

TEST_F(MemberTicketTest, TicketFollowsItsMemberThroughChangesThatKeepNameAndPassword) {
    const QString bob = QStringLiteral("bob");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + QLatin1Char('/');
    ASSERT_EQ(MayGet(), std::optional<bool>(true));
    EXPECT_EQ(ticket.index, IndexOf(bob));

    // Each step applies on top of the ones before it; download is the right bob must have after
    // it.
    const struct {
        const char* change;
        std::function<void()> apply;
        bool download;
    } steps[] = {
        {"nothing", [] {}, true},
        {"rights taken away", [&] { Edit(bob, [](auto& d) { d.HomeAllos.download = false; }); },
         false},
        {"rights given back", [&] { Edit(bob, [](auto& d) { d.HomeAllos.download = true; }); },
         true},
        {"edited with the password box left empty",
         [&] { Edit(bob, [](auto& d) { d.home = QStringLiteral("/srv/other/"); }); }, true},
        {"sorted: the member moves", [] { SortMembersByUser(); }, true},
        {"another member's password changed",
         [] {
             ASSERT_TRUE(ChangeMemberPassword(QStringLiteral("ann"), QStringLiteral("pa"),
                                              QStringLiteral("pb")));
         },
         true},
        {"another member added",
         [] { ASSERT_TRUE(AddMember(Member(QStringLiteral("al"), QStringLiteral("x"), true))); },
         true},
        {"a member before it deleted", [] { ASSERT_TRUE(DeleteMember(0)); }, true},
        {"saved", [&] { ASSERT_TRUE(SaveMembers(folder)); }, true},
    };
    // Index trace: after the sort ann is 0 and bob 1, al is added at 2, and deleting index 0
    // removes ann, so bob moves to 0 and the ticket's index must follow him.
    for (const auto& s : steps) {
        s.apply();
        EXPECT_EQ(MayGet(), std::optional<bool>(s.download)) << s.change;
        EXPECT_EQ(ticket.index, IndexOf(bob)) << s.change;
        // The ticket answers as the check by name and password does.
        EXPECT_EQ(MemberMayGet(Key, bob, QStringLiteral("pw1"), false), s.download) << s.change;
    }
    // After all steps bob's home is the one the empty-password edit set, and his speed is still
    // the 1000 Member gave him.
    TFtpUserData rights;
    ASSERT_TRUE(ReadMemberRights(ticket, rights));
    EXPECT_EQ(rights.home, QStringLiteral("/srv/other/"));
    EXPECT_EQ(rights.downloadspeed, 1000);
}

TEST_F(MemberTicketTest, TicketLapsesForGoodWhenNameOrPasswordChangesOrTheMemberGoes) {
    const QString bob = QStringLiteral("bob");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + QLatin1Char('/');
    // Each case must leave the ticket unanswered. Setting the same password pw1 in the editor
    // still counts as a new password, and a member deleted and added again with the same name and
    // password is a new member to the ticket.
    const struct {
        const char* change;
        std::function<void()> apply;
    } cases[] = {
        {"password changed",
         [&] {
             ASSERT_TRUE(ChangeMemberPassword(bob, QStringLiteral("pw1"), QStringLiteral("n")));
         }},
        {"password set in the editor",
         [&] { Edit(bob, [](auto& d) { d.pass = QStringLiteral("pw1"); }); }},
        {"renamed", [&] { Edit(bob, [](auto& d) { d.user = QStringLiteral("bobby"); }); }},
        {"deleted", [&] { ASSERT_TRUE(DeleteMember(IndexOf(bob))); }},
        {"deleted and added again",
         [&] {
             ASSERT_TRUE(DeleteMember(IndexOf(bob)));
             ASSERT_TRUE(AddMember(Member(bob, QStringLiteral("pw1"), true)));
         }},
        {"all cleared", [] { ClearMembers(); }},
        {"loaded again",
         [&] {
             ASSERT_TRUE(SaveMembers(folder));
             ClearMembers();
             ASSERT_TRUE(LoadMembers(folder));
         }},
    };
    for (const auto& c : cases) {
        // TearDown then SetUp restores clock, members, clients and login, so each case starts from
        // bob freshly logged in with a new ticket.
        TearDown(); // every case starts from the session's login
        SetUp();
        c.apply();
        EXPECT_EQ(MayGet(), std::nullopt) << c.change;
        // Nothing is booked through a lapsed ticket into any member.
        SetNow(T0 + Minute);
        // Drains the changed flag so the check after the booking sees only what the booking did.
        TakeMembersChanged();
        BookMemberOperation(ticket, Key, bob, QStringLiteral("/a"), QStringLiteral("GET"));
        EXPECT_FALSE(TakeMembersChanged()) << c.change;
    }
}

TEST_F(MemberTicketTest, ReadingBooksNothingAndBookingIsItsOwnStep) {
    TakeMembersChanged();
    SetNow(T0 + Minute);
    // MemberRightsReads counts reads of member rights; one MayGet must add exactly one.
    const uint64_t reads = MemberRightsReads();
    ASSERT_EQ(MayGet(), std::optional<bool>(true));
    EXPECT_EQ(MemberRightsReads(), reads + 1);
    EXPECT_FALSE(TakeMembersChanged()) << "a read is not a booking";
    platform::TStringList lines;
    ClientLines(lines);
    // The client columns are key, user, path, action and the seconds since the entry was added at
    // T0; the read left the login's path and action in place.
    EXPECT_EQ(lines[0], QStringLiteral("10.0.0.7:4000||bob||/||LOGIN||60 s||"));

    // A booking through the ticket moves bob's last access to 10:21:30, puts the key in his
    // address column, and sets the client's path and action.
    BookMemberOperation(ticket, Key, QStringLiteral("bob"), QStringLiteral("/srv/ftp/bob/a"),
                        QStringLiteral("GET"));
    EXPECT_TRUE(TakeMembersChanged());
    MemberLines(lines, false);
    EXPECT_EQ(lines[0],
              QStringLiteral("bob||||/srv/ftp/bob/||10.0.0.7:4000||2026-03-04 10:21:30||"));
    ClientLines(lines);
    EXPECT_EQ(lines[0], QStringLiteral("10.0.0.7:4000||bob||/srv/ftp/bob/a||GET||60 s||"));

    // An empty key books the member only.
    SetNow(T0 + 2 * Minute);
    // With an empty key only the member line moves to 10:22:30; the client keeps GET and its path,
    // and only its age grows to 120 s.
    BookMemberOperation(ticket, QString(), QStringLiteral("bob"), QString(),
                        QStringLiteral("EXEC"));
    MemberLines(lines, false);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("10:22:30||"))) << lines[0].toStdString();
    ClientLines(lines);
    EXPECT_EQ(lines[0], QStringLiteral("10.0.0.7:4000||bob||/srv/ftp/bob/a||GET||120 s||"));
}

TEST_F(MemberTicketTest, SessionPasswordChangeVerifiesAgainstItsOwnMember) {
    const QString bob = QStringLiteral("bob");
    // A second member of the same name: a login picks the one whose password verifies.
    ASSERT_TRUE(AddMember(Member(bob, QStringLiteral("other"), false)));
    // The cases run in order, each on the password the ones before left: pw1 becomes n1 at the
    // fifth case, so pw1 fails in the sixth, and n1 becomes n2 in the seventh.
    const struct {
        const char* oldPw;
        const char* newPw;
        bool changed;
        const char* why;
    } cases[] = {
        {"wrong", "n1", false, "a wrong old password"},
        {"other", "n1", false, "the other bob's password changes nothing"},
        {"", "n1", false, "no old password"},
        {"pw1", "", false, "no new password"},
        {"pw1", "n1", true, "changed"},
        {"pw1", "n2", false, "the old password is n1 now"},
        {"n1", "n2", true, "changed again"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChangeMemberPassword(ticket, QString::fromLatin1(c.oldPw),
                                       QString::fromLatin1(c.newPw)),
                  c.changed)
            << c.why;
    // The session keeps its member, under the new password.
    EXPECT_EQ(MayGet(), std::optional<bool>(true));
    // 1000 under n2 shows the ticket's bob was the one changed; 2000 under other shows the second
    // bob kept his password; pw1 matches no member and gives 0.
    EXPECT_EQ(GetMemberDownloadSpeed(bob, QStringLiteral("n2")), 1000);
    EXPECT_EQ(GetMemberDownloadSpeed(bob, QStringLiteral("other")), 2000);
    EXPECT_EQ(GetMemberDownloadSpeed(bob, QStringLiteral("pw1")), 0);
    // Another session of the member, logged in with the old password, lost it.
    TMemberTicket second;
    // A second session logs in under n2; the change through the first ticket lapses this second
    // ticket but not the one that made the change.
    ASSERT_TRUE(MemberLogin(QString(), bob, QStringLiteral("n2"), QString(), QString(), &second));
    ASSERT_TRUE(ChangeMemberPassword(ticket, QStringLiteral("n2"), QStringLiteral("n3")));
    TFtpUserData rights;
    EXPECT_FALSE(ReadMemberRights(second, rights));
    EXPECT_TRUE(ReadMemberRights(ticket, rights));
}

} // namespace
