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

void Tftploglist::Add(QString text) {
    // The queue keeps a copy of its own, so that a line never shares its text with the producer's
    // string on another thread; a line made for the queue alone is taken as it is.
    if (!text.isDetached()) text = QString(text.constData(), text.size());
    std::lock_guard<std::mutex> g(lock);
    if (int(data.size()) >= maxcount) data.pop_front();
    data.push_back(Tftplogdata{StoreNow(), std::move(text)});
}

bool Tftploglist::Take(QString& text, TDateTime& time) {
    std::lock_guard<std::mutex> g(lock);
    if (data.empty()) return false;
    text = std::move(data.front().text);
    time = data.front().time;
    data.pop_front();
    return true;
}

void Tftploglist::Clear() {
    std::lock_guard<std::mutex> g(lock);
    data.clear();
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
