/*
 * Provides small factories for dialog buttons, check boxes, edit boxes and plain-text labels,
 * number helpers for edit boxes, a tab style, and TListEditor. TListEditor pairs a list with a
 * name field, an optional value field, and Add, Modify and Delete buttons. Its items live in
 * fItems, which applies the list's rules and supplies the display lines. Each button asks fItems
 * for the edit, refills the list box on success and hands the outcome to Finish, which shows a
 * refusal through the prompter or clears the fields and calls OnItemsChanged.
 */
#include "server/windows/dialogs/udialogwidgets.h"

#include "server/windows/dialogs/uprompter.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QProxyStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <limits>

// Every button is 22 pixels high at the given width; a hint also switches on the control's own
// hint display.
TZeph_grbutton* MakeButton(QWidget* parent, const QString& caption, const QString& hint,
                           int width) {
    auto* b = new TZeph_grbutton(parent);
    b->SetCaption(caption);
    b->setFixedSize(width, 22);
    if (!hint.isEmpty()) {
        b->setToolTip(hint);
        b->SetShowHint(true);
    }
    return b;
}

TZeph_checkbox* MakeCheckBox(QWidget* parent, const QString& caption, const QString& hint) {
    auto* c = new TZeph_checkbox(parent);
    c->SetCaption(caption);
    c->SetWordwrap(false);
    // The mark and its gap come before the caption, and a few pixels of air after it.
    const int mark = CheckBoxCaptionBand(0, 18, c->CheckHeight(), taLeftJustify).Left;
    // The minimum width is caption advance + mark + 4, at the fixed height 18: a caption 60 pixels
    // wide with a band starting at 20 needs 84 pixels.
    c->setMinimumSize(QFontMetrics(c->Font().ToQFont()).horizontalAdvance(caption) + mark + 4, 18);
    c->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (!hint.isEmpty()) c->setToolTip(hint);
    return c;
}

TZeph_edit* MakeEdit(QWidget* parent, bool number) {
    auto* e = new TZeph_edit(parent);
    e->SetEditMode(number ? mNumEdit : mTextEdit);
    e->setMinimumHeight(21);
    return e;
}

QLabel* MakeLabel(QWidget* parent, const QString& caption) {
    auto* l = new QLabel(caption, parent);
    // Plain text, so markup characters in a caption show as written.
    l->setTextFormat(Qt::PlainText);
    return l;
}

int EditInt(const TZeph_edit* edit) {
    // asInteger is 64-bit and is clamped to int: 5000000000 gives INT_MAX, and -5000000000 gives
    // INT_MIN.
    return int(std::clamp<int64_t>(edit->asInteger(), INT_MIN, INT_MAX));
}

// Empty when the value lies in range. Otherwise the message repeats the trimmed text: with bounds
// 0 and 65535, "70000" gives "70000 is out of range: enter a number from 0 to 65535."
QString NumberRangeRefusal(const TZeph_edit* edit, int64_t lowest, int64_t highest) {
    const int64_t value = edit->asInteger();
    bool fits = value >= lowest && value <= highest;
    // The box reads a longer number as the 64-bit limit it goes beyond.
    if (fits && (value == std::numeric_limits<int64_t>::max() ||
                 value == std::numeric_limits<int64_t>::min()))
        edit->text().trimmed().toLongLong(&fits);
    if (fits) return {};
    return edit->text().trimmed() + QStringLiteral(" is out of range: enter a number from ") +
           QString::number(lowest) + QStringLiteral(" to ") + QString::number(highest) +
           QLatin1Char('.');
}

namespace {

// The application's style, with less padding on each side of a tab's caption.
class TTightTabStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        const int value = QProxyStyle::pixelMetric(metric, option, widget);
        // Only the horizontal tab padding changes, capped at 10 pixels; a smaller value from the
        // base style is kept.
        return metric == PM_TabBarTabHSpace ? std::min(value, 10) : value;
    }
};

} // namespace

void ShowAllTabs(QTabWidget* tabs) {
    QTabBar* bar = tabs->tabBar();
    // The tab control's child made after its tab bar: freed after the bar that uses it.
    auto* style = new TTightTabStyle;
    style->setParent(tabs);
    bar->setStyle(style);
    // With no scroll buttons, no elision and no stretching, the bar gives every tab its full
    // caption width.
    tabs->setUsesScrollButtons(false);
    bar->setElideMode(Qt::ElideNone);
    bar->setExpanding(false);
}

// The list spans the top rows and takes all extra height. The value row, and its Browse button,
// exist only when the captions ask for them. ValueEdit is therefore checked against null wherever
// it is used.
TListEditor::TListEditor(QWidget* parent, TListRules rules, TCaptions captions,
                         std::shared_ptr<TOstrelPrompter> prompter)
    : QWidget(parent), fItems(std::move(rules)), fPrompter(std::move(prompter)) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(MakeLabel(this, captions.list), 0, 0, 1, 3);
    List = new TZeph_listbox(this);
    List->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid->addWidget(List, 1, 0, 1, 3);
    grid->setRowStretch(1, 1);
    int row = 2;
    grid->addWidget(MakeLabel(this, captions.name), row, 0);
    NameEdit = MakeEdit(this, false);
    grid->addWidget(NameEdit, row++, 1, 1, 2);
    if (!captions.value.isEmpty()) {
        grid->addWidget(MakeLabel(this, captions.value), row, 0);
        ValueEdit = MakeEdit(this, false);
        if (captions.valueSecret) ValueEdit->setEchoMode(QLineEdit::Password);
        grid->addWidget(ValueEdit, row, 1, 1, captions.valueBrowse ? 1 : 2);
        if (captions.valueBrowse) {
            BrowseButton = MakeButton(this, QStringLiteral("Browse"));
            grid->addWidget(BrowseButton, row, 2);
            BrowseButton->OnClick = [this](QObject*) {
                if (OnBrowse) OnBrowse();
            };
        }
        ++row;
    }
    auto* buttons = new QHBoxLayout;
    AddButton = MakeButton(this, QStringLiteral("Add"), captions.addHint);
    ModifyButton = MakeButton(this, QStringLiteral("Modify"), captions.modifyHint);
    DeleteButton = MakeButton(this, QStringLiteral("Delete"), captions.deleteHint);
    buttons->addWidget(AddButton);
    buttons->addWidget(ModifyButton);
    buttons->addWidget(DeleteButton);
    buttons->addStretch(1);
    grid->addLayout(buttons, row, 0, 1, 3);
    grid->setColumnStretch(1, 1);

    List->OnClick = [this](TZeph_listbox*) { ListClick(); };
    AddButton->OnClick = [this](QObject*) { AddClick(); };
    ModifyButton->OnClick = [this](QObject*) { ModifyClick(); };
    DeleteButton->OnClick = [this](QObject*) { DeleteClick(); };
}

void TListEditor::SetText(const QString& stored) {
    fItems.SetText(stored);
    Refill(-1);
}

void TListEditor::ClearEntries() {
    NameEdit->clear();
    if (ValueEdit != nullptr) ValueEdit->clear();
}

// A select of -1 or one past the end leaves the selection as SetLines leaves it.
void TListEditor::Refill(int select) {
    List->SetLines(fItems.DisplayLines());
    if (select >= 0 && select < List->Count()) List->SetItemIndex(select);
}

// fItems hears of every click, even with no row selected (-1). The fields change only for a real
// row.
void TListEditor::ListClick() {
    QString name, value;
    fItems.Click(List->ItemIndex(), name, value);
    if (List->ItemIndex() < 0) return;
    NameEdit->setText(name);
    if (ValueEdit != nullptr) ValueEdit->setText(value);
    NameEdit->setFocus();
}

// True only for Done. A refusal is shown through the prompter if one was given; any other result
// returns false silently and leaves the fields as typed.
bool TListEditor::Finish(TListEdit result, bool itemsChanged) {
    if (result == TListEdit::Refused) {
        if (fPrompter) fPrompter->Error(fItems.Refusal());
        return false;
    }
    if (result != TListEdit::Done) return false;
    ClearEntries();
    if (itemsChanged && OnItemsChanged) OnItemsChanged();
    return true;
}

void TListEditor::AddClick() {
    const TListEdit r =
        fItems.Add(NameEdit->text(), ValueEdit != nullptr ? ValueEdit->text() : QString());
    // After a successful addition the last row is selected.
    if (r == TListEdit::Done) Refill(fItems.Count() - 1);
    Finish(r, true);
}

void TListEditor::ModifyClick() {
    const int selected = List->ItemIndex();
    const TListEdit r = fItems.Modify(selected, NameEdit->text(),
                                      ValueEdit != nullptr ? ValueEdit->text() : QString());
    if (r == TListEdit::Done) Refill(selected);
    // A modification passes false, so OnItemsChanged is not called for it.
    Finish(r, false);
}

void TListEditor::DeleteClick() {
    QList<int> selected;
    // The rows of all selected items, the current index and the typed name go to fItems.Delete,
    // which decides what is removed.
    for (const QModelIndex& index : List->selectionModel()->selectedRows()) selected << index.row();
    const TListEdit r = fItems.Delete(selected, List->ItemIndex(), NameEdit->text());
    if (r == TListEdit::Done) Refill(-1);
    Finish(r, true);
}
