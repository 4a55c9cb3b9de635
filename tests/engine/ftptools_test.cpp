#include "engine/ftptools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Ticks

std::atomic<uint32_t> g_fakeNow{1000};
uint32_t FakeNow() {
    return g_fakeNow.load();
}

class TickTest : public ::testing::Test {
protected:
    void SetUp() override { SetTickSource(&FakeNow); }
    void TearDown() override {
        SetTickSource(nullptr);
        SetTickOffset(0);
    }
    static void SetNow(uint32_t now) { g_fakeNow.store(now); }
};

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
    SetTickOffset(0xFFFFFFFFu - 50); // 100 + offset wraps to 49
    EXPECT_EQ(GetTick(), 49u);
    SetTickOffset(0xFFFFFFFFu - 100); // lands on 0xFFFFFFFF + 1 = 0 -> shown as 1
    EXPECT_EQ(GetTick(), 1u);
}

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
        if (c.expected != TickNever) {
            EXPECT_EQ(TickDiff(c.tick, AddTicks(c.tick, c.ms)), c.ms);
        }
    }
}

TEST_F(TickTest, TargetTickSecs) {
    SetNow(5000);
    EXPECT_EQ(TargetTickSecs(-1), TickAtOnce);
    EXPECT_EQ(TargetTickSecs(0), 5000u);
    EXPECT_EQ(TargetTickSecs(10), 15000u);
    SetNow(0xFFFFFF00u);
    EXPECT_EQ(TargetTickSecs(1), 1000u - 0xFFu);
    // Landing on 0xFFFFFFFF must not produce "never".
    SetNow(0xFFFFFFFFu - 1000);
    EXPECT_NE(TargetTickSecs(1), TickNever);
    EXPECT_TRUE(TargetReached(TargetTickSecs(1)) == false);
    SetNow(5); // the clock after the wrap
    EXPECT_TRUE(TargetReached(TargetTickSecs(0)));
}

TEST_F(TickTest, HugeSecondsStayWithinHalfTheRange) {
    SetNow(1000);
    const uint32_t target = TargetTickSecs(int64_t{1} << 40);
    EXPECT_EQ(TickDiff(1000, target), 0x7FFFFFFEu);
    EXPECT_FALSE(TargetReached(target));
}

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
    const uint32_t target = TargetTickSecs(2);
    EXPECT_FALSE(TargetReached(target));
    SetNow(0xFFFFFFFFu - 500);
    EXPECT_TRUE(TargetReached(target));
    SetNow(700); // the timer pass after the wrap still sees it as due
    EXPECT_TRUE(TargetReached(target));

    SetNow(0xFFFFFFFFu - 3000);
    const uint32_t later = TargetTickSecs(10); // lands past the wrap
    EXPECT_FALSE(TargetReached(later));
    SetNow(0xFFFFFFFEu);
    EXPECT_FALSE(TargetReached(later));
    SetNow(6998);
    EXPECT_FALSE(TargetReached(later));
    SetNow(7000);
    EXPECT_TRUE(TargetReached(later));
}

TEST(TickClock, RealClockAdvances) {
    const uint32_t start = GetTick();
    EXPECT_NE(start, TickAtOnce);
    EXPECT_NE(start, TickNever);
    EXPECT_LT(TicksSince(start), 60000u);
}

// ---------------------------------------------------------------------------------------------
// Scanners

TEST(Scanners, IsAlphaNum) {
    for (char16_t c : u"AZaz09") EXPECT_TRUE(c == 0 || IsAlphaNum(QChar(c))) << int(c);
    for (char16_t c : u" \t-_./@[`{\u00C4\u00E9\u0660")
        EXPECT_FALSE(IsAlphaNum(QChar(c))) << int(c);
}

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
    EXPECT_EQ(pos, 4); // stops on the blank
    pos = 1;
    const QString quoted = QStringLiteral("\"a b\"c");
    EXPECT_EQ(ScanArgument(quoted, pos), QStringLiteral("a b"));
    EXPECT_EQ(pos, 6); // behind the closing quote
    pos = 1;
    const QString blanks = QStringLiteral("   ");
    EXPECT_EQ(ScanArgument(blanks, pos), QString());
    EXPECT_EQ(pos, 4);
}

// ---------------------------------------------------------------------------------------------
// Time-zone bias

class LocalBiasTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        m_hadTz = tz != nullptr;
        if (m_hadTz) m_oldTz = tz;
    }
    void TearDown() override {
        if (m_hadTz)
            setenv("TZ", m_oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void UseZone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    bool m_hadTz = false;
    std::string m_oldTz;
};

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
    EXPECT_EQ(ToBackslashes(QStringLiteral("/a/b\\c/")), QStringLiteral("\\a\\b\\c\\"));
    EXPECT_EQ(ToForwardSlashes(QStringLiteral("\\a\\b/c\\")), QStringLiteral("/a/b/c/"));
    EXPECT_EQ(ToBackslashes(QString()), QString());
    EXPECT_EQ(ToForwardSlashes(QStringLiteral("plain")), QStringLiteral("plain"));
}

} // namespace
