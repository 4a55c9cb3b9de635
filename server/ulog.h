#pragma once
// The two log queues: the system log (server lines) and the communication log (commands and
// replies). Producers add from any thread; the GUI timers take. Each queue holds at most 32 lines
// and drops its oldest line when full. A queue's lock is innermost: it takes no other lock.

#include "platform/datetime.h"

#include <QString>
#include <deque>
#include <mutex>

using platform::TDateTime;

struct Tftplogdata {
    TDateTime time = 0;
    QString text;
};

class Tftploglist {
public:
    void Add(QString text);
    bool Take(QString& text, TDateTime& time);
    void Clear();
    int Count();

private:
    std::mutex lock;
    int maxcount = 32;
    std::deque<Tftplogdata> data; // the front is the oldest line
};

// SECURITY: the one clean-up of outside text (client commands, paths and names, request fields)
// for a log line: line breaks and NUL are dropped, so that such a text can never start a forged
// line of its own, and every other control character becomes a blank, so that none can steer
// the terminal or viewer that shows the log.
QString LogText(QString text);

void ServerLogInit();
void ServerLogDone();
void AddToServerLog(QString text);
bool TakeServerLogLine(QString& text, TDateTime& time);
void ClearServerLog();

void CommunicationLogInit();
void CommunicationLogDone();
void AddToCommunicationLog(QString text);
bool TakeCommunicationLogLine(QString& text, TDateTime& time);
void ClearCommunicationLog();
