#pragma once
// What the main window shows and decides, without widgets: the system log view's colouring,
// trimming and per-day file name, the window placement rule, the layout file, list refreshes that
// keep the selection, the status tick (tray image and tip, statistics texts, periodic saves) and
// the first-run copy and migration of the data files. The window only applies the results.

#include "platform/datetime.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

using platform::TDateTime;

// ---------------------------------------------------------------------------------------------
// System log view

enum class TLogColor { Font, Time, Teal, Green, Red };

struct TLogPiece {
    QString text;
    TLogColor color = TLogColor::Font;
    bool operator==(const TLogPiece& o) const { return text == o.text && color == o.color; }
};

// The stamp as the view and the file show it: the long time alone, or the date and time.
QString LogTimeText(TDateTime stamp, bool dontLogDate);
// One line of the view, newest on top: the time text and a blank, then the line in coloured
// pieces (virtual host and address teal, the user green, or red for anonymous, a site message's
// head red). With noPortInfo the client's port is cut out of the view only.
QVector<TLogPiece> ColourLogLine(const QString& timeText, const QString& line, bool noPortInfo);
// How many of the oldest lines leave the view before a new one goes on top (limit 200 when
// logmaxlines is 0 or less).
int LogLinesToRemove(int lineCount, int logmaxlines);
// The log file of the line's day: "ddmmyy" goes before the file name's extension, or at the end
// of a name without one. Only the file name changes; the folders stay as they are.
QString PerDayLogFileName(const QString& fileName, TDateTime stamp);
// The log file setting as a path: a relative name lives in the data folder.
QString LogFilePath(const QString& setting, const QString& dataFolder);

// ---------------------------------------------------------------------------------------------
// Window placement and layout

struct TWindowPlace {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const TWindowPlace& o) const {
        return left == o.left && top == o.top && width == o.width && height == o.height;
    }
};

// The placement rule of every window of the program after it read its stored place: negative
// values become 0, a window beyond the screen's right or bottom edge is pulled back so that it
// ends at that edge. Compared with the whole screen, not the work area.
TWindowPlace PlaceWindow(TWindowPlace place, QSize screen);

// The main window's part of "mainftpsettings.lst".
struct TMainLayout {
    TWindowPlace place;
    int tabindex = 0;
    QVector<int> columns[4]; // members, watched files, active clients, file transfers
};
constexpr const char* MainLayoutFileName = "mainftpsettings.lst";
// Reads the section over the defaults given (a missing file or key keeps the default).
TMainLayout ReadMainLayout(const QString& dataFolder, const TMainLayout& defaults);
// Writes the section key by key; other sections and keys stay. False when the file could not be
// written.
bool WriteMainLayout(const QString& dataFolder, const TMainLayout& layout);

// ---------------------------------------------------------------------------------------------
// List refreshes

// What names a line of a list across refills: its first identityColumns column texts with their
// separators (the whole line when it holds fewer). The other columns (a client's seconds since
// connect, a member's last address, a transfer's position) change from tick to tick.
QString LineIdentity(const QString& line, int identityColumns);
// The row to select after a refill: the first line with the same identity as the previously
// selected line, without regard to case; -1 when nothing was selected or the line is gone.
int ReselectIndex(const QStringList& lines, const QString& selected, int identityColumns);

// ---------------------------------------------------------------------------------------------
// Status tick

enum class TServerState { Running, Stopped };

struct TTrayTick {
    bool apply = false; // icon, tip and status field change at this tick
    int iconIndex = 0;
    QString tip;
    TServerState state = TServerState::Stopped;
};
// The tray image and tip for this tick: running without clients alternates 1 and 5; with clients
// 4 while a transfer is listed, else 3; stopped shows 2 once.
TTrayTick TrayTick(bool active, int clients, bool transferShown, int iconIndex);

// The About page's statistics cells.
struct TStatisticsTexts {
    QString runOnline, runConnections, runSessions, runDownloaded, runUploaded;
    QString resetTime, onlinePercent, totalConnections, totalSessions, totalDownloaded,
        totalUploaded;
};
// From the statistics store; startTime 0 means the server is stopped.
TStatisticsTexts StatisticsTexts(TDateTime startTime, TDateTime now);

// The status bar's client field.
QString ClientCountText(int count);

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
// to back up) and keeps a backup that is already there. Returns what save returned.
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
