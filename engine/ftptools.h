// Stateless utility functions of the FTP engine: the millisecond tick clock, the parameter
// scanners, the slash converters and the time-zone bias.
//
// Texts are QStrings; positions in texts are 1-based, as everywhere else in the engine.
#pragma once

#include <QString>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Ticks: 32-bit unsigned milliseconds of the monotonic clock; they wrap after about 49.7 days.
// 0 is a target reached at once; 0xFFFFFFFF is a target never reached (as a start: no start).

inline constexpr uint32_t TickAtOnce = 0;
inline constexpr uint32_t TickNever = 0xFFFFFFFFu;

// The current tick; never 0 or 0xFFFFFFFF (both are returned as 1).
uint32_t GetTick();
// Milliseconds from start to end, across one wrap; 0 when start is TickAtOnce or TickNever.
uint32_t TickDiff(uint32_t start, uint32_t end);
// TickDiff(start, GetTick()).
uint32_t TicksSince(uint32_t start);
// The tick that lies the given milliseconds after tick (TickDiff(tick, result) == ms).
uint32_t AddTicks(uint32_t tick, uint32_t ms);
// Target tick the given seconds from now; TickAtOnce for a negative number.
uint32_t TargetTickSecs(int64_t seconds);
// Whether the target tick has been reached (never for TickNever, at once for TickAtOnce).
bool TargetReached(uint32_t target);

// Test hooks for the clock. A tick source replaces the monotonic clock (nullptr restores it);
// the offset is added to every raw clock value. Both default to nothing; production code never
// sets them.
using TTickSource = uint32_t (*)();
void SetTickSource(TTickSource source);
void SetTickOffset(uint32_t offset);

// ---------------------------------------------------------------------------------------------
// Parameter scanners. Blanks are space and tab. pos is 1-based and may be one past the end of
// the text (nothing left).

bool IsAlphaNum(QChar c);
// Advances pos while the character at it is a blank.
void SkipBlanks(const QString& text, int& pos);
// Skips blanks, then takes the longest run of ASCII letters and digits; pos ends behind it.
QString ScanWord(const QString& text, int& pos);
// Skips blanks, then takes a word that is either quoted ("..." or '...', the quotes removed,
// pos behind the closing quote; without one the rest of the text) or runs up to the next blank
// (pos on that blank).
QString ScanArgument(const QString& text, int& pos);

// Minutes that, added to local time, give UTC, for the season in force now.
int GetLocalBias();

// ---------------------------------------------------------------------------------------------
// Slash converters.

QString ToBackslashes(const QString& text);
QString ToForwardSlashes(const QString& text);
