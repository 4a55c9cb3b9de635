#pragma once
// VYR's main window against ftp-fixture on 127.0.0.1 and a simulated player on 127.0.0.255, with
// a scripted prompter. Shared by the window tests and the end-to-end test.

#include "event_loop.h"
#include "ftp_test_relay.h"
#include "ftp_test_servers.h"
#include "playlist/windows/Main.h"
#include "playlist/windows/UnitUserInput.h"
#include "screenshot.h"
#include "sim_player.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <gtest/gtest.h>

namespace vyrwin {

// The test program's main (vyr_test_main.cpp) holds the application object.
inline void GuiApp() {
    ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
}

// Runs the event loop until the condition holds; false after the (generous) time-out.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return testsupport::RunEventsUntil(done, timeout);
}

inline void Settle(std::chrono::milliseconds d = std::chrono::milliseconds(200)) {
    WaitUntil([] { return false; }, d);
}

// Acts on the next modal dialog once it is open (the dialog's own loop runs the timer).
inline void OnNextModal(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer(qApp);
    timer->setObjectName(QStringLiteral("vyrOnNextModal"));
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act = std::move(act)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start();
}

// Types a name into the next name-input dialog and presses OK.
inline void AnswerNextName(const QString& name) {
    OnNextModal([name](QWidget* w) {
        auto* dialog = qobject_cast<QDialog*>(w);
        auto* input = dynamic_cast<vyr::TUnitUserInputFrm*>(dialog);
        ASSERT_NE(input, nullptr);
        input->edtInput->setText(name);
        input->btnOK->click();
    });
}

// Boxes and questions answered from a script; the name-input dialog is the real one.
class TScriptedPrompter : public vyr::TWindowPrompter {
public:
    struct Entry {
        QString kind;
        QString text;
    };
    std::vector<Entry> shown;    // every box and question, in order
    std::deque<bool> answers;    // answers to questions; Yes when the script is empty
    QStringList songFiles;       // what the open dialog returns
    bool realFileDialog = false; // the real open dialog instead
    bool realBoxes = false;      // boxes above another window are the real ones
    bool realQuestions = false;  // questions are the real boxes, answered by the test's clicks
    int endApplication = 0;
    std::function<void()> onConfirm; // runs while a question waits for its answer

    void Message(vyr::TMessageKind kind, const QString& text) override {
        shown.push_back(
            {kind == vyr::TMessageKind::Error ? QStringLiteral("error") : QStringLiteral("info"),
             text});
    }
    void MessageAbove(QWidget* window, vyr::TMessageKind kind, const QString& text) override {
        shown.push_back({QStringLiteral("info"), text});
        if (realBoxes) TWindowPrompter::MessageAbove(window, kind, text);
    }
    void ErrorBox(const QString& text) override {
        shown.push_back({QStringLiteral("error"), text});
    }
    bool Confirm(const QString& text) override {
        shown.push_back({QStringLiteral("confirm"), text});
        if (onConfirm) {
            auto run = std::move(onConfirm);
            onConfirm = {};
            run();
        }
        if (realQuestions) return TWindowPrompter::Confirm(text);
        if (answers.empty()) return true;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void EndApplication() override { ++endApplication; }
    QStringList OpenSongFiles() override {
        return realFileDialog ? TWindowPrompter::OpenSongFiles() : songFiles;
    }
    bool Has(const QString& text) const {
        for (const auto& e : shown)
            if (e.text == text) return true;
        return false;
    }
};

// The main window, its servers and its settings folder.
class VyrWindowTest : public ::testing::Test {
protected:
    struct TZoneId {
        const char* name;
        int subnet, device;
    };

    void SetUp() override {
        GuiApp();
        ASSERT_TRUE(root.isValid() && settings.isValid());
        ASSERT_NE(player.Port(), 0);
        prompter = std::make_shared<TScriptedPrompter>();
    }
    void TearDown() override {
        // A dialog a failed test still waited for must not be worked by the next test.
        for (QTimer* t : qApp->findChildren<QTimer*>(QStringLiteral("vyrOnNextModal"))) delete t;
        main.reset();
        relay.reset();
        Settle(std::chrono::milliseconds(50));
    }

    // Folders and files on the server before the window starts.
    void MakeList(const QString& name, const QStringList& songs = {}) {
        ASSERT_TRUE(QDir(root.path()).mkpath(name));
        for (const QString& s : songs) WriteFile(root.path() + "/" + name + "/" + s, 1000);
    }
    static void WriteFile(const QString& path, int size) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
    }

    void WriteZones(const std::vector<TZoneId>& zones) {
        QFile f(settings.path() + "/Zone.ini");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray ini =
            "[TotalZones]\r\nTotalZones=" + QByteArray::number(int(zones.size())) + "\r\n";
        int i = 0;
        for (const auto& z : zones) {
            ini += "[Zone" + QByteArray::number(++i) + "]\r\nZoneName=" + z.name +
                   "\r\nSubnetIDOfSonavel=" + QByteArray::number(z.subnet) +
                   "\r\nDeviceIDOfSonavel=" + QByteArray::number(z.device) + "\r\n";
        }
        f.write(ini);
    }

    // Starts ftp-fixture and the window, and waits for the first listing. viaRelay: the window
    // reaches the server through relay, which the test can make misbehave.
    void StartWindow(bool withServer = true, bool viaRelay = false) {
        std::uint16_t port = 1; // nothing listens there
        if (withServer) {
            fixture = std::make_unique<ftptest::TFixtureProcess>(root.path().toStdString());
            ASSERT_NE(fixture->Port, 0);
            port = fixture->Port;
            if (viaRelay) {
                relay = std::make_unique<ftptest::TFtpRelay>(port);
                ASSERT_NE(relay->Port, 0);
                port = relay->Port;
            }
        }
        ASSERT_TRUE(vyr::WriteFtpServerSettings(
            settings.path(),
            {QStringLiteral("127.0.0.1"), port, QStringLiteral("test"), QStringLiteral("test")}));
        vyr::TMainFrmOptions o;
        o.settingsDir = settings.path();
        o.rawArgs = {"vyr"};
        o.link = vyr::TLinkOptions{player.Port(), true};
        o.hostIPs = QStringList{QStringLiteral("127.0.0.2")};
        o.zoneTiming.pollInterval = std::chrono::milliseconds(50);
        o.zoneTiming.progress.step = std::chrono::milliseconds(10);
        o.zoneTiming.waitCheck = std::chrono::milliseconds(5);
        o.ftpTimeouts = ftpTimeouts;
        o.prompter = prompter;
        main = std::make_unique<vyr::TMainFrm>(std::move(o));
        main->OnEndApplication = [this] { ++endApplication; };
        ASSERT_TRUE(main->FormCreate());
        main->resize(1100, 760);
        main->show();
        main->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
        ASSERT_TRUE(WaitIdle());
    }

    // A mouse click on a row, where a person clicks: the middle of the row in the view.
    static void ClickRow(QTreeWidget* view, QTreeWidgetItem* row, int column = 1) {
        ASSERT_NE(row, nullptr);
        view->scrollToItem(row);
        const QRect r = view->visualRect(view->indexFromItem(row, column));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    }
    // A click on the row's first column (away from its check box), then the space bar, which
    // switches the check box of the row's first column.
    static void CheckRow(QTreeWidget* view, QTreeWidgetItem* row) {
        ASSERT_NE(row, nullptr);
        view->scrollToItem(row);
        const QRect r = view->visualRect(view->indexFromItem(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(r.right() - 4, r.center().y()));
        QTest::keyClick(view, Qt::Key_Space);
    }
    static QTreeWidgetItem* RowNamed(QTreeWidget* view, const QString& name) {
        for (int i = 0; i < view->topLevelItemCount(); ++i)
            if (view->topLevelItem(i)->text(1) == name) return view->topLevelItem(i);
        return nullptr;
    }

    bool WaitIdle() {
        return WaitUntil([this] { return !main->Busy(); });
    }

    // Names of the rows of a view, in order.
    static QStringList Names(const QTreeWidget* view) {
        QStringList names;
        for (int i = 0; i < view->topLevelItemCount(); ++i)
            names.append(view->topLevelItem(i)->text(1));
        return names;
    }
    // The server's folders (the lists) and the files of one of them, sorted.
    QStringList ServerLists() const {
        return QDir(root.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }
    QStringList ServerSongs(const QString& list) const {
        return QDir(root.path() + "/" + list).entryList(QDir::Files, QDir::Name);
    }
    static QStringList Sorted(QStringList l) {
        l.sort();
        return l;
    }

    // The lists of the model and of the list view, the songs of the selected list in the model
    // and in the song view: all as the server has them.
    void ExpectMatchesServer() {
        QStringList model;
        for (const auto& l : main->RootPlayList().PlayList) model.append(l->Name);
        EXPECT_EQ(Sorted(model), ServerLists());
        EXPECT_EQ(Sorted(Names(main->lvPlayList)), ServerLists());
        if (const vyr::TPlayListObj* list = main->SelectedPlayList()) {
            QStringList songs;
            for (const auto& s : list->SongList)
                if (!s->Deleted) songs.append(s->Name);
            EXPECT_EQ(Sorted(songs), ServerSongs(list->Name));
            EXPECT_EQ(Sorted(Names(main->lvSongList)), ServerSongs(list->Name));
            EXPECT_EQ(main->lblCurList->text(), list->Name);
        }
    }

    // The frames the player received other than the polls: target device and content.
    std::vector<std::pair<int, QByteArray>> PlayerCommands() const {
        std::vector<std::pair<int, QByteArray>> out;
        for (const auto& f : player.Frames())
            if (f.content != vyr::CmdStatusQuery() && f.content != vyr::CmdPlayModeQuery())
                out.emplace_back(f.device, f.content);
        return out;
    }

    void SelectList(const QString& name) {
        main->SelectPlayList(name, 0, true);
        ASSERT_TRUE(WaitIdle());
        ASSERT_NE(main->SelectedPlayList(), nullptr);
        ASSERT_EQ(main->SelectedPlayList()->Name, name);
    }
    QTreeWidgetItem* ListRow(const QString& name) const { return RowNamed(main->lvPlayList, name); }
    QTreeWidgetItem* SongRow(const QString& name) const { return RowNamed(main->lvSongList, name); }
    void CheckSong(const QString& name, bool on = true) {
        QTreeWidgetItem* row = SongRow(name);
        ASSERT_NE(row, nullptr) << name.toStdString();
        row->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    }
    void CheckZone(int index, bool on = true) {
        main->lvPlayZones->topLevelItem(index)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    }

    QTemporaryDir root;
    QTemporaryDir settings;
    vyrtest::TSimPlayer player;
    std::unique_ptr<ftptest::TFixtureProcess> fixture;
    std::unique_ptr<ftptest::TFtpRelay> relay;
    std::optional<vyr::TFtpTimeouts> ftpTimeouts;
    std::shared_ptr<TScriptedPrompter> prompter;
    std::unique_ptr<vyr::TMainFrm> main;
    int endApplication = 0;
};

} // namespace vyrwin
