#pragma once
// What the dialogs' end-to-end tests share: a real FTP client (Python's ftplib) run against a port.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

constexpr int LongWaitMs = 120000;

// Runs a Python ftplib script against the port; "ftp" is connected and attempt(name, fn) prints
// "name=ok" or "name=<reply code>". With pumpEvents the caller's event loop runs meanwhile (the
// server lives in the test's process). Returns the script's output lines.
inline QStringList RunClient(quint16 port, const QString& script, bool pumpEvents) {

    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    const QString prelude = QStringLiteral("import ftplib, io, sys\n"
                                           "ftp = ftplib.FTP()\n"
                                           "ftp.connect('127.0.0.1', %1, timeout=60)\n"
                                           "def attempt(name, fn):\n"
                                           "    try:\n"
                                           "        fn()\n"
                                           "        print(name + '=ok')\n"
                                           "    except ftplib.all_errors as e:\n"
                                           "        print(name + '=' + str(e).split(' ')[0])\n")
                                .arg(port);
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), prelude + script});
    if (!p.waitForStarted(LongWaitMs)) return {"start=failed"};
    QElapsedTimer t;
    t.start();
    // With the server in this process, its events must run while the client waits.
    while (p.state() != QProcess::NotRunning && t.elapsed() < LongWaitMs) {
        if (pumpEvents)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        else
            p.waitForFinished(100);
    }
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
        return {"client=timeout"};
    }
    return QString::fromUtf8(p.readAll()).split('\n', Qt::SkipEmptyParts);
}
