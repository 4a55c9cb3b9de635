/*
 * Builds the server settings dialog from a table of settings controls and moves values between its
 * pages and the shared Settings. Each page takes the rows of SettingsControls() that belong to it,
 * makes a check box or an edit box for each and records it in fBound; Load, Save and NumberRefusal
 * walk fBound and dispatch on the member pointer's type. TListPage adds a list editor bound to one
 * ";"-list field, TGeneralPage a start-at-login box, and TDomainAliasPage a list whose buttons
 * call the domain alias functions directly. Tftpsettings creates the pages in TSettingsPage order,
 * restores placement and tab from FtpSettings.LST, loads every page under Settings.lock when
 * shown, and on Apply refuses out-of-range numbers before ApplySettings saves every page.
 */
#include "server/windows/dialogs/uftpsettings.h"

#include "components/Zeph_logfile.h"
#include "components/Zeph_registry.h"
#include "platform/inifile.h"
#include "server/host/uhostlogic.h"
#include "server/uclock.h"
#include "server/udomainalias.h"
#include "server/windows/dialogs/uplacement.h"
#include "server/windows/dialogs/uprompter.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QVBoxLayout>
#include <climits>

namespace {

const QString WindowSection = QStringLiteral("window");

QString SettingsFile() {
    return GetMainPath() + QStringLiteral("FtpSettings.LST");
}

// A settings field is a variant of member pointers into TSettingsValues; the alternative held
// decides the control: QString gives a text box, bool a check box, and an int field is neither and
// gets a number box.
bool IsText(const TSettingsField& f) {
    return std::holds_alternative<QString TSettingsValues::*>(f);
}

bool IsCheck(const TSettingsField& f) {
    return std::holds_alternative<bool TSettingsValues::*>(f);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Pages

TSettingsPageBase::TSettingsPageBase(TSettingsPage page, Tftpsettings* dialog)
    : QWidget(nullptr), fPage(page), fDialog(dialog) {
    // Tight margins and spacing keep every page inside the dialog's designed size.
    fLayout = new QVBoxLayout(this);
    fLayout->setContentsMargins(6, 6, 6, 6);
    fLayout->setSpacing(4);
    fRows = new QGridLayout;
    fRows->setVerticalSpacing(3);
    fChecks = new QGridLayout;
    fChecks->setVerticalSpacing(2);
    fLayout->addLayout(fRows);
    fLayout->addLayout(fChecks);
    // The page's rows in table order, which is the order in which they are laid out.
    std::vector<const TSettingsControl*> rows;
    for (const TSettingsControl& row : SettingsControls())
        if (row.page == page) rows.push_back(&row);
    std::vector<TZeph_checkbox*> checks;
    // Turns true at the first row that is not a check box; check boxes before it lead the page in
    // full-width rows, later ones go to the check box grid.
    bool boxesSeen = false;
    // A widget made for one row that serves as the caption of the next row, which has no caption
    // of its own.
    QWidget* pendingCaption = nullptr;
    for (size_t i = 0; i < rows.size(); ++i) {
        const TSettingsControl& row = *rows[i];
        TBound b{&row};
        const QString caption = QString::fromUtf8(row.caption);
        // Example: "Log to File" followed by the file's name row, whose caption is empty: the
        // check box stands in as that row's label instead of being placed on its own.
        const bool captionlessNext =
            i + 1 < rows.size() && !IsCheck(rows[i + 1]->field) && *rows[i + 1]->caption == 0;
        if (IsCheck(row.field)) {
            b.check = MakeCheckBox(this, caption, QString::fromUtf8(row.hint));
            fBound.push_back(b);
            if (captionlessNext) {
                // It switches the box that follows it ("Log to File" and the file's name).
                pendingCaption = b.check;
            } else if (!boxesSeen) {
                // A page's leading check box switches what the page holds: it comes first.
                fRows->addWidget(b.check, fRows->rowCount(), 0, 1, 3);
            } else {
                checks.push_back(b.check);
            }
            continue;
        }
        boxesSeen = true;
        const int r = fRows->rowCount();
        QWidget* label = pendingCaption;
        if (label == nullptr) label = MakeLabel(this, caption);
        pendingCaption = nullptr;
        // An int field gives a number box, narrowed to 90 pixels on the next line.
        b.edit = MakeEdit(this, !IsText(row.field));
        if (!IsText(row.field)) b.edit->setMaximumWidth(90);
        QLabel* suffix =
            *row.suffix != 0 ? MakeLabel(this, QString::fromUtf8(row.suffix)) : nullptr;
        if (suffix != nullptr && captionlessNext) {
            // A sentence with several boxes goes on in the next line, which has no caption of
            // its own: the text after this box begins it.
            pendingCaption = suffix;
            suffix = nullptr;
        }
        // Row r is left empty: the previous row's box is moved out of the grid into a horizontal
        // layout that also takes this row's caption, box and suffix, and that layout goes into row
        // r - 1, columns 1 and 2. Example: "Timeout, Idle: [box]" then ", Transfer: [box]" read as
        // one line.
        if (caption.startsWith(QLatin1Char(',')) && r > 0) {
            // The sentence goes on in the row above (", Transfer:" after "Timeout, Idle:"),
            // right after that row's box, whatever the width of the columns.
            auto* rest = new QHBoxLayout;
            if (!fBound.empty() && fBound.back().edit != nullptr) {
                fRows->removeWidget(fBound.back().edit);
                rest->addWidget(fBound.back().edit);
            }
            rest->addWidget(label);
            rest->addWidget(b.edit);
            if (suffix != nullptr) rest->addWidget(suffix);
            rest->addStretch(1);
            fRows->addLayout(rest, r - 1, 1, 1, 2);
            fBound.push_back(b);
            continue;
        }
        fRows->addWidget(label, r, 0);
        // A text box with nothing after it takes the rest of its line.
        const bool wide = IsText(row.field) && suffix == nullptr &&
                          (row.extra == TControlExtra::None || row.extra == TControlExtra::Secret);
        fRows->addWidget(b.edit, r, 1, 1, wide ? 2 : 1);
        switch (row.extra) {
        // A hidden row stays in fBound, so its value is still loaded and saved.
        case TControlExtra::Hidden:
            label->hide();
            b.edit->hide();
            break;
        case TControlExtra::Secret:
            b.edit->setEchoMode(QLineEdit::Password);
            break;
        case TControlExtra::FolderBrowse:
        case TControlExtra::Certificate:
        case TControlExtra::LogFilePick: {
            b.browse = MakeButton(this, row.extra == TControlExtra::LogFilePick
                                            ? QStringLiteral("...")
                                            : QStringLiteral("Browse"));
            fRows->addWidget(b.browse, r, 2);
            // Copies for the lambda; b itself is a local that is copied into fBound.
            TZeph_edit* box = b.edit;
            const TControlExtra extra = row.extra;
            b.browse->OnClick = [this, box, extra](QObject*) {
                if (extra == TControlExtra::LogFilePick)
                    fDialog->PickLogFile(box);
                else if (extra == TControlExtra::Certificate)
                    fDialog->PickCertificate(box);
                else
                    fDialog->PickFolder(box, QStringLiteral("Select anonymous home directory"));
            };
            break;
        }
        case TControlExtra::NoteBelow:
            // The note goes one row lower across columns 1 and 2; the next row then starts below
            // it, since rowCount() has grown.
            if (suffix != nullptr) fRows->addWidget(suffix, r + 1, 1, 1, 2);
            suffix = nullptr;
            break;
        case TControlExtra::None:
            break;
        }
        if (suffix != nullptr) fRows->addWidget(suffix, r, 2);
        fBound.push_back(b);
    }
    fRows->setColumnStretch(1, 1);
    PlaceCheckBoxes(checks);
}

void TSettingsPageBase::PlaceCheckBoxes(const std::vector<TZeph_checkbox*>& checks) {
    // Two to a line, unless the longest captions then need more than the dialog's width.
    int widest[2] = {0, 0};
    for (size_t i = 0; i < checks.size(); ++i)
        widest[i % 2] = qMax(widest[i % 2], checks[i]->minimumWidth());
    const int columns = widest[0] + widest[1] + 24 <= CheckLineWidth ? 2 : 1;
    for (size_t i = 0; i < checks.size(); ++i)
        fChecks->addWidget(checks[i], int(i) / columns, int(i) % columns);
}

void TSettingsPageBase::Load(const TSettingsValues& values) {
    for (const TBound& b : fBound) {
        std::visit(
            [&](auto field) {
                using T = std::remove_cvref_t<decltype(values.*field)>;
                if constexpr (std::is_same_v<T, bool>)
                    b.check->SetChecked(values.*field);
                else if constexpr (std::is_same_v<T, int>)
                    b.edit->asInteger(values.*field);
                else
                    b.edit->setText(values.*field);
            },
            b.row->field);
    }
}

void TSettingsPageBase::Save(TSettingsValues& values) const {
    for (const TBound& b : fBound) {
        std::visit(
            [&](auto field) {
                using T = std::remove_cvref_t<decltype(values.*field)>;
                if constexpr (std::is_same_v<T, bool>)
                    values.*field = b.check->Checked();
                else if constexpr (std::is_same_v<T, int>)
                    values.*field = EditInt(b.edit);
                else
                    values.*field = b.edit->text();
            },
            b.row->field);
    }
}

// Checks int fields only, each against the range of int; the first box that fails is handed back
// through `box`, which is left untouched when all fit.
QString TSettingsPageBase::NumberRefusal(TZeph_edit*& box) const {
    for (const TBound& b : fBound) {
        if (!std::holds_alternative<int TSettingsValues::*>(b.row->field)) continue;
        const QString refusal = NumberRangeRefusal(b.edit, INT_MIN, INT_MAX);
        if (!refusal.isEmpty()) {
            box = b.edit;
            return refusal;
        }
    }
    return {};
}

const TSettingsPageBase::TBound* TSettingsPageBase::Find(const TSettingsField& field) const {
    // Linear search comparing whole variants; the first match wins, and a field not on this page
    // gives nullptr, and so do Edit, Check and Browse.
    for (const TBound& b : fBound)
        if (b.row->field == field) return &b;
    return nullptr;
}

TZeph_edit* TSettingsPageBase::Edit(const TSettingsField& field) const {
    const TBound* b = Find(field);
    return b != nullptr ? b->edit : nullptr;
}

TZeph_checkbox* TSettingsPageBase::Check(const TSettingsField& field) const {
    const TBound* b = Find(field);
    return b != nullptr ? b->check : nullptr;
}

TZeph_grbutton* TSettingsPageBase::Browse(const TSettingsField& field) const {
    const TBound* b = Find(field);
    return b != nullptr ? b->browse : nullptr;
}

TListPage::TListPage(TSettingsPage page, Tftpsettings* dialog, QString TSettingsValues::*field,
                     TListRules rules, TListEditor::TCaptions captions)
    : TSettingsPageBase(page, dialog), fField(field) {
    // The editor gets a shared_ptr with a deleter that does nothing: it does not own the dialog's
    // prompter, which must outlive the editor.
    Editor = new TListEditor(
        this, std::move(rules), std::move(captions),
        std::shared_ptr<TOstrelPrompter>(&dialog->Prompter(), [](TOstrelPrompter*) {}));
    // The list editor sits above the page's own rows and check boxes.
    fLayout->insertWidget(0, Editor, 1);
}

void TListPage::Load(const TSettingsValues& values) {
    TSettingsPageBase::Load(values);
    // The text as loaded, kept so that Save can tell which items were added to the field after
    // this point.
    fShown = values.*fField;
    Editor->SetText(fShown);
    Editor->ClearEntries();
}

void TListPage::Save(TSettingsValues& values) const {
    TSettingsPageBase::Save(values);
    // For KeepAddedMeanwhile pages the saved text is built from the text shown at Load, the
    // field's value in `values` at Save time and the edited text; other pages store the edited
    // text as it stands.
    values.*fField = KeepAddedMeanwhile
                         ? KeepItemsAddedMeanwhile(fShown, values.*fField, Editor->Text())
                         : Editor->Text();
}

TGeneralPage::TGeneralPage(Tftpsettings* dialog)
    : TSettingsPageBase(TSettingsPage::General, dialog) {
    StartupCheck =
        MakeCheckBox(this, QStringLiteral("Start in Windows Startup"),
                     QStringLiteral("Launch ftp server automatically on windows startup"));
    // The start-at-login box leads the check boxes; it is no settings field.
    auto* checks = new QGridLayout;
    checks->addWidget(StartupCheck, 0, 0);
    // Index 1 places the box between fRows (index 0) and fChecks.
    fLayout->insertLayout(1, checks);
    // StartupCheck is bound to no settings field, so Load and Save never touch it; only
    // StartupClick acts on it.
    StartupCheck->OnClick = [dialog](QObject*, bool) { dialog->StartupClick(); };
}

TDomainAliasPage::TDomainAliasPage(Tftpsettings* dialog)
    : TSettingsPageBase(TSettingsPage::DomainAliases, dialog) {
    // The model only carries the five header captions; the list's rows come from
    // ListDomainAliases.
    auto* model = new QStandardItemModel(0, 5, this);
    const char* const captions[5] = {"Host name", "Root Directory", "24h", "Week", "Month"};
    const int widths[5] = {120, 200, 50, 50, 50};
    for (int i = 0; i < 5; ++i)
        model->setHorizontalHeaderItem(i, new QStandardItem(QString::fromLatin1(captions[i])));
    Header = new QHeaderView(Qt::Horizontal, this);
    Header->setModel(model);
    Header->setStretchLastSection(false);
    Header->setFixedHeight(QFontMetrics(Header->font()).height() + 8);
    for (int i = 0; i < 5; ++i) Header->resizeSection(i, widths[i]);
    List = new TZeph_listbox(this);
    // The list takes its columns from the header, and the sectionResized connection keeps them in
    // step when the user drags a section.
    List->FormatColumns(Header);
    connect(Header, &QHeaderView::sectionResized, this,
            [this](int section, int, int size) { List->SetColWidth(section, size); });
    Menu = new QMenu(this);
    Menu->addAction(QStringLiteral("Reset selected host statistics"), this,
                    [this] { ResetStatisticsClick(); });
    // An action with no handler: choosing it just closes the menu.
    Menu->addAction(QStringLiteral("Cancel"));
    List->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(List, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { Menu->popup(List->mapToGlobal(p)); });
    List->OnClick = [this](TZeph_listbox*) { ListClick(); };

    auto* grid = new QGridLayout;
    grid->addWidget(MakeLabel(this, QStringLiteral("Host name:")), 0, 0);
    HostEdit = MakeEdit(this, false);
    grid->addWidget(HostEdit, 0, 1);
    grid->addWidget(MakeLabel(this, QStringLiteral("Root Directory:")), 1, 0);
    RootEdit = MakeEdit(this, false);
    grid->addWidget(RootEdit, 1, 1);
    BrowseButton =
        MakeButton(this, QStringLiteral("Browse"),
                   QStringLiteral("Browse directory  for clients connecting to this host name"));
    grid->addWidget(BrowseButton, 1, 2);
    auto* buttons = new QHBoxLayout;
    AddButton =
        MakeButton(this, QStringLiteral("Add"), QStringLiteral("Add new host name to list"));
    ModifyButton =
        MakeButton(this, QStringLiteral("Modify"), QStringLiteral("Modify selected host name"));
    DeleteButton = MakeButton(this, QStringLiteral("Delete"),
                              QStringLiteral("Delete selected host from the list"));
    buttons->addWidget(AddButton);
    buttons->addWidget(ModifyButton);
    buttons->addWidget(DeleteButton);
    buttons->addStretch(1);
    grid->addLayout(buttons, 2, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    fLayout->addWidget(Header);
    fLayout->addWidget(List, 1);
    fLayout->addLayout(grid);

    BrowseButton->OnClick = [this](QObject*) { BrowseClick(); };
    AddButton->OnClick = [this](QObject*) { AddClick(); };
    ModifyButton->OnClick = [this](QObject*) { ModifyClick(); };
    DeleteButton->OnClick = [this](QObject*) { DeleteClick(); };
}

// Only the entry boxes are cleared here; the alias list comes from the domain alias store through
// updatedomainaliaslist, not from Settings.
void TDomainAliasPage::Load(const TSettingsValues& values) {
    TSettingsPageBase::Load(values);
    HostEdit->clear();
    RootEdit->clear();
}

void TDomainAliasPage::updatedomainaliaslist() {
    // The selection is restored after the refill only if that index still exists.
    const int selected = List->ItemIndex();
    platform::TStringList lines;
    ListDomainAliases(lines, true);
    List->SetLines(lines.Items());
    if (selected >= 0 && selected < List->Count()) List->SetItemIndex(selected);
}

void TDomainAliasPage::Done() {
    updatedomainaliaslist();
    HostEdit->clear();
    RootEdit->clear();
}

void TDomainAliasPage::ListClick() {
    QString host, root;
    // The boxes are left as they are when GetDomainAlias finds no alias at the selected index.
    if (!GetDomainAlias(List->ItemIndex(), host, root)) return;
    HostEdit->setText(host);
    RootEdit->setText(root);
    HostEdit->setFocus();
}

void TDomainAliasPage::AddClick() {
    const QString host = HostEdit->text(), root = RootEdit->text();
    // Empty entries are ignored without a message; the two refusals are joined so that both show
    // in one message.
    if (host.isEmpty() || root.isEmpty()) return;
    const QString refusal = ListTextRefusal(QStringLiteral("Host name"), host, true) +
                            ListTextRefusal(QStringLiteral("Root Directory"), root, false);
    if (!refusal.isEmpty()) {
        fDialog->Prompter().Error(refusal);
        return;
    }
    // The list is refilled and the boxes cleared only when the store accepted the alias.
    if (AddDomainAlias(host, root)) Done();
}

void TDomainAliasPage::ModifyClick() {
    const QString host = HostEdit->text(), root = RootEdit->text();
    if (host.isEmpty() || root.isEmpty() || List->ItemIndex() < 0) return;
    const QString refusal = ListTextRefusal(QStringLiteral("Host name"), host, true) +
                            ListTextRefusal(QStringLiteral("Root Directory"), root, false);
    if (!refusal.isEmpty()) {
        fDialog->Prompter().Error(refusal);
        return;
    }
    if (SetDomainAlias(List->ItemIndex(), host, root)) Done();
}

void TDomainAliasPage::DeleteClick() {
    if (List->ItemIndex() < 0) return;
    // ListClick fills Host name from the selected row, and removal goes by that name.
    if (RemoveDomainAlias(HostEdit->text())) Done();
}

void TDomainAliasPage::ResetStatisticsClick() {
    const QString host = HostEdit->text();
    // Needs both boxes filled and a row selected, as after a ListClick; the host in the box is the
    // one reset.
    if (host.isEmpty() || RootEdit->text().isEmpty() || List->ItemIndex() < 0) return;
    ResetDomainAliasStatistics(host);
    fDialog->Prompter().Information(QStringLiteral("Host ") + host +
                                    QStringLiteral(" statistics were reset."));
    Done();
}

void TDomainAliasPage::BrowseClick() {
    fDialog->PickFolder(RootEdit, QStringLiteral("Select Root Directory.."));
}

// ---------------------------------------------------------------------------------------------
// The dialog

Tftpsettings::Tftpsettings(TSettingsServices services, QWidget* parent)
    : QDialog(parent), fServices(std::move(services)) {
    if (!fServices.prompter) fServices.prompter = std::make_shared<TWindowOstrelPrompter>(this);
    // Without a given registry the dialog makes its own; fOwnRegistry keeps it alive as long as
    // the dialog.
    if (fServices.registry == nullptr) {
        fOwnRegistry = std::make_unique<TZeph_registry>();
        fServices.registry = fOwnRegistry.get();
    }
    setWindowTitle(QStringLiteral("Ftp Server Settings"));
    // The program's font, for which the designed size was made.
    setFont(TFont().ToQFont());
    resize(571, 436);
    PageControl = new QTabWidget(this);
    ShowAllTabs(PageControl);

    using S = TSettingsValues;
    TListRules anonymous;
    anonymous.nameValue = true;
    anonymous.clickShowsFirstValue = false;
    anonymous.deleteAllSelected = false;
    anonymous.nameCaption = QStringLiteral("Dir Alias");
    anonymous.valueCaption = QStringLiteral("Directory");
    TListEditor::TCaptions anonymousCaptions{QStringLiteral("Virtual Directories:"),
                                             QStringLiteral("Dir Alias:"),
                                             QStringLiteral("Directory:"), true};
    TListRules extensions;
    extensions.leadingDot = true;
    // Delete on this page needs an entry in the Extension box.
    extensions.deleteNeedsEntry = true;
    extensions.nameCaption = QStringLiteral("Extension");
    TListRules banned;
    banned.nameValue = true;
    banned.nameCaption = QStringLiteral("Address");
    banned.valueCaption = QStringLiteral("Reason");
    TListEditor::TCaptions bannedCaptions{QStringLiteral("Banned Addresses:"),
                                          QStringLiteral("Address:"), QStringLiteral("Reason:")};
    bannedCaptions.addHint = QStringLiteral("Add new address to banned list");
    bannedCaptions.modifyHint = QStringLiteral("Modify selected address from banned list");
    bannedCaptions.deleteHint = QStringLiteral("Delete selected address from banned list");
    TListRules logins;
    logins.nameValue = true;
    logins.passwordValue = true;
    logins.nameCaption = QStringLiteral("User name");
    logins.valueCaption = QStringLiteral("Password");
    TListEditor::TCaptions loginCaptions{QStringLiteral("Admin user list:"),
                                         QStringLiteral("User name:"), QStringLiteral("Password:")};
    loginCaptions.valueSecret = true;

    // Each slot's index is the page's enum value; the tabs are added in this order, so a tab index
    // equals int(TSettingsPage), which setTabVisible and the stored activetab rely on.
    fPages.resize(SettingsPageCount);
    fPages[int(TSettingsPage::General)] = new TGeneralPage(this);
    fPages[int(TSettingsPage::Anonymous)] = new TListPage(
        TSettingsPage::Anonymous, this, &S::anonymous_virtual, anonymous, anonymousCaptions);
    fPages[int(TSettingsPage::Log)] = new TSettingsPageBase(TSettingsPage::Log, this);
    fPages[int(TSettingsPage::DomainAliases)] = new TDomainAliasPage(this);
    fPages[int(TSettingsPage::FileControl)] =
        new TListPage(TSettingsPage::FileControl, this, &S::filecontrol, extensions,
                      {QStringLiteral("List of File Extensions:"), QStringLiteral("Extension:")});
    auto* bannedPage =
        new TListPage(TSettingsPage::Banned, this, &S::bannedlist, banned, bannedCaptions);
    // The autoban and the web login check ban addresses while the dialog is open.
    bannedPage->KeepAddedMeanwhile = true;
    fPages[int(TSettingsPage::Banned)] = bannedPage;
    fPages[int(TSettingsPage::Ssl)] = new TSettingsPageBase(TSettingsPage::Ssl, this);
    fPages[int(TSettingsPage::Web)] =
        new TListPage(TSettingsPage::Web, this, &S::webinterfaceusers, logins, loginCaptions);
    for (TSettingsPage plain : {TSettingsPage::General, TSettingsPage::Log, TSettingsPage::Ssl})
        fPages[int(plain)]->EndWithStretch();
    for (TSettingsPageBase* page : fPages)
        PageControl->addTab(page, SettingsPageCaption(page->Page()));
    // The SSL page exists for its settings only; this program offers no SSL.
    PageControl->setTabVisible(int(TSettingsPage::Ssl), false);

    // Browse on the anonymous page fills that editor's value box.
    TListEditor* virtualDirs = AnonymousPage()->Editor;
    virtualDirs->OnBrowse = [this, virtualDirs] {
        PickFolder(virtualDirs->ValueEdit, QStringLiteral("Add virtual dir"));
    };

    ApplyButton = MakeButton(this, QStringLiteral("Apply"),
                             QStringLiteral("Apply and Save Settings to File"));
    ViewLogButton = MakeButton(this, QStringLiteral("View Log File"), {}, 100);
    CancelButton = MakeButton(this, QStringLiteral("Cancel"));
    ApplyButton->OnClick = [this](QObject*) { ApplyClick(); };
    ViewLogButton->OnClick = [this](QObject*) { ViewLogFileClick(); };
    CancelButton->OnClick = [this](QObject*) { reject(); };
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ApplyButton);
    buttons->addWidget(ViewLogButton);
    buttons->addStretch(1);
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(PageControl, 1);
    layout->addLayout(buttons);
    // Called after the layout is complete, so that minimumSizeHint() covers every page.
    FormCreate();
}

Tftpsettings::~Tftpsettings() {
    FormDestroy();
}

TGeneralPage* Tftpsettings::General() const {
    // The General slot holds a TGeneralPage, set in the constructor; ListPage below uses
    // dynamic_cast and gives null for a page that is not a TListPage.
    return static_cast<TGeneralPage*>(Page(TSettingsPage::General));
}

TListPage* Tftpsettings::ListPage(TSettingsPage page) const {
    return dynamic_cast<TListPage*>(Page(page));
}

TDomainAliasPage* Tftpsettings::DomainAliases() const {
    return static_cast<TDomainAliasPage*>(Page(TSettingsPage::DomainAliases));
}

void Tftpsettings::FormCreate() {
    platform::TIniFile ini(SettingsFile());
    // The design size, or what the pages need when the fonts here are larger.
    const QSize design = size().expandedTo(minimumSizeHint());
    QRect r(PlaceOverOwner(design, parentWidget()), design);
    // Each coordinate falls back on its own to the centred design rectangle when the file lacks
    // it.
    r = QRect(ini.ReadInteger(WindowSection, QStringLiteral("left"), r.left()),
              ini.ReadInteger(WindowSection, QStringLiteral("top"), r.top()),
              ini.ReadInteger(WindowSection, QStringLiteral("width"), r.width()),
              ini.ReadInteger(WindowSection, QStringLiteral("height"), r.height()));
    r = ApplyPlacementRule(r, ScreenSizeOf(this));
    move(r.topLeft());
    resize(r.size());
    const int tab = ini.ReadInteger(WindowSection, QStringLiteral("activetab"), 0);
    // A stored tab that is out of range or hidden, such as the SSL page, leaves the current tab as
    // it is.
    if (tab >= 0 && tab < PageControl->count() && PageControl->isTabVisible(tab))
        PageControl->setCurrentIndex(tab);
}

void Tftpsettings::FormDestroy() {
    const QString path = SettingsFile();
    platform::TIniFile ini(path);
    // When the file could not be loaded nothing is written.
    if (ini.LoadFailed()) return;
    ini.WriteInteger(WindowSection, QStringLiteral("top"), y());
    ini.WriteInteger(WindowSection, QStringLiteral("left"), x());
    ini.WriteInteger(WindowSection, QStringLiteral("width"), width());
    ini.WriteInteger(WindowSection, QStringLiteral("height"), height());
    ini.WriteInteger(WindowSection, QStringLiteral("activetab"), PageControl->currentIndex());
    ProtectDataFile(path);
    ini.UpdateFile();
}

void Tftpsettings::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void Tftpsettings::FormShow() {
    // StartupCheck is not loaded from Settings, so it starts unchecked; when the start-at-login
    // entry exists it is checked here.
    if (fServices.registry->RunOnWinStartupExists(QString::fromLatin1(RunAtStartName)) &&
        !General()->StartupCheck->Checked()) {
        // Checking the box counts as a click: the entry is written again with this program.
        General()->StartupCheck->SetChecked(true);
        StartupClick();
    }
    {
        // The lock covers loading every page, so all pages see the same state of Settings.
        std::lock_guard<std::recursive_mutex> g(Settings.lock);
        for (TSettingsPageBase* page : fPages) page->Load(Settings);
    }
    updatedomainaliaslist();
}

void Tftpsettings::ApplyClick() {
    // A number that its field cannot hold is refused, not cut to the field's limit; its page
    // comes up with the box in focus.
    for (TSettingsPageBase* page : fPages) {
        // Pages are checked in tab order, so the first page holding a bad number is the one shown.
        TZeph_edit* box = nullptr;
        const QString refusal = page->NumberRefusal(box);
        if (refusal.isEmpty()) continue;
        PageControl->setCurrentWidget(page);
        box->setFocus();
        Prompter().Error(refusal);
        return;
    }
    QString message;
    // ApplySettings calls the lambda to save every page into the values it passes.
    const TApplyResult result = ApplySettings(
        [this](TSettingsValues& values) {
            for (TSettingsPageBase* page : fPages) page->Save(values);
        },
        fServices.logfile, message);
    if (result != TApplyResult::Done) {
        Prompter().Error(message);
        // Only a refusal keeps the dialog open; any other result that is not Done shows its
        // message and still accepts.
        if (result == TApplyResult::Refused) return;
    }
    accept();
}

void Tftpsettings::ViewLogFileClick() {
    QString path = LogFilePath(GetSetting(&TSettingsValues::logfile), GetMainPath());
    // With a file per day the log goes to today's file; the plain name is what an earlier
    // setting wrote to.
    if (GetSetting(&TSettingsValues::log_fileperday) && !path.isEmpty()) {
        const QString today = PerDayLogFileName(path, StoreNow());
        // Example: when today's file exists, or neither file exists, today's name is used; when
        // only the plain file exists, it is shown.
        if (QFileInfo::exists(today) || !QFileInfo::exists(path)) path = today;
    }
    if (!QFileInfo::exists(path)) {
        Prompter().Error(QString::fromLatin1(LogFileMissingMessage));
        return;
    }
    if (fServices.logfile != nullptr) fServices.logfile->CloseLogFile();
    Prompter().OpenDocument(path);
}

void Tftpsettings::StartupClick() {
    const QString name = QString::fromLatin1(RunAtStartName);
    if (General()->StartupCheck->Checked()) {
        // When writing the entry fails an error is shown and the box stays checked.
        if (!fServices.registry->RunOnWinStartupSet(name, fServices.programFile))
            Prompter().Error(QString::fromLatin1(RegistryFailedMessage));
    } else {
        // Unchecking deletes the entry and reports nothing.
        fServices.registry->RunOnWinStartupDelete(name);
    }
}

void Tftpsettings::updatedomainaliaslist() {
    DomainAliases()->updatedomainaliaslist();
}

void Tftpsettings::PickFolder(TZeph_edit* box, const QString& title) {
    const QString chosen = Prompter().BrowseForFolder(title, box->text(), true);
    if (!chosen.isEmpty()) box->setText(chosen);
}

void Tftpsettings::PickLogFile(TZeph_edit* box) {
    const QString chosen = Prompter().SaveFileName(QStringLiteral("Log files (*.txt)|*.txt"),
                                                   QStringLiteral(".txt"), box->text());
    if (!chosen.isEmpty()) box->setText(chosen);
}

void Tftpsettings::PickCertificate(TZeph_edit* box) {
    const QString chosen =
        Prompter().OpenFileName(QStringLiteral("Certificates (*.pem)|*.pem"), GetMainPath());
    if (!chosen.isEmpty()) box->setText(chosen);
}
