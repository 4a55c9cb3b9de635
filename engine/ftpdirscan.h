// The sorted directory scan of the engine: the entries of a folder (or of a tree) with their
// status, matched against a mask, bounded in depth and size, and sorted in the order that
// listings send them. Two forms: one record per entry (TFtpFileRec, which the owner's events see
// and extend) and a compact table of one folder's entries for large listings.
//
// Nothing here keeps state between calls; a scan may run on any thread (the session's worker
// builds listings with it).
#pragma once

#include "engine/ftptools.h"

#include <QString>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <vector>

struct TPathAt;

// One directory entry as the scan found it.
struct TFtpSearchRec {
    static constexpr int faReadOnly = 0x01; // no write bit for the owner
    static constexpr int faHidden = 0x02;   // name begins with "." ("." and ".." excepted)
    static constexpr int faDirectory = 0x10;
    static constexpr int faSymLink = 0x400; // the entry itself is a symbolic link

    QString Name;
    int64_t Size = 0; // 0 for directories
    int Attr = 0;
    // Packed date (high word) and time (low word) of the modification time in local time:
    // day bits 0-4, month 5-8, year-1980 9-15; seconds/2 bits 0-4, minute 5-10, hour 11-15.
    // 0 when the year lies outside 1980..2107.
    int Time = 0;
    uint32_t Mode = 0;          // st_mode (of the link target when a link resolves)
    uint64_t CreationTime = 0;  // FILETIME, UTC: birth time, or the modification time
    uint64_t LastWriteTime = 0; // FILETIME, UTC
};

struct TFtpFileRec {
    TFtpSearchRec FrSearchRec;
    // Directory of the entry below the scanned one, from the scanned directory's trailing "/"
    // on: "/" for its own entries, "/sub/dir/" for deeper ones (never shortened).
    QString FrSubDirs;
    int FrDirLevel = 0;   // 0 for the scanned directory, 1 for its sub-directories, ...
    int FrDirBaseLen = 0; // length of the scanned directory's path minus 1
    QString FrFullName;   // directory path followed by the name
};

using TFtpFileRecs = std::vector<TFtpFileRec>;
// Sorted pointers into a TFtpFileRecs; valid while that array is not changed.
using TFtpFileRecList = std::vector<TFtpFileRec*>;

// Scans "directory/mask" ("*.*" when the mask is empty; "*" and "?" are wildcards, matched
// case-sensitively, and "*.*" matches every name). Without recursion "." and ".." are listed
// too; with recursion only files are listed, sub-directories that match the mask are entered,
// and symbolically linked directories are listed but never entered. Hidden entries only when
// includeHidden. The callback runs once per directory level. Returns the number of entries
// (entries sorted in list) or -1 when the scan was cancelled before its first level or failed.
// With namesOnly an entry whose kind the directory itself tells is not read further: it carries
// its name and kind (directory, link or file) but no size, times or read-only flag.
// limits bound the work and memory of one scan (defaults when none are given): a scan that
// would go deeper than MaxDepth levels below the scanned directory, or hold more than MaxEntries
// entries and directories or MaxTextChars characters of names and paths, stops at once, sets
// Reached and returns what it had found (the caller refuses such a listing). Only one directory
// below the scanned one is open at a time, whatever the depth.
// dirFd: AT_FDCWD opens the directory part of pathWithMask; a descriptor (an O_PATH one will
// do; the caller keeps it) is that directory already opened, the path then only names it; any
// other negative value is a directory that cannot be read (nothing is found).
// dirAt: where that folder lies beneath the root it was opened in; a link among the entries is
// then resolved beneath that root, and one that leads out (or nowhere) is shown as the link
// itself. nullptr: links are followed wherever they lead.
struct TDirScanLimits {
    enum TReached { lrNone, lrDepth, lrEntries };
    int MaxDepth = 100;
    int64_t MaxEntries = 1000000;
    int64_t MaxTextChars = 64 * 1024 * 1024;
    TReached Reached = lrNone; // set by the scan
};
int CollectDirEntries(const QString& pathWithMask, bool recurse, bool includeHidden,
                      const TMD5Progress& progress, void* obj, TFtpFileRecList& list,
                      TFtpFileRecs& recs, bool namesOnly = false, TDirScanLimits* limits = nullptr,
                      int dirFd = AT_FDCWD, const TPathAt* dirAt = nullptr);
// The sort order of the scan: sub-directory + "!" + name compared by UTF-16 code units with
// "a"-"z" folded to "A"-"Z"; negative, 0 or positive.
int CompareEntries(const TFtpFileRec& a, const TFtpFileRec& b);

// The entries of one folder as a listing sends them, without a record per entry: the names as
// UTF-8 in one buffer and, unless only names were asked for, their status side by side. A
// listing of a large folder spends most of its time on memory, so this form holds a few bytes
// per entry where a TFtpFileRec holds two strings of its own.
struct TDirTable {
    struct TName {
        uint32_t Offset = 0; // in Names; the name ends with a NUL byte there
        uint32_t Length = 0;
    };
    std::string Names;
    std::vector<TName> Entries;
    std::vector<TFtpSearchRec> Recs; // status of Entries[i] (Name left empty); empty for names only
    std::vector<uint32_t> Order;     // indices into Entries in the sort order of the scan
    std::string_view Name(uint32_t i) const {
        return std::string_view(Names.data() + Entries[i].Offset, Entries[i].Length);
    }
};
// Scans "directory/mask" of one folder as CollectDirEntries does without recursion (the same
// entries, kinds, status, sort order and limits) into a table. The mask must hold a wildcard.
// Names that are not valid UTF-8 are held as their decoded text re-encoded, as a listing in
// UTF-8 shows them. Returns the number of entries, or -1 when cancelled or failed. dirFd and
// dirAt as for CollectDirEntries.
int CollectDirTable(const QString& pathWithMask, bool includeHidden, bool namesOnly,
                    const TMD5Progress& progress, void* obj, TDirTable& table,
                    TDirScanLimits* limits = nullptr, int dirFd = AT_FDCWD,
                    const TPathAt* dirAt = nullptr);

// The entries of a tree as a recursive listing sends them, without a record per entry: as
// TDirTable, each entry with the folder it lies in below the scanned one.
struct TDirTree {
    struct TName {
        uint32_t Offset = 0; // in Names; the name ends with a NUL byte there
        uint32_t Length = 0;
        uint32_t Folder = 0; // index into Folders
    };
    // The status of a folder's entries, which lie side by side in Entries from First on, kept
    // where it was read: a large tree is not copied into one array of its own.
    struct TFolderRecs {
        uint32_t First = 0;
        std::vector<TFtpSearchRec> Recs; // Name left empty
    };
    std::string Names;
    std::vector<TName> Entries;
    // The folders below the scanned one as a recursive listing shows them, in UTF-8: "/" for the
    // scanned one, "/sub/dir/" for deeper ones.
    std::vector<std::string> Folders;
    std::vector<TFolderRecs> FolderRecs; // by folder; empty for names only
    std::vector<uint32_t> Order;         // indices into Entries in the sort order of the scan
    std::string_view Name(uint32_t i) const {
        return std::string_view(Names.data() + Entries[i].Offset, Entries[i].Length);
    }
    // The status of Entries[i]; not for a scan of names only.
    const TFtpSearchRec& Rec(uint32_t i) const {
        const TFolderRecs& f = FolderRecs[Entries[i].Folder];
        return f.Recs[i - f.First];
    }
};
// Scans "directory/mask" recursively as CollectDirEntries does (the same entries, kinds, status,
// links, sort order, limits and stop requests) into a tree table. Names that are not valid UTF-8
// are held as their decoded text re-encoded. Returns the number of entries, or -1 when cancelled
// before the first folder was read or failed. dirFd and dirAt as for CollectDirEntries.
int CollectDirTree(const QString& pathWithMask, bool includeHidden, bool namesOnly,
                   const TMD5Progress& progress, void* obj, TDirTree& tree,
                   TDirScanLimits* limits = nullptr, int dirFd = AT_FDCWD,
                   const TPathAt* dirAt = nullptr);
