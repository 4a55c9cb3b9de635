/*
 * Keeps two sets of counters under one mutex: the run set, zeroed by ClearRunStatistics, and the
 * total set, zeroed by ResetStatistics and the only set saved to and loaded from the statistics
 * file. Each adder bumps both sets in one locked step and stops at the top of the range instead of
 * wrapping. Online share is measured from onlinestarted: totalonline sums the closed online
 * periods and started marks the open one, which ServerOnlineChanged opens and closes. A damaged
 * file that LoadStatistics cannot set aside blocks every later SaveStatistics.
 */
#include "server/ustatistics.h"

#include "platform/codepage.h"
#include "platform/numtext.h"
#include "server/uclock.h"
#include "server/ulog.h"
#include "server/ustorefiles.h"

#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <algorithm>
#include <limits>
#include <mutex>

namespace {

const QString StatFileName = QStringLiteral("Ostrel.STAT");

// sessions is 32-bit and the other counters are 64-bit; each one saturates at the top of its type.
struct TCounters {
    int64_t connections = 0;
    int32_t sessions = 0;
    int64_t bytesread = 0;
    int64_t byteswritten = 0;
};

// Every field is read and written under lock. A time of 0 means unset: started is 0 while offline,
// and onlinestarted is 0 until the first online change.
struct TStatistics {
    std::mutex lock;
    TCounters run;
    TCounters total;
    // Time of the last ResetStatistics, 0 when never reset.
    TDateTime reset = 0;
    TDateTime totalonline = 0;
    TDateTime onlinestarted = 0;
    TDateTime started = 0;
    // Time of the last successful save, or the one loaded from the file.
    TDateTime lastsaved = 0;
    // Set when a damaged file could not be set aside: it must not be saved over.
    bool saveBlocked = false;
};

TStatistics Stats;

constexpr int64_t MaxCounter = std::numeric_limits<int64_t>::max();

// A counter changes only while the new value stays below the largest 64-bit value.
void AddSaturated(int64_t& counter, int64_t n) {
    int64_t sum = 0;
    // Example: with the counter at MaxCounter - 5, adding 4 gives MaxCounter - 1. Adding 5 would
    // reach MaxCounter and leaves the counter unchanged.
    if (__builtin_add_overflow(counter, n, &sum) || sum >= MaxCounter) return;
    counter = sum;
}

void IncSaturated(int32_t& counter) {
    // Stops at 2147483647.
    if (counter < std::numeric_limits<int32_t>::max()) ++counter;
}

} // namespace

// Zeroes every field and clears the save block; run after LoadStatistics, it would wipe the loaded
// totals.
void StatisticsInit() {
    std::lock_guard<std::mutex> g(Stats.lock);
    Stats.run = TCounters{};
    Stats.total = TCounters{};
    Stats.reset = Stats.totalonline = Stats.onlinestarted = Stats.started = Stats.lastsaved = 0;
    Stats.saveBlocked = false;
}

void StatisticsDone() {}

void AddConnection() {
    std::lock_guard<std::mutex> g(Stats.lock);
    AddSaturated(Stats.run.connections, 1);
    AddSaturated(Stats.total.connections, 1);
}

void AddSession() {
    std::lock_guard<std::mutex> g(Stats.lock);
    IncSaturated(Stats.run.sessions);
    IncSaturated(Stats.total.sessions);
}

void AddDownloadedBytes(int64_t bytes) {
    std::lock_guard<std::mutex> g(Stats.lock);
    AddSaturated(Stats.run.bytesread, bytes);
    AddSaturated(Stats.total.bytesread, bytes);
}

void AddUploadedBytes(int64_t bytes) {
    std::lock_guard<std::mutex> g(Stats.lock);
    AddSaturated(Stats.run.byteswritten, bytes);
    AddSaturated(Stats.total.byteswritten, bytes);
}

int64_t GetRunConnections() {
    std::lock_guard<std::mutex> g(Stats.lock);
    return Stats.run.connections;
}
int64_t GetRunSessions() {
    std::lock_guard<std::mutex> g(Stats.lock);
    return Stats.run.sessions;
}
int64_t GetRunDownloaded() {
    std::lock_guard<std::mutex> g(Stats.lock);
    return Stats.run.bytesread;
}
int64_t GetRunUploaded() {
    std::lock_guard<std::mutex> g(Stats.lock);
    return Stats.run.byteswritten;
}
int64_t GetTotalConnections() {
    std::lock_guard<std::mutex> g(Stats.lock);
    return Stats.total.connections;
}
int64_t GetTotalSessions() {
    std::lock_guard<std::mutex> g(Stats.lock);
    return Stats.total.sessions;
}
int64_t GetTotalDownloaded() {
    std::lock_guard<std::mutex> g(Stats.lock);
    return Stats.total.bytesread;
}
int64_t GetTotalUploaded() {
    std::lock_guard<std::mutex> g(Stats.lock);
    return Stats.total.byteswritten;
}
TDateTime GetResetTime() {
    std::lock_guard<std::mutex> g(Stats.lock);
    return Stats.reset;
}
TDateTime GetLastSaved() {
    std::lock_guard<std::mutex> g(Stats.lock);
    return Stats.lastsaved;
}

// Closed periods plus the open one, over the time since onlinestarted. Example: measured 10,
// totalonline 4 and online for the last 2 gives (4 + 2) / 10 * 100 = 60.
double OnlinePercent() {
    std::lock_guard<std::mutex> g(Stats.lock);
    // started is 0 while offline, so the result is then 0 whatever totalonline holds.
    if (Stats.started == 0 || Stats.onlinestarted == 0) return 0;
    const TDateTime now = StoreNow();
    const double measured = now - Stats.onlinestarted;
    if (!(measured > 0)) return 0; // no time measured yet (or the clock went back)
    double online = Stats.totalonline;
    if (Stats.started > 0) online += now - Stats.started;
    return online / measured * 100.0;
}

// Only the total set and the reset time change; the run set is kept. With resetOnline, started is
// cleared, so OnlinePercent stays 0 until the next ServerOnlineChanged(true) opens a period.
void ResetStatistics(bool resetOnline) {
    std::lock_guard<std::mutex> g(Stats.lock);
    Stats.total = TCounters{};
    Stats.reset = StoreNow();
    if (resetOnline) {
        Stats.totalonline = 0;
        Stats.onlinestarted = Stats.reset;
        Stats.started = 0;
    }
}

void ServerOnlineChanged(bool online) {
    std::lock_guard<std::mutex> g(Stats.lock);
    const TDateTime now = StoreNow();
    if (online) {
        // The first online change starts the measurement with nothing counted.
        if (Stats.onlinestarted == 0) {
            Stats.onlinestarted = now;
            Stats.totalonline = 0;
        }
        // A start time still set, such as one loaded from the file, is closed at the last save:
        // the span from started to lastsaved is credited before the new period begins.
        if (Stats.started != 0) {
            Stats.totalonline += Stats.lastsaved - Stats.started;
            Stats.lastsaved = 0;
        }
        Stats.started = now;
    } else {
        // Going offline closes the open period; a second offline call adds nothing because started
        // is then 0.
        if (Stats.started > 0) {
            Stats.totalonline += now - Stats.started;
            Stats.lastsaved = 0;
        }
        Stats.started = 0;
    }
}

void ClearRunStatistics() {
    std::lock_guard<std::mutex> g(Stats.lock);
    Stats.run = TCounters{};
}

// Writes only the total set and the times, as CRLF-ended key=value lines, with the lock held so no
// counter moves during the write. The file carries now as lastsaved, but Stats.lastsaved changes
// only when the write succeeds.
bool SaveStatistics(const QString& folder) {
    std::lock_guard<std::mutex> g(Stats.lock);
    // Keeps a damaged file that could not be set aside from being overwritten.
    if (Stats.saveBlocked) return false;
    const TDateTime now = StoreNow();
    const QString nl = QStringLiteral("\r\n");
    QString text;
    text += QStringLiteral("connections=") + platform::IntToStr(Stats.total.connections) + nl;
    text += QStringLiteral("sessions=") + platform::IntToStr(Stats.total.sessions) + nl;
    text += QStringLiteral("bytesread=") + platform::IntToStr(Stats.total.bytesread) + nl;
    text += QStringLiteral("byteswritten=") + platform::IntToStr(Stats.total.byteswritten) + nl;
    text += QStringLiteral("reset=") + platform::DateTimeToNumText(Stats.reset) + nl;
    text += QStringLiteral("started=") + platform::DateTimeToNumText(Stats.started) + nl;
    text += QStringLiteral("totalonline=") + platform::DateTimeToNumText(Stats.totalonline) + nl;
    text +=
        QStringLiteral("onlinestarted=") + platform::DateTimeToNumText(Stats.onlinestarted) + nl;
    text += QStringLiteral("lastsaved=") + platform::DateTimeToNumText(now) + nl;
    if (!WriteFileAtomic(DataFilePath(folder, StatFileName), text.toUtf8())) return false;
    Stats.lastsaved = now;
    return true;
}

bool LoadStatistics(const QString& folder) {
    const QString path = DataFilePath(folder, StatFileName);
    QString damaged;
    bool ok = true;
    {
        std::lock_guard<std::mutex> g(Stats.lock);
        QByteArray bytes;
        // A missing or unreadable file returns false with nothing logged, set aside or changed.
        if (!QFileInfo::exists(path) || !ReadWholeFile(path, bytes)) return false;
        // Keys without regard to case or order; the first line of a name counts.
        QHash<QString, QString> values;
        const QStringList lines = platform::DecodeTextFile(bytes).split(QLatin1Char('\n'));
        for (QString line : lines) {
            if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq < 0) continue;
            const QString key = line.left(eq).trimmed().toLower();
            // Example: connections=5 followed by CONNECTIONS=9 reads as 5. Values are trimmed only
            // when they are converted.
            if (!values.contains(key)) values.insert(key, line.mid(eq + 1));
        }
        // After the first missing or unconvertible key, ok stays false and later reads are
        // skipped; fields read before it keep their loaded values.
        auto readInt = [&](const char* key, int64_t& out) {
            if (!ok) return;
            auto it = values.constFind(QString::fromLatin1(key));
            int64_t v = 0;
            if (it == values.constEnd() || !platform::TryStrToInt64(it.value().trimmed(), v)) {
                ok = false;
                return;
            }
            out = v;
        };
        auto readTime = [&](const char* key, TDateTime& out) {
            if (!ok) return;
            auto it = values.constFind(QString::fromLatin1(key));
            double v = 0;
            if (it == values.constEnd() || !platform::TryStrToFloat(it.value().trimmed(), v)) {
                ok = false;
                return;
            }
            out = v;
        };
        readInt("connections", Stats.total.connections);
        // Read through a 64-bit temporary, so 5000000000 is stored as 2147483647.
        int64_t sessions = Stats.total.sessions;
        readInt("sessions", sessions);
        if (ok) {
            // Kept in 32 bits: an out-of-range value is clamped rather than cut.
            Stats.total.sessions =
                int32_t(std::clamp<int64_t>(sessions, std::numeric_limits<int32_t>::min(),
                                            std::numeric_limits<int32_t>::max()));
        }
        readInt("bytesread", Stats.total.bytesread);
        readInt("byteswritten", Stats.total.byteswritten);
        readTime("reset", Stats.reset);
        readTime("started", Stats.started);
        readTime("totalonline", Stats.totalonline);
        readTime("onlinestarted", Stats.onlinestarted);
        readTime("lastsaved", Stats.lastsaved);
        if (!ok) {
            damaged = SetAsideDamagedFile(path);
            // Once the file is set aside, the path is free for the next save; when the rename
            // fails, saves are blocked.
            Stats.saveBlocked = damaged.isEmpty();
        }
    }
    if (!ok) {
        // Logged after the lock is released, as the store's lock is innermost.
        AddToServerLog(damaged.isEmpty()
                           ? QStringLiteral("- Statistics file damaged: ") + path
                           : QStringLiteral("- Statistics file damaged, kept as ") + damaged);
    }
    return ok;
}
