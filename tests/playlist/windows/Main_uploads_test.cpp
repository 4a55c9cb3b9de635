// VYR's main window while songs are uploaded: what the players are told meanwhile, what a server
// that refuses the data says, and closing the window in the middle of an upload. Against
// ftp-fixture (through a relay that slows the link where the test needs time) and a simulated
// player.

#include "vyr_window_fixture.h"

#include <QProgressBar>
#include <QRegularExpression>
#include <atomic>
#include <csignal>

using namespace vyr;
using namespace vyrwin;
using namespace std::chrono_literals;

namespace {

const QString Group = QStringLiteral("vyr_windows");

class VyrUploadTest : public VyrWindowTest {
protected:
    // Starts the window through a relay with one zone, Living Room (1, 12), and shows Rock.
    void StartWithZone() {
        WriteZones({{"Living Room", 1, 12}});
        StartWindow(true, true);
        ClickRow(main->lvPlayList, ListRow("Rock"));
        ASSERT_TRUE(WaitIdle());
    }
    // Starts uploading one song chosen in the open dialog over a slow link, and waits until a
    // part of it has reached the server.
    void StartSlowUpload(const QString& path, std::int64_t rate = 384 * 1024) {
        relay->SetUploadRate(rate);
        const std::int64_t before = relay->UploadedBytes();
        prompter->songFiles = {path};
        QTest::mouseClick(main->btnAddSong, Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] {
            return main->UploadProgress()->isVisible() && relay->UploadedBytes() > before + 64000;
        }));
    }
    QStringList Errors() const {
        QStringList errors;
        for (const auto& e : prompter->shown)
            if (e.kind == "error") errors << e.text;
        return errors;
    }
};

// The players are told to re-read their lists only once nothing is being uploaded: at no time
// can they read a song cut short, and the numbers sent meanwhile are those they have.
TEST_F(VyrUploadTest, PlayersReReadTheirListsOnlyAfterTheUpload) {
    MakeList("Empty");
    MakeList("Rock", {"a.mp3", "b.mp3", "c.mp3"});
    QTemporaryDir local;
    const int size = 1200 * 1024;
    WriteFile(local.path() + "/big1.mp3", size);
    WriteFile(local.path() + "/big2.mp3", size);
    // When a player is told to re-read, the sizes of the songs on the server are noted.
    std::mutex lock;
    std::vector<QStringList> readAt; // "name=size" of Rock's files at each UPDATELIST
    const QString rock = root.path() + "/Rock";
    player.SetResponder([&](const vyrtest::TSimPlayer::TFrame& f) -> std::vector<QByteArray> {
        if (f.content == CmdUpdateList()) {
            QStringList files;
            for (const QFileInfo& i : QDir(rock).entryInfoList(QDir::Files, QDir::Name))
                files << i.fileName() + "=" + QString::number(i.size());
            std::lock_guard l(lock);
            readAt.push_back(files);
        }
        return {};
    });
    StartWithZone();
    CheckRow(main->lvPlayZones, main->lvPlayZones->topLevelItem(0));
    auto commandsSince = [&](std::size_t from) {
        const auto all = PlayerCommands();
        return std::vector<std::pair<int, QByteArray>>(all.begin() + static_cast<long>(from),
                                                       all.end());
    };

    struct Step {
        const char* name;
        const char* song;      // uploaded over the slow link
        bool stale;            // the lists changed before this upload began
        QByteArray playDuring; // what Play sends while the upload runs
    };
    // c.mp3 is the third song of the first list with songs, Rock. Before the second upload the
    // players still have the lists from before the first: Rock then held a, b, c only, so no
    // song number VYR knows is sure to be theirs and Play sends plain PLAY.
    const Step steps[] = {
        {"lists as the players have them", "big1.mp3", false, "*S2LIST001,SONG003\r"},
        {"lists changed before", "big2.mp3", true, "*S2PLAY\r"}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_EQ(main->ListsChanged(), step.stale);
        ClickRow(main->lvSongList, SongRow("c.mp3"));
        const std::size_t from = PlayerCommands().size();
        StartSlowUpload(local.path() + "/" + step.song);
        QTest::mouseClick(main->btnPlay, Qt::LeftButton);
        QTest::mouseClick(main->btnNextSong, Qt::LeftButton);
        QTest::mouseClick(main->btnPrevSong, Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return commandsSince(from).size() >= 3; }));
        EXPECT_TRUE(main->Busy()); // all of it while the song was still on its way
        const std::vector<std::pair<int, QByteArray>> during = {
            {12, step.playDuring}, {12, "*S2NEXT\r"}, {12, "*S2PREV\r"}};
        EXPECT_EQ(commandsSince(from), during);
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(commandsSince(from).size(), 3u); // nothing was held back to go later
        EXPECT_TRUE(main->ListsChanged());
        EXPECT_EQ(QFileInfo(rock + "/" + step.song).size(), size);
    }
    {
        std::lock_guard l(lock);
        EXPECT_TRUE(readAt.empty());
    }

    // Once the uploads are over, Play first makes the players re-read the whole songs, then plays
    // c.mp3 by the numbers they now have: Rock holds a, b, big1, big2, c.
    ClickRow(main->lvSongList, SongRow("c.mp3"));
    const std::size_t from = PlayerCommands().size();
    QTest::mouseClick(main->btnPlay, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return commandsSince(from).size() >= 2; }));
    const std::vector<std::pair<int, QByteArray>> after = {{12, "*S2UPDATELIST\r"},
                                                           {12, "*S2LIST001,SONG005\r"}};
    EXPECT_EQ(commandsSince(from), after);
    EXPECT_FALSE(main->ListsChanged());
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard l(lock);
        return readAt.size() == 1;
    }));
    std::lock_guard l(lock);
    const QString whole = QString::number(size);
    EXPECT_EQ(readAt[0], QStringList({"a.mp3=1000", "b.mp3=1000", "big1.mp3=" + whole,
                                      "big2.mp3=" + whole, "c.mp3=1000"}));
}

// Closing the window during an upload asks whether to stop it. Yes stops it and deletes what
// reached the server before the window is gone; No lets the song arrive whole, and then the window
// closes by itself.
TEST_F(VyrUploadTest, ClosingDuringAnUploadAsksAndLeavesNoCutOffSong) {
    struct Case {
        const char* name;
        bool stop;
    };
    for (const Case c : {Case{"Yes: stop", true}, Case{"No: finish", false}}) {
        SCOPED_TRACE(c.name);
        MakeList("Rock", {"a.mp3"});
        StartWithZone();
        QTemporaryDir local;
        const int size = 1500 * 1024;
        WriteFile(local.path() + "/big.mp3", size);
        StartSlowUpload(local.path() + "/big.mp3");
        prompter->shown.clear();
        prompter->answers = {c.stop};
        main->close();
        ASSERT_EQ(prompter->shown.size(), 1u);
        EXPECT_EQ(prompter->shown[0].kind, "confirm");
        EXPECT_EQ(prompter->shown[0].text, MsgStopUpload);
        if (c.stop) {
            // Gone from the server by the time the window has closed.
            EXPECT_TRUE(main->FormClosing());
            EXPECT_FALSE(main->isVisible());
            EXPECT_EQ(ServerSongs("Rock"), QStringList({"a.mp3"}));
        } else {
            EXPECT_FALSE(main->FormClosing());
            EXPECT_TRUE(main->isVisible());
            ASSERT_TRUE(WaitUntil([&] { return main->FormClosing(); }));
            EXPECT_FALSE(main->isVisible());
            EXPECT_EQ(QFileInfo(root.path() + "/Rock/big.mp3").size(), size);
        }
        EXPECT_TRUE(Errors().isEmpty()) << Errors().join("\n").toStdString();
        EXPECT_EQ(prompter->shown.size(), 1u); // the question alone
        main.reset();
        relay.reset();
        fixture.reset();
        QDir(root.path() + "/Rock").removeRecursively();
    }
}

// A server whose disk is full takes no song: every song's line in the box says what the server
// answered, and no cut-off copy stays. (The fixture's file size limit stands in for the full
// disk; the server then answers as it does for a full one, with its own reason.)
TEST_F(VyrUploadTest, AFullDiskIsReportedInTheServersWords) {
    MakeList("Rock", {"a.mp3"});
    // A write past the limit fails instead of ending the server.
    std::signal(SIGXFSZ, SIG_IGN);
    StartWindow();
    ASSERT_TRUE(fixture->LimitFileSize(256 * 1024));
    ClickRow(main->lvPlayList, ListRow("Rock"));
    ASSERT_TRUE(WaitIdle());
    QTemporaryDir local;
    QStringList paths;
    for (const char* name : {"one.mp3", "two.mp3", "three.mp3"}) {
        paths << local.path() + "/" + name;
        WriteFile(paths.back(), 2 * 1024 * 1024);
    }
    prompter->songFiles = paths;
    QTest::mouseClick(main->btnAddSong, Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ServerSongs("Rock"), QStringList({"a.mp3"}));
    const QStringList errors = Errors();
    ASSERT_EQ(errors.size(), 1);
    const QStringList lines = errors[0].split("\r\n");
    ASSERT_EQ(lines.size(), 4) << errors[0].toStdString();
    EXPECT_EQ(lines[0], MsgUploadFailed);
    const QRegularExpression serverWords(
        QStringLiteral("^\"(one|two|three)\\.mp3\": 426 .*File too large"));
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(serverWords.match(lines[i]).hasMatch()) << lines[i].toStdString();
    EXPECT_FALSE(main->ListsChanged());
    ExpectMatchesServer();
}

} // namespace
