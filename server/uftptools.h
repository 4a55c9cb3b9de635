#pragma once
// Small tools shared by the application's stores, handlers and windows: duration texts, the
// ";"-list wrappers and the IPv4 pattern match of the banned list.

#include "platform/stringlist.h"

#include <QString>
#include <cstdint>

// "" and ".exe" stay as they are; "exe" becomes ".exe".
QString WithLeadingDot(const QString& text);
// "45 s", "2,0 min", "1,5 h" (process-wide decimal separator).
QString FormatSeconds(int64_t seconds);
// Time left at the given speed, or "-" when nothing is left or the speed is 0.
QString FormatTimeLeft(int64_t speed, int64_t size, int64_t done);
// Every item followed by ";".
QString JoinList(const platform::TStringList& list);
// Every piece followed by ";" (text after the last ";" is dropped).
void SplitList(const QString& text, platform::TStringList& list);
// True when the IPv4 address text lies inside the ban pattern: four parts, each a number or a
// range "low-high"; no wildcards.
bool IpMatchesPattern(const QString& address, const QString& pattern);
// The extension of the last component of a path: "." and the text after the last ".", or empty.
QString ExtensionOfPath(const QString& path);
// Copy with the ASCII letters a to z upper-cased; no other character changes.
QString AsciiUpperCase(const QString& text);
// The extension filter of uploads: true when the ";"-list of extensions (each with its ".")
// refuses a file of that name. The name's extension is compared with every non-empty item, both
// ASCII upper-cased. allow: the list names the only extensions let through (an empty list lets
// nothing through); otherwise it names the refused ones.
bool ExtensionFilterBlocks(const QString& list, bool allow, const QString& fileName);
