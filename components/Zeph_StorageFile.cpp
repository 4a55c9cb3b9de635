/*
 * Packs a list of files into one storage file and reads entries back; each entry is a fixed-size
 * text header followed by that file's zlib-compressed data. AddFiles writes the whole storage file
 * through QSaveFile. Walk is the single reader: it steps from header to header and hands each
 * parsed entry to a callback, with the open file positioned at that entry's data, until the
 * callback returns true. FileList, FileIndex and the three ExtractFile overloads are callbacks on
 * Walk, and the path-based overloads first resolve a pattern through FileIndex. Every public
 * method takes the recursive lock, so the overloads can call one another, and errors land in
 * FLastError through Fail.
 */
#include "components/Zeph_StorageFile.h"

#include "components/Zeph_compress.h"
#include "components/Zeph_files.h"
#include "components/Zeph_strings.h"
#include "platform/codepage.h"
#include "platform/numtext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cstring>
#include <sys/stat.h>

using Guard = std::lock_guard<std::recursive_mutex>;

namespace {

// Field widths: one 513-byte path field and five 33-byte number fields, so an entry header is 513
// + 5 × 33 = 678 bytes.
constexpr int kPathField = 513;
constexpr int kNumField = 33;
// Step size for copying packed data out and reading it back in, and also the step between progress
// events.
constexpr int kPiece = 32768;
const char kMagic[5] = {4, 'S', 'F', 'H', '2'};

// Writes text into a field of the entry header; false when it does not fit with its NUL.
bool PutField(QByteArray& header, int offset, int size, const QByteArray& text) {
    // The header is zero-filled, so the text must be at least one byte shorter than its field to
    // keep a terminating NUL; a 513-byte path field therefore holds at most 512 bytes. An embedded
    // NUL would cut the text short when it is read back.
    if (text.size() >= size || text.contains('\0')) return false;
    std::memcpy(header.data() + offset, text.constData(), static_cast<size_t>(text.size()));
    return true;
}

// The text of a field up to its NUL; false when the field has none.
bool GetField(const QByteArray& header, int offset, int size, QByteArray& text) {
    const QByteArray field = header.mid(offset, size);
    // A field filled to its last byte with no NUL is refused, which is how a damaged header shows
    // up here.
    const qsizetype nul = field.indexOf('\0');
    if (nul < 0) return false;
    text = field.left(nul);
    return true;
}

bool ParseSize(const QByteArray& text, int64_t& value) {
    // A size must lie between 0 and MaxEntrySize. Text starting with '$' or "0x" is refused even
    // where TryStrToInt64 would take it, leaving only plain decimal numbers.
    return platform::TryStrToInt64(QString::fromLatin1(text), value) && value >= 0 &&
           value <= TZeph_StorageFile::MaxEntrySize && !text.trimmed().startsWith('$') &&
           !text.trimmed().startsWith("0x");
}

// A stored path as a relative path below a folder: no absolute path, no ".." part.
bool SafeRelativePath(const QString& stored, QString& clean) {
    if (stored.isEmpty() || stored.startsWith(QLatin1Char('/')) || stored.contains(QChar(0)))
        return false;
    QStringList parts;
    // Empty parts from repeated slashes are dropped and "." parts are skipped, so "a//./b" becomes
    // "a/b". A single ".." anywhere refuses the whole path, and a path made only of "." parts is
    // refused as empty.
    for (const QString& p : stored.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (p == QLatin1String("..")) return false;
        if (p != QLatin1String(".")) parts << p;
    }
    if (parts.isEmpty()) return false;
    clean = parts.join(QLatin1Char('/'));
    return true;
}

} // namespace

TZeph_StorageFile::TZeph_StorageFile(QObject* owner) : QObject(owner) {}

QString TZeph_StorageFile::Filename() const {
    Guard g(FLock);
    return FFilename;
}

void TZeph_StorageFile::SetFilename(const QString& name) {
    Guard g(FLock);
    FFilename = name;
}

QString TZeph_StorageFile::LastError() const {
    Guard g(FLock);
    return FLastError;
}

// Records the text and returns false, so callers can write "return Fail(...)". It takes no lock
// because its callers already hold one.
bool TZeph_StorageFile::Fail(const QString& text) {
    FLastError = text;
    return false;
}

bool TZeph_StorageFile::AddFiles(const platform::TStringList& files) {
    Guard g(FLock);
    FLastError.clear();
    if (FFilename.isEmpty() || files.Count() == 0) return Fail(QStringLiteral("Nothing to store."));
    const QFileInfo storage(FFilename);
    // The folder that contains the storage file's folder: for /data/pack/store.sfh it is /data,
    // and stored paths are relative to it.
    const QString base = QFileInfo(storage.absolutePath()).absolutePath();
    // QSaveFile writes to a temporary file, and any early return below leaves it uncommitted, so
    // the existing storage file stays as it was.
    QSaveFile out(FFilename);
    if (!out.open(QIODevice::WriteOnly)) return Fail(QStringLiteral("Cannot create ") + FFilename);
    QByteArray header(HeaderSize, '\0');
    std::memcpy(header.data(), kMagic, sizeof kMagic);
    if (out.write(header) != header.size())
        return Fail(QStringLiteral("Cannot write ") + FFilename);

    for (int i = 0; i < files.Count(); ++i) {
        const QString name = files[i];
        // Fires before the file is opened, so a handler sees the name even when that file then
        // fails.
        if (OnAddFiles) OnAddFiles(this, name, i, files.Count());
        QFile in(name);
        struct stat st {};
        // stat follows links, so a link to a regular file is stored as that file; folders, devices
        // and files above MaxEntrySize are refused.
        if (::stat(QFile::encodeName(name).constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_size > MaxEntrySize || !in.open(QIODevice::ReadOnly))
            return Fail(QStringLiteral("Cannot read ") + name);
        const QByteArray data = in.readAll();
        if (in.error() != QFileDevice::NoError) return Fail(QStringLiteral("Cannot read ") + name);
        const QByteArray packed = ZCompressBuffer(data);
        const platform::TDateTime date = platform::UnixMsecToDateTime(
            int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
        const QString rel = QDir(base)
                                .relativeFilePath(QFileInfo(name).absoluteFilePath())
                                .replace(QLatin1Char('/'), QLatin1Char('\\'));
        QByteArray entry(EntryHeaderSize, '\0');
        int offset = 0;
        // Once any field overflows, fits stays false. The offset still advances by the full field
        // width, so later fields keep their fixed positions.
        bool fits = PutField(entry, offset, kPathField, rel.toUtf8());
        offset += kPathField;
        const QByteArray numbers[] = {
            platform::FloatToStr(date, QLatin1Char('.')).toLatin1(),
            QByteArray::number(FileAttributesOf(name)),
            QByteArray::number(Crc32Buffer(data.constData(), data.size())),
            QByteArray::number(data.size()), QByteArray::number(packed.size())};
        for (const QByteArray& n : numbers) {
            fits = fits && PutField(entry, offset, kNumField, n);
            offset += kNumField;
        }
        if (!fits) return Fail(QStringLiteral("Path too long to store: ") + rel);
        // An empty compressed buffer means ZCompressBuffer failed, since a zlib stream, even for
        // an empty file, carries a header and a checksum.
        if (packed.isEmpty() || out.write(entry) != entry.size())
            return Fail(QStringLiteral("Cannot write ") + FFilename);
        for (qsizetype done = 0; done < packed.size();) {
            const qsizetype n = std::min<qsizetype>(kPiece, packed.size() - done);
            if (out.write(packed.constData() + done, n) != n)
                return Fail(QStringLiteral("Cannot write ") + FFilename);
            done += n;
            if (OnFileProgress) OnFileProgress(this, name, packed.size(), done);
        }
    }
    // Only commit renames the temporary file over the storage file.
    if (!out.commit()) return Fail(QStringLiteral("Cannot write ") + FFilename);
    return true;
}

// Takes no lock itself; every caller already holds FLock.
bool TZeph_StorageFile::Walk(const std::function<bool(const Entry&, QFile&)>& visit) {
    FLastError.clear();
    if (FFilename.isEmpty() || !QFileInfo(FFilename).isFile())
        return Fail(QStringLiteral("Storage file not found."));
    QFile f(FFilename);
    if (!f.open(QIODevice::ReadOnly)) return Fail(QStringLiteral("Cannot open ") + FFilename);
    const QByteArray header = f.read(HeaderSize);
    if (header.size() != HeaderSize || std::memcmp(header.constData(), kMagic, sizeof kMagic) != 0)
        return Fail(QStringLiteral("Storage file header check failed."));
    const int64_t fileSize = f.size();
    for (;;) {
        const QByteArray eh = f.read(EntryHeaderSize);
        // A clean end is exactly zero bytes at a header boundary; a partial header means the file
        // is truncated.
        if (eh.isEmpty()) return true; // the end
        if (eh.size() != EntryHeaderSize) return Fail(QStringLiteral("Storage file is truncated."));
        QByteArray fields[6];
        bool ok = GetField(eh, 0, kPathField, fields[0]);
        for (int k = 1; k < 6; ++k)
            ok = ok && GetField(eh, kPathField + (k - 1) * kNumField, kNumField, fields[k]);
        Entry e;
        double date = 0;
        int attr = 0;
        ok = ok &&
             platform::TryStrToFloat(QString::fromLatin1(fields[1]), date, QLatin1Char('.')) &&
             platform::TryStrToInt(QString::fromLatin1(fields[2]), attr) &&
             platform::TryStrToUInt32(QString::fromLatin1(fields[3]), e.crc) &&
             ParseSize(fields[4], e.size) && ParseSize(fields[5], e.csize);
        if (!ok) return Fail(QStringLiteral("Storage file entry is damaged."));
        // Checked before any caller reads or allocates for the data. Example: in a 1000-byte file
        // with the position at 934, a compressed size of 100 exceeds the 66 bytes left.
        if (e.csize > fileSize - f.pos()) return Fail(QStringLiteral("Storage file is truncated."));
        e.path = platform::DecodeTextFile(fields[0]).replace(QLatin1Char('\\'), QLatin1Char('/'));
        e.date = date;
        // Only the low 16 bits of the stored attributes are kept.
        e.attr = attr & 0xFFFF;
        // The next header's position is taken before visit runs, because visit may read the data
        // and move the file position.
        const int64_t next = f.pos() + e.csize;
        if (visit(e, f)) return true;
        if (!f.seek(next)) return Fail(QStringLiteral("Storage file is truncated."));
    }
}

bool TZeph_StorageFile::FileList(platform::TStringList& list) {
    Guard g(FLock);
    list.Clear();
    return Walk([&](const Entry& e, QFile&) {
        list.Add(e.path);
        return false;
    });
}

int TZeph_StorageFile::FileIndex(QString& fileName) {
    Guard g(FLock);
    if (fileName.isEmpty()) return -1;
    int index = -1, i = 0;
    QString found;
    // Walk's own result is ignored, so a file damaged before any match gives -1 just as no match
    // does.
    Walk([&](const Entry& e, QFile&) {
        if (MatchWildcardLiteral(fileName, e.path, true)) {
            index = i;
            found = e.path;
            return true;
        }
        // i counts only the entries passed over, so on a match it holds that entry's zero-based
        // index.
        ++i;
        return false;
    });
    if (index >= 0) fileName = found;
    return index;
}

bool TZeph_StorageFile::ExtractFile(int index, QString& fileName, int64_t& fileSize, int& attr,
                                    platform::TDateTime& fileDate, uint32_t& checksum,
                                    platform::TStream* stream) {
    Guard g(FLock);
    if (!stream) return Fail(QStringLiteral("No stream given."));
    if (index < 0) return Fail(QStringLiteral("No such entry."));
    bool reached = false, ok = false;
    int i = 0;
    const bool walked = Walk([&](const Entry& e, QFile& f) {
        // Each call counts one entry; entries before index return false, and Walk's seek skips
        // their data.
        if (i++ != index) return false;
        reached = true;
        fileName = e.path;
        fileSize = e.size;
        attr = e.attr;
        fileDate = e.date;
        checksum = e.crc;
        QByteArray packed;
        packed.reserve(static_cast<qsizetype>(e.csize));
        while (packed.size() < e.csize) {
            const QByteArray piece = f.read(std::min<int64_t>(kPiece, e.csize - packed.size()));
            // Fail returns false and the comma operator then yields true, so the error is recorded
            // and the walk stops at once.
            if (piece.isEmpty()) return Fail(QStringLiteral("Storage file is truncated.")), true;
            packed += piece;
            if (OnFileProgress) OnFileProgress(this, e.path, e.csize, packed.size());
        }
        QByteArray data;
        // e.size caps the inflated output, so a damaged stream cannot grow past the stated size
        // before the size comparison runs.
        if (!ZDecompressBuffer(packed, data, e.size) || data.size() != e.size)
            return Fail(QStringLiteral("Data of %1 is damaged.").arg(e.path)), true;
        if (Crc32Buffer(data.constData(), data.size()) != e.crc)
            return Fail(QStringLiteral("CRC-32 of %1 does not match.").arg(e.path)), true;
        try {
            stream->WriteBuffer(data.constData(), data.size());
            // Setting position 0 lets the caller read the data straight away.
            stream->SetPosition(0);
        } catch (const platform::Exception& ex) {
            return Fail(ex.Message()), true;
        }
        ok = true;
        return true;
    });
    // Walk returns true both at the end of the file and when visit stops it, and reached tells
    // these apart. A true result without reaching index means the file held fewer entries. When
    // Walk itself failed, its text is already in LastError.
    if (walked && !reached) return Fail(QStringLiteral("No such entry."));
    return ok;
}

bool TZeph_StorageFile::ExtractFile(const QString& fileName, platform::TStream*& stream) {
    Guard g(FLock);
    QString name = fileName;
    // FileIndex replaces name with the matched stored path, which is then passed on to the index
    // overload.
    const int index = FileIndex(name);
    if (index < 0 || !stream) {
        stream = nullptr;
        return Fail(QStringLiteral("No such entry."));
    }
    int64_t size;
    int attr;
    platform::TDateTime date;
    uint32_t crc;
    return ExtractFile(index, name, size, attr, date, crc, stream);
}

bool TZeph_StorageFile::ExtractFile(const QString& fileName, const QString& toFolder) {
    Guard g(FLock);
    QString name = fileName;
    const int index = FileIndex(name);
    if (index < 0) return Fail(QStringLiteral("No such entry."));
    QString rel;
    // The stored path is checked before anything is extracted or any folder is created.
    if (!SafeRelativePath(name, rel))
        return Fail(QStringLiteral("Refused to extract outside the target folder: ") + name);
    platform::TMemoryStream data;
    int64_t size;
    int attr;
    platform::TDateTime date;
    uint32_t crc;
    // The entry is extracted and verified in memory first, so nothing is written for a damaged
    // entry.
    if (!ExtractFile(index, name, size, attr, date, crc, &data)) return false;

    const QString root = QDir(toFolder).absolutePath();
    const QString target = root + QLatin1Char('/') + rel;
    const QString parent = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(parent)) return Fail(QStringLiteral("Cannot create ") + parent);
    // Folders that already exist may be links: the real parent must still lie in the target.
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    const QString realParent = QFileInfo(parent).canonicalFilePath();
    // Comparing against the root plus "/" keeps a sibling such as /out2 from passing as lying
    // under /out.
    if (realRoot.isEmpty() ||
        (realParent != realRoot && !realParent.startsWith(realRoot + QLatin1Char('/'))))
        return Fail(QStringLiteral("Refused to extract outside the target folder: ") + name);
    // An existing folder carrying the entry's name is reported as such, not as a write failure.
    if (QFileInfo(target).isDir()) return Fail(QStringLiteral("A folder is in the way: ") + target);

    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(data.Data()) != data.Data().size() ||
        !out.commit())
        return Fail(QStringLiteral("Cannot write ") + target);
    // The time is set before the write bits are cleared.
    SetFileDateTime(target, date);
    // Only the read-only attribute is restored, by clearing every write bit of the written file's
    // mode.
    if (attr & faReadOnly) {
        struct stat st {};
        if (::stat(QFile::encodeName(target).constData(), &st) == 0)
            ::chmod(QFile::encodeName(target).constData(),
                    st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
    }
    // Reads the written file back. FileCrc32 gives 0 for an empty file, which the second clause
    // accepts for an empty entry stored with CRC 0.
    if (FileCrc32(target) != crc && !(crc == 0 && size == 0))
        return Fail(QStringLiteral("CRC-32 of %1 does not match.").arg(target));
    return true;
}
