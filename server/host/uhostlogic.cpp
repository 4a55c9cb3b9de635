#include "server/host/uhostlogic.h"

#include "components/Zeph_files.h"
#include "platform/numtext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

QString InFolder(const QString& folder, const QString& name) {
    return QDir(folder).filePath(name);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Log file

QString LogTimeText(TDateTime stamp, bool dontLogDate) {
    return dontLogDate ? TimeToStr(stamp) : DateTimeToStr(stamp);
}

QString PerDayLogFileName(const QString& fileName, TDateTime stamp) {
    const QString day = FormatDateTime(QStringLiteral("ddmmyy"), stamp);
    // Only the last path element is looked at, so a folder named like the extension stays.
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= slash) return fileName + day;
    return fileName.left(dot) + day + fileName.mid(dot);
}

QString LogFilePath(const QString& setting, const QString& dataFolder) {
    if (setting.isEmpty() || QDir::isAbsolutePath(setting)) return setting;
    return InFolder(dataFolder, setting);
}

// ---------------------------------------------------------------------------------------------
// Timed saves

bool StatisticsSaveDue(TDateTime lastSaved, TDateTime now) {
    return now - lastSaved > 0.5 / 24;
}

bool DomainAliasesSaveDue(TDateTime firstChange, TDateTime now) {
    return firstChange > 0 && now - firstChange > TMemberSaveClock::Interval;
}

void TMemberSaveClock::Changed(TDateTime now) {
    if (firstUnsaved == 0) firstUnsaved = now;
}

bool TMemberSaveClock::Due(TDateTime lastSaved, TDateTime now) {
    if (firstUnsaved == 0) return false;
    // A save after the change was seen (a member command saves at once) covers it.
    if (lastSaved >= firstUnsaved) {
        firstUnsaved = 0;
        return false;
    }
    return now - lastSaved > Interval || now - firstUnsaved >= Interval;
}

// ---------------------------------------------------------------------------------------------
// Data files

bool ProtectDataFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool ok = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok;
}

bool SavePasswordFile(const QString& path, const std::function<bool()>& save) {
    // A save replaces the file keeping its mode, and copies it to the backup the same way.
    const QString backup = path + QStringLiteral(".BAK");
    if (QFileInfo::exists(path)) {
        const bool hadBackup = QFileInfo::exists(backup);
        ProtectDataFile(path);
        ProtectDataFile(backup);
        const bool ok = save();
        // A save may decline the copy (the account store keeps a backup that this run's list
        // must not replace): the empty file made here is no backup.
        if (!hadBackup && QFileInfo(backup).size() == 0) QFile::remove(backup);
        return ok;
    }
    if (QFileInfo::exists(backup)) {
        // An empty file made here would be backed up over the earlier copy; the data folder is
        // the owner's alone, and the new file is made private at once.
        ProtectDataFile(backup);
        const bool ok = save();
        if (QFileInfo::exists(path)) ProtectDataFile(path);
        return ok;
    }
    // The new file takes the mode of an empty one made here; the save's copy of that empty file
    // is no backup.
    ProtectDataFile(path);
    const bool ok = save();
    QFile::remove(backup);
    if (!ok && QFileInfo(path).size() == 0) QFile::remove(path);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// First run and migration

bool CopyShippedFtpFolder(const QString& programFolder, const QString& dataFolder) {
    const QString target = InFolder(dataFolder, QStringLiteral("ftp"));
    const QString source = InFolder(programFolder, QStringLiteral("ftp"));
    if (QFileInfo::exists(target) || !QFileInfo(source).isDir()) return false;
    return ShellCopyFolder(source, target, false, false, false, false);
}

QStringList MigratedFileNames() {
    return {QStringLiteral("FtpSettings.LST"),      QStringLiteral("Checksum.CACHE"),
            QStringLiteral("FtpDomainAliases.LST"), QStringLiteral("FtpSpecialFiles.LST"),
            QStringLiteral("Ostrel.STAT"),          QStringLiteral("FtpMembers.LST"),
            QStringLiteral("ClientEditor.ini")};
}

bool MigrateOldDataFiles(const QString& programFolder, const QString& dataFolder, int waitMs,
                         const std::function<void(const QString&)>& log) {
    if (!QFileInfo::exists(InFolder(programFolder, QStringLiteral("FtpSettings.LST"))))
        return false;
    if (QDir::cleanPath(programFolder) == QDir::cleanPath(dataFolder)) return false;
    for (const QString& name : MigratedFileNames()) {
        const QFileInfo old(InFolder(programFolder, name));
        if (!old.exists()) continue;
        const QFileInfo current(InFolder(dataFolder, name));
        if (current.exists() && current.lastModified() > old.lastModified()) {
            log(QStringLiteral("- Kept the newer ") + name + QStringLiteral(" of the data folder"));
            continue;
        }
        if (!ShellMoveFiles(old.filePath(), dataFolder, false, false, false))
            log(QStringLiteral("- Failed to move ") + name +
                QStringLiteral(" into the data folder"));
    }
    if (waitMs > 0) QThread::msleep(static_cast<unsigned long>(waitMs));
    return true;
}
