/*
 * Keeps one running copy of a program per user and instance name. Loaded opens a lock file in the
 * runtime folder and asks for an exclusive flock without waiting; if the file cannot be opened or
 * the lock is held, Exists becomes true and OnExists runs. The process that gets the lock keeps
 * the descriptor for the object's whole life and listens on a user-only local socket. There it
 * serves a few peers at a time, each on a timer, and a peer that sends the activate line makes it
 * raise Window and call OnActivate. ActivateOther is the sending side, and both sides build their
 * file names through RuntimeFolder and SafeName so they meet.
 */
#include "components/controls/Zeph_processlimit.h"

#include "components/controls/Zeph_windows.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The whole request, newline included; the server compares exactly this many bytes and nothing
// else.
const QByteArray kActivate = QByteArrayLiteral("activate\n");
// A peer gets this long to send its request, and only so many peers are served at once.
constexpr int kPeerTimeoutMs = 5000;
constexpr int kMaxPeers = 4;

// XDG_RUNTIME_DIR when it is set and exists, otherwise Qt's runtime location; the holder and a
// later start must resolve the same folder to find each other.
QString RuntimeFolder() {
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && QDir(xdg).exists()) return xdg;
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

// Only ASCII letters and digits plus '.', '_' and '-' survive, so a name cannot reach outside the
// folder; "my app/1" becomes "my_app_1" and non-ASCII letters also become '_'. An empty name falls
// back to the default.
QString SafeName(const QString& instance) {
    QString name = instance;
    for (QChar& c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'.' && c != u'_' && c != u'-')
            c = u'_';
    return name.isEmpty() ? QStringLiteral("SingleInstance") : name;
}

} // namespace

TZeph_processlimit::TZeph_processlimit(QObject* owner) : QObject(owner) {
    Version = QStringLiteral("1.0");
}

// Closing the descriptor is what releases the flock; the server goes first.
TZeph_processlimit::~TZeph_processlimit() {
    FServer.reset();
    if (FLockFd >= 0) ::close(FLockFd);
}

QString TZeph_processlimit::LockPath(const QString& instance) {
    return RuntimeFolder() + QLatin1Char('/') + SafeName(instance) + QStringLiteral(".lock");
}

QString TZeph_processlimit::SocketPath(const QString& instance) {
    return RuntimeFolder() + QLatin1Char('/') + SafeName(instance) + QStringLiteral(".sock");
}

void TZeph_processlimit::Loaded() {
    // Once the lock is held a second call does nothing; after a failed call FLockFd is still -1,
    // so a later call tries again.
    if (FLockFd >= 0) return;
    const QByteArray path = QFile::encodeName(LockPath(Instance));
    // O_NOFOLLOW refuses a symlink at the lock path, O_CLOEXEC keeps started child processes from
    // inheriting the descriptor and with it the lock, and 0600 keeps the file private to the user.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        FExists = true; // as when the lock cannot be made at all
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        FExists = true;
    } else {
        // The kept descriptor holds the lock; the system drops it when the process ends, even by a
        // crash.
        FLockFd = fd;
        Listen();
    }
    if (FExists && OnExists) OnExists(this);
}

void TZeph_processlimit::Listen() {
    FServer = std::make_unique<QLocalServer>();
    // Only the same user may connect to the socket.
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = SocketPath(Instance);
    // Only the lock holder listens, so a socket file left here belongs to a holder that died.
    QLocalServer::removeServer(name);
    // If listening fails the lock is still held, but no later start can deliver "activate".
    if (!FServer->listen(name)) return;
    connect(FServer.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = FServer->nextPendingConnection()) {
            // Peers beyond kMaxPeers are dropped at once and not counted; FClients counts only
            // accepted peers and goes down again on their disconnect.
            if (FClients >= kMaxPeers) {
                peer->abort();
                peer->deleteLater();
                continue;
            }
            ++FClients;
            // Parented to the peer, so the timer goes away with it; a peer that stays silent for
            // kPeerTimeoutMs is aborted.
            auto* timer = new QTimer(peer);
            timer->setSingleShot(true);
            connect(timer, &QTimer::timeout, peer, &QLocalSocket::abort);
            timer->start(kPeerTimeoutMs);
            connect(peer, &QLocalSocket::disconnected, this, [this, peer] {
                --FClients;
                peer->deleteLater();
            });
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                // The request may arrive in pieces, so nothing is read until all of its bytes are
                // there; any other first bytes are read, found unequal and the peer is sent away
                // without activating.
                if (peer->bytesAvailable() < kActivate.size()) return;
                const bool asked = peer->read(kActivate.size()) == kActivate;
                peer->disconnectFromServer();
                if (asked) Activate();
            });
        }
    });
}

void TZeph_processlimit::Activate() {
    if (!Window.isNull()) BringWindowToFront(Window);
    if (OnActivate) OnActivate(this);
}

// Each wait may take the full timeoutMs, so the call can block up to about three times it. True
// means the bytes were written, not that the holder acted on them.
bool TZeph_processlimit::ActivateOther(int timeoutMs) const {
    QLocalSocket socket;
    socket.connectToServer(SocketPath(Instance));
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(kActivate);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    socket.disconnectFromServer();
    // Waits only when the disconnect did not finish at once.
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
    return true;
}
