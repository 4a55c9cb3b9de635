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

// Removes the oldest directory record of the address; false when there is none.
bool AutoBanRemoveMkDir(const QString& addr);
// Removes every record older than the period (minutes) from all three lists.
void AutoBanPurge(int minutes);
void AutoBanClear();
