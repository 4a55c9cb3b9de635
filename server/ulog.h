#pragma once
// The two log queues: the system log (server lines) and the communication log (commands and
// replies). Producers add from any thread; the GUI timers take. Each queue holds at most 32 lines
// and drops its oldest line when full. A queue's lock is innermost: it takes no other lock.

#include "platform/datetime.h"

#include <QString>
#include <deque>
#include <mutex>
#include <unordered_map>

using platform::TDateTime;

struct Tftplogdata {
    TDateTime time = 0;
    QString text;
    bool repeatable = false; // added through AddRepeatable
};

class Tftploglist {
public:
    void Add(QString text);
    // A line that outside traffic can make again and again (the web page's own lines): while
    // one such line waits in the queue, the same text again is only counted, and the count
    // follows at the next drain as one line, the text + " (N more)". Such lines never push out
    // other lines: a full queue drops its oldest repeatable line first (counting it), and one
    // that finds only other lines is counted instead of queued.
    void AddRepeatable(QString text);
    bool Take(QString& text, TDateTime& time);
    void Clear();
    int Count();

private:
    void Push(QString text, bool repeatable);
    // Moves the counts of repeated lines into the (empty) queue.
    void QueueRepeats();

    std::mutex lock;
    int maxcount = 32;
    std::deque<Tftplogdata> data; // the front is the oldest line
    // Repeatable texts seen since the last drain, with how many of them were not shown.
    std::unordered_map<QString, qint64> repeats;
};

// SECURITY: the one clean-up of outside text (client commands, paths and names, request fields)
// for a log line: line breaks and NUL are dropped, so that such a text can never start a forged
// line of its own, and every other control character becomes a blank, so that none can steer
// the terminal or viewer that shows the log.
QString LogText(QString text);

void ServerLogInit();
void ServerLogDone();
void AddToServerLog(QString text);
// A server line that outside traffic can repeat at will (Tftploglist::AddRepeatable).
void AddRepeatableToServerLog(QString text);
bool TakeServerLogLine(QString& text, TDateTime& time);
void ClearServerLog();

void CommunicationLogInit();
void CommunicationLogDone();
void AddToCommunicationLog(QString text);
bool TakeCommunicationLogLine(QString& text, TDateTime& time);
void ClearCommunicationLog();
