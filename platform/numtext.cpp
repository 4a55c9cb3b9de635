/*
 * Converts doubles and integers to and from text, using a decimal separator kept in a process-wide
 * atomic rather than the C locale. Float output starts from std::to_chars in scientific form with
 * 15 significant digits. That digit string and its exponent are then laid out in fixed or E
 * notation, and the "." is swapped for the separator last. FormatFloat rounds the same digits half
 * away from zero, then trims, groups and prefixes them according to its pattern. Parsing copies
 * the accepted characters into an ASCII string for std::from_chars, and integer parsing
 * accumulates digits with overflow checks against the signed 64-bit limits.
 */
#include "platform/numtext.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace platform {

namespace {

// Held as char16_t in a std::atomic, so SetDecimalSeparator and readers on other threads do not
// race; each read rebuilds the QChar from the loaded code unit.
std::atomic<char16_t> gDecimalSeparator{u','};

// Replaces the "." of a C-formatted number with the separator.
QString WithSeparator(const char* first, const char* last, QChar sep) {
    // to_chars output is ASCII, so Latin-1 decoding is exact; only the first "." is replaced, and
    // the exponent part never contains one.
    QString out = QString::fromLatin1(first, last - first);
    const qsizetype dot = out.indexOf(QLatin1Char('.'));
    if (dot >= 0) out[dot] = sep;
    return out;
}

} // namespace

QChar DecimalSeparator() {
    return QChar(gDecimalSeparator.load());
}
void SetDecimalSeparator(QChar sep) {
    gDecimalSeparator.store(sep.unicode());
}

QString FloatToStr(double value) {
    return FloatToStr(value, DecimalSeparator());
}

QString FloatToStr(double value, QChar sep) {
    if (std::isnan(value)) return QStringLiteral("NAN");
    if (std::isinf(value)) return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    // Negative zero also compares equal here, so -0.0 gives "0" and never "-0".
    if (value == 0) return QStringLiteral("0");
    char buf[64];
    // 15 significant digits: d.dddddddddddddde[+-]x
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    std::string s(buf, res.ptr);
    const bool negative = s[0] == '-';
    if (negative) s.erase(0, 1);
    const auto epos = s.find('e');
    int exponent = std::stoi(s.substr(epos + 1));
    // The first digit plus the digits after the point, e.g. "1.50000000000000e-07" gives
    // "150000000000000" with exponent -7, then trailing zeros are cut to "15".
    std::string digits = s.substr(0, 1) + s.substr(2, epos - 2);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string out;
    // Fixed notation only for exponents -4 to 14; 1.5e-7 gives "1.5E-7" and 1e20, whose digits are
    // just "1", gives "1E20".
    if (exponent >= 15 || exponent < -4) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'E';
        out += std::to_string(exponent);
    } else if (exponent < 0) {
        // For exponents -1 to -4, -exponent-1 zeros follow the point: 0.0025 has digits "25",
        // exponent -3, giving "0.0025".
        out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else {
        // intLen digits go before the point; 100 has digits "1", intLen 3 and is padded to "100",
        // while 1.5 has digits "15", intLen 1 and becomes "1.5".
        const auto intLen = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= intLen) {
            out = digits + std::string(intLen - digits.size(), '0');
        } else {
            out = digits.substr(0, intLen) + "." + digits.substr(intLen);
        }
    }
    if (negative) out.insert(out.begin(), '-');
    return WithSeparator(out.data(), out.data() + out.size(), sep);
}

QString FormatFixed(double value, int decimals) {
    return FormatFixed(value, decimals, DecimalSeparator());
}

QString FormatFixed(double value, int decimals, QChar sep) {
    if (std::isnan(value)) return QStringLiteral("NAN");
    if (std::isinf(value)) return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    // Decimals are clamped to 0..18. The 400-byte buffer holds the fixed form of the largest
    // double (309 integer digits) plus a sign, a point and 18 decimals.
    if (decimals < 0) decimals = 0;
    if (decimals > 18) decimals = 18;
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    // Any to_chars failure falls back to the general form instead of returning partial text.
    if (res.ec != std::errc()) return FloatToStr(value, sep);
    return WithSeparator(buf, res.ptr, sep);
}

namespace {

// Fixed-point text with '.' as in FormatFixed, but rounded as the class library's float
// formatting does: from the value's 15 significant decimal digits, halves away from zero
// (0.125 gives "0.13" at two decimals, 2.25 gives "2.3" at one).
QString FormatFixedHalfAway(double value, int decimals) {
    // NaN and infinities get the same "NAN"/"INF"/"-INF" text as FormatFixed.
    if (!std::isfinite(value)) return FormatFixed(value, decimals, QLatin1Char('.'));
    decimals = std::clamp(decimals, 0, 18);
    char buf[64];
    // Rounding starts from these 15 digits, not from the exact binary value: 2.675 (stored
    // slightly below) reads as 2.67500000000000 and gives "2.68" at two decimals.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    if (res.ec != std::errc()) return FormatFixed(value, decimals, QLatin1Char('.'));
    const std::string sci(buf, res.ptr);
    const bool negative = sci[0] == '-';
    const size_t mant = negative ? 1 : 0;
    const size_t ePos = sci.find('e');
    std::string digits;
    for (size_t i = mant; i < ePos; ++i)
        if (sci[i] != '.') digits += sci[i];
    int exponent = std::stoi(sci.substr(ePos + 1));
    // value = 0.digits * 10^(exponent + 1); keep the digits up to the wanted decimal.
    int pointAt = exponent + 1;
    // keep is how many digits survive. For 2.25 at one decimal keep is 2; digits[2] is '5', so
    // "22" rounds up to "23", giving "2.3".
    int keep = pointAt + decimals;
    // A negative keep means the value is below a tenth of the last kept place (0.0004 at two
    // decimals: pointAt -3, keep -1), so it becomes zero.
    if (keep < 0) {
        digits.assign(1, '0');
        pointAt = 1;
    } else if (keep < int(digits.size())) {
        // When keep is 0, the rounding digit is the first one: 0.006 at two decimals rounds the
        // empty string up to "1" with pointAt -1, which lays out as "0.01".
        const bool up = digits[size_t(keep)] >= '5';
        digits.resize(size_t(keep));
        if (up) {
            int i = keep - 1;
            for (; i >= 0; --i) {
                // Trailing 9s carry: 9.96 at one decimal keeps "99", both become "0", and the
                // prepended "1" with pointAt 2 gives "10.0".
                if (digits[size_t(i)] == '9') {
                    digits[size_t(i)] = '0';
                } else {
                    ++digits[size_t(i)];
                    break;
                }
            }
            if (i < 0) {
                digits.insert(digits.begin(), '1');
                ++pointAt;
            }
        }
        // Only reached when keep was 0 and no round-up happened, e.g. 0.004 at two decimals.
        if (digits.empty()) {
            digits.assign(1, '0');
            pointAt = 1;
        }
    }
    // Lay the digits out around the decimal point.
    std::string intText, fracText;
    // Large values have fewer digits than integer places, so the missing places are padded with
    // zeros; pointAt of 0 or less leaves intText empty.
    for (int i = 0; i < pointAt; ++i) intText += i < int(digits.size()) ? digits[size_t(i)] : '0';
    for (int i = 0; i < decimals; ++i) {
        const int at = pointAt + i;
        // Positions before the first digit (at < 0) are leading zeros of the fraction.
        fracText += at >= 0 && at < int(digits.size()) ? digits[size_t(at)] : '0';
    }
    size_t firstNonZero = intText.find_first_not_of('0');
    // Leading zeros are stripped, and an empty or all-zero part becomes "0"; the sign is kept, so
    // -0.001 at two decimals gives "-0.00".
    intText = firstNonZero == std::string::npos ? "0" : intText.substr(firstNonZero);
    std::string out = (negative ? "-" : "") + intText;
    if (decimals > 0) out += "." + fracText;
    return QString::fromLatin1(out.c_str());
}

} // namespace

QString FormatFloat(const QString& pattern, double value) {
    // The prefix is everything before the first "0", "#", "." or ","; for "$ #,##0.00" it is "$ ".
    qsizetype start = 0;
    while (start < pattern.size() && !QStringLiteral("0#.,").contains(pattern[start])) ++start;
    const QString prefix = pattern.left(start);
    const QString num = pattern.mid(start);
    const qsizetype dot = num.indexOf(QLatin1Char('.'));
    const QString intPart = dot >= 0 ? num.left(dot) : num;
    const QString fracPart = dot >= 0 ? num.mid(dot + 1) : QString();
    // Grouping depends only on a "," before the ".", not on where it stands.
    const bool group = intPart.contains(QLatin1Char(','));
    int required = 0, optional = 0;
    for (QChar c : fracPart) {
        if (c == QLatin1Char('0'))
            ++required;
        else if (c == QLatin1Char('#'))
            ++optional;
    }
    // The value is rounded to all pattern decimals at once. Optional zeros are then trimmed back
    // to the required count: "0.0#" with 1.5 gives "1.50", cut to "1.5", while 1.25 stays "1.25".
    QString text = FormatFixedHalfAway(value, required + optional);
    if (optional > 0) {
        qsizetype keep = text.indexOf(QLatin1Char('.')) + 1 + required;
        while (text.size() > keep && text.endsWith(QLatin1Char('0'))) text.chop(1);
    }
    // A point left with no decimals is dropped: "0.##" with 2 gives "2.00", then "2.", then "2".
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    // "-0" and "-0.00" read as zero.
    bool allZero = true;
    for (QChar c : text)
        if (c.isDigit() && c != QLatin1Char('0')) allZero = false;
    if (allZero && text.startsWith(QLatin1Char('-'))) text.remove(0, 1);
    const bool negative = text.startsWith(QLatin1Char('-'));
    if (negative) text.remove(0, 1);
    qsizetype intEnd = text.indexOf(QLatin1Char('.'));
    if (intEnd < 0) intEnd = text.size();
    QString intDigits = text.left(intEnd);
    QString frac = text.mid(intEnd + (intEnd < text.size() ? 1 : 0));
    // With no "0" in the integer pattern (such as "#.00"), 0.5 is written as ",50" under the
    // default separator.
    if (!intPart.contains(QLatin1Char('0')) && intDigits == QLatin1String("0") && !frac.isEmpty())
        intDigits.clear();
    const QChar sep = DecimalSeparator();
    if (group) {
        const QChar groupSep = sep == QLatin1Char(',') ? QLatin1Char('.') : QLatin1Char(',');
        // Separators are inserted from the right every three digits: "1234567" becomes "1234.567",
        // then "1.234.567".
        for (qsizetype i = intDigits.size() - 3; i > 0; i -= 3) intDigits.insert(i, groupSep);
    }
    // The minus sign goes after the prefix, directly before the digits.
    QString out = prefix + (negative ? QStringLiteral("-") : QString()) + intDigits;
    if (!frac.isEmpty()) out += sep + frac;
    return out;
}

bool TryStrToFloat(const QString& text, double& value) {
    return TryStrToFloat(text, value, DecimalSeparator());
}

bool TryStrToFloat(const QString& text, double& value, QChar sep) {
    // trimmed() removes whitespace at both ends, so the blanks the header allows are spaces, tabs
    // and line breaks.
    const QString t = text.trimmed();
    std::string s;
    s.reserve(static_cast<size_t>(t.size()));
    qsizetype i = 0;
    // Past the end this yields a null QChar, which is neither digit, sign nor exponent letter, so
    // the scanning loops stop without separate bounds checks.
    auto at = [&](qsizetype k) { return k < t.size() ? t[k] : QChar(); };
    if (at(i) == QLatin1Char('+') || at(i) == QLatin1Char('-')) {
        if (at(i) == QLatin1Char('-')) s += '-';
        ++i;
    }
    int mantissaDigits = 0;
    // isDigit also accepts non-ASCII digits; the < 128 test keeps only 0-9.
    while (at(i).isDigit() && at(i).unicode() < 128) {
        s += static_cast<char>(at(i).unicode());
        ++i;
        ++mantissaDigits;
    }
    // Only the given separator counts: with "," as separator "1,5" becomes "1.5", while "1.5"
    // stops here and fails the end check.
    if (i < t.size() && at(i) == sep) {
        s += '.';
        ++i;
        while (at(i).isDigit() && at(i).unicode() < 128) {
            s += static_cast<char>(at(i).unicode());
            ++i;
            ++mantissaDigits;
        }
    }
    // Rejects a lone sign or separator; digits after the separator alone count, so ",5" reads as
    // 0.5.
    if (mantissaDigits == 0) return false;
    if (at(i) == QLatin1Char('e') || at(i) == QLatin1Char('E')) {
        s += 'e';
        ++i;
        if (at(i) == QLatin1Char('+') || at(i) == QLatin1Char('-')) {
            s += static_cast<char>(at(i).unicode());
            ++i;
        }
        int expDigits = 0;
        while (at(i).isDigit() && at(i).unicode() < 128) {
            s += static_cast<char>(at(i).unicode());
            ++i;
            ++expDigits;
        }
        // "1E" and "1E+" are rejected.
        if (expDigits == 0) return false;
    }
    if (i != t.size()) return false;
    const char* first = s.data();
    if (*first == '-') ++first; // from_chars has no leading "+"; the sign is applied below
    double v = 0;
    auto res = std::from_chars(first, s.data() + s.size(), v);
    // from_chars reports result_out_of_range for values too large for a double, such as "1E400",
    // which then fail; value is written only on success.
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return false;
    value = s[0] == '-' ? -v : v;
    return true;
}

double StrToFloatDef(const QString& text, double def) {
    double v;
    return TryStrToFloat(text, v) ? v : def;
}

int64_t Round(double value) {
    if (std::isnan(value)) return 0;
    // lim is 2^63. Clamping at or above it keeps the conversion to int64_t within range; NaN gives
    // 0.
    constexpr double lim = 9.2233720368547748e18;
    if (value >= lim) return std::numeric_limits<int64_t>::max();
    if (value <= -lim) return std::numeric_limits<int64_t>::min();
    // nearbyint follows the current rounding mode; under the default round-to-nearest mode, halves
    // go to the even neighbour as the header states.
    return static_cast<int64_t>(std::nearbyint(value));
}

int64_t Trunc(double value) {
    if (std::isnan(value)) return 0;
    constexpr double lim = 9.2233720368547748e18;
    if (value >= lim) return std::numeric_limits<int64_t>::max();
    if (value <= -lim) return std::numeric_limits<int64_t>::min();
    // The cast truncates toward zero, e.g. -2.7 gives -2.
    return static_cast<int64_t>(value);
}

QString IntToStr(int64_t value) {
    return QString::number(value);
}

bool TryStrToInt64(const QString& text, int64_t& value) {
    qsizetype i = 0;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    // The hex marker comes after the sign, so "-$FF" and "-0xff" both give -255.
    if (i < text.size() && text[i] == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == QLatin1Char('0') &&
               (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    // Text holding only blanks, a sign or a hex marker has no digits and fails.
    if (i >= text.size()) return false;
    unsigned long long acc = 0;
    // The negative limit is 2^63, so that INT64_MIN is accepted.
    const unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        int d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            return false;
        // Checking acc <= (limit - d) / base before multiplying guarantees acc * base + d <= limit
        // without overflow. With acc 922337203685477580, a positive decimal 7 passes and 8 fails;
        // "$FFFFFFFFFFFFFFFF" fails instead of wrapping to -1.
        if (acc > (limit - static_cast<unsigned>(d)) / static_cast<unsigned>(base)) return false;
        acc = acc * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    if (negative)
        value = acc == 9223372036854775808ULL ? std::numeric_limits<int64_t>::min()
                                              : -static_cast<int64_t>(acc);
    else
        value = static_cast<int64_t>(acc);
    return true;
}

bool TryStrToInt(const QString& text, int& value) {
    int64_t v;
    if (!TryStrToInt64(text, v)) return false;
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
    value = static_cast<int>(v);
    return true;
}

int StrToIntDef(const QString& text, int def) {
    int v;
    return TryStrToInt(text, v) ? v : def;
}

int64_t StrToInt64Def(const QString& text, int64_t def) {
    int64_t v;
    return TryStrToInt64(text, v) ? v : def;
}

bool TryStrToUInt32(const QString& text, uint32_t& value) {
    const QString t = text.trimmed();
    // Eleven or more characters cannot be at most 4294967295, and the limit keeps acc below 10^10.
    // Signs and inner blanks fail the digit test.
    if (t.isEmpty() || t.size() > 10) return false;
    uint64_t acc = 0;
    for (QChar c : t) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        acc = acc * 10 + static_cast<uint64_t>(c.unicode() - u'0');
    }
    if (acc > 0xFFFFFFFFULL) return false;
    value = static_cast<uint32_t>(acc);
    return true;
}

} // namespace platform
