// The web administration over real loopback HTTP: every page and action, and every refusal
// (missing token, a GET that would change, wrong login, autoban, markup in names, passwords).

#include "web_test_fixture.h"

#include <algorithm>
#include <thread>
#include <unistd.h>

namespace {

using namespace webtest;

// The test walks one Browser through the login states in order: a first GET, a wrong password, the
// right password, a second login on the live session, and a wrong login on that session. Each step
// relies on the cookie that the step before left in b.
TEST_F(WebAdminTest, LoginPageWrongLoginAndLoginWithANewSessionId) {
    Browser b(server.Port());
    // With no session, any path and query gets the login page, so these checks do not depend on
    // "/" being asked for.
    std::string page = b.Get("/any/path?x=1");
    EXPECT_TRUE(Has(page, "<form name=\"ftpserverloginform\" method=post>")) << page;
    EXPECT_TRUE(Has(page, "Try to login"));
    // The raw title must not appear (checked next). Only its escaped form may, so markup in the
    // title is shown as text.
    EXPECT_TRUE(Has(page, "Ostrel &lt;b&gt;Test&lt;/b&gt;")) << "the title is escaped";
    EXPECT_FALSE(Has(page, "<b>Test</b>"));
    // No session before a login: only the cookie that the login form's token is bound to.
    EXPECT_FALSE(Has(b.lastSetCookie, TWebAdminServer::CookieName)) << b.lastSetCookie;
    // The login cookie must be HttpOnly with SameSite=Strict. The session cookie set after a
    // successful login is only checked for SameSite=Lax further down.
    EXPECT_TRUE(Has(b.lastSetCookie, "OSTRELLOGIN=")) << b.lastSetCookie;
    EXPECT_TRUE(Has(b.lastSetCookie, "; HttpOnly; SameSite=Strict")) << b.lastSetCookie;
    EXPECT_FALSE(Has(page, "Login incorrect.")) << "nothing failed yet";
    EXPECT_TRUE(TakeLog().contains("HTTP> 127.0.0.1> login"));

    page = b.Login("admin", "wrong");
    EXPECT_TRUE(Has(page, "Try to login"));
    EXPECT_TRUE(Has(page, "<font color=#ff0000>Login incorrect.</font>")) << page;
    // A wrong login sends no Set-Cookie, so b keeps sending the login cookie from the first GET,
    // and the token stays bound to it.
    EXPECT_TRUE(b.lastSetCookie.empty()) << "the browser keeps its cookie: " << b.lastSetCookie;
    EXPECT_TRUE(TakeLog().contains("HTTP> 127.0.0.1> login"));
    EXPECT_TRUE(Has(b.Get(), "Try to login"));

    page = b.Login("admin", AdminPassword);
    EXPECT_TRUE(Has(page, "Server Statistics:")) << page;
    EXPECT_TRUE(Has(b.lastSetCookie, "; HttpOnly")) << b.lastSetCookie;
    EXPECT_TRUE(Has(b.lastSetCookie, "; SameSite=Lax")) << b.lastSetCookie;
    EXPECT_TRUE(TakeLog().contains("HTTP> 127.0.0.1,  - main page"));
    // first keeps the session id so that a separate Browser can replay it after the second login.
    const std::string first = b.cookie;
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(Has(b.Get(), "Server Statistics:")) << "the cookie holds the session";

    // Logging in again on the session moves it to a new id; the old id is worth nothing.
    page = b.Login("admin", AdminPassword);
    EXPECT_TRUE(Has(page, "Server Statistics:")) << page;
    EXPECT_NE(b.cookie, first) << "a login moves the session to a new id";
    // stale is a separate Browser that carries only the old id. Getting the login page proves the
    // old id was dropped, not merely replaced in b's cookie.
    Browser stale(server.Port());
    stale.cookie = first;
    EXPECT_TRUE(Has(stale.Get(), "Try to login"));
    // A wrong login on a logged-in session logs it out.
    EXPECT_TRUE(Has(b.Post({{"username", "admin"}, {"password", "wrong"}}), "Try to login"));
    EXPECT_TRUE(Has(b.Get(), "Try to login"));
    EXPECT_TRUE(Has(b.Login("admin", AdminPassword), "Server Statistics:")) << "and logs in again";
    // A login name differing in case is not the web user.
    Browser other(server.Port());
    // A fresh Browser checks the upper-case name without any session that could carry the login.
    EXPECT_TRUE(Has(other.Login("ADMIN", AdminPassword), "Try to login"));
}

// Two AddConnection calls and one AddSession set the counters the page shows as 2 and 1. 2048
// bytes divided by 1024 show as "2,00 KB", with a comma as decimal separator.
TEST_F(WebAdminTest, MainPageShowsStatisticsMembersAndTheAddForm) {
    AddConnection();
    AddConnection();
    AddSession();
    AddDownloadedBytes(2048);
    auto b = Admin();
    AddBob(*b);
    const std::string page = b->Get();
    EXPECT_TRUE(Has(page, "Connections</td><td bgcolor=#dddddd><font color=#0000ff>2<")) << page;
    EXPECT_TRUE(Has(page, "Sessions</td><td bgcolor=#dddddd><font color=#0000ff>1<"));
    EXPECT_TRUE(Has(page, "Downloaded</td><td bgcolor=#dddddd><font color=#0000ff>2,00 KB<"));
    EXPECT_TRUE(Has(page, "Members list:"));
    // After AddBob the members table is expected to hold bob with an empty second cell and the
    // home /srv/ftp/bob. The next line expects the virtual directory list in its own cell.
    EXPECT_TRUE(Has(page, "<td bgcolor=#dddddd>bob</td><td bgcolor=#ffffff></td>"
                          "<td bgcolor=#dddddd>/srv/ftp/bob</td>"))
        << page;
    EXPECT_TRUE(Has(page, "<td bgcolor=#dddddd>music=/srv/music;</td>"));
    EXPECT_TRUE(Has(page, "name=\"viewmember\" value=\"bob\""));
    EXPECT_TRUE(Has(page, "name=\"deletemember\" value=\"bob\""));
    EXPECT_TRUE(Has(page, "<form name=\"addnewclientform\" method=post>"));
    // The allowbelowhome checkbox is expected inside an HTML comment, so the add form carries it
    // without showing it.
    EXPECT_TRUE(Has(page, "<!--<tr><td width=20% bgcolor=#dddddd></td><td bgcolor=#dddddd>"
                          "<input type=checkbox name=\"allowbelowhome\""));
    // The add form is expected to offer allowdeletedir already CHECKED.
    EXPECT_TRUE(Has(page, "name=\"allowdeletedir\" value=\"1\" CHECKED>Allow delete directories"));
}

TEST_F(WebAdminTest, AddViewModifyDelete) {
    auto b = Admin();
    AddBob(*b);
    // The add line carries "bob" after the address, while the view and modify lines below carry
    // nothing there. The expected strings differ in that field.
    EXPECT_TRUE(TakeLog().contains("HTTP> 127.0.0.1, bob - add member \"bob\""));
    TFtpUserData m = Member("bob");
    EXPECT_EQ(m.home, "/srv/ftp/bob");
    EXPECT_TRUE(m.HomeAllos.download);
    EXPECT_TRUE(m.HomeAllos.changedirectory);
    EXPECT_FALSE(m.HomeAllos.upload);
    EXPECT_FALSE(m.HomeAllos.belowhome);
    EXPECT_FALSE(m.VirtualAllos.download);
    EXPECT_EQ(m.uploadspeed, 0);
    // An FTP login with the member password into "/" shows that the added account works at once.
    EXPECT_TRUE(MemberLogin("", "bob", MemberPassword, "/", "LOGIN"));

    // Settings the member page does not carry, set elsewhere, must survive a modification.
    {
        // The index is found and used with SetMember inside one UsersLock scope, and it is not
        // kept after it.
        UsersLock lock;
        const int i = FindMemberByName("bob");
        // These settings are written on the copy m and stored whole. The member page sends none of
        // them, so the modify below must leave each one as set here.
        m.VirtualAllos.download = true;
        m.HomeAllos.belowhome = true;
        m.downloadspeed = 5000;
        m.foldersize = 1 << 20;
        m.allowsiteexec = true;
        ASSERT_TRUE(SetMember(i, m));
    }

    // viewmember as a POST field opens the member form filled with bob's data.
    std::string page = b->Post({{"viewmember", "bob"}});
    EXPECT_TRUE(TakeLog().contains("HTTP> 127.0.0.1,  - view member \"bob\""));
    EXPECT_TRUE(Has(page, "Member data:"));
    EXPECT_TRUE(Has(page, "<form name=\"modifyclientform\" method=post>"));
    EXPECT_TRUE(Has(page, "name=\"modifymember\" size=40 value=\"bob\""));
    // The password field is sent empty although bob has a password, so the stored one is never
    // placed in the page.
    EXPECT_TRUE(Has(page, "name=\"pass\" size=40 value=\"\""));
    EXPECT_TRUE(Has(page, "name=\"home\" size=40 value=\"/srv/ftp/bob\""));
    EXPECT_TRUE(Has(page, "name=\"allowdownload\" value=\"1\" CHECKED>Allow download"));
    // allowupload has no CHECKED because bob was added without the upload right.
    EXPECT_TRUE(Has(page, "name=\"allowupload\" value=\"1\">Allow upload"));
    EXPECT_TRUE(Has(page, "Modify member"));
    // Viewing only reads, so a plain link works as well.
    EXPECT_TRUE(Has(b->Get("/?viewmember=bob"), "name=\"modifymember\" size=40 value=\"bob\""));
    EXPECT_TRUE(Has(b->Post({{"viewmember", "nobody"}}), "Failed to locate member nobody."));

    // The request lists allowupload but not allowdownload, and the missing box is read as cleared.
    // pass "" keeps the old password, virtualdir "" empties the list, and filecontrol is replaced.
    page = b->Post({{"modifymember", "bob"},
                    {"pass", ""},
                    {"home", "/srv/ftp/robert"},
                    {"allowupload", "1"},
                    {"virtualdir", ""},
                    {"filecontrol", ".bat;"}});
    EXPECT_TRUE(Has(page, "Ftp member \"bob\" modified succesfully.")) << page;
    EXPECT_TRUE(TakeLog().contains("HTTP> 127.0.0.1,  - modify member \"bob\""));
    m = Member("bob");
    EXPECT_EQ(m.home, "/srv/ftp/robert");
    EXPECT_TRUE(m.HomeAllos.upload);
    EXPECT_FALSE(m.HomeAllos.download) << "a cleared box clears the right";
    EXPECT_TRUE(m.virtualdir.isEmpty());
    EXPECT_EQ(m.filecontrol, ".bat;");
    EXPECT_TRUE(m.HomeAllos.belowhome);
    EXPECT_TRUE(m.VirtualAllos.download);
    EXPECT_EQ(m.downloadspeed, 5000);
    EXPECT_EQ(m.foldersize, 1 << 20);
    EXPECT_TRUE(m.allowsiteexec);
    EXPECT_TRUE(MemberLogin("", "bob", MemberPassword, "/", "LOGIN")) << "empty pass keeps it";

    // This request names only modifymember and pass. The checks below expect the new password to
    // work, the old one to fail, and home to keep its value.
    EXPECT_TRUE(Has(b->Post({{"modifymember", "bob"}, {"pass", "new-Pw-1"}}), "modified"));
    EXPECT_TRUE(MemberLogin("", "bob", "new-Pw-1", "/", "LOGIN"));
    EXPECT_FALSE(MemberLogin("", "bob", MemberPassword, "/", "LOGIN"));
    EXPECT_EQ(Member("bob").home, "/srv/ftp/robert") << "fields the request lacks are kept";
    // Modifying an unknown name gives the red failure text with the name in quotes.
    EXPECT_TRUE(Has(b->Post({{"modifymember", "nobody"}}),
                    "<font color=#ff0000>Failed to modify ftp member \"nobody\"</font>"));

    // TakeLog is called here only to drain earlier lines, so the emptiness check at the end sees
    // only what the two deletions wrote.
    TakeLog();
    page = b->Post({{"deletemember", "bob"}});
    EXPECT_TRUE(Has(page, "<font color=#0000ff>Ftp member bob deleted.</font>")) << page;
    EXPECT_EQ(MemberCount(), 0);
    // Deleting the same name a second time fails, and the failure page offers a Back link to "/".
    page = b->Post({{"deletemember", "bob"}});
    EXPECT_TRUE(Has(page, "Failed to delete Ftp member bob.")) << page;
    EXPECT_TRUE(Has(page, "<a href=\"/\">Back</a>"));
    EXPECT_TRUE(TakeLog().isEmpty()) << "deletions write no log line";
}

// One request carries both addnewmember and deletemember. Only the addition is done, so bob stays
// and the count becomes 2.
TEST_F(WebAdminTest, AnAdditionWinsOverADeletionInOneRequest) {
    auto b = Admin();
    AddBob(*b);
    const std::string page =
        b->Post({{"addnewmember", "carol"}, {"pass", "pw-carol-1"}, {"deletemember", "bob"}});
    EXPECT_TRUE(Has(page, "New ftp member added (carol)"));
    EXPECT_EQ(MemberCount(), 2);
    // The same name and password again is refused.
    EXPECT_TRUE(Has(b->Post({{"addnewmember", "carol"}, {"pass", "pw-carol-1"}}),
                    "Failed to add new ftp member"));
    EXPECT_EQ(MemberCount(), 2);
}

TEST_F(WebAdminTest, ALoginFormThatAlsoNamesAnActionDoesItOnceTheLoginHolds) {
    // The login form's fields and an addition in one POST: the login is checked first, then
    // the action is done as for a logged-in session; a wrong password does nothing.
    struct Case {
        const char* what;
        std::string password;
        bool added;
    };
    const std::vector<Case> cases = {
        {"wrong password", "not-the-password", false},
        {"right password", AdminPassword, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh Browser, and its first GET obtains the login cookie and token
        // that the POST needs.
        Browser b(server.Port());
        b.Get();
        const std::string page = b.Post({{"username", "admin"},
                                         {"password", c.password},
                                         {"addnewmember", "carol"},
                                         {"pass", "pw-carol-1"}});
        EXPECT_EQ(Has(page, "New ftp member added (carol)"), c.added) << page;
        // FindMemberByName gives -1 for a missing name, so ">= 0" means carol was added.
        EXPECT_EQ(FindMemberByName("carol") >= 0, c.added);
    }
}

// Every case is sent on the same logged-in session b. Each must show a red failure text and leave
// exactly bob, unchanged, with no member named mallory.
TEST_F(WebAdminTest, ChangesWithoutAPostCarryingTheTokenChangeNothing) {
    auto b = Admin();
    AddBob(*b);
    const TFtpUserData before = Member("bob");
    struct Case {
        const char* what;
        bool post;
        const char* token; // nullptr: none
        Fields fields;
    };
    const std::vector<Case> cases = {
        {"GET add", false, nullptr, {{"addnewmember", "mallory"}, {"pass", "x1"}}},
        {"GET delete", false, nullptr, {{"deletemember", "bob"}}},
        {"GET modify", false, nullptr, {{"modifymember", "bob"}, {"home", "/tmp"}}},
        {"POST add, no token", true, nullptr, {{"addnewmember", "mallory"}, {"pass", "x1"}}},
        {"POST delete, no token", true, nullptr, {{"deletemember", "bob"}}},
        {"POST modify, no token", true, nullptr, {{"modifymember", "bob"}, {"home", "/tmp"}}},
        {"POST delete, wrong token",
         true,
         "00000000000000000000000000000000",
         {{"deletemember", "bob"}}},
        {"POST modify, wrong token", true, "x", {{"modifymember", "bob"}, {"home", "/tmp"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fields fields = c.fields;
        // Only cases that name a token get a token field; the rest send none at all.
        if (c.token) fields.emplace_back("token", c.token);
        std::string page;
        if (c.post) {
            // Post is called with false in both no-token cases and wrong-token cases. The expected
            // result is the same failure whatever the case placed in fields.
            page = b->Post(fields, false);
        } else {
            std::string query = "/?";
            // The GET query is built from the fields without encoding. Every value in the GET
            // cases is plain text, and the trailing "&" is left in place.
            for (const auto& [k, v] : fields) query += k + "=" + v + "&";
            page = b->Get(query);
        }
        // A refused change on a logged-in session answers with that action's red failure text, not
        // the login page.
        EXPECT_TRUE(Has(page, "<font color=#ff0000>Failed to ")) << "the change's failure text";
        EXPECT_EQ(MemberCount(), 1);
        EXPECT_EQ(FindMemberByName("mallory"), -1);
        EXPECT_EQ(Member("bob").home, before.home);
    }
    // A login is a change of the session too: without the token it is not tried, nor with a
    // token made for another browser's cookie, nor with its own token but without the cookie.
    Browser fresh(server.Port());
    fresh.Get();
    // fresh posts the right password without a token and gets "Login incorrect."
    EXPECT_TRUE(Has(fresh.Post({{"username", "admin"}, {"password", AdminPassword}}, false),
                    "Login incorrect."));
    Browser thief(server.Port());
    thief.Get();
    // thief has its own login cookie from its GET but sends fresh's token, which was made for a
    // different cookie.
    thief.token = fresh.token;
    EXPECT_TRUE(Has(thief.Login("admin", AdminPassword), "Login incorrect."));
    Browser cookieless(server.Port());
    cookieless.Get();
    // cookieless keeps its own token but drops the cookie that token belongs to.
    cookieless.cookie.clear();
    EXPECT_TRUE(Has(cookieless.Login("admin", AdminPassword), "Login incorrect."));
    // fresh then logs in with its own token and cookie, so the refused tokenless POST did not
    // spoil them.
    EXPECT_TRUE(Has(fresh.Login("admin", AdminPassword), "Server Statistics:")) << "its own";
}

TEST_F(WebAdminTest, MarkupInNamesIsShownEscapedAndPasswordsNeverAppear) {
    auto b = Admin();
    // The name holds tags, a single quote, a double quote and an ampersand. The success message
    // must show each one escaped as &lt;, &gt;, &#39;, &quot; and &amp;.
    const std::string evil = "<script>alert('x')</script>\"&";
    std::string page = b->Post({{"addnewmember", evil},
                                {"pass", MemberPassword.toStdString()},
                                {"home", "/h\"><img src=x onerror=alert(1)>"}});
    EXPECT_TRUE(Has(page, "New ftp member added (&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"
                          "&quot;&amp;)"))
        << page;
    page = b->Get();
    page += b->Post({{"viewmember", evil}});
    page += b->Post({{"deletemember", "<i>none</i>"}});
    page += b->Post({{"viewmember", "<i>none</i>"}});
    // Every page this Browser received is checked, including the failure pages for the unknown
    // names.
    for (const std::string& seen : b->pages) {
        EXPECT_FALSE(Has(seen, "<script>")) << seen;
        EXPECT_FALSE(Has(seen, "<img")) << seen;
        EXPECT_FALSE(Has(seen, "<i>none")) << seen;
    }
    // The unknown name "<i>none</i>" comes back only in escaped form inside the failure texts.
    EXPECT_TRUE(Has(page, "&lt;i&gt;none&lt;/i&gt;"));
    // The home value with a quote and tags stays inside its value attribute, because the quote and
    // angle brackets are escaped.
    EXPECT_TRUE(Has(page, "value=\"/h&quot;&gt;&lt;img src=x onerror=alert(1)&gt;\""));

    // No page ever shows a password, in clear or as its stored hash.
    const QString webHash = GetSetting(&TSettingsValues::webinterfaceusers);
    for (const std::string& seen : b->pages) {
        EXPECT_FALSE(Has(seen, AdminPassword));
        EXPECT_FALSE(Has(seen, MemberPassword.toStdString()));
        EXPECT_FALSE(Has(seen, "$pbkdf2")) << seen;
        EXPECT_FALSE(Has(seen, webHash.mid(6, 40).toStdString()));
    }
    // Log lines carry no line breaks taken from a request.
    b->Post({{"viewmember", "x\r\n- Server stopped"}});
    for (const QString& line : TakeLog())
        EXPECT_FALSE(line.contains(QLatin1Char(0x0a))) << line.toStdString();
}

TEST_F(WebAdminTest, SessionsEndAfterTheTimeoutAndWhenTheWebLoginChanges) {
    // The session timeout is given in milliseconds, so 2000 means 2 s. The 3500 ms sleep passes it
    // with 1500 ms to spare.
    StartServer(2000);
    Browser b(server.Port());
    ASSERT_TRUE(Has(b.Login("admin", AdminPassword), "Server Statistics:"));
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_TRUE(Has(b.Get(), "Try to login")) << "the session timed out";

    StartServer(60000);
    auto a = Admin();
    {
        // The web users setting is rewritten under Settings.lock with a hash of another password.
        // The next request on the logged-in session a must get the login page.
        std::lock_guard<std::recursive_mutex> g(Settings.lock);
        Settings.webinterfaceusers = QStringLiteral("admin=") + HashPassword("changed-1") + ";";
    }
    EXPECT_TRUE(Has(a->Get(), "Try to login")) << "a changed web password ends the session";
}

TEST_F(WebAdminTest, FailedLoginsCountForAutobanAndABannedAddressOnlyGetsTheLoginPage) {
    {
        std::lock_guard<std::recursive_mutex> g(Settings.lock);
        Settings.autoban = true;
        Settings.autoban_logins = 2;
        Settings.autoban_minutes = 5;
    }
    // admin logs in before the ban. After it, even this session only gets the login page, and its
    // addition is not done.
    auto admin = Admin(); // logged in before the ban
    Browser b(server.Port());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Has(b.Login("admin", "guess"), "Try to login"));
    EXPECT_TRUE(IsBanned("127.0.0.1"));
    EXPECT_TRUE(GetSetting(&TSettingsValues::bannedlist).contains("127.0.0.1=autoban (login);"));
    EXPECT_TRUE(TakeLog().contains("HTTP> 127.0.0.1> AutoBan (login)"));
    // The right password from the banned address gets the login page as well.
    EXPECT_TRUE(Has(b.Login("admin", AdminPassword), "Try to login"));
    EXPECT_TRUE(Has(admin->Get(), "Try to login"));
    EXPECT_TRUE(Has(admin->Post({{"addnewmember", "x"}, {"pass", "y"}}), "Try to login"));
    EXPECT_EQ(MemberCount(), 0);
}

// A connection that sent the start of a request and then goes quiet; invalid when refused.
webtest::Socket OpenUnfinishedRequest(int port, const char* from = "127.0.0.1") {
    // Only the request line and the Host header are sent, without the closing blank line, so the
    // request never completes. The socket is closed, and so invalid, if the connect or the send
    // fails.
    webtest::Socket s = webtest::Connect(port, from);
    if (s.Valid() && !s.SendAll("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")) s.Close();
    return s;
}

TEST_F(WebAdminTest, ClientsThatGoQuietMidRequestDoNotKeepOthersFromThePages) {
    // More than a small fixed pool of connection threads would hold.
    const int quiet = int(std::max(24u, std::thread::hardware_concurrency() + 8));
    std::vector<webtest::Socket> held;
    for (int i = 0; i < quiet; ++i) {
        held.push_back(OpenUnfinishedRequest(server.Port()));
        ASSERT_TRUE(held.back().Valid());
    }
    Browser b(server.Port(), "127.0.0.2");
    EXPECT_TRUE(Has(b.Get(), "Try to login"));
}

TEST_F(WebAdminTest, StoppingDoesNotWaitForAClientThatNeverFinishesItsRequest) {
    const int port = server.Port();
    const webtest::Socket quiet = OpenUnfinishedRequest(port);
    ASSERT_TRUE(quiet.Valid());
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let the server take it

    const auto before = std::chrono::steady_clock::now();
    // Stop must return within 5 seconds while the quiet client is connected. That client must then
    // see its socket closed within 30 seconds.
    server.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5))
        << "stopping must not wait for the client";
    EXPECT_FALSE(server.Active());
    EXPECT_TRUE(quiet.ClosedWithin(std::chrono::seconds(30)));
    // The port is free again at once, and the new server answers.
    ASSERT_TRUE(server.Start(QStringLiteral("127.0.0.1"), port, "again", 60000));
    EXPECT_TRUE(Has(Browser(port).Get(), "again"));
}

TEST_F(WebAdminTest, EndingTheServerEndsConnectionsThatWaitMidRequest) {
    auto other = std::make_unique<TWebAdminServer>();
    // Port 0 lets the second server take any free port, which Port() then reports.
    ASSERT_TRUE(other->Start(QStringLiteral("127.0.0.1"), 0, "other", 60000));
    const webtest::Socket quiet = OpenUnfinishedRequest(other->Port());
    ASSERT_TRUE(quiet.Valid());
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let the server take it
    const auto before = std::chrono::steady_clock::now();
    other.reset(); // as at the program's end
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5))
        << "ending the program must not wait for the client";
    EXPECT_TRUE(quiet.ClosedWithin(std::chrono::seconds(30))) << "the server closed it";
    // The test's own server and its connections are untouched.
    EXPECT_TRUE(Has(Browser(server.Port()).Get(), "Try to login"));
}

TEST_F(WebAdminTest, StartAndStopFromTheSettingsWithTheirLogLines) {
    // The test server is stopped so that the server driven by the settings can start alone. Port 0
    // lets it pick a free port, which WebInterfacePort gives back.
    server.Stop();
    {
        std::lock_guard<std::recursive_mutex> g(Settings.lock);
        Settings.webinterfaceaddress = QStringLiteral("127.0.0.1");
        Settings.webinterfaceport = 0;
        Settings.webinterfacesessiontimeout = 45000;
    }
    ASSERT_TRUE(WebInterfaceStart());
    const int port = WebInterfacePort();
    ASSERT_GT(port, 0);
    // The start line names the picked port and the timeout of 45000 taken from the settings.
    EXPECT_TRUE(TakeLog().contains(QStringLiteral("- Web interface started (Port ") +
                                   QString::number(port) + QStringLiteral(", Timeout 45000)")));
    // A start while the server runs returns true and writes no log line.
    EXPECT_TRUE(WebInterfaceStart()) << "a running server stays";
    EXPECT_TRUE(TakeLog().isEmpty());
    EXPECT_TRUE(Has(Browser(port).Get(), "Try to login"));

    // A second server cannot take the same port.
    TWebAdminServer second;
    // second asks for the port that the settings-driven server holds, and Start returns false.
    EXPECT_FALSE(second.Start(QStringLiteral("127.0.0.1"), port, "x", 1000));

    WebInterfaceStop();
    EXPECT_FALSE(WebInterfaceActive());
    EXPECT_TRUE(TakeLog().contains("- Web interface stopped"));
    EXPECT_FALSE(webtest::Connect(port).Valid()) << "nothing listens any more";
    // Stopping an interface that is already stopped writes no log line.
    WebInterfaceStop();
    EXPECT_TRUE(TakeLog().isEmpty());

    // A port that is taken gives the failure line.
    TWebAdminServer holder;
    // holder keeps a port busy. Pointing webinterfaceport at it makes WebInterfaceStart return
    // false and log the failure line.
    ASSERT_TRUE(holder.Start(QStringLiteral("127.0.0.1"), 0, "x", 1000));
    {
        std::lock_guard<std::recursive_mutex> g(Settings.lock);
        Settings.webinterfaceport = holder.Port();
    }
    EXPECT_FALSE(WebInterfaceStart());
    EXPECT_TRUE(TakeLog().contains("- Failed to start Web interface"));
}

} // namespace

TEST_F(WebAdminTest, AddNewMemberRefusesBlanksAroundNameOrHomeAndAnEmptyPassword) {
    // All cases run on one logged-in session with bob present, mixing additions and modifications
    // of bob. Each must show both the action's red failure text and the red reason, and leave one
    // member whose home is still /srv/ftp/bob.
    auto b = Admin();
    AddBob(*b);
    struct Case {
        Fields fields;
        const char* failure;
        const char* reason;
    };
    // The NUL case builds its home with an explicit length of 10 so the string keeps the NUL; a
    // plain literal would end at it.
    const Case cases[] = {
        {{{"addnewmember", "carol"}, {"pass", ""}, {"home", "/srv/carol"}},
         "Failed to add new ftp member",
         "A new member needs a password."},
        {{{"addnewmember", "carol"}, {"home", "/srv/carol"}},
         "Failed to add new ftp member",
         "A new member needs a password."},
        {{{"addnewmember", " carol"}, {"pass", "pw-1"}, {"home", "/srv/carol"}},
         "Failed to add new ftp member",
         "User name cannot begin or end with a blank."},
        {{{"addnewmember", "carol"}, {"pass", "pw-1"}, {"home", "/srv/carol "}},
         "Failed to add new ftp member",
         "Home directory cannot begin or end with a blank."},
        {{{"modifymember", "bob"}, {"home", "\t/srv/bob"}},
         "Failed to modify ftp member \"bob\"",
         "Home directory cannot begin or end with a blank."},
        // Passwords that no FTP client could log in with.
        {{{"addnewmember", "carol"}, {"pass", "   "}, {"home", "/srv/carol"}},
         "Failed to add new ftp member",
         "Password cannot be blanks only."},
        {{{"modifymember", "bob"}, {"pass", "new-pw "}, {"home", "/srv/ftp/bob"}},
         "Failed to modify ftp member \"bob\"",
         "Password cannot begin or end with a blank."},
        // Every field that the next load would trim, or that would break the member file, is
        // refused with its reason.
        {{{"addnewmember", "carol"},
          {"pass", "pw-1"},
          {"home", "/srv/carol"},
          {"virtualdir", " music=/srv/music;"}},
         "Failed to add new ftp member",
         "Virtual directories cannot begin or end with a blank."},
        {{{"modifymember", "bob"}, {"virtualdir", "music=/srv/music;\t"}},
         "Failed to modify ftp member \"bob\"",
         "Virtual directories cannot begin or end with a blank."},
        {{{"addnewmember", "carol"},
          {"pass", "pw-1"},
          {"home", "/srv/carol"},
          {"filecontrol", ".exe; "}},
         "Failed to add new ftp member",
         "File control cannot begin or end with a blank."},
        {{{"modifymember", "bob"}, {"filecontrol", "\t.exe;"}},
         "Failed to modify ftp member \"bob\"",
         "File control cannot begin or end with a blank."},
        {{{"addnewmember", "car\r\nol"}, {"pass", "pw-1"}, {"home", "/srv/carol"}},
         "Failed to add new ftp member",
         "User name cannot contain line breaks or NUL."},
        {{{"addnewmember", "carol"}, {"pass", "pw-1"}, {"home", std::string("/srv/c\0ol", 10)}},
         "Failed to add new ftp member",
         "Home directory cannot contain line breaks or NUL."},
        {{{"modifymember", "bob"}, {"home", "/srv/bob\n[ftpmember9]"}},
         "Failed to modify ftp member \"bob\"",
         "Home directory cannot contain line breaks or NUL."},
        {{{"modifymember", "bob"}, {"virtualdir", "a=/srv/a;\nb=/srv/b;"}},
         "Failed to modify ftp member \"bob\"",
         "Virtual directories cannot contain line breaks or NUL."},
        {{{"addnewmember", "carol"},
          {"pass", "pw-1"},
          {"home", "/srv/carol"},
          {"filecontrol", ".exe;\r.bat;"}},
         "Failed to add new ftp member",
         "File control cannot contain line breaks or NUL."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const std::string answer = b->Post(c.fields);
        EXPECT_TRUE(Has(answer, std::string("<font color=#ff0000>") + c.failure)) << answer;
        EXPECT_TRUE(Has(answer, std::string("<font color=#ff0000>") + c.reason)) << answer;
        EXPECT_EQ(MemberCount(), 1);
        EXPECT_EQ(Member("bob").home, "/srv/ftp/bob");
    }
}

namespace {

using namespace webtest;

// A page under another host name that the browser resolves to this host (DNS rebinding) is
// same-origin with itself, so its Origin matches its Host. Only a Host that names this server is
// served: any other gets no page, no token and no login check, and nothing is counted or logged.
TEST_F(WebAdminTest, RequestsUnderAnotherHostNameAreRefusedUncounted) {
    {
        // autoban is on with a limit of 2. The refused hosts below send more wrong passwords than
        // that, so any counting would show as a ban.
        std::lock_guard<std::recursive_mutex> g(Settings.lock);
        Settings.autoban = true;
        Settings.autoban_logins = 2;
        Settings.autoban_minutes = 10;
    }
    const int port = server.Port();
    const std::string own = std::to_string(port);
    // other is the next port number, with 65535 wrapping to 1, so the wrong-port case never names
    // this server's port.
    const std::string other = std::to_string(port == 65535 ? 1 : port + 1);
    struct Case {
        std::string host;
        bool taken;
    };
    // The buffer is zeroed and gethostname gets one byte less than its size, so the name always
    // ends with a NUL.
    char machine[256] = {};
    ASSERT_EQ(::gethostname(machine, sizeof machine - 1), 0);
    const Case cases[] = {
        {std::string(machine) + ":" + own, true},
        {std::string(machine) + ".local:" + own, true},
        {std::string(machine) + ".rebind.test:" + own, false},
        {"127.0.0.1:" + own, true},
        {"127.0.0.1", true},
        {"LocalHost:" + own, true},
        {"[::1]:" + own, true},
        {"192.168.1.20:" + own, true},
        {"rebind.test:" + own, false},
        {"rebind.test", false},
        {"127.0.0.1.rebind.test:" + own, false},
        {"localhost.rebind.test:" + own, false},
        {"127.1:" + own, false},
        {"127.0.0.1:" + other, false},
        {"127.0.0.1:", false},
        {"127.0.0.1:" + own + "0", false},
        {"[::1:" + own, false},
        {"[::1]:", false},
        {"[rebind.test]:" + own, false},
        {"", false},
    };
    // A token and cookie of a real login form, for the posts under the other names.
    Browser form(port);
    form.Get();
    for (const Case& c : cases) {
        SCOPED_TRACE("Host: " + c.host);
        // Origin always matches Host, as a page loaded under that name would send it.
        const std::vector<std::string> host{"Host: " + c.host, "Origin: http://" + c.host};
        const Response page = Request(port, "GET", "/", host);
        // Refused hosts get status 421 with no login page, no token field and no cookie.
        EXPECT_EQ(page.status, c.taken ? 200 : 421);
        EXPECT_EQ(Has(page.body, "Try to login"), c.taken) << page.body;
        EXPECT_EQ(Has(page.body, "name=\"token\""), c.taken);
        EXPECT_EQ(page.Header("set-cookie").empty(), !c.taken);
        if (c.taken) continue;
        // Both a wrong and the right password are posted with a real token and cookie, so the
        // refusal can only come from the Host.
        for (const char* password : {"wrong", AdminPassword.c_str()}) {
            std::vector<std::string> headers = host;
            headers.push_back("Content-Type: application/x-www-form-urlencoded");
            headers.push_back("Cookie: " + form.cookie);
            const Response post = Request(
                port, "POST", "/", headers,
                FormBody({{"token", form.token}, {"username", "admin"}, {"password", password}}));
            EXPECT_EQ(post.status, 421);
            EXPECT_FALSE(Has(post.body, "Server Statistics:"));
            EXPECT_TRUE(post.Header("set-cookie").empty());
        }
    }
    EXPECT_EQ(AutoBanCountLogins(QStringLiteral("127.0.0.1"), 10), 0);
    EXPECT_FALSE(IsBanned(QStringLiteral("127.0.0.1")));
    const QString log = TakeLog().join(QLatin1Char('\n'));
    EXPECT_FALSE(log.contains(QStringLiteral("AutoBan"))) << log.toStdString();
    // The owner's login form still works.
    EXPECT_TRUE(Has(form.Login("admin", AdminPassword), "Server Statistics:"));
}

} // namespace
