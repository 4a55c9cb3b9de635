#include "server/web/uwebadmin.h"

#include "server/ulog.h"
#include "server/usettings.h"
#include "server/web/uwebauth.h"
#include "server/web/uwebpages.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Largest request body read: the forms of these pages are a few hundred bytes.
constexpr size_t MaxBody = 64 * 1024;
// Most connections served at once; later ones wait for a thread to become free.
constexpr size_t MaxConnectionThreads = 64;

// A thread for each connection, started when no thread is free, up to MaxConnectionThreads. A
// small fixed pool would let a handful of clients that go quiet mid-request, each allowed the
// five-minute read time-out, keep every other browser from the pages.
class ConnectionThreads final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard<std::mutex> g(mutex);
            jobs.push_back(std::move(fn));
            if (idle < jobs.size() && threads.size() < MaxConnectionThreads)
                threads.emplace_back([this] { Work(); });
        }
        wake.notify_one();
    }

    // Called by the accept loop once it ended, so no enqueue runs concurrently.
    void shutdown() override {
        {
            std::lock_guard<std::mutex> g(mutex);
            ending = true;
        }
        wake.notify_all();
        for (std::thread& t : threads) t.join();
    }

private:
    void Work() {
        std::unique_lock<std::mutex> g(mutex);
        for (;;) {
            ++idle;
            wake.wait(g, [this] { return !jobs.empty() || ending; });
            --idle;
            if (jobs.empty()) return;
            std::function<void()> fn = std::move(jobs.front());
            jobs.pop_front();
            g.unlock();
            fn();
            g.lock();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::vector<std::thread> threads;
    size_t idle = 0;
    bool ending = false;
};

QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string SessionCookie(const std::string& id) {
    return std::string(TWebAdminServer::CookieName) + "=" + id +
           "; Path=/; HttpOnly; SameSite=Strict";
}

TWebHttpRequest FromHttp(const httplib::Request& req) {
    TWebHttpRequest r;
    r.address = Utf8(req.remote_addr);
    r.post = req.method == "POST";
    r.cookie = req.get_header_value("Cookie");
    for (const auto& [name, value] : req.params) {
        const QString key = Utf8(name);
        if (!r.params.contains(key)) r.params.insert(key, Utf8(value));
    }
    return r;
}

// Ends the connections accepted on the port, so that their threads finish at once instead of
// waiting out the read time-out for a client that went quiet. The library keeps no list of
// them: they are this process's connected sockets whose own end is that port (a client socket
// of this process has a port of its own at its end). shutdown() leaves the descriptor to the
// thread that owns it.
void EndConnections(int port) {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2 || fd == dirfd(dir)) continue;
        sockaddr_in own{}, peer{};
        socklen_t ownSize = sizeof own, peerSize = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownSize) != 0 ||
            own.sin_family != AF_INET || ntohs(own.sin_port) != port ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
            continue;
        ::shutdown(fd, SHUT_RDWR);
    }
    closedir(dir);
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

struct TWebAdminServer::Running {
    std::unique_ptr<httplib::Server> http;
    std::thread listener;
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};

TWebAdminServer::TWebAdminServer()
    : state(std::make_shared<State>(std::chrono::milliseconds(60000), QStringLiteral("Ostrel"))) {}

TWebAdminServer::~TWebAdminServer() {
    Stop();
    JoinStopped(true);
}

bool TWebAdminServer::Start(const QString& address, int wantedPort, const QString& softwareName,
                            int sessionTimeoutMs) {
    std::lock_guard<std::mutex> g(lock);
    JoinStopped(false);
    if (running) return true;
    if (wantedPort < 0 || wantedPort > 65535) return false;
    auto run = std::make_unique<Running>();
    run->http = std::make_unique<httplib::Server>();
    httplib::Server& server = *run->http;
    server.set_address_family(AF_INET);
    // Only SO_REUSEADDR: the library's default would also let another program bind the port.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.new_task_queue = [] { return new ConnectionThreads; }; // the server owns it
    server.set_read_timeout(std::chrono::milliseconds(ReadTimeoutMs));
    server.set_payload_max_length(MaxBody);
    // Errors of a connection are ignored: no log line, no message.
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                                    std::exception_ptr) { res.status = 500; });
    auto shared =
        std::make_shared<State>(std::chrono::milliseconds(sessionTimeoutMs), softwareName);
    const auto handler = [shared](const httplib::Request& req, httplib::Response& res) {
        const TWebHttpReply reply = Answer(*shared, FromHttp(req));
        if (!reply.setCookie.empty()) res.set_header("Set-Cookie", reply.setCookie);
        res.set_content(reply.body.toStdString(), "text/html; charset=utf-8");
    };
    server.Get(".*", handler);
    server.Post(".*", handler);

    const std::string host = address.isEmpty() ? std::string("0.0.0.0") : address.toStdString();
    int bound = -1;
    if (wantedPort == 0)
        bound = server.bind_to_any_port(host);
    else if (server.bind_to_port(host, wantedPort))
        bound = wantedPort;
    if (bound <= 0) return false;

    run->listener = std::thread([&server, ended = run->ended] {
        server.listen_after_bind();
        *ended = true;
    });
    // A stop before the accept loop runs would be lost, so Start returns only once it runs.
    while (!server.is_running() && !*run->ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state = shared;
    port = bound;
    running = std::move(run);
    return true;
}

void TWebAdminServer::Stop() {
    std::lock_guard<std::mutex> g(lock);
    if (!running) return;
    running->http->stop();
    EndConnections(port);
    stopping.push_back(std::move(running));
    port = 0;
    JoinStopped(false);
}

void TWebAdminServer::JoinStopped(bool wait) {
    for (auto it = stopping.begin(); it != stopping.end();) {
        if (wait || *(*it)->ended) {
            if ((*it)->listener.joinable()) (*it)->listener.join();
            it = stopping.erase(it);
        } else {
            ++it;
        }
    }
}

bool TWebAdminServer::Active() {
    std::lock_guard<std::mutex> g(lock);
    return running != nullptr;
}

int TWebAdminServer::Port() {
    std::lock_guard<std::mutex> g(lock);
    return port;
}

TWebHttpReply TWebAdminServer::CommandGet(const TWebHttpRequest& request) {
    std::shared_ptr<State> current;
    {
        std::lock_guard<std::mutex> g(lock);
        current = state;
    }
    return Answer(*current, request);
}

TWebHttpReply TWebAdminServer::Answer(State& state, const TWebHttpRequest& request) {
    TWebHttpReply reply;
    const std::string cookieId = WebSessionIdFromCookie(request.cookie);
    TWebSession session;
    if (!state.sessions.Open(cookieId, session)) {
        reply.body = WebSessionErrorPage(state.title);
        return reply;
    }
    TWebRequest r;
    r.address = request.address;
    r.title = state.title;
    r.params = request.params;
    // SECURITY: only a POST carrying this session's token may log in or change anything.
    r.mayChange =
        request.post && TokenEquals(r.Param(QStringLiteral("token")).toStdString(), session.token);
    const QString user = r.Param(QStringLiteral("username"));
    if (r.mayChange && !user.isEmpty()) {
        const QString stamp =
            WebCheckLogin(request.address, user, r.Param(QStringLiteral("password")));
        if (!state.sessions.SetLogin(session.id, user, stamp, session)) {
            reply.body = WebSessionErrorPage(state.title);
            return reply;
        }
    }
    r.token = QString::fromStdString(session.token);
    if (session.id != cookieId) reply.setCookie = SessionCookie(session.id);
    reply.body = WebSessionLoggedIn(request.address, session) ? WebPageFor(r) : WebLoginPage(r);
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
