#pragma once
// Pieces the settings dialog and the account editor share: painted buttons, check boxes and edit
// boxes made ready for a layout, and the list editor (list, entry boxes, Add, Modify, Delete).

#include "components/controls/Zeph_checkbox.h"
#include "components/controls/Zeph_edit.h"
#include "components/controls/Zeph_grbutton.h"
#include "components/controls/Zeph_listbox.h"
#include "server/windows/dialogs/ulistitems.h"

#include <QLabel>
#include <QWidget>
#include <functional>
#include <memory>

class QTabWidget;
class TOstrelPrompter;

TZeph_grbutton* MakeButton(QWidget* parent, const QString& caption, const QString& hint = {},
                           int width = 80);
TZeph_checkbox* MakeCheckBox(QWidget* parent, const QString& caption, const QString& hint = {});
// A free-text or, with number set, an integer box.
TZeph_edit* MakeEdit(QWidget* parent, bool number);
QLabel* MakeLabel(QWidget* parent, const QString& caption);

// Integer value of a number box, held inside the range of int.
int EditInt(const TZeph_edit* edit);
// The refusal of a number box whose number lies outside the range of the field it sets (a
// number beyond the 64-bit range too), naming that range; empty when it fits.
QString NumberRangeRefusal(const TZeph_edit* edit, int64_t lowest, int64_t highest);

// Shows every page's tab at once: no scroll arrows (a tab behind them is a page nobody finds),
// tabs with less padding than the style gives, and, should they still need more than the
// dialog's width, a least width of the tab control that widens the dialog.
void ShowAllTabs(QTabWidget* tabs);

// A list editor: a column list box over the items of one ";"-list field, one or two entry boxes
// and the buttons Add, Modify and Delete. Refusals are shown through the prompter.
class TListEditor : public QWidget {
public:
    struct TCaptions {
        TCaptions(QString list, QString name, QString value = {}, bool valueBrowse = false)
            : list(std::move(list)), name(std::move(name)), value(std::move(value)),
              valueBrowse(valueBrowse) {}
        QString list;
        QString name;
        QString value; // empty: items have no value box
        bool valueBrowse = false;
        bool valueSecret = false;
        QString addHint, modifyHint, deleteHint;
    };
    TListEditor(QWidget* parent, TListRules rules, TCaptions captions,
                std::shared_ptr<TOstrelPrompter> prompter);

    TZeph_listbox* List;
    TZeph_edit* NameEdit;
    TZeph_edit* ValueEdit = nullptr;
    TZeph_grbutton* BrowseButton = nullptr;
    TZeph_grbutton* AddButton;
    TZeph_grbutton* ModifyButton;
    TZeph_grbutton* DeleteButton;

    TListItems& Items() { return fItems; }
    void SetText(const QString& stored);
    QString Text() const { return fItems.Text(); }
    void ClearEntries();

    void ListClick();
    void AddClick();
    void ModifyClick();
    void DeleteClick();

    // The value box's "Browse"; the handler fills ValueEdit.
    std::function<void()> OnBrowse;
    // After a successful Add or Delete.
    std::function<void()> OnItemsChanged;

private:
    void Refill(int select);
    // Shows a refusal; true when the edit was done.
    bool Finish(TListEdit result, bool itemsChanged);
    TListItems fItems;
    std::shared_ptr<TOstrelPrompter> fPrompter;
};
