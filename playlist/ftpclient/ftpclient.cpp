// The blocking FTP client: control connection, replies, passive data connections and the
// commands VYR uses.

#include "playlist/ftpclient/ftpclient.h"

#include "platform/codepage.h"

#include <QFile>
#include <QRegularExpression>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vyr {

namespace {

constexpr qint64 BlockSize = 64 * 1024;

// Windows-1252 for a server that does not speak UTF-8 (old Windows servers).
QString DecodeWire(const QByteArray& bytes) {
    if (platform::IsValidUtf8(bytes)) return QString::fromUtf8(bytes);
    return platform::DecodeCodePage(bytes, 1252);
}

QString SystemError(const char* what, int err) {
    return QString::fromLatin1(what) + QStringLiteral(": ") +
           QString::fromLocal8Bit(std::strerror(err));
}

// How often a waiting upload looks at what the server has taken.
constexpr std::chrono::milliseconds ProgressSlice{200};

// Bytes handed to the kernel that the peer has not acknowledged yet.
std::int64_t UnackedBytes(int fd) {
    int n = 0;
    return ::ioctl(fd, SIOCOUTQ, &n) == 0 && n > 0 ? n : 0;
}

// What of an upload has reached the server. The kernel takes megabytes into its send queue at
// once, so counting what was handed to it would show a slow upload as done long before it is;
// what the server acknowledged is what has left the machine. An upload counts as stalled only
// when nothing moved for the stall time, however long the whole takes.
class TSendGauge {
public:
    TSendGauge(int fd, std::chrono::milliseconds stall, std::function<void(std::int64_t)> onWork)
        : fFd(fd), fStall(stall), fOnWork(std::move(onWork)) {}
    void Handed(std::int64_t n) {
        fHanded += n;
        fLastMove = std::chrono::steady_clock::now();
    }
    // Reports what the server has by now when that changed; false once nothing moved for the
    // stall time.
    bool Look() {
        const auto now = std::chrono::steady_clock::now();
        const std::int64_t acked = fHanded - UnackedBytes(fFd);
        if (acked != fReported) {
            fReported = acked;
            fLastMove = now;
            if (fOnWork) fOnWork(acked);
        }
        return now - fLastMove <= fStall;
    }
    bool Drained() const { return UnackedBytes(fFd) == 0; }

private:
    int fFd;
    std::chrono::milliseconds fStall;
    std::function<void(std::int64_t)> fOnWork;
    std::int64_t fHanded = 0;
    std::int64_t fReported = -1;
    std::chrono::steady_clock::time_point fLastMove = std::chrono::steady_clock::now();
};

} // namespace

TFtpClient::TFtpClient() = default;

TFtpClient::~TFtpClient() {
    ResetControl();
}

bool TFtpClient::Connected() const {
    const int fd = FControl.load();
    if (fd < 0) return false;
    // A server that ended the session (idle time-out, shutdown) leaves our descriptor open until
    // the next command; that is no connection any more, so callers log in again instead of
    // failing on it.
    pollfd p{fd, POLLRDHUP, 0};
    return !(::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)));
}

void TFtpClient::Fail(const QString& message, int code) {
    throw EFtpError(message, code);
}

void TFtpClient::LostConnection(const QString& why) {
    ResetControl();
    throw EFtpError(why);
}

void TFtpClient::UploadRefused(const QString& why) {
    CloseData();
    if (FInterrupted.load()) LostConnection(QStringLiteral("Interrupted"));
    TReply r;
    try {
        r = ReadFinalReply();
    } catch (const EFtpError& e) {
        if (e.ReplyCode() != 0) throw; // 421: the server's own words
        LostConnection(why);
    }
    // Content with the upload although not all of it was sent: the connection is in step, but
    // the file is not whole.
    if (r.Code / 100 == 2) Fail(why);
    Fail(r.Text, r.Code);
}

bool TFtpClient::ControlReadable() {
    pollfd p{FControl.load(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && p.revents != 0;
}

void TFtpClient::CloseData() {
    std::lock_guard lock(FFdLock);
    if (FData >= 0) ::close(FData);
    FData = -1;
}

void TFtpClient::ResetControl() {
    CloseData();
    std::lock_guard lock(FFdLock);
    if (FControl >= 0) ::close(FControl);
    FControl = -1;
    FInBuf.clear();
}

void TFtpClient::Abort() {
    std::lock_guard lock(FFdLock);
    FAbort.store(true);
    if (FData >= 0) ::shutdown(FData, SHUT_RDWR);
}

void TFtpClient::Interrupt() {
    std::lock_guard lock(FFdLock);
    FInterrupted.store(true);
    FAbort.store(true);
    if (FData >= 0) ::shutdown(FData, SHUT_RDWR);
    if (FControl >= 0) ::shutdown(FControl, SHUT_RDWR);
}

bool TFtpClient::WaitFd(int fd, short events, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (FInterrupted.load()) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

int TFtpClient::OpenSocket(const QString& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const QByteArray h = host.toUtf8();
    const QByteArray p = QByteArray::number(port);
    if (host.isEmpty() || ::getaddrinfo(h.constData(), p.constData(), &hints, &found) != 0 ||
        !found)
        Fail(QStringLiteral("Unknown server address \"") + host + QStringLiteral("\""));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, &::freeaddrinfo);
    int lastErr = ETIMEDOUT;
    for (addrinfo* a = found; a; a = a->ai_next) {
        if (FInterrupted.load()) break;
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            lastErr = errno;
            continue;
        }
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            if (WaitFd(fd, POLLOUT, Timeouts.Connect)) {
                int err = 0;
                socklen_t len = sizeof(err);
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                rc = err == 0 ? 0 : -1;
                lastErr = err;
            } else {
                lastErr = ETIMEDOUT;
            }
        } else if (rc != 0) {
            lastErr = errno;
        }
        if (rc == 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            return fd;
        }
        ::close(fd);
    }
    if (FInterrupted.load()) Fail(QStringLiteral("Interrupted"));
    Fail(SystemError("Cannot connect", lastErr));
}

void TFtpClient::Connect() {
    // One more attempt after a network failure; a refused login is not retried.
    for (int attempt = 1;; ++attempt) {
        try {
            ConnectOnce();
            return;
        } catch (const EFtpError& e) {
            if (e.ReplyCode() != 0 || attempt >= 2 || FInterrupted.load()) throw;
        }
    }
}

void TFtpClient::ConnectOnce() {
    ResetControl();
    if (FInterrupted.load()) Fail(QStringLiteral("Interrupted"));
    const int fd = OpenSocket(Host, Port);
    {
        std::lock_guard lock(FFdLock);
        FControl = fd;
    }
    try {
        sockaddr_storage peer{};
        socklen_t len = sizeof(peer);
        char text[INET6_ADDRSTRLEN] = {};
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
            ::getnameinfo(reinterpret_cast<sockaddr*>(&peer), len, text, sizeof(text), nullptr, 0,
                          NI_NUMERICHOST) != 0)
            LostConnection(QStringLiteral("The connection to the server was lost"));
        FPeerAddr = QString::fromLatin1(text);

        const TReply greeting = ReadFinalReply(); // after "120 ready in a moment"
        if (greeting.Code / 100 != 2) Fail(greeting.Text, greeting.Code);
        FGreeting = greeting.Text.trimmed();

        TReply r = Command(QStringLiteral("USER"), UserName);
        if (r.Code / 100 == 3) r = Command(QStringLiteral("PASS"), Password);
        if (r.Code / 100 != 2) Fail(r.Text, r.Code);
        Expect('2', QStringLiteral("TYPE"), QStringLiteral("I"));
    } catch (...) {
        ResetControl();
        throw;
    }
}

void TFtpClient::Disconnect() {
    ResetControl();
}

void TFtpClient::Quit() {
    if (!Connected()) {
        ResetControl(); // a session the server ended still holds its descriptor
        return;
    }
    const auto saved = Timeouts.Reply;
    Timeouts.Reply = std::min(saved, std::chrono::milliseconds(5000));
    try {
        Command(QStringLiteral("QUIT"));
    } catch (const EFtpError&) {
        // The connection goes either way; a server that does not say goodbye changes nothing.
    }
    Timeouts.Reply = saved;
    ResetControl();
}

void TFtpClient::SendCommand(const QString& verb, const QString& arg) {
    // SECURITY: a line break or NUL inside an argument would let a name smuggle a second command
    // onto the control connection.
    for (QChar c : arg)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            Fail(QStringLiteral("A name holds a line break and cannot be sent to the server"));
    if (FInterrupted.load()) LostConnection(QStringLiteral("Interrupted"));
    if (!Connected()) Fail(QStringLiteral("Not connected to the FTP server"));
    QByteArray line = verb.toLatin1();
    if (!arg.isNull()) line += ' ' + arg.toUtf8();
    line += "\r\n";
    qsizetype sent = 0;
    while (sent < line.size()) {
        if (!WaitFd(FControl, POLLOUT, Timeouts.Reply))
            LostConnection(QStringLiteral("The server does not answer"));
        const ssize_t n = ::send(FControl, line.constData() + sent,
                                 static_cast<std::size_t>(line.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) LostConnection(QStringLiteral("The connection to the server was lost"));
        sent += n;
    }
}

QByteArray TFtpClient::ReadLine() {
    for (;;) {
        const qsizetype nl = FInBuf.indexOf('\n');
        if (nl >= 0) {
            QByteArray line = FInBuf.left(nl);
            FInBuf.remove(0, nl + 1);
            if (line.endsWith('\r')) line.chop(1);
            return line;
        }
        if (static_cast<std::size_t>(FInBuf.size()) > MaxReplyLineBytes)
            LostConnection(QStringLiteral("The server sent an overlong reply line"));
        if (!WaitFd(FControl, POLLIN, Timeouts.Reply))
            LostConnection(FInterrupted.load() ? QStringLiteral("Interrupted")
                                               : QStringLiteral("The server does not answer"));
        char buf[4096];
        const ssize_t n = ::recv(FControl, buf, sizeof(buf), 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) LostConnection(QStringLiteral("The server closed the connection"));
        FInBuf.append(buf, n);
    }
}

TFtpClient::TReply TFtpClient::ReadReply() {
    auto codeOf = [](const QByteArray& l) {
        if (l.size() < 3) return -1;
        for (int i = 0; i < 3; ++i)
            if (l[i] < '0' || l[i] > '9') return -1;
        if (l.size() > 3 && l[3] != ' ' && l[3] != '-') return -1;
        return (l[0] - '0') * 100 + (l[1] - '0') * 10 + (l[2] - '0');
    };
    QByteArray first = ReadLine();
    const int code = codeOf(first);
    if (code < 100) LostConnection(QStringLiteral("The server sent a garbled reply"));
    QStringList lines{DecodeWire(first)};
    if (first.size() > 3 && first[3] == '-') {
        // Lines up to the one that begins with the same code and a blank.
        for (;;) {
            if (lines.size() >= MaxReplyLines)
                LostConnection(QStringLiteral("The server sent an overlong reply"));
            const QByteArray l = ReadLine();
            lines << DecodeWire(l);
            if (codeOf(l) == code && (l.size() == 3 || l[3] == ' ')) break;
        }
    }
    FLastCode = code;
    FLastText = lines.join(QLatin1Char('\n'));
    // 421: the server is closing the connection.
    if (code == 421) {
        ResetControl();
        Fail(FLastText, code);
    }
    return {code, FLastText};
}

TFtpClient::TReply TFtpClient::ReadFinalReply() {
    // A 1xx reply only says that the answer is on its way; taking it as the answer would leave
    // every later command reading its predecessor's reply.
    for (int i = 0;; ++i) {
        TReply r = ReadReply();
        if (r.Code >= 200) return r;
        if (i >= MaxPreliminaryReplies)
            LostConnection(QStringLiteral("The server sent too many preliminary replies"));
    }
}

TFtpClient::TReply TFtpClient::Command(const QString& verb, const QString& arg) {
    SendCommand(verb, arg);
    return ReadFinalReply();
}

TFtpClient::TReply TFtpClient::StartTransfer(const QString& verb, const QString& arg) {
    SendCommand(verb, arg);
    const TReply start = ReadReply();
    if (start.Code / 100 != 1) Fail(start.Text, start.Code);
    return start;
}

TFtpClient::TReply TFtpClient::Expect(char firstDigit, const QString& verb, const QString& arg) {
    TReply r = Command(verb, arg);
    if (r.Code / 100 != firstDigit - '0') Fail(r.Text, r.Code);
    return r;
}

QString TFtpClient::CurrentDir() {
    const TReply r = Expect('2', QStringLiteral("PWD"));
    // 257 "dir" text, with a quote inside the name doubled.
    const qsizetype open = r.Text.indexOf(QLatin1Char('"'));
    if (open < 0) Fail(QStringLiteral("The server did not name its current directory"));
    QString dir;
    for (qsizetype i = open + 1; i < r.Text.size(); ++i) {
        if (r.Text[i] == QLatin1Char('"')) {
            if (i + 1 < r.Text.size() && r.Text[i + 1] == QLatin1Char('"')) {
                dir += QLatin1Char('"');
                ++i;
                continue;
            }
            return dir;
        }
        dir += r.Text[i];
    }
    Fail(QStringLiteral("The server did not name its current directory"));
}

void TFtpClient::ChangeDir(const QString& path) {
    Expect('2', QStringLiteral("CWD"), path);
}

void TFtpClient::MakeDir(const QString& name) {
    Expect('2', QStringLiteral("MKD"), name);
}

void TFtpClient::RemoveDir(const QString& name) {
    Expect('2', QStringLiteral("RMD"), name);
}

void TFtpClient::Delete(const QString& name) {
    Expect('2', QStringLiteral("DELE"), name);
}

void TFtpClient::Rename(const QString& from, const QString& to) {
    Expect('3', QStringLiteral("RNFR"), from);
    Expect('2', QStringLiteral("RNTO"), to);
}

std::int64_t TFtpClient::Size(const QString& name) {
    const TReply r = Command(QStringLiteral("SIZE"), name);
    if (r.Code == 550) return -1;
    if (r.Code != 213) Fail(r.Text, r.Code);
    bool ok = false;
    const std::int64_t size = r.Text.mid(4).trimmed().toLongLong(&ok);
    if (!ok || size < 0) Fail(QStringLiteral("The server sent a garbled size: ") + r.Text);
    return size;
}

int TFtpClient::OpenPassive() {
    const TReply r = Expect('2', QStringLiteral("PASV"));
    static const QRegularExpression numbers(
        QStringLiteral("(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3})"));
    const QRegularExpressionMatch m = numbers.match(r.Text.mid(4));
    if (r.Code != 227 || !m.hasMatch())
        Fail(QStringLiteral("The server sent a garbled passive reply: ") + r.Text);
    const int hi = m.captured(5).toInt(), lo = m.captured(6).toInt();
    const int port = hi * 256 + lo;
    if (hi > 255 || lo > 255 || port == 0)
        Fail(QStringLiteral("The server sent a garbled passive reply: ") + r.Text);
    // SECURITY: the data connection goes to the server of the control connection, whatever
    // address the reply names, so a server cannot send the client's connections elsewhere.
    const int fd = OpenSocket(FPeerAddr, static_cast<std::uint16_t>(port));
    std::lock_guard lock(FFdLock);
    FData = fd;
    return fd;
}

std::vector<TFtpListItem> TFtpClient::List() {
    const int fd = OpenPassive();
    try {
        StartTransfer(QStringLiteral("LIST"));
        QByteArray data;
        char buf[16384];
        for (;;) {
            if (!WaitFd(fd, POLLIN, Timeouts.Reply))
                LostConnection(QStringLiteral("The server does not answer"));
            const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n < 0) LostConnection(QStringLiteral("The listing connection was lost"));
            if (n == 0) break;
            if (data.size() + n > MaxListingBytes)
                LostConnection(QStringLiteral("The server sent an overlong listing"));
            data.append(buf, n);
        }
        CloseData();
        const TReply done = ReadFinalReply();
        if (done.Code / 100 != 2) Fail(done.Text, done.Code);

        const QDate today = QDate::currentDate();
        std::vector<TFtpListItem> items;
        for (const QByteArray& l : data.split('\n'))
            if (auto item = ParseFtpListLine(DecodeWire(l), today))
                items.push_back(std::move(*item));
        return items;
    } catch (...) {
        CloseData();
        throw;
    }
}

void TFtpClient::Put(const QString& localPath, const QString& remoteName) {
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("Cannot read the file \"") + localPath + QStringLiteral("\""));
    FAbort.store(false);
    const std::int64_t total = file.size();
    if (OnWorkBegin) OnWorkBegin(total);
    const int fd = OpenPassive();
    try {
        StartTransfer(QStringLiteral("STOR"), remoteName);
        TSendGauge gauge(fd, Timeouts.Reply, [this](std::int64_t done) {
            if (OnWork && !FAbort.load()) OnWork(done);
        });
        const auto slice = std::min(ProgressSlice, Timeouts.Reply);
        QByteArray block;
        for (;;) {
            if (FAbort.load()) break;
            block = file.read(BlockSize);
            if (block.isEmpty()) {
                if (file.error() != QFileDevice::NoError)
                    Fail(QStringLiteral("Cannot read the file \"") + localPath +
                         QStringLiteral("\""));
                break;
            }
            qsizetype sent = 0;
            while (sent < block.size() && !FAbort.load()) {
                if (!WaitFd(fd, POLLOUT, slice)) {
                    if (FAbort.load()) break;
                    if (ControlReadable())
                        UploadRefused(QStringLiteral("The server does not take the upload"));
                    if (!gauge.Look())
                        LostConnection(QStringLiteral("The server does not take the upload"));
                    continue;
                }
                const ssize_t n =
                    ::send(fd, block.constData() + sent,
                           static_cast<std::size_t>(block.size() - sent), MSG_NOSIGNAL);
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                if (n <= 0) {
                    if (FAbort.load()) break;
                    UploadRefused(QStringLiteral("The upload connection was lost"));
                }
                sent += n;
                gauge.Handed(n);
            }
            if (!FAbort.load()) gauge.Look();
        }
        // On a slow link much of the file may still wait in the send queue here. The server's
        // final reply comes only after the last byte, so the wait lasts as long as the data
        // still drains; an early reply (a refusal) ends it.
        while (!FAbort.load() && !gauge.Drained()) {
            pollfd p[2] = {{fd, 0, 0}, {FControl.load(), POLLIN, 0}};
            const int n = ::poll(p, 2, static_cast<int>(slice.count()));
            if (n < 0 && errno != EINTR) LostConnection(SystemError("poll", errno));
            if (FAbort.load()) break;
            if (p[1].revents) break;
            if (p[0].revents & (POLLERR | POLLHUP))
                UploadRefused(QStringLiteral("The upload connection was lost"));
            if (!gauge.Look())
                LostConnection(QStringLiteral("The server does not take the upload"));
        }
        if (!FAbort.load()) gauge.Look();
        CloseData();
        if (FAbort.load()) {
            if (FInterrupted.load()) LostConnection(QStringLiteral("Interrupted"));
            // The server answers the transfer (426, or 226 when it had ended) and then ABOR (225
            // or 226); anything else leaves the connection out of step, so it is dropped.
            try {
                SendCommand(QStringLiteral("ABOR"));
                for (int i = 0; i < 2; ++i) {
                    const TReply r = ReadFinalReply();
                    if (r.Code == 225 || (i == 1 && r.Code / 100 == 2)) break;
                    if (r.Code / 100 != 2 && r.Code / 100 != 4) {
                        ResetControl();
                        break;
                    }
                }
            } catch (const EFtpError&) {
                ResetControl();
            }
            Fail(QStringLiteral("Transfer aborted"));
        }
        const TReply end = ReadFinalReply();
        if (end.Code / 100 != 2) Fail(end.Text, end.Code);
    } catch (...) {
        CloseData();
        throw;
    }
}

} // namespace vyr
