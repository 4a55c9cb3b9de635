#pragma once
// VYR's main window: the zones at the top, the play lists of the FTP server on the left and the
// songs of the selected list on the right.
//
// The FTP operations run on the play-list worker; while one runs, the window's controls are
// disabled and the list and song objects belong to the operation, and its completion (on the GUI
// thread) fills the views again.

#include "playlist/mSocket.h"
#include "playlist/mZone.h"
#include "playlist/model/PlayListClass.h"
#include "playlist/model/PlayListWorker.h"
#include "playlist/windows/PlayListViews.h"
#include "playlist/windows/UnitProgressBar.h"
#include "playlist/windows/WindowPrompter.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QSlider;
class QTimer;

namespace vyr {

struct TMainFrmOptions {
    QString settingsDir;                // empty: "Settings" beside the program
    std::vector<std::string> rawArgs;   // the program's command line ("debug=1")
    TLinkOptions link;                  // the players' port
    std::optional<QStringList> hostIPs; // stands in for the machine's addresses (tests)
    TZoneTiming zoneTiming;
    std::optional<TFtpTimeouts> ftpTimeouts; // the FTP client's waits (tests); unset: its own
    // How often the server is tried again while it keeps cut-off copies of songs.
    std::chrono::milliseconds cutOffRetry{3000};
    // Boxes, questions and the open dialog; null: the real ones.
    std::shared_ptr<TWindowPrompter> prompter;
};

// The question when the window is closed during an upload.
extern const QString MsgStopUpload;
// The song view's only row when the selected list's songs could not be loaded.
extern const QString MsgSongsNotLoaded;

class TUnitProgressBarFrm;
class TfrmSinglePgBar;
class TUploadWindow;

class TMainFrm : public QMainWindow {
public:
    explicit TMainFrm(TMainFrmOptions options = {});
    ~TMainFrm() override;

    // The creation steps after the layout: the player link, the FTP connection's owner, the zones
    // and their threads. False when the start failed with a message (the program then ends).
    bool FormCreate();
    // What ending the program does; the program quits its loop, tests record it.
    std::function<void()> OnEndApplication;

    // An FTP operation runs or waits.
    bool Busy() const { return fBusy > 0; }
    bool FormLoading() const { return fFormLoading; }
    bool FormClosing() const { return fFormClosing; }
    bool ListsChanged() const;
    void SetListsChanged(bool changed);
    TZoneControl* Zones() const { return fZones.get(); }
    TPlayListServer* Server() const { return fServer.get(); }
    TPlayListObj& RootPlayList() { return fRootPlayList; }
    TUnitProgressBarFrm* UploadProgress() const { return fUploadForm; }
    TfrmSinglePgBar* UpdateProgress() const { return fUpdateForm; }

    // View routines.
    TPlayListObj* SelectedPlayList() const;
    // afterSongs runs once the selected list's songs are shown (at once when nothing changes).
    void SelectPlayList(const QString& name, int deviceNo, bool focus,
                        std::function<void()> afterSongs = {});
    void SelectSongByName(const QString& name);
    void SelectSongBySeq(int seq);
    void ShowSongs(const QString& listName);
    // Lists the play lists again and selects the named one (the first when empty).
    void RefreshPlayLists(const QString& selectName, std::function<void()> afterSongs = {});
    void PopupBelow(QWidget* control, QMenu* menu);
    // The songs to upload into the selected list (also files dropped from the desktop).
    void UploadSongs(const QStringList& paths);
    // A song row dragged onto a list row.
    void DropSongOnList(QTreeWidgetItem* listRow);

    // Controls.
    QLabel* lblZoneSelectedCount;
    QTreeWidget* lvPlayZones;
    QGroupBox* gbZoneControl;
    QPushButton *btnPrevSong, *btnNextSong, *btnPlay, *btnStop, *btnUpdateZonePlayList, *btnMute,
        *btnPlayMode;
    QSlider* tkBarVol;
    TNameLabel* lblCurList;
    TPlayListView* lvPlayList;
    QPushButton *btnListAdd, *btnListEdit, *btnListDelete, *btnRefreshPL;
    TNameLabel* lblSelectedSong;
    QLabel* lblTotalCheckedSongs;
    TSongListView* lvSongList;
    QPushButton *btnAddSong, *btnDeleteSong, *btnMoveTo, *btnCopyTo, *btnPlaySelectedSong;
    QLabel* StatusPanels[3];
    QMenu* pmPlayMode;
    QMenu* pmPlayList;
    QMenu* pmSongList;

    QAction *acAddList, *acEditList, *acDeleteList, *acAddSong, *acDeleteSong, *acMoveTo, *acCopyTo;
    QAction *acPrevSong, *acNextSong, *acPlay, *acStop, *acMute, *acUpdateZonePlayList, *acPlayMode,
        *acSinglePlay, *acSingleCycle, *acListPlay, *acListCycle, *acPlaySelectedSong;

    // Enabled states of the actions (the window calls it after every change).
    void UpdateActions();

    // Handlers (names from the form).
    void acAddListExecute();
    void acEditListExecute();
    void acDeleteListExecute();
    void acAddSongExecute();
    void acDeleteSongExecute();
    void acMoveToExecute();
    void acCopyToExecute();
    void btnRefreshPLClick();
    void btnSettingsClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildLayout();
    void BuildActions();
    QWidget* BuildZonePanel();
    QWidget* BuildListPanel();
    QWidget* BuildSongPanel();
    void FormShow();
    bool FormCloseQuery();
    // Stops the running upload and waits until the worker has deleted what arrived of the song.
    void StopUpload();

    // What an FTP operation does to the play lists on the server.
    enum class TFtpWork { Reads, ChangesLists };
    // Runs job on the worker with the controls disabled; done gets its result on the GUI thread
    // (not after the window has closed). Work that changes the lists keeps the players from
    // re-reading them until it and the work its completion starts are over.
    template <class R>
    void RunFtp(std::function<R()> job, std::function<void(R)> done,
                TFtpWork work = TFtpWork::Reads);
    void BeginListChanges();
    void EndListChanges();
    // The server was away when an upload failed and keeps what arrived of it: the players must
    // not re-read their lists until it is deleted, which the next login does.
    void FollowCutOffCopies();
    void RemoveCutOffCopies();
    // The list and song numbers of the selected song for the players; nothing without one.
    std::optional<std::pair<int, int>> SelectedSongNumbers() const;
    // What Play sends for the selected song: nothing when the players' lists may differ from
    // what the window shows.
    std::optional<std::pair<int, int>> SongNumbersForPlayers() const;
    // No FTP operation runs; each operation logs in again when the server has ended the session.
    bool CanRunFtp() const { return fServer && fWorker && !Busy(); }
    // The play-list and song views wait for the server (disabled) or not.
    void SetFtpWorking(bool working);
    void GiveFocusBack();
    // The list of the row that has the focus; the list of that name (that row first).
    TPlayListObj* CurrentPlayList() const;
    TPlayListObj* PlayListNamed(const QString& name) const;

    void ApplyRefresh(TPlayListRefresh refresh, std::function<void()> afterSongs);
    void RenumberForPlayers();
    void FillSongs(TPlayListObj* list);
    void ShowSongsNotLoaded();
    void TransferCheckedSongs(int mode);
    std::vector<TSongObj*> CheckedSongs() const;
    int CheckedSongRows() const;

    void lvPlayListChange();
    void lvSongListChange(QTreeWidgetItem* row);
    void PaintSongRow(QTreeWidgetItem* row);
    void lvPlayZonesChange(QTreeWidgetItem* row);
    void lvPlayZonesClick();
    void PaintZoneRow(int row);
    void ZoneStatusChanged(int row);
    void acPlayExecute();
    void acPlaySelectedSongExecute();
    bool PlaySelectedSongEnabled() const;
    void vSetPlayMode(int tag);
    void acMuteExecute();
    void tkBarVolChange(int position);

    TMainFrmOptions fOptions;
    std::shared_ptr<TWindowPrompter> fPrompter;
    std::shared_ptr<TGuiCallGate> fGate;
    std::unique_ptr<TPlayerLink> fLink;
    std::unique_ptr<TZoneControl> fZones;
    std::shared_ptr<TUploadWindow> fUploadAdapter;
    std::unique_ptr<TPlayListServer> fServer;
    std::unique_ptr<TFtpWorker> fWorker;
    TPlayListObj fRootPlayList;

    QWidget* fListPanel = nullptr; // the play-list view with its buttons
    QWidget* fSongPanel = nullptr; // the song view with its buttons
    QPointer<QWidget> fFocusBack;  // the view that had the focus when FTP work began
    TUnitProgressBarFrm* fUploadForm = nullptr;
    TfrmSinglePgBar* fUpdateForm = nullptr;

    bool fFormLoading = true;
    bool fFormClosing = false;
    bool fSongDragging = false;
    bool fShown = false;
    bool fZonesLoaded = false;
    bool fSongViewLoaded = false;   // the song view shows the selected list's songs
    bool fUploading = false;        // an upload batch runs
    bool fCloseAfterUpload = false; // closed during it, and asked not to stop it
    int fBusy = 0;
    // While FTP work runs its list and song objects belong to it: what Play sends for the
    // selected song was taken when the work began.
    std::optional<std::pair<int, int>> fBusySongNumbers;
    // The players' lists were already out of date when the held changes began: no song number
    // can be trusted to match what they have.
    bool fPlayersListsStale = false;
    bool fListWork = false;       // work that changes the lists runs (the players wait)
    bool fCutOffsPending = false; // the server keeps cut-off copies of songs
    QTimer* fCutOffRetry = nullptr;
    std::function<void()> fAfterSongs; // runs when the song view has been filled
};

} // namespace vyr
