// MODE Z: file contents and listings moved compressed in the zlib format. A download is
// compressed into a work file (a listing into memory) on the session's worker before its data
// connection starts; an upload is saved compressed into a work file and inflated into its target
// on the worker after the data connection has closed.
//
// Work files live in a private folder (mode 0700, owned by this process's user) and are created
// exclusively under unique names. A job owns the streams it reads and writes; the session gets
// them back (or loses them) only when the job's completion runs on the event-loop thread.

#include "engine/ftpserver.h"
#include "engine/ftpthread.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using platform::TStream;

// The MODE Z jobs and what they own while they run. Named, not anonymous: the server's steps
// that start and end the jobs take them.
namespace modez {

// A work file that is removed when its owner goes, unless it was handed on.
class TWorkFile {
public:
    TWorkFile() = default;
    explicit TWorkFile(QString path) : FPath(std::move(path)) {}
    TWorkFile(const TWorkFile&) = delete;
    TWorkFile& operator=(const TWorkFile&) = delete;
    ~TWorkFile() {
        if (!FPath.isEmpty()) ::unlink(QFile::encodeName(FPath).constData());
    }
    void Set(QString path) { FPath = std::move(path); }
    const QString& Path() const { return FPath; }
    QString Release() { return std::exchange(FPath, QString()); }

private:
    QString FPath;
};

// Space of the work folder promised to a running compression: a check of the free space counts
// what running compressions will still write.
class TSpaceReservation {
public:
    TSpaceReservation() = default;
    TSpaceReservation(const TSpaceReservation&) = delete;
    TSpaceReservation& operator=(const TSpaceReservation&) = delete;
    ~TSpaceReservation() { Release(); }
    void Take(std::atomic<int64_t>& counter, int64_t bytes) {
        Release();
        FCounter = &counter;
        FBytes = bytes;
        counter.fetch_add(bytes);
    }
    void Release() {
        if (FCounter) FCounter->fetch_sub(FBytes);
        FCounter = nullptr;
    }
    // Bytes written to the work file take up space themselves: they leave the promise, or the
    // free-space checks of other sessions would count them twice.
    void Spend(int64_t bytes) {
        if (!FCounter || bytes <= 0) return;
        bytes = std::min(bytes, FBytes);
        FBytes -= bytes;
        FCounter->fetch_sub(bytes);
    }

private:
    std::atomic<int64_t>* FCounter = nullptr;
    int64_t FBytes = 0;
};

// What a COMPRESS job owns while it runs.
struct TCompressJob {
    std::unique_ptr<TStream> Source; // the download, from its restart position on
    std::unique_ptr<TStream> Work;   // the compressed copy
    TWorkFile WorkFile;              // its file (none for a listing)
    int Level = 0;
    QString Display; // what is compressed, as the progress texts name it
    QString Info;
    TSpaceReservation Space; // work-folder space promised to this compression
};

// What a DECOMPRESS job owns while it runs.
struct TDecompressJob {
    std::unique_ptr<TStream> Work;   // the compressed upload
    TWorkFile WorkFile;              // its file
    TUploadLock Lock;                // of the target, freed after it
    std::unique_ptr<TStream> Target; // the file the upload goes into
    int64_t Limit = 0;               // most bytes the inflation may write
    QString Info;
};

} // namespace modez

namespace {

constexpr int kZStep = 65536;
// Work-folder space a compression asks for beyond the size of what it compresses: a margin for
// the zlib framing and for data that does not compress, which deflate makes slightly larger.
constexpr int64_t kCompressSpareBytes = 100000;

// Creates (or takes over when it is already ours) the folder of the work files: a directory, no
// symbolic link, owned by this user and closed to everybody else. Empty when fine, else why not.
QString PreparePrivateFolder(const QString& folder) {
    QString dir = folder;
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/'))) dir.chop(1);
    if (dir.isEmpty()) return QStringLiteral("no folder");
    const QByteArray native = QFile::encodeName(dir);
    const QFileInfo info(dir);
    QDir().mkpath(info.absolutePath());
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return QString::fromLocal8Bit(strerror(errno));
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) return QString::fromLocal8Bit(strerror(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return QStringLiteral("not a private folder of this user");
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return QString::fromLocal8Bit(strerror(errno));
    return QString();
}

// Extension list items: every item is followed by ";"; text after the last ";" is ignored.
bool ExtensionListed(const QString& list, const QString& path) {
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.isEmpty()) return false;
    const QString ext = QLatin1Char('.') + suffix.toLower();
    const QStringList items = list.split(QLatin1Char(';'));
    for (int i = 0; i + 1 < items.size(); ++i)
        if (items[i].trimmed().toLower() == ext) return true;
    return false;
}

// Deflates source from its position to its end into target. Returns false when stopped by the
// callback; raises on a stream or zlib failure. In and Out receive the byte counts.
bool DeflateStream(TStream& source, TStream& target, int level, const TMD5Progress& progress,
                   void* obj, int64_t& in, int64_t& out) {
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw platform::Exception(QStringLiteral("zlib initialisation failed"));
    struct End {
        z_stream* z;
        ~End() { deflateEnd(z); }
    } end{&zs};
    std::vector<unsigned char> inBuf(kZStep), outBuf(kZStep);
    in = out = 0;
    int flush = Z_NO_FLUSH;
    do {
        const int64_t n = source.Read(inBuf.data(), kZStep);
        in += n;
        flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = inBuf.data();
        zs.avail_in = static_cast<uInt>(n);
        do {
            zs.next_out = outBuf.data();
            zs.avail_out = kZStep;
            const int rc = deflate(&zs, flush);
            if (rc == Z_STREAM_ERROR)
                throw platform::Exception(QStringLiteral("zlib deflate failed"));
            const int64_t have = kZStep - zs.avail_out;
            target.WriteBuffer(outBuf.data(), have);
            out += have;
        } while (zs.avail_out == 0);
        if (progress && flush != Z_FINISH) {
            bool cancel = false;
            progress(obj, in, cancel);
            if (cancel) return false;
        }
    } while (flush != Z_FINISH);
    return true;
}

// Inflates a whole zlib stream from source into target, writing at most limit bytes. Returns
// false when stopped by the callback; raises on damaged data, a stream failure or the limit.
bool InflateStream(TStream& source, TStream& target, int64_t limit, const TMD5Progress& progress,
                   void* obj, int64_t& in, int64_t& out) {
    z_stream zs{};
    if (inflateInit2(&zs, 15) != Z_OK)
        throw platform::Exception(QStringLiteral("zlib initialisation failed"));
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&zs};
    std::vector<unsigned char> inBuf(kZStep), outBuf(kZStep);
    in = out = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        const int64_t n = source.Read(inBuf.data(), kZStep);
        if (n <= 0) throw platform::Exception(QStringLiteral("compressed data incomplete"));
        in += n;
        zs.next_in = inBuf.data();
        zs.avail_in = static_cast<uInt>(n);
        do {
            zs.next_out = outBuf.data();
            zs.avail_out = kZStep;
            rc = inflate(&zs, Z_NO_FLUSH);
            if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR ||
                rc == Z_STREAM_ERROR)
                throw platform::Exception(QStringLiteral("compressed data damaged"));
            const int64_t have = kZStep - zs.avail_out;
            if (out + have > limit)
                throw platform::Exception(
                    QStringLiteral("uncompressed size exceeds the limit of %1bytes")
                        .arg(FormatSizeText(limit)));
            target.WriteBuffer(outBuf.data(), have);
            out += have;
            if (rc == Z_BUF_ERROR) break; // needs more input
        } while (zs.avail_out == 0 && rc != Z_STREAM_END);
        if (progress) {
            bool cancel = false;
            progress(obj, in, cancel);
            if (cancel) return false;
        }
    }
    return true;
}

QString CompInfo(int64_t compressed, int64_t uncompressed) {
    return QStringLiteral(" compressed size ") + FormatSizeText(compressed) +
           QStringLiteral("bytes, uncompressed size ") + FormatSizeText(uncompressed) +
           QStringLiteral("bytes");
}

// The work file as a compression writes it, spending the space promised to it as it goes.
class TSpendingStream : public TStream {
public:
    TSpendingStream(TStream& target, modez::TSpaceReservation& space)
        : FTarget(target), FSpace(space) {}
    int64_t Read(void* buffer, int64_t count) override { return FTarget.Read(buffer, count); }
    int64_t Write(const void* buffer, int64_t count) override {
        const int64_t n = FTarget.Write(buffer, count);
        FSpace.Spend(n);
        return n;
    }
    int64_t Seek(int64_t offset, platform::TSeekOrigin origin) override {
        return FTarget.Seek(offset, origin);
    }
    int64_t Size() override { return FTarget.Size(); }
    void SetSize(int64_t size) override { FTarget.SetSize(size); }

private:
    TStream& FTarget;
    modez::TSpaceReservation& FSpace;
};

// A download whose compression fails is refused: its one reply is that of a failed transfer.
TTransferOutcome CompressFailed(const QString& why) {
    return {TTransferOutcome::Failed, why, 0};
}

// The work of a COMPRESS job (on the worker): the download from its position to its end,
// deflated into the work stream.
void Compress(modez::TCompressJob& job, TClientProcessingThread& t) {
    try {
        const int64_t pos = job.Source->Position();
        if (pos > job.Source->Size()) {
            t.Failure = QStringLiteral("Failed to compress file - Invalid restart position or");
            return;
        }
        int64_t in = 0, out = 0;
        TSpendingStream work(*job.Work, job.Space);
        if (!DeflateStream(*job.Source, work, job.Level, TClientProcessingThread::Progress, &t, in,
                           out)) {
            t.Failure = QStringLiteral("Failed to compress file - stopped");
            return;
        }
        job.Work->SetPosition(0);
        job.Info = CompInfo(out, in);
        t.Done = true;
    } catch (const std::exception& e) {
        t.Failure = QStringLiteral("Failed to compress file - ") + ErrorText(e);
    }
}

// The work of a DECOMPRESS job (on the worker): the compressed upload inflated into its target,
// which stands at the restart position (or the end, for APPE). Nothing of a failed inflation
// stays in the target.
void Inflate(modez::TDecompressJob& job, TClientProcessingThread& t) {
    int64_t before = -1;
    try {
        job.Work->SetPosition(0);
        const int64_t pos = job.Target->Position();
        before = job.Target->Size();
        job.Target->SetPosition(pos);
        int64_t in = 0, out = 0;
        if (!InflateStream(*job.Work, *job.Target, job.Limit, TClientProcessingThread::Progress, &t,
                           in, out))
            throw platform::Exception(QStringLiteral("stopped"));
        job.Info = CompInfo(job.Work->Size(), out);
        if (auto* fs = dynamic_cast<platform::TFileStream*>(job.Target.get())) fs->CloseFile();
        t.Done = true;
    } catch (const std::exception& e) {
        t.Failure = QStringLiteral("Failed to decompress file - ") + ErrorText(e);
        try {
            if (before >= 0) job.Target->SetSize(before);
            if (auto* fs = dynamic_cast<platform::TFileStream*>(job.Target.get())) fs->CloseFile();
        } catch (const std::exception&) {
            // The reply tells the inflation's failure; a target that cannot even be cut back
            // has no other reply to give.
        }
    }
}

} // namespace

QString TFtpServer::DefaultZlibWorkDir() {
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (base.isEmpty()) base = QDir::homePath();
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    return base + QStringLiteral("ftpsrvwork/");
}

QString TFtpServer::MakeCompressCacheName(const QString&) {
    // SECURITY: the name tells nothing of the file it stands for (its path would show the
    // client the home folder in an error text, and others the names in the work folder).
    const quint64 a = QRandomGenerator::system()->generate64();
    return QStringLiteral("z%1.zlib").arg(a, 16, 16, QLatin1Char('0'));
}

QString TFtpServer::WorkFolder() const {
    QString dir = ZlibWorkDir.isEmpty() ? DefaultZlibWorkDir() : ToForwardSlashes(ZlibWorkDir);
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    return dir;
}

std::unique_ptr<TStream> TFtpServer::CreateWorkFile(const QString& Path, QString& FileName) {
    const QString folder = WorkFolder();
    const QString why = PreparePrivateFolder(folder);
    if (!why.isEmpty()) throw platform::Exception(why);
    // A unique name, created exclusively: "<name>_XXXXXX.zlib" with six random characters.
    QString base = MakeCompressCacheName(Path);
    base.chop(5);
    QByteArray tmpl = QFile::encodeName(folder + base + QStringLiteral("_XXXXXX.zlib"));
    const int fd = ::mkostemps(tmpl.data(), 5, O_CLOEXEC);
    if (fd < 0) throw platform::Exception(QString::fromLocal8Bit(strerror(errno)));
    FileName = QFile::decodeName(tmpl);
    try {
        return std::make_unique<platform::TFileStream>(fd, FileName);
    } catch (...) {
        ::close(fd);
        ::unlink(tmpl.constData());
        throw;
    }
}

// ---------------------------------------------------------------------------------------------
// MODE Z

void TFtpServer::CommandModeZ(TFtpCtrlSocket* Client, TFtpString& Answer) {
    Answer = QStringLiteral("502 MODE %1 not supported").arg(QStringLiteral("Z"));
    if (!Client->Options().Has(ftpModeZCompress)) return;
    const QString folder = WorkFolder();
    int64_t free = -1;
    int err = 0;
    QString why = PreparePrivateFolder(folder);
    if (why.isEmpty()) {
        free = GetFreeBytes(folder);
        if (free >= 0) free = std::max<int64_t>(0, free - FZlibReserved.load());
        if (free < 0) {
            err = errno;
            why = QString::fromLocal8Bit(strerror(err));
        }
    }
    if (free < ZlibMinSpace) {
        if (free < 0) {
            TriggerDisplay(Client,
                           QStringLiteral("Error, working directory volume not available ") +
                               folder + QStringLiteral(" - ") + why +
                               (err != 0 ? QStringLiteral(" (#%1)").arg(err) : QString()));
        } else {
            TriggerDisplay(Client, QStringLiteral("Insufficient space on ") + folder +
                                       QStringLiteral(", need ") + FormatSizeText(ZlibMinSpace) +
                                       QStringLiteral(", free ") + FormatSizeText(free));
        }
        return;
    }
    Client->DataConn.SetTransMode(ftpTransModeZDeflate);
    Answer = QStringLiteral("200 MODE %1 Ok").arg(QStringLiteral("Z"));
}

// ---------------------------------------------------------------------------------------------
// Downloads

void TFtpServer::ModeZStartDownload(TFtpCtrlSocket* Client, TFtpString& Answer) {
    TDataChannel& dc = Client->DataConn;
    dc.ResetCompressedCopy();
    int level = dc.ZReqLevel();
    const bool listing = Client->FilePath.isEmpty();
    const int64_t size = dc.DataStream()->Size();
    bool done = false;
    if (listing) {
        level = 1;
    } else {
        if (ExtensionListed(ZlibNoCompExt, Client->FilePath) || size > ZlibMaxSize) level = 0;
        if (!ModeZRoomFor(Client, size, Answer)) return;
        done = ModeZOwnerCopy(Client, size);
    }
    if (done) {
        Client->LastTick = GetTick();
        PostStartSend(Client);
        return;
    }
    dc.ResetCompressedCopy();
    if (Client->ProcessingThread) {
        Answer =
            FinalReply(Client, CompressFailed(QStringLiteral("Failed to compress file, busy")));
        CloseFileStreams(Client);
        return;
    }
    if (auto job = NewCompressJob(Client, listing, level, size, Answer))
        StartCompressJob(Client, job, Answer);
}

bool TFtpServer::ModeZRoomFor(TFtpCtrlSocket* Client, int64_t Size, TFtpString& Answer) {
    const QString folder = WorkFolder();
    // What running compressions will still write is not free.
    const int64_t free = GetFreeBytes(folder) - FZlibReserved.load();
    if (free >= Size + kCompressSpareBytes) return true;
    TriggerDisplay(Client, QStringLiteral("Insufficient space on ") + folder +
                               QStringLiteral(", need ") +
                               FormatSizeText(Size + kCompressSpareBytes) +
                               QStringLiteral(", free ") + FormatSizeText(free));
    Answer = FinalReply(
        Client, CompressFailed(QStringLiteral("Failed to compress file, insufficient space")));
    CloseFileStreams(Client);
    return false;
}

bool TFtpServer::ModeZOwnerCopy(TFtpCtrlSocket* Client, int64_t Size) {
    TDataChannel& dc = Client->DataConn;
    dc.NameCompressedFile(WorkFolder() + MakeCompressCacheName(Client->FilePath));
    bool done = false;
    TriggerUpCompressFile(Client, done);
    if (done && !dc.CompressedStream()) {
        TriggerDisplay(Client, QStringLiteral("Error: no cache file set in UpCompressFile event"));
        done = false;
    }
    if (done) dc.SendCompressed(CompInfo(dc.CompressedStream()->Size(), Size));
    return done;
}

std::shared_ptr<modez::TCompressJob> TFtpServer::NewCompressJob(TFtpCtrlSocket* Client,
                                                                bool Listing, int Level,
                                                                int64_t Size, TFtpString& Answer) {
    auto job = std::make_shared<modez::TCompressJob>();
    job->Level = Level;
    if (!Listing) job->Space.Take(FZlibReserved, Size + kCompressSpareBytes);
    try {
        const TSecurityContextGuard inContext(this, Client);
        if (Listing) {
            job->Work = std::make_unique<platform::TMemoryStream>();
            job->Display = QStringLiteral("Directory: ") + Client->Listing.DirListPath;
        } else {
            QString name;
            job->Work = CreateWorkFile(Client->FilePath, name);
            job->WorkFile.Set(name);
            job->Display = name;
        }
    } catch (const std::exception&) {
        Answer =
            FinalReply(Client, CompressFailed(QStringLiteral("Failed to create compress file")));
        CloseFileStreams(Client);
        return nullptr;
    }
    // The job takes the download stream with it.
    job->Source = Client->DataConn.TakeDataStream();
    return job;
}

void TFtpServer::StartCompressJob(TFtpCtrlSocket* Client, std::shared_ptr<modez::TCompressJob> Job,
                                  TFtpString& Answer) {
    TriggerDisplay(Client, QStringLiteral("Using thread to compress upload file: ") + Job->Display +
                               QStringLiteral(", Level ") + QString::number(Job->Level));
    const QString filePath = Client->FilePath;
    auto setup = [&](TClientProcessingThread& t) { t.InData = Answer; };
    auto work = [Job](TClientProcessingThread& t) { Compress(*Job, t); };
    auto completion = [this, Client, Job, filePath](TClientProcessingThread& t) {
        CompressJobDone(Client, *Job, filePath, t);
    };
    if (!TClientProcessingThread::Start(this, Client, QStringLiteral("COMPRESS"), setup, work,
                                        completion)) {
        Answer =
            FinalReply(Client, CompressFailed(QStringLiteral("Failed to compress file, busy")));
        CloseFileStreams(Client);
    }
}

void TFtpServer::CompressJobDone(TFtpCtrlSocket* Client, modez::TCompressJob& Job,
                                 const QString& FilePath, TClientProcessingThread& T) {
    // The job's streams and work file go with it unless handed over here. The download stream
    // is freed here, on the event-loop thread, like every stream the owner supplied.
    Client->AnswerDelayed = false;
    Job.Source.reset();
    Job.Space.Release(); // the work file holds its space itself from now on
    if (!T.Done) {
        // The download had no 150 yet: its final reply is the command's refusal.
        const QString answer = FinalReply(Client, CompressFailed(HidePath(Client, T.Failure)));
        SendAnswer(Client, answer);
        ApplyPassiveRefusal(Client, answer, false); // as for any refused download
        return;
    }
    // The session takes the compressed copy over; it is sent in place of the download.
    TDataChannel& dc = Client->DataConn;
    const bool workFile = !Job.WorkFile.Path().isEmpty();
    dc.NameCompressedFile(workFile ? Job.WorkFile.Release()
                                   : QStringLiteral("Directory: ") + Client->Listing.DirListPath);
    dc.SetCompressedCopy(std::move(Job.Work), workFile);
    dc.SendCompressed(Job.Info);
    TriggerDisplay(Client, FilePath + QStringLiteral(" took ") +
                               QString::number(TicksSince(T.StartTick)) + QStringLiteral("ms,") +
                               Job.Info);
    if (workFile) TriggerUpCompressedFile(Client);
    Client->LastTick = GetTick();
    PostStartSend(Client);
    SendAnswer(Client, T.InData);
}

// ---------------------------------------------------------------------------------------------
// Uploads

TStream* TFtpServer::ModeZUploadStream(TFtpCtrlSocket* Client) {
    TDataChannel& dc = Client->DataConn;
    if (!dc.ModeZ()) return dc.DataStream();
    if (dc.ZStreamState() == ftpZStateNone) {
        // Called inside the upload's security context.
        QString name;
        auto work = CreateWorkFile(Client->FilePath, name);
        dc.SaveCompressedUpload(std::move(work), name);
    }
    return dc.ZStreamState() == ftpZStateSaveDecom ? dc.CompressedStream() : dc.DataStream();
}

bool TFtpServer::ModeZPendingInflate(TFtpCtrlSocket* Client) {
    return Client->DataConn.ZStreamState() == ftpZStateSaveDecom;
}

bool TFtpServer::ModeZStartDecompress(TFtpCtrlSocket* Client, int Error,
                                      TTransferOutcome& Outcome) {
    TDataChannel& dc = Client->DataConn;
    if (dc.ZStreamState() != ftpZStateSaveDecom || !dc.CompressedStream() || !dc.DataStream() ||
        Client->AbortingTransfer() || Error != 0)
        return false;
    const auto notStarted = [](const QString& why) {
        return TTransferOutcome{TTransferOutcome::Broken,
                                QStringLiteral("Failed to start decompress - ") + why, 0};
    };
    // One job per session: an upload that finds one running is not inflated.
    if (Client->ProcessingThread) {
        Outcome = notStarted(QStringLiteral("busy"));
        return false;
    }
    auto job = NewDecompressJob(Client);
    TriggerDisplay(Client, QStringLiteral("Using thread to decompress download file: ") +
                               job->WorkFile.Path());
    platform::TTcpSocket* sender = Client->DataSocket();
    const QString filePath = Client->FilePath;
    auto setup = [&](TClientProcessingThread& t) { t.Sender = sender; };
    auto work = [job](TClientProcessingThread& t) { Inflate(*job, t); };
    auto completion = [this, Client, job, filePath](TClientProcessingThread& t) {
        DecompressJobDone(Client, *job, filePath, t);
    };
    QString failure = QStringLiteral("busy");
    try {
        if (TClientProcessingThread::Start(this, Client, QStringLiteral("DECOMPRESS"), setup, work,
                                           completion))
            return true;
    } catch (const std::exception& e) {
        failure = ErrorText(e);
    }
    // Not started: the session closes as usual; the job's work file goes with it.
    Outcome = notStarted(HidePath(Client, failure));
    return false;
}

std::shared_ptr<modez::TDecompressJob> TFtpServer::NewDecompressJob(TFtpCtrlSocket* Client) {
    // The job takes the compressed upload, its work file and the target stream.
    TDataChannel& dc = Client->DataConn;
    auto job = std::make_shared<modez::TDecompressJob>();
    QString workFile;
    job->Work = dc.TakeCompressedUpload(workFile);
    job->WorkFile.Set(workFile);
    job->Target = dc.TakeDataStream();
    job->Lock = dc.TakeUploadLock();
    // No inflation may fill the target's volume, nor go beyond the largest size the engine
    // handles compressed.
    const auto* target = dynamic_cast<const platform::TFileStream*>(job->Target.get());
    const int64_t free = target ? GetFreeBytes(target->Handle())
                                : GetFreeBytes(QFileInfo(Client->FilePath).absolutePath());
    job->Limit = std::max<int64_t>(0, std::min<int64_t>(ZlibMaxSize, free));
    return job;
}

void TFtpServer::DecompressJobDone(TFtpCtrlSocket* Client, modez::TDecompressJob& Job,
                                   const QString& FilePath, TClientProcessingThread& T) {
    // The job's streams and work file go with it; the session holds nothing of this upload.
    Client->AnswerDelayed = false;
    Job.Target.reset();
    Job.Lock.Release();
    if (!T.Done) {
        FinishTransfer(Client, {TTransferOutcome::Broken, HidePath(Client, T.Failure), 0});
        return;
    }
    TriggerDisplay(Client, FilePath + QStringLiteral(" took ") +
                               QString::number(TicksSince(T.StartTick)) + QStringLiteral("ms,") +
                               Job.Info);
    RunLogged(Client, QStringLiteral("OnStorSessionClosed"), [&] {
        TriggerStorSessionClosed(Client, static_cast<platform::TTcpSocket*>(T.Sender), 0);
    });
    Client->DataConn.NoteCompressionInfo(Job.Info);
    FinishTransfer(Client, {});
}
