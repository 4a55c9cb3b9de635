#pragma once
// A session's data channel: the data socket, the stream that a transfer or listing reads or
// writes over it, the MODE Z state, and the state of the connection and of the transfer.

#include "engine/ftptools.h"
#include "platform/stream.h"
#include "platform/tcpsocket.h"

#include <QByteArray>
#include <QString>
#include <array>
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
// - Closing: the connection has closed and the final reply is being made.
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
// transitions below. Its resets, one per moment of a connection's life, each keep what outlives
// that moment:
// - Arm(): a transfer command had its 150 and waits for its start or its connection: no
//   outcome yet, the end of the data not yet signalled, the block loop of an earlier connection
//   cancelled. Keeps the port settings, the passive link (the client may have connected
//   already), RestartPos (REST or APPE set it for this transfer) and XferCmdType (set by the
//   starting command).
// - ForgetPassiveLink(): a new PORT or PASV, or a transfer that gave up waiting: no passive
//   connection is awaited or accepted any more. Keeps everything else; PassiveMode ends only
//   with its pool port (TFtpServer::ReleasePasvPort).
// - ConnectionGone(): a connection closed that carried no transfer, or was dropped after a
//   refusal: also no connection is active. Keeps the port settings, RestartPos (a REST given
//   before it still holds) and the figures of the last transfer.
// - TransferClosed(): the connection of a transfer has closed: as ConnectionGone(), and an
//   active connection goes to the default data port again until the next PORT. Keeps DataAddr,
//   the outcome and the figures, which the final reply and the summary read, and RestartPos:
//   an upload that brought no bytes still opens its file at it, so the caller spends it.
// - StopBlockLoop(): a paced or deferred block still pending belongs to no transfer any more.
// - DropHeldUpload(): the upload's bytes held back by its pace, and a close waiting for them,
//   are given up.
// - CloseStreams(): the transfer's streams are done with: an owned data stream is freed (a
//   stream the owner still holds is left alone), the MODE Z work stream is freed and its work
//   file deleted when the engine made it, and the upload's lock is given back. Keeps the
//   connection and the figures.
// - Reset(): the channel's connection goes back to idle: the socket is closed at once without
//   any of its handlers running, no block loop, no stream. Keeps the port settings, the MODE Z
//   settings, RestartPos, the phase (its final reply is the caller's) and the figures of the
//   last transfer.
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
    // -> Idle. False when it was Idle already: the transfer had its final reply.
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

    // --- Port settings: where an active connection goes, or that a passive one is awaited.
    QString DataAddr;
    QString DataPort;
    bool PassiveMode = false;
    // --- The transfer over it
    uint8_t XferCmdType = 0; // command that started the current transfer
    int64_t RestartPos = 0;
    int64_t ByteCount = 0;
    uint32_t XferStartTick = 0;
    int64_t XferExpectedSize = -1; // size of a download's file when it was opened
    int64_t XferPendingSeen = -1;  // bytes the peer had not taken yet at the last time-out pass
    std::array<uint8_t, 16> MD5Digest{};
    std::unique_ptr<evp_md_ctx_st, TMD5CtxFree> MD5Context;
    bool MD5OnTheFlyFlag = false;
    // The stream the transfer reads (a download, a listing) or writes (an upload). The channel
    // owns it when HasOpenedFile is set; an upload's target stays locked as long as it is open.
    std::unique_ptr<platform::TStream> OwnedDataStream;
    platform::TStream* DataStream = nullptr;
    bool HasOpenedFile = false;
    TUploadLock UploadLock;
    // MODE Z: the mode and level the client asked for (settings of the session that outlive a
    // connection), and the compressed copy of the current transfer with its work file.
    TFtpTransMode CurrTransMode = ftpTransModeStream;
    int ZReqLevel = 0;
    TZStreamState ZStreamState = ftpZStateNone;
    int ZCurLevel = 0;
    QString ZCompFileName;
    std::unique_ptr<platform::TStream> ZFileStream;
    QString ZCompInfo;
    bool ZCompFileDelete = false;
    // Working state of the block loop (ftpsrvdata.cpp)
    uint32_t XferSerial = 0;    // grows with every data connection started
    bool XferScheduled = false; // a paced or deferred block is pending
    QByteArray XferBuf;         // block buffer of the data connection
    // A paced upload (its stream names a write delay) takes blocks of this size, about a tenth
    // of a second's worth (0 = not paced); the bytes that came with the peer's close wait here.
    int64_t XferPacedBlock = 0;
    QByteArray XferPending;

    // Sets the transfer's stream; the channel owns it (and frees it with CloseStreams).
    void SetDataStream(std::unique_ptr<platform::TStream> stream);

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
        DataPort = QStringLiteral("ftp-data");
    }
    void StopBlockLoop() {
        XferScheduled = false;
        ++XferSerial;
    }
    void DropHeldUpload() {
        XferPacedBlock = 0;
        XferPending.clear();
        FCloseDeferred = false;
    }
    void CloseStreams();
    void Reset();

private:
    void Enter(TTransferPhase phase) {
        if (FPhase != TTransferPhase::Idle) FPhase = phase;
    }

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
};
