// VYR's play-list model and its operations against the project's own FTP server: after each step
// the model is compared with the server's folders.

#include "ftp_test_servers.h"
#include "playlist/model/PlayListClass.h"
#include "playlist/model/PlayListWorker.h"
#include "test_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <deque>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace vyr;
using namespace ftptest;

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Confirm records each question and answers with the next queued answer; once the queue is empty
// it answers No. InputName records caption, current name, mode and the existing names joined by
// '|'. It then replies with InputAnswer, or cancels when InputOk is false. EndApplication only
// counts its calls, so the run goes on after it.
class TScriptedPrompter : public TPlayListPrompter {
public:
    void ErrorBox(const QString& text) override { Errors << text; }
    bool Confirm(const QString& text) override {
        Questions << text;
        if (Answers.empty()) return false;
        const bool a = Answers.front();
        Answers.pop_front();
        return a;
    }
    bool InputName(const QString& caption, const QString&, QString& name, int mode,
                   const QStringList& names) override {
        Inputs << caption + QLatin1Char('|') + name + QLatin1Char('|') + QString::number(mode) +
                      QLatin1Char('|') + names.join(QLatin1Char(','));
        if (!InputOk) return false;
        name = InputAnswer;
        return true;
    }
    void EndApplication() override { ++Ended; }

    QStringList Errors, Questions, Inputs;
    std::deque<bool> Answers;
    bool InputOk = true;
    QString InputAnswer;
    int Ended = 0;
};

// Every progress callback except Work is turned into a line of text, so a test can compare the
// whole sequence of events. Work keeps only its latest value and calls OnWork when set, which lets
// a test act in the middle of a transfer.
class TRecordingProgress : public TUploadProgress {
public:
    void BatchBegin(int count) override { Events << QStringLiteral("batch %1").arg(count); }
    void FileBegin(int index, int count) override {
        Events << QStringLiteral("file %1 of %2").arg(index).arg(count);
    }
    void ShowWindow() override { Events << QStringLiteral("show"); }
    void WorkBegin(std::int64_t total) override { Events << QStringLiteral("begin %1").arg(total); }
    void Work(std::int64_t done) override {
        LastWork = done;
        if (OnWork) OnWork();
    }
    void FileEnd(int index) override { Events << QStringLiteral("done %1").arg(index); }
    void BatchEnd(bool any) override { Events << QStringLiteral("end %1").arg(any); }
    QStringList Events;
    std::int64_t LastWork = -1;
    std::function<void()> OnWork;
};

// Builds deterministic content: byte i is (i*131+seed) & 0xFF. For seed 1 the first bytes are 1,
// 132 and 7 (263-256). Equal sizes with different seeds therefore give files that differ.
QByteArray Bytes(int n, int seed) {
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i) b[i] = static_cast<char>((i * 131 + seed) & 0xFF);
    return b;
}

// Songs flagged Deleted are left out; the rest keep their order in SongList.
QStringList SongNames(const TPlayListObj& list) {
    QStringList names;
    for (const auto& s : list.SongList)
        if (!s->Deleted) names << s->Name;
    return names;
}

// Returns nullptr when no list has the name. Callers dereference the result at once, so the list
// must be present.
TPlayListObj* Find(TPlayListRefresh& r, const QString& name) {
    for (auto& l : r.Lists)
        if (l->Name == name) return l.get();
    return nullptr;
}

// The static locals create a single QCoreApplication for the whole process on first call. argc and
// argv are static because QCoreApplication needs them to stay valid for as long as it lives.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "playlist_model";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// SetUp starts a fixture FTP server serving the temporary root and writes settings that point at
// its port with user "test". It then builds the server model from those settings. The prompter and
// progress are shared with the model so tests can script answers and read back events.
class PlayListModel : public ::testing::Test {
protected:
    void SetUp() override {
        // A port of 0 means the fixture server did not start, and nothing later can work.
        fixture = std::make_unique<TFixtureProcess>(root.path().toStdString());
        ASSERT_NE(fixture->Port, 0);
        ASSERT_TRUE(WriteFtpServerSettings(settings.path(),
                                           {QStringLiteral("127.0.0.1"), fixture->Port,
                                            QStringLiteral("test"), QStringLiteral("test")}));
        server = std::make_unique<TPlayListServer>(settings.path(), prompter, progress);
    }
    void TearDown() override {
        // Ends the FTP session before the members are destroyed, which takes down the fixture
        // server and the temporary directories.
        if (server) server->Ftp().Quit();
    }

    QString OnServer(const QString& rel) const { return root.filePath(rel); }
    // The play lists on the server (directories of the root), sorted.
    QStringList ServerLists() const {
        // Only directories count as play lists; files lying directly in the root are not lists.
        return QDir(root.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }
    QStringList ServerSongs(const QString& list) const {
        return QDir(root.filePath(list)).entryList(QDir::Files, QDir::Name);
    }
    QString Local(const QString& name, const QByteArray& content) const {
        const QString p = local.filePath(name);
        WriteFile(p, content);
        return p;
    }
    // Refreshes and checks that the model has exactly the server's lists, numbered in order.
    TPlayListRefresh RefreshAndCompare(const QString& select = QString()) {
        // The model's order is kept for the Seq check (1, 2, 3, and so on). Only the names are
        // sorted before comparing with the server, so the model's order does not matter for the
        // name comparison.
        TPlayListRefresh r = server->RefreshPlayLists(select);
        EXPECT_TRUE(r.Ok);
        QStringList names = PlayListNames(r.Lists);
        for (int i = 0; i < static_cast<int>(r.Lists.size()); ++i)
            EXPECT_EQ(r.Lists[i]->Seq, i + 1);
        names.sort();
        EXPECT_EQ(names, ServerLists());
        return r;
    }
    // Only songs not flagged Deleted count, and both sides are sorted by name before they are
    // compared.
    void ExpectSongsMatchServer(TPlayListObj& list) {
        QStringList names = SongNames(list);
        names.sort();
        EXPECT_EQ(names, ServerSongs(list.Name)) << list.Name.toStdString();
    }

    QTemporaryDir root, settings, local;
    std::unique_ptr<TFixtureProcess> fixture;
    std::shared_ptr<TScriptedPrompter> prompter = std::make_shared<TScriptedPrompter>();
    std::shared_ptr<TRecordingProgress> progress = std::make_shared<TRecordingProgress>();
    std::unique_ptr<TPlayListServer> server;
};

} // namespace

// Names refused include empty, "." and "..", any slash or backslash, and control characters
// including DEL (0x7f). "..." and names with surrounding blanks are allowed. When the name and
// name+"1" are both taken, MakeUniqueListName returns name+"2".
TEST(PlayListNames, RefusedNamesAndUniqueNames) {
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "x\ny", "tab\there", "del\x7f"})
        EXPECT_FALSE(IsValidPlayListName(QString::fromUtf8(bad))) << bad;
    for (const char* good : {"Rock", "New Play List", "...", "Ärger & co", " blank "})
        EXPECT_TRUE(IsValidPlayListName(QString::fromUtf8(good))) << good;
    EXPECT_EQ(MakeUniqueListName(QStringLiteral("New Play List"), {}),
              QStringLiteral("New Play List"));
    EXPECT_EQ(
        MakeUniqueListName(QStringLiteral("New Play List"),
                           {QStringLiteral("New Play List"), QStringLiteral("New Play List1")}),
        QStringLiteral("New Play List2"));
}

// A Port that is not a number ("abc") reads back as 21. Writing keeps other sections such as
// [other] and sets the file mode to 0600. A password containing ';' and '=' is stored and read
// back unchanged.
TEST(PlayListSettings, WrittenForTheOwnerOnlyAndReadBack) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ftpServer.ini"));
    WriteFile(path, "[other]\r\nkeep=1\r\n[ftpServer]\r\nPort=abc\r\n");
    EXPECT_EQ(ReadFtpServerSettings(dir.path()).Port, 21);
    ASSERT_TRUE(
        WriteFtpServerSettings(dir.path(), {QStringLiteral("10.0.0.5"), 2121, QStringLiteral("vyr"),
                                            QStringLiteral("pa;ss=word")}));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const QByteArray text = ReadFile(path);
    EXPECT_TRUE(text.contains("keep=1"));
    EXPECT_TRUE(text.contains("Password=pa;ss=word")); // plain text, as the format keeps it
    const TFtpServerSettings s = ReadFtpServerSettings(dir.path());
    EXPECT_EQ(s.IP, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(s.Port, 2121);
    EXPECT_EQ(s.UserName, QStringLiteral("vyr"));
    EXPECT_EQ(s.Password, QStringLiteral("pa;ss=word"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1); // no temporary file left
}

// Songs 2 and 4 are flagged Deleting. The purge marks them Deleted and renumbers the rest 1, 2, 3.
// SongList still holds all five entries, so index 4 (s5) afterwards has Seq 3.
TEST(PlayListPurge, RenumbersTheSongsLeft) {
    TPlayListObj list;
    for (int i = 1; i <= 5; ++i) {
        auto s = std::make_unique<TSongObj>();
        s->Seq = i;
        s->Name = QStringLiteral("s%1").arg(i);
        s->Deleting = i == 2 || i == 4;
        list.SongList.push_back(std::move(s));
    }
    TPlayListServer::PurgeDeletedSongs(list);
    EXPECT_EQ(SongNames(list),
              (QStringList{QStringLiteral("s1"), QStringLiteral("s3"), QStringLiteral("s5")}));
    std::vector<int> seqs;
    for (const auto& s : list.SongList)
        if (!s->Deleted) seqs.push_back(s->Seq);
    EXPECT_EQ(seqs, (std::vector<int>{1, 2, 3}));
    // A second purge changes nothing.
    TPlayListServer::PurgeDeletedSongs(list);
    EXPECT_EQ(list.SongList[4]->Seq, 3);
}

// The root holds an empty Pop, a file that is not a list, Rock with two songs, and a directory
// whose backslash makes it no valid list name. The expectations show that SeqInSonavel counts only
// lists with songs: empty Pop gets 0, and Rock, the first list with songs, gets 1.
TEST_F(PlayListModel, RefreshNumbersTheListsThatHaveSongs) {
    QDir(root.path()).mkdir(QStringLiteral("Pop"));
    WriteFile(OnServer(QStringLiteral("file.mp3")), "x");
    WriteFile(OnServer(QStringLiteral("Rock/one.mp3")), "1");
    WriteFile(OnServer(QStringLiteral("Rock/two songs.mp3")), "22");
    QDir(root.path()).mkdir(QStringLiteral("back\\slash")); // no list name; left out

    TPlayListRefresh r = server->RefreshPlayLists(QStringLiteral("Rock"));
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(PlayListNames(r.Lists), (QStringList{QStringLiteral("Pop"), QStringLiteral("Rock")}));
    EXPECT_EQ(r.Lists[0]->Seq, 1);
    EXPECT_EQ(r.Lists[1]->Seq, 2);
    EXPECT_EQ(r.Lists[0]->SeqInSonavel, 0);
    EXPECT_EQ(r.Lists[1]->SeqInSonavel, 1);
    EXPECT_EQ(r.SelectName, QStringLiteral("Rock"));
    // A name no list has selects no list (an empty one would select the first).
    EXPECT_EQ(server->RefreshPlayLists(QStringLiteral("Jazz")).SelectName, QStringLiteral("Jazz"));
    EXPECT_TRUE(prompter->Errors.isEmpty());

    TPlayListObj& rock = *r.Lists[1];
    // A refresh fills in lists only; songs come from LoadSongs, which sets GotSong.
    EXPECT_FALSE(rock.GotSong);
    ASSERT_TRUE(server->LoadSongs(rock));
    EXPECT_TRUE(rock.GotSong);
    ExpectSongsMatchServer(rock);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(rock.SongList[i]->Seq, i + 1);
        EXPECT_EQ(rock.SongList[i]->ParentName, QStringLiteral("Rock"));
        EXPECT_FALSE(rock.SongList[i]->DateTime.isEmpty());
    }
    // Loaded once: a new file shows only after GotSong is cleared.
    WriteFile(OnServer(QStringLiteral("Rock/three.mp3")), "3");
    server->LoadSongs(rock);
    EXPECT_EQ(rock.SongList.size(), 2u);
    rock.GotSong = false;
    server->LoadSongs(rock);
    ExpectSongsMatchServer(rock);
}

TEST_F(PlayListModel, CreateRenameAndDeleteLists) {
    QDir(root.path()).mkdir(QStringLiteral("Pop"));
    TPlayListRefresh r = RefreshAndCompare();

    TPlayListObj created;
    // Only Pop exists, so the base name is free and is used as it is.
    created.Name = MakeUniqueListName(QStringLiteral("New Play List"), PlayListNames(r.Lists));
    ASSERT_TRUE(server->CreateOnServer(created));
    r = RefreshAndCompare(created.Name);
    EXPECT_EQ(r.SelectName, QStringLiteral("New Play List"));

    // Names with "..", a slash or CR LF are refused, and the following refresh confirms the server
    // gained no directory.
    for (const char* bad : {"..", "a/b", "x\r\ny"}) {
        TPlayListObj l;
        l.Name = QString::fromUtf8(bad);
        EXPECT_FALSE(server->CreateOnServer(l)) << bad;
    }
    r = RefreshAndCompare();

    // Rename: the dialog's answer decides; empty and unusable names are refused with a box.
    TPlayListObj& list = *Find(r, QStringLiteral("New Play List"));
    // RenamePlayList takes its new name from the dialog, not from a parameter, so the scripted
    // answer decides it.
    prompter->InputAnswer = QStringLiteral("Road Trip");
    ASSERT_TRUE(server->RenamePlayList(list, list.Name, PlayListNames(r.Lists)));
    EXPECT_EQ(list.Name, QStringLiteral("Road Trip"));
    // The recorded input shows caption "Edit play list", the current name, mode 2, and the names
    // passed in, joined with commas.
    EXPECT_EQ(prompter->Inputs.value(0),
              QStringLiteral("Edit play list|New Play List|2|New Play List,Pop"));
    for (const auto& [answer, message] : {std::pair{QString(), MsgEmptyListName},
                                          std::pair{QStringLiteral("../up"), MsgBadListName}}) {
        prompter->Errors.clear();
        prompter->InputAnswer = answer;
        EXPECT_FALSE(server->RenamePlayList(list, list.Name, {}));
        EXPECT_EQ(prompter->Errors, QStringList{message});
    }
    prompter->Errors.clear();
    // A cancelled dialog fails the rename without an error box.
    prompter->InputOk = false;
    EXPECT_FALSE(server->RenamePlayList(list, list.Name, {}));
    EXPECT_TRUE(prompter->Errors.isEmpty());
    r = RefreshAndCompare();
    EXPECT_EQ(ServerLists(), (QStringList{QStringLiteral("Pop"), QStringLiteral("Road Trip")}));

    // Delete: asks first; a "No" leaves the list; "Yes" removes it with what it holds.
    WriteFile(OnServer(QStringLiteral("Road Trip/a.mp3")), "a");
    // The nested file checks that a delete also removes subdirectories.
    WriteFile(OnServer(QStringLiteral("Road Trip/extra/deeper/b.mp3")), "b");
    TPlayListObj& trip = *Find(r, QStringLiteral("Road Trip"));
    // The single queued No answers the delete question.
    prompter->Answers = {false};
    EXPECT_FALSE(server->DeletePlayList(trip));
    EXPECT_EQ(prompter->Questions.last(), MsgDeleteList);
    EXPECT_TRUE(QFileInfo::exists(OnServer(QStringLiteral("Road Trip/a.mp3"))));
    prompter->Answers = {true};
    ASSERT_TRUE(server->DeletePlayList(trip));
    r = RefreshAndCompare();
    EXPECT_EQ(ServerLists(), QStringList{QStringLiteral("Pop")});
}

TEST_F(PlayListModel, UploadSongsWithProgressAndReplace) {
    QDir(root.path()).mkdir(QStringLiteral("Rock"));
    TPlayListRefresh r = RefreshAndCompare();
    TPlayListObj& rock = *r.Lists[0];
    ASSERT_TRUE(server->LoadSongs(rock));

    // a1 is 300*1024 = 307200 bytes, which is the total in "begin 307200".
    const QByteArray a1 = Bytes(300 * 1024, 1), bc = Bytes(1000, 2);
    const QStringList paths = {Local(QStringLiteral("a.mp3"), a1),
                               Local(QStringLiteral("b c.mp3"), bc)};
    ASSERT_TRUE(server->UploadSongs(rock, paths));
    EXPECT_EQ(ReadFile(OnServer(QStringLiteral("Rock/a.mp3"))), a1);
    EXPECT_EQ(ReadFile(OnServer(QStringLiteral("Rock/b c.mp3"))), bc);
    // For each file the sequence is "file i of n", "show", "begin" with that file's size, and
    // "done i". The batch opens with its count and closes with whether anything went up, here "end
    // 1".
    EXPECT_EQ(progress->Events,
              (QStringList{QStringLiteral("batch 2"), QStringLiteral("file 1 of 2"),
                           QStringLiteral("show"), QStringLiteral("begin 307200"),
                           QStringLiteral("done 1"), QStringLiteral("file 2 of 2"),
                           QStringLiteral("show"), QStringLiteral("begin 1000"),
                           QStringLiteral("done 2"), QStringLiteral("end 1")}));
    // The last Work report equals the second file's full size of 1000 bytes.
    EXPECT_EQ(progress->LastWork, 1000);
    EXPECT_TRUE(rock.GotSong); // reloaded from the server
    ExpectSongsMatchServer(rock);
    EXPECT_TRUE(prompter->Questions.isEmpty());

    // The same name again: asked once; Yes replaces, No keeps the old file.
    const QByteArray a2 = Bytes(5000, 3);
    Local(QStringLiteral("a.mp3"), a2);
    // Yes to the single "exists" question replaces the server copy with a2, and the list still
    // holds a.mp3 only once.
    prompter->Answers = {true};
    ASSERT_TRUE(server->UploadSongs(rock, {paths[0]}));
    EXPECT_EQ(prompter->Questions, QStringList{QStringLiteral("\"a.mp3\" exists. Replace it?")});
    EXPECT_EQ(ReadFile(OnServer(QStringLiteral("Rock/a.mp3"))), a2);
    EXPECT_EQ(SongNames(rock).count(QStringLiteral("a.mp3")), 1);
    ExpectSongsMatchServer(rock);

    progress->Events.clear();
    Local(QStringLiteral("a.mp3"), a1);
    // No keeps the server's a2 and makes the upload return false; the batch ends with "end 0"
    // because nothing went up.
    prompter->Answers = {false};
    EXPECT_FALSE(server->UploadSongs(rock, {paths[0]}));
    EXPECT_EQ(ReadFile(OnServer(QStringLiteral("Rock/a.mp3"))), a2);
    EXPECT_EQ(progress->Events.last(), QStringLiteral("end 0"));

    // A cancelled upload leaves no cut-off song behind; the next upload works.
    progress->OnWork = [this] { server->Ftp().Abort(); };
    // The 4 MiB file is large enough that Work is reported during the transfer, so OnWork can
    // abort it partway through.
    const QString big = Local(QStringLiteral("big.mp3"), Bytes(4 * 1024 * 1024, 4));
    EXPECT_FALSE(server->UploadSongs(rock, {big}));
    EXPECT_FALSE(QFileInfo::exists(OnServer(QStringLiteral("Rock/big.mp3"))));
    progress->OnWork = nullptr;
    // The abort may have dropped the connection, so the test connects again before checking that
    // the next upload works.
    if (!server->Ftp().Connected()) {
        ASSERT_TRUE(server->ConnectFtpServer());
    }
    EXPECT_TRUE(server->UploadSongs(rock, {big}));
    EXPECT_EQ(QFileInfo(OnServer(QStringLiteral("Rock/big.mp3"))).size(), 4 * 1024 * 1024);

    // A local file that is missing or whose name cannot be a song uploads nothing.
    EXPECT_FALSE(server->UploadSong(rock, local.filePath(QStringLiteral("missing.mp3"))));
    // A name containing a line break cannot be a song name, so nothing is uploaded.
    EXPECT_FALSE(server->UploadSong(rock, Local(QStringLiteral("two\nlines.mp3"), "x")));
    ExpectSongsMatchServer(rock);
}

TEST_F(PlayListModel, DeleteAndMoveSongs) {
    // Rock gets s1 to s5 and Pop gets its own s3 with different content ("pop"), so a replacement
    // can be seen in the bytes.
    for (int i = 1; i <= 5; ++i) WriteFile(OnServer(QStringLiteral("Rock/s%1.mp3").arg(i)), "rock");
    WriteFile(OnServer(QStringLiteral("Pop/s3.mp3")), "pop");
    TPlayListRefresh r = RefreshAndCompare();
    TPlayListObj& rock = *Find(r, QStringLiteral("Rock"));
    TPlayListObj& pop = *Find(r, QStringLiteral("Pop"));
    ASSERT_TRUE(server->LoadSongs(rock));
    ASSERT_EQ(rock.SongList.size(), 5u);

    // The answers Yes, No, Yes go to the three deletes in order: s2 is deleted, s3 is kept and s4
    // is deleted.
    prompter->Answers = {true, false, true};
    EXPECT_TRUE(server->DeleteSong(rock, *rock.SongList[1], true));
    EXPECT_FALSE(server->DeleteSong(rock, *rock.SongList[2], true));
    EXPECT_TRUE(server->DeleteSong(rock, *rock.SongList[3], true));
    EXPECT_EQ(prompter->Questions.first(), QStringLiteral("Delete \"s2.mp3\" ?"));
    // The purge marks entries but does not remove them from SongList, so the indexes 0 and 2 used
    // below still point at s1 and s3.
    TPlayListServer::PurgeDeletedSongs(rock);
    ExpectSongsMatchServer(rock);

    // Into its own list: nothing moves.
    EXPECT_FALSE(server->MoveSongsTo(rock, {rock.SongList[0].get()}));
    // Moving into the song's own list, or moving no songs, returns false.
    EXPECT_FALSE(server->MoveSongsTo(pop, {}));
    // s1 moves freely; s3 exists in Pop: No keeps both, Yes replaces Pop's copy.
    prompter->Questions.clear();
    prompter->Answers = {false};
    // s1 moves without a question. For s3 the answer No keeps Pop's copy and leaves s3 in Rock.
    // The call still returns true because s1 moved.
    EXPECT_TRUE(server->MoveSongsTo(pop, {rock.SongList[0].get(), rock.SongList[2].get()}));
    EXPECT_EQ(prompter->Questions, QStringList{QStringLiteral("\"s3.mp3\" exists. Replace it?")});
    EXPECT_EQ(ServerSongs(QStringLiteral("Pop")),
              (QStringList{QStringLiteral("s1.mp3"), QStringLiteral("s3.mp3")}));
    EXPECT_EQ(ReadFile(OnServer(QStringLiteral("Pop/s3.mp3"))), "pop");
    prompter->Answers = {true};
    // Yes replaces Pop's s3 with Rock's ("rock") and takes s3 out of Rock, leaving only s5 there.
    EXPECT_TRUE(server->MoveSongsTo(pop, {rock.SongList[2].get()}));
    EXPECT_EQ(ReadFile(OnServer(QStringLiteral("Pop/s3.mp3"))), "rock");
    EXPECT_EQ(ServerSongs(QStringLiteral("Rock")), QStringList{QStringLiteral("s5.mp3")});

    // Every list is reloaded from the server and must match its folder.
    r = RefreshAndCompare(QStringLiteral("Pop"));
    for (auto& l : r.Lists) {
        ASSERT_TRUE(server->LoadSongs(*l));
        ExpectSongsMatchServer(*l);
    }
}

// Opening a listening socket and closing it at once leaves a port on which nothing accepts.
TEST_F(PlayListModel, UnreachableServerEndsTheProgram) {
    std::uint16_t port = 0;
    ::close(Listen(port));
    ASSERT_TRUE(
        WriteFtpServerSettings(settings.path(), {QStringLiteral("127.0.0.1"), port,
                                                 QStringLiteral("test"), QStringLiteral("test")}));
    // The settings now point at the dead port, and the connect fails against it. The failure shows
    // one MsgConnectFail box and one call to EndApplication.
    EXPECT_FALSE(server->ConnectFtpServer());
    EXPECT_EQ(prompter->Errors, QStringList{MsgConnectFail});
    EXPECT_EQ(prompter->Ended, 1);
    // A refresh that cannot connect fails and calls EndApplication again, bringing the count to 2.
    EXPECT_FALSE(server->RefreshPlayLists(QString()).Ok);
    EXPECT_EQ(prompter->Ended, 2);
}

// Why a connect failed goes to the log for whoever sets the server up; the password never does.
TEST_F(PlayListModel, FailedConnectsLogNoPassword) {
    // The handler is a lambda without captures, as qInstallMessageHandler requires, so it logs
    // into a static list that is cleared for each run.
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { logged << text; });
    const QString secret = QStringLiteral("Wr0ng-Secret-pw");
    std::uint16_t dead = 0;
    ::close(Listen(dead));
    // The first attempt reaches the live fixture with a wrong password; the second hits a dead
    // port. Each ends the program once and logs one line.
    for (const std::uint16_t port : {fixture->Port, dead}) {
        ASSERT_TRUE(WriteFtpServerSettings(
            settings.path(), {QStringLiteral("127.0.0.1"), port, QStringLiteral("test"), secret}));
        EXPECT_FALSE(server->ConnectFtpServer()) << port;
    }
    // The previous handler is restored before the checks, so a failed ASSERT does not leave this
    // test's handler installed.
    qInstallMessageHandler(previous);
    EXPECT_EQ(prompter->Ended, 2);
    ASSERT_EQ(logged.size(), 2);
    // The 530 reply shows the login refusal is logged with the server's own code.
    EXPECT_TRUE(logged[0].contains(QStringLiteral("530"))) << logged[0].toStdString();
    for (const QString& line : logged) EXPECT_FALSE(line.contains(secret)) << line.toStdString();
}

// A server that ends an idle session leaves no connection: the next refresh and song load
// connect again instead of failing on the closed one and spending the run's few retries.
TEST(PlayListIdle, ClosedIdleSessionIsNoConnection) {
    QTemporaryDir root, settings;
    WriteFile(root.filePath(QStringLiteral("Rock/a.mp3")), "a");
    // "--idle-timeout 1" makes the fixture close an idle session after about one second.
    TFixtureProcess fixture(root.path().toStdString(), {"--idle-timeout", "1"});
    ASSERT_NE(fixture.Port, 0);
    ASSERT_TRUE(
        WriteFtpServerSettings(settings.path(), {QStringLiteral("127.0.0.1"), fixture.Port,
                                                 QStringLiteral("test"), QStringLiteral("test")}));
    auto prompter = std::make_shared<TScriptedPrompter>();
    TPlayListServer server(settings.path(), prompter, nullptr);
    // Two rounds check that a session closed by the server is reopened each time. The wait polls
    // every 50 ms for up to 30 s until the client no longer reports a connection.
    for (int round = 0; round < 2; ++round) {
        TPlayListRefresh r = server.RefreshPlayLists(QString());
        ASSERT_TRUE(r.Ok);
        ASSERT_EQ(r.Lists.size(), 1u);
        ASSERT_TRUE(server.LoadSongs(*r.Lists[0]));
        EXPECT_EQ(SongNames(*r.Lists[0]), QStringList{QStringLiteral("a.mp3")});
        QElapsedTimer t;
        t.start();
        while (server.Ftp().Connected() && t.elapsed() < 30000)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(server.Ftp().Connected()) << "round " << round;
    }
    EXPECT_EQ(server.RefreshPlayLists(QString()).Lists.size(), 1u);
    // No FTP error was counted, so the reconnects did not use up the run's retries.
    EXPECT_EQ(server.FtpErrorCount(), 0);
    EXPECT_TRUE(prompter->Errors.isEmpty());
    server.Ftp().Quit();
}

// Refreshes that fail are retried at most five times over the whole run; loading a list's songs
// gives up after a few attempts instead of starting over for ever.
TEST(PlayListRefresh, FailuresAreRetriedAFewTimesOverTheRun) {
    int cwds = 0;
    // The script logs in, answers every CWD with 550 and counts it, and answers all other commands
    // with 200, until the client closes.
    TScriptServer fake([&cwds](TScriptServer& s, TConn& c) {
        s.Login(c);
        for (;;) {
            const std::string l = s.Read(c);
            if (l.empty()) return;
            if (l.rfind("CWD", 0) == 0) {
                ++cwds;
                c.Send("550 Permission denied\r\n");
            } else {
                c.Send("200 ok\r\n");
            }
        }
    });
    QTemporaryDir settings;
    ASSERT_TRUE(
        WriteFtpServerSettings(settings.path(), {QStringLiteral("127.0.0.1"), fake.Port,
                                                 QStringLiteral("test"), QStringLiteral("pw")}));
    auto prompter = std::make_shared<TScriptedPrompter>();
    TPlayListServer server(settings.path(), prompter, nullptr);
    EXPECT_FALSE(server.RefreshPlayLists(QStringLiteral("Rock")).Ok);
    // The first refresh makes six tries in total, its first attempt plus five retries, and shows
    // one MsgNoRights box.
    EXPECT_EQ(server.FtpErrorCount(), 6);
    EXPECT_EQ(prompter->Errors, QStringList{MsgNoRights});
    EXPECT_FALSE(server.RefreshPlayLists(QString()).Ok);
    // The retries belong to the whole run, so a second refresh tries only once more, bringing the
    // count to 7.
    EXPECT_EQ(server.FtpErrorCount(), 7);
    TPlayListObj rock;
    rock.Name = QStringLiteral("Rock");
    EXPECT_FALSE(server.LoadSongs(rock));
    EXPECT_FALSE(rock.GotSong);
    server.Ftp().Disconnect();
    EXPECT_EQ(prompter->Errors.size(), 2);
    EXPECT_EQ(prompter->Ended, 0);
    // Seven CWDs come from the refreshes, and LoadSongs adds exactly MaxLoadAttempts more before
    // giving up. There are two boxes in all, and the program is not ended.
    EXPECT_EQ(cwds, 7 + TPlayListServer::MaxLoadAttempts);
}

// Only 550 to SIZE means "absent": after any other answer nothing is stored.
TEST(PlayListUpload, NoStoreWhenTheSizeIsUnknown) {
    // Each reply to SIZE is neither 213 nor 550. The script answers the login, CWD with 250 and
    // SIZE with that reply, then 200 to whatever follows.
    for (const std::string sizeReply : {"500 Unknown command\r\n", "421 Closing\r\n"}) {
        TScriptServer fake([sizeReply](TScriptServer& s, TConn& c) {
            s.Login(c);
            s.Answer(c, "250 ok\r\n");
            s.Answer(c, sizeReply);
            for (std::string l; !(l = s.Read(c)).empty();) c.Send("200 ok\r\n");
        });
        QTemporaryDir settings, local;
        ASSERT_TRUE(WriteFtpServerSettings(settings.path(),
                                           {QStringLiteral("127.0.0.1"), fake.Port,
                                            QStringLiteral("test"), QStringLiteral("pw")}));
        WriteFile(local.filePath(QStringLiteral("a.mp3")), "data");
        // Null prompter and progress show the upload path runs without either.
        TPlayListServer server(settings.path(), nullptr, nullptr);
        ASSERT_TRUE(server.ConnectFtpServer());
        TPlayListObj list;
        list.Name = QStringLiteral("Rock");
        EXPECT_FALSE(server.UploadSong(list, local.filePath(QStringLiteral("a.mp3"))));
        EXPECT_TRUE(list.SongList.empty());
        server.Ftp().Disconnect();
        for (const std::string& l : fake.Received()) {
            // Neither STOR nor DELE may appear after an answer to SIZE that neither gives a size
            // nor says the file is absent.
            EXPECT_NE(l.rfind("STOR", 0), 0u) << sizeReply;
            EXPECT_NE(l.rfind("DELE", 0), 0u) << sizeReply;
        }
    }
}

// The server drops the data connection of the first song. The client loses its control
// connection with it, logs in again, deletes the cut-off copy, names the song in a box and goes on
// with the next song; only the song that arrived is in the list.
TEST(PlayListUpload, LostDataConnectionLeavesNoCutOffSongAndTheBatchGoesOn) {
    QTemporaryDir settings, local;
    const QString a = local.filePath(QStringLiteral("a.mp3"));
    const QString b = local.filePath(QStringLiteral("b.mp3"));
    WriteFile(a, Bytes(6 * 1024 * 1024, 1)); // more than the buffers between the two hold
    WriteFile(b, Bytes(3000, 2));
    std::string gotB;
    // The script plays one session: a lost upload of a.mp3, then a DELE of it, then a full upload
    // of b.mp3, then a listing that holds only b.mp3.
    TScriptServer fake([&gotB](TScriptServer& s, TConn& c) {
        s.Login(c);
        s.Answer(c, "250 ok\r\n");           // CWD /Rock
        s.Answer(c, "550 No such file\r\n"); // SIZE a.mp3
        {
            // The script reads at most about 64 KiB of the 6 MiB and then closes the data
            // connection, so the client's STOR fails partway through.
            TConn data(s.Passive(c, "127,0,0,1", 16 * 1024));
            s.Answer(c, "150 Ok to send data\r\n"); // STOR a.mp3
            char buf[4096];
            for (int got = 0; got < 64 * 1024;) {
                const ssize_t n = data.Recv(buf, sizeof(buf));
                if (n <= 0) break;
                got += static_cast<int>(n);
            }
        } // dropped with data unread
        // The server says why on the control connection, which stays in step.
        c.Send("426 Connection closed; transfer aborted.\r\n");
        s.Answer(c, "250 ok\r\n"); // CWD /Rock
        s.Answer(c, "250 Deleted\r\n");
        s.Answer(c, "250 ok\r\n");           // CWD /Rock
        s.Answer(c, "550 No such file\r\n"); // SIZE b.mp3
        {
            TConn data(s.Passive(c));
            s.Answer(c, "150 Ok to send data\r\n");
            gotB = data.ReadAll();
        }
        c.Send("226 File received ok\r\n");
        s.Answer(c, "250 ok\r\n"); // CWD /Rock, then its listing
        {
            TConn data(s.Passive(c));
            s.Answer(c, "150 Here comes the listing\r\n");
            // A Unix-style listing line naming only b.mp3, so the reloaded list holds b.mp3 alone.
            data.Send("-rw-rw-rw-   1 ftp      ftp         3000 Mar 05 12:34 b.mp3\r\n");
        }
        c.Send("226 Transfer complete\r\n");
        c.ReadAll();
    });
    ASSERT_TRUE(
        WriteFtpServerSettings(settings.path(), {QStringLiteral("127.0.0.1"), fake.Port,
                                                 QStringLiteral("test"), QStringLiteral("pw")}));
    auto prompter = std::make_shared<TScriptedPrompter>();
    auto progress = std::make_shared<TRecordingProgress>();
    TPlayListServer server(settings.path(), prompter, progress);
    TPlayListObj rock;
    rock.Name = QStringLiteral("Rock");
    EXPECT_TRUE(server.UploadSongs(rock, {a, b}));
    server.Ftp().Disconnect();
    EXPECT_EQ(SongNames(rock), QStringList{QStringLiteral("b.mp3")});
    EXPECT_EQ(gotB, Bytes(3000, 2).toStdString());
    // After the server's answer to the lost upload the cut-off copy is deleted first.
    EXPECT_EQ(fake.Received(),
              (std::vector<std::string>{"USER test", "PASS pw", "TYPE I", "CWD /Rock", "SIZE a.mp3",
                                        "PASV", "STOR a.mp3", "CWD /Rock", "DELE a.mp3",
                                        "CWD /Rock", "SIZE b.mp3", "PASV", "STOR b.mp3",
                                        "CWD /Rock", "PASV", "LIST"}));
    // One box names a.mp3 with the server's 426 reply. It says nothing of b.mp3, which succeeded,
    // nor of deleting the partial copy.
    ASSERT_EQ(prompter->Errors.size(), 1);
    EXPECT_TRUE(prompter->Errors[0].startsWith(
        MsgUploadFailed + QStringLiteral("\r\n\"a.mp3\": 426 Connection closed")))
        << prompter->Errors[0].toStdString();
    EXPECT_FALSE(prompter->Errors[0].contains(QStringLiteral("b.mp3")));
    EXPECT_FALSE(prompter->Errors[0].contains(QStringLiteral("cut-off")));
    // "end 1" because b.mp3 went up even though a.mp3 failed.
    EXPECT_EQ(progress->Events.last(), QStringLiteral("end 1"));
}

// Replacing a song: the new one goes up under a hidden name beside the old one, and only once the
// server has all of it is the old one deleted and the new one renamed into its place. When the
// server refuses the rename after that, the box says where the new song was left and the list
// counts as changed (it is loaded again).
TEST(PlayListUpload, AReplacementTakesThePlaceOfTheOldSongOnlyWhenWhole) {
    struct Case {
        const char* name;
        std::string rntoReply;
        bool uploaded;
    };
    // In both cases the upload reaches the server whole. Only the reply to RNTO differs, and with
    // it whether UploadSongs reports success.
    for (const Case& c : {Case{"renamed", "250 Renamed\r\n", true},
                          Case{"rename refused", "553 Not allowed\r\n", false}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir settings, local;
        const QString a = local.filePath(QStringLiteral("a.mp3"));
        WriteFile(a, Bytes(3000, 5));
        std::string got;
        // The script captures c by reference; the fake server is created and disconnected inside
        // the same loop pass, so c outlives it.
        TScriptServer fake([&got, &c](TScriptServer& s, TConn& conn) {
            s.Login(conn);
            s.Answer(conn, "250 ok\r\n");   // CWD /Rock
            // A 213 size reply means the song exists, which brings up the replace question that
            // the queued Yes answers.
            s.Answer(conn, "213 1000\r\n"); // SIZE a.mp3
            {
                TConn data(s.Passive(conn));
                s.Answer(conn, "150 Ok to send data\r\n");
                got = data.ReadAll();
            }
            conn.Send("226 File received ok\r\n");
            s.Answer(conn, "250 Deleted\r\n");               // DELE a.mp3
            s.Answer(conn, "350 Ready for destination\r\n"); // RNFR
            s.Answer(conn, c.rntoReply);                     // RNTO
            s.Answer(conn, "250 ok\r\n");                    // CWD /Rock, then its listing
            {
                TConn data(s.Passive(conn));
                s.Answer(conn, "150 Here comes the listing\r\n");
                data.Send("-rw-rw-rw-   1 ftp      ftp         3000 Mar 05 12:34 a.mp3\r\n");
            }
            conn.Send("226 Transfer complete\r\n");
            conn.ReadAll();
        });
        ASSERT_TRUE(WriteFtpServerSettings(settings.path(),
                                           {QStringLiteral("127.0.0.1"), fake.Port,
                                            QStringLiteral("test"), QStringLiteral("pw")}));
        auto prompter = std::make_shared<TScriptedPrompter>();
        prompter->Answers = {true};
        auto progress = std::make_shared<TRecordingProgress>();
        TPlayListServer server(settings.path(), prompter, progress);
        TPlayListObj rock;
        rock.Name = QStringLiteral("Rock");
        EXPECT_EQ(server.UploadSongs(rock, {a}), c.uploaded);
        server.Ftp().Disconnect();
        EXPECT_EQ(got, Bytes(3000, 5).toStdString());
        // The sequence shows the order: STOR to the hidden ".a.mp3.part", then DELE of the old
        // song, then RNFR/RNTO to move the new one into place, then a reload.
        EXPECT_EQ(fake.Received(), (std::vector<std::string>{
                                       "USER test", "PASS pw", "TYPE I", "CWD /Rock", "SIZE a.mp3",
                                       "PASV", "STOR .a.mp3.part", "DELE a.mp3", "RNFR .a.mp3.part",
                                       "RNTO a.mp3", "CWD /Rock", "PASV", "LIST"}));
        EXPECT_EQ(prompter->Questions,
                  QStringList{QStringLiteral("\"a.mp3\" exists. Replace it?")});
        // Even when the rename is refused the list is reloaded, and the listing sent back names
        // a.mp3.
        EXPECT_EQ(SongNames(rock), QStringList{QStringLiteral("a.mp3")});
        EXPECT_EQ(progress->Events.last(), QStringLiteral("end 1"));
        if (c.uploaded) {
            EXPECT_TRUE(prompter->Errors.isEmpty());
        } else {
            ASSERT_EQ(prompter->Errors.size(), 1);
            EXPECT_TRUE(prompter->Errors[0].startsWith(MsgUploadFailed +
                                                       QStringLiteral("\r\n\"a.mp3\": 553")));
            // The box names the hidden part file, where the new song was left.
            EXPECT_TRUE(prompter->Errors[0].contains(QStringLiteral("\".a.mp3.part\"")));
        }
    }
}

// Operations on the worker: questions are answered on the GUI thread, results come back there,
// and stopping during an open question does not wait for the answer.
TEST_F(PlayListModel, WorkerCarriesQuestionsAndResultsToTheGuiThread) {
    // The test drives the event loop itself through App(), so results and questions sent to the
    // GUI thread get delivered.
    QCoreApplication& app = App();
    QDir(root.path()).mkdir(QStringLiteral("Pop"));
    auto gate = std::make_shared<TGuiCallGate>();
    const Qt::HANDLE gui = QThread::currentThreadId();
    // Records whether every Confirm ran on the thread that started the test, while still answering
    // from the queue.
    struct TThreadCheck : TScriptedPrompter {
        bool Confirm(const QString& text) override {
            OnGui = OnGui && QThread::currentThreadId() == Gui;
            return TScriptedPrompter::Confirm(text);
        }
        Qt::HANDLE Gui{};
        bool OnGui = true;
    };
    auto guiPrompter = std::make_shared<TThreadCheck>();
    guiPrompter->Gui = gui;
    guiPrompter->Answers = {true};
    // The model runs on the worker thread, but its prompter and progress are wrapped through the
    // gate so their calls happen on the GUI thread.
    TPlayListServer ws(settings.path(), MakeGuiPrompter(guiPrompter, gate),
                       MakeGuiProgress(progress, gate));
    QObject context;
    bool deleted = false, finished = false;
    {
        TFtpWorker worker(ws, gate);
        auto refreshed = std::make_shared<TPlayListRefresh>();
        // The first function runs on the worker; the second receives its result through context on
        // the GUI thread. The test then pumps events for up to 60 s until that second function has
        // run.
        worker.Run<bool>(
            &context,
            [&ws, refreshed] {
                *refreshed = ws.RefreshPlayLists(QString());
                return refreshed->Ok && ws.DeletePlayList(*refreshed->Lists.at(0));
            },
            [&](bool ok) {
                EXPECT_EQ(QThread::currentThreadId(), gui);
                deleted = ok;
                finished = true;
            });
        QElapsedTimer t;
        t.start();
        while (!finished && t.elapsed() < 60000) app.processEvents(QEventLoop::AllEvents, 50);
        ASSERT_TRUE(finished);
        EXPECT_TRUE(deleted);
        EXPECT_TRUE(guiPrompter->OnGui);
        EXPECT_TRUE(ServerLists().isEmpty());

        // A question nobody answers: Stop returns anyway and the operation sees "No".
        std::atomic<bool> answer{true};
        // Nothing processes events from here on, so the delete question posted to the GUI thread
        // is never answered.
        worker.Post([&] { answer = ws.DeletePlayList(*refreshed->Lists.at(0)); });
        while (!worker.Busy()) std::this_thread::yield();
        // The pause gives the operation time to reach its open question before Stop is called.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        worker.Stop();
        EXPECT_FALSE(answer.load());
        EXPECT_FALSE(worker.Busy());
    }
    // The abandoned question is never put to the user once its operation has stopped.
    app.processEvents();
    // Events processed after Stop must not show the abandoned question, so only the first
    // MsgDeleteList was ever asked.
    EXPECT_EQ(guiPrompter->Questions, QStringList{MsgDeleteList});
}
