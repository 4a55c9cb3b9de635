// The control connection of a session: the assembly of command lines with its fair share of
// the event loop and the lines that wait for their turn, the replies, the code pages of the
// session's texts and the texts written into and read from its data stream. (Its directory
// rules are with the rest of the path rule in ftppaths.cpp.)

#include "engine/ftpctrlsocket.h"

#include "engine/ftpserver.h"
#include "engine/ftpthread.h"
#include "platform/codepage.h"

#include <QDir>
#include <QPointer>
#include <algorithm>
#include <cstring>

TFtpCtrlSocket::TFtpCtrlSocket(QObject* owner) : platform::TTcpSocketClient(owner) {
    ReadBufferSize = 64 * 1024; // command lines: a client that floods them waits in the network
    // ABOR comes after a Telnet Synch whose data mark is sent as urgent data: left out of the
    // stream, the mark would leave its IAC to take the first letter of ABOR.
    UrgentInline = true;
    // A client that ends its sending side after its last command still gets the replies.
    KeepsSendingAfterPeerEnd = true;
    QString home = QDir::tempPath();
    if (!home.endsWith(QLatin1Char('/'))) home += QLatin1Char('/');
    Paths.SetHome(home);
    FDirectory = home;
    SetRcvSize(16384);
    LastTick = GetTick();
    SessStartTick = LastTick;
}

TFtpCtrlSocket::~TFtpCtrlSocket() {
    // A running job ends before any of the session's fields go.
    ProcessingThread.reset();
    // The data socket's handlers point back at this session: silence it before anything else.
    DataConn.Socket()->CloseSilently();
}

void TFtpCtrlSocket::SetRcvSize(int size) {
    if (FRcvCnt != 0)
        throw EFtpCtrlSocketException(QStringLiteral("Data in buffer, can't change size"));
    if (size < 0) size = 0;
    if (size == FRcvSize) return;
    FRcvSize = size;
    // Allocated as bytes arrive (room for them and a terminating zero byte) and freed once no
    // partial line is left: an idle session holds no line buffer.
    FRcvBuf = QByteArray();
}

QString DecodeWireText(const QByteArray& bytes, unsigned codePage) {
    if (codePage == 0 || codePage == platform::CP_UTF8)
        return platform::DecodeCodePage(bytes, platform::IsValidUtf8(bytes) ? platform::CP_UTF8
                                                                            : platform::CP_WIN1252);
    return platform::DecodeCodePage(bytes, codePage);
}

QByteArray EncodeWireText(const QString& text, unsigned codePage) {
    return codePage == 0 ? text.toUtf8() : platform::EncodeCodePage(text, codePage);
}

// An explicit code page is kept as it is (1252 stays 1252): only 0 stands for the default.
void TFtpCtrlSocket::SetCodePage(unsigned cp) {
    FCodePage = cp;
}

void TFtpCtrlSocket::SetCurrentCodePage(unsigned cp) {
    FCurrentCodePage = cp;
}

void TFtpCtrlSocket::SetOptions(TFtpOptions opts) {
    FOptions = opts;
    SetCurrentCodePage(opts.Has(ftpUtf8On) ? platform::CP_UTF8 : FCodePage);
}

void TFtpCtrlSocket::SendAnswer(const QByteArray& answer) {
    QByteArray line;
    line.reserve(answer.size() + 2);
    line.append(answer);
    line.append("\r\n", 2);
    SendNow(line.constData(), line.size()); // out at once; only a remainder waits for the loop
    LastTick = GetTick();
    TotGetBytes += answer.size() + 2;
}

void TFtpCtrlSocket::SendAnswerBytes(const QByteArray& answerWithLineEnd) {
    SendShared(answerWithLineEnd);
    LastTick = GetTick();
    TotGetBytes += answerWithLineEnd.size();
    if (MaxQueuedOutput > 0 && BufferedCount() > MaxQueuedOutput)
        FOutputPaused = true; // resumed by the data-sent notification
}

void TFtpCtrlSocket::DataStreamWriteString(const QString& str, unsigned dstCodePage) {
    if (!DataConn.DataStream()) return;
    const QByteArray b = EncodeWireText(str, dstCodePage);
    DataConn.DataStream()->WriteBuffer(b.constData(), b.size());
}

void TFtpCtrlSocket::DataStreamWriteBytes(const QByteArray& str) {
    if (DataConn.DataStream()) DataConn.DataStream()->WriteBuffer(str.constData(), str.size());
}

void TFtpCtrlSocket::DataStreamWriteBytes(const QByteArray& str, unsigned dstCodePage) {
    if (dstCodePage == 0) return DataStreamWriteBytes(str);
    DataStreamWriteString(DecodeWireText(str, 0), dstCodePage);
}

QByteArray TFtpCtrlSocket::DataStreamReadBytes(int64_t len) {
    if (!DataConn.DataStream() || len <= 0) return {};
    QByteArray b(static_cast<qsizetype>(len), Qt::Uninitialized);
    b.resize(static_cast<qsizetype>(DataConn.DataStream()->Read(b.data(), len)));
    return b;
}

QByteArray TFtpCtrlSocket::DataStreamReadBytes(int64_t len, unsigned srcCodePage) {
    if (len < 0) return {};
    if (srcCodePage == 0) return DataStreamReadBytes(len);
    return EncodeWireText(DecodeWireText(DataStreamReadBytes(len), srcCodePage), 0);
}

QString DecodeStreamText(const QByteArray& bytes, unsigned codePage) {
    if (codePage == platform::CP_UTF16LE)
        return platform::DecodeCodePage(bytes, platform::CP_UTF16LE);
    return DecodeWireText(bytes, codePage);
}

QString TFtpCtrlSocket::DataStreamReadString(int64_t len, unsigned srcCodePage) {
    return DecodeStreamText(
        DataStreamReadBytes(srcCodePage == platform::CP_UTF16LE ? len * 2 : len), srcCodePage);
}

void TFtpCtrlSocket::TriggerCommand(const char* line, int len) {
    if (OnCommand) OnCommand(this, line, len);
}

void TFtpCtrlSocket::TriggerDataAvailable(int) {
    // Lines that wait for their turn or for the client to read its replies stay in the socket.
    if (FTurnPending || FOutputPaused || FHeld) return;
    ReceiveLines();
}

void TFtpCtrlSocket::ReleaseCommands() {
    if (!FHeld) return;
    FHeld = false;
    ScheduleTurn(); // the waiting lines are not announced again
}

void TFtpCtrlSocket::TriggerDataSent(int error) {
    platform::TTcpSocketClient::TriggerDataSent(error);
    if (!FOutputPaused) return;
    FOutputPaused = false; // everything went out: the waiting lines may go on
    ScheduleTurn();
}

void TFtpCtrlSocket::ScheduleTurn() {
    if (FTurnPending) return;
    FTurnPending = true;
    QPointer<TFtpCtrlSocket> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self) return;
            self->FTurnPending = false;
            if (!self->FOutputPaused && !self->FHeld) self->ReceiveLines();
        },
        Qt::QueuedConnection);
}

qint64 TFtpCtrlSocket::HeldCost(const QByteArray& line) {
    // What a held line takes beside its bytes (its block and its place in the queue), so that
    // many short lines are bounded as well as a few long ones.
    constexpr qint64 kLineOverhead = 64;
    return line.size() + kLineOverhead;
}

void TFtpCtrlSocket::HoldLine(const QByteArray& line) {
    if (FOfferingHeld)
        FHeldLines.push_front({line, FLineEnd});
    else
        FHeldLines.push_back({line, FLineEnd});
    FHeldBytes += HeldCost(line);
    FHeldWaiting = true;
}

void TFtpCtrlSocket::ReleaseHeldLines() {
    // A client that has ended its input waits for this to end before the session does.
    if (!FHeldWaiting && !InputEnded()) return;
    FHeldWaiting = false;
    ScheduleTurn();
}

void TFtpCtrlSocket::TriggerInputEnded() {
    ScheduleTurn();
}

void TFtpCtrlSocket::InputDrained() {
    if (!FHeldLines.empty()) return; // they go first; their release comes back here
    if (FtpServer)
        FtpServer->ClientInputEnded(this);
    else
        Close();
}

void TFtpCtrlSocket::ReceiveLines() {
    if (FRcvSize <= 1) return;
    struct ReleaseWhenEmpty {
        TFtpCtrlSocket* s;
        ~ReleaseWhenEmpty() {
            if (s->FRcvCnt == 0) s->FRcvBuf = QByteArray();
        }
    } release{this};
    int taken = 0;
    // Lines already received go first; then the socket is drained up to the turn's share: it
    // does not announce buffered bytes a second time, so a posted turn takes the rest.
    for (;;) {
        if (Closing() || !IsConnected()) return;
        // SECURITY: one client's flood of lines must not hold the loop, nor pile up replies
        // it never reads.
        if (FOutputPaused || FHeld) return;
        if (!FHeldLines.empty() && !FHeldWaiting) {
            // Lines that waited go first, in their order; the dispatcher may hold one again.
            if (TurnTaken(taken)) return;
            ++taken;
            OfferHeldLine();
            continue;
        }
        // SECURITY: what a pipelining client can have waiting is bounded; the rest stays in the
        // network until the held lines have gone. Only an ABOR received behind them is taken.
        if (!FHeldLines.empty() && MaxHeldBytes > 0 && FHeldBytes >= MaxHeldBytes) {
            if (TurnTaken(taken) || !DispatchAbortAhead()) return;
            ++taken;
            continue;
        }
        const int lineLen = FindLineEnd();
        if (lineLen < 0) {
            if (ReceiveMore()) continue;
            if (InputEnded()) InputDrained();
            return;
        }
        if (TurnTaken(taken)) return;
        const QByteArray line = TakeLine(lineLen);
        if (!FHeldLines.empty() && !TFtpServer::IsAbortLine(this, line)) {
            // Behind the lines that wait; only ABOR passes them (it may be what they wait for).
            FHeldLines.push_back({line, FLineEnd});
            FHeldBytes += HeldCost(line);
            continue;
        }
        ++taken;
        Dispatch(line);
    }
}

bool TFtpCtrlSocket::DispatchAbortAhead() {
    while (ReceiveMore()) {
    }
    // Lines looked at before are not looked at again, and only a line that holds the letters of
    // ABOR is read as a command: a flood behind the bound costs little.
    const auto mayBeAbort = [](const char* p, int n) {
        for (int i = 0; i + 4 <= n; ++i)
            if ((p[i] | 0x20) == 'a' && (p[i + 1] | 0x20) == 'b' && (p[i + 2] | 0x20) == 'o' &&
                (p[i + 3] | 0x20) == 'r')
                return true;
        return false;
    };
    const char* buf = FRcvBuf.constData();
    for (int from = FAbortScanned; from < FRcvCnt;) {
        const char* lf =
            static_cast<const char*>(memchr(buf + from, '\n', static_cast<size_t>(FRcvCnt - from)));
        if (!lf) return false;
        const int end = static_cast<int>(lf - buf);
        const int len = (end > from && buf[end - 1] == '\r') ? end - from - 1 : end - from;
        FAbortScanned = end + 1;
        if (!mayBeAbort(buf + from, len)) {
            from = end + 1;
            continue;
        }
        const QByteArray line(buf + from, len);
        if (TFtpServer::IsAbortLine(this, line)) {
            LastCommand = QDateTime::currentDateTimeUtc();
            ++CommandCount;
            FLineEnd = FRcvdTotal - (FRcvCnt - end - 1);
            char* b = FRcvBuf.data();
            memmove(b + from, b + end + 1, static_cast<size_t>(FRcvCnt - end - 1));
            FRcvCnt -= end + 1 - from;
            FRcvBuf[FRcvCnt] = '\0';
            FAbortScanned = from;
            Dispatch(line);
            return true;
        }
        from = end + 1;
    }
    return false;
}

bool TFtpCtrlSocket::TurnTaken(int taken) {
    if (CommandsPerTurn <= 0 || taken < CommandsPerTurn) return false;
    ScheduleTurn();
    return true;
}

void TFtpCtrlSocket::OfferHeldLine() {
    const QByteArray line = std::move(FHeldLines.front().Line);
    FLineEnd = FHeldLines.front().End;
    FHeldLines.pop_front();
    FHeldBytes -= HeldCost(line);
    FOfferingHeld = true;
    Dispatch(line);
    FOfferingHeld = false;
}

void TFtpCtrlSocket::Dispatch(const QByteArray& line) {
    TriggerCommand(line.constData(), static_cast<int>(line.size()));
    if (MaxQueuedOutput > 0 && BufferedCount() > MaxQueuedOutput)
        FOutputPaused = true; // resumed by the data-sent notification
}

int TFtpCtrlSocket::FindLineEnd() {
    const char* buf = FRcvBuf.constData();
    const char* lf = static_cast<const char*>(memchr(buf, '\n', static_cast<size_t>(FRcvCnt)));
    if (lf) return static_cast<int>(lf - buf);
    if (FRcvCnt < FRcvSize - 1) return -1;
    // The buffer is full without a line end: the line becomes OVER.
    if (FRcvBuf.size() < 7) FRcvBuf.resize(7); // a tiny RcvSize still holds the line
    memcpy(FRcvBuf.data(), "OVER\r\n", 6);
    FRcvCnt = 6;
    FAbortScanned = 0;
    FRcvBuf[6] = '\0';
    return 5;
}

bool TFtpCtrlSocket::ReceiveMore() {
    const qint64 want = std::min<qint64>(RcvdCount(), FRcvSize - FRcvCnt - 1);
    if (want <= 0) return false;
    if (FRcvBuf.size() < FRcvCnt + want + 1) FRcvBuf.resize(FRcvCnt + want + 1);
    const qint64 n = Receive(FRcvBuf.data() + FRcvCnt, want);
    if (n <= 0) return false;
    FRcvCnt += static_cast<int>(n);
    FRcvdTotal += n;
    FRcvBuf[FRcvCnt] = '\0';
    LastTick = GetTick();
    TotPutBytes += n;
    return true;
}

QByteArray TFtpCtrlSocket::TakeLine(int lineLen) {
    // The moment is kept in UTC: reading the local time zone for every command costs more than
    // the command itself, and a reader can still show it as local time.
    LastCommand = QDateTime::currentDateTimeUtc();
    ++CommandCount;
    char* buf = FRcvBuf.data();
    const int cmdLen = (lineLen > 0 && buf[lineLen - 1] == '\r') ? lineLen - 1 : lineLen;
    // Copy the line out: the handler may receive more data into the buffer.
    const QByteArray line(buf, cmdLen);
    const int consumed = lineLen + 1;
    FAbortScanned = std::max(0, FAbortScanned - consumed);
    if (consumed >= FRcvCnt) {
        FRcvCnt = 0;
    } else {
        memmove(buf, buf + consumed, static_cast<size_t>(FRcvCnt - consumed));
        FRcvCnt -= consumed;
    }
    FRcvBuf[FRcvCnt] = '\0';
    FLineEnd = FRcvdTotal - FRcvCnt;
    return line;
}

bool TFtpCtrlSocket::ReadyToFree() const {
    return !ProcessingThread || ProcessingThread->Finished();
}

void TFtpCtrlSocket::TriggerSessionClosed(int error) {
    if (ProcessingThread) ProcessingThread->Terminate();
    // The descriptors of the session's roots and of its last listing go with the connection,
    // not with the object, which may be freed a while later.
    Paths.ReleasePins();
    Listing.DirListDir.reset();
    platform::TTcpSocketClient::TriggerSessionClosed(error);
}
