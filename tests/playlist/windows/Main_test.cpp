// VYR's main window driven through its controls, against ftp-fixture and a simulated player.

#include "playlist/windows/UnitServerList.h"
#include "playlist/windows/UnitServerSetting.h"
#include "vyr_colours.h"
#include "vyr_window_fixture.h"

#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QUrl>
#include <QWindow>
#include <sys/stat.h>

using namespace vyr;
using namespace vyrwin;
using namespace std::chrono_literals;

namespace {

const QString Group = QStringLiteral("vyr_windows");

// A song of the song view dragged by the test onto a row of the list view.
void DropSongOn(TMainFrm& main, QTreeWidgetItem* listRow) {
    QMimeData data;
    data.setData(SongDragMime, QByteArrayLiteral("lvSongList"));
    const QPoint at = listRow ? main.lvPlayList->visualItemRect(listRow).center() : QPoint(5, 5000);
    QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(main.lvPlayList->viewport(), &enter);
    QDropEvent drop(QPointF(at), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(main.lvPlayList->viewport(), &drop);
}

// A desktop activates the main window again as soon as a window above it goes; the offscreen
// platform leaves no window active then. This does what the desktop does.
class TActivateWhenHidden : public QObject {
public:
    TActivateWhenHidden(QWidget* watched, QWidget* main) : QObject(watched), fMain(main) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide && fMain) QApplication::setActiveWindow(fMain);
        return false;
    }

private:
    QPointer<QWidget> fMain;
};

} // namespace

TEST_F(VyrWindowTest, StartShowsZonesListsAndTheFirstListsSongs) {
    MakeList("Pop");
    MakeList("Rock", {"a.mp3", "b.mp3", "c.mp3"});
    MakeList("Jazz", {"blue in green.mp3"});
    WriteZones({{"Living Room", 1, 12}, {"Kitchen", 1, 13}});
    // The player answers its status query with the song it plays.
    player.SetResponder([](const vyrtest::TSimPlayer::TFrame& f) -> std::vector<QByteArray> {
        if (f.content != CmdStatusQuery() || f.device != 12) return {};
        return {vyrtest::PlayerReply(1, 12, "#S2DISPINFO,DUR2450,POS1200,STATUS1"),
                vyrtest::PlayerReply(1, 12, vyrtest::Line("DISPLINE4", vyrtest::Units("b.mp3")))};
    });
    StartWindow();
    EXPECT_EQ(main->windowTitle(), "Brightloft Sonavel Play List Management (V1.10)");
    EXPECT_EQ(main->StatusPanels[0]->text(), "IP:127.0.0.2");
    EXPECT_EQ(main->StatusPanels[1]->text(), "successfully initialize Winsock");
    ASSERT_EQ(main->lvPlayZones->topLevelItemCount(), 2);
    EXPECT_EQ(main->lvPlayZones->topLevelItem(1)->text(0), "Kitchen");
    // The first row is selected and its songs are shown.
    ASSERT_NE(main->SelectedPlayList(), nullptr);
    EXPECT_EQ(main->lvPlayList->topLevelItem(0)->text(0), "1");
    ExpectMatchesServer();
    EXPECT_FALSE(main->acEditList->isEnabled() == false);
    EXPECT_FALSE(main->acPlay->isEnabled()); // no zone checked
    EXPECT_FALSE(main->tkBarVol->isEnabled());
    EXPECT_FALSE(main->btnUpdateZonePlayList->isVisible());
    EXPECT_FALSE(main->btnCopyTo->isVisible());

    SelectList("Rock");
    CheckZone(0);
    CheckSong("b.mp3");
    EXPECT_EQ(main->lblZoneSelectedCount->text(), "1");
    EXPECT_EQ(main->lblTotalCheckedSongs->text(), "1");
    EXPECT_TRUE(main->acPlay->isEnabled());
    EXPECT_TRUE(main->tkBarVol->isEnabled());
    EXPECT_TRUE(main->acMoveTo->isEnabled());
    ASSERT_TRUE(WaitUntil([&] {
        return main->lvPlayZones->topLevelItem(0)->text(1).startsWith(
            "Song Name: b.mp3.  Times: 2:0 / 4:5.");
    }));
    main->lvSongList->setCurrentItem(SongRow("c.mp3"));
    EXPECT_EQ(main->lblSelectedSong->text(), "c.mp3");
    EXPECT_FALSE(testsupport::SaveScreenshot(main.get(), Group, "main_window").isEmpty());
}

TEST_F(VyrWindowTest, ZoneCommandsGoToTheCheckedZones) {
    MakeList("Empty");
    MakeList("Rock", {"a.mp3", "b.mp3"});
    WriteZones({{"Living Room", 1, 12}, {"Kitchen", 1, 13}});
    StartWindow();
    SelectList("Rock");
    CheckZone(1);
    player.ClearFrames();
    main->btnStop->click();
    main->tkBarVol->setValue(70);
    // Play with a selected song plays that song: list number 1 (the first list with songs).
    main->lvSongList->setCurrentItem(SongRow("b.mp3"));
    main->btnPlay->click();
    main->acListCycle->trigger();
    ASSERT_TRUE(WaitUntil([&] { return PlayerCommands().size() >= 4; }));
    const std::vector<std::pair<int, QByteArray>> expected = {
        {13, "*S2STOP\r"},
        {13, "*Z1VOL09\r"},
        {13, "*S2LIST001,SONG002\r"},
        {13, QByteArray("\x02\x04\x00\x00", 4)}};
    EXPECT_EQ(PlayerCommands(), expected);

    // Play Mode pops its menu up below the button.
    main->btnPlayMode->click();
    ASSERT_TRUE(WaitUntil([&] { return main->pmPlayMode->isVisible(); }));
    // (Its left edge may be pushed back onto the small offscreen screen.)
    EXPECT_EQ(main->pmPlayMode->pos().y(),
              main->btnPlayMode->mapToGlobal(QPoint(0, main->btnPlayMode->height())).y());
    main->pmPlayMode->hide();

    // Ctrl+Alt+Shift+L shows and hides the update button; two of the modifiers do nothing.
    auto key = [&](Qt::KeyboardModifiers mods) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_L, mods);
        QCoreApplication::sendEvent(main->lvSongList, &press);
    };
    key(Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(main->btnUpdateZonePlayList->isVisible());
    key(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_TRUE(main->btnUpdateZonePlayList->isVisible());
    key(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_FALSE(main->btnUpdateZonePlayList->isVisible());
}

TEST_F(VyrWindowTest, ClickOnAZoneSelectsItsListAndSong) {
    MakeList("Empty");
    MakeList("Pop", {"x.mp3"});
    MakeList("Rock", {"a.mp3", "b.mp3", "c.mp3"});
    WriteZones({{"Living Room", 1, 12}});
    // The player reports list 2 (Rock, after Pop) and song 3.
    player.SetResponder([](const vyrtest::TSimPlayer::TFrame& f) -> std::vector<QByteArray> {
        if (f.content != CmdStatusQuery()) return {};
        return {vyrtest::PlayerReply(1, 12, vyrtest::Line("DISPLINE1", vyrtest::Units("L:2/3"))),
                vyrtest::PlayerReply(1, 12, vyrtest::Line("DISPLINE3", vyrtest::Units("S:3/3")))};
    });
    StartWindow();
    ASSERT_TRUE(WaitUntil([&] { return main->Zones()->ZoneAt(0).SongNo == 3; }));
    ASSERT_TRUE(WaitUntil([&] { return main->Zones()->ZoneAt(0).ListNo == 2; }));
    QTreeWidgetItem* zone = main->lvPlayZones->topLevelItem(0);
    main->lvPlayZones->setCurrentItem(zone);
    emit main->lvPlayZones->itemClicked(zone, 1);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(WaitUntil([&] { return main->lvSongList->currentItem() != nullptr; }));
    EXPECT_EQ(main->SelectedPlayList()->Name, "Rock");
    EXPECT_EQ(main->lvSongList->currentItem()->text(1), "c.mp3");
}

TEST_F(VyrWindowTest, AddListProposesAFreeNameAndSelectsTheNewList) {
    MakeList("New Play List");
    MakeList("New Play List1");
    StartWindow();
    QString proposed;
    OnNextModal([&](QWidget* w) {
        auto* input = dynamic_cast<TUnitUserInputFrm*>(w);
        ASSERT_NE(input, nullptr);
        proposed = input->edtInput->text();
        EXPECT_EQ(input->windowTitle(), "Add play list");
        EXPECT_EQ(input->lblTips->text(), "Please enter name");
        // A name that exists keeps the dialog open.
        input->edtInput->setText("New Play List1");
        input->btnOK->click();
        EXPECT_TRUE(input->isVisible());
        EXPECT_EQ(input->lblTips->text(), "Exists already!");
        testsupport::SaveScreenshot(input, Group, "name_input_exists");
        input->edtInput->setText("  Chill  ");
        input->btnOK->click();
    });
    main->btnListAdd->click();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(proposed, "New Play List2");
    EXPECT_EQ(main->SelectedPlayList()->Name, "Chill");
    EXPECT_FALSE(main->ListsChanged()); // a new list is empty
    ExpectMatchesServer();

    // A name with a slash is refused with a message and creates nothing.
    AnswerNextName("a/b");
    main->btnListAdd->click();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(prompter->Has(MsgBadListName));
    ExpectMatchesServer();
}

TEST_F(VyrWindowTest, RefreshSelectsAListByNameBehindAnEmptyOne) {
    MakeList("Empty");
    MakeList("Rock", {"a.mp3"});
    StartWindow();
    SelectList("Rock");
    main->btnRefreshPL->click();
    ASSERT_TRUE(WaitIdle());
    ASSERT_NE(main->SelectedPlayList(), nullptr);
    EXPECT_EQ(main->SelectedPlayList()->Name, "Rock");
    EXPECT_EQ(main->SelectedPlayList()->SeqInSonavel, 1);
    ExpectMatchesServer();
}

TEST_F(VyrWindowTest, DroppingASongOnItsOwnListChangesNothing) {
    MakeList("Pop", {"x.mp3"});
    MakeList("Rock", {"a.mp3", "b.mp3"});
    StartWindow();
    SelectList("Rock");
    main->lvSongList->setCurrentItem(SongRow("b.mp3"));
    DropSongOn(*main, ListRow("Rock"));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(main->SelectedPlayList()->Name, "Rock");
    EXPECT_EQ(main->lvSongList->currentItem()->text(1), "b.mp3");
    EXPECT_FALSE(main->ListsChanged());
    ExpectMatchesServer();

    // Onto another list it moves, and the target list is shown with the song selected.
    DropSongOn(*main, ListRow("Pop"));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ServerSongs("Pop"), QStringList({"b.mp3", "x.mp3"}));
    EXPECT_EQ(ServerSongs("Rock"), QStringList({"a.mp3"}));
    EXPECT_EQ(main->SelectedPlayList()->Name, "Pop");
    ASSERT_NE(main->lvSongList->currentItem(), nullptr);
    EXPECT_EQ(main->lvSongList->currentItem()->text(1), "b.mp3");
    EXPECT_TRUE(main->ListsChanged());
    ExpectMatchesServer();
}

TEST_F(VyrWindowTest, DeletingTheLastSongOfAListMovesTheNumbersBehindIt) {
    MakeList("A", {"x.mp3"});
    MakeList("B", {"y.mp3"});
    StartWindow();
    SelectList("A");
    ASSERT_EQ(main->RootPlayList().PlayList.at(1)->SeqInSonavel, 2);
    CheckSong("x.mp3");
    main->btnDeleteSong->click();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(prompter->Has("Delete \"x.mp3\" ?"));
    EXPECT_EQ(ServerSongs("A"), QStringList());
    EXPECT_EQ(main->RootPlayList().PlayList.at(0)->SeqInSonavel, 0);
    EXPECT_EQ(main->RootPlayList().PlayList.at(1)->SeqInSonavel, 1);
    EXPECT_TRUE(main->ListsChanged());
    EXPECT_EQ(main->lblTotalCheckedSongs->text(), "0");
    ExpectMatchesServer();
}

TEST_F(VyrWindowTest, FilesDroppedFromTheDesktopAreUploadedWithTheirWholePath) {
    MakeList("Rock");
    StartWindow();
    SelectList("Rock");
    // A path far longer than 80 characters.
    QTemporaryDir local;
    const QString deep = local.path() + "/" + QString(60, 'd') + "/" + QString(60, 'e');
    ASSERT_TRUE(QDir().mkpath(deep));
    const QString song = deep + "/a song with a long name.mp3";
    WriteFile(song, 300000);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(song)});
    const QPoint at(10, 10);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(main->lvSongList->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(main->lvSongList->viewport(), &drop);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ServerSongs("Rock"), QStringList({"a song with a long name.mp3"}));
    EXPECT_EQ(QFileInfo(root.path() + "/Rock/a song with a long name.mp3").size(), 300000);
    EXPECT_TRUE(main->ListsChanged());
    EXPECT_FALSE(main->UploadProgress()->isVisible());
    EXPECT_EQ(main->UploadProgress()->lblCount->text(), "1 of 1");
    EXPECT_EQ(main->UploadProgress()->gWholeProgress->value(), 1);
    ExpectMatchesServer();
}

TEST_F(VyrWindowTest, TargetDialogCancelledAfterARenameStillRefreshes) {
    MakeList("Pop", {"x.mp3"});
    MakeList("Rock", {"a.mp3"});
    StartWindow();
    SelectList("Rock");
    CheckSong("a.mp3");
    OnNextModal([&](QWidget* w) {
        auto* dialog = dynamic_cast<TfrmServerList*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Play List");
        EXPECT_FALSE(dialog->btnOK->isEnabled()); // no row selected yet
        dialog->lvPlayList->setCurrentItem(dialog->lvPlayList->topLevelItem(0));
        testsupport::SaveScreenshot(dialog, Group, "target_list");
        AnswerNextName("Pop Classics");
        dialog->btnListEdit->click();
        ASSERT_TRUE(WaitUntil([&] { return !dialog->Busy(); }));
        EXPECT_EQ(dialog->lvPlayList->topLevelItem(0)->text(1), "Pop Classics");
        dialog->btnCancel->click();
    });
    main->btnMoveTo->click();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(main->ListsChanged());
    EXPECT_EQ(Names(main->lvPlayList), QStringList({"Pop Classics", "Rock"}));
    EXPECT_EQ(main->SelectedPlayList()->Name, "Rock");
    ExpectMatchesServer();
}

TEST_F(VyrWindowTest, ServerSettingsConnectKeepsTheSettingsForTheOwnerOnly) {
    MakeList("Rock");
    StartWindow();
    // The password in the file is one only this test knows, so the settings must come from the
    // dialog.
    ASSERT_TRUE(
        WriteFtpServerSettings(settings.path(), {QStringLiteral("127.0.0.1"), fixture->Port,
                                                 QStringLiteral("test"), QStringLiteral("old")}));
    OnNextModal([&](QWidget* w) {
        auto* dialog = dynamic_cast<TUnitServerSettingFrm*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->edtPort->text(), QString::number(fixture->Port));
        dialog->edtIP->setText("127.0.0.1");
        // A port nobody listens on: the dialog's own short failure text, and the file is kept.
        std::uint16_t dead = 0;
        ::close(ftptest::Listen(dead));
        dialog->edtPort->setText(QString::number(dead));
        dialog->btnConnect->click();
        ASSERT_TRUE(WaitUntil([&] { return !dialog->Busy(); }));
        EXPECT_TRUE(prompter->Has("Connect Fail!"));
        EXPECT_EQ(ReadFtpServerSettings(settings.path()).Password, "old");
        dialog->edtPort->setText(QString::number(fixture->Port));
        dialog->edtPassword->setText("test");
        dialog->btnConnect->click(); // connected already: "Reconnect?" is answered Yes
        ASSERT_TRUE(WaitUntil([&] { return !dialog->Busy(); }));
        EXPECT_FALSE(dialog->StatusPanels[1]->text().isEmpty()); // the server's greeting
        testsupport::SaveScreenshot(dialog, Group, "server_settings");
        dialog->reject();
    });
    main->btnSettingsClick();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(prompter->Has("Reconnect?"));
    EXPECT_FALSE(prompter->Has(MsgConnectFail));
    const TFtpServerSettings s = ReadFtpServerSettings(settings.path());
    EXPECT_EQ(s.IP, "127.0.0.1");
    EXPECT_EQ(s.Port, fixture->Port);
    EXPECT_EQ(s.Password, "test");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(settings.path() + "/ftpServer.ini").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ExpectMatchesServer();
}

TEST_F(VyrWindowTest, UnreachableServerEndsTheProgram) {
    StartWindow(false);
    EXPECT_TRUE(prompter->Has(MsgConnectFail));
    EXPECT_EQ(prompter->endApplication, 1);
    EXPECT_EQ(main->lvPlayList->topLevelItemCount(), 0);
}

TEST_F(VyrWindowTest, ClosingWhileAnOperationAsksWaitsForIt) {
    MakeList("Rock", {"a.mp3"});
    StartWindow();
    SelectList("Rock");
    QTemporaryDir local;
    WriteFile(local.path() + "/a.mp3", 5000);
    prompter->songFiles = {local.path() + "/a.mp3"};
    // The upload asks whether to replace a.mp3; the window is closed while it waits.
    prompter->onConfirm = [&] { main->close(); };
    main->btnAddSong->click();
    ASSERT_TRUE(WaitUntil([&] { return main->FormClosing(); }));
    main.reset();
    // The old song stays: the question counts as No once the window closes.
    EXPECT_EQ(QFileInfo(root.path() + "/Rock/a.mp3").size(), 1000);
}

TEST_F(VyrWindowTest, ClosingDuringAnUploadWaitsForIt) {
    MakeList("Rock");
    StartWindow();
    SelectList("Rock");
    QTemporaryDir local;
    const QString big = local.path() + "/big.mp3";
    WriteFile(big, 64 * 1024 * 1024);
    prompter->songFiles = {big};
    main->btnAddSong->click();
    ASSERT_TRUE(main->Busy());
    ASSERT_TRUE(WaitUntil([&] { return main->UploadProgress()->isVisible(); }));
    main->close();
    EXPECT_TRUE(main->FormClosing());
    EXPECT_FALSE(main->UploadProgress()->isVisible());
    main.reset();
}

TEST_F(VyrWindowTest, LoopBackAddressStopsTheStart) {
    TMainFrmOptions o;
    o.settingsDir = settings.path();
    o.hostIPs = QStringList{QStringLiteral("127.0.0.1")};
    o.link = TLinkOptions{player.Port(), true};
    o.prompter = prompter;
    main = std::make_unique<TMainFrm>(std::move(o));
    EXPECT_FALSE(main->FormCreate());
    EXPECT_TRUE(prompter->Has("Please check your network and IP settings!"));
    EXPECT_EQ(main->StatusPanels[0]->text(), "IP:127.0.0.1");
    main.reset(); // a window whose start failed goes away cleanly
}

// A person clicks Pop, Rock and Pop again: each click shows that list's songs. After each load
// the list view has the keyboard focus again, so the arrow keys go on without a click.
TEST_F(VyrWindowTest, ClickingThroughListsShowsEachListsSongs) {
    MakeList("Pop", {"p1.mp3", "p2.mp3"});
    MakeList("Rock", {"r1.mp3", "r2.mp3", "r3.mp3"});
    MakeList("Jazz", {"j1.mp3"});
    StartWindow();
    for (const QString name : {"Pop", "Rock", "Pop"}) {
        ClickRow(main->lvPlayList, ListRow(name));
        ASSERT_TRUE(WaitIdle());
        ASSERT_NE(main->SelectedPlayList(), nullptr);
        EXPECT_EQ(main->SelectedPlayList()->Name, name);
        EXPECT_EQ(main->lblCurList->text(), name);
        EXPECT_EQ(Sorted(Names(main->lvSongList)), ServerSongs(name)) << name.toStdString();
        EXPECT_EQ(QApplication::focusWidget(), main->lvPlayList) << name.toStdString();
    }
    ExpectMatchesServer();
    EXPECT_FALSE(
        testsupport::SaveScreenshot(main.get(), Group, "main_window_three_lists").isEmpty());

    // The arrow key, with no click before it, moves to the next list and shows its songs.
    const int pop = main->lvPlayList->indexOfTopLevelItem(ListRow("Pop"));
    const int next = pop + 1 < main->lvPlayList->topLevelItemCount() ? pop + 1 : pop - 1;
    const QString nextName = main->lvPlayList->topLevelItem(next)->text(1);
    QTest::keyClick(QApplication::focusWidget(), next > pop ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(main->SelectedPlayList()->Name, nextName);
    EXPECT_EQ(Sorted(Names(main->lvSongList)), ServerSongs(nextName));
    EXPECT_EQ(QApplication::focusWidget(), main->lvPlayList);
}

// The zones are driven over UDP: while a slow server keeps the play lists busy, a zone can still
// be checked and stopped.
TEST_F(VyrWindowTest, ZoneControlsStayUsableWhileTheServerIsSlow) {
    MakeList("Rock", {"a.mp3"});
    WriteZones({{"Living Room", 1, 12}});
    StartWindow(true, true);
    relay->HoldReplies(true);
    QTest::mouseClick(main->btnRefreshPL, Qt::LeftButton);
    ASSERT_TRUE(main->Busy());
    EXPECT_FALSE(main->lvPlayList->isEnabled());
    EXPECT_FALSE(main->lvSongList->isEnabled());
    EXPECT_FALSE(main->btnAddSong->isEnabled());
    EXPECT_TRUE(main->lvPlayZones->isEnabled());
    CheckRow(main->lvPlayZones, main->lvPlayZones->topLevelItem(0));
    EXPECT_EQ(main->lblZoneSelectedCount->text(), "1");
    player.ClearFrames();
    QTest::mouseClick(main->btnStop, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !PlayerCommands().empty(); }));
    EXPECT_EQ(PlayerCommands().front(), (std::pair<int, QByteArray>{12, "*S2STOP\r"}));
    EXPECT_TRUE(main->Busy());
    relay->HoldReplies(false);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(main->lvPlayList->isEnabled());
    ExpectMatchesServer();
}

// The server ends idle sessions (Ostrel after ten minutes). Every action that needs the server
// logs in again instead of doing nothing until Refresh List. Each step first selects what it
// works on, then the session ends, then the person acts.
TEST_F(VyrWindowTest, ActionsLogInAgainAfterTheServerEndedTheSession) {
    MakeList("Pop", {"p.mp3"});
    MakeList("Rock", {"a.mp3", "b.mp3"});
    StartWindow(true, true);
    QTemporaryDir local;
    WriteFile(local.path() + "/new.mp3", 5000);
    WriteFile(local.path() + "/dropped.mp3", 7000);
    auto select = [&](const char* list) {
        ClickRow(main->lvPlayList, ListRow(list));
        ASSERT_TRUE(WaitIdle());
        ASSERT_EQ(main->SelectedPlayList()->Name, list);
    };
    auto dropFile = [&](const QString& path) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        const QPoint at(10, 10);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(main->lvSongList->viewport(), &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(main->lvSongList->viewport(), &drop);
    };
    auto endSession = [&] {
        relay->DropControl();
        ASSERT_TRUE(WaitUntil([&] { return !main->Server()->Ftp().Connected(); }));
    };
    // The target dialog's buttons, each after the session ended.
    auto inTargetDialog = [&](QWidget* w) {
        auto* dialog = dynamic_cast<TfrmServerList*>(w);
        ASSERT_NE(dialog, nullptr);
        auto idle = [dialog] { ASSERT_TRUE(WaitUntil([dialog] { return !dialog->Busy(); })); };
        endSession();
        AnswerNextName("Road");
        QTest::mouseClick(dialog->btnListAdd, Qt::LeftButton);
        idle();
        EXPECT_TRUE(ServerLists().contains("Road"));
        ClickRow(dialog->lvPlayList, RowNamed(dialog->lvPlayList, "Road"));
        endSession();
        AnswerNextName("Road Trip");
        QTest::mouseClick(dialog->btnListEdit, Qt::LeftButton);
        idle();
        EXPECT_TRUE(ServerLists().contains("Road Trip"));
        endSession();
        prompter->answers = {true};
        QTest::mouseClick(dialog->btnListDelete, Qt::LeftButton);
        idle();
        EXPECT_FALSE(ServerLists().contains("Road Trip"));
        ClickRow(dialog->lvPlayList, RowNamed(dialog->lvPlayList, "Pop"));
        endSession();
        QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
    };
    struct Step {
        const char* name;
        std::function<void()> prepare, act, check;
    };
    const std::vector<Step> steps = {
        {"Add List", [] {},
         [&] {
             AnswerNextName("Chill");
             QTest::mouseClick(main->btnListAdd, Qt::LeftButton);
         },
         [&] {
             EXPECT_EQ(ServerLists(), QStringList({"Chill", "Pop", "Rock"}));
         }},
        {"Edit List", [&] { select("Chill"); },
         [&] {
             AnswerNextName("Chill Out");
             QTest::mouseClick(main->btnListEdit, Qt::LeftButton);
         },
         [&] {
             EXPECT_EQ(ServerLists(), QStringList({"Chill Out", "Pop", "Rock"}));
         }},
        {"Delete List", [&] { select("Chill Out"); },
         [&] {
             prompter->answers = {true};
             QTest::mouseClick(main->btnListDelete, Qt::LeftButton);
         },
         [&] {
             EXPECT_EQ(ServerLists(), QStringList({"Pop", "Rock"}));
         }},
        {"Add Song", [&] { select("Rock"); },
         [&] {
             prompter->songFiles = {local.path() + "/new.mp3"};
             QTest::mouseClick(main->btnAddSong, Qt::LeftButton);
         },
         [&] {
             EXPECT_EQ(ServerSongs("Rock"), QStringList({"a.mp3", "b.mp3", "new.mp3"}));
         }},
        {"dropped files", [&] { select("Rock"); }, [&] { dropFile(local.path() + "/dropped.mp3"); },
         [&] {
             EXPECT_EQ(ServerSongs("Rock"),
                       QStringList({"a.mp3", "b.mp3", "dropped.mp3", "new.mp3"}));
         }},
        {"Delete Checked Songs",
         [&] {
             select("Rock");
             CheckRow(main->lvSongList, RowNamed(main->lvSongList, "a.mp3"));
         },
         [&] {
             prompter->answers = {true};
             QTest::mouseClick(main->btnDeleteSong, Qt::LeftButton);
         },
         [&] {
             EXPECT_EQ(ServerSongs("Rock"), QStringList({"b.mp3", "dropped.mp3", "new.mp3"}));
         }},
        {"target dialog",
         [&] {
             select("Rock");
             CheckRow(main->lvSongList, RowNamed(main->lvSongList, "b.mp3"));
         },
         [&] {
             OnNextModal(inTargetDialog);
             QTest::mouseClick(main->btnMoveTo, Qt::LeftButton);
         },
         [&] {
             EXPECT_EQ(ServerLists(), QStringList({"Pop", "Rock"}));
             EXPECT_EQ(ServerSongs("Pop"), QStringList({"b.mp3", "p.mp3"}));
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.prepare();
        ASSERT_TRUE(WaitIdle());
        const int sessions = relay->Sessions();
        endSession();
        step.act();
        ASSERT_TRUE(WaitIdle());
        step.check();
        EXPECT_GT(relay->Sessions(), sessions); // it logged in again
        ExpectMatchesServer();
    }
    EXPECT_FALSE(prompter->Has(MsgConnectFail));
}

// The link drops the first song's upload. The cut-off copy is deleted over a new login, the box
// names the song, and the next song is uploaded; the list shows only what arrived.
TEST_F(VyrWindowTest, ALostUploadLeavesNoCutOffSongAndTheNextSongGoesOn) {
    MakeList("Rock", {"old.mp3"});
    StartWindow(true, true);
    ClickRow(main->lvPlayList, ListRow("Rock"));
    ASSERT_TRUE(WaitIdle());
    QTemporaryDir local;
    WriteFile(local.path() + "/a.mp3", 3 * 1024 * 1024);
    WriteFile(local.path() + "/b.mp3", 200 * 1024);
    relay->CutNextUploadAfter(256 * 1024);
    prompter->songFiles = {local.path() + "/a.mp3", local.path() + "/b.mp3"};
    QTest::mouseClick(main->btnAddSong, Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ServerSongs("Rock"), QStringList({"b.mp3", "old.mp3"}));
    EXPECT_EQ(QFileInfo(root.path() + "/Rock/b.mp3").size(), 200 * 1024);
    QStringList errors;
    for (const auto& e : prompter->shown)
        if (e.kind == "error") errors << e.text;
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(MsgUploadFailed + "\r\n\"a.mp3\": "))
        << errors[0].toStdString();
    EXPECT_FALSE(errors[0].contains("b.mp3"));
    EXPECT_TRUE(main->ListsChanged());
    EXPECT_FALSE(main->UploadProgress()->isVisible());
    ExpectMatchesServer();
}

// A slow link: the gauge follows what has reached the server, not what the machine has queued,
// and a song that takes longer than one reply wait still arrives.
TEST_F(VyrWindowTest, SlowLinkShowsRealProgressAndTheSongArrives) {
    MakeList("Rock");
    ftpTimeouts = TFtpTimeouts{};
    ftpTimeouts->Reply = std::chrono::milliseconds(2000);
    StartWindow(true, true);
    ClickRow(main->lvPlayList, ListRow("Rock"));
    ASSERT_TRUE(WaitIdle());
    QTemporaryDir local;
    const int size = 1536 * 1024;
    WriteFile(local.path() + "/slow.mp3", size);
    const std::int64_t rate = 512 * 1024;
    relay->SetUploadRate(rate);
    prompter->songFiles = {local.path() + "/slow.mp3"};
    QTest::mouseClick(main->btnAddSong, Qt::LeftButton);
    std::int64_t ahead = 0; // how far the gauge ran ahead of what the server got
    ASSERT_TRUE(WaitUntil([&] {
        const std::int64_t shown = main->UploadProgress()->gCurrentProgress->value();
        ahead = std::max(ahead, shown - relay->UploadedBytes());
        return !main->Busy();
    }));
    // What lies between them: the relay's small receive buffer and what the loopback holds.
    EXPECT_LE(ahead, 256 * 1024);
    EXPECT_EQ(QFileInfo(root.path() + "/Rock/slow.mp3").size(), size);
    EXPECT_EQ(main->UploadProgress()->gCurrentProgress->value(), size);
    const QString speed = main->UploadProgress()->lblSpeed->text();
    ASSERT_TRUE(speed.endsWith(" KB/s"));
    EXPECT_LT(speed.chopped(5).toDouble(), 2.0 * rate / 1024) << speed.toStdString();
    for (const auto& e : prompter->shown) EXPECT_NE(e.kind, "error") << e.text.toStdString();
    ExpectMatchesServer();
}

// A song dragged with the mouse onto its own list, onto empty space, or onto a list whose song
// of that name the user keeps (No): nothing moves on the server, so the song view keeps its rows
// and its selection.
TEST_F(VyrWindowTest, SongDropsThatMoveNothingLeaveTheViewAsItWas) {
    MakeList("Pop", {"b.mp3", "x.mp3"});
    MakeList("Rock", {"a.mp3", "b.mp3"});
    StartWindow();
    ClickRow(main->lvPlayList, ListRow("Rock"));
    ASSERT_TRUE(WaitIdle());
    ClickRow(main->lvSongList, RowNamed(main->lvSongList, "b.mp3"));
    int drags = 0;
    const auto endDrag = main->lvSongList->OnEndDrag;
    main->lvSongList->OnEndDrag = [&] {
        ++drags;
        endDrag();
    };
    struct Case {
        const char* name;
        const char* target; // nullptr: empty space below the rows
        bool asked;         // the replace question comes (and is answered No)
    };
    const Case cases[] = {{"own list", "Rock", false},
                          {"empty space", nullptr, false},
                          {"No to replace", "Pop", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList rows = Names(main->lvSongList);
        // The drag starts with the mouse on the song row.
        QWidget* from = main->lvSongList->viewport();
        const QPoint start = main->lvSongList->visualItemRect(SongRow("b.mp3")).center();
        QTest::mousePress(from, Qt::LeftButton, Qt::NoModifier, start);
        QTest::mouseMove(from, start + QPoint(0, 4));
        QTest::mouseMove(from, start + QPoint(0, 4 + 4 * QApplication::startDragDistance()));
        QTest::mouseRelease(from, Qt::LeftButton, Qt::NoModifier, start);
        EXPECT_EQ(drags, static_cast<int>(&c - cases) + 1);
        // ... and ends on the list view.
        QWidget* onto = main->lvPlayList->viewport();
        const QPoint at = c.target ? main->lvPlayList->visualItemRect(ListRow(c.target)).center()
                                   : QPoint(10, onto->height() - 5);
        QMimeData data;
        data.setData(SongDragMime, QByteArrayLiteral("lvSongList"));
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(onto, &enter);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(onto, &move);
        prompter->answers = {false};
        QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
        QCoreApplication::sendEvent(onto, &drop);
        // What the drag reports to the song view: a move would make it take the row out.
        EXPECT_FALSE(drop.isAccepted() && drop.dropAction() == Qt::MoveAction);
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(prompter->Has("\"b.mp3\" exists. Replace it?"), c.asked);
        EXPECT_EQ(Names(main->lvSongList), rows);
        EXPECT_EQ(main->SelectedPlayList()->Name, "Rock");
        ASSERT_NE(main->lvSongList->currentItem(), nullptr);
        EXPECT_EQ(main->lvSongList->currentItem()->text(1), "b.mp3");
        EXPECT_EQ(ServerSongs("Rock"), QStringList({"a.mp3", "b.mp3"}));
        EXPECT_EQ(ServerSongs("Pop"), QStringList({"b.mp3", "x.mp3"}));
        EXPECT_FALSE(main->ListsChanged());
        ExpectMatchesServer();
    }
}

// "Updated!" shows above the update progress window, whole, and the next zone's update waits
// until the person has closed it.
TEST_F(VyrWindowTest, UpdatedBoxShowsAboveTheUpdateWindowAndTheNextZoneWaits) {
    MakeList("Rock", {"a.mp3"});
    WriteZones({{"Hall", 1, 11}, {"Living Room", 1, 12}, {"Kitchen", 1, 13}});
    // The players re-read their lists when told, and say so while they do.
    player.SetResponder([](const vyrtest::TSimPlayer::TFrame& f) -> std::vector<QByteArray> {
        if (f.content != CmdUpdateList() || f.device == 11) return {};
        return {vyrtest::PlayerReply(f.subnet, f.device, "#S2DISPUPDATE,STATUS1\r")};
    });
    prompter->realBoxes = true;
    StartWindow();
    CheckRow(main->lvPlayZones, main->lvPlayZones->topLevelItem(0));
    // Ctrl+Alt+Shift+L shows the button that makes the players re-read their lists.
    QTest::keyClick(main->lvPlayZones, Qt::Key_L,
                    Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    ASSERT_TRUE(main->btnUpdateZonePlayList->isVisible());
    player.ClearFrames();
    QTest::mouseClick(main->btnUpdateZonePlayList, Qt::LeftButton);
    auto updates = [&] {
        std::vector<int> devices;
        for (const auto& [device, content] : PlayerCommands())
            if (content == CmdUpdateList()) devices.push_back(device);
        return devices;
    };
    TfrmSinglePgBar* window = main->UpdateProgress();
    for (const int device : {12, 13}) {
        SCOPED_TRACE(device);
        ASSERT_TRUE(WaitUntil([&] { return window->isVisible(); }));
        bool boxSeen = false;
        OnNextModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            boxSeen = true;
            EXPECT_EQ(box->text(), "Updated!");
            EXPECT_EQ(box->buttons().size(), 1);
            // Above the full progress window, which stays up under it.
            EXPECT_TRUE(window->isVisible());
            EXPECT_EQ(window->ProgressBar->value(), 100);
            ASSERT_NE(box->windowHandle(), nullptr);
            EXPECT_EQ(box->windowHandle()->transientParent(), window->windowHandle());
            EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
            // Wide enough for its whole title beside the title bar's buttons.
            QFont bold = box->font();
            bold.setBold(true);
            EXPECT_GE(box->width(), QFontMetrics(bold).horizontalAdvance(box->windowTitle()) + 100);
            // The next zone waits while the box is open.
            Settle(std::chrono::milliseconds(300));
            EXPECT_EQ(updates().back(), device);
            if (device == 12) {
                // The update window with the box above it, as a person sees them.
                QPixmap shot = main->grab();
                QPainter painter(&shot);
                painter.drawPixmap(window->geometry().topLeft() - main->geometry().topLeft(),
                                   window->grab());
                painter.drawPixmap(box->geometry().topLeft() - main->geometry().topLeft(),
                                   box->grab());
                painter.end();
                EXPECT_TRUE(shot.save(testsupport::ScreenshotFolder(Group) +
                                      "/updated_box_above_update_window.png"));
            }
            QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
        });
        player.SendToLink(
            vyrtest::PlayerReply(1, static_cast<std::uint8_t>(device), "#S2DISPUPDATE,STATUS0\r"));
        ASSERT_TRUE(WaitUntil([&] { return boxSeen; }));
        if (device == 12) {
            ASSERT_TRUE(WaitUntil([&] { return updates().size() == 3; }));
        }
    }
    ASSERT_TRUE(WaitUntil([&] { return !window->isVisible(); }));
    EXPECT_EQ(updates(), (std::vector<int>{11, 12, 13}));
    EXPECT_TRUE(main->centralWidget()->isEnabled());
    EXPECT_FALSE(main->ListsChanged());
}

// VYR writes no settings file: the open dialog, answered with the keyboard, leaves none behind.
TEST_F(VyrWindowTest, TheOpenDialogLeavesNoSettingsFile) {
    MakeList("Rock");
    StartWindow();
    ClickRow(main->lvPlayList, ListRow("Rock"));
    ASSERT_TRUE(WaitIdle());
    QTemporaryDir local;
    const QString song = local.path() + "/typed.mp3";
    WriteFile(song, 4000);
    prompter->realFileDialog = true;
    bool dialogSeen = false;
    OnNextModal([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        dialogSeen = true;
        EXPECT_EQ(dialog->nameFilters(), QStringList{"mp3 (*.mp3)"});
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
        QWidget* edit = dialog->focusWidget();
        ASSERT_NE(edit, nullptr);
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        QPushButton* open = buttons->button(QDialogButtonBox::Open);
        // The person types the file's name and clicks Open. The name completion may pop up its
        // list (Esc closes it); the dialog reads its folder in the background and lets a file be
        // opened once it has seen it.
        EXPECT_EQ(dialog->directory().path(), local.path());
        QTest::keyClicks(edit, QStringLiteral("typed.mp3"));
        if (QWidget* popup = QApplication::activePopupWidget())
            QTest::keyClick(popup, Qt::Key_Escape);
        EXPECT_TRUE(WaitUntil([&] { return open->isEnabled(); }));
        QTest::mouseClick(open, Qt::LeftButton);
        if (dialog->isVisible()) {
            ADD_FAILURE() << "the typed name did not open the file";
            dialog->reject();
        }
    });
    // The dialog opens in the working folder.
    const QString workingFolder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(local.path()));
    QTest::mouseClick(main->btnAddSong, Qt::LeftButton);
    QDir::setCurrent(workingFolder);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(dialogSeen);
    EXPECT_EQ(ServerSongs("Rock"), QStringList({"typed.mp3"}));
    QStringList written;
    QDirIterator it(qEnvironmentVariable("XDG_CONFIG_HOME"),
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) written << it.next();
    EXPECT_TRUE(written.isEmpty()) << written.join(", ").toStdString();
}

// A list whose songs cannot be loaded (here it was deleted on the server after the refresh) does
// not look like an empty list: a box names it, the view says that nothing was loaded, and no song
// can be added to it. A later click tries again.
TEST_F(VyrWindowTest, AListWhoseSongsCannotBeLoadedSaysSo) {
    MakeList("Pop", {"p.mp3"});
    MakeList("Rock", {"a.mp3"});
    StartWindow();
    ASSERT_TRUE(QDir(root.path() + "/Rock").removeRecursively());
    ClickRow(main->lvPlayList, ListRow("Rock"));
    ASSERT_TRUE(WaitIdle());
    ASSERT_NE(main->SelectedPlayList(), nullptr);
    EXPECT_EQ(main->SelectedPlayList()->Name, "Rock");
    QStringList errors;
    for (const auto& e : prompter->shown)
        if (e.kind == "error") errors << e.text;
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("The songs of play list \"Rock\" could not be loaded: 550"))
        << errors[0].toStdString();
    EXPECT_EQ(Names(main->lvSongList), QStringList{MsgSongsNotLoaded});
    EXPECT_FALSE(main->btnAddSong->isEnabled());
    EXPECT_FALSE(main->acAddSong->isEnabled());
    EXPECT_FALSE(main->SelectedPlayList()->GotSong);
    testsupport::SaveScreenshot(main.get(), Group, "main_window_songs_not_loaded");

    MakeList("Rock", {"a.mp3"});
    ClickRow(main->lvPlayList, ListRow("Pop"));
    ASSERT_TRUE(WaitIdle());
    ClickRow(main->lvPlayList, ListRow("Rock"));
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(main->btnAddSong->isEnabled());
    ExpectMatchesServer();
}

// Add List with an empty name, or with the server gone, says why instead of doing nothing.
TEST_F(VyrWindowTest, AddListSaysWhyNothingWasMade) {
    MakeList("Rock", {"a.mp3"});
    StartWindow();
    struct Case {
        const char* name;
        const char* typed;
        bool serverGone;
        QString box;
    };
    const Case cases[] = {{"empty name", "   ", false, MsgEmptyListName},
                          {"server gone", "Chill", true, MsgNoConnection}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.serverGone) {
            fixture.reset();
            ASSERT_TRUE(WaitUntil([&] { return !main->Server()->Ftp().Connected(); }));
        }
        prompter->shown.clear();
        AnswerNextName(c.typed);
        QTest::mouseClick(main->btnListAdd, Qt::LeftButton);
        ASSERT_TRUE(WaitIdle());
        ASSERT_EQ(prompter->shown.size(), 1u);
        EXPECT_EQ(prompter->shown[0].kind, "error");
        EXPECT_EQ(prompter->shown[0].text, c.box);
        EXPECT_EQ(ServerLists(), QStringList({"Rock"}));
        EXPECT_EQ(prompter->endApplication, 0);
    }
}

// A list action whose connection dies on the way (the link resets it at the named command) says
// that the server could not be reached, never that rights are missing, and changes nothing.
TEST_F(VyrWindowTest, AListActionWhoseConnectionDiesSaysSo) {
    MakeList("Rock", {"a.mp3"});
    StartWindow(true, true);
    struct Case {
        const char* name;
        const char* resetAt; // the command at which the connection dies
        QPushButton* button;
        const char* typed; // answer to the name dialog; nullptr: none opens
    };
    const Case cases[] = {
        {"Add List, first CWD", "CWD", main->btnListAdd, "Chill"},
        {"Add List, MKD", "MKD", main->btnListAdd, "Chill"},
        {"Edit List, CWD", "CWD", main->btnListEdit, "Rock 2"},
        {"Edit List, RNFR", "RNFR", main->btnListEdit, "Rock 2"},
        {"Delete List, CWD", "CWD", main->btnListDelete, nullptr}, // the question: Yes
        {"Delete List, DELE", "DELE", main->btnListDelete, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(main->SelectedPlayList(), nullptr);
        relay->ResetOnCommand(c.resetAt);
        prompter->shown.clear();
        if (c.typed) AnswerNextName(c.typed);
        QTest::mouseClick(c.button, Qt::LeftButton);
        ASSERT_TRUE(WaitIdle());
        QStringList errors;
        for (const auto& e : prompter->shown)
            if (e.kind == "error") errors << e.text;
        EXPECT_EQ(errors, QStringList{MsgNoConnection});
        EXPECT_EQ(ServerLists(), QStringList({"Rock"}));
        EXPECT_EQ(ServerSongs("Rock"), QStringList({"a.mp3"}));
        EXPECT_EQ(prompter->endApplication, 0);
        relay->ResetOnCommand(std::string()); // one not reached stays armed otherwise
    }
    // The next action finds the server again.
    AnswerNextName("Chill");
    QTest::mouseClick(main->btnListAdd, Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ServerLists(), QStringList({"Chill", "Rock"}));
    ExpectMatchesServer();
}

// After a list's songs could not be loaded, a click on that list, still the selected one, loads
// them: the hint in the song view says so.
TEST_F(VyrWindowTest, AClickOnTheListThatFailedToLoadLoadsItAgain) {
    MakeList("Pop", {"p.mp3"});
    MakeList("Rock", {"a.mp3"});
    StartWindow();
    ASSERT_TRUE(QDir(root.path() + "/Rock").removeRecursively());
    ClickRow(main->lvPlayList, ListRow("Rock"));
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(Names(main->lvSongList), QStringList{MsgSongsNotLoaded});
    MakeList("Rock", {"a.mp3", "b.mp3"});
    ClickRow(main->lvPlayList, ListRow("Rock"));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Names(main->lvSongList), QStringList({"a.mp3", "b.mp3"}));
    EXPECT_TRUE(main->btnAddSong->isEnabled());
    ExpectMatchesServer();
    // Loaded, a click on the same list does not ask the server again.
    ClickRow(main->lvPlayList, ListRow("Rock"));
    EXPECT_FALSE(main->Busy());
    EXPECT_EQ(Names(main->lvSongList), QStringList({"a.mp3", "b.mp3"}));
}

// A song name with line breaks and tabs from a player is shown on one line: the zone's row is as
// tall as any other.
TEST_F(VyrWindowTest, ASongNameWithLineBreaksStaysOnOneLine) {
    MakeList("Rock");
    WriteZones({{"Living Room", 1, 12}, {"Kitchen", 1, 13}});
    player.SetResponder([](const vyrtest::TSimPlayer::TFrame& f) -> std::vector<QByteArray> {
        if (f.content != CmdStatusQuery() || f.device != 12) return {};
        return {vyrtest::PlayerReply(
            1, 12, vyrtest::Line("DISPLINE4", vyrtest::Units("one\ntwo\n\nthree\tfour.mp3")))};
    });
    StartWindow();
    QTreeWidgetItem* zone = main->lvPlayZones->topLevelItem(0);
    ASSERT_TRUE(WaitUntil([&] { return zone->text(1).startsWith("Song Name: "); }));
    EXPECT_TRUE(zone->text(1).startsWith("Song Name: one two  three four.mp3.  Volume: "))
        << zone->text(1).toStdString();
    Settle();
    const auto height = [&](int i) {
        return main->lvPlayZones->visualItemRect(main->lvPlayZones->topLevelItem(i)).height();
    };
    EXPECT_EQ(height(0), height(1));
    testsupport::SaveScreenshot(main->lvPlayZones, Group, "zone_song_name_one_line");
}

// After every FTP action started with the mouse the keyboard focus is back in the list view: the
// arrow keys move through the lists, never through the zones, and the space bar toggles no zone.
TEST_F(VyrWindowTest, TheFocusReturnsToTheListViewAfterEveryFtpAction) {
    MakeList("Pop", {"p.mp3"});
    MakeList("Rock", {"a.mp3", "b.mp3"});
    WriteZones({{"Living Room", 1, 12}, {"Kitchen", 1, 13}});
    StartWindow();
    new TActivateWhenHidden(main->UploadProgress(), main.get());
    QTemporaryDir local;
    WriteFile(local.path() + "/new.mp3", 5000);
    struct Step {
        const char* name;
        std::function<void()> act;
    };
    const std::vector<Step> steps = {
        {"Add Song",
         [&] {
             prompter->songFiles = {local.path() + "/new.mp3"};
             QTest::mouseClick(main->btnAddSong, Qt::LeftButton);
         }},
        {"Delete Checked Songs",
         [&] {
             CheckRow(main->lvSongList, SongRow("new.mp3"));
             prompter->answers = {true};
             QTest::mouseClick(main->btnDeleteSong, Qt::LeftButton);
         }},
        {"Refresh List", [&] { QTest::mouseClick(main->btnRefreshPL, Qt::LeftButton); }},
        {"Add List",
         [&] {
             AnswerNextName("Chill");
             QTest::mouseClick(main->btnListAdd, Qt::LeftButton);
         }},
        {"Edit List",
         [&] {
             AnswerNextName("Chill Out");
             QTest::mouseClick(main->btnListEdit, Qt::LeftButton);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ClickRow(main->lvPlayList,
                 ListRow(step.name == std::string("Edit List") ? "Chill" : "Rock"));
        ASSERT_TRUE(WaitIdle());
        step.act();
        ASSERT_TRUE(WaitIdle());
        // (The offscreen platform may have left the window inactive after a box.)
        WaitUntil(
            [&] {
                if (QApplication::activeWindow() != main.get()) main->activateWindow();
                return QApplication::focusWidget() == main->lvPlayList;
            },
            5s);
        EXPECT_EQ(QApplication::focusWidget(), main->lvPlayList);
    }
    // The keys a person presses next.
    const QString before = main->SelectedPlayList()->Name;
    const int zoneRow = main->lvPlayZones->indexOfTopLevelItem(main->lvPlayZones->currentItem());
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    ASSERT_TRUE(WaitIdle());
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_NE(main->SelectedPlayList()->Name, before);
    EXPECT_EQ(main->lvPlayZones->indexOfTopLevelItem(main->lvPlayZones->currentItem()), zoneRow);
    EXPECT_EQ(main->lblZoneSelectedCount->text(), "0");
}

// A very long list or song name is cut short in the labels; the maximised window keeps its shape,
// and every control stays on the screen, also after a short name is picked again.
TEST_F(VyrWindowTest, LongNamesDoNotPushTheWindowOffTheScreen) {
    const QString longList = "List " + QString(233, 'L');
    const QString longSong = QString(234, 's') + ".mp3";
    MakeList("Pop", {"p.mp3"});
    MakeList(longList, {longSong, "b.mp3"});
    StartWindow();
    main->showMaximized();
    ASSERT_TRUE(WaitUntil([&] { return main->isMaximized(); }));
    Settle();
    const QRect screen = main->screen()->availableGeometry();
    auto expectOnScreen = [&](const char* when) {
        SCOPED_TRACE(when);
        QApplication::processEvents();
        EXPECT_TRUE(main->isMaximized());
        EXPECT_LE(main->frameGeometry().width(), screen.width());
        for (QWidget* w : std::vector<QWidget*>{main->gbZoneControl, main->btnMoveTo,
                                                main->lvSongList, main->lblSelectedSong}) {
            const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
            EXPECT_LE(r.right(), screen.right()) << w->objectName().toStdString();
        }
    };
    ClickRow(main->lvPlayList, ListRow(longList));
    ASSERT_TRUE(WaitIdle());
    ClickRow(main->lvSongList, SongRow(longSong));
    EXPECT_EQ(main->lblCurList->text(), longList);
    EXPECT_EQ(main->lblSelectedSong->text(), longSong);
    EXPECT_EQ(main->lblSelectedSong->toolTip(), longSong);
    EXPECT_EQ(main->lblCurList->toolTip(), longList);
    EXPECT_LT(main->lblSelectedSong->ShownText().size(), longSong.size());
    EXPECT_TRUE(main->lblSelectedSong->ShownText().endsWith(".mp3"));
    expectOnScreen("long names");
    EXPECT_FALSE(
        testsupport::SaveScreenshot(main.get(), Group, "main_window_long_names").isEmpty());
    ClickRow(main->lvPlayList, ListRow("Pop"));
    ASSERT_TRUE(WaitIdle());
    ClickRow(main->lvSongList, SongRow("p.mp3"));
    EXPECT_EQ(main->lblSelectedSong->ShownText(), "p.mp3");
    EXPECT_TRUE(main->lblSelectedSong->toolTip().isEmpty());
    expectOnScreen("short names again");
}

namespace {

// The part of a control that the window and every panel around it leave visible, in the window's
// coordinates.
QRect VisiblePart(const QWidget* w, const QWidget* window) {
    QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
    for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
        r &= QRect(p->mapTo(window, QPoint(0, 0)), p->size());
    return r & window->rect();
}

QScreen* ScreenOfSize(QSize size) {
    for (QScreen* s : QGuiApplication::screens())
        if (s->geometry().size() == size) return s;
    return nullptr;
}

// A name label shows the whole name where it fits its room, and otherwise as much of it as fits,
// with the whole name in its tool tip.
void ExpectNameUsesItsRoom(const TNameLabel* label, const QString& name) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_EQ(label->text(), name);
    const QFontMetrics fm = label->fontMetrics();
    const int room = label->contentsRect().width();
    const QString shown = label->ShownText();
    if (fm.horizontalAdvance(name) <= room) {
        EXPECT_EQ(shown, name);
        EXPECT_TRUE(label->toolTip().isEmpty());
        return;
    }
    EXPECT_LT(shown.size(), name.size());
    EXPECT_TRUE(shown.endsWith(".mp3") || !name.endsWith(".mp3"));
    EXPECT_LE(fm.horizontalAdvance(shown), room);
    EXPECT_GT(fm.horizontalAdvance(shown), room - fm.horizontalAdvance(QStringLiteral("WW")));
    EXPECT_EQ(label->toolTip(), name);
}

} // namespace

// Maximised on an 800x600 screen, the smallest the window is made for, and on a 1024x768 one:
// every button shows its whole caption, no control is cut by the window or a panel, and the name
// labels take the room up to their neighbours and cut a name short only where it does not fit.
TEST_F(VyrWindowTest, MaximisedOnSmallScreensEveryCaptionIsWhole) {
    const QString mediumSong = "Blue in Green (Take 2).mp3";
    const QString longSong = QString(120, 's') + ".mp3";
    MakeList("Rock", {mediumSong, longSong});
    StartWindow();
    struct Case {
        QSize screen;
        const char* shot;
    };
    for (const Case& c :
         {Case{{800, 600}, "main_window_800x600"}, Case{{1024, 768}, "main_window_1024x768"}}) {
        SCOPED_TRACE(c.shot);
        QScreen* screen = ScreenOfSize(c.screen);
        // The test program gives the offscreen platform these screens; a real display may lack
        // them.
        if (!screen) GTEST_SKIP() << "no screen of " << c.shot;
        main->showNormal();
        ASSERT_TRUE(WaitUntil([&] { return !main->isMaximized(); }));
        main->move(screen->availableGeometry().topLeft());
        main->showMaximized();
        ASSERT_TRUE(WaitUntil([&] {
            return main->isMaximized() && main->screen() == screen &&
                   main->frameGeometry() == screen->availableGeometry();
        }));
        Settle();
        ASSERT_TRUE(screen->availableGeometry().contains(main->frameGeometry()));

        for (QWidget* w : main->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(main.get())) continue;
            auto* button = qobject_cast<QPushButton*>(w);
            auto* label = qobject_cast<QLabel*>(w);
            if (!button && !label && !qobject_cast<QTreeWidget*>(w) && !qobject_cast<QSlider*>(w) &&
                !qobject_cast<QGroupBox*>(w))
                continue;
            const std::string name = (w->objectName() + " " +
                                      (button  ? button->text()
                                       : label ? label->text()
                                               : QString()))
                                         .toStdString();
            EXPECT_EQ(VisiblePart(w, main.get()),
                      QRect(w->mapTo(main.get(), QPoint(0, 0)), w->size()))
                << name;
            if (button || (label && !dynamic_cast<TNameLabel*>(label))) {
                EXPECT_GE(w->width(), w->sizeHint().width()) << name;
            }
        }

        // The song name's label reaches from "Song List :" to "Total checked songs:".
        QLabel* before = nullptr;
        QLabel* after = nullptr;
        for (QLabel* l : main->lblSelectedSong->parentWidget()->findChildren<QLabel*>()) {
            if (l->text() == "Song List :") before = l;
            if (l->text() == "Total checked songs:") after = l;
        }
        ASSERT_TRUE(before && after);
        const QRect song = main->lblSelectedSong->geometry();
        EXPECT_EQ(after->x() - song.right(), song.left() - before->geometry().right());

        ClickRow(main->lvSongList, SongRow(mediumSong));
        ExpectNameUsesItsRoom(main->lblSelectedSong, mediumSong);
        ExpectNameUsesItsRoom(main->lblCurList, "Rock");
        EXPECT_FALSE(testsupport::SaveScreenshot(main.get(), Group, c.shot).isEmpty());
        ClickRow(main->lvSongList, SongRow(longSong));
        ExpectNameUsesItsRoom(main->lblSelectedSong, longSong);
    }
    // On the wider screen a name of common length is never cut.
    ClickRow(main->lvSongList, SongRow(mediumSong));
    EXPECT_EQ(main->lblSelectedSong->ShownText(), mediumSong);
}

// The small things a person sees: the program's title, disabled menu items drawn as disabled, and
// the settings dialog saying that it is busy with the server while it quits the old connection.
TEST_F(VyrWindowTest, TitleDisabledItemsAndTheSettingsDialogsWait) {
    StartWindow(true, true);
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "VYR (V1.10)");

    // No list: Edit List and Delete List are disabled in the list view's menu.
    ASSERT_FALSE(main->acEditList->isEnabled());
    QTest::mouseClick(main->lvPlayList->viewport(), Qt::RightButton, Qt::NoModifier,
                      QPoint(20, 20));
    if (!main->pmPlayList->isVisible())
        main->pmPlayList->popup(main->lvPlayList->mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(WaitUntil([&] { return main->pmPlayList->isVisible(); }));
    const QImage menu = main->pmPlayList->grab().toImage();
    testsupport::SaveScreenshot(main->pmPlayList, Group, "list_menu_disabled_items");
    auto darkest = [&](QAction* a) {
        const QRect r = main->pmPlayList->actionGeometry(a);
        int least = 255;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                least = std::min(least, qGray(menu.pixel(x, y)));
        return least;
    };
    const int enabledText = darkest(main->acAddList);
    EXPECT_GT(darkest(main->acEditList), enabledText + 60);
    EXPECT_GT(darkest(main->acDeleteList), enabledText + 60);
    main->pmPlayList->hide();

    OnNextModal([&](QWidget* w) {
        auto* dialog = dynamic_cast<TUnitServerSettingFrm*>(w);
        ASSERT_NE(dialog, nullptr);
        relay->HoldReplies(true);
        QTest::mouseClick(dialog->btnConnect, Qt::LeftButton); // "Reconnect?" is answered Yes
        EXPECT_TRUE(dialog->Busy());
        EXPECT_EQ(dialog->StatusPanels[0]->text(), "Communicating... Please wait!");
        relay->HoldReplies(false);
        ASSERT_TRUE(WaitUntil([&] { return !dialog->Busy(); }));
        EXPECT_EQ(dialog->StatusPanels[0]->text(), "Connected");
        dialog->reject();
    });
    main->btnSettingsClick();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(prompter->Has("Reconnect?"));
}

// A checked zone stays visibly checked while it is the selected row too: its check mark stands
// out from the selection's colour, so checked and selected rows are told apart.
TEST_F(VyrWindowTest, CheckMarkShowsOnTheSelectedZone) {
    MakeList("Rock");
    WriteZones({{"Living Room", 1, 12}, {"Kitchen", 1, 13}, {"Hall", 1, 14}});
    StartWindow();
    QTreeWidget* zones = main->lvPlayZones;
    CheckRow(zones, zones->topLevelItem(2));
    CheckRow(zones, zones->topLevelItem(0));
    ASSERT_EQ(zones->currentItem(), zones->topLevelItem(0));
    ASSERT_TRUE(zones->topLevelItem(0)->isSelected());
    ASSERT_EQ(zones->topLevelItem(0)->checkState(0), Qt::Checked);
    EXPECT_EQ(main->lblZoneSelectedCount->text(), "2");
    EXPECT_FALSE(testsupport::SaveScreenshot(zones, Group, "zones_checked_selected").isEmpty());

    // The check box's corner of the selected row, checked and then unchecked with the space bar:
    // the check mark must stand out from what is under it.
    auto corner = [&] {
        const QRect r = zones->visualRect(zones->indexFromItem(zones->topLevelItem(0), 0));
        return zones->viewport()
            ->grab(QRect(r.topLeft(), QSize(r.height() + 4, r.height())))
            .toImage();
    };
    const QImage checked = corner();
    QTest::keyClick(zones, Qt::Key_Space);
    ASSERT_EQ(zones->topLevelItem(0)->checkState(0), Qt::Unchecked);
    ASSERT_TRUE(zones->topLevelItem(0)->isSelected());
    const QImage unchecked = corner();
    ASSERT_EQ(checked.size(), unchecked.size());
    double strongest = 1;
    for (int y = 0; y < checked.height(); ++y)
        for (int x = 0; x < checked.width(); ++x)
            strongest =
                std::max(strongest, Contrast(checked.pixelColor(x, y), unchecked.pixelColor(x, y)));
    EXPECT_GE(strongest, 3.0);
}
