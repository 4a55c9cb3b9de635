/*
 * Calls the start function of every server store once, in a fixed sequence that begins with the
 * server and communication logs and ends with the passive ports.
 */
#include "server/policy/ustores.h"

#include "server/transfers/ufilestream.h"
#include "server/uautoban.h"
#include "server/udomainalias.h"
#include "server/uftppassiveports.h"
#include "server/ulog.h"
#include "server/usettings.h"
#include "server/uspecialfiles.h"
#include "server/ustatistics.h"
#include "server/uusers.h"

void StartServerStores() {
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
}
