/*
 * Main window: it builds the zone panel, the play-list and song panels and the status bar, and it
 * drives them. FormCreate starts the player link, the FTP server object, the worker and the zone
 * control; the server's prompts and progress go through gate-wrapped adapters. All FTP work passes
 * through RunFtp. It counts the running jobs, disables the list and song panels, and holds the
 * players' list updates for work that changes lists. When the last job completes, it returns the
 * focus, follows cut-off copies and releases the hold. The view rows point at objects owned by
 * fRootPlayList. Closing settles a running upload first, then stops the threads and the worker,
 * and only then disconnects.
 */
#include "playlist/windows/Main.h"

#include "playlist/mGetLocalIP.h"
#include "playlist/windows/Skin.h"
#include "playlist/windows/UnitServerList.h"
#include "playlist/windows/UnitServerSetting.h"
#include "playlist/windows/UnitUserInput.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

namespace vyr {

// Shown as the only row of the song view when loading fails. The row has no flags, so it can be
// neither selected nor checked.
const QString MsgSongsNotLoaded =
    QStringLiteral("(The songs were not loaded. Click the play list to try again.)");

// closeEvent asks this while an upload runs. Yes stops the upload at once; No lets close wait
// until the upload's completion calls close again.
const QString MsgStopUpload =
    QStringLiteral("Songs are being uploaded. Stop the upload?\r\n\r\nYes: stop it now; what "
                   "arrived of the song is deleted from the server.\r\nNo: VYR closes once the "
                   "upload is over.");

namespace {

const QString Version = QStringLiteral("V1.10");

// A checked zone row is painted white on blue, and the selected row is blue as well; the check
// mark would take the row's white text colour and vanish in its white box. It is drawn again in
// the dark text colour, so that a checked row shows its mark whether it is selected or not.
class TZoneRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The default painting comes first; only the check box is drawn over it.
        QStyledItemDelegate::paint(painter, option, index);
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // Rows without a check box keep the default painting.
        if (!(opt.features & QStyleOptionViewItem::HasCheckIndicator)) return;
        const QWidget* view = option.widget;
        QStyle* style = view ? view->style() : QApplication::style();
        opt.rect = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, view);
        // The focus flag is removed, so the redrawn box shows no focus frame.
        opt.state &= ~QStyle::State_HasFocus;
        opt.state |= opt.checkState == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
        // Fixed colours, independent of the blue and white that PaintZoneRow gives checked rows.
        opt.palette.setColor(QPalette::Text, QColor(0x1d, 0x24, 0x30));
        opt.palette.setColor(QPalette::Base, Qt::white);
        style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &opt, painter, view);
    }
};

// How long closing waits for a stopped upload to delete what arrived, in FTP reply waits: the
// abort, the new login it may need and the deletion.
constexpr int StopUploadReplyWaits = 4;

QLabel* PlainLabel(const QString& text, QWidget* parent, const char* name = nullptr) {
    auto* l = new QLabel(text, parent);
    // Plain text, so names that come from the server or the players are shown as written and never
    // as rich text.
    l->setTextFormat(Qt::PlainText);
    if (name) l->setObjectName(QString::fromLatin1(name));
    return l;
}

// A button that runs an action and follows its caption and enabled state.
QPushButton* ActionButton(QAction* action, QWidget* parent, const char* name) {
    auto* b = new QPushButton(action->text(), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setEnabled(action->isEnabled());
    // When the action's text or enabled state changes, the button follows; buttons made from the
    // same action stay alike.
    QObject::connect(action, &QAction::changed, b, [b, action] {
        b->setEnabled(action->isEnabled());
        b->setText(action->text());
    });
    QObject::connect(b, &QPushButton::clicked, action, [action] {
        // A click triggers the action only while the action is enabled.
        if (action->isEnabled()) action->trigger();
    });
    return b;
}

// The skin's least button width becomes each button's minimum size, and a layout short of room
// squeezes a button down to it even where its caption needs more: a caption's own width is the
// least its button gets.
void KeepCaptionsWhole(QWidget* window) {
    for (QPushButton* b : window->findChildren<QPushButton*>()) {
        // Polishing applies the style sheet first, so sizeHint gives the width of the skinned
        // caption.
        b->ensurePolished();
        b->setMinimumWidth(std::max(b->minimumWidth(), b->sizeHint().width()));
    }
}

// f is moved out and cleared before it runs. A callback that stores a new f (SelectPlayList does
// so through fAfterSongs) keeps it, and each callback runs at most once. An empty f does nothing.
void RunOnce(std::function<void()>& f) {
    if (!f) return;
    auto run = std::move(f);
    f = {};
    run();
}

} // namespace

// The upload progress window as the play-list operations drive it.
class TUploadWindow : public TUploadProgress {
public:
    // Reaches the window through a QPointer; each call does nothing once the window is gone. The
    // calls arrive on the GUI thread through MakeGuiProgress.
    explicit TUploadWindow(TMainFrm* main) : fMain(main) {}
    void BatchBegin(int count) override {
        if (!fMain) return;
        // At least 1, so an empty batch does not give the range 0 to 0.
        Form()->gWholeProgress->setRange(0, std::max(count, 1));
        Form()->gWholeProgress->setValue(0);
        Form()->lblSpeed->clear();
    }
    void FileBegin(int index, int count) override {
        if (fMain)
            Form()->lblCount->setText(QString::number(index) + QStringLiteral(" of ") +
                                      QString::number(count));
    }
    void ShowWindow() override {
        // The window is placed only when it is first shown in a batch, centred with the update
        // progress window passed along.
        if (!fMain || Form()->isVisible()) return;
        Form()->CentreOn(fMain, fMain->UpdateProgress());
        Form()->show();
        Form()->raise();
    }
    void WorkBegin(std::int64_t total) override {
        if (fMain) Form()->ftpWorkBegin(TWorkMode::Write, total);
    }
    void Work(std::int64_t done) override {
        if (fMain) Form()->ftpWork(TWorkMode::Write, done);
    }
    void FileEnd(int index) override {
        if (fMain) Form()->gWholeProgress->setValue(index);
    }
    void BatchEnd(bool anyUploaded) override {
        if (!fMain) return;
        Form()->hide();
        // An upload that stored anything marks the lists as changed, so the players have something
        // to re-read.
        if (anyUploaded) fMain->SetListsChanged(true);
    }

private:
    TUnitProgressBarFrm* Form() const { return fMain->UploadProgress(); }
    QPointer<TMainFrm> fMain;
};

TMainFrm::TMainFrm(TMainFrmOptions options) : fOptions(std::move(options)) {
    setObjectName(QStringLiteral("MainFrm"));
    setWindowTitle(QStringLiteral("Brightloft Sonavel Play List Management (%1)").arg(Version));
    // An empty settings folder in the options means the program's default folder.
    if (fOptions.settingsDir.isEmpty()) fOptions.settingsDir = SettingsFolder();
    // The options may bring their own prompter; otherwise the window's dialogs are used.
    fPrompter = fOptions.prompter ? fOptions.prompter : std::make_shared<TWindowPrompter>();
    fPrompter->SetOwner(this);
    // The prompter's request to end the program is passed to this window's handler, if one is set.
    fPrompter->OnEndApplication = [this] {
        if (OnEndApplication) OnEndApplication();
    };
    setStyleSheet(VyrSkin());
    BuildActions();
    BuildLayout();
    // Runs after every button exists and the style sheet is set, so each button's final caption is
    // measured.
    KeepCaptionsWhole(this);
    fUploadForm = new TUnitProgressBarFrm(this);
    fUpdateForm = new TfrmSinglePgBar(this);
    fUploadForm->hide();
    fUpdateForm->hide();
    // Application-wide, so the key combination is seen whichever control has the focus.
    qApp->installEventFilter(this);
    // Before FormCreate, fZones is null: the zone actions start disabled.
    UpdateActions();
}

TMainFrm::~TMainFrm() {
    qApp->removeEventFilter(this);
    // Runs the closing steps when the window is destroyed without having been closed.
    if (!fFormClosing) FormCloseQuery();
    // The views hold borrowed pointers and report their changes to this window; nothing of
    // theirs may reach it while the window is taken apart.
    for (QObject* child : findChildren<QObject*>()) child->blockSignals(true);
    // The rows go before the window's members, while their signals are still blocked.
    lvSongList->clear();
    lvPlayList->clear();
}

// ----------------------------------------------------------------------------------- layout

void TMainFrm::BuildActions() {
    // Each action is owned by the window and runs its handler through a connection bound to the
    // window's life.
    auto make = [this](const char* text, const char* name, auto handler) {
        auto* a = new QAction(QString::fromLatin1(text), this);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    acAddList = make("Add List...", "acAddList", [this] { acAddListExecute(); });
    acEditList = make("Edit List...", "acEditList", [this] { acEditListExecute(); });
    acDeleteList = make("Delete List", "acDeleteList", [this] { acDeleteListExecute(); });
    acAddSong = make("Add Song...", "acAddSong", [this] { acAddSongExecute(); });
    acDeleteSong = make("Delete Checked Songs", "acDeleteSong", [this] { acDeleteSongExecute(); });
    acMoveTo = make("Move To...", "acMoveTo", [this] { acMoveToExecute(); });
    acCopyTo = make("Copy To...", "acCopyTo", [this] { acCopyToExecute(); });
    // The zone actions use fZones directly. It exists only after FormCreate, and UpdateActions
    // keeps these actions disabled until a zone is checked.
    acPrevSong = make("PREV Song", "acPrevSong", [this] { fZones->PrevSong(); });
    acNextSong = make("Next Song", "acNextSong", [this] { fZones->NextSong(); });
    acPlay = make("Play", "acPlay", [this] { acPlayExecute(); });
    acStop = make("Stop", "acStop", [this] { fZones->Stop(); });
    acMute = make("Mute", "acMute", [this] { acMuteExecute(); });
    acUpdateZonePlayList =
        make("Update Play List", "acUpdateZonePlayList", [this] { fZones->UpdateZonePlayLists(); });
    // The play-mode menu opens under its button instead of running a command.
    acPlayMode = make("Play Mode", "acPlayMode", [this] { PopupBelow(btnPlayMode, pmPlayMode); });
    // The tags 1 to 4 are the play mode numbers that PlayModeName names.
    acSinglePlay = make("Play One", "acSinglePlay", [this] { vSetPlayMode(1); });
    acSingleCycle = make("Repeat One", "acSingleCycle", [this] { vSetPlayMode(2); });
    acListPlay = make("Continued", "acListPlay", [this] { vSetPlayMode(3); });
    acListCycle = make("Repeat All", "acListCycle", [this] { vSetPlayMode(4); });
    acPlaySelectedSong =
        make("Play Selected Song", "acPlaySelectedSong", [this] { acPlaySelectedSongExecute(); });
}

QWidget* TMainFrm::BuildZonePanel() {
    auto* panel = new QWidget(this);
    // The zone panel keeps a fixed height; the splitter below takes the rest of the window.
    panel->setFixedHeight(300);
    auto* layout = new QHBoxLayout(panel);

    auto* left = new QVBoxLayout;
    auto* head = new QHBoxLayout;
    head->addWidget(PlainLabel(QStringLiteral("Check the zones you want to control"), panel));
    head->addStretch();
    head->addWidget(PlainLabel(QStringLiteral("Total checked zones:"), panel));
    lblZoneSelectedCount = PlainLabel(QStringLiteral("0"), panel, "lblZoneSelectedCount");
    head->addWidget(lblZoneSelectedCount);
    left->addLayout(head);
    lvPlayZones = new QTreeWidget(panel);
    lvPlayZones->setObjectName(QStringLiteral("lvPlayZones"));
    lvPlayZones->setColumnCount(2);
    lvPlayZones->setHeaderLabels({QStringLiteral("ZoneName"), QStringLiteral("Play Status")});
    lvPlayZones->setRootIsDecorated(false);
    lvPlayZones->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvPlayZones->setSelectionMode(QAbstractItemView::SingleSelection);
    lvPlayZones->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvPlayZones->header()->resizeSection(0, 180);
    // The view owns the delegate; see TZoneRowDelegate for why checked rows need it.
    lvPlayZones->setItemDelegate(new TZoneRowDelegate(lvPlayZones));
    left->addWidget(lvPlayZones);
    layout->addLayout(left, 1);

    gbZoneControl = new QGroupBox(QStringLiteral("Zone Control"), panel);
    gbZoneControl->setObjectName(QStringLiteral("gbZoneControl"));
    auto* grid = new QGridLayout(gbZoneControl);
    btnPrevSong = ActionButton(acPrevSong, gbZoneControl, "btnPrevSong");
    btnNextSong = ActionButton(acNextSong, gbZoneControl, "btnNextSong");
    btnPlay = ActionButton(acPlay, gbZoneControl, "btnPlay");
    btnStop = ActionButton(acStop, gbZoneControl, "btnStop");
    btnUpdateZonePlayList =
        ActionButton(acUpdateZonePlayList, gbZoneControl, "btnUpdateZonePlayList");
    // Hidden until Ctrl+Alt+Shift+L (eventFilter).
    btnUpdateZonePlayList->hide();
    btnMute = ActionButton(acMute, gbZoneControl, "btnMute");
    btnPlayMode = ActionButton(acPlayMode, gbZoneControl, "btnPlayMode");
    tkBarVol = new QSlider(Qt::Horizontal, gbZoneControl);
    tkBarVol->setObjectName(QStringLiteral("tkBarVol"));
    // 0 to 79 is the volume range that ParseVolume accepts after ParseReply's 79 - v inversion.
    tkBarVol->setRange(0, 79);
    tkBarVol->setEnabled(false);
    connect(tkBarVol, &QSlider::valueChanged, this, [this](int pos) { tkBarVolChange(pos); });
    grid->addWidget(btnPrevSong, 0, 0);
    grid->addWidget(btnNextSong, 0, 1);
    grid->addWidget(btnPlay, 1, 0);
    grid->addWidget(btnStop, 1, 1);
    grid->addWidget(btnMute, 2, 0);
    grid->addWidget(btnPlayMode, 2, 1);
    grid->addWidget(PlainLabel(QStringLiteral("Volume"), gbZoneControl), 3, 0);
    grid->addWidget(tkBarVol, 3, 1);
    grid->addWidget(btnUpdateZonePlayList, 4, 0, 1, 2);
    grid->setRowStretch(5, 1);
    layout->addWidget(gbZoneControl);

    pmPlayMode = new QMenu(this);
    pmPlayMode->setObjectName(QStringLiteral("pmPlayMode"));
    pmPlayMode->addActions({acSinglePlay, acSingleCycle, acListPlay, acListCycle});

    // itemChanged also fires for text and colour changes. ZoneStatusChanged and PaintZoneRow block
    // the view's signals, so their own changes do not come back here.
    connect(lvPlayZones, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* row, int) { lvPlayZonesChange(row); });
    // A click asks the zone control which list and song that zone plays (lvPlayZonesClick).
    connect(lvPlayZones, &QTreeWidget::itemClicked, this, [this] { lvPlayZonesClick(); });
    return panel;
}

QWidget* TMainFrm::BuildListPanel() {
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("pnlPlayList"));
    auto* layout = new QVBoxLayout(panel);
    auto* head = new QHBoxLayout;
    head->addWidget(PlainLabel(QStringLiteral("Play List :"), panel));
    lblCurList = new TNameLabel(panel);
    lblCurList->setObjectName(QStringLiteral("lblCurList"));
    head->addWidget(lblCurList, 1);
    layout->addLayout(head);
    lvPlayList = new TPlayListView(panel);
    lvPlayList->setContextMenuPolicy(Qt::CustomContextMenu);
    pmPlayList = new QMenu(this);
    pmPlayList->addActions({acAddList, acEditList, acDeleteList});
    connect(lvPlayList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { pmPlayList->popup(lvPlayList->viewport()->mapToGlobal(p)); });
    layout->addWidget(lvPlayList, 1);
    auto* buttons = new QHBoxLayout;
    btnListAdd = ActionButton(acAddList, panel, "btnListAdd");
    btnListEdit = ActionButton(acEditList, panel, "btnListEdit");
    btnListDelete = ActionButton(acDeleteList, panel, "btnListDelete");
    btnRefreshPL = new QPushButton(QStringLiteral("Refresh List"), panel);
    btnRefreshPL->setObjectName(QStringLiteral("btnRefreshPL"));
    connect(btnRefreshPL, &QPushButton::clicked, this, [this] { btnRefreshPLClick(); });
    for (QPushButton* b : {btnListAdd, btnListEdit, btnListDelete, btnRefreshPL})
        buttons->addWidget(b);
    layout->addLayout(buttons);

    // A new current row loads that list's songs through lvPlayListChange.
    connect(lvPlayList, &QTreeWidget::currentItemChanged, this, [this] { lvPlayListChange(); });
    // A click on the list whose songs could not be loaded tries again (a click on another list
    // does so through the change of the current row).
    connect(lvPlayList, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* row) {
        if (row && row == lvPlayList->currentItem() && row->isSelected() && !fSongViewLoaded &&
            !Busy() && PlayListOfRow(row))
            lvPlayListChange();
    });
    connect(lvPlayList, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateActions(); });
    // Once a song drag is accepted over the list view, current-row changes are ignored
    // (lvPlayListChange) until the drag ends or the song is dropped.
    lvPlayList->OnSongDragOver = [this](bool accepted) {
        if (accepted) fSongDragging = true;
    };
    // Dropping a song on a list row moves it to that list (DropSongOnList).
    lvPlayList->OnSongDrop = [this](QTreeWidgetItem* row) { DropSongOnList(row); };
    return panel;
}

QWidget* TMainFrm::BuildSongPanel() {
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("pnlSongList"));
    auto* layout = new QVBoxLayout(panel);
    auto* head = new QHBoxLayout;
    head->addWidget(PlainLabel(QStringLiteral("Song List :"), panel));
    lblSelectedSong = new TNameLabel(panel);
    lblSelectedSong->setObjectName(QStringLiteral("lblSelectedSong"));
    head->addWidget(lblSelectedSong, 1);
    head->addWidget(PlainLabel(QStringLiteral("Total checked songs:"), panel));
    lblTotalCheckedSongs = PlainLabel(QStringLiteral("0"), panel, "lblTotalCheckedSongs");
    head->addWidget(lblTotalCheckedSongs);
    layout->addLayout(head);
    lvSongList = new TSongListView(panel);
    lvSongList->setContextMenuPolicy(Qt::CustomContextMenu);
    pmSongList = new QMenu(this);
    pmSongList->addActions({acAddSong, acDeleteSong});
    connect(lvSongList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { pmSongList->popup(lvSongList->viewport()->mapToGlobal(p)); });
    layout->addWidget(lvSongList, 1);
    auto* buttons = new QHBoxLayout;
    btnAddSong = ActionButton(acAddSong, panel, "btnAddSong");
    btnDeleteSong = ActionButton(acDeleteSong, panel, "btnDeleteSong");
    btnMoveTo = ActionButton(acMoveTo, panel, "btnMoveTo");
    btnCopyTo = ActionButton(acCopyTo, panel, "btnCopyTo");
    btnPlaySelectedSong = ActionButton(acPlaySelectedSong, panel, "btnPlaySelectedSong");
    btnCopyTo->hide();
    btnPlaySelectedSong->hide();
    for (QPushButton* b : {btnAddSong, btnDeleteSong, btnMoveTo, btnCopyTo, btnPlaySelectedSong})
        buttons->addWidget(b);
    buttons->addStretch();
    layout->addLayout(buttons);

    // Both signals go to the same handler. It changes a song only when the row's check box differs
    // from song->Checked, so a change of the current row alone just updates the label.
    connect(lvSongList, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* row, int) { lvSongListChange(row); });
    connect(lvSongList, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* row) { lvSongListChange(row); });
    connect(lvSongList, &QTreeWidget::itemDoubleClicked, this, [this] {
        // A double click plays the song only when a zone is checked and the row is selected.
        if (PlaySelectedSongEnabled()) acPlaySelectedSongExecute();
    });
    lvSongList->OnEndDrag = [this] {
        // Clearing the flag lets list changes through again; the repaint removes what the drag
        // left in the view.
        fSongDragging = false;
        lvSongList->viewport()->update();
    };
    lvSongList->OnFilesDropped = [this](const QStringList& paths) {
        // Files are uploaded only into a selected list whose songs are loaded; an empty first path
        // means nothing usable was dropped.
        if (SelectedPlayList() && fSongViewLoaded && !paths.isEmpty() && !paths.first().isEmpty())
            UploadSongs(paths);
    };
    return panel;
}

void TMainFrm::BuildLayout() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(BuildZonePanel());
    auto* split = new QSplitter(Qt::Horizontal, central);
    fListPanel = BuildListPanel();
    fSongPanel = BuildSongPanel();
    split->addWidget(fListPanel);
    split->addWidget(fSongPanel);
    // The list and song panels share the width in the ratio 2:3.
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    layout->addWidget(split, 1);
    setCentralWidget(central);

    const int widths[3] = {150, 200, 100};
    for (int i = 0; i < 3; ++i) {
        // Three status panels. StartPlayerLink writes to them by index, 0 to 2.
        StatusPanels[i] = PlainLabel(QString(), this);
        StatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        StatusPanels[i]->setMinimumWidth(widths[i]);
        statusBar()->addWidget(StatusPanels[i]);
    }
}

// ------------------------------------------------------------------------- start and closing

bool TMainFrm::FormCreate() {
    // The application's title. Set as the display name, the platform would append it to every
    // window's title, the main caption and the boxes' titles with it.
    QCoreApplication::setApplicationName(QStringLiteral("VYR (") + Version + QStringLiteral(")"));
    // While true, lvPlayListChange and lvSongListChange ignore changes; FormShow clears it.
    fFormLoading = true;
    fFormClosing = false;
    fSongDragging = false;
    tkBarVol->setEnabled(false);

    fLink = std::make_unique<TPlayerLink>(fOptions.rawArgs, fPrompter, fOptions.link);
    const QStringList* hostIPs = fOptions.hostIPs ? &*fOptions.hostIPs : nullptr;
    // When the link cannot start, FormCreate returns false before fServer is made, and FormShow
    // then loads nothing.
    if (!StartPlayerLink(
            *fLink, fOptions.settingsDir, fPrompter,
            [this](int panel, const QString& text) { StatusPanels[panel]->setText(text); },
            hostIPs))
        return false;

    // One gate is shared by both adapters and the worker. Stopping the worker sets it, so
    // questions still pending get No and the GUI thread can wait.
    fGate = std::make_shared<TGuiCallGate>();
    fUploadAdapter = std::make_shared<TUploadWindow>(this);
    // The server runs on the worker thread. Its questions and progress reach the GUI thread only
    // through these wrappers.
    fServer =
        std::make_unique<TPlayListServer>(fOptions.settingsDir, MakeGuiPrompter(fPrompter, fGate),
                                          MakeGuiProgress(fUploadAdapter, fGate));
    fServer->FtpRootDir = QStringLiteral("/");
    if (fOptions.ftpTimeouts) fServer->Ftp().Timeouts = *fOptions.ftpTimeouts;
    fWorker = std::make_unique<TFtpWorker>(*fServer, fGate);
    // The progress window's cancel button interrupts the running transfer from the GUI thread.
    fUploadForm->OnAbort = [this] { fWorker->AbortTransfer(); };

    fZones = std::make_unique<TZoneControl>(*fLink, fPrompter, fOptions.zoneTiming);
    fZones->SetZones(LoadZones(fOptions.settingsDir, fPrompter));
    {
        // Rows are added with signals blocked and before fZonesLoaded is set, so adding them is
        // never taken for a user's check.
        const QSignalBlocker block(lvPlayZones);
        // Rows are added in the order of Zones(), so a row's index is its zone's index everywhere
        // below.
        for (const TZoneRow& z : fZones->Zones()) {
            auto* row = new QTreeWidgetItem(lvPlayZones);
            row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
            row->setCheckState(0, Qt::Unchecked);
            row->setText(0, z.Name);
            row->setText(1, z.StatusText);
        }
    }
    fZones->OnZoneChanged = [this](int row) { ZoneStatusChanged(row); };
    // During a zone update the whole central area is disabled; the update window shows the
    // progress.
    fZones->OnUpdateBegin = [this] {
        centralWidget()->setEnabled(false);
        fUpdateForm->lblTips->setText(
            QStringLiteral("Updating Sonavel's Play List...  Please waite..."));
        fUpdateForm->ProgressBar->setValue(0);
        fUpdateForm->CentreOn(this, fUploadForm);
        fUpdateForm->setCursor(Qt::WaitCursor);
        fUpdateForm->show();
        fUpdateForm->raise();
    };
    fZones->OnUpdatePosition = [this](int pos) { fUpdateForm->ProgressBar->setValue(pos); };
    fZones->OnUpdateEnd = [this] {
        fUpdateForm->ProgressBar->setValue(100);
        fUpdateForm->hide();
        fUpdateForm->unsetCursor();
        centralWidget()->setEnabled(true);
    };
    fZones->OnUpdated = [this] {
        fPrompter->MessageAbove(fUpdateForm, TMessageKind::InformationYes,
                                QStringLiteral("Updated!"));
    };
    // Zone-row changes are handled from here on (lvPlayZonesChange).
    fZonesLoaded = true;
    // The threads start last, after every callback they may call has been set.
    fZones->StartThreads();
    UpdateActions();
    return true;
}

void TMainFrm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Only the first show loads the lists; later shows, such as after a minimise, do nothing.
    if (fShown) return;
    fShown = true;
    FormShow();
}

void TMainFrm::FormShow() {
    fFormLoading = false;
    // fServer is null when FormCreate stopped early.
    if (!fServer) return; // the start failed
    RefreshPlayLists(QString());
}

void TMainFrm::closeEvent(QCloseEvent* event) {
    // With an upload running, a first close asks. No sets fCloseAfterUpload and ignores the event.
    // When the upload's completion calls close() again, fUploading is false, so the window closes.
    // Yes goes on to FormCloseQuery, which stops the upload.
    if (fUploading && !fFormClosing) {
        // A cut-off song left on the server would be read by the players at their next update:
        // the upload either stops and what arrived goes, or it ends before the window closes.
        if (fCloseAfterUpload || !fPrompter->Confirm(MsgStopUpload)) {
            // The confirmation is modal; the upload may have ended while the person was deciding.
            if (fUploading) {
                fCloseAfterUpload = true;
                event->ignore();
                return;
            }
        }
    }
    FormCloseQuery();
    event->accept();
}

void TMainFrm::StopUpload() {
    // Inside a question of the upload the worker waits for the GUI thread; it asks nothing while
    // a song is on its way, so nothing is cut off then.
    if (!fUploading || !fServer || !fWorker || (fGate && fGate->InCall())) return;
    // The cancel request is passed to the server; the worker's job is then awaited below.
    fServer->CancelUploads();
    QElapsedTimer waited;
    waited.start();
    // The longest wait. With a 5 s reply timeout it is 20 s.
    const auto bound = fServer->Ftp().Timeouts.Reply * StopUploadReplyWaits;
    QEventLoop loop;
    QTimer look;
    look.setInterval(10);
    // Checked every 10 ms: the loop ends once the worker is idle or the limit has passed.
    connect(&look, &QTimer::timeout, &loop, [&] {
        if (!fWorker->Busy() || std::chrono::milliseconds(waited.elapsed()) > bound) loop.quit();
    });
    look.start();
    // The worker's progress and completion run meanwhile; the person's clicks wait.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

bool TMainFrm::FormCloseQuery() {
    // The closing steps run only once, whether closeEvent or the destructor comes first.
    if (fFormClosing) return true;
    StopUpload();
    try {
        // The threads go first: they use the link, the zones and the FTP connection. A question
        // the running operation still asks gets No, and its FTP call is interrupted.
        if (fZones) fZones->StopThreads();
        // Stop returns after the worker thread has ended, so the disconnect below does not race a
        // running job.
        if (fWorker) fWorker->Stop();
        if (fServer) fServer->Ftp().Disconnect();
        fUploadForm->hide();
        fUpdateForm->hide();
        // Set only when every step passed. After an exception it stays false, and the destructor
        // runs the steps again.
        fFormClosing = true;
    } catch (const std::exception&) {
        // The window closes anyway; what could not be stopped is ended with the process.
    }
    return fFormClosing;
}

bool TMainFrm::eventFilter(QObject* watched, QEvent* event) {
    // Keys reach the window before its controls: Ctrl+Alt+Shift+L shows and hides the button
    // that makes the players re-read their play lists.
    if (event->type() == QEvent::KeyPress) {
        // Only key presses aimed at widgets of this window are checked; other windows keep the
        // combination.
        auto* w = qobject_cast<QWidget*>(watched);
        auto* key = static_cast<QKeyEvent*>(event);
        // Other modifiers, such as the keypad flag, are masked off before the comparison.
        const auto mods =
            key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
        if (w && w->window() == this && key->key() == Qt::Key_L &&
            mods == (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier)) {
            btnUpdateZonePlayList->setVisible(!btnUpdateZonePlayList->isVisible());
            // The key press is consumed so that it does not reach the focused control.
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// --------------------------------------------------------------------------------- helpers

bool TMainFrm::ListsChanged() const {
    // No lists are changed before the zone control exists.
    return fZones && fZones->ListsChanged();
}

void TMainFrm::SetListsChanged(bool changed) {
    if (fZones) fZones->SetListsChanged(changed);
}

template <class R>
void TMainFrm::RunFtp(std::function<R()> job, std::function<void(R)> done, TFtpWork work) {
    // Work is refused before FormCreate has made the worker and after closing has begun.
    if (!fWorker || fFormClosing) return;
    if (work == TFtpWork::ChangesLists) BeginListChanges();
    // The players' song numbers are taken when the first job starts. While work runs, the views
    // may be cleared or renumbered, so SongNumbersForPlayers returns this snapshot instead.
    if (fBusy == 0) fBusySongNumbers = SongNumbersForPlayers();
    ++fBusy;
    // When the players' lists were already out of date before this list work, they cannot be
    // matched, and no numbers are offered.
    if (fPlayersListsStale) fBusySongNumbers.reset();
    SetFtpWorking(true);
    // The window is the completion's context: a completion whose window is gone is dropped.
    fWorker->Run<R>(this, std::move(job), [this, done = std::move(done)](R result) {
        // The panels are enabled before done runs. A completion that selects a song, which needs a
        // visible and enabled view, finds it so when its job was the last.
        if (--fBusy == 0 && !fFormClosing) SetFtpWorking(false);
        // During closing, results are dropped; the objects they refer to may be going away.
        if (fFormClosing) return;
        if (done) done(std::move(result));
        // A completion often starts the next step (a refresh shows the selected list's songs);
        // the focus goes back and the players may re-read only when the work is over.
        if (fBusy == 0) {
            // These run only when no other job is left; a completion that started a new job
            // postpones them to that job's end.
            GiveFocusBack();
            FollowCutOffCopies();
            EndListChanges();
        }
        UpdateActions();
    });
}

void TMainFrm::BeginListChanges() {
    // Only the first list-changing job of a run takes the hold; later ones join it.
    if (!fZones || fListWork) return;
    fListWork = true;
    fPlayersListsStale = fZones->ListsChanged();
    fZones->HoldListUpdates(true);
}

void TMainFrm::EndListChanges() {
    fListWork = false;
    fPlayersListsStale = false;
    fBusySongNumbers.reset();
    // The hold is kept while cut-off copies are still on the server.
    if (fZones) fZones->HoldListUpdates(fCutOffsPending);
}

void TMainFrm::FollowCutOffCopies() {
    // cleared is true only on the call that sees the last cut-off copy gone.
    const bool pending = fServer && fServer->CutOffCopiesLeft() > 0;
    const bool cleared = fCutOffsPending && !pending;
    fCutOffsPending = pending;
    if (pending && !fCutOffRetry) {
        // The retry timer is made once, on the first pending copy, and then started and stopped as
        // copies appear and vanish.
        fCutOffRetry = new QTimer(this);
        fCutOffRetry->setInterval(fOptions.cutOffRetry);
        connect(fCutOffRetry, &QTimer::timeout, this, [this] { RemoveCutOffCopies(); });
    }
    if (fCutOffRetry) {
        if (pending && !fCutOffRetry->isActive()) fCutOffRetry->start();
        if (!pending) fCutOffRetry->stop();
    }
    // Gone from the server: the views show what it holds now, and the players may re-read.
    if (cleared) {
        const TPlayListObj* list = SelectedPlayList();
        RefreshPlayLists(list ? list->Name : QString());
    }
}

void TMainFrm::RemoveCutOffCopies() {
    // An open dialog may hold list objects that the refresh after a success would replace.
    if (!fCutOffsPending || !CanRunFtp() || QApplication::activeModalWidget()) return;
    TPlayListServer* server = fServer.get();
    // The completion looks at what is left.
    RunFtp<bool>([server] { return server->RemoveCutOffCopies(); }, {});
}

std::optional<std::pair<int, int>> TMainFrm::SongNumbersForPlayers() const {
    // While work runs, the snapshot taken by RunFtp applies (it may be empty).
    if (Busy()) return fBusySongNumbers;
    // Held back for cut-off copies, the players still have their lists from before the changes.
    if (fCutOffsPending && ListsChanged()) return std::nullopt;
    return SelectedSongNumbers();
}

std::optional<std::pair<int, int>> TMainFrm::SelectedSongNumbers() const {
    const TPlayListObj* list = SelectedPlayList();
    const TSongObj* song =
        lvSongList->currentItem() ? SongOfRow(lvSongList->currentItem()) : nullptr;
    if (!list || !song) return std::nullopt;
    // The pair is the list's number as the players count lists (see RenumberForPlayers) and the
    // song's Seq.
    return std::make_pair(list->SeqInSonavel, song->Seq);
}

void TMainFrm::SetFtpWorking(bool working) {
    // Only the play-list and song views wait for the server; the zones are driven over UDP and
    // stay usable while a slow server answers.
    if (working && !fFocusBack) {
        // The focus target is remembered only at the first job: the song view stays the song view,
        // and anything else in the panels, or no focus, becomes the list view.
        QWidget* f = focusWidget();
        if (f == lvSongList)
            fFocusBack = lvSongList;
        else if (!f || fListPanel->isAncestorOf(f) || fSongPanel->isAncestorOf(f))
            fFocusBack = lvPlayList;
        // Disabled, the views would hand the focus on to the next control, the zone view, where
        // the arrow keys and the space bar would work on the zones. The window holds it instead.
        if (fFocusBack && f && f != this &&
            (fListPanel->isAncestorOf(f) || fSongPanel->isAncestorOf(f)))
            setFocus(Qt::OtherFocusReason);
    }
    // Only the list and song panels are disabled; the zone panel stays usable.
    fListPanel->setEnabled(!working);
    fSongPanel->setEnabled(!working);
}

void TMainFrm::GiveFocusBack() {
    // The focus goes back to the view unless the person has put it somewhere else meanwhile, so
    // that the arrow keys work without a click.
    const QPointer<QWidget> back = std::exchange(fFocusBack, nullptr);
    const QWidget* now = focusWidget();
    if (back && back->isEnabled() && (!now || now == this || !now->isEnabled())) back->setFocus();
}

void TMainFrm::UpdateActions() {
    const bool listSelected = SelectedPlayList() != nullptr;
    const bool songChecked = CheckedSongRows() > 0;
    // A list can always be added; everything else depends on the selection and the checks.
    acAddList->setEnabled(true);
    acEditList->setEnabled(listSelected);
    acDeleteList->setEnabled(listSelected);
    // Songs can be added only when the list's songs are known, not while the view shows the
    // not-loaded row.
    acAddSong->setEnabled(listSelected && fSongViewLoaded);
    acDeleteSong->setEnabled(songChecked);
    acMoveTo->setEnabled(songChecked);
    acCopyTo->setEnabled(songChecked);
    const bool zoneChecked = fZones && fZones->AnyZoneChecked();
    // Every zone control follows whether at least one zone is checked.
    for (QAction* a : {acPrevSong, acNextSong, acPlay, acStop, acMute, acUpdateZonePlayList,
                       acPlayMode, acSinglePlay, acSingleCycle, acListPlay, acListCycle})
        a->setEnabled(zoneChecked);
    tkBarVol->setEnabled(zoneChecked);
    acPlaySelectedSong->setEnabled(PlaySelectedSongEnabled());
}

void TMainFrm::PopupBelow(QWidget* control, QMenu* menu) {
    // The menu opens at the control's bottom-left corner.
    menu->popup(control->mapToGlobal(QPoint(0, control->height())));
}

// ------------------------------------------------------------------------------ zone view

void TMainFrm::lvPlayZonesChange(QTreeWidgetItem* row) {
    if (!fZonesLoaded || fFormClosing || !fZones) return;
    // Row index and zone index are the same, because the rows were added in the zones' order.
    const int index = lvPlayZones->indexOfTopLevelItem(row);
    fZones->ZoneRowChanged(index, row->checkState(0) == Qt::Checked);
    // The label and colours change only when the zone control reports that the check was toggled;
    // other item changes just refresh the actions.
    if (fZones->CheckToggled()) {
        lblZoneSelectedCount->setText(QString::number(fZones->CheckedCount()));
        PaintZoneRow(index);
    }
    UpdateActions();
}

void TMainFrm::PaintZoneRow(int index) {
    QTreeWidgetItem* row = lvPlayZones->topLevelItem(index);
    if (!row) return;
    // Blocked, so the colour changes do not fire itemChanged and come back to lvPlayZonesChange.
    const QSignalBlocker block(lvPlayZones);
    const bool checked = row->checkState(0) == Qt::Checked;
    for (int c = 0; c < 2; ++c) {
        // An empty brush returns the cell to the style's colours.
        row->setForeground(c, checked ? QBrush(Qt::white) : QBrush());
        row->setBackground(c, checked ? QBrush(QColor(0x20, 0x4a, 0xc8)) : QBrush());
    }
}

void TMainFrm::ZoneStatusChanged(int index) {
    QTreeWidgetItem* row = lvPlayZones->topLevelItem(index);
    if (!row || !fZones) return;
    const QSignalBlocker block(lvPlayZones);
    // A player's song name may hold line breaks and tabs; the row shows it on one line.
    QString text = fZones->Zones().at(static_cast<std::size_t>(index)).StatusText;
    // Control characters and Unicode line or paragraph separators each become a single space; the
    // text's length stays the same.
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    row->setText(1, text);
}

void TMainFrm::lvPlayZonesClick() {
    if (!fZones) return;
    // The zone control says which list and song the clicked zone plays, or nothing.
    const auto sel =
        fZones->ZoneRowClicked(lvPlayZones->indexOfTopLevelItem(lvPlayZones->currentItem()));
    // While work runs, the lists may be stale or cleared, so no list is selected.
    if (sel && !Busy()) {
        const TZoneControl::TZoneSelection s = *sel;
        // The list is found by its players' number. Once its songs are shown, the song is chosen
        // by Seq, or by name when the Seq is -1.
        SelectPlayList(QString(), s.listNo, false, [this, s] {
            if (s.songNo != -1)
                SelectSongBySeq(s.songNo);
            else if (!s.songName.isEmpty())
                SelectSongByName(s.songName);
        });
    }
    // SelectPlayList moved the focus to the list view; it goes back to the zone view, where the
    // click happened.
    lvPlayZones->setFocus();
}

bool TMainFrm::PlaySelectedSongEnabled() const {
    // A current row alone is not enough; it must also be selected.
    return fZones && fZones->AnyZoneChecked() && lvSongList->currentItem() &&
           lvSongList->currentItem()->isSelected();
}

void TMainFrm::acPlaySelectedSongExecute() {
    const auto numbers = SongNumbersForPlayers();
    // Nothing is sent when no numbers are known, such as while the players' lists are stale.
    if (!fZones || !numbers) return;
    fZones->PlaySelectedSong(numbers->first, numbers->second);
}

void TMainFrm::acPlayExecute() {
    if (!fZones) return;
    const auto numbers = SongNumbersForPlayers();
    // With a selected song and known numbers, the zones play that song; otherwise a plain Play is
    // sent.
    if (PlaySelectedSongEnabled() && numbers)
        fZones->Play(numbers);
    else
        fZones->Play();
}

void TMainFrm::vSetPlayMode(int tag) {
    if (fZones) fZones->SetPlayMode(tag);
}

void TMainFrm::acMuteExecute() {
    if (fZones) fZones->Mute();
}

void TMainFrm::tkBarVolChange(int position) {
    if (fZones) fZones->SetVolume(position);
}

// --------------------------------------------------------------------- play-list view

TPlayListObj* TMainFrm::SelectedPlayList() const {
    // Single selection: the first selected row is the only one.
    const auto rows = lvPlayList->selectedItems();
    return rows.isEmpty() ? nullptr : PlayListOfRow(rows.first());
}

void TMainFrm::SelectPlayList(const QString& name, int deviceNo, bool focus,
                              std::function<void()> afterSongs) {
    // With no rows there is nothing to select; afterSongs still runs.
    if (lvPlayList->topLevelItemCount() == 0) {
        RunOnce(afterSongs);
        return;
    }
    lvPlayList->setFocus();
    QTreeWidgetItem* target = nullptr;
    // An empty name and device number 0 select the first row. Otherwise the first row matching the
    // name, or the list's players' number, is taken.
    if (name.isEmpty() && deviceNo == 0) {
        target = lvPlayList->topLevelItem(0);
    } else {
        for (int i = 0; i < lvPlayList->topLevelItemCount() && !target; ++i) {
            const TPlayListObj* list = PlayListOfRow(lvPlayList->topLevelItem(i));
            if (list && ((!name.isEmpty() && list->Name == name) ||
                         (deviceNo != 0 && list->SeqInSonavel == deviceNo)))
                target = lvPlayList->topLevelItem(i);
        }
    }
    if (!target) {
        RunOnce(afterSongs);
        return;
    }
    // When the target is already current and selected, no change signal fires. afterSongs then
    // runs at once, or waits for the load in progress, which runs fAfterSongs in its completion.
    if (target == lvPlayList->currentItem() && target->isSelected()) {
        if (Busy())
            fAfterSongs = std::move(afterSongs);
        else
            RunOnce(afterSongs);
    } else {
        // Selecting a new row fires lvPlayListChange, whose song load runs fAfterSongs when it
        // completes.
        fAfterSongs = std::move(afterSongs);
        lvPlayList->setCurrentItem(target);
        target->setSelected(true);
    }
    lvPlayList->scrollToItem(target);
    if (focus) lvPlayList->setFocus();
}

void TMainFrm::lvPlayListChange() {
    // Ignored before the first show, during closing and during a song drag.
    if (fFormLoading || fFormClosing || fSongDragging) return;
    QTreeWidgetItem* row = lvPlayList->currentItem();
    if (row) {
        // Column 1 holds the list's name; the songs are looked up by that name.
        ShowSongs(row->text(1));
        lvPlayList->setFocus();
        lblCurList->setText(row->text(1));
    } else {
        lvSongList->clear();
        fSongViewLoaded = false;
        lblCurList->clear();
    }
    UpdateActions();
}

TPlayListObj* TMainFrm::CurrentPlayList() const {
    return PlayListOfRow(lvPlayList->currentItem());
}

TPlayListObj* TMainFrm::PlayListNamed(const QString& name) const {
    // The current row is tried first. Otherwise the first row with that name wins, so with
    // duplicate names the current list is preferred.
    if (TPlayListObj* current = CurrentPlayList(); current && current->Name == name) return current;
    for (int i = 0; i < lvPlayList->topLevelItemCount(); ++i)
        if (TPlayListObj* list = PlayListOfRow(lvPlayList->topLevelItem(i));
            list && list->Name == name)
            return list;
    return nullptr;
}

void TMainFrm::ShowSongs(const QString& listName) {
    // An empty name loads nothing and leaves fAfterSongs waiting.
    if (listName.isEmpty()) return;
    lvSongList->clear();
    fSongViewLoaded = false;
    lblTotalCheckedSongs->setText(QStringLiteral("0"));
    // The list is found by its name: a mouse press makes a row current before it selects it, so
    // the selection may still be the old row here.
    TPlayListObj* list = fServer ? PlayListNamed(listName) : nullptr;
    if (!list) {
        RunOnce(fAfterSongs);
        return;
    }
    TPlayListServer* server = fServer.get();
    struct TLoad {
        bool ok = false;
        QString why;
    };
    RunFtp<TLoad>(
        [server, list] {
            TLoad r;
            r.ok = server->LoadSongs(*list, &r.why);
            return r;
        },
        [this, list, listName](TLoad r) {
            // The songs are shown only if the list is still current; a list chosen meanwhile has
            // started its own load.
            if (r.ok && CurrentPlayList() == list) FillSongs(list);
            if (!r.ok) {
                // An empty view would look like an empty list: it says that nothing was loaded,
                // and no song can be added into a list whose songs are not known.
                if (CurrentPlayList() == list) ShowSongsNotLoaded();
                fPrompter->ErrorBox(SongLoadFailureText(listName, r.why));
            }
            // The pending callback runs whether loading worked or not.
            RunOnce(fAfterSongs);
        });
}

void TMainFrm::ShowSongsNotLoaded() {
    const QSignalBlocker block(lvSongList);
    lvSongList->clear();
    auto* row = new QTreeWidgetItem(lvSongList);
    // The row has no flags, so it cannot be selected, checked or edited.
    row->setFlags(Qt::NoItemFlags);
    row->setText(1, MsgSongsNotLoaded);
    fSongViewLoaded = false;
    UpdateActions();
}

void TMainFrm::FillSongs(TPlayListObj* list) {
    fSongViewLoaded = true;
    {
        const QSignalBlocker block(lvSongList);
        lvSongList->clear();
        for (const auto& song : list->SongList) {
            // Songs marked as deleted are not shown.
            if (song->Deleted) continue;
            PaintSongRow(AddSongRow(lvSongList, song.get()));
        }
    }
    // The count is taken from the rows, with their check state as they were added.
    lblTotalCheckedSongs->setText(QString::number(CheckedSongRows()));
    lblSelectedSong->clear();
    UpdateActions();
}

void TMainFrm::RefreshPlayLists(const QString& selectName, std::function<void()> afterSongs) {
    TPlayListServer* server = fServer.get();
    // The refresh runs on the worker; ApplyRefresh puts its result into the views on the GUI
    // thread.
    RunFtp<TPlayListRefresh>(
        [server, selectName] { return server->RefreshPlayLists(selectName); },
        [this, afterSongs = std::move(afterSongs)](TPlayListRefresh refresh) mutable {
            ApplyRefresh(std::move(refresh), std::move(afterSongs));
        });
}

void TMainFrm::ApplyRefresh(TPlayListRefresh refresh, std::function<void()> afterSongs) {
    // A failed refresh leaves the old lists and views as they were.
    if (!refresh.Ok) {
        RunOnce(afterSongs);
        return;
    }
    {
        // The rows go before the objects they point to.
        const QSignalBlocker blockSongs(lvSongList);
        const QSignalBlocker blockLists(lvPlayList);
        lvSongList->clear();
        lvPlayList->clear();
    }
    fSongViewLoaded = false;
    lblCurList->clear();
    lblSelectedSong->clear();
    lblTotalCheckedSongs->setText(QStringLiteral("0"));
    // The old list objects are freed only after no row points at them.
    TPlayListServer::ClearPlayLists(fRootPlayList);
    fRootPlayList.PlayList = std::move(refresh.Lists);
    {
        const QSignalBlocker block(lvPlayList);
        for (const auto& list : fRootPlayList.PlayList) AddPlayListRow(lvPlayList, list.get());
        // The view makes its first row current by itself; the selection below must be seen as
        // a change so that the list's songs are shown.
        lvPlayList->setCurrentItem(nullptr);
        lvPlayList->clearSelection();
    }
    // The list named by the refresh is selected, or the first row when the name is empty, and the
    // focus goes to the list view.
    SelectPlayList(refresh.SelectName, 0, true, std::move(afterSongs));
    UpdateActions();
}

// After songs were uploaded or deleted a list may have gained its first song or lost its last,
// which moves the numbers of the lists behind it; the players count them that way once they
// re-read the lists, so the numbers sent with a song must follow at once.
void TMainFrm::RenumberForPlayers() {
    // For example, lists A (songs), B (none) and C (songs) get 1, 0 and 2. If B gains a song, they
    // become 1, 2 and 3.
    int next = 0;
    for (const auto& list : fRootPlayList.PlayList) {
        // A list whose songs are not loaded keeps what its current number says.
        bool hasSongs = list->SeqInSonavel > 0;
        // With its songs loaded, the list counts as having songs only when at least one song is
        // not deleted.
        if (list->GotSong) {
            hasSongs = false;
            for (const auto& song : list->SongList)
                if (!song->Deleted) hasSongs = true;
        }
        list->SeqInSonavel = hasSongs ? ++next : 0;
    }
}

void TMainFrm::btnRefreshPLClick() {
    // A refresh is not started on top of running work.
    if (Busy()) return;
    const TPlayListObj* list = SelectedPlayList();
    RefreshPlayLists(list ? list->Name : QString());
}

void TMainFrm::acAddListExecute() {
    if (!CanRunFtp()) return;
    const QStringList names = RowNames(lvPlayList);
    // The suggested name is made unique among the existing rows.
    QString name = MakeUniqueListName(QStringLiteral("New Play List"), names);
    if (!fPrompter->InputName(QStringLiteral("Add play list"), QStringLiteral("Please enter name"),
                              name, imAdd, names))
        return;
    // An empty name is reported here; the focus is given back because no work will run to do it.
    if (name.isEmpty()) {
        fPrompter->ErrorBox(MsgEmptyListName);
        GiveFocusBack();
        return;
    }
    enum class TMade { Made, Refused, NoServer };
    TPlayListServer* server = fServer.get();
    RunFtp<TMade>(
        [server, name] {
            // A failed login and a lost connection both report MsgNoConnection. A refusal by the
            // server gives no message here.
            if (!server->LogIn()) return TMade::NoServer;
            TPlayListObj list;
            list.Name = name;
            bool lost = false;
            if (server->CreateOnServer(list, &lost)) return TMade::Made;
            return lost ? TMade::NoServer : TMade::Refused;
        },
        [this, name](TMade made) {
            // The refresh selects the new list by its name.
            if (made == TMade::Made) RefreshPlayLists(name);
            if (made == TMade::NoServer) fPrompter->ErrorBox(MsgNoConnection);
        },
        TFtpWork::ChangesLists);
}

void TMainFrm::acEditListExecute() {
    TPlayListObj* list = SelectedPlayList();
    if (!CanRunFtp() || !list) return;
    const QStringList names = RowNames(lvPlayList);
    // The rename runs wholly on the worker with the current name and the existing names. Any
    // question it asks reaches the person through the gate-wrapped prompter.
    const QString name = list->Name;
    TPlayListServer* server = fServer.get();
    RunFtp<bool>([server, list, name, names] { return server->RenamePlayList(*list, name, names); },
                 [this](bool ok) {
                     if (!ok) return;
                     SetListsChanged(true);
                     // After a rename, the lists are refreshed with the old selection's name.
                     btnRefreshPLClick();
                 },
                 TFtpWork::ChangesLists);
}

void TMainFrm::acDeleteListExecute() {
    TPlayListObj* list = SelectedPlayList();
    if (!CanRunFtp() || !list) return;
    // Read before the job runs; after the deletion the object may no longer hold it.
    const bool hadSongs = list->GotSong;
    TPlayListServer* server = fServer.get();
    RunFtp<bool>([server, list] { return server->DeletePlayList(*list); },
                 [this, hadSongs](bool ok) {
                     if (!ok) return;
                     // The players' lists are marked changed only when hadSongs was true.
                     if (hadSongs) SetListsChanged(true);
                     btnRefreshPLClick();
                 },
                 TFtpWork::ChangesLists);
}

// ------------------------------------------------------------------------------ song view

int TMainFrm::CheckedSongRows() const {
    int n = 0;
    for (int i = 0; i < lvSongList->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = lvSongList->topLevelItem(i);
        // Counts rows by their check box; rows without a song, such as the not-loaded row, are not
        // counted.
        if (SongOfRow(row) && row->checkState(0) == Qt::Checked) ++n;
    }
    return n;
}

std::vector<TSongObj*> TMainFrm::CheckedSongs() const {
    std::vector<TSongObj*> songs;
    for (int i = 0; i < lvSongList->topLevelItemCount(); ++i)
        if (TSongObj* song = SongOfRow(lvSongList->topLevelItem(i)); song && song->Checked)
            songs.push_back(song);
    return songs;
}

void TMainFrm::lvSongListChange(QTreeWidgetItem* row) {
    if (fFormLoading || fFormClosing) return;
    if (TSongObj* song = SongOfRow(row)) {
        const bool checked = row->checkState(0) == Qt::Checked;
        // Only a real toggle changes the song, the count and the colours.
        if (song->Checked != checked) {
            song->Checked = checked;
            lblTotalCheckedSongs->setText(QString::number(CheckedSongRows()));
            PaintSongRow(row);
        }
    }
    const TSongObj* current =
        lvSongList->currentItem() ? SongOfRow(lvSongList->currentItem()) : nullptr;
    // The label shows the current row's song, or nothing.
    lblSelectedSong->setText(current ? current->Name : QString());
    UpdateActions();
}

void TMainFrm::PaintSongRow(QTreeWidgetItem* row) {
    // Blocked, so the colour changes do not fire itemChanged and come back to lvSongListChange.
    const QSignalBlocker block(lvSongList);
    const bool checked = row->checkState(0) == Qt::Checked;
    for (int c = 0; c < 2; ++c) {
        row->setForeground(c, checked ? QBrush(Qt::red) : QBrush());
        row->setBackground(c, checked ? QBrush(QColor(0x30, 0xc0, 0x30)) : QBrush());
    }
}

void TMainFrm::SelectSongByName(const QString& name) {
    // Works only while the view is visible and enabled, which it is not while work runs. The first
    // song with that name is chosen.
    if (name.isEmpty() || !lvSongList->isVisible() || !lvSongList->isEnabled()) return;
    lvSongList->setFocus();
    for (int i = 0; i < lvSongList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = lvSongList->topLevelItem(i);
        const TSongObj* song = SongOfRow(row);
        if (song && song->Name == name) {
            lvSongList->setCurrentItem(row);
            lvSongList->scrollToItem(row);
            return;
        }
    }
}

void TMainFrm::SelectSongBySeq(int seq) {
    // Like SelectSongByName, but by the song's Seq, the number the players use.
    if (!lvSongList->isVisible() || !lvSongList->isEnabled()) return;
    lvSongList->setFocus();
    for (int i = 0; i < lvSongList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = lvSongList->topLevelItem(i);
        const TSongObj* song = SongOfRow(row);
        if (song && song->Seq == seq) {
            lvSongList->setCurrentItem(row);
            lvSongList->scrollToItem(row);
            return;
        }
    }
}

void TMainFrm::acAddSongExecute() {
    // Adding needs a selected list whose songs are loaded, and no running work.
    if (!CanRunFtp() || !SelectedPlayList() || !fSongViewLoaded) return;
    const QStringList paths = fPrompter->OpenSongFiles();
    if (!paths.isEmpty()) UploadSongs(paths);
}

void TMainFrm::UploadSongs(const QStringList& paths) {
    TPlayListObj* list = SelectedPlayList();
    if (!list || !CanRunFtp()) return;
    TPlayListServer* server = fServer.get();
    // Set before the job starts, so a close during the upload sees it.
    fUploading = true;
    RunFtp<bool>([server, list, paths] { return server->UploadSongs(*list, paths); },
                 [this, list](bool any) {
                     fUploading = false;
                     // The close is queued, so it runs after this completion and after RunFtp's
                     // end of work, with fUploading already false.
                     if (fCloseAfterUpload)
                         QMetaObject::invokeMethod(
                             this, [this] { close(); }, Qt::QueuedConnection);
                     // New songs can move the numbers of the lists behind this one.
                     if (any) RenumberForPlayers();
                     // The songs were loaded again when anything arrived.
                     if (SelectedPlayList() == list) FillSongs(list);
                 },
                 TFtpWork::ChangesLists);
}

void TMainFrm::acDeleteSongExecute() {
    TPlayListObj* list = SelectedPlayList();
    if (!list || Busy()) return;
    std::vector<QTreeWidgetItem*> rows;
    std::vector<TSongObj*> songs;
    for (int i = 0; i < lvSongList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = lvSongList->topLevelItem(i);
        // Rows and songs are collected side by side, so the i-th result of the job belongs to
        // rows[i].
        if (TSongObj* song = SongOfRow(row); song && row->checkState(0) == Qt::Checked) {
            rows.push_back(row);
            songs.push_back(song);
        }
    }
    if (songs.empty()) return;
    TPlayListServer* server = fServer.get();
    RunFtp<std::vector<bool>>(
        [server, list, songs] {
            std::vector<bool> deleted;
            // Each song is deleted on its own; one failure does not stop the others.
            for (TSongObj* song : songs) deleted.push_back(server->DeleteSong(*list, *song, true));
            return deleted;
        },
        [this, list, rows](std::vector<bool> deleted) {
            bool any = false;
            for (std::size_t i = 0; i < deleted.size(); ++i)
                if (deleted[i]) {
                    // The row's link to its song is dropped before the deleted songs are purged
                    // from the list.
                    ForgetSongOfRow(rows[i]);
                    any = true;
                }
            // When nothing was deleted, the views and the players' state stay as they were.
            if (!any) return;
            TPlayListServer::PurgeDeletedSongs(*list);
            RenumberForPlayers();
            SetListsChanged(true);
            if (SelectedPlayList() == list) FillSongs(list);
        },
        TFtpWork::ChangesLists);
}

void TMainFrm::acMoveToExecute() {
    // Mode 0 moves the checked songs; acCopyToExecute passes 1 to copy them.
    TransferCheckedSongs(0);
}

void TMainFrm::acCopyToExecute() {
    TransferCheckedSongs(1);
}

void TMainFrm::TransferCheckedSongs(int mode) {
    if (Busy() || !fWorker) return;
    const std::vector<TSongObj*> songs = CheckedSongs();
    TServerListContext ctx{fServer.get(), fWorker.get(), fPrompter};
    // The dialog changes the lists with the window's worker; the refresh after it ends the hold.
    BeginListChanges();
    if (!ChooseTargetPlayList(this, ctx, fRootPlayList, songs, mode)) {
        EndListChanges();
        return;
    }
    SetListsChanged(true);
    const TPlayListObj* list = SelectedPlayList();
    // A refresh started from here needs no list work of its own: fListWork is already set, and its
    // end of work releases the hold.
    RefreshPlayLists(list ? list->Name : QString());
}

void TMainFrm::DropSongOnList(QTreeWidgetItem* listRow) {
    TPlayListObj* target = PlayListOfRow(listRow);
    TSongObj* song = lvSongList->currentItem() ? SongOfRow(lvSongList->currentItem()) : nullptr;
    // A drop always ends the drag, even when nothing is moved.
    fSongDragging = false;
    if (!target || !song || Busy()) return;
    const QString songName = song->Name;
    // Goes back to the list shown in the label and selects the dragged song again.
    auto reselect = [this, songName] {
        SelectPlayList(lblCurList->text(), 0, true,
                       [this, songName] { SelectSongByName(songName); });
    };
    // A drop on the song's own list moves nothing.
    if (song->ParentName == target->Name) {
        reselect();
        return;
    }
    const QString targetName = target->Name;
    TPlayListServer* server = fServer.get();
    RunFtp<bool>([server, target, song] { return server->MoveSongsTo(*target, {song}); },
                 [this, targetName, songName, reselect](bool moved) {
                     if (!moved) {
                         reselect();
                         return;
                     }
                     SetListsChanged(true);
                     // After a move, the target list is shown and the moved song selected in it.
                     RefreshPlayLists(targetName, [this, songName] { SelectSongByName(songName); });
                 },
                 TFtpWork::ChangesLists);
}

void TMainFrm::btnSettingsClick() {
    if (Busy() || !fWorker) return;
    // The settings dialog is modal and uses the window's server, worker and prompter; the lists
    // are refreshed after it closes.
    TUnitServerSettingFrm dialog(fOptions.settingsDir, *fServer, *fWorker, fPrompter, this);
    dialog.exec();
    RefreshPlayLists(QString());
}

} // namespace vyr
