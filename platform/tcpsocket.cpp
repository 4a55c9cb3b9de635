#include "platform/tcpsocket.h"

#include "platform/codepage.h"

#include <QHostAddress>
#include <QPointer>
#include <QSocketNotifier>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// The socket error number of a system error. A peer's reset of an established connection is an
// error of its own, never a plain close: a transfer it cuts short must not read as complete.
int ErrorNumber(int err, bool connecting) {
    switch (err) {
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case ECONNRESET:
    case EPIPE:
        return connecting ? WSAECONNREFUSED : WSAECONNRESET;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENOTCONN:
        return WSAENOTCONN;
    default:
        return WSAECONNABORTED;
    }
}

// Bytes read from the system at a time.
constexpr qint64 kReadChunk = 64 * 1024;
// Bytes read aside at a time; a read that brings this many means the peer sends in bulk.
constexpr qint64 kSmallRead = 4096;

// Accepting pauses this long when the process or the system is out of descriptors or memory:
// the connection stays in the backlog, and asking again at once would spin the loop.
constexpr int kAcceptRetryMs = 100;
// A close that waits for the peer to acknowledge the last bytes looks again after this long, then
// after twice as long, up to the longest wait (the system tells no moment of its own).
constexpr int kDeliveryFirstPollMs = 1;
constexpr int kDeliveryLongestPollMs = 64;
// Connections a server takes per announcement, so that a flood of them cannot stall the loop
// (the rest are announced again on the next turn).
constexpr int kAcceptsPerTurn = 32;

// A plain dotted quad ("192.168.0.1"), the usual form, read without the general parser (which
// an address per data connection would pay for). Other forms go to the general parser.
bool ParseDottedQuad(const QString& text, quint32& hostOrder) {
    quint32 value = 0, part = 0;
    int dots = 0, digits = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9') {
            if (digits == 1 && part == 0) return false; // a leading zero may mean octal
            part = part * 10 + (u - u'0');
            if (++digits > 3 || part > 255) return false;
        } else if (u == u'.' && digits > 0 && ++dots <= 3) {
            value = value << 8 | part;
            part = 0;
            digits = 0;
        } else {
            return false;
        }
    }
    if (dots != 3 || digits == 0) return false;
    hostOrder = value << 8 | part;
    return true;
}

QString IPv4Text(quint32 hostOrder) {
    char buf[16];
    const int n =
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", hostOrder >> 24, (hostOrder >> 16) & 0xFF,
                      (hostOrder >> 8) & 0xFF, hostOrder & 0xFF);
    return QString::fromLatin1(buf, n);
}

bool ParseIPv4(const QString& text, quint32& hostOrder) {
    if (text.isEmpty()) {
        hostOrder = 0;
        return true;
    }
    if (ParseDottedQuad(text, hostOrder)) return true;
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
// The queue of connections not yet taken is the system's largest (the given backlog when that is
// larger): a burst of clients that overflows a short queue leaves some of them connected in their
// own view but never served.
TSocketFd OpenListener(quint32 ipv4, int port, int backlog, const QString& addrText,
                       const QString& portText, quint32& localIPv4, quint16& localPort) {
    TSocketFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int one = 1;
    const sockaddr_in sa = SockAddr(ipv4, port);
    if (!fd.Valid() || ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(fd.Get(), std::max(backlog, SOMAXCONN)) != 0) {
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

// Watches fd for one kind of readiness or stops watching; the notifier is made at first need
// and kept for the next descriptor. Every change costs the event loop a call into the system:
// only real changes are made.
template <typename Owner>
void WatchFd(std::unique_ptr<QSocketNotifier>& notifier, QSocketNotifier::Type type, int fd,
             bool on, Owner* owner, void (Owner::*slot)()) {
    if (!notifier) {
        if (!on) return;
        notifier = std::make_unique<QSocketNotifier>(type);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, owner, slot);
    }
    if (on && notifier->socket() != fd) notifier->setSocket(fd);
    if (notifier->isEnabled() != on) notifier->setEnabled(on);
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

void TTcpSocket::SetReading(bool on) {
    if (on && FInputEnded) return; // the end would be reported again and again
    WatchFd(FReadNotifier, QSocketNotifier::Read, FFd.Get(), on, this, &TTcpSocket::ReadReady);
}

void TTcpSocket::SetWriting(bool on) {
    WatchFd(FWriteNotifier, QSocketNotifier::Write, FFd.Get(), on, this, &TTcpSocket::WriteReady);
}

template <typename Step> void TTcpSocket::LaterForThisConnection(Step step) {
    QPointer<TTcpSocket> self(this);
    const quint64 gen = FGeneration;
    QMetaObject::invokeMethod(
        this,
        [self, gen, step] {
            if (self && self->FGeneration == gen) step(self.data());
        },
        Qt::QueuedConnection);
}

void TTcpSocket::Connect() {
    CloseSilently();
    const int port = ResolvePort(Port);
    quint32 ip = 0;
    if (port <= 0 || Addr.isEmpty() || !ParseIPv4(Addr, ip))
        throw ESocketException(QStringLiteral("Cannot connect to %1:%2").arg(Addr, Port));
    TSocketFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.Valid())
        throw ESocketException(QStringLiteral("Cannot connect to %1:%2 - %3")
                                   .arg(Addr, Port, QString::fromLocal8Bit(std::strerror(errno))));
    if (!LocalAddr.isEmpty() || !LocalPort.isEmpty()) {
        quint32 local = 0;
        ParseIPv4(LocalAddr, local);
        const int lport = LocalPort.isEmpty() ? 0 : ResolvePort(LocalPort);
        // A privileged local port is not available to an ordinary process: a refused first
        // choice is no failure, the system picks the port.
        sockaddr_in la = SockAddr(local, lport > 0 ? lport : 0);
        if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&la), sizeof la) != 0 && lport > 0) {
            la = SockAddr(local, 0);
            ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&la), sizeof la);
        }
    }
    TakeConnection(std::move(fd), ip, static_cast<quint16>(port));
    FState = TSocketState::wsConnecting;
    const sockaddr_in sa = SockAddr(ip, port);
    const int rc = ::connect(FFd.Get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    // An interrupted connect goes on by itself.
    if (rc == 0 || errno == EINPROGRESS || errno == EINTR) {
        // The outcome is told from the event loop, also when the connect is done at once.
        SetWriting(true);
        return;
    }
    const int error = ErrorNumber(errno, true);
    LaterForThisConnection([error](TTcpSocket* s) { s->ConnectFailed(error); });
}

void TTcpSocket::TakeConnection(TSocketFd fd, quint32 peerIPv4, quint16 peerPort) {
    FFd = std::move(fd);
    FPeerIPv4 = peerIPv4;
    FPeerPort = peerPort;
    FLocalKnown = false;
    FClosedSignalled = false;
    FLastError = 0;
    FReadLimit = ReadBufferSize;
    if (UrgentInline && FFd.Valid()) {
        const int one = 1;
        ::setsockopt(FFd.Get(), SOL_SOCKET, SO_OOBINLINE, &one, sizeof one);
    }
}

void TTcpSocket::ConnectDone() {
    int soError = 0;
    socklen_t len = sizeof soError;
    if (::getsockopt(FFd.Get(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
    if (soError == EINPROGRESS || soError == EALREADY) return;
    if (soError != 0) {
        ConnectFailed(ErrorNumber(soError, true));
        return;
    }
    StartConnected();
    TriggerSessionConnected(0);
}

void TTcpSocket::ConnectFailed(int error) {
    // A failed connect: report it, then the close.
    FState = TSocketState::wsClosed;
    ReleaseSocket();
    TriggerSessionConnected(error);
    if (!FClosedSignalled) {
        FClosedSignalled = true;
        TriggerSessionClosed(error);
    }
}

void TTcpSocket::StartConnected() {
    FState = TSocketState::wsConnected;
    // Replies and the last bytes of a transfer go out at once instead of waiting for the
    // peer's delayed acknowledgement.
    const int one = 1;
    ::setsockopt(FFd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SetWriting(false);
    SetReading(true);
}

void TTcpSocket::Listen() {
    CloseSilently();
    const int port = ResolvePort(Port.isEmpty() ? QStringLiteral("0") : Port);
    quint32 ip = 0;
    if (port < 0 || !ParseIPv4(Addr, ip))
        throw ESocketException(QStringLiteral("Cannot listen on %1:%2").arg(Addr, Port));
    FFd = OpenListener(ip, port, ListenBacklog, Addr, Port, FLocalIPv4, FLocalPort);
    FLocalKnown = true;
    FState = TSocketState::wsListening;
    FClosedSignalled = false;
    FAcceptAsked = true;
    FAcceptRetryPending = false;
    SetReading(true);
}

void TTcpSocket::ListenerReady() {
    const quint64 gen = FGeneration;
    FAcceptAsked = false;
    TriggerSessionAvailable(0);
    // An owner that leaves the connection waiting is told again once it takes one, not at every
    // turn of the loop.
    if (gen == FGeneration && !FAcceptAsked) SetReading(false);
}

void TTcpSocket::PauseAccepting() {
    SetReading(false);
    if (FAcceptRetryPending) return;
    FAcceptRetryPending = true;
    const quint64 gen = FGeneration;
    QTimer::singleShot(kAcceptRetryMs, this, [this, gen] {
        if (gen != FGeneration) return;
        FAcceptRetryPending = false;
        if (FState == TSocketState::wsListening) SetReading(true);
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
    else if (!FAcceptRetryPending)
        SetReading(true);
    return s;
}

void TTcpSocket::Adopt(TAcceptedSocket sock) {
    // A listener given up for the connection it gave: anything else that came is not served.
    FState = TSocketState::wsClosed;
    FClosedSignalled = true;
    ReleaseSocket();
    if (!sock) return;
    TakeConnection(std::move(sock.Fd), sock.PeerIPv4, sock.PeerPort);
    StartConnected();
}

void TTcpSocket::ReadReady() {
    if (FState == TSocketState::wsListening) {
        ListenerReady();
        return;
    }
    if (FState != TSocketState::wsConnected || FClosePending) return;
    if (FReceiveShut || DiscardInput) {
        DropBuffered();
        if (!DropIncoming()) ConnectionEnded();
        return;
    }
    if (FillBuffer() < 0) {
        if (KeepsSendingAfterPeerEnd && FLastError == 0)
            PeerInputEnded();
        else
            ConnectionEnded();
        return;
    }
    // Keep notifying while the handler makes progress and data is left: no new notification
    // comes for bytes already buffered.
    const quint64 gen = FGeneration;
    for (;;) {
        const qint64 before = RcvdCount();
        if (before <= 0) return;
        TriggerDataAvailable(0);
        if (gen != FGeneration || !FFd.Valid()) return;
        const qint64 after = RcvdCount();
        if (after <= 0 || after >= before) return;
    }
}

int TTcpSocket::FillBuffer() {
    const qint64 held = FIn.size() - FInPos;
    qint64 room = kReadChunk;
    if (FReadLimit > 0) room = std::min(room, FReadLimit - held);
    if (room <= 0) {
        // Full: the peer is held back by the network until the owner takes bytes.
        FReadFull = true;
        SetReading(false);
        return 0;
    }
    if (FInPos > 0) {
        FIn.remove(0, FInPos);
        FInPos = 0;
    }
    // While the peer sends in bulk the bytes go straight into the buffer. Otherwise (a command
    // line now and then) they are read aside and kept in a block of their own size: a block of
    // the full chunk per connection would be most of the memory of thousands of idle ones.
    const bool bulk = FBulkReads;
    const qint64 old = FIn.size();
    char aside[kSmallRead];
    if (bulk) {
        FIn.resize(old + room);
    } else {
        room = std::min(room, kSmallRead);
    }
    char* into = bulk ? FIn.data() + old : aside;
    ssize_t n;
    do {
        n = ::recv(FFd.Get(), into, static_cast<size_t>(room), 0);
    } while (n < 0 && errno == EINTR);
    const qint64 got = std::max<qint64>(n, 0);
    FBulkReads = got >= kSmallRead;
    if (bulk) {
        if (old + got == 0)
            FIn = QByteArray();
        else
            FIn.resize(old + got);
    } else if (got > 0) {
        if (old == 0)
            FIn = QByteArray(aside, got);
        else
            FIn.append(aside, got);
    }
    if (n > 0) {
        if (FReadLimit > 0 && FIn.size() >= FReadLimit) {
            FReadFull = true;
            SetReading(false);
        }
        return 1;
    }
    if (n < 0 && errno == EAGAIN) return 0;
    NoteEnd(n == 0 ? 0 : errno);
    return -1;
}

bool TTcpSocket::DropIncoming() {
    char scratch[kReadChunk];
    // Bounded per turn: a peer that sends without end does not hold the loop.
    for (int i = 0; i < 4; ++i) {
        const ssize_t n = ::recv(FFd.Get(), scratch, sizeof scratch, 0);
        if (n > 0) {
            if (n < static_cast<ssize_t>(sizeof scratch)) return true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        NoteEnd(n == 0 ? 0 : errno);
        return false;
    }
    return true;
}

qint64 TTcpSocket::ReadBuffered(char* data, qint64 len) {
    const qint64 held = FIn.size() - FInPos;
    const qint64 n = std::min(held, len);
    if (n <= 0) return 0;
    memcpy(data, FIn.constData() + FInPos, static_cast<size_t>(n));
    FInPos += n;
    if (FInPos >= FIn.size()) {
        // Taken empty: the block goes, or thousands of idle connections would each keep one.
        FIn = QByteArray();
        FInPos = 0;
    }
    if (FReadFull && (FReadLimit <= 0 || FIn.size() - FInPos < FReadLimit)) {
        FReadFull = false;
        if (FState == TSocketState::wsConnected && !FClosePending) SetReading(true);
    }
    return n;
}

void TTcpSocket::DropBuffered() {
    FIn = QByteArray();
    FInPos = 0;
    if (FReadFull) {
        FReadFull = false;
        if (FState == TSocketState::wsConnected && !FClosePending) SetReading(true);
    }
}

qint64 TTcpSocket::ReceiveNow(char* data, qint64 len) {
    if (!HasConnection()) return -1;
    if (len <= 0) return 0;
    if (RcvdCount() > 0 || FReceiveShut || FState != TSocketState::wsConnected)
        return ReadBuffered(data, len);
    for (;;) {
        const ssize_t n = ::recv(FFd.Get(), data, static_cast<size_t>(len), 0);
        if (n >= 0) return n; // 0 at the peer's close: left for the notification to report
        if (errno == EINTR) continue;
        // The system tells an error once: it is kept for the close the notification reports.
        if (errno != EAGAIN) NoteEnd(errno);
        return 0;
    }
}

void TTcpSocket::NoteEnd(int err) {
    // The first error stands: the plain end that the system reports after it is no news.
    if (err != 0 && FLastError == 0) FLastError = ErrorNumber(err, false);
}

qint64 TTcpSocket::Receive(char* data, qint64 len) {
    if (!HasConnection()) return -1;
    if (len <= 0) return 0;
    return ReadBuffered(data, len);
}

qint64 TTcpSocket::RcvdCount() const {
    return FIn.size() - FInPos;
}

bool TTcpSocket::AllSent() const {
    return BufferedCount() == 0;
}

qint64 TTcpSocket::BufferedCount() const {
    return FOut.size() - FOutPos;
}

qint64 TTcpSocket::Send(const char* data, qint64 len) {
    if (!HasConnection() || FState != TSocketState::wsConnected) return -1;
    if (len <= 0) return 0;
    if (FOutPos > 0 && FOutPos >= FOut.size() / 2) {
        // What went out is dropped before the queue grows, so a queue that is fed while it
        // drains does not keep all that was ever sent.
        FOut.remove(0, FOutPos);
        FOutPos = 0;
    }
    FOut.append(data, len);
    SetWriting(true);
    return len;
}

qint64 TTcpSocket::SendShared(const QByteArray& data) {
    if (!HasConnection() || FState != TSocketState::wsConnected) return -1;
    if (data.isEmpty()) return 0;
    if (BufferedCount() != 0) return Send(data);
    FOut = data;
    FOutPos = 0;
    SetWriting(true);
    return data.size();
}

qint64 TTcpSocket::SendNow(const char* data, qint64 len) {
    if (!HasConnection() || FState != TSocketState::wsConnected) return -1;
    if (len <= 0) return 0;
    qint64 done = 0;
    if (BufferedCount() == 0 && !FShutdownSendPending) {
        while (done < len) {
            const ssize_t n = ::send(FFd.Get(), data + done, static_cast<size_t>(len - done),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // Full, or an error: the system tells it once, so it is kept for the close that the
            // loop reports (the queued rest fails there too).
            if (n < 0 && errno != EAGAIN) NoteEnd(errno);
            break;
        }
    }
    if (done < len) Send(data + done, len - done);
    return done;
}

bool TTcpSocket::FlushQueue() {
    while (FOutPos < FOut.size()) {
        const ssize_t n = ::send(FFd.Get(), FOut.constData() + FOutPos,
                                 static_cast<size_t>(FOut.size() - FOutPos), MSG_NOSIGNAL);
        if (n > 0) {
            FOutPos += n;
            if (FGraceTimer && FGraceTimer->isActive())
                FGraceTimer->start(); // the peer still takes bytes
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        NoteEnd(errno);
        FOut = QByteArray();
        FOutPos = 0;
        return false;
    }
    FOut = QByteArray();
    FOutPos = 0;
    return true;
}

void TTcpSocket::WriteReady() {
    if (FState == TSocketState::wsConnecting) {
        ConnectDone();
        return;
    }
    if (FState != TSocketState::wsConnected) return;
    if (!FlushQueue()) {
        ConnectionEnded();
        return;
    }
    if (BufferedCount() != 0) return;
    SetWriting(false);
    if (FShutdownSendPending) {
        FShutdownSendPending = false;
        ::shutdown(FFd.Get(), SHUT_WR);
    }
    const quint64 gen = FGeneration;
    TriggerDataSent(0);
    if (gen != FGeneration || !FClosePending) return;
    if (Undelivered())
        AwaitDelivery();
    else
        ConnectionEnded();
}

void TTcpSocket::ShutDown(int how) {
    if (!HasConnection() || FState != TSocketState::wsConnected) return;
    if (how == 0) {
        // The input is dropped rather than shut: a real SHUT_RD would read as the peer's close.
        FReceiveShut = true;
        DropBuffered();
        return;
    }
    if (how == 2) {
        ::shutdown(FFd.Get(), SHUT_RDWR);
        return;
    }
    if (!FlushQueue()) {
        // The error is reported from the loop, as a failed send always is.
        LaterForThisConnection([](TTcpSocket* s) {
            if (s->IsConnected()) s->ConnectionEnded();
        });
        return;
    }
    if (BufferedCount() == 0) {
        ::shutdown(FFd.Get(), SHUT_WR);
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

void TTcpSocket::ConnectionEnded() {
    // Bytes that arrived with the close are still handed out before the close is reported.
    const quint64 gen = FGeneration;
    FPeerClosed = true;
    SetReading(false);
    SetWriting(false);
    while (HasConnection() && RcvdCount() > 0) {
        const qint64 before = RcvdCount();
        TriggerDataAvailable(0);
        if (gen != FGeneration || !HasConnection() || RcvdCount() >= before) break;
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

void TTcpSocket::PeerInputEnded() {
    // Bytes that came before the end are still handed out, then the end is told.
    const quint64 gen = FGeneration;
    FInputEnded = true;
    SetReading(false);
    while (HasConnection() && RcvdCount() > 0) {
        const qint64 before = RcvdCount();
        TriggerDataAvailable(0);
        if (gen != FGeneration || !HasConnection() || RcvdCount() >= before) break;
    }
    if (gen != FGeneration || !HasConnection()) return;
    TriggerInputEnded();
}

void TTcpSocket::ReleaseSocket() {
    ++FGeneration;
    if (FGraceTimer) FGraceTimer->stop();
    if (FDeliveryTimer) FDeliveryTimer->stop();
    // The notifiers let go of the descriptor before it is closed.
    SetReading(false);
    SetWriting(false);
    FFd.Reset();
    FIn = QByteArray();
    FInPos = 0;
    FOut = QByteArray();
    FOutPos = 0;
    FReadFull = false;
    FBulkReads = false;
    FClosePending = false;
    FShutdownSendPending = false;
    FReceiveShut = false;
    FInputEnded = false;
    FPeerClosed = false;
    FPeerIPv4 = 0;
    FPeerPort = 0;
    FLocalKnown = false;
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
        if (!FlushQueue()) {
            ConnectionEnded();
            return;
        }
        if (BufferedCount() == 0 && !Undelivered()) {
            FState = TSocketState::wsClosed;
            ReleaseSocket();
            if (!FClosedSignalled) {
                FClosedSignalled = true;
                TriggerSessionClosed(0);
            }
        } else {
            // The rest goes out from the loop, then the close is reported; nothing more is read.
            FClosePending = true;
            SetReading(false);
            StartCloseGrace();
            if (BufferedCount() > 0)
                SetWriting(true);
            else
                AwaitDelivery();
        }
        return;
    }
}

qint64 TTcpSocket::UnacknowledgedCount() const {
    if (!HasConnection() || FState != TSocketState::wsConnected) return 0;
    int n = 0;
    return ::ioctl(FFd.Get(), SIOCOUTQ, &n) == 0 && n > 0 ? n : 0;
}

bool TTcpSocket::LimitSystemSendBuffer(qint64 bytes) {
    if (!HasConnection() || bytes <= 0) return false;
    const int size = static_cast<int>(std::min<qint64>(bytes, std::numeric_limits<int>::max()));
    return ::setsockopt(FFd.Get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0;
}

bool TTcpSocket::Undelivered() const {
    return CloseAwaitsDelivery && UnacknowledgedCount() > 0;
}

void TTcpSocket::AwaitDelivery() {
    FDeliveryLeft = UnacknowledgedCount();
    FDeliveryPollMs = kDeliveryFirstPollMs;
    if (!FDeliveryTimer) {
        FDeliveryTimer = std::make_unique<QTimer>();
        FDeliveryTimer->setSingleShot(true);
        connect(FDeliveryTimer.get(), &QTimer::timeout, this, &TTcpSocket::DeliveryCheck);
    }
    FDeliveryTimer->start(FDeliveryPollMs);
}

void TTcpSocket::DeliveryCheck() {
    if (FState != TSocketState::wsConnected || !FClosePending) return;
    // A reset that came meanwhile is the outcome, whatever was acknowledged before it.
    int soError = 0;
    socklen_t len = sizeof soError;
    if (::getsockopt(FFd.Get(), SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError != 0) {
        NoteEnd(soError);
        ConnectionEnded();
        return;
    }
    const qint64 left = UnacknowledgedCount();
    if (left == 0) {
        ConnectionEnded();
        return;
    }
    if (left < FDeliveryLeft && FGraceTimer && FGraceTimer->isActive())
        FGraceTimer->start(); // the peer still takes bytes
    FDeliveryLeft = left;
    FDeliveryPollMs = std::min(FDeliveryPollMs * 2, kDeliveryLongestPollMs);
    FDeliveryTimer->start(FDeliveryPollMs);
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

void TTcpSocket::LearnLocalAddress() const {
    if (FLocalKnown || !FFd.Valid()) return;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(FFd.Get(), reinterpret_cast<sockaddr*>(&local), &len) != 0) return;
    FLocalIPv4 = ntohl(local.sin_addr.s_addr);
    FLocalPort = ntohs(local.sin_port);
    FLocalKnown = true;
}

QString TTcpSocket::GetPeerAddr() const {
    return HasConnection() ? IPv4Text(FPeerIPv4) : QString();
}
QString TTcpSocket::GetPeerPort() const {
    return HasConnection() ? QString::number(FPeerPort) : QString();
}
quint32 TTcpSocket::GetPeerIPv4() const {
    return HasConnection() ? FPeerIPv4 : 0;
}
QString TTcpSocket::GetXAddr() const {
    if (!FFd.Valid()) return Addr;
    LearnLocalAddress();
    return IPv4Text(FLocalIPv4);
}
quint16 TTcpSocket::LocalPortNumber() const {
    LearnLocalAddress();
    return FFd.Valid() ? FLocalPort : 0;
}
QString TTcpSocket::GetXPort() const {
    if (FFd.Valid()) return QString::number(LocalPortNumber());
    return Port;
}
qintptr TTcpSocket::Handle() const {
    return FFd.Get();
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
    SetAccepting(true);
    if (OnChangeState) OnChangeState(TSocketState::wsClosed, TSocketState::wsListening);
}

void TTcpSocketServer::Close() {
    if (!FListenFd.Valid()) return;
    SetAccepting(false);
    FListenFd.Reset();
    FListenPort = 0;
    if (OnChangeState && !FDestroying)
        OnChangeState(TSocketState::wsListening, TSocketState::wsClosed);
}

void TTcpSocketServer::SetAccepting(bool on) {
    WatchFd(FListenNotifier, QSocketNotifier::Read, FListenFd.Get(), on, this,
            &TTcpSocketServer::NewConnections);
}

void TTcpSocketServer::PauseAccepting() {
    SetAccepting(false);
    if (FAcceptRetryPending) return;
    FAcceptRetryPending = true;
    QTimer::singleShot(kAcceptRetryMs, this, [this] {
        FAcceptRetryPending = false;
        if (FListenFd.Valid()) SetAccepting(true);
    });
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
            PauseAccepting();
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
            // A connect handler that fails refuses the client.
            if (IsClient(raw)) raw->Abort();
            continue;
        }
        if (!IsClient(raw) || !raw->IsConnected() || raw->Closing()) continue;
        const auto greetingLine = [this, raw](const QString& text) {
            return (EncodeGreeting ? EncodeGreeting(raw, text) : EncodeCodePage(text, CP_ACP)) +
                   "\r\n";
        };
        if (MaxClients > 0 && MaxClients < ClientCount()) {
            raw->Banner = BannerTooBusy;
            const QByteArray line = greetingLine(BannerTooBusy);
            raw->SendNow(line.constData(), line.size());
            raw->Close();
        } else if (!raw->Banner.isEmpty()) {
            // Straight to the system: a greeting queued in the socket would leave a send
            // buffer block with every idle session.
            const QByteArray line = greetingLine(raw->Banner);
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
        // The client goes whatever its owner's handler raised: no session may stay half gone.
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
