// VYR's main window driven through its controls, against ftp-fixture and a simulated player.

#include "playlist/windows/UnitServerList.h"
#include "playlist/windows/UnitServerSetting.h"
#include "vyr_window_fixture.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QUrl>
#include <sys/stat.h>

using namespace vyr;
using namespace vyrwin;
using namespace std::chrono_literals;

namespace {

// Name of the screenshot group that every SaveScreenshot call in these tests files its images
// under.
const QString Group = QStringLiteral("vyr_windows");

// A song of the song view dragged by the test onto a row of the list view.
void DropSongOn(TMainFrm& main, QTreeWidgetItem* listRow) {
    // The payload names the song view as the source, so the list view treats the drop as a song
    // moved from that view rather than as files from outside.
    QMimeData data;
    data.setData(SongDragMime, QByteArrayLiteral("lvSongList"));
    // With no row given, the point lies far below every row, so the drop lands on empty space.
    const QPoint at = listRow ? main.lvPlayList->visualItemRect(listRow).center() : QPoint(5, 5000);
    // A drag-enter is sent before the drop so that the view sees the same order of events as in a
    // real drag.
    QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(main.lvPlayList->viewport(), &enter);
    QDropEvent drop(QPointF(at), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(main.lvPlayList->viewport(), &drop);
}

// Looks the name up in column 1 because column 0 holds the list's number (see the "1" expected in
// the start test); returns nullptr when no row has that name.
QTreeWidgetItem* ListRow(const TMainFrm& main, const QString& name) {
    for (int i = 0; i < main.lvPlayList->topLevelItemCount(); ++i)
        if (main.lvPlayList->topLevelItem(i)->text(1) == name)
            return main.lvPlayList->topLevelItem(i);
    return nullptr;
}

} // namespace

// Pop is empty, and only device 12 of the two zones answers the status query, so only the Living
// Room row gets song details.
TEST_F(VyrWindowTest, StartShowsZonesListsAndTheFirstListsSongs) {
    MakeList("Pop");
    MakeList("Rock", {"a.mp3", "b.mp3", "c.mp3"});
    MakeList("Jazz", {"blue in green.mp3"});
    WriteZones({{"Living Room", 1, 12}, {"Kitchen", 1, 13}});
    // The player answers its status query with the song it plays.
    player.SetResponder([](const vyrtest::TSimPlayer::TFrame& f) -> std::vector<QByteArray> {
        if (f.content != CmdStatusQuery() || f.device != 12) return {};
        // With POS1200 and DUR2450 the zone row later reads "Times: 2:0 / 4:5.", with seconds not
        // padded to two digits.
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
    // A double negative: the edit action must be enabled once a list is selected.
    EXPECT_FALSE(main->acEditList->isEnabled() == false);
    EXPECT_FALSE(main->acPlay->isEnabled()); // no zone checked
    EXPECT_FALSE(main->tkBarVol->isEnabled());
    // Both buttons start hidden; the Ctrl+Alt+Shift+L test below shows how the update button is
    // brought up.
    EXPECT_FALSE(main->btnUpdateZonePlayList->isVisible());
    EXPECT_FALSE(main->btnCopyTo->isVisible());

    // The commands need a list, a checked zone and a checked song; each count label then reads 1,
    // and play, volume and move become enabled.
    SelectList("Rock");
    CheckZone(0);
    CheckSong("b.mp3");
    EXPECT_EQ(main->lblZoneSelectedCount->text(), "1");
    EXPECT_EQ(main->lblTotalCheckedSongs->text(), "1");
    EXPECT_TRUE(main->acPlay->isEnabled());
    EXPECT_TRUE(main->tkBarVol->isEnabled());
    EXPECT_TRUE(main->acMoveTo->isEnabled());
    // The status reply arrives asynchronously through polling, so the test waits for the zone's
    // column 1 instead of reading it at once.
    ASSERT_TRUE(WaitUntil([&] {
        return main->lvPlayZones->topLevelItem(0)->text(1).startsWith(
            "Song Name: b.mp3.  Times: 2:0 / 4:5.");
    }));
    // Making a row current updates the selected-song label without changing which songs are
    // checked.
    main->lvSongList->setCurrentItem(SongRow("c.mp3"));
    EXPECT_EQ(main->lblSelectedSong->text(), "c.mp3");
    EXPECT_FALSE(testsupport::SaveScreenshot(main.get(), Group, "main_window").isEmpty());
}

// Only Kitchen (device 13) is checked, so every command frame must go to device 13 and none to
// device 12.
TEST_F(VyrWindowTest, ZoneCommandsGoToTheCheckedZones) {
    MakeList("Empty");
    MakeList("Rock", {"a.mp3", "b.mp3"});
    WriteZones({{"Living Room", 1, 12}, {"Kitchen", 1, 13}});
    StartWindow();
    SelectList("Rock");
    CheckZone(1);
    // Frames sent while the window started are dropped, so the comparison below sees only the
    // commands this test issues.
    player.ClearFrames();
    main->btnStop->click();
    // The slider value 70 is sent as the VOL frame shown below.
    main->tkBarVol->setValue(70);
    // Play with a selected song plays that song: list number 1 (the first list with songs).
    main->lvSongList->setCurrentItem(SongRow("b.mp3"));
    main->btnPlay->click();
    main->acListCycle->trigger();
    // The frames reach the simulated player asynchronously; the test waits for all four (stop,
    // volume, play, cycle) before comparing them in order.
    ASSERT_TRUE(WaitUntil([&] { return PlayerCommands().size() >= 4; }));
    const std::vector<std::pair<int, QByteArray>> expected = {
        {13, "*S2STOP\r"},
        {13, "*Z1VOL09\r"},
        {13, "*S2LIST001,SONG002\r"},
        {13, QByteArray("\x02\x04\x00\x00", 4)}};
    EXPECT_EQ(PlayerCommands(), expected);

    // Play Mode pops its menu up below the button.
    main->btnPlayMode->click();
    // The pop-up's top edge must equal the button's bottom edge mapped to global coordinates.
    ASSERT_TRUE(WaitUntil([&] { return main->pmPlayMode->isVisible(); }));
    // (Its left edge may be pushed back onto the small offscreen screen.)
    EXPECT_EQ(main->pmPlayMode->pos().y(),
              main->btnPlayMode->mapToGlobal(QPoint(0, main->btnPlayMode->height())).y());
    main->pmPlayMode->hide();

    // Ctrl+Alt+Shift+L shows and hides the update button; two of the modifiers do nothing.
    auto key = [&](Qt::KeyboardModifiers mods) {
        // Only a key press is sent; each press with all three modifiers toggles the button,
        // whichever widget of the window has the event.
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

// Empty is skipped in the player's numbering, so list 2 is Rock (Pop is 1) and song 3 of Rock is
// c.mp3.
TEST_F(VyrWindowTest, ClickOnAZoneSelectsItsListAndSong) {
    MakeList("Empty");
    MakeList("Pop", {"x.mp3"});
    MakeList("Rock", {"a.mp3", "b.mp3", "c.mp3"});
    WriteZones({{"Living Room", 1, 12}});
    // The player reports list 2 (Rock, after Pop) and song 3.
    player.SetResponder([](const vyrtest::TSimPlayer::TFrame& f) -> std::vector<QByteArray> {
        // Unlike the start test, this responder answers every status query regardless of the
        // device.
        if (f.content != CmdStatusQuery()) return {};
        return {vyrtest::PlayerReply(1, 12, vyrtest::Line("DISPLINE1", vyrtest::Units("L:2/3"))),
                vyrtest::PlayerReply(1, 12, vyrtest::Line("DISPLINE3", vyrtest::Units("S:3/3")))};
    });
    StartWindow();
    // The zone's list and song numbers are filled from the DISPLINE replies, which arrive
    // asynchronously.
    ASSERT_TRUE(WaitUntil([&] { return main->Zones()->ZoneAt(0).SongNo == 3; }));
    ASSERT_TRUE(WaitUntil([&] { return main->Zones()->ZoneAt(0).ListNo == 2; }));
    QTreeWidgetItem* zone = main->lvPlayZones->topLevelItem(0);
    // The zone is made current before the click signal is emitted, so the handler finds it as the
    // current row.
    main->lvPlayZones->setCurrentItem(zone);
    emit main->lvPlayZones->itemClicked(zone, 1);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(WaitUntil([&] { return main->lvSongList->currentItem() != nullptr; }));
    EXPECT_EQ(main->SelectedPlayList()->Name, "Rock");
    EXPECT_EQ(main->lvSongList->currentItem()->text(1), "c.mp3");
}

// With "New Play List" and "New Play List1" taken, the proposed name must be the first free
// numbered one, "New Play List2".
TEST_F(VyrWindowTest, AddListProposesAFreeNameAndSelectsTheNewList) {
    MakeList("New Play List");
    MakeList("New Play List1");
    StartWindow();
    QString proposed;
    // OnNextModal runs the lambda once the next modal dialog is up; it drives the dialog until it
    // closes.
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
    // An empty new list leaves ListsChanged false, unlike a moved, deleted or uploaded song.
    EXPECT_FALSE(main->ListsChanged()); // a new list is empty
    ExpectMatchesServer();

    // A name with a slash is refused with a message and creates nothing.
    AnswerNextName("a/b");
    main->btnListAdd->click();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(prompter->Has(MsgBadListName));
    ExpectMatchesServer();
}

// After a refresh the selection is restored by name; Rock's SeqInSonavel is 1 because the empty
// list in front of it is not counted.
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

// A drop on the list the song already belongs to must neither move it nor mark the lists as
// changed.
TEST_F(VyrWindowTest, DroppingASongOnItsOwnListChangesNothing) {
    MakeList("Pop", {"x.mp3"});
    MakeList("Rock", {"a.mp3", "b.mp3"});
    StartWindow();
    SelectList("Rock");
    main->lvSongList->setCurrentItem(SongRow("b.mp3"));
    DropSongOn(*main, ListRow(*main, "Rock"));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(main->SelectedPlayList()->Name, "Rock");
    EXPECT_EQ(main->lvSongList->currentItem()->text(1), "b.mp3");
    EXPECT_FALSE(main->ListsChanged());
    ExpectMatchesServer();

    // Onto another list it moves, and the target list is shown with the song selected.
    DropSongOn(*main, ListRow(*main, "Pop"));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ServerSongs("Pop"), QStringList({"b.mp3", "x.mp3"}));
    EXPECT_EQ(ServerSongs("Rock"), QStringList({"a.mp3"}));
    EXPECT_EQ(main->SelectedPlayList()->Name, "Pop");
    ASSERT_NE(main->lvSongList->currentItem(), nullptr);
    EXPECT_EQ(main->lvSongList->currentItem()->text(1), "b.mp3");
    EXPECT_TRUE(main->ListsChanged());
    ExpectMatchesServer();
}

// Before the delete, B is list 2; once A has no songs, A's number becomes 0 and B moves up to 1.
TEST_F(VyrWindowTest, DeletingTheLastSongOfAListMovesTheNumbersBehindIt) {
    MakeList("A", {"x.mp3"});
    MakeList("B", {"y.mp3"});
    StartWindow();
    SelectList("A");
    ASSERT_EQ(main->RootPlayList().PlayList.at(1)->SeqInSonavel, 2);
    CheckSong("x.mp3");
    main->btnDeleteSong->click();
    ASSERT_TRUE(WaitIdle());
    // The prompter records each question it is asked, so the test checks that the delete
    // confirmation named the file.
    EXPECT_TRUE(prompter->Has("Delete \"x.mp3\" ?"));
    EXPECT_EQ(ServerSongs("A"), QStringList());
    EXPECT_EQ(main->RootPlayList().PlayList.at(0)->SeqInSonavel, 0);
    EXPECT_EQ(main->RootPlayList().PlayList.at(1)->SeqInSonavel, 1);
    EXPECT_TRUE(main->ListsChanged());
    EXPECT_EQ(main->lblTotalCheckedSongs->text(), "0");
    ExpectMatchesServer();
}

// Files from outside arrive as URLs with a copy action; the upload keeps only the base name on the
// server.
TEST_F(VyrWindowTest, FilesDroppedFromTheDesktopAreUploadedWithTheirWholePath) {
    MakeList("Rock");
    StartWindow();
    SelectList("Rock");
    // A path far longer than 80 characters.
    QTemporaryDir local;
    // Two 60-character folder names under the temporary folder make the local path far longer than
    // 80 characters.
    const QString deep = local.path() + "/" + QString(60, 'd') + "/" + QString(60, 'e');
    ASSERT_TRUE(QDir().mkpath(deep));
    const QString song = deep + "/a song with a long name.mp3";
    WriteFile(song, 300000);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(song)});
    const QPoint at(10, 10);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(main->lvSongList->viewport(), &enter);
    // The view must accept the enter event, or a real drag would never deliver the drop.
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(main->lvSongList->viewport(), &drop);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ServerSongs("Rock"), QStringList({"a song with a long name.mp3"}));
    EXPECT_EQ(QFileInfo(root.path() + "/Rock/a song with a long name.mp3").size(), 300000);
    EXPECT_TRUE(main->ListsChanged());
    // After the upload the progress window is hidden again, but it keeps its final count "1 of 1"
    // and its whole-progress value of 1.
    EXPECT_FALSE(main->UploadProgress()->isVisible());
    EXPECT_EQ(main->UploadProgress()->lblCount->text(), "1 of 1");
    EXPECT_EQ(main->UploadProgress()->gWholeProgress->value(), 1);
    ExpectMatchesServer();
}

// A rename done inside the target dialog must reach the main window even though the dialog is
// closed with Cancel.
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
        // OK stays disabled until a row of the dialog is current.
        EXPECT_FALSE(dialog->btnOK->isEnabled()); // no row selected yet
        dialog->lvPlayList->setCurrentItem(dialog->lvPlayList->topLevelItem(0));
        testsupport::SaveScreenshot(dialog, Group, "target_list");
        AnswerNextName("Pop Classics");
        dialog->btnListEdit->click();
        // The rename runs asynchronously; the dialog is only checked and cancelled once it is no
        // longer busy.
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
    // The settings must be saved only by a successful connect from the dialog, not by the failed
    // one before it.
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
        // The dialog's short "Connect Fail!" is shown, and the file keeps the old password.
        EXPECT_TRUE(prompter->Has("Connect Fail!"));
        EXPECT_EQ(ReadFtpServerSettings(settings.path()).Password, "old");
        dialog->edtPort->setText(QString::number(fixture->Port));
        dialog->edtPassword->setText("test");
        dialog->btnConnect->click(); // connected already: "Reconnect?" is answered Yes
        ASSERT_TRUE(WaitUntil([&] { return !dialog->Busy(); }));
        // Column 1 of the dialog's status bar then holds the text the server sent on connecting.
        EXPECT_FALSE(dialog->StatusPanels[1]->text().isEmpty()); // the server's greeting
        testsupport::SaveScreenshot(dialog, Group, "server_settings");
        // The dialog is rejected, yet the settings saved by the successful connect stay in the
        // file.
        dialog->reject();
    });
    main->btnSettingsClick();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(prompter->Has("Reconnect?"));
    // The failure inside the dialog used its own text, never the main window's MsgConnectFail.
    EXPECT_FALSE(prompter->Has(MsgConnectFail));
    const TFtpServerSettings s = ReadFtpServerSettings(settings.path());
    EXPECT_EQ(s.IP, "127.0.0.1");
    EXPECT_EQ(s.Port, fixture->Port);
    EXPECT_EQ(s.Password, "test");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(settings.path() + "/ftpServer.ini").constData(), &st), 0);
    // The settings file hold a password, so it must be readable and writable only by its owner
    // (mode 0600).
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ExpectMatchesServer();
}

// Without a server the start shows MsgConnectFail, asks the application to end once and loads no
// lists.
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
    // Destroying the window must wait for the pending operation; the server's a.mp3 stays at its
    // 1000 bytes, so no replacement took place.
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
    // A 64 MiB file keeps the upload running long enough for the window to be closed in the middle
    // of it.
    WriteFile(big, 64 * 1024 * 1024);
    prompter->songFiles = {big};
    main->btnAddSong->click();
    ASSERT_TRUE(main->Busy());
    ASSERT_TRUE(WaitUntil([&] { return main->UploadProgress()->isVisible(); }));
    main->close();
    EXPECT_TRUE(main->FormClosing());
    // Closing hides the progress window at once; the reset below must then wait for the upload to
    // stop.
    EXPECT_FALSE(main->UploadProgress()->isVisible());
    main.reset();
}

TEST_F(VyrWindowTest, LoopBackAddressStopsTheStart) {
    TMainFrmOptions o;
    o.settingsDir = settings.path();
    // The only local address is the loopback one, which the start refuses before connecting to
    // anything.
    o.hostIPs = QStringList{QStringLiteral("127.0.0.1")};
    o.link = TLinkOptions{player.Port(), true};
    o.prompter = prompter;
    main = std::make_unique<TMainFrm>(std::move(o));
    EXPECT_FALSE(main->FormCreate());
    EXPECT_TRUE(prompter->Has("Please check your network and IP settings!"));
    EXPECT_EQ(main->StatusPanels[0]->text(), "IP:127.0.0.1");
    // Destroying a window whose FormCreate returned false must not fail.
    main.reset(); // a window whose start failed goes away cleanly
}
