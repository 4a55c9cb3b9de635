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
#include <cmath>
#include <mutex>
#include <vector>

namespace {

const QString MembersFileName = QStringLiteral("FtpMembers.LST");
const QString ReadFailed = QStringLiteral("readfailed");
// No member file of this program holds more members; a larger count is damage.
constexpr int MaxMembers = 100000;

struct TUsersStore {
    std::recursive_mutex lock;
    std::vector<TFtpUserData> members;
    std::vector<TFtpUserData> clients;
    bool changed = false;
    // Changes whenever a member's name, password or place may change: member tickets of an
    // older stamp are checked in full again.
    uint64_t recordsStamp = 1;
    TDateTime lastsaved = 0;
    bool saveBlocked = false;
};

TUsersStore Users;

using Guard = std::lock_guard<std::recursive_mutex>;

const char* const AlloNames[8] = {"download",        "upload",        "rename",
                                  "changedirectory", "makedirectory", "deletefile",
                                  "deletedirectory", "belowhome"};

bool* AlloField(TFtpAllos& a, int i) {
    bool* fields[8] = {&a.download,      &a.upload,     &a.rename,          &a.changedirectory,
                       &a.makedirectory, &a.deletefile, &a.deletedirectory, &a.belowhome};
    return fields[i];
}

bool MemberTextsSafe(const TFtpUserData& d) {
    for (const QString* s : {&d.user, &d.pass, &d.home, &d.virtualdir, &d.filecontrol})
        if (!IsSafeStoreText(*s, false)) return false;
    return MemberColumnTextRefusal(d).isEmpty();
}

void RecordsChanged() {
    ++Users.recordsStamp;
}

// Index of the first member whose name equals the user exactly and whose password verifies.
// A ticket issued for the same name and password under the current stamp names that member
// already; a match made in full renews the ticket.
int MatchMember(const QString& user, const QString& password, TMemberTicket* ticket = nullptr) {
    if (password.isEmpty()) return -1;
    if (ticket && ticket->stamp == Users.recordsStamp && ticket->index >= 0 &&
        ticket->index < int(Users.members.size()) && ticket->user == user &&
        ticket->password == password)
        return ticket->index;
    for (int i = 0; i < int(Users.members.size()); ++i) {
        const TFtpUserData& m = Users.members[i];
        if (m.user == user && VerifyPassword(m.pass, password)) {
            if (ticket) *ticket = TMemberTicket{Users.recordsStamp, i, user, password};
            return i;
        }
    }
    if (ticket) *ticket = TMemberTicket{};
    return -1;
}

// Whether a member with this name and password is already in the list. Unlike a login, an empty
// password matches a member stored without one, so that the same member is not added twice.
bool SameMemberExists(const QString& user, const QString& password) {
    for (const TFtpUserData& m : Users.members) {
        if (m.user != user) continue;
        if (password.isEmpty() ? m.pass.isEmpty() : VerifyPassword(m.pass, password)) return true;
    }
    return false;
}

// The newest client entry of the key; nullptr when none.
TFtpUserData* ClientOf(const QString& key) {
    for (auto it = Users.clients.rbegin(); it != Users.clients.rend(); ++it)
        if (it->addr == key) return &*it;
    return nullptr;
}

void BookClient(const QString& key, const QString& user, const QString& curr,
                const QString& action) {
    TFtpUserData* c = ClientOf(key);
    if (!c) return;
    if (!user.isEmpty()) c->user = user;
    if (!curr.isEmpty()) c->curr = curr;
    if (!action.isEmpty()) c->action = action;
}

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

QString DateTimeOrDash(TDateTime t) {
    return t == 0 ? QStringLiteral("-") : platform::DateTimeToStr(t);
}

// The common pattern of the permission checks.
template <class Pick>
bool MemberMay(const QString& key, const QString& user, const QString& password, bool isVirtual,
               const QString& action, TMemberTicket* ticket, Pick pick) {
    Guard g(Users.lock);
    const int i = MatchMember(user, password, ticket);
    bool allowed = false;
    if (i >= 0) {
        TFtpUserData& m = Users.members[i];
        allowed = pick(isVirtual ? m.VirtualAllos : m.HomeAllos);
        m.lastaccess = StoreNow();
        m.action = action;
        Users.changed = true;
    }
    BookClient(key, user, QString(), action);
    return allowed;
}

template <class Less> void ExchangeSort(Less less) {
    // Stable: equal keys keep their order.
    std::stable_sort(Users.members.begin(), Users.members.end(), less);
    Users.changed = true;
    RecordsChanged();
}

bool SaveMembersLocked(const QString& folder, QString& backupProblem);

} // namespace

UsersLock::UsersLock() {
    Users.lock.lock();
}
UsersLock::~UsersLock() {
    Users.lock.unlock();
}

QString MemberColumnTextRefusal(const TFtpUserData& data) {
    const QString sep = QStringLiteral("||");
    if (data.user.contains(sep)) return QStringLiteral("User name cannot contain \"||\".");
    if (data.home.contains(sep)) return QStringLiteral("Home directory cannot contain \"||\".");
    return {};
}

void UsersInit() {
    Guard g(Users.lock);
    Users.clients.clear();
    Users.saveBlocked = false;
}

void UsersDone() {}

bool LoadMembers(const QString& folder) {
    const QString path = DataFilePath(folder, MembersFileName);
    QString problem;
    QStringList dateProblems;
    bool ok = true;
    {
        Guard g(Users.lock);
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
            int n = 0;
            if (!countText.isEmpty() &&
                (!platform::TryStrToInt(countText, n) || n < 0 || n > MaxMembers))
                ok = false;
            // Never more members than the file has sections.
            n = std::clamp(n, 0, std::min<int>(MaxMembers, int(ini.ReadSections().size())));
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
                if (!platform::TryStrToInt64(
                        ini.ReadString(sec, QStringLiteral("foldersize"), QStringLiteral("0")),
                        m.foldersize)) {
                    ok = false; // a quota that does not convert: the file is damaged
                    break;
                }
                Users.members.push_back(m);
            }
            if (!ok) {
                const QString aside = SetAsideDamagedFile(path);
                Users.saveBlocked = aside.isEmpty();
                problem = aside.isEmpty()
                              ? QStringLiteral("- Account file damaged: ") + path
                              : QStringLiteral("- Account file damaged, kept as ") + aside;
            }
        }
        Users.changed = true;
        RecordsChanged();
        Users.lastsaved = StoreNow();
    }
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

bool SaveMembersLocked(const QString& folder, QString& backupProblem) {
    Guard g(Users.lock);
    if (Users.saveBlocked) return false;
    const QString path = DataFilePath(folder, MembersFileName);
    platform::TIniFile ini(path);
    if (ini.LoadFailed()) return false;
    ini.WriteInteger(QStringLiteral("ftpmembers"), QStringLiteral("ftpmembers"),
                     int(Users.members.size()));
    RecordsChanged(); // clear-text passwords are hashed below
    for (int i = 0; i < int(Users.members.size()); ++i) {
        TFtpUserData& m = Users.members[i];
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
    backupProblem =
        BackUpDataFile(path, path + QStringLiteral(".BAK"), QStringLiteral("the account file"));
    if (!ini.UpdateFile()) return false;
    Users.lastsaved = StoreNow();
    return true;
}

} // namespace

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

void ClearMembers() {
    Guard g(Users.lock);
    Users.members.clear();
    Users.changed = true;
    RecordsChanged();
}

int MemberCount() {
    Guard g(Users.lock);
    return int(Users.members.size());
}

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
    if (!MemberTextsSafe(data)) return false;
    const QString hashed = data.pass.isEmpty() ? QString() : HashPassword(data.pass);
    Guard g(Users.lock);
    if (index < 0 || index >= int(Users.members.size())) return false;
    TFtpUserData& m = Users.members[index];
    CopyEditableFields(data, m);
    if (!hashed.isEmpty()) m.pass = hashed;
    Users.changed = true;
    RecordsChanged();
    return true;
}

bool AddMember(const TFtpUserData& data) {
    if (!MemberTextsSafe(data)) return false;
    const QString hashed = HashPassword(data.pass);
    Guard g(Users.lock);
    if (SameMemberExists(data.user, data.pass)) return false;
    TFtpUserData m;
    CopyEditableFields(data, m);
    m.pass = hashed;
    Users.members.push_back(m);
    Users.changed = true;
    RecordsChanged();
    return true;
}

bool DeleteMember(int index) {
    Guard g(Users.lock);
    if (index < 0 || index >= int(Users.members.size())) return false;
    Users.members.erase(Users.members.begin() + index);
    Users.changed = true;
    RecordsChanged();
    return true;
}

int FindMemberByName(const QString& user) {
    Guard g(Users.lock);
    for (int i = 0; i < int(Users.members.size()); ++i)
        if (Users.members[i].user == user) return i;
    return -1;
}

bool ChangeMemberPassword(const QString& user, const QString& oldPassword,
                          const QString& newPassword) {
    if (newPassword.isEmpty() || !IsSafeStoreText(newPassword, false)) return false;
    const QString hashed = HashPassword(newPassword);
    if (hashed.isEmpty()) return false;
    Guard g(Users.lock);
    const int i = MatchMember(user, oldPassword);
    if (i < 0) return false;
    Users.members[i].pass = hashed;
    Users.changed = true;
    RecordsChanged();
    return true;
}

QString GetMemberHome(const QString& user, const QString& password, TMemberTicket* ticket) {
    Guard g(Users.lock);
    const int i = MatchMember(user, password, ticket);
    return i < 0 ? QString() : Users.members[i].home;
}

int64_t GetMemberQuota(const QString& user, const QString& password, TMemberTicket* ticket) {
    Guard g(Users.lock);
    const int i = MatchMember(user, password, ticket);
    return i < 0 ? 0 : Users.members[i].foldersize;
}

int GetMemberDownloadSpeed(const QString& user, const QString& password, TMemberTicket* ticket) {
    Guard g(Users.lock);
    const int i = MatchMember(user, password, ticket);
    return i < 0 ? 0 : Users.members[i].downloadspeed;
}

int GetMemberUploadSpeed(const QString& user, const QString& password, TMemberTicket* ticket) {
    Guard g(Users.lock);
    const int i = MatchMember(user, password, ticket);
    return i < 0 ? 0 : Users.members[i].uploadspeed;
}

QString GetMemberVirtualDirs(const QString& user, const QString& password, TMemberTicket* ticket) {
    Guard g(Users.lock);
    const int i = MatchMember(user, password, ticket);
    return i < 0 ? QString() : Users.members[i].virtualdir;
}

bool MemberLogin(const QString& key, const QString& user, const QString& password,
                 const QString& curr, const QString& action, TMemberTicket* ticket) {
    Guard g(Users.lock);
    const int i = MatchMember(user, password, ticket);
    if (i >= 0) {
        TFtpUserData& m = Users.members[i];
        if (!key.isEmpty()) m.addr = key;
        m.lastaccess = StoreNow();
        if (!curr.isEmpty()) m.curr = curr;
        if (!action.isEmpty()) m.action = action;
        Users.changed = true;
    }
    BookClient(key, user, curr, action);
    return i >= 0;
}

bool MemberMayGet(const QString& key, const QString& user, const QString& password, bool isVirtual,
                  TMemberTicket* ticket) {
    return MemberMay(key, user, password, isVirtual, QStringLiteral("GET"), ticket,
                     [](const TFtpAllos& a) { return a.download; });
}

bool MemberMayPut(const QString& key, const QString& user, const QString& password, bool isVirtual,
                  const QString& fileName, TMemberTicket* ticket) {
    Guard g(Users.lock);
    const int i = MatchMember(user, password, ticket);
    const QString action = QStringLiteral("PUT");
    bool allowed = false;
    if (i >= 0) {
        TFtpUserData& m = Users.members[i];
        if (ExtensionFilterBlocks(m.filecontrol, m.filecontrol_allow, fileName)) return false;
        allowed = (isVirtual ? m.VirtualAllos : m.HomeAllos).upload;
        if (allowed) {
            m.lastaccess = StoreNow();
            m.action = action;
            Users.changed = true;
        }
    }
    BookClient(key, user, QString(), action);
    return allowed;
}

bool MemberUploadBlocked(const QString& user, const QString& password, const QString& fileName,
                         TMemberTicket* ticket) {
    Guard g(Users.lock);
    const int i = MatchMember(user, password, ticket);
    if (i < 0) return true;
    const TFtpUserData& m = Users.members[i];
    return ExtensionFilterBlocks(m.filecontrol, m.filecontrol_allow, fileName);
}

bool MemberMayRename(const QString& key, const QString& user, const QString& password,
                     bool isVirtual, TMemberTicket* ticket) {
    return MemberMay(key, user, password, isVirtual, QStringLiteral("RENAME"), ticket,
                     [](const TFtpAllos& a) { return a.rename; });
}

bool MemberMayChangeDir(const QString& key, const QString& user, const QString& password,
                        bool isVirtual, TMemberTicket* ticket) {
    return MemberMay(key, user, password, isVirtual, QStringLiteral("CHDIR"), ticket,
                     [](const TFtpAllos& a) { return a.changedirectory; });
}

bool MemberMayMakeDir(const QString& key, const QString& user, const QString& password,
                      bool isVirtual, TMemberTicket* ticket) {
    return MemberMay(key, user, password, isVirtual, QStringLiteral("MKDIR"), ticket,
                     [](const TFtpAllos& a) { return a.makedirectory; });
}

bool MemberMayDelete(const QString& key, const QString& user, const QString& password,
                     bool isVirtual, TMemberTicket* ticket) {
    return MemberMay(key, user, password, isVirtual, QStringLiteral("DELETE"), ticket,
                     [](const TFtpAllos& a) { return a.deletefile; });
}

bool MemberMayRemoveDir(const QString& key, const QString& user, const QString& password,
                        bool isVirtual, TMemberTicket* ticket) {
    return MemberMay(key, user, password, isVirtual, QStringLiteral("RMDIR"), ticket,
                     [](const TFtpAllos& a) { return a.deletedirectory; });
}

bool MemberMayExec(const QString& key, const QString& user, const QString& password,
                   TMemberTicket* ticket) {
    Guard g(Users.lock);
    const int i = MatchMember(user, password, ticket);
    bool allowed = false;
    if (i >= 0) {
        TFtpUserData& m = Users.members[i];
        allowed = m.allowsiteexec;
        m.lastaccess = StoreNow();
        m.action = QStringLiteral("EXEC");
        Users.changed = true;
    }
    BookClient(key, user, QString(), QStringLiteral("EXEC"));
    return allowed;
}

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
    for (const QStringList& row : MemberColumns(withExtras)) list.Add(row.join(sep) + sep);
}

QString MemberVirtualDirLines(const QString& user, const QString& password, TMemberTicket* ticket) {
    Guard g(Users.lock);
    const int i = MatchMember(user, password, ticket);
    if (i < 0) return {};
    platform::TStringList items;
    SplitList(Users.members[i].virtualdir, items);
    QString out;
    for (int k = 0; k < items.Count(); ++k)
        out += QStringLiteral("drwxrwxrwx   1 virtual  virtual        0 Jan 01 22:22 ") +
               items.Names(k) + QStringLiteral("\r\n");
    return out;
}

void SortMembersByUser() {
    Guard g(Users.lock);
    ExchangeSort([](const TFtpUserData& a, const TFtpUserData& b) { return a.user < b.user; });
}

void SortMembersByPass() {
    Guard g(Users.lock);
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
    ExchangeSort(
        [](const TFtpUserData& a, const TFtpUserData& b) { return a.lastaccess > b.lastaccess; });
}

int ActiveClientCount() {
    Guard g(Users.lock);
    return int(Users.clients.size());
}

void ClearClients() {
    Guard g(Users.lock);
    Users.clients.clear();
}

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

void SetClientLogin(const QString& key, const QString& user, const QString& action) {
    Guard g(Users.lock);
    if (TFtpUserData* c = ClientOf(key)) {
        c->user = user;
        if (!action.isEmpty()) c->action = action;
    }
}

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
        const int64_t secs = int64_t(std::floor((now - c.started) * 86400.0 + 1e-6));
        list.Add(c.addr + sep + c.user + sep + c.curr + sep + c.action + sep + FormatSeconds(secs) +
                 sep);
    }
}
