#pragma once
// Domain aliases: virtual host names (the alias may hold "*" and "?") mapped to root folders,
// with per-alias session counts, kept in "FtpDomainAliases.LST". The store's lock is innermost.

#include "platform/datetime.h"
#include "platform/stringlist.h"

#include <QString>
#include <cstdint>

using platform::TDateTime;

struct tdomainaliasdata {
    QString host;
    QString root;
    TDateTime statreset = 0;
    int64_t connections = 0;
    int64_t sessions = 0;
    int64_t bytesread = 0;
    int64_t byteswritten = 0;
};

void DomainAliasesInit();
void DomainAliasesDone();

// Index of the first alias whose host pattern matches the host name; -1 when none. The caller
// holds the store's lock (DomainAliasLock). The client's host name is taken literally: only the
// configured alias may hold wildcards.
int FindDomainAlias(const QString& host);
bool GetDomainAliasRoot(const QString& host, QString& root);
// False when the host matches an existing alias, or when host or root hold ";" or a line break.
bool AddDomainAlias(const QString& host, const QString& root);
bool RemoveDomainAlias(const QString& host);
bool SetDomainAlias(int index, const QString& host, const QString& root);
bool GetDomainAlias(int index, QString& host, QString& root);
int DomainAliasCount();
void ResetDomainAliasStatistics(const QString& host);
void CountDomainAliasSession(const QString& host);
// One line per alias: host||root|| and, with rates, per day||per week||per month||.
void ListDomainAliases(platform::TStringList& list, bool withRates);
TDateTime GetDomainAliasesChanged();
bool LoadDomainAliases(const QString& folder);
bool SaveDomainAliases(const QString& folder);

// The store's lock, for callers of FindDomainAlias.
class DomainAliasLock {
public:
    DomainAliasLock();
    ~DomainAliasLock();
    DomainAliasLock(const DomainAliasLock&) = delete;
    DomainAliasLock& operator=(const DomainAliasLock&) = delete;
};
