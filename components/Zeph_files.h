#pragma once
// File and folder helpers: the data folder, path merging, file times, CRC-32, size and date
// lookups, version numbers of the program, temporary files, a recursive file search with a
// total size, copy / move / delete operations and the folder picker.
// Paths are POSIX paths; the separator is "/". Times are local TDateTime values. Sizes are
// 64-bit byte counts, -1 = not found. No function shows a message.

#include "components/Zeph_base.h"
#include "platform/datetime.h"
#include "platform/stringlist.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <sys/stat.h>

// Same as the one in Zeph_strings.h: appends "/" to a non-empty text that lacks it.
QString AddTrailingBackslash(const QString& text);

// File attribute bits as the programs store them.
constexpr int faReadOnly = 0x01; // no owner write bit
constexpr int faHidden = 0x02;   // name begins with "."
constexpr int faDirectory = 0x10;
constexpr int faArchive = 0x20; // a regular file

// Shell folder identifiers understood by GetSpecialFolderPath.
constexpr int CSIDL_DESKTOP = 0x0000;
constexpr int CSIDL_PERSONAL = 0x0005; // documents
constexpr int CSIDL_APPDATA = 0x001A;
constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
constexpr int CSIDL_COMMON_APPDATA = 0x0023;

// The data folder: $XDG_DATA_HOME (default ~/.local/share), then the vendor folder when given,
// then the application name's file part without extension ("Server.exe" -> "Server"); per-user
// and common folders are the same here. With create, missing folders are made with mode 0700;
// the path is returned also when that fails, so that what the caller then writes there fails
// with its own error. No trailing "/".
QString GetAppDataFolder(const QString& appName, const QString& vendorFolder, bool perUser,
                         bool create);
// The folder for a shell folder identifier; empty for one with no meaning here.
QString GetSpecialFolderPath(int csidl);
// Joins folder and path without doubling their overlap: the longest tail of the folder that
// begins the path is taken once ("/data/updates/" + "updates/setup" -> "/data/updates/setup").
// Exact case (file names are case-sensitive).
QString MergePath(const QString& folder, const QString& path);
// Cuts the name before its last "." and appends the extension (a "." added in front when the
// extension is not empty and lacks one).
QString ChangeFileExtension(const QString& fileName, const QString& extension);
// Creates a new empty file "~XXXXXX" (O_EXCL) in the private temporary folder
// ($XDG_RUNTIME_DIR, else the "tmp" folder of the data folder, mode 0700); empty on failure.
QString TempFileName();

// The folder picker: the application installs one that shows a dialog (title, start folder,
// allow new folder -> chosen folder or empty on cancel). Without one BrowseForFolder gives "".
using TFolderPicker = std::function<QString(const QString&, const QString&, bool)>;
void SetFolderPicker(TFolderPicker picker);
QString BrowseForFolder(const QString& title, const QString& startFolder, bool allowNewFolder);

// Size of the file, or of the first entry matching a wildcard in the last path element
// (sorted by name; a folder counts 0); -1 when none.
int64_t GetFileSize64(const QString& path);
// Modification time (local, 2-second steps) found the same way; -1 when none.
platform::TDateTime GetFileDateTime(const QString& path);
// The same of a file already looked at.
platform::TDateTime GetFileDateTime(const struct stat& st);
// Sets only the modification time of the file to the local time; false on failure.
bool SetFileDateTime(const QString& fileName, platform::TDateTime localTime);
// FILETIME values (100-ns steps since 1601) through a DOS date-time (1980..2107, 2-second
// steps), without time-zone conversion. FileTimeToDateTime raises platform::Exception when the
// value has no DOS form; DateTimeToFileTime gives 0 then.
platform::TDateTime FileTimeToDateTime(uint64_t fileTime);
uint64_t DateTimeToFileTime(platform::TDateTime dt);
// Attribute bits (fa*) of a path without following a final symlink; -1 when it does not exist.
int FileAttributesOf(const QString& path);

// CRC-32 (IEEE 802.3, as zlib's crc32); a length of 0 gives 0.
uint32_t Crc32Buffer(const void* data, int64_t length);
// CRC-32 of a file, read in blocks; 0 when it is missing, empty or cannot be read.
uint32_t FileCrc32(const QString& fileName);

// The four version numbers of the running program (its own file); false for any other file.
bool GetFileVersionNumbers(const QString& fileName, int& major, int& minor, int& release,
                           int& build);

// Adds the regular files below folder whose names match mask and returns their total size.
// "*.*" and "*" match every name (with or without a dot, dot-files too); other masks are
// matched without regard to case, the names taken literally. Every regular file counts,
// dot-files and files in dot-folders included (the total is used for quotas); symbolic links
// are never followed or counted; hidden and readOnly are accepted for compatibility and do not
// narrow the search. Each line: prefix + name, prefix being the folder with "/" or, with a base
// folder, the path relative to it with "/"; with a separator (not QChar(0)) followed by
// sep, the time (TDateTime number text), sep, the size, sep, the attributes, sep. With
// stopAtFirst a folder's search ends after its first match. Entries are visited in name order.
int64_t FindFilesRecursive(platform::TStringList& list, const QString& folder, const QString& mask,
                           const QString& baseFolder, bool recursive, bool readOnly, bool hidden,
                           QChar separator, bool stopAtFirst);

// Copies the folder: to target when target does not exist, else into target/<name of source>.
// Existing files are replaced unless confirm (then the copy fails) or renameOnCollision (the
// copy gets a free name "name (2)"). Symbolic links are copied as links. Every file is written
// through a temporary file. showProgress and allowUndo have no effect. False when the source
// folder does not exist or anything fails.
bool ShellCopyFolder(const QString& source, const QString& target, bool showProgress, bool confirm,
                     bool allowUndo, bool renameOnCollision);
// Moves the file(s) (a wildcard is allowed in the last element) into the target folder, or to
// the target name when it is not a folder. With confirm an existing target stops the move.
// False when nothing matched or anything failed.
bool ShellMoveFiles(const QString& source, const QString& target, bool showProgress, bool confirm,
                    bool allowUndo);
// Deletes the file(s) or folder(s) (a wildcard is allowed in the last element); with allowUndo
// they go to the desktop's trash. False when nothing exists or anything failed.
bool ShellDeleteFile(const QString& fileName, bool showProgress, bool confirm, bool allowUndo);

// The identity of the file system that holds the place (the system's file system id, its two
// 32-bit halves folded into one) as 8 upper-case hexadecimal digits; empty when the place does
// not exist or its file system gives no id.
QString GetVolumeSerial(const QString& place);
// True when the path lies on a local (not network) file system.
bool IsLocalDrive(const QString& path);

class TZeph_files : public TZeph_Custom_Component {
public:
    explicit TZeph_files(QObject* owner = nullptr);

    QString DiskSerial() const { return FDiskSerial; }  // of the root file system, at creation
    bool OnlocalDrive() const { return FOnLocalDrive; } // the program on a local disk
    bool ShowProgress = true;
    bool Confirmation = false;
    // Kept for the forms; no operation raises them.
    std::function<void(QObject*, const QString&)> OnFileFound;
    std::function<void(QObject*, int)> OnFindFileReady;

    // Clears the list; for the running program adds "File Version=", "Internal Name=",
    // "Original Filename=", "Product Name=" and "Product Version=" lines.
    void GetFileInfo(const QString& fileName, platform::TStringList& list) const;
    // Opens the folder in the desktop's file manager; false when it cannot be started.
    bool ExploreFolder(const QString& folder) const;

private:
    QString FDiskSerial;
    bool FOnLocalDrive = false;
};
