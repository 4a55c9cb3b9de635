/*
 * File helpers that the stores call while holding their own locks: joining paths, reading whole
 * files, writing through QSaveFile, backups, setting damaged files aside, and checks that keep
 * text to one line or one list item.
 */
#include "server/ustorefiles.h"

#include "platform/inifile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString DataFilePath(const QString& folder, const QString& name) {
    // Example: folder "" gives just the name; "/d/" and "/d" both give "/d/" followed by the name.
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/'))) return folder + name;
    return folder + QLatin1Char('/') + name;
}

bool ReadWholeFile(const QString& path, QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    bytes = f.readAll();
    return f.error() == QFileDevice::NoError;
}

bool WriteFileAtomic(const QString& path, const QByteArray& bytes) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    // A short write is cancelled, so the target keeps its old content.
    if (f.write(bytes) != bytes.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

QString BackUpDataFile(const QString& path, const QString& backup, const QString& what) {
    // A missing source counts as success, since there is nothing to copy.
    if (!QFileInfo::exists(path) || platform::CopyFileAtomic(path, backup)) return {};
    return QStringLiteral("- Backup copy of ") + what + QStringLiteral(" failed: ") + backup;
}

QString SetAsideDamagedFile(const QString& path) {
    QString target = path + QStringLiteral(".corrupt");
    // Tries .corrupt, then .corrupt.1 up to .corrupt.999. When all of these exist, the result is
    // empty and nothing is renamed.
    for (int i = 1; QFileInfo::exists(target) && i < 1000; ++i)
        target = path + QStringLiteral(".corrupt.") + QString::number(i);
    if (QFileInfo::exists(target) || !QFile::rename(path, target)) return {};
    return target;
}

bool IsSafeStoreText(const QString& text, bool listField) {
    for (QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0)) return false;
        if (listField && c == QLatin1Char(';')) return false;
    }
    return true;
}

QString StripListChars(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0) ||
            c == QLatin1Char(';') || c == QLatin1Char('='))
            continue;
        out.append(c);
    }
    return out;
}
