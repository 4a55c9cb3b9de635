// Fuzz target: the number and time-stamp scanners that read client parameters and data files.
// The first byte picks the scanner, the rest is its text. Where a scanner has a writer, what it
// accepted must read back the same through the writer.

#include "engine/ftptools.h"
#include "platform/datetime.h"
#include "platform/numtext.h"

#include "tests/fuzz/fuzz_support.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using fuzzsupport::Check;

// A file whose time MFMT-style writes change.
const QString& StampFile() {
    // The folder and the empty file are made once per process; the QFile opened with WriteOnly
    // creates the file and closes it when the lambda returns.
    static QTemporaryDir dir(fuzzsupport::ScratchTemplate());
    static const QString path = [] {
        const QString p = QDir(dir.path()).filePath(QStringLiteral("stamp.txt"));
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        return p;
    }();
    return path;
}

// Each reader that accepts the text must take back the writer's own text of the value. For
// example, "007" reads as 7, is written as "7" and must read back as 7. The Def readers and
// ReadSignedInt run only for their parsing.
void Integers(const QString& text) {
    int i = 0;
    if (platform::TryStrToInt(text, i)) {
        int back = 0;
        Check(platform::TryStrToInt(platform::IntToStr(i), back) && back == i, "int round trip");
    }
    int64_t l = 0;
    if (platform::TryStrToInt64(text, l)) {
        int64_t back = 0;
        Check(platform::TryStrToInt64(platform::IntToStr(l), back) && back == l,
              "int64 round trip");
    }
    uint32_t u = 0;
    if (platform::TryStrToUInt32(text, u)) {
        uint32_t back = 0;
        // The unsigned value is written by QString::number, not by IntToStr.
        Check(platform::TryStrToUInt32(QString::number(u), back) && back == u, "uint32 round trip");
    }
    platform::StrToIntDef(text, -1);
    platform::StrToInt64Def(text, -1);
    ReadSignedInt(text);
}

void Floats(const QString& text) {
    double d = 0;
    if (!platform::TryStrToFloat(text, d)) return;
    double back = 0;
    const QString written = platform::FloatToStr(d);
    // Only finite values must be readable again, and only parsing is checked, not equality with d.
    if (std::isfinite(d)) Check(platform::TryStrToFloat(written, back), "float text unreadable");
    platform::FormatFixed(d, 2);
    platform::FormatFloat(QStringLiteral("#,##0.0#"), d);
    // fmod keeps the magnitude below 1e15, and a value that is not finite is replaced by 0.
    platform::Round(std::isfinite(d) ? std::fmod(d, 1e15) : 0);
    platform::NumTextToDateTime(text, 0);
}

// stored picks the reader of data files, which takes several date layouts. Either way, the round
// trip goes through the display writer and its reader.
void DateTimes(const QString& text, bool stored) {
    platform::TDateTime t = 0;
    const bool ok =
        stored ? platform::TryStrToStoredDateTime(text, t) : platform::TryStrToDateTime(text, t);
    if (!ok) return;
    // Every date the readers take is one the writer can print and the reader take back.
    const QString written = platform::DateTimeToStr(t);
    platform::TDateTime back = 0;
    Check(platform::TryStrToDateTime(written, back), "date text unreadable");
    // The writer prints whole seconds, so the tolerance of 1.5 seconds allows for the dropped
    // fraction.
    Check(std::fabs(back - t) < 1.5 / 86400.0, "date round trip");
    platform::FormatDateTime(QStringLiteral("dddd d mmmm yyyy c am/pm"), t);
    platform::DateTimeToQDateTime(t);
    platform::DateTimeToUnix(t);
}

// The MDTM / MFMT argument: the stamp, an optional offset, then the name.
void TimeStamp(const QString& text) {
    qsizetype run = 0;
    while (run < text.size() && (IsDigitChar(text[run]) || text[run] == QLatin1Char('.'))) ++run;
    const platform::TDateTime t = ParseTimeStamp(text.left(run));
    // Up to four characters after the stamp are read as the offset, only for the parsing.
    ReadSignedInt(text.mid(run, 4));
    // Only stamps of 10 or more go on to the round trip and the file writes.
    if (t < 10) return;
    const QString stamp = FormatUtcStamp(t);
    const platform::TDateTime back = ParseTimeStamp(stamp);
    Check(std::fabs(back - t) < 1.0 / 86400.0, "stamp round trip");
    LocalToUtc(t);
    // Both setters change the time of the one file made by StampFile. FileUtcStampText then reads
    // it back as text, unchecked.
    SetFileModifiedUtc(StampFile(), t);
    SetFileModifiedLocal(StampFile(), t);
    FileUtcStampText(StampFile());
}

void Words(const QString& text) {
    // Positions count from 1, as the loop bound and the limit of size() + 1 in the check show.
    int pos = 1;
    while (pos <= text.size()) {
        const int before = pos;
        ScanArgument(text, pos);
        ScanWord(text, pos);
        SkipBlanks(text, pos);
        // A scanner may not move backwards or past one after the last character. A pass that moves
        // nothing is pushed on by one, so the loop ends for any text.
        Check(pos >= before && pos <= text.size() + 1, "scanner position");
        if (pos == before) ++pos;
    }
    // Only absolute paths are checked: once resolved, no ".." segment may remain in the middle or
    // at the end.
    if (text.startsWith(QLatin1Char('/'))) {
        const QString resolved = ResolveDotSegments(text);
        Check(!resolved.contains(QLatin1String("/../")) && !resolved.endsWith(QLatin1String("/..")),
              "dot segments left");
    }
    ToForwardSlashes(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Empty input has no selector byte, and inputs over 4096 bytes are skipped.
    if (size < 1 || size > 4096) return 0;
    // The selector byte is left out. fromUtf8 turns even invalid UTF-8 into text, so every byte
    // string reaches the scanners.
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data) + 1,
                                           static_cast<qsizetype>(size - 1));
    // For example, byte 65 gives 65 % 6 = 5, which falls to the default case, Words.
    switch (data[0] % 6) {
    case 0:
        Integers(text);
        break;
    case 1:
        Floats(text);
        break;
    case 2:
        DateTimes(text, false);
        break;
    case 3:
        DateTimes(text, true);
        break;
    case 4:
        TimeStamp(text);
        break;
    default:
        Words(text);
        break;
    }
    return 0;
}
