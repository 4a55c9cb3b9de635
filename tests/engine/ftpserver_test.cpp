// The server component, the control connection and the session commands, driven in-process over
// real loopback sockets with a controllable tick clock.

#include "engine/ftpotp.h"
#include "engine/ftpserver.h"
#include "tests/engine/engine_test_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using enginetest::App;
using Client = enginetest::TestClient;

using enginetest::FakeClock;

class EngineTest : public enginetest::ServedHomeTest {
protected:
    // Starts the server and returns the port it actually listens on, which a Client needs in order
    // to connect.
    quint16 Start() {
        server.Start();
        return server.ListeningPort();
    }
};

// --------------------------------------------------------------------------------------------

TEST_F(EngineTest, GreetingLoginAndWrongPassword) {
    Client c(Start());
    EXPECT_EQ(c.Line(), "220 FTP Server ready.");
    // PASS before any USER is refused with 503 and is not treated as a failed login.
    EXPECT_EQ(c.Cmd("PASS x"), "503 Login with USER first.");
    EXPECT_EQ(c.Cmd("USER test"), "331 Password required for test.");
    EXPECT_EQ(c.Cmd("PASS wrong"), "530 Login incorrect.");
    c.Login();
    // After a successful login the USER step is consumed, so a further PASS is refused with 503
    // again.
    EXPECT_EQ(c.Cmd("PASS test"), "503 Login with USER first.");
    ASSERT_EQ(server.ClientCount(), 1);
    // The logged-in session starts in the home directory set up by ServedHomeTest.
    EXPECT_EQ(server.GetClient(0)->Directory(), home);
}

TEST_F(EngineTest, WithoutAuthenticateHandlerNobodyLogsIn) {
    // With no authenticate handler even the right password is refused, and the session stays in
    // the waiting-for-user state.
    server.OnAuthenticate = nullptr;
    Client c(Start());
    c.Line();
    c.Cmd("USER test");
    EXPECT_EQ(c.Cmd("PASS test"), "530 Login incorrect.");
    EXPECT_EQ(server.GetClient(0)->FtpState, ftpcWaitingUserCode);
}

TEST_F(EngineTest, DispatcherRepliesAndParameterEcho) {
    Client c(Start());
    c.Line();
    const struct {
        QByteArray line;
        QString reply;
    } cases[] = {
        {"noop", "200 Ok. Parameter was ''."},
        {"NOOP   x  ", "200 Ok. Parameter was 'x  '."},
        {"XYZ", "500 'XYZ': command not understood."},
        {"   ", "500 '': command not understood."},
        {"SITE", "500 'SITE ': command not understood."},
        {"SITE FOO", "500 'SITE FOO': command not understood."},
        {"LANG EN", "530 Please login with USER and PASS."},
        {"SYST", "530 Please login with USER and PASS."},
        {"EPSV", "500 'EPSV': command not understood."},
        {"HOST ab", "501 Syntax error in parameter."},
        {"HOST [::1", "501 Syntax error in parameter."},
        {"HOST example.org", "504 HOST unknown or not allowed."},
        {"REIN", "421 Reinitialise unavailable."},
        // A bare CR inside the line or NUL never reaches a reply.
        {QByteArray("NOOP a\rb\0c", 11), "200 Ok. Parameter was 'abc'."},
        {"NOOP\r", "200 Ok. Parameter was ''."},
        // Telnet IAC IP in front of a command is removed; IAC IAC is one 0xFF byte.
        {"\xFF\xF4NOOP", "200 Ok. Parameter was ''."},
    };
    // Runs the cases in order on one session that is not logged in. The line is printed if its
    // reply differs.
    for (const auto& tc : cases) EXPECT_EQ(c.Cmd(tc.line), tc.reply) << tc.line.toStdString();
    c.Login();
    // Before login, HOST answers 501 or 504 depending on its parameter; after login every HOST
    // gets 503.
    EXPECT_EQ(c.Cmd("HOST example.org"), "503 HOST no longer allowed.");
    EXPECT_EQ(c.Cmd("SYST"), "215 UNIX Type: L8");
    // Only the "210 UTC" prefix is compared.
    EXPECT_EQ(c.Cmd("site zone").left(7), "210 UTC");
    EXPECT_EQ(c.Cmd("LANG en"), "200 EN Ok.");
    EXPECT_EQ(c.Cmd("LANG"), "200 EN* Ok.");
    EXPECT_EQ(c.Cmd("LANG DE"), "504 DE unknown.");
    EXPECT_EQ(c.Cmd("CLNT some client 1.0"), "200 Noted OK.");
    // CLNT stores its parameter as given, spaces included.
    EXPECT_EQ(server.GetClient(0)->ClntStr, "some client 1.0");
    // After login these SITE subcommands are parsed but fail with 550, where before login an
    // unknown SITE gave 500.
    EXPECT_EQ(c.Cmd("SITE PSWD a b"), "550 SITE command failed.");
    EXPECT_EQ(c.Cmd("SITE EXEC ls"), "550 SITE command failed.");
    EXPECT_EQ(c.Cmd("SITE MSG hi"), "550 SITE command failed.");
}

TEST_F(EngineTest, OptsAndFeat) {
    // With levels limited to 1..9, the cases below reject 0 and 10.
    server.ZlibMinLevel = 1;
    server.ZlibMaxLevel = 9;
    Client c(Start());
    c.Line();
    c.Login();
    const struct {
        QByteArray line;
        QString reply;
    } cases[] = {
        {"OPTS MODE Z LEVEL 5", "200 MODE Z LEVEL set to 5 Ok."},
        {"OPTS MODE Z LEVEL 0", "501 MODE Z LEVEL 0 is invalid."},
        {"OPTS MODE Z LEVEL 10", "501 MODE Z LEVEL 10 is invalid."},
        {"OPTS MODE Z", "501 MODE Z is invalid."},
        {"OPTS UTF8 ON", "501 UTF8 not supported is invalid."},
        {"OPTS foo", "501 foo is invalid."},
    };
    for (const auto& tc : cases) EXPECT_EQ(c.Cmd(tc.line), tc.reply) << tc.line.toStdString();
    // The accepted level 5 reaches the data connection. The rejected 0 and 10 did not overwrite
    // it.
    EXPECT_EQ(server.GetClient(0)->DataConn.ZReqLevel(), 5);

    // FEAT gets a multi-line reply, so its lines are read one by one instead of through Cmd.
    c.Send("FEAT\r\n");
    QStringList feat;
    // Collects lines until the "211 " end line. An empty line also stops the loop, so a missing
    // end line shows up as a failed expectation instead of a hang.
    for (QString l = c.Line(); !l.isEmpty(); l = c.Line()) {
        feat << l;
        if (l.startsWith("211 ")) break;
    }
    ASSERT_GE(feat.size(), 15);
    EXPECT_EQ(feat.first(), "211-Extensions supported:");
    EXPECT_TRUE(feat.contains(" SITE INDEX;ZONE;CMLSD;DMLSD"));
    EXPECT_TRUE(feat.contains(" XCRC \"filename\" start end"));
    // UTF8 is not advertised here because ftpsEnableUtf8 is not set in this test.
    EXPECT_FALSE(feat.contains(" UTF8"));
    EXPECT_EQ(feat.last(), "211 END");
}

TEST_F(EngineTest, Utf8OnOffAndAutoDetect) {
    server.Options.Include(ftpsEnableUtf8);
    server.Options.Include(ftpsAutoDetectCodePage);
    Client c(Start());
    c.Line();
    c.Login();
    TFtpCtrlSocket* s = server.GetClient(0);
    // Code page 0 is the session's default. After a switch the session reports 65001, as the
    // checks below show.
    EXPECT_EQ(s->CurrentCodePage(), 0u);
    // A line that is not UTF-8 is read as Windows-1252 ("é" is byte E9); the reply is in the
    // default code page, UTF-8.
    c.Send("NOOP caf\xE9\r\n");
    // RawLine compares bytes: the E9 byte comes back as the two-byte UTF-8 form C3 A9.
    EXPECT_EQ(c.RawLine(), QByteArray("200 Ok. Parameter was 'caf\xC3\xA9'."));
    EXPECT_EQ(s->CurrentCodePage(), 0u);
    // The first valid UTF-8 line with a high byte switches the session to UTF-8.
    c.Send("NOOP caf\xC3\xA9\r\n");
    // Waits until the reply has arrived, which proves the server has handled the line before the
    // code page is read.
    c.Pump([&] { return c.sock.bytesAvailable() > 0; });
    EXPECT_EQ(s->CurrentCodePage(), 65001u);
    EXPECT_EQ(c.Line(), QStringLiteral(u"200 Ok. Parameter was 'caf\u00e9'."));
    // OPTS UTF8 OFF returns to the default, while a bare OPTS UTF8 is invalid.
    EXPECT_EQ(c.Cmd("OPTS UTF8 OFF"), "200 UTF8 OFF Ok.");
    EXPECT_EQ(s->CurrentCodePage(), 0u);
    EXPECT_EQ(c.Cmd("OPTS UTF8"), "501 UTF8 is invalid.");
    // The "UTF-8" spelling is accepted and the reply names it "UTF8".
    EXPECT_EQ(c.Cmd("OPTS UTF-8 ON"), "200 UTF8 ON Ok.");
    EXPECT_EQ(s->CurrentCodePage(), 65001u);
}

TEST_F(EngineTest, LineFraming) {
    Client c(Start());
    c.Line();
    // Two lines in one segment are handled in order.
    c.Send("USER test\r\nPASS test\r\n");
    EXPECT_EQ(c.Line(), "331 Password required for test.");
    EXPECT_EQ(c.Line(), "230 User test logged in.");
    // A bare LF ends a line too.
    EXPECT_EQ(c.Cmd("NOOP a\n").left(3), "200");
    c.Line(); // the empty line after the bare LF
    // A line that does not fit the buffer becomes OVER: 500 and the connection closes.
    c.Send(QByteArray(16383, 'A'));
    EXPECT_EQ(c.Line(), "500 Command too long");
    EXPECT_TRUE(c.Closed());
}

// Lines held by the owner wait in the socket, in order, and go on after the release; another
// session is served meanwhile.
TEST_F(EngineTest, HeldCommandsWaitForTheRelease) {
    // QPointer becomes null if the session object is deleted, so the check below cannot reach a
    // freed session.
    QPointer<TFtpCtrlSocket> held;
    server.OnAuthenticate = [&](TFtpServer*, TFtpCtrlSocket* c, const QString& user,
                                const QString& pass, bool& ok) {
        // The incoming ok is kept, so the handler only narrows the verdict.
        ok = ok && user == QLatin1String("test") && pass == QLatin1String("test");
        if (!ok) return;
        c->SetHomeDir(home);
        // The hold starts inside PASS. The 230 reply still goes out, but "NOOP 1" from the same
        // segment waits.
        c->HoldCommands();
        held = c;
    };
    Client c(Start());
    c.Line();
    c.Send("USER test\r\nPASS test\r\nNOOP 1\r\n");
    EXPECT_EQ(c.Line(), "331 Password required for test.");
    EXPECT_EQ(c.Line(), "230 User test logged in.");
    c.Send("NOOP 2\r\n");
    // 300 ms of silence shows that neither held line was answered.
    EXPECT_TRUE(c.NothingWithin(300));
    ASSERT_TRUE(held && held->CommandsHeld());
    // A second session connects and is answered while the first is held.
    Client other(server.ListeningPort());
    EXPECT_EQ(other.Line().left(4), "220 ");
    EXPECT_EQ(other.Cmd("NOOP"), "200 Ok. Parameter was ''.");
    // After the release, both held lines are answered in the order they were sent.
    held->ReleaseCommands();
    EXPECT_EQ(c.Line(), "200 Ok. Parameter was '1'.");
    EXPECT_EQ(c.Line(), "200 Ok. Parameter was '2'.");
    EXPECT_EQ(c.Cmd("NOOP 3"), "200 Ok. Parameter was '3'.");
}

TEST_F(EngineTest, QuitDeliversGoodbyeThenCloses) {
    Client c(Start());
    c.Line();
    // QUIT and NOOP go in one segment.
    c.Send("QUIT\r\nNOOP\r\n");
    EXPECT_EQ(c.Line(), "221 Goodbye.");
    // A command in the same segment is still handled before the close.
    EXPECT_EQ(c.Line(), "200 Ok. Parameter was ''.");
    EXPECT_TRUE(c.Closed());
    // The server drops the session only after the close, so pumping is needed before the count
    // reaches 0.
    EXPECT_TRUE(c.Pump([&] { return server.ClientCount() == 0; }));
}

// A reply that cannot be sent (here the owner's reply event fails) is logged and ends the
// session, so that its client is not left waiting for it; another session goes on.
TEST_F(EngineTest, AReplyThatCannotBeSentIsLoggedAndEndsTheSession) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        QString logged; // what the log line names as the reason
    };
    const Case cases[] = {
        {"a standard error", [] { throw platform::Exception(QStringLiteral("refused")); },
         QStringLiteral("(refused)")},
        {"a foreign error", [] { throw 7; }, QStringLiteral("(unknown error)")},
    };
    TSockLogger logger;
    QStringList logged;
    // Only protocol-specific errors are logged, so the failed reply should be the single log line.
    logger.LogOptions = 1u << loProtSpecErr;
    logger.OnLog = [&](const QObject*, TLogOption, const QString& msg) { logged << msg; };
    const Case* failing = nullptr;
    // Only the 257 reply fails, which is PWD's reply, so login and the other session's replies are
    // unaffected.
    server.OnAnswerToClient = [&](TFtpServer*, TFtpCtrlSocket*, QString& answer) {
        if (failing && answer.startsWith(QLatin1String("257 "))) failing->fail();
    };
    server.SockLogger = &logger;
    // The logger and the hook refer to locals of this test, so they are detached from the server
    // before those locals are destroyed.
    struct Detach {
        TFtpServer& s;
        ~Detach() {
            s.SockLogger = nullptr;
            s.OnAnswerToClient = nullptr;
        }
    } detach{server};
    const quint16 port = Start();
    // This session is logged in first; the final check uses it to show that a failed reply ends
    // only its own session.
    Client other(port, true);
    other.Login();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Client c(port, true);
        c.Login();
        logged.clear();
        // Armed just before PWD and disarmed right after, so only this reply is made to fail.
        failing = &k;
        c.Send("PWD\r\n");
        EXPECT_TRUE(c.Closed());
        failing = nullptr;
        // No part of the failed reply reached the client before the close.
        EXPECT_TRUE(c.buffer.isEmpty()) << c.buffer.toStdString();
        ASSERT_EQ(logged.size(), 1);
        EXPECT_TRUE(logged[0].contains(QLatin1String("reply not sent ") + k.logged))
            << logged[0].toStdString();
        EXPECT_EQ(other.Cmd("NOOP"), QStringLiteral("200 Ok. Parameter was ''."));
    }
}

TEST_F(EngineTest, MaxClientsRefusesAfterConnectEvent) {
    // Two sessions are allowed, so the third is refused.
    server.MaxClients = 2;
    int connects = 0, disconnects = 0;
    server.OnClientConnect = [&](TFtpServer*, TFtpCtrlSocket*, int) { ++connects; };
    server.OnClientDisconnect = [&](TFtpServer*, TFtpCtrlSocket*, int) { ++disconnects; };
    const quint16 port = Start();
    Client a(port), b(port);
    EXPECT_EQ(a.Line(), "220 FTP Server ready.");
    EXPECT_EQ(b.Line(), "220 FTP Server ready.");
    Client third(port);
    EXPECT_EQ(third.Line(), "421 Too many users connected.");
    EXPECT_TRUE(third.Closed());
    EXPECT_TRUE(third.Pump([&] { return disconnects == 1; }));
    // The connect event fires for the refused third client as well, and so does its disconnect
    // event.
    EXPECT_EQ(connects, 3);
}

TEST_F(EngineTest, ClientClosedInConnectEventGetsNoGreeting) {
    // The handler drops the session during the connect event, so the greeting is never sent.
    server.OnClientConnect = [](TFtpServer* s, TFtpCtrlSocket* c, int) { s->Disconnect(c); };
    Client c(Start());
    EXPECT_TRUE(c.Closed());
    EXPECT_TRUE(c.buffer.isEmpty());
    // A pointer that is not one of the server's sessions is refused with FtpServerException.
    EXPECT_THROW(server.Disconnect(reinterpret_cast<TFtpCtrlSocket*>(&c)), FtpServerException);
}

TEST_F(EngineTest, StopKeepsSessions) {
    Client c(Start());
    c.Line();
    c.Login();
    // Deactivating the server leaves the existing session working.
    server.SetActive(false);
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.ClientCount(), 1);
    EXPECT_EQ(c.Cmd("NOOP").left(3), "200");
}

TEST_F(EngineTest, FailedLoginSchedule) {
    // FakeClock moves the tick only when the test advances it, and EventTimerTick runs one timer
    // pass, so each delay is stepped exactly.
    FakeClock clock;
    server.MaxAttempts = 12;
    server.TimeoutSecsLogin = 60;
    Client c(Start());
    c.Line();
    for (int i = 1; i <= 4; ++i) {
        c.Cmd("USER test");
        EXPECT_EQ(c.Cmd("PASS bad"), "530 Login incorrect.") << i;
    }
    // From the fifth failure on the answer waits 2 s per attempt.
    for (int i = 5; i <= 12; ++i) {
        c.Cmd("USER test");
        c.Send("PASS bad\r\n");
        EXPECT_TRUE(c.NothingWithin(100)) << i;
        // While the answer is delayed, neither USER nor PASS gets a verdict earlier.
        EXPECT_EQ(c.Cmd("USER test"), "331 Password required for test.");
        EXPECT_EQ(c.Cmd("PASS test"), "503 Login with USER first.");
        clock.AdvanceSecs(2 * i - 1);
        server.EventTimerTick();
        EXPECT_TRUE(c.NothingWithin(50)) << i;
        clock.AdvanceSecs(1);
        server.EventTimerTick();
        // The twelfth failure reaches MaxAttempts: the session receives 421 and is closed.
        if (i < 12) {
            EXPECT_EQ(c.Line(), "530 Login incorrect.") << i;
        } else {
            EXPECT_EQ(c.Line(), "421 Connection not allowed.");
            EXPECT_TRUE(c.Closed());
        }
    }
}

TEST_F(EngineTest, IdleAndLoginTimeouts) {
    FakeClock clock;
    server.TimeoutSecsLogin = 30;
    server.TimeoutSecsIdle = 100;
    const quint16 port = Start();
    Client waiting(port), idle(port), kept(port);
    waiting.Line();
    idle.Line();
    kept.Line();
    idle.Login();
    kept.Login();
    // Index 2 is the third session to connect. Its ID identifies it in the timeout handler.
    const int keptId = server.GetClient(2)->ID();
    bool keep = true;
    server.OnTimeout = [&](TFtpServer*, TFtpCtrlSocket* s, int, bool& abort) {
        if (keep && s->ID() == keptId) abort = false;
    };
    // 31 seconds exceeds the 30-second login limit for the session that never logged in, but not
    // the 100-second idle limit for the others.
    clock.AdvanceSecs(31);
    server.EventTimerTick();
    EXPECT_EQ(waiting.Line(), "421 Connection closed, timed out after 31 secs.");
    EXPECT_TRUE(waiting.Closed());
    EXPECT_TRUE(idle.NothingWithin(50));
    // At 101 seconds in total the idle session times out. The kept session's handler sets abort to
    // false, so it stays open.
    clock.AdvanceSecs(70);
    server.EventTimerTick();
    EXPECT_EQ(idle.Line(), "421 Connection closed, timed out after 101 secs.");
    EXPECT_TRUE(idle.Closed());
    // The handler that keeps its session restarts the countdown.
    EXPECT_TRUE(kept.NothingWithin(50));
    keep = false;
    // The countdown restarted at that handler call, so 99 more seconds are not enough.
    clock.AdvanceSecs(99);
    server.EventTimerTick();
    EXPECT_TRUE(kept.NothingWithin(50));
    // 101 seconds after the restart the handler no longer keeps it, and the session is closed.
    clock.AdvanceSecs(2);
    server.EventTimerTick();
    EXPECT_EQ(kept.Line(), "421 Connection closed, timed out after 101 secs.");
}

TEST_F(EngineTest, ActivityNotedDuringThePassIsNoIdleTime) {
    FakeClock clock;
    server.TimeoutSecsIdle = 100;
    Client c(Start());
    c.Line();
    c.Login();
    // A worker may note progress with a tick a little later than the pass's own reading.
    server.GetClient(0)->LastTick = GetTick() + 3000;
    // This pass must not treat a LastTick later than its own reading as elapsed idle time.
    server.EventTimerTick();
    EXPECT_TRUE(c.NothingWithin(50));
    // The message reports 101 seconds after a 104-second advance, so idle time counts from the
    // later LastTick.
    clock.AdvanceSecs(104);
    server.EventTimerTick();
    EXPECT_EQ(c.Line(), "421 Connection closed, timed out after 101 secs.");
}

// The owner's side of one-time passwords: one account's sequence, as ftp-fixture keeps it.
struct OtpOwner {
    TOtpSequence sequence;
    QString secret = QStringLiteral("This is a test.");
    void Bind(TFtpServer& server) {
        server.OnOtpMethod = [this](TFtpServer*, TFtpCtrlSocket*, const QString&, TOtpMethod& m,
                                    QString& challenge) {
            // The owner supplies both the method and the challenge text from its sequence, so
            // every session sees the same count and seed.
            m = sequence.Method;
            challenge = sequence.Challenge();
        };
        server.OnOtpCheckPassword = [this](TFtpServer*, TFtpCtrlSocket*, const QString&,
                                           const QString& response,
                                           bool& valid) { valid = sequence.Use(response, secret); };
        // An empty authenticate handler leaves ok as it is, so the OTP check alone decides the
        // login.
        server.OnAuthenticate = [](TFtpServer*, TFtpCtrlSocket*, const QString&, const QString&,
                                   bool&) {};
    }
    // The response in hexadecimal to a "331 Response to ..." reply.
    QByteArray Response(const QString& reply) const {
        // In "331 Response to otp-md5 999 seed required for test." word 4 is the count and word 5
        // is the seed.
        const QStringList words = reply.split(QLatin1Char(' '));
        const auto otp =
            OtpCompute(sequence.Method, words.value(5), secret, words.value(4).toInt());
        // The one-time password is 8 bytes, sent as 16 hex digits.
        return QByteArray(reinterpret_cast<const char*>(otp.data()), 8).toHex();
    }
};

TEST_F(EngineTest, OneTimePasswordLogin) {
    OtpOwner owner;
    owner.sequence.Method = OtpKeyMd5;
    owner.Bind(server);
    Client c(Start());
    c.Line();
    const QString challenge = c.Cmd("USER test");
    ASSERT_TRUE(challenge.startsWith("331 Response to otp-md5 999 ")) << challenge.toStdString();
    const QByteArray hex = owner.Response(challenge);
    EXPECT_EQ(c.Cmd("PASS " + hex), "230 User test logged in.");
    // One successful login uses count 999, and the sequence now asks for 998.
    EXPECT_EQ(owner.sequence.Sequence, 998);
    c.Cmd("USER test");
    EXPECT_EQ(c.Cmd("PASS " + hex), "530 Login incorrect."); // a used password fails
}

TEST_F(EngineTest, OneTimePasswordIsGoodOnceWhateverTheSessionsShownItsChallenge) {
    OtpOwner owner;
    owner.Bind(server);
    const quint16 port = Start();
    for (const TOtpMethod method : {OtpKeyMd4, OtpKeyMd5, OtpKeySha1}) {
        SCOPED_TRACE(OtpMethodName(method).toStdString());
        // Each method starts from count 7 with seed "seed".
        owner.sequence = {method, 7, QStringLiteral("seed")};
        Client a(port), b(port);
        a.Line();
        b.Line();
        const QString shown = a.Cmd("USER test");
        // Both sessions are shown the same challenge, because it comes from the owner's single
        // sequence.
        EXPECT_EQ(b.Cmd("USER test"), shown);
        const QByteArray response = owner.Response(shown);
        EXPECT_EQ(b.Cmd("PASS " + response), "230 User test logged in.");
        // Session b already used this count, so the same response fails in session a.
        EXPECT_EQ(a.Cmd("PASS " + response), "530 Login incorrect.");
        // The session that lost is asked for the next count, and that password lets it in.
        const QString next = a.Cmd("USER test");
        EXPECT_EQ(next, "331 Response to " + OtpMethodName(method) + " 6 seed required for test.");
        EXPECT_EQ(a.Cmd("PASS " + owner.Response(next)), "230 User test logged in.");
        // Two logins used counts 7 and 6, and the sequence now stands at 5.
        EXPECT_EQ(owner.sequence.Sequence, 5);
    }
}

TEST_F(EngineTest, OneTimePasswordNeverAsksForCountZero) {
    OtpOwner owner;
    owner.sequence = {OtpKeyMd5, 1, QStringLiteral("TeSt")};
    owner.Bind(server);
    Client c(Start());
    c.Line();
    const QString last = c.Cmd("USER test");
    // The challenge shows the seed in lower case, "test", for the stored "TeSt".
    EXPECT_EQ(last, "331 Response to otp-md5 1 test required for test.");
    // A password given as six words is accepted as well as hex.
    EXPECT_EQ(c.Cmd("PASS EASE OIL FUM CURE AWRY AVIS"), "230 User test logged in.");
    // The last password of the seed is used: the sequence starts afresh instead of going to 0.
    EXPECT_EQ(owner.sequence.Sequence, 999);
    EXPECT_NE(owner.sequence.Seed, "test");
    const QString fresh = c.Cmd("USER test");
    EXPECT_EQ(fresh, "331 Response to otp-md5 999 " + owner.sequence.Seed + " required for test.");
    // The password for count 0 of the old seed is refused.
    EXPECT_EQ(c.Cmd("PASS INCH SEA ANNE LONG AHEM TOUR"), "530 Login incorrect."); // count 0
    c.Cmd("USER test");
    EXPECT_EQ(c.Cmd("PASS " + owner.Response(fresh)), "230 User test logged in.");
    // A sequence that stands at 0 is never shown either.
    owner.sequence = {OtpKeyMd5, 0, QStringLiteral("TeSt")};
    EXPECT_TRUE(c.Cmd("USER test").startsWith("331 Response to otp-md5 999 "));
}

TEST_F(EngineTest, OneTimePasswordWithoutOwnerChallengeOrVerdictLogsNobodyIn) {
    // The handler names a method but gives no challenge text. With no check handler, no password
    // can succeed.
    server.OnOtpMethod = [](TFtpServer*, TFtpCtrlSocket*, const QString&, TOtpMethod& m, QString&) {
        m = OtpKeyMd5;
    };
    server.OnAuthenticate = [](TFtpServer*, TFtpCtrlSocket*, const QString&, const QString&,
                               bool&) {};
    Client c(Start());
    c.Line();
    EXPECT_EQ(c.Cmd("USER test"), "501 No one-time-password challenge");
    EXPECT_EQ(c.Cmd("PASS 9E876134D90499DD"), "530 Login incorrect.");
}

// --------------------------------------------------------------------------------------------
// Paths

TEST_F(EngineTest, SetDirectoryRules) {
    TFtpCtrlSocket s;
    s.SetOptions(TFtpOptions{}.With(ftpCdupHome));
    // The home directory gets a trailing slash added.
    s.SetHomeDir("/ftp/home");
    EXPECT_EQ(s.HomeDir(), "/ftp/home/");
    const struct {
        QString from, arg, to;
        bool fails;
    } cases[] = {
        {"/ftp/home/pub/", "docs", "/ftp/home/pub/docs/", false},
        {"/ftp/home/pub/", "..", "/ftp/home/", false},
        {"/ftp/home/pub/", "/", "/ftp/home/", false},
        {"/ftp/home/pub/", "/music", "/ftp/home/music/", false},
        {"/ftp/home/pub/", "\\music\\x", "/ftp/home/music/x/", false},
        {"/ftp/home/pub/", ".", "/ftp/home/pub/", false},
        {"/ftp/home/pub/", "../x", "", true},
        {"/ftp/home/pub/", "/pub/..", "", true},
        {"/ftp/home/pub/", "a/./b", "", true},
        {"/ftp/home/pub/", "x/.", "", true},
        {"/", "..", "/", false},
    };
    // The cases run with ftpCdupHome. Options are cleared only for placing the start directory,
    // then restored.
    const TFtpOptions cdupHome = s.Options();
    for (const auto& tc : cases) {
        s.SetOptions(TFtpOptions{});
        s.SetDirectory(tc.from);
        s.SetOptions(cdupHome);
        // A refused path raises the dot-notation error and leaves the directory unchanged.
        if (tc.fails) {
            try {
                s.SetDirectory(tc.arg);
                ADD_FAILURE() << tc.arg.toStdString();
            } catch (const platform::Exception& e) {
                EXPECT_EQ(e.Message(), "Cannot accept relative path using dot notation");
            }
            EXPECT_EQ(s.Directory(), tc.from);
        } else {
            s.SetDirectory(tc.arg);
            EXPECT_EQ(s.Directory(), tc.to) << tc.arg.toStdString();
        }
    }
    // Without the home option "/x" is taken from the root of the file system.
    s.SetOptions(TFtpOptions{});
    s.SetDirectory("/ftp/home/pub/");
    s.SetDirectory("/pub");
    EXPECT_EQ(s.Directory(), "/pub/");
    // An empty home stays empty; no slash is added.
    s.SetHomeDir("");
    EXPECT_EQ(s.HomeDir(), "");
}

TEST_F(EngineTest, DisplayPathsAndHomeTest) {
    TFtpCtrlSocket s;
    s.SetHomeDir(home);
    s.SetOptions(TFtpOptions{}.With(ftpCdupHome).With(ftpHidePhysicalPath));
    // With ftpHidePhysicalPath the home is shown as "/". A path outside every root is shown as its
    // physical path without the trailing slash.
    EXPECT_EQ(server.BuildDisplayPath(&s, home), "/");
    EXPECT_EQ(server.BuildDisplayPath(&s, home + "pub/"), "/pub");
    EXPECT_EQ(server.BuildDisplayPath(&s, "/elsewhere/x/"), "/elsewhere/x");
    // The owner's further roots are shown by the names it gives them.
    s.Paths.SetRoots(QStringList{"/media/m/", "/srv/docs/", "/srv/plain/"},
                     QStringList{"/music", "/docs"});
    const struct {
        const char* path;
        const char* shown;
    } named[] = {
        {"/media/m/", "/music"},
        {"/media/m", "/music"},
        {"/media/m/a/b.mp3", "/music/a/b.mp3"},
        {"/media/mx/a", "/media/mx/a"},
        {"/srv/docs/new/", "/docs/new"},
        {"/srv/plain/x", "/srv/plain/x"},
    };
    for (const auto& tc : named)
        EXPECT_EQ(server.BuildDisplayPath(&s, tc.path), tc.shown) << tc.path;
    s.Paths.ClearRoots();
    s.SetOptions(TFtpOptions{}.With(ftpCdupHome));
    // Without ftpHidePhysicalPath the physical path is shown, without its trailing slash.
    EXPECT_EQ(server.BuildDisplayPath(&s, home + "pub/"), "/" + (home + "pub").mid(1));

    ASSERT_TRUE(QDir(home).mkpath("pub"));
    const QString outside = QDir(root.path() + "/..").canonicalPath();
    // pub/out points to the directory above the temporary root. The check must resolve the link
    // and find that paths through it are outside home.
    ASSERT_EQ(::symlink(outside.toUtf8().constData(), (home + "pub/out").toUtf8().constData()), 0);
    const QString sibling = home.left(home.size() - 1) + "2/";
    const struct {
        QString path;
        // The cases show that trim lets the home path without its trailing slash count as inside.
        // Without trim it does not, and a sibling stays outside either way.
        bool trim, inside;
    } cases[] = {
        {home + "pub/", false, true},
        {home + "pub/new/file", false, true},
        {home + "../other/", false, false},
        {home + "pub/../../x", false, false},
        {home + "pub/out/", false, false},         // a symlink pointing out
        {home + "pub/out/anything", false, false}, // below it, existing or not
        {sibling, false, false},                   // "/x/home2" is not inside "/x/home"
        {home.left(home.size() - 1), true, true},
        {home.left(home.size() - 1), false, false},
        {sibling.left(sibling.size() - 1), true, false},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(server.CheckInHomeDir(&s, tc.path, tc.trim), tc.inside) << tc.path.toStdString();

    // The owner's mapping decides on its own.
    server.OnBuildFilePath = [](TFtpServer*, TFtpCtrlSocket*, const QString&, const QString& name,
                                QString& out) {
        if (name == "?") out = "granted";
    };
    EXPECT_TRUE(server.CheckInHomeDir(&s, "/etc/", false));
}

TEST(OneTimePasswords, Rfc2289Vectors) {
    const struct {
        TOtpMethod method;
        int count;
        const char* hex;
    } cases[] = {
        {OtpKeyMd4, 0, "d1854218ebbb0b51"},   {OtpKeyMd4, 1, "63473ef01cd0b444"},
        {OtpKeyMd4, 99, "c5e612776e6c237a"},  {OtpKeyMd5, 0, "9e876134d90499dd"},
        {OtpKeyMd5, 1, "7965e05436f5029f"},   {OtpKeyMd5, 99, "50fe1962c4965880"},
        {OtpKeySha1, 0, "bb9e6ae1979d8ff4"},  {OtpKeySha1, 1, "63d936639734385b"},
        {OtpKeySha1, 99, "87fec7768b73ccf9"},
    };
    for (const auto& tc : cases) {
        // Each method is checked at counts 0, 1 and 99, with seed "TeSt" and the pass phrase "This
        // is a test.".
        const auto otp = OtpCompute(tc.method, "TeSt", "This is a test.", tc.count);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(otp.data()), 8).toHex(), tc.hex)
            << tc.method << " " << tc.count;
    }
    int seq = 1;
    // Spaces inside the hex form are accepted. A successful check moves seq from 1 down to 0.
    EXPECT_TRUE(OtpCheckPassword(OtpKeyMd5, "7965 E054 36F5 029F", "This is a test.", "test", seq));
    EXPECT_EQ(seq, 0);
    // The same password now fails, because the expected count has moved on to 0.
    EXPECT_FALSE(OtpCheckPassword(OtpKeyMd5, "79B042F3AA309356", "This is a test.", "test", seq));
    // A known MD4 digest of "abc" checks the digest function on its own.
    const auto md4 = Md4Digest(reinterpret_cast<const uint8_t*>("abc"), 3);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(md4.data()), 16).toHex(),
              "a448017aaf21d8525fc10ae87aa6729d");
}

} // namespace
