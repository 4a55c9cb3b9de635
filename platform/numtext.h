#pragma once
// Number texts as the programs write and read them. The decimal separator is process-wide and
// applied by these functions themselves (never through setlocale); it starts as ",".

#include <QChar>
#include <QString>
#include <cstdint>

namespace platform {

// The process-wide decimal separator ("," unless changed).
QChar DecimalSeparator();
void SetDecimalSeparator(QChar sep);

// General float text with at most 15 significant digits and the given (default: process-wide)
// separator: "1,5", "0,1", "100", "1E20", "1,5E-7", "-0,25". Fixed notation while the magnitude is
// at least 0,0001 and below 1E15 (after rounding), scientific otherwise. NaN gives "NAN",
// infinities "INF"/"-INF".
QString FloatToStr(double value);
QString FloatToStr(double value, QChar decimalSeparator);

// Fixed notation with exactly `decimals` digits after the separator ("%.2f" style).
QString FormatFixed(double value, int decimals);
QString FormatFixed(double value, int decimals, QChar decimalSeparator);

// Number pattern of the "0.00" / "#,##0.0#" kind: "0" required digit, "#" optional digit, "."
// marks the decimals, a "," before the "." groups thousands (with "." as group separator when
// the decimal separator is ",", else ","). Other characters are copied before the number.
QString FormatFloat(const QString& pattern, double value);

// Reads a float: blanks around it, an optional sign, digits with the given (default:
// process-wide) decimal separator, an optional exponent "E[+-]digits". False on anything else.
bool TryStrToFloat(const QString& text, double& value);
bool TryStrToFloat(const QString& text, double& value, QChar decimalSeparator);
double StrToFloatDef(const QString& text, double def);

// Rounds to the nearest integer, halves to even (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
int64_t Round(double value);
// Truncates toward zero.
int64_t Trunc(double value);

QString IntToStr(int64_t value);
// Integer text: leading blanks, an optional sign, decimal digits, or hexadecimal after "$" or
// "0x". Anything else, or a value out of range, gives false / the default.
bool TryStrToInt(const QString& text, int& value);
bool TryStrToInt64(const QString& text, int64_t& value);
int StrToIntDef(const QString& text, int def);
int64_t StrToInt64Def(const QString& text, int64_t def);
// Unsigned 32-bit decimal text (0 to 4294967295); false on anything else.
bool TryStrToUInt32(const QString& text, uint32_t& value);

} // namespace platform
