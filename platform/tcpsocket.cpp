#include "platform/tcpsocket.h"

#include "platform/codepage.h"

#include <QHostAddress>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

int ErrorNumber(QAbstractSocket::SocketError e) {
    switch (e) {
    case QAbstractSocket::ConnectionRefusedError:
        return WSAECONNREFUSED;
    case QAbstractSocket::RemoteHostClosedError:
        return 0;
    case QAbstractSocket::HostNotFoundError:
        return WSAEHOSTUNREACH;
    case QAbstractSocket::SocketTimeoutError:
        return WSAETIMEDOUT;
    case QAbstractSocket::NetworkError:
        return WSAECONNRESET;
    case QAbstractSocket::AddressInUseError:
        return WSAEADDRINUSE;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return WSAEADDRNOTAVAIL;
    default:
        return WSAECONNABORTED;
    }
}

// Accepting pauses this long when the process or the system is out of descriptors or memory:
// the connection stays in the backlog, and asking again at once would spin the loop.
constexpr int kAcceptRetryMs = 100;
// Connections a server takes per announcement, so that a flood of them cannot stall the loop
// (the rest are announced again on the next turn).
constexpr int kAcceptsPerTurn = 32;

bool ParseIPv4(const QString& text, quint32& hostOrder) {
    QHostAddress a;
    if (!a.setAddress(text.isEmpty() ? QStringLiteral("0.0.0.0") : text) ||
        a.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    hostOrder = a.toIPv4Address();
    return true;
}

sockaddr_in SockAddr(quint32 ipv4, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(ipv4);
    return sa;
}

// Opens a non-blocking listening socket; raises ESocketException naming addr:port on failure.
TSocketFd OpenListener(quint32 ipv4, int port, int backlog, const QString& addrText,
                       const QString& portText, quint32& localIPv4, quint16& localPort) {
    TSocketFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int one = 1;
    const sockaddr_in sa = SockAddr(ipv4, port);
    if (!fd.Valid() || ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(fd.Get(), backlog > 0 ? backlog : 5) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        throw ESocketException(
            QStringLiteral("Cannot listen on %1:%2 - %3").arg(addrText, portText, why));
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
        localIPv4 = ntohl(bound.sin_addr.s_addr);
        localPort = ntohs(bound.sin_port);
    }
    return fd;
}

// Takes one waiting connection. None with error 0 when none waits; none with the error number
// when the system cannot give one now (out of descriptors or memory).
TAcceptedSocket AcceptOne(int listenFd, int& error) {
    error = 0;
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            TAcceptedSocket s;
            s.Fd.Reset(fd);
            s.PeerIPv4 = ntohl(peer.sin_addr.s_addr);
            s.PeerPort = ntohs(peer.sin_port);
            return s;
        }
        switch (errno) {
        case EAGAIN:
            return {};
        case EINTR:
        // A connection that went before it was taken, or a network error the system passes
        // on with it: that one is gone, the next may be fine.
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            continue;
        default:
            error = errno;
            return {};
        }
    }
}

} // namespace

void TSocketFd::Reset(int fd) {
    if (FFd >= 0) ::close(FFd);
    FFd = fd;
}

QString WSocketErrorDesc(int error) {
    const char* text;
    switch (error) {
    case 0:
        text = "No Error";
        break;
    case WSAEADDRINUSE:
        text = "Address already in use";
        break;
    case WSAEADDRNOTAVAIL:
        text = "Cannot assign requested address";
        break;
    case WSAENETUNREACH:
        text = "Network is unreachable";
        break;
    case WSAECONNABORTED:
        text = "Software caused connection abort";
        break;
    case WSAECONNRESET:
        text = "Connection reset by peer";
        break;
    case WSAENOTCONN:
        text = "Socket is not connected";
        break;
    case WSAETIMEDOUT:
        text = "Connection timed out";
        break;
    case WSAECONNREFUSED:
        text = "Connection refused";
        break;
    case WSAEHOSTUNREACH:
        text = "No route to host";
        break;
    default:
        text = "Unknown Error";
        break;
    }
    return QStringLiteral("%1 (#%2)").arg(QLatin1String(text)).arg(error);
}

int TTcpSocket::ResolvePort(const QString& port) {
    bool ok = false;
    const int n = port.trimmed().toInt(&ok);
    if (ok) return (n >= 0 && n <= 65535) ? n : -1;
    const QByteArray name = port.trimmed().toLatin1();
    if (name.isEmpty()) return -1;
    if (name == "ftp") return 21;
    if (name == "ftp-data") return 20;
    servent result{};
    servent* found = nullptr;
    char buf[1024];
    if (getservbyname_r(name.constData(), "tcp", &result, buf, sizeof buf, &found) == 0 && found)
        return ntohs(static_cast<uint16_t>(found->s_port));
    return -1;
}

TTcpSocket::TTcpSocket(QObject* parent) : QObject(parent) {}

TTcpSocket::~TTcpSocket() {
    CloseSilently();
}

void TTcpSocket::WireSocket() {
    QTcpSocket* s = FSocket.get();
    // Replies and the last bytes of a transfer go out at once instead of waiting for the
    // peer's delayed acknowledgement.
    s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // A peer that sends what nobody reads is held back by the network, not by our memory.
    s->setReadBufferSize(ReadBufferSize);
    const quint64 gen = FGeneration;
    connect(s, &QTcpSocket::readyRead, this, [this, gen] {
        if (gen != FGeneration) return;
        if (FReceiveShut || DiscardInput) {
            DropBuffered();
            return;
        }
        // Qt does not announce bytes that are already buffered again: keep notifying while the
        // handler makes progress and data is left.
        for (;;) {
            const qint64 before = RcvdCount();
            if (before <= 0) return;
            TriggerDataAvailable(0);
            if (gen != FGeneration || !FSocket) return;
            const qint64 after = RcvdCount();
            if (after <= 0 || after >= before) return;
        }
    });
    connect(s, &QTcpSocket::bytesWritten, this, [this, gen] {
        if (gen != FGeneration) return;
        if (FGraceTimer && FGraceTimer->isActive())
            FGraceTimer->start(); // the peer still takes bytes
        SocketBytesWritten();
    });
    connect(s, &QTcpSocket::connected, this, [this, gen] {
        if (gen != FGeneration) return;
        FState = TSocketState::wsConnected;
        TriggerSessionConnected(0);
    });
    connect(s, &QTcpSocket::disconnected, this, [this, gen] {
        if (gen == FGeneration) SocketDisconnected();
    });
    connect(s, &QTcpSocket::errorOccurred, this, [this, gen](QAbstractSocket::SocketError e) {
        if (gen != FGeneration) return;
        FLastError = ErrorNumber(e);
        if (FState == TSocketState::wsConnecting) {
            // A failed connect: report it, then the close.
            const int err = FLastError ? FLastError : WSAECONNREFUSED;
            FState = TSocketState::wsClosed;
            ReleaseSocket();
            TriggerSessionConnected(err);
            if (!FClosedSignalled) {
                FClosedSignalled = true;
                TriggerSessionClosed(err);
            }
        }
    });
}

void TTcpSocket::Connect() {
    CloseSilently();
    const int port = ResolvePort(Port);
    QHostAddress addr;
    if (port <= 0 || !addr.setAddress(Addr))
        throw ESocketException(QStringLiteral("Cannot connect to %1:%2").arg(Addr, Port));
    FSocket.reset(new QTcpSocket());
    FState = TSocketState::wsConnecting;
    FClosedSignalled = false;
    FLastError = 0;
    FShutdownSendPending = false;
    if (!LocalAddr.isEmpty() || !LocalPort.isEmpty()) {
        // Bound before the notifications are wired: a refused first choice is no failure.
        QHostAddress local(LocalAddr.isEmpty() ? QStringLiteral("0.0.0.0") : LocalAddr);
        const int lport = LocalPort.isEmpty() ? 0 : ResolvePort(LocalPort);
        // A privileged local port is not available to an ordinary process: let the system pick.
        if (!FSocket->bind(local, lport > 0 ? static_cast<quint16>(lport) : 0)) {
            // A fresh socket, so that the refused choice leaves no error to be reported later.
            FSocket.reset(new QTcpSocket());
            FSocket->bind(local, 0);
        }
    }
    WireSocket();
    FSocket->connectToHost(addr, static_cast<quint16>(port));
}

void TTcpSocket::Listen() {
    CloseSilently();
    const int port = ResolvePort(Port.isEmpty() ? QStringLiteral("0") : Port);
    quint32 ip = 0;
    if (port < 0 || !ParseIPv4(Addr, ip))
        throw ESocketException(QStringLiteral("Cannot listen on %1:%2").arg(Addr, Port));
    FFd = OpenListener(ip, port, ListenBacklog, Addr, Port, FLocalIPv4, FLocalPort);
    FState = TSocketState::wsListening;
    FClosedSignalled = false;
    FAcceptAsked = true;
    FAcceptRetryPending = false;
    if (!FReadNotifier) {
        FReadNotifier = std::make_unique<QSocketNotifier>(QSocketNotifier::Read);
        connect(FReadNotifier.get(), &QSocketNotifier::activated, this, &TTcpSocket::ListenerReady);
    }
    FReadNotifier->setSocket(FFd.Get());
    FReadNotifier->setEnabled(true);
}

void TTcpSocket::ListenerReady() {
    if (FState != TSocketState::wsListening) return;
    const quint64 gen = FGeneration;
    FAcceptAsked = false;
    TriggerSessionAvailable(0);
    // An owner that leaves the connection waiting is told again once it takes one, not at every
    // turn of the loop.
    if (gen == FGeneration && !FAcceptAsked && FReadNotifier) FReadNotifier->setEnabled(false);
}

void TTcpSocket::PauseAccepting() {
    FReadNotifier->setEnabled(false);
    if (FAcceptRetryPending) return;
    FAcceptRetryPending = true;
    const quint64 gen = FGeneration;
    QTimer::singleShot(kAcceptRetryMs, this, [this, gen] {
        if (gen != FGeneration) return;
        FAcceptRetryPending = false;
        if (FState == TSocketState::wsListening) FReadNotifier->setEnabled(true);
    });
}

void TTcpSocket::DrainBacklog() {
    // Connections that came but were not taken are closed in order rather than reset by the
    // listener's close, so their peers see a plain end.
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
        int error = 0;
        if (!AcceptOne(FFd.Get(), error)) return;
    }
}

TAcceptedSocket TTcpSocket::Accept() {
    if (FState != TSocketState::wsListening) return {};
    FAcceptAsked = true;
    int error = 0;
    TAcceptedSocket s = AcceptOne(FFd.Get(), error);
    if (error != 0)
        PauseAccepting();
    else if (!FAcceptRetryPending && !FReadNotifier->isEnabled())
        FReadNotifier->setEnabled(true);
    return s;
}

void TTcpSocket::Adopt(TAcceptedSocket sock) {
    // A listener given up for the connection it gave: anything else that came is not served.
    FState = TSocketState::wsClosed;
    FClosedSignalled = true;
    ReleaseSocket();
    if (!sock) return;
    FSocket.reset(new QTcpSocket());
    if (FSocket->setSocketDescriptor(sock.Fd.Get())) sock.Fd.Release();
    FState = FSocket->state() == QAbstractSocket::ConnectedState ? TSocketState::wsConnected
                                                                 : TSocketState::wsClosed;
    FClosedSignalled = false;
    FLastError = 0;
    FShutdownSendPending = false;
    WireSocket();
    if (FState != TSocketState::wsConnected) ScheduleClosed(WSAENOTCONN);
}

qint64 TTcpSocket::Send(const char* data, qint64 len) {
    if (!FSocket || FState != TSocketState::wsConnected) return -1;
    if (len <= 0) return 0;
    return FSocket->write(data, len);
}

qint64 TTcpSocket::SendNow(const char* data, qint64 len) {
    if (!FSocket || FState != TSocketState::wsConnected) return -1;
    if (len <= 0) return 0;
    qint64 done = 0;
    if (FSocket->bytesToWrite() == 0 && !FShutdownSendPending) {
        const int fd = static_cast<int>(FSocket->socketDescriptor());
        while (fd >= 0 && done < len) {
            const ssize_t n = ::send(fd, data + done, static_cast<size_t>(len - done),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break; // full, or an error that the queued write below will report
        }
    }
    if (done < len) FSocket->write(data + done, len - done);
    return done;
}

qint64 TTcpSocket::ReadBuffered(char* data, qint64 len) {
    const qint64 held = FSocket->bytesAvailable();
    if (held > 0 && held <= len) {
        // Taking all that is held in one piece takes the socket's buffer block with it (freed
        // here); otherwise the socket keeps a block of its chunk size for as long as it lives,
        // which for thousands of idle connections is most of their memory.
        const QByteArray all = FSocket->read(held);
        if (!all.isEmpty()) memcpy(data, all.constData(), static_cast<size_t>(all.size()));
        return all.size();
    }
    return FSocket->read(data, len);
}

void TTcpSocket::DropBuffered() {
    while (FSocket && FSocket->bytesAvailable() > 0)
        if (FSocket->read(FSocket->bytesAvailable()).isEmpty()) break;
}

qint64 TTcpSocket::ReceiveNow(char* data, qint64 len) {
    if (!FSocket) return -1;
    if (len <= 0) return 0;
    if (FSocket->bytesAvailable() > 0 || FReceiveShut || FState != TSocketState::wsConnected)
        return ReadBuffered(data, len);
    const int fd = static_cast<int>(FSocket->socketDescriptor());
    for (;;) {
        const ssize_t n = ::recv(fd, data, static_cast<size_t>(len), MSG_DONTWAIT);
        if (n >= 0) return n; // 0 at the peer's close: left for the notification to report
        if (errno != EINTR) return 0;
    }
}

qint64 TTcpSocket::Receive(char* data, qint64 len) {
    if (!FSocket) return -1;
    if (len <= 0) return 0;
    return ReadBuffered(data, len);
}

qint64 TTcpSocket::RcvdCount() const {
    return FSocket ? FSocket->bytesAvailable() : 0;
}

bool TTcpSocket::AllSent() const {
    return !FSocket || FSocket->bytesToWrite() == 0;
}

qint64 TTcpSocket::BufferedCount() const {
    return FSocket ? FSocket->bytesToWrite() : 0;
}

void TTcpSocket::SocketBytesWritten() {
    if (!FSocket || FSocket->bytesToWrite() != 0) return;
    if (FShutdownSendPending) {
        FShutdownSendPending = false;
        ::shutdown(static_cast<int>(FSocket->socketDescriptor()), SHUT_WR);
    }
    TriggerDataSent(0);
}

void TTcpSocket::ShutDown(int how) {
    if (!FSocket || FState != TSocketState::wsConnected) return;
    const int fd = static_cast<int>(FSocket->socketDescriptor());
    if (fd < 0) return;
    if (how == 0) {
        // A real SHUT_RD would look like the peer's close to Qt; drop the input instead.
        FReceiveShut = true;
        DropBuffered();
        return;
    }
    if (how == 2) {
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
    FSocket->flush();
    if (FSocket->bytesToWrite() == 0) {
        ::shutdown(fd, SHUT_WR);
    } else {
        FShutdownSendPending = true;
        StartCloseGrace();
    }
}

void TTcpSocket::ScheduleClosed(int error) {
    if (FClosedSignalled) return;
    FClosedSignalled = true;
    QPointer<TTcpSocket> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, error] {
            if (self) self->TriggerSessionClosed(error);
        },
        Qt::QueuedConnection);
}

void TTcpSocket::SocketDisconnected() {
    // Bytes that arrived with the close are still handed out before the close is reported.
    const quint64 gen = FGeneration;
    FPeerClosed = true;
    while (FSocket && RcvdCount() > 0) {
        const qint64 before = RcvdCount();
        TriggerDataAvailable(0);
        if (gen != FGeneration || !FSocket || RcvdCount() >= before) break;
    }
    if (gen != FGeneration) return;
    FState = TSocketState::wsClosed;
    const int err = FLastError;
    ReleaseSocket();
    if (!FClosedSignalled) {
        FClosedSignalled = true;
        TriggerSessionClosed(err);
    }
}

void TTcpSocket::ReleaseSocket() {
    ++FGeneration;
    if (FGraceTimer) FGraceTimer->stop();
    if (FSocket) {
        FSocket->disconnect(this);
        FSocket->abort();
        FSocket.reset();
    }
    if (FReadNotifier) FReadNotifier->setEnabled(false);
    FFd.Reset();
    FShutdownSendPending = false;
    FReceiveShut = false;
    FPeerClosed = false;
}

void TTcpSocket::Close() {
    switch (FState) {
    case TSocketState::wsClosed:
        return;
    case TSocketState::wsListening:
        FState = TSocketState::wsClosed;
        DrainBacklog();
        ReleaseSocket();
        return;
    case TSocketState::wsConnecting:
        FState = TSocketState::wsClosed;
        ReleaseSocket();
        ScheduleClosed(WSAECONNABORTED);
        return;
    case TSocketState::wsConnected:
        FSocket->flush();
        if (FSocket->bytesToWrite() == 0) {
            FState = TSocketState::wsClosed;
            FSocket->disconnect(this);
            FSocket->disconnectFromHost();
            ReleaseSocket();
            if (!FClosedSignalled) {
                FClosedSignalled = true;
                TriggerSessionClosed(0);
            }
        } else {
            // Qt sends the rest, then closes and reports through disconnected().
            FSocket->disconnectFromHost();
            StartCloseGrace();
        }
        return;
    }
}

void TTcpSocket::StartCloseGrace() {
    // A peer that stops taking the rest would keep the connection (and whatever its owner
    // holds) forever: once nothing has gone out for the grace period, the connection is
    // aborted. A slow peer that still takes bytes restarts the period.
    if (CloseGraceMs < 0) return;
    // Asked again while the period runs (the time-out check closes a stalled session at every
    // pass): the period goes on. Started over, a check as frequent as the period would keep the
    // connection forever.
    if (FGraceTimer && FGraceTimer->isActive() && FGraceGeneration == FGeneration) return;
    FGraceGeneration = FGeneration;
    if (!FGraceTimer) {
        FGraceTimer = std::make_unique<QTimer>();
        FGraceTimer->setSingleShot(true);
        connect(FGraceTimer.get(), &QTimer::timeout, this, &TTcpSocket::CloseGraceExpired);
    }
    FGraceTimer->start(CloseGraceMs);
}

void TTcpSocket::CloseGraceExpired() {
    if (FGraceGeneration == FGeneration && FState == TSocketState::wsConnected) Abort();
}

void TTcpSocket::Abort() {
    if (FState == TSocketState::wsClosed) return;
    const bool wasConnected = FState != TSocketState::wsListening;
    if (!wasConnected) DrainBacklog();
    FState = TSocketState::wsClosed;
    ReleaseSocket();
    if (wasConnected && !FClosedSignalled) {
        FClosedSignalled = true;
        TriggerSessionClosed(WSAECONNABORTED);
    }
}

void TTcpSocket::CloseSilently() {
    if (FState == TSocketState::wsListening) DrainBacklog();
    FState = TSocketState::wsClosed;
    FClosedSignalled = true;
    ReleaseSocket();
}

QString TTcpSocket::GetPeerAddr() const {
    return FSocket ? QHostAddress(FSocket->peerAddress().toIPv4Address()).toString() : QString();
}
QString TTcpSocket::GetPeerPort() const {
    return FSocket ? QString::number(FSocket->peerPort()) : QString();
}
quint32 TTcpSocket::GetPeerIPv4() const {
    return FSocket ? FSocket->peerAddress().toIPv4Address() : 0;
}
QString TTcpSocket::GetXAddr() const {
    if (FSocket) return QHostAddress(FSocket->localAddress().toIPv4Address()).toString();
    if (FFd.Valid()) return QHostAddress(FLocalIPv4).toString();
    return Addr;
}
quint16 TTcpSocket::LocalPortNumber() const {
    if (FSocket) return FSocket->localPort();
    if (FFd.Valid()) return FLocalPort;
    return 0;
}
QString TTcpSocket::GetXPort() const {
    if (FSocket || FFd.Valid()) return QString::number(LocalPortNumber());
    return Port;
}
qintptr TTcpSocket::Handle() const {
    if (FSocket) return FSocket->socketDescriptor();
    if (FFd.Valid()) return FFd.Get();
    return -1;
}

void TTcpSocket::TriggerSessionConnected(int error) {
    if (OnSessionConnected) OnSessionConnected(this, error);
}
void TTcpSocket::TriggerSessionClosed(int error) {
    if (OnSessionClosed) OnSessionClosed(this, error);
}
void TTcpSocket::TriggerDataAvailable(int error) {
    if (OnDataAvailable) OnDataAvailable(this, error);
}
void TTcpSocket::TriggerDataSent(int error) {
    if (OnDataSent) OnDataSent(this, error);
}
void TTcpSocket::TriggerSessionAvailable(int error) {
    if (OnSessionAvailable) OnSessionAvailable(this, error);
}

// ---------------------------------------------------------------------------------------------

void TTcpSocketClient::TriggerSessionClosed(int error) {
    TTcpSocket::TriggerSessionClosed(error);
    if (FServer) FServer->ClientClosed(this, error);
}

TTcpSocketServer::TTcpSocketServer(QObject* parent) : QObject(parent) {}

TTcpSocketServer::~TTcpSocketServer() {
    FDestroying = true;
    for (TTcpSocketClient* c = FFirst; c; c = c->FNext) c->CloseSilently();
    // Freed oldest first, as they were accepted.
    while (FFirst) {
        TTcpSocketClient* c = FFirst;
        FFirst = c->FNext;
        FClients.erase(c);
    }
    FLast = FCursor = nullptr;
    FCount = 0;
    FGraveyard.clear();
    FListenNotifier.reset();
    FListenFd.Reset();
}

void TTcpSocketServer::Listen() {
    if (Listening()) return;
    const int port = TTcpSocket::ResolvePort(Port);
    quint32 ip = 0;
    if (port < 0) throw ESocketException(QStringLiteral("Unknown port '%1'").arg(Port));
    if (!ParseIPv4(Addr, ip))
        throw ESocketException(QStringLiteral("Invalid address '%1'").arg(Addr));
    quint32 localIPv4 = 0;
    FListenFd = OpenListener(ip, port, ListenBacklog, Addr, Port, localIPv4, FListenPort);
    if (!FListenNotifier) {
        FListenNotifier = std::make_unique<QSocketNotifier>(QSocketNotifier::Read);
        connect(FListenNotifier.get(), &QSocketNotifier::activated, this,
                &TTcpSocketServer::NewConnections);
    }
    FListenNotifier->setSocket(FListenFd.Get());
    FListenNotifier->setEnabled(true);
    if (OnChangeState) OnChangeState(TSocketState::wsClosed, TSocketState::wsListening);
}

void TTcpSocketServer::Close() {
    if (!FListenFd.Valid()) return;
    FListenNotifier->setEnabled(false);
    FListenFd.Reset();
    FListenPort = 0;
    if (OnChangeState && !FDestroying)
        OnChangeState(TSocketState::wsListening, TSocketState::wsClosed);
}

bool TTcpSocketServer::Listening() const {
    return FListenFd.Valid();
}

quint16 TTcpSocketServer::ListeningPort() const {
    return FListenPort;
}

TTcpSocketClient* TTcpSocketServer::Client(int index) const {
    if (index < 0 || index >= FCount) return nullptr;
    // Walk from the nearest known position: the first, the last or the one looked up before.
    TTcpSocketClient* c = FFirst;
    int at = 0;
    if (FCount - 1 - index < index) {
        c = FLast;
        at = FCount - 1;
    }
    if (FCursor && std::abs(index - FCursorIndex) < std::abs(index - at)) {
        c = FCursor;
        at = FCursorIndex;
    }
    for (; at < index; ++at) c = c->FNext;
    for (; at > index; --at) c = c->FPrev;
    FCursor = c;
    FCursorIndex = index;
    return c;
}

void TTcpSocketServer::NewConnections() {
    for (int taken = 0; taken < kAcceptsPerTurn && FListenFd.Valid(); ++taken) {
        int error = 0;
        TAcceptedSocket sock = AcceptOne(FListenFd.Get(), error);
        if (error != 0) {
            FListenNotifier->setEnabled(false);
            if (!FAcceptRetryPending) {
                FAcceptRetryPending = true;
                QTimer::singleShot(kAcceptRetryMs, this, [this] {
                    FAcceptRetryPending = false;
                    if (FListenFd.Valid()) FListenNotifier->setEnabled(true);
                });
            }
            return;
        }
        if (!sock) return;
        std::unique_ptr<TTcpSocketClient> client =
            ClientFactory ? ClientFactory() : std::make_unique<TTcpSocketClient>();
        TTcpSocketClient* raw = client.get();
        raw->FCliId = ++FNextId;
        raw->FServer = this;
        raw->Banner = Banner;
        FClients.emplace(raw, std::move(client));
        raw->FPrev = FLast;
        (FLast ? FLast->FNext : FFirst) = raw;
        FLast = raw;
        ++FCount;
        raw->Adopt(std::move(sock));
        try {
            if (OnClientConnect) OnClientConnect(raw, 0);
        } catch (const std::exception&) {
            if (IsClient(raw)) raw->Abort();
            continue;
        }
        if (!IsClient(raw) || !raw->IsConnected() || raw->Closing()) continue;
        if (MaxClients > 0 && MaxClients < ClientCount()) {
            raw->Banner = BannerTooBusy;
            const QByteArray line = EncodeCodePage(BannerTooBusy + QStringLiteral("\r\n"), CP_ACP);
            raw->SendNow(line.constData(), line.size());
            raw->Close();
        } else if (!raw->Banner.isEmpty()) {
            // Straight to the system: a greeting queued in the socket would leave a send
            // buffer block with every idle session.
            const QByteArray line = EncodeCodePage(raw->Banner + QStringLiteral("\r\n"), CP_ACP);
            raw->SendNow(line.constData(), line.size());
        }
    }
}

void TTcpSocketServer::ClientClosed(TTcpSocketClient* client, int error) {
    if (FDestroying || !IsClient(client) || client->FClosing) return;
    client->FClosing = true;
    const int id = client->FCliId;
    QMetaObject::invokeMethod(
        this,
        [this, client, id, error] {
            auto it = FClients.find(client);
            if (it != FClients.end() && it->second->FCliId == id) RemoveClient(client, error);
        },
        Qt::QueuedConnection);
}

void TTcpSocketServer::Disconnect(TTcpSocketClient* client, int error) {
    if (!IsClient(client)) return;
    client->FClosing = true;
    RemoveClient(client, error);
}

void TTcpSocketServer::RemoveClient(TTcpSocketClient* client, int error) {
    try {
        if (OnClientDisconnect) OnClientDisconnect(client, error);
    } catch (...) {
    }
    auto it = FClients.find(client);
    if (it == FClients.end()) return;
    std::unique_ptr<TTcpSocketClient> owned = std::move(it->second);
    FClients.erase(it);
    // The cursor keeps its index: the next client moves into the place of a removed one, and
    // a removal in front of it moves it one place up.
    if (FCursor == client) {
        FCursor = client->FNext;
        if (!FCursor) {
            FCursor = client->FPrev;
            --FCursorIndex;
        }
    } else if (FCursor && client->FCliId < FCursor->FCliId) {
        --FCursorIndex;
    }
    (client->FPrev ? client->FPrev->FNext : FFirst) = client->FNext;
    (client->FNext ? client->FNext->FPrev : FLast) = client->FPrev;
    client->FPrev = client->FNext = nullptr;
    --FCount;
    owned->CloseSilently();
    owned->FServer = nullptr;
    // The session may still be on the call stack (a handler disconnected it): free it later.
    const bool first = FGraveyard.empty();
    FGraveyard.push_back(std::move(owned));
    if (first) QMetaObject::invokeMethod(this, &TTcpSocketServer::Reap, Qt::QueuedConnection);
}

void TTcpSocketServer::Reap() {
    std::vector<std::unique_ptr<TTcpSocketClient>> later;
    for (auto& c : FGraveyard)
        if (!c->ReadyToFree()) later.push_back(std::move(c));
    FGraveyard.clear(); // frees the ready ones
    FGraveyard = std::move(later);
    if (!FGraveyard.empty()) QTimer::singleShot(20, this, &TTcpSocketServer::Reap);
}

// ---------------------------------------------------------------------------------------------

TSockTimer::TSockTimer(QObject* parent) : QObject(parent) {
    connect(&FTimer, &QTimer::timeout, this, [this] {
        if (OnTimer) OnTimer();
    });
}

void TSockTimer::SetInterval(int msecs) {
    FTimer.setInterval(msecs);
}

void TSockTimer::SetEnabled(bool on) {
    if (on && !FTimer.isActive())
        FTimer.start();
    else if (!on)
        FTimer.stop();
}

} // namespace platform
