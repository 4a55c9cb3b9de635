// The web administration over real loopback HTTP: every page and action, and every refusal
// (missing token, a GET that would change, wrong login, autoban, markup in names, passwords).

#include "server/uautoban.h"
#include "server/ulog.h"
#include "server/upasswords.h"
#include "server/usettings.h"
#include "server/ustatistics.h"
#include "server/uusers.h"
#include "server/web/uwebadmin.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string AdminPassword = "s3cret-Pw";
const QString MemberPassword = QStringLiteral("member-Pw-77");

QStringList TakeLog() {
    QStringList lines;
    QString text;
    TDateTime time;
    while (TakeServerLogLine(text, time)) lines << text;
    return lines;
}

// A browser: keeps the session cookie and the form token of the last page, and remembers every
// page it saw so that a test can look for a password in any of them.
class Browser {
public:
    explicit Browser(int port) : client("127.0.0.1", port) {
        client.set_read_timeout(60, 0);
        client.set_connection_timeout(30, 0);
    }

    std::string Get(const std::string& path = "/") { return Take(client.Get(path, Headers())); }

    // Posts the fields; the page's token is added unless withToken is false.
    std::string Post(httplib::Params fields, bool withToken = true) {
        if (withToken) fields.emplace("token", token);
        return Take(client.Post("/", Headers(), fields));
    }

    std::string Login(const std::string& user, const std::string& password) {
        if (token.empty()) Get();
        return Post({{"username", user}, {"password", password}});
    }

    std::string cookie;
    std::string token;
    std::string lastSetCookie;
    std::vector<std::string> pages;

private:
    httplib::Headers Headers() const {
        httplib::Headers h;
        if (!cookie.empty()) h.emplace("Cookie", cookie);
        return h;
    }

    std::string Take(const httplib::Result& res) {
        if (!res) {
            ADD_FAILURE() << "no answer";
            return {};
        }
        EXPECT_EQ(res->status, 200);
        lastSetCookie = res->get_header_value("Set-Cookie");
        if (!lastSetCookie.empty()) cookie = lastSetCookie.substr(0, lastSetCookie.find(';'));
        static const QRegularExpression tokenField(
            QStringLiteral("name=\"token\" value=\"(\\w+)\""));
        const auto m = tokenField.match(QString::fromStdString(res->body));
        if (m.hasMatch()) token = m.captured(1).toStdString();
        pages.push_back(res->body);
        return res->body;
    }

    httplib::Client client;
};

bool Has(const std::string& page, const std::string& text) {
    return page.find(text) != std::string::npos;
}

TFtpUserData Member(const QString& name) {
    UsersLock lock;
    TFtpUserData m;
    const int i = FindMemberByName(name);
    if (i >= 0) GetMember(i, m);
    return m;
}

class WebAdminTest : public ::testing::Test {
protected:
    void SetUp() override {
        SettingsInit();
        ServerLogInit();
        AutoBanInit();
        StatisticsInit();
        UsersInit();
        ClearMembers();
        {
            std::lock_guard<std::recursive_mutex> g(Settings.lock);
            Settings.webinterfaceusers = QStringLiteral("admin=") +
                                         HashPassword(QString::fromStdString(AdminPassword)) +
                                         QLatin1Char(';');
            Settings.servertitle = QStringLiteral("Ostrel <b>Test</b>");
        }
        StartServer(60000);
    }

    void TearDown() override {
        server.Stop();
        ClearMembers();
        SetDefaultSettings();
    }

    void StartServer(int timeoutMs) {
        server.Stop();
        ASSERT_TRUE(server.Start(QStringLiteral("127.0.0.1"), 0,
                                 GetSetting(&TSettingsValues::servertitle), timeoutMs));
        ASSERT_GT(server.Port(), 0);
        TakeLog();
    }

    // A logged-in browser on the main page.
    std::unique_ptr<Browser> Admin() {
        auto b = std::make_unique<Browser>(server.Port());
        const std::string page = b->Login("admin", AdminPassword);
        EXPECT_TRUE(Has(page, "Server Statistics:")) << page;
        return b;
    }

    void AddBob(Browser& b) {
        const std::string page = b.Post({{"addnewmember", "bob"},
                                         {"pass", MemberPassword.toStdString()},
                                         {"home", "/srv/ftp/bob"},
                                         {"allowdownload", "1"},
                                         {"allowchangedir", "1"},
                                         {"virtualdir", "music=/srv/music;"},
                                         {"filecontrol", ".exe;"}});
        ASSERT_TRUE(Has(page, "New ftp member added (bob)")) << page;
    }

    TWebAdminServer server;
};

TEST_F(WebAdminTest, LoginPageWrongLoginAndLoginWithANewSessionId) {
    Browser b(server.Port());
    std::string page = b.Get("/any/path?x=1");
    EXPECT_TRUE(Has(page, "<form name=\"ftpserverloginform\" method=post>")) << page;
    EXPECT_TRUE(Has(page, "Try to login"));
    EXPECT_TRUE(Has(page, "Ostrel &lt;b&gt;Test&lt;/b&gt;")) << "the title is escaped";
    EXPECT_FALSE(Has(page, "<b>Test</b>"));
    EXPECT_TRUE(Has(b.lastSetCookie, "; HttpOnly")) << b.lastSetCookie;
    EXPECT_TRUE(Has(b.lastSetCookie, "; SameSite=Strict")) << b.lastSetCookie;
    EXPECT_TRUE(TakeLog().contains("HTTP> 127.0.0.1> login"));

    page = b.Login("admin", "wrong");
    EXPECT_TRUE(Has(page, "Try to login"));
    EXPECT_TRUE(TakeLog().contains("HTTP> 127.0.0.1> login"));
    // The session keeps the failed login: the next request still gets the login page.
    EXPECT_TRUE(Has(b.Get(), "Try to login"));

    const std::string before = b.cookie;
    page = b.Login("admin", AdminPassword);
    EXPECT_TRUE(Has(page, "Server Statistics:")) << page;
    EXPECT_NE(b.cookie, before) << "a login moves the session to a new id";
    EXPECT_TRUE(TakeLog().contains("HTTP> 127.0.0.1,  - main page"));

    // The id from before the login is worth nothing.
    Browser stale(server.Port());
    stale.cookie = before;
    EXPECT_TRUE(Has(stale.Get(), "Try to login"));
    // A login name differing in case is not the web user.
    Browser other(server.Port());
    EXPECT_TRUE(Has(other.Login("ADMIN", AdminPassword), "Try to login"));
}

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
    EXPECT_TRUE(Has(page, "<td bgcolor=#dddddd>bob</td><td bgcolor=#ffffff></td>"
                          "<td bgcolor=#dddddd>/srv/ftp/bob</td>"))
        << page;
    EXPECT_TRUE(Has(page, "<td bgcolor=#dddddd>music=/srv/music;</td>"));
    EXPECT_TRUE(Has(page, "name=\"viewmember\" value=\"bob\""));
    EXPECT_TRUE(Has(page, "name=\"deletemember\" value=\"bob\""));
    EXPECT_TRUE(Has(page, "<form name=\"addnewclientform\" method=post>"));
    EXPECT_TRUE(Has(page, "<!--<tr><td width=20% bgcolor=#dddddd></td><td bgcolor=#dddddd>"
                          "<input type=checkbox name=\"allowbelowhome\""));
    EXPECT_TRUE(Has(page, "name=\"allowdeletedir\" value=\"1\" CHECKED>Allow delete directories"));
}

TEST_F(WebAdminTest, AddViewModifyDelete) {
    auto b = Admin();
    AddBob(*b);
    EXPECT_TRUE(TakeLog().contains("HTTP> 127.0.0.1, bob - add member \"bob\""));
    TFtpUserData m = Member("bob");
    EXPECT_EQ(m.home, "/srv/ftp/bob");
    EXPECT_TRUE(m.HomeAllos.download);
    EXPECT_TRUE(m.HomeAllos.changedirectory);
    EXPECT_FALSE(m.HomeAllos.upload);
    EXPECT_FALSE(m.HomeAllos.belowhome);
    EXPECT_FALSE(m.VirtualAllos.download);
    EXPECT_EQ(m.uploadspeed, 0);
    EXPECT_TRUE(MemberLogin("", "bob", MemberPassword, "/", "LOGIN"));

    // Settings the member page does not carry, set elsewhere, must survive a modification.
    {
        UsersLock lock;
        const int i = FindMemberByName("bob");
        m.VirtualAllos.download = true;
        m.HomeAllos.belowhome = true;
        m.downloadspeed = 5000;
        m.foldersize = 1 << 20;
        m.allowsiteexec = true;
        ASSERT_TRUE(SetMember(i, m));
    }

    std::string page = b->Post({{"viewmember", "bob"}});
    EXPECT_TRUE(TakeLog().contains("HTTP> 127.0.0.1,  - view member \"bob\""));
    EXPECT_TRUE(Has(page, "Member data:"));
    EXPECT_TRUE(Has(page, "<form name=\"modifyclientform\" method=post>"));
    EXPECT_TRUE(Has(page, "name=\"modifymember\" size=40 value=\"bob\""));
    EXPECT_TRUE(Has(page, "name=\"pass\" size=40 value=\"\""));
    EXPECT_TRUE(Has(page, "name=\"home\" size=40 value=\"/srv/ftp/bob\""));
    EXPECT_TRUE(Has(page, "name=\"allowdownload\" value=\"1\" CHECKED>Allow download"));
    EXPECT_TRUE(Has(page, "name=\"allowupload\" value=\"1\">Allow upload"));
    EXPECT_TRUE(Has(page, "Modify member"));
    // Viewing only reads, so a plain link works as well.
    EXPECT_TRUE(Has(b->Get("/?viewmember=bob"), "name=\"modifymember\" size=40 value=\"bob\""));
    EXPECT_TRUE(Has(b->Post({{"viewmember", "nobody"}}), "Failed to locate member nobody."));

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

    EXPECT_TRUE(Has(b->Post({{"modifymember", "bob"}, {"pass", "new-Pw-1"}}), "modified"));
    EXPECT_TRUE(MemberLogin("", "bob", "new-Pw-1", "/", "LOGIN"));
    EXPECT_FALSE(MemberLogin("", "bob", MemberPassword, "/", "LOGIN"));
    EXPECT_EQ(Member("bob").home, "/srv/ftp/robert") << "fields the request lacks are kept";
    EXPECT_TRUE(Has(b->Post({{"modifymember", "nobody"}}),
                    "<font color=#ff0000>Failed to modify ftp member \"nobody\"</font>"));

    TakeLog();
    page = b->Post({{"deletemember", "bob"}});
    EXPECT_TRUE(Has(page, "<font color=#0000ff>Ftp member bob deleted.</font>")) << page;
    EXPECT_EQ(MemberCount(), 0);
    page = b->Post({{"deletemember", "bob"}});
    EXPECT_TRUE(Has(page, "Failed to delete Ftp member bob.")) << page;
    EXPECT_TRUE(Has(page, "<a href=\"/\">Back</a>"));
    EXPECT_TRUE(TakeLog().isEmpty()) << "deletions write no log line";
}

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

TEST_F(WebAdminTest, ChangesWithoutAPostCarryingTheTokenChangeNothing) {
    auto b = Admin();
    AddBob(*b);
    const TFtpUserData before = Member("bob");
    struct Case {
        const char* what;
        bool post;
        const char* token; // nullptr: none
        httplib::Params fields;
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
        httplib::Params fields = c.fields;
        if (c.token) fields.emplace("token", c.token);
        std::string page;
        if (c.post) {
            page = b->Post(fields, false);
        } else {
            std::string query = "/?";
            for (const auto& [k, v] : fields) query += k + "=" + v + "&";
            page = b->Get(query);
        }
        EXPECT_TRUE(Has(page, "Server Statistics:")) << "the main page is shown";
        EXPECT_EQ(MemberCount(), 1);
        EXPECT_EQ(FindMemberByName("mallory"), -1);
        EXPECT_EQ(Member("bob").home, before.home);
    }
    // A login is a change of the session too: without the token it is not tried.
    Browser fresh(server.Port());
    fresh.Get();
    EXPECT_TRUE(Has(fresh.Post({{"username", "admin"}, {"password", AdminPassword}}, false),
                    "Try to login"));
}

TEST_F(WebAdminTest, MarkupInNamesIsShownEscapedAndPasswordsNeverAppear) {
    auto b = Admin();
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
    for (const std::string& seen : b->pages) {
        EXPECT_FALSE(Has(seen, "<script>")) << seen;
        EXPECT_FALSE(Has(seen, "<img")) << seen;
        EXPECT_FALSE(Has(seen, "<i>none")) << seen;
    }
    EXPECT_TRUE(Has(page, "&lt;i&gt;none&lt;/i&gt;"));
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
    StartServer(2000);
    Browser b(server.Port());
    ASSERT_TRUE(Has(b.Login("admin", AdminPassword), "Server Statistics:"));
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_TRUE(Has(b.Get(), "Try to login")) << "the session timed out";

    StartServer(60000);
    auto a = Admin();
    {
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
    auto admin = Admin(); // logged in before the ban
    Browser b(server.Port());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Has(b.Login("admin", "guess"), "Try to login"));
    EXPECT_TRUE(IsBanned("127.0.0.1"));
    EXPECT_TRUE(GetSetting(&TSettingsValues::bannedlist).contains("127.0.0.1=autoban (login);"));
    EXPECT_TRUE(TakeLog().contains("HTTP> 127.0.0.1> AutoBan (login)"));
    EXPECT_TRUE(Has(b.Login("admin", AdminPassword), "Try to login"));
    EXPECT_TRUE(Has(admin->Get(), "Try to login"));
    EXPECT_TRUE(Has(admin->Post({{"addnewmember", "x"}, {"pass", "y"}}), "Try to login"));
    EXPECT_EQ(MemberCount(), 0);
}

// A connection that sent the start of a request and then goes quiet: the server waits for the
// rest for its whole read time-out. -1 when it could not be made.
int OpenUnfinishedRequest(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char partial[] = "GET / HTTP/1.1\r\nHost: x\r\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        ::send(fd, partial, sizeof partial - 1, 0) != ssize_t(sizeof partial - 1)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(WebAdminTest, ClientsThatGoQuietMidRequestDoNotKeepOthersFromThePages) {
    // More than a small fixed pool of connection threads would hold.
    const int quiet = int(std::max(24u, std::thread::hardware_concurrency() + 8));
    std::vector<int> fds;
    for (int i = 0; i < quiet; ++i) {
        const int fd = OpenUnfinishedRequest(server.Port());
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // let the server take them
    Browser b(server.Port());
    EXPECT_TRUE(Has(b.Get(), "Try to login")) << "answered well within the read time-out";
    for (const int fd : fds) ::close(fd);
}

TEST_F(WebAdminTest, StoppingDoesNotWaitForAClientThatNeverFinishesItsRequest) {
    const int port = server.Port();
    const int fd = OpenUnfinishedRequest(port);
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let a worker take it

    const auto before = std::chrono::steady_clock::now();
    server.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(60))
        << "the read time-out is five minutes; stopping must not wait for it";
    EXPECT_FALSE(server.Active());
    // The port is free again at once, and the new server answers.
    ASSERT_TRUE(server.Start(QStringLiteral("127.0.0.1"), port, "again", 60000));
    EXPECT_TRUE(Has(Browser(port).Get(), "again"));
    ::close(fd);
}

TEST_F(WebAdminTest, EndingTheServerEndsConnectionsThatWaitMidRequest) {
    auto other = std::make_unique<TWebAdminServer>();
    ASSERT_TRUE(other->Start(QStringLiteral("127.0.0.1"), 0, "other", 60000));
    const int fd = OpenUnfinishedRequest(other->Port());
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let a thread take it
    const auto before = std::chrono::steady_clock::now();
    other.reset(); // as at the program's end: stopped and its threads joined
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(60))
        << "the read time-out is five minutes; ending the program must not wait for it";
    timeval wait{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char c = 0;
    const ssize_t got = ::recv(fd, &c, 1, 0);
    EXPECT_TRUE(got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
        << "the server closed the connection";
    ::close(fd);
    // The test's own server and its connections are untouched.
    EXPECT_TRUE(Has(Browser(server.Port()).Get(), "Try to login"));
}

TEST_F(WebAdminTest, StartAndStopFromTheSettingsWithTheirLogLines) {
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
    EXPECT_TRUE(TakeLog().contains(QStringLiteral("- Web interface started (Port ") +
                                   QString::number(port) + QStringLiteral(", Timeout 45000)")));
    EXPECT_TRUE(WebInterfaceStart()) << "a running server stays";
    EXPECT_TRUE(TakeLog().isEmpty());
    EXPECT_TRUE(Has(Browser(port).Get(), "Try to login"));

    // A second server cannot take the same port.
    TWebAdminServer second;
    EXPECT_FALSE(second.Start(QStringLiteral("127.0.0.1"), port, "x", 1000));

    WebInterfaceStop();
    EXPECT_FALSE(WebInterfaceActive());
    EXPECT_TRUE(TakeLog().contains("- Web interface stopped"));
    httplib::Client gone("127.0.0.1", port);
    EXPECT_FALSE(gone.Get("/"));
    WebInterfaceStop();
    EXPECT_TRUE(TakeLog().isEmpty());

    // A port that is taken gives the failure line.
    TWebAdminServer holder;
    ASSERT_TRUE(holder.Start(QStringLiteral("127.0.0.1"), 0, "x", 1000));
    {
        std::lock_guard<std::recursive_mutex> g(Settings.lock);
        Settings.webinterfaceport = holder.Port();
    }
    EXPECT_FALSE(WebInterfaceStart());
    EXPECT_TRUE(TakeLog().contains("- Failed to start Web interface"));
}

} // namespace
