#pragma once
// The play lists of the players on the FTP server, and every operation on them. Every directory
// directly under the server root is a play list and every file in it is one of its songs.
//
// The operations block on the FTP server, so the window runs them on TFtpWorker
// (PlayListWorker.h) and applies their results in the completion on the GUI thread. While an
// operation runs, the list and song objects handed to it belong to it: the window reads them
// again only in that operation's completion. Message boxes, questions and the upload progress go
// through TPlayListPrompter and TUploadProgress; wrap the window's implementations with
// MakeGuiPrompter / MakeGuiProgress so that no window is touched from the worker.

#include "playlist/ftpclient/ftpclient.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace vyr {

struct TSongObj {
    int Seq = 0; // 1-based number within its list
    QString Name;
    QString DateTime; // modification time as date-time text
    bool Selected = false;
    bool Checked = false;  // the song's check box in the song view
    bool Deleting = false; // its file was deleted on the server
    bool Deleted = false;  // purged from the view
    QString ParentName;    // name of the list that holds it
};

class TPlayListObj {
public:
    int Seq = 0; // position in the list view, 1-based, in server listing order
    QString Name;
    bool GotSong = false; // the songs have been loaded from the server
    int SeqInSonavel = 0; // the number the players use for this list; 0 for a list without songs
    std::vector<std::unique_ptr<TSongObj>> SongList;
    std::vector<std::unique_ptr<TPlayListObj>> PlayList; // used by the root object only
};

// Message boxes and questions of the operations. The window implements them on the GUI thread.
class TPlayListPrompter {
public:
    virtual ~TPlayListPrompter() = default;
    // Error box whose only button is Yes.
    virtual void ErrorBox(const QString& text) = 0;
    // Confirmation with Yes and No; true on Yes.
    virtual bool Confirm(const QString& text) = 0;
    // The name-input dialog (mode 1 add, 2 edit; names: those of the list rows, for the duplicate
    // check). True on OK with name set to the trimmed input.
    virtual bool InputName(const QString& caption, const QString& tip, QString& name, int mode,
                           const QStringList& names) = 0;
    // The FTP server cannot be reached at start or at a refresh: the program ends.
    virtual void EndApplication() = 0;
};

// The upload progress window and the main window's state during an upload batch.
class TUploadProgress {
public:
    virtual ~TUploadProgress() = default;
    // Whole-progress gauge: maximum count, progress 0; the main window is disabled.
    virtual void BatchBegin(int count) = 0;
    // The count label shows index, " of ", count (index from 1).
    virtual void FileBegin(int index, int count) = 0;
    // Show the progress window when it is hidden.
    virtual void ShowWindow() = 0;
    // Current-song gauge: maximum total, progress 0; the transfer speed clock starts.
    virtual void WorkBegin(std::int64_t total) = 0;
    // Current-song gauge and speed after each block.
    virtual void Work(std::int64_t done) = 0;
    // The whole-progress gauge shows index.
    virtual void FileEnd(int index) = 0;
    // Hide the progress window, enable the main window. anyUploaded: the play lists changed, so
    // the window sets ListsChanged (the zones must re-read their lists) and shows the songs again.
    virtual void BatchEnd(bool anyUploaded) = 0;
};

// "Settings/ftpServer.ini", section "ftpServer".
struct TFtpServerSettings {
    QString IP;
    int Port = 21;
    QString UserName;
    QString Password; // plain text, as the file keeps it
};
// A missing file or key gives the default; a port that is no number from 1 to 65535 gives 21.
TFtpServerSettings ReadFtpServerSettings(const QString& settingsDir);
// Writes the four keys, keeping the rest of the file, readable by the owner only (mode 0600),
// through a temporary file renamed over the old one. False on failure (the old file then stays).
bool WriteFtpServerSettings(const QString& settingsDir, const TFtpServerSettings& settings);

// A name the user typed or the server listed that can be a list or a song name: not empty, not
// "." or "..", no "/", "\" or control characters.
bool IsValidPlayListName(const QString& name);
// base, then base followed by 1, 2, ...: the first that is none of names.
QString MakeUniqueListName(const QString& base, const QStringList& names);
// Names of the lists, in order.
QStringList PlayListNames(const std::vector<std::unique_ptr<TPlayListObj>>& lists);

// Texts of the boxes.
extern const QString MsgConnectFail;
// The server cannot be reached for an action the person started (the program goes on).
extern const QString MsgNoConnection;
extern const QString MsgNoRights;
extern const QString MsgEmptyListName;
extern const QString MsgBadListName;
extern const QString MsgRenameFailed;
extern const QString MsgDeleteList;
extern const QString MsgUploadFailed;

// The box when a list's songs could not be loaded: the list's name and why.
QString SongLoadFailureText(const QString& listName, const QString& why);

// The box after an upload batch: MsgUploadFailed, then each song's name and why it failed (a few
// of them, each reason cut short).
QString UploadFailureText(const std::vector<std::pair<QString, QString>>& failures);

// Result of a refresh: the new list objects in listing order, with their numbers for the players.
struct TPlayListRefresh {
    bool Ok = false; // false: the refresh ended with a message (lists stay as they were)
    // The list to select: none when no list has this name; empty (first row) after a retry.
    QString SelectName;
    std::vector<std::unique_ptr<TPlayListObj>> Lists;
};

// The FTP connection with the operations on lists and songs. All operations block; run them on
// one thread at a time (TFtpWorker).
class TPlayListServer {
public:
    // settingsDir: folder of "ftpServer.ini", read at every connect.
    TPlayListServer(QString settingsDir, std::shared_ptr<TPlayListPrompter> prompter,
                    std::shared_ptr<TUploadProgress> progress);

    TFtpClient& Ftp() { return FFtp; }
    QString FtpRootDir = QStringLiteral("/");
    // Refresh failures of the whole run; never reset.
    int FtpErrorCount() const { return FFtpErrorCount.load(); }
    // Refresh failures retried before the rights message shows instead.
    static constexpr int MaxRefreshFailures = 5;
    // LoadSongs attempts before it gives up.
    static constexpr int MaxLoadAttempts = 3;
    // Depth of sub-directories DeleteDirTree follows.
    static constexpr int MaxTreeDepth = 16;
    // Cut-off copies remembered for deletion while the server is away.
    static constexpr std::size_t MaxCutOffCopies = 1000;

    // True when connected or when a connect with the settings succeeds. A failure shows "Connect
    // Fail!..." and ends the program.
    bool ConnectFtpServer();
    // True when connected or when a new login with the settings succeeds (a server ends idle
    // sessions on its own). Shows nothing; why gets the reason of a failure. A new login first
    // deletes the cut-off copies that earlier uploads left when the server went away.
    bool LogIn(QString* why = nullptr);
    // Cut-off copies of failed uploads still on the server because it could not be reached to
    // delete them; any thread. While there are any, the players must not re-read their lists.
    int CutOffCopiesLeft() const { return FCutOffCount.load(); }
    // Logs in (which deletes them) when there are any; true when none are left.
    bool RemoveCutOffCopies();
    // Lists the play lists of the root and numbers them for the players (see TPlayListRefresh).
    TPlayListRefresh RefreshPlayLists(const QString& selectName);
    // Frees the root's list objects (the window clears its rows first).
    static void ClearPlayLists(TPlayListObj& root);

    // connectionLost: set when the connection broke off during the action (no server answer).
    bool CreateOnServer(const TPlayListObj& list, bool* connectionLost = nullptr);
    // Loads the songs once (nothing while GotSong is set). False when every attempt failed; why
    // gets the reason of the last.
    bool LoadSongs(TPlayListObj& list, QString* why = nullptr);
    // Asks for the new name; names: those of the list rows for the duplicate check. A lost
    // connection is reported as such, not as missing rights.
    bool RenamePlayList(TPlayListObj& list, const QString& currentName, const QStringList& names);
    // A connection lost on the way shows "Connect Fail!"; a refusal returns false silently.
    bool DeletePlayList(TPlayListObj& list);
    // Deletes everything inside the directory dir (relative to the root); the first failure ends
    // it. connectionLost: as for CreateOnServer.
    bool DeleteDirTree(const QString& dir, bool* connectionLost = nullptr);
    bool UploadSong(TPlayListObj& list, const QString& localPath);
    // The upload batch with its progress; reloads the list's songs when anything was uploaded.
    // After a failed song it logs in again and goes on with the next; the failed songs are named
    // in one box at the end. True when anything was uploaded.
    bool UploadSongs(TPlayListObj& list, const QStringList& localPaths);
    // Any thread: the running upload batch stops. The song on its way is aborted and what reached
    // the server of it is deleted, as after a failed upload; the songs after it are not sent and
    // no box names them.
    void CancelUploads();
    bool DeleteSong(TPlayListObj& list, TSongObj& song, bool ask);
    static void PurgeDeletedSongs(TPlayListObj& list);
    // True when at least one song was moved.
    bool MoveSongsTo(TPlayListObj& target, const std::vector<TSongObj*>& songs);

private:
    // The entries of one type in the directory, without unusable names.
    std::vector<TFtpListItem> Entries(const QString& dir, TFtpItemType type);
    TPlayListRefresh RefreshOnce(const QString& selectName);
    bool DeleteDirTreeAt(const QString& dir, int depth);
    struct TUploadOutcome {
        bool Uploaded = false;
        QString Failure; // why it was not uploaded; empty when it was or when the user said No
        // The list on the server changed all the same (a replaced song could not be put in
        // place after the old one was deleted).
        bool Changed = false;
    };
    TUploadOutcome UploadSongOnce(TPlayListObj& list, const QString& localPath);
    // A replacement goes up under a temporary name beside the old song and takes its place only
    // once all of it has arrived, so that a failed upload leaves the old song as it was.
    TUploadOutcome ReplaceSong(TPlayListObj& list, const QString& localPath, const QString& name);
    // Stores the file under remoteName in the current directory (the list's). On failure, what
    // arrived is deleted, now or (when the server has gone) at the next login; false then, with
    // the reason.
    bool PutWhole(const TPlayListObj& list, const QString& localPath, const QString& remoteName,
                  QString& failure);
    enum class TRemoval { Gone, Refused, NoAnswer };
    // Deletes what a failed upload left under name in the list's directory.
    TRemoval RemoveCutOffCopy(const QString& listName, const QString& name);
    // The same, or remembered for the next login when the server cannot be reached; the note for
    // the failure's reason (empty when it is gone).
    QString RemoveNowOrLater(const QString& listName, const QString& name);
    void RemovePendingCutOffCopies();
    QString ListDir(const QString& name) const;

    QString FSettingsDir;
    std::shared_ptr<TPlayListPrompter> FPrompter;
    std::shared_ptr<TUploadProgress> FProgress;
    TFtpClient FFtp;
    std::atomic<int> FFtpErrorCount{0};
    std::atomic<bool> FCancelUploads{false};
    // List name and file name of the cut-off copies left while the server was away.
    std::vector<std::pair<QString, QString>> FCutOffCopies;
    std::atomic<int> FCutOffCount{0};
    bool FRemovingCutOffs = false;
};

} // namespace vyr
