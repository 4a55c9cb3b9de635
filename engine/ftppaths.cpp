// The path rule of the engine, in one place: a client's argument turned into a physical path and
// a physical path into the one shown to the client, the session's current and home directories,
// the home test of the commands, and the client paths at the moment of use (the operations
// beneath a root, the roots a session pins and the session's file-system operations built on
// them).

#include "engine/ftppaths.h"

#include "engine/ftpserver.h"
#include "platform/stream.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/openat2.h>
#include <map>
#include <mutex>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<bool> g_openat2{true};

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

int Fail(int err) {
    errno = err;
    return -1;
}

// A folder's name without its trailing "/" (the root of the file system keeps it).
QByteArray FolderName(QByteArray name) {
    while (name.size() > 1 && name.endsWith('/')) name.chop(1);
    return name;
}

// The names of a path, "." and empty ones left out, ".." kept.
std::deque<QByteArray> SplitNames(const QByteArray& path) {
    std::deque<QByteArray> parts;
    for (const QByteArray& p : path.split('/'))
        if (!p.isEmpty() && p != ".") parts.push_back(p);
    return parts;
}

// "." and ".." of an absolute path resolved on its text; ".." at "/" stays there.
QByteArray ResolveDots(const QByteArray& abs) {
    std::vector<QByteArray> out;
    for (QByteArray& p : SplitNames(abs)) {
        if (p != "..")
            out.push_back(std::move(p));
        else if (!out.empty())
            out.pop_back();
    }
    QByteArray r;
    for (const QByteArray& p : out) r += '/' + p;
    return r.isEmpty() ? QByteArray("/") : r;
}

// The rest of abs below the folder root (a name without trailing "/"); false when abs is neither
// root nor beneath it.
bool RestBeneath(const QByteArray& abs, const QByteArray& root, QByteArray& rest) {
    if (root.isEmpty() || !abs.startsWith(root)) return false;
    if (root == "/") {
        rest = abs.mid(1);
        return true;
    }
    if (abs.size() == root.size()) {
        rest.clear();
        return true;
    }
    if (abs.at(root.size()) != '/') return false;
    rest = abs.mid(root.size() + 1);
    return true;
}

bool ReadLinkAt(int dir, const char* name, QByteArray& target) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlinkat(dir, name, buf, sizeof buf);
    if (n < 0) return false;
    if (n >= static_cast<ssize_t>(sizeof buf)) {
        errno = ENAMETOOLONG;
        return false;
    }
    target = QByteArray(buf, static_cast<qsizetype>(n));
    return true;
}

int Openat2Beneath(int dir, const char* path, int flags, mode_t mode) {
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // The kernel asks for another try when a rename elsewhere may have moved a ".." it crossed.
    for (int tries = 0;; ++tries) {
        const long fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno == EINTR || (errno == EAGAIN && tries < 16)) continue;
        return -1;
    }
}

// A walk beneath a root name by name: the folders entered, with their descriptors held, and the
// names still to go.
class TRootWalk {
protected:
    explicit TRootWalk(const TRootRef& root) : FRoot(root) {}

    int Cur() const { return FDirs.empty() ? FRoot.Fd() : FDirs.back().Get(); }

    // Continues with a link's target in place of the link; false when it leads out.
    bool Splice(const QByteArray& target) {
        if (!target.startsWith('/')) {
            const std::deque<QByteArray> parts = SplitNames(target);
            FParts.insert(FParts.begin(), parts.begin(), parts.end());
            return true;
        }
        return Restart(ResolveDots(target), true);
    }

    // A ".." at the root: the rest of the path is read from the root's parent, by its text, and
    // must come back inside.
    bool AboveRoot() {
        QByteArray abs = FRoot.Physical + "/..";
        for (const QByteArray& p : FParts) abs += '/' + p;
        return Restart(ResolveDots(abs), false);
    }

    // Goes on from the root with the part of abs below it, followed by the names still to go
    // when keepParts; false when abs lies outside.
    bool Restart(const QByteArray& abs, bool keepParts) {
        QByteArray rest;
        if (!RestBeneath(abs, FRoot.Physical, rest) && !RestBeneath(abs, FRoot.Text, rest))
            return false;
        FDirs.clear();
        std::deque<QByteArray> parts = SplitNames(rest);
        if (keepParts) parts.insert(parts.end(), FParts.begin(), FParts.end());
        FParts = std::move(parts);
        ++FRestarts;
        return true;
    }

    const TRootRef& FRoot;
    std::vector<TFd> FDirs; // the folders entered below the root
    std::deque<QByteArray> FParts;
    int FLinks = 0;
    int FRestarts = 0; // how often the walk went back to the root
};

// The resolution of a path beneath a root name by name, with every descriptor held, so that
// nothing renamed meanwhile can move it: what the kernel does for openat2, and more, as links
// that name a place inside the root by its absolute path are followed too.
class TWalk : TRootWalk {
public:
    explicit TWalk(const TRootRef& root) : TRootWalk(root) {}

    int Open(const QByteArray& rel, int flags, mode_t mode) {
        FParts = SplitNames(rel);
        const bool followLast = !(flags & O_NOFOLLOW);
        for (;;) {
            if (FParts.empty()) return ::openat(Cur(), ".", flags, mode);
            const QByteArray name = std::move(FParts.front());
            FParts.pop_front();
            if (name == "..") {
                if (!FDirs.empty())
                    FDirs.pop_back();
                else if (!AboveRoot())
                    return Fail(EXDEV);
                continue;
            }
            QByteArray target;
            if (!FParts.empty()) {
                TFd next(::openat(Cur(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
                struct stat st {};
                if (!next.Valid() || ::fstat(next.Get(), &st) != 0) return -1;
                if (S_ISDIR(st.st_mode)) {
                    FDirs.push_back(std::move(next));
                    continue;
                }
                if (!S_ISLNK(st.st_mode)) return Fail(ENOTDIR);
                if (!ReadLinkAt(next.Get(), "", target)) return -1;
            } else {
                // The last name: taken as it is unless it is a link to follow.
                const int fd = ::openat(Cur(), name.constData(), flags | O_NOFOLLOW, mode);
                if (!followLast) return fd;
                if (fd >= 0) {
                    struct stat st {};
                    if (!(flags & O_PATH) || ::fstat(fd, &st) != 0 || !S_ISLNK(st.st_mode))
                        return fd;
                    const bool read = ReadLinkAt(fd, "", target);
                    ::close(fd);
                    if (!read) return -1;
                } else {
                    const int err = errno;
                    if ((err != ELOOP && err != ENOTDIR) ||
                        !ReadLinkAt(Cur(), name.constData(), target))
                        return Fail(err);
                }
            }
            if (++FLinks > kMaxLinks) return Fail(ELOOP);
            if (!Splice(target)) return Fail(EXDEV);
        }
    }
};

// SECURITY: where a path beneath a root leads when a command is judged, walked as TWalk walks it
// at use, so that the answer never rests on anything outside the root: folders are entered and
// links followed by their text, whether anything is where they lead or not, and a link that
// leads out is refused without a look at its target. From the first name that does not exist
// on, the rest is taken by its text. Only a path of what exists goes further than its text.
class TPlaceWalk : TRootWalk {
public:
    explicit TPlaceWalk(const TRootRef& root) : TRootWalk(root) {}

    // result receives the path below the root's physical path ("" for the root itself); false
    // when the way leads out of the root (a link out, a ".." above it, too many links).
    bool Resolve(const QByteArray& rel, bool followLast, QByteArray& result) {
        FParts = SplitNames(rel);
        while (!FParts.empty()) {
            const QByteArray name = std::move(FParts.front());
            FParts.pop_front();
            if (name == "..") {
                if (!FNames.empty()) {
                    FNames.pop_back();
                    if (FDirs.size() > FNames.size()) FDirs.pop_back();
                    continue;
                }
                if (!AboveRoot()) return false;
                FNames.clear();
                continue;
            }
            // Beyond a name that does not exist there is nothing to follow.
            if (FDirs.size() < FNames.size()) {
                FNames.push_back(name);
                continue;
            }
            const bool last = FParts.empty();
            TFd next(::openat(Cur(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            struct stat st {};
            const bool found = next.Valid() && ::fstat(next.Get(), &st) == 0;
            if (found && S_ISDIR(st.st_mode)) {
                FNames.push_back(name);
                FDirs.push_back(std::move(next));
                continue;
            }
            // Nothing there, a file (the end, or a name the use cannot pass), or a last link
            // taken as it is.
            if (!found || !S_ISLNK(st.st_mode) || (last && !followLast)) {
                FNames.push_back(name);
                continue;
            }
            QByteArray target;
            if (!ReadLinkAt(next.Get(), "", target) || ++FLinks > kMaxLinks) return false;
            const int restarts = FRestarts;
            if (!Splice(target)) return false;
            if (FRestarts != restarts) FNames.clear();
        }
        result = FNames.empty() ? QByteArray() : FNames.front();
        for (size_t i = 1; i < FNames.size(); ++i) result += '/' + FNames[i];
        return true;
    }

private:
    // The names of the path so far; the first FDirs.size() of them are the folders entered.
    std::vector<QByteArray> FNames;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Operations beneath a root

void SetOpenat2Enabled(bool enabled) {
    g_openat2.store(enabled);
}

bool LeftRoot(int err) {
    return err == EXDEV || err == ELOOP;
}

TRootRef OpenRoot(const QString& folder) {
    TRootRef root;
    const QByteArray text = FolderName(folder.toUtf8());
    auto fd = std::make_shared<TFd>(
        ::open(text.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    if (!fd->Valid()) return root;
    QString physical;
    root.Physical = CanonicalPath(folder, physical) ? FolderName(physical.toUtf8()) : text;
    root.Text = text;
    root.Dir = std::move(fd);
    return root;
}

int OpenAt(const TPathAt& at, int flags, mode_t mode) {
    flags |= O_CLOEXEC;
    // open(2) ignores other flags beside O_PATH, openat2 refuses them.
    if (flags & O_PATH) flags &= O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (!at.Root.Dir) return ::open(at.Rel.constData(), flags, mode);
    if (!at.Root.Dir->Valid()) return Fail(ENOENT);
    if (g_openat2.load(std::memory_order_relaxed)) {
        const int fd =
            Openat2Beneath(at.Root.Fd(), at.Rel.isEmpty() ? "." : at.Rel.constData(), flags, mode);
        if (fd >= 0) return fd;
        if (errno == ENOSYS)
            g_openat2.store(false); // the kernel has none: walked from now on
        else if (errno != EXDEV && errno != EAGAIN)
            return -1;
        // EXDEV: an absolute link on the way, which the walk follows when it leads back inside;
        // EAGAIN: renames around a ".." kept the kernel from finishing, the walk holds its way.
    }
    return TWalk(at.Root).Open(at.Rel, flags, mode);
}

bool StatAt(const TPathAt& at, struct stat& st, bool follow) {
    if (!at.Root.Dir)
        return (follow ? ::stat(at.Rel.constData(), &st) : ::lstat(at.Rel.constData(), &st)) == 0;
    const TFd fd(OpenAt(at, O_PATH | (follow ? 0 : O_NOFOLLOW)));
    return fd.Valid() && ::fstat(fd.Get(), &st) == 0;
}

bool OpenParentAt(const TPathAt& at, TFd& parent, QByteArray& leaf) {
    const QByteArray rel = FolderName(at.Rel);
    const qsizetype slash = rel.lastIndexOf('/');
    leaf = rel.mid(slash + 1);
    if (leaf.isEmpty() || leaf == "." || leaf == ".." || (!at.Root.Dir && slash < 0)) {
        errno = at.Root.Dir && rel.isEmpty() ? EBUSY : EINVAL;
        return false;
    }
    TPathAt up{at.Root, slash < 0 ? QByteArray() : rel.left(slash)};
    if (!at.Root.Dir && slash == 0) up.Rel = "/";
    parent.Reset(OpenAt(up, O_PATH | O_DIRECTORY));
    return parent.Valid();
}

bool MakeDirAt(const TPathAt& at, mode_t mode) {
    TFd parent;
    QByteArray leaf;
    return OpenParentAt(at, parent, leaf) && ::mkdirat(parent.Get(), leaf.constData(), mode) == 0;
}

bool RemoveAt(const TPathAt& at, bool directory) {
    TFd parent;
    QByteArray leaf;
    return OpenParentAt(at, parent, leaf) &&
           ::unlinkat(parent.Get(), leaf.constData(), directory ? AT_REMOVEDIR : 0) == 0;
}

bool MoveAt(const TPathAt& from, const TPathAt& to) {
    TFd src, dst;
    QByteArray srcName, dstName;
    if (!OpenParentAt(from, src, srcName) || !OpenParentAt(to, dst, dstName)) return false;
    const char* s = srcName.constData();
    const char* d = dstName.constData();
    if (::renameat2(src.Get(), s, dst.Get(), d, RENAME_NOREPLACE) == 0) return true;
    // File systems without the no-replace flag: a hard link cannot replace either.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    struct stat st {};
    if (::fstatat(src.Get(), s, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISDIR(st.st_mode) && ::linkat(src.Get(), s, dst.Get(), d, 0) == 0) {
        if (::unlinkat(src.Get(), s, 0) == 0) return true;
        ::unlinkat(dst.Get(), d, 0);
        return false;
    }
    if (errno == EEXIST || ::fstatat(dst.Get(), d, &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
    return ::renameat(src.Get(), s, dst.Get(), d) == 0;
}

// ---------------------------------------------------------------------------------------------
// Configured roots resolved by name

namespace {

// A name still to walk while a configured root is resolved. Names that come from a link of a
// user other than root are bound to that user: each folder or link they reach must be that
// user's, so that the link leads only to what its owner could have put there anyway.
struct TRootName {
    QByteArray Name;
    bool Bound = false;
    uid_t Owner = 0;
    QByteArray Link; // the link they come from (for the refusal)
};

// The path of the folder entered, from "/".
QByteArray JoinNames(const std::vector<QByteArray>& names) {
    QByteArray r;
    for (const QByteArray& n : names) r += '/' + n;
    return r.isEmpty() ? QByteArray("/") : r;
}

} // namespace

int ResolveRootByName(const QByteArray& folder, QByteArray& Physical, QByteArray* refusedLink) {
    if (!folder.startsWith('/')) return Fail(EINVAL);
    TFd cur(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat here {}; // of cur
    if (!cur.Valid() || ::fstat(cur.Get(), &here) != 0) return -1;
    std::vector<QByteArray> names; // of the folders entered, from "/"
    std::deque<TRootName> parts;
    for (QByteArray& n : SplitNames(folder)) parts.push_back({std::move(n), false, 0, {}});
    int links = 0;
    // SECURITY: a link whose way another user could have bent is refused, naming that link.
    auto refuse = [&](const QByteArray& link) {
        if (refusedLink) *refusedLink = link;
        return Fail(EPERM);
    };
    while (!parts.empty()) {
        const TRootName part = std::move(parts.front());
        parts.pop_front();
        struct stat st {};
        TFd next;
        if (part.Name == "..") {
            if (names.empty()) {
                // ".." of "/" is "/"
                if (part.Bound && here.st_uid != part.Owner) return refuse(part.Link);
                continue;
            }
            next.Reset(::openat(cur.Get(), "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next.Valid() || ::fstat(next.Get(), &st) != 0) return -1;
            if (part.Bound && st.st_uid != part.Owner) return refuse(part.Link);
            cur = std::move(next);
            here = st;
            names.pop_back();
            continue;
        }
        next.Reset(::openat(cur.Get(), part.Name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next.Valid() || ::fstat(next.Get(), &st) != 0) return -1;
        if (part.Bound && st.st_uid != part.Owner) return refuse(part.Link);
        // A plain folder on the configured way is entered whoever owns it: only links can be
        // bent by whoever may write where they stand.
        if (S_ISDIR(st.st_mode)) {
            cur = std::move(next);
            here = st;
            names.push_back(part.Name);
            continue;
        }
        if (!S_ISLNK(st.st_mode)) return Fail(ENOTDIR);
        // SECURITY: a link is followed only when nobody but the owner of its folder can have put
        // it there: a link of root's in a folder of root's, or a user's link in that user's own
        // folder. A link of root's in a user's folder may have been moved there from elsewhere
        // by that user (a rename keeps its owner), and a user's link in another's folder is no
        // setup of that folder's owner.
        const QByteArray link = (names.empty() ? QByteArray() : JoinNames(names)) + '/' + part.Name;
        if (st.st_uid != here.st_uid) return refuse(link);
        QByteArray target;
        if (!ReadLinkAt(next.Get(), "", target)) return -1;
        if (++links > kMaxLinks) return Fail(ELOOP);
        // A user's link leads only to that user's folders and links; root's may lead anywhere.
        const bool bound = st.st_uid != 0;
        if (target.startsWith('/')) {
            TFd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!top.Valid() || ::fstat(top.Get(), &here) != 0) return -1;
            if (bound && here.st_uid != st.st_uid) return refuse(link);
            cur = std::move(top);
            names.clear();
        }
        const std::deque<QByteArray> more = SplitNames(target);
        for (auto it = more.rbegin(); it != more.rend(); ++it)
            parts.push_front({*it, bound, st.st_uid, link});
    }
    Physical = JoinNames(names);
    return cur.Release();
}

void RaiseDescriptorLimit() {
    struct rlimit r {};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= r.rlim_max) return;
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
}

// ---------------------------------------------------------------------------------------------
// The roots a session pins

namespace {

// The normalised path with symbolic links resolved for the part that exists. With dotsFirst
// "." and ".." are resolved on the text first; without, the links before a ".." are followed
// first, as the system itself does when it opens the path as written.
QString ResolvePhysical(const QString& path, bool dotsFirst = true) {
    QString p = dotsFirst ? ResolveDotSegments(path) : path;
    const bool slash = p.endsWith(QLatin1Char('/'));
    QString head = slash && p.size() > 1 ? p.left(p.size() - 1) : p;
    QString tail;
    int links = 0;
    for (;;) {
        QString r;
        if (CanonicalPath(head, r)) {
            if (!tail.isEmpty())
                r += (r.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + tail;
            // A link resolved inside may bring ".." with the rest: resolve once more.
            r = ResolveDotSegments(r);
            if (slash && !r.endsWith(QLatin1Char('/'))) r += QLatin1Char('/');
            return r;
        }
        const int i = head.lastIndexOf(QLatin1Char('/'));
        if (i <= 0) return ResolveDotSegments(p);
        // SECURITY: a link that leads nowhere is taken by its text, as one that leads somewhere
        // is by its target: where a path leads must not depend on whether its end exists, or a
        // client could tell which paths exist outside its root.
        QByteArray target;
        const QByteArray native = head.toUtf8();
        if (++links <= kMaxLinks && ReadLinkAt(AT_FDCWD, native.constData(), target)) {
            const QString t = QString::fromUtf8(target);
            head = t.startsWith(QLatin1Char('/')) ? t : head.left(i + 1) + t;
            head = ResolveDotSegments(head);
            if (head.size() > 1 && head.endsWith(QLatin1Char('/'))) head.chop(1);
            continue;
        }
        tail = tail.isEmpty() ? head.mid(i + 1) : head.mid(i + 1) + QLatin1Char('/') + tail;
        head = head.left(i);
    }
}

// A folder's identity: device and inode of the directory itself.
struct TFolderId {
    dev_t Device = 0;
    ino_t Inode = 0;
    bool operator==(const TFolderId&) const = default;
};

// The identity of the directory at path; follow: whether a link in its last part is followed.
bool FolderId(const QByteArray& path, bool follow, TFolderId& id) {
    struct stat st {};
    if ((follow ? ::stat(path.constData(), &st) : ::lstat(path.constData(), &st)) != 0 ||
        !S_ISDIR(st.st_mode))
        return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

} // namespace

namespace {

// SECURITY: the descriptors of pinned roots are shared by every session that pins the same
// folder, so that a server with many sessions and virtual folders holds one per folder rather
// than one per folder and session.
std::shared_ptr<const TFd> SharedPin(const TFolderId& id, TFd fd) {
    static std::mutex lock;
    static std::map<std::pair<dev_t, ino_t>, std::weak_ptr<const TFd>> pins;
    const std::lock_guard<std::mutex> hold(lock);
    const std::pair<dev_t, ino_t> key{id.Device, id.Inode};
    if (auto it = pins.find(key); it != pins.end())
        if (auto held = it->second.lock()) return held;
    std::erase_if(pins, [](const auto& p) { return p.second.expired(); });
    auto pin = std::make_shared<const TFd>(std::move(fd));
    pins[key] = pin;
    return pin;
}

} // namespace

struct TPinnedRoots {
    struct TEntry {
        QString Text;          // the root as the session names it
        QString Physical;      // what it led to when it was pinned, ending in "/"
        TRootRef Ref;          // the pinned folder's descriptor and names (without "/")
        bool SameText = false; // the root was named in its physical form
        TFolderId Folder;
    };
    // Entries of roots the session no longer has give way to new ones beyond this many.
    static constexpr size_t kKeptEntries = 64;
    std::vector<TEntry> Entries;
    // The session's roots now: its home folder, then its further roots.
    QStringList Current;
    // The last path found plain, with its root, its physical form and the command that asked:
    // the owner's path check and the home test right after it in the same command walk the
    // names once. Another command walks them again.
    QString MemoPath, MemoRoot, MemoPhysical;
    uint64_t MemoSerial = 0;

    const TEntry* Find(const QString& root) const {
        for (const TEntry& e : Entries)
            if (e.Text == root) return &e;
        return nullptr;
    }

    // The entry of root, pinning it now when it is not yet: once it exists as a directory that
    // its text leads to by name (ResolveRootByName). nullptr with errno when it cannot be
    // pinned (until then nothing can be used beneath it).
    const TEntry* Pin(const QString& root) {
        if (const TEntry* e = Find(root)) return e;
        TEntry e;
        e.Text = root;
        const QByteArray text = FolderName(root.toUtf8());
        QByteArray physical;
        TFd fd(ResolveRootByName(text, physical));
        struct stat st {};
        if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) return nullptr;
        e.Physical = QString::fromUtf8(physical);
        if (!e.Physical.endsWith(QLatin1Char('/'))) e.Physical += QLatin1Char('/');
        e.SameText = text == physical;
        e.Folder = {st.st_dev, st.st_ino};
        e.Ref = TRootRef{SharedPin(e.Folder, std::move(fd)), physical, text};
        if (Entries.size() >= kKeptEntries)
            std::erase_if(Entries,
                          [this](const TEntry& old) { return !Current.contains(old.Text); });
        Entries.push_back(std::move(e));
        return &Entries.back();
    }

    // The physical form of root ending in "/", or empty when root no longer leads to the folder
    // it led to when this session first used it, or cannot be resolved by name. A root that does
    // not exist is taken by its text unless strict.
    QString Physical(const QString& root, bool strict = false) {
        if (const TEntry* e = Find(root)) {
            // SECURITY: the stored form is used only while the folder is provably the same: the
            // physical path still names a directory (not a link) with the pinned device and
            // inode, and the root's text still leads to that very directory. A directory has one
            // physical path, so both together mean the stored form is what resolving the root
            // afresh would give. A home renamed, replaced by another folder or by a link fails
            // the test and is refused for the rest of the session (or until its home is set
            // again) instead of being followed to wherever it leads now.
            TFolderId now;
            if (!FolderId(e->Ref.Physical, false, now) || !(now == e->Folder)) return {};
            if (!e->SameText && (!FolderId(e->Ref.Text, true, now) || !(now == e->Folder)))
                return {};
            return e->Physical;
        }
        if (const TEntry* e = Pin(root)) return e->Physical;
        // A root that does not exist (yet) holds nothing to follow: its paths are judged by
        // their text and fail at use. One refused by the rule of ResolveRootByName is refused.
        if (strict || errno != ENOENT) return {};
        QString r = ResolveDotSegments(root);
        if (!r.endsWith(QLatin1Char('/'))) r += QLatin1Char('/');
        return r;
    }

    // The pinned entry of root, pinning it when it is not yet.
    const TEntry* Entry(const QString& root) { return Pin(root); }

    // True when path names root's text followed by plain names (no empty, "." or ".." part) of
    // which none is a symbolic link, and root still leads to its pinned folder: then the path's
    // physical form is the root's physical form followed by those names, inside the root, which
    // is what resolving it in full would show. False when this cannot be told so cheaply.
    bool HoldsPlainly(const QString& root, const QString& path, QString* physical = nullptr,
                      bool strict = false) {
        if (!root.endsWith(QLatin1Char('/')) || !path.startsWith(root)) return false;
        QStringView rest = QStringView(path).mid(root.size());
        if (rest.endsWith(QLatin1Char('/'))) rest.chop(1);
        if (rest.count(QLatin1Char('/')) >= kMaxPlainParts) return false;
        qsizetype end = 0;
        for (qsizetype start = 0; start < rest.size(); start = end + 1) {
            end = rest.indexOf(QLatin1Char('/'), start);
            if (end < 0) end = rest.size();
            const QStringView part = rest.mid(start, end - start);
            if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
                return false;
        }
        const QString phys = Physical(root, strict);
        if (phys.isEmpty()) return false;
        // One lstat per name: a link anywhere leaves the decision to the full resolution. A
        // name that does not exist ends the walk; what follows it cannot be a link either.
        bool plain = true;
        for (qsizetype start = 0; start < rest.size(); start = end + 1) {
            end = rest.indexOf(QLatin1Char('/'), start);
            if (end < 0) end = rest.size();
            struct stat st {};
            const QByteArray native = path.left(root.size() + end).toUtf8();
            if (::lstat(native.constData(), &st) != 0) {
                plain = errno == ENOENT;
                break;
            }
            if (S_ISLNK(st.st_mode)) return false;
        }
        if (plain && physical) *physical = phys + path.mid(root.size());
        return plain;
    }

private:
    static constexpr qsizetype kMaxPlainParts = 8;
};

namespace {

QString WithSlash(const QString& folder) {
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

} // namespace

// ---------------------------------------------------------------------------------------------
// A session's resolver: its roots

TPathResolver::TPathResolver() = default;
TPathResolver::~TPathResolver() = default;

void TPathResolver::SetRoots(const QStringList& roots, const QStringList& names) {
    FRoots = roots;
    FNames = names;
    FConfigured.clear();
}

QString TPathResolver::ResolveConfigured(const QString& folder, TRootProblem* problem) {
    auto fail = [&](const QString& cause, bool refused) {
        if (problem) *problem = TRootProblem{folder, QString(), cause, refused};
        return QString();
    };
    if (folder.isEmpty()) {
        errno = ENOENT;
        return fail(QStringLiteral("is not set"), false);
    }
    // SECURITY: resolved by name under the rule for configured roots, never through a link that
    // another user may have put in the folder's way.
    QByteArray physical, link;
    const TFd fd(ResolveRootByName(folder.toUtf8(), physical, &link));
    if (!fd.Valid()) {
        const int err = errno;
        QString cause;
        if (err == EPERM)
            cause = QStringLiteral("leads through a link that another user may have placed: ") +
                    QString::fromUtf8(link);
        else if (err == ELOOP)
            cause = QStringLiteral("leads through too many links");
        else
            cause = QStringLiteral("cannot be opened: ") + QString::fromLocal8Bit(::strerror(err));
        errno = err;
        return fail(cause, err == EPERM || err == ELOOP);
    }
    return WithSlash(QString::fromUtf8(physical));
}

void TPathResolver::SetConfiguredRoots(const QStringList& folders, const QStringList& names,
                                       QList<TRootProblem>* leftOut) {
    QStringList roots, shown;
    std::vector<std::pair<QString, QString>> configured;
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const QString name = i < names.size() ? names.at(i) : QString();
        TRootProblem problem;
        const QString c = ResolveConfigured(folders.at(i), &problem);
        if (c.isEmpty()) {
            problem.Name = name;
            if (leftOut) leftOut->append(std::move(problem));
            continue;
        }
        QString text = ResolveDotSegments(folders.at(i));
        if (text.size() > 1 && text.endsWith(QLatin1Char('/'))) text.chop(1);
        if (text.toUtf8() != FolderName(c.toUtf8())) configured.emplace_back(text, c);
        if (roots.contains(c)) continue;
        roots << c;
        shown << name;
    }
    SetRoots(roots, shown);
    FConfigured = std::move(configured);
}

void TPathResolver::ReleasePins() {
    FPins.reset();
}

TPinnedRoots& TPathResolver::Pins() {
    if (!FPins) FPins = std::make_unique<TPinnedRoots>();
    TPinnedRoots& pins = *FPins;
    if (pins.Current.isEmpty() || pins.Current.first() != FHome || pins.Current.mid(1) != FRoots)
        pins.Current = QStringList{FHome} + FRoots;
    return pins;
}

// ---------------------------------------------------------------------------------------------
// A session's resolver: at the command

bool TPathResolver::HoldsPlainly(const QString& path, QString* physical, bool strict) {
    TPinnedRoots& pins = Pins();
    auto isRoot = [this](const QString& r) { return r == FHome || FRoots.contains(r); };
    if (pins.MemoSerial == FSerial && !pins.MemoPath.isEmpty() && pins.MemoPath == path &&
        isRoot(pins.MemoRoot)) {
        if (physical) *physical = pins.MemoPhysical;
        return true;
    }
    auto check = [&](const QString& root) {
        QString found;
        if (!pins.HoldsPlainly(root, path, &found, strict)) return false;
        // A root taken by its text (it does not exist) is not remembered: the owner's question
        // counts only roots that exist.
        if (!pins.Find(root)) {
            if (physical) *physical = std::move(found);
            return true;
        }
        pins.MemoPath = path;
        pins.MemoRoot = root;
        pins.MemoPhysical = found;
        pins.MemoSerial = FSerial;
        if (physical) *physical = std::move(found);
        return true;
    };
    if (check(FHome)) return true;
    for (const QString& root : FRoots)
        if (check(root)) return true;
    return false;
}

bool TPathResolver::Inside(const QString& Path, bool TrimSlash) {
    const QString path = ToForwardSlashes(Path);
    // Most paths are plain names below a root: told with a few lstat calls.
    if (HoldsPlainly(path)) return true;
    const QString onText = ResolvePhysical(path);
    // Without a ".." segment both readings are the same path.
    const bool dotDot = path == QLatin1String("..") || path.contains(QLatin1String("/..")) ||
                        path.startsWith(QLatin1String("../"));
    const QString asWritten = dotDot ? ResolvePhysical(path, false) : onText;
    TPinnedRoots& pins = Pins();
    auto inside = [&](const QString& root) {
        if (root.isEmpty()) return false;
        const QString r = pins.Physical(root);
        if (r.isEmpty()) return false;
        auto in = [&](const QString& p) {
            return p.startsWith(r) || (TrimSlash && p + QLatin1Char('/') == r);
        };
        return in(onText) && in(asWritten);
    };
    if (inside(FHome)) return true;
    for (const QString& root : FRoots)
        if (inside(root)) return true;
    return false;
}

QString TPathResolver::Confine(const QString& path) {
    // SECURITY: the answer for the owner, under the same pins as the home test and the use, and
    // walked as the use walks it (TPlaceWalk): the text is resolved first (".." never climbs
    // out), then the path beneath the innermost root it names, and both the entry itself and
    // whatever a link in its place leads to must stay inside that root. Whether anything exists
    // where a link out leads never changes the answer. A relative path (an alias to a relative
    // folder) leads nowhere.
    QString physical;
    if (HoldsPlainly(path, &physical, true)) return physical;
    if (!path.startsWith(QLatin1Char('/')) || (FHome.isEmpty() && FRoots.isEmpty())) return {};
    QString p = ResolveDotSegments(path);
    const bool slash = p.endsWith(QLatin1Char('/')) && p.size() > 1;
    if (slash) p.chop(1);
    // A configured folder named as configured stands for the root it was resolved to.
    qsizetype longest = -1;
    QString mapped;
    for (const auto& [text, root] : FConfigured) {
        QByteArray rest;
        if (text.size() <= longest || !RestBeneath(p.toUtf8(), text.toUtf8(), rest)) continue;
        longest = text.size();
        mapped = WithSlash(root) + QString::fromUtf8(rest);
    }
    if (longest >= 0) p = ResolveDotSegments(mapped);
    if (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    const QByteArray native = p.toUtf8();
    TPinnedRoots& pins = Pins();
    // (A copy: pinning the next root may move the entries.)
    TRootRef in;
    QByteArray rest;
    qsizetype best = -1;
    for (const QString& root : QStringList{FHome} + FRoots) {
        if (root.isEmpty() || pins.Physical(root, true).isEmpty()) continue;
        const TRootRef ref = pins.Find(root)->Ref;
        QByteArray r;
        for (const QByteArray& name : {ref.Text, ref.Physical}) {
            if (name.size() <= best || !RestBeneath(native, name, r)) continue;
            best = name.size();
            in = ref;
            rest = r;
        }
    }
    if (!in.Dir) return {};
    const qsizetype cut = rest.lastIndexOf('/');
    const QByteArray leaf = rest.mid(cut + 1);
    QByteArray entry;
    if (!TPlaceWalk(in).Resolve(cut < 0 ? QByteArray() : rest.left(cut), true, entry)) return {};
    if (!leaf.isEmpty()) {
        entry += entry.isEmpty() ? leaf : '/' + leaf;
        // A link in the last name must lead inside too, whether anything is where it leads.
        QByteArray target;
        if (!TPlaceWalk(in).Resolve(entry, true, target)) return {};
    }
    const QByteArray& top = in.Physical;
    QString result = QString::fromUtf8(entry.isEmpty() ? top
                                       : top == "/"    ? '/' + entry
                                                       : top + '/' + entry);
    return slash && !result.endsWith(QLatin1Char('/')) ? result + QLatin1Char('/') : result;
}

// ---------------------------------------------------------------------------------------------
// A session's resolver: at the moment of use

bool TPathResolver::At(const QString& Path, TPathAt& At, bool& inNoRoot) {
    At = TPathAt{};
    inNoRoot = false;
    const QString path = ToForwardSlashes(Path);
    const QString p = path.startsWith(QLatin1Char('/')) ? ResolveDotSegments(path) : path;
    const QByteArray native = p.toUtf8();
    TPinnedRoots& pins = Pins();
    // The root the path lies in; of roots inside one another, the innermost.
    qsizetype bestLength = -1;
    bool missingRoot = false;
    int rootError = ENOENT;
    auto consider = [&](const QString& root) {
        if (root.isEmpty()) return;
        const TPinnedRoots::TEntry* e = pins.Entry(root);
        const int err = errno;
        QByteArray rest;
        for (const QByteArray& name :
             {e ? e->Ref.Text : FolderName(root.toUtf8()), e ? e->Ref.Physical : QByteArray()}) {
            if (name.size() <= bestLength || !RestBeneath(native, name, rest)) continue;
            bestLength = name.size();
            missingRoot = !e;
            if (!e) rootError = err;
            if (e) At = TPathAt{e->Ref, rest};
        }
    };
    consider(FHome);
    for (const QString& root : FRoots) consider(root);
    if (bestLength >= 0) {
        if (!missingRoot) return true;
        // A root refused by name leads nowhere the session may go; a missing one holds nothing.
        At = TPathAt{};
        errno = rootError == EPERM ? EXDEV : rootError;
        return false;
    }
    inNoRoot = true;
    errno = EACCES;
    return false;
}

// ---------------------------------------------------------------------------------------------
// The session's directories

void TFtpCtrlSocket::SetHomeDir(const QString& value) {
    if (value == Paths.Home()) return;
    QString home = ToForwardSlashes(value);
    if (!home.isEmpty() && !home.endsWith(QLatin1Char('/'))) home += QLatin1Char('/');
    Paths.SetHome(home);
}

namespace {

// The parent of a directory that ends with "/": cut after the last "/" before its final
// character. The root stays the root.
QString ParentDir(const QString& dir) {
    if (dir.size() <= 1) return QStringLiteral("/");
    const int i = dir.lastIndexOf(QLatin1Char('/'), dir.size() - 2);
    return i < 0 ? QStringLiteral("/") : dir.left(i + 1);
}

// A path with "./" in it, or whose last segment is "." or "..", is refused.
void CheckDots(const QString& p) {
    QString last = p;
    const int slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0) last = p.mid(slash + 1);
    if (p.contains(QLatin1String("./")) ||
        (slash >= 0 && (last == QLatin1String(".") || last == QLatin1String(".."))))
        throw platform::Exception(QStringLiteral("Cannot accept relative path using dot notation"));
}

} // namespace

void TFtpCtrlSocket::SetDirectory(const QString& newValue) {
    if (newValue == FDirectory) return;
    const QString v = ToForwardSlashes(newValue);
    QString p;
    if (FOptions.Has(ftpCdupHome) && v.startsWith(QLatin1Char('/')) && !IsShownPhysicalPath(v))
        p = Paths.Home() + v.mid(1); // "/" means the home directory
    else
        p = v;
    if (p == QLatin1String("..")) {
        p = ParentDir(FDirectory);
    } else if (!p.isEmpty() && !p.startsWith(QLatin1Char('/'))) {
        CheckDots(p);
        p = (p == QLatin1String(".")) ? FDirectory : FDirectory + p;
    } else {
        CheckDots(p);
    }
    if (p.isEmpty()) p = FDirectory;
    if (!p.endsWith(QLatin1Char('/'))) p += QLatin1Char('/');
    FDirectory = p;
}

bool TFtpCtrlSocket::IsShownPhysicalPath(const QString& path) const {
    // A home of "/" reads every absolute path the same either way.
    const QString& home = Paths.Home();
    if (FOptions.Has(ftpHidePhysicalPath) || home.size() <= 1 || !path.startsWith(QLatin1Char('/')))
        return false;
    const QString p = ResolveDotSegments(path);
    return p.startsWith(home) || p + QLatin1Char('/') == home;
}

void TFtpCtrlSocket::SetPhysicalDirectory(const QString& path) {
    QString p = ToForwardSlashes(path);
    if (p.isEmpty()) return;
    if (!p.endsWith(QLatin1Char('/'))) p += QLatin1Char('/');
    FDirectory = p;
}

// ---------------------------------------------------------------------------------------------
// Physical and shown paths

QString TFtpServer::BuildFilePath(TFtpCtrlSocket* Client, const QString& Directory,
                                  const QString& FileName) {
    const QString name = ToForwardSlashes(FileName);
    QString result;
    TriggerBuildFilePath(Client, Directory, name, result);
    if (!result.isEmpty()) return result;
    if (name.startsWith(QLatin1Char('/'))) {
        if (Client->Options().Has(ftpCdupHome) && !Client->IsShownPhysicalPath(name))
            return Client->HomeDir() + name.mid(1);
        return name;
    }
    return Directory + name;
}

bool TFtpServer::PrepareClientPath(TFtpCtrlSocket* Client, const QString& Name, QString& Path,
                                   const TPathCheck& Check, const QString& Refusal,
                                   TFtpString& Answer) {
    Path = BuildFilePath(Client, Client->Directory(), Name);
    bool allowed = CheckInHomeDir(Client, Path, false);
    if (Check) Check(Path, allowed);
    if (allowed) return true;
    // The refusal is our own text; the client's path enters it once, never as a format.
    Answer = Refusal.contains(QLatin1String("%1")) ? Refusal.arg(BuildDisplayPath(Client, Path))
                                                   : Refusal;
    return false;
}

QString TFtpServer::BuildDisplayPath(TFtpCtrlSocket* Client, const QString& Path) {
    QString result = Path;
    // Path below root (or root itself): the rest after it, "/" first unless empty.
    auto below = [&Path](QString root, QString& rest) {
        while (root.endsWith(QLatin1Char('/'))) root.chop(1);
        if (!Path.startsWith(root) ||
            (Path.size() != root.size() && Path.at(root.size()) != QLatin1Char('/')))
            return false;
        rest = Path.mid(root.size());
        return true;
    };
    if (Client->Options().Has(ftpHidePhysicalPath) && Client->Options().Has(ftpCdupHome)) {
        QString rest;
        if (below(Client->HomeDir(), rest)) {
            result = rest;
        } else {
            // A path in one of the owner's further roots is shown by the name the client knows
            // that root by, never as the physical folder behind it.
            const QStringList& roots = Client->Paths.Roots();
            const QStringList& names = Client->Paths.RootNames();
            const qsizetype n = std::min(roots.size(), names.size());
            for (qsizetype i = 0; i < n; ++i) {
                const QString& name = names.at(i);
                if (name.isEmpty() || !below(roots.at(i), rest)) continue;
                result = name + rest;
                break;
            }
        }
    }
    while (result.endsWith(QLatin1Char('/'))) result.chop(1);
    if (result.isEmpty()) return QStringLiteral("/");
    result = ToForwardSlashes(result);
    if (!result.startsWith(QLatin1Char('/'))) result.prepend(QLatin1Char('/'));
    return result;
}

QString TFtpServer::HidePath(TFtpCtrlSocket* Client, const QString& Msg) {
    return HidePath(Client, Msg, Client->FilePath);
}

QString TFtpServer::HidePath(TFtpCtrlSocket* Client, const QString& Msg, const QString& Path) {
    // Error texts of the file layer name the physical path: show the client its own view, and
    // work files (MODE Z) by their bare names.
    if (!Client->Options().Has(ftpHidePhysicalPath)) return Msg;
    QString m = Msg;
    if (!Path.isEmpty()) m.replace(Path, BuildDisplayPath(Client, Path));
    return m.replace(WorkFolder(), QString());
}

void TFtpServer::RestoreDirectory(TFtpCtrlSocket* Client, const QString& Old) {
    // Old is a physical path; through SetDirectory a leading "/" would mean the home directory.
    Client->SetPhysicalDirectory(Old);
}

// ---------------------------------------------------------------------------------------------
// The home test of the commands

bool TFtpServer::OwnerTakesPath(TFtpCtrlSocket* Client, const QString& Path) {
    QString granted;
    TriggerBuildFilePath(Client, Path, QStringLiteral("?"), granted);
    return !granted.isEmpty();
}

bool TFtpServer::CheckInHomeDir(TFtpCtrlSocket* Client, const QString& Path, bool TrimSlash) {
    if (!Client->Options().Has(ftpCdupHome) || OwnerTakesPath(Client, Path)) return true;
    return Client->Paths.Inside(Path, TrimSlash);
}

// ---------------------------------------------------------------------------------------------
// A session's paths at the moment of use

bool TFtpServer::ClientPathAt(TFtpCtrlSocket* Client, const QString& Path, TPathAt& At) {
    // The path used as it stands, with nothing to confine it.
    auto unconfined = [&At, &Path] {
        const QString path = ToForwardSlashes(Path);
        At = TPathAt{};
        At.Rel = (path.startsWith(QLatin1Char('/')) ? ResolveDotSegments(path) : path).toUtf8();
        return true;
    };
    // Without the home test nothing confines a session's paths.
    if (!Client->Options().Has(ftpCdupHome)) return unconfined();
    bool inNoRoot = false;
    if (Client->Paths.At(Path, At, inNoRoot)) return true;
    if (!inNoRoot) return false;
    // In no root: the owner may have taken the path on itself, as for the home test.
    if (OwnerTakesPath(Client, Path)) return unconfined();
    errno = EACCES;
    return false;
}

TFd TFtpServer::OpenClientPath(TFtpCtrlSocket* Client, const QString& Path, int Flags,
                               mode_t Mode) {
    TPathAt at;
    if (!ClientPathAt(Client, Path, at)) return TFd();
    return TFd(OpenAt(at, Flags | O_NOCTTY, Mode));
}

TFd TFtpServer::OpenClientFile(TFtpCtrlSocket* Client, const QString& Path, unsigned Mode) {
    // Not blocking: a FIFO or device in the tree would otherwise hold the loop at its open.
    TFd fd = OpenClientPath(Client, Path, platform::FileOpenFlags(Mode) | O_NONBLOCK, 0644);
    if (!fd.Valid()) {
        if (LeftRoot(errno)) errno = EACCES;
        throw platform::FileOpenError(Mode, Path);
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        throw platform::EStreamError(
            QStringLiteral("Cannot open file %1: not a regular file").arg(Path));
    platform::FinishFileOpen(fd.Get(), Mode, Path);
    ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::unique_ptr<platform::TStream>
TFtpServer::OpenClientStream(TFtpCtrlSocket* Client, const QString& Path, unsigned Mode) {
    TFd fd = OpenClientFile(Client, Path, Mode);
    return std::make_unique<platform::TBufferedFileStream>(fd.Release(), Path, 65536);
}

bool TFtpServer::StatClientPath(TFtpCtrlSocket* Client, const QString& Path, struct stat& St,
                                bool Follow) {
    TPathAt at;
    return !Path.isEmpty() && ClientPathAt(Client, Path, at) && StatAt(at, St, Follow);
}

int64_t TFtpServer::ClientFileSize(TFtpCtrlSocket* Client, const QString& Path) {
    struct stat st {};
    if (!StatClientPath(Client, Path, st)) return -1;
    return S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
}

bool TFtpServer::MakeClientDir(TFtpCtrlSocket* Client, const QString& Path) {
    TPathAt at;
    return ClientPathAt(Client, Path, at) && MakeDirAt(at);
}

bool TFtpServer::RemoveClientPath(TFtpCtrlSocket* Client, const QString& Path, bool Directory) {
    TPathAt at;
    return ClientPathAt(Client, Path, at) && RemoveAt(at, Directory);
}

bool TFtpServer::MoveClientPath(TFtpCtrlSocket* Client, const QString& From, const QString& To) {
    TPathAt from, to;
    return ClientPathAt(Client, From, from) && ClientPathAt(Client, To, to) && MoveAt(from, to);
}
