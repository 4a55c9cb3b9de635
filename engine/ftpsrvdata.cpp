// File transfers: RETR with DoStartSendData, STOR, APPE and STOU, the transfer parameters REST,
// TYPE, STRU and MODE, and the upload and download handlers that move a file's bytes over the
// data connection block by block, with their final replies.

#include "engine/ftpserver.h"
#include "engine/ftpthread.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using platform::TStream;
using platform::TTcpSocket;

namespace {

// Elapsed time and rate wording of the transfer summary.
QString TimeAndRate(int64_t bytes, uint32_t startTick) {
    uint32_t ms = TicksSince(startTick);
    if (ms >= 2000) {
        const int64_t rate =
            bytes < 32768 ? bytes * 1000 / ms : bytes / static_cast<int64_t>(ms) * 1000;
        return QString::number(ms / 1000) + QStringLiteral(" seconds (") + FormatSizeText(rate) +
               QStringLiteral("bytes/sec)");
    }
    return QString::number(ms) + QStringLiteral(" milliseconds");
}

// Creates a file that must not exist yet. 1 = created, 0 = exists, -1 = other failure.
int CreateExclusive(const QString& path) {
    const int fd = ::open(path.toUtf8().constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
        return 1;
    }
    return errno == EEXIST ? 0 : -1;
}

// The stem of unique upload names: prefix (3 characters at most) and the local time "yymdh".
QString UniqueStem(const QString& prefix) {
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    return prefix.trimmed().left(3) + QStringLiteral("%1%2%3%4")
                                          .arg(d.year() % 100, 2, 10, QLatin1Char('0'))
                                          .arg(d.month())
                                          .arg(d.day())
                                          .arg(now.time().hour());
}

constexpr int kMaxPathLen = 260;

} // namespace

// ---------------------------------------------------------------------------------------------
// Unique upload names

QString TFtpServer::MakeUniqueUploadFile(const QString& Directory, const QString& Prefix,
                                         const QString& Extension) {
    QString dir = Directory.trimmed();
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) return {};
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    const QString base = dir + UniqueStem(Prefix);
    const QString ext = Extension.trimmed();
    for (int n = 0;; ++n) {
        const QString candidate = base + QString::number(n) + ext;
        if (candidate.size() > kMaxPathLen) return {};
        const int r = CreateExclusive(candidate);
        if (r > 0) return candidate;
        if (r < 0) return {};
    }
}

// ---------------------------------------------------------------------------------------------
// Transfer parameters

void TFtpServer::CommandREST(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    Client->CurCmdType = kCmdRest;
    try {
        int pos = 1;
        SkipBlanks(Params, pos);
        int64_t n = 0;
        bool overflow = false;
        while (pos <= Params.size() && Params.at(pos - 1).unicode() >= '0' &&
               Params.at(pos - 1).unicode() <= '9') {
            const int d = Params.at(pos - 1).unicode() - '0';
            if (n > (INT64_MAX - d) / 10) overflow = true;
            if (!overflow) n = n * 10 + d;
            ++pos;
        }
        if (overflow) {
            Client->DataConn.SpendRestart();
            Answer = QStringLiteral("501 Required byte offset parameter bad or missing.");
            return;
        }
        if (Options.Has(ftpsModeZNoResume) && Client->DataConn.ModeZ()) {
            Client->DataConn.SpendRestart();
            Answer = QStringLiteral("501 REST not supported while using Mode Z");
            return;
        }
        Client->DataConn.RestartAt(n);
        Answer = QStringLiteral("350 REST supported. Ready to resume at byte offset %1.").arg(n);
    } catch (const std::exception& e) {
        Client->DataConn.SpendRestart();
        Answer = QStringLiteral("501 Syntax error in parameter: %1.").arg(ErrorText(e));
    }
}

void TFtpServer::CommandTYPE(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    Client->CurCmdType = kCmdType;
    const QString p = Params.trimmed().toUpper();
    if (p != QLatin1String("A") && p != QLatin1String("A N") && p != QLatin1String("I")) {
        Answer = QStringLiteral("500 'TYPE %1': command not understood.").arg(Params);
        return;
    }
    Client->BinaryMode = p == QLatin1String("I");
    Answer = QStringLiteral("200 Type set to %1.").arg(Params);
}

void TFtpServer::CommandSTRU(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    Client->CurCmdType = kCmdStru;
    Answer = QStringLiteral("200 Ok. STRU parameter '%1' ignored.").arg(Params);
}

void TFtpServer::CommandMODE(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    if (Params.isEmpty()) {
        Answer = QStringLiteral("501 Missing argument for MODE");
        return;
    }
    const QString p = Params.toUpper();
    if (p == QLatin1String("S")) {
        Client->DataConn.SetTransMode(ftpTransModeStream);
        Answer = QStringLiteral("200 MODE %1 Ok").arg(p);
        return;
    }
    if (p == QLatin1String("Z")) {
        CommandModeZ(Client, Answer);
        return;
    }
    Answer = QStringLiteral("502 MODE %1 not supported").arg(p);
}

// ---------------------------------------------------------------------------------------------
// Uploads

bool TFtpServer::PrepareTransferPath(TFtpCtrlSocket* Client, const QString& Params, bool Upload,
                                     const QString& Refusal, TFtpString& Answer) {
    // What an earlier transfer left is not this one's.
    CloseFileStreams(Client);
    Client->FileName = ToBackslashes(Params);
    QString path;
    const bool allowed = PrepareClientPath(
        Client, Client->FileName, path,
        std::bind_front(Upload ? &TFtpServer::TriggerValidatePut : &TFtpServer::TriggerValidateGet,
                        this, Client),
        Refusal, Answer);
    Client->FilePath = path;
    return allowed;
}

void TFtpServer::CommandSTOR(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    if (RefuseWhileTransferring(Client, Answer)) return;
    Client->CurCmdType = kCmdStor;
    Client->DataConn.BeginTransfer(kCmdStor);
    try {
        if (Params.isEmpty()) {
            Answer = QStringLiteral("501 Cannot STOR. %1")
                         .arg(QStringLiteral("File name not specified"));
        } else if (PrepareTransferPath(Client, Params, true,
                                       QStringLiteral("501 Permission Denied"), Answer)) {
            if (UploadLocked(Client, Client->FilePath)) {
                Answer = UploadLockedAnswer(Params);
            } else if (!RefuseWithoutDataConnection(Client, Answer)) {
                StartStorDataConnection(Client);
                Answer = QStringLiteral("150 Opening data connection for %1.").arg(Params);
            }
        }
    } catch (const EOutOfDescriptors& e) {
        Answer = OutOfDescriptorsReply(e);
    } catch (const std::exception& e) {
        Answer = QStringLiteral("501 Cannot STOR. %1").arg(HidePath(Client, ErrorText(e)));
    }
    ApplyPassiveRefusal(Client, Answer, true);
}

void TFtpServer::CommandAPPE(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    if (RefuseWhileTransferring(Client, Answer)) return;
    Client->CurCmdType = kCmdAppe;
    Client->DataConn.BeginTransfer(kCmdAppe);
    try {
        const bool allowed =
            PrepareTransferPath(Client, Params, true, QStringLiteral("500 Cannot APPE."), Answer);
        const QString path = Client->FilePath;
        if (!allowed) {
            // The refusal is already in Answer.
        } else if (UploadLocked(Client, path)) {
            Answer = UploadLockedAnswer(Params);
        } else if (RefuseWithoutDataConnection(Client, Answer)) {
            // The refusal is in Answer.
        } else {
            // The offset is set before the connection starts: an already open passive
            // connection may deliver data at once. A size that could not be read for want of a
            // descriptor is no missing file: appending at 0 would overwrite it.
            const int64_t size = ClientFileSize(Client, path);
            if (size < 0) RaiseIfOutOfDescriptors(errno);
            Client->DataConn.RestartAt(std::max<int64_t>(0, size));
            StartStorDataConnection(Client);
            Answer =
                QStringLiteral("150 APPE supported.  Ready to append file \"%1\" at offset %2.")
                    .arg(Params, QString::number(Client->DataConn.RestartPos()));
        }
    } catch (const EOutOfDescriptors& e) {
        Answer = OutOfDescriptorsReply(e);
    } catch (const std::exception&) {
        Answer = QStringLiteral("550 APPE failed.");
    }
    ApplyPassiveRefusal(Client, Answer, true);
}

void TFtpServer::CommandSTOU(TFtpCtrlSocket* Client, TFtpString&, TFtpString&, TFtpString& Answer) {
    if (RefuseWhileTransferring(Client, Answer)) return;
    if (RefuseWithoutDataConnection(Client, Answer)) return;
    Client->CurCmdType = kCmdStou;
    Client->DataConn.BeginTransfer(kCmdStou);
    // What an earlier transfer left is not this one's.
    CloseFileStreams(Client);
    try {
        QString proposed;
        TriggerGetUniqueFileName(Client, proposed);
        // Every candidate is built and validated before anything is created; creation is
        // exclusive, so an existing file is never taken over.
        enum { kCreated, kExists, kRefused, kFailed };
        QString name, path;
        auto tryName = [&](const QString& candidate) {
            QString p;
            TFtpString refusal;
            if (!PrepareClientPath(Client, ToBackslashes(candidate), p,
                                   std::bind_front(&TFtpServer::TriggerValidatePut, this, Client),
                                   {}, refusal))
                return kRefused;
            const int r = [&] {
                const TSecurityContextGuard inContext(this, Client);
                if (p.size() > kMaxPathLen) return -1;
                const TFd fd = OpenClientPath(Client, p, O_RDWR | O_CREAT | O_EXCL, 0644);
                if (!fd.Valid()) RaiseIfOutOfDescriptors(errno);
                return fd.Valid() ? 1 : errno == EEXIST ? 0 : -1;
            }();
            if (r < 0) return kFailed;
            if (r == 0) return kExists;
            name = candidate;
            path = p;
            return kCreated;
        };
        int result = kExists;
        if (!proposed.isEmpty()) result = tryName(proposed);
        if (result != kCreated && result != kRefused) {
            const QString stem = UniqueStem(QStringLiteral("FTP"));
            struct stat st {};
            result = StatClientPath(Client, Client->Directory(), st) && S_ISDIR(st.st_mode)
                         ? kExists
                         : kFailed;
            for (int n = 0; result == kExists; ++n) result = tryName(stem + QString::number(n));
        }
        if (result == kRefused) {
            Answer = QStringLiteral("501 Permission Denied");
        } else if (result != kCreated) {
            Answer = QStringLiteral("501 Cannot STOU. %1")
                         .arg(QStringLiteral("Error creating unique file"));
        } else {
            Client->FileName = name;
            Client->FilePath = path;
            StartStorDataConnection(Client);
            Answer = QStringLiteral("150 Opening data connection for %1.").arg(name);
        }
    } catch (const EOutOfDescriptors& e) {
        Answer = OutOfDescriptorsReply(e);
    } catch (const std::exception& e) {
        Answer = QStringLiteral("501 Cannot STOU. %1").arg(HidePath(Client, ErrorText(e)));
    }
    ApplyPassiveRefusal(Client, Answer, true);
}

void TFtpServer::StorDataConnected(TFtpCtrlSocket* Client, int Error) {
    Client->DataConn.SetDataSessionActive(true);
    Client->DataConn.BeginMoving();
    Client->LastTick = GetTick();
    Client->DataConn.StartCounting(Client->LastTick);
    Client->DataConn.ResetCompressedCopy();
    if (Client->AbortingTransfer()) return;
    try {
        TriggerStorSessionConnected(Client, Client->DataSocket(), Error);
    } catch (const std::exception& e) {
        FailTransfer(Client, ErrorText(e));
    }
}

bool TFtpServer::OpenUploadStream(TFtpCtrlSocket* Client) {
    TDataChannel& dc = Client->DataConn;
    const QString& path = Client->FilePath;
    int64_t size = ClientFileSize(Client, path);
    // Taken for missing, an existing file would be created anew, and so cut.
    if (size < 0) RaiseIfOutOfDescriptors(errno);
    if (dc.RestartPos() > 0 && size < dc.RestartPos()) {
        // Nothing to resume at that offset: fail before any file is created or opened.
        FailTransfer(Client, QStringLiteral("Unable to set resume position in local file"));
        return false;
    }
    bool created = false;
    std::unique_ptr<TStream> stream;
    {
        const TSecurityContextGuard inContext(this, Client);
        // Taken before the file is created or cut: another upload of it that runs now keeps
        // its bytes, this one fails. A name that cannot be opened (one that would lead out of
        // the session's root among them) is left to the stream to report.
        if (!dc.LockUpload(OpenClientPath(Client, path, O_RDONLY | O_CREAT | O_NONBLOCK, 0644)))
            throw platform::Exception(QStringLiteral("File is being uploaded by another session"));
        stream = UploadStreamOf(Client, size >= 0, created);
        if (created) {
            size = 0;
            // Only a file written from its start gets its digest on the fly.
            if (Options.Has(ftpsCalcMD5OnTheFly) && !dc.ModeZ()) StartUploadMd5(Client);
        }
    }
    // A checksum kept for a file that is appended to or resumed no longer holds.
    if (!created && Options.Has(ftpsCalcMD5OnTheFly)) TriggerMd5Calculated(Client, path, QString());
    if (!stream) {
        FailTransfer(Client, QStringLiteral("No stream for the upload"));
        return false;
    }
    dc.SetDataStream(std::move(stream)); // owned from here on, whatever follows
    if (size >= dc.RestartPos()) {
        const TSecurityContextGuard inContext(this, Client);
        size = dc.DataStream()->Seek(dc.RestartPos(), platform::soBeginning);
    }
    if (size != dc.RestartPos()) {
        FailTransfer(Client, QStringLiteral("Unable to set resume position in local file"));
        return false;
    }
    return true;
}

std::unique_ptr<TStream> TFtpServer::UploadStreamOf(TFtpCtrlSocket* Client, bool Exists,
                                                    bool& Created) {
    // APPE to an existing file writes at its end, a resumed upload at its offset; any other
    // upload creates the file or empties it.
    const bool appends = Client->DataConn.XferCmdType() == kCmdAppe && Exists;
    const bool resumes = !appends && Client->DataConn.RestartPos() > 0 && Exists;
    Created = !appends && !resumes;
    const unsigned mode = Created ? platform::fmCreate : Client->FileModeWrite;
    const TFtpSrvGetStreamEvent& event = appends ? OnGetAppendStream : OnGetPutStream;
    std::unique_ptr<TStream> stream;
    if (event)
        event(this, Client, Client->FilePath, mode, stream);
    else
        stream = OpenClientStream(Client, Client->FilePath, mode);
    return stream;
}

void TFtpServer::StartUploadMd5(TFtpCtrlSocket* Client) {
    Client->DataConn.StartDigest();
    Client->HashStartPos = Client->HashEndPos = 0;
}

void TFtpServer::StorDataReceived(TFtpCtrlSocket* Client, int Error) {
    TTcpSocket* data = Client->DataSocket();
    const int block = std::max(Client->RcvSize(), DataBlockSize);
    char* buf = Client->DataConn.BlockBuffer(block);
    // Several blocks per notification while they are there, read straight into the block
    // buffer; the rest waits for the next notification.
    for (int turn = 0; turn < DataBlocksPerTurn; ++turn) {
        if (UploadPaused(Client)) {
            // While paused nothing is read: the socket's bounded buffer fills and the network
            // holds the sender back. At the peer's close, though, what is buffered is all that
            // is left and goes with the socket: it waits here and is written at the pace.
            if (data->PeerClosed()) Client->DataConn.HoldBufferedUpload();
            return;
        }
        const qint64 len = data->ReceiveNow(buf, Client->DataConn.NextBlockSize(block));
        if (len <= 0) return;
        if (Client->AbortingTransfer()) continue; // read and dropped
        if (!StorDataBlock(Client, buf, len, Error)) return;
        NoteUploadPace(Client, len);
    }
}

bool TFtpServer::UploadPaused(TFtpCtrlSocket* Client) {
    if (Client->AbortingTransfer() || !Client->DataConn.DataStream()) return false;
    const int64_t delay = Client->DataConn.DataStream()->WriteDelayMs();
    if (delay <= 0) return false;
    Client->LastTick = GetTick(); // a pause of our own is no idle time of the client
    ScheduleNextChunk(Client, delay);
    return true;
}

void TFtpServer::NoteUploadPace(TFtpCtrlSocket* Client, qint64 n) {
    if (!Client->DataConn.DataStream()) return;
    const int64_t delay = Client->DataConn.DataStream()->WriteDelayMs();
    // About a tenth of a second's worth at the rate the stream allows: a steady flow rather
    // than one large block followed by a long silence.
    if (delay > 0) Client->DataConn.PaceBlocks(std::max<int64_t>(1, n * 100 / delay));
}

void TFtpServer::ResumeUpload(TFtpCtrlSocket* Client) {
    Client->LastTick = GetTick();
    TDataChannel& dc = Client->DataConn;
    if (dc.HeldUpload().isEmpty() && !dc.CloseDeferred()) {
        StorDataReceived(Client, 0); // bytes already buffered are not announced again
        return;
    }
    const int block = std::max(Client->RcvSize(), DataBlockSize);
    while (!dc.HeldUpload().isEmpty()) {
        if (UploadPaused(Client)) return;
        const qint64 n = std::min<qint64>(dc.HeldUpload().size(), dc.NextBlockSize(block));
        if (Client->AbortingTransfer() ||
            !StorDataBlock(Client, dc.HeldUpload().constData(), n, 0)) {
            dc.ClearHeldUpload();
            break;
        }
        NoteUploadPace(Client, n);
        dc.SpendHeldUpload(n);
    }
    if (dc.CloseDeferred()) {
        const int error = dc.DeferredCloseError();
        dc.DropHeldUpload();
        ClientStorSessionClosed(Client, error);
    }
}

bool TFtpServer::StorDataBlock(TFtpCtrlSocket* Client, const char* buf, qint64 len, int Error) {
    TTcpSocket* data = Client->DataSocket();
    try {
        Client->LastTick = GetTick();
        TriggerStorDataAvailable(Client, data, buf, static_cast<int>(len), Error);
        if (!Client->FilePath.isEmpty() && !Client->DataConn.DataStream()) {
            Client->DataConn.StopDigest();
            if (!OpenUploadStream(Client)) return false;
        }
        if (Client->DataConn.DataStream()) {
            Client->DataConn.CountBytes(len);
            Client->TotPutBytes += len;
            {
                const TSecurityContextGuard inContext(this, Client);
                ModeZUploadStream(Client)->WriteBuffer(buf, len);
            }
            Client->DataConn.DigestBytes(buf, len);
        }
    } catch (const std::exception& e) {
        FailTransfer(Client, HidePath(Client, ErrorText(e)));
        return false;
    }
    return true;
}

void TFtpServer::ClientStorSessionClosed(TFtpCtrlSocket* Client, int Error) {
    TDataChannel& dc = Client->DataConn;
    if (!dc.HeldUpload().isEmpty() && !Client->AbortingTransfer()) {
        // The last bytes still wait for the pace: the upload ends once they are written.
        dc.DeferClose(Error);
        return;
    }
    dc.DropHeldUpload();
    if (dc.PassiveMode()) ReleasePasvPort(Client);
    dc.TransferClosed();
    DisplayTransfer(Client, Client->FilePath, QStringLiteral("bytes received in "));
    if (dc.Idle()) {
        // A connection that carried no transfer, or one that had its reply.
        dc.SpendRestart();
        CloseFileStreams(Client);
        return;
    }
    dc.BeginClosing();
    TTcpSocket* data = Client->DataSocket();
    CompleteUploadFile(Client, Error);
    TTransferOutcome outcome =
        Client->AbortingTransfer() ? dc.Outcome()
        : Error != 0
            ? TTransferOutcome{TTransferOutcome::Broken, platform::WSocketErrorDesc(Error), Error}
            : TTransferOutcome{};
    if (ModeZStartDecompress(Client, Error, outcome)) return; // its end finishes the transfer
    CloseFileStreams(Client);
    RunLogged(Client, QStringLiteral("OnStorSessionClosed"),
              [&] { TriggerStorSessionClosed(Client, data, Error); });
    ReportUploadMd5(Client, Error);
    FinishTransfer(Client, outcome);
}

void TFtpServer::CompleteUploadFile(TFtpCtrlSocket* Client, int Error) {
    // An upload of no bytes still creates (or, for APPE, keeps) its file.
    if (!Client->AbortingTransfer() && Error == 0 && !Client->DataConn.DataStream() &&
        !Client->FilePath.isEmpty()) {
        try {
            Client->DataConn.StopDigest();
            OpenUploadStream(Client);
        } catch (const std::exception& e) {
            Client->DataConn.Stop(HidePath(Client, ErrorText(e)));
        }
    }
    Client->DataConn.SpendRestart();
    // The file is complete only once it is written out and closed without error.
    if (!Client->AbortingTransfer() && Error == 0 && Client->DataConn.DataStream() &&
        !ModeZPendingInflate(Client)) {
        try {
            const TSecurityContextGuard inContext(this, Client);
            if (auto* fs = dynamic_cast<platform::TFileStream*>(Client->DataConn.DataStream()))
                fs->CloseFile();
        } catch (const std::exception& e) {
            Client->DataConn.Stop(HidePath(Client, ErrorText(e)));
        }
    }
}

void TFtpServer::ReportUploadMd5(TFtpCtrlSocket* Client, int Error) {
    QString sum;
    if (!Client->DataConn.FinishDigest(sum) || sum.isEmpty()) return;
    // Only the digest of a complete upload is the file's.
    if (!Client->AbortingTransfer() && Error == 0)
        RunLogged(Client, QStringLiteral("OnMd5Calculated"),
                  [&] { TriggerMd5Calculated(Client, Client->FilePath, sum); });
}

// ---------------------------------------------------------------------------------------------
// Downloads

void TFtpServer::CommandRETR(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    if (RefuseWhileTransferring(Client, Answer)) return;
    Client->CurCmdType = kCmdRetr;
    Client->DataConn.BeginTransfer(kCmdRetr);
    try {
        Client->DataConn.ResetCompressedCopy();
        if (PrepareTransferPath(Client, Params, false, QStringLiteral("500 Cannot RETR."),
                                Answer)) {
            Answer = QStringLiteral("150 Opening data connection for %1.").arg(Params);
            bool delayed = false;
            if (OnGetProcessing) OnGetProcessing(this, Client, delayed);
            if (!delayed) DoStartSendData(Client, Answer);
        }
    } catch (const EOutOfDescriptors& e) {
        Answer = OutOfDescriptorsReply(e);
    } catch (const std::exception& e) {
        Answer = FinalReply(Client, {TTransferOutcome::Failed, HidePath(Client, ErrorText(e)), 0});
    }
    ApplyPassiveRefusal(Client, Answer, false);
}

void TFtpServer::DoStartSendData(TFtpCtrlSocket* Client, TFtpString& Answer) {
    Client->HashStartPos = Client->HashEndPos = 0;
    Client->DataConn.ExpectSize(-1);
    Client->DataConn.ResetCompressedCopy();
    // A download refused before its 150 has the final reply of a failed transfer.
    const auto cannot = [this, Client](const QString& why) {
        return FinalReply(Client, {TTransferOutcome::Failed, why, 0});
    };
    try {
        if (!Client->FilePath.isEmpty() && !Client->DataConn.DataStream()) {
            const QString& path = Client->FilePath;
            int64_t pos = 0;
            {
                const TSecurityContextGuard inContext(this, Client);
                std::unique_ptr<TStream> stream;
                struct stat st {};
                if (!StatClientPath(Client, path, st)) RaiseIfOutOfDescriptors(errno);
                if (!S_ISREG(st.st_mode)) {
                    Answer = QStringLiteral("550 '%1': no such file or directory.")
                                 .arg(BuildDisplayPath(Client, path));
                    return;
                }
                if (OnGetGetStream)
                    OnGetGetStream(this, Client, path, Client->FileModeRead, stream);
                else
                    stream = OpenClientStream(Client, path, Client->FileModeRead);
                if (!stream) {
                    Answer = cannot(QStringLiteral("Failed to open local file"));
                    return;
                }
                Client->DataConn.SetDataStream(std::move(stream)); // owned from here on
                Client->DataConn.ExpectSize(static_cast<int64_t>(st.st_size));
                pos = Client->DataConn.DataStream()->Seek(Client->DataConn.RestartPos(),
                                                          platform::soBeginning);
            }
            if (pos != Client->DataConn.RestartPos()) {
                Answer = cannot(QStringLiteral("Unable to set resume position in local file"));
                CloseFileStreams(Client);
                return;
            }
        }
        if (!Client->DataConn.DataStream()) {
            Answer = cannot(QStringLiteral("Failed to open local file"));
            return;
        }
        if (RefuseWithoutDataConnection(Client, Answer)) {
            CloseFileStreams(Client);
            return;
        }
        if (Client->DataConn.ModeZ()) {
            ModeZStartDownload(Client, Answer); // compresses first, then starts the connection
            return;
        }
        Client->LastTick = GetTick();
        PostStartSend(Client);
    } catch (const EOutOfDescriptors& e) {
        Answer = OutOfDescriptorsReply(e);
        CloseFileStreams(Client);
    } catch (const std::exception& e) {
        Answer = cannot(HidePath(Client, ErrorText(e)));
        CloseFileStreams(Client);
    }
}

void TFtpServer::RetrDataConnected(TFtpCtrlSocket* Client, int Error) {
    TTcpSocket* data = Client->DataSocket();
    Client->DataConn.SetDataSessionActive(Error == 0);
    if (Error == 0) Client->DataConn.BeginMoving();
    if (Client->AbortingTransfer()) return;
    try {
        TriggerRetrSessionConnected(Client, data, Error);
        if (Error != 0) {
            // The connect failed: the close that follows answers for the transfer.
            if (CheckLogOption(loProtSpecErr))
                WriteLog(loProtSpecErr, QStringLiteral("Client data socket connection Error - ") +
                                            platform::WSocketErrorDesc(Error) + " - " +
                                            Client->DataConn.DataAddr() + ":" +
                                            Client->DataConn.DataPort());
            return;
        }
        Client->LastTick = GetTick();
        Client->DataConn.StartCounting(Client->LastTick);
        SendNextChunk(Client);
    } catch (const std::exception& e) {
        FailTransfer(Client, ErrorText(e));
    }
}

void TFtpServer::SendNextChunk(TFtpCtrlSocket* Client) {
    TTcpSocket* data = Client->DataSocket();
    try {
        const int block = std::max(Client->RcvSize(), DataBlockSize);
        char* buf = Client->DataConn.BlockBuffer(block);
        for (int turn = 0;; ++turn) {
            if (Client->AbortingTransfer() || Client->DataConn.DataSent() || !data->IsConnected())
                return;
            TStream* src = Client->DataConn.DownloadSource();
            if (src) {
                // A paced stream names its wait: the block is sent from a timer instead.
                const int64_t delay = src->ReadDelayMs();
                if (delay > 0) {
                    ScheduleNextChunk(Client, delay);
                    return;
                }
            }
            if (turn >= DataBlocksPerTurn) {
                ScheduleNextChunk(Client, 0); // let the other sessions have their turn
                return;
            }
            int64_t n = 0;
            if (src) {
                const TSecurityContextGuard inContext(this, Client);
                n = src->Read(buf, block);
            }
            Client->LastTick = GetTick();
            if (n <= 0 && src == Client->DataConn.DataStream() && Client->DataConn.EndedShort()) {
                // The file was cut while it was sent: what went out is not the file.
                FailTransfer(Client, QStringLiteral("File changed during the transfer"));
                return;
            }
            if (n <= 0) {
                if (!Client->DataConn.DataSent()) {
                    Client->DataConn.NoteDataSent();
                    PostMsg(WM_FTPSRV_CLOSE_DATA, Client);
                }
                return;
            }
            Client->DataConn.CountBytes(n);
            Client->TotGetBytes += n;
            const qint64 now = data->SendNow(buf, n);
            if (now < n) return; // the rest is queued; its data-sent notification goes on
            // The block went out at once, so no data-sent notification comes for it.
            TriggerRetrDataSent(Client, data, 0);
        }
    } catch (const std::exception& e) {
        FailTransfer(Client, HidePath(Client, ErrorText(e)));
    }
}

void TFtpServer::ScheduleNextChunk(TFtpCtrlSocket* Client, int64_t DelayMs) {
    uint32_t serial = 0;
    if (!Client->DataConn.ScheduleBlock(serial)) return;
    const int id = Client->ID();
    QPointer<TFtpServer> self(this);
    auto resume = [this, self, Client, id, serial] {
        if (!self || !IsClient(Client) || Client->ID() != id ||
            !Client->DataConn.RunScheduledBlock(serial))
            return;
        if (IsUploadCmd(Client->DataConn.XferCmdType()))
            ResumeUpload(Client);
        else
            SendNextChunk(Client);
    };
    if (DelayMs <= 0)
        QMetaObject::invokeMethod(this, resume, Qt::QueuedConnection);
    else
        QTimer::singleShot(static_cast<int>(std::min<int64_t>(DelayMs, INT_MAX)), this, resume);
}

void TFtpServer::RetrChunkSent(TFtpCtrlSocket* Client, int Error) {
    if (Client->AbortingTransfer()) return;
    try {
        TriggerRetrDataSent(Client, Client->DataSocket(), Error);
        if (Error != 0)
            throw platform::Exception(QStringLiteral("Send Error - ") +
                                      platform::WSocketErrorDesc(Error));
        if (!Client->DataConn.BlockScheduled()) SendNextChunk(Client);
    } catch (const std::exception& e) {
        FailTransfer(Client, ErrorText(e));
    }
}

void TFtpServer::RetrDataClosed(TFtpCtrlSocket* Client, int Error) {
    TDataChannel& dc = Client->DataConn;
    if (dc.PassiveMode()) ReleasePasvPort(Client);
    dc.TransferClosed();
    dc.SpendRestart();
    dc.StopBlockLoop(); // a pending paced block belongs to this transfer only
    CloseFileStreams(Client);
    DisplayTransfer(Client,
                    Client->FilePath.isEmpty() ? QStringLiteral("Directory") : Client->FilePath,
                    QStringLiteral("bytes sent in "));
    if (dc.Idle()) return; // a connection that carried no transfer, or one that had its reply
    dc.BeginClosing();
    const TTransferOutcome outcome =
        Client->AbortingTransfer() ? dc.Outcome()
        : Error != 0
            ? TTransferOutcome{TTransferOutcome::Broken, platform::WSocketErrorDesc(Error), Error}
        : !dc.DataSent() ? TTransferOutcome{TTransferOutcome::Cut, {}, 0}
                         : TTransferOutcome{};
    FinishTransfer(Client, outcome);
    RunLogged(Client, QStringLiteral("OnRetrSessionClosed"),
              [&] { TriggerRetrSessionClosed(Client, Client->DataSocket(), Error); });
}

// ---------------------------------------------------------------------------------------------
// Helpers

void TFtpServer::FailTransfer(TFtpCtrlSocket* Client, const QString& Error) {
    Client->DataConn.Stop(Error);
    PostMsg(WM_FTPSRV_ABORT_TRANSFER, Client);
}

void TFtpServer::DisplayTransfer(TFtpCtrlSocket* Client, const QString& What, const QString& Verb) {
    if (!OnDisplay) return;
    RunLogged(Client, QStringLiteral("OnDisplay"), [&] {
        TriggerDisplay(Client, What + QLatin1Char(' ') +
                                   FormatSizeText(Client->DataConn.ByteCount()) + Verb +
                                   TimeAndRate(Client->DataConn.ByteCount(),
                                               Client->DataConn.XferStartTick()));
    });
}

bool TFtpServer::UploadLocked(TFtpCtrlSocket* Client, const QString& Path) {
    return TUploadLock::IsLocked(OpenClientPath(Client, Path, O_RDONLY | O_NONBLOCK));
}

QString TFtpServer::UploadLockedAnswer(const QString& Params) {
    return QStringLiteral("450 '%1': the file is being uploaded by another session.").arg(Params);
}
