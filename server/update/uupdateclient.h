#pragma once
// One request to the update server as an asynchronous state machine on a QTcpSocket: connect,
// send the three request lines, read the status line, then the answer's body (a number line, a
// size line and the file's bytes, or a count line and names), then close. Nothing blocks and no
// event loop is nested: each step runs when its data has come. The result is handed to the
// done callback from the event loop, after which the request deletes itself.
//
// A downloaded file is written to a temporary file created exclusively beside the target and
// renamed onto the target only when all announced bytes came; any failure removes it. The lines
// of an answer have a deadline, and a file's bytes a lowest average rate.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

struct TUpdateReply {
    enum class Failure {
        None,
        Connect,     // no connection (or none within the connect time-out)
        Status,      // the status line was not accepted
        Value,       // the number line, the count or a name did not come
        SizeLine,    // the size line was "ERR" or empty
        SizeRefused, // the size line was refused (not digits, above the cap or the free space)
        Folder,      // the target folder could not be made
        File,        // the temporary file could not be made, written or renamed
        Short,       // the connection ended (or went quiet) before all announced bytes came
    };
    Failure failure = Failure::Connect;
    QByteArray status;
    QByteArray value;  // GETBUILD and GETDATE: the number line
    QStringList names; // GETLIST: the names (empty lines end the list early)
    int64_t size = 0;  // GETFILE: the announced size
    QString why;       // reason of a refused size
    QString folder;    // GETFILE: the target's folder
    bool Ok() const { return failure == Failure::None; }
};

struct TUpdateRequestOptions {
    QString host;
    quint16 port = 4995;
    QString header;
    QString command;  // "GETBUILD", "GETFILE", "GETDATE", "GETLIST"; empty: connect only
    QString argument; // file name or mask
    bool acceptAnyStatus = false; // the status line is read but not examined
    QString target;               // GETFILE: the file to write
    int64_t sizeCap = -1;         // GETFILE: largest size accepted; negative: none
    int connectTimeoutMs = 15000;
    // SECURITY: the whole answer but a file's bytes (status, number, size, count and names)
    // must come within this time of the request; bytes that trickle in do not extend it.
    int readTimeoutMs = 30000;
    // SECURITY: a file's bytes must come at no less than this average rate over any window of
    // rateWindowMs, or the download fails; so a server that drips cannot hold a request forever.
    int64_t minBytesPerSecond = 1024;
    int rateWindowMs = 30000;
    // SECURITY: the end of the whole update run this request belongs to; the request ends there
    // whatever it is doing, so that a server keeping exactly to the lowest rate cannot hold a
    // run for days.
    QDeadlineTimer runDeadline{QDeadlineTimer::Forever};
};

class TUpdateRequest : public QObject {
    Q_OBJECT
public:
    enum class State {
        Idle,
        Connecting,
        ReadStatus,
        ReadValue,
        ReadSize,
        ReadFile,
        ReadCount,
        ReadNames,
        Done
    };
    using DoneHandler = std::function<void(const TUpdateReply&)>;

    explicit TUpdateRequest(QObject* parent);
    ~TUpdateRequest() override;

    void Start(const TUpdateRequestOptions& options, DoneHandler done);
    State CurrentState() const { return state; }

    // Called once the request lines are sent.
    std::function<void()> onSent;
    // GETFILE: called once the size is accepted, and after every chunk written.
    std::function<void(int64_t size)> onSize;
    std::function<void(int64_t total, int64_t written)> onProgress;

private:
    void Connected();
    void DataArrived();
    void ConnectionEnded();
    void TimedOut();
    void CheckRate();
    // One method per step; each returns false when it needs more data.
    bool ReadStatus();
    bool ReadValue();
    bool ReadSize();
    bool ReadFile();
    bool ReadCount();
    bool ReadNames();
    bool NextLine(QByteArray& line);
    void Finish(TUpdateReply::Failure failure);

    TUpdateRequestOptions options;
    DoneHandler done;
    State state = State::Idle;
    QTcpSocket socket;
    QTimer timer;
    QTimer rateTimer;
    QTimer runTimer;
    QElapsedTimer fileClock;
    std::deque<std::pair<qint64, int64_t>> rateSamples; // (ms since the file began, written)
    QByteArray buffer;
    TUpdateReply reply;
    int64_t count = 0;
    int64_t written = 0;
    std::unique_ptr<QTemporaryFile> part;
};
