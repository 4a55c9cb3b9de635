// The web administration against an outsider, over real loopback sockets: header floods, slow,
// silent and surplus connections, a flood of requests without a cookie, large forms, Range,
// framing, member names that hold the list separator, and password guessing.

#include "web_test_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

namespace {

using namespace webtest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class WebLimitsTest : public WebAdminTest {};

// What the attackers of a table case do on each of their connections.
enum class Attack { Silent, Drip, KeptAliveGet, DelayedWrongLogins };

// Connections from each of a number of addresses (16 each from 127.0.1.1 to 127.0.1.32 unless
// the case says otherwise) that attack the way the case says until the object goes; each
// connection the server closes is opened again.
class Attackers {
public:
    Attackers(int port, Attack kind, int freeFailures, int addressCount = 32, int perAddress = 16)
        : port(port), kind(kind) {
        for (int a = 1; a <= addressCount; ++a) addresses.push_back("127.0.1." + std::to_string(a));
        if (kind == Attack::DelayedWrongLogins) {
            // Each address uses up its free failures and fails once more first, so that every
            // later guess waits. (All at once: each failure past the free ones is answered late.)
            forms.resize(addresses.size());
            std::vector<std::thread> setup;
            for (size_t a = 0; a < addresses.size(); ++a) {
                setup.emplace_back([this, a, port, freeFailures] {
                    Browser b(port, addresses[a].c_str());
                    b.Get();
                    for (int i = 0; i <= freeFailures; ++i)
                        b.Post({{"username", "admin"}, {"password", "guess"}});
                    forms[a] = RequestText(
                        "POST", "/",
                        {"Content-Type: application/x-www-form-urlencoded", "Cookie: " + b.cookie},
                        FormBody({{"token", b.token}, {"username", "admin"}, {"password", "no"}}));
                });
            }
            for (std::thread& t : setup) t.join();
        }
        for (size_t a = 0; a < addresses.size(); ++a)
            for (int i = 0; i < perAddress; ++i) conns.push_back(Conn{a, Socket(), {}, {}});
        thread = std::thread([this] { Run(); });
    }
    ~Attackers() {
        stop = true;
        thread.join();
    }
    Attackers(const Attackers&) = delete;
    Attackers& operator=(const Attackers&) = delete;

private:
    struct Conn {
        size_t address;
        Socket s;
        Clock::time_point next{};
        Clock::time_point opened{};
    };

    void Open(Conn& c, Clock::time_point now) {
        c.s.Close();
        if (now - c.opened < 500ms) return; // at most twice a second
        c.opened = now;
        c.s = Connect(port, addresses[c.address].c_str(), 2);
        c.next = now;
        if (c.s.Valid() && kind == Attack::Drip) {
            c.s.SendAll("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Drip: ");
            c.next = now + 2s;
        }
    }

    void Step(Conn& c, Clock::time_point now) {
        if (!c.s.Valid()) return Open(c, now);
        bool answered = false;
        while (c.s.Readable()) {
            char buffer[16384];
            const ssize_t n = ::recv(c.s.Fd(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) return Open(c, now);
            answered = true;
        }
        // The next guess a second after an answer, as a tool does that keeps to what it is told.
        if (kind == Attack::DelayedWrongLogins && answered) c.next = now + 1s;
        if (c.next == Clock::time_point::max() || now < c.next) return;
        bool sent = true;
        switch (kind) {
        case Attack::Silent:
            c.next = Clock::time_point::max();
            break;
        case Attack::Drip:
            sent = c.s.SendAll("a");
            c.next = now + 2s;
            break;
        case Attack::KeptAliveGet:
            sent = c.s.SendAll(RequestText("GET", "/"));
            c.next = now + 4s;
            break;
        case Attack::DelayedWrongLogins:
            // The next guess once this one is answered.
            sent = c.s.SendAll(forms[c.address]);
            c.next = Clock::time_point::max();
            break;
        }
        if (!sent) Open(c, now);
    }

    void Run() {
        while (!stop) {
            const auto now = Clock::now();
            for (Conn& c : conns) Step(c, now);
            std::this_thread::sleep_for(50ms);
        }
    }

    int port;
    Attack kind;
    std::vector<std::string> addresses;
    std::vector<std::string> forms;
    std::vector<Conn> conns;
    std::atomic<bool> stop{false};
    std::thread thread;
};

bool Framed(const Response& r) {
    return r.Header("x-frame-options") == "DENY" &&
           r.Header("content-security-policy") == "frame-ancestors 'none'";
}

TEST_F(WebLimitsTest, HeaderLinesAreBoundedInSizeAndNumber) {
    const auto lines = [](int count, size_t length) {
        std::vector<std::string> headers;
        for (int i = 0; i < count; ++i)
            headers.push_back("X-Pad-" + std::to_string(i) + ": " + std::string(length, 'a'));
        return headers;
    };
    struct Case {
        const char* what;
        std::vector<std::string> headers; // besides Host
        bool answered;                    // the page, else refused
    };
    const TWebLimits limits;
    const std::vector<Case> cases = {
        {"as many lines as allowed", lines(int(limits.maxHeaderCount) - 1, 4), true},
        {"one line more", lines(int(limits.maxHeaderCount), 4), false},
        {"a cookie of 8 KB", {"Cookie: other=" + std::string(8192, 'c')}, true},
        {"40 KB in few lines", lines(10, 4000), false},
        {"a single line of 40 KB", lines(1, 40000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Response r = Request(server.Port(), "GET", "/", c.headers);
        if (c.answered) {
            EXPECT_EQ(r.status, 200);
            EXPECT_TRUE(Has(r.body, "Try to login"));
        } else {
            // Refused with its status, or closed while the rest was still being sent.
            EXPECT_TRUE(r.status == 431 || r.status == 0) << r.status;
            EXPECT_FALSE(Has(r.body, "Try to login"));
        }
    }
    EXPECT_TRUE(Has(Browser(server.Port()).Get(), "Try to login")) << "the server goes on";
}

// Another page on this host can set cookies for it that the owner's browser then sends with
// every request: past what the server takes, the answer says so and clears them.
TEST_F(WebLimitsTest, CookiesBeyondWhatTheServerTakesGetAShortPageThatClearsThem) {
    const auto cookies = [](int count, size_t length) {
        std::string header = "Cookie: " + std::string("OSTRELSESSION=0123");
        for (int i = 0; i < count; ++i)
            header += "; other" + std::to_string(i) + "=" + std::string(length, 'c');
        return header;
    };
    struct Case {
        const char* what;
        std::string cookie;
        size_t piece; // sent in pieces of this size, with pauses; 0: at once
        bool cleared;
    };
    const std::vector<Case> cases = {
        {"a few small ones", cookies(3, 20), 0, false},
        {"8 KB", cookies(2, 4000), 0, false},
        {"8 KB in pieces", cookies(2, 4000), 1000, false},
        {"20 KB", cookies(5, 4000), 0, true},
        {"20 KB in pieces", cookies(5, 4000), 3000, true},
        {"as many as a browser keeps for a host", cookies(180, 4090), 0, true},
    };
    const auto owner = Admin();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Socket s = Connect(server.Port());
        const std::string text = RequestText("GET", "/", {c.cookie});
        bool sent = true;
        for (size_t at = 0; sent && at < text.size();) {
            const size_t n = c.piece == 0 ? text.size() : std::min(c.piece, text.size() - at);
            sent = s.SendAll(text.substr(at, n));
            at += n;
            if (c.piece != 0) std::this_thread::sleep_for(30ms);
        }
        ASSERT_TRUE(sent) << "the whole request is taken, also when it is answered before its end";
        const Response r = ReadResponse(s);
        if (c.cleared) {
            EXPECT_EQ(r.status, 431);
            EXPECT_EQ(r.Header("clear-site-data"), "\"cookies\"");
            EXPECT_TRUE(Has(r.body, "Its cookies have been cleared")) << r.body;
            EXPECT_TRUE(Framed(r));
            EXPECT_TRUE(s.ClosedWithin(10s));
        } else {
            EXPECT_EQ(r.status, 200);
            EXPECT_TRUE(r.Header("clear-site-data").empty());
            EXPECT_TRUE(Has(r.body, "Try to login"));
        }
    }
    // The owner's session is the server's own and goes on once the browser has let them go.
    EXPECT_TRUE(Has(owner->Get(), "Server Statistics:"));
}

TEST_F(WebLimitsTest, ConnectionsBeyondTheAddressBoundAreRefusedAndAFullTableMakesRoom) {
    TWebLimits limits;
    limits.maxConnectionsPerAddress = 4;
    limits.maxConnections = 6;
    // Only the bounds close connections here, however slowly a loaded machine runs the test.
    limits.idleTimeout = 120s;
    limits.requestDeadline = 120s;
    StartServer(60000, limits);
    const int port = server.Port();
    std::vector<Socket> held;
    for (int i = 0; i < 4; ++i) held.push_back(Connect(port, "127.0.0.1"));
    // A fifth from the same address is closed at once; another address still comes in.
    const Socket fifth = Connect(port, "127.0.0.1");
    ASSERT_TRUE(fifth.Valid());
    EXPECT_TRUE(fifth.ClosedWithin(10s)) << "refused, not left waiting";
    EXPECT_TRUE(Has(Browser(port, "127.0.0.2").Get(), "Try to login"));
    // The probe's connection keeps its place until the server notices its close, on the
    // server's own time: one more silent one is held once it is not turned away.
    for (int attempt = 0; attempt < 100 && held.size() < 5; ++attempt) {
        Socket one = Connect(port, "127.0.0.2");
        std::this_thread::sleep_for(100ms);
        if (!one.Readable()) held.push_back(std::move(one));
    }
    ASSERT_EQ(held.size(), 5u);
    // The sixth is kept alive after one answer.
    Socket kept = Connect(port, "127.0.0.2");
    ASSERT_TRUE(kept.SendAll(RequestText("GET", "/")));
    EXPECT_EQ(ReadResponse(kept).status, 200);

    // Now all six are taken: a third address still gets its page, in the place of the kept-alive
    // connection between its requests, then in that of the one silent longest.
    // (It asks the server to close after the answer, so that its own place is free again.)
    EXPECT_EQ(Request(port, "GET", "/", {"Connection: close"}, {}, "127.0.0.3").status, 200);
    EXPECT_TRUE(kept.ClosedWithin(10s)) << "the kept-alive one made room";
    for (const Socket& s : held) EXPECT_FALSE(s.Readable()) << "the others stay open";
    // Its place taken again by a silent one, the table is full once more.
    const Socket sixth = Connect(port, "127.0.0.3");
    ASSERT_TRUE(sixth.Valid());
    Response r;
    for (int i = 0; i < 100 && r.status == 0; ++i) {
        r = Request(port, "GET", "/", {}, {}, "127.0.0.4");
        if (r.status == 0) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(held[0].ClosedWithin(10s)) << "the oldest silent one made room";
    for (size_t i = 1; i < held.size(); ++i) EXPECT_FALSE(held[i].Readable()) << i;
    EXPECT_FALSE(sixth.Readable());
}

TEST_F(WebLimitsTest, TheOwnerGetsThePageWithoutWaitingWhileUpTo200AddressesAttack) {
    RaiseDescriptorLimit();
    struct Case {
        const char* what;
        Attack kind;
        unsigned maxConnections; // the default, or a table the attack overfills
        int addresses = 32;      // 32 addresses with 8 places each never fill the default table
        int perAddress = 16;
    };
    const unsigned full = TWebLimits().maxConnections;
    const Case cases[] = {
        {"silent", Attack::Silent, full},
        {"a header byte every 2 s", Attack::Drip, full},
        {"a kept-alive GET every 4 s", Attack::KeptAliveGet, full},
        {"kept-alive wrong logins past the free failures", Attack::DelayedWrongLogins, full},
        {"silent, small table", Attack::Silent, 64},
        {"a header byte every 2 s, small table", Attack::Drip, 64},
        {"a kept-alive GET every 4 s, small table", Attack::KeptAliveGet, 64},
        {"kept-alive wrong logins, small table", Attack::DelayedWrongLogins, 64},
        // 64 addresses fill the default table, 200 overfill it three times over.
        {"silent, 64 addresses", Attack::Silent, full, 64, 8},
        {"a header byte every 2 s, 64 addresses", Attack::Drip, full, 64, 8},
        {"a kept-alive GET every 4 s, 64 addresses", Attack::KeptAliveGet, full, 64, 8},
        {"kept-alive wrong logins, 64 addresses", Attack::DelayedWrongLogins, full, 64, 8},
        {"silent, 200 addresses", Attack::Silent, full, 200, 8},
        {"a header byte every 2 s, 200 addresses", Attack::Drip, full, 200, 8},
        {"a kept-alive GET every 4 s, 200 addresses", Attack::KeptAliveGet, full, 200, 8},
        {"kept-alive wrong logins, 200 addresses", Attack::DelayedWrongLogins, full, 200, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TWebLimits limits;
        limits.maxConnections = c.maxConnections;
        // Each address fails once before the attack, every guess after that waits.
        limits.loginDelays.freeFailures = 0;
        StartServer(60000, limits);
        const int port = server.Port();
        Attackers attack(port, c.kind, limits.loginDelays.freeFailures, c.addresses, c.perAddress);
        std::this_thread::sleep_for(2s); // the attack takes hold (the logins reach their delays)
        Clock::duration best = 1h, worst{};
        for (int i = 0; i < 3; ++i) {
            const auto start = Clock::now();
            const Response r = Request(port, "GET", "/", {}, {}, "127.0.0.1");
            const auto took = Clock::now() - start;
            EXPECT_EQ(r.status, 200) << "probe " << i;
            EXPECT_TRUE(Has(r.body, "Try to login")) << "probe " << i;
            best = std::min(best, took);
            worst = std::max(worst, took);
            std::this_thread::sleep_for(500ms);
        }
        // An owner held behind the attackers waits for a place (10 s and more) or gets nothing;
        // the bound leaves room for a loaded machine (bench/web_bench.py gives the figures).
        EXPECT_LT(best, 5s) << "worst "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(worst).count()
                            << " ms";
    }
}

TEST_F(WebLimitsTest, AKeptAliveConnectionEndsAfterItsRequestBound) {
    TWebLimits limits;
    limits.maxRequestsPerConnection = 3;
    StartServer(60000, limits);
    const Socket keep = Connect(server.Port());
    std::string pending;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(keep.SendAll(RequestText("GET", "/")));
        const Response r = ReadResponse(keep, pending);
        EXPECT_EQ(r.status, 200) << i;
        EXPECT_EQ(r.Header("connection") == "close", i == 2) << i;
    }
    EXPECT_TRUE(keep.ClosedWithin(10s));
}

TEST_F(WebLimitsTest, SlowAndSilentConnectionsAreClosedAtTheirLimits) {
    TWebLimits limits;
    limits.requestDeadline = 1500ms;
    limits.idleTimeout = 1s;
    StartServer(60000, limits);
    const int port = server.Port();

    // Drips a header line a byte at a time, faster than the idle limit: only the deadline for
    // the whole request ends it.
    const Socket drip = Connect(port);
    ASSERT_TRUE(drip.SendAll("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    const auto start = Clock::now();
    bool closed = false;
    while (!closed && Clock::now() - start < 30s) {
        if (!drip.SendAll("a")) break;
        closed = drip.ClosedWithin(250ms);
    }
    EXPECT_TRUE(closed || Clock::now() - start < 30s) << "the dripping client was let go";
    EXPECT_GE(Clock::now() - start, limits.requestDeadline - 100ms);

    // A connection that never sends anything is closed at the idle limit.
    const Socket silent = Connect(port);
    EXPECT_TRUE(silent.ClosedWithin(30s));

    // A kept-alive connection serves several requests, then is closed once idle.
    const Socket keep = Connect(port);
    std::string pending;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(keep.SendAll(RequestText("GET", "/")));
        EXPECT_TRUE(Has(ReadResponse(keep, pending).body, "Try to login")) << i;
    }
    EXPECT_TRUE(keep.ClosedWithin(30s));
}

TEST_F(WebLimitsTest, AnotherAddressGetsThePageWhileOneHolds500SlowConnections) {
    RaiseDescriptorLimit();
    const int port = server.Port();
    std::vector<Socket> slow;
    for (int i = 0; i < 500; ++i) {
        Socket s = Connect(port, "127.0.0.1");
        if (s.Valid()) s.SendAll("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
        slow.push_back(std::move(s));
    }
    Clock::duration best = 1h;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        const Response r = Request(port, "GET", "/", {}, {}, "127.0.0.2");
        best = std::min(best, Clock::now() - start);
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(Has(r.body, "Try to login"));
    }
    EXPECT_LT(best, 1s);
    // Beyond its bound the address's connections were refused, not kept waiting.
    size_t refused = 0;
    for (const Socket& s : slow) refused += !s.Valid() || s.ClosedWithin(10ms);
    EXPECT_GE(refused, 500 - TWebLimits().maxConnectionsPerAddress);
}

TEST_F(WebLimitsTest, AFloodOfRequestsWithoutACookieDoesNotStopALogin) {
    // The owner opens the login page first, then the flood comes, then the owner logs in.
    Browser owner(server.Port(), "127.0.0.2");
    ASSERT_TRUE(Has(owner.Get(), "Try to login"));
    // Each connection asks as often as one connection may.
    auto flood = [port = server.Port()](int count, int& withCookie, int& answered) {
        const int perConnection = int(TWebLimits().maxRequestsPerConnection);
        for (int done = 0; done < count; done += perConnection) {
            const int now = std::min(perConnection, count - done);
            const Socket s = Connect(port, "127.0.0.3");
            std::string requests;
            for (int i = 0; i < now; ++i) requests += RequestText("GET", "/");
            if (!s.SendAll(requests)) return;
            std::string pending;
            for (int i = 0; i < now; ++i) {
                const Response r = ReadResponse(s, pending);
                if (r.status != 200) return;
                ++answered;
                withCookie += Has(r.Header("set-cookie"), TWebAdminServer::CookieName);
            }
        }
    };
    int withCookie[3] = {}, answered[3] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back(flood, 500, std::ref(withCookie[i]), std::ref(answered[i]));
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(answered[0] + answered[1] + answered[2], 1500);
    EXPECT_EQ(withCookie[0] + withCookie[1] + withCookie[2], 0) << "no session for them";
    const std::string page = owner.Post({{"username", "admin"}, {"password", AdminPassword}});
    EXPECT_TRUE(Has(page, "Server Statistics:")) << page;
}

TEST_F(WebLimitsTest, EveryAnswerForbidsFramingAndRangeIsIgnored) {
    EXPECT_TRUE(Framed(Request(server.Port(), "GET", "/")));
    auto b = Admin();
    EXPECT_TRUE(Framed(b->last)) << "the main page after the login";
    AddBob(*b);
    b->Post({{"viewmember", "bob"}});
    EXPECT_TRUE(Framed(b->last)) << "the member page";
    std::vector<std::string> many;
    for (int i = 0; i < 200; ++i) many.push_back("X-" + std::to_string(i) + ": 1");
    const Response refused = Request(server.Port(), "GET", "/", many);
    EXPECT_EQ(refused.status, 431);
    EXPECT_TRUE(Framed(refused));

    // A Range asking for many small parts gets the whole page once.
    std::string ranges = "Range: bytes=0-0";
    for (int i = 1; i < 400; ++i) ranges += "," + std::to_string(i) + "-" + std::to_string(i);
    const Response whole = Request(server.Port(), "GET", "/", {ranges, "Cookie: " + b->cookie});
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(whole.Header("content-range").empty());
    EXPECT_EQ(whole.Header("content-type"), "text/html; charset=utf-8");
    EXPECT_TRUE(Has(whole.body, "Server Statistics:"));
    EXPECT_TRUE(Has(whole.body, "</body></html>"));
}

TEST_F(WebLimitsTest, FormsUpTo64KBAreTakenLargerOnesShowTheFailureText) {
    auto b = Admin();
    AddBob(*b);
    const size_t limit = TWebLimits().maxFormBytes;
    // A modification whose whole body is `size` bytes, padded in the virtual directories.
    const auto modify = [&](size_t size) {
        Fields fields{{"token", b->token},
                      {"modifymember", "bob"},
                      {"home", "/srv/bob2"},
                      {"virtualdir", ""}};
        const size_t base = FormBody(fields).size();
        fields.back().second = std::string(size - base, 'x');
        EXPECT_EQ(FormBody(fields).size(), size);
        return fields;
    };
    struct Case {
        const char* what;
        size_t size;
        bool taken;
    };
    const Case cases[] = {
        {"20 KB", 20 * 1024, true},
        {"exactly the limit", limit, true},
        {"one byte more", limit + 1, false},
        {"1 MB", 1 << 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Has(b->Get(), "Server Statistics:"));
        {
            UsersLock lock;
            TFtpUserData m = Member("bob");
            m.home = "/srv/ftp/bob";
            m.virtualdir.clear();
            ASSERT_TRUE(SetMember(FindMemberByName("bob"), m));
        }
        const Fields fields = modify(c.size);
        const std::string page = b->Post(fields, false);
        if (c.taken) {
            EXPECT_TRUE(Has(page, "Ftp member \"bob\" modified succesfully."))
                << page.substr(0, 400);
            EXPECT_TRUE(Member("bob").virtualdir.toStdString() == fields.back().second);
            EXPECT_EQ(Member("bob").home, "/srv/bob2");
        } else {
            EXPECT_TRUE(Has(page, "<font color=#ff0000>Failed to modify ftp member \"bob\"</font>"))
                << page.substr(0, 400);
            EXPECT_TRUE(Has(page, "<a href=\"/\">Back</a>"));
            EXPECT_EQ(Member("bob").home, "/srv/ftp/bob") << "nothing changed";
        }
    }
    // An addition and a login that are too large change nothing either.
    const std::string big(limit, 'x');
    EXPECT_TRUE(Has(b->Post({{"addnewmember", "carol"}, {"pass", "pw-1"}, {"home", big}}),
                    "<font color=#ff0000>Failed to add new ftp member</font>"));
    EXPECT_EQ(FindMemberByName("carol"), -1);
    Browser fresh(server.Port(), "127.0.0.2");
    fresh.Get();
    EXPECT_TRUE(Has(fresh.Post({{"username", "admin"}, {"password", AdminPassword}, {"x", big}}),
                    "Try to login"));
}

TEST_F(WebLimitsTest, MemberRowsComeFromTheRecordsAndTheSeparatorIsRefused) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto section = [](int i, const QString& user, const QString& home) {
        return QStringLiteral("[ftpmember%1]\r\nuser=%2\r\npass=pw%1\r\nhome=%3\r\n")
            .arg(QString::number(i), user, home);
    };
    // A file written elsewhere holds a name with the separator before the member it would hit.
    QFile file(dir.filePath("FtpMembers.LST"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write((QStringLiteral("[ftpmembers]\r\nftpmembers=2\r\n") +
                section(0, "x||victim", "/srv/x") + section(1, "victim", "/srv/victim"))
                   .toUtf8());
    file.close();
    ASSERT_TRUE(LoadMembers(dir.path() + "/"));

    auto b = Admin();
    const std::string page = b->Get();
    EXPECT_TRUE(Has(page, "<tr><td bgcolor=#dddddd>x||victim</td><td bgcolor=#ffffff></td>"
                          "<td bgcolor=#dddddd>/srv/x</td>"))
        << page;
    EXPECT_TRUE(Has(page, "name=\"deletemember\" value=\"x||victim\""));
    EXPECT_TRUE(Has(b->Post({{"deletemember", "x||victim"}}), "Ftp member x||victim deleted."));
    EXPECT_EQ(FindMemberByName("victim"), 0) << "the other member is still there";
    EXPECT_EQ(MemberCount(), 1);

    struct Case {
        const char* what;
        Fields fields;
        const char* failure;
        const char* reason;
    };
    const Case cases[] = {
        {"name on add",
         {{"addnewmember", "a||b"}, {"pass", "pw-1"}, {"home", "/srv/a"}},
         "Failed to add new ftp member",
         "User name cannot contain &quot;||&quot;."},
        {"home on add",
         {{"addnewmember", "ab"}, {"pass", "pw-1"}, {"home", "/srv/a||b"}},
         "Failed to add new ftp member",
         "Home directory cannot contain &quot;||&quot;."},
        {"home on modify",
         {{"modifymember", "victim"}, {"home", "/srv/a||b"}},
         "Failed to modify ftp member \"victim\"",
         "Home directory cannot contain &quot;||&quot;."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answer = b->Post(c.fields);
        EXPECT_TRUE(Has(answer, std::string("<font color=#ff0000>") + c.failure)) << answer;
        EXPECT_TRUE(Has(answer, std::string("<font color=#ff0000>") + c.reason)) << answer;
        EXPECT_EQ(MemberCount(), 1);
        EXPECT_EQ(Member("victim").home, "/srv/victim");
    }
}

TEST_F(WebLimitsTest, FailedLoginsWaitLongerEachTimeWithoutHoldingOthers) {
    TWebLimits limits;
    limits.loginDelays.freeFailures = 1;
    limits.loginDelays.step = 400ms;
    StartServer(60000, limits);
    Browser guesser(server.Port());
    guesser.Get();
    const std::chrono::milliseconds least[] = {0ms, 400ms, 800ms};
    for (const auto wait : least) {
        const auto start = Clock::now();
        EXPECT_TRUE(
            Has(guesser.Post({{"username", "admin"}, {"password", "guess"}}), "Try to login"));
        EXPECT_GE(Clock::now() - start, wait);
    }

    // With a long step, a guess would wait for minutes: it is answered at once instead, with
    // the failure text, and counted, so no connection of the address is held for long. The
    // server answers everyone else meanwhile.
    limits.loginDelays.freeFailures = 0;
    limits.loginDelays.step = 30s;
    StartServer(60000, limits);
    Browser form(server.Port());
    form.Get();
    const std::string guess = RequestText(
        "POST", "/", {"Content-Type: application/x-www-form-urlencoded", "Cookie: " + form.cookie},
        FormBody({{"token", form.token}, {"username", "admin"}, {"password", "no"}}));
    std::vector<Socket> guessing;
    for (int i = 0; i < 3; ++i) {
        guessing.push_back(Connect(server.Port()));
        ASSERT_TRUE(guessing.back().SendAll(guess));
    }
    for (const Socket& s : guessing) {
        const auto start = Clock::now();
        const Response r = ReadResponse(s);
        EXPECT_LT(Clock::now() - start, limits.requestDeadline) << "not held to its delay";
        EXPECT_TRUE(Has(r.body, "<font color=#ff0000>Login incorrect.</font>")) << r.body;
    }
    // Even the right password is not checked from that address before its time.
    EXPECT_TRUE(
        Has(form.Post({{"username", "admin"}, {"password", AdminPassword}}), "Login incorrect."));
    Browser owner(server.Port(), "127.0.0.2");
    EXPECT_TRUE(Has(owner.Login("admin", AdminPassword), "Server Statistics:"));
    EXPECT_TRUE(Has(Browser(server.Port(), "127.0.0.3").Get(), "Try to login"));
}

// Someone who knows the owner's web login name posts wrong logins for it from many addresses, so
// that the name has to wait far beyond a request's deadline. The owner's correct login, with or
// without a typo before it and with autoban on or off, is taken or told how long the name waits;
// it is never answered as a wrong password, never counted against the owner's address, and that
// address (which the FTP server refuses once banned) is never banned.
TEST_F(WebLimitsTest, ANameUnderAttackNeitherRefusesNorBansTheOwner) {
    struct Case {
        const char* what;
        bool typoFirst;
        bool autoban;
    };
    const Case cases[] = {
        {"typo first, autoban on", true, true},
        {"typo first, autoban off", true, false},
        {"no typo, autoban on", false, true},
        {"no typo, autoban off", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::recursive_mutex> g(Settings.lock);
            Settings.autoban = c.autoban;
            Settings.autoban_logins = 3;
            Settings.autoban_minutes = 10;
            Settings.bannedlist.clear();
        }
        AutoBanClear();
        StartServer(60000);
        const int port = server.Port();
        // Sixteen addresses with one wrong guess each: none waits for its own failures, and the
        // name waits 26 s after them (2 s for each failure past the first three).
        std::vector<std::thread> guessers;
        for (int a = 1; a <= 16; ++a) {
            guessers.emplace_back([port, a] {
                const std::string from = "127.0.3." + std::to_string(a);
                Browser b(port, from.c_str());
                b.Get();
                b.Post({{"username", "admin"}, {"password", "guess"}});
            });
        }
        for (std::thread& t : guessers) t.join();

        Browser owner(port, "127.0.0.1");
        owner.Get();
        if (c.typoFirst) {
            EXPECT_TRUE(
                Has(owner.Post({{"username", "admin"}, {"password", "typo"}}), "Login incorrect."));
        }
        bool in = false;
        for (int i = 0; i < 5 && !in; ++i) {
            const std::string page =
                owner.Post({{"username", "admin"}, {"password", AdminPassword}});
            in = Has(page, "Server Statistics:");
            if (in) break;
            EXPECT_FALSE(Has(page, "Login incorrect.")) << page;
            static const QRegularExpression told(QStringLiteral(
                "<font color=#ff0000>This user name is waiting after failed logins: try again in "
                "(\\d+) seconds.</font>"));
            const auto m = told.match(QString::fromStdString(page));
            ASSERT_TRUE(m.hasMatch()) << page;
            EXPECT_GT(m.captured(1).toInt(), 0);
            EXPECT_LE(m.captured(1).toInt(), 60);
        }
        // Without a failure of its own the owner's address is not held by the name at all.
        if (!c.typoFirst) {
            EXPECT_TRUE(in);
        }
        EXPECT_FALSE(IsBanned(QStringLiteral("127.0.0.1")));
        EXPECT_LE(AutoBanCountLogins(QStringLiteral("127.0.0.1"), 10), c.typoFirst && c.autoban);
        EXPECT_FALSE(
            TakeLog().join(QLatin1Char('\n')).contains(QStringLiteral("127.0.0.1> AutoBan")));
    }
}

} // namespace
