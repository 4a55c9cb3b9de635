#pragma once
// Event-driven TCP sockets on non-blocking system sockets watched by the thread's event loop: a
// socket that connects, listens or serves an accepted connection (TTcpSocket), the session socket
// of a listening server (TTcpSocketClient), the listening server with its ordered client list
// (TTcpSocketServer) and a timer (TSockTimer). Every notification is delivered on the thread that
// owns the objects (the event-loop thread).

#include "platform/exception.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

class QSocketNotifier;

namespace platform {

// Winsock error numbers, used where texts or logic name them.
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;

// Text for a socket error number ("Connection refused (#10061)").
QString WSocketErrorDesc(int error);

class ESocketException : public Exception {
public:
    using Exception::Exception;
};

// Owns a socket descriptor: it is closed when its owner goes.
class TSocketFd {
public:
    TSocketFd() = default;
    explicit TSocketFd(int fd) : FFd(fd) {}
    ~TSocketFd() { Reset(); }
    TSocketFd(TSocketFd&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
    TSocketFd& operator=(TSocketFd&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.FFd, -1));
        return *this;
    }
    TSocketFd(const TSocketFd&) = delete;
    TSocketFd& operator=(const TSocketFd&) = delete;

    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    // Hands the descriptor on; it is no longer closed here.
    int Release() { return std::exchange(FFd, -1); }
    // Closes the descriptor held (if any) and takes the given one.
    void Reset(int fd = -1);

private:
    int FFd = -1;
};

// A connection taken from a listening socket and not yet served: dropping it closes it.
struct TAcceptedSocket {
    TSocketFd Fd;
    quint32 PeerIPv4 = 0;
    quint16 PeerPort = 0;
    explicit operator bool() const { return Fd.Valid(); }
};

enum class TSocketState { wsClosed, wsListening, wsConnecting, wsConnected };

class TTcpSocket : public QObject {
    Q_OBJECT
public:
    explicit TTcpSocket(QObject* parent = nullptr);
    ~TTcpSocket() override;

    // Settings for Connect and Listen. Port texts may be decimal or a service name ("ftp").
    QString Addr = QStringLiteral("0.0.0.0");
    QString Port;
    QString LocalAddr;
    QString LocalPort;
    int ListenBacklog = 5;
    // Most bytes held for reading (the peer waits beyond that); 0 = no bound. Applies to the
    // connections made or taken after it is set.
    qint64 ReadBufferSize = 256 * 1024;
    // How long a graceful close waits for the peer to take the queued bytes before the
    // connection is aborted.
    int CloseGraceMs = 5000;
    // Received bytes are read and dropped (a connection that only sends).
    bool DiscardInput = false;
    // A graceful close reports the close only once the peer's system has acknowledged every byte
    // sent, so that a peer that resets the connection before it has taken them all is reported
    // with that error, not as a completed close. Acknowledgements restart the grace period.
    bool CloseAwaitsDelivery = false;
    // Urgent bytes stay in the stream where the peer sent them (the data mark of a Telnet
    // Synch) instead of leaving it. Applies to the connections made or taken after it is set.
    bool UrgentInline = false;
    // The peer's end of its sending side (a half-close) does not end the connection: the bytes
    // received are handed out, TriggerInputEnded follows, and sending goes on until the owner
    // closes. Otherwise that end closes the connection.
    bool KeepsSendingAfterPeerEnd = false;
    // Whether the peer has ended its sending side (with KeepsSendingAfterPeerEnd).
    bool InputEnded() const { return FInputEnded; }

    // Notifications; an unassigned one is skipped. The argument is a socket error number (0 =
    // none).
    std::function<void(TTcpSocket*, int)> OnSessionConnected;
    std::function<void(TTcpSocket*, int)> OnSessionClosed;
    std::function<void(TTcpSocket*, int)> OnDataAvailable;
    std::function<void(TTcpSocket*, int)> OnDataSent;
    std::function<void(TTcpSocket*, int)> OnSessionAvailable;

    // Starts an asynchronous connect to Addr:Port; the outcome comes through OnSessionConnected
    // (and OnSessionClosed on failure).
    void Connect();
    // Listens on Addr:Port; raises ESocketException on failure. Incoming connections are announced
    // through OnSessionAvailable and taken with Accept.
    void Listen();
    // Takes the next pending incoming connection of a listening socket (none when there is none).
    TAcceptedSocket Accept();
    // Takes over a connected socket (accepted elsewhere); the socket becomes connected.
    void Adopt(TAcceptedSocket sock);

    // Queues bytes for sending; returns the number queued, -1 when not connected.
    qint64 Send(const char* data, qint64 len);
    qint64 Send(const QByteArray& data) { return Send(data.constData(), data.size()); }
    // Like Send, but while nothing is queued the bytes go to the operating system at once, as far
    // as it takes them without waiting; only the rest is queued (and announced by OnDataSent
    // once it is out). Returns the number of bytes that went out at once, -1 when not connected.
    qint64 SendNow(const char* data, qint64 len);
    // Like Send, but a large block made elsewhere is queued without a copy when nothing else
    // waits to go out; the loop hands it to the operating system as the peer takes it.
    qint64 SendShared(const QByteArray& data);
    // Reads up to len received bytes; 0 when nothing is waiting, -1 when not connected.
    qint64 Receive(char* data, qint64 len);
    // Like Receive, but once nothing is buffered it reads straight from the operating system
    // without waiting (0 when nothing is there; the peer's close is still reported as usual).
    qint64 ReceiveNow(char* data, qint64 len);
    qint64 RcvdCount() const;
    // True while the peer's close is being reported: what is still buffered is all there is.
    bool PeerClosed() const { return FPeerClosed; }
    // True when everything queued has been handed to the operating system.
    bool AllSent() const;
    qint64 BufferedCount() const;
    // Bytes handed to the system that the peer has not acknowledged yet (0 when not connected).
    qint64 UnacknowledgedCount() const;
    // Bytes sent that the peer has not taken yet: those queued here and those the system holds.
    // It shrinks while the peer takes data, also when nothing new can be handed over.
    qint64 PendingOutput() const { return BufferedCount() + UnacknowledgedCount(); }
    // Bounds what the system holds for sending on the connection to about bytes (it stops
    // growing the buffer on its own); without it a peer that never reads lets the system take
    // megabytes before anything is queued here. False when not connected or refused.
    bool LimitSystemSendBuffer(qint64 bytes);

    // Shuts down one direction: 0 receiving (what arrives is dropped), 1 sending (after the
    // queued bytes), 2 both.
    void ShutDown(int how);
    // Closes gracefully: queued bytes are sent first. OnSessionClosed follows from the event loop.
    void Close();
    // Closes at once, dropping queued bytes. OnSessionClosed follows from the event loop.
    void Abort();
    // Closes without any notification (used when the owner goes away).
    void CloseSilently();

    TSocketState State() const { return FState; }
    bool IsConnected() const { return FState == TSocketState::wsConnected; }
    QString GetPeerAddr() const;
    QString GetPeerPort() const;
    quint32 GetPeerIPv4() const;
    QString GetXAddr() const; // local address
    QString GetXPort() const; // local port, decimal
    quint16 LocalPortNumber() const;
    qintptr Handle() const;

    // Resolves a decimal port or a TCP service name; -1 when unknown.
    static int ResolvePort(const QString& port);

protected:
    virtual void TriggerSessionConnected(int error);
    virtual void TriggerSessionClosed(int error);
    virtual void TriggerDataAvailable(int error);
    virtual void TriggerDataSent(int error);
    virtual void TriggerSessionAvailable(int error);
    // The peer has ended its sending side and every byte it sent has been offered.
    virtual void TriggerInputEnded() {}

private:
    void ReadReady();
    void WriteReady();
    void ListenerReady();
    void PauseAccepting();
    void DrainBacklog();
    // Takes a descriptor for a connection to the given peer, as yet unreported.
    void TakeConnection(TSocketFd fd, quint32 peerIPv4, quint16 peerPort);
    // Starts serving a connected descriptor (reading, options, state).
    void StartConnected();
    // Runs step(this) from the event loop, unless by then the socket is gone or has let go of
    // the connection it holds now.
    template <typename Step> void LaterForThisConnection(Step step);
    void ConnectDone();
    void ConnectFailed(int error);
    // Reads what the system holds into the buffer, as far as the bound allows: 1 when bytes
    // came, 0 when none were there, -1 at the peer's close or an error (FLastError is set).
    int FillBuffer();
    // Reads and drops what the system holds; false at the peer's close or an error.
    bool DropIncoming();
    // Notes how the connection ended as the system told it (0: the peer's plain close).
    void NoteEnd(int err);
    // Hands the queued bytes to the system as far as it takes them; false on an error.
    bool FlushQueue();
    // The connection ended (peer's close, error, or our close once the queue is out): the last
    // bytes are handed out, then the close is reported.
    void ConnectionEnded();
    void PeerInputEnded();
    void ReleaseSocket();
    qint64 ReadBuffered(char* data, qint64 len);
    void DropBuffered();
    void SetReading(bool on);
    void SetWriting(bool on);
    void ScheduleClosed(int error);
    void StartCloseGrace();
    void CloseGraceExpired();
    // A close that waits until the peer has acknowledged what the system still holds.
    bool Undelivered() const;
    void AwaitDelivery();
    void DeliveryCheck();
    void LearnLocalAddress() const;
    bool HasConnection() const { return FFd.Valid() && FState != TSocketState::wsListening; }

    // The listening or connected descriptor; its notifiers are kept for the next one.
    TSocketFd FFd;
    std::unique_ptr<QSocketNotifier> FReadNotifier;
    std::unique_ptr<QSocketNotifier> FWriteNotifier;
    // Received bytes not yet taken (from FInPos on) and queued bytes not yet sent (from FOutPos
    // on); both are freed whenever they run empty, as most connections are idle most of the time.
    QByteArray FIn;
    qint64 FInPos = 0;
    QByteArray FOut;
    qint64 FOutPos = 0;
    qint64 FReadLimit = 0;   // ReadBufferSize when the connection was made; 0 = no bound
    bool FReadFull = false;  // reading waits until the buffer has room again
    bool FBulkReads = false; // the last read filled what it asked for
    quint32 FPeerIPv4 = 0;
    quint16 FPeerPort = 0;
    // The local address, asked of the system only when somebody wants it.
    mutable quint32 FLocalIPv4 = 0;
    mutable quint16 FLocalPort = 0;
    mutable bool FLocalKnown = false;
    TSocketState FState = TSocketState::wsClosed;
    bool FClosePending = false;        // a graceful close waits for the queue to go out
    bool FShutdownSendPending = false; // the sending side is shut once the queue is out
    bool FReceiveShut = false;         // received bytes are dropped after ShutDown(0)
    bool FInputEnded = false;          // the peer ended its sending side; nothing more is read
    bool FClosedSignalled = false;
    bool FPeerClosed = false; // set while the peer's close hands out the last bytes
    int FLastError = 0;
    quint64 FGeneration =
        0; // incremented at every release, so late queued notifications are dropped
    // A close waiting for the peer to take the queued bytes; made at the first such close, as
    // most connections never need one.
    std::unique_ptr<QTimer> FGraceTimer;
    quint64 FGraceGeneration = 0;
    // Looks again for the peer's acknowledgements while a close waits for them (made at the
    // first such close); the bytes not acknowledged at the last look.
    std::unique_ptr<QTimer> FDeliveryTimer;
    qint64 FDeliveryLeft = 0;
    int FDeliveryPollMs = 0;
    // Whether the owner took connections in the last announcement; one that does not is not
    // asked again every loop turn, only once it takes one.
    bool FAcceptAsked = false;
    bool FAcceptRetryPending = false;
};

class TTcpSocketServer;

// A session socket of TTcpSocketServer.
class TTcpSocketClient : public TTcpSocket {
    Q_OBJECT
public:
    explicit TTcpSocketClient(QObject* parent = nullptr) : TTcpSocket(parent) {}

    int CliId() const { return FCliId; }
    QString Banner;
    TTcpSocketServer* Server() const { return FServer; }
    // Set once the server has seen the session's close: no further work should be started.
    bool Closing() const { return FClosing; }
    // Whether the session object may be freed now; a session still waiting for work of its own
    // to end is kept (and asked again later) so that the loop never waits for it.
    virtual bool ReadyToFree() const { return true; }

protected:
    void TriggerSessionClosed(int error) override;

private:
    friend class TTcpSocketServer;
    int FCliId = 0;
    TTcpSocketServer* FServer = nullptr;
    bool FClosing = false;
    // Neighbours in the server's client list.
    TTcpSocketClient* FPrev = nullptr;
    TTcpSocketClient* FNext = nullptr;
};

// The listening socket with its client list. Client ids are never reused.
class TTcpSocketServer : public QObject {
    Q_OBJECT
public:
    explicit TTcpSocketServer(QObject* parent = nullptr);
    ~TTcpSocketServer() override;

    QString Addr = QStringLiteral("0.0.0.0");
    QString Port = QStringLiteral("ftp");
    int ListenBacklog = 5;
    int MaxClients = 0;
    QString Banner;
    QString BannerTooBusy;
    // The bytes of a greeting line (without CR LF) for a client, in the code page its session
    // speaks; without it, the system's ANSI code page.
    std::function<QByteArray(TTcpSocketClient*, const QString&)> EncodeGreeting;

    // Creates the session object of a new connection.
    std::function<std::unique_ptr<TTcpSocketClient>()> ClientFactory;
    // A new client is set up (before its greeting). The handler may close it.
    std::function<void(TTcpSocketClient*, int)> OnClientConnect;
    // A client is lost; the session object still exists and is freed right after.
    std::function<void(TTcpSocketClient*, int)> OnClientDisconnect;
    // The listening state changed (old, new).
    std::function<void(TSocketState, TSocketState)> OnChangeState;

    void Listen(); // raises ESocketException
    void Close();  // closes the listening socket only
    bool Listening() const;
    quint16 ListeningPort() const;

    int ClientCount() const { return FCount; }
    // The client at that position of the list (oldest first); none outside 0 .. count - 1. A
    // walk by rising or falling index costs one step per call.
    TTcpSocketClient* Client(int index) const;
    bool IsClient(const void* obj) const { return FClients.count(obj) != 0; }
    // Fires OnClientDisconnect for the client with the given error and frees it before returning.
    void Disconnect(TTcpSocketClient* client, int error);

private:
    friend class TTcpSocketClient;
    void NewConnections();
    void SetAccepting(bool on);
    // Out of descriptors or memory: accepting rests for a moment instead of spinning the loop.
    void PauseAccepting();
    void ClientClosed(TTcpSocketClient* client, int error);
    void RemoveClient(TTcpSocketClient* client, int error);
    void Reap();

    TSocketFd FListenFd;
    std::unique_ptr<QSocketNotifier> FListenNotifier;
    quint16 FListenPort = 0;
    bool FAcceptRetryPending = false;
    // The client list: owned through the table by session (the is-client test), ordered by a
    // list linked through the sessions, oldest first. Ids only grow, so the order is also the
    // order of the ids. Accepting, finding and removing a client cost the same at any count.
    std::unordered_map<const void*, std::unique_ptr<TTcpSocketClient>> FClients;
    TTcpSocketClient* FFirst = nullptr;
    TTcpSocketClient* FLast = nullptr;
    int FCount = 0;
    // The position last looked up by index, so that a walk by index does not start over.
    mutable TTcpSocketClient* FCursor = nullptr;
    mutable int FCursorIndex = 0;
    std::vector<std::unique_ptr<TTcpSocketClient>> FGraveyard;
    int FNextId = 0;
    bool FDestroying = false;
};

// A timer with an interval and an enable switch.
class TSockTimer : public QObject {
    Q_OBJECT
public:
    explicit TSockTimer(QObject* parent = nullptr);
    std::function<void()> OnTimer;
    void SetInterval(int msecs);
    int Interval() const { return FTimer.interval(); }
    void SetEnabled(bool on);
    bool Enabled() const { return FTimer.isActive(); }

private:
    QTimer FTimer;
};

} // namespace platform
