#pragma once
// The decisions of the server's access and transfer policy, free of the engine and of windows:
// which folders a client's paths map to (home and virtual folders), who may do what (member and
// anonymous rights), the upload extension filter, the member quota and the autoban counting. Each
// rule has one place here; the handlers of uostrelserver only gather a session's facts, ask, log
// and answer.

#include "platform/stringlist.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

struct TFtpUserData;

namespace upolicy {

// How a session logged in. Decided once by the login and kept on the session, so that later
// operations never re-derive membership from the name and password the session carries.
enum class TLogin { None, Member, Anonymous };

// The operations that rights are asked for.
enum class TOp { Get, Put, Append, Rename, ChangeDir, MakeDir, Delete, RemoveDir };

// What a decision needs to know of a session.
struct TSessionFacts {
    TLogin login = TLogin::None;
    QString key;  // connection key: peer address ":" peer port
    QString addr; // bare peer address
    QString user;
    QString home; // physical home folder with a trailing "/"
    // A member session's account as read for the command in hand (no password); nullptr for
    // other sessions and for a member that has gone or whose name or password has changed.
    const TFtpUserData* member = nullptr;
};

// The connection key of a session.
QString ConnectionKey(const QString& peerAddr, unsigned peerPort);

// --- home and virtual roots

// The mapping of virtual folders: when the first path component after the home folder names an
// alias of the ";"-list (alias=folder items; the name compared exactly, the folder taken from
// the first item equal without regard to case), the leading home+alias part is replaced by the
// folder; the alias named alone, without a slash after it, gives the folder with its slash.
// isVirtual tells whether the path lies outside the home folder or in an alias.
QString MapVirtualDirs(const QString& virtualList, const QString& home, const QString& path,
                       bool& isVirtual);

// The configured folders of a virtual-folder list, in its order, each with the path a client
// knows it by in names ("/" and the item's alias). The session's resolver turns them into roots
// (TPathResolver::SetConfiguredRoots).
QStringList VirtualFolders(const QString& virtualList, QStringList* names = nullptr);

// --- rights

// The anonymous right of an operation, from the settings.
bool AnonymousMay(TOp op);
// The member's right of an operation, from the session's account. fileName matters for Put and
// Append (the member's extension filter). Books nothing.
bool MemberMay(TOp op, const TSessionFacts& s, bool isVirtual, const QString& fileName);
// The right of a session for an operation: member rights for members, anonymous rights for
// anonymous sessions, nothing before a login.
bool SessionMay(TOp op, const TSessionFacts& s, bool isVirtual, const QString& fileName = {});

// What reading a file's size or time needs: the download right or the right to enter (and so
// list) the folder. Checksums reveal content and need the download right itself.
bool MayReadFileFacts(const TSessionFacts& s, bool isVirtual);

// --- upload filter and quota

// True when the anonymous extension filter refuses an upload of that file.
bool AnonymousUploadBlocked(const QString& fileName);
// True when the session's extension filter refuses a file of that name: the member's own list
// for members, the anonymous filter for anonymous sessions, every name before a login.
bool UploadNameBlocked(const TSessionFacts& s, const QString& fileName);
// The size of every file below a home folder (links are not followed, dot-files count). Reads
// the whole tree: never on the event loop for a home of any size (see THomeSizes).
int64_t HomeUsedBytes(const QString& home);
// What a file at path adds to its home's size: the size of a regular file, 0 for anything else
// (a link is not followed, as HomeUsedBytes does not).
int64_t FileBytes(const QString& path);

// --- login

// What the login decision needs to know of a login attempt. The binder gathers the facts in the
// login's order and leaves those that cannot matter at their defaults: nothing more once the
// address is banned, the anonymous facts only when no member matched.
struct TLoginFacts {
    bool banned = false;        // the peer address is banned
    bool memberMatched = false; // name and password match a member whose account can be read
    QString memberHome;         // that member's home folder, as the session is to use it
    bool memberName = false;    // the name is a member's, whatever the password
    bool allowAnonymous = false;
    // The home a domain alias of the session's host gives: none when aliases are off or no
    // alias matches; the folder in canonical form, empty when it does not exist.
    std::optional<QString> aliasHome;
    // The anonymous home setting in canonical form; empty when unset or missing.
    QString anonymousHome;
    // A configured home of this login whose way leads through a link that another user may
    // have placed (empty when it resolved safely or does not exist), and why, for the log.
    QString refusedRoot;
    QString refusedCause;
};

enum class TLoginResult { Banned, Member, Anonymous, RootRefused, Failed };

struct TLoginOutcome {
    TLoginResult result = TLoginResult::Failed;
    // One failed login to count for the autoban step before the result takes effect; when the
    // step bans, the login is refused with "Banned" instead.
    bool countFailure = false;
    QString home; // the session's home for Member and Anonymous; the folder for RootRefused
};

// The login sequence: a banned address is refused; a member logs in with the member's home;
// otherwise, when anonymous logins are allowed, any name logs in anonymously with the domain
// alias's home, else the anonymous home; a login without a home fails. A login whose home leads
// through a link that another user may have placed is refused before it takes effect.
TLoginOutcome DecideLogin(const TLoginFacts& facts);

// --- texts from clients

// The communication log line of a received command: the parameters of PASS and SITE PSWD are
// left out.
QString CommandLogText(const QString& key, const QString& keyword, const QString& params);
// The communication log line of a reply sent to the client.
QString AnswerLogText(const QString& key, const QString& answer);

// SITE PSWD parameters: the old and the new password. False when the new password is missing or
// when more text follows it (the separators would silently cut the password).
bool ParsePasswordChange(const QString& params, QString& oldPassword, QString& newPassword);

// The separators of SITE PSWD and COMB parameters.
QString ParamSeparators();

} // namespace upolicy
