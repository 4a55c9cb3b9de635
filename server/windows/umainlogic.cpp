/*
 * Turns server values and stored settings into what the main window shows, taking plain values in
 * and giving plain values back without touching any widget. A log line is cut from left to right
 * into coloured pieces, and each piece is removed from a working copy before the next search runs.
 * The layout is read from and written to one ini section in the data folder, and both directions
 * build the same keys, so a written layout reads back. After a refill, list rows are matched by a
 * prefix of their columns, and the tray and statistics helpers build their texts and icon numbers
 * from the arguments and the statistics store.
 */
#include "server/windows/umainlogic.h"

#include "components/Zeph_strings.h"
#include "platform/inifile.h"
#include "platform/numtext.h"
#include "server/ustatistics.h"

#include <QDir>
#include <QFileInfo>

using namespace platform;

namespace {

// QDir::filePath joins the two with a slash, and an absolute name comes back unchanged.
QString InFolder(const QString& folder, const QString& name) {
    return QDir(folder).filePath(name);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// System log view

QVector<TLogPiece> ColourLogLine(const QString& timeText, const QString& line, bool noPortInfo) {
    QVector<TLogPiece> out;
    out.append({timeText + QLatin1Char(' '), TLogColor::Time});
    // Moves the first count characters of s into a new piece and drops them from s, so every later
    // indexOf looks only at the rest; a count of 0 or less adds nothing.
    auto take = [&](QString& s, qsizetype count, TLogColor color) {
        if (count <= 0) return;
        out.append({s.left(count), color});
        s.remove(0, count);
    };
    QString s = line;
    const QChar gt = QLatin1Char('>');
    // The virtual host, up to and including its ">".
    if (s.contains(gt)) take(s, s.indexOf(gt) + 1, TLogColor::Teal);
    // Checked again on the shortened text: a second ">" means an address part follows the host.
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
    // The user runs up to the next ">" but that ">" stays in the rest; the red choice looks for
    // "Anonymous" anywhere in the remaining text, not only in the user's part.
    const qsizetype user = s.indexOf(gt);
    if (user >= 1)
        take(s, user, s.contains(QLatin1String("Anonymous")) ? TLogColor::Red : TLogColor::Green);
    // The red head is cut at the first ":" of what remains.
    if (s.contains(QLatin1String("Site message:")))
        take(s, s.indexOf(QLatin1Char(':')) + 1, TLogColor::Red);
    // Whatever is left, including the ">" after the user, gets the plain font colour.
    if (!s.isEmpty()) out.append({s, TLogColor::Font});
    return out;
}

// Example: 250 lines with logmaxlines 0 use the limit 200 and remove 50; 150 lines remove none,
// since qMax keeps the count from going negative.
int LogLinesToRemove(int lineCount, int logmaxlines) {
    const int limit = logmaxlines <= 0 ? 200 : logmaxlines;
    return qMax(0, lineCount - limit);
}

// ---------------------------------------------------------------------------------------------
// Window placement and layout

TWindowPlace PlaceWindow(TWindowPlace p, QSize screen) {
    // Negative edges are cleared first. A left edge past the screen width then moves to that width
    // minus the window's width, so 2000 on a 1920 screen with width 800 becomes 1120. A window
    // that only partly crosses the edge stays where it is.
    if (p.left < 0) p.left = 0;
    if (p.top < 0) p.top = 0;
    if (p.left > screen.width()) p.left = screen.width() - p.width;
    if (p.top > screen.height()) p.top = screen.height() - p.height;
    return p;
}

namespace {

// ReadMainLayout and WriteMainLayout both use this one section, so the two directions meet on the
// same keys.
const QString LayoutSection = QStringLiteral("mainsettings");

// Example: list 0, column 2 gives "s12w"; list 3, column 0 gives "s40w".
QString ColumnKey(int list, int column) {
    return QLatin1Char('s') + QString::number(list + 1) + QString::number(column) +
           QLatin1Char('w');
}

} // namespace

TMainLayout ReadMainLayout(const QString& dataFolder, const TMainLayout& defaults) {
    TMainLayout l = defaults;
    const QString name = InFolder(dataFolder, QLatin1String(MainLayoutFileName));
    // Without the file the defaults come back untouched and no file is made.
    if (!QFileInfo::exists(name)) return l;
    const TIniFile ini(name);
    l.place.top = ini.ReadInteger(LayoutSection, QStringLiteral("top"), l.place.top);
    l.place.left = ini.ReadInteger(LayoutSection, QStringLiteral("left"), l.place.left);
    l.place.width = ini.ReadInteger(LayoutSection, QStringLiteral("width"), l.place.width);
    l.place.height = ini.ReadInteger(LayoutSection, QStringLiteral("height"), l.place.height);
    l.tabindex = ini.ReadInteger(LayoutSection, QStringLiteral("tabindex"), l.tabindex);
    // The number of columns per list comes from the defaults, so keys for further columns in the
    // file are never read.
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
    // The keys written above reach the file only through UpdateFile, and its result is the success
    // returned.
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
    // Nothing selected: no row.
    if (selected.isEmpty()) return -1;
    const QString identity = LineIdentity(selected, identityColumns);
    // Identities are compared without regard to case, and the first match wins, so with duplicates
    // the earliest row is chosen.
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
    // Line feeds: the notification areas of X desktops show a carriage return as nothing.
    const QString head = QStringLiteral("FTP Server\n");
    if (active) {
        t.apply = true;
        t.state = TServerState::Running;
        // Without clients the icon swaps on each tick: 1 becomes 5, and 5 or any other value
        // becomes 1.
        if (clients < 1) {
            t.tip = head + QStringLiteral("Running\nNo Clients.");
            t.iconIndex = iconIndex == 1 ? 5 : 1;
        } else {
            t.iconIndex = transferShown ? 4 : 3;
            t.tip = head + QStringLiteral("Running\n") + QString::number(clients) +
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
    // A start time of 0 reads as stopped; any other value shows the time elapsed up to now.
    t.runOnline = startTime != 0 ? FormatDuration(now - startTime) : QStringLiteral("Stopped");
    t.runConnections = QString::number(GetRunConnections());
    t.runSessions = QString::number(GetRunSessions());
    t.runDownloaded = FormatByteSize(GetRunDownloaded());
    t.runUploaded = FormatByteSize(GetRunUploaded());
    t.resetTime = DateTimeToStr(GetResetTime());
    // One decimal place followed by a "%" sign.
    t.onlinePercent = FormatFloat(QStringLiteral("0.0"), OnlinePercent()) + QLatin1Char('%');
    t.totalConnections = QString::number(GetTotalConnections());
    t.totalSessions = QString::number(GetTotalSessions());
    t.totalDownloaded = FormatByteSize(GetTotalDownloaded());
    t.totalUploaded = FormatByteSize(GetTotalUploaded());
    return t;
}

QString ClientCountText(int count) {
    // Zero or negative counts read "No Clients"; 3 gives "3 Client(s)".
    return count < 1 ? QStringLiteral("No Clients")
                     : QString::number(count) + QStringLiteral(" Client(s)");
}
