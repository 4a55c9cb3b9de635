/*
 * Keeps a log file and an in-memory mirror of its lines (FLines), all under one recursive lock.
 * Opening reads the whole file and takes its encoding from a byte-order mark or from its UTF-8
 * validity. Add cleans and optionally time-stamps the text, trims the mirror, and then either
 * appends the line (MaxLines 0) or rewrites the whole file from the mirror. When the open fails
 * and OnOpenFailed is set, the component keeps working with only the mirror.
 */
#include "components/Zeph_logfile.h"

#include "components/Zeph_strings.h"
#include "platform/codepage.h"
#include "platform/exception.h"

#include <QFileInfo>

using Guard = std::lock_guard<std::recursive_mutex>;

namespace {

// One log call is one line: control characters that would break it (or move the cursor on a
// terminal showing the file) become blanks.
QString OneLine(const QString& text) {
    QString r = text;
    for (QChar& c : r) {
        const char16_t u = c.unicode();
        // Blanked are C0 controls except tab, DEL, C1 controls and the Unicode line and paragraph
        // separators.
        if ((u < 0x20 && u != u'\t') || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0x2028 ||
            u == 0x2029)
            c = QLatin1Char(' ');
    }
    return r;
}

void ThrowWrite(const QString& name) {
    throw platform::Exception(QStringLiteral("Failed to write file ") + name);
}

} // namespace

TZeph_logfile::TZeph_logfile(QObject* owner) : TZeph_Custom_Component(owner) {
    Version = QStringLiteral("1.0");
}

TZeph_logfile::~TZeph_logfile() {
    CloseLogFile();
}

void TZeph_logfile::Loaded() {
    Guard g(FLock);
    OpenLogStream();
}

// Only Utf8Bom and the UTF-16 forms ever get a mark; for example "A" in Utf16BE with preamble
// gives FE FF 00 41.
QByteArray TZeph_logfile::Encode(const QString& text, bool preamble) const {
    switch (FEncoding) {
    case TEncoding::Ansi:
        return platform::EncodeCodePage(text, platform::CP_WIN1252);
    case TEncoding::Utf8Bom:
        return (preamble ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + text.toUtf8();
    case TEncoding::Utf16LE:
    case TEncoding::Utf16BE: {
        const bool little = FEncoding == TEncoding::Utf16LE;
        QByteArray out;
        // The extra unit leaves room for the two-byte mark.
        out.reserve((text.size() + 1) * 2);
        if (preamble) out += little ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
        for (QChar c : text) {
            const char16_t u = c.unicode();
            const char lo = char(u & 0xFF), hi = char(u >> 8);
            out += little ? lo : hi;
            out += little ? hi : lo;
        }
        return out;
    }
    case TEncoding::Utf8:
        break;
    }
    return text.toUtf8();
}

void TZeph_logfile::ReadMirror() {
    FFile->seek(0);
    const QByteArray bytes = FFile->readAll();
    if (FFile->error() != QFileDevice::NoError)
        throw platform::Exception(QStringLiteral("Failed to open file ") + FFilename);
    // A byte-order mark decides the encoding; new lines are written in the same one.
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        const bool little = bytes.startsWith("\xFF\xFE");
        FEncoding = little ? TEncoding::Utf16LE : TEncoding::Utf16BE;
        // A trailing odd byte is dropped: 7 bytes give (7 - 2) / 2 = 2 units.
        const qsizetype units = (bytes.size() - 2) / 2;
        QString text(units, Qt::Uninitialized);
        for (qsizetype i = 0; i < units; ++i) {
            const auto a = uchar(bytes[2 + 2 * i]), b = uchar(bytes[3 + 2 * i]);
            text[i] = QChar(char16_t(little ? (b << 8 | a) : (a << 8 | b)));
        }
        FLines.SetText(text);
        return;
    }
    // With neither mark, a file that is empty or valid UTF-8 keeps the encoding set before the
    // call.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        FEncoding = TEncoding::Utf8Bom;
    else if (!bytes.isEmpty() && !platform::IsValidUtf8(bytes))
        FEncoding = TEncoding::Ansi;
    FLines.SetText(platform::DecodeTextFile(bytes));
}

void TZeph_logfile::OpenLogStream() {
    // A failed open with OnOpenFailed set leaves FFile null, so later calls try to open again.
    if (FFile || FFilename.isEmpty()) return;
    FLines.Clear();
    auto file = std::make_unique<QFile>(FFilename);
    if (!file->open(QIODevice::ReadWrite)) {
        if (OnOpenFailed) {
            OnOpenFailed(this);
            return;
        }
        throw platform::Exception(QStringLiteral("Failed to open file ") + FFilename);
    }
    FFile = std::move(file);
    // Resetting here keeps the encoding of a previously opened file from carrying over to this
    // one.
    FEncoding = TEncoding::Utf8;
    ReadMirror(); // the stream stays open when this raises
}

void TZeph_logfile::TrimLines(bool makeRoom) {
    // A MaxLines of 0 caps only the mirror, at 256. With makeRoom, MaxLines 3 and 3 lines, one is
    // dropped so that the line being added brings the count back to 3.
    const int limit = (FMaxLines <= 0 ? 256 : FMaxLines) - (makeRoom ? 1 : 0);
    while (FLines.Count() > limit && FLines.Count() > 0) FLines.Delete(0);
}

void TZeph_logfile::Add(const QString& text) {
    // Empty text produces no line and runs no handler.
    if (text.isEmpty()) return;
    Guard g(FLock);
    OpenLogStream();
    TrimLines(true);
    const QString clean = OneLine(text);
    const platform::TDateTime now = platform::Now();
    QString line = FTimeStamp ? platform::DateTimeToStr(now) + QStringLiteral("> ") + clean : clean;
    FLastTime = now;
    FLastMessage = line;
    if (OnLog) {
        OnLog(this, line);
        line = OneLine(line);
    }
    FLines.Add(line);
    if (FFile) {
        // Appending writes the mark only into an empty file. The rewrite branch calls resize
        // because trimming can make the new text shorter than the old file.
        if (FMaxLines < 1) {
            const QByteArray bytes = Encode(line + QStringLiteral("\r\n"), FFile->size() == 0);
            if (!FFile->seek(FFile->size()) || FFile->write(bytes) != bytes.size() ||
                !FFile->flush())
                ThrowWrite(FFilename);
        } else {
            const QByteArray bytes = Encode(FLines.Text(), true);
            if (!FFile->seek(0) || FFile->write(bytes) != bytes.size() ||
                !FFile->resize(bytes.size()) || !FFile->flush())
                ThrowWrite(FFilename);
        }
    }
    // AfterLog receives the line as stored, after it has been written.
    if (AfterLog) AfterLog(this, line);
}

// The caller must already hold the lock. OnCloseLog runs only when a file was actually open.
void TZeph_logfile::CloseLocked() {
    if (!FFile) return;
    FFile.reset();
    FLines.Clear();
    if (OnCloseLog) OnCloseLog(this);
}

void TZeph_logfile::CloseLogFile() {
    Guard g(FLock);
    CloseLocked();
}

void TZeph_logfile::Clear() {
    Guard g(FLock);
    CloseLocked();
    // OpenLogStream opens ReadWrite, which creates the file again as an empty log.
    if (!FFilename.isEmpty() && QFileInfo::exists(FFilename) && !QFile::remove(FFilename))
        throw platform::Exception(QStringLiteral("Failed to delete ") + FFilename);
    OpenLogStream();
}

bool TZeph_logfile::LogFileOpen() const {
    Guard g(FLock);
    return FFile != nullptr;
}

void TZeph_logfile::Lines(platform::TStringList& list) {
    Guard g(FLock);
    // When the file is closed, the mirror is loaded from disk with retries instead.
    if (FFile)
        ReadMirror();
    else if (!FFilename.isEmpty())
        LoadListRetry(FFilename, FLines, true, LinesWaitMs);
    list.Assign(FLines);
    // Trimming happens after the copy, so the caller's list can hold more lines than the limit.
    TrimLines(false);
}

int TZeph_logfile::LineCount() const {
    Guard g(FLock);
    return FLines.Count();
}

QString TZeph_logfile::LastMessage() const {
    Guard g(FLock);
    return FLastMessage;
}

platform::TDateTime TZeph_logfile::LastTime() const {
    Guard g(FLock);
    return FLastTime;
}

QString TZeph_logfile::Filename() const {
    Guard g(FLock);
    return FFilename;
}

void TZeph_logfile::SetFilename(const QString& name) {
    Guard g(FLock);
    if (name == FFilename) return;
    // An empty new name leaves the log closed.
    CloseLocked();
    FFilename = name;
    OpenLogStream();
}

int TZeph_logfile::MaxLines() const {
    Guard g(FLock);
    return FMaxLines;
}

void TZeph_logfile::SetMaxLines(int value) {
    Guard g(FLock);
    // Negative values are ignored. A lower limit trims the mirror at once, but the file itself is
    // not rewritten until the next Add.
    if (value < 0 || value == FMaxLines) return;
    FMaxLines = value;
    TrimLines(false);
}

bool TZeph_logfile::TimeStamp() const {
    Guard g(FLock);
    return FTimeStamp;
}

void TZeph_logfile::SetTimeStamp(bool value) {
    Guard g(FLock);
    FTimeStamp = value;
}
