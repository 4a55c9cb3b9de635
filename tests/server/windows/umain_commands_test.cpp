// The main window's commands as a person gives them, with real clicks offscreen: the About page's
// Update button against a fake update server on 127.0.0.1, Reset Data and a header click on the
// watched-file list, and Yes to the update question at start-up, with the download, the signature
// check and the start of the installer (a harmless script) that follow.

#include "components/controls/Zeph_grbutton.h"
#include "components/controls/Zeph_listbox.h"
#include "components/controls/Zeph_richedit.h"
#include "event_loop.h"
#include "platform/inifile.h"
#include "screenshot.h"
#include "server/update/u_update.h"
#include "server/uspecialfiles.h"
#include "server/windows/umain.h"
#include "update_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHeaderView>
#include <QMessageBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using updatetest::FakeUpdateServer;

// Records every error and every question, and says Yes to each Confirm, so the start-up question
// "Download it now?" goes ahead without a box; the file and web openers do nothing and report
// success.
struct TAnsweringPrompter : TMainPrompter {
    QStringList errors, questions;
    void Error(QWidget*, const QString& text) override { errors << text; }
    // Keeps the question's text before answering Yes, so a test can compare the exact questions
    // asked, in order.
    bool Confirm(QWidget*, const QString& text) override {
        questions << text;
        return true;
    }
    // An empty name: nothing is picked.
    QString OpenFile(QWidget*, const QString&) override { return {}; }
    bool OpenUrl(const QUrl&) override { return true; }
    // Calls done with true before returning, so the caller's next step runs inside this call.
    void OpenWebAddress(QWidget*, const QUrl&, const std::function<void(bool)>& done) override {
        done(true);
    }
    void DismissQuestion() override {}
};

// Runs the event loop until condition holds and returns false if 120 seconds pass first; the
// download, the signature check and the installer start all happen inside this wait.
bool WaitFor(const std::function<bool()>& condition) {
    return testsupport::RunEventsUntil(condition, std::chrono::seconds(120));
}

// A null point stands for the widget's centre, so callers that pass nothing click in the middle; a
// real click at (0,0) would also land in the centre.
void Click(QWidget* w, QPoint at = {}) {
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at.isNull() ? w->rect().center() : at);
}

// Returns the first visible painted button among root's descendants whose caption matches exactly,
// or nullptr; hidden buttons on other pages are skipped, so the caption's page must be shown
// first.
TZeph_grbutton* Button(QWidget& root, const QString& caption) {
    // The painted controls carry no meta-object of their own.
    for (QWidget* w : root.findChildren<QWidget*>())
        if (auto* b = dynamic_cast<TZeph_grbutton*>(w);
            b != nullptr && b->Caption() == caption && b->isVisible())
            return b;
    return nullptr;
}

// Large enough to come in several pieces; it leaves a mark beside itself when it runs.
const QByteArray Installer =
    "#!/bin/sh\necho ran > \"$0.ran\"\nexit 0\n# " + QByteArray(256 * 1024, 'x') + "\n";

// Builds the fake server's answer to a file request: YES, the byte count, then the bytes, each
// header line ended by CR LF; a 30-byte note gives "YES\r\n30\r\n" followed by its 30 bytes.
QByteArray FileAnswer(const QByteArray& data) {
    return "YES\r\n" + QByteArray::number(data.size()) + "\r\n" + data;
}

// Each test builds its settings, opens a real main window in a fresh temporary data folder, and
// drives it through clicks and status ticks.
class MainWindowCommands : public ::testing::Test {
protected:
    // Tests that loop over cases call Fresh again for each case.
    void SetUp() override { Fresh(); }
    // Destroys the window while the data folder still exists, since destroying the window writes
    // its files there.
    void TearDown() override { window.reset(); }

    // No window, a new data folder and the default settings.
    void Fresh() {
        // The old window goes before the folder it used is replaced on the next line.
        window.reset();
        tmp = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(tmp->isValid());
        // The trailing slash matters: file paths are later made by appending a name straight to
        // data.
        data = tmp->filePath(QStringLiteral("xdg/Ostrel/"));
        QDir().mkpath(data);
        QDir().mkpath(tmp->filePath(QStringLiteral("run")));
        // The three XDG variables point into the temporary folder, so data, config and runtime
        // files land there and not in the user's home.
        qputenv("XDG_DATA_HOME", QFile::encodeName(tmp->filePath(QStringLiteral("xdg"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp->filePath(QStringLiteral("config"))));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(tmp->filePath(QStringLiteral("run"))));
        // The defaults are a port picked by the system, no start at login and no update check; a
        // test changes these before Open.
        settings = {{QStringLiteral("serverport"), QStringLiteral("0")},
                    {QStringLiteral("startonstartup"), QStringLiteral("0")},
                    {QStringLiteral("disableupdatecheck"), QStringLiteral("1")}};
        // Resets what a previous case captured, so the second case of a loop starts with nothing
        // recorded; runsFinished is not reset, and AnswerUpdateWindow measures against its own
        // base.
        quitCalls = 0;
        boxes.clear();
        log.clear();
        shot.clear();
    }

    // The window on screen with the settings, as the program opens it.
    void Open() {
        // The settings file is written before the window exists, because the window reads it only
        // when it is constructed.
        platform::TIniFile ini(data + QStringLiteral("FtpSettings.LST"));
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            ini.WriteString(QStringLiteral("ftpsettings"), it.key(), it.value());
        ASSERT_TRUE(ini.UpdateFile());
        TFOstrel::TOptions options;
        options.programFolder = tmp->filePath(QStringLiteral("program"));
        options.migrationWaitMs = 0;
        // The window listens on loopback only.
        options.listenAddress = QStringLiteral("127.0.0.1");
        window = std::make_unique<TFOstrel>(options);
        auto p = std::make_unique<TAnsweringPrompter>();
        // A raw pointer to the prompter; the window owns it after the move, so the pointer is
        // valid only while this window lives.
        prompter = p.get();
        window->Prompter = std::move(p);
        // The update window is a child of the main window; the tests need it found before anything
        // shows it.
        update = window->findChild<TF_Update*>();
        ASSERT_NE(update, nullptr);
        // The program would end once the installer runs; the test program goes on.
        update->Updater().quitProgram = [this] { ++quitCalls; };
        // Counts every finished updater run; AnswerUpdateWindow compares this against a base taken
        // when the window shows.
        update->Updater().onRunFinished = [this] { ++runsFinished; };
    }
    void Show() {
        window->show();
        // Clicks sent before the window is exposed could miss, so this waits for it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // Points the update settings at the fake server: loopback, its port, the test key's public
    // half and a size limit of 4 << 20 = 4194304 bytes, above the installer's size of a little
    // over 256 KiB; it has effect only if called before Open writes the settings.
    void UseUpdateServer(const FakeUpdateServer& server) {
        settings[QStringLiteral("updatehost")] = QStringLiteral("127.0.0.1");
        settings[QStringLiteral("updateport")] = QString::number(server.Port());
        settings[QStringLiteral("updatepublickey")] = key.PublicBase64();
        settings[QStringLiteral("updatemaxsize")] = QString::number(4 << 20);
    }

    // Clicks the tab itself instead of setting the index, so the tab bar's own handling runs; the
    // assertion confirms the page changed.
    void ShowPage(int index) {
        QTabBar* bar = window->Pages()->tabBar();
        Click(bar, bar->tabRect(index).center());
        ASSERT_EQ(window->Pages()->currentIndex(), index);
        QApplication::processEvents();
    }
    // Processes events first so the layout is current and the row's rectangle is not empty.
    void ClickRow(TZeph_listbox* list, int row) {
        QApplication::processEvents();
        const QRect r = list->visualItemRect(list->item(row));
        ASSERT_FALSE(r.isEmpty()) << row;
        Click(list->viewport(), r.center());
    }
    // Reads one column of every row through GetColValue, top to bottom.
    QStringList Column(TFOstrel::TView view, int column) {
        QStringList out;
        for (int i = 0; i < window->View(view)->Count(); ++i)
            out << window->View(view)->GetColValue(i, column);
        return out;
    }

    // While the update window is up: answers its boxes as a person does (OK to the change notes,
    // Yes to starting the installer) and, once its run has ended, clicks its Close button.
    void AnswerUpdateWindow() {
        // The timer is a child of the window, so it goes with the window if the test ends early.
        auto* timer = new QTimer(window.get());
        timer->setInterval(20);
        // base starts at -1 and is captured mutable, so it keeps its value from one timeout to the
        // next.
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, base = -1]() mutable {
            // Does nothing until the update window shows; the timer keeps polling every 20 ms.
            if (!update->isVisible()) return;
            // The window's own run starts once it is up; a check before does not count.
            if (base < 0) base = runsFinished;
            // Handles one visible box per tick: records its text, presses Yes if the box has it,
            // else OK, and returns so any next box is seen on a later tick.
            for (QMessageBox* box : update->findChildren<QMessageBox*>()) {
                if (!box->isVisible()) continue;
                boxes << box->text();
                QAbstractButton* b = box->button(QMessageBox::Yes);
                if (b == nullptr) b = box->button(QMessageBox::Ok);
                if (b != nullptr) Click(b);
                return;
            }
            // Waits until at least one run has ended since the window showed and no check is still
            // going.
            if (runsFinished == base || update->Updater().CheckingUpdates()) return;
            // The log and the screenshot are taken before Close hides the window.
            log = update->LogText();
            shot = testsupport::SaveScreenshot(update, QStringLiteral("mainwindow_commands"),
                                               QStringLiteral("update_window_") + shotName);
            // Stops and schedules its own deletion before clicking Close, so no later tick acts on
            // the closed window.
            timer->stop();
            timer->deleteLater();
            Click(update->CloseButton());
        });
        timer->start();
    }

    // Lists every *.ran file anywhere under the temporary folder; the installer script leaves one
    // beside itself when it runs, so an empty list means no installer ran.
    QStringList Marks() const {
        QStringList out;
        QDirIterator it(tmp->path(), {QStringLiteral("*.ran")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) out << it.next();
        return out;
    }

    std::unique_ptr<QTemporaryDir> tmp;
    QString data;
    QMap<QString, QString> settings;
    std::unique_ptr<TFOstrel> window;
    TAnsweringPrompter* prompter = nullptr;
    TF_Update* update = nullptr;
    // One key pair for the fixture: its public half goes into the settings and its private half
    // signs the installers.
    updatetest::KeyPair key;
    int quitCalls = 0, runsFinished = 0;
    QStringList boxes;
    QString log, shot, shotName = QStringLiteral("run");
};

TEST_F(MainWindowCommands, UpdateButtonChecksTheConfiguredServer) {
    // The server offers this very build: nothing to download.
    FakeUpdateServer server([](const QByteArray& command, const QByteArray&) -> QByteArray {
        // Build 1 for the build query and FNF for every file, so a request for a file would get
        // nothing.
        return command == "GETBUILD" ? "YES\r\n1\r\n" : "FNF\r\n";
    });
    UseUpdateServer(server);
    Open();
    Show();
    // Page 5 is the About page, where the Update button is shown.
    ShowPage(5);
    TZeph_grbutton* button = Button(*window, QStringLiteral("Update"));
    ASSERT_NE(button, nullptr);
    shotName = QStringLiteral("button");
    // The timer is set before the click because, as noted at the click, nothing after it runs
    // until Close is pressed, and the timer is what presses it.
    AnswerUpdateWindow();
    Click(button); // the window's own loop runs until its Close button is clicked
    // Waits for both the hidden window and the captured log, the last two things the timer does.
    ASSERT_TRUE(WaitFor([&] { return !update->isVisible() && !log.isEmpty(); }));
    EXPECT_TRUE(log.contains(QStringLiteral("> Checking updates on 127.0.0.1:") +
                             QString::number(server.Port())))
        << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("> No update available (b1)."))) << qPrintable(log);
    ASSERT_FALSE(server.requests.isEmpty());
    EXPECT_TRUE(server.requests[0].startsWith(QStringLiteral("GETBUILD")))
        << qPrintable(server.requests[0]);
    // With nothing to download, no change notes and no run question show.
    EXPECT_TRUE(boxes.isEmpty()) << qPrintable(boxes.join(QLatin1Char('|')));
    EXPECT_FALSE(shot.isEmpty());
    EXPECT_TRUE(Marks().isEmpty());
}

// Runs twice: with a signature of the installer itself, and with one over the installer plus one
// byte, which must fail the check after the download.
TEST_F(MainWindowCommands, YesToTheUpdateQuestionAtStartDownloadsChecksAndStarts) {
    struct Case {
        const char* name;
        bool goodSignature;
    };
    for (const Case& c : {Case{"signed", true}, Case{"tampered", false}}) {
        SCOPED_TRACE(c.name);
        // A new folder, settings and counters for each case.
        Fresh();
        // A signature of other bytes is what an installer changed on the way carries.
        const QByteArray sig = key.SignInstaller(c.goodSignature ? Installer : Installer + "!", 7);
        // sig is captured by reference; the handler answers build 7 to the build query, serves the
        // notes, installer and signature by name, and gives FNF for anything else.
        FakeUpdateServer server(
            [&](const QByteArray& command, const QByteArray& arg) -> QByteArray {
                if (command == "GETBUILD") return "YES\r\n7\r\n";
                if (arg == "OstrelInstall.txt")
                    return FileAnswer("Build 7\r\n- faster listings\r\n");
                if (arg == "OstrelInstall.exe") return FileAnswer(Installer);
                if (arg == "OstrelInstall.exe.sig") return FileAnswer(sig);
                return "FNF\r\n";
            });
        UseUpdateServer(server);
        // Turns the check at start back on, over the fixture's default.
        settings[QStringLiteral("disableupdatecheck")] = QStringLiteral("0");
        Open();
        shotName = QString::fromLatin1(c.name);
        // The timer is armed before Show, because showing starts the check and the prompter's Yes
        // leads straight into the update window.
        AnswerUpdateWindow();
        Show(); // the check at start asks; the prompter says Yes
        ASSERT_TRUE(WaitFor([&] { return !log.isEmpty() && !update->isVisible(); }));
        EXPECT_EQ(prompter->questions,
                  QStringList{QStringLiteral("Update available. Download it now?")});
        // Exactly two boxes: the change notes, answered OK, and the run question, answered Yes.
        ASSERT_EQ(boxes.size(), 2) << qPrintable(boxes.join(QLatin1Char('|')));
        EXPECT_TRUE(boxes[0].contains(QStringLiteral("- faster listings")));
        EXPECT_EQ(boxes[1], QStringLiteral("Run OstrelInstall.exe now?"));
        EXPECT_TRUE(log.contains(QStringLiteral("> Update Downloaded."))) << qPrintable(log);
        // The installer, then its detached signature, only after the Yes.
        const QStringList files = server.requests.filter(QStringLiteral("GETFILE "));
        EXPECT_EQ(files, (QStringList{"GETFILE OstrelInstall.txt", "GETFILE OstrelInstall.exe",
                                      "GETFILE OstrelInstall.exe.sig"}));
        const QString installer = data + QStringLiteral("OstrelInstall.exe");
        // A good signature must leave the mark within 60 seconds and a bad one must not leave it
        // within 2, so the wait's result must equal goodSignature.
        EXPECT_EQ(testsupport::RunEventsUntil([&] { return QFile::exists(installer + ".ran"); },
                                              std::chrono::seconds(c.goodSignature ? 60 : 2)),
                  c.goodSignature)
            << qPrintable(log);
        // quitProgram is replaced in Open, so a started installer counts one call to it and a
        // refused one none.
        EXPECT_EQ(quitCalls, c.goodSignature ? 1 : 0);
        if (c.goodSignature) {
            EXPECT_EQ(Marks(), QStringList{installer + ".ran"});
        } else {
            EXPECT_TRUE(log.contains(QStringLiteral("> Update not started: "))) << qPrintable(log);
            EXPECT_TRUE(Marks().isEmpty());
        }
        EXPECT_FALSE(shot.isEmpty());
    }
}

TEST_F(MainWindowCommands, WatchedFilesHeaderClickSortsTheList) {
    Open();
    Show();
    // Starts from an empty watched list, so only the three files added here show.
    ClearWatchedFiles();
    const QStringList names = {QStringLiteral("b.flac"), QStringLiteral("c.flac"),
                               QStringLiteral("a.flac")};
    for (const QString& n : names) ASSERT_TRUE(AddWatchedFile(n));
    // Downloads from one address within the hour count once.
    for (const char* from : {"127.0.0.1", "127.0.0.2", "127.0.0.3"})
        ASSERT_TRUE(CountWatchedDownload(QStringLiteral("c.flac"), QString::fromLatin1(from)));
    // With the rule above, c.flac counts 3, a.flac 1 and b.flac 0, which fixes the order expected
    // after a click on column 1.
    ASSERT_TRUE(CountWatchedDownload(QStringLiteral("a.flac"), QStringLiteral("127.0.0.1")));
    // A status tick refills the views from the stores; before it the list does not show the new
    // files.
    window->Timer1Timer();
    ShowPage(3);
    // Before any header click the list keeps the order of adding: b, c, a.
    ASSERT_EQ(Column(TFOstrel::Watched, 0), names);
    QHeaderView* header = window->Header(TFOstrel::Watched);
    struct Case {
        int column;
        QStringList order;
    };
    for (const Case& c : {Case{1, {"c.flac", "a.flac", "b.flac"}}, // most downloads first
                          Case{0, {"a.flac", "b.flac", "c.flac"}}}) {
        SCOPED_TRACE(c.column);
        // The middle of the section in viewport coordinates, which is where a header click lands.
        const int x = header->sectionViewportPosition(c.column) + header->sectionSize(c.column) / 2;
        Click(header->viewport(), QPoint(x, header->height() / 2));
        // A tick after the click, since the list shows the new order only once refilled.
        window->Timer1Timer();
        EXPECT_EQ(Column(TFOstrel::Watched, 0), c.order);
    }
    EXPECT_FALSE(testsupport::SaveScreenshot(window.get(), QStringLiteral("mainwindow_commands"),
                                             QStringLiteral("watched_sorted"))
                     .isEmpty());
}

TEST_F(MainWindowCommands, ResetDataClearsOnlyTheSelectedWatchedFile) {
    Open();
    Show();
    ClearWatchedFiles();
    for (const char* n : {"a.flac", "b.flac"}) {
        ASSERT_TRUE(AddWatchedFile(QString::fromLatin1(n)));
        for (const char* from : {"127.0.0.2", "127.0.0.1"})
            ASSERT_TRUE(CountWatchedDownload(QString::fromLatin1(n), QString::fromLatin1(from)));
    }
    window->Timer1Timer();
    ShowPage(3);
    ASSERT_EQ(Column(TFOstrel::Watched, 1), (QStringList{"2", "2"}));
    TZeph_grbutton* reset = Button(*window, QStringLiteral("Reset Data"));
    ASSERT_NE(reset, nullptr);
    // Nothing picked: nothing is reset.
    Click(reset);
    window->Timer1Timer();
    EXPECT_EQ(Column(TFOstrel::Watched, 1), (QStringList{"2", "2"}));
    // Row 1 is b.flac, the second file added.
    ClickRow(window->View(TFOstrel::Watched), 1);
    Click(reset);
    window->Timer1Timer();
    EXPECT_EQ(Column(TFOstrel::Watched, 0), (QStringList{"a.flac", "b.flac"}));
    EXPECT_EQ(Column(TFOstrel::Watched, 1), (QStringList{"2", "0"}));
    // The reset row shows "-" where its address was.
    EXPECT_EQ(Column(TFOstrel::Watched, 3), (QStringList{"127.0.0.1", "-"}));
    // Moves the queued log lines into the log view so they can be read.
    window->LogTimerTimer();
    TZeph_richedit* view = window->LogView();
    QStringList lines;
    for (int i = 0; i < view->LineCount(); ++i) lines << view->LineText(i);
    // Exactly one line says statistics were cleared and it names b.flac, so the earlier click with
    // nothing picked logged nothing.
    EXPECT_EQ(lines.filter(QStringLiteral("statistics cleared")).size(), 1)
        << qPrintable(lines.join(QLatin1Char('\n')));
    EXPECT_EQ(lines.filter(QStringLiteral("- Monitored file b.flac statistics cleared")).size(), 1);
}

} // namespace
