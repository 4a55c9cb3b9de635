#pragma once
// Statistics: connections, logins and transferred bytes since the program started (run set) and
// since the last reset (all-time set, kept in "Ostrel.STAT"), and the online share. Counters
// saturate instead of wrapping. The store's lock is innermost.

#include "platform/datetime.h"

#include <QString>
#include <cstdint>

using platform::TDateTime;

void StatisticsInit();
void StatisticsDone();

void AddConnection();
void AddSession();
void AddDownloadedBytes(int64_t bytes);
void AddUploadedBytes(int64_t bytes);

int64_t GetRunConnections();
int64_t GetRunSessions();
int64_t GetRunDownloaded();
int64_t GetRunUploaded();
int64_t GetTotalConnections();
int64_t GetTotalSessions();
int64_t GetTotalDownloaded();
int64_t GetTotalUploaded();
TDateTime GetResetTime();
TDateTime GetLastSaved();
// Online share in percent since the online measurement began; 0 while offline.
double OnlinePercent();

void ResetStatistics(bool resetOnline);
void ServerOnlineChanged(bool online);
void ClearRunStatistics();

bool SaveStatistics(const QString& folder);
bool LoadStatistics(const QString& folder);
