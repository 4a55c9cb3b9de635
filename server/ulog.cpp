#include "server/ulog.h"

#include "server/uclock.h"

#include <algorithm>

namespace {

bool IsControl(QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7f && u <= 0x9f);
}

bool IsLineBreak(QChar c) {
    return c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0);
}

} // namespace

QString LogText(QString text) {
    if (std::none_of(text.cbegin(), text.cend(), IsControl)) return text;
    text.removeIf(IsLineBreak);
    std::replace_if(text.begin(), text.end(), IsControl, QLatin1Char(' '));
    return text;
}

namespace {

// Most repeatable texts counted between two drains; beyond them a new text is dropped, so that
// traffic from ever new addresses cannot grow the table.
constexpr size_t MaxRepeatedTexts = 1024;

} // namespace

void Tftploglist::Push(Tftplogdata line) {
    // The queue keeps a copy of its own, so that a line never shares its text with the producer's
    // string on another thread; a line made for the queue alone is taken as it is.
    if (!line.text.isDetached()) line.text = QString(line.text.constData(), line.text.size());
    if (!line.key.isEmpty() && !line.key.isDetached())
        line.key = QString(line.key.constData(), line.key.size());
    line.time = StoreNow();
    data.push_back(std::move(line));
}

bool Tftploglist::MakeRoom(bool mayDropOther) {
    if (int(data.size()) < maxcount) return true;
    const auto oldest =
        std::find_if(data.begin(), data.end(), [](const Tftplogdata& d) { return d.repeatable; });
    if (oldest != data.end()) {
        // What the line stood for comes back at the drain. A line past the table's bound is
        // still taken back: there are never more of them than the queue holds.
        Repeat& r = repeats[oldest->key];
        r.hidden += oldest->stands;
        r.shown = r.shown || oldest->afterShown;
        data.erase(oldest);
        return true;
    }
    if (!mayDropOther) return false;
    data.pop_front();
    return true;
}

void Tftploglist::Add(QString text) {
    std::lock_guard<std::mutex> g(lock);
    MakeRoom(true);
    Tftplogdata line;
    line.text = std::move(text);
    Push(std::move(line));
}

void Tftploglist::AddRepeatable(QString text) {
    std::lock_guard<std::mutex> g(lock);
    const auto seen = repeats.find(text);
    if (seen != repeats.end()) {
        ++seen->second.hidden;
        return;
    }
    if (repeats.size() >= MaxRepeatedTexts) return;
    if (!MakeRoom(false)) {
        // SECURITY: only other lines wait: this one is counted, none of them is pushed out.
        repeats.emplace(std::move(text), Repeat{1, false});
        return;
    }
    repeats.emplace(text, Repeat{});
    Tftplogdata line;
    line.text = text;
    line.repeatable = true;
    line.key = std::move(text);
    line.stands = 1;
    Push(std::move(line));
}

void Tftploglist::QueueRepeats() {
    for (auto it = repeats.begin(); it != repeats.end();) {
        const qint64 n = it->second.hidden;
        if (n > 0) {
            if (int(data.size()) >= maxcount) {
                ++it; // the rest follows at the next drain
                continue;
            }
            Tftplogdata line;
            // A count says how many in all, unless the text's own line was shown before it.
            if (it->second.shown)
                line.text = it->first + QStringLiteral(" (") + QString::number(n) +
                            QStringLiteral(" more)");
            else if (n > 1)
                line.text = it->first + QStringLiteral(" (") + QString::number(n) +
                            QStringLiteral(" times)");
            else
                line.text = it->first;
            line.repeatable = true;
            line.key = it->first;
            line.stands = n;
            line.afterShown = it->second.shown;
            Push(std::move(line));
        }
        it = repeats.erase(it);
    }
}

bool Tftploglist::Take(QString& text, TDateTime& time) {
    std::lock_guard<std::mutex> g(lock);
    if (data.empty()) QueueRepeats();
    if (data.empty()) return false;
    Tftplogdata& line = data.front();
    if (line.repeatable) {
        const auto it = repeats.find(line.key);
        if (it != repeats.end()) it->second.shown = true;
    }
    text = std::move(line.text);
    time = line.time;
    data.pop_front();
    return true;
}

void Tftploglist::Clear() {
    std::lock_guard<std::mutex> g(lock);
    data.clear();
    repeats.clear();
}

int Tftploglist::Count() {
    std::lock_guard<std::mutex> g(lock);
    return int(data.size());
}

namespace {
Tftploglist ServerLog;
Tftploglist CommunicationLog;
} // namespace

void ServerLogInit() {
    ServerLog.Clear();
}
void ServerLogDone() {
    ServerLog.Clear();
}
void AddToServerLog(QString text) {
    ServerLog.Add(std::move(text));
}
void AddRepeatableToServerLog(QString text) {
    ServerLog.AddRepeatable(std::move(text));
}
bool TakeServerLogLine(QString& text, TDateTime& time) {
    return ServerLog.Take(text, time);
}
void ClearServerLog() {
    ServerLog.Clear();
}

void CommunicationLogInit() {
    CommunicationLog.Clear();
}
void CommunicationLogDone() {
    CommunicationLog.Clear();
}
void AddToCommunicationLog(QString text) {
    CommunicationLog.Add(std::move(text));
}
bool TakeCommunicationLogLine(QString& text, TDateTime& time) {
    return CommunicationLog.Take(text, time);
}
void ClearCommunicationLog() {
    CommunicationLog.Clear();
}
