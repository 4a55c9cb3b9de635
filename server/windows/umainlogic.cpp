#include "server/windows/umainlogic.h"

#include "components/Zeph_files.h"
#include "components/Zeph_strings.h"
#include "platform/inifile.h"
#include "platform/numtext.h"
#include "server/ustatistics.h"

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
// System log view

QString LogTimeText(TDateTime stamp, bool dontLogDate) {
    return dontLogDate ? TimeToStr(stamp) : DateTimeToStr(stamp);
}

QVector<TLogPiece> ColourLogLine(const QString& timeText, const QString& line, bool noPortInfo) {
    QVector<TLogPiece> out;
    out.append({timeText + QLatin1Char(' '), TLogColor::Time});
    auto take = [&](QString& s, qsizetype count, TLogColor color) {
        if (count <= 0) return;
        out.append({s.left(count), color});
        s.remove(0, count);
    };
    QString s = line;
    const QChar gt = QLatin1Char('>');
    // The virtual host, up to and including its ">".
    if (s.contains(gt)) take(s, s.indexOf(gt) + 1, TLogColor::Teal);
    if (s.contains(gt)) {
        if (!noPortInfo) {
            // Address, port and user up to and including the ">".
            take(s, s.indexOf(gt) + 1, TLogColor::Teal);
        } else {
            // Positions counted from 1 as in the line's layout: k is the ":" before the port.
            const qsizetype k = s.indexOf(QLatin1Char(':')) + 1;
            if (k > 0) {
                qsizetype end = s.indexOf(QLatin1Char(','));
                if (end < 0) end = s.indexOf(gt);
                end += 1;
                if (end > k) s.remove(k - 1, end - k);
            }
            take(s, k, TLogColor::Teal);
        }
    }
    const qsizetype user = s.indexOf(gt);
    if (user >= 1)
        take(s, user, s.contains(QLatin1String("Anonymous")) ? TLogColor::Red : TLogColor::Green);
    if (s.contains(QLatin1String("Site message:")))
        take(s, s.indexOf(QLatin1Char(':')) + 1, TLogColor::Red);
    if (!s.isEmpty()) out.append({s, TLogColor::Font});
    return out;
}

int LogLinesToRemove(int lineCount, int logmaxlines) {
    const int limit = logmaxlines <= 0 ? 200 : logmaxlines;
    return qMax(0, lineCount - limit);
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
// Window placement and layout

TWindowPlace PlaceWindow(TWindowPlace p, QSize screen) {
    if (p.left < 0) p.left = 0;
    if (p.top < 0) p.top = 0;
    if (p.left > screen.width()) p.left = screen.width() - p.width;
    if (p.top > screen.height()) p.top = screen.height() - p.height;
    return p;
}

namespace {

const QString LayoutSection = QStringLiteral("mainsettings");

QString ColumnKey(int list, int column) {
    return QLatin1Char('s') + QString::number(list + 1) + QString::number(column) +
           QLatin1Char('w');
}

} // namespace

TMainLayout ReadMainLayout(const QString& dataFolder, const TMainLayout& defaults) {
    TMainLayout l = defaults;
    const QString name = InFolder(dataFolder, QLatin1String(MainLayoutFileName));
    if (!QFileInfo::exists(name)) return l;
    const TIniFile ini(name);
    l.place.top = ini.ReadInteger(LayoutSection, QStringLiteral("top"), l.place.top);
    l.place.left = ini.ReadInteger(LayoutSection, QStringLiteral("left"), l.place.left);
    l.place.width = ini.ReadInteger(LayoutSection, QStringLiteral("width"), l.place.width);
    l.place.height = ini.ReadInteger(LayoutSection, QStringLiteral("height"), l.place.height);
    l.tabindex = ini.ReadInteger(LayoutSection, QStringLiteral("tabindex"), l.tabindex);
    for (int list = 0; list < 4; ++list)
        for (int c = 0; c < l.columns[list].size(); ++c)
            l.columns[list][c] =
                ini.ReadInteger(LayoutSection, ColumnKey(list, c), l.columns[list][c]);
    return l;
}

bool WriteMainLayout(const QString& dataFolder, const TMainLayout& l) {
    TIniFile ini(InFolder(dataFolder, QLatin1String(MainLayoutFileName)));
    if (ini.LoadFailed()) return false; // an unreadable file is not written over
    ini.WriteInteger(LayoutSection, QStringLiteral("top"), l.place.top);
    ini.WriteInteger(LayoutSection, QStringLiteral("left"), l.place.left);
    ini.WriteInteger(LayoutSection, QStringLiteral("width"), l.place.width);
    ini.WriteInteger(LayoutSection, QStringLiteral("height"), l.place.height);
    ini.WriteInteger(LayoutSection, QStringLiteral("tabindex"), l.tabindex);
    for (int list = 0; list < 4; ++list)
        for (int c = 0; c < l.columns[list].size(); ++c)
            ini.WriteInteger(LayoutSection, ColumnKey(list, c), l.columns[list][c]);
    return ini.UpdateFile();
}

// ---------------------------------------------------------------------------------------------
// List refreshes

QString LineIdentity(const QString& line, int identityColumns) {
    const QString separator = QStringLiteral("||");
    qsizetype end = 0;
    for (int k = 0; k < identityColumns; ++k) {
        const qsizetype p = line.indexOf(separator, end);
        if (p < 0) return line;
        end = p + separator.size();
    }
    return line.left(end);
}

int ReselectIndex(const QStringList& lines, const QString& selected, int identityColumns) {
    if (selected.isEmpty()) return -1;
    const QString identity = LineIdentity(selected, identityColumns);
    for (int i = 0; i < lines.size(); ++i)
        if (LineIdentity(lines[i], identityColumns).compare(identity, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Status tick

TTrayTick TrayTick(bool active, int clients, bool transferShown, int iconIndex) {
    TTrayTick t;
    t.iconIndex = iconIndex;
    const QString head = QStringLiteral("FTP Server\r");
    if (active) {
        t.apply = true;
        t.state = TServerState::Running;
        if (clients < 1) {
            t.tip = head + QStringLiteral("Running\rNo Clients.");
            t.iconIndex = iconIndex == 1 ? 5 : 1;
        } else {
            t.iconIndex = transferShown ? 4 : 3;
            t.tip = head + QStringLiteral("Running\r") + QString::number(clients) +
                    QStringLiteral(" Client(s).");
        }
    } else if (iconIndex != 2) {
        t.apply = true;
        t.iconIndex = 2;
        t.tip = head + QStringLiteral("Stopped");
    }
    return t;
}

TStatisticsTexts StatisticsTexts(TDateTime startTime, TDateTime now) {
    TStatisticsTexts t;
    t.runOnline = startTime != 0 ? FormatDuration(now - startTime) : QStringLiteral("Stopped");
    t.runConnections = QString::number(GetRunConnections());
    t.runSessions = QString::number(GetRunSessions());
    t.runDownloaded = FormatByteSize(GetRunDownloaded());
    t.runUploaded = FormatByteSize(GetRunUploaded());
    t.resetTime = DateTimeToStr(GetResetTime());
    t.onlinePercent = FormatFloat(QStringLiteral("0.0"), OnlinePercent()) + QLatin1Char('%');
    t.totalConnections = QString::number(GetTotalConnections());
    t.totalSessions = QString::number(GetTotalSessions());
    t.totalDownloaded = FormatByteSize(GetTotalDownloaded());
    t.totalUploaded = FormatByteSize(GetTotalUploaded());
    return t;
}

QString ClientCountText(int count) {
    return count < 1 ? QStringLiteral("No Clients")
                     : QString::number(count) + QStringLiteral(" Client(s)");
}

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
        ProtectDataFile(path);
        ProtectDataFile(backup);
        return save();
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
