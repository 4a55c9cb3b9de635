#pragma once
// The autoban store: recent failed logins, refused or failed downloads and refused directory
// operations, per bare client address. It records, counts, forgets and purges; the policy decides.
// Its lock is innermost.

#include "platform/datetime.h"

#include <QString>

using platform::TDateTime;

void AutoBanInit();
void AutoBanDone();

void AutoBanAddLogin(const QString& addr);
void AutoBanAddGet(const QString& addr);
void AutoBanAddMkDir(const QString& addr);

// Records of the address younger than the period (minutes); a period of 0 counts all of them.
int AutoBanCountLogins(const QString& addr, int minutes);
int AutoBanCountGets(const QString& addr, int minutes);
int AutoBanCountMkDirs(const QString& addr, int minutes);

// The kinds of misbehaviour that autoban counts, each in its own list with its own threshold.
enum class TAutoBanKind { Login, Download, Directory };

// SECURITY: the one autoban rule, for the FTP server and the web administration alike. When
// autoban is on and the kind's threshold (autoban_logins, autoban_downloads, autoban_mkdir) is
// above 0, records one event of the kind for the address; when the address then has more events
// within the period (autoban_minutes) than the threshold, adds it to the banned list with the
// reason and returns true. Takes the settings' lock and this store's, never both at once.
bool AutoBanStep(TAutoBanKind kind, const QString& addr, const QString& reason);

// Removes the oldest directory record of the address; false when there is none.
bool AutoBanRemoveMkDir(const QString& addr);
// Removes every record older than the period (minutes) from all three lists.
void AutoBanPurge(int minutes);
void AutoBanClear();
