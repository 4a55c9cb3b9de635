#pragma once
// TDateTime: days since 1899-12-30 00:00 as a double, in local time. The whole part is the day,
// the fraction the time of day (for negative values the fraction still counts forward from
// midnight: -1.25 is 1899-12-29 06:00). Texts use the process-wide format settings below.

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace platform {

using TDateTime = double;

// Process-wide date and time formats (patterns as for FormatDateTime). Defaults: short date
// "yyyy-mm-dd", long time "hh:nn:ss", date separator "-", time separator ":". The decimal
// separator lives in numtext.h.
struct TFormatSettings {
    QString ShortDateFormat = QStringLiteral("yyyy-mm-dd");
    QString LongTimeFormat = QStringLiteral("hh:nn:ss");
    QChar DateSeparator = QLatin1Char('-');
    QChar TimeSeparator = QLatin1Char(':');
};
TFormatSettings FormatSettings();
void SetFormatSettings(const TFormatSettings& settings);

// The current local time.
TDateTime Now();
// Today at midnight.
TDateTime Date();

// Valid ranges: year 1..9999, month 1..12, day 1..days of month; hour 0..23, min and sec 0..59,
// msec 0..999. The Try forms return false on invalid input; Encode* return 0 then.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime dt);

// Conversions. QDateTime results are in local time; an invalid QDateTime gives 0.
QDateTime DateTimeToQDateTime(TDateTime dt);
TDateTime QDateTimeToDateTime(const QDateTime& dt);
// Unix time (seconds since 1970-01-01 UTC) to and from local TDateTime.
TDateTime UnixToDateTime(int64_t unixSeconds);
int64_t DateTimeToUnix(TDateTime dt);
// Milliseconds since the epoch (UTC) to local TDateTime, for file times.
TDateTime UnixMsecToDateTime(int64_t unixMsec);
int64_t DateTimeToUnixMsec(TDateTime dt);

// Formats with the pattern letters: yyyy yy m mm mmm mmmm d dd ddd dddd ddddd (short date)
// h hh n nn s ss z zzz t (short time "hh:nn") tt (long time) c (short date, long time; the time
// left out at exactly midnight) am/pm a/p ampm; "/" the date separator, ":" the time
// separator; text in '...' or "..." is copied. "m" right after an "h" means minutes.
// Other characters are copied.
QString FormatDateTime(const QString& pattern, TDateTime dt);
// Short date, a blank, long time; the time left out at exactly midnight.
QString DateTimeToStr(TDateTime dt);
QString DateToStr(TDateTime dt);
QString TimeToStr(TDateTime dt);

// Reads a date and/or time in the short date order (the order of y, m, d in ShortDateFormat) with
// the date separator, then an optional time h:n[:s[.zzz]] with an optional AM/PM. A two-digit
// year means 1950..2049. False for anything else.
bool TryStrToDateTime(const QString& text, TDateTime& result);
bool TryStrToDate(const QString& text, TDateTime& result);
bool TryStrToTime(const QString& text, TDateTime& result);
TDateTime StrToDateTimeDef(const QString& text, TDateTime def);
// Reads a date and time from a data file that may have been written under another short date
// format: first the current formats, then d.m.yyyy, d/m/yyyy, m/d/yyyy (taken when the time has
// AM/PM, or when d/m/yyyy is no valid date), d-m-yyyy and yyyy-mm-dd, each with an optional time
// h:n[:s] and AM/PM. False when none fits.
bool TryStrToStoredDateTime(const QString& text, TDateTime& result);

// The number text of a TDateTime as the data files write it: FloatToStr with the process-wide
// decimal separator ("45352,5") and its reverse (default on failure).
QString DateTimeToNumText(TDateTime dt);
TDateTime NumTextToDateTime(const QString& text, TDateTime def);

} // namespace platform
