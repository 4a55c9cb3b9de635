#pragma once
// A session's data channel: the data socket, the stream that a transfer or listing reads or
// writes over it, the MODE Z state, and the state of the connection and of the transfer.

#include "engine/ftptools.h"
#include "platform/stream.h"
#include "platform/tcpsocket.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

struct evp_md_ctx_st;

enum TFtpTransMode : uint8_t { ftpTransModeStream, ftpTransModeZDeflate };
enum TZStreamState : uint8_t { ftpZStateNone, ftpZStateSaveDecom, ftpZStateSaveComp };

// An exclusive advisory lock (flock) on a file an upload writes, held as long as the upload's
// stream; two uploads to one file never mix their bytes.
class TUploadLock {
public:
    TUploadLock() = default;
    ~TUploadLock() { Release(); }
    TUploadLock(TUploadLock&& other) noexcept;
    TUploadLock& operator=(TUploadLock&& other) noexcept;
    TUploadLock(const TUploadLock&) = delete;
    TUploadLock& operator=(const TUploadLock&) = delete;
    // Takes the lock of a file opened for it (created empty when there was none; fd is taken
    // over). False only when another upload holds it; a file that could not be opened (an
    // invalid fd) is left to the stream to report.
    bool Acquire(TFd fd);
    void Release();
    // Whether an upload holds the lock of the file opened as fd now (false for an invalid fd).
    static bool IsLocked(const TFd& fd);

private:
    int FFd = -1;
};

struct TMD5CtxFree {
    void operator()(evp_md_ctx_st* ctx) const;
};

// Where a session's transfer is in its life. Every transfer command that had its 150 leaves Idle
// and comes back to it exactly once, with its final reply (TFtpServer::FinishTransfer):
// - Idle: no transfer command waits for its final reply (lines held for a transfer go on).
// - Armed: the command had its 150; it waits for its start (a download's posted start) or for
//   the client's passive connection.
// - Connecting: an active connection to the client is being made.
// - Moving: the data connection is up and data moves.
// - Draining: the data are all read or sent and the end of the connection is awaited (a
//   download's last bytes on their way, an upload's held bytes written at its pace).
// - Closing: the connection has closed and the final reply is being made (an upload saved
//   compressed stays here while its work file is inflated into its target).
enum class TTransferPhase : uint8_t { Idle, Armed, Connecting, Moving, Draining, Closing };

// How a transfer ended, which decides its one final reply (TFtpServer::FinalReply).
struct TTransferOutcome {
    enum TKind : uint8_t {
        Complete,  // every byte moved
        Aborted,   // stopped by the client's ABOR (Reason)
        Failed,    // stopped for Reason: a time-out, a file or stream error
        Broken,    // the data connection failed with the socket error Error
        Cut,       // the client closed a download's connection before the end of the data
        Abandoned, // its data connection was replaced (by the command in Reason) before it came
    };
    TKind Kind = Complete;
    QString Reason;
    int Error = 0;
};

// The data channel of one session. It owns the data socket (created with the session, silenced
// when it goes), the stream of the current transfer or listing and the MODE Z work files and
// streams, and it keeps the transfer's phase and outcome, which change only through the
// transitions below. Its state falls in four groups, each changed only through the operations
// named for it: the port settings (where an active connection goes, or that a passive one is
// awaited), the current transfer (its command, restart offset, stream, counters and digest),
// MODE Z (the client's settings and the compressed copy of the current transfer) and the block
// loop that moves the data. Its resets, one per moment of a connection's life, each keep what
// outlives that moment:
// - Arm(): a transfer command had its 150 and waits for its start or its connection: no
//   outcome yet, the end of the data not yet signalled, the block loop of an earlier connection
//   cancelled. Keeps the port settings, the passive link (the client may have connected
//   already), the restart offset (REST or APPE set it for this transfer) and the command (set
//   by BeginTransfer).
// - ForgetPassiveLink(): a new PORT or PASV, or a transfer that gave up waiting: no passive
//   connection is awaited or accepted any more. Keeps everything else; passive mode ends only
//   with its pool port (TFtpServer::ReleasePasvPort).
// - ConnectionGone(): a connection closed that carried no transfer, or was dropped after a
//   refusal: also no connection is active. Keeps the port settings, the restart offset (a REST
//   given before it still holds) and the figures of the last transfer.
// - TransferClosed(): the connection of a transfer has closed: as ConnectionGone(), and an
//   active connection goes to the default data port again until the next PORT. Keeps the data
//   address, the outcome and the figures, which the final reply and the summary read, and the
//   restart offset: an upload that brought no bytes still opens its file at it, so the caller
//   spends it.
// - StopBlockLoop(): a paced or deferred block still pending belongs to no transfer any more.
// - DropHeldUpload(): the upload's bytes held back by its pace, and a close waiting for them,
//   are given up.
// - CloseStreams(): the transfer's streams are done with: the data stream is freed, the MODE Z
//   work stream is freed and its work file deleted when the engine made it, and the upload's
//   lock is given back. Keeps the connection, the figures and the compression's summary.
// - Reset(): the channel's connection goes back to idle: the socket is closed at once without
//   any of its handlers running, no block loop, no stream. Keeps the port settings, the MODE Z
//   settings, the restart offset, the phase (its final reply is the caller's) and the figures
//   of the last transfer.
class TDataChannel {
public:
    TDataChannel();
    ~TDataChannel();
    TDataChannel(const TDataChannel&) = delete;
    TDataChannel& operator=(const TDataChannel&) = delete;

    // The data socket.
    platform::TTcpSocket* Socket() const { return FSocket.get(); }

    // --- The transfer's life
    TTransferPhase Phase() const { return FPhase; }
    bool Idle() const { return FPhase == TTransferPhase::Idle; }
    // Idle -> Armed: see the resets above.
    void Arm();
    // A download's start is posted (Armed) and has not run yet; called off by ClearStartPending.
    void PostStart() {
        Arm();
        FStartPending = true;
    }
    bool StartPending() const { return FStartPending; }
    // Whether the start was still pending; it is not any more.
    bool ClearStartPending() { return std::exchange(FStartPending, false); }
    // Armed -> Connecting (an active connection), -> Moving (connected), Moving -> Draining,
    // any -> Closing (the connection closed). Idle stays Idle: a connection that carries no
    // transfer has no phase.
    void BeginConnecting() { Enter(TTransferPhase::Connecting); }
    void BeginMoving() { Enter(TTransferPhase::Moving); }
    void BeginDraining() { Enter(TTransferPhase::Draining); }
    void BeginClosing() { Enter(TTransferPhase::Closing); }
    // -> Idle. False when it was Idle already: the transfer had its final reply. Only the
    // server's TFtpServer::ReturnToIdle calls it, which offers the held lines again.
    bool EnterIdle();
    // Whether the transfer waits for the client's passive connection.
    bool AwaitsPassiveConnection() const { return FPassiveStart; }
    void AwaitPassiveConnection() { FPassiveStart = true; }
    // Whether the passive connection has been accepted.
    bool PassiveConnected() const { return FPassiveConnected; }
    void NotePassiveConnected() { FPassiveConnected = true; }
    // Status for the owner: a data connection is established.
    bool DataSessionActive() const { return FDataSessionActive; }
    void SetDataSessionActive(bool active) { FDataSessionActive = active; }
    // The end of a download's data has been signalled.
    bool DataSent() const { return FDataSent; }
    void NoteDataSent() {
        FDataSent = true;
        BeginDraining();
    }
    // The upload's connection has closed while bytes still wait for its pace: the close (with
    // its error) is handled once they are written.
    bool CloseDeferred() const { return FCloseDeferred; }
    int DeferredCloseError() const { return FCloseError; }
    void DeferClose(int error) {
        FCloseDeferred = true;
        FCloseError = error;
        BeginDraining();
    }
    // The transfer is being stopped (arriving data is dropped, nothing more is sent); its
    // outcome tells why.
    bool Stopping() const { return FStopping; }
    void Stop(const QString& reason, TTransferOutcome::TKind kind = TTransferOutcome::Failed) {
        FStopping = true;
        FOutcome = {kind, reason, 0};
    }
    void ClearStop() {
        FStopping = false;
        FOutcome = {};
    }
    const TTransferOutcome& Outcome() const { return FOutcome; }
    // Bytes of the current download the client's system has taken, or of an upload written.
    int64_t AcknowledgedBytes() const;

    // --- Port settings
    const QString& DataAddr() const { return FPort.Addr; }
    const QString& DataPort() const { return FPort.Port; }
    // PORT: active connections go to this address and port from now on.
    void SetActivePort(const QString& addr, const QString& port) {
        FPort.Addr = addr;
        FPort.Port = port;
    }
    // Whether PASV set up a listener (its pool port is given back when passive mode ends).
    bool PassiveMode() const { return FPort.Passive; }
    void EnterPassiveMode() { FPort.Passive = true; }
    void LeavePassiveMode() { FPort.Passive = false; }

    // --- The current transfer
    // A transfer command starts: Cmd decides its data handlers and its final reply, whatever
    // the client sends meanwhile; the summary of an earlier compression is not this one's.
    void BeginTransfer(uint8_t cmd) {
        FXfer.CmdType = cmd;
        FZ.Info.clear();
    }
    uint8_t XferCmdType() const { return FXfer.CmdType; }
    // The offset the next transfer starts at (REST, or the end of the file for APPE); spent by
    // the transfer that used it, or by a failed REST.
    int64_t RestartPos() const { return FXfer.RestartPos; }
    void RestartAt(int64_t pos) { FXfer.RestartPos = pos; }
    void SpendRestart() { FXfer.RestartPos = 0; }
    // The data connection is up: bytes are counted from now.
    void StartCounting(uint32_t tick) {
        FXfer.ByteCount = 0;
        FXfer.StartTick = tick;
    }
    void CountBytes(int64_t n) { FXfer.ByteCount += n; }
    int64_t ByteCount() const { return FXfer.ByteCount; }
    uint32_t XferStartTick() const { return FXfer.StartTick; }
    // The size of a download's file when it was opened (-1: unknown); the data that ended before
    // it, counted from the restart offset, is not the file.
    void ExpectSize(int64_t size) { FXfer.ExpectedSize = size; }
    bool EndedShort() const {
        return FXfer.ExpectedSize >= 0 && FXfer.RestartPos + FXfer.ByteCount < FXfer.ExpectedSize;
    }
    // The bytes of a download the peer has not taken yet, at a pass of the time-out timer:
    // whether it took some since the last pass.
    bool PeerTookData(int64_t pending) {
        const bool took = pending < FXfer.PendingSeen;
        FXfer.PendingSeen = pending;
        return took;
    }
    // The stream the transfer reads (a download, a listing) or writes (an upload); the channel
    // owns it (and frees it with CloseStreams). An upload's target stays locked as long as it is
    // open.
    platform::TStream* DataStream() const { return FXfer.Stream.get(); }
    void SetDataStream(std::unique_ptr<platform::TStream> stream) {
        FXfer.Stream = std::move(stream);
    }
    std::unique_ptr<platform::TStream> TakeDataStream() { return std::move(FXfer.Stream); }
    // Takes the upload lock of the file opened as fd (see TUploadLock::Acquire).
    bool LockUpload(TFd fd) { return FXfer.Lock.Acquire(std::move(fd)); }
    TUploadLock TakeUploadLock() { return std::move(FXfer.Lock); }
    // The MD5 digest of an upload computed as its bytes arrive: started for a file written from
    // its start (raises when MD5 is not available), stopped when the upload turns out to be
    // no such file, fed with every block, and finished at the close. FinishDigest is false
    // when no digest was running; Sum is then, or when it failed, empty (upper-case hex).
    void StartDigest();
    void StopDigest() { FXfer.Md5Running = false; }
    void DigestBytes(const char* buf, int64_t len);
    bool FinishDigest(QString& sum);

    // --- MODE Z: the client's settings, which outlive connections
    bool ModeZ() const { return FZ.Mode == ftpTransModeZDeflate; }
    void SetTransMode(TFtpTransMode mode) { FZ.Mode = mode; }
    int ZReqLevel() const { return FZ.ReqLevel; }
    void SetZReqLevel(int level) { FZ.ReqLevel = level; }
    // ... and the compressed copy of the current transfer: none, an upload saved compressed
    // (inflated into its target once it is complete), or a download's copy sent in its place.
    TZStreamState ZStreamState() const { return FZ.State; }
    platform::TStream* CompressedStream() const { return FZ.Stream.get(); }
    // The copy's file: the work file the engine offers the owner (OnUpCompressFile), or the
    // file of the copy it sends.
    const QString& CompressedFileName() const { return FZ.FileName; }
    void NameCompressedFile(const QString& fileName) {
        FZ.FileName = fileName;
        FZ.DeleteFile = true;
    }
    // The copy is given up: its stream freed and the work file the engine made deleted.
    void ResetCompressedCopy();
    // The compressed copy of a download (the owner's, from OnUpCompressFile, or the engine's);
    // deleteFile: its file is the engine's, deleted when the transfer ends.
    void SetCompressedCopy(std::unique_ptr<platform::TStream> stream, bool deleteFile) {
        FZ.Stream = std::move(stream);
        FZ.DeleteFile = deleteFile;
    }
    // The download sends its compressed copy in place of its stream; Info sums it up for the
    // final reply.
    void SendCompressed(const QString& info) {
        FZ.State = ftpZStateSaveComp;
        FZ.Info = info;
    }
    // The stream a download reads: its compressed copy, if it sends one, else its data stream.
    platform::TStream* DownloadSource() const {
        return FZ.State == ftpZStateSaveComp && FZ.Stream ? FZ.Stream.get() : DataStream();
    }
    // An upload is saved compressed into this work file, inflated into its target once it is
    // complete (the job takes the file and the target with TakeCompressedUpload).
    void SaveCompressedUpload(std::unique_ptr<platform::TStream> work, const QString& fileName) {
        FZ.Stream = std::move(work);
        FZ.FileName = fileName;
        FZ.DeleteFile = true;
        FZ.State = ftpZStateSaveDecom;
    }
    std::unique_ptr<platform::TStream> TakeCompressedUpload(QString& fileName);
    // The summary of the compression ("compressed size ..."), which the final reply carries.
    const QString& CompressionInfo() const { return FZ.Info; }
    void NoteCompressionInfo(const QString& info) { FZ.Info = info; }

    // --- The block loop (ftpsrvdata.cpp)
    // The block buffer of the data connection, at least size bytes; freed while no transfer
    // runs.
    char* BlockBuffer(int size) {
        if (FLoop.Buf.size() < size) FLoop.Buf.resize(size);
        return FLoop.Buf.data();
    }
    bool HasBlockBuffer() const { return FLoop.Buf.capacity() != 0; }
    void FreeBlockBuffer() { FLoop.Buf = QByteArray(); }
    // A paced or deferred block: ScheduleBlock is false when one is pending already, else it
    // gives the serial that RunScheduledBlock checks (false: it belongs to an earlier
    // connection and is dropped).
    bool BlockScheduled() const { return FLoop.Scheduled; }
    bool ScheduleBlock(uint32_t& serial) {
        if (FLoop.Scheduled) return false;
        FLoop.Scheduled = true;
        serial = FLoop.Serial;
        return true;
    }
    bool RunScheduledBlock(uint32_t serial) {
        if (FLoop.Serial != serial) return false;
        FLoop.Scheduled = false;
        return true;
    }
    void StopBlockLoop() {
        FLoop.Scheduled = false;
        ++FLoop.Serial;
    }
    // A paced upload (its stream names a write delay) takes blocks of about a tenth of a
    // second's worth; the size of its next block, at most block.
    void PaceBlocks(int64_t size) { FLoop.PacedBlock = size; }
    int64_t NextBlockSize(int64_t block) const {
        return FLoop.PacedBlock > 0 ? std::min(FLoop.PacedBlock, block) : block;
    }
    // The bytes of a paced upload that came with the peer's close wait here for their pace: all
    // the socket holds is taken (it goes with the socket), written a block at a time.
    void HoldBufferedUpload();
    const QByteArray& HeldUpload() const { return FLoop.Pending; }
    void SpendHeldUpload(qint64 n) { FLoop.Pending.remove(0, n); }
    void ClearHeldUpload() { FLoop.Pending.clear(); }
    void DropHeldUpload() {
        FLoop.PacedBlock = 0;
        FLoop.Pending.clear();
        FCloseDeferred = false;
    }

    void ForgetPassiveLink() {
        FPassiveStart = false;
        FPassiveConnected = false;
    }
    void ConnectionGone() {
        ForgetPassiveLink();
        FDataSessionActive = false;
    }
    void TransferClosed() {
        ConnectionGone();
        FPort.Port = QStringLiteral("ftp-data");
    }
    void CloseStreams();
    void Reset();

private:
    void Enter(TTransferPhase phase) {
        if (FPhase != TTransferPhase::Idle) FPhase = phase;
    }
    // The compressed copy's stream freed and the engine's work file deleted; its name and
    // summary stay.
    void CloseCompressedCopy();

    struct TPortSettings {
        QString Addr;
        QString Port;
        bool Passive = false;
    };
    struct TTransferState {
        uint8_t CmdType = 0;
        int64_t RestartPos = 0;
        int64_t ByteCount = 0;
        uint32_t StartTick = 0;
        int64_t ExpectedSize = -1;
        int64_t PendingSeen = -1;
        std::unique_ptr<platform::TStream> Stream;
        TUploadLock Lock;
        std::unique_ptr<evp_md_ctx_st, TMD5CtxFree> Md5;
        bool Md5Running = false;
    };
    struct TModeZState {
        TFtpTransMode Mode = ftpTransModeStream;
        int ReqLevel = 0;
        TZStreamState State = ftpZStateNone;
        std::unique_ptr<platform::TStream> Stream;
        QString FileName;
        bool DeleteFile = false;
        QString Info;
    };
    struct TBlockLoop {
        uint32_t Serial = 0;    // grows with every data connection started
        bool Scheduled = false; // a paced or deferred block is pending
        QByteArray Buf;
        int64_t PacedBlock = 0; // 0 = not paced
        QByteArray Pending;
    };

    std::unique_ptr<platform::TTcpSocket> FSocket;
    TTransferPhase FPhase = TTransferPhase::Idle;
    TTransferOutcome FOutcome;
    bool FStopping = false;
    bool FStartPending = false;
    bool FPassiveStart = false;
    bool FPassiveConnected = false;
    bool FDataSessionActive = false;
    bool FDataSent = false;
    bool FCloseDeferred = false;
    int FCloseError = 0;
    TPortSettings FPort;
    TTransferState FXfer;
    TModeZState FZ;
    TBlockLoop FLoop;
};
