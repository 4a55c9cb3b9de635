// The log file component on real files.

#include "components/Zeph_logfile.h"
#include "platform/exception.h"
#include "qt_print.h"
#include "test_files.h"

#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

using platform::TStringList;

namespace {

using testsupport::ReadFile;

// Builds the exact bytes the log writes, one "line N" per number with a CRLF ending, from and to
// both included.
QByteArray Numbered(int from, int to) {
    QByteArray out;
    for (int i = from; i <= to; ++i) out += "line " + QByteArray::number(i) + "\r\n";
    return out;
}

class LogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("FTPLog.txt");
        // Time stamps are off so the file and the mirror can be compared with plain text.
        log.SetTimeStamp(false);
    }
    void AddNumbered(int from, int to) {
        for (int i = from; i <= to; ++i) log.Add(QStringLiteral("line %1").arg(i));
    }
    QTemporaryDir dir;
    QString path;
    TZeph_logfile log;
};

} // namespace

// With no line limit, every line reaches the file, while the in-memory mirror keeps only the
// newest 256; the leading empty Add shows that empty text is ignored before a file is set.
TEST_F(LogFixture, UnlimitedFileKeepsNewest256InMemory) {
    log.Add("");
    log.SetFilename(path);
    EXPECT_TRUE(log.LogFileOpen());
    AddNumbered(1, 300);
    EXPECT_EQ(ReadFile(path), Numbered(1, 300));
    EXPECT_EQ(log.LineCount(), 256);
    TStringList lines;
    log.Lines(lines); // re-read from the file, then trimmed again
    EXPECT_EQ(lines.Count(), 300);
    EXPECT_EQ(log.LineCount(), 256);
    EXPECT_EQ(lines[299], "line 300");
}

// Empty text neither opens the file nor recreates it once removed, and it leaves LastMessage
// empty.
TEST_F(LogFixture, EmptyTextOpensNothing) {
    log.Add("");
    EXPECT_FALSE(log.LogFileOpen());
    log.SetFilename(path);
    log.CloseLogFile();
    QFile::remove(path);
    log.Add("");
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(log.LastMessage(), "");
}

TEST_F(LogFixture, LineLimitRewritesTheFile) {
    log.SetFilename(path);
    log.SetMaxLines(3);
    AddNumbered(1, 5);
    EXPECT_EQ(ReadFile(path), Numbered(3, 5));
    EXPECT_EQ(log.LineCount(), 3);

    log.SetMaxLines(10);
    // Ten more adds under a limit of 10 leave exactly the ten newest lines, 6 to 15.
    AddNumbered(6, 15);
    EXPECT_EQ(ReadFile(path), Numbered(6, 15));
    log.SetMaxLines(2); // mirror at once, file at the next Add
    EXPECT_EQ(log.LineCount(), 2);
    EXPECT_EQ(ReadFile(path), Numbered(6, 15));
    log.SetMaxLines(-1);
    EXPECT_EQ(log.MaxLines(), 2);
    AddNumbered(16, 16);
    EXPECT_EQ(ReadFile(path), Numbered(15, 16));
}

// Setting the same name again closes nothing; a new name closes the log once and empties the
// mirror; switching back closes again and reads the file's line in; Clear is the third close and
// leaves the file open and empty.
TEST_F(LogFixture, ReopenOnlyOnNewNameAndClear) {
    int closed = 0;
    log.OnCloseLog = [&](TZeph_logfile*) { ++closed; };
    log.SetFilename(path);
    log.Add("first");
    log.SetFilename(path);
    EXPECT_EQ(closed, 0);
    log.SetFilename(dir.filePath("other.txt"));
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(log.LineCount(), 0);
    log.SetFilename(path);
    EXPECT_EQ(log.LineCount(), 1); // the existing line was read in
    log.Clear();
    EXPECT_EQ(closed, 3);
    EXPECT_TRUE(log.LogFileOpen());
    EXPECT_EQ(ReadFile(path), "");
}

TEST_F(LogFixture, StampOnLogAndAfterLog) {
    log.SetTimeStamp(true);
    log.SetFilename(path);
    QString seen;
    // OnLog can rewrite the line before it is stored; LastMessage keeps the stamped text without
    // the brackets, while AfterLog and the file see the rewritten line.
    log.OnLog = [](TZeph_logfile*, QString& line) { line = "[" + line + "]"; };
    log.AfterLog = [&](TZeph_logfile* l, const QString& line) {
        seen = line;
        EXPECT_EQ(l->LineCount(), 1); // the lock is re-entered from inside the event
    };
    log.Add("text");
    const QString stamped = platform::DateTimeToStr(log.LastTime()) + "> text";
    EXPECT_EQ(log.LastMessage(), stamped);
    EXPECT_EQ(seen, "[" + stamped + "]");
    EXPECT_EQ(ReadFile(path), ("[" + stamped + "]\r\n").toUtf8());
}

TEST_F(LogFixture, OutsideTextCannotForgeLines) {
    log.SetFilename(path);
    // CR, LF and the escape character each become a space, so text from outside cannot start a new
    // log line or carry control codes.
    log.Add("USER bob\r\n12/03/2024 10:00:00> - Server stopped\x1b[2J");
    // Text that OnLog appends is cleaned the same way, so the "\n" becomes a space too.
    log.OnLog = [](TZeph_logfile*, QString& line) { line += "\nextra"; };
    log.Add("second");
    EXPECT_EQ(ReadFile(path),
              "USER bob  12/03/2024 10:00:00> - Server stopped [2J\r\nsecond extra\r\n");
    EXPECT_EQ(log.LineCount(), 2);
}

TEST_F(LogFixture, OpenFailures) {
    const QString bad = dir.filePath("no/such/folder/log.txt");
    // Without OnOpenFailed, both SetFilename and a later Add throw, and the message names the
    // path.
    EXPECT_THROW(log.SetFilename(bad), platform::Exception);
    try {
        log.Add("x");
        FAIL() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), "Failed to open file " + bad);
    }
    int failed = 0;
    log.OnOpenFailed = [&](TZeph_logfile*) { ++failed; };
    // Once OnOpenFailed is set, Add reports the failure through it instead of throwing, and keeps
    // the line in memory only.
    log.Add("kept in memory");
    EXPECT_EQ(failed, 1);
    EXPECT_FALSE(log.LogFileOpen());
    EXPECT_EQ(log.LineCount(), 1); // the failed raising Add stored nothing
    EXPECT_EQ(log.LastMessage(), "kept in memory");
}

TEST_F(LogFixture, OldWindows1252FileKeepsItsEncoding) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Byte 0xF6 on its own is not valid UTF-8, and the file has no byte order mark, so it is read
    // as Windows-1252 and new lines are written in that encoding (Å as 0xC5).
    f.write("G\xF6ran logged in\r\n");
    f.close();
    log.SetFilename(path);
    TStringList lines;
    log.Lines(lines);
    EXPECT_EQ(lines[0], QString::fromUtf8("Göran logged in"));
    log.Add(QString::fromUtf8("Åsa logged in"));
    EXPECT_EQ(ReadFile(path), "G\xF6ran logged in\r\n\xC5sa logged in\r\n");
}

TEST_F(LogFixture, ByteOrderMarkDecidesTheEncodingOfNewLines) {
    const QString first = QString::fromUtf8("Göran logged in");
    const QString second = QString::fromUtf8("Åsa € logged in");
    // Writes each UTF-16 code unit as two bytes in the chosen order; both test strings use single
    // code units only, the euro sign included.
    auto utf16 = [](const QString& text, bool little) {
        QByteArray out;
        for (QChar c : text) {
            const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
            out += little ? QByteArray(1, lo) + hi : QByteArray(1, hi) + lo;
        }
        return out;
    };
    struct Case {
        const char* what;
        QByteArray bom;
        std::function<QByteArray(const QString&)> encode;
    } cases[] = {
        {"UTF-16LE", "\xFF\xFE", [&](const QString& t) { return utf16(t, true); }},
        {"UTF-16BE", "\xFE\xFF", [&](const QString& t) { return utf16(t, false); }},
        {"UTF-8 with BOM", "\xEF\xBB\xBF", [](const QString& t) { return t.toUtf8(); }},
    };
    for (const Case& c : cases) {
        for (int maxLines : {0, 10}) { // appended, or the whole file written anew
            // A new log for each run, so no mirror or open file carries over between cases.
            TZeph_logfile other;
            other.SetTimeStamp(false);
            other.SetMaxLines(maxLines);
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.bom + c.encode(first + "\r\n"));
            f.close();
            other.SetFilename(path);
            TStringList lines;
            other.Lines(lines);
            ASSERT_EQ(lines.Count(), 1) << c.what;
            EXPECT_EQ(lines[0], first) << c.what;
            other.Add(second);
            other.CloseLogFile();
            EXPECT_EQ(ReadFile(path), c.bom + c.encode(first + "\r\n" + second + "\r\n"))
                << c.what << " max " << maxLines;
        }
    }
}
