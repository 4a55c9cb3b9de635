#pragma once
// The target play-list dialog: the user picks the list that the checked songs move into.

#include "playlist/model/PlayListClass.h"
#include "playlist/model/PlayListWorker.h"
#include "playlist/windows/WindowPrompter.h"

#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QPushButton;
class QTreeWidget;

namespace vyr {

// What the dialog borrows from the main window.
struct TServerListContext {
    TPlayListServer* server = nullptr;
    TFtpWorker* worker = nullptr;
    std::shared_ptr<TWindowPrompter> prompter;
};

class TfrmServerList : public QDialog {
public:
    TfrmServerList(TServerListContext ctx, QWidget* parent = nullptr);

    // Rows for the lists of root (borrowed), the songs to move and the mode (0 move, 1 copy).
    void Prepare(TPlayListObj& root, std::vector<TSongObj*> songs, int mode);
    bool ListsChanged() const { return fListsChanged; }
    // An operation runs on the worker.
    bool Busy() const { return fBusy; }

    QTreeWidget* lvPlayList;
    QPushButton *btnListAdd, *btnListEdit, *btnListDelete, *btnOK, *btnCancel;
    QAction *acEditList, *acDeleteList, *acOK;

    void btnListAddClick();
    void acEditListExecute();
    void acDeleteListExecute();
    void acEditListUpdate();
    void acOKExecute();
    // Not while an operation runs: it uses the dialog's rows and objects.
    void reject() override;

private:
    bool CanRunFtp() const;
    TPlayListObj* SelectedList() const;
    template <class R> void Run(std::function<R()> job, std::function<void(R)> done);

    TServerListContext fCtx;
    int fMode = 0;
    bool fListsChanged = false;
    bool fBusy = false;
    std::vector<TSongObj*> fSongs;
    // Lists added here; they live as long as the dialog (the main window lists them again).
    std::vector<std::unique_ptr<TPlayListObj>> fAdded;
};

// Shows the dialog; true when it closed with OK or when lists were changed in it.
bool ChooseTargetPlayList(QWidget* parent, TServerListContext ctx, TPlayListObj& root,
                          std::vector<TSongObj*> songs, int mode);

} // namespace vyr
