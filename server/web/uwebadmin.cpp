#include "server/web/uwebadmin.h"

#include "server/ulog.h"
#include "server/usettings.h"
#include "server/web/uwebpages.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace {

using Clock = std::chrono::steady_clock;

// How often the server's thread looks for connections past their deadline.
constexpr std::chrono::milliseconds SweepInterval{200};

QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string SessionCookie(const std::string& id) {
    // Lax: a link from another site still carries the cookie (so following it does not log the
    // owner out), while every change needs a POST with the session's form token anyway.
    return std::string(TWebAdminServer::CookieName) + "=" + id + "; Path=/; HttpOnly; SameSite=Lax";
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One name or value of a URL-encoded form: "+" is a blank, "%xx" a byte; a "%" not followed by
// two hex digits stays as it is.
QString FormDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            out += char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return Utf8(out);
}

// Adds the fields of a query string or URL-encoded form; the first value of a name is kept.
void AddFormFields(std::string_view text, QMap<QString, QString>& params) {
    while (!text.empty()) {
        const size_t end = std::min(text.find('&'), text.size());
        const std::string_view field = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (field.empty()) continue;
        const size_t eq = field.find('=');
        const QString name = FormDecode(field.substr(0, eq));
        const QString value =
            eq == std::string_view::npos ? QString() : FormDecode(field.substr(eq + 1));
        if (!params.contains(name)) params.insert(name, value);
    }
}

bool StartsWithNoCase(const char* text, const char* prefix) {
    return text != nullptr && strncasecmp(text, prefix, strlen(prefix)) == 0;
}

struct ResponseDeleter {
    void operator()(MHD_Response* r) const { MHD_destroy_response(r); }
};

// Every answer is an HTML page that no other page may frame.
MHD_Result Send(MHD_Connection* c, unsigned status, const QString& body,
                const std::string& cookie = {}) {
    const QByteArray bytes = body.toUtf8();
    std::unique_ptr<MHD_Response, ResponseDeleter> response(MHD_create_response_from_buffer(
        size_t(bytes.size()), const_cast<char*>(bytes.constData()), MHD_RESPMEM_MUST_COPY));
    if (!response) return MHD_NO;
    MHD_add_response_header(response.get(), "Content-Type", "text/html; charset=utf-8");
    MHD_add_response_header(response.get(), "X-Frame-Options", "DENY");
    MHD_add_response_header(response.get(), "Content-Security-Policy", "frame-ancestors 'none'");
    if (!cookie.empty()) MHD_add_response_header(response.get(), "Set-Cookie", cookie.c_str());
    return MHD_queue_response(c, status, response.get());
}

QString PeerAddress(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr || info->client_addr->sa_family != AF_INET)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(info->client_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) return {};
    return QString::fromLatin1(text);
}

} // namespace

std::string WebSessionIdFromCookie(const std::string& header) {
    const std::string name = std::string(TWebAdminServer::CookieName) + "=";
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find(';', at);
        if (end == std::string::npos) end = header.size();
        size_t begin = header.find_first_not_of(' ', at);
        if (begin < end && header.compare(begin, name.size(), name) == 0)
            return header.substr(begin + name.size(), end - begin - name.size());
        at = end + 1;
    }
    return {};
}

// The listener, its thread and the live connections. Everything here but `ending` and `wake`
// belongs to the server's thread while it runs; once it ended, to the thread that stops it.
struct TWebAdminServer::Running {
    // One request being read or waiting for its answer.
    struct Request {
        bool started = false;
        bool post = false;
        bool form = false;  // a URL-encoded form whose fields are read
        std::string target; // path and query as sent
        std::string body;
        bool tooLarge = false;
        std::optional<TWebHttpReply> held; // an answer kept back until its time
    };
    struct Connection {
        int fd = -1;
        Clock::time_point readySince;
        bool suspended = false;
        Clock::time_point wakeAt;
        bool closing = false;
        std::optional<Request> request;
    };

    Running(std::shared_ptr<State> s, const TWebLimits& l) : state(std::move(s)), limits(l) {}
    ~Running() {
        ending = true;
        Wake();
        if (loop.joinable()) loop.join();
        // The library closes only connections that are not suspended: the waiting ones are
        // resumed first, then every connection is closed at once.
        for (auto& [c, conn] : connections) {
            if (!conn.suspended) continue;
            conn.suspended = false;
            MHD_resume_connection(c);
        }
        if (daemon != nullptr) MHD_stop_daemon(daemon);
        if (wake >= 0) ::close(wake);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    void Wake() {
        if (wake < 0) return;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
    }

    void Loop();
    void Sweep(Clock::time_point now);
    void Suspend(MHD_Connection* c, Connection& conn, Clock::time_point until);
    MHD_Result Handle(MHD_Connection* c, const char* method, const char* upload,
                      size_t* uploadSize);
    TWebHttpRequest MakeRequest(MHD_Connection* c, const Request& req) const;

    std::shared_ptr<State> state;
    TWebLimits limits;
    MHD_Daemon* daemon = nullptr;
    int wake = -1;
    std::thread loop;
    std::atomic<bool> ending{false};
    std::unordered_map<MHD_Connection*, Connection> connections;
    Clock::time_point nextSweep;
    bool resumed = false;

    // The callbacks of the HTTP library; `cls` is the Running.
    static MHD_Result AcceptPolicy(void* cls, const sockaddr*, socklen_t) {
        // SECURITY: beyond the bound a connection is refused at once instead of waiting in the
        // listen queue behind those that hold the server.
        const auto* self = static_cast<Running*>(cls);
        return self->connections.size() < self->limits.maxConnections ? MHD_YES : MHD_NO;
    }
    static void NotifyConnection(void* cls, MHD_Connection* c, void**,
                                 MHD_ConnectionNotificationCode code) {
        auto* self = static_cast<Running*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            self->connections.erase(c);
            return;
        }
        Connection& conn = self->connections[c];
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
        conn.fd = info != nullptr ? info->connect_fd : -1;
        conn.readySince = Clock::now();
    }
    static void* RequestStarted(void* cls, const char* uri, MHD_Connection* c) {
        auto* self = static_cast<Running*>(cls);
        const auto it = self->connections.find(c);
        if (it != self->connections.end()) {
            it->second.request.emplace();
            it->second.request->target = uri != nullptr ? uri : "";
        }
        return nullptr;
    }
    static void RequestCompleted(void* cls, MHD_Connection* c, void**, MHD_RequestTerminationCode) {
        auto* self = static_cast<Running*>(cls);
        const auto it = self->connections.find(c);
        if (it == self->connections.end()) return;
        it->second.request.reset();
        // A kept-alive connection is ready for its next request from now on.
        it->second.readySince = Clock::now();
    }
    static MHD_Result Access(void* cls, MHD_Connection* c, const char*, const char* method,
                             const char*, const char* upload, size_t* uploadSize, void**) {
        return static_cast<Running*>(cls)->Handle(c, method, upload, uploadSize);
    }
};

void TWebAdminServer::Running::Loop() {
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD);
    const int events = info != nullptr ? info->epoll_fd : -1;
    nextSweep = Clock::now() + SweepInterval;
    while (!ending) {
        const Clock::time_point now = Clock::now();
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextSweep - now);
        MHD_UNSIGNED_LONG_LONG libraryWait = 0;
        if (MHD_get_timeout(daemon, &libraryWait) == MHD_YES)
            wait = std::min(wait, std::chrono::milliseconds(libraryWait));
        if (resumed) wait = std::chrono::milliseconds(0);
        resumed = false;
        pollfd fds[2] = {{events, POLLIN, 0}, {wake, POLLIN, 0}};
        ::poll(fds, 2, int(std::clamp<int64_t>(wait.count(), 0, SweepInterval.count())));
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wake, &count, sizeof count);
        }
        if (ending) break;
        MHD_run(daemon);
        const Clock::time_point after = Clock::now();
        if (after >= nextSweep) Sweep(after);
    }
}

void TWebAdminServer::Running::Sweep(Clock::time_point now) {
    nextSweep = now + SweepInterval;
    for (auto& [c, conn] : connections) {
        if (conn.suspended) {
            if (conn.wakeAt <= now) {
                conn.suspended = false;
                conn.readySince = now; // the answer gets a whole deadline of its own
                MHD_resume_connection(c);
                resumed = true;
            } else {
                nextSweep = std::min(nextSweep, conn.wakeAt);
            }
            continue;
        }
        // SECURITY: a client that drips its request (or reads its answer) too slowly would hold
        // its connection forever, since each byte restarts the idle time. The socket is only
        // shut down here; the library notices and closes it on this thread, so the descriptor
        // stays this connection's until then.
        if (!conn.closing && conn.fd >= 0 && now - conn.readySince > limits.requestDeadline) {
            conn.closing = true;
            ::shutdown(conn.fd, SHUT_RDWR);
        }
    }
}

void TWebAdminServer::Running::Suspend(MHD_Connection* c, Connection& conn,
                                       Clock::time_point until) {
    MHD_suspend_connection(c);
    conn.suspended = true;
    conn.wakeAt = until;
    nextSweep = std::min(nextSweep, until);
}

TWebHttpRequest TWebAdminServer::Running::MakeRequest(MHD_Connection* c, const Request& req) const {
    TWebHttpRequest r;
    r.address = PeerAddress(c);
    r.post = req.post;
    const char* cookie = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Cookie");
    if (cookie != nullptr) r.cookie = cookie;
    const size_t query = req.target.find('?');
    if (query != std::string::npos)
        AddFormFields(std::string_view(req.target).substr(query + 1), r.params);
    if (req.form) {
        std::string_view body = req.body;
        // Of a form cut at its limit only the fields that came whole are read.
        if (req.tooLarge) {
            const size_t cut = body.rfind('&');
            body = cut == std::string_view::npos ? std::string_view() : body.substr(0, cut);
        }
        AddFormFields(body, r.params);
    }
    r.formTooLarge = req.tooLarge;
    return r;
}

MHD_Result TWebAdminServer::Running::Handle(MHD_Connection* c, const char* method,
                                            const char* upload, size_t* uploadSize) {
    const auto it = connections.find(c);
    if (it == connections.end() || !it->second.request) return MHD_NO;
    Connection& conn = it->second;
    Request& req = *conn.request;
    if (!req.started) {
        req.started = true;
        req.post = method != nullptr && std::strcmp(method, MHD_HTTP_METHOD_POST) == 0;
        req.form =
            req.post && StartsWithNoCase(MHD_lookup_connection_value(c, MHD_HEADER_KIND,
                                                                     MHD_HTTP_HEADER_CONTENT_TYPE),
                                         "application/x-www-form-urlencoded");
        // SECURITY: the header lines already fit into the connection's memory; their number is
        // bounded as well. No browser comes near either bound, so the refusal carries no page.
        if (unsigned(MHD_get_connection_values(c, MHD_HEADER_KIND, nullptr, nullptr)) >
            limits.maxHeaderCount)
            return Send(c, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, QString());
        return MHD_YES;
    }
    if (*uploadSize > 0) {
        // SECURITY: a form is kept up to its limit; the rest is read and dropped, so that the
        // browser gets the page that says so instead of a broken connection.
        if (req.form && !req.tooLarge) {
            const size_t room = limits.maxFormBytes - req.body.size();
            if (*uploadSize > room) {
                req.body.append(upload, room);
                req.tooLarge = true;
            } else {
                req.body.append(upload, *uploadSize);
            }
        }
        *uploadSize = 0;
        return MHD_YES;
    }
    const Clock::time_point now = Clock::now();
    if (req.held) {
        if (req.held->sendAt && *req.held->sendAt > now) {
            Suspend(c, conn, *req.held->sendAt);
            return MHD_YES;
        }
        return Send(c, MHD_HTTP_OK, req.held->body, req.held->setCookie);
    }
    TWebHttpReply reply = Answer(*state, MakeRequest(c, req), now);
    if (reply.retryAt) {
        Suspend(c, conn, *reply.retryAt);
        return MHD_YES;
    }
    if (reply.sendAt && *reply.sendAt > now) {
        const Clock::time_point until = *reply.sendAt;
        req.held = std::move(reply);
        Suspend(c, conn, until);
        return MHD_YES;
    }
    return Send(c, MHD_HTTP_OK, reply.body, reply.setCookie);
}

TWebAdminServer::TWebAdminServer()
    : state(std::make_shared<State>(std::chrono::milliseconds(60000), QStringLiteral("Ostrel"),
                                    TWebLimits())) {}

TWebAdminServer::~TWebAdminServer() {
    Stop();
}

bool TWebAdminServer::Start(const QString& address, int wantedPort, const QString& softwareName,
                            int sessionTimeoutMs, const TWebLimits& limits) {
    std::lock_guard<std::mutex> g(lock);
    if (running) return true;
    if (wantedPort < 0 || wantedPort > 65535) return false;
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(uint16_t(wantedPort));
    if (address.isEmpty())
        where.sin_addr.s_addr = htonl(INADDR_ANY);
    else if (inet_pton(AF_INET, address.toLatin1().constData(), &where.sin_addr) != 1)
        return false;

    auto shared =
        std::make_shared<State>(std::chrono::milliseconds(sessionTimeoutMs), softwareName, limits);
    if (!shared->loginTokens.Ready()) return false;
    auto run = std::make_unique<Running>(shared, limits);
    run->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (run->wake < 0) return false;
    Running* self = run.get();
    // The library's own bound lies one above ours, so that it never stops accepting and lets
    // connections wait in the listen queue: ours refuses them at once.
    run->daemon = MHD_start_daemon(
        MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, uint16_t(wantedPort), &Running::AcceptPolicy,
        self, &Running::Access, self, MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&where),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.connectionMemory, MHD_OPTION_CONNECTION_LIMIT,
        limits.maxConnections + 1, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        limits.maxConnectionsPerAddress, MHD_OPTION_CONNECTION_TIMEOUT,
        unsigned(std::max<int64_t>(1, limits.idleTimeout.count())), MHD_OPTION_NOTIFY_CONNECTION,
        &Running::NotifyConnection, self, MHD_OPTION_NOTIFY_COMPLETED, &Running::RequestCompleted,
        self, MHD_OPTION_URI_LOG_CALLBACK, &Running::RequestStarted, self, MHD_OPTION_END);
    if (run->daemon == nullptr) return false;
    const MHD_DaemonInfo* bound = MHD_get_daemon_info(run->daemon, MHD_DAEMON_INFO_BIND_PORT);
    if (bound == nullptr || bound->port == 0) return false;
    run->loop = std::thread([self] { self->Loop(); });
    state = shared;
    port = bound->port;
    running = std::move(run);
    return true;
}

void TWebAdminServer::Stop() {
    std::unique_ptr<Running> ended;
    {
        std::lock_guard<std::mutex> g(lock);
        ended = std::move(running);
        port = 0;
    }
    ended.reset();
}

bool TWebAdminServer::Active() {
    std::lock_guard<std::mutex> g(lock);
    return running != nullptr;
}

int TWebAdminServer::Port() {
    std::lock_guard<std::mutex> g(lock);
    return port;
}

TWebHttpReply TWebAdminServer::CommandGet(const TWebHttpRequest& request, Clock::time_point at) {
    std::shared_ptr<State> current;
    {
        std::lock_guard<std::mutex> g(lock);
        current = state;
    }
    return Answer(*current, request, at);
}

TWebHttpReply TWebAdminServer::Answer(State& state, const TWebHttpRequest& request,
                                      Clock::time_point at) {
    TWebHttpReply reply;
    TWebRequest r;
    r.address = request.address;
    r.title = state.title;
    r.params = request.params;
    r.formTooLarge = request.formTooLarge;
    TWebSession session;
    // Only a session made by a verified login is looked up; a request without one adds nothing.
    bool haveSession = state.sessions.Find(WebSessionIdFromCookie(request.cookie), session);
    const std::string token = r.Param(QStringLiteral("token")).toStdString();
    // SECURITY: only a POST carrying this session's token may change anything; a login may also
    // come with the token of a login form this server issued. A form cut at its limit does
    // neither.
    const bool sessionToken =
        request.post && !request.formTooLarge && haveSession && TokenEquals(token, session.token);
    const bool loginToken =
        request.post && !request.formTooLarge && state.loginTokens.Valid(token, at);
    const QString user = r.Param(QStringLiteral("username"));
    // A login verified by this very request, which then goes on to the action it names.
    bool verifiedNow = false;
    if ((sessionToken || loginToken) && !user.isEmpty()) {
        // SECURITY: guesses from one address are spaced out however many connections it uses.
        const Clock::time_point admitted = state.throttle.Admit(request.address, at);
        if (admitted > at) {
            // Waits come on top of each other's, so a login that cannot be checked within the
            // longest delay is not checked at all and its connection is let go at once.
            if (admitted - at <= state.throttle.Longest()) {
                reply.retryAt = admitted;
                return reply;
            }
        } else {
            const QString stamp =
                WebCheckLogin(request.address, user, r.Param(QStringLiteral("password")));
            if (stamp.isEmpty()) {
                const Clock::time_point sendAt = state.throttle.Failed(request.address, at);
                if (sendAt > at) reply.sendAt = sendAt;
            } else {
                state.throttle.Succeeded(request.address);
                verifiedNow = true;
            }
            // A failed login is kept on the session it came with (which is then logged out); a
            // verified one moves the session to a new id, or makes the first one.
            const bool kept = haveSession
                                  ? state.sessions.SetLogin(session.id, user, stamp, session)
                                  : stamp.isEmpty() || state.sessions.Create(user, stamp, session);
            if (!kept) {
                reply.body = WebSessionErrorPage(state.title);
                return reply;
            }
            if (!stamp.isEmpty()) {
                haveSession = true;
                reply.setCookie = SessionCookie(session.id);
            }
        }
    }
    if (haveSession && WebSessionLoggedIn(request.address, session)) {
        r.token = QString::fromStdString(session.token);
        // A login form's token with the right password counts like the session's token: the
        // form came from this server and the request proves the login itself.
        r.mayChange = sessionToken || (loginToken && verifiedNow);
        reply.body = WebPageFor(r);
    } else {
        r.token = QString::fromStdString(state.loginTokens.Make(at));
        reply.body = WebLoginPage(r);
    }
    return reply;
}

namespace {

TWebAdminServer& WebInterface() {
    static TWebAdminServer server;
    return server;
}

} // namespace

bool WebInterfaceStart(const QString& fallbackAddress) {
    if (WebInterface().Active()) return true;
    const TSettingsValues s = GetSettingsCopy();
    const QString address =
        s.webinterfaceaddress.isEmpty() ? fallbackAddress : s.webinterfaceaddress;
    if (!WebInterface().Start(address, s.webinterfaceport, s.servertitle,
                              s.webinterfacesessiontimeout)) {
        AddToServerLog(QStringLiteral("- Failed to start Web interface"));
        return false;
    }
    AddToServerLog(QStringLiteral("- Web interface started (Port ") +
                   QString::number(WebInterface().Port()) + QStringLiteral(", Timeout ") +
                   QString::number(s.webinterfacesessiontimeout) + QLatin1Char(')'));
    return true;
}

void WebInterfaceStop() {
    if (!WebInterface().Active()) return;
    WebInterface().Stop();
    AddToServerLog(QStringLiteral("- Web interface stopped"));
}

bool WebInterfaceActive() {
    return WebInterface().Active();
}

int WebInterfacePort() {
    return WebInterface().Port();
}
