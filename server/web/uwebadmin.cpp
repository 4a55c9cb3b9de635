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
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How often the server's thread looks for connections past their deadline.
constexpr std::chrono::milliseconds SweepInterval{200};
// Connections being closed to make room that may still hold their places in the library.
constexpr size_t ClosingRoom = 64;
// A connection whose header lines are still coming in is looked at again at most this often, so
// that a client dripping them costs little however many pieces it sends.
constexpr std::chrono::milliseconds PeekInterval{20};
// How long the rest of a request that was too large is read and dropped after its answer, so that
// the browser gets the answer rather than a reset connection.
constexpr std::chrono::milliseconds DrainTime{2000};
// New connections taken per turn of the server's thread.
constexpr int AcceptsPerTurn = 64;

QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string SessionCookie(const std::string& id) {
    // Lax: a link from another site still carries the cookie (so following it does not log the
    // owner out), while every change needs a POST with the session's form token anyway.
    return std::string(TWebAdminServer::CookieName) + "=" + id + "; Path=/; HttpOnly; SameSite=Lax";
}

std::string LoginCookie(const std::string& value) {
    // Strict: no request that another site starts carries it, so no login is taken from one.
    return std::string(TWebAdminServer::LoginCookieName) + "=" + value +
           "; Path=/; HttpOnly; SameSite=Strict";
}

// The pre-login cookie of the request when it has the form this server gives it.
std::string LoginCookieOf(const std::string& header) {
    std::string value = WebCookieValue(header, TWebAdminServer::LoginCookieName);
    const bool ours = value.size() == 32 && std::all_of(value.begin(), value.end(), [](char c) {
                          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                      });
    return ours ? value : std::string();
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// SECURITY: a POST is taken only from a page of this server: its Origin (or, when the browser
// sends none, its Referer) must name the address the request was sent to. A request with
// neither comes from no web page. The pre-login cookie alone would not do, since a page on
// another port of the same host shares the browser's cookies with this one.
bool FromOwnPage(const TWebHttpRequest& r) {
    const std::string own = "http://" + r.host;
    if (!r.origin.empty()) return !r.host.empty() && EqualsNoCase(r.origin, own);
    if (!r.referer.empty())
        return !r.host.empty() && r.referer.size() > own.size() &&
               EqualsNoCase(std::string_view(r.referer).substr(0, own.size()), own) &&
               r.referer[own.size()] == '/';
    return true;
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
                const std::string& cookie = {}, bool close = false) {
    const QByteArray bytes = body.toUtf8();
    std::unique_ptr<MHD_Response, ResponseDeleter> response(MHD_create_response_from_buffer(
        size_t(bytes.size()), const_cast<char*>(bytes.constData()), MHD_RESPMEM_MUST_COPY));
    if (!response) return MHD_NO;
    MHD_add_response_header(response.get(), "Content-Type", "text/html; charset=utf-8");
    MHD_add_response_header(response.get(), "X-Frame-Options", "DENY");
    MHD_add_response_header(response.get(), "Content-Security-Policy", "frame-ancestors 'none'");
    if (!cookie.empty()) MHD_add_response_header(response.get(), "Set-Cookie", cookie.c_str());
    if (close) MHD_add_response_header(response.get(), "Connection", "close");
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

namespace {

// The machine's own name, as the owner types it on the local network ("name" or "name.local");
// no page elsewhere can be served under it.
bool IsMachineName(const std::string& name) {
    char own[256] = {};
    if (::gethostname(own, sizeof own - 1) != 0 || own[0] == '\0') return false;
    const std::string machine(own);
    return EqualsNoCase(name, machine) || EqualsNoCase(name, machine + ".local");
}

} // namespace

bool WebHostIsOwn(const std::string& host, int port) {
    std::string_view name = host;
    size_t nameEnd = 0;
    bool literal = false;
    if (!name.empty() && name.front() == '[') {
        nameEnd = name.find(']');
        if (nameEnd == std::string_view::npos) return false;
        const std::string inside(name.substr(1, nameEnd - 1));
        in6_addr a6{};
        literal = inside.size() < INET6_ADDRSTRLEN && inet_pton(AF_INET6, inside.c_str(), &a6) == 1;
        ++nameEnd;
    } else {
        nameEnd = std::min(name.find(':'), name.size());
        const std::string plain(name.substr(0, nameEnd));
        in_addr a4{};
        literal = (plain.size() < INET_ADDRSTRLEN && inet_pton(AF_INET, plain.c_str(), &a4) == 1) ||
                  EqualsNoCase(plain, "localhost") || IsMachineName(plain);
    }
    if (!literal) return false;
    std::string_view rest = name.substr(nameEnd);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    rest.remove_prefix(1);
    if (rest.empty() || rest.size() > 5 ||
        !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return std::stoi(std::string(rest)) == port;
}

std::string WebSessionIdFromCookie(const std::string& header) {
    return WebCookieValue(header, TWebAdminServer::CookieName);
}

std::string WebCookieValue(const std::string& header, const std::string& cookieName) {
    const std::string name = cookieName + "=";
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
        // The latest time to which the answer may be held back, fixed when the request first
        // comes in, so that waits never add up beyond it.
        std::optional<Clock::time_point> answerBy;
    };
    struct Connection {
        int fd = -1;
        in_addr_t address = 0;
        Clock::time_point opened;
        Clock::time_point readySince;
        unsigned served = 0; // requests answered
        bool suspended = false;
        Clock::time_point wakeAt;
        bool closing = false;
        std::optional<Request> request;

        // Kept alive and waiting for its next request.
        bool Between() const { return !request && served > 0; }
    };

    // A connection the library has not been given yet: its request's header lines are still
    // coming in. They are only looked at, never taken, so the library reads them itself.
    struct Waiting {
        sockaddr_in peer{};
        Clock::time_point opened;
        Clock::time_point lastData;
        Clock::time_point peekAt; // not looked at before this time
        size_t seen = 0;          // bytes seen so far
        bool answered = false;    // too large: answered, the rest is being dropped
    };

    Running(std::shared_ptr<State> s, const TWebLimits& l) : state(std::move(s)), limits(l) {}
    ~Running() {
        ending = true;
        Wake();
        if (loop.joinable()) loop.join();
        for (const auto& [fd, w] : waiting) ::close(fd);
        waiting.clear();
        if (listener >= 0) ::close(listener);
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
    void AcceptNew();
    bool Admit(in_addr_t address);
    void Examine(int fd, Waiting& w, Clock::time_point now);
    size_t HeadRoom() const { return limits.connectionMemory * 3 / 8; }
    void Sweep(Clock::time_point now);
    void Close(MHD_Connection* c, Connection& conn);
    bool MakeRoom();
    bool LastOnConnection(const Connection& conn, Clock::time_point now) const;
    void Suspend(MHD_Connection* c, Connection& conn, Clock::time_point until);
    MHD_Result Handle(MHD_Connection* c, const char* method, const char* upload,
                      size_t* uploadSize);
    TWebHttpRequest MakeRequest(MHD_Connection* c, const Request& req) const;

    std::shared_ptr<State> state;
    TWebLimits limits;
    MHD_Daemon* daemon = nullptr;
    int listener = -1;
    int wake = -1;
    std::unordered_map<int, Waiting> waiting;
    std::vector<char> scratch; // what Examine looks at
    std::thread loop;
    std::atomic<bool> ending{false};
    std::unordered_map<MHD_Connection*, Connection> connections;
    Clock::time_point nextSweep;
    bool resumed = false;

    // The callbacks of the HTTP library; `cls` is the Running.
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
        const MHD_ConnectionInfo* peer =
            MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        if (peer != nullptr && peer->client_addr != nullptr &&
            peer->client_addr->sa_family == AF_INET)
            conn.address = reinterpret_cast<const sockaddr_in*>(peer->client_addr)->sin_addr.s_addr;
        conn.opened = Clock::now();
        conn.readySince = conn.opened;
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
        ++it->second.served;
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
    std::vector<pollfd> fds;
    while (!ending) {
        const Clock::time_point now = Clock::now();
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextSweep - now);
        MHD_UNSIGNED_LONG_LONG libraryWait = 0;
        if (MHD_get_timeout(daemon, &libraryWait) == MHD_YES)
            wait = std::min(wait, std::chrono::milliseconds(libraryWait));
        if (resumed) wait = std::chrono::milliseconds(0);
        resumed = false;
        fds.assign({{events, POLLIN, 0}, {wake, POLLIN, 0}, {listener, POLLIN, 0}});
        for (const auto& [fd, w] : waiting) {
            if (w.peekAt <= now)
                fds.push_back({fd, POLLIN, 0});
            else
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(w.peekAt - now));
        }
        ::poll(fds.data(), fds.size(),
               int(std::clamp<int64_t>(wait.count(), 0, SweepInterval.count())));
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wake, &count, sizeof count);
        }
        if (ending) break;
        const Clock::time_point polled = Clock::now();
        for (size_t i = 3; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            const auto it = waiting.find(fds[i].fd);
            if (it != waiting.end()) Examine(fds[i].fd, it->second, polled);
        }
        if (fds[2].revents & POLLIN) AcceptNew();
        MHD_run(daemon);
        const Clock::time_point after = Clock::now();
        if (after >= nextSweep) Sweep(after);
    }
}

void TWebAdminServer::Running::AcceptNew() {
    for (int i = 0; i < AcceptsPerTurn; ++i) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (length != sizeof peer || peer.sin_family != AF_INET || !Admit(peer.sin_addr.s_addr)) {
            ::close(fd);
            continue;
        }
        // Each gets its own time, so that the one waiting longest is known.
        const Clock::time_point now = Clock::now();
        Waiting& w = waiting[fd];
        w.peer = peer;
        w.opened = now;
        w.lastData = now;
        w.peekAt = now;
    }
}

bool TWebAdminServer::Running::Admit(in_addr_t address) {
    size_t fromAddress = 0;
    size_t open = 0;
    size_t leaving = 0;
    for (const auto& [fd, w] : waiting) {
        fromAddress += w.peer.sin_addr.s_addr == address;
        ++open;
    }
    for (const auto& [c, conn] : connections) {
        fromAddress += conn.address == address;
        (conn.closing ? leaving : open) += 1;
    }
    if (fromAddress >= limits.maxConnectionsPerAddress) return false;
    // SECURITY: when every place is taken, the new connection gets the place of the one idle
    // longest, so that a crowd of slow or kept-alive clients cannot keep the owner out. Only
    // when too many are still on their way out is it refused, at once rather than left waiting
    // in the listen queue.
    if (open < limits.maxConnections) return true;
    if (leaving >= ClosingRoom) return false;
    return MakeRoom();
}

void TWebAdminServer::Running::Examine(int fd, Waiting& w, Clock::time_point now) {
    const auto drop = [this, fd] {
        ::close(fd);
        waiting.erase(fd);
    };
    std::vector<char>& buffer = scratch;
    buffer.resize(std::max<size_t>(HeadRoom(), 64 * 1024));
    if (w.answered) {
        // The rest of the request is dropped until the client closes or its time is up.
        for (int i = 0; i < 4; ++i) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return drop();
            if (n < 0) return;
        }
        return;
    }
    // Bytes already seen and nothing new: not looked at again (the idle time ends a client that
    // stops there).
    int queued = 0;
    if (::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0 && size_t(queued) == w.seen) {
        w.peekAt = now + PeekInterval;
        return;
    }
    const ssize_t n = ::recv(fd, buffer.data(), HeadRoom(), MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        return drop();
    if (n < 0) return;
    const std::string_view head(buffer.data(), size_t(n));
    if (size_t(n) > w.seen) {
        w.seen = size_t(n);
        w.lastData = now;
    }
    if (head.find("\r\n\r\n") != std::string_view::npos ||
        head.find("\n\n") != std::string_view::npos ||
        head.find("\n\r\n") != std::string_view::npos) {
        // The header lines fit: the library takes the connection from here on (and closes the
        // socket itself when it cannot).
        const sockaddr_in peer = w.peer;
        waiting.erase(fd);
        MHD_add_connection(daemon, fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
        resumed = true;
        return;
    }
    if (size_t(n) < HeadRoom()) {
        w.peekAt = now + PeekInterval;
        return;
    }
    // SECURITY: header lines beyond what the library takes are almost always cookies that a page
    // on another port of this host set for the owner's browser, which would otherwise send them,
    // and be refused, with every request for as long as they last. The answer clears them.
    const QByteArray body = WebRequestTooLargePage().toUtf8();
    const std::string answer = "HTTP/1.1 431 Request Header Fields Too Large\r\n"
                               "Content-Type: text/html; charset=utf-8\r\n"
                               "Clear-Site-Data: \"cookies\"\r\n"
                               "X-Frame-Options: DENY\r\n"
                               "Content-Security-Policy: frame-ancestors 'none'\r\n"
                               "Connection: close\r\n"
                               "Content-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body.toStdString();
    [[maybe_unused]] const ssize_t sent =
        ::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    w.answered = true;
    w.opened = now;
    w.peekAt = now;
}

void TWebAdminServer::Running::Sweep(Clock::time_point now) {
    nextSweep = now + SweepInterval;
    // SECURITY: a connection whose request is not whole by its deadline, that stays silent past
    // the idle time, or whose dropped rest takes too long, is closed.
    for (auto it = waiting.begin(); it != waiting.end();) {
        const Waiting& w = it->second;
        const bool over = w.answered ? now - w.opened > DrainTime
                                     : now - w.opened > limits.requestDeadline ||
                                           now - w.lastData > limits.idleTimeout;
        if (over) {
            ::close(it->first);
            it = waiting.erase(it);
        } else {
            ++it;
        }
    }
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
        if (!conn.closing && now - conn.readySince > limits.requestDeadline) Close(c, conn);
        // SECURITY: one that asks again and again in time still goes at the end of its life.
        if (!conn.closing && conn.Between() && now - conn.opened > limits.connectionLifetime)
            Close(c, conn);
    }
}

void TWebAdminServer::Running::Close(MHD_Connection* c, Connection& conn) {
    conn.closing = true;
    if (conn.suspended) {
        // The library looks at a suspended connection again only once it is resumed; it then
        // finds the socket shut down (and Handle refuses to go on with it).
        conn.suspended = false;
        MHD_resume_connection(c);
        resumed = true;
    }
    if (conn.fd >= 0) ::shutdown(conn.fd, SHUT_RDWR);
}

bool TWebAdminServer::Running::MakeRoom() {
    // One whose too large request has been answered goes first, then a kept-alive connection
    // between its requests, then the one ready longest; one whose header lines are still coming
    // in counts like one in the middle of its request.
    for (const auto& [fd, w] : waiting) {
        if (!w.answered) continue;
        const int answered = fd;
        ::close(answered);
        waiting.erase(answered);
        return true;
    }
    MHD_Connection* victim = nullptr;
    int waitingVictim = -1;
    bool worstBetween = false;
    Clock::time_point worstSince = Clock::time_point::max();
    const auto worse = [&](bool between, Clock::time_point since) {
        return (victim == nullptr && waitingVictim < 0) || (between && !worstBetween) ||
               (between == worstBetween && since < worstSince);
    };
    for (const auto& [c, conn] : connections) {
        if (conn.closing || !worse(conn.Between(), conn.readySince)) continue;
        victim = c;
        worstBetween = conn.Between();
        worstSince = conn.readySince;
    }
    for (const auto& [fd, w] : waiting) {
        if (w.answered || !worse(false, w.opened)) continue;
        victim = nullptr;
        waitingVictim = fd;
        worstBetween = false;
        worstSince = w.opened;
    }
    if (waitingVictim >= 0) {
        ::close(waitingVictim);
        waiting.erase(waitingVictim);
        return true;
    }
    if (victim == nullptr) return false;
    Close(victim, connections[victim]);
    return true;
}

bool TWebAdminServer::Running::LastOnConnection(const Connection& conn,
                                                Clock::time_point now) const {
    return conn.served + 1 >= limits.maxRequestsPerConnection ||
           now - conn.opened >= limits.connectionLifetime;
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
    const auto header = [c](const char* name) {
        const char* value = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
        return value != nullptr ? std::string(value) : std::string();
    };
    r.cookie = header("Cookie");
    r.host = header("Host");
    r.origin = header("Origin");
    r.referer = header("Referer");
    if (req.answerBy) r.answerBy = *req.answerBy;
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
    if (it == connections.end() || !it->second.request || it->second.closing) return MHD_NO;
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
        return Send(c, req.held->status, req.held->body, req.held->setCookie,
                    LastOnConnection(conn, now));
    }
    // SECURITY: no answer is held back past the request's deadline, so a waiting login never
    // holds its connection longer than any other request may.
    if (!req.answerBy) {
        const auto margin =
            std::min<Clock::duration>(limits.requestDeadline / 4, std::chrono::seconds(1));
        req.answerBy = conn.readySince + limits.requestDeadline - margin;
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
    return Send(c, reply.status, reply.body, reply.setCookie, LastOnConnection(conn, now));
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
    // The server accepts its connections itself and hands each to the library once its request's
    // header lines are known to fit, so that it can answer one that does not.
    run->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (run->listener < 0) return false;
    const int on = 1;
    ::setsockopt(run->listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(run->listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(run->listener, SOMAXCONN) != 0)
        return false;
    sockaddr_in bound{};
    socklen_t boundLength = sizeof bound;
    if (::getsockname(run->listener, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0 ||
        ntohs(bound.sin_port) == 0)
        return false;
    // The library's own bound lies above ours and the connections on their way out: ours
    // decides.
    run->daemon = MHD_start_daemon(
        MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_NO_LISTEN_SOCKET, 0, nullptr, nullptr,
        &Running::Access, self, MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.connectionMemory,
        MHD_OPTION_CONNECTION_LIMIT, limits.maxConnections + unsigned(ClosingRoom) + 1,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits.maxConnectionsPerAddress,
        MHD_OPTION_CONNECTION_TIMEOUT, unsigned(std::max<int64_t>(1, limits.idleTimeout.count())),
        MHD_OPTION_NOTIFY_CONNECTION, &Running::NotifyConnection, self, MHD_OPTION_NOTIFY_COMPLETED,
        &Running::RequestCompleted, self, MHD_OPTION_URI_LOG_CALLBACK, &Running::RequestStarted,
        self, MHD_OPTION_END);
    if (run->daemon == nullptr) return false;
    shared->port = ntohs(bound.sin_port);
    run->loop = std::thread([self] { self->Loop(); });
    state = shared;
    port = shared->port;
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
    // SECURITY: a request under another host name is answered before anything else is looked
    // at: no page, no token, no login, nothing counted.
    if (!WebHostIsOwn(request.host, state.port)) {
        reply.status = MHD_HTTP_MISDIRECTED_REQUEST;
        reply.body = WebUnknownHostPage();
        return reply;
    }
    TWebRequest r;
    r.address = request.address;
    r.title = state.title;
    r.params = request.params;
    r.formTooLarge = request.formTooLarge;
    // A POST that another page made the browser send is answered as if it were a plain request:
    // it logs nothing in, changes nothing and counts no failure.
    const bool post = request.post && FromOwnPage(request);
    if (request.post && !post) reply.status = MHD_HTTP_FORBIDDEN;
    TWebSession session;
    // Only a session made by a verified login is looked up; a request without one adds nothing.
    bool haveSession = state.sessions.Find(WebSessionIdFromCookie(request.cookie), session);
    const std::string loginCookie = LoginCookieOf(request.cookie);
    const std::string token = r.Param(QStringLiteral("token")).toStdString();
    // SECURITY: only a POST carrying this session's token may change anything; a login may also
    // come with the token of a login form this server issued to this browser (bound to its
    // pre-login cookie). A form cut at its limit does neither.
    const bool sessionToken =
        post && !request.formTooLarge && haveSession && TokenEquals(token, session.token);
    const bool loginToken =
        post && !request.formTooLarge && state.loginTokens.Valid(token, at, loginCookie);
    const QString user = r.Param(QStringLiteral("username"));
    // A login verified by this very request, which then goes on to the action it names.
    bool verifiedNow = false;
    bool loginFailed = false;
    if (post && !user.isEmpty() && !sessionToken && !loginToken) {
        // A stale or foreign form: nothing is checked or counted, but the browser is told.
        loginFailed = true;
    } else if (post && !user.isEmpty()) {
        // SECURITY: guesses from one address, or of one name from many, are spaced out however
        // many connections they use.
        const Clock::time_point admitted = state.throttle.Admit(request.address, user, at);
        QString stamp;
        if (admitted > at) {
            // A login that may be checked before the request's deadline waits for it; one that
            // would wait longer is not checked at all and is answered now, so that waiting
            // logins never hold their connections for long.
            if (admitted <= request.answerBy) {
                reply.retryAt = admitted;
                return reply;
            }
            if (state.throttle.AdmitAddress(request.address, at) > request.answerBy) {
                // The address's own guesses: counted as a failure.
                state.throttle.Failed(request.address, user, at);
                WebCountFailedLogin(request.address);
            } else {
                // SECURITY: the wait comes from the name alone, that is from failures of others
                // (anyone who knows the name can keep it waiting): it is neither counted against
                // this address nor shown as a wrong password, and it never bans.
                r.loginWait = std::chrono::duration_cast<std::chrono::seconds>(
                                  admitted - at + std::chrono::milliseconds(999))
                                  .count();
            }
        } else {
            stamp = WebCheckLogin(request.address, user, r.Param(QStringLiteral("password")));
            if (stamp.isEmpty()) {
                const Clock::time_point sendAt = state.throttle.Failed(request.address, user, at);
                if (sendAt > at && sendAt <= request.answerBy) reply.sendAt = sendAt;
            } else {
                state.throttle.Succeeded(request.address);
                verifiedNow = true;
            }
        }
        loginFailed = stamp.isEmpty();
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
    if (haveSession && WebSessionLoggedIn(request.address, session)) {
        r.token = QString::fromStdString(session.token);
        // A login form's token with the right password counts like the session's token: the
        // form came from this server and the request proves the login itself.
        r.mayChange = sessionToken || (loginToken && verifiedNow);
        reply.body = WebPageFor(r);
    } else {
        std::string cookie = loginCookie;
        if (cookie.empty()) {
            cookie = WebRandomId();
            if (!cookie.empty()) reply.setCookie = LoginCookie(cookie);
        }
        r.token = QString::fromStdString(state.loginTokens.Make(at, cookie));
        r.loginFailed = loginFailed && r.loginWait == 0;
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
