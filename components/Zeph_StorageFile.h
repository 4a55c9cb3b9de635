#pragma once
// TZeph_StorageFile: packs files into one storage file and lists, extracts and verifies them.
// Layout: a 256-byte header (the byte 4, "SFH2", zeros), then per file a 678-byte entry header
// of six NUL-terminated text fields at fixed offsets (path 513 bytes, then date, attributes,
// CRC-32, size and compressed size, 33 bytes each) followed by the file's data as one zlib
// stream. Paths are relative to the folder that holds the storage file's folder, written with
// "\" between their parts, in UTF-8 (read back as UTF-8, or Windows-1252 for old files); the
// date is a TDateTime number with "." as decimal separator.
// Safety: the storage file is written through a temporary file and renamed into place; sizes
// read from a storage file are capped (MaxEntrySize) and checked against the file before
// anything is allocated; extraction to a folder refuses absolute paths and ".." parts and
// writes nothing before the data's size and CRC-32 are verified. Failures are results (false,
// an empty list, -1) with a text in LastError(); nothing is shown to the user.
// Every operation holds the component's re-entrant lock; events run inside it.

#include "platform/datetime.h"
#include "platform/stream.h"
#include "platform/stringlist.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>

class QFile;

class TZeph_StorageFile : public QObject {
public:
    explicit TZeph_StorageFile(QObject* owner = nullptr);

    static constexpr int64_t MaxEntrySize = int64_t(1) << 30;
    static constexpr int HeaderSize = 256;
    static constexpr int EntryHeaderSize = 678;

    QString Filename() const;
    void SetFilename(const QString& name);
    QString Version() const { return QStringLiteral("1.0"); }
    QString LastError() const;

    // (sender, file name, index, total) before each file is stored.
    std::function<void(TZeph_StorageFile*, const QString&, int, int)> OnAddFiles;
    // (sender, file name, compressed size, bytes so far) after each piece of at most 32768 bytes.
    std::function<void(TZeph_StorageFile*, const QString&, int64_t, int64_t)> OnFileProgress;

    // Creates the storage file anew from the listed files. False, and the old storage file
    // untouched, when Filename or the list is empty or a file cannot be read or stored.
    bool AddFiles(const platform::TStringList& files);
    // Clears the list and adds every stored path in file order; false when the storage file is
    // missing or damaged (the list then holds the paths read before the damage).
    bool FileList(platform::TStringList& list);
    // Index of the first stored path matching the pattern ("*" and "?", case ignored); the
    // pattern is replaced by that path. -1 when the pattern is empty or nothing matches.
    int FileIndex(QString& fileName);
    // Entry number index: its path, size, attributes, date and CRC-32, and its data written to
    // the stream, whose position is then 0. False when the storage file is missing or damaged,
    // stream is null, there is no such entry, or the data does not match its size and CRC-32.
    bool ExtractFile(int index, QString& fileName, int64_t& fileSize, int& attr,
                     platform::TDateTime& fileDate, uint32_t& checksum, platform::TStream* stream);
    // The first entry matching the pattern into the stream; when nothing matches or no stream is
    // given, stream becomes null and the result is false.
    bool ExtractFile(const QString& fileName, platform::TStream*& stream);
    // The first matching entry below the folder (parent folders created), with its time and
    // read-only attribute restored; true when the written file's CRC-32 equals the stored one.
    bool ExtractFile(const QString& fileName, const QString& toFolder);

private:
    struct Entry {
        QString path; // with "/" between parts
        platform::TDateTime date = 0;
        int attr = 0;
        uint32_t crc = 0;
        int64_t size = 0;
        int64_t csize = 0;
    };
    // Calls visit for each entry (file positioned at its data) until visit returns true.
    bool Walk(const std::function<bool(const Entry&, QFile&)>& visit);
    bool Fail(const QString& text);

    mutable std::recursive_mutex FLock;
    QString FFilename;
    QString FLastError;
};
