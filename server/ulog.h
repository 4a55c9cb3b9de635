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
    bool repeatable = false; // added through AddRepeatable, or the count of such lines
    // Of a repeatable line: the text it was added with, how many lines it stands for and, for
    // a count, whether a line of that text was shown before it.
    QString key;
    qint64 stands = 0;
    bool afterShown = false;
};

class Tftploglist {
public:
    void Add(QString text);
    // A line that outside traffic can make again and again (the web page's own lines and the
    // bans they lead to): while one such line waits in the queue, the same text again is only
    // counted, and the count follows at the next drain as one line: the text + " (N more)"
    // after its line was shown, else the text + " (N times)" (the text alone for one). Such
    // lines, their counts included, never push out other lines: a full queue drops its oldest
    // repeatable line first (counting what it stood for), and one that finds only other lines
    // is counted instead of queued.
    void AddRepeatable(QString text);
    bool Take(QString& text, TDateTime& time);
    void Clear();
    int Count();

private:
    struct Repeat {
        qint64 hidden = 0;  // lines of the text that no queued or shown line stands for
        bool shown = false; // a line of the text was taken since it was first counted
    };
    void Push(Tftplogdata line);
    // Makes room in a full queue: drops its oldest repeatable line (counting it) or, when
    // mayDropOther, its oldest line. False when nothing may go.
    bool MakeRoom(bool mayDropOther);
    // Moves the counts of repeated lines into the (empty) queue.
    void QueueRepeats();

    std::mutex lock;
    int maxcount = 32;
    std::deque<Tftplogdata> data; // the front is the oldest line
    // Repeatable texts seen since the last drain.
    std::unordered_map<QString, Repeat> repeats;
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
