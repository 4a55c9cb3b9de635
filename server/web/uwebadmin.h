#pragma once
// The web administration server: listens on its address and port and answers every request with
// one generated page. One thread of its own serves every connection through an event loop, so a
// slow or silent client costs a socket and a small buffer, never a thread; the page handlers run
// on that thread, never on the FTP server's. The pages and the login rules are in uwebpages and
// uwebauth; this unit owns the listener, the limits, the session table and the cookie.

#include "server/web/uwebauth.h"
#include "server/web/uwebsessions.h"

#include <QMap>
#include <QString>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// What one client may cost the server. Connections beyond a count are refused at once, never
// queued.
struct TWebLimits {
    // Memory of one connection for the request line, the header lines and its buffers. A
    // request whose header lines take more than three eighths of it is answered with a short page
    // that clears the browser's cookies for this host, whatever their number or length.
    size_t connectionMemory = 32 * 1024;
    // Most header lines one request may carry.
    unsigned maxHeaderCount = 100;
    // Largest posted form taken; of a larger one only the start is kept and nothing is changed.
    size_t maxFormBytes = 64 * 1024;
    // Time for a whole request and its answer, counted from the moment the connection is ready
    // for it (opened, or its previous answer sent); a connection past it is closed.
    std::chrono::milliseconds requestDeadline{10000};
    // A connection that sends and takes nothing for this long is closed, kept-alive ones too.
    std::chrono::seconds idleTimeout{5};
    // When all places are taken, a new connection makes room by closing the one that has been
    // idle longest (a kept-alive one between requests first), so that a crowd of slow clients
    // cannot keep everyone else out.
    unsigned maxConnections = 512;
    // A browser opens at most six at a time to one server.
    unsigned maxConnectionsPerAddress = 8;
    // A kept-alive connection is closed after this many requests or this long.
    unsigned maxRequestsPerConnection = 100;
    std::chrono::seconds connectionLifetime{60};
    // How long the login form's token is taken.
    std::chrono::seconds loginFormLifetime{15 * 60};
    TWebLoginDelays loginDelays;
};

// One request as the server hands it over.
struct TWebHttpRequest {
    using Clock = std::chrono::steady_clock;
    QString address;    // peer address
    bool post = false;  // POST (form fields may be in the body); anything else reads only
    std::string cookie; // the Cookie header
    std::string host;   // the Host header
    std::string origin; // the Origin header
    std::string referer;
    QMap<QString, QString> params; // first value of each field of the query and the form
    bool formTooLarge = false;     // the form passed its limit; params hold only its start
    // The latest time the answer may be held back to (the request's deadline).
    Clock::time_point answerBy = Clock::time_point::max();
};

struct TWebHttpReply {
    using Clock = std::chrono::steady_clock;
    unsigned status = 200;
    QString body;
    std::string setCookie; // value of a Set-Cookie header; empty for none
    // A login that may not be checked yet: the request waits and is answered again then.
    std::optional<Clock::time_point> retryAt;
    // The answer to a failed login, not to be sent before this time.
    std::optional<Clock::time_point> sendAt;
};

class TWebAdminServer {
public:
    using Clock = std::chrono::steady_clock;

    TWebAdminServer();
    ~TWebAdminServer();
    TWebAdminServer(const TWebAdminServer&) = delete;
    TWebAdminServer& operator=(const TWebAdminServer&) = delete;

    // Listens on the address (empty: every IPv4 address) and port (0: one the system picks).
    // False when it cannot listen; an active server is left as it is and gives true.
    bool Start(const QString& address, int port, const QString& title, int sessionTimeoutMs,
               const TWebLimits& limits = TWebLimits());
    // Closes the listener and every connection at once, so stopping never waits for a client.
    void Stop();
    bool Active();
    int Port();

    // Answers one request as of the given time (the server's thread calls this).
    TWebHttpReply CommandGet(const TWebHttpRequest& request, Clock::time_point at = Clock::now());

    static constexpr const char* CookieName = "OSTRELSESSION";
    // The cookie that the login form's token is bound to, set with the login page.
    static constexpr const char* LoginCookieName = "OSTRELLOGIN";

private:
    // What the server's thread reads; a start makes a new one.
    struct State {
        State(std::chrono::milliseconds timeout, const QString& softwareName,
              const TWebLimits& limits)
            : sessions(timeout), title(softwareName), loginTokens(limits.loginFormLifetime),
              throttle(limits.loginDelays) {}
        TWebSessions sessions;
        QString title;
        TWebLoginTokens loginTokens;
        TWebLoginThrottle throttle;
        int port = 0; // the port listened on, set before the first request
    };
    struct Running;
    static TWebHttpReply Answer(State& state, const TWebHttpRequest& request, Clock::time_point at);

    std::mutex lock; // guards the members below against Start, Stop and requests
    std::shared_ptr<State> state;
    std::unique_ptr<Running> running;
    int port = 0;
};

// SECURITY: whether a Host header names this server: "localhost", the machine's own name (also
// with ".local") or an address literal (which no name server can hand to another host), with no
// port or the port listened on. A page under
// any other name that resolves to this host (DNS rebinding) is its own origin to the browser, so
// the Origin check alone would take its posts as the owner's.
bool WebHostIsOwn(const std::string& host, int port);

// The session id a Cookie header carries for this server; empty when none.
std::string WebSessionIdFromCookie(const std::string& header);
// The value of the named cookie in a Cookie header; empty when none.
std::string WebCookieValue(const std::string& header, const std::string& name);

// The process's web administration, started and stopped with the FTP server: start from the
// settings (webinterfaceaddress, webinterfaceport, servertitle, webinterfacesessiontimeout)
// with the log line "- Web interface started (Port <port>, Timeout <ms>)" or "- Failed to start
// Web interface"; a running server stays as it is. Stop logs "- Web interface stopped" when it
// was running. An empty webinterfaceaddress takes the fallback address (empty: every address).
bool WebInterfaceStart(const QString& fallbackAddress = QString());
void WebInterfaceStop();
bool WebInterfaceActive();
// The port the running web administration listens on; 0 when it does not run.
int WebInterfacePort();
