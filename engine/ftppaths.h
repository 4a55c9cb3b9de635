#pragma once
// Client paths at the moment of use: the operations beneath a root. (The rest of the path rule,
// the physical and shown paths of a session and its home test, is TFtpServer's, in ftppaths.cpp
// with these.)
//
// SECURITY: a path is judged when its command arrives (the home test, TFtpServer::CheckInHomeDir,
// which gives the refusal replies), but the file system is reached later: at once for most
// commands, at the first data byte for an upload. Folders may be renamed or replaced by links in
// between. So every operation on a client's path is carried out, when it happens, relative to a
// descriptor of the session's root the path lies in (its home folder or one of the owner's further
// roots), opened once and pinned to that folder: neither "..", nor a link, nor a folder swapped
// since the command was judged can lead it outside the root. Links that stay inside keep working.
//
// The operations below take a TPathAt (a root and the rest of the path); TFtpServer turns a
// session's path into one (ClientPathAt) and offers the operations for sessions (ftpserver.h).

#include "engine/ftptools.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>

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
// can replace it (or any folder on its way) by a link at any time. Every name is opened without
// following, and a step is refused (EPERM) when it goes from a folder or link owned by one user
// other than root to something owned by another user: such a user can lead the path only to
// what it owns itself. A link owned by root is followed wherever it stands, so links that an
// administrator puts into a configured path keep working. On success Physical receives the
// folder's path free of links (no trailing "/", "/" for the root) and the result is the
// folder's descriptor (O_PATH); -1 with errno otherwise (ENOENT: no such folder, ENOTDIR: no
// folder, EPERM: refused by the rule above).
int ResolveRootByName(const QByteArray& folder, QByteArray& Physical);
// ResolveRootByName for a folder's text: its physical form with a trailing "/", or empty with
// errno.
QString ResolveRootFolder(const QString& folder);

// The physical form of an absolute path: "." and ".." resolved on the text, the links of its
// existing part followed, and a link that leads nowhere taken by its text, so that where the
// path leads does not depend on whether its end exists. The rest is kept as written.
QString PhysicalPath(const QString& path);

// Raises the soft limit of open descriptors to the hard one: pinned roots and sessions each
// hold some, and the default soft limit is far below what the system allows a server.
void RaiseDescriptorLimit();

// Test hook: off, every path is walked name by name as on a kernel without openat2.
void SetOpenat2Enabled(bool enabled);
