// The main window offscreen against its real stores in a temporary data folder: what the views
// show after status ticks, the selection kept across refills, the log view's trimming and
// colours, the log file per day, member, client and watched-file commands, the account editor
// and communication log hooks, closing, a failed automatic start, private password files, failed
// saves in the system log, and screenshots of every page for a person to look at.

#include "../host/control_client.h"
#include "components/controls/Zeph_checkbox.h"
#include "components/controls/Zeph_grbutton.h"
#include "components/controls/Zeph_label.h"
#include "components/controls/Zeph_listbox.h"
#include "components/controls/Zeph_richedit.h"
#include "components/controls/Zeph_statusbar.h"
#include "components/controls/Zeph_trayicon.h"
#include "event_loop.h"
#include "platform/inifile.h"
#include "screenshot.h"
#include "server/transfers/ufilestream.h"
#include "server/uautoban.h"
#include "server/uclock.h"
#include "server/ulog.h"
#include "server/usettings.h"
#include "server/uspecialfiles.h"
#include "server/uusers.h"
#include "server/windows/umain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Answers as the test sets: answer for each question, file for the file picker, openResult for
// both openers; every error, question and opened address is recorded.
struct TScriptedPrompter : TMainPrompter {
    QStringList errors, questions;
    bool answer = true;
    QString file;
    QList<QUrl> opened;
    bool openResult = true;
    void Error(QWidget*, const QString& text) override { errors << text; }
    bool Confirm(QWidget*, const QString& text) override {
        questions << text;
        // When whileAsking is set it runs in place of an answer, so a test can end the session
        // while the question is open.
        if (whileAsking) {
            whileAsking();
            return false; // a dismissed question answers No
        }
        return answer;
    }
    QString OpenFile(QWidget*, const QString&) override { return file; }
    bool OpenUrl(const QUrl& url) override {
        opened << url;
        return openResult;
    }
    // Reports openResult through done before returning, as OpenUrl reports it through its result.
    void OpenWebAddress(QWidget*, const QUrl& url, const std::function<void(bool)>& done) override {
        opened << url;
        done(openResult);
    }
    // What the window does when the session ends while a question is open.
    std::function<void()> whileAsking;
    // Counts how often the window takes back an open question.
    void DismissQuestion() override { ++dismissed; }
    int dismissed = 0;
};

// --- real input, as a person gives it

// The stores' clock, moved on by the tests between status ticks.
TDateTime StoreClockNow = 0;
// Handed to SetStoreClock, so the stores' timestamps come from StoreClockNow; TearDown puts the
// clock back.
TDateTime TestClock() {
    return StoreClockNow;
}

// A left click in the middle of a list's row.
void ClickRow(TZeph_listbox* list, int row) {
    // Processes events first so the row's rectangle is laid out and not empty.
    QApplication::processEvents();
    const QRect r = list->visualItemRect(list->item(row));
    ASSERT_FALSE(r.isEmpty()) << row;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
}

// A click on a page's tab.
void ShowPage(TFOstrel& w, int index) {
    QTabBar* bar = w.Pages()->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
    ASSERT_EQ(w.Pages()->currentIndex(), index);
    QApplication::processEvents();
}

// Clicks the first visible painted button with exactly this caption; when none is found the test
// is marked failed but goes on.
void ClickButton(QWidget& root, const QString& caption) {
    // The painted controls carry no meta-object of their own.
    for (QWidget* w : root.findChildren<QWidget*>())
        if (auto* b = dynamic_cast<TZeph_grbutton*>(w);
            b != nullptr && b->Caption() == caption && b->isVisible()) {
            QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, b->rect().center());
            return;
        }
    ADD_FAILURE() << "no visible button " << qPrintable(caption);
}

// Collects the message boxes shown as top-level windows; with the real prompter each box is a
// window of its own.
QList<QMessageBox*> ShownBoxes() {
    QList<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible())
            boxes << box;
    return boxes;
}

// Each test gets its own temporary data folder, settings written before the window opens, and a
// scripted prompter in place of real boxes.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        data = tmp.filePath(QStringLiteral("xdg/Ostrel/"));
        QDir().mkpath(data);
        QDir().mkpath(tmp.filePath(QStringLiteral("run")));
        // The three XDG variables point into the temporary folder, so every file the program
        // writes lands there.
        qputenv("XDG_DATA_HOME", QFile::encodeName(tmp.filePath(QStringLiteral("xdg"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.filePath(QStringLiteral("config"))));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(tmp.filePath(QStringLiteral("run"))));
        // The defaults are a port picked by the system, no start at login and no update check; a
        // test changes these before Open.
        settings = {{QStringLiteral("serverport"), QStringLiteral("0")},
                    {QStringLiteral("startonstartup"), QStringLiteral("0")},
                    {QStringLiteral("disableupdatecheck"), QStringLiteral("1")}};
    }
    void TearDown() override {
        window.reset();
        // Runs after the window is gone, so a test that moved the store clock does not pass it on
        // to the next test.
        SetStoreClock(nullptr);
    }
    // The window on screen, as a person sees it.
    void Show() {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void Open() {
        // The settings file is written before the window exists, because the window reads it when
        // it is constructed.
        platform::TIniFile ini(data + QStringLiteral("FtpSettings.LST"));
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            ini.WriteString(QStringLiteral("ftpsettings"), it.key(), it.value());
        ASSERT_TRUE(ini.UpdateFile());
        TFOstrel::TOptions options;
        options.programFolder = tmp.filePath(QStringLiteral("program"));
        options.migrationWaitMs = 0;
        options.listenAddress = QStringLiteral("127.0.0.1");
        window = std::make_unique<TFOstrel>(options);
        auto p = std::make_unique<TScriptedPrompter>();
        prompter = p.get();
        // The raw pointer stays valid only while this window owns the prompter; tests that swap
        // the prompter must not use it afterwards.
        window->Prompter = std::move(p);
    }

    // A member whose password is "secret-" plus the name, with the download right in the home;
    // LoggedIn relies on "secret-bob".
    TFtpUserData Member(const QString& user, const QString& home) {
        TFtpUserData d;
        d.user = user;
        d.pass = QStringLiteral("secret-") + user;
        d.home = home;
        d.HomeAllos.download = true;
        return d;
    }

    TZeph_listbox* View(TFOstrel::TView v) { return window->View(v); }

    QTemporaryDir tmp;
    QString data;
    QMap<QString, QString> settings;
    std::unique_ptr<TFOstrel> window;
    TScriptedPrompter* prompter = nullptr;
};

// carol, alice and bob are added in that order; a sort by the first column moves carol from row 0
// to row 2, and the selection must follow her line rather than stay on row 0.
TEST_F(MainWindow, RefreshKeepsTheSelectedLineAcrossASort) {
    Open();
    for (const char* u : {"carol", "alice", "bob"})
        ASSERT_TRUE(AddMember(Member(QString::fromLatin1(u), QStringLiteral("/srv/") + u)));
    window->Timer1Timer();
    auto* members = View(TFOstrel::Members);
    ASSERT_EQ(members->Count(), 3);
    // The line text starts with the first column and the || that follows it.
    EXPECT_TRUE(members->GetItem(0).startsWith(QStringLiteral("carol||")));
    // The password column stays empty: no stored password is ever shown.
    EXPECT_EQ(members->GetColValue(0, 1), QString());
    members->SetItemIndex(0); // carol
    // A click on header section 0 sorts by name.
    window->MemberHeaderClick(0);
    window->Timer1Timer();
    EXPECT_TRUE(members->GetItem(0).startsWith(QStringLiteral("alice||")));
    ASSERT_EQ(members->ItemIndex(), 2);
    EXPECT_TRUE(members->GetItem(2).startsWith(QStringLiteral("carol||")));
    // A line that went away leaves nothing selected.
    window->DeleteMemberClick();
    window->Timer1Timer();
    EXPECT_EQ(members->Count(), 2);
    EXPECT_EQ(members->ItemIndex(), -1);
}

// The members file is read right after the click, with no tick and no destroy, so the delete must
// have written it already.
TEST_F(MainWindow, DeleteMemberSavesTheFileAtOnce) {
    Open();
    ASSERT_TRUE(AddMember(Member(QStringLiteral("alice"), QStringLiteral("/srv/a"))));
    ASSERT_TRUE(AddMember(Member(QStringLiteral("bob"), QStringLiteral("/srv/b"))));
    window->Timer1Timer();
    // Row 1 is bob, the second member added.
    View(TFOstrel::Members)->SetItemIndex(1);
    window->DeleteMemberClick();
    // Reads the whole file; an unreadable file gives empty text and the checks below fail.
    const QString text = QString::fromUtf8([&] {
        QFile f(data + QStringLiteral("FtpMembers.LST"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }());
    // Whole lines: a salted password hash may hold any short run of letters.
    QStringList lines;
    // Trimmed lines, so line ends with CR do not matter.
    for (const QString& line : text.split(QLatin1Char('\n'))) lines << line.trimmed();
    EXPECT_TRUE(lines.contains(QStringLiteral("user=alice")));
    EXPECT_FALSE(lines.contains(QStringLiteral("user=bob")));
    // Without a selection nothing happens and nothing is asked.
    View(TFOstrel::Members)->SetItemIndex(-1);
    window->DeleteMemberClick();
    // Still one member, and no question was asked.
    EXPECT_EQ(MemberCount(), 1);
    EXPECT_TRUE(prompter->questions.isEmpty());
}

TEST_F(MainWindow, ClientCommandsDisconnectAndBan) {
    Open();
    AddClient(QStringLiteral("bob"), QStringLiteral("10.0.0.5:50123"), QStringLiteral("h"),
              QStringLiteral("Logged in"));
    AddClient(QStringLiteral("eve"), QStringLiteral("10.0.0.6:40000"), QStringLiteral("h"),
              QStringLiteral("Logged in"));
    window->Timer1Timer();
    auto* clients = View(TFOstrel::Clients);
    ASSERT_EQ(clients->Count(), 2);
    // Panel 1 of the status bar counts the clients.
    EXPECT_EQ(window->StatusBar()->PanelText(1), QStringLiteral("2 Client(s)"));

    // Both commands with nothing selected report the same error, once each.
    window->DisconnectClick();
    window->BanClick();
    EXPECT_EQ(prompter->errors, QStringList({QStringLiteral("No client selected"),
                                             QStringLiteral("No client selected")}));

    // The list's order is not assumed: picks whichever row holds 10.0.0.5.
    clients->SetItemIndex(clients->GetItem(0).startsWith(QStringLiteral("10.0.0.5")) ? 0 : 1);
    window->BanClick();
    window->BanClick(); // the same address again keeps the first reason
    const QString banned = GetSetting(&TSettingsValues::bannedlist);
    EXPECT_TRUE(banned.startsWith(QStringLiteral("10.0.0.5=banned by server admin (")))
        << qPrintable(banned);
    EXPECT_EQ(banned.count(QStringLiteral("10.0.0.5=")), 1);
    EXPECT_TRUE(IsBanned(QStringLiteral("10.0.0.5")));
    // After the tick the banned client is gone from the list, leaving 10.0.0.6.
    window->Timer1Timer();
    ASSERT_EQ(clients->Count(), 1);
    EXPECT_TRUE(clients->GetItem(0).startsWith(QStringLiteral("10.0.0.6:40000||")));
    clients->SetItemIndex(0);
    window->DisconnectClick();
    window->Timer1Timer();
    EXPECT_EQ(clients->Count(), 0);
    // With no clients the panel text changes to "No Clients".
    EXPECT_EQ(window->StatusBar()->PanelText(1), QStringLiteral("No Clients"));
}

TEST_F(MainWindow, LogViewTrimsColoursAndFeedsTheStatusBar) {
    // At most 3 lines are kept, and ports are left out of client addresses in the view.
    settings[QStringLiteral("maxloglines")] = QStringLiteral("3");
    settings[QStringLiteral("log_noportinfo")] = QStringLiteral("1");
    Open();
    window->LogTimerTimer(); // the start-up lines
    // Clears the start-up lines so only this test's lines are counted.
    window->ClearLogClick();
    for (int i = 1; i <= 5; ++i) AddToServerLog(QStringLiteral("- line ") + QString::number(i));
    window->LogTimerTimer();
    TZeph_richedit* view = window->LogView();
    ASSERT_EQ(view->LineCount(), 4); // cut back to 3 before the newest went on top
    EXPECT_TRUE(view->LineText(0).endsWith(QStringLiteral("- line 5")));
    EXPECT_TRUE(view->LineText(3).endsWith(QStringLiteral("- line 2")));

    // The tags are expected to show as plain text, not as formatting.
    const QString client = QStringLiteral("myhost> 10.0.0.5:50123, bob> <b>Logged</b> in");
    AddToServerLog(client);
    window->LogTimerTimer();
    // Still 4: the oldest was cut again before the new line went on top.
    EXPECT_EQ(view->LineCount(), 4);
    const QTextBlock top = view->document()->firstBlock();
    // The view drops the port 50123, as log_noportinfo asks.
    EXPECT_TRUE(top.text().endsWith(QStringLiteral("myhost> 10.0.0.5, bob> <b>Logged</b> in")))
        << qPrintable(top.text());
    // Colours by piece: time blue, host and address teal, user green, the rest plain.
    QMap<QString, QColor> colours;
    // Maps each fragment's text to its foreground colour; colourOf then returns the colour of the
    // first fragment, in key order, that holds the piece, or an invalid colour.
    for (auto it = top.begin(); !it.atEnd(); ++it)
        colours[it.fragment().text()] = it.fragment().charFormat().foreground().color();
    auto colourOf = [&](const QString& part) {
        for (auto it = colours.cbegin(); it != colours.cend(); ++it)
            if (it.key().contains(part)) return it.value();
        return QColor();
    };
    // Teal is (0,128,128) and green (0,128,0).
    EXPECT_EQ(colourOf(QStringLiteral("myhost>")), QColor(0, 128, 128));
    EXPECT_EQ(colourOf(QStringLiteral("10.0.0.5,")), QColor(0, 128, 128));
    EXPECT_EQ(colourOf(QStringLiteral(" bob")), QColor(0, 128, 0));
    EXPECT_EQ(window->StatusBar()->PanelText(2), client); // the port stays in the status bar
}

TEST_F(MainWindow, LogFileOfTheDayKeepsThePort) {
    // The log file goes under the temporary folder, one file per day.
    const QString logs = tmp.filePath(QStringLiteral("logs"));
    settings[QStringLiteral("logtofile")] = QStringLiteral("1");
    settings[QStringLiteral("log_fileperday")] = QStringLiteral("1");
    settings[QStringLiteral("logfile")] = logs + QStringLiteral("/FTPLog.txt");
    Open();
    AddToServerLog(QStringLiteral("h> 10.0.0.5:50123, bob> Logged in"));
    window->LogTimerTimer();
    // PerDayLogFileName turns the base name and today's date into the day's file name.
    const QString name = PerDayLogFileName(logs + QStringLiteral("/FTPLog.txt"), platform::Now());
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(name);
    // The file keeps the port 50123.
    EXPECT_TRUE(f.readAll().contains("10.0.0.5:50123, bob> Logged in"));
}

TEST_F(MainWindow, WatchedFileCommands) {
    Open();
    // The file picker returns this path; the test never creates the file, and only its name shows
    // in column 0.
    prompter->file = tmp.filePath(QStringLiteral("some/where/song.mp3"));
    window->AddFileClick();
    window->Timer1Timer();
    auto* watched = View(TFOstrel::Watched);
    ASSERT_EQ(watched->Count(), 1);
    EXPECT_EQ(watched->GetColValue(0, 0), QStringLiteral("song.mp3"));
    // The checkbox's handler sets the count-all flag that GetCountAll reads back.
    window->DisableFilteringClick(true);
    EXPECT_TRUE(GetCountAll());
    watched->SetItemIndex(0);
    window->RemoveFileClick();
    window->Timer1Timer();
    EXPECT_EQ(watched->Count(), 0);
}

TEST_F(MainWindow, AboutCommandsOpenThroughTheDesktop) {
    Open();
    // Data Folder opens the data folder through OpenUrl as a local file address; canonical paths
    // are compared because data ends with a slash.
    window->DataFolderClick();
    ASSERT_EQ(prompter->opened.size(), 1);
    EXPECT_TRUE(prompter->opened[0].isLocalFile());
    EXPECT_EQ(QDir(prompter->opened[0].toLocalFile()).canonicalPath(), QDir(data).canonicalPath());
    // The opener fails, so Home Page must report it.
    prompter->openResult = false;
    window->HomePageClick();
    EXPECT_EQ(prompter->errors, QStringList{QStringLiteral("Failed to open URL")});
    // No to the question, so only the question is checked.
    prompter->answer = false;
    window->ClearStatsClick();
    EXPECT_EQ(prompter->questions, QStringList{QStringLiteral("Reset Online % too?")});
}

TEST_F(MainWindow, CloseAsksUnlessTheSessionEnds) {
    Open();
    int closed = 0;
    window->OnClosed = [&] { ++closed; };
    window->show();
    prompter->answer = false;
    // With No, close returns false and OnClosed is not called.
    EXPECT_FALSE(window->close());
    EXPECT_EQ(prompter->questions, QStringList{QStringLiteral("Are you sure to exit Ostrel?")});
    EXPECT_EQ(closed, 0);
    // SessionEnding closes without asking and calls OnClosed once.
    window->SessionEnding();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(prompter->questions.size(), 1); // not asked again
}

TEST_F(MainWindow, FailedAutomaticStartShowsItsErrorOnce) {
    // A listener already on the port the settings ask for makes the automatic start fail.
    QTcpServer busy;
    ASSERT_TRUE(busy.listen(QHostAddress::LocalHost, 0));
    settings[QStringLiteral("serverport")] = QString::number(busy.serverPort());
    settings[QStringLiteral("startonstartup")] = QStringLiteral("1");
    Open();
    // Two activations must still leave only one error.
    window->FormActivate();
    window->FormActivate();
    EXPECT_EQ(prompter->errors.size(), 1);
    window->Timer1Timer();
    // After a tick the icon is 2 and the status bar says Stopped, as after Stop in the next test.
    EXPECT_EQ(window->IconIndex(), 2);
    EXPECT_EQ(window->StatusBar()->PanelText(0), QStringLiteral("Stopped"));
}

TEST_F(MainWindow, StartTicksAndStopShowTheServerState) {
    Open();
    window->StartServerClick();
    ASSERT_TRUE(window->Server().Active()) << qPrintable(prompter->errors.join(QLatin1Char('\n')));
    // The settings give port 0, so the system picks one, which must be above 0.
    EXPECT_GT(window->Server().ListeningPort(), 0);
    // The icon is 1 on the first tick after start and 5 on the second.
    window->Timer1Timer();
    EXPECT_EQ(window->IconIndex(), 1);
    window->Timer1Timer();
    EXPECT_EQ(window->IconIndex(), 5);
    EXPECT_EQ(window->StatusBar()->PanelText(0), QStringLiteral("Running"));
    EXPECT_NE(window->AboutCell(0, 0), QStringLiteral("Stopped"));
    window->StopServerClick();
    window->Timer1Timer();
    EXPECT_EQ(window->IconIndex(), 2);
    EXPECT_EQ(window->AboutCell(0, 0), QStringLiteral("Stopped"));
}

TEST_F(MainWindow, DestroySavesTheLayout) {
    Open();
    window->Pages()->setCurrentIndex(3);
    // Section 1 of the Transfers header is saved under s41w, as read back below.
    window->Header(TFOstrel::Transfers)->resizeSection(1, 321);
    // Destroying the window writes the page and the widths to mainftpsettings.lst.
    window.reset();
    const platform::TIniFile ini(data + QStringLiteral("mainftpsettings.lst"));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("mainsettings"), QStringLiteral("tabindex"), -1), 3);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("mainsettings"), QStringLiteral("s41w"), -1), 321);
    // The next start shows the same page and widths.
    Open();
    EXPECT_EQ(window->Pages()->currentIndex(), 3);
    EXPECT_EQ(window->Header(TFOstrel::Transfers)->sectionSize(1), 321);
}

TEST_F(MainWindow, MemberCommandsGoThroughTheAccountEditor) {
    Open();
    TFtpUserData preset;
    bool apply = true;
    // The editor hook records what it was given, names the member zed with a home numbered by the
    // current count, and returns apply; false stands for Cancel.
    window->EditAccount = [&](TFOstrel&, TFtpUserData& d) {
        preset = d;
        d.user = QStringLiteral("zed");
        d.home = QStringLiteral("/srv/") + QString::number(MemberCount());
        return apply;
    };
    window->NewMemberClick();
    // A new member's preset home is the program folder, cleaned of any trailing slash.
    EXPECT_EQ(preset.home, QDir::cleanPath(tmp.filePath(QStringLiteral("program"))));
    EXPECT_TRUE(preset.user.isEmpty() && preset.pass.isEmpty());
    // all is true in its first seven members and false in the last; the new member's virtual
    // rights are only download and changedirectory.
    const TFtpAllos all{true, true, true, true, true, true, true, false};
    TFtpAllos virtualRights{};
    virtualRights.download = virtualRights.changedirectory = true;
    // Pointers to members, so one loop compares all eight rights in both the home and the virtual
    // sets.
    for (bool TFtpAllos::*right :
         {&TFtpAllos::download, &TFtpAllos::upload, &TFtpAllos::rename, &TFtpAllos::deletefile,
          &TFtpAllos::changedirectory, &TFtpAllos::makedirectory, &TFtpAllos::deletedirectory,
          &TFtpAllos::belowhome}) {
        EXPECT_EQ(preset.HomeAllos.*right, all.*right);
        EXPECT_EQ(preset.VirtualAllos.*right, virtualRights.*right);
    }
    // With apply true the new member is saved and the file exists.
    ASSERT_EQ(MemberCount(), 1);
    EXPECT_TRUE(QFile::exists(data + QStringLiteral("FtpMembers.LST")));

    // Modify works on the selected line; the editor gets the member without its password.
    window->Timer1Timer();
    View(TFOstrel::Members)->SetItemIndex(0);
    window->ModifyMemberClick();
    EXPECT_EQ(preset.user, QStringLiteral("zed"));
    // The editor gets no password on modify.
    EXPECT_TRUE(preset.pass.isEmpty());
    TFtpUserData stored;
    ASSERT_TRUE(GetMember(0, stored));
    // The home is /srv/1 because MemberCount was 1 when modify ran, while the new member got
    // /srv/0.
    EXPECT_EQ(stored.home, QStringLiteral("/srv/1"));
    // Cancelled in the editor: nothing changes.
    apply = false;
    window->NewMemberClick();
    EXPECT_EQ(MemberCount(), 1);
    // Moves the queued log lines into the view so both account lines can be found.
    window->LogTimerTimer();
    const QString log = window->LogView()->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("- New account added zed")));
    EXPECT_TRUE(log.contains(QStringLiteral("- Account modified zed")));
}

TEST_F(MainWindow, CommunicationWindowIsOpenedOnceAndFreedWhenClosed) {
    Open();
    int created = 0;
    window->CreateCommunicationLog = [&created](TFOstrel& w) -> QWidget* {
        ++created;
        // A plain window parented to the main window; the Qt::Window flag makes it a top-level
        // window of its own.
        return new QWidget(&w, Qt::Window);
    };
    window->show();
    window->CommunicationClick();
    window->CommunicationClick(); // brought forward, not made again
    EXPECT_EQ(created, 1);
    // QPointer turns null when the widget is deleted, which is how the test sees it freed.
    QPointer<QWidget> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != window.get() && w->parent() == window.get() && w->isVisible()) shown = w;
    ASSERT_FALSE(shown.isNull());
    EXPECT_FALSE(shown->isModal());
    shown->close();
    // Delivers pending deferred deletions now; the check below expects the closed window deleted
    // by then.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(shown.isNull()); // freed once closed
    window->CommunicationClick();
    EXPECT_EQ(created, 2);
}

TEST_F(MainWindow, PasswordFilesAreReadableByTheirOwnerOnly) {
    // With mask 022 new files would come out 0644, so a mode of 0600 must be set by the program
    // and not by the mask.
    const mode_t old = ::umask(022); // what a desktop session usually has
    Open();
    int made = 0;
    window->EditAccount = [&made](TFOstrel&, TFtpUserData& d) {
        d.user = QStringLiteral("member") + QString::number(++made);
        d.pass = QStringLiteral("secret");
        return true;
    };
    window->NewMemberClick(); // creates the member file
    window->NewMemberClick(); // and its backup copy
    window.reset();           // saves the settings file and its backup
    ::umask(old);
    for (const char* name :
         {"FtpMembers.LST", "FtpMembers.LST.BAK", "FtpSettings.LST", "FtpSettings.LST.BAK"}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(data + QLatin1String(name)).constData(), &st), 0)
            << name;
        // 0777 drops the file type bits and leaves the permissions, which must be read and write
        // for the owner only.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        EXPECT_GT(st.st_size, 0) << name;
    }
}

TEST_F(MainWindow, SaveFailuresReachTheSystemLog) {
    // A folder where the statistics file belongs: its save at the first tick fails.
    ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("Ostrel.STAT")));
    Open();
    // Clears the start-up lines so only the failure line is counted.
    window->LogTimerTimer();
    window->ClearLogClick();
    window->Timer1Timer();
    window->Timer1Timer(); // told once, not at every tick
    window->LogTimerTimer();
    TZeph_richedit* view = window->LogView();
    // One line only: the failure is logged at the first tick and not again at the second.
    ASSERT_EQ(view->LineCount(), 1);
    EXPECT_TRUE(view->LineText(0).endsWith(QStringLiteral("- Failed to save statistics")))
        << qPrintable(view->LineText(0));
}

TEST_F(MainWindow, ScreenshotsOfEveryPage) {
    settings[QStringLiteral("log_noportinfo")] = QStringLiteral("1");
    Open();
    window->show();
    // Starts the server so the pages show it running.
    window->StartServerClick();
    for (const char* u : {"alice", "bob", "carol"})
        ASSERT_TRUE(AddMember(Member(QString::fromLatin1(u), QStringLiteral("/srv/ftp/") + u)));
    AddClient(QStringLiteral("alice"), QStringLiteral("127.0.0.1:50123"), QStringLiteral("h"),
              QStringLiteral("RETR"));
    SetClientAction(QStringLiteral("127.0.0.1:50123"), QStringLiteral("Downloading"),
                    QStringLiteral("/music"));
    AddClient(QStringLiteral("bob"), QStringLiteral("127.0.0.1:50200"), QStringLiteral("h"),
              QStringLiteral("Logged in"));
    UpdateTransfer(QStringLiteral("127.0.0.1:50123"), QStringLiteral("alice"),
                   QStringLiteral("/srv/ftp/alice/music/album.flac"), 12 << 20, 48 << 20, 4000, 1);
    AddWatchedFile(QStringLiteral("album.flac"));
    AddToServerLog(QStringLiteral("- Server started (Port 21)"));
    AddToServerLog(QStringLiteral("myhost> 127.0.0.1:50123, alice> Logged in"));
    AddToServerLog(QStringLiteral("myhost> 127.0.0.1:50200, Anonymous> Logged in"));
    AddToServerLog(QStringLiteral("myhost> 127.0.0.1:50200, bob> Site message: hello"));
    {
        platform::TStringList l;
        // The store holds the one transfer before the ticks fill the views.
        ListTransfers(l);
        ASSERT_EQ(l.Count(), 1);
    }
    window->LogTimerTimer();
    window->Timer1Timer();
    QApplication::processEvents();
    // File names for the pages in tab order.
    const char* names[] = {"0-system-log",      "1-ftp-server",     "2-active-clients",
                           "3-file-monitoring", "4-file-transfers", "5-about"};
    for (int i = 0; i < 6; ++i) {
        // Sets the page directly; the picture is what matters here, not the click.
        window->Pages()->setCurrentIndex(i);
        QApplication::processEvents();
        EXPECT_FALSE(testsupport::SaveScreenshot(window.get(), QStringLiteral("mainwindow"),
                                                 QString::fromLatin1(names[i]))
                         .isEmpty());
    }
    EXPECT_EQ(View(TFOstrel::Transfers)->Count(), 1);
    EXPECT_EQ(View(TFOstrel::Clients)->Count(), 2);
    EXPECT_EQ(View(TFOstrel::Members)->Count(), 3);
}

TEST_F(MainWindow, SelectionsOutliveTheStatusTicks) {
    // A fixed store clock, so times move only by what the test adds between ticks.
    StoreClockNow = platform::EncodeDateTime(2026, 5, 1, 12, 0, 0, 0);
    SetStoreClock(&TestClock);
    Open();
    Show();
    for (const char* u : {"alice", "bob"})
        ASSERT_TRUE(AddMember(Member(QString::fromLatin1(u), QStringLiteral("/srv/") + u)));
    AddClient(QStringLiteral("alice"), QStringLiteral("10.0.0.5:50123"), QStringLiteral("h"),
              QStringLiteral("Logged in"));
    AddClient(QStringLiteral("bob"), QStringLiteral("10.0.0.6:40000"), QStringLiteral("h"),
              QStringLiteral("Logged in"));
    UpdateTransfer(QStringLiteral("10.0.0.5:50123"), QStringLiteral("alice"),
                   QStringLiteral("/srv/alice/a.bin"), 1 << 20, 8 << 20, 1000, 1);
    UpdateTransfer(QStringLiteral("10.0.0.6:40000"), QStringLiteral("bob"),
                   QStringLiteral("/srv/bob/b.bin"), 1 << 20, 8 << 20, 1000, 2);
    // One tick fills every view before the loop.
    window->Timer1Timer();

    // The second line of each list is clicked; every tick then changes its text.
    const struct {
        TFOstrel::TView view;
        int page;
        std::function<void(int tick)> change;
    } cases[] = {
        {TFOstrel::Clients, 2,
         [](int tick) {
             SetClientAction(QStringLiteral("10.0.0.6:40000"),
                             QStringLiteral("Download ") + QString::number(tick),
                             QStringLiteral("/"));
         }},
        {TFOstrel::Transfers, 4,
         [](int tick) {
             UpdateTransfer(QStringLiteral("10.0.0.6:40000"), QStringLiteral("bob"),
                            QStringLiteral("/srv/bob/b.bin"), (2 + tick) << 20, 8 << 20,
                            2000 * (tick + 1), 2);
         }},
        {TFOstrel::Members, 1,
         [](int tick) {
             MemberLogin(QStringLiteral("10.0.0.") + QString::number(20 + tick) +
                             QStringLiteral(":2121"),
                         QStringLiteral("bob"), QStringLiteral("secret-bob"), QStringLiteral("/"),
                         QStringLiteral("Logged in"));
         }},
    };
    for (const auto& c : cases) {
        TZeph_listbox* list = View(c.view);
        ShowPage(*window, c.page);
        ASSERT_EQ(list->Count(), 2);
        ClickRow(list, 1);
        ASSERT_EQ(list->ItemIndex(), 1) << c.page;
        // LineIdentity takes the view's identity columns from the line; they must stay the same
        // while the other columns change, which shows the same line stays selected.
        const QString identity = LineIdentity(list->GetItem(1), TFOstrel::IdentityColumns(c.view));
        QString before = list->GetItem(1);
        for (int tick = 1; tick <= 2; ++tick) {
            // TDateTime counts in days, so 2.0 / 86400 is two seconds.
            StoreClockNow += 2.0 / 86400; // two seconds: the clients' seconds go on too
            c.change(tick);
            window->Timer1Timer();
            ASSERT_EQ(list->ItemIndex(), 1) << c.page << " tick " << tick;
            // Each tick must change the selected line's text, or the test would not show the
            // selection surviving a change.
            EXPECT_NE(list->GetItem(1), before) << "the line did not change";
            EXPECT_EQ(LineIdentity(list->GetItem(1), TFOstrel::IdentityColumns(c.view)), identity);
            before = list->GetItem(1);
        }
        if (c.view == TFOstrel::Clients) {
            QApplication::processEvents();
            EXPECT_FALSE(testsupport::SaveScreenshot(window.get(), QStringLiteral("mainwindow"),
                                                     QStringLiteral("2-active-clients-selected"))
                             .isEmpty());
            // Disconnect, four seconds after the click, takes the selected client.
            ClickButton(*window, QStringLiteral("Disconnect"));
            // The selection held, so Disconnect finds a client and reports no error.
            EXPECT_TRUE(prompter->errors.isEmpty()) << qPrintable(prompter->errors.join('|'));
            window->Timer1Timer();
            ASSERT_EQ(list->Count(), 1);
            EXPECT_TRUE(list->GetItem(0).startsWith(QStringLiteral("10.0.0.5:50123||")));
        }
    }
}

TEST_F(MainWindow, NoClientSelectedIsOneBoxHoweverOftenAsked) {
    Open();
    // The plain TMainPrompter shows real message boxes, which ShownBoxes can find.
    window->Prompter = std::make_unique<TMainPrompter>(); // the real boxes
    Show();
    ShowPage(*window, 2);
    // Four refusals in a row, yet only one box may be open.
    for (const char* button : {"Disconnect", "Disconnect", "Ban", "Disconnect"})
        ClickButton(*window, QString::fromLatin1(button));
    QApplication::processEvents();
    const QList<QMessageBox*> boxes = ShownBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->text(), QStringLiteral("No client selected"));
    // Once it is answered, the next refusal shows a box again.
    QTest::keyClick(boxes[0], Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(ShownBoxes().isEmpty());
    ClickButton(*window, QStringLiteral("Ban"));
    EXPECT_EQ(ShownBoxes().size(), 1);
}

TEST_F(MainWindow, OnlyTheAboutTitleReactsToTheMouse) {
    Open();
    Show();
    ShowPage(*window, 5);
    TZeph_label* title = window->Title();
    EXPECT_EQ(title->Caption(), QStringLiteral("OSTREL"));
    EXPECT_EQ(title->ColorMouse(), clSilver);
    EXPECT_EQ(title->FontShadow().Color, TColor(0xD1D1D1));
    EXPECT_TRUE(title->Shadow());
    EXPECT_EQ(title->ShadowOffset(), -2);
    QWidget* labels[] = {window->VersionLabel(), window->DateLabel(), title};
    QImage still[3];
    // Grabs each label before any hovering, to compare pixels later.
    for (int i = 0; i < 3; ++i) still[i] = labels[i]->grab().toImage();
    QWindow* handle = window->windowHandle();
    auto hover = [&](QWidget* w) {
        // Moves the pointer through the window handle, so Qt sends enter and leave events as it
        // does for a real mouse.
        QTest::mouseMove(handle, w->mapTo(window.get(), w->rect().center()));
        QApplication::processEvents();
    };
    // Over the version and the date: nothing changes.
    for (int i = 0; i < 2; ++i) {
        hover(labels[i]);
        EXPECT_EQ(labels[i]->grab().toImage(), still[i]) << i;
    }
    // Over the title: it turns silver; away again, black.
    hover(title);
    EXPECT_EQ(title->Font().Color, clSilver);
    EXPECT_NE(title->grab().toImage(), still[2]);
    EXPECT_FALSE(testsupport::SaveScreenshot(window.get(), QStringLiteral("mainwindow"),
                                             QStringLiteral("5-about-title-under-mouse"))
                     .isEmpty());
    // Over the version label again: the title turns black and its pixels match the first grab.
    hover(labels[0]);
    EXPECT_EQ(title->Font().Color, clBlack);
    EXPECT_EQ(title->grab().toImage(), still[2]);
}

TEST_F(MainWindow, RightClickShowsTheTrayMenuEverywhere) {
    Open();
    Show();
    const struct {
        const char* name;
        int page;
        std::function<QWidget*()> target;
    } cases[] = {
        {"system log", 0, [&] { return window->LogView()->viewport(); }},
        {"member list", 1, [&] { return View(TFOstrel::Members)->viewport(); }},
        {"tab bar", 3, [&] { return static_cast<QWidget*>(window->Pages()->tabBar()); }},
    };
    for (const auto& c : cases) {
        ShowPage(*window, c.page);
        QWidget* target = c.target();
        const QPoint at = target->mapTo(window.get(), target->rect().center());
        // The click goes to the window handle at the mapped point, so Qt routes it to the widget
        // under it as it does for a real click.
        QTest::mouseClick(window->windowHandle(), Qt::RightButton, Qt::NoModifier, at);
        QApplication::processEvents();
        // activePopupWidget returns the menu while it is open.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr) << c.name;
        QStringList items;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) items << a->text();
        EXPECT_EQ(items, QStringList({"Restore Window", "Minimize to Tray", "Start Server",
                                      "Stop Server", "Exit Application", "Cancel / No action"}))
            << c.name;
        // Closes the menu so the next case starts without a popup.
        menu->close();
        QApplication::processEvents();
    }
}

TEST_F(MainWindow, HomePageTellsWhenTheDesktopCouldNotOpenIt) {
    // A stand-in for the desktop's opener in front of the real one.
    struct TRecordingPrompter : TMainPrompter {
        QStringList errors;
        void Error(QWidget*, const QString& text) override { errors << text; }
    };
    // A fake xdg-open in a folder placed first on PATH; the old PATH is put back at the end.
    const QByteArray oldPath = qgetenv("PATH");
    const QString bin = tmp.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    qputenv("PATH", QFile::encodeName(bin) + ':' + oldPath);
    Open();
    Show();
    ShowPage(*window, 5);
    const struct {
        const char* name;
        const char* script;
        QStringList errors;
    } cases[] = {
        {"no browser",
         "#!/bin/sh\necho 'no method available for opening' >&2\nexit 3\n",
         {QStringLiteral("Failed to open URL")}},
        {"browser took it", "#!/bin/sh\nexit 0\n", {}},
    };
    for (const auto& c : cases) {
        auto p = std::make_unique<TRecordingPrompter>();
        TRecordingPrompter* recorder = p.get();
        window->Prompter = std::move(p);
        const QString opener = bin + QStringLiteral("/xdg-open");
        // The old script goes before each case writes its own.
        QFile::remove(opener);
        {
            QFile f(opener);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.script);
        }
        // Only the owner may run it, which is enough for the test.
        QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ClickButton(*window, QStringLiteral("Home Page"));
        // The opener's answer comes back through the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(window->findChildren<QProcess*>().isEmpty(), 20000);
        QApplication::processEvents();
        // Exit code 3 must give the error, exit code 0 none.
        EXPECT_EQ(recorder->errors, c.errors) << c.name;
    }
    qputenv("PATH", oldPath);
}

TEST_F(MainWindow, ClippedCellsKeepClearOfTheNextColumn) {
    Open();
    Show();
    AddClient(QStringLiteral("a-long-user-name-that-is-cut"), QStringLiteral("10.0.0.5:50123"),
              QStringLiteral("h"), QStringLiteral("Logged in"));
    window->Timer1Timer();
    ShowPage(*window, 2);
    QHeaderView* header = window->Header(TFOstrel::Clients);
    header->resizeSection(0, 60); // the address is cut
    header->resizeSection(1, 60); // the user name is cut
    TZeph_listbox* list = View(TFOstrel::Clients);
    QApplication::processEvents();
    const QImage image = list->viewport()->grab().toImage();
    const QRect row = list->visualItemRect(list->item(0));
    // The background colour is taken two pixels into the row's top-left corner, where no text is
    // drawn.
    const QColor background = image.pixelColor(row.left() + 2, row.top() + 1);
    // The last pixels of each cut column stay background.
    for (int edge : {60, 120}) {
        for (int x = edge - 3; x < edge; ++x)
            for (int y = row.top(); y <= row.bottom(); ++y)
                ASSERT_EQ(image.pixelColor(x, y), background) << "x " << x << " y " << y;
    }
    EXPECT_FALSE(testsupport::SaveScreenshot(list, QStringLiteral("mainwindow"),
                                             QStringLiteral("2-active-clients-cut-columns"))
                     .isEmpty());
}

TEST_F(MainWindow, SessionEndWhileAskingClosesWithoutTheAnswer) {
    Open();
    int closed = 0;
    window->OnClosed = [&] { ++closed; };
    Show();
    // The session ends while the exit question is open; Confirm then answers No, yet the window
    // must still close.
    prompter->whileAsking = [&] { window->SessionEnding(); };
    window->close();
    EXPECT_EQ(prompter->questions, QStringList{QStringLiteral("Are you sure to exit Ostrel?")});
    EXPECT_EQ(prompter->dismissed, 1); // the question gave way
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(window->isVisible());
}

// A member whose home is a real folder of the test, logged in over a real control connection.
class MainWindowWithClients : public MainWindow {
protected:
    // Starts the server with bob's home in a real folder, so logins and downloads can use it.
    void StartWithMember() {
        Open();
        home = tmp.filePath(QStringLiteral("home"));
        QDir().mkpath(home);
        ASSERT_TRUE(AddMember(Member(QStringLiteral("bob"), home)));
        Show();
        window->StartServerClick();
        ASSERT_TRUE(window->Server().Active()) << qPrintable(prompter->errors.join('|'));
    }
    // Logs in over a real control connection; 220, 331 and 230 are the FTP codes for the greeting,
    // the password request and a successful login.
    std::unique_ptr<testclient::TClient> LoggedIn() {
        auto c = std::make_unique<testclient::TClient>();
        EXPECT_TRUE(c->Connect(window->Server().ListeningPort()));
        EXPECT_TRUE(c->Reply().startsWith(QStringLiteral("220")));
        EXPECT_TRUE(c->Command(QStringLiteral("USER bob")).startsWith(QStringLiteral("331")));
        EXPECT_TRUE(
            c->Command(QStringLiteral("PASS secret-bob")).startsWith(QStringLiteral("230")));
        return c;
    }
    // Status ticks until the active clients view holds count lines.
    bool ClientsShown(int count) {
        // Each poll runs a status tick, since the view changes only when ticked; gives up after 20
        // seconds.
        return testsupport::RunEventsUntil(
            [&] {
                window->Timer1Timer();
                return View(TFOstrel::Clients)->Count() == count;
            },
            std::chrono::seconds(20));
    }
    QString home;
};

TEST_F(MainWindowWithClients, DisconnectAllClosesEverySessionAndListensAgain) {
    StartWithMember();
    auto first = LoggedIn();
    auto second = LoggedIn();
    ASSERT_TRUE(ClientsShown(2));
    ShowPage(*window, 2);
    ClickButton(*window, QStringLiteral("Disconnect All"));
    // Both sessions are closed from the server's side.
    EXPECT_TRUE(first->ClosedByServer());
    EXPECT_TRUE(second->ClosedByServer());
    EXPECT_TRUE(prompter->errors.isEmpty()) << qPrintable(prompter->errors.join('|'));
    // The server is still running after the sessions are dropped.
    EXPECT_TRUE(window->Server().Active());
    EXPECT_TRUE(ClientsShown(0));
    // The listener is open again: a new session is served and listed.
    auto third = LoggedIn();
    EXPECT_TRUE(ClientsShown(1));
    // 200 is FTP's success code for NOOP.
    EXPECT_TRUE(third->Command(QStringLiteral("NOOP")).startsWith(QStringLiteral("200")));
}

// Turns the mouse wheel over a list by steps notches (negative: down).
void TurnWheel(TZeph_listbox* list, int steps) {
    QWidget* port = list->viewport();
    const QPointF at = port->rect().center();
    // 120 units of angle delta is one notch, so -20 steps send -2400, twenty notches down.
    QWheelEvent turn(at, port->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    // Sent straight to the viewport, where the list handles wheel turns.
    QApplication::sendEvent(port, &turn);
    QApplication::processEvents();
}

TEST_F(MainWindow, OnlyARowTheOwnerPickedIsSelected) {
    Open();
    Show();
    for (const char* u : {"alice", "bob"})
        ASSERT_TRUE(AddMember(Member(QString::fromLatin1(u), QStringLiteral("/srv/") + u)));
    AddClient(QStringLiteral("alice"), QStringLiteral("10.0.0.5:50123"), QStringLiteral("h"),
              QStringLiteral("Logged in"));
    AddClient(QStringLiteral("bob"), QStringLiteral("10.0.0.6:40000"), QStringLiteral("h"),
              QStringLiteral("Logged in"));
    // Two watched files, so the watched list has two rows like the others.
    for (const char* f : {"a.bin", "b.bin"}) ASSERT_TRUE(AddWatchedFile(QString::fromLatin1(f)));
    UpdateTransfer(QStringLiteral("10.0.0.5:50123"), QStringLiteral("alice"),
                   QStringLiteral("/srv/alice/a.bin"), 1 << 20, 8 << 20, 1000, 1);
    UpdateTransfer(QStringLiteral("10.0.0.6:40000"), QStringLiteral("bob"),
                   QStringLiteral("/srv/bob/b.bin"), 1 << 20, 8 << 20, 1000, 2);
    window->Timer1Timer();
    const struct {
        TFOstrel::TView view;
        int page;
    } cases[] = {{TFOstrel::Members, 1},
                 {TFOstrel::Clients, 2},
                 {TFOstrel::Watched, 3},
                 {TFOstrel::Transfers, 4}};
    for (const auto& c : cases) {
        TZeph_listbox* list = View(c.view);
        ASSERT_EQ(list->Count(), 2) << c.page;
        // Another control first, then the page's tab: the list takes the focus.
        ShowPage(*window, 0);
        QTest::mouseClick(window->LogView()->viewport(), Qt::LeftButton);
        ShowPage(*window, c.page);
        // Two ticks after showing the page: a refill must not select a row on its own.
        window->Timer1Timer();
        window->Timer1Timer();
        EXPECT_EQ(list->ItemIndex(), -1) << c.page;
        EXPECT_TRUE(list->selectedItems().isEmpty()) << c.page;
    }
    // The commands find nothing picked and change nothing.
    ShowPage(*window, 2);
    ClickButton(*window, QStringLiteral("Disconnect"));
    ClickButton(*window, QStringLiteral("Ban"));
    EXPECT_EQ(prompter->errors, QStringList({QStringLiteral("No client selected"),
                                             QStringLiteral("No client selected")}));
    // No ban was added.
    EXPECT_TRUE(GetSetting(&TSettingsValues::bannedlist).isEmpty());
    ShowPage(*window, 1);
    ClickButton(*window, QStringLiteral("Delete Member"));
    ShowPage(*window, 3);
    ClickButton(*window, QStringLiteral("Remove File"));
    window->Timer1Timer();
    // Delete Member and Remove File changed nothing, since no row was picked.
    EXPECT_EQ(MemberCount(), 2);
    EXPECT_EQ(View(TFOstrel::Clients)->Count(), 2);
    EXPECT_EQ(View(TFOstrel::Watched)->Count(), 2);
    // A key that moves through the list picks a row, as a click does.
    ShowPage(*window, 2);
    TZeph_listbox* clients = View(TFOstrel::Clients);
    clients->setFocus();
    // Down moves into the list and picks a row.
    QTest::keyClick(clients, Qt::Key_Down);
    EXPECT_GE(clients->ItemIndex(), 0);
    ClickRow(clients, 1);
    EXPECT_EQ(clients->ItemIndex(), 1);
}

TEST_F(MainWindow, LongListsKeepTheirScrollPositionAcrossTicks) {
    Open();
    Show();
    constexpr int kRows = 120;
    auto key = [](int i) { return QStringLiteral("10.0.%1.%2:40000").arg(i / 200).arg(i % 200); };
    for (int i = 0; i < kRows; ++i) {
        AddClient(QStringLiteral("user") + QString::number(i), key(i), QStringLiteral("h"),
                  QStringLiteral("Logged in"));
        UpdateTransfer(key(i), QStringLiteral("user") + QString::number(i),
                       QStringLiteral("/srv/f") + QString::number(i), 1 << 20, 8 << 20, 1000,
                       i + 1);
    }
    window->Timer1Timer();
    const struct {
        TFOstrel::TView view;
        int page;
        // Changes every line, and takes away the first line when drop is set.
        std::function<void(int tick, bool drop)> change;
    } cases[] = {
        {TFOstrel::Clients, 2,
         [&](int tick, bool drop) {
             for (int i = 0; i < kRows; ++i)
                 SetClientAction(key(i), QStringLiteral("Download ") + QString::number(tick),
                                 QStringLiteral("/"));
             if (drop) RemoveClient(key(tick));
         }},
        {TFOstrel::Transfers, 4,
         [&](int tick, bool drop) {
             for (int i = 0; i < kRows; ++i)
                 UpdateTransfer(key(i), QString(), QString(), (2 + tick) << 20, 8 << 20,
                                1000 * (tick + 2), i + 1);
             if (drop)
                 EndTransfer(QStringLiteral("/srv/f") + QString::number(tick), tick + 1, key(tick),
                             0, 0);
         }},
    };
    for (const auto& c : cases) {
        TZeph_listbox* list = View(c.view);
        ShowPage(*window, c.page);
        ASSERT_EQ(list->Count(), kRows);
        // Twenty notches down must scroll past row 10.
        TurnWheel(list, -20);
        const int top = list->TopIndex();
        ASSERT_GT(top, 10) << c.page;
        c.change(1, false);
        window->Timer1Timer();
        QApplication::processEvents();
        // The tick changed every line, yet the first row shown is the same.
        EXPECT_EQ(list->TopIndex(), top) << c.page;
        // A row picked down there stays picked while the rows above it change and go.
        const int picked = top + 2;
        ClickRow(list, picked);
        ASSERT_EQ(list->ItemIndex(), picked);
        const QString identity =
            LineIdentity(list->GetItem(picked), TFOstrel::IdentityColumns(c.view));
        // A further scroll, so a new position is checked as well.
        TurnWheel(list, -3);
        const int lower = list->TopIndex();
        ASSERT_NE(lower, top) << c.page;
        c.change(2, true);
        window->Timer1Timer();
        QApplication::processEvents();
        EXPECT_EQ(list->TopIndex(), lower) << c.page;
        // One line above went away, so the same line is now one row higher.
        ASSERT_EQ(list->ItemIndex(), picked - 1) << c.page;
        EXPECT_EQ(LineIdentity(list->GetItem(picked - 1), TFOstrel::IdentityColumns(c.view)),
                  identity);
        EXPECT_FALSE(
            testsupport::SaveScreenshot(window.get(), QStringLiteral("mainwindow"),
                                        QStringLiteral("%1-scrolled-after-ticks").arg(c.page))
                .isEmpty());
    }
}

// A download's data connection that reads only as much as the test asks for, behind a small
// receive buffer, as a client held to a low rate does.
class TSlowReader {
public:
    // Closes the socket only if Open made one.
    ~TSlowReader() {
        if (fd >= 0) ::close(fd);
    }
    // The receive buffer is set before connect, so it holds from the start of the connection.
    bool Open(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int size = 32 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // Reads n more bytes; false when the connection ended first.
    bool Take(int64_t n) {
        char buf[4096];
        while (n > 0) {
            const ssize_t r = ::recv(fd, buf, static_cast<size_t>(std::min<int64_t>(n, 4096)), 0);
            if (r <= 0) return false;
            n -= r;
            received += r;
        }
        return true;
    }
    // What the system holds for the reader: acknowledged to the server, not read yet.
    int64_t Buffer() const {
        int size = 0;
        socklen_t len = sizeof size;
        ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &len);
        return size;
    }
    int fd = -1;
    int64_t received = 0;
};

// A byte text of the list ("3,50 MB", "512 Byte(s)") as a number of bytes.
double ShownBytes(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(' '));
    const double value =
        QString(parts.value(0)).replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
    const QString unit = parts.value(1);
    if (unit == QLatin1String("KB")) return value * 1024;
    if (unit == QLatin1String("MB")) return value * 1024 * 1024;
    if (unit == QLatin1String("GB")) return value * 1024 * 1024 * 1024;
    return value;
}

TEST_F(MainWindowWithClients, TransfersShowWhatTheClientHas) {
    StartWithMember();
    // 8 << 20 = 8388608 bytes.
    constexpr int64_t kFile = 8 << 20;
    {
        QFile f(home + QStringLiteral("/big.bin"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // resize makes a file of 8 MiB of zeros without writing it.
        ASSERT_TRUE(f.resize(kFile));
    }
    auto ctrl = LoggedIn();
    ASSERT_TRUE(ctrl->Command(QStringLiteral("TYPE I")).startsWith(QStringLiteral("200")));
    const QString pasv = ctrl->Command(QStringLiteral("PASV"));
    // The PASV reply holds six numbers in parentheses; the last two give the port as p1 × 256 +
    // p2, so 195,80 gives 50000.
    const QStringList f =
        pasv.section(QLatin1Char('('), 1).section(QLatin1Char(')'), 0, 0).split(QLatin1Char(','));
    ASSERT_EQ(f.size(), 6) << qPrintable(pasv);
    TSlowReader reader;
    ASSERT_TRUE(reader.Open(f[4].toInt() * 256 + f[5].toInt()));
    ASSERT_TRUE(ctrl->Command(QStringLiteral("RETR big.bin")).startsWith(QStringLiteral("150")));
    QElapsedTimer since; // started after the server began the transfer
    since.start();
    TZeph_listbox* transfers = View(TFOstrel::Transfers);
    ShowPage(*window, 4);
    // Two steps, so the reader has taken 65536 bytes, then 327680.
    for (const int64_t step : {int64_t(64) << 10, int64_t(256) << 10}) {
        ASSERT_TRUE(reader.Take(step));
        // The server hands the system far more than the reader took.
        Tftptransferdata raw;
        ASSERT_TRUE(testsupport::RunEventsUntil(
            [&] {
                // Waits until the server has handed over more than the reader took plus twice its
                // buffer plus 256 KiB, so the check below passes only if the list follows the
                // reader and not the server.
                return GetTransfer(0, raw) &&
                       raw.pos > reader.received + 2 * reader.Buffer() + (256 << 10);
            },
            std::chrono::seconds(20)))
            << raw.pos << " " << reader.received;
        // Ticks are whole milliseconds: two of them may be lost between the two clocks.
        const double seconds = static_cast<double>(std::max<qint64>(1, since.elapsed() - 2)) / 1000;
        window->Timer1Timer();
        ASSERT_EQ(transfers->Count(), 1);
        const double pos = ShownBytes(transfers->GetColValue(0, 2));
        // Shown position no lower than 99% of what the reader took and no higher than that plus
        // twice its buffer.
        EXPECT_GE(pos, 0.99 * static_cast<double>(reader.received))
            << qPrintable(transfers->GetItem(0));
        EXPECT_LE(pos, static_cast<double>(reader.received + 2 * reader.Buffer()))
            << qPrintable(transfers->GetItem(0)) << " handed over " << raw.pos;
        // The speed of what the client has, over at least the time the test has watched.
        QString speed = transfers->GetColValue(0, 4);
        speed.chop(2); // "/s"
        // With 2% and 1 KiB of slack: pos 327680 over 0.5 s allows up to 1.02 × 655360 + 1024 =
        // 669491 bytes per second.
        EXPECT_LE(ShownBytes(speed), 1.02 * pos / seconds + 1024)
            << qPrintable(transfers->GetItem(0));
    }
    QApplication::processEvents();
    EXPECT_FALSE(testsupport::SaveScreenshot(window.get(), QStringLiteral("mainwindow"),
                                             QStringLiteral("4-file-transfers-slow-reader"))
                     .isEmpty());
}

// How wide the dark text of a list's row is drawn inside its first width pixels.
int InkWidth(const QImage& image, const QRect& row, int width) {
    int first = -1, last = -1;
    for (int x = row.left(); x < row.left() + width && x < image.width(); ++x)
        for (int y = row.top(); y <= row.bottom(); ++y)
            if (qGray(image.pixel(x, y)) < 100) {
                if (first < 0) first = x;
                last = x;
            }
    return first < 0 ? 0 : last - first + 1;
}

TEST_F(MainWindow, RowsKeepTheListsFontWhenSelectedOrUnderTheMouse) {
    Open();
    Show();
    for (const char* u : {"member1", "member2"})
        ASSERT_TRUE(AddMember(Member(QString::fromLatin1(u), QStringLiteral("/srv/") + u)));
    window->Timer1Timer();
    ShowPage(*window, 1);
    TZeph_listbox* list = View(TFOstrel::Members);
    ASSERT_EQ(list->Count(), 2);
    // Only ink inside the first column counts, so the name is measured alone.
    const int cell = window->Header(TFOstrel::Members)->sectionSize(0);
    auto widths = [&] {
        QApplication::processEvents();
        const QImage image = list->viewport()->grab().toImage();
        return QVector<int>{InkWidth(image, list->visualItemRect(list->item(0)), cell),
                            InkWidth(image, list->visualItemRect(list->item(1)), cell)};
    };
    const QVector<int> plain = widths();
    ASSERT_GT(plain[0], 0);
    // The same text in the list's own font, as the header and the other pages use it.
    EXPECT_NEAR(plain[0], QFontMetrics(list->font()).horizontalAdvance(QStringLiteral("member1")),
                3);
    // The pointer is over the list, so the hovered state is drawn.
    QTest::mouseMove(window->windowHandle(),
                     list->viewport()->mapTo(window.get(), list->viewport()->rect().center()));
    ClickRow(list, 1);
    ASSERT_EQ(list->ItemIndex(), 1);
    ASSERT_TRUE(list->MouseIsOver);
    // Selected and hovered rows draw the same widths as plain ones.
    EXPECT_EQ(widths(), plain);
    EXPECT_FALSE(testsupport::SaveScreenshot(window.get(), QStringLiteral("mainwindow"),
                                             QStringLiteral("1-ftp-server-selected-under-mouse"))
                     .isEmpty());
}

TEST_F(MainWindow, DefaultColumnsShowDatesAndTransferUsersWhole) {
    // A fixed date, so the date texts are known in advance.
    StoreClockNow = platform::EncodeDateTime(2026, 12, 15, 9, 41, 27, 0);
    SetStoreClock(&TestClock);
    Open();
    Show();
    ASSERT_TRUE(AddMember(Member(QStringLiteral("alice"), QStringLiteral("/srv/alice"))));
    ASSERT_TRUE(MemberLogin(QStringLiteral("127.0.0.1:53344"), QStringLiteral("alice"),
                            QStringLiteral("secret-alice"), QStringLiteral("/"),
                            QStringLiteral("Logged in")));
    ASSERT_TRUE(AddWatchedFile(QStringLiteral("album.flac")));
    ASSERT_TRUE(CountWatchedDownload(QStringLiteral("album.flac"), QStringLiteral("127.0.0.1")));
    UpdateTransfer(QStringLiteral("127.0.0.1:53344"), QStringLiteral("alice"),
                   QStringLiteral("/srv/alice/music/album-one.flac"), 12 << 20, 48 << 20, 4000, 1);
    window->Timer1Timer();
    const struct {
        TFOstrel::TView view;
        int page;
        int column;
        const char* shows; // the start of the text the column must show whole
    } cases[] = {
        {TFOstrel::Members, 1, 4, "2026-12-15 09:41:27"},
        {TFOstrel::Watched, 3, 2, "2026-12-15 09:41:27"},
        {TFOstrel::Watched, 3, 4, "1,00 (2026-12-15)"},
        {TFOstrel::Transfers, 4, 0, "alice (127.0.0.1:53344)"},
        // The file name keeps its designed 200 pixels beside the widened user.
        {TFOstrel::Transfers, 4, 1, "/srv/alice/music/album-one.flac"},
    };
    for (const auto& c : cases) {
        TZeph_listbox* list = View(c.view);
        ASSERT_EQ(list->Count(), 1) << c.page;
        const QString text = list->GetColValue(0, c.column);
        EXPECT_TRUE(text.startsWith(QLatin1String(c.shows))) << qPrintable(text);
        // Drawn one pixel in; the last four pixels of a column stay clear.
        const int needs = QFontMetrics(list->font()).horizontalAdvance(text) + 5;
        EXPECT_LE(needs, window->Header(c.view)->sectionSize(c.column))
            << qPrintable(text) << " on page " << c.page;
        ShowPage(*window, c.page);
        EXPECT_FALSE(testsupport::SaveScreenshot(window.get(), QStringLiteral("mainwindow"),
                                                 QStringLiteral("%1-default-widths").arg(c.page))
                         .isEmpty());
    }
}

TEST_F(MainWindow, DisableFilteringShowsItsCaptionOnOneLineAndAClickSetsIt) {
    Open();
    Show();
    ShowPage(*window, 3);
    TZeph_checkbox* box = window->DisableFiltering();
    // The rows the caption's ink takes, right of the mark.
    const QImage image = box->grab().toImage();
    // Only ink to the right of the caption's left edge counts, so the mark is left out.
    const int captionLeft =
        CheckBoxCaptionBand(box->width(), box->height(), box->CheckHeight(), taLeftJustify).Left;
    int top = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = captionLeft; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 100) {
                if (top < 0) top = y;
                bottom = y;
            }
    ASSERT_GE(top, 0);
    // Ink no taller than one line of the font, so the caption is not wrapped.
    EXPECT_LE(bottom - top + 1, QFontMetrics(box->Font().ToQFont()).height());
    // The whole caption is inside the page's button panel.
    EXPECT_LE(
        box->mapTo(window.get(), QPoint(box->width(), 0)).x(),
        box->parentWidget()->mapTo(window.get(), QPoint(box->parentWidget()->width(), 0)).x());
    EXPECT_FALSE(testsupport::SaveScreenshot(window.get(), QStringLiteral("mainwindow"),
                                             QStringLiteral("3-disable-filtering"))
                     .isEmpty());
    // Clicks 10 pixels in, at half height.
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(10, box->height() / 2));
    EXPECT_TRUE(box->Checked());
    // The click also sets the count-all flag in the store.
    EXPECT_TRUE(GetCountAll());
}

TEST_F(MainWindow, TrayTipShowsItsLinesOnLinesOfTheirOwn) {
    Open();
    // Claims a tray exists so the icon and its tip are used.
    window->TrayIcon()->TrayAvailable = [] { return true; };
    Show();
    window->Timer1Timer();
    // The tip's lines are split at newline characters.
    EXPECT_EQ(window->TrayIcon()->Hint().split(QLatin1Char('\n')),
              QStringList({QStringLiteral("FTP Server"), QStringLiteral("Stopped")}));
    window->StartServerClick();
    window->MinimizeToTray(); // the tray menu's command: the icon shows its tip
    window->Timer1Timer();
    EXPECT_EQ(window->TrayIcon()->TrayIcon().toolTip().split(QLatin1Char('\n')),
              QStringList({QStringLiteral("FTP Server"), QStringLiteral("Running"),
                           QStringLiteral("No Clients.")}));
}

TEST_F(MainWindow, CommunicationLogGoesToTheTrayWithTheMainWindow) {
    Open();
    window->CreateCommunicationLog = [](TFOstrel& w) -> QWidget* {
        auto* log = new QWidget(&w, Qt::Window);
        log->setWindowTitle(QStringLiteral("Communication Log"));
        return log;
    };
    window->TrayIcon()->TrayAvailable = [] { return true; };
    Show();
    // The tray menu's item (the same menu the icon and a right-click show).
    auto minimiseFromTheMenu = [&] {
        int triggered = 0;
        for (QMenu* menu : window->findChildren<QMenu*>())
            for (QAction* a : menu->actions())
                if (a->text() == QLatin1String("Minimize to Tray")) {
                    a->trigger();
                    ++triggered;
                }
        ASSERT_EQ(triggered, 1);
        ASSERT_TRUE(testsupport::RunEventsUntil([&] { return !window->isVisible(); },
                                                std::chrono::seconds(10)));
    };
    auto clickTheIcon = [&] {
        // A Trigger activation, as a click on the icon gives.
        window->TrayIcon()->Activated(QSystemTrayIcon::Trigger);
        ASSERT_TRUE(testsupport::RunEventsUntil([&] { return window->isVisible(); },
                                                std::chrono::seconds(10)));
        QApplication::processEvents();
    };
    ShowPage(*window, 0);
    ClickButton(*window, QStringLiteral("Communication"));
    QPointer<QWidget> log;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == QLatin1String("Communication Log")) log = w;
    ASSERT_FALSE(log.isNull());
    ASSERT_TRUE(log->isVisible());
    minimiseFromTheMenu();
    // The log goes to the tray with the main window, and comes back with it below.
    EXPECT_FALSE(log->isVisible());
    clickTheIcon();
    ASSERT_FALSE(log.isNull());
    EXPECT_TRUE(log->isVisible());
    // Closed before the window went to the tray: it stays closed.
    log->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    minimiseFromTheMenu();
    clickTheIcon();
    // No visible window with the log's title after the icon brings the main window back.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->windowTitle() == QLatin1String("Communication Log") && w->isVisible());
}

TEST_F(MainWindow, AboutTitleReactsOnlyOverItsText) {
    Open();
    Show();
    ShowPage(*window, 5);
    TZeph_label* title = window->Title();
    QWindow* handle = window->windowHandle();
    // The caption's width in the title's font, to aim the pointer inside or outside the text.
    const int text = QFontMetrics(title->Font().ToQFont()).horizontalAdvance(title->Caption());
    const QPoint start = title->mapTo(window.get(), QPoint(0, title->height() / 2));
    // In the title's row, well to the right of its text: nothing changes.
    QTest::mouseMove(handle, start + QPoint(text + 40, 0));
    QApplication::processEvents();
    EXPECT_EQ(title->Font().Color, clBlack);
    // Over the text: silver.
    QTest::mouseMove(handle, start + QPoint(text / 2, 0));
    QApplication::processEvents();
    EXPECT_EQ(title->Font().Color, clSilver);
    QTest::mouseMove(handle, start + QPoint(text + 40, 0));
    QApplication::processEvents();
    EXPECT_EQ(title->Font().Color, clBlack);
}

} // namespace
