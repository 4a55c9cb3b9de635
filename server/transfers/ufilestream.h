#pragma once
// Transfer streams and the list of active transfers. Every file the FTP engine sends or receives
// goes through a tftp_filestream: it keeps its entry in the transfer list up to date after each
// chunk, holds downloads and uploads to the member's speed limits, and when freed removes its entry
// and books its bytes into the statistics and (downloads only) the watched-file counters.
//
// The speed limit never sleeps: the engine reads a stream on the event loop, so a paced stream
// answers ReadDelayMs() with the time its last chunk still owes and the engine sends the next
// block from a timer; for an upload it answers WriteDelayMs() and the engine stops reading the
// connection that long. A limited stream also hands out small chunks, so that a low limit gives a
// steady trickle rather than one large block followed by a long silence.
//
// Lock order: transfer list, then statistics; transfer list, then watched files.

#include "platform/stream.h"
#include "platform/stringlist.h"

#include <QString>
#include <cstdint>

// One active transfer as the list shows it.
struct Tftptransferdata {
    int id = 0;
    QString user;
    QString address; // the client key: peer address, ":" and peer port
    QString filename;
    int64_t size = 0;
    int64_t pos = 0;
    int elapsed = 0; // milliseconds since the stream was created
    // The tick of the stream's creation, and what the client has of the transfer at the last
    // look (NoteTransferDelivery; -1: never looked at): pos less the bytes still on their way.
    uint32_t start = 0;
    int64_t delivered = -1;
};

void TransfersInit();
void TransfersDone();
void ClearTransfers();
// Updates the entry with that id (size, position, elapsed) or appends a new one.
void UpdateTransfer(const QString& address, const QString& user, const QString& fileName,
                    int64_t pos, int64_t size, int elapsed, int id);
// Removes the entry and books the bytes (statistics; a watched file when bytesRead > 0).
void EndTransfer(const QString& fileName, int id, const QString& address, int64_t bytesRead,
                 int64_t bytesWritten);
// What the client has of the transfers of the session keyed address: their position less the
// bytes handed to the system that the client has not acknowledged yet (onItsWay), as the list
// shows them from now on, and their time runs on to now. A download reads its file far ahead of
// a slow client (the system's send buffer holds megabytes), and once the whole file is read
// nothing else would move its entry on. The caller looks at every session from time to time.
void NoteTransferDelivery(const QString& address, int64_t onItsWay);
// One display line per entry, in the order the transfers first moved data: the position and
// speed of what the client has, once its delivery was looked at.
void ListTransfers(platform::TStringList& list);
bool TransferIdFree(int id);
int TransferCount();
bool GetTransfer(int index, Tftptransferdata& data);

// Millisecond ticks (32 bits, wrapping). Tests put in a clock of their own; nullptr restores the
// system's monotonic clock. Set it before streams are created.
uint32_t TransferTick();
void SetTransferTickSource(uint32_t (*tick)());

// Milliseconds from start to now with one wrap of the tick counter allowed.
int TransferTicksSince(uint32_t start, uint32_t now);
// The pause a chunk of n bytes that took elapsedMs still owes at bytesPerSecond; 0 when it owes
// nothing, when no limit is set, or when the tick counter wrapped (elapsedMs < 0).
int64_t TransferPauseMs(int64_t n, int64_t elapsedMs, int64_t bytesPerSecond);
// The largest chunk a stream limited to bytesPerSecond hands out at once (about a tenth of a
// second's worth, at least one byte); count itself without a limit.
int64_t TransferChunkBytes(int64_t count, int64_t bytesPerSecond);

class tftp_filestream : public platform::TFileStream {
public:
    // Opens the file (raises platform::EStreamError when it cannot be opened; nothing is listed
    // or booked then). LimitBaudrate: bytes per second, 0 or negative = no limit. ForceSize: the
    // total the list shows for a non-empty file; 0 = the file's current size.
    tftp_filestream(const QString& Address, const QString& User, const QString& FileName,
                    unsigned Flags, int64_t LimitBaudrate, int64_t ForceSize);
    // The same on a file already opened (Fd is taken over), as the FTP engine opens a client's
    // file beneath the session's root; FileName names it in the list and the statistics.
    tftp_filestream(const QString& Address, const QString& User, int Fd, const QString& FileName,
                    int64_t LimitBaudrate, int64_t ForceSize);
    ~tftp_filestream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, platform::TSeekOrigin origin) override;
    int64_t Size() override;
    // Milliseconds the last read still owes to the speed limit; 0 = read now.
    int64_t ReadDelayMs() override;
    // The same for writes: the engine stops reading the upload's connection this long.
    int64_t WriteDelayMs() override;

    int Id() const { return fid; }
    int64_t BytesPerSecond() const { return fbytespersecond; }
    int64_t BytesRead() const { return fbytesread; }
    int64_t BytesWritten() const { return fbyteswritten; }

private:
    void Begin(int64_t ForceSize);
    void ChunkDone(int64_t n, uint32_t t0);
    int64_t PauseLeft();
    int64_t Total();

    int fid = 0;
    int64_t fbytespersecond = 0;
    QString faddress;
    QString fuser;
    QString ffilename;
    int64_t fbytesread = 0;
    int64_t fbyteswritten = 0;
    uint32_t fstarttime = 0;
    int64_t fsize = 0;
    // The stream keeps its own position and the largest size it has seen, so that a chunk costs
    // the transfer list no calls to the file system.
    int64_t fposition = 0;
    int64_t fknownsize = 0;
    // The pause owed by the last chunk: it began at fpausestart and lasts fpausems.
    uint32_t fpausestart = 0;
    int64_t fpausems = 0;
};
