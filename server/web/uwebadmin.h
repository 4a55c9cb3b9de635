#pragma once
// The web administration server: listens on its address and port, runs each connection on a
// worker thread of its pool and answers every request with one generated page. The pages and the
// login rules are in uwebpages and uwebauth; this unit owns the listener, the session table and
// the cookie.

#include "server/web/uwebsessions.h"

#include <QMap>
#include <QString>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

// One request as the server hands it over.
struct TWebHttpRequest {
    QString address;    // peer address
    bool post = false;  // POST (form fields may be in the body); anything else reads only
    std::string cookie; // the Cookie header
    QMap<QString, QString> params; // first value of each field of the query and the form
};

struct TWebHttpReply {
    QString body;
    std::string setCookie; // value of a Set-Cookie header; empty for none
};

class TWebAdminServer {
public:
    TWebAdminServer();
    ~TWebAdminServer();
    TWebAdminServer(const TWebAdminServer&) = delete;
    TWebAdminServer& operator=(const TWebAdminServer&) = delete;

    // Listens on the address (empty: every IPv4 address) and port (0: one the system picks).
    // False when it cannot listen; an active server is left as it is and gives true.
    bool Start(const QString& address, int port, const QString& title, int sessionTimeoutMs);
    // Closes the listener and ends the open connections at once; their threads finish on their
    // own, so stopping never waits for a slow client.
    void Stop();
    bool Active();
    int Port();

    // Answers one request (the connection threads call this; tests may call it directly).
    TWebHttpReply CommandGet(const TWebHttpRequest& request);

    static constexpr const char* CookieName = "OSTRELSESSION";
    // The connection read time-out of the web administration.
    static constexpr int ReadTimeoutMs = 300000;

private:
    // What the connection threads read; a start makes a new one, and the threads of a stopped
    // server keep theirs until they end.
    struct State {
        State(std::chrono::milliseconds timeout, const QString& softwareName)
            : sessions(timeout), title(softwareName) {}
        TWebSessions sessions;
        QString title;
    };
    struct Running;
    static TWebHttpReply Answer(State& state, const TWebHttpRequest& request);
    // Joins the stopped servers whose connections have all ended (all of them with wait).
    void JoinStopped(bool wait);

    std::mutex lock; // guards the members below against Start, Stop and requests
    std::shared_ptr<State> state;
    std::unique_ptr<Running> running;
    std::vector<std::unique_ptr<Running>> stopping;
    int port = 0;
};

// The session id a Cookie header carries for this server; empty when none.
std::string WebSessionIdFromCookie(const std::string& header);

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
