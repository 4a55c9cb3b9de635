/*
 * Tests the engine's free helpers one group at a time: the tick clock and its wrap-around
 * arithmetic, the 1-based text scanners, the local time-zone bias, slash and dot-segment handling,
 * time-stamp texts in TDateTime days, file times and sizes, MD5 and CRC-32 checksums of file
 * ranges, and the directory scan with its order, masks, limits and cancelling. The tick tests swap
 * in a fake clock read from g_fakeNow, and the zone tests change TZ. Their fixtures put both back
 * in TearDown, so no later test inherits a frozen clock, an offset or a foreign zone. File tests
 * work inside a QTemporaryDir that each fixture creates.
 */
#include "engine/ftpdirscan.h"
#include "engine/ftptools.h"

#include "platform/exception.h"
#include "platform/numtext.h"
#include "qt_print.h"
#include "test_files.h"
#include "test_needs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::WriteFile;

// ---------------------------------------------------------------------------------------------
// Ticks

std::atomic<uint32_t> g_fakeNow{1000};
// Tick source for TickTest. Tests move the clock by storing into g_fakeNow, and GetTick then reads
// that value.
uint32_t FakeNow() {
    return g_fakeNow.load();
}

class TickTest : public ::testing::Test {
protected:
    // Installed before every TickTest, so GetTick follows SetNow instead of the real clock.
    void SetUp() override { SetTickSource(&FakeNow); }
    // Clears the injected source and the offset, so that no later test, such as
    // TickClock.RealClockAdvances, inherits them.
    void TearDown() override {
        SetTickSource(nullptr);
        SetTickOffset(0);
    }
    static void SetNow(uint32_t now) { g_fakeNow.store(now); }
};

// 0 and 0xFFFFFFFF are TickAtOnce and TickNever, so a raw reading of either comes back as 1. Every
// other raw value, 0xFFFFFFFE included, passes through unchanged.
TEST_F(TickTest, GetTickNeverReturnsReservedValues) {
    const struct {
        uint32_t raw, expected;
    } cases[] = {{0, 1}, {0xFFFFFFFFu, 1}, {1, 1}, {0xFFFFFFFEu, 0xFFFFFFFEu}, {12345, 12345}};
    for (const auto& c : cases) {
        SetNow(c.raw);
        EXPECT_EQ(GetTick(), c.expected) << c.raw;
    }
}

TEST_F(TickTest, OffsetShiftsTheClockAcrossTheWrap) {
    SetNow(100);
    // 100 + 0xFFFFFFCD = 0x100000031, and keeping 32 bits leaves 0x31 = 49.
    SetTickOffset(0xFFFFFFFFu - 50); // 100 + offset wraps to 49
    EXPECT_EQ(GetTick(), 49u);
    SetTickOffset(0xFFFFFFFFu - 100); // lands on 0xFFFFFFFF + 1 = 0 -> shown as 1
    // The shifted reading lands on a reserved value, so it is shown as 1, as in the test above.
    EXPECT_EQ(GetTick(), 1u);
}

// When end is below start, the result is the modular difference less one. For example, 0x10 -
// 0xFFFFFFF0 = 0x20 modulo 2^32, so TickDiff gives 0x1F. Likewise 0xFFFFFFFE to 1 is 3 modulo 2^32
// but gives 2. A start of TickAtOnce or TickNever always gives 0.
TEST(TickArithmetic, TickDiff) {
    const struct {
        uint32_t start, end, expected;
    } cases[] = {
        {0xFFFFFFF0u, 0x10, 0x1F},               // across the wrap: one less than modulo 2^32
        {0, 12345, 0},                           // TickAtOnce as start
        {0xFFFFFFFFu, 12345, 0},                 // TickNever as start
        {100, 100, 0},                           //
        {100, 350, 250},                         //
        {1, 0xFFFFFFFEu, 0xFFFFFFFDu},           // the longest span without a wrap
        {0xFFFFFFFEu, 1, 2},                     // last tick before the wrap to the first after it
        {0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFEu}, // end just "before" start: a near-full turn
    };
    for (const auto& c : cases)
        EXPECT_EQ(TickDiff(c.start, c.end), c.expected) << std::hex << c.start << " " << c.end;
}

// AddTicks adds one to a sum that passes the wrap, which mirrors the one that TickDiff takes off.
// 0xFFFFFF00 + 0x200 wraps to 0x100 and becomes 0x101, and a sum that wraps exactly to 0 becomes
// 1. A sum that only reaches 0xFFFFFFFF stays there.
TEST(TickArithmetic, AddTicksIsUndoneByTickDiff) {
    const struct {
        uint32_t tick, ms, expected;
    } cases[] = {
        {0xFFFFFF00u, 0x200, 0x101},      {1000, 500, 1500},
        {0xFFFFFF00u, 0xFF, 0xFFFFFFFFu}, // sum reaches but does not pass 0xFFFFFFFF
        {0xFFFFFF00u, 0x100, 1},          // first value past the wrap
        {0xFFFFFFFEu, 1, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AddTicks(c.tick, c.ms), c.expected) << std::hex << c.tick << " " << c.ms;
        // The round trip is checked only for results other than TickNever. The 0xFF and 0xFFFFFFFE
        // rows yield TickNever and are skipped.
        if (c.expected != TickNever) {
            EXPECT_EQ(TickDiff(c.tick, AddTicks(c.tick, c.ms)), c.ms);
        }
    }
}

TEST_F(TickTest, TargetTickSecs) {
    SetNow(5000);
    // A negative delay means "at once", while zero means the current tick.
    EXPECT_EQ(TargetTickSecs(-1), TickAtOnce);
    EXPECT_EQ(TargetTickSecs(0), 5000u);
    EXPECT_EQ(TargetTickSecs(10), 15000u);
    SetNow(0xFFFFFF00u);
    // 0xFFFFFF00 + 1000 ms wraps to 1000 - 0x100 = 744, and adding one for the wrap gives 745 =
    // 1000 - 0xFF.
    EXPECT_EQ(TargetTickSecs(1), 1000u - 0xFFu);
    // Landing on 0xFFFFFFFF must not produce "never".
    SetNow(0xFFFFFFFFu - 1000);
    // Here now + 1000 ms is exactly 0xFFFFFFFF. The target must be neither TickNever nor reached
    // yet.
    EXPECT_NE(TargetTickSecs(1), TickNever);
    EXPECT_FALSE(TargetReached(TargetTickSecs(1)));
    // The clock has wrapped to 5, and a zero-second target taken now counts as reached at once.
    SetNow(5); // the clock after the wrap
    EXPECT_TRUE(TargetReached(TargetTickSecs(0)));
}

// 2^40 seconds do not fit in 32 bits. The target is capped at 0x7FFFFFFE ticks ahead, just under
// half the range, so TargetReached still reads it as future rather than past.
TEST_F(TickTest, HugeSecondsStayWithinHalfTheRange) {
    SetNow(1000);
    const uint32_t target = TargetTickSecs(int64_t{1} << 40);
    EXPECT_EQ(TickDiff(1000, target), 0x7FFFFFFEu);
    EXPECT_FALSE(TargetReached(target));
}

// A target counts as reached when it lies at or behind the clock within half the 32-bit range,
// read across the wrap. TickNever is never reached and TickAtOnce is always reached. The last row
// has its target 0x7F000000 ahead of the clock, which is less than half, so it is not reached yet.
TEST_F(TickTest, TargetReached) {
    const struct {
        uint32_t now, target;
        bool reached;
    } cases[] = {
        {1000, TickNever, false},
        {1000, TickAtOnce, true},
        {0xF0000000u, TickAtOnce, true},
        {1000, 999, true},
        {1000, 1000, true},
        {1000, 1001, false},
        {0x7FFFFFFFu, 0x7FFFFFFFu, true},
        {0x90000000u, 0x8FFFFFFFu, true},
        {0x90000000u, 0x90000001u, false},
        {0x90000000u, 0x00001000u, false}, // target past the wrap, clock before it
        {0xFFFFFFFEu, 0x00000005u, false},
        // Target set shortly before the wrap, clock already past it: reached.
        {0x00000100u, 0xFFFFFF00u, true},
        {0x00000001u, 0xFFFFFFFEu, true},
        // Lower-half clock, upper-half target less than half the range ahead: not yet.
        {0x10000000u, 0x8F000000u, false},
    };
    for (const auto& c : cases) {
        SetNow(c.now);
        EXPECT_EQ(TargetReached(c.target), c.reached)
            << std::hex << "now " << c.now << " target " << c.target;
    }
}

TEST_F(TickTest, DelayedTargetAcrossTheWrapIsReachedOnTime) {
    SetNow(0xFFFFFFFFu - 3000); // three seconds before the wrap
    // 0xFFFFFFFF - 3000 + 2000 ms gives a target of 0xFFFFFFFF - 1000, so it is due by the second
    // reading and still due at 700 after the wrap.
    const uint32_t target = TargetTickSecs(2);
    EXPECT_FALSE(TargetReached(target));
    SetNow(0xFFFFFFFFu - 500);
    EXPECT_TRUE(TargetReached(target));
    SetNow(700); // the timer pass after the wrap still sees it as due
    EXPECT_TRUE(TargetReached(target));

    SetNow(0xFFFFFFFFu - 3000);
    // 0xFFFFFFFF - 3000 + 10000 wraps to 6999, and the extra wrap tick makes 7000. That is why
    // 6998 is not yet due and 7000 is.
    const uint32_t later = TargetTickSecs(10); // lands past the wrap
    EXPECT_FALSE(TargetReached(later));
    SetNow(0xFFFFFFFEu);
    EXPECT_FALSE(TargetReached(later));
    SetNow(6998);
    EXPECT_FALSE(TargetReached(later));
    SetNow(7000);
    EXPECT_TRUE(TargetReached(later));
}

// Runs with no injected source, so GetTick reads the real clock. A fresh reading is neither
// reserved value, and the time since it is below a minute.
TEST(TickClock, RealClockAdvances) {
    const uint32_t start = GetTick();
    EXPECT_NE(start, TickAtOnce);
    EXPECT_NE(start, TickNever);
    EXPECT_LT(TicksSince(start), 60000u);
}

// ---------------------------------------------------------------------------------------------
// Scanners

TEST(Scanners, IsAlphaNum) {
    // The u"" array also holds its terminating zero, so the loop skips char 0 explicitly. Only
    // ASCII letters and digits count: Ä, é and the Arabic-Indic digit U+0660 are rejected.
    for (char16_t c : u"AZaz09") EXPECT_TRUE(c == 0 || IsAlphaNum(QChar(c))) << int(c);
    for (char16_t c : u" \t-_./@[`{\u00C4\u00E9\u0660")
        EXPECT_FALSE(IsAlphaNum(QChar(c))) << int(c);
}

// Positions are 1-based, and size + 1 means past the end. Spaces and tabs are skipped. A position
// already on a non-blank, or already past the end, stays where it is.
TEST(Scanners, SkipBlanks) {
    const struct {
        const char* text;
        int pos, expected;
    } cases[] = {{"  \tx", 1, 4}, {"x  ", 2, 4}, {"", 1, 1}, {"ab", 3, 3}, {"a b", 1, 1}};
    for (const auto& c : cases) {
        int pos = c.pos;
        SkipBlanks(QString::fromUtf8(c.text), pos);
        EXPECT_EQ(pos, c.expected) << c.text;
    }
}

// ScanWord first skips blanks and then takes ASCII letters and digits, leaving pos on the first
// character it did not take. In "SITE ZONE" from 5, the blank at 5 is skipped and "ZONE" ends with
// pos at 10.
TEST(Scanners, ScanWord) {
    const struct {
        const char* text;
        int pos;
        const char* word;
        int endPos;
    } cases[] = {
        {"USER bob", 1, "USER", 5},
        {"  \tpasv", 1, "pasv", 8},
        {"SITE ZONE", 5, "ZONE", 10},
        {"MD5-x", 1, "MD5", 4},
        {"-la", 1, "", 1},          // not a letter or digit: empty, position stays on it
        {"  ?x", 1, "", 3},         // blanks skipped first
        {"", 1, "", 1},             //
        {"abc", 4, "", 4},          // position one past the end
        {"\xC3\x84rger", 1, "", 1}, // non-ASCII letter ends the word
    };
    for (const auto& c : cases) {
        int pos = c.pos;
        EXPECT_EQ(ScanWord(QString::fromUtf8(c.text), pos), QString::fromUtf8(c.word)) << c.text;
        EXPECT_EQ(pos, c.endPos) << c.text;
    }
}

// Each row is scanned argument by argument from position 1. Once the words run out, one more call
// must return an empty string with pos at size + 1. Double or single quotes group a word, an
// unclosed quote takes the rest, and a quote inside a word is kept.
TEST(Scanners, ScanArgumentSequences) {
    const struct {
        const char* text;
        std::vector<const char*> words;
    } cases[] = {
        {"\"my file.txt\" 100 200", {"my file.txt", "100", "200"}},
        {"'a \"b\" c' x", {"a \"b\" c", "x"}},
        {"\"it's\"", {"it's"}},
        {"ab\"c d", {"ab\"c", "d"}}, // a quote inside a word is ordinary
        {"\"open quote rest", {"open quote rest"}},
        {"\t one\ttwo  ", {"one", "two"}},
        {"\"\" x", {"", "x"}}, // an empty quoted word
        {"\u00E9t\u00E9 \"\xE6\x97\xA5\"", {"\u00E9t\u00E9", "\xE6\x97\xA5"}},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        int pos = 1;
        for (const char* w : c.words)
            EXPECT_EQ(ScanArgument(text, pos), QString::fromUtf8(w)) << c.text;
        EXPECT_EQ(ScanArgument(text, pos), QString()) << c.text;
        EXPECT_EQ(pos, text.size() + 1) << c.text;
    }
}

TEST(Scanners, ScanArgumentPositions) {
    int pos = 1;
    const QString text = QStringLiteral("abc def");
    EXPECT_EQ(ScanArgument(text, pos), QStringLiteral("abc"));
    // An unquoted argument leaves pos on the blank that ends it, at 4 in "abc def".
    EXPECT_EQ(pos, 4); // stops on the blank
    pos = 1;
    const QString quoted = QStringLiteral("\"a b\"c");
    EXPECT_EQ(ScanArgument(quoted, pos), QStringLiteral("a b"));
    EXPECT_EQ(pos, 6); // behind the closing quote
    pos = 1;
    const QString blanks = QStringLiteral("   ");
    // Only blanks: the result is empty and pos moves past them, to size + 1.
    EXPECT_EQ(ScanArgument(blanks, pos), QString());
    EXPECT_EQ(pos, 4);
}

// ---------------------------------------------------------------------------------------------
// Time-zone bias

// Restores TZ after a test that changes the time zone.
class ZoneTest : public ::testing::Test {
protected:
    // Records whether TZ was set, and to what, so TearDown can restore exactly that state.
    void SetUp() override {
        const char* tz = getenv("TZ");
        m_hadTz = tz != nullptr;
        if (m_hadTz) m_oldTz = tz;
    }
    // Puts TZ back or removes it, and then calls tzset, because the C library keeps the zone it
    // last read until tzset is called again.
    void TearDown() override {
        if (m_hadTz)
            setenv("TZ", m_oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // Takes a POSIX TZ rule and makes the library read it at once.
    static void UseZone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    bool m_hadTz = false;
    std::string m_oldTz;
};

using LocalBiasTest = ZoneTest;

// The bias is in minutes and is added to local time to get UTC. In POSIX TZ the offset sign is
// inverted, so "XXX-1" (one hour east) gives -60, and "XXX5" gives +300.
TEST_F(LocalBiasTest, FixedZones) {
    const struct {
        const char* tz;
        int bias;
    } cases[] = {{"UTC0", 0}, {"XXX-1", -60}, {"XXX5", 300}, {"XXX-5:30", -330}};
    for (const auto& c : cases) {
        UseZone(c.tz);
        EXPECT_EQ(GetLocalBias(), c.bias) << c.tz;
    }
}

// The expectation is taken from localtime_r at the same moment, so the test holds on whichever day
// it runs.
TEST_F(LocalBiasTest, DaylightSavingInForceNow) {
    // A zone with daylight time all year round except a single day: daylight is in force now
    // (unless today is that day), so the bias is one hour less than the standard one.
    UseZone("STD-1DST,J1/0,J365/24");
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    EXPECT_EQ(GetLocalBias(), local.tm_isdst > 0 ? -120 : -60);
}

// ---------------------------------------------------------------------------------------------
// Slash converters

TEST(Slashes, Convert) {
    // Every separator is turned, whether it already had the target form or not. Empty and
    // separator-free texts come back unchanged.
    EXPECT_EQ(ToBackslashes(QStringLiteral("/a/b\\c/")), QStringLiteral("\\a\\b\\c\\"));
    EXPECT_EQ(ToForwardSlashes(QStringLiteral("\\a\\b/c\\")), QStringLiteral("/a/b/c/"));
    EXPECT_EQ(ToBackslashes(QString()), QString());
    EXPECT_EQ(ToForwardSlashes(QStringLiteral("plain")), QStringLiteral("plain"));
}

// Paths already resolved come back as they are; the others lose their empty, "." and ".."
// segments, never climb above the root, and keep a trailing "/".
TEST(Slashes, ResolveDotSegments) {
    // Note "/../../etc/passwd": the ".." segments stop at the root, so the path stays inside it.
    // Names that merely begin with dots, such as ".hidden", "..x" and "...", are ordinary
    // segments.
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"", "/"},
        {"/", "/"},
        {"a/b", "/a/b"},
        {"/a", "/a"},
        {"/a/", "/a/"},
        {"/a/b/c.txt", "/a/b/c.txt"},
        {"/.hidden", "/.hidden"},
        {"/..x", "/..x"},
        {"/a/.../b", "/a/.../b"},
        {"//a", "/a"},
        {"/a//b", "/a/b"},
        {"/a/b//", "/a/b/"},
        {"/./a", "/a"},
        {"/a/.", "/a"},
        {"/a/./", "/a/"},
        {"/a/..", "/"},
        {"/a/../b", "/b"},
        {"/..", "/"},
        {"/../", "/"},
        {"/../../etc/passwd", "/etc/passwd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveDotSegments(QString::fromLatin1(c.path)), QLatin1String(c.expected))
            << c.path;
}

// ---------------------------------------------------------------------------------------------
// Time-stamp texts

constexpr double Feb29of2024 = 45351; // TDateTime of 2024-02-29

// Converts a clock time to a fraction of a day, because TDateTime counts days. For example,
// Clock(12, 0, 0, 0) = 43200000 / 86400000 = 0.5.
double Clock(int h, int m, int s, int ms) {
    return (((h * 60 + m) * 60 + s) * 1000.0 + ms) / 86400000.0;
}

// The result is 0 when the text is not shaped like a stamp: the wrong length, non-digits, or a
// month outside 1..12 or a day outside 1..31. It is -1 when the shape is right but the date or
// time does not exist. An optional "." plus one to three digits adds milliseconds. 45292 is
// 2024-01-01, 59 days before Feb29of2024.
TEST(TimeStamps, ParseTimeStamp) {
    const struct {
        const char* text;
        double expected;
    } cases[] = {
        {"20240229235959", Feb29of2024 + Clock(23, 59, 59, 0)},
        {"20230229000000", -1}, // no such date
        {"20240431120000", -1}, //
        {"20241301000000", 0},  // month out of range: not a time stamp
        {"20240132000000", 0},  // day out of range
        {"20240100000000", 0},  //
        {"2024022923595", 0},   // 13 characters
        {"00000101000000", -1}, // year 0
        {"20240229240000", -1}, // no such time
        {"20240229236000", -1}, //
        {"20240229235960", -1}, //
        {"2024ab29000000", 0},  // not digits
        {"20240229.00000", 0},  //
        {"20240101000000.5", 45292 + Clock(0, 0, 0, 500)},
        {"20240101000000.25", 45292 + Clock(0, 0, 0, 250)},
        {"20240101000000.125", 45292 + Clock(0, 0, 0, 125)},
        {"20240101000000.", 45292},     // empty fraction
        {"20240101000000x5", 45292},    // no "." at 15: no milliseconds
        {"20240101000000.1234", 45292}, // too long for a fraction
        {"18991230000000", 0.0},        // the epoch itself
        {"19700101000001", 25569 + Clock(0, 0, 1, 0)},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(ParseTimeStamp(QString::fromLatin1(c.text)), c.expected, 1e-9) << c.text;
}

// Texts are yyyymmddhhnnss.zzz in UTC, and the loop checks that parsing and formatting round-trip
// from year 1 to year 9999.
TEST(TimeStamps, FormatUtcStampAndPadding) {
    EXPECT_EQ(FormatUtcStamp(Feb29of2024 + Clock(23, 59, 59, 0)),
              QStringLiteral("20240229235959.000"));
    EXPECT_EQ(FormatUtcStamp(45292 + Clock(1, 2, 3, 45)), QStringLiteral("20240101010203.045"));
    EXPECT_EQ(FormatUtcStamp(25569), QStringLiteral("19700101000000.000"));
    // The last millisecond of a day does not round into the next one.
    EXPECT_EQ(FormatUtcStamp(45292 + Clock(23, 59, 59, 999)), QStringLiteral("20240101235959.999"));
    for (const char* stamp : {"20240229235959.000", "00010101000000.001", "99991231235959.999"}) {
        EXPECT_EQ(FormatUtcStamp(ParseTimeStamp(QString::fromLatin1(stamp))),
                  QString::fromLatin1(stamp));
    }
    // ZeroPadNumber uses only the low 16 bits as an unsigned value, and its width is a minimum.
    // 0x10005 becomes 5, shown as "05", and -1 becomes 65535.
    EXPECT_EQ(ZeroPadNumber(7, 3), QStringLiteral("007"));
    EXPECT_EQ(ZeroPadNumber(2024, 2), QStringLiteral("2024"));
    EXPECT_EQ(ZeroPadNumber(0x10005, 2), QStringLiteral("05")); // low 16 bits only
    EXPECT_EQ(ZeroPadNumber(-1, 1), QStringLiteral("65535"));
}

// File times count 100-ns units from 1601-01-01, and a day is 864000000000 units. The 1970 epoch
// therefore maps to day 25569, and half a day past it to 25569.5.
TEST(TimeStamps, FileTimeToUtc) {
    EXPECT_DOUBLE_EQ(FileTimeToUtc(116444736000000000ull), 25569.0); // 1970-01-01
    EXPECT_DOUBLE_EQ(FileTimeToUtc(0), -109205.0);                   // 1601-01-01
    EXPECT_DOUBLE_EQ(FileTimeToUtc(116444736000000000ull + 864000000000ull / 2), 25569.5);
}

// Below 1024 the count is shown in plain bytes. Above that, it is scaled by 1024 to K, M or G with
// three significant digits (1,00 / 10,0 / 100) and whole numbers beyond. G is the top unit, so
// 5000G stays as it is. 1048575 shows as 1024K, not 1,00M.
TEST(TimeStamps, FormatSizeText) {
    const struct {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0"},
        {1023, "1023"},
        {1024, "1,00K"},
        {1536, "1,50K"},
        {10240, "10,0K"},
        {102400, "100K"},
        {1048575, "1024K"},
        {1048576, "1,00M"},
        {10485760, "10,0M"},
        {104857600, "100M"},
        {int64_t{1} << 30, "1,00G"},
        {int64_t{10} << 30, "10,0G"},
        {int64_t{100} << 30, "100G"},
        {int64_t{5000} << 30, "5000G"},
    };
    // The decimal separator is global platform state, so it is saved here and restored at the end.
    const QChar old = platform::DecimalSeparator();
    platform::SetDecimalSeparator(QLatin1Char(','));
    for (const auto& c : cases)
        EXPECT_EQ(FormatSizeText(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
    platform::SetDecimalSeparator(QLatin1Char('.'));
    EXPECT_EQ(FormatSizeText(1024), QStringLiteral("1.00K"));
    platform::SetDecimalSeparator(old);
}

// ---------------------------------------------------------------------------------------------
// Files in a temporary folder

class FileTimeTest : public ZoneTest {
protected:
    // Every test starts with a five-byte "hello" file in its own temporary folder.
    void SetUp() override {
        ZoneTest::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("f.txt"));
        WriteFile(m_file, "hello");
    }
    // A failed stat is recorded as a test failure, and the zeroed record is still returned.
    struct stat Stat() const {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(m_file).constData(), &st), 0);
        return st;
    }
    QTemporaryDir m_dir;
    QString m_file;
};

// Setting the modified time keeps milliseconds, which show as tv_nsec 250000000, and leaves the
// access time as it was.
TEST_F(FileTimeTest, UtcRoundTripKeepsAccessTime) {
    const int64_t atimeBefore = Stat().st_atime;
    ASSERT_TRUE(SetFileModifiedUtc(m_file, ParseTimeStamp(QStringLiteral("20240131123000.250"))));
    EXPECT_EQ(FileUtcStampText(m_file), QStringLiteral("20240131123000.250"));
    const struct stat st = Stat();
    EXPECT_EQ(st.st_mtime, 1706704200); // 2024-01-31 12:30:00 UTC
    EXPECT_EQ(st.st_mtim.tv_nsec, 250000000);
    EXPECT_EQ(st.st_atime, atimeBefore);
}

TEST_F(FileTimeTest, LocalTimeUsesTheRulesOfItsOwnDate) {
    // CET/CEST rules: the UTC offset is taken from each stamp's own date, so January 12:30 becomes
    // 11:30 UTC and July 12:00 becomes 10:00 UTC.
    UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
    // Winter: one hour east of UTC; summer: two hours, whatever season it is now.
    ASSERT_TRUE(SetFileModifiedLocal(m_file, ParseTimeStamp(QStringLiteral("20240131123000"))));
    EXPECT_EQ(FileUtcStampText(m_file), QStringLiteral("20240131113000.000"));
    ASSERT_TRUE(SetFileModifiedLocal(m_file, ParseTimeStamp(QStringLiteral("20240715120000"))));
    EXPECT_EQ(FileUtcStampText(m_file), QStringLiteral("20240715100000.000"));
}

// Unlike SetFileModifiedLocal, LocalToUtc adds the current bias, in minutes / 1440 of a day, to
// every value.
TEST_F(FileTimeTest, LocalToUtcAddsTheBiasNow) {
    UseZone("XXX-1");
    EXPECT_NEAR(LocalToUtc(45292.5), 45292.5 - 60 / 1440.0, 1e-12);
    UseZone("XXX5");
    EXPECT_NEAR(LocalToUtc(45292.5), 45292.5 + 300 / 1440.0, 1e-12);
}

// Reads of a missing or empty path give an empty text, and sets on them give false without
// creating the file. A NaN or far-out day count is refused. A directory stamp is 18 characters: 14
// digits, ".", and 3 for milliseconds.
TEST_F(FileTimeTest, FailuresAndDirectories) {
    const QString missing = m_dir.filePath(QStringLiteral("missing"));
    EXPECT_EQ(FileUtcStampText(missing), QString());
    EXPECT_EQ(FileUtcStampText(QString()), QString());
    EXPECT_FALSE(SetFileModifiedUtc(missing, 45292));
    EXPECT_FALSE(SetFileModifiedLocal(missing, 45292));
    EXPECT_FALSE(QFile::exists(missing)); // not created by the attempt
    EXPECT_FALSE(SetFileModifiedUtc(m_file, std::nan("")));
    EXPECT_FALSE(SetFileModifiedUtc(m_file, 1e9));
    // A directory's own time is readable, with or without the trailing "/".
    EXPECT_EQ(FileUtcStampText(m_dir.path()).size(), 18);
    EXPECT_EQ(FileUtcStampText(m_dir.path() + QLatin1Char('/')), FileUtcStampText(m_dir.path()));
    // A file without write access keeps its time.
    if (geteuid() != 0) {
        const QString before = FileUtcStampText(m_file);
        ASSERT_EQ(::chmod(QFile::encodeName(m_file).constData(), 0444), 0);
        EXPECT_FALSE(SetFileModifiedUtc(m_file, 45292));
        EXPECT_EQ(FileUtcStampText(m_file), before);
    }
}

TEST_F(FileTimeTest, SetTimeOnFifoDoesNotBlock) {
    const QString fifo = m_dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // mkfifo made a FIFO with no reader or writer, and the call must still return false rather
    // than wait.
    EXPECT_FALSE(SetFileModifiedUtc(fifo, 45292)); // no reader: refused at once
}

TEST_F(FileTimeTest, SizesAndFreeSpace) {
    // A directory reports size 0, and a missing path reports -1.
    EXPECT_EQ(FindFileSize(m_file), 5);
    EXPECT_EQ(FindFileSize(m_dir.filePath(QStringLiteral("missing"))), -1);
    EXPECT_EQ(FindFileSize(m_dir.path()), 0);
    ASSERT_TRUE(SetFileModifiedUtc(m_file, ParseTimeStamp(QStringLiteral("20240131123000"))));
    int64_t size = 0;
    platform::TDateTime utc = 0;
    ASSERT_TRUE(FindFileSizeTime(m_file, size, utc));
    EXPECT_EQ(size, 5);
    EXPECT_EQ(FormatUtcStamp(utc), QStringLiteral("20240131123000.000"));
    // On failure, FindFileSizeTime also sets size to -1.
    EXPECT_FALSE(FindFileSizeTime(m_dir.filePath(QStringLiteral("missing")), size, utc));
    EXPECT_EQ(size, -1);

    // A path to a file gives the free space of its file system, and a path under a missing folder
    // gives -1.
    EXPECT_GT(GetFreeBytes(m_dir.path()), 0);
    EXPECT_GT(GetFreeBytes(m_file), 0);
    EXPECT_EQ(GetFreeBytes(m_dir.filePath(QStringLiteral("missing/x"))), -1);
}

// ---------------------------------------------------------------------------------------------
// Checksums

class ChecksumTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString Make(const char* name, const QByteArray& data) {
        const QString path = m_dir.filePath(QString::fromLatin1(name));
        WriteFile(path, data);
        return path;
    }
    QTemporaryDir m_dir;
};

// A null md5 means the range must give the same result as the whole file. Start and end are byte
// offsets with end exclusive, and an end of 0 means the file's end. "123456789" is bytes 2..10 and
// gives the standard CRC-32 check value CBF43926.
TEST_F(ChecksumTest, KnownDigestsAndRanges) {
    const QString empty = Make("empty", QByteArray());
    const QString digits = Make("digits", "xx123456789yy"); // 13 bytes
    const QString fox = Make("fox", "The quick brown fox jumps over the lazy dog");
    const struct {
        QString path;
        int64_t start, end;
        const char* md5;
        const char* crc;
    } cases[] = {
        {empty, 0, 0, "D41D8CD98F00B204E9800998ECF8427E", "00000000"},
        {fox, 0, 0, "9E107D9D372BB6826BD81D3542A419D6", "414FA339"},
        {digits, 2, 11, "25F9E794323B453885F5181F1B624D0B", "CBF43926"}, // "123456789"
        {digits, 0, 3, "4DA803F3B74759F34EFAF739B844E335", nullptr},     // "xx1"
        // A start at or beyond the size counts as 0, an end beyond it as the size.
        {digits, 13, 0, nullptr, nullptr},
        {digits, 500, 0, nullptr, nullptr},
        {digits, 0, 500, nullptr, nullptr},
        // A start at or beyond the end feeds nothing.
        {digits, 5, 5, "D41D8CD98F00B204E9800998ECF8427E", "00000000"},
        {digits, 9, 4, "D41D8CD98F00B204E9800998ECF8427E", "00000000"},
    };
    const QString wholeMd5 = FileMd5Text(digits, 0, nullptr, nullptr, 0, 0);
    const QString wholeCrc = FileCrc32Text(digits, 0, nullptr, nullptr, 0, 0);
    EXPECT_EQ(
        wholeMd5,
        QString::fromLatin1(
            QCryptographicHash::hash("xx123456789yy", QCryptographicHash::Md5).toHex().toUpper()));
    for (const auto& c : cases) {
        const std::string label =
            c.path.toStdString() + " " + std::to_string(c.start) + ".." + std::to_string(c.end);
        EXPECT_EQ(FileMd5Text(c.path, 0, nullptr, nullptr, c.start, c.end),
                  c.md5 ? QString::fromLatin1(c.md5) : wholeMd5)
            << label;
        // CRC is compared only on rows that give one, or that expect the whole-file result.
        if (c.crc || !c.md5) {
            EXPECT_EQ(FileCrc32Text(c.path, 0, nullptr, nullptr, c.start, c.end),
                      c.crc ? QString::fromLatin1(c.crc) : wholeCrc)
                << label;
        }
    }
}

// Reads go in 102400-byte blocks, and progress is called after each full block with the file
// position it reached. The 250000-byte file gives 102400 and 204800, and its last 45200 bytes are
// not reported. Setting cancel makes the call return an empty text.
TEST_F(ChecksumTest, BlocksCallbackAndCancel) {
    QByteArray data(250000, '\0');
    for (int i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 1000);
    const QString path = Make("big", data);
    struct TSeen {
        std::vector<int64_t> positions;
        int cancelAt = -1;
    } seen;
    const TMD5Progress progress = [](void* obj, int64_t count, bool& cancel) {
        auto* s = static_cast<TSeen*>(obj);
        s->positions.push_back(count);
        cancel = static_cast<int>(s->positions.size()) == s->cancelAt;
    };
    EXPECT_EQ(FileMd5Text(path, 0, progress, &seen, 0, 0),
              QString::fromLatin1(
                  QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex().toUpper()));
    EXPECT_EQ(seen.positions, (std::vector<int64_t>{102400, 204800})); // full blocks only

    // A range: the callback reports file positions.
    seen.positions.clear();
    EXPECT_EQ(FileMd5Text(path, 0, progress, &seen, 1000, 210000),
              QString::fromLatin1(
                  QCryptographicHash::hash(data.mid(1000, 209000), QCryptographicHash::Md5)
                      .toHex()
                      .toUpper()));
    // The range starts at 1000, so positions run 1000 + 102400 and 1000 + 204800. The remaining
    // 4200 bytes up to 210000 are not reported.
    EXPECT_EQ(seen.positions, (std::vector<int64_t>{103400, 205800}));

    seen.positions.clear();
    seen.cancelAt = 2;
    // The cancel at the second call stops CRC after exactly two reports.
    EXPECT_EQ(FileCrc32Text(path, 0, progress, &seen, 0, 0), QString());
    EXPECT_EQ(seen.positions.size(), 2u);
    seen.positions.clear();
    seen.cancelAt = 1;
    EXPECT_EQ(FileMd5Text(path, 0, progress, &seen, 0, 0), QString());
}

// A missing file, a directory or a FIFO raises platform::Exception, and the message names the path
// that failed.
TEST_F(ChecksumTest, UnreadablePathsRaise) {
    const QString missing = m_dir.filePath(QStringLiteral("missing"));
    EXPECT_THROW(FileMd5Text(missing, 0, nullptr, nullptr, 0, 0), platform::Exception);
    EXPECT_THROW(FileCrc32Text(m_dir.path(), 0, nullptr, nullptr, 0, 0), platform::Exception);
    // A FIFO is refused at once instead of waiting for a writer.
    const QString fifo = m_dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_THROW(FileMd5Text(fifo, 0, nullptr, nullptr, 0, 0), platform::Exception);
    try {
        FileMd5Text(missing, 0, nullptr, nullptr, 0, 0);
    } catch (const platform::Exception& e) {
        EXPECT_TRUE(e.Message().contains(missing)) << e.Message().toStdString();
    }
}

// ---------------------------------------------------------------------------------------------
// Directory scan

class ScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // m_root always ends in "/", so masks and relative names are appended directly.
        m_root = m_dir.path() + QLatin1Char('/');
    }
    void File(const char* rel, const QByteArray& data = "x") {
        WriteFile(m_root + QString::fromUtf8(rel), data);
    }
    void Dir(const char* rel) { ASSERT_TRUE(QDir().mkpath(m_root + QString::fromUtf8(rel))); }
    void Link(const char* target, const char* rel) {
        ASSERT_EQ(::symlink(target, QFile::encodeName(m_root + QString::fromUtf8(rel)).constData()),
                  0);
    }
    // Names as a listing shows them: sub-directory path + name.
    static std::vector<std::string> Names(const TFtpFileRecList& list) {
        std::vector<std::string> out;
        for (const TFtpFileRec* r : list)
            out.push_back((r->FrSubDirs + r->FrSearchRec.Name).toStdString());
        return out;
    }
    // Scans m_root + mask, filling m_list and m_recs, which each call replaces. It returns the
    // count found, or -1 when cancelled.
    int Scan(const QString& mask, bool recurse, bool hidden, const TMD5Progress& progress = {},
             void* obj = nullptr) {
        return CollectDirEntries(m_root + mask, recurse, hidden, progress, obj, m_list, m_recs);
    }
    QTemporaryDir m_dir;
    QString m_root;
    TFtpFileRecList m_list;
    TFtpFileRecs m_recs;
};

using NameList = std::vector<std::string>;

TEST_F(ScanTest, RecursiveAndFlatOrder) {
    File("b", "bbb");
    File("a");
    Dir("s");
    File("s/c");
    // A recursive scan lists only files: directories, "." and ".." do not appear. The root's files
    // come first.
    ASSERT_EQ(Scan(QStringLiteral("*.*"), true, false), 3);
    EXPECT_EQ(Names(m_list), (NameList{"/a", "/b", "/s/c"}));
    const TFtpFileRec& c = *m_list[2];
    EXPECT_EQ(c.FrSubDirs, QStringLiteral("/s/"));
    EXPECT_EQ(c.FrDirLevel, 1);
    // FrDirBaseLen is the root path's length without its trailing "/".
    EXPECT_EQ(c.FrDirBaseLen, m_root.size() - 1);
    EXPECT_EQ(c.FrFullName, m_root + QStringLiteral("s/c"));
    EXPECT_EQ(m_list[0]->FrDirLevel, 0);
    EXPECT_EQ(m_list[1]->FrSearchRec.Size, 3);

    // A flat scan lists directories too, including "." and "..", which gives five entries.
    ASSERT_EQ(Scan(QString(), false, false), 5); // empty mask = "*.*"
    EXPECT_EQ(Names(m_list), (NameList{"/.", "/..", "/a", "/b", "/s"}));
    const TFtpSearchRec& s = m_list[4]->FrSearchRec;
    EXPECT_TRUE(s.Attr & TFtpSearchRec::faDirectory);
    EXPECT_EQ(s.Size, 0);
    EXPECT_FALSE(m_list[0]->FrSearchRec.Attr & TFtpSearchRec::faHidden); // "." is not hidden
}

// Five segments of 61 characters plus "/" make a path of over 300 characters below the root. It
// must come back whole, at level 5.
TEST_F(ScanTest, DeepPathsStayWhole) {
    const std::string part(60, 'd');
    std::string rel;
    for (int i = 0; i < 5; ++i) rel += part + std::to_string(i) + "/";
    Dir(rel.c_str());
    File((rel + "leaf").c_str());
    ASSERT_EQ(Scan(QStringLiteral("*"), true, false), 1);
    EXPECT_EQ(Names(m_list), (NameList{"/" + rel + "leaf"}));
    EXPECT_EQ(m_list[0]->FrDirLevel, 5);
}

// Folding is consistent with upper case: "_" (0x5F) follows "Z" (0x5A) but precedes "a" (0x61).
TEST_F(ScanTest, SortOrder) {
    // Files of a directory come before its sub-directories' contents; only a-z are folded,
    // so "_" sorts after all letters.
    File("zeta");
    File("_u");
    File("B");
    File("a");
    File("b2");
    Dir("Alpha");
    File("Alpha/x");
    Dir("alpha2");
    File("alpha2/y");
    ASSERT_EQ(Scan(QStringLiteral("*"), true, false), 7);
    EXPECT_EQ(Names(m_list),
              (NameList{"/a", "/B", "/b2", "/zeta", "/_u", "/Alpha/x", "/alpha2/y"}));
}

TEST_F(ScanTest, SortPastSharedBeginningsAndBareNamesAlike) {
    // Names that agree in their first eight or sixteen key bytes, are beginnings of each other,
    // or hold letters outside ASCII (keys of two bytes per unit, one of them zero): the order is
    // the one the entry comparison gives, with and without status records, flat and recursive.
    // The folder "ascii" holds only ASCII names (keys of one byte per unit).
    for (const char* name :
         {"abcdefgh", "abcdefg", "abcdefghi", "ABCDEFGH_", "abcdefgha", "ab", "a", "\xc3\xa9", "e",
          "\xc3\xa9"
          "a",
          "abcdefg\xc3\xa9", "\xc4\x80", "abcdefgh0", "sub0"})
        File(name);
    Dir("sub");
    File("sub/abcdefghz");
    File("sub/abcdefgh");
    Dir("ascii");
    for (const char* name :
         {"abcdefghijklmnop", "abcdefghijklmnopq", "ABCDEFGHIJKLMNOP_", "abcdefghijklmnopa",
          "abcdefghijklmno", "abcdefghijklmnopz0", "abcdefghijklmnoq", "b", "abcdefghijklmnoP0"})
        File((std::string("ascii/") + name).c_str());
    for (const QString& folder : {QString(), QStringLiteral("ascii/")}) {
        for (const bool recurse : {false, true}) {
            const int full = Scan(folder + QStringLiteral("*"), recurse, false);
            ASSERT_GT(full, 8);
            const NameList fullNames = Names(m_list);
            // Each neighbour must compare strictly less, so no two entries compare equal.
            for (size_t i = 1; i < m_list.size(); ++i)
                EXPECT_LT(CompareEntries(*m_list[i - 1], *m_list[i]), 0)
                    << fullNames[i - 1] << " / " << fullNames[i];
            // The final true selects the scan without status records. Count and order must match
            // the full scan.
            ASSERT_EQ(CollectDirEntries(m_root + folder + QStringLiteral("*"), recurse, false, {},
                                        nullptr, m_list, m_recs, true),
                      full);
            EXPECT_EQ(Names(m_list), fullNames) << "recurse " << recurse;
        }
    }
}

TEST_F(ScanTest, HiddenEntries) {
    File("a");
    File(".h");
    Dir(".hd");
    File(".hd/x");
    // Without the hidden flag, every dot name is left out, and ".hd" is not entered. With it, ".h"
    // sorts before "a", and ".hd/x" follows the root's files.
    ASSERT_EQ(Scan(QStringLiteral("*.*"), true, false), 1);
    ASSERT_EQ(Scan(QStringLiteral("*.*"), true, true), 3);
    EXPECT_EQ(Names(m_list), (NameList{"/.h", "/a", "/.hd/x"}));
    EXPECT_TRUE(m_list[0]->FrSearchRec.Attr & TFtpSearchRec::faHidden);
}

// Links appear as entries but are never followed. "link" is not entered, so "/s/c" appears once,
// and "s/up" and "root" bring no loop or outside content.
TEST_F(ScanTest, SymlinksAreNeverEntered) {
    File("a");
    Dir("s");
    File("s/c");
    Link("s", "link");    // to a sub-directory
    Link("..", "s/up");   // to its parent: a loop if it were followed
    Link("/", "root");    // outside the tree
    Link("a", "f.lnk");   // to a file
    Link("gone", "dead"); // dangling
    ASSERT_EQ(Scan(QStringLiteral("*.*"), true, false), 7);
    EXPECT_EQ(Names(m_list),
              (NameList{"/a", "/dead", "/f.lnk", "/link", "/root", "/s/c", "/s/up"}));
    const auto attr = [&](int i) { return m_list[i]->FrSearchRec.Attr; };
    // A link to a directory carries both faDirectory and faSymLink, while a link to a file carries
    // only faSymLink.
    EXPECT_EQ(attr(3) & (TFtpSearchRec::faDirectory | TFtpSearchRec::faSymLink),
              TFtpSearchRec::faDirectory | TFtpSearchRec::faSymLink);
    EXPECT_EQ(attr(2) & (TFtpSearchRec::faDirectory | TFtpSearchRec::faSymLink),
              TFtpSearchRec::faSymLink);
    EXPECT_EQ(m_list[2]->FrSearchRec.Size, 1); // the size of the file it points to
    // A dangling link has no target to be a directory.
    EXPECT_FALSE(attr(1) & TFtpSearchRec::faDirectory);
}

TEST_F(ScanTest, Masks) {
    File("one.txt");
    File("two.dat");
    File("x.TXT");
    File("noext");
    Dir("d.txt");
    File("d.txt/e.txt");
    File("d.txt/f.dat");
    Dir("plain");
    File("plain/g.txt");
    File("a[1].txt");
    ASSERT_EQ(Scan(QStringLiteral("*.txt"), true, false), 3);
    EXPECT_EQ(Names(m_list), (NameList{"/a[1].txt", "/one.txt", "/d.txt/e.txt"}));
    ASSERT_EQ(Scan(QStringLiteral("???.*"), false, false), 2);
    EXPECT_EQ(Names(m_list), (NameList{"/one.txt", "/two.dat"}));
    ASSERT_EQ(Scan(QStringLiteral("a[1].txt"), false, false), 1);
    // ".", "..", six files and the folders "d.txt" and "plain" make nine.
    ASSERT_EQ(Scan(QStringLiteral("*.*"), false, false), 9); // "*.*" matches "noext" too
}

TEST_F(ScanTest, CancelAndMissingFolders) {
    File("a");
    Dir("s");
    File("s/c");
    File("z");
    struct TState {
        std::vector<int64_t> counts;
        int cancelAt;
    } state{{}, 1};
    const TMD5Progress progress = [](void* obj, int64_t count, bool& cancel) {
        auto* s = static_cast<TState*>(obj);
        s->counts.push_back(count);
        cancel = static_cast<int>(s->counts.size()) == s->cancelAt;
    };
    // A cancel at the first progress call fails the whole scan: -1, with both lists emptied.
    EXPECT_EQ(Scan(QStringLiteral("*.*"), true, false, progress, &state), -1);
    EXPECT_TRUE(m_list.empty());
    EXPECT_TRUE(m_recs.empty());

    // A stop below the first level shortens the list instead of failing it.
    state = TState{{}, 2};
    const int found = Scan(QStringLiteral("*.*"), true, false, progress, &state);
    EXPECT_GE(found, 0);
    EXPECT_LT(found, 3);
    EXPECT_EQ(state.counts.size(), 2u);
    EXPECT_EQ(m_list.size(), static_cast<size_t>(found));

    // Never cancelled: progress runs twice, once for the root and once for "s".
    state = TState{{}, 0};
    ASSERT_EQ(Scan(QStringLiteral("*.*"), true, false, progress, &state), 3);
    EXPECT_EQ(state.counts.size(), 2u); // once per directory level

    // A missing folder is not an error: it yields zero entries.
    EXPECT_EQ(CollectDirEntries(m_root + QStringLiteral("missing/*.*"), true, false, {}, nullptr,
                                m_list, m_recs),
              0);
}

// The chain holds 12 files and "wide" holds 30. MaxDepth 12 therefore fits the chain, and 11 or
// less reports lrDepth. An entry bound of 20 or 3 is passed by 42 files or by the four flat
// entries.
TEST_F(ScanTest, BoundsOfDepthAndSize) {
    // A chain twelve levels deep with a file at every level, and a wide folder.
    std::string rel;
    for (int i = 0; i < 12; ++i) {
        rel += "d/";
        Dir(rel.c_str());
        File((rel + "f").c_str());
    }
    Dir("wide");
    for (int i = 0; i < 30; ++i) File(("wide/w" + std::to_string(i)).c_str());
    // (recursive, depth bound, entry bound, what the scan must say)
    struct TCase {
        bool recurse;
        int depth;
        int64_t entries;
        TDirScanLimits::TReached reached;
    };
    const TCase cases[] = {
        {true, 12, 1000, TDirScanLimits::lrNone}, {true, 11, 1000, TDirScanLimits::lrDepth},
        {true, 3, 1000, TDirScanLimits::lrDepth}, {true, 100, 20, TDirScanLimits::lrEntries},
        {false, 0, 1000, TDirScanLimits::lrNone}, {false, 0, 3, TDirScanLimits::lrEntries},
    };
    for (const TCase& c : cases) {
        TDirScanLimits limits;
        limits.MaxDepth = c.depth;
        limits.MaxEntries = c.entries;
        const int n = CollectDirEntries(m_root + QStringLiteral("*"), c.recurse, false, {}, nullptr,
                                        m_list, m_recs, false, &limits);
        EXPECT_EQ(limits.Reached, c.reached) << c.depth << " " << c.entries;
        if (c.reached == TDirScanLimits::lrNone) {
            EXPECT_EQ(n, c.recurse ? 12 + 30 : 4) << c.depth; // ".", "..", "d", "wide"
        } else {
            EXPECT_GE(n, 0); // what was found, for the caller to refuse
            // After a bound is hit, m_recs never holds more records than MaxEntries.
            EXPECT_LE(static_cast<int64_t>(m_recs.size()), c.entries);
        }
    }
}

TEST_F(ScanTest, OneFolderOpenAtATimeAtAnyDepth) {
    std::string rel;
    for (int i = 0; i < 60; ++i) rel += "n/";
    Dir(rel.c_str());
    File((rel + "leaf").c_str());
    // Open descriptors are counted through Linux's /proc/self/fd, sampled at each progress call 60
    // levels down. The scan must stay within three more than the count taken before.
    auto openFds = [] { return QDir(QStringLiteral("/proc/self/fd")).count(); };
    struct TState {
        std::function<qsizetype()> count;
        qsizetype most = 0;
    } state{openFds, 0};
    const qsizetype before = openFds();
    const TMD5Progress progress = [](void* obj, int64_t, bool&) {
        auto* s = static_cast<TState*>(obj);
        s->most = std::max(s->most, s->count());
    };
    ASSERT_EQ(Scan(QStringLiteral("*"), true, false, progress, &state), 1);
    EXPECT_EQ(Names(m_list), (NameList{"/" + rel + "leaf"}));
    EXPECT_LE(state.most - before, 3); // the scanned folder and the one being read
}

TEST_F(ScanTest, UnreadableSubFolderIsSkipped) {
    OSTREL_RUN_AS_ORDINARY_USER(); // root reads every folder
    File("a");
    Dir("locked");
    File("locked/secret");
    File("z");
    // Mode 0 makes "locked" unreadable. It is skipped silently, and the scan still counts the
    // other two files.
    ASSERT_EQ(::chmod(QFile::encodeName(m_root + QStringLiteral("locked")).constData(), 0), 0);
    EXPECT_EQ(Scan(QStringLiteral("*.*"), true, false), 2);
    EXPECT_EQ(Names(m_list), (NameList{"/a", "/z"}));
    ::chmod(QFile::encodeName(m_root + QStringLiteral("locked")).constData(), 0700);
}

// Mode 0444 maps to faReadOnly. LastWriteTime is in file-time units, so FileTimeToUtc brings it
// back to the stamp that was set. Mode can be tested with S_ISREG.
TEST_F(ScanTest, AttributesAndTimes) {
    File("ro");
    ASSERT_EQ(::chmod(QFile::encodeName(m_root + QStringLiteral("ro")).constData(), 0444), 0);
    ASSERT_TRUE(
        SetFileModifiedUtc(m_root + QStringLiteral("ro"), ParseTimeStamp("20240131123000")));
    ASSERT_EQ(Scan(QStringLiteral("ro"), false, false), 1);
    const TFtpSearchRec& r = m_list[0]->FrSearchRec;
    EXPECT_TRUE(r.Attr & TFtpSearchRec::faReadOnly);
    EXPECT_EQ(FormatUtcStamp(FileTimeToUtc(r.LastWriteTime)), QStringLiteral("20240131123000.000"));
    EXPECT_NE(r.CreationTime, 0u);
    EXPECT_TRUE(S_ISREG(r.Mode));
}

} // namespace
