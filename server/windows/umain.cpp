/*
 * Main window of the desktop FTP server, together with the small prompter it uses for message
 * boxes and for opening files and web addresses. The constructor builds the pages, status bar and
 * tray, then gives the host object two callbacks. Each status tick ends in ShowStatus, which
 * redraws the tray, the status bar, the About figures and the list views that changed; each log
 * line ends in AddLogLine. Button and menu commands call the server, member and watched-file
 * functions directly, while the settings dialog, account editor and communication log come from
 * callbacks that the owner sets. Closing runs through closeEvent, or through SessionEnding when
 * the desktop session ends. With DumpFile set, the window writes what its views show as JSON after
 * each tick and activation.
 */
#include "server/windows/umain.h"

#include "components/Zeph_files.h"
#include "components/controls/Zeph_checkbox.h"
#include "components/controls/Zeph_gradient.h"
#include "components/controls/Zeph_grbutton.h"
#include "components/controls/Zeph_label.h"
#include "components/controls/Zeph_listbox.h"
#include "components/controls/Zeph_processlimit.h"
#include "components/controls/Zeph_richedit.h"
#include "components/controls/Zeph_statusbar.h"
#include "components/controls/Zeph_trayicon.h"
#include "components/controls/Zeph_windows.h"
#include "platform/numtext.h"
#include "platform/version.h"
#include "server/transfers/ufilestream.h"
#include "server/udomainalias.h"
#include "server/ulog.h"
#include "server/update/u_update.h"
#include "server/usettings.h"
#include "server/uspecialfiles.h"
#include "server/ustatistics.h"
#include "server/web/uwebadmin.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>
#include <QtGlobal>
#include <utility>

using namespace platform;

// ---------------------------------------------------------------------------------------------
// Prompter

void TMainPrompter::Error(QWidget* owner, const QString& text) {
    // While an earlier error box still exists, the new text replaces its text and that box is
    // raised, so repeated failures share one box instead of stacking.
    if (auto* shown = qobject_cast<QMessageBox*>(FErrorBox.data()); shown != nullptr) {
        shown->setText(text);
        shown->raise();
        shown->activateWindow();
        return;
    }
    // The box is shown without blocking, so the caller carries on at once, and it deletes itself
    // when closed. Plain text format keeps a message containing "<" from being read as markup.
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Ostrel"), text,
                                QMessageBox::Ok, owner);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    FErrorBox = box;
    box->show();
}

// Blocks in a local event loop until the box is answered. FQuestion points at the box on the
// stack, so DismissQuestion can answer it from a handler that runs meanwhile. Any answer but Yes,
// closing the box included, counts as no.
bool TMainPrompter::Confirm(QWidget* owner, const QString& text) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Ostrel"), text,
                    QMessageBox::Yes | QMessageBox::No, owner);
    box.setTextFormat(Qt::PlainText);
    FQuestion = &box;
    return box.exec() == QMessageBox::Yes;
}

// Ends the open question as if No were pressed, which makes Confirm return false; with no question
// open, nothing happens.
void TMainPrompter::DismissQuestion() {
    if (auto* box = qobject_cast<QMessageBox*>(FQuestion.data()); box != nullptr)
        box->done(QMessageBox::No);
}

// Returns an empty string when the dialog is cancelled.
QString TMainPrompter::OpenFile(QWidget* owner, const QString& filter) {
    return QFileDialog::getOpenFileName(owner, QString(), QString(), filter);
}

bool TMainPrompter::OpenUrl(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

namespace {
// How long the desktop's opener has to say that it could not open an address.
constexpr int OpenerAnswerMs = 15000;
} // namespace

void TMainPrompter::OpenWebAddress(QWidget* owner, const QUrl& url,
                                   const std::function<void(bool opened)>& done) {
    // The desktop's opener tells by its exit code whether a browser took the address; handing
    // it over only says that the opener started.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    // Without the opener there is no exit code to wait for, so done gets the hand-over result at
    // once.
    if (opener.isEmpty()) {
        done(QDesktopServices::openUrl(url));
        return;
    }
    // Parented to owner, so it is freed with owner at the latest. Its standard streams go to the
    // null device, so the opener neither reads from nor writes into the program's own terminal.
    auto* process = new QProcess(owner);
    process->setProgram(opener);
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Told once: an opener that still runs after a while has handed the address to a browser
    // that it now waits for, and how that browser ends later is no answer to the click.
    auto report = std::make_shared<std::function<void(bool)>>(done);
    // report is shared by both handlers and the timer. tell clears it before calling, so done runs
    // at most once, whichever event comes first.
    auto tell = [report](bool opened) {
        if (!*report) return;
        const auto once = std::exchange(*report, nullptr);
        once(opened);
    };
    // Only a normal exit with code 0 counts as opened; a crash or any other exit code reports
    // false.
    QObject::connect(process, &QProcess::finished, owner,
                     [process, tell](int exitCode, QProcess::ExitStatus status) {
                         process->deleteLater();
                         tell(status == QProcess::NormalExit && exitCode == 0);
                     });
    // A process that fails to start never emits finished, so this is its only report. Other errors
    // are left to finished.
    QObject::connect(process, &QProcess::errorOccurred, owner,
                     [process, tell](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart) return;
                         process->deleteLater();
                         tell(false);
                     });
    // After OpenerAnswerMs the report is cleared, so an opener still running then never calls done
    // at all. The timer uses the process as its context and is dropped if the process is freed
    // first.
    QTimer::singleShot(OpenerAnswerMs, process, [report] { *report = nullptr; });
    process->start();
}

// ---------------------------------------------------------------------------------------------
// Looks

namespace {

// Font, and any value not listed, gives a default-constructed, invalid QColor.
QColor LogColor(TLogColor c) {
    switch (c) {
    case TLogColor::Time:
        return QColor(0, 0, 255);
    case TLogColor::Teal:
        return QColor(0, 128, 128);
    case TLogColor::Green:
        return QColor(0, 128, 0);
    case TLogColor::Red:
        return QColor(255, 0, 0);
    case TLogColor::Font:
        break;
    }
    return QColor();
}

// The tray images by index: start, running (two phases), stopped, clients, transfers.
QIcon TrayImage(int index) {
    // qBound keeps any index inside the six colours: -1 draws like 0, and 9 draws like 5.
    static const QColor colours[] = {QColor(160, 160, 160), QColor(0, 170, 0),
                                     QColor(200, 0, 0),     QColor(0, 90, 220),
                                     QColor(240, 150, 0),   QColor(90, 230, 90)};
    // A 13-pixel circle at (1,1) on a transparent 16×16 pixmap leaves room for the pen's edge.
    // Painting is ended before the pixmap becomes an icon.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(40, 40, 40));
    p.setBrush(colours[qBound(0, index, 5)]);
    p.drawEllipse(1, 1, 13, 13);
    p.end();
    return QIcon(pm);
}

// What a cell needs besides its text: the list draws a text one pixel in and keeps the last
// pixels of its column clear.
constexpr int FittedCellSlack = 8;

// Style sheets for the first status panel, which ShowStatus switches with the server state.
const QString StatusRunningStyle = QStringLiteral("background-color:#80FF80;");
const QString StatusStoppedStyle = QStringLiteral("background-color:#FF8080;");

} // namespace

QString TFOstrel::HomePageAddress() {
    return QStringLiteral("https://ostrel.example.org/");
}

// ---------------------------------------------------------------------------------------------
// Creation

TFOstrel::TFOstrel(const TOptions& options, QWidget* parent)
    : QWidget(parent), Prompter(std::make_unique<TMainPrompter>()),
      FHost(std::make_unique<TOstrelHost>(options)) {
    // The order matters. BuildWindow creates every widget the later steps write to, ShowVersion
    // sets fbuildinfo before the updater reads it, and ApplyStoredLayout resizes headers that must
    // already exist.
    BuildWindow();
    ShowVersion();
    // The check box follows the stored count-all flag only when the watched files loaded;
    // otherwise it keeps its initial state.
    if (FHost->WatchedFilesLoaded()) FDisableFiltering->SetChecked(GetCountAll());
    ApplyStoredLayout();

    // A second limiter, registered under a name other than the one that main's single-instance
    // check uses.
    Zeph_processlimit1 = new TZeph_processlimit(this);
    Zeph_processlimit1->Instance = QStringLiteral("OstrelInstance");
    Zeph_processlimit1->Loaded();

    // Created hidden. It is shown modally only by UpdateClick, or after the startup check finds an
    // update.
    FUpdate = new TF_Update(this);
    FUpdate->hide();
    FUpdate->Updater().fbuild = fbuildinfo;

    // The host callbacks are set last, once every view they write into exists. The destructor
    // clears them again before the widgets go.
    FHost->OnStatusTick = [this](const TOstrelHost::TStatusTick& tick) { ShowStatus(tick); };
    FHost->OnLogLine = [this](const QString& text, TDateTime stamp, const TSettingsValues& st) {
        AddLogLine(text, stamp, st);
        // The third status panel always shows the newest log line.
        FStatusBar->SetPanelText(2, text);
    };
}

void TFOstrel::ShowVersion() {
    int major = 0, minor = 0, release = 0, build = 0;
    const QString program = QCoreApplication::applicationFilePath();
    // When the program file carries no version numbers, the compiled-in numbers are used. With 1,
    // 2, 3 and build 45, the label reads "r1.2.3 (build 45)".
    if (!GetFileVersionNumbers(program, major, minor, release, build)) {
        major = VersionMajor;
        minor = VersionMinor;
        release = VersionRelease;
        build = VersionBuild;
    }
    fbuildinfo = build;
    FVersionLabel->setText(QStringLiteral("r") + QString::number(major) + QLatin1Char('.') +
                           QString::number(minor) + QLatin1Char('.') + QString::number(release) +
                           QStringLiteral(" (build ") + QString::number(build) + QLatin1Char(')'));
    const TDateTime built = GetFileDateTime(program);
    FDateLabel->setText(DateToStr(built) + QLatin1Char(' ') + TimeToStr(built));
}

void TFOstrel::ApplyStoredLayout() {
    const QString folder = FHost->DataFolder();
    // Without a stored layout file, the designed size and column widths stay.
    if (QFileInfo::exists(folder + QLatin1String(MainLayoutFileName))) {
        const TMainLayout l = ReadMainLayout(folder, CurrentLayout());
        const QScreen* screen = QGuiApplication::primaryScreen();
        // Without a primary screen, the place is fitted to an 800×600 area.
        const TWindowPlace p =
            PlaceWindow(l.place, screen != nullptr ? screen->geometry().size() : QSize(800, 600));
        // As SaveLayout stores it: the frame's place and the client area's size.
        move(p.left, p.top);
        resize(p.width, p.height);
        // A stored tab index outside the tabs present is ignored.
        if (l.tabindex >= 0 && l.tabindex < FPages->count()) FPages->setCurrentIndex(l.tabindex);
        // Each of the four list headers gets its stored widths. resizeSection emits
        // sectionResized, which the list follows, so the list columns change with the header.
        for (int v = 0; v < 4; ++v)
            for (int c = 0; c < l.columns[v].size(); ++c)
                FHeaders[v]->resizeSection(c, l.columns[v][c]);
    }
}

// ---------------------------------------------------------------------------------------------
// Window

void TFOstrel::BuildWindow() {
    setObjectName(QStringLiteral("TFOstrel"));
    setWindowTitle(QStringLiteral("Ostrel"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    TFont form;
    setFont(form.ToQFont());
    // The designed client size, which a stored layout replaces later if one exists.
    resize(795, 324);

    // The designed widths, widened where the texts that a column is meant to show whole would be
    // cut at the window's font: a date and time, a watched file's average with its start date,
    // and a transfer's user with the client's address and port.
    const QFontMetrics metrics(font());
    // A fixed sample date and time in the program's own format measures how wide a stamp is at the
    // window's font.
    const QString stamp = DateTimeToStr(EncodeDateTime(2026, 12, 28, 20, 48, 58, 0));
    auto fit = [&metrics](int designed, const QString& sample) {
        // Example: with a designed width of 90 and a sample 100 pixels wide, the column gets 108;
        // a sample 70 pixels wide keeps 90.
        return std::max(designed, metrics.horizontalAdvance(sample) + FittedCellSlack);
    };
    const int timeWidth = fit(90, stamp);
    const int averageWidth = fit(76, QStringLiteral("100,00 (") +
                                         DateToStr(EncodeDate(2026, 12, 28)) + QLatin1Char(')'));
    // The highest port number measures the address part at its widest.
    const int userWidth = fit(125, QStringLiteral("member (192.168.1.100:65535)"));

    FPages = new QTabWidget(this);
    FPages->setTabPosition(QTabWidget::South);
    FPages->setDocumentMode(true);
    // Tabs are added in a fixed order, and the stored tab index and the dump's tab number refer to
    // it: 0 is the log, 1 the members.
    FPages->addTab(BuildLogPage(), QStringLiteral("System Log"));
    FPages->addTab(BuildListPage(Members,
                                 {QStringLiteral("Username"), QStringLiteral("Password"),
                                  QStringLiteral("Home directory"), QStringLiteral("Address"),
                                  QStringLiteral("Last time")},
                                 {100, 100, 200, 115, timeWidth}, true),
                   QStringLiteral("Ftp Server"));
    FPages->addTab(BuildListPage(Clients,
                                 {QStringLiteral("Address"), QStringLiteral("Username"),
                                  QStringLiteral("Current Directory"), QStringLiteral("Action"),
                                  QStringLiteral("Connected")},
                                 {115, 100, 190, 100, 90}, false),
                   QStringLiteral("Active Clients"));
    FPages->addTab(
        BuildListPage(Watched,
                      {QStringLiteral("File"), QStringLiteral("Count"), QStringLiteral("Time"),
                       QStringLiteral("Ip"), QStringLiteral("Avg/Day"), QStringLiteral("Today")},
                      {200, 50, timeWidth, 115, averageWidth, 50}, true),
        QStringLiteral("File Monitoring"));
    FPages->addTab(BuildListPage(Transfers,
                                 {QStringLiteral("User"), QStringLiteral("Filename"),
                                  QStringLiteral("Pos"), QStringLiteral("Size"),
                                  QStringLiteral("Speed"), QStringLiteral("Time Left")},
                                 {userWidth, 200, 90, 90, 90, 90}, false),
                   QStringLiteral("File Transfers"));
    FPages->addTab(BuildAboutPage(), QStringLiteral("About.."));

    // Three panels: 0 is the server state, 1 the client count, 2 the last log line.
    FStatusBar = new TZeph_statusbar(this);
    FStatusBar->setSizeGripEnabled(false);
    FStatusBar->AddPanel(110);
    FStatusBar->AddPanel(110);
    FStatusBar->AddPanel(560);
    FStatusBar->SetPanelText(0, QStringLiteral("Ftp Stopped"));
    // Writes into the status bar, so it must come after the status bar is built.
    updateftpclientcount(0);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FPages, 1);
    layout->addWidget(FStatusBar);

    // BuildTray creates FTrayMenu, which the page control's right-click below pops up.
    BuildTray();
    FPages->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(FPages, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { FTrayMenu->popup(FPages->mapToGlobal(pos)); });
}

namespace {

// 112 holds a 100-pixel button between two 6-pixel margins.
constexpr int PanelWidth = 112;
constexpr int PanelMargin = 6;

// The grey-to-white strip along a page's left edge that holds its buttons.
TZeph_gradient* ButtonPanel(QWidget* page) {
    // The trailing stretch keeps the buttons inserted before it at the top of the strip.
    auto* panel = new TZeph_gradient(page);
    panel->SetColorStart(clSilver);
    panel->SetColorEnd(clWhite);
    panel->SetGradientStyle(gsHorizontal);
    panel->setFixedWidth(PanelWidth);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(PanelMargin, PanelMargin, PanelMargin, PanelMargin);
    column->setSpacing(4);
    column->addStretch(1);
    return panel;
}

// page takes ownership of the layout, and callers add the page's content to the right of the
// panel.
QHBoxLayout* PageLayout(QWidget* page, QWidget* panel) {
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(panel);
    return row;
}

} // namespace

TZeph_grbutton* TFOstrel::AddButton(QWidget* panel, const QString& caption, const QString& hint,
                                    void (TFOstrel::*command)()) {
    auto* b = new TZeph_grbutton(panel);
    b->SetCaption(caption);
    b->SetColor(clBtnFace);
    b->SetShowHint(true);
    b->setToolTip(hint);
    b->setFixedSize(100, 24);
    // The command is a member pointer, so each button calls its own handler on this window.
    b->OnClick = [this, command](QObject*) { (this->*command)(); };
    auto* column = static_cast<QVBoxLayout*>(panel->layout());
    // Inserted before the stretch that ButtonPanel added last, so buttons appear in the order they
    // are added.
    column->insertWidget(column->count() - 1, b);
    return b;
}

QWidget* TFOstrel::BuildLogPage() {
    auto* page = new QWidget;
    auto* panel = ButtonPanel(page);
    AddButton(panel, QStringLiteral("Clear Log"), QStringLiteral("Clear Visible Log"),
              &TFOstrel::ClearLogClick);
    AddButton(panel, QStringLiteral("Communication"),
              QStringLiteral("Server / Client Discussion Details"), &TFOstrel::CommunicationClick);
    FLogView = new TZeph_richedit(page);
    FLogView->setReadOnly(true);
    FLogView->setLineWrapMode(QTextEdit::NoWrap);
    FLogView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    FLogView->setAcceptRichText(false);
    // Its right-click goes to the page control, which shows the tray menu as the lists do.
    FLogView->setContextMenuPolicy(Qt::NoContextMenu);
    PageLayout(page, panel)->addWidget(FLogView, 1);
    return page;
}

// A header and a list widget stacked on each other. The header's model carries only the captions,
// and the list draws its columns at the header's section widths.
QWidget* TFOstrel::BuildListPage(TView view, const QStringList& captions,
                                 const QVector<int>& widths, bool sortable) {
    auto* page = new QWidget;
    auto* panel = ButtonPanel(page);
    switch (view) {
    case Members:
        AddButton(panel, QStringLiteral("New Member"), QStringLiteral("Add New Account"),
                  &TFOstrel::NewMemberClick);
        AddButton(panel, QStringLiteral("Modify Member"), QStringLiteral("Modify Selected Account"),
                  &TFOstrel::ModifyMemberClick);
        AddButton(panel, QStringLiteral("Delete Member"), QStringLiteral("Delete Selected Account"),
                  &TFOstrel::DeleteMemberClick);
        AddButton(panel, QStringLiteral("Start Server"), QStringLiteral("Start Ftp Server"),
                  &TFOstrel::StartServerClick)
            ->SetColor(0x80FF80);
        AddButton(panel, QStringLiteral("Stop Server"), QStringLiteral("Stop Ftp Server"),
                  &TFOstrel::StopServerClick)
            ->SetColor(0x8080FF);
        AddButton(panel, QStringLiteral("Settings"), QStringLiteral("Ftp Server Settings"),
                  &TFOstrel::SettingsClick);
        break;
    case Clients:
        AddButton(panel, QStringLiteral("Disconnect All"), QStringLiteral("Disconnect All"),
                  &TFOstrel::DisconnectAllClick);
        AddButton(panel, QStringLiteral("Disconnect"), QStringLiteral("Disconnect Selected"),
                  &TFOstrel::DisconnectClick);
        AddButton(panel, QStringLiteral("Ban"), QStringLiteral("Ban Selected"),
                  &TFOstrel::BanClick);
        break;
    case Watched: {
        FDisableFiltering = new TZeph_checkbox(panel);
        FDisableFiltering->SetCaption(QStringLiteral("Disable Filtering"));
        FDisableFiltering->OnClick = [this](QObject*, bool checked) {
            DisableFilteringClick(checked);
        };
        // The caption keeps to one line: the box spans the panel from where its mark lines up
        // with the buttons' left edge to the panel's right edge, over the panel's margin.
        const int markLeft =
            CheckBoxMarkBox(0, 18, FDisableFiltering->CheckHeight(), taLeftJustify).X1;
        // Example: with markLeft 2, the box starts at x 4 and is 108 wide. It ends at 112, the
        // panel's right edge, whatever markLeft is.
        FDisableFiltering->setGeometry(PanelMargin - markLeft, PanelMargin,
                                       PanelWidth - PanelMargin + markLeft, 18);
        auto* column = static_cast<QVBoxLayout*>(panel->layout());
        // The box is placed by hand, outside the layout, so a spacing of its height at the top
        // keeps the buttons from sliding under it.
        column->insertSpacing(0, FDisableFiltering->height());
        AddButton(panel, QStringLiteral("Reset Data"), QStringLiteral("Reset Selected Item"),
                  &TFOstrel::ResetDataClick);
        AddButton(panel, QStringLiteral("Remove File"), QStringLiteral("Remove Selected Item"),
                  &TFOstrel::RemoveFileClick);
        AddButton(panel, QStringLiteral("Add File"), QStringLiteral("Add New Item"),
                  &TFOstrel::AddFileClick);
        break;
    }
    case Transfers:
        break;
    }

    auto* right = new QWidget(page);
    auto* stack = new QVBoxLayout(right);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto* header = new QHeaderView(Qt::Horizontal, right);
    auto* model = new QStandardItemModel(0, static_cast<int>(captions.size()), header);
    model->setHorizontalHeaderLabels(captions);
    header->setModel(model);
    header->setMinimumSectionSize(10);
    header->setStretchLastSection(false);
    header->setSectionsClickable(sortable);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setFixedHeight(header->fontMetrics().height() + 8);
    for (int c = 0; c < widths.size(); ++c) header->resizeSection(c, widths[c]);
    auto* list = new TZeph_listbox(right);
    // Rows alternate between the button colour and white, and the selected row is yellow.
    list->SetLineColorOdd(palette().color(QPalette::Button));
    list->SetLineColorEven(Qt::white);
    list->SetLineColorSelected(Qt::yellow);
    list->SetColumnSeparator(QStringLiteral("||"));
    list->SetDisableString(QStringLiteral("<!--"));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->FormatColumns(header);
    // Dragging a section resizes only its list column; a change of the header's geometry
    // re-formats all columns.
    connect(header, &QHeaderView::sectionResized, list,
            [list](int column, int, int size) { list->SetColWidth(column, size); });
    connect(header, &QHeaderView::geometriesChanged, list,
            [list, header] { list->FormatColumns(header); });
    // Only the members and watched-files headers sort on click. A double-click on a member opens
    // it for editing.
    if (view == Members) {
        connect(header, &QHeaderView::sectionClicked, this, &TFOstrel::MemberHeaderClick);
        connect(list, &QListWidget::itemDoubleClicked, this, [this] { ModifyMemberClick(); });
    } else if (view == Watched) {
        connect(header, &QHeaderView::sectionClicked, this, &TFOstrel::WatchedHeaderClick);
    }
    stack->addWidget(header);
    stack->addWidget(list, 1);
    // Kept by view, the index that ApplyStoredLayout, RefreshView and the dump use.
    FHeaders[view] = header;
    FLists[view] = list;
    PageLayout(page, panel)->addWidget(right, 1);
    return page;
}

QWidget* TFOstrel::BuildAboutPage() {
    auto* page = new QWidget;
    auto* panel = ButtonPanel(page);
    AddButton(panel, QStringLiteral("Clear Stats"), QStringLiteral("Clear All-Time-Statistics"),
              &TFOstrel::ClearStatsClick);
    AddButton(panel, QStringLiteral("Data folder"),
              QStringLiteral("Browse application's data folder"), &TFOstrel::DataFolderClick);
    AddButton(panel, QStringLiteral("Home Page"), QStringLiteral("Open Home Page"),
              &TFOstrel::HomePageClick);
    AddButton(panel, QStringLiteral("Update"), QStringLiteral("Check for Updates"),
              &TFOstrel::UpdateClick);

    auto* body = new QWidget(page);
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(16, 8, 16, 8);
    grid->setHorizontalSpacing(12);
    grid->setColumnMinimumWidth(0, 90);
    // Only the title reacts to the mouse: it turns silver over a light grey shadow.
    FTitle = new TZeph_label(body);
    TFont big;
    big.Size = 28;
    big.Style = 1; // bold
    big.Color = clBlack;
    TFont shadow = big;
    shadow.Color = 0xD1D1D1;
    FTitle->SetFont(big);
    FTitle->SetFontShadow(shadow);
    FTitle->SetShadow(true);
    FTitle->SetShadowOffset(-2);
    FTitle->SetColorMouse(clSilver);
    FTitle->SetCaption(QStringLiteral("OSTREL"));
    FTitle->setFixedHeight(52);
    // As wide as its caption with the shadow, so that only the text reacts to the mouse.
    FTitle->setFixedWidth(QFontMetrics(big.ToQFont()).horizontalAdvance(FTitle->Caption()) +
                          std::abs(FTitle->ShadowOffset()) + 2);
    FVersionLabel = new QLabel(body);
    FVersionLabel->setTextFormat(Qt::PlainText);
    FDateLabel = new QLabel(body);
    FDateLabel->setTextFormat(Qt::PlainText);
    // Rows 0 to 2 hold the title, version and build date; the statistics start at row 3.
    grid->addWidget(FTitle, 0, 0, 1, 3, Qt::AlignLeft);
    grid->addWidget(FVersionLabel, 1, 0, 1, 3);
    grid->addWidget(FDateLabel, 2, 0, 1, 3);
    // The online share has its own row under the reset time, without a caption of its own.
    const QStringList rows = {QStringLiteral("Online:"),      QString(),
                              QStringLiteral("Connections:"), QStringLiteral("Sessions:"),
                              QStringLiteral("Downloaded:"),  QStringLiteral("Uploaded:")};
    const QStringList initial = {QStringLiteral("Stopped"), QString(),
                                 QStringLiteral("0"),       QStringLiteral("0"),
                                 QStringLiteral("0b"),      QStringLiteral("0b")};
    // Each statistics row has a caption and two values. ApplyStatistics writes the current run's
    // figure into the first, and the all-time figure or the reset time into the second.
    for (int r = 0; r < AboutRows; ++r) {
        auto* caption = new QLabel(rows[r], body);
        caption->setTextFormat(Qt::PlainText);
        grid->addWidget(caption, 3 + r, 0);
        for (int c = 0; c < 2; ++c) {
            FAbout[r][c] = new QLabel(initial[r], body);
            FAbout[r][c]->setTextFormat(Qt::PlainText);
            FAbout[r][c]->setMinimumWidth(140);
            grid->addWidget(FAbout[r][c], 3 + r, 1 + c);
        }
    }
    // The second row has no caption, and its first cell stays empty. Its second cell shows the
    // online share, starting at "0".
    FAbout[1][1]->setText(QStringLiteral("0"));
    grid->setColumnStretch(2, 1);
    // The stretch below the last row keeps the rows at the top of the page.
    grid->setRowStretch(3 + AboutRows, 1);
    PageLayout(page, panel)->addWidget(body, 1);
    return page;
}

void TFOstrel::BuildTray() {
    FTrayMenu = new QMenu(this);
    FTrayMenu->addAction(QStringLiteral("Restore Window"), this, &TFOstrel::RestoreWindow);
    FTrayMenu->addAction(QStringLiteral("Minimize to Tray"), this, &TFOstrel::MinimizeToTray);
    FTrayMenu->addSeparator();
    FTrayMenu->addAction(QStringLiteral("Start Server"), this, &TFOstrel::StartServerClick);
    FTrayMenu->addAction(QStringLiteral("Stop Server"), this, &TFOstrel::StopServerClick);
    // Goes through close, so the exit question in closeEvent applies.
    FTrayMenu->addAction(QStringLiteral("Exit Application"), this, [this] { close(); });
    FTrayMenu->addSeparator();
    // This entry has no slot; picking it only closes the menu.
    FTrayMenu->addAction(QStringLiteral("Cancel / No action"));

    FTray = new TZeph_trayicon(this);
    FTray->Window = this;
    FTray->HintDelay = 500;
    FTray->AutoShowIcon = true;
    FTray->AutoHideIcon = true;
    FTray->DoNotHide = false;
    FTray->MinimizeOnStartup = false;
    FTray->PopupMenu = FTrayMenu;
    FTray->SetIcon(TrayImage(0));
    FTray->SetHint(QStringLiteral("FTP Server"));
    FTray->OnClick = [this](TZeph_trayicon*) { RestoreWindow(); };
    // On minimize, the icon appears only when the showtrayicon setting is on, as read at that
    // moment.
    FTray->OnMinimize = [](TZeph_trayicon* t) {
        t->SetVisible(GetSetting(&TSettingsValues::showtrayicon));
    };
    // Restoring the window hides the icon again.
    FTray->OnRestore = [](TZeph_trayicon* t) { t->SetVisible(false); };
    // OnShow and OnHide carry the communication log along with the main window.
    FTray->OnShow = [this](TZeph_trayicon* t) {
        if (t->Visible()) t->SetVisible(false);
        ShowCommunicationWithWindow();
    };
    FTray->OnHide = [this](TZeph_trayicon*) { HideCommunicationWithWindow(); };
    // Called once every property and handler is set.
    FTray->Loaded();
}

void TFOstrel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // After the window is on screen, as the first activation of the form.
    if (!finitialized && !FActivationQueued) {
        FActivationQueued = true;
        QTimer::singleShot(0, this, &TFOstrel::FormActivate);
    }
}

void TFOstrel::FormActivate() {
    if (finitialized) return;
    // Marked at once: a failed start or an error box never brings these steps back.
    finitialized = true;
    const TSettingsValues st = GetSettingsCopy();
    if (!st.disableupdatecheck) {
        QPointer<TFOstrel> self(this);
        // The answer may arrive after the window is gone; self then reads null and nothing is
        // asked. The question is queued, so its modal box does not open inside the updater's
        // callback.
        FUpdate->Updater().UpdateAvailable([self](bool available) {
            if (!available || self.isNull()) return;
            QTimer::singleShot(0, self, [self] {
                if (self->Prompter->Confirm(self,
                                            QStringLiteral("Update available. Download it now?")))
                    self->FUpdate->exec();
            });
        });
    }
    // Both steps follow the settings copy read once at this point.
    if (st.startminimized) MinimizeToTray();
    if (st.startonstartup) StartServerClick();
    // Written after the startup steps, so the first dump shows their result.
    WriteDump();
}

// ---------------------------------------------------------------------------------------------
// Server

void TFOstrel::startftpserver() {
    // Any exception from Start passes on to the caller; StartServerClick reports it.
    Server().Start();
}

void TFOstrel::stopftpserver() {
    Server().Stop();
}

void TFOstrel::updateftpclientcount(int count) {
    // A negative count asks for the current number. Zero turns the panel's text red; one or more
    // turns it green.
    if (count < 0) count = ActiveClientCount();
    FStatusBar->SetPanelText(1, ClientCountText(count));
    FStatusBar->Panel(1)->setStyleSheet(count < 1 ? QStringLiteral("color:#FF0000;")
                                                  : QStringLiteral("color:#008000;"));
}

// ---------------------------------------------------------------------------------------------
// Timers

void TFOstrel::Timer1Timer() {
    // The host's tick reaches ShowStatus through OnStatusTick.
    FHost->StatusTick();
}

void TFOstrel::ShowStatus(const TOstrelHost::TStatusTick& tick) {
    const int n = ActiveClientCount();
    const TTrayTick tray =
        TrayTick(Server().Active(), n, FLists[Transfers]->Count() > 0, ficonindex);
    // When TrayTick reports nothing to apply, the tray and the state panel stay as they are.
    if (tray.apply) {
        ficonindex = tray.iconIndex;
        FTray->SetIcon(TrayImage(ficonindex));
        FTray->SetHint(tray.tip);
        const bool running = tray.state == TServerState::Running;
        FStatusBar->SetPanelText(0,
                                 running ? QStringLiteral("Running") : QStringLiteral("Stopped"));
        FStatusBar->Panel(0)->setStyleSheet(running ? StatusRunningStyle : StatusStoppedStyle);
    }
    updateftpclientcount(n);
    ApplyStatistics();

    // Clients and transfers are rebuilt on every tick. Watched files are rebuilt only when their
    // update flag was set since the last take, and members only when the host says they changed.
    TStringList lines;
    ClientLines(lines);
    RefreshView(Clients, lines);
    lines.Clear();
    ListTransfers(lines);
    RefreshView(Transfers, lines);
    if (TakeWatchedFilesUpdated()) {
        lines.Clear();
        ListWatchedFiles(lines);
        RefreshView(Watched, lines);
    }
    if (tick.membersChanged) {
        lines.Clear();
        MemberLines(lines, false);
        RefreshView(Members, lines);
    }
    // The whole tick, the host's saves included.
    FLastTickMs = static_cast<double>(tick.clock.nsecsElapsed()) / 1e6;
    WriteDump();
}

void TFOstrel::ApplyStatistics() {
    const TStatisticsTexts t = StatisticsTexts(Server().StartTime(), Now());
    const QString cells[AboutRows][2] = {{t.runOnline, t.resetTime},
                                         {QString(), t.onlinePercent},
                                         {t.runConnections, t.totalConnections},
                                         {t.runSessions, t.totalSessions},
                                         {t.runDownloaded, t.totalDownloaded},
                                         {t.runUploaded, t.totalUploaded}};
    for (int r = 0; r < AboutRows; ++r)
        for (int c = 0; c < 2; ++c) FAbout[r][c]->setText(cells[r][c]);
}

void TFOstrel::RefreshView(TView view, const TStringList& lines) {
    TZeph_listbox* list = FLists[view];
    const QStringList& items = lines.Items();
    // A quiet tick therefore also keeps the selection and the scroll position exactly as they are.
    if (list->Count() == items.size() && list->Lines() == items) return; // nothing to repaint
    const int row = list->ItemIndex();
    const QString selected = row >= 0 ? list->GetItem(row) : QString();
    // Rows are changed in place and the list stays where the owner scrolled it: selecting the
    // line again where it has moved to would otherwise scroll to it.
    QScrollBar* bar = list->verticalScrollBar();
    const int scrolled = bar->value();
    // Updates are off while the lines, selection and scroll position change, so the list is
    // painted once, in its final state.
    list->setUpdatesEnabled(false);
    list->UpdateLines(items);
    // The line selected before is looked up in the new lines by the view's identity columns. The
    // selection therefore follows the same entry when rows move or their other columns change.
    const int again = ReselectIndex(items, selected, IdentityColumns(view));
    if (again != list->ItemIndex()) list->SetItemIndex(again);
    bar->setValue(scrolled);
    list->setUpdatesEnabled(true);
}

void TFOstrel::LogTimerTimer() {
    FHost->LogTick();
}

void TFOstrel::AddLogLine(const QString& text, TDateTime stamp, const TSettingsValues& st) {
    QTextDocument* doc = FLogView->document();
    for (int n = LogLinesToRemove(FLogView->LineCount(), st.logmaxlines); n > 0; --n) {
        QTextCursor c(doc);
        c.movePosition(QTextCursor::End);
        c.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
        // With more than one block, the cursor also takes the line break before the last line, so
        // no empty line is left behind; a single block only loses its text.
        if (doc->blockCount() > 1)
            c.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
        c.removeSelectedText();
    }
    QVector<TZeph_textrun> runs;
    for (const TLogPiece& p :
         ColourLogLine(LogTimeText(stamp, st.log_dontlogdate), text, st.log_noportinfo))
        runs.append({p.text, LogColor(p.color)});
    FLogView->ScrollToTop();
    FLogView->InsertLine(0, runs);
    QTextCursor top(doc);
    // The cursor is put back at the start, so the view keeps showing the newest line.
    FLogView->setTextCursor(top);
}

void TFOstrel::ApplyLogFileSettings() {
    // The owner calls this after the settings dialog closes.
    FHost->ApplyLogFileSettings();
}

// ---------------------------------------------------------------------------------------------
// Commands

QString TFOstrel::SelectedLine(TView view) const {
    const int row = FLists[view]->ItemIndex();
    return row >= 0 ? FLists[view]->GetItem(row) : QString();
}

void TFOstrel::ClearLogClick() {
    FLogView->clear();
}

void TFOstrel::CommunicationClick() {
    // An open log window is shown and raised rather than a second one being made.
    if (!FCommunication.isNull()) {
        FCommunicationHidden = false;
        FCommunication->show();
        FCommunication->raise();
        FCommunication->activateWindow();
        return;
    }
    // Without a factory, or when the factory yields null, the click does nothing.
    if (!CreateCommunicationLog) return;
    QWidget* w = CreateCommunicationLog(*this);
    if (w == nullptr) return;
    // Deleted on close; the destructor deletes it if it is still open.
    w->setAttribute(Qt::WA_DeleteOnClose);
    FCommunication = w;
    w->show();
}

void TFOstrel::HideCommunicationWithWindow() {
    if (FCommunication.isNull() || !FCommunication->isVisible()) return;
    // Remembered, so that only a window hidden along with the main window is shown again with it.
    FCommunicationHidden = true;
    FCommunication->hide();
}

void TFOstrel::ShowCommunicationWithWindow() {
    if (!FCommunicationHidden) return;
    FCommunicationHidden = false;
    // After the main window is back, so that the log window comes up in front of it.
    QTimer::singleShot(0, this, [this] {
        if (!FCommunication.isNull()) FCommunication->show();
    });
}

void TFOstrel::NewMemberClick() {
    if (!EditAccount) return;
    TFtpUserData d;
    // A new account starts in the program folder, with the first seven HomeAllos flags granted and
    // the last one denied. Of the VirtualAllos flags, only download and change directory are
    // allowed.
    d.home = QDir::cleanPath(FHost->ProgramFolder());
    d.HomeAllos = {true, true, true, true, true, true, true, false};
    d.VirtualAllos = {};
    d.VirtualAllos.download = true;
    d.VirtualAllos.changedirectory = true;
    // A cancelled editor adds nothing. The members file is saved only after AddMember succeeds.
    if (!EditAccount(*this, d)) return;
    if (AddMember(d)) {
        AddToServerLog(QStringLiteral("- New account added ") + d.user);
        FHost->SaveMembersFile();
    } else {
        AddToServerLog(QStringLiteral("- Failed to add new account ") + d.user);
    }
}

void TFOstrel::ModifyMemberClick() {
    // The list row is used as the member's index.
    const int i = FLists[Members]->ItemIndex();
    if (i < 0 || !EditAccount) return;
    TFtpUserData d;
    if (!GetMember(i, d)) {
        AddToServerLog(QStringLiteral("- Failed to locate account ") + d.user);
        return;
    }
    if (!EditAccount(*this, d)) return;
    if (SetMember(i, d)) {
        AddToServerLog(QStringLiteral("- Account modified ") + d.user);
        FHost->SaveMembersFile();
    } else {
        AddToServerLog(QStringLiteral("- Failed to modify account ") + d.user);
    }
}

void TFOstrel::DeleteMemberClick() {
    const int i = FLists[Members]->ItemIndex();
    if (i < 0) return;
    // Deleting asks for no confirmation. The members file is saved only after the member is gone.
    TFtpUserData d;
    if (!GetMember(i, d)) {
        AddToServerLog(QStringLiteral("- Failed to locate account ") + d.user);
    } else if (DeleteMember(i)) {
        AddToServerLog(QStringLiteral("- Account deleted ") + d.user);
        FHost->SaveMembersFile();
    } else {
        AddToServerLog(QStringLiteral("- Failed to delete account ") + d.user);
    }
}

void TFOstrel::StartServerClick() {
    // Any std::exception from the start is logged as a warning and shown in the error box; it does
    // not leave this handler.
    try {
        startftpserver();
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        qWarning("Ostrel: the FTP server did not start: %s", e.what());
        Prompter->Error(this, message);
    }
}

void TFOstrel::StopServerClick() {
    stopftpserver();
}

void TFOstrel::SettingsClick() {
    if (OpenSettings) OpenSettings(*this);
}

void TFOstrel::DisconnectAllClick() {
    // Restarting the listener alone would leave every session open and no longer listed, so
    // the owner could neither see nor ban them: they are closed first.
    Server().DisconnectAll();
    stopftpserver();
    // Goes through StartServerClick, so a failure to listen again is shown to the user.
    StartServerClick();
}

void TFOstrel::DisconnectAddress(const QString& key) {
    const qsizetype colon = key.indexOf(QLatin1Char(':'));
    const QString ip = colon < 0 ? key : key.left(colon);
    Server().DisconnectAddress(ip);
    // The row is removed by its full key right away, without waiting for the next tick.
    if (!key.isEmpty()) RemoveClient(key);
}

void TFOstrel::DisconnectClick() {
    const int row = FLists[Clients]->ItemIndex();
    if (row < 0) {
        Prompter->Error(this, QStringLiteral("No client selected"));
        return;
    }
    // Column 0 of the clients view holds the address and port.
    DisconnectAddress(FLists[Clients]->GetColValue(row, 0));
}

void TFOstrel::BanClick() {
    const int row = FLists[Clients]->ItemIndex();
    if (row < 0) {
        Prompter->Error(this, QStringLiteral("No client selected"));
        return;
    }
    const QString key = FLists[Clients]->GetColValue(row, 0);
    // Takes the text before the first colon, as DisconnectAddress does. The ban reason carries the
    // time of the ban.
    const QString ip = key.section(QLatin1Char(':'), 0, 0);
    if (!ip.isEmpty())
        AddBan(ip, QStringLiteral("banned by server admin (") + DateTimeToStr(Now()) +
                       QLatin1Char(')'));
    // The disconnect follows the ban, and it happens even when no address could be read.
    DisconnectAddress(key);
}

void TFOstrel::DisableFilteringClick(bool checked) {
    SetCountAll(checked);
}

void TFOstrel::AddFileClick() {
    const QString file = Prompter->OpenFile(this, QStringLiteral("All files (*)"));
    if (file.isEmpty()) return;
    // Only the file name is kept, without its folder, so files are monitored by name.
    const QString name = QFileInfo(file).fileName();
    AddToServerLog(AddWatchedFile(name)
                       ? QStringLiteral("- New file to monitor added (") + name + QLatin1Char(')')
                       : QStringLiteral("- Failed to add new file to monitor (") + name +
                             QLatin1Char(')'));
}

void TFOstrel::RemoveFileClick() {
    const int row = FLists[Watched]->ItemIndex();
    // With nothing selected, nothing happens and no message is shown.
    if (row < 0) return;
    const QString name = FLists[Watched]->GetColValue(row, 0);
    AddToServerLog(RemoveWatchedFile(name) ? QStringLiteral("- File ") + name +
                                                 QStringLiteral(" removed from monitoring list")
                                           : QStringLiteral("- Failed to remove file ") + name +
                                                 QStringLiteral(" from monitor list"));
}

void TFOstrel::ResetDataClick() {
    const int row = FLists[Watched]->ItemIndex();
    if (row < 0) return;
    const QString name = FLists[Watched]->GetColValue(row, 0);
    AddToServerLog(ResetWatchedFile(name)
                       ? QStringLiteral("- Monitored file ") + name +
                             QStringLiteral(" statistics cleared")
                       : QStringLiteral("- Failed to reset monitored file ") + name);
}

void TFOstrel::ClearStatsClick() {
    // The answer only decides whether the online share is reset too; the statistics are reset
    // either way.
    ResetStatistics(Prompter->Confirm(this, QStringLiteral("Reset Online % too?")));
    AddToServerLog(QStringLiteral("- Statistics Reset"));
}

void TFOstrel::DataFolderClick() {
    // The result is ignored, so a failure to open goes unreported.
    Prompter->OpenUrl(QUrl::fromLocalFile(GetMainPath()));
}

void TFOstrel::HomePageClick() {
    QPointer<TFOstrel> self(this);
    Prompter->OpenWebAddress(this, QUrl(HomePageAddress()), [self](bool opened) {
        // An error appears only when the opener reports failure. If the opener is still running
        // after its answer time, nothing is shown. self guards against the window being gone by
        // then.
        if (!opened && !self.isNull())
            self->Prompter->Error(self, QStringLiteral("Failed to open URL"));
    });
}

void TFOstrel::UpdateClick() {
    FUpdate->exec();
}

void TFOstrel::MemberHeaderClick(int column) {
    // Columns 0 to 4 sort by user, password, home, address and last access; any other index does
    // nothing.
    switch (column) {
    case 0:
        SortMembersByUser();
        break;
    case 1:
        SortMembersByPass();
        break;
    case 2:
        SortMembersByHome();
        break;
    case 3:
        SortMembersByAddr();
        break;
    case 4:
        SortMembersByLastAccess();
        break;
    default:
        break;
    }
}

void TFOstrel::WatchedHeaderClick(int column) {
    // Only the first four columns sort; clicks on Avg/Day and Today do nothing.
    switch (column) {
    case 0:
        SortWatchedFilesByName();
        break;
    case 1:
        SortWatchedFilesByCount();
        break;
    case 2:
        SortWatchedFilesByTime();
        break;
    case 3:
        SortWatchedFilesByAddress();
        break;
    default:
        break;
    }
}

void TFOstrel::RestoreWindow() {
    // The tray restores first; then the window is shown, raised and activated.
    FTray->Restore();
    show();
    raise();
    activateWindow();
}

void TFOstrel::MinimizeToTray() {
    FTray->Minimize();
}

void TFOstrel::ActivatedByOtherInstance() {
    // Counted for the dump only.
    ++FActivations;
    RestoreWindow();
    BringWindowToFront(this);
    WriteDump();
}

// ---------------------------------------------------------------------------------------------
// Closing

void TFOstrel::SessionEnding() {
    // Set first, because it makes closeEvent skip both the restore and the exit question.
    FShuttingDownWindows = true;
    FTray->SessionEnding();
    // A close that is asking now cannot be asked to close again: the question gives way and
    // that close goes on without it.
    if (FAskingToClose) {
        // Example: closeEvent is waiting in Confirm. DismissQuestion answers No, so Confirm
        // returns false. Because FShuttingDownWindows is now set, closeEvent accepts the close
        // instead of minimizing.
        Prompter->DismissQuestion();
        return;
    }
    close();
}

void TFOstrel::closeEvent(QCloseEvent* event) {
    // A close already decided, such as a second close from the desktop, is accepted without asking
    // again.
    if (FClosing) {
        event->accept();
        return;
    }
    if (!FShuttingDownWindows) RestoreWindow();
    // The setting shown as "Do not Confirm program Close" skips the question when it is on.
    if (!GetSetting(&TSettingsValues::confirmexit) && !FShuttingDownWindows) {
        FAskingToClose = true;
        const bool yes = Prompter->Confirm(this, QStringLiteral("Are you sure to exit Ostrel?"));
        FAskingToClose = false;
        // The session may have ended while the question was open.
        if (!yes && !FShuttingDownWindows) {
            // A No hides the window to the tray, and the program keeps running.
            MinimizeToTray();
            event->ignore();
            return;
        }
    }
    FClosing = true;
    event->accept();
    // OnClosed is where the owner ends the event loop.
    if (OnClosed) OnClosed();
}

TMainLayout TFOstrel::CurrentLayout() const {
    TMainLayout l;
    // The frame's place (where the desktop shows the window, title bar included) and the client
    // area's size, restored the same way by move and resize.
    l.place = {x(), y(), width(), height()};
    l.tabindex = FPages->currentIndex();
    // The four list headers, each stored as its widths in section order.
    for (int v = 0; v < 4; ++v)
        for (int c = 0; c < FHeaders[v]->count(); ++c)
            l.columns[v].append(FHeaders[v]->sectionSize(c));
    return l;
}

void TFOstrel::SaveLayout() {
    // A failed write is handed to SaveOrLog, with "window layout" naming what failed.
    FHost->SaveOrLog(WriteMainLayout(FHost->DataFolder(), CurrentLayout()),
                     QStringLiteral("window layout"));
}

TFOstrel::~TFOstrel() {
    // What is logged from here on reaches the log file only.
    FHost->OnStatusTick = nullptr;
    FHost->OnLogLine = nullptr;
    // The communication log goes first, before the host closes.
    delete FCommunication.data();
    // The host closes with SaveLayout as a callback, so the layout is stored while the headers and
    // pages still exist.
    FHost->Close([this] { SaveLayout(); });
    // The last dump, showing the state after closing.
    WriteDump();
    delete FUpdate;
    FUpdate = nullptr;
    // The host goes last, after everything that calls into it.
    FHost.reset();
}

// ---------------------------------------------------------------------------------------------
// View dump

QString TFOstrel::AboutCell(int row, int column) const {
    return FAbout[row][column]->text();
}

QString TFOstrel::VersionText() const {
    return FVersionLabel->text();
}

QByteArray TFOstrel::DumpViews() const {
    QJsonObject o;
    // With the host gone, the port shows 0 and running shows false.
    const TMainServer* server = FHost ? FHost->Server() : nullptr;
    o[QStringLiteral("port")] = server != nullptr ? server->ListeningPort() : 0;
    o[QStringLiteral("webport")] = WebInterfaceActive() ? WebInterfacePort() : 0;
    o[QStringLiteral("running")] = server != nullptr && server->Active();
    o[QStringLiteral("activations")] = FActivations;
    o[QStringLiteral("tick_ms")] = FLastTickMs;
    o[QStringLiteral("icon")] = ficonindex;
    o[QStringLiteral("tip")] = FTray->Hint();
    o[QStringLiteral("tab")] = FPages->currentIndex();
    o[QStringLiteral("closing")] = FClosing;
    o[QStringLiteral("visible")] = isVisible() && !isMinimized();
    // Each name labels the list at the same index of FLists, together with its header's widths.
    const char* names[] = {"members", "watched", "clients", "transfers"};
    const TMainLayout layout = CurrentLayout();
    QJsonObject views, columns;
    for (int v = 0; v < 4; ++v) {
        views[QLatin1String(names[v])] = QJsonArray::fromStringList(FLists[v]->Lines());
        QJsonArray widths;
        for (const int px : layout.columns[v]) widths.append(px);
        columns[QLatin1String(names[v])] = widths;
    }
    o[QStringLiteral("views")] = views;
    o[QStringLiteral("columns")] = columns;
    QJsonArray status;
    for (int i = 0; i < FStatusBar->PanelCount(); ++i) status.append(FStatusBar->PanelText(i));
    o[QStringLiteral("status")] = status;
    QStringList log;
    for (int i = 0; i < FLogView->LineCount(); ++i) log.append(FLogView->LineText(i));
    o[QStringLiteral("log")] = QJsonArray::fromStringList(log);
    QJsonArray about;
    for (int r = 0; r < AboutRows; ++r) about.append(QJsonArray{AboutCell(r, 0), AboutCell(r, 1)});
    o[QStringLiteral("about")] = about;
    o[QStringLiteral("version")] = VersionText();
    // Where the windows are: the frame's place and size and the client area's, for this window
    // and every other window shown (dialogs and boxes, with a box's text).
    auto place = [](const QWidget* w) {
        const QRect f = w->frameGeometry();
        const QRect c = w->geometry();
        QJsonObject p;
        p[QStringLiteral("title")] = w->windowTitle();
        p[QStringLiteral("frame")] = QJsonArray{f.x(), f.y(), f.width(), f.height()};
        p[QStringLiteral("client")] = QJsonArray{c.x(), c.y(), c.width(), c.height()};
        if (const auto* box = qobject_cast<const QMessageBox*>(w))
            p[QStringLiteral("text")] = box->text();
        return p;
    };
    o[QStringLiteral("window")] = place(this);
    QJsonArray others;
    // Tooltips and popup menus are left out; only visible top-level windows other than this one
    // count.
    for (const QWidget* w : QApplication::topLevelWidgets())
        if (w != this && w->isVisible() && w->windowType() != Qt::ToolTip &&
            w->windowType() != Qt::Popup)
            others.append(place(w));
    o[QStringLiteral("windows")] = others;
    // Compact JSON, written as a single line.
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void TFOstrel::WriteDump() const {
    if (DumpFile.isEmpty()) return;
    // Written to a side file first and then renamed over the old dump, so a reader finds either no
    // file or a whole one, never one half written.
    const QString tmp = DumpFile + QStringLiteral(".tmp");
    QFile f(tmp);
    // If the side file cannot be opened, the old dump stays and nothing is reported.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    f.write(DumpViews());
    f.close();
    QFile::remove(DumpFile);
    QFile::rename(tmp, DumpFile);
}
