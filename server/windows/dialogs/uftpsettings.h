#pragma once
// The settings dialog: one page per tab, each filling its controls from the settings and writing
// them back over the dialog's table of controls; Apply checks everything first and then commits
// and saves once. The start-at-login entry and the domain alias list change at once.

#include "server/windows/dialogs/udialogwidgets.h"
#include "server/windows/dialogs/usettingslogic.h"

#include <QDialog>
#include <QGridLayout>
#include <QVBoxLayout>
#include <memory>
#include <vector>

class QHeaderView;
class QMenu;
class QTabWidget;
class TOstrelPrompter;
class TZeph_logfile;
class TZeph_registry;
class Tftpsettings;

// What the dialog uses of the main window.
struct TSettingsServices {
    std::shared_ptr<TOstrelPrompter> prompter;
    TZeph_logfile* logfile = nullptr;   // may be null
    TZeph_registry* registry = nullptr; // null: the dialog uses one of its own
    QString programFile;                // written into the start-at-login entry
};

// A tab: its table rows as controls, loaded from and saved into a settings record.
class TSettingsPageBase : public QWidget {
public:
    TSettingsPageBase(TSettingsPage page, Tftpsettings* dialog);
    TSettingsPage Page() const { return fPage; }
    virtual void Load(const TSettingsValues& values);
    virtual void Save(TSettingsValues& values) const;
    // The refusal of the first number box whose number its field cannot hold (box names it);
    // empty when every number fits.
    QString NumberRefusal(TZeph_edit*& box) const;
    // The box or check box of a table row, found by the row's field.
    TZeph_edit* Edit(const TSettingsField& field) const;
    TZeph_checkbox* Check(const TSettingsField& field) const;
    TZeph_grbutton* Browse(const TSettingsField& field) const;
    // Keeps the controls of a page without a list together at its top.
    void EndWithStretch() { fLayout->addStretch(1); }

protected:
    struct TBound {
        const TSettingsControl* row;
        TZeph_edit* edit = nullptr;
        TZeph_checkbox* check = nullptr;
        TZeph_grbutton* browse = nullptr;
    };
    const TBound* Find(const TSettingsField& field) const;
    void PlaceCheckBoxes(const std::vector<TZeph_checkbox*>& checks);
    // The width two check boxes side by side may take on a page of the designed dialog.
    static constexpr int CheckLineWidth = 540;
    TSettingsPage fPage;
    Tftpsettings* fDialog;
    QGridLayout* fRows;
    QGridLayout* fChecks;
    QVBoxLayout* fLayout;
    std::vector<TBound> fBound;
};

// A tab with one list editor over one list field.
class TListPage : public TSettingsPageBase {
public:
    TListPage(TSettingsPage page, Tftpsettings* dialog, QString TSettingsValues::*field,
              TListRules rules, TListEditor::TCaptions captions);
    TListEditor* Editor;
    // Items that others add to the stored list while the dialog is open are kept by Apply.
    bool KeepAddedMeanwhile = false;
    void Load(const TSettingsValues& values) override;
    void Save(TSettingsValues& values) const override;

private:
    QString TSettingsValues::*fField;
    QString fShown; // the stored list as the page showed it
};

class TGeneralPage : public TSettingsPageBase {
public:
    explicit TGeneralPage(Tftpsettings* dialog);
    TZeph_checkbox* StartupCheck;
};

class TDomainAliasPage : public TSettingsPageBase {
public:
    explicit TDomainAliasPage(Tftpsettings* dialog);
    void Load(const TSettingsValues& values) override;

    TZeph_listbox* List;
    QHeaderView* Header;
    TZeph_edit* HostEdit;
    TZeph_edit* RootEdit;
    TZeph_grbutton *BrowseButton, *AddButton, *ModifyButton, *DeleteButton;
    QMenu* Menu;

    void updatedomainaliaslist();
    void ListClick();
    void AddClick();
    void ModifyClick();
    void DeleteClick();
    void ResetStatisticsClick();
    void BrowseClick();

private:
    void Done();
};

class Tftpsettings : public QDialog {
public:
    explicit Tftpsettings(TSettingsServices services, QWidget* parent = nullptr);
    ~Tftpsettings() override;

    QTabWidget* PageControl;
    TZeph_grbutton *ApplyButton, *ViewLogButton, *CancelButton;
    TSettingsPageBase* Page(TSettingsPage page) const { return fPages[int(page)]; }
    TGeneralPage* General() const;
    TListPage* ListPage(TSettingsPage page) const;
    TListPage* AnonymousPage() const { return ListPage(TSettingsPage::Anonymous); }
    TDomainAliasPage* DomainAliases() const;

    void FormShow();
    void ApplyClick();
    void ViewLogFileClick();
    void StartupClick();
    void updatedomainaliaslist();

    // Pickers of the pages.
    void PickFolder(TZeph_edit* box, const QString& title);
    void PickLogFile(TZeph_edit* box);
    void PickCertificate(TZeph_edit* box);
    TOstrelPrompter& Prompter() const { return *fServices.prompter; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    TSettingsServices fServices;
    std::unique_ptr<TZeph_registry> fOwnRegistry;
    std::vector<TSettingsPageBase*> fPages;
};
