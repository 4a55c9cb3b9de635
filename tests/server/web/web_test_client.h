#pragma once
// A small HTTP/1.1 client over plain sockets for the web administration tests: whole requests
// from a chosen loopback address, and the raw connections an attacker opens (partial requests,
// drips, floods). Every socket has receive and send time-outs, so a test never hangs.

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace webtest {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Owns one socket descriptor.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd(fd) {}
    ~Socket() { Close(); }
    Socket(Socket&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            Close();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int Fd() const { return fd; }
    bool Valid() const { return fd >= 0; }
    void Close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    // Sends everything; false when the peer refused or closed.
    bool SendAll(const std::string& data) const {
        size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            sent += size_t(n);
        }
        return true;
    }

    // Waits up to the time for the peer to close (or reset) the connection; bytes that come
    // first are read and dropped.
    bool ClosedWithin(std::chrono::milliseconds wait) const {
        const auto end = std::chrono::steady_clock::now() + wait;
        char buffer[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() < 0) return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return true;
        }
    }

    // True when bytes or the end of the connection are waiting to be read now.
    bool Readable() const {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

private:
    int fd = -1;
};

// A TCP connection from the local address to 127.0.0.1 and the port; invalid when refused.
inline Socket Connect(int port, const char* from = "127.0.0.1", int timeoutSeconds = 60) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.Valid()) return s;
    timeval t{timeoutSeconds, 0};
    ::setsockopt(s.Fd(), SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    ::setsockopt(s.Fd(), SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s.Fd(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(s.Fd(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        s.Close();
    return s;
}

inline std::string UrlEncode(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

inline std::string FormBody(const Fields& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body += '&';
        body += UrlEncode(name) + '=' + UrlEncode(value);
    }
    return body;
}

struct Response {
    int status = 0;                                  // 0: no complete answer came
    std::multimap<std::string, std::string> headers; // names in lower case
    std::string body;

    std::string Header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Reads one answer whose length the Content-Length header gives; bytes read beyond it stay in
// `data` for the next answer on the connection.
inline Response ReadResponse(const Socket& s, std::string& data) {
    Response r;
    char buffer[16384];
    size_t headEnd = std::string::npos;
    size_t length = 0;
    for (;;) {
        if (headEnd == std::string::npos) {
            headEnd = data.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const std::string head = data.substr(0, headEnd);
                size_t at = head.find("\r\n");
                const std::string statusLine = head.substr(0, at);
                if (statusLine.size() >= 12) r.status = std::atoi(statusLine.c_str() + 9);
                while (at != std::string::npos && at < head.size()) {
                    const size_t next = head.find("\r\n", at + 2);
                    const std::string line = head.substr(at + 2, next - at - 2);
                    at = next;
                    const size_t colon = line.find(':');
                    if (colon == std::string::npos) continue;
                    std::string name = line.substr(0, colon);
                    for (char& c : name) c = char(tolower(static_cast<unsigned char>(c)));
                    r.headers.emplace(name, line.substr(line.find_first_not_of(' ', colon + 1)));
                }
                length = size_t(std::atoll(r.Header("content-length").c_str()));
            }
        }
        if (headEnd != std::string::npos && data.size() >= headEnd + 4 + length) {
            r.body = data.substr(headEnd + 4, length);
            data.erase(0, headEnd + 4 + length);
            return r;
        }
        const ssize_t n = ::recv(s.Fd(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            r.status = 0;
            return r;
        }
        data.append(buffer, size_t(n));
    }
}

inline Response ReadResponse(const Socket& s) {
    std::string data;
    return ReadResponse(s, data);
}

// The text of a request; a body gets its length. The Host is 127.0.0.1 unless the headers
// give one.
inline std::string RequestText(const std::string& method, const std::string& path,
                               const std::vector<std::string>& headers = {},
                               const std::string& body = {}) {
    const bool hostGiven = std::any_of(headers.begin(), headers.end(), [](const std::string& h) {
        return strncasecmp(h.c_str(), "Host:", 5) == 0;
    });
    std::string text = method + " " + path + " HTTP/1.1\r\n";
    if (!hostGiven) text += "Host: 127.0.0.1\r\n";
    for (const std::string& h : headers) text += h + "\r\n";
    if (method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

// One request on its own connection.
inline Response Request(int port, const std::string& method, const std::string& path,
                        const std::vector<std::string>& headers = {}, const std::string& body = {},
                        const char* from = "127.0.0.1") {
    const Socket s = Connect(port, from);
    if (!s.Valid() || !s.SendAll(RequestText(method, path, headers, body))) return {};
    return ReadResponse(s);
}

inline Response PostForm(int port, const Fields& fields, const std::string& cookie = {},
                         const char* from = "127.0.0.1") {
    std::vector<std::string> headers{"Content-Type: application/x-www-form-urlencoded"};
    if (!cookie.empty()) headers.push_back("Cookie: " + cookie);
    return Request(port, "POST", "/", headers, FormBody(fields), from);
}

// Raises the soft limit of open descriptors to the hard one, for tests that hold many sockets.
inline void RaiseDescriptorLimit() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
}

inline bool Has(const std::string& page, const std::string& text) {
    return page.find(text) != std::string::npos;
}

} // namespace webtest
