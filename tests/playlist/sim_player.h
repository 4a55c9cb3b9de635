#pragma once
// Test support: the event loop, a recording prompter and a simulated player on loopback.

#include "event_loop.h"
#include "playlist/mPrompter.h"
#include "playlist/mSocket.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vyrtest {

inline QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "playlist_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the event loop until the condition holds; false after the (generous) time-out.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    App();
    return testsupport::RunEventsUntil(done, timeout);
}

// Lets queued calls run for a while (used before asserting that something did not happen).
inline void Settle(std::chrono::milliseconds d = std::chrono::milliseconds(300)) {
    WaitFor([] { return false; }, d);
}

struct TRecordingPrompter : vyr::TPrompter {
    struct Entry {
        vyr::TMessageKind kind;
        QString text;
    };
    std::vector<Entry> messages;
    void Message(vyr::TMessageKind kind, const QString& text) override {
        messages.push_back({kind, text});
    }
    bool Has(const QString& text) const {
        for (const auto& m : messages)
            if (m.text == text) return true;
        return false;
    }
};

inline std::vector<std::uint8_t> Bytes(const QByteArray& b) {
    return {reinterpret_cast<const std::uint8_t*>(b.constData()),
            reinterpret_cast<const std::uint8_t*>(b.constData()) + b.size()};
}

// UTF-16BE units of a Latin-1 text.
inline QByteArray Units(const QByteArray& text) {
    QByteArray u;
    for (char ch : text) {
        u.append('\0');
        u.append(ch);
    }
    return u;
}

// A display-line reply: "#S2", the line, ",", 0x02, the units, 0x00 0x03, CR.
inline QByteArray Line(const char* which, const QByteArray& unitsText) {
    return QByteArray("#S2") + which + "," + '\x02' + unitsText + QByteArray("\x00\x03\r", 3);
}

// A reply datagram from a player (subnet, device) to the program, op code 0x192F.
inline QByteArray PlayerReply(std::uint8_t subnet, std::uint8_t device, const QByteArray& content,
                              bool badCrc = false, std::uint16_t op = vyr::OpTextReply) {
    QByteArray frame;
    frame.append(static_cast<char>(content.size() + 11));
    frame.append(static_cast<char>(subnet));
    frame.append(static_cast<char>(device));
    frame.append('\x00');
    frame.append('\x95'); // the player's device type
    frame.append(static_cast<char>(op >> 8));
    frame.append(static_cast<char>(op & 0xFF));
    frame.append('\x00');
    frame.append('\xFA');
    frame.append(content);
    std::uint16_t crc = vyr::Crc16(reinterpret_cast<const std::uint8_t*>(frame.constData()),
                                   static_cast<std::size_t>(frame.size()));
    if (badCrc) crc ^= 0x0100;
    QByteArray d("\x7F\x00\x00\x03VELMORANTE\xAA\xAA", 16);
    d.append(frame);
    d.append(static_cast<char>(crc >> 8));
    d.append(static_cast<char>(crc & 0xFF));
    return d;
}

// A player stand-in listening on 127.0.0.255 at a port the system picks. It checks each frame's
// CRC, records the frames and lets the test answer them.
class TSimPlayer {
public:
    struct TFrame {
        QByteArray datagram; // as received
        bool crcOk = false;
        std::uint16_t op = 0;
        std::uint8_t subnet = 0, device = 0; // target
        QByteArray content;
        std::chrono::steady_clock::time_point at; // when it arrived
        std::uint32_t from = 0;                   // sender's IPv4 address, host order
    };
    // Called on the player's thread for every frame; returns the datagrams to answer with.
    using TResponder = std::function<std::vector<QByteArray>(const TFrame&)>;

    TSimPlayer() {
        fSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7F0000FF); // 127.0.0.255
        if (::bind(fSocket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        socklen_t len = sizeof a;
        ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&a), &len);
        fPort = ntohs(a.sin_port);
        fThread = std::jthread([this](std::stop_token stop) { Run(stop); });
    }
    ~TSimPlayer() {
        fThread = {};
        if (fSocket >= 0) ::close(fSocket);
    }
    std::uint16_t Port() const { return fPort; }

    void SetResponder(TResponder r) {
        std::lock_guard lock(fLock);
        fResponder = std::move(r);
    }
    std::vector<TFrame> Frames() const {
        std::lock_guard lock(fLock);
        return fFrames;
    }
    void ClearFrames() {
        std::lock_guard lock(fLock);
        fFrames.clear();
    }
    // Sends a datagram to the program's link (local address 127.0.0.2).
    void SendToLink(const QByteArray& d) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(fPort);
        to.sin_addr.s_addr = htonl(0x7F000002);
        ::sendto(fSocket, d.constData(), static_cast<std::size_t>(d.size()), 0,
                 reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

private:
    void Run(std::stop_token stop) {
        std::vector<char> buf(2048);
        while (!stop.stop_requested()) {
            pollfd p{fSocket, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n = ::recvfrom(fSocket, buf.data(), buf.size(), 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n <= 0) continue;
            TFrame f;
            f.from = ntohl(from.sin_addr.s_addr);
            f.at = std::chrono::steady_clock::now();
            f.datagram = QByteArray(buf.data(), n);
            const auto* d = reinterpret_cast<const std::uint8_t*>(f.datagram.constData());
            if (n >= 27) {
                f.crcOk = vyr::pblCheckCRC(d + 16, static_cast<std::size_t>(n - 16),
                                           static_cast<std::size_t>(n - 18));
                f.op = static_cast<std::uint16_t>(d[21] << 8 | d[22]);
                f.subnet = d[23];
                f.device = d[24];
                f.content = f.datagram.mid(25, n - 27);
            }
            TResponder r;
            {
                std::lock_guard lock(fLock);
                r = fResponder;
            }
            if (r)
                for (const QByteArray& reply : r(f)) SendToLink(reply);
            // Recorded once answered: a test that saw the frame sends after the answer.
            std::lock_guard lock(fLock);
            fFrames.push_back(f);
        }
    }

    int fSocket = -1;
    std::uint16_t fPort = 0;
    mutable std::mutex fLock;
    std::vector<TFrame> fFrames;
    TResponder fResponder;
    std::jthread fThread;
};

} // namespace vyrtest
