/*
 * Provides byte streams. TStream builds its size, all-or-nothing reads and writes, and copying on
 * the virtual Read, Write and Seek. TFileStream maps these onto a POSIX descriptor, retrying on
 * EINTR and turning failures into EStreamError with the strerror text. TBufferedFileStream keeps
 * one buffer that is either a read window or pending writes, tracked by FBufPos, FBufIdx, FBufLen
 * and FDirty, and it repositions the descriptor before each of its own file reads and writes.
 * TMemoryStream holds its bytes in a QByteArray that grows when written past its end.
 */
#include "platform/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {
QString ErrText(const QString& what, const QString& name) {
    // errno is read here, so the message must be built before any call that could change it.
    return QStringLiteral("%1 %2: %3").arg(what, name, QString::fromLocal8Bit(strerror(errno)));
}
} // namespace

int64_t TStream::Size() {
    // Measures by seeking to the end and back, which needs a seekable stream; the position is
    // restored afterwards.
    const int64_t pos = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

void TStream::SetSize(int64_t) {
    throw EStreamError(QStringLiteral("Stream size cannot change"));
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    // A count of 0 skips Read entirely; a short read, as at the end of the stream, throws.
    if (count != 0 && Read(buffer, count) != count)
        throw EStreamError(QStringLiteral("Stream read error"));
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count != 0 && Write(buffer, count) != count)
        throw EStreamError(QStringLiteral("Stream write error"));
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    // Count 0 rewinds the source to its start and copies all of it, regardless of its previous
    // position.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // The buffer is at most 64 KiB, and smaller for copies shorter than that.
    QByteArray buf(static_cast<qsizetype>(std::min<int64_t>(count, 65536)), Qt::Uninitialized);
    int64_t done = 0;
    while (done < count) {
        const int64_t n = std::min<int64_t>(count - done, buf.size());
        // ReadBuffer throws when the source runs short, so a copy either moves all count bytes or
        // ends in EStreamError.
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.constData(), n);
        done += n;
    }
    return done;
}

// ---------------------------------------------------------------------------------------------

int FileOpenFlags(unsigned mode) {
    // Creating empties the file, but a file that is empty already is not cut again: the file
    // system takes a file cut to nothing for one being replaced and writes all of it out when
    // it is closed, which costs an upload (whose empty file is made before it is opened) as
    // much as the writing itself.
    if ((mode & 0xFF00) == fmCreate) return O_CLOEXEC | O_RDWR | O_CREAT;
    // The low two bits choose the access mode. Share flags sit in other bits and are ignored, and
    // the unused value 3 falls through to read-only.
    if ((mode & 3) == fmOpenWrite) return O_CLOEXEC | O_WRONLY;
    if ((mode & 3) == fmOpenReadWrite) return O_CLOEXEC | O_RDWR;
    return O_CLOEXEC | O_RDONLY;
}

EStreamError FileOpenError(unsigned mode, const QString& fileName) {
    return EStreamError(ErrText((mode & 0xFF00) == fmCreate ? QStringLiteral("Cannot create file")
                                                            : QStringLiteral("Cannot open file"),
                                fileName));
}

void FinishFileOpen(int fd, unsigned mode, const QString& fileName) {
    struct stat st {};
    // open(2) can succeed on a directory when reading, so it is refused here, with errno set so
    // the message names EISDIR. If fstat fails, st stays zeroed and neither check applies.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        throw EStreamError(ErrText(QStringLiteral("Cannot open file"), fileName));
    }
    // Only regular files that are not already empty are truncated; devices and pipes opened with
    // fmCreate are left as they are.
    if ((mode & 0xFF00) == fmCreate && S_ISREG(st.st_mode) && st.st_size != 0 &&
        ::ftruncate(fd, 0) != 0)
        throw EStreamError(ErrText(QStringLiteral("Cannot create file"), fileName));
}

TFileStream::TFileStream(const QString& fileName, unsigned mode) : FFileName(fileName) {
    // The mode 0644 applies only when O_CREAT makes a new file, and the process umask still
    // narrows it.
    FHandle = ::open(fileName.toUtf8().constData(), FileOpenFlags(mode), 0644);
    if (FHandle < 0) throw FileOpenError(mode, fileName);
    try {
        FinishFileOpen(FHandle, mode, fileName);
    } catch (...) {
        // The exception text is already built; errno is restored so a caller that catches sees the
        // open failure's errno rather than one from close.
        const int err = errno;
        ::close(FHandle);
        FHandle = -1;
        errno = err;
        throw;
    }
}

// Takes ownership of fd: the destructor closes it.
TFileStream::TFileStream(int fd, const QString& fileName) : FHandle(fd), FFileName(fileName) {}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    for (;;) {
        // A short count is returned as is, and 0 means end of file; only EINTR is retried.
        const ssize_t n = ::read(FHandle, buffer, static_cast<size_t>(count));
        if (n >= 0) return n;
        if (errno != EINTR) throw EStreamError(ErrText(QStringLiteral("Read error on"), FFileName));
    }
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    int64_t done = 0;
    const auto* p = static_cast<const char*>(buffer);
    while (done < count) {
        // Loops so that short writes continue where they stopped; the full count is returned or an
        // error thrown.
        const ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EStreamError(ErrText(QStringLiteral("Write error on"), FFileName));
        }
        done += n;
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    const off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
    if (r < 0) throw EStreamError(ErrText(QStringLiteral("Seek error on"), FFileName));
    return r;
}

void TFileStream::SetSize(int64_t size) {
    if (::ftruncate(FHandle, static_cast<off_t>(size)) != 0)
        throw EStreamError(ErrText(QStringLiteral("Cannot resize"), FFileName));
}

void TFileStream::Flush() {
    // fsync fails with EINVAL on descriptors that do not support synchronization, such as pipes;
    // that case is not treated as an error.
    if (::fsync(FHandle) != 0 && errno != EINVAL)
        throw EStreamError(ErrText(QStringLiteral("Write error on"), FFileName));
}

void TFileStream::CloseFile() {
    if (FHandle < 0) return;
    const int fd = FHandle;
    // The handle is cleared before close, so the destructor never closes it a second time, even
    // when close throws.
    FHandle = -1;
    if (::close(fd) != 0 && errno != EINTR)
        throw EStreamError(ErrText(QStringLiteral("Write error on"), FFileName));
}

// ---------------------------------------------------------------------------------------------

TBufferedFileStream::TBufferedFileStream(const QString& fileName, unsigned mode, int bufferSize)
    : TFileStream(fileName, mode) {
    // The buffer is at least 4096 bytes. FBufPos starts at the descriptor's current offset, so an
    // adopted descriptor keeps its position.
    FBuf.resize(std::max(bufferSize, 4096));
    FBufPos = TFileStream::Seek(0, soCurrent);
}

TBufferedFileStream::TBufferedFileStream(int fd, const QString& fileName, int bufferSize)
    : TFileStream(fd, fileName) {
    FBuf.resize(std::max(bufferSize, 4096));
    FBufPos = TFileStream::Seek(0, soCurrent);
}

TBufferedFileStream::~TBufferedFileStream() {
    try {
        FlushBuffer();
    } catch (...) {
        // A destructor cannot report; a writer that must know closes with CloseFile, which raises.
    }
}

void TBufferedFileStream::FlushBuffer() {
    if (!FDirty) return;
    FDirty = false;
    // FDirty is cleared before the seek and write. If either throws, the bytes are dropped and not
    // written again by later flushes or the destructor. The seek is needed because a read or Size
    // may have moved the descriptor.
    TFileStream::Seek(FBufPos, soBeginning);
    TFileStream::Write(FBuf.constData(), FBufIdx);
    // The buffer then starts empty at the first byte after what was just written.
    FBufPos += FBufIdx;
    FBufIdx = 0;
    FBufLen = 0;
}

void TBufferedFileStream::DropReadBuffer() {
    // Moves the window start to the logical position and discards the read-ahead, without touching
    // the descriptor.
    FBufPos += FBufIdx;
    FBufIdx = 0;
    FBufLen = 0;
}

int64_t TBufferedFileStream::Read(void* buffer, int64_t count) {
    // Pending writes go out first, so the read sees them and the buffer can serve as a read
    // window.
    FlushBuffer();
    auto* out = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        if (FBufIdx < FBufLen) {
            const int64_t n = std::min(count - done, FBufLen - FBufIdx);
            memcpy(out + done, FBuf.constData() + FBufIdx, static_cast<size_t>(n));
            FBufIdx += n;
            done += n;
            continue;
        }
        DropReadBuffer();
        // When at least a buffer's worth remains, one direct read fills the caller's memory; a
        // short result ends the call there.
        if (count - done >= FBuf.size()) {
            // Large reads bypass the buffer.
            TFileStream::Seek(FBufPos, soBeginning);
            const int64_t n = TFileStream::Read(out + done, count - done);
            FBufPos += n;
            done += n;
            break;
        }
        TFileStream::Seek(FBufPos, soBeginning);
        // Refills at FBufPos; 0 bytes means end of file, and the bytes copied so far are returned.
        FBufLen = TFileStream::Read(FBuf.data(), FBuf.size());
        if (FBufLen == 0) break;
    }
    return done;
}

void TBufferedFileStream::CloseFile() {
    if (FHandle < 0) return;
    try {
        FlushBuffer();
    } catch (...) {
        // Dirty is cleared so the destructor does not try again, and the descriptor is still
        // closed before the error is rethrown.
        FDirty = false;
        TFileStream::CloseFile();
        throw;
    }
    TFileStream::CloseFile();
}

int64_t TBufferedFileStream::Write(const void* buffer, int64_t count) {
    // The dirty range must start at FBuf[0], so a read window is dropped first, making FBufPos the
    // logical position and FBufIdx 0.
    if (!FDirty && FBufLen > 0) DropReadBuffer();
    const auto* in = static_cast<const char*>(buffer);
    int64_t done = 0;
    if (count >= FBuf.size()) {
        // Large writes bypass the buffer, after the bytes it still holds: copying them through
        // it would cut every later write into buffer-sized pieces once one small write came
        // first. A flush leaves the handle where the write goes.
        if (FDirty)
            FlushBuffer();
        else
            TFileStream::Seek(FBufPos, soBeginning);
        done = TFileStream::Write(in, count);
        FBufPos += done;
        return done;
    }
    while (done < count) {
        // Copies up to the buffer's end; a full buffer is flushed at once, which resets FBufIdx to
        // 0.
        const int64_t n = std::min(count - done, static_cast<int64_t>(FBuf.size()) - FBufIdx);
        memcpy(FBuf.data() + FBufIdx, in + done, static_cast<size_t>(n));
        FBufIdx += n;
        FDirty = true;
        done += n;
        if (FBufIdx == FBuf.size()) FlushBuffer();
    }
    return done;
}

int64_t TBufferedFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int64_t cur = FBufPos + FBufIdx;
    int64_t target;
    if (origin == soBeginning)
        target = offset;
    else if (origin == soCurrent)
        target = cur + offset;
    else
        target = Size() + offset;
    // Position() lands here, with no flush and no system call.
    if (target == cur) return cur;
    FlushBuffer();
    // After a flush FBufLen is 0, so only a read window can match. With a window at 1000 holding
    // 4096 bytes, seeking to 3000 sets FBufIdx to 2000 without a system call.
    if (target >= FBufPos && target <= FBufPos + FBufLen) {
        FBufIdx = target - FBufPos;
        return target;
    }
    FBufIdx = 0;
    FBufLen = 0;
    // Seeking past the end is allowed: lseek accepts it, and a later write extends the file.
    FBufPos = TFileStream::Seek(target, soBeginning);
    return FBufPos;
}

int64_t TBufferedFileStream::Size() {
    struct stat st {};
    if (::fstat(FHandle, &st) != 0)
        throw EStreamError(ErrText(QStringLiteral("Cannot stat"), FFileName));
    // Unflushed writes can reach past the file's length: with a 100-byte file and 50 bytes
    // buffered from 80, the size is 130.
    const int64_t pending = FDirty ? FBufPos + FBufIdx : 0;
    return std::max<int64_t>(st.st_size, pending);
}

void TBufferedFileStream::SetSize(int64_t size) {
    FlushBuffer();
    FBufIdx = 0;
    FBufLen = 0;
    TFileStream::SetSize(size);
    // FBufPos is clamped when the file is cut below it; the next read or flush seeks there
    // explicitly.
    FBufPos = std::min(FBufPos, size);
}

// ---------------------------------------------------------------------------------------------

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    // n is clamped at 0 for a position beyond the end, so reading there returns 0.
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, FData.size() - FPos));
    if (n > 0) memcpy(buffer, FData.constData() + FPos, static_cast<size_t>(n));
    FPos += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // A write past the end, including one after a seek beyond it, grows the array up to the
    // write's last byte.
    if (FPos + count > FData.size()) FData.resize(static_cast<qsizetype>(FPos + count));
    memcpy(FData.data() + FPos, buffer, static_cast<size_t>(count));
    FPos += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t target = origin == soBeginning ? offset
                     : origin == soCurrent ? FPos + offset
                                           : FData.size() + offset;
    // Only negative positions are rejected; seeking past the end is allowed.
    if (target < 0) throw EStreamError(QStringLiteral("Seek before the start of the stream"));
    FPos = target;
    return FPos;
}

void TMemoryStream::SetSize(int64_t size) {
    FData.resize(static_cast<qsizetype>(size));
    // The position is clamped when the stream shrinks below it.
    FPos = std::min<int64_t>(FPos, size);
}

void TMemoryStream::Clear() {
    FData.clear();
    FPos = 0;
}

} // namespace platform
