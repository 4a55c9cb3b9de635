/*
 * Keeps one process-wide list of running transfers behind a mutex, and the streams that fill it.
 * Each Read or Write of a tftp_filestream moves the stream's own position, then ChunkDone works
 * out the pause the chunk owes from the tick source and refreshes the stream's list entry. Entries
 * therefore appear only after a stream's first chunk. The destructor removes the entry and books
 * the bytes. NoteTransferDelivery and ListTransfers run from outside the streams; every list
 * access takes the same lock.
 */
#include "server/transfers/ufilestream.h"

#include "components/Zeph_filestream.h"
#include "components/Zeph_strings.h"
#include "server/uftptools.h"
#include "server/ulog.h"
#include "server/uspecialfiles.h"
#include "server/ustatistics.h"

#include <QRandomGenerator>
#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace {

// The running transfers; count mirrors data.size() after every change, and lock guards all three
// members.
struct Tftptransferlist {
    std::mutex lock;
    int count = 0;
    int maxcount = 0; // no capacity limit: the list holds only the running transfers
    std::vector<Tftptransferdata> data;
};

Tftptransferlist Transfers;

using Guard = std::lock_guard<std::mutex>;

constexpr int kIdRange = 0x7FFFFFFF; // ids 0 .. 2^31 - 2
// A limited stream hands out about this much time's worth of bytes per chunk.
constexpr int64_t kPaceSliceMs = 100;

// The clock is built once, on the first call; a function-local static is initialised safely even
// when two threads call at once.
uint32_t MonotonicTick() {
    static const TZephClock clock = TZephClock::System();
    return clock.Tick();
}

// Atomic, so a test can swap the clock while stream threads read ticks.
std::atomic<uint32_t (*)()> TickSource{&MonotonicTick};

// Caller holds the lock.
int FindTransfer(int id) {
    // A linear scan by id; the index stays valid only while the lock is held.
    for (size_t i = 0; i < Transfers.data.size(); ++i)
        if (Transfers.data[i].id == id) return static_cast<int>(i);
    return -1;
}

// The list box splits columns at "||" and lines at line breaks: a client's file or user name
// must not add columns or lines.
QString ColumnText(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('\r'), QLatin1Char(' '));
    out.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // One pass can leave a new pair: "|||" becomes "| ||", so the loop runs again and gives "| |
    // |".
    while (out.contains(QLatin1String("||")))
        out.replace(QLatin1String("||"), QLatin1String("| |"));
    return out;
}

// The file name part of a local path.
QString BareFileName(const QString& path) {
    // With no slash lastIndexOf gives -1, so mid(0) returns the whole path.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Tells the log that the end of a transfer was not booked. Runs in a destructor, so it raises
// nothing: without memory for the line there is nobody left to tell.
void NoteUnbookedTransfer(const QString& fileName) noexcept {
    try {
        AddToServerLog(QStringLiteral("- The end of a transfer was not booked: ") +
                       LogText(fileName));
    } catch (...) {
        return;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The list

void TransfersInit() {
    // Unlike ClearTransfers, this resets maxcount as well.
    Guard g(Transfers.lock);
    Transfers.data.clear();
    Transfers.count = 0;
    Transfers.maxcount = 0;
}

void TransfersDone() {
    ClearTransfers();
}

void ClearTransfers() {
    Guard g(Transfers.lock);
    Transfers.data.clear();
    Transfers.count = 0;
}

void UpdateTransfer(const QString& address, const QString& user, const QString& fileName,
                    int64_t pos, int64_t size, int elapsed, int id) {
    Guard g(Transfers.lock);
    const int i = FindTransfer(id);
    if (i >= 0) {
        Tftptransferdata& d = Transfers.data[i];
        d.size = size;
        d.pos = pos;
        d.elapsed = elapsed;
        return;
    }
    // The start tick is rebuilt as now less elapsed; unsigned subtraction wraps the same way the
    // tick does. delivered starts at -1, never looked at.
    Transfers.data.push_back({id, user, address, fileName, size, pos, elapsed,
                              TransferTick() - static_cast<uint32_t>(elapsed), -1});
    Transfers.count = static_cast<int>(Transfers.data.size());
}

// The bytes are booked even when no entry exists, as for a stream that ended before its first
// chunk.
void EndTransfer(const QString& fileName, int id, const QString& address, int64_t bytesRead,
                 int64_t bytesWritten) {
    Guard g(Transfers.lock);
    const int i = FindTransfer(id);
    if (i >= 0) {
        Transfers.data.erase(Transfers.data.begin() + i);
        Transfers.count = static_cast<int>(Transfers.data.size());
    }
    // Statistics and watched files are called under the transfer lock, which is the lock order the
    // header sets.
    AddDownloadedBytes(bytesRead);
    AddUploadedBytes(bytesWritten);
    if (bytesRead > 0) CountWatchedDownload(BareFileName(fileName), address);
}

// The tick is read before taking the lock, so waiting for the lock does not age the figures.
void NoteTransferDelivery(const QString& address, int64_t onItsWay) {
    const uint32_t now = TransferTick();
    Guard g(Transfers.lock);
    for (Tftptransferdata& d : Transfers.data) {
        if (d.address != address) continue;
        // For example pos 5,000,000 with 3,000,000 still on its way gives 2,000,000; a negative
        // onItsWay counts as 0 and the result never drops below 0.
        d.delivered = std::max<int64_t>(0, d.pos - std::max<int64_t>(0, onItsWay));
        // Time runs on from the stream's creation even when no chunk has moved since.
        d.elapsed = TransferTicksSince(d.start, now);
    }
}

void ListTransfers(platform::TStringList& list) {
    Guard g(Transfers.lock);
    list.Clear();
    for (const Tftptransferdata& d : Transfers.data) {
        // A chunk read since the last look is on its way as well.
        const int64_t pos = d.delivered >= 0 ? std::min(d.pos, d.delivered) : d.pos;
        // Bytes per second of what the client has: 2,000,000 bytes over 4,000 ms give 500,000 B/s;
        // no time or no bytes give 0.
        const int64_t speed =
            d.elapsed > 0 && pos > 0 ? static_cast<int64_t>(pos / (d.elapsed / 1000.0)) : 0;
        const QString sep = QStringLiteral("||");
        // The columns are user (address), file, position, size, speed and time left, each followed
        // by "||".
        list.Add(ColumnText(d.user) + QStringLiteral(" (") + ColumnText(d.address) +
                 QStringLiteral(")||") + ColumnText(d.filename) + sep + FormatByteSize(pos) + sep +
                 FormatByteSize(d.size) + sep + FormatByteSize(speed) + QStringLiteral("/s") + sep +
                 FormatTimeLeft(speed, d.size, pos) + sep);
    }
}

bool TransferIdFree(int id) {
    Guard g(Transfers.lock);
    return FindTransfer(id) < 0;
}

int TransferCount() {
    Guard g(Transfers.lock);
    return Transfers.count;
}

// The index can name another transfer by the next call, since entries are erased from the middle
// as streams end.
bool GetTransfer(int index, Tftptransferdata& data) {
    Guard g(Transfers.lock);
    if (index < 0 || index >= static_cast<int>(Transfers.data.size())) return false;
    data = Transfers.data[index];
    return true;
}

// ---------------------------------------------------------------------------------------------
// Ticks and pacing arithmetic

uint32_t TransferTick() {
    // Loads the current source and calls it.
    return TickSource.load()();
}

void SetTransferTickSource(uint32_t (*tick)()) {
    TickSource.store(tick ? tick : &MonotonicTick);
}

int TransferTicksSince(uint32_t start, uint32_t now) {
    // A now below start is read as one wrap of the counter.
    const uint32_t ms = now < start ? 0xFFFFFFFFu - start + now : now - start;
    // Clamped so a very long span still fits in an int.
    return static_cast<int>(std::min<uint32_t>(ms, std::numeric_limits<int>::max()));
}

int64_t TransferPauseMs(int64_t n, int64_t elapsedMs, int64_t bytesPerSecond) {
    if (elapsedMs < 0 || n <= 0 || bytesPerSecond <= 0) return 0;
    // Past that size n * 1000 would overflow, so the division comes first at the cost of
    // sub-second precision. Example: 50,000 bytes at 100,000 B/s are due in 500 ms.
    const int64_t due = n > std::numeric_limits<int64_t>::max() / 1000 ? n / bytesPerSecond * 1000
                                                                       : n * 1000 / bytesPerSecond;
    // With 120 ms taken, 380 ms are owed; a remainder of 1 ms or less counts as nothing.
    return due - elapsedMs > 1 ? due - elapsedMs : 0;
}

int64_t TransferChunkBytes(int64_t count, int64_t bytesPerSecond) {
    if (bytesPerSecond <= 0) return count;
    // A tenth of a second's worth: 1,000 B/s gives 100-byte chunks, and 5 B/s gives 0, raised to
    // 1.
    return std::min(count, std::max<int64_t>(1, bytesPerSecond * kPaceSliceMs / 1000));
}

// ---------------------------------------------------------------------------------------------
// The stream

tftp_filestream::tftp_filestream(const QString& Address, const QString& User,
                                 const QString& FileName, unsigned Flags, int64_t LimitBaudrate,
                                 int64_t ForceSize)
    : platform::TFileStream(FileName, Flags), fbytespersecond(std::max<int64_t>(LimitBaudrate, 0)),
      faddress(Address), fuser(User), ffilename(FileName), fstarttime(TransferTick()) {
    // Runs only once the base class has opened the file, so a failed open lists and books nothing.
    Begin(ForceSize);
}

tftp_filestream::tftp_filestream(const QString& Address, const QString& User, int Fd,
                                 const QString& FileName, int64_t LimitBaudrate, int64_t ForceSize)
    : platform::TFileStream(Fd, FileName), fbytespersecond(std::max<int64_t>(LimitBaudrate, 0)),
      faddress(Address), fuser(User), ffilename(FileName), fstarttime(TransferTick()) {
    Begin(ForceSize);
}

void tftp_filestream::Begin(int64_t ForceSize) {
    fknownsize = Size();
    // ForceSize applies only to a non-empty file; left at 0, Total falls back to the size seen.
    if (fknownsize > 0) fsize = ForceSize;
    do {
        // Random ids are drawn again until no listed transfer has one.
        fid = static_cast<int>(QRandomGenerator::global()->bounded(kIdRange));
    } while (!TransferIdFree(fid));
}

tftp_filestream::~tftp_filestream() {
    try {
        // Runs even for a stream that never moved a chunk, so its bytes (zero) are still booked.
        EndTransfer(ffilename, fid, faddress, fbytesread, fbyteswritten);
    } catch (...) {
        // A destructor must not raise; the base class closes the file either way, and the log
        // tells that the transfer's bytes are missing from the statistics.
        NoteUnbookedTransfer(ffilename);
    }
}

int64_t tftp_filestream::Total() {
    // ForceSize wins when set; otherwise the largest size the stream has seen.
    return fsize > 0 ? fsize : fknownsize;
}

int64_t tftp_filestream::Seek(int64_t offset, platform::TSeekOrigin origin) {
    // Keeps the stream's own position in step, since Read and Write only add to it.
    fposition = platform::TFileStream::Seek(offset, origin);
    return fposition;
}

int64_t tftp_filestream::Size() {
    struct stat st {};
    // fstat on the open handle; a failure or anything other than a regular file falls back to the
    // base class.
    if (::fstat(FHandle, &st) != 0 || !S_ISREG(st.st_mode)) return platform::TFileStream::Size();
    return st.st_size;
}

int64_t tftp_filestream::PauseLeft() {
    if (fpausems <= 0) return 0;
    // What is left of the last chunk's pause at this tick; 0 once it has run out.
    const int64_t left = fpausems - TransferTicksSince(fpausestart, TransferTick());
    if (left > 0) return left;
    return 0;
}

void tftp_filestream::ChunkDone(int64_t n, uint32_t t0) {
    const uint32_t t1 = TransferTick();
    // The engine's timer may fire late; the chunk after a late one may use up the delay, up to
    // one pause, so that the rate holds without ever sending a burst.
    int64_t credit = 0;
    if (fpausems > 0)
        credit = std::clamp<int64_t>(TransferTicksSince(fpausestart, t0) - fpausems, 0, fpausems);
    const int64_t raw = static_cast<int64_t>(t1) - static_cast<int64_t>(t0);
    // A negative raw span means the counter wrapped mid-chunk; it is passed on as it is so the
    // chunk owes nothing. Otherwise a 10 ms chunk with 60 ms credit counts as 70 ms, and a 200 ms
    // due leaves 130 ms.
    const int64_t pause = TransferPauseMs(n, raw < 0 ? raw : raw + credit, fbytespersecond);
    fpausestart = t1;
    fpausems = pause;
    UpdateTransfer(faddress, fuser, ffilename, fposition, Total(),
                   TransferTicksSince(fstarttime, t1), fid);
}

int64_t tftp_filestream::Read(void* buffer, int64_t count) {
    const uint32_t t0 = TransferTick();
    // A limited stream reads at most one pacing chunk, whatever count asks for.
    const int64_t n =
        platform::TFileStream::Read(buffer, TransferChunkBytes(count, fbytespersecond));
    fbytesread += n;
    fposition += n;
    ChunkDone(n, t0);
    return n;
}

int64_t tftp_filestream::Write(const void* buffer, int64_t count) {
    const uint32_t t0 = TransferTick();
    const int64_t n = platform::TFileStream::Write(buffer, count);
    fbyteswritten += n;
    fposition += n;
    // Writing past the end grows the size the list shows without asking the file system.
    fknownsize = std::max(fknownsize, fposition);
    ChunkDone(n, t0);
    return n;
}

int64_t tftp_filestream::ReadDelayMs() {
    return PauseLeft();
}

int64_t tftp_filestream::WriteDelayMs() {
    return PauseLeft();
}
