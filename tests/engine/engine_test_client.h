#pragma once
// Shared pieces of the in-process engine tests: the application object and a control-connection
// client that runs the event loop while it waits.

#include "engine/ftpserver.h"
#include "engine/ftptools.h"
#include "qt_print.h"
#include "tests/platform/epoll_test_app.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

namespace enginetest {

// The application object and the waits on its loop, shared with the socket layer's tests.
using platformtest::App;
using platformtest::PumpUntil;

// The engine's clock for one test: while a FakeClock lives, the engine's ticks read the time it
// is set to, so a pass of the time-out check sees what the test chose.
inline uint32_t gFakeNow = 1000;
inline uint32_t FakeTick() {
    return gFakeNow;
}
struct FakeClock {
    FakeClock() { SetTickSource(&FakeTick); }
    ~FakeClock() { SetTickSource(nullptr); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;
    void AdvanceSecs(int s) { gFakeNow += static_cast<uint32_t>(s) * 1000u; }
};

// Sets the server up on 127.0.0.1 with a port the system picks and the one account test/test,
// whose home directory is home.
inline void ServeTestUser(TFtpServer& server, const QString& home) {
    server.Addr = QStringLiteral("127.0.0.1");
    server.Port = QStringLiteral("0");
    server.OnAuthenticate = [home](TFtpServer*, TFtpCtrlSocket* c, const QString& user,
                                   const QString& pass, bool& ok) {
        ok = ok && user == QLatin1String("test") && pass == QLatin1String("test");
        if (ok) c->SetHomeDir(home);
    };
}

// A test whose server serves the account test/test from a temporary home folder (home is its
// canonical path, ending in "/"). After each test the server stops and its sessions close.
class ServedHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        ASSERT_TRUE(root.isValid());
        home = QDir(root.path()).canonicalPath() + "/";
        ServeTestUser(server, home);
    }
    void TearDown() override {
        // Handlers may capture the test body's locals.
        server.OnClientConnect = nullptr;
        server.OnClientDisconnect = nullptr;
        server.OnTimeout = nullptr;
        server.Stop();
        server.DisconnectAll();
        App().processEvents();
    }

    QTemporaryDir root;
    QString home;
    TFtpServer server;
};

// The data port that a PASV reply ("227 Entering Passive Mode (h1,h2,h3,h4,p1,p2).") announces;
// 0 when the reply holds no such six numbers.
inline quint16 PasvPort(const QString& reply) {
    const QStringList n = reply.mid(reply.indexOf('(') + 1).section(')', 0, 0).split(',');
    return n.size() == 6 ? static_cast<quint16>(n[4].toInt() * 256 + n[5].toInt()) : 0;
}

// A raw control connection that reads reply lines.
class TestClient {
public:
    // Waits for the connect itself: the server may close at once (a refused client). With
    // readGreeting the first reply line is read and checked to be a 220.
    explicit TestClient(quint16 port, bool readGreeting = false) {
        QObject::connect(&sock, &QTcpSocket::connected, [this] { connected = true; });
        sock.connectToHost(QStringLiteral("127.0.0.1"), port);
        EXPECT_TRUE(Pump([&] { return connected; }));
        if (readGreeting) {
            EXPECT_EQ(Line().left(4), QStringLiteral("220 "));
        }
    }
    template <typename F> bool Pump(F done, int ms = 20000) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms) return false;
            App().processEvents(QEventLoop::AllEvents, 10);
            sock.waitForReadyRead(1);
        }
        return true;
    }
    // The next complete reply line, without CR LF (empty on time-out or close).
    QByteArray RawLine(int ms = 20000) {
        Pump([&] { return buffer.contains('\n') || !Fill(); }, ms);
        Fill();
        const int i = buffer.indexOf('\n');
        if (i < 0) return {};
        QByteArray l = buffer.left(i);
        buffer.remove(0, i + 1);
        if (l.endsWith('\r')) l.chop(1);
        return l;
    }
    QString Line(int ms = 20000) { return QString::fromUtf8(RawLine(ms)); }
    void Send(const QByteArray& raw) {
        sock.write(raw);
        sock.flush();
    }
    QString Cmd(const QByteArray& line) {
        Send(line + "\r\n");
        return Line();
    }
    QString Cmd(const QString& line) { return Cmd(line.toUtf8()); }
    QString Cmd(const char* line) { return Cmd(QByteArray(line)); }
    void Login() {
        ASSERT_EQ(Cmd("USER test"), QStringLiteral("331 Password required for test."));
        ASSERT_EQ(Cmd("PASS test"), QStringLiteral("230 User test logged in."));
    }
    // Waits until the server has closed the connection.
    bool Closed(int ms = 5000) {
        return Pump(
            [&] {
                Fill();
                return sock.state() == QAbstractSocket::UnconnectedState;
            },
            ms);
    }
    // True when no complete line arrives within the time.
    bool NothingWithin(int ms) {
        Pump([&] { return Fill() && buffer.contains('\n'); }, ms);
        return !buffer.contains('\n');
    }

    QTcpSocket sock;
    QByteArray buffer;
    bool connected = false;

private:
    bool Fill() {
        buffer += sock.readAll();
        return sock.state() == QAbstractSocket::ConnectedState || sock.bytesAvailable() > 0;
    }
};

// Everything a data connection brings until its peer closes it (20 s at most).
inline QByteArray ReadToEnd(QTcpSocket& data) {
    QByteArray bytes;
    QElapsedTimer t;
    t.start();
    while (data.state() != QAbstractSocket::UnconnectedState && t.elapsed() < 20000) {
        App().processEvents(QEventLoop::AllEvents, 10);
        data.waitForReadyRead(1);
        bytes += data.readAll();
    }
    return bytes + data.readAll();
}

} // namespace enginetest
