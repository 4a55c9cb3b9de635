#pragma once
// TZeph_filestream: a file stream that counts what is read and written through it, can hold
// reads and writes down to a number of bytes per second by sleeping inside Read and Write,
// reports progress after every call and a summary when destroyed. Each stream has an id (decimal,
// no sign, no leading zeros) that its events pass on; ids come from a process-wide counter that
// starts at a random value, so two streams of one process never share one.
// Used by one thread at a time; events run on that thread.

#include "platform/stream.h"

#include <QString>
#include <cstdint>
#include <functional>

// Millisecond ticks (32 bits, wrapping) and a sleep; tests put in their own.
struct TZephClock {
    std::function<uint32_t()> Tick;
    std::function<void(uint32_t)> Sleep;
    static TZephClock System();
};

using TZeph_filestream_onprogress = std::function<void(const QString& fileName, int64_t pos,
                                                       int64_t size, const QString& uniqueId)>;
using TZeph_filestream_ondestroy =
    std::function<void(const QString& fileName, int64_t pos, int64_t size, int64_t bytesRead,
                       int64_t bytesWritten, double timeMs, const QString& uniqueId)>;

class TZeph_filestream : public platform::TFileStream {
public:
    // Opens the file (platform::fmCreate or an open mode; raises platform::EStreamError on
    // failure). limitBaudrate: bytes per second, 0 = no limit. forceFileSize: the size the
    // events report; a negative value means the file's size now.
    TZeph_filestream(const QString& fileName, unsigned flags, uint32_t limitBaudrate,
                     int64_t forceFileSize, QString* uniqueId = nullptr,
                     TZephClock clock = TZephClock::System());
    ~TZeph_filestream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;

    TZeph_filestream_onprogress OnProgress;
    TZeph_filestream_ondestroy OnDestroy;

    const QString& UniqueId() const { return FUniqueId; }
    uint32_t Limit() const { return FLimit; }
    int64_t FileSize() const { return FFileSize; }
    int64_t BytesRead() const { return FBytesRead; }
    int64_t BytesWritten() const { return FBytesWritten; }

private:
    void Pace(int64_t count, uint32_t t0);

    TZephClock FClock;
    QString FUniqueId;
    uint32_t FLimit;
    uint32_t FStartTick;
    int64_t FFileSize;
    int64_t FBytesRead = 0;
    int64_t FBytesWritten = 0;
};
