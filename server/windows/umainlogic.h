#pragma once
// What the main window shows and decides, without widgets: the system log view's colouring and
// trimming, the window placement rule, the layout file, list refreshes that keep the selection
// and the status tick's looks (tray image and tip, statistics texts). The window only applies the
// results; what the server side does on its own (timed saves, the log file, the data files) is
// the host's (server/host/uhostlogic.h).

#include "platform/datetime.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

using platform::TDateTime;

// ---------------------------------------------------------------------------------------------
// System log view

enum class TLogColor { Font, Time, Teal, Green, Red };

struct TLogPiece {
    QString text;
    TLogColor color = TLogColor::Font;
    bool operator==(const TLogPiece& o) const { return text == o.text && color == o.color; }
};

// One line of the view, newest on top: the time text and a blank, then the line in coloured
// pieces (virtual host and address teal, the user green, or red for anonymous, a site message's
// head red). With noPortInfo the client's port is cut out of the view only.
QVector<TLogPiece> ColourLogLine(const QString& timeText, const QString& line, bool noPortInfo);
// How many of the oldest lines leave the view before a new one goes on top (limit 200 when
// logmaxlines is 0 or less).
int LogLinesToRemove(int lineCount, int logmaxlines);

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
