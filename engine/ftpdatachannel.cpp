// The data channel of a session: the data socket it owns, the transfer's streams and MODE Z
// work, and the locks that keep two uploads of one file apart.

#include "engine/ftpdatachannel.h"

#include "engine/ftpctrlsocket.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <openssl/evp.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

void TMD5CtxFree::operator()(evp_md_ctx_st* ctx) const {
    EVP_MD_CTX_free(ctx);
}

// ---------------------------------------------------------------------------------------------
// Upload locks

TUploadLock::TUploadLock(TUploadLock&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}

TUploadLock& TUploadLock::operator=(TUploadLock&& other) noexcept {
    if (this != &other) {
        Release();
        FFd = std::exchange(other.FFd, -1);
    }
    return *this;
}

bool TUploadLock::Acquire(TFd fd) {
    Release();
    if (!fd.Valid()) return true;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
    FFd = fd.Release();
    return true;
}

void TUploadLock::Release() {
    if (FFd >= 0) ::close(std::exchange(FFd, -1)); // closing the last descriptor unlocks
}

bool TUploadLock::IsLocked(const TFd& fd) {
    return fd.Valid() && ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// ---------------------------------------------------------------------------------------------
// The channel

TDataChannel::TDataChannel() : FSocket(std::make_unique<platform::TTcpSocket>()) {
    FSocket->setObjectName(QStringLiteral("DataSocket"));
    // A download ends only once the client's system has taken its last bytes: a reset before
    // that is the transfer's failure.
    FSocket->CloseAwaitsDelivery = true;
}

TDataChannel::~TDataChannel() {
    // The socket's handlers point back at the session: none of them may run from here on.
    if (FSocket) FSocket->CloseSilently();
}

void TDataChannel::Arm() {
    FPhase = TTransferPhase::Armed;
    ClearStop();
    FDataSent = false;
    FStartPending = false;
    FXfer.PendingSeen = -1;
    StopBlockLoop();
    DropHeldUpload();
}

bool TDataChannel::EnterIdle() {
    if (FPhase == TTransferPhase::Idle) return false;
    FPhase = TTransferPhase::Idle;
    FStartPending = false;
    FPassiveStart = false;
    return true;
}

int64_t TDataChannel::AcknowledgedBytes() const {
    // What a download handed over but the client's system has not taken yet is not delivered.
    if (FDataSessionActive && FSocket->IsConnected() && !IsUploadCmd(FXfer.CmdType))
        return std::max<int64_t>(0, FXfer.ByteCount - FSocket->PendingOutput());
    return FXfer.ByteCount;
}

void TDataChannel::StartDigest() {
    FXfer.Md5.reset(EVP_MD_CTX_new());
    if (!FXfer.Md5 || EVP_DigestInit_ex(FXfer.Md5.get(), EVP_md5(), nullptr) != 1)
        throw platform::Exception(QStringLiteral("MD5 not available"));
    FXfer.Md5Running = true;
}

void TDataChannel::DigestBytes(const char* buf, int64_t len) {
    if (FXfer.Md5Running && FXfer.Md5)
        EVP_DigestUpdate(FXfer.Md5.get(), buf, static_cast<size_t>(len));
}

bool TDataChannel::FinishDigest(QString& sum) {
    sum.clear();
    if (!FXfer.Md5Running || !FXfer.Md5) return false;
    FXfer.Md5Running = false;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    if (EVP_DigestFinal_ex(FXfer.Md5.get(), md, &mdLen) == 1 && mdLen == 16)
        sum = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), 16).toHex())
                  .toUpper();
    FXfer.Md5.reset();
    return true;
}

void TDataChannel::CloseCompressedCopy() {
    FZ.Stream.reset();
    if (FZ.State != ftpZStateNone && FZ.DeleteFile && !FZ.FileName.isEmpty())
        QFile::remove(FZ.FileName);
    FZ.State = ftpZStateNone;
}

void TDataChannel::ResetCompressedCopy() {
    CloseCompressedCopy();
    FZ.FileName.clear();
    FZ.DeleteFile = false;
    FZ.Info.clear();
}

std::unique_ptr<platform::TStream> TDataChannel::TakeCompressedUpload(QString& fileName) {
    fileName = std::exchange(FZ.FileName, QString());
    FZ.State = ftpZStateNone;
    FZ.DeleteFile = false;
    return std::move(FZ.Stream);
}

void TDataChannel::HoldBufferedUpload() {
    QByteArray& pending = FLoop.Pending;
    for (qint64 left = FSocket->RcvdCount(); left > 0; left = FSocket->RcvdCount()) {
        const qsizetype at = pending.size();
        pending.resize(at + left);
        const qint64 got = FSocket->Receive(pending.data() + at, left);
        pending.resize(at + std::max<qint64>(got, 0));
        if (got <= 0) break;
    }
}

void TDataChannel::CloseStreams() {
    CloseCompressedCopy();
    FXfer.Stream.reset();
    FXfer.Lock.Release(); // after the stream: its last bytes are out first
}

void TDataChannel::Reset() {
    FSocket->OnSessionConnected = nullptr;
    FSocket->OnSessionClosed = nullptr;
    FSocket->OnDataAvailable = nullptr;
    FSocket->OnDataSent = nullptr;
    FSocket->OnSessionAvailable = nullptr;
    FSocket->DiscardInput = false;
    FSocket->Abort();
    ConnectionGone();
    StopBlockLoop();
    DropHeldUpload();
    FStartPending = false;
    CloseStreams();
}
