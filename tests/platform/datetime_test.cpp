// TDateTime of the platform layer: encoding, number texts with the decimal comma, Qt and Unix
// times, and date-and-time texts.

#include "platform/datetime.h"
#include "qt_print.h"

#include <QDateTime>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using namespace platform;

// TDateTime counts days from 1899-12-30, with the fraction as the time of day. For example,
// 2024-03-01 is day 45352 and noon adds 0.5. Before the epoch, -1.25 stands for 1899-12-29 06:00.
TEST(DateTime, EncodeDecodeRoundTrips) {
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
        // Decoding starts from the expected value, not from v, so faults of the encoder and of the
        // decoder show up separately.
        DecodeDate(c.value, y, mo, d);
        DecodeTime(c.value, h, mi, s, ms);
        EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s, ms}),
                  std::vector<int>({c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms}));
    }
    TDateTime r;
    // 2023 is not a leap year and hour 24 is out of range, so both Try encoders return false.
    EXPECT_FALSE(TryEncodeDate(2023, 2, 29, r));
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, r));
}

// The text uses a decimal comma, and whole values have no fraction part.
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
    // A tolerance of 1e-8 days is about 0.9 ms.
    EXPECT_NEAR(NumTextToDateTime(DateTimeToNumText(stamp), 0), stamp, 1e-8);
    // A dot is not taken as the decimal separator, so the default of -1 comes back, as it does for
    // text that is no number.
    EXPECT_EQ(NumTextToDateTime("45352.5", -1), -1);
    EXPECT_EQ(NumTextToDateTime("junk", -1), -1);
}

// UnixToDateTime drops the 250 ms of v, while the millisecond pair keeps them.
TEST(DateTime, QtAndUnixConversions) {
    const TDateTime v = EncodeDateTime(2024, 7, 15, 13, 45, 30, 250);
    const QDateTime q = DateTimeToQDateTime(v);
    EXPECT_EQ(q.date(), QDate(2024, 7, 15));
    EXPECT_EQ(q.time(), QTime(13, 45, 30, 250));
    EXPECT_NEAR(QDateTimeToDateTime(q), v, 1e-9);
    const int64_t unix = DateTimeToUnix(v);
    EXPECT_EQ(unix, q.toSecsSinceEpoch());
    EXPECT_NEAR(UnixToDateTime(unix), EncodeDateTime(2024, 7, 15, 13, 45, 30, 0), 1e-9);
    EXPECT_NEAR(UnixMsecToDateTime(DateTimeToUnixMsec(v)), v, 1e-9);
    // An invalid QDateTime maps to 0, the epoch of TDateTime.
    EXPECT_EQ(QDateTimeToDateTime(QDateTime()), 0);
    // 1/1440 of a day is one minute.
    EXPECT_LT(std::abs(Now() - QDateTimeToDateTime(QDateTime::currentDateTime())), 1.0 / 1440);
}

TEST(DateTime, FormatAndParseTexts) {
    // SetFormatSettings changes state that later tests share, so the current settings are saved
    // here and restored below.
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
    // "mm" right after "hh" prints minutes and "n" prints unpadded minutes. "/" prints the date
    // separator of the current settings, here "-". Quoted text prints as it stands, and am/pm
    // switches to a 12-hour clock: 14 becomes "02 pm".
    for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.pattern, v), c.text) << c.pattern;

    // At midnight the time is left out; one second past midnight is already printed.
    EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 1)), "2024-03-01");
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 3, 1, 0, 0, 1, 0)), "2024-03-01 00:00:01");

    TFormatSettings uk;
    uk.ShortDateFormat = "dd/mm/yyyy";
    uk.DateSeparator = '/';
    // Under a day-first format with '/', values print and parse in that layout. "1/3/24" also
    // reads, as 1 March 2024, and a time alone with PM is taken as a time of day.
    SetFormatSettings(uk);
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 3, 1, 14, 5, 9, 0)), "01/03/2024 14:05:09");
    TDateTime r = 0;
    ASSERT_TRUE(TryStrToDateTime("01/03/2024 14:05:09", r));
    EXPECT_NEAR(r, EncodeDateTime(2024, 3, 1, 14, 5, 9, 0), 1e-9);
    ASSERT_TRUE(TryStrToDateTime("1/3/24", r));
    EXPECT_EQ(r, EncodeDate(2024, 3, 1));
    ASSERT_TRUE(TryStrToDateTime("2:05 PM", r));
    EXPECT_NEAR(r, EncodeTime(14, 5, 0, 0), 1e-9);
    // These are refused: empty text, 31 February, the ISO layout, hour 25, text that is not
    // digits, and trailing words.
    for (const char* bad : {"", "31/02/2024", "2024-03-01", "01/03/2024 25:00:00", "x/y/z",
                            "01/03/2024 14:05:09 junk"})
        EXPECT_FALSE(TryStrToDateTime(bad, r)) << bad;
    // Under the restored settings, a printed value reads back without its 7 milliseconds.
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
    // The stored reader ignores the current short date format. It takes dots, dashes and slashes
    // and reads day first, unless AM/PM or an impossible month makes it read month first.
    // "24.12.23" is 24 December 2023. A value of 0 marks text that must be refused.
    for (const auto& c : stored) {
        TDateTime got = -1;
        EXPECT_EQ(TryStrToStoredDateTime(c.text, got), c.value != 0) << c.text;
        if (c.value != 0) {
            EXPECT_NEAR(got, c.value, 1e-9) << c.text;
        }
    }
    // After the stored-date reads, the display writer and reader must still round-trip under the
    // restored settings.
    ASSERT_TRUE(TryStrToDateTime(DateTimeToStr(v), r));
    EXPECT_NEAR(r, EncodeDateTime(2024, 12, 31, 14, 5, 9, 0), 1e-9);
}
