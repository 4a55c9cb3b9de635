/*
 * Implements TDateTime arithmetic, conversion, formatting and parsing on top of QDate's Julian day
 * numbers. A date is its Julian day minus kJulianDayOfZero, and a time is its fraction of 86 400
 * 000 ms. Split is the common way back from a double to a day and a millisecond, and every decoder
 * and formatter uses it, so they agree on rounding and on negative values. The format settings are
 * one process-wide object behind a mutex, and readers work on a copy. Parsers read text with those
 * settings and finish in TryEncodeDate or TryEncodeTime, which hold the range rules.
 */
#include "platform/datetime.h"

#include "platform/numtext.h"

#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace platform {

namespace {

// This is QDate's Julian day for TDateTime 0. For example, 1900-01-01 is Julian day 2415021 and so
// TDateTime 2.
constexpr qint64 kJulianDayOfZero = 2415019; // 1899-12-30
constexpr qint64 kMsecPerDay = 86400000;

std::mutex gSettingsLock;
// The settings live in a function-local static built on first use; every access goes through
// gSettingsLock.
TFormatSettings& SettingsRef() {
    static TFormatSettings settings;
    return settings;
}

const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};
const char* const kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

// Splits a TDateTime into a day number and milliseconds of that day (rounded to the
// millisecond; a time that rounds to 24:00 moves to the next day).
void Split(TDateTime dt, qint64& day, qint64& msec) {
    // NaN and infinities decode as day 0 at midnight.
    if (!std::isfinite(dt)) {
        day = 0;
        msec = 0;
        return;
    }
    // trunc moves toward zero, and the fraction is taken by its size. So -1.25 gives day -1 and 21
    // 600 000 ms (06:00), the forward-counting fraction.
    const double whole = std::trunc(dt);
    day = static_cast<qint64>(whole);
    msec = static_cast<qint64>(std::llround(std::fabs(dt - whole) * kMsecPerDay));
    // Example: 0.99999999999 rounds to 86 400 000 ms, which becomes day 1 at 0 ms.
    if (msec >= kMsecPerDay) {
        msec -= kMsecPerDay;
        day += 1;
    }
}

// This inverts Split: for negative days the fraction is subtracted, so day -1 at 06:00 gives
// -1.25.
TDateTime Combine(qint64 day, qint64 msec) {
    const double t = static_cast<double>(msec) / kMsecPerDay;
    return day >= 0 ? static_cast<double>(day) + t : static_cast<double>(day) - t;
}

QString Pad(int value, int width) {
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

// Accepts digits only, at most maxDigits of them. With the callers' limit of four this keeps the
// value within int, and value is untouched on failure.
bool ParseUInt(const QString& s, int maxDigits, int& value) {
    if (s.isEmpty() || s.size() > maxDigits) return false;
    int v = 0;
    for (QChar c : s) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        v = v * 10 + (c.unicode() - u'0');
    }
    value = v;
    return true;
}

} // namespace

// Returns a copy so the caller formats or parses without holding the lock.
TFormatSettings FormatSettings() {
    std::lock_guard lock(gSettingsLock);
    return SettingsRef();
}

void SetFormatSettings(const TFormatSettings& settings) {
    std::lock_guard lock(gSettingsLock);
    SettingsRef() = settings;
}

TDateTime Now() {
    return QDateTimeToDateTime(QDateTime::currentDateTime());
}
TDateTime Date() {
    return std::trunc(Now());
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Example: 2024-03-01 is Julian day 2460371, which gives 45352.
bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    result = static_cast<double>(QDate(year, month, day).toJulianDay() - kJulianDayOfZero);
    return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result) {
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 ||
        msec > 999)
        return false;
    // Example: 12:00 gives 43 200 000 / 86 400 000 = 0.5.
    result = (((hour * 60.0 + min) * 60.0 + sec) * 1000.0 + msec) / kMsecPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime r = 0;
    return TryEncodeDate(year, month, day, r) ? r : 0;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
    TDateTime r = 0;
    return TryEncodeTime(hour, min, sec, msec, r) ? r : 0;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
    const TDateTime d = EncodeDate(year, month, day);
    const TDateTime t = EncodeTime(hour, min, sec, msec);
    // As in Combine, a time is subtracted from a negative date: 1899-12-29 (-1) at 06:00 gives
    // -1.25.
    return d >= 0 ? d + t : d - t;
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
    qint64 d, ms;
    Split(dt, d, ms);
    const QDate date = QDate::fromJulianDay(d + kJulianDayOfZero);
    year = date.year();
    month = date.month();
    day = date.day();
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
    qint64 d, ms;
    Split(dt, d, ms);
    // Split keeps ms below one day, so hour stays in 0..23.
    hour = static_cast<int>(ms / 3600000);
    min = static_cast<int>(ms / 60000 % 60);
    sec = static_cast<int>(ms / 1000 % 60);
    msec = static_cast<int>(ms % 1000);
}

int DayOfWeek(TDateTime dt) {
    qint64 d, ms;
    Split(dt, d, ms);
    // QDate numbers Monday 1 to Sunday 7; % 7 + 1 turns Sunday 7 into 1 and Saturday 6 into 7.
    return QDate::fromJulianDay(d + kJulianDayOfZero).dayOfWeek() % 7 + 1;
}

QDateTime DateTimeToQDateTime(TDateTime dt) {
    qint64 d, ms;
    Split(dt, d, ms);
    return QDateTime(QDate::fromJulianDay(d + kJulianDayOfZero),
                     QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)), Qt::LocalTime);
}

TDateTime QDateTimeToDateTime(const QDateTime& dt) {
    if (!dt.isValid()) return 0;
    // Day and time are read in local time, whatever zone dt carries.
    const QDateTime local = dt.toLocalTime();
    return Combine(local.date().toJulianDay() - kJulianDayOfZero,
                   local.time().msecsSinceStartOfDay());
}

// Both directions go through a local QDateTime, so the TDateTime side depends on the local time
// zone.
TDateTime UnixToDateTime(int64_t unixSeconds) {
    return QDateTimeToDateTime(QDateTime::fromSecsSinceEpoch(unixSeconds));
}

int64_t DateTimeToUnix(TDateTime dt) {
    return DateTimeToQDateTime(dt).toSecsSinceEpoch();
}

TDateTime UnixMsecToDateTime(int64_t unixMsec) {
    return QDateTimeToDateTime(QDateTime::fromMSecsSinceEpoch(unixMsec));
}

int64_t DateTimeToUnixMsec(TDateTime dt) {
    return DateTimeToQDateTime(dt).toMSecsSinceEpoch();
}

QString FormatDateTime(const QString& pattern, TDateTime dt) {
    const TFormatSettings fs = FormatSettings();
    int year, month, day, hour, min, sec, msec;
    DecodeDate(dt, year, month, day);
    DecodeTime(dt, hour, min, sec, msec);
    const int dow = DayOfWeek(dt);
    // The twelve-hour clock applies to the whole pattern if an am/pm marker appears anywhere, even
    // after the hours. Hours 0 and 12 show as 12, and 13 shows as 1.
    const bool twelveHour = pattern.contains(QLatin1String("am/pm"), Qt::CaseInsensitive) ||
                            pattern.contains(QLatin1String("a/p"), Qt::CaseInsensitive) ||
                            pattern.contains(QLatin1String("ampm"), Qt::CaseInsensitive);
    const int shownHour = twelveHour ? (hour % 12 == 0 ? 12 : hour % 12) : hour;

    QString out;
    bool lastWasHour = false;
    qsizetype i = 0;
    const qsizetype n = pattern.size();
    // Counts the run of the same letter from i, ignoring case: "MMmm" counts 4.
    auto run = [&](QChar c) {
        qsizetype k = i;
        while (k < n && pattern[k].toLower() == c) ++k;
        return static_cast<int>(k - i);
    };
    while (i < n) {
        const QChar c = pattern[i];
        const QChar lc = c.toLower();
        // Quoted text is copied without the quotes. A quote that is never closed copies the rest
        // of the pattern and ends formatting.
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            const qsizetype end = pattern.indexOf(c, i + 1);
            if (end < 0) {
                out += pattern.mid(i + 1);
                break;
            }
            out += pattern.mid(i + 1, end - i - 1);
            i = end + 1;
            continue;
        }
        if (lc == QLatin1Char('a')) {
            if (pattern.mid(i, 5).compare(QLatin1String("am/pm"), Qt::CaseInsensitive) == 0) {
                out += hour < 12 ? QStringLiteral("am") : QStringLiteral("pm");
                // Only the case of the first letter counts: "AM/PM" and "Am/pm" both give "AM" or
                // "PM".
                if (pattern[i].isUpper()) out = out.left(out.size() - 2) + out.right(2).toUpper();
                i += 5;
                continue;
            }
            if (pattern.mid(i, 3).compare(QLatin1String("a/p"), Qt::CaseInsensitive) == 0) {
                out += pattern[i].isUpper() ? (hour < 12 ? "A" : "P") : (hour < 12 ? "a" : "p");
                i += 3;
                continue;
            }
            if (pattern.mid(i, 4).compare(QLatin1String("ampm"), Qt::CaseInsensitive) == 0) {
                out += hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
                i += 4;
                continue;
            }
            out += c;
            ++i;
            continue;
        }
        // A letter consumes its whole run through i += count. The one-character branches set count
        // to 1 so they consume only themselves.
        int count = run(lc);
        if (lc == QLatin1Char('y')) {
            // Runs of one or two y give the last two digits (2024 gives "24"); three or more give
            // four digits.
            out += count <= 2 ? Pad(year % 100, 2) : Pad(year, 4);
            lastWasHour = false;
        } else if (lc == QLatin1Char('m')) {
            // Separators and other copied characters leave lastWasHour alone, so in "hh:mm" the mm
            // means minutes. A run of three or more m after an hour is still a month name.
            if (lastWasHour && count <= 2) {
                out += count == 1 ? QString::number(min) : Pad(min, 2);
            } else if (count == 1) {
                out += QString::number(month);
            } else if (count == 2) {
                out += Pad(month, 2);
            } else if (count == 3) {
                out += QLatin1String(kShortMonths[month - 1]);
            } else {
                out += QLatin1String(kLongMonths[month - 1]);
            }
            lastWasHour = false;
        } else if (lc == QLatin1Char('d')) {
            if (count == 1)
                out += QString::number(day);
            else if (count == 2)
                out += Pad(day, 2);
            else if (count == 3)
                out += QLatin1String(kShortDays[dow - 1]);
            else if (count == 4)
                out += QLatin1String(kLongDays[dow - 1]);
            else
                out += FormatDateTime(fs.ShortDateFormat, dt);
            lastWasHour = false;
        } else if (lc == QLatin1Char('h')) {
            out += count == 1 ? QString::number(shownHour) : Pad(shownHour, 2);
            lastWasHour = true;
        } else if (lc == QLatin1Char('n')) {
            out += count == 1 ? QString::number(min) : Pad(min, 2);
            lastWasHour = false;
        } else if (lc == QLatin1Char('s')) {
            out += count == 1 ? QString::number(sec) : Pad(sec, 2);
            lastWasHour = false;
        } else if (lc == QLatin1Char('z')) {
            // z and zz give the milliseconds unpadded; zzz and longer pad them to three digits.
            out += count < 3 ? QString::number(msec) : Pad(msec, 3);
            lastWasHour = false;
        } else if (lc == QLatin1Char('t')) {
            // t formats through "hh:nn" in a recursive call, which has no am/pm marker of its own
            // and so always shows 24-hour time. tt uses the long time format.
            out += count == 1 ? FormatDateTime(QStringLiteral("hh:nn"), dt)
                              : FormatDateTime(fs.LongTimeFormat, dt);
            lastWasHour = false;
        } else if (lc == QLatin1Char('c')) {
            out += DateTimeToStr(dt);
            lastWasHour = false;
            // c takes one character, so "cc" writes the date and time twice.
            count = 1;
        } else if (c == QLatin1Char('/')) {
            out += fs.DateSeparator;
            count = 1;
        } else if (c == QLatin1Char(':')) {
            out += fs.TimeSeparator;
            count = 1;
        } else {
            out += c;
            count = 1;
        }
        i += count;
    }
    return out;
}

QString DateToStr(TDateTime dt) {
    return FormatDateTime(FormatSettings().ShortDateFormat, dt);
}
QString TimeToStr(TDateTime dt) {
    return FormatDateTime(FormatSettings().LongTimeFormat, dt);
}

QString DateTimeToStr(TDateTime dt) {
    qint64 d, ms;
    Split(dt, d, ms);
    // The time is left out only when Split rounds it to exactly midnight.
    if (ms == 0) return DateToStr(dt);
    return DateToStr(dt) + QLatin1Char(' ') + TimeToStr(dt);
}

bool TryStrToDate(const QString& text, TDateTime& result) {
    const TFormatSettings fs = FormatSettings();
    const QStringList parts = text.trimmed().split(fs.DateSeparator);
    if (parts.size() != 3) return false;
    // The order of year, month and day follows the short date format.
    const QString f = fs.ShortDateFormat.toLower();
    // Each slot records where y, m and d first appear in the short date format, and sorting by
    // position gives the order of the parts. With "dd.mm.yyyy" and DateSeparator '.', the text
    // "5.3.24" reads as day 5, month 3, year 2024.
    struct Slot {
        qsizetype pos;
        char what;
    } order[3] = {{f.indexOf(QLatin1Char('y')), 'y'},
                  {f.indexOf(QLatin1Char('m')), 'm'},
                  {f.indexOf(QLatin1Char('d')), 'd'}};
    for (auto& s : order)
        if (s.pos < 0) return false;
    std::sort(std::begin(order), std::end(order),
              [](const Slot& a, const Slot& b) { return a.pos < b.pos; });
    int year = 0, month = 0, day = 0;
    for (int k = 0; k < 3; ++k) {
        int v;
        if (!ParseUInt(parts[k].trimmed(), 4, v)) return false;
        if (order[k].what == 'y') {
            // Years of one or two digits map to 1950..2049: "49" gives 2049, "50" gives 1950, and
            // "7" gives 2007. Three-digit years stay as written.
            if (parts[k].trimmed().size() <= 2) v += v < 50 ? 2000 : 1900;
            year = v;
        } else if (order[k].what == 'm') {
            month = v;
        } else {
            day = v;
        }
    }
    return TryEncodeDate(year, month, day, result);
}

bool TryStrToTime(const QString& text, TDateTime& result) {
    const TFormatSettings fs = FormatSettings();
    QString t = text.trimmed();
    int ampm = 0; // 0 none, 1 am, 2 pm
    const QString upper = t.toUpper();
    if (upper.endsWith(QLatin1String("AM")) || upper.endsWith(QLatin1String("PM"))) {
        ampm = upper.endsWith(QLatin1String("AM")) ? 1 : 2;
        // A trailing AM or PM, in any case, is cut off before splitting at the time separator.
        t = t.left(t.size() - 2).trimmed();
    }
    const QStringList parts = t.split(fs.TimeSeparator);
    if (parts.size() < 2 || parts.size() > 3) return false;
    int hour, min, sec = 0, msec = 0;
    if (!ParseUInt(parts[0], 2, hour) || !ParseUInt(parts[1], 2, min)) return false;
    if (parts.size() == 3) {
        QString s = parts[2];
        qsizetype dot = s.indexOf(QLatin1Char('.'));
        if (dot < 0) dot = s.indexOf(DecimalSeparator());
        // The fraction after '.' or the decimal separator holds up to three digits, scaled to
        // milliseconds: ".5" gives 500, ".05" gives 50, ".123" gives 123.
        if (dot >= 0) {
            QString frac = s.mid(dot + 1);
            if (!ParseUInt(frac, 3, msec)) return false;
            for (qsizetype k = frac.size(); k < 3; ++k) msec *= 10;
            s = s.left(dot);
        }
        if (!ParseUInt(s, 2, sec)) return false;
    }
    // With AM/PM the hour must be 1..12: 12 AM becomes 0, 12 PM stays 12, and 1 PM becomes 13.
    if (ampm != 0) {
        if (hour < 1 || hour > 12) return false;
        hour = hour % 12 + (ampm == 2 ? 12 : 0);
    }
    // Ranges are left to TryEncodeTime, which rejects, for example, 24:00.
    return TryEncodeTime(hour, min, sec, msec, result);
}

bool TryStrToDateTime(const QString& text, TDateTime& result) {
    const TFormatSettings fs = FormatSettings();
    const QString t = text.trimmed();
    const qsizetype blank = t.indexOf(QLatin1Char(' '));
    const QString first = blank < 0 ? t : t.left(blank);
    const QString rest = blank < 0 ? QString() : t.mid(blank + 1).trimmed();
    TDateTime date = 0, time = 0;
    if (rest.isEmpty()) {
        // A single word is read as a date only if it holds the date separator; otherwise it is
        // read as a time. So "10:30" passes as a time under the default settings.
        if (first.contains(fs.DateSeparator) && TryStrToDate(first, date)) {
            result = date;
            return true;
        }
        if (TryStrToTime(first, time)) {
            result = time;
            return true;
        }
        return false;
    }
    if (!TryStrToDate(first, date)) {
        // A time with AM/PM after a blank.
        if (TryStrToTime(t, time)) {
            result = time;
            return true;
        }
        return false;
    }
    if (!TryStrToTime(rest, time)) return false;
    // Uses the same negative-day rule as EncodeDateTime.
    result = date >= 0 ? date + time : date - time;
    return true;
}

TDateTime StrToDateTimeDef(const QString& text, TDateTime def) {
    TDateTime r;
    return TryStrToDateTime(text, r) ? r : def;
}

bool TryStrToStoredDateTime(const QString& text, TDateTime& result) {
    if (TryStrToDateTime(text, result)) return true;
    const QString t = text.trimmed();
    const qsizetype blank = t.indexOf(QLatin1Char(' '));
    const QString datePart = blank < 0 ? t : t.left(blank);
    const QString timePart = blank < 0 ? QString() : t.mid(blank + 1).trimmed();
    QChar sep;
    // The first of '.', '/' and '-' found in the date part becomes its separator.
    for (QChar c : {QLatin1Char('.'), QLatin1Char('/'), QLatin1Char('-')})
        if (datePart.contains(c)) {
            sep = c;
            break;
        }
    if (sep.isNull()) return false;
    const QStringList parts = datePart.split(sep);
    if (parts.size() != 3) return false;
    int n[3];
    for (int k = 0; k < 3; ++k)
        if (!ParseUInt(parts[k], 4, n[k])) return false;
    // Uses the same two-digit year rule as TryStrToDate; here only the third part is ever read as
    // a short year.
    auto year = [&](int k) {
        return parts[k].size() <= 2 ? n[k] + (n[k] < 50 ? 2000 : 1900) : n[k];
    };
    TDateTime time = 0;
    if (!timePart.isEmpty() && !TryStrToTime(timePart, time)) return false;
    const QString upper = timePart.toUpper();
    // TryStrToTime returns only the value, so the AM/PM suffix is looked for again here to choose
    // the date order.
    const bool ampm = upper.endsWith(QLatin1String("AM")) || upper.endsWith(QLatin1String("PM"));
    TDateTime date = 0;
    bool ok;
    // A four-digit first part means year-month-day, whatever the separator.
    if (parts[0].size() == 4) {
        ok = TryEncodeDate(n[0], n[1], n[2], date);
    } else if (sep == QLatin1Char('/')) {
        // Day first unless the time is in the twelve-hour form; the other order when the first
        // reading is no valid date.
        ok = ampm ? TryEncodeDate(year(2), n[0], n[1], date)
                  : TryEncodeDate(year(2), n[1], n[0], date);
        // Example: "04/13/2024" without AM/PM fails as day 4, month 13, then reads as April 13.
        if (!ok)
            ok = ampm ? TryEncodeDate(year(2), n[1], n[0], date)
                      : TryEncodeDate(year(2), n[0], n[1], date);
    } else {
        // With '.' or '-' the order is always day-month-year.
        ok = TryEncodeDate(year(2), n[1], n[0], date);
    }
    if (!ok) return false;
    result = date >= 0 ? date + time : date - time;
    return true;
}

QString DateTimeToNumText(TDateTime dt) {
    return FloatToStr(dt);
}

TDateTime NumTextToDateTime(const QString& text, TDateTime def) {
    return StrToFloatDef(text, def);
}

} // namespace platform
