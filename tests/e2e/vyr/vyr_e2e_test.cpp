// VYR end to end: the main window and its dialogs driven through their controls against
// ftp-fixture, with the zone commands going to a simulated player. After every step the model and
// the views match the server's folders.

#include "playlist/windows/UnitServerList.h"
#include "vyr_window_fixture.h"

#include <QProgressBar>

using namespace vyr;
using namespace vyrwin;

TEST_F(VyrWindowTest, ListsAndSongsEndToEnd) {
    MakeList("Jazz", {"so what.mp3"});
    MakeList("Rock", {"a.mp3", "b.mp3"});
    WriteZones({{"Living Room", 1, 12}, {"Kitchen", 1, 13}});
    // The players re-read their lists when told and report when they are done.
    player.SetResponder([](const vyrtest::TSimPlayer::TFrame& f) -> std::vector<QByteArray> {
        if (f.content != CmdUpdateList()) return {};
        return {vyrtest::PlayerReply(f.subnet, f.device, "#S2DISPUPDATE,STATUS0\r")};
    });

    // Refresh at start.
    StartWindow();
    ExpectMatchesServer();
    CheckZone(0);

    // Create a list.
    AnswerNextName("Chill");
    main->btnListAdd->click();
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(ServerLists(), QStringList({"Chill", "Jazz", "Rock"}));
    EXPECT_EQ(main->SelectedPlayList()->Name, "Chill");
    EXPECT_FALSE(main->ListsChanged());
    ExpectMatchesServer();

    // Rename it.
    AnswerNextName("Chill Out");
    main->btnListEdit->click();
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(ServerLists(), QStringList({"Chill Out", "Jazz", "Rock"}));
    EXPECT_EQ(main->SelectedPlayList()->Name, "Chill Out");
    EXPECT_TRUE(main->ListsChanged());
    ExpectMatchesServer();

    // Upload two songs with progress.
    QTemporaryDir local;
    WriteFile(local.path() + "/one.mp3", 200000);
    WriteFile(local.path() + "/two.mp3", 700000);
    prompter->songFiles = {local.path() + "/one.mp3", local.path() + "/two.mp3"};
    main->btnAddSong->click();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ServerSongs("Chill Out"), QStringList({"one.mp3", "two.mp3"}));
    EXPECT_EQ(QFileInfo(root.path() + "/Chill Out/two.mp3").size(), 700000);
    TUnitProgressBarFrm* progress = main->UploadProgress();
    EXPECT_EQ(progress->lblCount->text(), "2 of 2");
    EXPECT_EQ(progress->gWholeProgress->value(), 2);
    EXPECT_EQ(progress->gCurrentProgress->maximum(), 700000);
    EXPECT_EQ(progress->gCurrentProgress->value(), 700000);
    EXPECT_FALSE(progress->isVisible());
    ExpectMatchesServer();

    // Play the selected song: the players first re-read their changed lists, the unchecked zone
    // too (waiting for its answer), then the checked zone plays list 1 (Chill Out), song 2.
    player.ClearFrames();
    main->lvSongList->setCurrentItem(RowNamed(main->lvSongList, "two.mp3"));
    main->btnPlay->click();
    ASSERT_TRUE(WaitUntil([&] { return PlayerCommands().size() >= 3; }));
    const std::vector<std::pair<int, QByteArray>> expected = {
        {12, CmdUpdateList()}, {13, CmdUpdateList()}, {12, "*S2LIST001,SONG002\r"}};
    EXPECT_EQ(PlayerCommands(), expected);
    EXPECT_FALSE(main->ListsChanged());
    ASSERT_TRUE(WaitUntil([&] { return main->centralWidget()->isEnabled(); }));

    // Move a song into Rock through the target dialog.
    CheckSong("one.mp3");
    OnNextModal([&](QWidget* w) {
        auto* dialog = dynamic_cast<TfrmServerList*>(w);
        ASSERT_NE(dialog, nullptr);
        dialog->lvPlayList->setCurrentItem(RowNamed(dialog->lvPlayList, "Rock"));
        dialog->btnOK->click();
    });
    main->btnMoveTo->click();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ServerSongs("Chill Out"), QStringList({"two.mp3"}));
    EXPECT_EQ(ServerSongs("Rock"), QStringList({"a.mp3", "b.mp3", "one.mp3"}));
    EXPECT_TRUE(main->ListsChanged());
    ExpectMatchesServer();
    SelectList("Rock");
    ExpectMatchesServer();

    // Delete two checked songs of Rock, the first one confirmed, the second not.
    CheckSong("a.mp3");
    CheckSong("one.mp3");
    prompter->answers = {true, false};
    main->btnDeleteSong->click();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(prompter->Has("Delete \"a.mp3\" ?"));
    EXPECT_EQ(ServerSongs("Rock"), QStringList({"b.mp3", "one.mp3"}));
    ExpectMatchesServer();
    EXPECT_EQ(main->lvSongList->topLevelItem(0)->text(0), "1"); // numbered again

    // Delete the list Chill Out with its song.
    SelectList("Chill Out");
    prompter->answers = {true};
    main->btnListDelete->click();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(prompter->Has("Delete selected play list?"));
    EXPECT_EQ(ServerLists(), QStringList({"Jazz", "Rock"}));
    ExpectMatchesServer();
    // The refresh after it asks for the deleted list's name, which no list has: none is selected.
    EXPECT_TRUE(main->lvPlayList->selectedItems().isEmpty());
    EXPECT_EQ(main->lvSongList->topLevelItemCount(), 0);
    EXPECT_TRUE(main->lblCurList->text().isEmpty());
    EXPECT_FALSE(prompter->Has(MsgConnectFail));
    testsupport::SaveScreenshot(main.get(), "vyr_e2e", "main_window_after_steps");
}
