/*
 * Builds the modal account editor and moves one account between its boxes and `data`. The
 * constructor lays out three pages (General, with the seven rights for the home directory and for
 * virtual directories; Virtual Directories; File Control), wires the buttons and places the window
 * from the stored placement, which the destructor writes back. A show that the program asks for
 * runs FormShow, which fills every box from `data`; each window activation, and each Add or Delete
 * of a virtual directory, runs FormActivate. ApplyClick checks the numbers, builds an edited copy,
 * clamps and checks it, and only then copies it into `data`, sets `execute` and accepts.
 */
#include "server/windows/dialogs/uftpclienteditor.h"

#include "components/Zeph_strings.h"
#include "server/windows/dialogs/uclienteditorlogic.h"
#include "server/windows/dialogs/uplacement.h"
#include "server/windows/dialogs/uprompter.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>
#include <climits>
#include <limits>

// Member pointers into TFtpAllos, in the same order as RightCaptions and the check box arrays, so
// one loop index reads or writes the same right in HomeAllos and in VirtualAllos.
const std::array<bool TFtpAllos::*, Tftpclienteditor::RightCount> Tftpclienteditor::Rights = {
    &TFtpAllos::download,       &TFtpAllos::upload,          &TFtpAllos::rename,
    &TFtpAllos::deletefile,     &TFtpAllos::changedirectory, &TFtpAllos::makedirectory,
    &TFtpAllos::deletedirectory};

namespace {

// Index i labels the box that is bound to Rights[i].
const char* const RightCaptions[Tftpclienteditor::RightCount] = {
    "Allow download files",      "Allow upload files",     "Allow renaming files (or directories)",
    "Allow deleting files",      "Allow change directory", "Allow creating directories",
    "Allow deleting directories"};

// A group of the seven rights under its caption.
QWidget* RightsGroup(QWidget* parent, QLabel*& caption, const QString& text,
                     std::array<TZeph_checkbox*, Tftpclienteditor::RightCount>& checks) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    // The caption is handed back through the reference so that the caller can restyle it;
    // FormActivate greys VirtualCaption this way.
    caption = MakeLabel(box, text);
    layout->addWidget(caption);
    for (int i = 0; i < Tftpclienteditor::RightCount; ++i) {
        checks[i] = MakeCheckBox(box, QString::fromLatin1(RightCaptions[i]));
        layout->addWidget(checks[i]);
    }
    return box;
}

} // namespace

Tftpclienteditor::Tftpclienteditor(std::shared_ptr<TOstrelPrompter> prompter, QString folder,
                                   QWidget* parent)
    : QDialog(parent), fPrompter(std::move(prompter)), fFolder(std::move(folder)) {
    // With no prompter given, a window prompter over this dialog is made, so fPrompter is not null
    // after this line.
    if (!fPrompter) fPrompter = std::make_shared<TWindowOstrelPrompter>(this);
    // A non-empty folder is made to end in '/'; an empty folder stays empty.
    if (!fFolder.isEmpty() && !fFolder.endsWith(QLatin1Char('/'))) fFolder += QLatin1Char('/');
    setWindowTitle(QStringLiteral("Ftp Client Editor"));
    // The program's font, for which the designed size was made; should the fonts installed here
    // need more, the layout's least size widens the dialog.
    setFont(TFont().ToQFont());
    // The designed size; the placement code below widens it to minimumSizeHint() when the pages
    // need more.
    resize(474, 429);
    PageControl = new QTabWidget(this);

    // General
    auto* general = new QWidget;
    auto* grid = new QGridLayout;
    // Each call appends a row at grid->rowCount(): the caption in column 0, the box in column 1
    // and the optional extra widget in column 2.
    auto addRow = [&](const QString& caption, TZeph_edit* edit, QWidget* extra) {
        const int r = grid->rowCount();
        grid->addWidget(MakeLabel(general, caption), r, 0);
        grid->addWidget(edit, r, 1);
        if (extra != nullptr) grid->addWidget(extra, r, 2);
    };
    UserEdit = MakeEdit(general, false);
    PassEdit = MakeEdit(general, false);
    PassEdit->setEchoMode(QLineEdit::Password);
    HomeEdit = MakeEdit(general, false);
    DownloadEdit = MakeEdit(general, true);
    UploadEdit = MakeEdit(general, true);
    DiskEdit = MakeEdit(general, true);
    GenerateButton = MakeButton(general, QStringLiteral("Generate"));
    HomeBrowseButton = MakeButton(general, QStringLiteral("Browse"));
    addRow(QStringLiteral("User name:"), UserEdit, nullptr);
    addRow(QStringLiteral("Password:"), PassEdit, GenerateButton);
    addRow(QStringLiteral("Home directory:"), HomeEdit, HomeBrowseButton);
    addRow(QStringLiteral("Download Speed:"), DownloadEdit,
           MakeLabel(general, QStringLiteral("Bytes/s, 0 = No Limitation")));
    addRow(QStringLiteral("Upload Speed:"), UploadEdit,
           MakeLabel(general, QStringLiteral("Bytes/s, 0 = No Limitation")));
    addRow(QStringLiteral("Disk space:"), DiskEdit,
           MakeLabel(general, QStringLiteral("Bytes, 0 = Limited to disk size")));
    grid->setColumnStretch(1, 1);
    // Only the virtual group's caption is kept (in VirtualCaption); this one is needed just for
    // the out parameter.
    QLabel* homeCaption = nullptr;
    auto* groups = new QHBoxLayout;
    groups->addWidget(
        RightsGroup(general, homeCaption, QStringLiteral("Home Directory:"), HomeChecks));
    groups->addWidget(RightsGroup(general, VirtualCaption,
                                  QStringLiteral("Virtual Directories (if any defined):"),
                                  VirtualChecks));
    auto* generalLayout = new QVBoxLayout(general);
    generalLayout->setContentsMargins(6, 6, 6, 6);
    generalLayout->addLayout(grid);
    generalLayout->addLayout(groups);
    generalLayout->addStretch(1);
    PageControl->addTab(general, QStringLiteral("General"));

    // Virtual Directories
    TListRules virtualRules;
    virtualRules.nameValue = true;
    virtualRules.nameCaption = QStringLiteral("Directory Alias");
    virtualRules.valueCaption = QStringLiteral("Directory");
    // Made without a parent; addTab below puts it into the tab widget. The value caption and
    // valueBrowse = true give it a value box with a Browse button, which calls OnBrowse.
    VirtualDirs = new TListEditor(nullptr, virtualRules,
                                  {QStringLiteral("Virtual Directories:"),
                                   QStringLiteral("Directory Alias (ThisIsVirtual, _Another, ..):"),
                                   QStringLiteral("Directory:"), true},
                                  fPrompter);
    VirtualDirs->OnBrowse = [this] { VirtualBrowseClick(); };
    // Runs after a successful Add or Delete, so the virtual rights switch on with the first alias
    // and off again once the last one is deleted.
    VirtualDirs->OnItemsChanged = [this] { FormActivate(); };
    PageControl->addTab(VirtualDirs, QStringLiteral("Virtual Directories"));

    // File Control
    auto* files = new QWidget;
    TListRules extensionRules;
    extensionRules.leadingDot = true;
    extensionRules.nameCaption = QStringLiteral("Extension");
    Extensions = new TListEditor(
        files, extensionRules,
        {QStringLiteral("List of File Extensions:"), QStringLiteral("Extension (.exe, .dll, ..):")},
        fPrompter);
    AllowListedCheck =
        MakeCheckBox(files, QStringLiteral("Allow Listed Extensions instead of Blocking"));
    auto* filesLayout = new QVBoxLayout(files);
    filesLayout->addWidget(Extensions, 1);
    filesLayout->addWidget(AllowListedCheck);
    PageControl->addTab(files, QStringLiteral("File Control"));

    ApplyButton = MakeButton(this, QStringLiteral("Apply"));
    CancelButton = MakeButton(this, QStringLiteral("Cancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ApplyButton);
    buttons->addStretch(1);
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    // Tight margins keep both rights groups inside the designed width.
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(PageControl, 1);
    layout->addLayout(buttons);

    // Cancel goes through reject(), and so through done(), like Apply's accept().
    ApplyButton->OnClick = [this](QObject*) { ApplyClick(); };
    CancelButton->OnClick = [this](QObject*) { reject(); };
    GenerateButton->OnClick = [this](QObject*) { GenerateClick(); };
    HomeBrowseButton->OnClick = [this](QObject*) { HomeBrowseClick(); };
    // A generated password is shown so that it can be handed on; typing masks the box again.
    connect(PassEdit, &QLineEdit::textEdited, this,
            [this] { PassEdit->setEchoMode(QLineEdit::Password); });

    // FormCreate: the stored placement, never smaller than what the pages need.
    const QSize design = size().expandedTo(minimumSizeHint());
    // The stored placement, or, when none is read, the design size centred over the owner;
    // ApplyPlacementRule then fits it to the screen.
    QRect r = ReadClientEditorPlacement(fFolder, QRect(PlaceOverOwner(design, parent), design));
    r = ApplyPlacementRule(r, ScreenSizeOf(this));
    move(r.topLeft());
    // Expanded again so that a stored size smaller than the pages need cannot squash them.
    resize(r.size().expandedTo(minimumSizeHint()));
}

Tftpclienteditor::~Tftpclienteditor() {
    // Writes the frame position and the widget size each time the dialog is destroyed, whether it
    // was applied or cancelled.
    WriteClientEditorPlacement(fFolder, QRect(x(), y(), width(), height()));
}

void Tftpclienteditor::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, as when a minimized window is restored;
    // skipping them keeps such a restore from reloading the boxes over the user's edits.
    if (!event->spontaneous()) FormShow();
}

bool Tftpclienteditor::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) FormActivate();
    return QDialog::event(event);
}

void Tftpclienteditor::FormShow() {
    // Cleared so that a true left by an earlier Apply does not count for this showing.
    execute = false;
    // New Member presets an empty name, and a member being changed always has one: only a new
    // member's empty Password box leaves the account without a password.
    fEdit = data.user.isEmpty() ? TMemberEdit::Add : TMemberEdit::Change;
    UserEdit->setText(data.user);
    PassEdit->setEchoMode(QLineEdit::Password);
    PassEdit->setText(data.pass);
    HomeEdit->setText(data.home);
    DownloadEdit->asInteger(data.downloadspeed);
    UploadEdit->asInteger(data.uploadspeed);
    DiskEdit->asInteger(data.foldersize);
    for (int i = 0; i < RightCount; ++i) {
        // Both right sets are loaded through the same member pointer, one from HomeAllos and one
        // from VirtualAllos.
        HomeChecks[i]->SetChecked(data.HomeAllos.*Rights[i]);
        VirtualChecks[i]->SetChecked(data.VirtualAllos.*Rights[i]);
    }
    VirtualDirs->SetText(data.virtualdir);
    Extensions->SetText(data.filecontrol);
    AllowListedCheck->SetChecked(data.filecontrol_allow);
    // SetText fills the list from the stored ";"-text; ClearEntries then empties the entry boxes.
    VirtualDirs->ClearEntries();
    Extensions->ClearEntries();
    FormActivate();
    UserEdit->setFocus();
}

void Tftpclienteditor::FormActivate() {
    // With no virtual directory defined the virtual rights have nothing to apply to, so their
    // boxes are disabled and the caption greyed.
    const bool any = VirtualDirs->Items().Count() > 0;
    VirtualCaption->setStyleSheet(any ? QStringLiteral("color: black")
                                      : QStringLiteral("color: grey"));
    for (TZeph_checkbox* c : VirtualChecks) c->setEnabled(any);
}

void Tftpclienteditor::ApplyClick() {
    // A number above what its field holds is refused, not cut to the field's limit (a number
    // below 0 is taken as 0).
    const struct {
        TZeph_edit* box;
        int64_t highest;
    } numbers[] = {{DownloadEdit, INT_MAX},
                   {UploadEdit, INT_MAX},
                   {DiskEdit, std::numeric_limits<int64_t>::max()}};
    for (const auto& n : numbers) {
        // A negative number skips the range check.
        const QString refusal =
            n.box->asInteger() < 0 ? QString() : NumberRangeRefusal(n.box, 0, n.highest);
        if (refusal.isEmpty()) continue;
        // All three number boxes sit on page 0, General.
        PageControl->setCurrentIndex(0);
        n.box->setFocus();
        fPrompter->Error(refusal);
        return;
    }
    // Starting from a copy keeps any fields of the account that this dialog has no box for.
    TFtpUserData edited = data;
    edited.user = UserEdit->text();
    edited.pass = PassEdit->text();
    edited.home = HomeEdit->text();
    for (int i = 0; i < RightCount; ++i) {
        edited.HomeAllos.*Rights[i] = HomeChecks[i]->Checked();
        edited.VirtualAllos.*Rights[i] = VirtualChecks[i]->Checked();
    }
    edited.virtualdir = VirtualDirs->Text();
    edited.filecontrol = Extensions->Text();
    edited.filecontrol_allow = AllowListedCheck->Checked();
    edited.downloadspeed = EditInt(DownloadEdit);
    edited.uploadspeed = EditInt(UploadEdit);
    edited.foldersize = DiskEdit->asInteger();
    ClampClientNumbers(edited);
    // fEdit tells the check whether a new member is being added or an existing one changed.
    const QString refusal = CheckClientData(edited, fEdit);
    if (!refusal.isEmpty()) {
        fPrompter->Error(refusal);
        return;
    }
    // Reached only after every check passes; on any refusal `data` and `execute` stay as they were
    // and the dialog stays open.
    data = edited;
    execute = true;
    accept();
}

void Tftpclienteditor::GenerateClick() {
    // textEdited fires on typing only, not on setText, so the generated password stays visible
    // until the user types in the box.
    PassEdit->setText(RandomText(4, 6));
    PassEdit->setEchoMode(QLineEdit::Normal);
}

void Tftpclienteditor::HomeBrowseClick() {
    const QString chosen =
        fPrompter->BrowseForFolder(QStringLiteral("Select Home Directory"), HomeEdit->text(), true);
    if (!chosen.isEmpty()) HomeEdit->setText(chosen);
}

void Tftpclienteditor::VirtualBrowseClick() {
    const QString chosen = fPrompter->BrowseForFolder(QStringLiteral("Add Virtual Directory"),
                                                      VirtualDirs->ValueEdit->text(), true);
    // ValueEdit exists because VirtualDirs was given a value caption.
    if (!chosen.isEmpty()) VirtualDirs->ValueEdit->setText(chosen);
}

void Tftpclienteditor::done(int result) {
    // Closing in any way makes "General" the page shown next time.
    PageControl->setCurrentIndex(0);
    QDialog::done(result);
}
