#pragma once
// The path rule, in one place: where a client's path leads and whether that is inside the
// session's roots (asked when a command arrives, for its refusal replies and by the owner), and
// the operations on it at the moment of use, beneath the root it lies in. A session holds one
// TPathResolver (TFtpCtrlSocket::Paths), which owns its roots and their pins.
//
// SECURITY: a path is judged when its command arrives (TPathResolver::Inside and Confine), but
// the file system is reached later: at once for most commands, at the first data byte for an
// upload. Folders may be renamed or replaced by links in between. So every operation on a
// client's path is carried out, when it happens, relative to a descriptor of the session's root
// the path lies in (its home folder or one of the owner's further roots), opened once and pinned
// to that folder: neither "..", nor a link, nor a folder swapped since the command was judged can
// lead it outside the root. Links that stay inside keep working.
//
// The operations below take a TPathAt (a root and the rest of the path), which the session's
// resolver makes of its paths (TPathResolver::At); TFtpServer offers them for sessions
// (ftpserver.h).

#include "engine/ftptools.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

// A root folder of a session: its descriptor (O_PATH) and its names.
struct TRootRef {
    // The folder; nullptr: nothing confines the path, which is used as it stands.
    std::shared_ptr<const TFd> Dir;
    // Its physical path and the path the session names it by, each without a trailing "/" ("/"
    // for the root of the file system). A link that names a place inside the root by either is
    // followed; any other absolute link leads out.
    QByteArray Physical;
    QByteArray Text;
    int Fd() const { return Dir ? Dir->Get() : AT_FDCWD; }
};

// Opens a folder as a root of its own (the folder's physical path and its text as its names).
// Dir stays nullptr when folder is no directory.
TRootRef OpenRoot(const QString& folder);

// A place in the file system as an operation reaches it.
struct TPathAt {
    TRootRef Root;
    // Beneath a root: relative, "/" between names, "" for the root itself. Without a root (Dir
    // nullptr): the absolute path as it stands.
    QByteArray Rel;
};

// Whether the errno of a failed operation says that the path would have led out of its root (a
// link out, a magic link of /proc, a ".." above the root, too many links).
bool LeftRoot(int err);

// open(2) of at (O_CLOEXEC added): -1 with errno on failure. Beneath a root the whole resolution,
// the last name included unless flags hold O_NOFOLLOW, stays inside the root.
int OpenAt(const TPathAt& at, int flags, mode_t mode = 0);
// stat(2) (follow) or lstat(2) of at.
bool StatAt(const TPathAt& at, struct stat& st, bool follow = true);
// The folder holding at's last name, and that name; false (errno) when that folder cannot be
// reached or at is the root itself.
bool OpenParentAt(const TPathAt& at, TFd& parent, QByteArray& leaf);
// mkdir(2), unlink(2) or rmdir(2) of at's last name in its folder reached beneath the root.
bool MakeDirAt(const TPathAt& at, mode_t mode = 0777);
bool RemoveAt(const TPathAt& at, bool directory);
// Moves a file or folder to a name that must not exist yet (never replaces anything).
bool MoveAt(const TPathAt& from, const TPathAt& to);

// A configured root folder (a home or a virtual folder) resolved by its name from "/".
// SECURITY: the folder a member's root names may lie in a folder that a local user owns, who
// can put links into it at any time, or move there a link that someone else made. Every name is
// opened without following. Plain folders are entered whoever owns them; a link is followed only
// when nobody but the owner of the folder it stands in can have placed it: a link of root's in a
// folder of root's (which may then lead anywhere), or a user's link in that user's own folder
// that leads only to folders and links of that same user (so never by an absolute path, which
// starts at root's "/"). On success Physical receives the folder's path free of links (no
// trailing "/", "/" for the root) and the result is the folder's descriptor (O_PATH); -1 with
// errno otherwise (ENOENT: no such folder, ENOTDIR: no folder, ELOOP: too many links, EPERM: a
// link refused by the rule above, whose path refusedLink then receives).
int ResolveRootByName(const QByteArray& folder, QByteArray& Physical,
                      QByteArray* refusedLink = nullptr);

// Raises the soft limit of open descriptors to the hard one: pinned roots and sessions each
// hold some, and the default soft limit is far below what the system allows a server.
void RaiseDescriptorLimit();

// Test hook: off, every path is walked name by name as on a kernel without openat2.
void SetOpenat2Enabled(bool enabled);

struct TPinnedRoots;

// A session's roots and what its paths lead to: the one answer to "where does this path lead,
// and is it inside", at the command and at the moment of use. Paths are physical and absolute
// ("/" between names); roots end with "/". Event-loop thread only.
class TPathResolver {
public:
    TPathResolver();
    ~TPathResolver();
    TPathResolver(const TPathResolver&) = delete;
    TPathResolver& operator=(const TPathResolver&) = delete;

    // --- the roots
    // The home folder (with a trailing "/"; set through TFtpCtrlSocket::SetHomeDir) and the
    // further roots (the owner's virtual folders), each with the client-form path that replies
    // show in its place ("/music"; a root without one is shown as it is).
    const QString& Home() const { return FHome; }
    void SetHome(const QString& home) { FHome = home; }
    const QStringList& Roots() const { return FRoots; }
    const QStringList& RootNames() const { return FNames; }
    void SetRoots(const QStringList& roots, const QStringList& names = {});
    void ClearRoots() { SetRoots({}, {}); }
    // Why a configured folder is not among a session's roots.
    struct TRootProblem {
        QString Folder; // as configured
        QString Name;   // the client-form name it was to be shown by (further roots)
        QString Cause;  // for the log, to follow the folder ("leads through ...", "cannot ...")
        // The folder's way leads through a link that the rule of ResolveRootByName refuses (or
        // through too many links), rather than to nothing.
        bool Refused = false;
    };
    // A configured folder (a home or a virtual folder) resolved by name (ResolveRootByName): its
    // physical form with a trailing "/", empty when it does not exist or cannot be resolved so;
    // problem (when given) then receives the folder and why.
    static QString ResolveConfigured(const QString& folder, TRootProblem* problem = nullptr);
    // The further roots from configured folders, each resolved by ResolveConfigured: the ones
    // that do not resolve are left out (and added to leftOut when given), and of folders that
    // lead to the same place the first is kept with its name.
    void SetConfiguredRoots(const QStringList& folders, const QStringList& names,
                            QList<TRootProblem>* leftOut = nullptr);
    // Gives up the descriptors of the pinned roots (pinned again when a path is used next).
    void ReleasePins();

    // --- at the command
    // The home test of the commands: whether path (the physical path of a client's argument)
    // lies inside one of the roots. Both readings of a ".." behind a link must stay inside: the
    // one on the text and the one the system takes when the path is used as written. Only with
    // trimSlash does a root named without its trailing "/" count. A root that no longer leads to
    // the folder it was pinned to holds nothing; one that does not exist (yet) is taken by its
    // text (its paths fail at use).
    bool Inside(const QString& path, bool trimSlash);
    // The path the owner may use for a client path: "." and ".." resolved on the text, then the
    // rest walked beneath the innermost root it names (a configured folder by the name it was
    // configured with) as the use walks it, links followed by their text; the existing folders
    // canonical, the last name kept as named. Empty when the path, or whatever a link in its
    // last name leads to, leaves that root, whether anything exists where it leads or not.
    QString Confine(const QString& path);
    // A new command: what the last one found out about a path is not taken over.
    void NewCommand() { ++FSerial; }

    // --- at the moment of use
    // Where path lies: beneath the descriptor of the root it lies in (of roots inside one
    // another, the innermost). False with errno when it cannot be used: ENOENT when that root
    // does not exist, EXDEV when it is refused by name; with inNoRoot set (EACCES) when the path
    // lies in no root.
    bool At(const QString& path, TPathAt& at, bool& inNoRoot);

private:
    TPinnedRoots& Pins();
    // Path is a root followed by plain names none of which is a symbolic link, the root still
    // being the folder it was pinned to (or, unless strict, a root that does not exist, taken by
    // its text); physical then receives its physical form.
    bool HoldsPlainly(const QString& path, QString* physical = nullptr, bool strict = false);

    QString FHome;
    QStringList FRoots, FNames;
    // Configured folders named otherwise than the roots they were resolved to (through a link),
    // each with its root: paths the owner maps to a folder as configured are placed by them.
    std::vector<std::pair<QString, QString>> FConfigured;
    std::unique_ptr<TPinnedRoots> FPins;
    uint64_t FSerial = 0;
};
