#pragma once
// The account editor: a modal dialog over a copy of one member account. The caller fills `data`,
// shows the dialog and stores `data` only when `execute` is true; the editor never touches the
// account store.

#include "server/uusers.h"
#include "server/windows/dialogs/udialogwidgets.h"

#include <QDialog>
#include <array>
#include <memory>

class QTabWidget;
class TOstrelPrompter;

class Tftpclienteditor : public QDialog {
public:
    // folder: the data folder holding "ClientEditor.ini".
    Tftpclienteditor(std::shared_ptr<TOstrelPrompter> prompter, QString folder,
                     QWidget* parent = nullptr);
    ~Tftpclienteditor() override;

    bool execute = false;
    TFtpUserData data;

    // The seven rights with a check box, in the order of their captions.
    static constexpr int RightCount = 7;
    static const std::array<bool TFtpAllos::*, RightCount> Rights;

    QTabWidget* PageControl;
    TZeph_edit *UserEdit, *PassEdit, *HomeEdit, *DownloadEdit, *UploadEdit, *DiskEdit;
    TZeph_grbutton *GenerateButton, *HomeBrowseButton, *ApplyButton, *CancelButton;
    std::array<TZeph_checkbox*, RightCount> HomeChecks{};
    std::array<TZeph_checkbox*, RightCount> VirtualChecks{};
    QLabel* VirtualCaption;
    TListEditor* VirtualDirs;
    TListEditor* Extensions;
    TZeph_checkbox* AllowListedCheck;

    void FormShow();
    void FormActivate();
    void ApplyClick();
    void GenerateClick();
    void HomeBrowseClick();
    void VirtualBrowseClick();

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    std::shared_ptr<TOstrelPrompter> fPrompter;
    QString fFolder;
    TMemberEdit fEdit = TMemberEdit::Change;
};
