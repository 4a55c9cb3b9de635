/*
 * Runs the target play-list dialog. Prepare fills the rows from the root's lists and keeps the
 * songs and mode; the buttons then add, rename or delete lists on the server, or move the songs
 * into the selected list. Every server call goes through Run, which hands the job to the worker,
 * disables the whole dialog and sets fBusy until the result comes back. While fBusy is set, reject
 * is refused, so rows and objects captured by a job stay alive. Each button mirrors its QAction's
 * enabled state, and acEditListUpdate enables edit, delete and OK only while a row is selected.
 */
#include "playlist/windows/UnitServerList.h"

#include "playlist/windows/PlayListViews.h"
#include "playlist/windows/Skin.h"
#include "playlist/windows/UnitUserInput.h"

#include <QAction>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vyr {

TfrmServerList::TfrmServerList(TServerListContext ctx, QWidget* parent)
    : QDialog(parent), fCtx(std::move(ctx)) {
    setObjectName(QStringLiteral("frmServerList"));
    setWindowTitle(QStringLiteral("Play List"));
    // Fixed client size of 446 by 546 pixels.
    UseFixedDialogBorder(this, QSize(446, 546));
    auto* layout = new QHBoxLayout(this);
    lvPlayList = new QTreeWidget(this);
    lvPlayList->setObjectName(QStringLiteral("lvPlayList"));
    SetUpPlayListColumns(lvPlayList);
    layout->addWidget(lvPlayList, 1);

    auto* buttons = new QVBoxLayout;
    auto button = [this, buttons](const char* text, const char* name) {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        b->setObjectName(QString::fromLatin1(name));
        // None of these buttons becomes the default on focus, so Enter does not press them.
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    btnListAdd = button("Add List...", "btnListAdd");
    btnListEdit = button("Edit List...", "btnListEdit");
    btnListDelete = button("Delete List", "btnListDelete");
    buttons->addStretch();
    btnOK = button("OK", "btnOK");
    btnCancel = button("Cancel", "btnCancel");
    layout->addLayout(buttons);

    acEditList = new QAction(QStringLiteral("Edit List..."), this);
    acDeleteList = new QAction(QStringLiteral("Delete List"), this);
    acOK = new QAction(QStringLiteral("OK"), this);
    connect(acEditList, &QAction::triggered, this, [this] { acEditListExecute(); });
    connect(acDeleteList, &QAction::triggered, this, [this] { acDeleteListExecute(); });
    connect(acOK, &QAction::triggered, this, [this] { acOKExecute(); });
    // Each button follows its action: its enabled state copies the action's on every change, and a
    // click triggers the action only while it is enabled.
    const std::pair<QPushButton*, QAction*> bound[] = {
        {btnListEdit, acEditList}, {btnListDelete, acDeleteList}, {btnOK, acOK}};
    for (const auto& [b, a] : bound) {
        connect(a, &QAction::changed, b, [b = b, a = a] { b->setEnabled(a->isEnabled()); });
        connect(b, &QPushButton::clicked, a, [a = a] {
            if (a->isEnabled()) a->trigger();
        });
    }
    connect(btnListAdd, &QPushButton::clicked, this, [this] { btnListAddClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(lvPlayList, &QTreeWidget::itemSelectionChanged, this, [this] { acEditListUpdate(); });
    // A double-click acts as OK, but only while a row is selected.
    connect(lvPlayList, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (acOK->isEnabled()) acOKExecute();
    });
    // No row is selected yet, so edit, delete and OK start disabled.
    acEditListUpdate();
}

// Resets the changed flag and the rows for a fresh showing. root's lists are only borrowed, so
// they must outlive the dialog.
void TfrmServerList::Prepare(TPlayListObj& root, std::vector<TSongObj*> songs, int mode) {
    fListsChanged = false;
    fMode = mode;
    fSongs = std::move(songs);
    lvPlayList->clear();
    for (const auto& list : root.PlayList) AddPlayListRow(lvPlayList, list.get());
    acEditListUpdate();
}

// Both a server and a worker are needed, and no job may be running, so at most one operation runs
// at a time.
bool TfrmServerList::CanRunFtp() const {
    // Each operation logs in again when the server has ended the session.
    return fCtx.server && fCtx.worker && !fBusy;
}

TPlayListObj* TfrmServerList::SelectedList() const {
    const auto rows = lvPlayList->selectedItems();
    // With several rows selected the first counts; with none the result is null.
    return rows.isEmpty() ? nullptr : PlayListOfRow(rows.first());
}

// done receives the job's result after the dialog is enabled again. The action states are then
// recomputed because the rows may have changed.
template <class R> void TfrmServerList::Run(std::function<R()> job, std::function<void(R)> done) {
    fBusy = true;
    setEnabled(false);
    fCtx.worker->Run<R>(this, std::move(job), [this, done = std::move(done)](R result) {
        fBusy = false;
        setEnabled(true);
        done(std::move(result));
        acEditListUpdate();
    });
}

void TfrmServerList::reject() {
    if (!fBusy) QDialog::reject();
}

void TfrmServerList::acEditListUpdate() {
    const bool selected = SelectedList() != nullptr;
    acEditList->setEnabled(selected);
    acDeleteList->setEnabled(selected);
    acOK->setEnabled(selected);
}

void TfrmServerList::acOKExecute() {
    TPlayListObj* target = SelectedList();
    if (fMode != 0 || !target || !CanRunFtp()) return;
    TPlayListServer* server = fCtx.server;
    // The job captures its own copy of the song pointers, not fSongs.
    const std::vector<TSongObj*> songs = fSongs;
    // The move's result does not matter here: the main window lists everything again.
    Run<bool>([server, target, songs] { return server->MoveSongsTo(*target, songs); },
              [this](bool) { accept(); });
}

void TfrmServerList::acEditListExecute() {
    TPlayListObj* list = SelectedList();
    if (!list || !CanRunFtp()) return;
    // row is captured for done. It cannot be deleted in between, nor the dialog closed, because
    // Run disables the dialog and reject waits for fBusy.
    QTreeWidgetItem* row = lvPlayList->selectedItems().first();
    const QString name = row->text(1);
    const QStringList names = RowNames(lvPlayList);
    TPlayListServer* server = fCtx.server;
    Run<bool>([server, list, name, names] { return server->RenamePlayList(*list, name, names); },
              [this, row, list](bool ok) {
                  if (!ok) return;
                  fListsChanged = true;
                  // On success the row shows the name as the object holds it after RenamePlayList.
                  row->setText(1, list->Name);
              });
}

void TfrmServerList::acDeleteListExecute() {
    TPlayListObj* list = SelectedList();
    if (!list || !CanRunFtp()) return;
    QTreeWidgetItem* row = lvPlayList->selectedItems().first();
    TPlayListServer* server = fCtx.server;
    Run<bool>([server, list] { return server->DeletePlayList(*list); },
              [this, row](bool ok) {
                  if (!ok) return;
                  fListsChanged = true;
                  // The object stays the main window's; only the row goes, so that the songs
                  // cannot be moved into a list that is gone.
                  delete row;
              });
}

void TfrmServerList::btnListAddClick() {
    if (!CanRunFtp()) return;
    const QStringList names = RowNames(lvPlayList);
    QString name = MakeUniqueListName(QStringLiteral("New Play List"), names);
    // A cancelled prompt changes nothing. After OK the changed flag is set first, and an empty
    // name then stops before anything is created.
    if (!fCtx.prompter->InputName(QStringLiteral("Add play list"),
                                  QStringLiteral("Please enter name"), name, imAdd, names))
        return;
    fListsChanged = true;
    if (name.isEmpty()) return;
    // The new list is created at once so that it can be the target of the move.
    auto list = std::make_unique<TPlayListObj>();
    list->Name = name;
    // Seq follows the row count: with 3 rows the new list gets 4.
    list->Seq = lvPlayList->topLevelItemCount() + 1;
    TPlayListObj* created = list.get();
    // fAdded owns the object, so the pointer in the job and in any new row stays valid while the
    // dialog lives, whether or not the server call succeeds.
    fAdded.push_back(std::move(list));
    TPlayListServer* server = fCtx.server;
    Run<bool>([server, created] { return server->CreateOnServer(*created); },
              [this, created](bool ok) {
                  // Only a successful create gets a row. It is made current, so OK moves the songs
                  // into it.
                  if (!ok) return;
                  QTreeWidgetItem* row = AddPlayListRow(lvPlayList, created);
                  lvPlayList->setCurrentItem(row);
              });
}

// The dialog lives on the stack and runs modally. The result is true after Cancel too when a list
// was added, renamed or deleted.
bool ChooseTargetPlayList(QWidget* parent, TServerListContext ctx, TPlayListObj& root,
                          std::vector<TSongObj*> songs, int mode) {
    TfrmServerList dialog(std::move(ctx), parent);
    dialog.Prepare(root, std::move(songs), mode);
    const bool ok = dialog.exec() == QDialog::Accepted;
    return ok || dialog.ListsChanged();
}

} // namespace vyr
