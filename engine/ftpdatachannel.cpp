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
    XferPendingSeen = -1;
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
    if (FDataSessionActive && FSocket->IsConnected() && !IsUploadCmd(XferCmdType))
        return std::max<int64_t>(0, ByteCount - FSocket->PendingOutput());
    return ByteCount;
}

void TDataChannel::SetDataStream(std::unique_ptr<platform::TStream> stream) {
    OwnedDataStream = std::move(stream);
    DataStream = OwnedDataStream.get();
    HasOpenedFile = DataStream != nullptr;
}

void TDataChannel::CloseStreams() {
    ZFileStream.reset();
    if (ZStreamState != ftpZStateNone && ZCompFileDelete && !ZCompFileName.isEmpty())
        QFile::remove(ZCompFileName);
    ZStreamState = ftpZStateNone;
    if (HasOpenedFile) {
        OwnedDataStream.reset();
        DataStream = nullptr;
        HasOpenedFile = false;
    }
    UploadLock.Release(); // after the stream: its last bytes are out first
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
