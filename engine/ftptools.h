// Stateless utility functions of the FTP engine: the millisecond tick clock, the parameter
// scanners, the slash converters, the time-zone bias, time-stamp texts and file times, sizes
// and free space, and the file checksums. The sorted directory scan has a file of its own
// (ftpdirscan.h).
//
// Texts are QStrings; positions in texts are 1-based, as everywhere else in the engine. Time
// values are platform::TDateTime (days since 1899-12-30). Nothing here keeps state between calls
// (the clock's test hooks aside); every function may run on any thread.
#pragma once

#include "platform/datetime.h"
#include "platform/exception.h"

#include <QString>
#include <cstdint>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

// ---------------------------------------------------------------------------------------------
// An owned file descriptor (-1 for none), closed with its owner.
class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd();
    TFd(TFd&& other) noexcept : FFd(other.Release()) {}
    TFd& operator=(TFd&& other) noexcept;
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    int Release() {
        const int fd = FFd;
        FFd = -1;
        return fd;
    }
    void Reset(int fd = -1);

private:
    int FFd;
};

// ---------------------------------------------------------------------------------------------
// Ticks: 32-bit unsigned milliseconds of the monotonic clock; they wrap after about 49.7 days.
// 0 is a target reached at once; 0xFFFFFFFF is a target never reached (as a start: no start).

inline constexpr uint32_t TickAtOnce = 0;
inline constexpr uint32_t TickNever = 0xFFFFFFFFu;

// The current tick; never 0 or 0xFFFFFFFF (both are returned as 1).
uint32_t GetTick();
// Milliseconds from start to end, across one wrap; 0 when start is TickAtOnce or TickNever.
uint32_t TickDiff(uint32_t start, uint32_t end);
// TickDiff(start, GetTick()).
uint32_t TicksSince(uint32_t start);
// The tick that lies the given milliseconds after tick (TickDiff(tick, result) == ms).
uint32_t AddTicks(uint32_t tick, uint32_t ms);
// Target tick the given seconds from now; TickAtOnce for a negative number.
uint32_t TargetTickSecs(int64_t seconds);
// Whether the target tick has been reached (never for TickNever, at once for TickAtOnce).
bool TargetReached(uint32_t target);

// Test hooks for the clock. A tick source replaces the monotonic clock (nullptr restores it);
// the offset is added to every raw clock value. Both default to nothing; production code never
// sets them.
using TTickSource = uint32_t (*)();
void SetTickSource(TTickSource source);
void SetTickOffset(uint32_t offset);

// ---------------------------------------------------------------------------------------------
// Parameter scanners. Blanks are space and tab. pos is 1-based and may be one past the end of
// the text (nothing left).

bool IsAlphaNum(QChar c);
// Advances pos while the character at it is a blank.
void SkipBlanks(const QString& text, int& pos);
// Skips blanks, then takes the longest run of ASCII letters and digits; pos ends behind it.
QString ScanWord(const QString& text, int& pos);
// Skips blanks, then takes a word that is either quoted ("..." or '...', the quotes removed,
// pos behind the closing quote; without one the rest of the text) or runs up to the next blank
// (pos on that blank).
QString ScanArgument(const QString& text, int& pos);

// Minutes that, added to local time, give UTC, for the season in force now.
int GetLocalBias();

// ---------------------------------------------------------------------------------------------
// Slash converters.

QString ToBackslashes(const QString& text);
// The text without its CR, LF and NUL characters (the text itself when it holds none).
QString WithoutLineBreaks(QString text);
// Resolves the "." and ".." segments of an absolute "/" path on its text; ".." at the root stays
// at the root. A trailing "/" is kept.
QString ResolveDotSegments(const QString& path);

// The proleptic Gregorian date of a day number counted from 1970-01-01.
void CivilFromDays(int64_t days, int& year, int& month, int& day);
QString ToForwardSlashes(const QString& text);

// ---------------------------------------------------------------------------------------------
// Time-stamp texts and file times.

// Decimal text of the low 16 bits of value (unsigned), left-padded with "0" to width.
QString ZeroPadNumber(int value, int width);
// "yyyymmddhhnnss.zzz" of the given time (no time-zone change).
QString FormatUtcStamp(platform::TDateTime dateTime);
// Local time plus the bias now in force (GetLocalBias).
platform::TDateTime LocalToUtc(platform::TDateTime localDateTime);
// Modification time of a file or directory as FormatUtcStamp of its UTC time; empty when the
// path is empty or cannot be read. A trailing "/" reads the directory itself.
QString FileUtcStampText(const QString& path);
// The same of a status already read.
QString FileUtcStampText(const struct stat& st);
// Set only the modification time of a file that can be opened for writing (the access time stays).
// The local form converts with the time-zone rules of that date. True on success.
bool SetFileModifiedLocal(const QString& path, platform::TDateTime localDateTime);
bool SetFileModifiedUtc(const QString& path, platform::TDateTime utcDateTime);
// The same for a file already opened for writing (fd; the caller keeps it).
bool SetFileModifiedLocal(int fd, platform::TDateTime localDateTime);
bool SetFileModifiedUtc(int fd, platform::TDateTime utcDateTime);
// "yyyymmddhhnnss[.f|.ff|.fff]" at fixed positions -> TDateTime; 0 = not a time stamp, -1 =
// fields that form no valid date or time. No time-zone conversion.
platform::TDateTime ParseTimeStamp(const QString& text);
// A Windows-style FILETIME (100 ns units since 1601-01-01 UTC) -> UTC TDateTime.
platform::TDateTime FileTimeToUtc(uint64_t fileTime);
// Seconds from 1601-01-01, where FILETIMEs count from, to 1970-01-01, and FILETIME units in a
// second.
inline constexpr int64_t FileTimeUnixOffset = 11644473600;
inline constexpr uint64_t FileTimeUnitsPerSecond = 10000000;
// The whole seconds since 1970-01-01 of a FILETIME.
inline constexpr int64_t FileTimeUnixSecs(uint64_t fileTime) {
    return static_cast<int64_t>(fileTime / FileTimeUnitsPerSecond) - FileTimeUnixOffset;
}

// ---------------------------------------------------------------------------------------------
// Files and volumes

// Size (0 for a directory) and UTC modification time of a path; false and size -1 when it
// does not exist. Symbolic links are followed.
bool FindFileSizeTime(const QString& path, int64_t& size, platform::TDateTime& utcModified);
int64_t FindFileSize(const QString& path);
// Bytes available to the calling user on the path's volume; -1 when the query fails.
int64_t GetFreeBytes(const QString& path);
// The same for the volume of an open descriptor (the caller keeps it).
int64_t GetFreeBytes(int fd);
// The canonical form of an existing path (every link followed, no "." or ".." left); false
// when the path leads nowhere.
bool CanonicalPath(const QString& path, QString& out);

// Stop and progress callback of the scan and the checksums: obj is passed through from the
// caller; count is the number of entries found so far (scan) or the file position reached
// (checksums); setting cancel stops the work.
using TMD5Progress = std::function<void(void* obj, int64_t count, bool& cancel)>;

// MD5 (32 upper-case hex digits) or CRC-32 (8 upper-case hex digits) of the bytes from start up
// to (not including) end. A start at or beyond the size counts as 0; an end of 0 or beyond the
// size counts as the size. Empty text when the callback cancelled. The file is always opened
// read-only (openMode is the class library's fmOpen... value; share flags have no meaning here).
// Raises platform::Exception when the path is no readable regular file or a read fails.
QString FileMd5Text(const QString& path, unsigned openMode, const TMD5Progress& progress, void* obj,
                    int64_t startPos, int64_t endPos);
QString FileCrc32Text(const QString& path, unsigned openMode, const TMD5Progress& progress,
                      void* obj, int64_t startPos, int64_t endPos);
// The same of a file already opened for reading (fd stays open); path names the file in error
// texts.
QString FileMd5Text(const TFd& fd, const QString& path, const TMD5Progress& progress, void* obj,
                    int64_t startPos, int64_t endPos);
QString FileCrc32Text(const TFd& fd, const QString& path, const TMD5Progress& progress, void* obj,
                      int64_t startPos, int64_t endPos);

// One state of one file: which file (device and inode) and what tells a change of its content
// (size, and the times of the last change of data and of the inode, to the nanosecond). Writing,
// truncating or touching the file gives another state; a second name for it (a hard link) the
// same. Invalid (Size -1) when the file could not be looked at.
struct TFileIdentity {
    dev_t Device = 0;
    ino_t Inode = 0;
    int64_t Size = -1;
    timespec Modified{};
    timespec Changed{};

    static TFileIdentity Of(const struct stat& st);
    static TFileIdentity Of(int fd); // fstat(2)
    bool Valid() const { return Size >= 0; }
    bool SameFile(const TFileIdentity& other) const {
        return Valid() && other.Valid() && Device == other.Device && Inode == other.Inode;
    }
    bool operator==(const TFileIdentity& other) const;
};

// ---------------------------------------------------------------------------------------------
// Texts

// Short size text: "1023", "1,00K", "100M", "10,0G" (with the process's decimal separator).
QString FormatSizeText(int64_t bytes);

// The text of an error for a reply or a log line: the class library's message, else what().
QString ErrorText(const std::exception& e);

// ---------------------------------------------------------------------------------------------
// A process (or a system) out of descriptors

// Whether an errno says that no descriptor was left to open something with (EMFILE, ENFILE): a
// passing shortage that tells nothing about the file itself.
bool OutOfDescriptors(int err);

// Raised where a step on a file failed for want of a descriptor: the command is refused for now
// (OutOfDescriptorsReply), never answered as if the file did not exist. The message is the
// system's text of the errno.
class EOutOfDescriptors : public platform::Exception {
public:
    explicit EOutOfDescriptors(int err);
};

// Raises EOutOfDescriptors when err says so; otherwise nothing happens. A step that failed calls
// it with its errno before it takes the failure for a missing file.
void RaiseIfOutOfDescriptors(int err);

// The temporary refusal of a command for want of descriptors: "451 " with the reason.
QString OutOfDescriptorsReply(const EOutOfDescriptors& e);

// ---------------------------------------------------------------------------------------------
// Small parsing helpers of the command handlers

// True for a space or a tab.
bool IsBlankChar(QChar c);
// True for "0" to "9".
bool IsDigitChar(QChar c);
// Skips leading spaces, then any run of "+" and "-" signs, then reads decimal digits. Negative
// when the first character after the spaces is "-"; 0 when there are no digits. Values beyond the
// range of int are clamped to it.
int ReadSignedInt(const QString& text);
