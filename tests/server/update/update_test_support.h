#pragma once
// Helpers of the update tests: an Ed25519 key pair made in the test, a scripted fake update
// server on 127.0.0.1, and waiting on the event loop.

#include "event_loop.h"
#include "qt_print.h"
#include "server/update/uupdateproto.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <memory>
#include <openssl/evp.h>

namespace updatetest {

// Runs the event loop until the condition holds or the time is up; true when it holds.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 60000) {
    return testsupport::RunEventsUntil(condition, std::chrono::milliseconds(timeoutMs));
}

struct KeyPair {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};

    KeyPair() {
        EVP_PKEY* raw = nullptr;
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
        if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 && EVP_PKEY_keygen(ctx.get(), &raw) == 1)
            key.reset(raw);
    }
    QString PublicBase64() const {
        unsigned char pub[32];
        size_t len = sizeof pub;
        EVP_PKEY_get_raw_public_key(key.get(), pub, &len);
        return QString::fromLatin1(QByteArray(reinterpret_cast<char*>(pub), int(len)).toBase64());
    }
    QByteArray Sign(const QByteArray& data) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
        unsigned char sig[64];
        size_t len = sizeof sig;
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
        EVP_DigestSign(ctx.get(), sig, &len,
                       reinterpret_cast<const unsigned char*>(data.constData()),
                       size_t(data.size()));
        return QByteArray(reinterpret_cast<char*>(sig), int(len));
    }
    // What the publisher signs for an installer offered as the build under the name.
    QByteArray SignInstaller(const QByteArray& data, int build,
                             const QString& name = QStringLiteral("OstrelInstall.exe")) const {
        return Sign(
            UpdateSignedMessage(QStringLiteral("OstrelUpdate"), name, build,
                                QCryptographicHash::hash(data, QCryptographicHash::Sha256)));
    }
};

// Answers each request (three lines: header, command, argument) with what the handler returns,
// then closes the connection. Every request is recorded as "COMMAND argument".
class FakeUpdateServer {
public:
    using Handler = std::function<QByteArray(const QByteArray& command, const QByteArray& arg)>;

    explicit FakeUpdateServer(Handler h) : handler(std::move(h)) {
        server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                s->setParent(&server);
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { Serve(s); });
            }
        });
    }
    quint16 Port() const { return server.serverPort(); }

    QStringList requests;
    QByteArray lastHeader;
    // When set and not negative for a request: that many bytes of the answer go at once, the
    // rest one byte every dripMs, as from a server that wants to hold its client.
    std::function<int(const QByteArray& command, const QByteArray& arg)> dripAfter;
    int dripMs = 50;

private:
    void Serve(QTcpSocket* s) {
        if (s->property("served").toBool()) return;
        QByteArray all = s->property("buf").toByteArray() + s->readAll();
        s->setProperty("buf", all);
        QList<QByteArray> lines = all.split('\n');
        if (lines.size() < 4) return; // three complete lines
        s->setProperty("served", true);
        for (auto& l : lines) l = l.trimmed();
        lastHeader = lines[0];
        requests << QString::fromUtf8(lines[1] + ' ' + lines[2]);
        const QByteArray answer = handler(lines[1], lines[2]);
        const int atOnce = dripAfter ? dripAfter(lines[1], lines[2]) : -1;
        if (atOnce < 0) {
            s->write(answer);
            s->flush();
            s->disconnectFromHost();
            return;
        }
        s->write(answer.left(atOnce));
        auto* timer = new QTimer(s); // the socket owns it
        QObject::connect(timer, &QTimer::timeout, s,
                         [s, answer, sent = qsizetype(atOnce)]() mutable {
                             if (s->state() != QAbstractSocket::ConnectedState) return;
                             if (sent < answer.size()) s->write(answer.mid(sent++, 1));
                         });
        timer->start(dripMs);
    }

    Handler handler;
    QTcpServer server;
};

} // namespace updatetest
