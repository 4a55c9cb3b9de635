#pragma once
// Plain client sockets of a socket-layer test on 127.0.0.1, and a listener of the socket layer
// on a port the system picks.

#include "platform/tcpsocket.h"

#include <QString>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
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

} // namespace sockettest
