#pragma once
// The account store: the members (FTP accounts, kept in "FtpMembers.LST") and the list of
// connected clients, both under one re-entrant lock. Member passwords are held as salted hashes
// in memory and in the file; no operation hands a stored password out. Inside its lock the store
// takes only the password memo's lock; it calls no other store.

#include "platform/datetime.h"
#include "platform/stringlist.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

using platform::TDateTime;

struct TFtpAllos {
    bool download = false;
    bool upload = false;
    bool rename = false;
    bool changedirectory = false;
    bool makedirectory = false;
    bool deletefile = false;
    bool deletedirectory = false;
    bool belowhome = false;
};

// A session's hold on the member its name and password matched. While the member records keep
// their names, passwords and places (no member added, removed, edited, sorted or reloaded, no
// password changed), the store takes the ticket's member for the same name and password without
// deriving the password hash again; after any such change the next use checks in full, as a
// login does. Passed to the operations below as their last argument; the store reads and writes
// a ticket only under its lock.
struct TMemberTicket {
    uint64_t stamp = 0; // the records' change stamp when the match was made; 0: none
    int index = -1;
    QString user;
    QString password;
};

struct TFtpUserData {
    QString user;
    QString pass;
    QString host;
    QString home;
    QString addr;
    QString curr;
    QString action;
    TFtpAllos HomeAllos;
    TFtpAllos VirtualAllos;
    QString virtualdir;
    QString filecontrol;
    bool filecontrol_allow = false;
    int uploadspeed = 0;
    int downloadspeed = 0;
    TDateTime started = 0;
    TDateTime lastaccess = 0;
    int64_t foldersize = 0;
    bool allowsiteexec = false;
};

void UsersInit();
void UsersDone();
// False when the file is missing, or when it is damaged (it is then set aside as ".corrupt",
// the members read before the damage stay, and the failure is logged).
bool LoadMembers(const QString& folder);
bool SaveMembers(const QString& folder);
bool TakeMembersChanged();
TDateTime MembersLastSaved();

void ClearMembers();
int MemberCount();
bool GetMember(int index, TFtpUserData& data);
// Texts holding CR, LF or NUL are refused (false): they would break the member file.
// Texts holding "||" in the name or home are refused too (MemberColumnTextRefusal).
bool SetMember(int index, const TFtpUserData& data);
bool AddMember(const TFtpUserData& data);
bool DeleteMember(int index);
// The caller holds the lock (UsersLock).
int FindMemberByName(const QString& user);
bool ChangeMemberPassword(const QString& user, const QString& oldPassword,
                          const QString& newPassword);
QString GetMemberHome(const QString& user, const QString& password,
                      TMemberTicket* ticket = nullptr);
int64_t GetMemberQuota(const QString& user, const QString& password,
                       TMemberTicket* ticket = nullptr);
int GetMemberDownloadSpeed(const QString& user, const QString& password,
                           TMemberTicket* ticket = nullptr);
int GetMemberUploadSpeed(const QString& user, const QString& password,
                         TMemberTicket* ticket = nullptr);
QString GetMemberVirtualDirs(const QString& user, const QString& password,
                             TMemberTicket* ticket = nullptr);
bool MemberLogin(const QString& key, const QString& user, const QString& password,
                 const QString& curr, const QString& action, TMemberTicket* ticket = nullptr);

bool MemberMayGet(const QString& key, const QString& user, const QString& password, bool isVirtual,
                  TMemberTicket* ticket = nullptr);
bool MemberMayPut(const QString& key, const QString& user, const QString& password, bool isVirtual,
                  const QString& fileName, TMemberTicket* ticket = nullptr);
// Whether the member's extension filter refuses a file of that name (its `filecontrol` list,
// an allow list when `filecontrol_allow` is set); true when no member matches. Books nothing.
bool MemberUploadBlocked(const QString& user, const QString& password, const QString& fileName,
                         TMemberTicket* ticket = nullptr);
bool MemberMayRename(const QString& key, const QString& user, const QString& password,
                     bool isVirtual, TMemberTicket* ticket = nullptr);
bool MemberMayChangeDir(const QString& key, const QString& user, const QString& password,
                        bool isVirtual, TMemberTicket* ticket = nullptr);
bool MemberMayMakeDir(const QString& key, const QString& user, const QString& password,
                      bool isVirtual, TMemberTicket* ticket = nullptr);
bool MemberMayDelete(const QString& key, const QString& user, const QString& password,
                     bool isVirtual, TMemberTicket* ticket = nullptr);
bool MemberMayRemoveDir(const QString& key, const QString& user, const QString& password,
                        bool isVirtual, TMemberTicket* ticket = nullptr);
bool MemberMayExec(const QString& key, const QString& user, const QString& password,
                   TMemberTicket* ticket = nullptr);

// SECURITY: "||" ends a column of the member views' lines, so a name or home holding it would
// shift the cells of its row and put another member's name on its buttons. The message for the
// first such field of the record; empty when there is none. Every place that takes a member's
// name or home from a person asks this, and the store refuses such a record as well.
QString MemberColumnTextRefusal(const TFtpUserData& data);

// The columns of the member views, one list per member in list order: user, an empty password,
// home, address or "-", last access or "-"; with extras also the virtual directories and the
// file control, each or "-". MemberLines joins them, each followed by "||".
std::vector<QStringList> MemberColumns(bool withExtras);
void MemberLines(platform::TStringList& list, bool withExtras);
QString MemberVirtualDirLines(const QString& user, const QString& password,
                              TMemberTicket* ticket = nullptr);
void SortMembersByUser();
void SortMembersByPass();
void SortMembersByHome();
void SortMembersByAddr();
void SortMembersByLastAccess();

int ActiveClientCount();
void ClearClients();
void AddClient(const QString& user, const QString& key, const QString& host, const QString& action);
bool RemoveClient(const QString& key);
QString GetClientHost(const QString& key);
void SetClientHost(const QString& key, const QString& host);
void SetClientLogin(const QString& key, const QString& user, const QString& action);
void SetClientAction(const QString& key, const QString& action, const QString& curr);
void ClientLines(platform::TStringList& list);

// The store's lock, for callers of FindMemberByName.
class UsersLock {
public:
    UsersLock();
    ~UsersLock();
    UsersLock(const UsersLock&) = delete;
    UsersLock& operator=(const UsersLock&) = delete;
};
