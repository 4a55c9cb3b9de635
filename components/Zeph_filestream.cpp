/*
 * Wraps a file stream so that each Read and Write adds to a byte counter, is paced to the byte
 * limit through the injected clock, and then fires OnProgress. The destructor reports the totals
 * and elapsed milliseconds to OnDestroy. Ids come from one process-wide atomic counter.
 */
#include "components/Zeph_filestream.h"

#include <QRandomGenerator>
#include <QThread>
#include <atomic>
#include <ctime>

namespace {

constexpr uint32_t kIdRange = 0x7FFFFFFF; // ids 0 .. 2^31 - 2

uint32_t NextId() {
    // The counter starts at a random point below kIdRange; the modulo keeps each id in range even
    // after the 32-bit counter wraps.
    static std::atomic<uint32_t> counter{QRandomGenerator::system()->bounded(kIdRange)};
    return counter.fetch_add(1, std::memory_order_relaxed) % kIdRange;
}

uint32_t MonotonicTick() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds and milliseconds are summed in 64 bits and then cut to 32, so the tick wraps about
    // every 49.7 days.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

} // namespace

TZephClock TZephClock::System() {
    return {MonotonicTick, [](uint32_t ms) { QThread::msleep(ms); }};
}

TZeph_filestream::TZeph_filestream(const QString& fileName, unsigned flags, uint32_t limitBaudrate,
                                   int64_t forceFileSize, QString* uniqueId, TZephClock clock)
    : platform::TFileStream(fileName, flags), FClock(std::move(clock)),
      FUniqueId(QString::number(NextId())), FLimit(limitBaudrate), FStartTick(FClock.Tick()),
      FFileSize(forceFileSize >= 0 ? forceFileSize : Size()) {
    if (uniqueId) *uniqueId = FUniqueId;
}

TZeph_filestream::~TZeph_filestream() {
    if (!OnDestroy) return;
    try {
        // Position and Size are read inside the try because they can raise once the file is in a
        // bad state.
        const int64_t pos = Position();
        const int64_t size = Size();
        OnDestroy(FFileName, pos, size, FBytesRead, FBytesWritten,
                  static_cast<double>(FClock.Tick() - FStartTick), FUniqueId);
    } catch (...) {
        // A destructor must not raise; the file is closed by the base class either way.
    }
}

void TZeph_filestream::Pace(int64_t count, uint32_t t0) {
    if (count <= 0 || FLimit == 0) return;
    const uint32_t t1 = FClock.Tick();
    // Pace sleeps away the rest of the time the transfer should take: 500 bytes at a limit of 1000
    // per second are allowed 500 ms, so if 120 ms passed it sleeps 380.
    const uint64_t allowed = static_cast<uint64_t>(count) * 1000u / FLimit;
    const uint32_t spent = t1 - t0; // unsigned: one wrap of the tick counter is harmless
    if (spent < allowed)
        FClock.Sleep(static_cast<uint32_t>(std::min<uint64_t>(allowed - spent, UINT32_MAX)));
}

int64_t TZeph_filestream::Read(void* buffer, int64_t count) {
    const uint32_t t0 = FClock.Tick();
    const int64_t n = platform::TFileStream::Read(buffer, count);
    // Only the bytes actually transferred are counted and paced, not the count that was asked for.
    FBytesRead += n;
    Pace(n, t0);
    if (OnProgress) OnProgress(FFileName, FBytesRead, FFileSize, FUniqueId);
    return n;
}

int64_t TZeph_filestream::Write(const void* buffer, int64_t count) {
    const uint32_t t0 = FClock.Tick();
    const int64_t n = platform::TFileStream::Write(buffer, count);
    FBytesWritten += n;
    Pace(n, t0);
    if (OnProgress) OnProgress(FFileName, FBytesWritten, FFileSize, FUniqueId);
    return n;
}
