#pragma once
// A relay between an FTP client and a real server on 127.0.0.1, for tests that need the server to
// misbehave like a poor link or a strict server: the control connections pass through as they
// are, except that each passive reply is rewritten to a data port of the relay's own, so that the
// data connections pass through it too. The test can then
// - close every control connection, as a server does after its idle time-out;
// - cut the next upload's data connection after some bytes;
// - let uploads through slowly, from a small receive buffer (a slow link);
// - hold the server's replies back for a while (a server slow to answer);
// - go away: reset every connection and refuse new ones until it comes back;
// - reset the control connection when the client sends a given command.

#include "ftp_test_servers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ftptest {

class TFtpRelay {
public:
    explicit TFtpRelay(std::uint16_t serverPort) : FServerPort(serverPort) {
        FListen = Listen(Port);
        if (::pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0) FWake[0] = FWake[1] = -1;
        FThread = std::thread([this] { Loop(); });
    }
    ~TFtpRelay() {
        FQuit = true;
        Wake();
        FThread.join();
        for (TPipe& p : FPipes) p.Close();
        for (TPassive& l : FPassive) ::close(l.listen);
        ::close(FListen);
        for (int fd : FWake)
            if (fd >= 0) ::close(fd);
    }
    TFtpRelay(const TFtpRelay&) = delete;
    TFtpRelay& operator=(const TFtpRelay&) = delete;

    // Closes every control connection with "421 Timeout.", as a server ends idle sessions.
    void DropControl() {
        FDropControl = true;
        Wake();
    }
    // The next upload's data connection is cut (reset) once this many bytes went through.
    void CutNextUploadAfter(std::int64_t bytes) {
        FCutAfter = bytes;
        Wake();
    }
    // Uploads pass at this many bytes a second through a small receive buffer; 0: at full speed.
    void SetUploadRate(std::int64_t bytesPerSecond) {
        FUploadRate = bytesPerSecond;
        Wake();
    }
    // While held, the server's replies wait in the relay (a server that is slow to answer).
    void HoldReplies(bool hold) {
        FHoldReplies = hold;
        Wake();
    }
    // While refusing, every connection is reset and new ones are reset as soon as they come (a
    // server that has gone away); afterwards connections pass again.
    void SetRefusing(bool refusing) {
        FRefusing = refusing;
        if (refusing) FResetAll = true;
        Wake();
    }
    // The next time a client sends this command (verb only, e.g. "MKD"), its control connection
    // and the server's are reset instead of passing it on.
    void ResetOnCommand(const std::string& verb) {
        std::lock_guard l(FVerbLock);
        FResetVerb = verb;
    }
    // Bytes of uploads that reached the server so far.
    std::int64_t UploadedBytes() const { return FUploaded.load(); }
    // Control connections the relay has accepted so far (each login is one).
    int Sessions() const { return FSessions.load(); }

    std::uint16_t Port = 0;

private:
    struct TPipe {
        int client = -1, server = -1;
        bool control = false;
        bool clientEof = false, serverEof = false;
        std::string fromServer;     // control: a reply line not yet complete
        std::string fromClient;     // control: a command line not yet complete
        std::int64_t cutAfter = -1; // data: reset after this many upload bytes (0: never; -1:
                                    // not decided before the first upload byte)
        std::int64_t up = 0;        // data: upload bytes passed on
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        void Close() {
            if (client >= 0) ::close(client);
            if (server >= 0) ::close(server);
            client = server = -1;
        }
        bool Closed() const { return client < 0; }
    };
    struct TPassive {
        int listen = -1;
        std::uint16_t serverPort = 0;
    };

    void Wake() {
        if (FWake[1] >= 0) [[maybe_unused]]
            auto n = ::write(FWake[1], "x", 1);
    }

    static int ConnectLocal(std::uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    static void SendAll(int fd, const char* data, std::size_t size) {
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    static void Reset(int fd) {
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    }

    // A passive reply of the server names a port of the relay's own instead.
    std::string Rewrite(const std::string& line) {
        unsigned h[6];
        const std::size_t open = line.find('(');
        if (line.rfind("227", 0) != 0 || open == std::string::npos ||
            std::sscanf(line.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &h[0], &h[1], &h[2], &h[3],
                        &h[4], &h[5]) != 6)
            return line;
        TPassive p;
        p.serverPort = static_cast<std::uint16_t>(h[4] * 256 + h[5]);
        std::uint16_t port = 0;
        const int rate = static_cast<int>(FUploadRate.load());
        p.listen = Listen(port, rate > 0 ? 16 * 1024 : 0);
        FPassive.push_back(p);
        return "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," +
               std::to_string(port % 256) + ").\r\n";
    }

    // Upload bytes the pipe may pass now (a slow link lets them through at its rate).
    std::int64_t Allowance(const TPipe& p) const {
        const std::int64_t rate = FUploadRate.load();
        if (p.control || rate <= 0) return 1 << 30;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - p.start)
                            .count();
        return rate * ms / 1000 - p.up;
    }

    // Moves what one side has to the other.
    void Pass(TPipe& p, bool fromClient) {
        char buf[16384];
        std::size_t want = sizeof(buf);
        if (fromClient) {
            const std::int64_t allowed = Allowance(p);
            if (allowed <= 0) return;
            want = std::min<std::size_t>(want, static_cast<std::size_t>(allowed));
        }
        const int from = fromClient ? p.client : p.server;
        const int to = fromClient ? p.server : p.client;
        const ssize_t n = ::recv(from, buf, want, 0);
        if (n <= 0) {
            if (p.control) {
                p.Close();
                return;
            }
            (fromClient ? p.clientEof : p.serverEof) = true;
            ::shutdown(to, SHUT_WR);
            if (p.clientEof && p.serverEof) p.Close();
            return;
        }
        if (p.control && fromClient) {
            p.fromClient.append(buf, static_cast<std::size_t>(n));
            for (std::size_t nl; (nl = p.fromClient.find('\n')) != std::string::npos;) {
                const std::string line = p.fromClient.substr(0, nl + 1);
                p.fromClient.erase(0, nl + 1);
                if (TakeResetVerb(line)) {
                    Reset(p.client);
                    Reset(p.server);
                    p.Close();
                    return;
                }
                SendAll(to, line.data(), line.size());
            }
            return;
        }
        if (p.control && !fromClient) {
            p.fromServer.append(buf, static_cast<std::size_t>(n));
            for (std::size_t nl; (nl = p.fromServer.find('\n')) != std::string::npos;) {
                const std::string line = Rewrite(p.fromServer.substr(0, nl + 1));
                p.fromServer.erase(0, nl + 1);
                SendAll(to, line.data(), line.size());
            }
            return;
        }
        // The cut belongs to the first connection that carries an upload, not to a listing.
        if (fromClient && !p.control && p.cutAfter < 0) p.cutAfter = FCutAfter.exchange(0);
        SendAll(to, buf, static_cast<std::size_t>(n));
        if (fromClient && !p.control) {
            p.up += n;
            FUploaded += n;
            if (p.cutAfter > 0 && p.up >= p.cutAfter) {
                Reset(p.client);
                Reset(p.server);
                p.Close();
            }
        }
    }

    // True once for the first command line with the verb given to ResetOnCommand.
    bool TakeResetVerb(const std::string& line) {
        std::lock_guard l(FVerbLock);
        if (FResetVerb.empty() || line.rfind(FResetVerb, 0) != 0) return false;
        const char after = line.size() > FResetVerb.size() ? line[FResetVerb.size()] : '\n';
        if (after != ' ' && after != '\r' && after != '\n') return false;
        FResetVerb.clear();
        return true;
    }

    void Loop() {
        while (!FQuit) {
            if (FResetAll.exchange(false)) {
                for (TPipe& p : FPipes) {
                    if (p.Closed()) continue;
                    Reset(p.client);
                    Reset(p.server);
                    p.Close();
                }
            }
            if (FDropControl.exchange(false)) {
                for (TPipe& p : FPipes) {
                    if (!p.control || p.Closed()) continue;
                    SendAll(p.client, "421 Timeout.\r\n", 14);
                    p.Close();
                }
            }
            FPipes.remove_if([](const TPipe& p) { return p.Closed(); });

            std::vector<pollfd> fds{{FWake[0], POLLIN, 0}, {FListen, POLLIN, 0}};
            for (const TPassive& l : FPassive) fds.push_back({l.listen, POLLIN, 0});
            std::vector<std::pair<TPipe*, std::size_t>> polled; // pipe, index of its client fd
            for (TPipe& p : FPipes) {
                // A slow link does not look at the client's data before it may pass more.
                const bool clientWanted = !p.clientEof && Allowance(p) > 0;
                polled.emplace_back(&p, fds.size());
                fds.push_back({p.client, static_cast<short>(clientWanted ? POLLIN : 0), 0});
                const bool serverWanted = !p.serverEof && !(p.control && FHoldReplies.load());
                fds.push_back({p.server, static_cast<short>(serverWanted ? POLLIN : 0), 0});
            }
            if (::poll(fds.data(), fds.size(), 10) < 0) continue;
            if (fds[0].revents) {
                char drain[64];
                while (::read(FWake[0], drain, sizeof(drain)) > 0) {
                }
            }
            for (const auto& [p, i] : polled) {
                if (!p->Closed() && !p->clientEof &&
                    (fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    Pass(*p, true);
                if (!p->Closed() && !p->serverEof &&
                    (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)))
                    Pass(*p, false);
            }
            if (fds[1].revents & POLLIN) {
                TPipe p;
                p.control = true;
                p.client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
                const bool refused = FRefusing.load() && p.client >= 0;
                if (refused)
                    Reset(p.client);
                else
                    p.server = ConnectLocal(FServerPort);
                if (p.client >= 0 && p.server >= 0) {
                    ++FSessions;
                    FPipes.push_back(p);
                } else {
                    p.Close();
                }
            }
            for (std::size_t i = FPassive.size(); i-- > 0;) {
                if (!(fds[2 + i].revents & POLLIN)) continue;
                TPipe p;
                p.client = ::accept4(FPassive[i].listen, nullptr, nullptr, SOCK_CLOEXEC);
                p.server = ConnectLocal(FPassive[i].serverPort);
                ::close(FPassive[i].listen);
                FPassive.erase(FPassive.begin() + static_cast<std::ptrdiff_t>(i));
                if (p.client >= 0 && p.server >= 0)
                    FPipes.push_back(p);
                else
                    p.Close();
            }
        }
    }

    std::uint16_t FServerPort;
    int FListen = -1;
    int FWake[2] = {-1, -1};
    std::list<TPipe> FPipes;        // the relay thread's own
    std::vector<TPassive> FPassive; // the relay thread's own
    std::atomic<bool> FQuit{false};
    std::atomic<bool> FDropControl{false};
    std::atomic<bool> FHoldReplies{false};
    std::atomic<std::int64_t> FCutAfter{0};
    std::atomic<std::int64_t> FUploadRate{0};
    std::atomic<std::int64_t> FUploaded{0};
    std::atomic<int> FSessions{0};
    std::atomic<bool> FRefusing{false};
    std::atomic<bool> FResetAll{false};
    std::mutex FVerbLock;
    std::string FResetVerb; // guarded by FVerbLock
    std::thread FThread;
};

} // namespace ftptest
