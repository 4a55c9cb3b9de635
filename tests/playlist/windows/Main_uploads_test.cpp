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

// Yes to replacing a song on a server whose disk fills up: the new song travels under a hidden
// name and takes the old one's place only once it has arrived whole, so the failed replacement
// leaves the old song as it was and nothing changes for the players. With room on the disk (first,
// as the room can only shrink) the replacement goes through and leaves nothing beside the song.
TEST_F(VyrUploadTest, ReplacingASongOnAFullDiskKeepsTheOldSong) {
    MakeList("Rock", {"a.mp3", "dup.mp3"});
    std::signal(SIGXFSZ, SIG_IGN);
    StartWindow();
    ClickRow(main->lvPlayList, ListRow("Rock"));
    ASSERT_TRUE(WaitIdle());
    QTemporaryDir local;
    const QString rock = root.path() + "/Rock";
    auto everything = [&] {
        return QDir(rock).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    };
    struct Case {
        const char* name;
        std::uint64_t diskRoom;
        int newSize;    // of the song chosen
        qint64 dupSize; // on the server afterwards
        bool changed;   // the players must re-read their lists
    };
    const int size = 2 * 1024 * 1024;
    const Case cases[] = {{"room enough", 64 * 1024 * 1024, size, size, true},
                          {"disk full", 256 * 1024, 3 * 1024 * 1024, size, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fixture->LimitFileSize(c.diskRoom));
        WriteFile(local.path() + "/dup.mp3", c.newSize);
        main->SetListsChanged(false); // as after the players re-read their lists
        prompter->shown.clear();
        prompter->answers = {true};
        prompter->songFiles = {local.path() + "/dup.mp3"};
        QTest::mouseClick(main->btnAddSong, Qt::LeftButton);
        ASSERT_TRUE(WaitIdle());
        ASSERT_FALSE(prompter->shown.empty());
        EXPECT_EQ(prompter->shown[0].kind, "confirm");
        EXPECT_EQ(prompter->shown[0].text, "\"dup.mp3\" exists. Replace it?");
        EXPECT_EQ(everything(), QStringList({"a.mp3", "dup.mp3"}));
        EXPECT_EQ(QFileInfo(rock + "/dup.mp3").size(), c.dupSize);
        EXPECT_EQ(main->ListsChanged(), c.changed);
        const QStringList errors = Errors();
        if (c.changed) {
            EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
        } else {
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors[0].startsWith(MsgUploadFailed + "\r\n\"dup.mp3\": 426 "))
                << errors[0].toStdString();
        }
        EXPECT_EQ(Names(main->lvSongList), QStringList({"a.mp3", "dup.mp3"}));
        ExpectMatchesServer();
    }
}

// The server goes away in the middle of the second of two songs and refuses connections for a
// while. What arrived of that song stays on the server until it answers again; meanwhile Play
// sends no UPDATELIST, so no player reads the cut-off copy. Once the server is back the copy is
// deleted by itself, the views show what the server holds, and only then do the players re-read.
TEST_F(VyrUploadTest, ASongCutOffWhenTheServerGoesAwayNeverReachesThePlayers) {
    MakeList("Rock", {"a.mp3"});
    const QString rock = root.path() + "/Rock";
    std::mutex lock;
    std::vector<QStringList> readAt; // "name=size" of everything in Rock at each UPDATELIST
    player.SetResponder([&](const vyrtest::TSimPlayer::TFrame& f) -> std::vector<QByteArray> {
        if (f.content == CmdUpdateList()) {
            QStringList files;
            for (const QFileInfo& i :
                 QDir(rock).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
                files << i.fileName() + "=" + QString::number(i.size());
            std::lock_guard l(lock);
            readAt.push_back(files);
        }
        return {};
    });
    StartWithZone();
    CheckRow(main->lvPlayZones, main->lvPlayZones->topLevelItem(0));
    QTemporaryDir local;
    const int small = 200 * 1024, big = 2 * 1024 * 1024;
    WriteFile(local.path() + "/c1.mp3", small);
    WriteFile(local.path() + "/c2.mp3", big);
    relay->SetUploadRate(512 * 1024);
    prompter->songFiles = {local.path() + "/c1.mp3", local.path() + "/c2.mp3"};
    QTest::mouseClick(main->btnAddSong, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo(rock + "/c2.mp3").size() > 300 * 1024; }));
    relay->SetRefusing(true);
    ASSERT_TRUE(WaitIdle());
    const QStringList errors = Errors();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(MsgUploadFailed + "\r\n\"c2.mp3\": "))
        << errors[0].toStdString();
    const qint64 cutOff = QFileInfo(rock + "/c2.mp3").size();
    EXPECT_GT(cutOff, 0);
    EXPECT_LT(cutOff, big);
    EXPECT_TRUE(main->ListsChanged());

    // While the server is away the players are not told to re-read: Play goes out alone.
    std::size_t from = PlayerCommands().size();
    QTest::mouseClick(main->btnPlay, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return PlayerCommands().size() > from; }));
    Settle(std::chrono::milliseconds(500));
    auto since = [&](std::size_t n) {
        const auto all = PlayerCommands();
        std::vector<QByteArray> out;
        for (std::size_t i = n; i < all.size(); ++i) out.push_back(all[i].second);
        return out;
    };
    EXPECT_EQ(since(from), std::vector<QByteArray>({"*S2PLAY\r"}));
    EXPECT_TRUE(main->ListsChanged());

    // The server returns: the cut-off copy goes without anyone clicking, and the views follow.
    relay->SetRefusing(false);
    relay->SetUploadRate(0);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return ServerSongs("Rock") == QStringList({"a.mp3", "c1.mp3"});
        },
        std::chrono::seconds(20)));
    ASSERT_TRUE(WaitUntil([&] {
        return !main->Busy() && Names(main->lvSongList) == QStringList({"a.mp3", "c1.mp3"});
    }));
    ExpectMatchesServer();

    from = PlayerCommands().size();
    QTest::mouseClick(main->btnPlay, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return since(from).size() >= 2; }));
    EXPECT_EQ(since(from)[0], QByteArray("*S2UPDATELIST\r"));
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard l(lock);
        return !readAt.empty();
    }));
    std::lock_guard l(lock);
    ASSERT_EQ(readAt.size(), 1u);
    EXPECT_EQ(readAt[0], QStringList({"a.mp3=1000", "c1.mp3=" + QString::number(small)}));
}

} // namespace
