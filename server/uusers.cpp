/*
 * Holds the account list and the connected-client list in one store behind a recursive mutex,
 * which UsersLock also takes so that a caller can chain calls. Accounts are loaded from and saved
 * to an INI file with a count key and one section per member. A login matches an exact name whose
 * stored password verifies, and the first such member wins. It returns a ticket of the member's
 * stamp and index; renaming, a new password, a reload or a deletion leaves no record with that
 * stamp, so older tickets lapse. listOwned and fileOwned decide when a save may write the file and
 * replace its backup.
 */
#include "server/uusers.h"

#include "platform/inifile.h"
#include "platform/numtext.h"
#include "server/uclock.h"
#include "server/uftptools.h"
#include "server/ulog.h"
#include "server/upasswords.h"
#include "server/ustorefiles.h"

#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

const QString MembersFileName = QStringLiteral("FtpMembers.LST");
// Default for the user, home and addr keys, so a member section missing one of them loads this
// text into that field rather than an empty one.
const QString ReadFailed = QStringLiteral("readfailed");
// No member file of this program holds more members; a larger count is damage.
constexpr int MaxMembers = 100000;

// A member with the stamp that its session tickets name (see TMemberTicket).
struct TMemberRecord : TFtpUserData {
    // Given by NewStamp, so it is 1 or more; 0 is what an empty ticket holds, and it never
    // matches.
    uint64_t stamp = 0;
};

struct TUsersStore {
    // Recursive so that a thread holding UsersLock can call the locking functions of this file
    // without deadlock.
    std::recursive_mutex lock;
    std::vector<TMemberRecord> members;
    // One entry per connection, keyed by addr. A key may appear more than once: ClientOf then
    // picks the newest, and RemoveClient drops them all.
    std::vector<TFtpUserData> clients;
    // Set by every edit and by each booking of access; TakeMembersChanged reads and clears it.
    bool changed = false;
    // Never reset, not even by ClearMembers or LoadMembers, so a ticket from before a reload
    // cannot match a reloaded record.
    uint64_t lastStamp = 0;
    TDateTime lastsaved = 0;
    // Set when the file could not be read or a damaged file could not be set aside. Only UsersInit
    // clears it, and while it is set every save returns false.
    bool saveBlocked = false;
    // Whether the list in memory is one this run loaded from the file, or one the owner has
    // changed since (added, changed or deleted a member).
    bool listOwned = false;
    // Whether the member file holds such a list. When the file was lost or damaged, the backup
    // may be the only good list left: a list that was neither loaded nor changed never
    // replaces it; only the list written after the owner's own change does, at the next save.
    bool fileOwned = false;
};

// Counts ReadMemberRights calls; relaxed order suffices because only the count is read.
std::atomic<uint64_t> RightsReads{0};

TUsersStore Users;

using Guard = std::lock_guard<std::recursive_mutex>;

// Key suffixes in file order: index k names the field that AlloField(a, k) returns. Index 3
// (change directory) is the only right that defaults to true on load.
const char* const AlloNames[8] = {"download",        "upload",        "rename",
                                  "changedirectory", "makedirectory", "deletefile",
                                  "deletedirectory", "belowhome"};

// Valid for i in 0..7 only; the array is rebuilt on each call because it points into a.
bool* AlloField(TFtpAllos& a, int i) {
    bool* fields[8] = {&a.download,      &a.upload,     &a.rename,          &a.changedirectory,
                       &a.makedirectory, &a.deletefile, &a.deletedirectory, &a.belowhome};
    return fields[i];
}

// Refuses line breaks and NUL in each stored text, the password included, then applies the column
// rules of MemberColumnTextRefusal.
bool MemberTextsSafe(const TFtpUserData& d) {
    for (const QString* s : {&d.user, &d.pass, &d.home, &d.virtualdir, &d.filecontrol})
        if (!IsSafeStoreText(*s, false)) return false;
    return MemberColumnTextRefusal(d).isEmpty();
}

// A stamp no record has had before.
uint64_t NewStamp() {
    // Pre-increments, so the first stamp is 1; the caller holds the lock.
    return ++Users.lastStamp;
}

// Every appended record gets a fresh stamp, so a loaded or added member never inherits an old
// ticket.
void AppendMember(const TFtpUserData& m) {
    TMemberRecord r;
    static_cast<TFtpUserData&>(r) = m;
    r.stamp = NewStamp();
    Users.members.push_back(std::move(r));
}

// Index of the first member whose name equals the user exactly and whose password verifies.
int MatchMember(const QString& user, const QString& password) {
    // An empty password never matches, so a member stored without a password cannot log in. With
    // two members of one name, the first whose password verifies is taken.
    if (password.isEmpty()) return -1;
    for (int i = 0; i < int(Users.members.size()); ++i) {
        const TFtpUserData& m = Users.members[i];
        if (m.user == user && VerifyPassword(m.pass, password)) return i;
    }
    return -1;
}

// Index of the ticket's member; -1 when the ticket has lapsed. Compares stamps only: no
// password is derived.
int TicketMember(const TMemberTicket& ticket) {
    // The index is only a hint: the record there is used when its stamp agrees, else all records
    // are scanned. Example: a ticket {stamp 7, index 5}, after member 2 was deleted, finds stamp 7
    // at index 4.
    if (ticket.stamp == 0) return -1;
    const int n = int(Users.members.size());
    if (ticket.index >= 0 && ticket.index < n && Users.members[ticket.index].stamp == ticket.stamp)
        return ticket.index;
    for (int i = 0; i < n; ++i)
        if (Users.members[i].stamp == ticket.stamp) return i;
    return -1;
}

// Whether a member with this name and password is already in the list. Unlike a login, an empty
// password matches a member stored without one, so that the same member is not added twice.
bool SameMemberExists(const QString& user, const QString& password) {
    // Takes the plain password as AddMember received it.
    for (const TFtpUserData& m : Users.members) {
        if (m.user != user) continue;
        if (password.isEmpty() ? m.pass.isEmpty() : VerifyPassword(m.pass, password)) return true;
    }
    return false;
}

// The newest client entry of the key; nullptr when none.
TFtpUserData* ClientOf(const QString& key) {
    // Searched from the back, so the newest entry of a repeated key wins.
    for (auto it = Users.clients.rbegin(); it != Users.clients.rend(); ++it)
        if (it->addr == key) return &*it;
    return nullptr;
}

void BookClient(const QString& key, const QString& user, const QString& curr,
                const QString& action) {
    // An unknown key books nothing; empty arguments leave the matching fields as they were.
    TFtpUserData* c = ClientOf(key);
    if (!c) return;
    if (!user.isEmpty()) c->user = user;
    if (!curr.isEmpty()) c->curr = curr;
    if (!action.isEmpty()) c->action = action;
}

// Leaves out pass, addr, lastaccess, curr, action, host and started: callers hash and set
// passwords themselves, and the rest is booking state.
void CopyEditableFields(const TFtpUserData& from, TFtpUserData& to) {
    to.user = from.user;
    to.home = from.home;
    to.HomeAllos = from.HomeAllos;
    to.VirtualAllos = from.VirtualAllos;
    to.virtualdir = from.virtualdir;
    to.filecontrol = from.filecontrol;
    to.filecontrol_allow = from.filecontrol_allow;
    to.uploadspeed = from.uploadspeed;
    to.downloadspeed = from.downloadspeed;
    to.foldersize = from.foldersize;
    to.allowsiteexec = from.allowsiteexec;
}

// 0 means never and is shown as a dash.
QString DateTimeOrDash(TDateTime t) {
    return t == 0 ? QStringLiteral("-") : platform::DateTimeToStr(t);
}

// The common pattern of the permission checks.
bool MemberMay(const QString& key, const QString& user, const QString& password, bool isVirtual,
               const QString& action, TMemberRight right) {
    // Books last access and action into the matched member whether or not the right is granted,
    // and books the client entry even when no member matches.
    Guard g(Users.lock);
    const int i = MatchMember(user, password);
    bool allowed = false;
    if (i >= 0) {
        TFtpUserData& m = Users.members[i];
        allowed = MemberHasRight(m, right, isVirtual);
        m.lastaccess = StoreNow();
        m.action = action;
        Users.changed = true;
    }
    BookClient(key, user, QString(), action);
    return allowed;
}

// Sorting moves records, so ticket index hints go stale; TicketMember then finds the records by
// stamp.
template <class Less> void ExchangeSort(Less less) {
    // Stable: equal keys keep their order.
    std::stable_sort(Users.members.begin(), Users.members.end(), less);
    Users.changed = true;
}

// Declared ahead so that SaveMembers can call it. It takes the lock itself and hands out the
// backup problem, so the log is written after the lock is released.
bool SaveMembersLocked(const QString& folder, QString& backupProblem);

// What MemberLogin books into the member at index i (none when i < 0) and the client entry.
void BookOperation(int i, const QString& key, const QString& user, const QString& curr,
                   const QString& action) {
    // An empty key keeps the member's stored address; last access is always set when a member
    // matched.
    if (i >= 0) {
        TFtpUserData& m = Users.members[i];
        if (!key.isEmpty()) m.addr = key;
        m.lastaccess = StoreNow();
        if (!curr.isEmpty()) m.curr = curr;
        if (!action.isEmpty()) m.action = action;
        Users.changed = true;
    }
    BookClient(key, user, curr, action);
}

} // namespace

// Holds the store's lock until destruction; because the lock is recursive, the functions below may
// still be called on this thread.
UsersLock::UsersLock() {
    Users.lock.lock();
}
UsersLock::~UsersLock() {
    Users.lock.unlock();
}

// Returns the first problem found as a message for the owner, or the password verdict when the
// texts pass. Example: user " bob" gets the blank message and "a||b" gets the "||" one. Only user
// and home are checked for "||", the separator MemberLines puts between columns.
QString MemberColumnTextRefusal(const TFtpUserData& data, TMemberEdit edit) {
    const QString sep = QStringLiteral("||");
    // The member file trims its values as QString::trimmed does.
    auto blankAround = [](const QString& text) { return text.trimmed().size() != text.size(); };
    // The member file holds one value a line.
    auto lineBreak = [](const QString& text) { return !IsSafeStoreText(text, false); };
    if (lineBreak(data.user)) return QStringLiteral("User name cannot contain line breaks or NUL.");
    if (data.user.contains(sep)) return QStringLiteral("User name cannot contain \"||\".");
    if (blankAround(data.user))
        return QStringLiteral("User name cannot begin or end with a blank.");
    if (lineBreak(data.home))
        return QStringLiteral("Home directory cannot contain line breaks or NUL.");
    if (data.home.contains(sep)) return QStringLiteral("Home directory cannot contain \"||\".");
    if (blankAround(data.home))
        return QStringLiteral("Home directory cannot begin or end with a blank.");
    if (lineBreak(data.virtualdir))
        return QStringLiteral("Virtual directories cannot contain line breaks or NUL.");
    if (blankAround(data.virtualdir))
        return QStringLiteral("Virtual directories cannot begin or end with a blank.");
    if (lineBreak(data.filecontrol))
        return QStringLiteral("File control cannot contain line breaks or NUL.");
    if (blankAround(data.filecontrol))
        return QStringLiteral("File control cannot begin or end with a blank.");
    return MemberPasswordRefusal(data.pass, edit);
}

// An empty password is refused only when adding; when editing, it means keep the stored one.
// Examples: "   " gives the blanks-only message, " pw" the begin-or-end one, and "pw" an empty
// result.
QString MemberPasswordRefusal(const QString& password, TMemberEdit edit) {
    if (password.isEmpty())
        return edit == TMemberEdit::Add ? QStringLiteral("A new member needs a password.")
                                        : QString();
    // The same blanks as the server leaves out of the PASS argument.
    const QString trimmed = password.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("Password cannot be blanks only.");
    if (trimmed.size() != password.size())
        return QStringLiteral("Password cannot begin or end with a blank.");
    return {};
}

// Clears the clients and the save flags but keeps the members and lastStamp, so LoadMembers
// decides the list.
void UsersInit() {
    Guard g(Users.lock);
    Users.clients.clear();
    Users.saveBlocked = false;
    Users.listOwned = false;
    Users.fileOwned = false;
}

void UsersDone() {}

// A missing file returns false at once, with nothing logged, the member list untouched and both
// owned flags false; SaveMembersLocked then keeps any backup. A read failure blocks saves, and a
// bad count or quota sets the file aside.
bool LoadMembers(const QString& folder) {
    const QString path = DataFilePath(folder, MembersFileName);
    QString problem;
    QStringList dateProblems;
    bool ok = true;
    {
        Guard g(Users.lock);
        Users.listOwned = false;
        Users.fileOwned = false;
        if (!QFileInfo::exists(path)) return false;
        platform::TIniFile ini(path);
        if (ini.LoadFailed()) {
            Users.saveBlocked = true;
            problem =
                QStringLiteral("- Account file could not be read, it will not be saved over: ") +
                path;
            ok = false;
        } else {
            const QString countText = ini.ReadString(QStringLiteral("ftpmembers"),
                                                     QStringLiteral("ftpmembers"), QString());
            // Every list this program writes has its count line, also a list of 0 members. A
            // file without it is a truncated write or a hand edit gone wrong; read as 0 members,
            // its next save would replace the backup with an empty list.
            int n = 0;
            // Example: an empty, negative or non-numeric count, or one above MaxMembers, marks the
            // file damaged, and no member is read.
            if (countText.isEmpty() || !platform::TryStrToInt(countText, n) || n < 0 ||
                n > MaxMembers)
                ok = false;
            // Never more members than the file has sections.
            n = std::clamp(n, 0, std::min<int>(MaxMembers, int(ini.ReadSections().size())));
            // The old list is dropped before reading, so on damage only the members read so far
            // remain.
            Users.members.clear();
            Users.members.reserve(size_t(n));
            for (int i = 0; ok && i < n; ++i) {
                const QString sec = QStringLiteral("ftpmember") + QString::number(i);
                TFtpUserData m;
                m.user = ini.ReadString(sec, QStringLiteral("user"), ReadFailed);
                m.pass = StoredPasswordForm(ini.ReadString(sec, QStringLiteral("pass"), QString()));
                m.home = ini.ReadString(sec, QStringLiteral("home"), ReadFailed);
                m.addr = ini.ReadString(sec, QStringLiteral("addr"), ReadFailed);
                for (int k = 0; k < 8; ++k)
                    *AlloField(m.HomeAllos, k) = ini.ReadBool(
                        sec, QStringLiteral("allow_") + QLatin1String(AlloNames[k]), k == 3);
                m.virtualdir = ini.ReadString(sec, QStringLiteral("virtualdir"), QString());
                m.filecontrol = ini.ReadString(sec, QStringLiteral("filecontrol"), QString());
                m.filecontrol_allow = ini.ReadBool(sec, QStringLiteral("filecontrol_allow"), false);
                m.downloadspeed = ini.ReadInteger(sec, QStringLiteral("download"), 0);
                m.uploadspeed = ini.ReadInteger(sec, QStringLiteral("upload"), 0);
                TDateTime last = 0;
                const QString lastText =
                    ini.ReadString(sec, QStringLiteral("lastaccess"), QString());
                if (!platform::TryStrToStoredDateTime(lastText, last)) {
                    // One unreadable date costs that date only, not the member list.
                    last = 0;
                    // An empty date is taken as never and is not logged.
                    if (!lastText.isEmpty())
                        dateProblems << QStringLiteral("- Account ") + m.user +
                                            QStringLiteral(": last access date not readable: ") +
                                            lastText;
                }
                m.lastaccess = last;
                for (int k = 0; k < 8; ++k)
                    *AlloField(m.VirtualAllos, k) = ini.ReadBool(
                        sec, QStringLiteral("vllow_") + QLatin1String(AlloNames[k]), k == 3);
                m.allowsiteexec = ini.ReadBool(sec, QStringLiteral("allowsiteexec"), false);
                // A missing quota reads as 0; only text that does not convert counts as damage.
                if (!platform::TryStrToInt64(
                        ini.ReadString(sec, QStringLiteral("foldersize"), QStringLiteral("0")),
                        m.foldersize)) {
                    ok = false; // a quota that does not convert: the file is damaged
                    break;
                }
                AppendMember(m);
            }
            if (!ok) {
                // Once the file is set aside, the path is free and saves may go on; when the
                // rename fails, saves are blocked so the damaged file is not overwritten.
                const QString aside = SetAsideDamagedFile(path);
                Users.saveBlocked = aside.isEmpty();
                problem = aside.isEmpty()
                              ? QStringLiteral("- Account file damaged: ") + path
                              : QStringLiteral("- Account file damaged, kept as ") + aside;
            }
        }
        // Marked changed and saved-now even after a failure; the owned flags are set only when the
        // whole file was read.
        Users.changed = true;
        Users.lastsaved = StoreNow();
        Users.listOwned = ok;
        Users.fileOwned = ok;
    }
    // Logged after the lock is released, as the store's lock is innermost.
    for (const QString& line : dateProblems) AddToServerLog(line);
    if (!problem.isEmpty()) AddToServerLog(problem);
    return ok;
}

bool SaveMembers(const QString& folder) {
    QString backupProblem;
    const bool saved = SaveMembersLocked(folder, backupProblem);
    if (!backupProblem.isEmpty()) AddToServerLog(backupProblem);
    return saved;
}

namespace {

// Returns false when saving is blocked or the file cannot be opened, and true when the list is
// written or the write is skipped.
bool SaveMembersLocked(const QString& folder, QString& backupProblem) {
    Guard g(Users.lock);
    if (Users.saveBlocked) return false;
    const QString path = DataFilePath(folder, MembersFileName);
    const QString backup = path + QStringLiteral(".BAK");
    // The file is lost or was set aside as damaged, and the backup holds the last good list:
    // a list that this run neither loaded nor changed is not written beside it, or the next
    // start would load that list and its save would replace the backup.
    if (!Users.listOwned && !QFileInfo::exists(path) && QFileInfo::exists(backup)) {
        Users.lastsaved = StoreNow();
        return true;
    }
    // The INI object is opened on the current file and the values are written over it; LoadMembers
    // reads only sections ftpmember0 up to the count minus one.
    platform::TIniFile ini(path);
    if (ini.LoadFailed()) return false;
    ini.WriteInteger(QStringLiteral("ftpmembers"), QStringLiteral("ftpmembers"),
                     int(Users.members.size()));
    for (int i = 0; i < int(Users.members.size()); ++i) {
        TFtpUserData& m = Users.members[i];
        // The stored form is applied in memory as well as in the file.
        m.pass = StoredPasswordForm(m.pass);
        const QString sec = QStringLiteral("ftpmember") + QString::number(i);
        ini.WriteString(sec, QStringLiteral("user"), m.user);
        ini.WriteString(sec, QStringLiteral("pass"), m.pass);
        ini.WriteString(sec, QStringLiteral("home"), m.home);
        ini.WriteString(sec, QStringLiteral("addr"), m.addr);
        for (int k = 0; k < 8; ++k)
            ini.WriteBool(sec, QStringLiteral("allow_") + QLatin1String(AlloNames[k]),
                          *AlloField(m.HomeAllos, k));
        ini.WriteString(sec, QStringLiteral("virtualdir"), m.virtualdir);
        ini.WriteString(sec, QStringLiteral("filecontrol"), m.filecontrol);
        ini.WriteBool(sec, QStringLiteral("filecontrol_allow"), m.filecontrol_allow);
        ini.WriteInteger(sec, QStringLiteral("download"), m.downloadspeed);
        ini.WriteInteger(sec, QStringLiteral("upload"), m.uploadspeed);
        ini.WriteString(sec, QStringLiteral("lastaccess"), platform::DateTimeToStr(m.lastaccess));
        for (int k = 0; k < 8; ++k)
            ini.WriteBool(sec, QStringLiteral("vllow_") + QLatin1String(AlloNames[k]),
                          *AlloField(m.VirtualAllos, k));
        ini.WriteBool(sec, QStringLiteral("allowsiteexec"), m.allowsiteexec);
        ini.WriteString(sec, QStringLiteral("foldersize"), platform::IntToStr(m.foldersize));
    }
    // A backup that cannot be made must not cost the changes themselves.
    if (Users.fileOwned)
        backupProblem = BackUpDataFile(path, backup, QStringLiteral("the account file"));
    // The backup is copied from the file before the file is replaced, and only while the file
    // holds an owned list, so a list written over a lost or damaged file never overwrites the
    // backup.
    if (!ini.UpdateFile()) return false;
    // Example: the file was missing, the backup was present, and the owner adds a member. This
    // save writes without a backup and sets fileOwned, so the next save backs up that list.
    Users.fileOwned = Users.listOwned;
    Users.lastsaved = StoreNow();
    return true;
}

} // namespace

// Read-and-clear, so each change is reported once.
bool TakeMembersChanged() {
    Guard g(Users.lock);
    const bool c = Users.changed;
    Users.changed = false;
    return c;
}

TDateTime MembersLastSaved() {
    Guard g(Users.lock);
    return Users.lastsaved;
}

// The records go with their stamps, so every ticket lapses.
void ClearMembers() {
    Guard g(Users.lock);
    Users.members.clear();
    Users.changed = true;
}

int MemberCount() {
    Guard g(Users.lock);
    return int(Users.members.size());
}

// Out of range, it clears the name, password, home and current path and returns false. In range,
// the password is always left empty, so GetMember never hands out the stored password.
bool GetMember(int index, TFtpUserData& data) {
    Guard g(Users.lock);
    if (index < 0 || index >= int(Users.members.size())) {
        data.user.clear();
        data.pass.clear();
        data.home.clear();
        data.curr.clear();
        return false;
    }
    CopyEditableFields(Users.members[index], data);
    data.pass.clear();
    return true;
}

bool SetMember(int index, const TFtpUserData& data) {
    // The texts are checked and the password hashed before the lock is taken, which keeps the
    // hashing out of the locked section.
    if (!MemberTextsSafe(data)) return false;
    const QString hashed = data.pass.isEmpty() ? QString() : HashPassword(data.pass);
    Guard g(Users.lock);
    if (index < 0 || index >= int(Users.members.size())) return false;
    TMemberRecord& m = Users.members[index];
    // SECURITY: the sessions of a member renamed or given another password hold it no more.
    if (m.user != data.user || !hashed.isEmpty()) m.stamp = NewStamp();
    CopyEditableFields(data, m);
    // An empty password leaves the stored hash in place.
    if (!hashed.isEmpty()) m.pass = hashed;
    Users.changed = true;
    Users.listOwned = true;
    return true;
}

// Refuses only the same name with the same password, or with both passwords empty. The same name
// with another password is added as a second member, and logins then tell the two apart by
// password.
bool AddMember(const TFtpUserData& data) {
    if (!MemberTextsSafe(data)) return false;
    const QString hashed = HashPassword(data.pass);
    Guard g(Users.lock);
    if (SameMemberExists(data.user, data.pass)) return false;
    TFtpUserData m;
    CopyEditableFields(data, m);
    m.pass = hashed;
    AppendMember(m);
    Users.changed = true;
    Users.listOwned = true;
    return true;
}

bool DeleteMember(int index) {
    Guard g(Users.lock);
    if (index < 0 || index >= int(Users.members.size())) return false;
    // Later records shift down one index; their tickets still resolve by stamp, while the deleted
    // member's tickets lapse.
    Users.members.erase(Users.members.begin() + index);
    Users.changed = true;
    Users.listOwned = true;
    return true;
}

// Exact, case-sensitive comparison; the first of several same-named members is returned, and -1
// when there is none.
int FindMemberByName(const QString& user) {
    Guard g(Users.lock);
    for (int i = 0; i < int(Users.members.size()); ++i)
        if (Users.members[i].user == user) return i;
    return -1;
}

bool ChangeMemberPassword(const QString& user, const QString& oldPassword,
                          const QString& newPassword) {
    // The new password is checked here only for emptiness, line breaks and NUL, and its hash must
    // not come out empty.
    if (newPassword.isEmpty() || !IsSafeStoreText(newPassword, false)) return false;
    const QString hashed = HashPassword(newPassword);
    if (hashed.isEmpty()) return false;
    Guard g(Users.lock);
    // The old password picks the member, so with two same-named members the one it verifies
    // against is changed. The new stamp makes every ticket of that member lapse.
    const int i = MatchMember(user, oldPassword);
    if (i < 0) return false;
    Users.members[i].pass = hashed;
    Users.members[i].stamp = NewStamp();
    Users.changed = true;
    return true;
}

bool ChangeMemberPassword(TMemberTicket& ticket, const QString& oldPassword,
                          const QString& newPassword) {
    if (newPassword.isEmpty() || !IsSafeStoreText(newPassword, false)) return false;
    const QString hashed = HashPassword(newPassword);
    if (hashed.isEmpty()) return false;
    Guard g(Users.lock);
    const int i = TicketMember(ticket);
    // SECURITY: the old password is verified against the session's own member, never against
    // another member of the same name.
    if (i < 0 || oldPassword.isEmpty() || !VerifyPassword(Users.members[i].pass, oldPassword))
        return false;
    TMemberRecord& m = Users.members[i];
    m.pass = hashed;
    m.stamp = NewStamp();
    // The caller's ticket moves to the new stamp, so this session keeps its member while every
    // other session of that member lapses.
    ticket = TMemberTicket{m.stamp, i};
    Users.changed = true;
    return true;
}

QString GetMemberHome(const QString& user, const QString& password) {
    Guard g(Users.lock);
    const int i = MatchMember(user, password);
    return i < 0 ? QString() : Users.members[i].home;
}

// As with the neighbouring getters, the zero result stands both for no match and for a stored 0.
int64_t GetMemberQuota(const QString& user, const QString& password) {
    Guard g(Users.lock);
    const int i = MatchMember(user, password);
    return i < 0 ? 0 : Users.members[i].foldersize;
}

int GetMemberDownloadSpeed(const QString& user, const QString& password) {
    Guard g(Users.lock);
    const int i = MatchMember(user, password);
    return i < 0 ? 0 : Users.members[i].downloadspeed;
}

int GetMemberUploadSpeed(const QString& user, const QString& password) {
    Guard g(Users.lock);
    const int i = MatchMember(user, password);
    return i < 0 ? 0 : Users.members[i].uploadspeed;
}

QString GetMemberVirtualDirs(const QString& user, const QString& password) {
    Guard g(Users.lock);
    const int i = MatchMember(user, password);
    return i < 0 ? QString() : Users.members[i].virtualdir;
}

// On failure the ticket becomes empty. The client entry is booked with the given user name whether
// or not the login matched.
bool MemberLogin(const QString& key, const QString& user, const QString& password,
                 const QString& curr, const QString& action, TMemberTicket* ticket) {
    Guard g(Users.lock);
    const int i = MatchMember(user, password);
    if (ticket) *ticket = i < 0 ? TMemberTicket{} : TMemberTicket{Users.members[i].stamp, i};
    BookOperation(i, key, user, curr, action);
    return i >= 0;
}

// Picks the virtual or home rights. Site exec ignores isVirtual, and upload also needs the file
// name to pass the member's extension filter.
bool MemberHasRight(const TFtpUserData& member, TMemberRight right, bool isVirtual,
                    const QString& fileName) {
    const TFtpAllos& a = isVirtual ? member.VirtualAllos : member.HomeAllos;
    switch (right) {
    case TMemberRight::Download:
        return a.download;
    case TMemberRight::Upload:
        return !MemberUploadBlocked(member, fileName) && a.upload;
    case TMemberRight::Rename:
        return a.rename;
    case TMemberRight::ChangeDirectory:
        return a.changedirectory;
    case TMemberRight::MakeDirectory:
        return a.makedirectory;
    case TMemberRight::DeleteFile:
        return a.deletefile;
    case TMemberRight::DeleteDirectory:
        return a.deletedirectory;
    case TMemberRight::SiteExec:
        return member.allowsiteexec;
    }
    return false;
}

bool MemberMayGet(const QString& key, const QString& user, const QString& password,
                  bool isVirtual) {
    return MemberMay(key, user, password, isVirtual, QStringLiteral("GET"), TMemberRight::Download);
}

// Differs from MemberMay: a file the filter blocks returns before anything is booked, and the
// member's access is booked only when the upload is allowed. Otherwise the client entry is still
// booked.
bool MemberMayPut(const QString& key, const QString& user, const QString& password, bool isVirtual,
                  const QString& fileName) {
    Guard g(Users.lock);
    const int i = MatchMember(user, password);
    const QString action = QStringLiteral("PUT");
    bool allowed = false;
    if (i >= 0) {
        TFtpUserData& m = Users.members[i];
        if (MemberUploadBlocked(m, fileName)) return false;
        allowed = MemberHasRight(m, TMemberRight::Upload, isVirtual, fileName);
        if (allowed) {
            m.lastaccess = StoreNow();
            m.action = action;
            Users.changed = true;
        }
    }
    BookClient(key, user, QString(), action);
    return allowed;
}

// An unknown name or a wrong password counts as blocked.
bool MemberUploadBlocked(const QString& user, const QString& password, const QString& fileName) {
    Guard g(Users.lock);
    const int i = MatchMember(user, password);
    return i < 0 || MemberUploadBlocked(Users.members[i], fileName);
}

// Delegates to the extension filter with the member's filecontrol list and its filecontrol_allow
// flag.
bool MemberUploadBlocked(const TFtpUserData& member, const QString& fileName) {
    return ExtensionFilterBlocks(member.filecontrol, member.filecontrol_allow, fileName);
}

bool MemberMayRename(const QString& key, const QString& user, const QString& password,
                     bool isVirtual) {
    return MemberMay(key, user, password, isVirtual, QStringLiteral("RENAME"),
                     TMemberRight::Rename);
}

bool MemberMayChangeDir(const QString& key, const QString& user, const QString& password,
                        bool isVirtual) {
    return MemberMay(key, user, password, isVirtual, QStringLiteral("CHDIR"),
                     TMemberRight::ChangeDirectory);
}

bool MemberMayMakeDir(const QString& key, const QString& user, const QString& password,
                      bool isVirtual) {
    return MemberMay(key, user, password, isVirtual, QStringLiteral("MKDIR"),
                     TMemberRight::MakeDirectory);
}

bool MemberMayDelete(const QString& key, const QString& user, const QString& password,
                     bool isVirtual) {
    return MemberMay(key, user, password, isVirtual, QStringLiteral("DELETE"),
                     TMemberRight::DeleteFile);
}

bool MemberMayRemoveDir(const QString& key, const QString& user, const QString& password,
                        bool isVirtual) {
    return MemberMay(key, user, password, isVirtual, QStringLiteral("RMDIR"),
                     TMemberRight::DeleteDirectory);
}

bool MemberMayExec(const QString& key, const QString& user, const QString& password) {
    return MemberMay(key, user, password, false, QStringLiteral("EXEC"), TMemberRight::SiteExec);
}

// Counts the call first, then clears rights, so a lapsed ticket leaves defaults. On success the
// ticket's index is set to the record's current position, so the next lookup takes the fast path.
// The stored password is not copied.
bool ReadMemberRights(TMemberTicket& ticket, TFtpUserData& rights) {
    RightsReads.fetch_add(1, std::memory_order_relaxed);
    Guard g(Users.lock);
    const int i = TicketMember(ticket);
    rights = TFtpUserData{};
    if (i < 0) return false;
    ticket.index = i;
    CopyEditableFields(Users.members[i], rights);
    return true;
}

void BookMemberOperation(const TMemberTicket& ticket, const QString& key, const QString& user,
                         const QString& curr, const QString& action) {
    Guard g(Users.lock);
    // A lapsed ticket books only the client entry.
    BookOperation(TicketMember(ticket), key, user, curr, action);
}

uint64_t MemberRightsReads() {
    return RightsReads.load(std::memory_order_relaxed);
}

// Column 2 is always empty, so no password is shown; an empty address, date, virtual dirs or file
// control shows as a dash.
std::vector<QStringList> MemberColumns(bool withExtras) {
    Guard g(Users.lock);
    const QString dash = QStringLiteral("-");
    std::vector<QStringList> rows;
    rows.reserve(Users.members.size());
    for (const TFtpUserData& m : Users.members) {
        QStringList row{m.user, QString(), m.home, m.addr.isEmpty() ? dash : m.addr,
                        DateTimeOrDash(m.lastaccess)};
        if (withExtras)
            row << (m.virtualdir.isEmpty() ? dash : m.virtualdir)
                << (m.filecontrol.isEmpty() ? dash : m.filecontrol);
        rows.push_back(std::move(row));
    }
    return rows;
}

void MemberLines(platform::TStringList& list, bool withExtras) {
    const QString sep = QStringLiteral("||");
    list.Clear();
    // Example: user bob with home /h and no address or access gives bob||||/h||-||-||.
    // MemberColumns takes the lock itself.
    for (const QStringList& row : MemberColumns(withExtras)) list.Add(row.join(sep) + sep);
}

QString MemberVirtualDirLines(const QString& user, const QString& password) {
    Guard g(Users.lock);
    const int i = MatchMember(user, password);
    return i < 0 ? QString() : MemberVirtualDirLines(Users.members[i]);
}

// Gives one directory line per item of virtualdir, with a fixed size, owner and date and the
// item's name from Names; each line ends in CRLF.
QString MemberVirtualDirLines(const TFtpUserData& member) {
    platform::TStringList items;
    SplitList(member.virtualdir, items);
    QString out;
    for (int k = 0; k < items.Count(); ++k)
        out += QStringLiteral("drwxrwxrwx   1 virtual  virtual        0 Jan 01 22:22 ") +
               items.Names(k) + QStringLiteral("\r\n");
    return out;
}

void SortMembersByUser() {
    Guard g(Users.lock);
    // QString ordering compares UTF-16 code units, so the sort is case-sensitive.
    ExchangeSort([](const TFtpUserData& a, const TFtpUserData& b) { return a.user < b.user; });
}

void SortMembersByPass() {
    Guard g(Users.lock);
    // Orders by the stored password form.
    ExchangeSort([](const TFtpUserData& a, const TFtpUserData& b) { return a.pass < b.pass; });
}

void SortMembersByHome() {
    Guard g(Users.lock);
    ExchangeSort([](const TFtpUserData& a, const TFtpUserData& b) { return a.home < b.home; });
}

void SortMembersByAddr() {
    Guard g(Users.lock);
    ExchangeSort([](const TFtpUserData& a, const TFtpUserData& b) { return a.addr < b.addr; });
}

void SortMembersByLastAccess() {
    Guard g(Users.lock);
    // Newest access first.
    ExchangeSort(
        [](const TFtpUserData& a, const TFtpUserData& b) { return a.lastaccess > b.lastaccess; });
}

// Counts entries, so a repeated key counts more than once.
int ActiveClientCount() {
    Guard g(Users.lock);
    return int(Users.clients.size());
}

void ClearClients() {
    Guard g(Users.lock);
    Users.clients.clear();
}

// Appends even when the key exists already. Start and last access get the same time, and the path
// starts at /.
void AddClient(const QString& user, const QString& key, const QString& host,
               const QString& action) {
    Guard g(Users.lock);
    TFtpUserData c;
    c.user = user;
    c.addr = key;
    c.host = host;
    c.curr = QStringLiteral("/");
    c.action = action;
    c.started = c.lastaccess = StoreNow();
    Users.clients.push_back(c);
}

bool RemoveClient(const QString& key) {
    Guard g(Users.lock);
    // Removes every entry of the key; true when there was at least one.
    return std::erase_if(Users.clients, [&](const TFtpUserData& c) { return c.addr == key; }) > 0;
}

QString GetClientHost(const QString& key) {
    Guard g(Users.lock);
    const TFtpUserData* c = ClientOf(key);
    return c ? c->host : QString();
}

void SetClientHost(const QString& key, const QString& host) {
    Guard g(Users.lock);
    if (TFtpUserData* c = ClientOf(key)) c->host = host;
}

// An empty action keeps the old one, but the user is always replaced.
void SetClientLogin(const QString& key, const QString& user, const QString& action) {
    Guard g(Users.lock);
    if (TFtpUserData* c = ClientOf(key)) {
        c->user = user;
        if (!action.isEmpty()) c->action = action;
    }
}

// Both fields are replaced, empty or not.
void SetClientAction(const QString& key, const QString& action, const QString& curr) {
    Guard g(Users.lock);
    if (TFtpUserData* c = ClientOf(key)) {
        c->action = action;
        c->curr = curr;
    }
}

void ClientLines(platform::TStringList& list) {
    Guard g(Users.lock);
    const QString sep = QStringLiteral("||");
    const TDateTime now = StoreNow();
    list.Clear();
    for (const TFtpUserData& c : Users.clients) {
        // Converts the day-based difference to whole seconds: 0.00125 gives 108, and the 1e-6
        // keeps a product such as 107.9999999 from flooring to 107.
        const int64_t secs = int64_t(std::floor((now - c.started) * 86400.0 + 1e-6));
        list.Add(c.addr + sep + c.user + sep + c.curr + sep + c.action + sep + FormatSeconds(secs) +
                 sep);
    }
}
