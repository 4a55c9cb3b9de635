#pragma once
// Servers for the FTP client and model tests: ftp-fixture as a child process on a port the system
// picks, and a scripted fake server in a thread for exact command sequences and odd replies.

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ftptest {

// ftp-fixture serving root on 127.0.0.1 with the account test/test; paths are shown from the
// root as "/", as the players and VYR see them.
class TFixtureProcess {
public:
    // extraArgs: further options of ftp-fixture, such as "--idle-timeout" and its seconds.
    explicit TFixtureProcess(const std::string& root,
                             const std::vector<std::string>& extraArgs = {}) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
        const std::string exe = FTP_FIXTURE_PATH;
        std::vector<std::string> args = {exe, "--root", root, "--port", "0", "--hide-path"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&FPid, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) FPid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        // The first line is "port N".
        std::string line;
        char c;
        pollfd p{out[0], POLLIN, 0};
        while (FPid > 0 && line.size() < 100 && ::poll(&p, 1, 30000) > 0 &&
               ::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        FOut = out[0];
        if (line.rfind("port ", 0) == 0)
            Port = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
    }
    ~TFixtureProcess() {
        if (FPid > 0) {
            ::kill(FPid, SIGTERM);
            int status = 0;
            ::waitpid(FPid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ftp-fixture ended badly";
        }
        if (FOut >= 0) ::close(FOut);
    }
    TFixtureProcess(const TFixtureProcess&) = delete;
    TFixtureProcess& operator=(const TFixtureProcess&) = delete;
    // The server's writes into a file fail past this many bytes, as on a full disk (the file
    // size limit of its process). The test program ignores SIGXFSZ before the server starts, so
    // that the server inherits that and its write fails instead of ending it.
    bool LimitFileSize(std::uint64_t bytes) {
        const rlimit limit{bytes, bytes};
        return FPid > 0 && ::prlimit(FPid, RLIMIT_FSIZE, &limit, nullptr) == 0;
    }
    std::uint16_t Port = 0;

private:
    pid_t FPid = -1;
    int FOut = -1;
};

// A listening socket on 127.0.0.1 with a port the system picks. rcvbuf: the receive buffer of the
// connections it accepts (a slow link), 0 for the system's.
inline int Listen(std::uint16_t& port, int rcvbuf = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(fd, 4);
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// One accepted connection of the fake server, with generous time-outs so a broken client fails the
// test instead of hanging it.
class TConn {
public:
    explicit TConn(int fd) : FFd(fd) {
        timeval tv{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    ~TConn() { Close(); }
    TConn(const TConn&) = delete;
    TConn& operator=(const TConn&) = delete;
    void Close() {
        if (FFd >= 0) ::close(FFd);
        FFd = -1;
    }
    void Send(const std::string& s) { ::send(FFd, s.data(), s.size(), MSG_NOSIGNAL); }
    // One command line without CR LF; empty when the client closed or went quiet.
    std::string ReadLine() {
        std::string line;
        char c;
        while (::recv(FFd, &c, 1, 0) == 1) {
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            line += c;
        }
        return line;
    }
    // One receive call: the bytes read, 0 when the client closed, -1 on a failure or time-out.
    ssize_t Recv(char* buf, std::size_t size) { return ::recv(FFd, buf, size, 0); }
    // Everything until the client closes.
    std::string ReadAll() {
        std::string all;
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(FFd, buf, sizeof(buf), 0)) > 0)
            all.append(buf, static_cast<std::size_t>(n));
        return all;
    }

private:
    int FFd;
};

// Runs script with the first accepted connection in a thread; Received() holds every line the
// script read with Expect.
class TScriptServer {
public:
    using TScript = std::function<void(TScriptServer&, TConn&)>;
    explicit TScriptServer(TScript script) {
        FListen = Listen(Port);
        FThread = std::thread([this, script = std::move(script)] {
            pollfd p{FListen, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) return;
            TConn conn(::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC));
            script(*this, conn);
        });
    }
    ~TScriptServer() {
        FThread.join();
        ::close(FListen);
    }
    // Reads the next command line and records it.
    std::string Read(TConn& c) {
        std::string l = c.ReadLine();
        std::lock_guard lock(FLock);
        FReceived.push_back(l);
        return l;
    }
    // Reads a command and answers it.
    void Answer(TConn& c, const std::string& reply) {
        Read(c);
        c.Send(reply);
    }
    // Greeting, USER, PASS, TYPE I.
    void Login(TConn& c) {
        c.Send("220 fake\r\n");
        Answer(c, "331 Password required\r\n");
        Answer(c, "230 Logged in\r\n");
        Answer(c, "200 Type set to I\r\n");
    }
    // Answers PASV with the given address text and accepts the data connection (with the given
    // receive buffer, 0 for the system's).
    int Passive(TConn& c, const std::string& addrText = "127,0,0,1", int rcvbuf = 0) {
        std::uint16_t port = 0;
        const int l = Listen(port, rcvbuf);
        Answer(c, "227 Entering Passive Mode (" + addrText + "," + std::to_string(port / 256) +
                      "," + std::to_string(port % 256) + ")\r\n");
        pollfd p{l, POLLIN, 0};
        int fd = -1;
        if (::poll(&p, 1, 20000) > 0) fd = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(l);
        return fd;
    }
    // The next connection after the first (a client that logs in again); null when none comes.
    std::unique_ptr<TConn> Accept() {
        pollfd p{FListen, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return nullptr;
        return std::make_unique<TConn>(::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC));
    }
    std::vector<std::string> Received() {
        std::lock_guard lock(FLock);
        return FReceived;
    }
    std::uint16_t Port = 0;

private:
    int FListen = -1;
    std::mutex FLock;
    std::vector<std::string> FReceived;
    std::thread FThread;
};

} // namespace ftptest
