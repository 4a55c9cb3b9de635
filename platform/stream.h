#pragma once
// Byte streams of the class library: the abstract stream, a file stream on a POSIX descriptor,
// a buffered file stream and a memory stream. Failures raise EStreamError.

#include "platform/exception.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace platform {

class EStreamError : public Exception {
public:
    using Exception::Exception;
};

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// Open modes of file streams (the class library's values).
constexpr unsigned fmCreate = 0xFF00;
constexpr unsigned fmOpenRead = 0x0000;
constexpr unsigned fmOpenWrite = 0x0001;
constexpr unsigned fmOpenReadWrite = 0x0002;
constexpr unsigned fmShareDenyWrite = 0x0020;
constexpr unsigned fmShareDenyNone = 0x0040;

class TStream {
public:
    virtual ~TStream() = default;
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    // Reads up to count bytes; returns the number read (0 at the end).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Writes count bytes; returns the number written.
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // Moves the position; returns the new position.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, soBeginning); }
    virtual int64_t Size();
    virtual void SetSize(int64_t size);

    void ReadBuffer(void* buffer, int64_t count);        // all or EStreamError
    void WriteBuffer(const void* buffer, int64_t count); // all or EStreamError
    // Pacing: milliseconds the reader should wait before the next Read, 0 = read now. A stream
    // that limits its speed answers here instead of sleeping inside Read.
    virtual int64_t ReadDelayMs() { return 0; }
    // The same for writes: a receiver that can hold back its input (an upload's connection)
    // waits this long before it takes the next bytes.
    virtual int64_t WriteDelayMs() { return 0; }
    // Copies count bytes from source (all of it from its position when count is 0).
    virtual int64_t CopyFrom(TStream& source, int64_t count);
};

// The open(2) flags of a file stream's mode (O_CLOEXEC included; fmCreate creates the file but
// does not cut it: FinishFileOpen does, once it is known to be a file).
int FileOpenFlags(unsigned mode);
// What a file stream does with a descriptor just opened with FileOpenFlags(mode): a directory is
// refused (EISDIR), fmCreate empties a file that is not empty. Raises EStreamError naming
// fileName; the descriptor stays the caller's.
void FinishFileOpen(int fd, unsigned mode, const QString& fileName);
// The error a failed open of fileName in that mode raises (the reason from errno).
EStreamError FileOpenError(unsigned mode, const QString& fileName);

// A file opened with O_CLOEXEC. Modes: fmCreate, or fmOpenRead / fmOpenWrite / fmOpenReadWrite
// (share flags are accepted and have no effect).
class TFileStream : public TStream {
public:
    TFileStream(const QString& fileName, unsigned mode);
    // Takes over an open descriptor (opened and finished as the constructor above does).
    TFileStream(int fd, const QString& fileName);
    ~TFileStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t size) override;
    int Handle() const { return FHandle; }
    const QString& FileName() const { return FFileName; }
    // Flushes written data to the disk; raises EStreamError on failure.
    void Flush();
    // Writes out what is pending and closes the file; raises EStreamError when either fails.
    virtual void CloseFile();

protected:
    int FHandle = -1;
    QString FFileName;
};

// A file stream with a read and write buffer (65536 bytes unless told otherwise).
class TBufferedFileStream : public TFileStream {
public:
    TBufferedFileStream(const QString& fileName, unsigned mode, int bufferSize = 65536);
    // Takes over an open descriptor, as TFileStream(fd, fileName) does.
    TBufferedFileStream(int fd, const QString& fileName, int bufferSize = 65536);
    ~TBufferedFileStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    void SetSize(int64_t size) override;
    // Writes out buffered data; raises EStreamError on failure.
    void FlushBuffer();
    void CloseFile() override;

private:
    QByteArray FBuf;
    int64_t FBufPos = 0; // file position of FBuf[0]
    int64_t FBufLen = 0; // valid bytes in FBuf (read mode)
    int64_t FBufIdx = 0; // current index in FBuf
    bool FDirty = false; // FBuf holds unwritten bytes [0, FBufIdx)
    void DropReadBuffer();
};

class TMemoryStream : public TStream {
public:
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return FData.size(); }
    void SetSize(int64_t size) override;
    const QByteArray& Data() const { return FData; }
    void Clear();

private:
    QByteArray FData;
    int64_t FPos = 0;
};

} // namespace platform
