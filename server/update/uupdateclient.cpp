/*
 * Runs one request to the update server over a QTcpSocket as a state machine driven by socket
 * signals and three timers. Start connects over IPv4, and Connected sends the request and moves to
 * reading the status line, whose command decides whether a single value, a sized file or a counted
 * list of names follows. DataArrived appends to a buffer and keeps calling the reader of the
 * current state until one makes no progress; readers take whole lines through ParseUpdateLine.
 * Every path ends in Finish, which stops the timers, drops any partial file, aborts the socket and
 * hands the reply over from the event loop before the object deletes itself.
 */
#include "server/update/uupdateclient.h"

#include "server/update/uupdateproto.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>

TUpdateRequest::TUpdateRequest(QObject* parent) : QObject(parent) {
    // timer serves first as the connect deadline and then as the per-line read deadline; runTimer
    // bounds the whole run; rateTimer repeats to sample the download speed.
    timer.setSingleShot(true);
    // What one turn of the event loop takes in stays small, whatever the server sends.
    socket.setReadBufferSize(64 * 1024);
    connect(&timer, &QTimer::timeout, this, &TUpdateRequest::TimedOut);
    connect(&rateTimer, &QTimer::timeout, this, &TUpdateRequest::CheckRate);
    runTimer.setSingleShot(true);
    connect(&runTimer, &QTimer::timeout, this, &TUpdateRequest::TimedOut);
    connect(&socket, &QTcpSocket::connected, this, &TUpdateRequest::Connected);
    connect(&socket, &QTcpSocket::readyRead, this, &TUpdateRequest::DataArrived);
    connect(&socket, &QTcpSocket::disconnected, this, &TUpdateRequest::ConnectionEnded);
    // An error while connecting is a connect failure; later it is handled like the peer closing,
    // so bytes already received are still parsed.
    connect(&socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (state == State::Connecting)
            Finish(TUpdateReply::Failure::Connect);
        else
            ConnectionEnded();
    });
}

TUpdateRequest::~TUpdateRequest() {
    // Signals are detached before abort so that abort cannot call back into an object being
    // destroyed.
    socket.disconnect(this);
    socket.abort();
}

void TUpdateRequest::Start(const TUpdateRequestOptions& opts, DoneHandler handler) {
    options = opts;
    done = std::move(handler);
    state = State::Connecting;
    // No host or port 0 fails at once; Finish still delivers the reply from the event loop, so the
    // handler never runs inside Start.
    if (options.host.isEmpty() || options.port == 0) {
        Finish(TUpdateReply::Failure::Connect);
        return;
    }
    // A run deadline already passed fails before any connection; otherwise runTimer fires when it
    // runs out and acts as TimedOut on whatever state is current.
    if (!options.runDeadline.isForever()) {
        if (options.runDeadline.hasExpired()) {
            Finish(TUpdateReply::Failure::Connect);
            return;
        }
        runTimer.start(std::chrono::milliseconds(options.runDeadline.remainingTime()));
    }
    timer.start(options.connectTimeoutMs);
    socket.connectToHost(options.host, options.port, QIODevice::ReadWrite,
                         QAbstractSocket::IPv4Protocol);
}

void TUpdateRequest::Connected() {
    if (state != State::Connecting) return;
    // An empty command only tests that a connection can be made.
    if (options.command.isEmpty()) {
        Finish(TUpdateReply::Failure::None);
        return;
    }
    socket.write(UpdateRequestText(options.header, options.command, options.argument));
    state = State::ReadStatus;
    if (onSent) onSent();
    // The same timer now limits the wait for reply lines, replacing the connect deadline.
    timer.start(options.readTimeoutMs);
}

void TUpdateRequest::DataArrived() {
    // Bytes before the request is sent or after the end are ignored.
    if (state == State::Done || state == State::Connecting || state == State::Idle) return;
    buffer += socket.readAll();
    bool progress = true;
    // A reader returns true when it moved to a state that can take more of the buffer, so a chunk
    // holding several lines is handled in one call.
    while (progress && state != State::Done) {
        switch (state) {
        case State::ReadStatus:
            progress = ReadStatus();
            break;
        case State::ReadValue:
            progress = ReadValue();
            break;
        case State::ReadSize:
            progress = ReadSize();
            break;
        case State::ReadFile:
            progress = ReadFile();
            break;
        case State::ReadCount:
            progress = ReadCount();
            break;
        case State::ReadNames:
            progress = ReadNames();
            break;
        default:
            progress = false;
        }
    }
}

void TUpdateRequest::ConnectionEnded() {
    if (state == State::Done) return;
    if (state == State::Connecting) {
        Finish(TUpdateReply::Failure::Connect);
        return;
    }
    DataArrived(); // bytes that came with the close
    if (state == State::Done) return;
    // The answer ended early.
    if (state == State::ReadNames && buffer.isEmpty()) {
        Finish(TUpdateReply::Failure::None); // fewer names than announced is a short list
        return;
    }
    // A connection that ends mid-answer fails with the kind of the state it stopped in: status,
    // size line, file body (Short) or any other line (Value).
    const bool waitingForSize = state == State::ReadSize;
    Finish(state == State::ReadStatus ? TUpdateReply::Failure::Status
           : waitingForSize           ? TUpdateReply::Failure::SizeLine
           : state == State::ReadFile ? TUpdateReply::Failure::Short
                                      : TUpdateReply::Failure::Value);
}

// Samples are pairs of milliseconds since the file started and bytes written. The loop drops
// samples while the second is at or before the window start, leaving at the front the newest
// sample at or before it. Example: a 10000 ms window and 1000 bytes/s give least = 10000; at 12000
// ms the front is the last sample at or before 2000 ms, and fewer than 10000 bytes since then ends
// the download as Short.
void TUpdateRequest::CheckRate() {
    if (state != State::ReadFile) return;
    const qint64 now = fileClock.elapsed();
    rateSamples.emplace_back(now, written);
    const qint64 windowStart = now - options.rateWindowMs;
    while (rateSamples.size() >= 2 && rateSamples[1].first <= windowStart) rateSamples.pop_front();
    // Judged once a whole window has passed: the bytes of the last window against the least.
    if (rateSamples.front().first > windowStart) return;
    const int64_t least = options.minBytesPerSecond * options.rateWindowMs / 1000;
    if (written - rateSamples.front().second < least) Finish(TUpdateReply::Failure::Short);
}

// After connecting, a timeout is handled like a closed connection, so whatever the buffer holds is
// parsed first.
void TUpdateRequest::TimedOut() {
    if (state == State::Connecting)
        Finish(TUpdateReply::Failure::Connect);
    else
        ConnectionEnded();
}

// Removes a line from the buffer only when ParseUpdateLine reports it whole; Incomplete waits for
// more bytes, Bad ends the request.
bool TUpdateRequest::NextLine(QByteArray& line) {
    qsizetype used = 0;
    switch (ParseUpdateLine(buffer, line, used)) {
    case TUpdateParse::Incomplete:
        return false;
    case TUpdateParse::Bad:
        Finish(state == State::ReadFile ? TUpdateReply::Failure::Short
                                        : TUpdateReply::Failure::Value);
        return false;
    case TUpdateParse::Ok:
        buffer.remove(0, used);
        return true;
    }
    return false;
}

bool TUpdateRequest::ReadStatus() {
    QByteArray line;
    if (!NextLine(line)) return false;
    reply.status = line;
    // Without acceptAnyStatus only the exact status "YES" lets the answer go on; the status is
    // kept in the reply either way.
    if (!options.acceptAnyStatus && line != "YES") {
        Finish(TUpdateReply::Failure::Status);
        return false;
    }
    // The command picks the shape of the rest: GETFILE a size line and raw bytes, GETLIST a count
    // and names, any other a single value line.
    if (options.command == QLatin1String("GETFILE"))
        state = State::ReadSize;
    else if (options.command == QLatin1String("GETLIST"))
        state = State::ReadCount;
    else
        state = State::ReadValue;
    return true;
}

bool TUpdateRequest::ReadValue() {
    QByteArray line;
    if (!NextLine(line)) return false;
    reply.value = line;
    Finish(TUpdateReply::Failure::None);
    return false;
}

bool TUpdateRequest::ReadSize() {
    QByteArray line;
    if (!NextLine(line)) return false;
    // An empty size line or "ERR" ends the request before any folder or file is made.
    if (line.isEmpty() || line == "ERR") {
        Finish(TUpdateReply::Failure::SizeLine);
        return false;
    }
    const QFileInfo target(options.target);
    reply.folder = target.absolutePath();
    // Checked twice: first with -1 for free space before the folder is created, then, once it
    // exists, with that folder's free disk space.
    if (!CheckDownloadSize(line, options.sizeCap, -1, reply.size, reply.why)) {
        Finish(TUpdateReply::Failure::SizeRefused);
        return false;
    }
    if (onSize) onSize(reply.size);
    if (!QDir().mkpath(reply.folder)) {
        Finish(TUpdateReply::Failure::Folder);
        return false;
    }
    if (!CheckDownloadSize(line, options.sizeCap, FreeDiskSpace(reply.folder), reply.size,
                           reply.why)) {
        Finish(TUpdateReply::Failure::SizeRefused);
        return false;
    }
    // Created with O_EXCL beside the target; it takes the target's name only when complete.
    part = std::make_unique<QTemporaryFile>(reply.folder + QStringLiteral("/.") +
                                            target.fileName() + QStringLiteral(".XXXXXX"));
    if (!part->open()) {
        Finish(TUpdateReply::Failure::File);
        return false;
    }
    written = 0;
    state = State::ReadFile;
    // From here on the rate of the file's bytes counts, not the deadline of the lines.
    timer.stop();
    fileClock.start();
    // A starting sample at time 0 with nothing written, so the first full window is measured from
    // the start of the file.
    rateSamples.assign(1, {0, 0});
    // Ten samples per window, at least 10 ms apart; a 10000 ms window samples every second.
    rateTimer.start(std::max(10, options.rateWindowMs / 10));
    return true;
}

bool TUpdateRequest::ReadFile() {
    // Never writes past the announced size; bytes beyond it stay in the buffer.
    const int64_t want = std::min<int64_t>(reply.size - written, buffer.size());
    if (want > 0) {
        if (part->write(buffer.constData(), want) != want) {
            Finish(TUpdateReply::Failure::File);
            return false;
        }
        buffer.remove(0, qsizetype(want));
        written += want;
        if (onProgress) onProgress(reply.size, written);
    }
    // Waits for more data until the announced size is written; a size of 0 goes straight to the
    // rename.
    if (written < reply.size) return false;
    const QString partName = part->fileName();
    // The temporary file is flushed and moved onto the target name; if either step fails, Finish
    // drops the temporary file.
    if (!part->flush() || std::rename(QFile::encodeName(partName).constData(),
                                      QFile::encodeName(options.target).constData()) != 0) {
        Finish(TUpdateReply::Failure::File);
        return false;
    }
    // Auto-removal is turned off first, since after the rename the file lives under the target's
    // name.
    part->setAutoRemove(false);
    part.reset();
    // The size on disk under the target's name is compared once more with the announced size.
    Finish(QFileInfo(options.target).size() == reply.size ? TUpdateReply::Failure::None
                                                          : TUpdateReply::Failure::Short);
    return false;
}

bool TUpdateRequest::ReadCount() {
    QByteArray line;
    if (!NextLine(line)) return false;
    bool ok = false;
    count = line.toLongLong(&ok);
    // Counts outside 0 to UpdateMaxListCount end the request as a bad value.
    if (!ok || count < 0 || count > UpdateMaxListCount) {
        Finish(TUpdateReply::Failure::Value);
        return false;
    }
    state = State::ReadNames;
    // A count of 0 finishes with an empty list, and returning false stops the read loop.
    if (count == 0) Finish(TUpdateReply::Failure::None);
    return count > 0;
}

bool TUpdateRequest::ReadNames() {
    QByteArray line;
    if (!NextLine(line)) return false;
    // An empty line ends the list early without failure.
    if (line.isEmpty()) {
        Finish(TUpdateReply::Failure::None);
        return false;
    }
    reply.names << QString::fromUtf8(line);
    if (reply.names.size() >= count) {
        Finish(TUpdateReply::Failure::None);
        return false;
    }
    return true;
}

// Once Done, later calls from a timer or a socket signal are ignored, so the handler runs at most
// once.
void TUpdateRequest::Finish(TUpdateReply::Failure failure) {
    if (state == State::Done) return;
    state = State::Done;
    timer.stop();
    rateTimer.stop();
    runTimer.stop();
    part.reset(); // an unfinished download is removed
    // The socket is aborted after state becomes Done, so any signal the abort raises finds the
    // request finished.
    socket.abort();
    reply.failure = failure;
    // Handed over from the event loop, so the handler may start the next request at once.
    QTimer::singleShot(0, this, [this] {
        if (done) done(reply);
        deleteLater();
    });
}
