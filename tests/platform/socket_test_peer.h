#pragma once
// Plain client sockets of a socket-layer or engine test on 127.0.0.1, and a listener of the
// socket layer on a port the system picks.

#include "platform/tcpsocket.h"
#include "tests/platform/epoll_test_app.h"

#include <QString>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace sockettest {

// Listens on 127.0.0.1 at a port the system picks.
inline void ListenOnLoopback(platform::TTcpSocket& listener) {
    listener.Addr = QStringLiteral("127.0.0.1");
    listener.Port = QStringLiteral("0");
    listener.Listen();
}

// A blocking client connected to 127.0.0.1:port; the connect returns once the connection
// waits in the listener's backlog.
inline platform::TSocketFd ConnectTo(quint16 port, int rcvbuf = 0) {
    platform::TSocketFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (rcvbuf > 0) ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
    return fd;
}

// Reads what is there without waiting: bytes appended to out; false once the peer is gone.
inline bool ReadSome(const platform::TSocketFd& fd, std::string& out) {
    char buf[65536];
    const ssize_t n = ::recv(fd.Get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

// A client on a plain socket that sends lines and reads reply lines; the event loop runs while it
// waits for them.
class RawClient {
public:
    // The kernel completes a loopback connect from the backlog, before the server accepts.
    explicit RawClient(quint16 port) : FFd(ConnectTo(port)) {
        if (!FFd.Valid()) return;
        const int one = 1;
        ::setsockopt(FFd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::fcntl(FFd.Get(), F_SETFL, ::fcntl(FFd.Get(), F_GETFL) | O_NONBLOCK);
    }

    bool Ok() const { return FFd.Valid(); }
    int Fd() const { return FFd.Get(); }
    quint16 LocalPort() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (!FFd.Valid() || ::getsockname(FFd.Get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return 0;
        return ntohs(a.sin_port);
    }
    void Close() { FFd.Reset(); }
    void Send(const std::string& s) const {
        size_t done = 0;
        while (done < s.size()) {
            const ssize_t n = ::send(FFd.Get(), s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            } else {
                platformtest::App().processEvents(QEventLoop::AllEvents, 5);
            }
        }
    }
    // The next reply line without CR LF; empty on time-out or close.
    std::string Line() {
        std::string line;
        platformtest::PumpUntil([&] {
            const size_t lf = FBuf.find('\n');
            if (lf != std::string::npos) {
                line = FBuf.substr(0, lf);
                FBuf.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return true;
            }
            char b[4096];
            const ssize_t n = ::recv(FFd.Get(), b, sizeof b, 0);
            if (n > 0) FBuf.append(b, static_cast<size_t>(n));
            return n == 0; // closed
        });
        return line;
    }
    std::string Cmd(const std::string& line) {
        Send(line + "\r\n");
        return Line();
    }

private:
    platform::TSocketFd FFd;
    std::string FBuf;
};

} // namespace sockettest
