// Fuzz target: the control connection of the FTP engine. Each input is what a logged-in client
// sends on one session of an in-process server: the bytes go through a real loopback connection,
// so line assembly (line ends, long lines that become OVER, Telnet escapes), the dispatcher and
// every command handler see them as from a client. Data connections go to a local sink of the
// harness only. The owner here grants nothing beyond the engine's own home test, so every path
// that test lets through must lie inside the home folder; one outside it ends the run as a
// crash, before anything is done with it.

#include "engine/ftpserver.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/event_loop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/socket.h>
#include <vector>

namespace {

// Sent after the input: its reply tells that the session has taken every line before it.
const QByteArray EndMarker = QByteArrayLiteral("fuzz-end-of-input");
// Short command lines, so that inputs of a few hundred bytes reach the long-line handling.
constexpr int LineBufferSize = 512;

void Fail(const char* what, const QString& detail) {
    std::fprintf(stderr, "fuzz_ftp_control: %s: %s\n", what, detail.toLocal8Bit().constData());
    std::abort();
}

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "fuzz_ftp_control";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// A peer of data connections: it sends a few bytes (what an upload stores), ends its sending
// side and reads whatever comes until the engine closes.
class DataPeer : public QObject {
public:
    void Serve(QTcpSocket* s) {
        s->setParent(this);
        s->write("uploaded by the fuzz harness\r\n");
        s->flush();
        ::shutdown(static_cast<int>(s->socketDescriptor()), SHUT_WR);
        connect(s, &QTcpSocket::readyRead, s, [s] { s->readAll(); });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }
    void Connect(quint16 port) {
        auto* s = new QTcpSocket(this);
        connect(s, &QTcpSocket::connected, s, [this, s] { Serve(s); });
        connect(s, &QTcpSocket::errorOccurred, s, &QObject::deleteLater);
        s->connectToHost(QStringLiteral("127.0.0.1"), port);
    }
    void DropAll() {
        for (QTcpSocket* s : findChildren<QTcpSocket*>()) s->abort();
        qDeleteAll(findChildren<QTcpSocket*>());
    }
};

class Harness {
public:
    Harness() {
        App();
        if (!root.isValid()) Fail("no temporary folder", root.path());
        home = QDir(root.path()).canonicalPath() + QStringLiteral("/home/");
        homeNoSlash = home.left(home.size() - 1);
        work = QDir(root.path()).canonicalPath() + QStringLiteral("/work/");
        sink.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&sink, &QTcpServer::newConnection, [this] {
            while (sink.hasPendingConnections()) peer.Serve(sink.nextPendingConnection());
        });
        SetUpServer();
        server.Start();
    }

    void Run(const uint8_t* data, size_t size) {
        ResetFolders();
        QTcpSocket client;
        client.connectToHost(QStringLiteral("127.0.0.1"), server.ListeningPort());
        if (!Pump([&] { return client.state() == QAbstractSocket::ConnectedState; }, 20000))
            Fail("no connection", client.errorString());
        QByteArray input = QByteArrayLiteral("USER test\r\nPASS test\r\n");
        input.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
        input.append("\r\nNOOP " + EndMarker + "\r\n");
        client.write(input);
        QByteArray replies;
        // The session has taken everything once the marker is answered, once it refused the
        // rest of the input (a line too long), or once it closed. A session that stops
        // answering a client that reads its replies is a fault.
        const bool answered = Pump(
            [&] {
                replies += client.readAll();
                return replies.contains(EndMarker) || replies.contains("500 Command too long") ||
                       client.state() != QAbstractSocket::ConnectedState;
            },
            30000);
        if (!answered) Fail("session stopped answering", QString::fromUtf8(replies.right(2000)));
        // For looking at what a corpus entry does: FUZZ_FTP_TRACE=1 prints the replies.
        if (trace) std::fprintf(stderr, "%s\n", replies.constData());
        client.abort();
        if (!Pump([&] { return server.ClientCount() == 0; }, 20000))
            Fail("session not freed", QString());
        peer.DropAll();
    }

private:
    template <typename F> bool Pump(F done, int ms) {
        App();
        return testsupport::RunEventsUntil(done, std::chrono::milliseconds(ms));
    }

    void ResetFolders() {
        QDir(home).removeRecursively();
        QDir(work).removeRecursively();
        QDir().mkpath(home + QStringLiteral("sub/deeper"));
        QDir().mkpath(work);
        QFile f(home + QStringLiteral("file.txt"));
        if (f.open(QIODevice::WriteOnly)) f.write("some text\r\nin two lines\r\n");
    }

    // SECURITY: the engine's home test is the only thing between a client path and the file
    // system of an owner that adds no rules of its own.
    void InHome(const char* event, const QString& path) {
        const QString clean = QDir::cleanPath(path);
        if (clean == homeNoSlash || clean.startsWith(home)) return;
        Fail(event, path);
    }

    void SetUpServer() {
        server.Addr = QStringLiteral("127.0.0.1");
        server.Port = QStringLiteral("0");
        server.ZlibWorkDir = work;
        server.Options = TFtpsOptions{ftpsCwdCheck,           ftpsCdupHome,       ftpsSiteXmlsd,
                                      ftpsThreadRecurDirs,    ftpsModeZCompress,  ftpsEnableUtf8,
                                      ftpsAutoDetectCodePage, ftpsCalcMD5OnTheFly};
        server.OnClientConnect = [](TFtpServer*, TFtpCtrlSocket* c, int) {
            c->SetRcvSize(LineBufferSize);
        };
        server.OnAuthenticate = [this](TFtpServer*, TFtpCtrlSocket* c, const QString& user,
                                       const QString& pass, bool& ok) {
            ok = ok && user == QLatin1String("test") && pass == QLatin1String("test");
            if (ok) c->SetHomeDir(home);
        };
        // Data connections of active mode go to the harness's peer, whatever PORT named.
        server.OnClientCommand = [this](TFtpServer*, TFtpCtrlSocket* c, QString&, QString&,
                                        QString&) {
            if (!c->DataConn.PassiveMode() && !c->DataConn.DataAddr().isEmpty())
                c->DataConn.SetActivePort(QStringLiteral("127.0.0.1"),
                                          QString::number(sink.serverPort()));
        };
        // A passive listener gets its connection at once, as most clients do.
        server.OnAnswerToClient = [this](TFtpServer*, TFtpCtrlSocket* c, QString& answer) {
            if (answer.startsWith(QLatin1String("227 ")) && c->DataSocket())
                peer.Connect(c->DataSocket()->LocalPortNumber());
        };
        const auto allow = [this](const char* event) {
            return [this, event](TFtpServer*, TFtpCtrlSocket*, QString& path, bool& allowed) {
                if (allowed) InHome(event, path);
            };
        };
        server.OnValidatePut = allow("put");
        server.OnValidateSize = allow("size");
        server.OnValidateDele = allow("dele");
        server.OnValidateRmd = allow("rmd");
        server.OnValidateRnFr = allow("rnfr");
        server.OnValidateRnTo = allow("rnto");
        server.OnValidateGet = allow("get");
        server.OnValidateMfmt = allow("mfmt");
        const auto allowDir = [this](const char* event) {
            return [this, event](TFtpServer*, TFtpCtrlSocket*, const QString& dir, bool& allowed) {
                if (allowed) InHome(event, dir);
            };
        };
        server.OnChangeDirectory = allowDir("cwd");
        server.OnMakeDirectory = allowDir("mkd");
        server.OnCalculateMd5 = [this](TFtpServer*, TFtpCtrlSocket*, QString& path, QString&,
                                       bool& allowed) {
            if (allowed) InHome("md5", path);
        };
        server.OnCalculateCrc = server.OnCalculateMd5;
    }

    const bool trace = qEnvironmentVariableIsSet("FUZZ_FTP_TRACE");
    QTemporaryDir root{fuzzsupport::ScratchTemplate()};
    QString home;
    QString homeNoSlash;
    QString work;
    QTcpServer sink;
    DataPeer peer;
    TFtpServer server;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    static Harness harness;
    harness.Run(data, size);
    return 0;
}
