// Number texts of the platform layer: floats, rounding and fixed texts, integers.

#include "platform/numtext.h"
#include "qt_print.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace platform;

// FloatToStr shows up to 15 significant digits with a comma. 1/3 gives fifteen 3s, and 2/3 rounds
// its last digit up to 7. 0.0001 stays fixed but 0.00001 turns to "1E-5", and 1e15, one digit past
// the fifteen of 123456789012345, turns to "1E15".
TEST(NumText, FloatToStrAndBack) {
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
        // Each text must read back to its value within a relative 1e-14, which the 15-digit texts
        // of 1/3 and 2/3 meet.
        EXPECT_NEAR(back, c.value, std::abs(c.value) * 1e-14) << c.text;
    }
    EXPECT_EQ(FloatToStr(1.5, '.'), "1.5");
    double v = 0;
    // Accepted forms: blanks around the number, a '+' sign, either exponent letter, and a fraction
    // with no integer digits.
    for (const char* good : {" 2,5 ", "+2,5", "2,5e0", "25E-1", ",25e1"}) {
        ASSERT_TRUE(TryStrToFloat(good, v)) << good;
        EXPECT_DOUBLE_EQ(v, 2.5) << good;
    }
    // The dot is no separator by default, and "0x10", which TryStrToInt64 accepts, is not a float.
    for (const char* bad : {"", "2.5", "2,5,", "e5", "1e", "--1", "1 2", "0x10"})
        EXPECT_FALSE(TryStrToFloat(bad, v)) << bad;
    EXPECT_TRUE(TryStrToFloat("2.5", v, '.'));
}

TEST(NumText, RoundingAndFixedTexts) {
    struct {
        double value;
        int64_t rounded;
    } rounds[] = {{0.5, 0},   {1.5, 2},   {2.5, 2}, {3.5, 4},
                  {-2.5, -2}, {-3.5, -4}, {2.6, 3}, {-2.4, -2}};
    // Round sends exact halves to the even neighbour: 0.5 to 0, 2.5 to 2, 3.5 to 4 and -2.5 to -2.
    for (const auto& c : rounds) EXPECT_EQ(Round(c.value), c.rounded) << c.value;
    EXPECT_EQ(FormatFixed(1.0, 2), "1,00");
    EXPECT_EQ(FormatFixed(1023.0 / 1024, 2), "1,00");
    // FormatFixed rounds 2.5 to "2" just as Round does, while FormatFloat("0", 2.5) below gives
    // "3".
    EXPECT_EQ(FormatFixed(2.5, 0), "2");
    EXPECT_EQ(FormatFloat("0.00", 3.14159), "3,14");
    // -0.001 rounds to zero, which is shown without its sign.
    EXPECT_EQ(FormatFloat("0.00", -0.001), "0,00");
    // In the pattern, ',' asks for thousands groups and '.' for the decimal point; they print as
    // '.' and ','. "0#" after the point keeps one decimal and drops a second one that is zero.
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
    // 2.675 is stored as a double just below 2.675, yet it gives "2,68", and 9.95 carries over to
    // "10,0".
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
    // Leading blanks, a sign, and '$' or "0x" hex prefixes are accepted. Inner blanks, trailing
    // letters, empty text and 2^63 are refused, while -2^63 is accepted.
    for (const auto& c : cases) {
        int64_t v = 0;
        const bool ok = TryStrToInt64(c.text, v);
        EXPECT_EQ(ok, c.want != INT64_MIN + 1) << c.text;
        if (ok) {
            EXPECT_EQ(v, c.want) << c.text;
        }
    }
    // 3000000000 is past the 32-bit maximum of 2147483647, so the default comes back.
    EXPECT_EQ(StrToIntDef("3000000000", -1), -1);
    EXPECT_EQ(StrToIntDef("-12", 0), -12);
    uint32_t u = 0;
    EXPECT_TRUE(TryStrToUInt32("4294967295", u));
    EXPECT_EQ(u, 4294967295U);
    // 4294967296 is one past the unsigned 32-bit maximum, and "-1" is refused rather than wrapped.
    EXPECT_FALSE(TryStrToUInt32("4294967296", u));
    EXPECT_FALSE(TryStrToUInt32("-1", u));
}
