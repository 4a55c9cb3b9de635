// The checksum commands MD5, XMD5 and XCRC: the digest or CRC-32 of a file or of a byte range of
// it, computed inline or, for large files, as a job on the session's worker thread.

#include "engine/ftpserver.h"
#include "engine/ftpthread.h"

#include <cerrno>
#include <cstring>

namespace {

// The file of a checksum, opened for reading beneath the session's root now; the sum is read
// from this descriptor, inline or on the worker. Not blocking: a FIFO would hold the loop.
TFd OpenChecksumFile(TFtpServer* Server, TFtpCtrlSocket* Client, const QString& Path) {
    TFd fd = Server->OpenClientPath(Client, Path, O_RDONLY | O_NONBLOCK);
    if (!fd.Valid()) {
        RaiseIfOutOfDescriptors(errno);
        const int err = LeftRoot(errno) ? EACCES : errno;
        throw platform::Exception(QStringLiteral("Cannot open file \"%1\". %2")
                                      .arg(Path, QString::fromLocal8Bit(strerror(err))));
    }
    return fd;
}

// The number formed by the leading decimal digits of a word (0 when there are none); a number
// too large for 64 bits stays at the largest value.
int64_t LeadingNumber(const QString& word) {
    int64_t n = 0;
    for (QChar c : word) {
        if (c.unicode() < '0' || c.unicode() > '9') break;
        const int d = c.unicode() - '0';
        if (n > (INT64_MAX - d) / 10) return INT64_MAX;
        n = n * 10 + d;
    }
    return n;
}

// What the stop callback of an inline checksum looks at: the session, and whether its abort flag
// was already set when the checksum began (a flag left over from an earlier transfer does not
// stop this checksum).
struct TChecksumWatch {
    TFtpCtrlSocket* Client;
    bool AbortedBefore;
};

} // namespace

void TFtpServer::ChecksumProgress(void* Obj, int64_t, bool& Cancel) {
    auto* watch = static_cast<TChecksumWatch*>(Obj);
    Cancel = watch->Client->AbortingTransfer() && !watch->AbortedBefore;
    watch->Client->LastTick = GetTick();
}

void TFtpServer::CommandMD5(TFtpCtrlSocket* Client, TFtpString& Keyword, TFtpString& Params,
                            TFtpString& Answer) {
    ChecksumCommand(Client, Keyword, Params, Answer, false);
}

void TFtpServer::CommandXCRC(TFtpCtrlSocket* Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer) {
    ChecksumCommand(Client, Keyword, Params, Answer, true);
}

QString TFtpServer::ChecksumReply(const QString& Keyword, const QString& Params,
                                  const QString& Sum) {
    if (Keyword == QLatin1String("XCRC")) {
        if (Sum.isEmpty()) return QStringLiteral("550 CRC failed : '%1'.").arg(Params);
        return QStringLiteral("250 %1").arg(Sum.toUpper());
    }
    if (Sum.isEmpty()) return QStringLiteral("550 MD5 SUM failed : '%1'.").arg(Params);
    if (Keyword == QLatin1String("XMD5")) return QStringLiteral("250 %1").arg(Sum.toUpper());
    return QStringLiteral("251 \"%1\" %2").arg(Params, Sum.toUpper());
}

void TFtpServer::ChecksumCommand(TFtpCtrlSocket* Client, const TFtpString& Keyword,
                                 const TFtpString& Params, TFtpString& Answer, bool Crc) {
    const QString failed = Crc ? QStringLiteral("550 CRC failed : '%1'.")
                               : QStringLiteral("550 MD5 SUM failed : '%1'.");
    QString sum, path;
    try {
        const QString name = ReadChecksumParams(Client, Keyword, Params, Crc);
        // The owner's event may hand back a kept sum together with its verdict.
        auto check = [&](QString& p, bool& allowed) {
            if (Crc)
                TriggerCalculateCrc(Client, p, sum, allowed);
            else
                TriggerCalculateMd5(Client, p, sum, allowed);
        };
        if (!PrepareClientPath(Client, name, path, check, QStringLiteral("500 Cannot RETR."),
                               Answer))
            return;
        if (sum.isEmpty()) {
            const int64_t size = ClientFileSize(Client, path);
            if (size < 0) RaiseIfOutOfDescriptors(errno);
            if (size < 0) {
                ReportSum(Client, Crc, path, QString(), {});
                Answer = QStringLiteral("550 '%1': no such file.").arg(Params);
                return;
            }
            if (MD5UseThreadFileSize > 0 && size >= MD5UseThreadFileSize) {
                // The worker is wanted at the end of a running transfer (MODE Z): a job of its
                // own now would keep that transfer from ending properly.
                if (!Client->ProcessingThread && RefuseWhileTransferring(Client, Answer)) return;
                StartChecksumJob(Client, Keyword, Params, path, Answer);
                return;
            }
            TFileIdentity read;
            sum = InlineChecksum(Client, Crc, path, read);
            ReportSum(Client, Crc, path, sum, read);
        }
        Client->LastTick = GetTick();
        Answer = ChecksumReply(Keyword, Params, sum);
    } catch (const EOutOfDescriptors& e) {
        Answer = OutOfDescriptorsReply(e);
    } catch (const std::exception& e) {
        Answer = failed.arg(HidePath(Client, ErrorText(e), path));
    }
}

QString TFtpServer::ReadChecksumParams(TFtpCtrlSocket* Client, const TFtpString& Keyword,
                                       const TFtpString& Params, bool Crc) {
    Client->HashStartPos = Client->HashEndPos = 0;
    if (!Crc && Keyword != QLatin1String("XMD5")) {
        // MD5 takes the whole parameter as the name: it may hold blanks without quotes.
        Client->CurCmdType = kCmdMd5;
        return Params;
    }
    Client->CurCmdType = Crc ? kCmdXcrc : kCmdXmd5;
    int pos = 1;
    const QString name = ScanArgument(Params, pos);
    int64_t start = LeadingNumber(ScanArgument(Params, pos));
    int64_t end = LeadingNumber(ScanArgument(Params, pos));
    if (start > 0 && end == 0) {
        // A single number is the end of the range.
        end = start;
        start = 0;
    }
    Client->HashStartPos = start;
    Client->HashEndPos = end;
    return name;
}

QString TFtpServer::InlineChecksum(TFtpCtrlSocket* Client, bool Crc, const QString& Path,
                                   TFileIdentity& Read) {
    TChecksumWatch watch{Client, Client->AbortingTransfer()};
    const TMD5Progress progress = [](void* obj, int64_t count, bool& cancel) {
        ChecksumProgress(obj, count, cancel);
    };
    const TFd fd = OpenChecksumFile(this, Client, Path);
    const TFileIdentity before = TFileIdentity::Of(fd.Get());
    const QString sum =
        Crc ? FileCrc32Text(fd, Path, progress, &watch, Client->HashStartPos, Client->HashEndPos)
            : FileMd5Text(fd, Path, progress, &watch, Client->HashStartPos, Client->HashEndPos);
    Read = TFileIdentity::Of(fd.Get()) == before ? before : TFileIdentity{};
    return sum.toUpper();
}

void TFtpServer::ReportSum(TFtpCtrlSocket* Client, bool Crc, const QString& Path,
                           const QString& Sum, const TFileIdentity& Read) {
    // A file written while it was read gave bytes of no content it ever held: the owner hears
    // that no sum holds for it, so that it keeps none.
    const QString reported = Read.Valid() ? Sum : QString();
    Client->HashedFile = reported.isEmpty() ? TFileIdentity{} : Read;
    struct TForget {
        TFtpCtrlSocket* Client;
        ~TForget() { Client->HashedFile = {}; }
    } forget{Client};
    if (Crc)
        TriggerCrcCalculated(Client, Path, reported);
    else
        TriggerMd5Calculated(Client, Path, reported);
}

void TFtpServer::StartChecksumJob(TFtpCtrlSocket* Client, const TFtpString& Keyword,
                                  const TFtpString& Params, const QString& Path,
                                  TFtpString& Answer) {
    const bool crc = Keyword == QLatin1String("XCRC");
    if (Client->ProcessingThread) {
        Answer = ChecksumReply(Keyword, Params, QString());
        return;
    }
    // Opened here, on the loop that judged the path; the worker reads what was opened. The
    // file's state when the job starts: the sum is the file's only if it is still so at the end.
    auto file = std::make_shared<TFd>(OpenChecksumFile(this, Client, Path));
    auto read = std::make_shared<TFileIdentity>(TFileIdentity::Of(file->Get()));
    const uint8_t command = Client->CurCmdType;
    TriggerDisplay(Client, crc ? QStringLiteral("Using thread to calculate CRC32B")
                               : QStringLiteral("Using thread to calculate MD5Sum"));
    // The work sees only the job's own copies of the path and range.
    auto setup = [&](TClientProcessingThread& t) {
        t.Params = Params;
        t.InData = Path;
        t.StartPos = Client->HashStartPos;
        t.EndPos = Client->HashEndPos;
        t.FileMode = Client->FileModeRead;
    };
    auto work = [crc, file, read](TClientProcessingThread& t) {
        const TFd fd = std::move(*file);
        t.OutData = crc ? FileCrc32Text(fd, t.InData, TClientProcessingThread::Progress, &t,
                                        t.StartPos, t.EndPos)
                        : FileMd5Text(fd, t.InData, TClientProcessingThread::Progress, &t,
                                      t.StartPos, t.EndPos);
        if (!(TFileIdentity::Of(fd.Get()) == *read)) *read = {};
    };
    auto completion = [this, crc, Client, read, command](TClientProcessingThread& t) {
        const QString sum = t.OutData.toUpper();
        const QString answer = ChecksumReply(t.Keyword, t.Params, sum);
        // The owner judges the sum by the command and the range it was computed for: the job's,
        // not what a later command of the session has set meanwhile.
        const int64_t start = Client->HashStartPos, end = Client->HashEndPos;
        const uint8_t current = Client->CurCmdType;
        Client->HashStartPos = t.StartPos;
        Client->HashEndPos = t.EndPos;
        Client->CurCmdType = command;
        RunLogged(Client,
                  crc ? QStringLiteral("OnCrcCalculated") : QStringLiteral("OnMd5Calculated"),
                  [&] { ReportSum(Client, crc, t.InData, sum, *read); });
        Client->HashStartPos = start;
        Client->HashEndPos = end;
        Client->CurCmdType = current;
        Client->AnswerDelayed = false;
        SendAnswer(Client, answer);
    };
    if (!TClientProcessingThread::Start(this, Client, Keyword, setup, work, completion))
        Answer = ChecksumReply(Keyword, Params, QString());
}
