#pragma once
// A test's FTP control connection on 127.0.0.1, read from the test's own thread with blocking
// waits, so that the server is seen serving without the test's event loop turning.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

namespace testclient {

constexpr int kWaitMs = 20000;

// A control connection read from the test's own thread, blocking.
class TClient {
public:
    bool Connect(int port) {
        FSocket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
        return FSocket.waitForConnected(kWaitMs);
    }
    // The reply's last line (the one with the code and a space); empty when none came.
    QString Reply() {
        for (;;) {
            while (!FSocket.canReadLine()) {
                if (!FSocket.waitForReadyRead(kWaitMs)) return QString();
            }
            const QString line = QString::fromUtf8(FSocket.readLine()).trimmed();
            if (line.size() >= 4 && line.at(3) == QLatin1Char(' ')) return line;
        }
    }
    QString Command(const QString& line) {
        FSocket.write((line + QStringLiteral("\r\n")).toUtf8());
        return Reply();
    }
    // A file fetched over a passive data connection; empty when the transfer failed.
    QByteArray Download(const QString& name) {
        if (!Command(QStringLiteral("TYPE I")).startsWith(QStringLiteral("200"))) return {};
        const QString pasv = Command(QStringLiteral("PASV"));
        const qsizetype open = pasv.indexOf(QLatin1Char('(')),
                        close = pasv.indexOf(QLatin1Char(')'));
        const QStringList f = pasv.mid(open + 1, close - open - 1).split(QLatin1Char(','));
        if (!pasv.startsWith(QStringLiteral("227")) || f.size() != 6) return {};
        QTcpSocket data;
        data.connectToHost(QStringLiteral("127.0.0.1"),
                           static_cast<quint16>(f[4].toInt() * 256 + f[5].toInt()));
        if (!data.waitForConnected(kWaitMs)) return {};
        if (!Command(QStringLiteral("RETR ") + name).startsWith(QStringLiteral("150"))) return {};
        QByteArray bytes;
        while (data.state() == QAbstractSocket::ConnectedState && data.waitForReadyRead(kWaitMs))
            bytes += data.readAll();
        bytes += data.readAll();
        return Reply().startsWith(QStringLiteral("226")) ? bytes : QByteArray();
    }
    bool ClosedByServer() {
        return FSocket.state() == QAbstractSocket::UnconnectedState ||
               FSocket.waitForDisconnected(kWaitMs);
    }

private:
    QTcpSocket FSocket;
};

} // namespace testclient
