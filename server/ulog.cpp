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

void Tftploglist::Push(QString text, bool repeatable) {
    // The queue keeps a copy of its own, so that a line never shares its text with the producer's
    // string on another thread; a line made for the queue alone is taken as it is.
    if (!text.isDetached()) text = QString(text.constData(), text.size());
    data.push_back(Tftplogdata{StoreNow(), std::move(text), repeatable});
}

void Tftploglist::Add(QString text) {
    std::lock_guard<std::mutex> g(lock);
    if (int(data.size()) >= maxcount) {
        // A repeatable line goes first: its text is counted and comes back at the drain.
        const auto oldest = std::find_if(data.begin(), data.end(),
                                         [](const Tftplogdata& d) { return d.repeatable; });
        if (oldest != data.end()) {
            ++repeats[oldest->text];
            data.erase(oldest);
        } else {
            data.pop_front();
        }
    }
    Push(std::move(text), false);
}

void Tftploglist::AddRepeatable(QString text) {
    std::lock_guard<std::mutex> g(lock);
    const auto seen = repeats.find(text);
    if (seen != repeats.end()) {
        ++seen->second;
        return;
    }
    if (repeats.size() >= MaxRepeatedTexts) return;
    if (int(data.size()) >= maxcount) {
        const auto oldest = std::find_if(data.begin(), data.end(),
                                         [](const Tftplogdata& d) { return d.repeatable; });
        if (oldest == data.end()) {
            // SECURITY: only other lines wait: this one is counted, none of them is pushed out.
            repeats.emplace(std::move(text), 1);
            return;
        }
        ++repeats[oldest->text];
        data.erase(oldest);
    }
    repeats.emplace(text, 0);
    Push(std::move(text), true);
}

void Tftploglist::QueueRepeats() {
    for (auto it = repeats.begin(); it != repeats.end();) {
        if (it->second > 0) {
            if (int(data.size()) >= maxcount) {
                ++it; // the rest follows at the next drain
                continue;
            }
            Push(it->first + QStringLiteral(" (") + QString::number(it->second) +
                     QStringLiteral(" more)"),
                 false);
        }
        it = repeats.erase(it);
    }
}

bool Tftploglist::Take(QString& text, TDateTime& time) {
    std::lock_guard<std::mutex> g(lock);
    if (data.empty()) QueueRepeats();
    if (data.empty()) return false;
    text = std::move(data.front().text);
    time = data.front().time;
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
