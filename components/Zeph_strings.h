#pragma once
// Text helpers shared by the component library and the server: searching with and without case,
// wildcard matching, splitting and joining lists, tokens, number and size texts, random texts
// for generated passwords and a list loader that retries.
// Positions are 1-based; 0 (or -1 where stated) means not found. None of these raises: failures
// show as an empty text, 0, -1 or false.

#include "platform/stringlist.h"

#include <QString>
#include <cstdint>

// Case folding of this library: A-Z and exactly the four letters Å, Ä, Ö, Ü (and back). No other
// character changes. Every case-insensitive operation below folds with these.
QString LowerCaseEx(const QString& text);
QString UpperCaseEx(const QString& text);

// Position of sub in text at or after start (a start below 2 searches the whole text; a start
// beyond the text gives 0). An empty sub gives 0.
int PosText(const QString& sub, const QString& text, bool ignoreCase, int start = 1);
// Position of the last (possibly overlapping) occurrence; 0 when none.
int LastPosText(const QString& sub, const QString& text, bool ignoreCase);
// Smallest position of any character of the set (exact case); -1 when none or either is empty.
int PosOfAnyChar(const QString& text, const QString& charSet);
bool TextEquals(const QString& a, const QString& b, bool ignoreCase);

// Longest text MatchWildcard looks at; a longer text (either side) never matches.
constexpr int MatchWildcardMaxLength = 4096;
// Whether the two texts match. Both may hold "*" (any run, also empty) and "?" (one character);
// a character outside Windows-1252 counts as "?". With ignoreCase both are folded with
// UpperCaseEx. Runs in time proportional to the product of the lengths.
bool MatchWildcard(const QString& a, const QString& b, bool ignoreCase);
// The same with only the pattern holding wildcards: every character of text (outside input such
// as a client's host or file name) is taken literally, "*" and "?" included.
bool MatchWildcardLiteral(const QString& pattern, const QString& text, bool ignoreCase);

// Replaces every occurrence of oldPattern (case-insensitively with ignoreCase); nothing happens
// when oldPattern is empty or equal to newPattern.
void ReplaceAll(QString& text, const QString& oldPattern, const QString& newPattern,
                bool ignoreCase);
void ReplaceChar(QString& text, QChar oldChar, QChar newChar);
// The folder text with the path separator "/" appended when it is not empty and does not end
// with one; an empty text stays empty.
QString AddTrailingBackslash(const QString& text);

// Every item followed by the separator, the last one too ("a;b;"); an empty list gives "".
QString JoinText(const platform::TStringList& list, QChar separator);
// Clears the list and adds every piece that is followed by a separator (empty pieces too);
// text after the last separator is dropped. Reads back what JoinText writes.
void SplitText(const QString& text, platform::TStringList& list, QChar separator);
// Takes the first token off s into part; true when a separator ended it. An empty s gives an
// empty part and false; an empty separator set gives false and changes nothing. With
// skipLeading, separators at the front are skipped first. The token (up to the first
// separator) is trimmed of blanks and control characters, and s becomes the rest after that
// separator, trimmed; without a separator part is all of s (trimmed) and s becomes empty.
bool FetchToken(QString& s, QString& part, const QString& separators, bool skipLeading);
// Clears the list and adds the tokens of text (FetchToken with skipping), the last one too.
void SplitTokens(const QString& text, platform::TStringList& list, const QString& separators);

// Decimal text with at least width digits ("-005" for -5 and width 3); width < 1: plain.
QString IntToStrPadded(int width, int64_t value);
// "1,50 GB", "1,00 MB", "2,00 KB" (process-wide decimal separator) or "1023 Byte(s)".
QString FormatByteSize(int64_t size);
// "h:mm:ss" of a TDateTime span (hours not wrapped at 24); "0:00:00" for 0. A negative span is
// written with a leading "-".
QString FormatDuration(double span);
// Value of a text of binary digits ("1" adds its power of two, anything else counts 0). Only the
// last 64 digits count; the 64th from the right is the sign bit.
int64_t BinToInt64(const QString& text);
// Binary digits of the value without leading zeros; "0" for 0; a negative value gives its 64
// digits of two's complement, which BinToInt64 reads back.
QString IntToBin(int64_t value);
// letters (0..255) letters of "abcdefghijklmnopqrstvwxyz" (index 0..23, so never "z") in random
// case, then the digits: none, one digit 0..8, or for 2 or more min(digits, 9) digits not
// beginning with 0. Drawn from the operating system's random source.
QString RandomText(int letters, int digits);

// Loads the list from the file, retrying in batches of 10 tries 50 ms apart. False at once when
// the file does not exist or cannot be read for a lasting reason (no permission, a folder).
// Without wait: one batch. With wait: further batches while less than timeoutMs has passed; a
// negative time-out waits at most LoadListRetryMaxWaitMs.
constexpr int LoadListRetryMaxWaitMs = 30000;
bool LoadListRetry(const QString& fileName, platform::TStringList& list, bool wait, int timeoutMs);
