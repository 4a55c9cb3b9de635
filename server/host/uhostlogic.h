#pragma once
// What the server side decides without a window or a timer: the log file's name and line stamp,
// when the status tick saves a store, the modes of the files that hold password hashes, and the
// first-run copy and migration of the data files.

#include "platform/datetime.h"

#include <QString>
#include <QStringList>
#include <functional>

using platform::TDateTime;

// ---------------------------------------------------------------------------------------------
// Log file

// The stamp as the log view and the log file show it: the long time alone, or the date and time.
QString LogTimeText(TDateTime stamp, bool dontLogDate);
// The log file of the line's day: "ddmmyy" goes before the file name's extension, or at the end
// of a name without one. Only the file name changes; the folders stay as they are.
QString PerDayLogFileName(const QString& fileName, TDateTime stamp);
// The log file setting as a path: a relative name lives in the data folder.
QString LogFilePath(const QString& setting, const QString& dataFolder);

// ---------------------------------------------------------------------------------------------
// Timed saves

// When the status tick saves the statistics: more than half an hour after the last save.
bool StatisticsSaveDue(TDateTime lastSaved, TDateTime now);
// When the status tick saves the domain aliases: more than 10 minutes after the first unsaved
// change.
bool DomainAliasesSaveDue(TDateTime firstChange, TDateTime now);

// Member changes reach the file at the latest 10 minutes after the tick that first saw them,
// even when no further change follows.
class TMemberSaveClock {
public:
    // The store reported a change at this tick.
    void Changed(TDateTime now);
    // Whether a save is due, given the store's last save.
    bool Due(TDateTime lastSaved, TDateTime now);
    void Saved() { firstUnsaved = 0; }
    TDateTime FirstUnsaved() const { return firstUnsaved; }

    static constexpr double Interval = 10.0 / (24 * 60);

private:
    TDateTime firstUnsaved = 0;
};

// ---------------------------------------------------------------------------------------------
// Data files

// Makes a data file readable and writable by its owner only (mode 0600), creating it empty when
// it is missing, so that a save that keeps the file's mode keeps it private. False on failure.
bool ProtectDataFile(const QString& path);
// Runs save, the save of a file that holds password hashes and copies the old file to path +
// ".BAK" first, so that the file and its backup are readable by their owner only and never get
// the umask's mode. The first save of a missing file leaves no backup behind (there was nothing
// to back up) and keeps a backup that is already there; nor does a save that makes no copy.
// Returns what save returned.
bool SavePasswordFile(const QString& path, const std::function<bool()>& save);

// ---------------------------------------------------------------------------------------------
// First run and migration

// Copies programFolder/ftp into the data folder when it has none. True when a copy was made.
bool CopyShippedFtpFolder(const QString& programFolder, const QString& dataFolder);

// The data files older versions kept beside the program, in the order they move.
QStringList MigratedFileNames();
// Moves the old data files into the data folder when "FtpSettings.LST" is still beside the
// program, then waits waitMs. A file in the data folder that is newer than the old one is kept
// and the old one stays; a failed move is logged and the old file stays. True when migration ran.
bool MigrateOldDataFiles(const QString& programFolder, const QString& dataFolder, int waitMs,
                         const std::function<void(const QString&)>& log);
