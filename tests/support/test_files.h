#pragma once
// Reading and writing the files of a test.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <gtest/gtest.h>

namespace testsupport {

// The file's bytes; "<missing>" when it cannot be read, so that a missing file never passes for
// an expected content, not even for an empty one.
inline QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Writes the bytes into path (replacing it), making its folder first. A failure fails the test
// and gives false.
inline bool WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    const bool ok =
        f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    if (!ok) ADD_FAILURE() << "cannot write " << path.toStdString();
    return ok;
}

} // namespace testsupport
