/*
 * POSIX implementations of file helpers: per-user data and temp folders; file sizes, times and
 * attributes; CRC-32; recursive listing; copying, moving and deleting with a wildcard in the last
 * path element; volume ids and a network-mount check. It also holds the TZeph_files component,
 * which gathers some of these. Times come from stat's modification time and are reduced to whole
 * even seconds, the same rounding the 100-ns tick conversions use. Listing and tree copying
 * recurse up to a depth of kMaxDepth and look at entries without following links. The only shared
 * state is the folder picker, guarded by gPickerLock.
 */
#include "components/Zeph_files.h"

#include "components/Zeph_strings.h"
#include "platform/exception.h"
#include "platform/inifile.h"
#include "platform/numtext.h"
#include "platform/version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <zlib.h>

using platform::TDateTime;

namespace {

constexpr int kMaxDepth = 1000;

QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

bool HasWildcard(const QString& s) {
    return s.contains(QLatin1Char('*')) || s.contains(QLatin1Char('?'));
}

// Closes the descriptor when the scope ends, on every return path.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

QString DataHome() {
    const QString env = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored in favour of ~/.local/share.
    if (!env.isEmpty() && QDir::isAbsolutePath(env)) return QDir::cleanPath(env);
    return QDir::homePath() + QStringLiteral("/.local/share");
}

// Creates the folder and its missing parents with mode 0700; true when it is a folder after.
bool MakePrivateFolder(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    QStringList missing;
    QString p = clean;
    // Walks up to an existing ancestor, collecting the missing folders top-first. With only "/a"
    // present, "/a/b/c" yields "/a/b" and then "/a/b/c", created in that order. A root that is its
    // own parent ends the loop.
    while (!p.isEmpty() && !QFileInfo::exists(p)) {
        missing.prepend(p);
        const QString parent = QFileInfo(p).path();
        if (parent == p) break;
        p = parent;
    }
    for (const QString& m : missing)
        if (::mkdir(Native(m).constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return ::stat(Native(clean).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

TDateTime MsecToLocalTwoSeconds(int64_t unixMsec) {
    const TDateTime t = platform::UnixMsecToDateTime(unixMsec);
    int y, mo, d, h, mi, s, ms;
    platform::DecodeDate(t, y, mo, d);
    platform::DecodeTime(t, h, mi, s, ms);
    // Drops the milliseconds and rounds the seconds down to even: 12:34:57.800 becomes 12:34:56.
    return platform::EncodeDateTime(y, mo, d, h, mi, s & ~1, 0);
}

int64_t StatMsec(const struct stat& st) {
    return int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

int AttributesOf(const QString& name, const struct stat& st) {
    int a = 0;
    // Anything that is not a folder carries faArchive.
    if (S_ISDIR(st.st_mode))
        a |= faDirectory;
    else
        a |= faArchive;
    // Read-only follows only the owner's write bit; hidden follows a leading dot.
    if (!(st.st_mode & S_IWUSR)) a |= faReadOnly;
    if (name.startsWith(QLatin1Char('.'))) a |= faHidden;
    return a;
}

// The entry a path with an optional wildcard in its last element stands for (stat follows
// links, as opening the file would).
bool FindFirstEntry(const QString& path, struct stat& st) {
    const QFileInfo fi(path);
    const QString name = fi.fileName();
    if (!HasWildcard(name)) return ::stat(Native(path).constData(), &st) == 0;
    QDir dir(fi.path());
    // The names are sorted, so the first match in name order that stat accepts is used.
    QStringList names = dir.entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& n : names)
        if (MatchWildcardLiteral(name, n, false) &&
            ::stat(Native(dir.filePath(n)).constData(), &st) == 0)
            return true;
    return false;
}

// The paths a source with an optional wildcard in its last element names (not following
// links).
QStringList ExpandSource(const QString& path) {
    const QFileInfo fi(path);
    const QString name = fi.fileName();
    if (!HasWildcard(name)) {
        struct stat st {};
        // Uses lstat, so a dangling link still counts as existing.
        return ::lstat(Native(path).constData(), &st) == 0 ? QStringList{path} : QStringList{};
    }
    QDir dir(fi.path());
    QStringList out;
    for (const QString& n : dir.entryList(
             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
        if (MatchWildcardLiteral(name, n, false)) out << dir.filePath(n);
    return out;
}

QString FreeName(const QString& path) {
    const QFileInfo fi(path);
    // "a.tar.gz" gives "a.tar (2).gz", then "a.tar (3).gz", and so on until lstat finds nothing at
    // that name.
    for (int k = 2;; ++k) {
        const QString candidate = fi.path() + QLatin1Char('/') + fi.completeBaseName() +
                                  QStringLiteral(" (%1)").arg(k) +
                                  (fi.suffix().isEmpty() ? QString() : "." + fi.suffix());
        struct stat st {};
        if (::lstat(Native(candidate).constData(), &st) != 0) return candidate;
    }
}

bool CopyOneFile(const QString& src, const QString& dst, const struct stat& st) {
    // After the copy, the mode bits and modification time are carried over; UTIME_OMIT leaves the
    // access time as the copy set it.
    if (!platform::CopyFileAtomic(src, dst)) return false;
    ::chmod(Native(dst).constData(), st.st_mode & 07777);
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    ::utimensat(AT_FDCWD, Native(dst).constData(), times, 0);
    return true;
}

bool CopyTree(const QString& src, const QString& dst, bool confirm, bool renameOnCollision,
              int depth) {
    if (depth > kMaxDepth) return false;
    struct stat st {};
    // Because of lstat, a link to a folder fails as a source.
    if (::lstat(Native(src).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // An existing destination folder is reused and merged into.
    if (!QFileInfo(dst).isDir() && ::mkdir(Native(dst).constData(), st.st_mode & 07777) != 0)
        return false;
    // A failed entry clears ok, but the remaining entries are still copied.
    bool ok = true;
    const QDir dir(src);
    for (const QString& n : dir.entryList(
             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString s = dir.filePath(n);
        QString d = dst + QLatin1Char('/') + n;
        struct stat es {};
        if (::lstat(Native(s).constData(), &es) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(es.st_mode)) {
            ok = CopyTree(s, d, confirm, renameOnCollision, depth + 1) && ok;
            continue;
        }
        struct stat ds {};
        // When the destination exists: renameOnCollision picks a free numbered name. Otherwise,
        // confirm or a folder in the way skips the entry as a failure. Without either, a file is
        // overwritten.
        if (::lstat(Native(d).constData(), &ds) == 0) {
            if (renameOnCollision) {
                d = FreeName(d);
            } else if (confirm || S_ISDIR(ds.st_mode)) {
                ok = false;
                continue;
            }
        }
        // Links are recreated from their target text rather than followed. Devices, pipes and
        // sockets are passed over without affecting ok.
        if (S_ISLNK(es.st_mode)) {
            QByteArray link(PATH_MAX, '\0');
            const ssize_t r = ::readlink(Native(s).constData(), link.data(), link.size());
            ::unlink(Native(d).constData());
            // r must stay below the buffer size, since a full buffer may hold a cut-off target.
            // The old destination is unlinked first because symlink does not replace an existing
            // entry.
            ok = r > 0 && r < link.size() &&
                 ::symlink(link.left(r).constData(), Native(d).constData()) == 0 && ok;
        } else if (S_ISREG(es.st_mode)) {
            ok = CopyOneFile(s, d, es) && ok;
        }
    }
    return ok;
}

std::mutex gPickerLock;
// A function-local static, created on first use; it is read and replaced only under gPickerLock.
TFolderPicker& Picker() {
    static TFolderPicker picker;
    return picker;
}

QString OwnProgramFile() {
    // Resolves the running executable through /proc; gives an empty string where that cannot be
    // resolved.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

bool IsOwnProgram(const QString& fileName) {
    const QString own = OwnProgramFile();
    // Compares canonical paths, so a link to the executable also matches.
    return !own.isEmpty() && QFileInfo(fileName).canonicalFilePath() == own;
}

// Settings shared by every level of one listing.
struct WalkContext {
    platform::TStringList* list;
    QString mask;
    bool allNames;
    bool recursive;
    QChar separator;
    bool stopAtFirst;
};

int64_t Walk(int dirFd, const QString& prefix, const WalkContext& ctx, int depth) {
    if (depth > kMaxDepth) return 0;
    // fdopendir takes over the descriptor it gets and closedir closes it, so a duplicate is handed
    // over and dirFd stays open for fstatat and openat below.
    const int listFd = ::dup(dirFd);
    if (listFd < 0) return 0;
    DIR* d = ::fdopendir(listFd);
    if (!d) {
        ::close(listFd);
        return 0;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dirGuard(d, ::closedir);
    std::vector<QByteArray> names;
    while (dirent* e = ::readdir(d)) {
        const QByteArray n(e->d_name);
        if (n == "." || n == "..") continue;
        names.push_back(n);
    }
    // A byte-wise sort gives a stable order that does not depend on readdir's.
    std::sort(names.begin(), names.end());
    int64_t total = 0;
    for (const QByteArray& raw : names) {
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW, and O_NOFOLLOW below, keep links from being entered or listed. An
        // entry that vanishes between readdir and fstatat is skipped.
        if (::fstatat(dirFd, raw.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const QString name = QFile::decodeName(raw);
        if (S_ISDIR(st.st_mode)) {
            if (!ctx.recursive) continue;
            const int sub =
                ::openat(dirFd, raw.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) continue;
            FdCloser closer{sub};
            total += Walk(sub, prefix + name + QLatin1Char('/'), ctx, depth + 1);
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue; // links, devices, pipes, sockets
        // Both the mask and the name are lower-cased before matching.
        if (!ctx.allNames && !MatchWildcardLiteral(ctx.mask, LowerCaseEx(name), true)) continue;
        // total adds up the sizes of the listed files only.
        total += st.st_size;
        QString line = prefix + name;
        // With a separator, each line becomes the prefix and name, then the date, size and
        // attributes, each preceded by the separator, plus one trailing separator:
        // "sub/a.txt;date;size;attributes;".
        if (!ctx.separator.isNull()) {
            const QChar s = ctx.separator;
            line += s + platform::FloatToStr(MsecToLocalTwoSeconds(StatMsec(st))) + s +
                    QString::number(int64_t(st.st_size)) + s +
                    QString::number(AttributesOf(name, st)) + s;
        }
        ctx.list->Add(line);
        if (ctx.stopAtFirst) break;
    }
    return total;
}

} // namespace

QString GetAppDataFolder(const QString& appName, const QString& vendorFolder, bool perUser,
                         bool create) {
    (void)perUser; // one data folder per user here
    QString path = DataHome();
    if (!vendorFolder.isEmpty()) path = AddTrailingBackslash(path) + vendorFolder;
    // appName is cut down to its file name without extension: "/opt/tool/App.bin" gives "App".
    if (!appName.isEmpty())
        path = AddTrailingBackslash(path) +
               ChangeFileExtension(QFileInfo(appName).fileName(), QString());
    path = QDir::cleanPath(path);
    // A folder that cannot be created still gives its path: the caller's own file operations
    // then fail with their errors, instead of building paths at the file-system root.
    if (create) MakePrivateFolder(path);
    return path;
}

QString GetSpecialFolderPath(int csidl) {
    // Every data-folder kind maps to the same per-user data folder; unknown ids give an empty
    // string.
    switch (csidl) {
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA:
    case CSIDL_COMMON_APPDATA:
        return DataHome();
    case CSIDL_PERSONAL:
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    case CSIDL_DESKTOP:
        return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    default:
        return QString();
    }
}

QString MergePath(const QString& folder, const QString& path) {
    // Tries the longest tail of folder first. Folder "/a/b/" and path "b/c" overlap on "b/",
    // giving "/a/b/c". With no overlap, the two are joined as given.
    for (qsizetype k = 0; k < folder.size(); ++k) {
        const QStringView tail = QStringView(folder).mid(k);
        if (path.startsWith(tail)) return folder.left(k) + path;
    }
    return folder + path;
}

QString ChangeFileExtension(const QString& fileName, const QString& extension) {
    // Without a dot, the whole name is the base, and an empty extension strips the old one.
    // "a.txt" with "bak" or ".bak" gives "a.bak".
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    QString base = dot >= 0 ? fileName.left(dot) : fileName;
    if (extension.isEmpty()) return base;
    if (!extension.startsWith(QLatin1Char('.'))) base += QLatin1Char('.');
    return base + extension;
}

QString TempFileName() {
    QString folder;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // XDG_RUNTIME_DIR is used only when it is absolute and an existing folder; otherwise a private
    // "tmp" folder below the app data folder is used.
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir()) {
        folder = runtime;
    } else {
        const QString data =
            GetAppDataFolder(QCoreApplication::applicationName(), QString(), false, true);
        if (data.isEmpty()) return QString();
        folder = data + QStringLiteral("/tmp");
        if (!MakePrivateFolder(folder)) return QString();
    }
    QByteArray templ = Native(AddTrailingBackslash(folder) + QStringLiteral("~XXXXXX"));
    // mkostemp replaces the XXXXXX and creates the file exclusively; the descriptor is closed at
    // once and the file is left for the caller to use and remove.
    const int fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0) return QString();
    ::close(fd);
    return QFile::decodeName(templ);
}

void SetFolderPicker(TFolderPicker picker) {
    std::lock_guard lock(gPickerLock);
    Picker() = std::move(picker);
}

QString BrowseForFolder(const QString& title, const QString& startFolder, bool allowNewFolder) {
    TFolderPicker picker;
    {
        std::lock_guard lock(gPickerLock);
        picker = Picker();
    }
    return picker ? picker(title, startFolder, allowNewFolder) : QString();
}

int64_t GetFileSize64(const QString& path) {
    struct stat st {};
    if (path.isEmpty() || !FindFirstEntry(path, st)) return -1;
    // Folders report size 0; -1 means nothing was found.
    return S_ISDIR(st.st_mode) ? 0 : int64_t(st.st_size);
}

TDateTime GetFileDateTime(const QString& path) {
    struct stat st {};
    // -1 as a TDateTime marks a path that was not found.
    if (path.isEmpty() || !FindFirstEntry(path, st)) return -1;
    return MsecToLocalTwoSeconds(StatMsec(st));
}

TDateTime GetFileDateTime(const struct stat& st) {
    return MsecToLocalTwoSeconds(StatMsec(st));
}

bool SetFileDateTime(const QString& fileName, TDateTime localTime) {
    const QDateTime q = platform::DateTimeToQDateTime(localTime);
    if (!q.isValid()) return false;
    const int64_t ms = q.toMSecsSinceEpoch();
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    // Floor division for times before 1970: ms = -1500 gives -2 s and 500000000 ns, keeping
    // tv_nsec non-negative.
    times[1].tv_sec = static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    times[1].tv_nsec = static_cast<long>((ms - int64_t(times[1].tv_sec) * 1000) * 1000000);
    return ::utimensat(AT_FDCWD, Native(fileName).constData(), times, 0) == 0;
}

namespace {
constexpr int64_t kJulianDay1601 = 2305814; // 1601-01-01
// 100-nanosecond ticks in one day: 86400 × 10,000,000.
constexpr uint64_t kTicksPerDay = 864000000000ULL;
} // namespace

TDateTime FileTimeToDateTime(uint64_t fileTime) {
    const int64_t days = static_cast<int64_t>(fileTime / kTicksPerDay);
    // Seconds within the day; sub-second ticks are dropped.
    const uint64_t secOfDay = (fileTime % kTicksPerDay) / 10000000ULL;
    const QDate date = QDate::fromJulianDay(kJulianDay1601 + days);
    // Only years 1980 to 2107 are accepted; anything else throws.
    if (!date.isValid() || date.year() < 1980 || date.year() > 2107)
        throw platform::Exception(QStringLiteral("The parameter is incorrect"));
    return platform::EncodeDateTime(
        date.year(), date.month(), date.day(), static_cast<int>(secOfDay / 3600),
        static_cast<int>(secOfDay / 60 % 60), static_cast<int>(secOfDay % 60) & ~1, 0);
}

uint64_t DateTimeToFileTime(TDateTime dt) {
    int y, mo, d, h, mi, s, ms;
    platform::DecodeDate(dt, y, mo, d);
    platform::DecodeTime(dt, h, mi, s, ms);
    // Years out of range give 0 here instead of throwing.
    if (y < 1980 || y > 2107) return 0;
    const int64_t days = QDate(y, mo, d).toJulianDay() - kJulianDay1601;
    return static_cast<uint64_t>(days) * kTicksPerDay +
           static_cast<uint64_t>(h * 3600 + mi * 60 + (s & ~1)) * 10000000ULL;
}

int FileAttributesOf(const QString& path) {
    struct stat st {};
    // -1 when the path does not exist; lstat describes a link itself rather than its target.
    if (::lstat(Native(path).constData(), &st) != 0) return -1;
    return AttributesOf(QFileInfo(path).fileName(), st);
}

uint32_t Crc32Buffer(const void* data, int64_t length) {
    // Empty or null input gives 0, the same as zlib's initial CRC.
    if (length <= 0 || !data) return 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    const auto* p = static_cast<const Bytef*>(data);
    while (length > 0) {
        // zlib's crc32 takes a uInt length, so the input is fed in pieces of at most 2^30 bytes.
        const uInt chunk = static_cast<uInt>(std::min<int64_t>(length, 1 << 30));
        crc = crc32(crc, p, chunk);
        p += chunk;
        length -= chunk;
    }
    return static_cast<uint32_t>(crc);
}

uint32_t FileCrc32(const QString& fileName) {
    // Non-blocking open: a named pipe must not stall the caller; it is refused below.
    const int fd = ::open(Native(fileName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // Every failure, a non-regular file and an empty file all give 0.
    if (fd < 0) return 0;
    FdCloser closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    std::vector<Bytef> buf(65536);
    for (;;) {
        const ssize_t r = ::read(fd, buf.data(), buf.size());
        if (r < 0) {
            // Interrupted reads are retried.
            if (errno == EINTR) continue;
            return 0;
        }
        if (r == 0) break;
        crc = crc32(crc, buf.data(), static_cast<uInt>(r));
    }
    return static_cast<uint32_t>(crc);
}

bool GetFileVersionNumbers(const QString& fileName, int& major, int& minor, int& release,
                           int& build) {
    // Only the running program's own file has version numbers, and they come from the build's
    // version constants.
    if (!IsOwnProgram(fileName)) return false;
    major = platform::VersionMajor;
    minor = platform::VersionMinor;
    release = platform::VersionRelease;
    build = platform::VersionBuild;
    return true;
}

int64_t FindFilesRecursive(platform::TStringList& list, const QString& folder, const QString& mask,
                           const QString& baseFolder, bool recursive, bool readOnly, bool hidden,
                           QChar separator, bool stopAtFirst) {
    (void)readOnly;
    (void)hidden;
    const QString d = AddTrailingBackslash(folder);
    QString prefix = d;
    if (!baseFolder.isEmpty()) {
        const QString rel = QDir(baseFolder).relativeFilePath(d);
        // With a baseFolder, lines start with the folder's path relative to it, or with nothing
        // when the folder is baseFolder itself.
        prefix = rel.isEmpty() || rel == QLatin1String(".") ? QString() : rel + QLatin1Char('/');
    }
    const int fd = ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    FdCloser closer{fd};
    const QString m = mask.isEmpty() ? QStringLiteral("*") : mask;
    // "*" and "*.*" select every name and skip matching; an empty mask counts as "*".
    WalkContext ctx{&list,     LowerCaseEx(m), m == QLatin1String("*.*") || m == QLatin1String("*"),
                    recursive, separator,      stopAtFirst};
    return Walk(fd, prefix, ctx, 0);
}

bool ShellCopyFolder(const QString& source, const QString& target, bool showProgress, bool confirm,
                     bool allowUndo, bool renameOnCollision) {
    (void)showProgress;
    (void)allowUndo;
    const QString src = QDir::cleanPath(source);
    if (source.isEmpty() || !QFileInfo(src).isDir() || target.isEmpty()) return false;
    QString dst = QDir::cleanPath(target);
    // An existing target folder receives the source folder inside it under its own name:
    // "/src/docs" copied to an existing "/backup" lands in "/backup/docs".
    if (QFileInfo(dst).isDir()) dst += QLatin1Char('/') + QFileInfo(src).fileName();
    // Copying a folder into itself would never end.
    if (dst == src || dst.startsWith(src + QLatin1Char('/'))) return false;
    return CopyTree(src, dst, confirm, renameOnCollision, 0);
}

bool ShellMoveFiles(const QString& source, const QString& target, bool showProgress, bool confirm,
                    bool allowUndo) {
    (void)showProgress;
    (void)allowUndo;
    if (target.isEmpty()) return false;
    const QStringList sources = ExpandSource(source);
    if (sources.isEmpty()) return false;
    // With an existing target folder, every source moves into it under its own name; otherwise the
    // target is the new name itself.
    const bool intoFolder = QFileInfo(target).isDir();
    bool ok = true;
    for (const QString& s : sources) {
        const QString d =
            intoFolder ? AddTrailingBackslash(target) + QFileInfo(s).fileName() : target;
        struct stat ds {};
        // With confirm set, an existing destination is not replaced and counts as a failure.
        if (confirm && ::lstat(Native(d).constData(), &ds) == 0) {
            ok = false;
            continue;
        }
        if (::rename(Native(s).constData(), Native(d).constData()) == 0) continue;
        // Any rename error other than crossing file systems fails that source.
        if (errno != EXDEV) {
            ok = false;
            continue;
        }
        // Another file system: copy, then remove the original.
        struct stat ss {};
        if (::lstat(Native(s).constData(), &ss) != 0) {
            ok = false;
        } else if (S_ISDIR(ss.st_mode)) {
            // The original is removed only after its copy succeeded.
            if (CopyTree(s, d, false, false, 0))
                ok = QDir(s).removeRecursively() && ok;
            else
                ok = false;
        } else if (S_ISREG(ss.st_mode) && CopyOneFile(s, d, ss)) {
            ok = QFile::remove(s) && ok;
        } else {
            ok = false;
        }
    }
    return ok;
}

bool ShellDeleteFile(const QString& fileName, bool showProgress, bool confirm, bool allowUndo) {
    (void)showProgress;
    (void)confirm;
    if (fileName.isEmpty()) return false;
    const QStringList paths = ExpandSource(fileName);
    if (paths.isEmpty()) return false;
    bool ok = true;
    for (const QString& p : paths) {
        if (allowUndo) {
            // allowUndo moves each path to the desktop trash instead of deleting it.
            ok = QFile::moveToTrash(p) && ok;
            continue;
        }
        struct stat st {};
        // Uses lstat, so a link is removed itself rather than its target.
        if (::lstat(Native(p).constData(), &st) != 0) {
            ok = false;
        } else if (S_ISDIR(st.st_mode)) {
            ok = QDir(p).removeRecursively() && ok;
        } else {
            ok = ::unlink(Native(p).constData()) == 0 && ok;
        }
    }
    return ok;
}

QString GetVolumeSerial(const QString& place) {
    struct statfs fs {};
    if (place.isEmpty() || ::statfs(Native(place).constData(), &fs) != 0) return QString();
    uint32_t halves[2] = {};
    static_assert(sizeof fs.f_fsid == sizeof halves);
    // memcpy reads the two 32-bit halves of f_fsid without depending on its declared layout.
    std::memcpy(halves, &fs.f_fsid, sizeof halves);
    // Some file systems (network and user-space ones among them) give no id at all.
    if (halves[0] == 0 && halves[1] == 0) return QString();
    // The two halves are combined by XOR and shown as 8 upper-case hex digits, zero-padded.
    return QString::number(halves[0] ^ halves[1], 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

bool IsLocalDrive(const QString& path) {
    QString p = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // statfs needs an existing path, so a path not yet created is checked through its nearest
    // existing ancestor.
    while (!p.isEmpty() && !QFileInfo::exists(p)) {
        const QString parent = QFileInfo(p).path();
        if (parent == p) break;
        p = parent;
    }
    struct statfs fs {};
    if (p.isEmpty() || ::statfs(Native(p).constData(), &fs) != 0) return false;
    // The listed remote file-system types count as not local; any other type, known or not, counts
    // as local.
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:     // NFS
    case 0x517BUL:     // SMB
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x564CUL:     // NCP
    case 0x73757245UL: // Coda
    case 0x5346414FUL: // AFS
        return false;
    default:
        return true;
    }
}

TZeph_files::TZeph_files(QObject* owner) : TZeph_Custom_Component(owner) {
    Version = QStringLiteral("1.0");
    // Both values are taken once, at construction: the serial from the root file system and the
    // local flag from the executable's location.
    FDiskSerial = GetVolumeSerial(QStringLiteral("/"));
    const QString own = OwnProgramFile();
    FOnLocalDrive = !own.isEmpty() && IsLocalDrive(own);
}

void TZeph_files::GetFileInfo(const QString& fileName, platform::TStringList& list) const {
    list.Clear();
    int major, minor, release, build;
    // The list stays empty unless fileName is the running program.
    if (!GetFileVersionNumbers(fileName, major, minor, release, build)) return;
    const QString version =
        QStringLiteral("%1.%2.%3.%4").arg(major).arg(minor).arg(release).arg(build);
    const QFileInfo fi(OwnProgramFile());
    const QString product = QCoreApplication::applicationName().isEmpty()
                                ? fi.completeBaseName()
                                : QCoreApplication::applicationName();
    list.Add(QStringLiteral("File Version=") + version);
    list.Add(QStringLiteral("Internal Name=") + fi.completeBaseName());
    list.Add(QStringLiteral("Original Filename=") + fi.fileName());
    list.Add(QStringLiteral("Product Name=") + product);
    list.Add(QStringLiteral("Product Version=") + version);
}

bool TZeph_files::ExploreFolder(const QString& folder) const {
    if (!QFileInfo(folder).isDir()) return false;
    // Opens the folder with the desktop's handler in a separate process; a true result only says
    // that the process started.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {folder});
}
