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

// The rights asked of a member, one per permission check.
enum class TMemberRight {
    Download,
    Upload,
    Rename,
    ChangeDirectory,
    MakeDirectory,
    DeleteFile,
    DeleteDirectory,
    SiteExec
};

// The member's right from its record: from `VirtualAllos` for a virtual path, else from
// `HomeAllos`; Upload only for a file name that the member's extension filter lets through;
// SiteExec from `allowsiteexec`, wherever the path. Books nothing.
bool MemberHasRight(const TFtpUserData& member, TMemberRight right, bool isVirtual,
                    const QString& fileName = {});

// A logged-in session's hold on the member its login matched. It holds no password: it names
// the member record as its name and password were at the login. A record takes a fresh stamp
// when it is made and whenever its name or password changes, so a ticket lapses when its member
// is deleted, renamed or given another password (and when the file is loaded again), and stays
// good while the member's rights change, the list is sorted or other members change.
struct TMemberTicket {
    uint64_t stamp = 0; // 0: no member
    int index = -1;     // where the record was last found; the search starts there
};

void UsersInit();
void UsersDone();
// False when the file is missing, or when it is damaged (it is then set aside as ".corrupt",
// the members read before the damage stay, and the failure is logged). A file without the
// count line of its "ftpmembers" section (an empty file too) is damaged.
bool LoadMembers(const QString& folder);
// Copies the file to ".BAK" before writing it, but only when the file holds a list that this run
// loaded, or wrote after the owner added, changed or deleted a member: after a lost or damaged
// file the backup may be the only good list, and an empty or partial list never replaces it.
// For the same reason a list that this run neither loaded nor changed is not written at all
// while the file is missing and its backup is there (true: nothing of this run to keep).
bool SaveMembers(const QString& folder);
bool TakeMembersChanged();
TDateTime MembersLastSaved();

void ClearMembers();
int MemberCount();
bool GetMember(int index, TFtpUserData& data);
// Texts holding CR, LF or NUL are refused (false): they would break the member file.
// A name or home holding "||", or with blanks around it, is refused too
// (MemberColumnTextRefusal).
bool SetMember(int index, const TFtpUserData& data);
bool AddMember(const TFtpUserData& data);
bool DeleteMember(int index);
// The caller holds the lock (UsersLock).
int FindMemberByName(const QString& user);
bool ChangeMemberPassword(const QString& user, const QString& oldPassword,
                          const QString& newPassword);
QString GetMemberHome(const QString& user, const QString& password);
int64_t GetMemberQuota(const QString& user, const QString& password);
int GetMemberDownloadSpeed(const QString& user, const QString& password);
int GetMemberUploadSpeed(const QString& user, const QString& password);
QString GetMemberVirtualDirs(const QString& user, const QString& password);
// With a ticket, the ticket is issued to the member found (emptied when none matched).
bool MemberLogin(const QString& key, const QString& user, const QString& password,
                 const QString& curr, const QString& action, TMemberTicket* ticket = nullptr);

bool MemberMayGet(const QString& key, const QString& user, const QString& password, bool isVirtual);
bool MemberMayPut(const QString& key, const QString& user, const QString& password, bool isVirtual,
                  const QString& fileName);
// Whether the member's extension filter refuses a file of that name (its `filecontrol` list,
// an allow list when `filecontrol_allow` is set); true when no member matches. Books nothing.
bool MemberUploadBlocked(const QString& user, const QString& password, const QString& fileName);
// The same for a member record already at hand.
bool MemberUploadBlocked(const TFtpUserData& member, const QString& fileName);
bool MemberMayRename(const QString& key, const QString& user, const QString& password,
                     bool isVirtual);
bool MemberMayChangeDir(const QString& key, const QString& user, const QString& password,
                        bool isVirtual);
bool MemberMayMakeDir(const QString& key, const QString& user, const QString& password,
                      bool isVirtual);
bool MemberMayDelete(const QString& key, const QString& user, const QString& password,
                     bool isVirtual);
bool MemberMayRemoveDir(const QString& key, const QString& user, const QString& password,
                        bool isVirtual);
bool MemberMayExec(const QString& key, const QString& user, const QString& password);

// What a person does with a member record: change one, or add a new one.
enum class TMemberEdit { Change, Add };

// A password that no client could log in with: the server takes the PASS argument without the
// blanks around it, so a password of blanks only, or one that begins or ends with a blank, never
// matches. A new member needs a password; for a change an empty one keeps the stored password.
// The message, or empty when the password can be used.
QString MemberPasswordRefusal(const QString& password, TMemberEdit edit);

// SECURITY: "||" ends a column of the member views' lines, so a name or home holding it would
// shift the cells of its row and put another member's name on its buttons. A name, home,
// virtual directory list or file control list that begins or ends with a blank would lose it at
// the next load (the member file keeps no blanks around a value), so the member would log in by
// another name or live in another folder; a line break or NUL in one would break the file. The
// password must pass MemberPasswordRefusal. The message for the first such field of the record;
// empty when there is none. Every place that takes a member from a person asks this; the store
// refuses these as well, but takes a member without a password (files may hold such members,
// and no login matches them).
QString MemberColumnTextRefusal(const TFtpUserData& data, TMemberEdit edit = TMemberEdit::Change);

// The columns of the member views, one list per member in list order: user, an empty password,
// home, address or "-", last access or "-"; with extras also the virtual directories and the
// file control, each or "-". MemberLines joins them, each followed by "||".
std::vector<QStringList> MemberColumns(bool withExtras);
void MemberLines(platform::TStringList& list, bool withExtras);
QString MemberVirtualDirLines(const QString& user, const QString& password);
// The same lines for a member record already at hand.
QString MemberVirtualDirLines(const TFtpUserData& member);
void SortMembersByUser();
void SortMembersByPass();
void SortMembersByHome();
void SortMembersByAddr();
void SortMembersByLastAccess();

// --- a logged-in session's member, through its ticket

// The ticket's member as it stands now: the fields GetMember copies, `pass` empty. False, with
// the record emptied, when the ticket has lapsed. One visit to the store; books nothing.
bool ReadMemberRights(TMemberTicket& ticket, TFtpUserData& rights);
// Books an operation of a session, as MemberLogin does for the member it finds: the ticket's
// member (unless the ticket has lapsed) takes the key as `addr` (when not empty), now as
// `lastaccess`, `curr` and `action` when given, and the changed flag is set; the client entry
// of the key takes the user, curr and action, each when given. An empty key books the member
// only.
void BookMemberOperation(const TMemberTicket& ticket, const QString& key, const QString& user,
                         const QString& curr, const QString& action);
// SITE PSWD of a session: when the old password verifies against the ticket's member, the
// member's password becomes the new one (hashed) and the ticket follows the member; the tickets
// of the member's other sessions lapse.
bool ChangeMemberPassword(TMemberTicket& ticket, const QString& oldPassword,
                          const QString& newPassword);
// How often ReadMemberRights has run since the program started, so that tests and benchmarks
// can see what the commands of a session cost the store.
uint64_t MemberRightsReads();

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
