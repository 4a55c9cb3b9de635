/*
 * Ties the server stores to one object's lifetime. The constructor starts them one by one, the two
 * logs first. The destructor ends them in nearly the reverse order, with the logs last, so every
 * other store can still write to them while it is ending.
 */
#include "server/host/ustores.h"

#include "server/transfers/ufilestream.h"
#include "server/uautoban.h"
#include "server/ucache.h"
#include "server/udomainalias.h"
#include "server/uftppassiveports.h"
#include "server/ulog.h"
#include "server/usettings.h"
#include "server/uspecialfiles.h"
#include "server/ustatistics.h"
#include "server/uusers.h"

TServerStores::TServerStores() {
    ServerLogInit();
    CommunicationLogInit();
    UsersInit();
    SettingsInit();
    AutoBanInit();
    StatisticsInit();
    TransfersInit();
    WatchedFilesInit();
    DomainAliasesInit();
    PassivePortsInit();
    ChecksumCacheInit();
}

TServerStores::~TServerStores() {
    ChecksumCacheDone();
    PassivePortsDone();
    DomainAliasesDone();
    WatchedFilesDone();
    UsersDone();
    SettingsDone();
    AutoBanDone();
    TransfersDone();
    StatisticsDone();
    CommunicationLogDone();
    ServerLogDone();
}
