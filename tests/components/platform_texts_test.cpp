// INI files, name=value lists, TDateTime and number texts of the platform layer.

#include "platform/datetime.h"
#include "platform/inifile.h"
#include "platform/numtext.h"
#include "platform/stringlist.h"
#include "qt_print.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// expected empty content instead of failing here.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The ASSERT_TRUE inside this void helper only returns from the helper on a failed open. The
// calling test goes on and fails later on the content it reads back.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

// ---- INI files ----

TEST(IniFile, NamesIgnoreCaseAndValuesStayVerbatim) {
    // Section and key names match in any case. The value loses only the spaces around it:
    // semicolons, commas, inner '=' signs and quotes stay as written. A line starting with ';' is
    // a comment and never becomes a key. A missing key or section gives the default.
    TIniFile ini;
    ini.SetText("[FtpSettings]\r\n"
                "  Greeting = Hello; world, again  \r\n"
                "virtualdir=pub=/srv/pub;in=/srv/in;\r\n"
                "Quoted=\"a b\"\r\n"
                "; a comment=not a key\r\n");
    EXPECT_EQ(ini.ReadString("ftpsettings", "GREETING", "x"), "Hello; world, again");
    EXPECT_EQ(ini.ReadString("FTPSETTINGS", "VirtualDir", ""), "pub=/srv/pub;in=/srv/in;");
    EXPECT_EQ(ini.ReadString("ftpsettings", "quoted", ""), "\"a b\"");
    EXPECT_FALSE(ini.ValueExists("ftpsettings", "; a comment"));
    EXPECT_EQ(ini.ReadString("ftpsettings", "missing", "def"), "def");
    EXPECT_EQ(ini.ReadString("nosection", "greeting", "def"), "def");
    EXPECT_TRUE(ini.SectionExists("FTPsettings"));
    EXPECT_TRUE(ini.ValueExists("ftpsettings", "virtualDIR"));
}

TEST(IniFile, TypedValues) {
    TIniFile ini;
    // Nonzero "5" reads as true. Unparsable "yes" yields whatever default is passed, so "bx" gives
    // true with true and false with false. "$1F" reads as hex 31. 9000000000 does not fit
    // ReadInteger, which falls back to 7, while ReadInt64 reads it. An empty value counts as
    // present for ReadString, returning "" rather than the default, but not as a number. Floats
    // need the decimal comma, so "1.5" falls back to -1.
    ini.SetText("[s]\nb1=1\nb0=0\nb5=5\nbx=yes\ni=-42\nh=$1F\nbig=9000000000\nf=1,5\nfdot=1.5\n"
                "empty=\n");
    struct {
        const char* key;
        bool def;
        bool want;
    } bools[] = {{"b1", false, true}, {"b0", true, false},  {"b5", false, true},
                 {"bx", true, true},  {"bx", false, false}, {"none", true, true}};
    for (const auto& c : bools) EXPECT_EQ(ini.ReadBool("s", c.key, c.def), c.want) << c.key;
    EXPECT_EQ(ini.ReadInteger("s", "i", 0), -42);
    EXPECT_EQ(ini.ReadInteger("s", "h", 0), 31);
    EXPECT_EQ(ini.ReadInteger("s", "big", 7), 7);
    EXPECT_EQ(ini.ReadInt64("s", "big", 7), 9000000000LL);
    EXPECT_EQ(ini.ReadInteger("s", "empty", 3), 3);
    EXPECT_EQ(ini.ReadString("s", "empty", "d"), "");
    EXPECT_DOUBLE_EQ(ini.ReadFloat("s", "f", 0), 1.5);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("s", "fdot", -1), -1);

    // Writes use the same text forms the reads accept: a bool becomes "1" and a float uses the
    // decimal comma, e.g. 45352.25 is stored as "45352,25".
    ini.WriteBool("s", "nb", true);
    ini.WriteFloat("s", "nf", 45352.25);
    ini.WriteInt64("s", "ni", -9000000000LL);
    EXPECT_EQ(ini.ReadString("s", "nb", ""), "1");
    EXPECT_EQ(ini.ReadString("s", "nf", ""), "45352,25");
    EXPECT_EQ(ini.ReadString("s", "ni", ""), "-9000000000");
}

TEST(IniFile, WritesKeepOtherSectionsOrderAndComments) {
    TIniFile ini;
    // The expected text shows that every written line ends in CRLF even though the input used LF.
    // A deleted key leaves the blank line that followed it. An emptied section keeps its header.
    // ReadSections and ReadSection return names in stored order and stored spelling.
    ini.SetText("; head comment\n[one]\na=1\n\n[Two]\nb=2\n; keep me\nc=3\n\n[three]\nd=4\n");
    ini.WriteString("TWO", "B", "20");      // in place, keeps the stored key's spelling
    ini.WriteString("two", "new", "x;y,z"); // appended after the last key of its section
    ini.WriteString("four", "e", "5");      // new section at the end
    ini.DeleteKey("one", "A");
    ini.EraseSection("THREE");
    EXPECT_EQ(ini.Text(), QString("; head comment\r\n[one]\r\n\r\n[Two]\r\nb=20\r\n; keep me\r\n"
                                  "c=3\r\nnew=x;y,z\r\n\r\n[four]\r\ne=5\r\n"));
    EXPECT_EQ(ini.ReadSections(), QStringList({"one", "Two", "four"}));
    EXPECT_EQ(ini.ReadSection("two"), QStringList({"b", "c", "new"}));
    TStringList values;
    ini.ReadSectionValues("Two", values);
    EXPECT_EQ(values.Items(), QStringList({"b=20", "c=3", "new=x;y,z"}));
    EXPECT_TRUE(ini.Modified());
}

// The stale backup is replaced by the file's previous on-disk content. The target gets the new
// text, Modified is cleared, and exactly two files remain, the target and the backup.
TEST(IniFile, UpdateFileWritesAtomicallyWithBackup) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("FtpSettings.LST");
    WriteAll(path, "[ftpsettings]\r\nport=21\r\n[window]\r\nleft=5\r\n");
    WriteAll(path + ".BAK", "stale backup");

    TIniFile ini(path);
    EXPECT_FALSE(ini.LoadFailed());
    ini.WriteInteger("ftpsettings", "port", 2121);
    ASSERT_TRUE(ini.UpdateFile(path + ".BAK"));
    EXPECT_FALSE(ini.Modified());
    EXPECT_EQ(ReadAll(path + ".BAK"), "[ftpsettings]\r\nport=21\r\n[window]\r\nleft=5\r\n");
    EXPECT_EQ(ReadAll(path), "[ftpsettings]\r\nport=2121\r\n[window]\r\nleft=5\r\n");
    // No temporary file is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);

    // Without a backup name no backup is made.
    TIniFile other(dir.filePath("new.ini"));
    // Bound to a path that does not exist yet, a write followed by UpdateFile creates the file.
    other.WriteString("a", "b", "c");
    ASSERT_TRUE(other.UpdateFile());
    EXPECT_FALSE(QFile::exists(dir.filePath("new.ini.bak")));
    EXPECT_EQ(ReadAll(dir.filePath("new.ini")), "[a]\r\nb=c\r\n");
}

TEST(IniFile, FailedSaveLeavesTargetUntouched) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Saving into a folder that does not exist fails.
    TIniFile missingFolder(dir.filePath("no/such/folder/x.ini"));
    missingFolder.WriteString("a", "b", "c");
    EXPECT_FALSE(missingFolder.UpdateFile());

    // A TIniFile built without a path has nowhere to save, so UpdateFile reports failure.
    TIniFile unbound;
    unbound.WriteString("a", "b", "c");
    EXPECT_FALSE(unbound.UpdateFile());

    // A backup that cannot be made stops the save before the target is touched.
    const QString path = dir.filePath("x.ini");
    WriteAll(path, "[a]\r\nb=old\r\n");
    TIniFile ini(path);
    ini.WriteString("a", "b", "new");
    // When the backup cannot be written, UpdateFile returns false, the target keeps its old text
    // and Modified stays true, so the change is still pending for a later save.
    EXPECT_FALSE(ini.UpdateFile(dir.filePath("missing/x.ini.BAK")));
    EXPECT_EQ(ReadAll(path), "[a]\r\nb=old\r\n");
    EXPECT_TRUE(ini.Modified());

    // Root ignores directory write permission, so the read-only case could not fail as root and is
    // skipped there. Mode 0700 is restored before reading back so the temporary folder can be
    // removed.
    if (geteuid() != 0) {
        // A read-only folder: neither backup nor temporary file can be made.
        const QString sub = dir.filePath("ro");
        ASSERT_TRUE(QDir().mkdir(sub));
        WriteAll(sub + "/x.ini", "[a]\r\nb=old\r\n");
        ::chmod(sub.toLocal8Bit().constData(), 0500);
        TIniFile ini(sub + "/x.ini");
        ini.WriteString("a", "b", "new");
        EXPECT_FALSE(ini.UpdateFile(sub + "/x.ini.BAK"));
        EXPECT_FALSE(ini.UpdateFile());
        ::chmod(sub.toLocal8Bit().constData(), 0700);
        EXPECT_EQ(ReadAll(sub + "/x.ini"), "[a]\r\nb=old\r\n");
    }
}

// Each case is one encoding layout: BOM with UTF-8, a doubled BOM, UTF-8 without BOM, and
// single-byte text. All must read as the same name.
TEST(IniFile, ReadsBomUtf8AndOldWindows1252) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {{"bom.ini", QByteArray("\xEF\xBB\xBF[s]\r\nname=G\xC3\xB6ran\r\n")},
                 // An editor that prepends its mark to a file that has one already.
                 {"twobom.ini", QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF[s]\r\nname=G\xC3\xB6ran\r\n")},
                 {"utf8.ini", QByteArray("[s]\nname=G\xC3\xB6ran\n")},
                 {"ansi.ini", QByteArray("[s]\r\nname=G\xF6ran\r\n")}};
    // Each file is loaded, checked, saved and re-read, so the loop also proves that saving
    // normalises every input layout to one byte form.
    for (const auto& c : cases) {
        const QString path = dir.filePath(c.name);
        WriteAll(path, c.bytes);
        TIniFile ini(path);
        EXPECT_EQ(ini.ReadString("S", "NAME", ""), QString::fromUtf8("G\xC3\xB6ran")) << c.name;
        ASSERT_TRUE(ini.UpdateFile());
        // Written back as UTF-8 without BOM.
        EXPECT_EQ(ReadAll(path), QByteArray("[s]\r\nname=G\xC3\xB6ran\r\n")) << c.name;
    }
}

// ---- name=value lists ----

TEST(StringList, NameValueAccess) {
    // CRLF, LF and a lone CR each end an item, giving four items. Values splits at the first '=',
    // so "beta=x=y" has value "x=y". A line without '=' has an empty name and is not found by
    // IndexOfName.
    TStringList l;
    l.SetText("Alpha=1\r\nbeta=x=y\nnovalue\rgamma=");
    EXPECT_EQ(l.Count(), 4);
    EXPECT_EQ(l.Values("ALPHA"), "1");
    EXPECT_EQ(l.Values("Beta"), "x=y");
    EXPECT_EQ(l.Names(1), "beta");
    EXPECT_EQ(l.Names(2), "");
    EXPECT_EQ(l.IndexOfName("GAMMA"), 3);
    EXPECT_EQ(l.IndexOfName("novalue"), -1);
    // SetValue on an existing name rewrites the whole item with the given spelling ("Alpha=1"
    // becomes "alpha=2"). An unknown name is appended, and an empty value deletes the item. Text
    // ends every item, the last included, with CRLF.
    l.SetValue("alpha", "2");
    l.SetValue("delta", "4");
    l.SetValue("BETA", "");
    EXPECT_EQ(l.Text(), "alpha=2\r\nnovalue\r\ngamma=\r\ndelta=4\r\n");
    // Setting an empty value for a name that is absent adds nothing, so Count stays 4.
    l.SetValue("nothere", "");
    EXPECT_EQ(l.Count(), 4);
}

// ---- TDateTime ----

TEST(DateTime, EncodeDecodeRoundTrips) {
    // The value counts days from 1899-12-30 with the time as fraction: 1900-01-01 is 2.0 and
    // 2024-03-01 noon is 45352.5. For negative values the fraction still moves forward in time:
    // -1.25 is day -1 (1899-12-29) at 0.25 of a day, 06:00, not -1 minus a quarter. 23:59:59.999
    // adds 86399999 of 86400000 ms.
    struct {
        int y, mo, d, h, mi, s, ms;
        double value;
    } cases[] = {{1899, 12, 30, 0, 0, 0, 0, 0.0},
                 {1900, 1, 1, 0, 0, 0, 0, 2.0},
                 {2024, 3, 1, 12, 0, 0, 0, 45352.5},
                 {2024, 2, 29, 6, 0, 0, 0, 45351.25},
                 {1899, 12, 29, 6, 0, 0, 0, -1.25},
                 {9999, 12, 31, 0, 0, 0, 0, 2958465.0},
                 {2000, 1, 1, 23, 59, 59, 999, 36526.0 + 86399999.0 / 86400000.0}};
    for (const auto& c : cases) {
        const TDateTime v = EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
        EXPECT_NEAR(v, c.value, 1e-9) << c.y << "-" << c.mo << "-" << c.d;
        int y, mo, d, h, mi, s, ms;
        DecodeDate(c.value, y, mo, d);
        DecodeTime(c.value, h, mi, s, ms);
        EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s, ms}),
                  std::vector<int>({c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms}));
    }
    // 2023 is not a leap year, so February 29 is refused, and hour 24 is out of range for a time.
    TDateTime r;
    EXPECT_FALSE(TryEncodeDate(2023, 2, 29, r));
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, r));
}

// The number text uses a decimal comma with no trailing zeros, and whole days have no comma at
// all. Reading back returns the given default for a dot or junk instead of guessing.
TEST(DateTime, NumberTextWithDecimalComma) {
    struct {
        double value;
        const char* text;
    } cases[] = {{45352.5, "45352,5"},
                 {0, "0"},
                 {45352, "45352"},
                 {-1.25, "-1,25"},
                 {45352.123456789, "45352,123456789"}};
    for (const auto& c : cases) {
        EXPECT_EQ(DateTimeToNumText(c.value), c.text);
        EXPECT_DOUBLE_EQ(NumTextToDateTime(c.text, -99), c.value);
    }
    // A stamp with milliseconds survives the 15-digit text within a millisecond.
    const TDateTime stamp = EncodeDateTime(2026, 12, 14, 15, 16, 17, 345);
    // A tolerance of 1e-8 day is about 0.86 ms, so milliseconds survive the round trip through
    // text.
    EXPECT_NEAR(NumTextToDateTime(DateTimeToNumText(stamp), 0), stamp, 1e-8);
    EXPECT_EQ(NumTextToDateTime("45352.5", -1), -1);
    EXPECT_EQ(NumTextToDateTime("junk", -1), -1);
}

// DateTimeToUnix must agree with the QDateTime made from the same value, so both read the
// wall-clock value in the same time zone.
TEST(DateTime, QtAndUnixConversions) {
    const TDateTime v = EncodeDateTime(2024, 7, 15, 13, 45, 30, 250);
    const QDateTime q = DateTimeToQDateTime(v);
    EXPECT_EQ(q.date(), QDate(2024, 7, 15));
    EXPECT_EQ(q.time(), QTime(13, 45, 30, 250));
    EXPECT_NEAR(QDateTimeToDateTime(q), v, 1e-9);
    const int64_t unix = DateTimeToUnix(v);
    EXPECT_EQ(unix, q.toSecsSinceEpoch());
    // UnixToDateTime works in whole seconds, so the 250 ms is lost and the expectation uses 0 ms.
    // The millisecond pair keeps it.
    EXPECT_NEAR(UnixToDateTime(unix), EncodeDateTime(2024, 7, 15, 13, 45, 30, 0), 1e-9);
    EXPECT_NEAR(UnixMsecToDateTime(DateTimeToUnixMsec(v)), v, 1e-9);
    // An invalid QDateTime maps to 0, the epoch day. Now must lie within one minute (1/1440 day)
    // of Qt's clock.
    EXPECT_EQ(QDateTimeToDateTime(QDateTime()), 0);
    EXPECT_LT(std::abs(Now() - QDateTimeToDateTime(QDateTime::currentDateTime())), 1.0 / 1440);
}

TEST(DateTime, FormatAndParseTexts) {
    // The format settings are saved so the end of the test can restore them for the checks that
    // follow and for later tests.
    const TFormatSettings saved = FormatSettings();
    const TDateTime v = EncodeDateTime(2024, 12, 31, 14, 5, 9, 7);
    struct {
        const char* pattern;
        const char* text;
    } cases[] = {{"yyyymmddhhnnss", "20241231140509"},
                 {"ddmmyy", "311224"},
                 {"d/m/yy h:n:s.zzz", "31-12-24 14:5:9.007"},
                 {"hh:mm", "14:05"},
                 {"dddd, d mmmm yyyy", "Tuesday, 31 December 2024"},
                 {"ddd mmm", "Tue Dec"},
                 {"'mm'\"dd\" hh am/pm", "mmdd 02 pm"},
                 {"c", "2024-12-31 14:05:09"},
                 {"ddddd tt", "2024-12-31 14:05:09"}};
    // The expected texts show the rules. "nn" and "mm" after "hh" are minutes, and "zzz" is
    // three-digit milliseconds. '/' prints the current date separator, '-' here. Quoted parts are
    // literal. "am/pm" turns "hh" into 12-hour time (14 becomes 02). "c" and "ddddd tt" both give
    // short date plus long time.
    for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.pattern, v), c.text) << c.pattern;

    // A value with no time part prints the date alone. One second past midnight is enough to add
    // the time.
    EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 1)), "2024-03-01");
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 3, 1, 0, 0, 1, 0)), "2024-03-01 00:00:01");

    // Changing only the short date format and separator switches both output and parsing to
    // day/month/year.
    TFormatSettings uk;
    uk.ShortDateFormat = "dd/mm/yyyy";
    uk.DateSeparator = '/';
    SetFormatSettings(uk);
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 3, 1, 14, 5, 9, 0)), "01/03/2024 14:05:09");
    TDateTime r = 0;
    ASSERT_TRUE(TryStrToDateTime("01/03/2024 14:05:09", r));
    EXPECT_NEAR(r, EncodeDateTime(2024, 3, 1, 14, 5, 9, 0), 1e-9);
    // Parsing accepts single-digit parts and a two-digit year, and a time alone gives date part 0.
    // Rejected inputs: empty text, February 31, a layout that does not match the settings, hour
    // 25, letters, and trailing junk.
    ASSERT_TRUE(TryStrToDateTime("1/3/24", r));
    EXPECT_EQ(r, EncodeDate(2024, 3, 1));
    ASSERT_TRUE(TryStrToDateTime("2:05 PM", r));
    EXPECT_NEAR(r, EncodeTime(14, 5, 0, 0), 1e-9);
    for (const char* bad : {"", "31/02/2024", "2024-03-01", "01/03/2024 25:00:00", "x/y/z",
                            "01/03/2024 14:05:09 junk"})
        EXPECT_FALSE(TryStrToDateTime(bad, r)) << bad;
    // After restoring, DateTimeToStr carries no milliseconds, so the 7 ms of v is expected back as
    // 0.
    SetFormatSettings(saved);
    ASSERT_TRUE(TryStrToDateTime(DateTimeToStr(v), r));
    EXPECT_NEAR(r, EncodeDateTime(2024, 12, 31, 14, 5, 9, 0), 1e-9);

    // Data files written under another short date format still read.
    struct {
        const char* text;
        TDateTime value; // 0: not readable
    } stored[] = {
        {"2024-12-31 14:05:09", EncodeDateTime(2024, 12, 31, 14, 5, 9, 0)},
        {"31.12.2024 14:05:09", EncodeDateTime(2024, 12, 31, 14, 5, 9, 0)},
        {"31.12.2024 14:05", EncodeDateTime(2024, 12, 31, 14, 5, 0, 0)},
        {"31/12/2024 14:05:09", EncodeDateTime(2024, 12, 31, 14, 5, 9, 0)},
        {"01/03/2024", EncodeDate(2024, 3, 1)},                          // day first without AM/PM
        {"03/01/2024 2:05 PM", EncodeDateTime(2024, 3, 1, 14, 5, 0, 0)}, // month first
        {"12/31/2024 14:05:09", EncodeDateTime(2024, 12, 31, 14, 5, 9, 0)}, // no 31st month
        {"31-12-2024", EncodeDate(2024, 12, 31)},
        {"24.12.23 10:00", EncodeDateTime(2023, 12, 24, 10, 0, 0, 0)},
        {"32.12.2024", 0},
        {"31.12.2024 junk", 0},
        {"31.12", 0},
        {"", 0},
    };
    // TryStrToStoredDateTime reads several layouts whatever the settings. With slashes, an AM/PM
    // time makes the date month-first and its absence day-first, unless the first number is above
    // 12 (12/31). A two-digit year 23 becomes 2023. In the table, 0 marks text that must be
    // refused, and got starts at -1 so a missing write would show.
    for (const auto& c : stored) {
        TDateTime got = -1;
        EXPECT_EQ(TryStrToStoredDateTime(c.text, got), c.value != 0) << c.text;
        if (c.value != 0) {
            EXPECT_NEAR(got, c.value, 1e-9) << c.text;
        }
    }
    // Repeats the round trip after the stored-text parses, checking that the restored settings are
    // still what DateTimeToStr and TryStrToDateTime use.
    ASSERT_TRUE(TryStrToDateTime(DateTimeToStr(v), r));
    EXPECT_NEAR(r, EncodeDateTime(2024, 12, 31, 14, 5, 9, 0), 1e-9);
}

// ---- number texts ----

TEST(NumText, FloatToStrAndBack) {
    // FloatToStr keeps 15 significant digits: 1/3 shows fifteen threes, and 2/3 rounds its last
    // digit up to 7. Below 0.0001 and from 1e15 up it switches to an 'E' exponent with no plus
    // sign or padding. So 0.00001 is "1E-5" and 1e15 is "1E15", while the 15-digit 123456789012345
    // stays plain.
    struct {
        double value;
        const char* text;
    } cases[] = {{1.5, "1,5"},
                 {0.1, "0,1"},
                 {100, "100"},
                 {-0.25, "-0,25"},
                 {1e20, "1E20"},
                 {1.5e-7, "1,5E-7"},
                 {0.0001, "0,0001"},
                 {0.00001, "1E-5"},
                 {123456789012345.0, "123456789012345"},
                 {1e15, "1E15"},
                 {1.0 / 3, "0,333333333333333"},
                 {2.0 / 3, "0,666666666666667"}};
    for (const auto& c : cases) {
        EXPECT_EQ(FloatToStr(c.value), c.text) << c.value;
        double back = 0;
        ASSERT_TRUE(TryStrToFloat(c.text, back)) << c.text;
        // A relative tolerance of 1e-14 allows for the digits lost at 15 significant places.
        EXPECT_NEAR(back, c.value, std::abs(c.value) * 1e-14) << c.text;
    }
    // The optional separator argument replaces the comma in both directions, as TryStrToFloat
    // shows below.
    EXPECT_EQ(FloatToStr(1.5, '.'), "1.5");
    double v = 0;
    // Surrounding spaces, a plus sign, a lower-case exponent and a missing leading zero are all
    // accepted.
    for (const char* good : {" 2,5 ", "+2,5", "2,5e0", "25E-1", ",25e1"}) {
        ASSERT_TRUE(TryStrToFloat(good, v)) << good;
        EXPECT_DOUBLE_EQ(v, 2.5) << good;
    }
    // A dot under the default comma, a trailing comma, an exponent without mantissa or digits, two
    // signs, an inner space and hex are all refused.
    for (const char* bad : {"", "2.5", "2,5,", "e5", "1e", "--1", "1 2", "0x10"})
        EXPECT_FALSE(TryStrToFloat(bad, v)) << bad;
    EXPECT_TRUE(TryStrToFloat("2.5", v, '.'));
}

// Round sends halves to the even neighbour: 0.5 gives 0, 2.5 gives 2 and -3.5 gives -4.
// FormatFixed(2.5, 0) also gives "2". FormatFixed(1023/1024, 2) rounds 0.999 up to "1,00".
TEST(NumText, RoundingAndFixedTexts) {
    struct {
        double value;
        int64_t rounded;
    } rounds[] = {{0.5, 0},   {1.5, 2},   {2.5, 2}, {3.5, 4},
                  {-2.5, -2}, {-3.5, -4}, {2.6, 3}, {-2.4, -2}};
    for (const auto& c : rounds) EXPECT_EQ(Round(c.value), c.rounded) << c.value;
    EXPECT_EQ(FormatFixed(1.0, 2), "1,00");
    EXPECT_EQ(FormatFixed(1023.0 / 1024, 2), "1,00");
    EXPECT_EQ(FormatFixed(2.5, 0), "2");
    EXPECT_EQ(FormatFloat("0.00", 3.14159), "3,14");
    // A result that rounds to zero prints without a minus sign. "#,##0.0#" groups thousands with
    // '.' and drops an optional '#' digit that is zero, giving "1.234.567,5".
    EXPECT_EQ(FormatFloat("0.00", -0.001), "0,00");
    EXPECT_EQ(FormatFloat("#,##0.0#", 1234567.5), "1.234.567,5");
    EXPECT_EQ(FormatFloat("0", 12.7), "13");
    // Number patterns round halves away from zero on the value's decimal digits, unlike Round.
    struct {
        const char* pattern;
        double value;
        const char* text;
    } halves[] = {{"0.0", 135.0 / 60, "2,3"},
                  {"0.00", 0.125, "0,13"},
                  {"0.0", 0.25, "0,3"},
                  {"0.0", -0.25, "-0,3"},
                  {"0", 2.5, "3"},
                  {"0.0", 1.05, "1,1"},
                  {"0.00", 2.675, "2,68"},
                  {"0.0", 9.95, "10,0"},
                  {"0.0", 0.04, "0,0"},
                  {"0.00", 1e-7, "0,00"},
                  {"0.0", 123456.75, "123456,8"}};
    // 1.05 and 2.675 sit just below their halves in binary yet round up to "1,1" and "2,68", so
    // the decimal text is what is rounded. 9.95 carries into a new digit, "10,0".
    for (const auto& c : halves)
        EXPECT_EQ(FormatFloat(c.pattern, c.value), c.text) << c.pattern << " " << c.value;
}

TEST(NumText, IntegerTexts) {
    struct {
        const char* text;
        int64_t want; // INT64_MIN + 1 marks "not a number"
    } cases[] = {{"42", 42},
                 {"  -7", -7},
                 {"+7", 7},
                 {"$ff", 255},
                 {"0x10", 16},
                 {"", INT64_MIN + 1},
                 {"4 2", INT64_MIN + 1},
                 {"12a", INT64_MIN + 1},
                 {"9223372036854775807", INT64_MAX},
                 {"9223372036854775808", INT64_MIN + 1},
                 {"-9223372036854775808", INT64_MIN}};
    // TryStrToInt64 accepts leading spaces, '+', and '$' or "0x" hex, which TryStrToFloat refuses.
    // INT64_MAX reads but one more overflows and is refused. INT64_MIN itself is accepted.
    for (const auto& c : cases) {
        int64_t v = 0;
        const bool ok = TryStrToInt64(c.text, v);
        EXPECT_EQ(ok, c.want != INT64_MIN + 1) << c.text;
        if (ok) {
            EXPECT_EQ(v, c.want) << c.text;
        }
    }
    // 3000000000 is beyond the 32-bit range of StrToIntDef, so the default -1 comes back.
    // TryStrToUInt32 takes 4294967295, refuses one more, and refuses any minus sign.
    EXPECT_EQ(StrToIntDef("3000000000", -1), -1);
    EXPECT_EQ(StrToIntDef("-12", 0), -12);
    uint32_t u = 0;
    EXPECT_TRUE(TryStrToUInt32("4294967295", u));
    EXPECT_EQ(u, 4294967295U);
    EXPECT_FALSE(TryStrToUInt32("4294967296", u));
    EXPECT_FALSE(TryStrToUInt32("-1", u));
}
