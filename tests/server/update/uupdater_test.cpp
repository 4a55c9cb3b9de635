// Update runs against a fake update server on 127.0.0.1: failures of every step, the change
// notes, the confirmation, and the signature check before a harmless test script is started.

#include "components/Zeph_files.h"
#include "server/update/uupdater.h"
#include "server/usettings.h"
#include "update_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

using updatetest::FakeUpdateServer;
using updatetest::WaitFor;

// QCoreApplication needs argc and argv to stay valid for as long as it lives, so they are kept at
// namespace scope. App() makes one application for all the tests, on the first SetUp.
int argc = 1;
char arg0[] = "server_update";
char* argv[] = {arg0, nullptr};
QCoreApplication& App() {
    static QCoreApplication app(argc, argv);
    return app;
}

// Records everything the updater shows. Inform and Ask call their callbacks straight away, so a
// run goes on without any dialog, and `answer` is the reply every Ask gets.
struct FakeView : TUpdateView {
    QStringList lines;
    QString caption;
    int64_t position = -1, maximum = -1;
    QStringList informed, asked;
    bool answer = true;

    void ClearLog() override { lines.clear(); }
    void AddLogLine(const QString& line) override { lines << line; }
    void SetCaption(const QString& c) override { caption = c; }
    void SetProgress(int64_t p, int64_t m) override {
        position = p;
        maximum = m;
    }
    void Inform(const QString& text, std::function<void()> closed) override {
        informed << text;
        closed();
    }
    void Ask(const QString& text, std::function<void(bool)> answered) override {
        asked << text;
        answered(answer);
    }
    // The log's texts without their time prefix.
    QStringList Texts() const {
        QStringList out;
        for (const QString& l : lines) out << l.mid(l.indexOf(QStringLiteral("> ")) + 2);
        return out;
    }
};

// Large enough to come in many pieces, some with the server's close.
const QByteArray Script =
    "#!/bin/sh\necho ran > \"$0.ran\"\nexit 0\n# " + QByteArray(1536 * 1024, 'x') + "\n";

// Builds a file answer as a status line, a size line and then the raw bytes: "hello\n" gives
// "YES\r\n6\r\nhello\n".
QByteArray FileAnswer(const QByteArray& data) {
    return "YES\r\n" + QByteArray::number(data.size()) + "\r\n" + data;
}

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        ASSERT_TRUE(dir.isValid());
        // The runtime folder gets owner-only rights, the form Qt expects of a runtime directory,
        // before the settings are set up.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.filePath("run")));
        QDir().mkpath(dir.filePath("run"));
        QFile::setPermissions(dir.filePath("run"), QFileDevice::ReadOwner |
                                                       QFileDevice::WriteOwner |
                                                       QFileDevice::ExeOwner);
        // Ends in "/" because the tests join file names to it by plain concatenation, as in data +
        // "OstrelInstall.exe".
        data = dir.filePath("data") + "/";
        QDir().mkpath(data);
        SettingsInit();
        SetMainPath(data);
        // The settings trust the public key of the key pair made in the test. The signature is
        // made for build 7, the build that Answer offers, so the default run verifies.
        SetKey(key.PublicBase64());
        notes = "Build 7\r\n- faster listings\r\n";
        sig = key.SignInstaller(Script, 7);
    }
    // Restores the default settings, so that the host, port, cap and key set by one test do not
    // carry into the next.
    void TearDown() override { SetDefaultSettings(); }

    void SetKey(const QString& k) {
        std::lock_guard<std::recursive_mutex> g(Settings.lock);
        Settings.updatepublickey = k;
    }
    // The default cap of 4 << 20 is 4,194,304 bytes, which is above the 1.5 MiB script and the
    // notes.
    void SetServer(const QString& host, int port, int cap = 4 << 20) {
        std::lock_guard<std::recursive_mutex> g(Settings.lock);
        Settings.updatehost = host;
        Settings.updateport = port;
        Settings.updatemaxsize = cap;
    }

    // The usual server: build 7, notes, the script as installer and its signature; a test
    // changes one answer through `answers`.
    QByteArray Answer(const QByteArray& command, const QByteArray& arg) {
        // Keys have the "COMMAND argument" form that FakeUpdateServer records, so a test overrides
        // one request by writing into `answers`.
        const QString key = QString::fromUtf8(command + ' ' + arg);
        if (answers.contains(key)) return answers.value(key);
        if (command == "GETBUILD") return "YES\r\n7\r\n";
        if (arg == "OstrelInstall.txt") return FileAnswer(notes);
        if (arg == "OstrelInstall.exe") return FileAnswer(Script);
        if (arg == "OstrelInstall.exe.sig") return FileAnswer(sig);
        // Any other request gets a file-not-found status.
        return "FNF\r\n";
    }

    void Make(const FakeUpdateServer& server) {
        SetServer(QStringLiteral("127.0.0.1"), server.Port());
        MakeUpdater();
    }
    void MakeUpdater() {
        updater = std::make_unique<TUpdater>(view);
        // The running build is 5, below the 7 offered, so the default run finds an update.
        updater->fbuild = 5;
        auto real = updater->startProgram;
        // The wrapper records the path and then calls the real starter, so the script actually
        // runs and leaves its ".ran" file behind.
        updater->startProgram = [this, real](const QString& p) {
            startedWith = p;
            return real(p);
        };
        // Replacing quitProgram records the quit instead of ending the test process.
        updater->quitProgram = [this] { quitCalled = true; };
    }

    // Runs the window's update (with download) to its end.
    void RunFull() {
        bool finished = false;
        // The callback is set before FormActivate, so the end of a run that finishes early is not
        // missed. WaitFor then polls the flag.
        updater->onRunFinished = [&] { finished = true; };
        updater->FormActivate();
        ASSERT_TRUE(WaitFor([&] { return finished; }));
        EXPECT_FALSE(updater->CheckingUpdates());
    }

    QStringList DataFiles() const {
        // Hidden is included so that any leftover file counts, even one whose name starts with a
        // dot.
        return QDir(data).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;
    QString data;
    updatetest::KeyPair key;
    QByteArray notes, sig;
    QMap<QString, QByteArray> answers;
    FakeView view;
    std::unique_ptr<TUpdater> updater;
    QString startedWith;
    bool quitCalled = false;
};

TEST_F(UpdaterTest, WithoutAHostTheCheckFailsToConnectAndEnds) {
    SetServer(QString(), 4995);
    MakeUpdater();
    RunFull();
    EXPECT_EQ(view.Texts(), (QStringList{"Checking updates on :4995..", "Failed to connect.",
                                         "Failed to retrieve build number."}));
    // After a failed check the bar stays at 0.
    EXPECT_EQ(view.position, 0) << "the bar is not set to its end after a failed check";
}

TEST_F(UpdaterTest, APortOutsideTheRangeFailsToConnectInsteadOfReachingAnother) {
    FakeUpdateServer server([this](auto& c, auto& a) { return Answer(c, a); });
    // None of these ports may reach the server. Taken modulo 65536, the first two would both
    // become the server's own port, and no request may arrive.
    for (const int port : {int(server.Port()) + 65536, int(server.Port()) - 65536, 0}) {
        SCOPED_TRACE(port);
        SetServer(QStringLiteral("127.0.0.1"), port);
        MakeUpdater();
        RunFull();
        // The first line is skipped because its text holds the port.
        EXPECT_EQ(view.Texts().mid(1),
                  (QStringList{"Failed to connect.", "Failed to retrieve build number."}));
    }
    EXPECT_TRUE(server.requests.isEmpty());
}

TEST_F(UpdaterTest, BuildRequestRefusedOrEqualBuildDownloadsNothing) {
    FakeUpdateServer server([this](auto& c, auto& a) { return Answer(c, a); });
    Make(server);
    answers["GETBUILD OstrelInstall.exe"] = "FNF\r\n";
    RunFull();
    EXPECT_EQ(view.Texts().mid(1),
              (QStringList{"File was not found on server", "Failed to retrieve build number."}));
    EXPECT_EQ(server.lastHeader, "OstrelUpdate");

    answers["GETBUILD OstrelInstall.exe"] = "YES\r\n5\r\n";
    RunFull();
    EXPECT_EQ(view.Texts().mid(1), QStringList{"No update available (b5)."});
    // With no update, the bar is set to its end.
    EXPECT_EQ(view.position, 100);
    EXPECT_EQ(server.requests,
              (QStringList{"GETBUILD OstrelInstall.exe", "GETBUILD OstrelInstall.exe"}));
    EXPECT_TRUE(DataFiles().isEmpty());
}

TEST_F(UpdaterTest, TheCheckAtStartReportsANewerBuildAndNeverDownloads) {
    FakeUpdateServer server([this](auto& c, auto& a) { return Answer(c, a); });
    Make(server);
    int result = -1;
    // `result` stays at -1 until the callback runs, then holds 1 or 0. This check asks only for
    // the build, so nothing else is requested or written.
    updater->UpdateAvailable([&](bool available) { result = available; });
    ASSERT_TRUE(WaitFor([&] { return result != -1; }));
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(view.Texts().contains("Update available (b7)."));
    EXPECT_EQ(server.requests, QStringList{"GETBUILD OstrelInstall.exe"});
    EXPECT_TRUE(DataFiles().isEmpty());
}

TEST_F(UpdaterTest, AFailedDownloadLeavesNothingBehindAndAsksNothing) {
    struct Case {
        const char* what;
        QByteArray answer;
        QStringList lines; // expected after the change notes
    };
    // Each case replaces only the installer's answer. The cap is 1000 bytes, so the short notes
    // still come through. "short read" promises 100 bytes, sends 40 and closes, and "closed before
    // status" closes without a byte.
    const QList<Case> cases = {
        {"ERR size",
         "YES\r\nERR\r\n",
         {"Failed to read OstrelInstall.exe filesize", "Failed to download update."}},
        {"short read",
         "YES\r\n100\r\n" + QByteArray(40, 'x'),
         {"Downloading OstrelInstall.exe..", "Error downloading OstrelInstall.exe",
          "Failed to download update."}},
        {"oversized",
         "YES\r\n5000\r\n" + QByteArray(5000, 'x'),
         {"Refused to download OstrelInstall.exe: size 5000 is above the limit 1000",
          "Failed to download update."}},
        {"size not digits",
         "YES\r\n12abc\r\n",
         {"Refused to download OstrelInstall.exe: size line is not a number",
          "Failed to download update."}},
        {"file not found",
         "FNF\r\n",
         {"File was not found on server", "Failed to download OstrelInstall.exe",
          "Failed to download update."}},
        {"closed before status",
         "",
         {"Unknown response from server", "Failed to download OstrelInstall.exe",
          "Failed to download update."}},
    };
    FakeUpdateServer server([this](auto& c, auto& a) { return Answer(c, a); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answers["GETFILE OstrelInstall.exe"] = c.answer;
        SetServer(QStringLiteral("127.0.0.1"), server.Port(), 1000);
        MakeUpdater();
        RunFull();
        const QStringList texts = view.Texts();
        // Only the lines after the notes are compared, because the earlier lines hold the port.
        const qsizetype at = texts.indexOf("Change notes downloaded.");
        ASSERT_GE(at, 0) << texts.join('\n').toStdString();
        EXPECT_EQ(texts.mid(at + 1), c.lines) << texts.join('\n').toStdString();
        // Whatever part of the installer arrived must be gone after the failure.
        EXPECT_TRUE(DataFiles().isEmpty()) << DataFiles().join(' ').toStdString();
        EXPECT_TRUE(view.asked.isEmpty());
        EXPECT_EQ(view.position, 100);
        EXPECT_TRUE(startedWith.isEmpty());
    }
}

// Each case slows one answer so that one limit ends the run. Installer bytes at one every 40 ms
// come to 25 B/s, far below 1024 B/s. A status line dripped at one byte every 200 ms needs a
// second for "YES\r\n", beyond 600 ms. In the size-line case, six bytes, "YES\r\n" and one digit,
// come at once, and the rest of the size line takes over 600 ms.
TEST_F(UpdaterTest, AServerThatDripsItsAnswerIsLetGoAndLeavesNothingBehind) {
    // The lines of an answer have 600 ms, a file's bytes must come at 1 KB/s over any 600 ms.
    struct Case {
        const char* what;
        QByteArray command; // the request whose answer drips
        int atOnce;         // bytes of it sent at once
        int dripMs;         // then one byte each time
        QStringList lines;  // expected at the end of the log
        bool notesFirst;    // the change notes came before
    };
    const QList<Case> cases = {
        {"installer bytes",
         "GETFILE",
         4096,
         40,
         {"Downloading OstrelInstall.exe..", "Error downloading OstrelInstall.exe",
          "Failed to download update."},
         true},
        {"status line",
         "GETBUILD",
         0,
         200,
         {"Unknown response from server", "Failed to retrieve build number."},
         false},
        {"size line",
         "GETFILE",
         6,
         200,
         {"Failed to read OstrelInstall.exe filesize", "Failed to download update."},
         true},
    };
    FakeUpdateServer server([this](auto& c, auto& a) { return Answer(c, a); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.dripMs = c.dripMs;
        // `c` is captured by reference and stays valid only for its own iteration. The server is
        // reused, so each case sets dripAfter again.
        server.dripAfter = [&c](const QByteArray& command, const QByteArray& arg) {
            return command == c.command && arg == "OstrelInstall.exe" ? c.atOnce : -1;
        };
        Make(server);
        updater->replyTimeoutMs = 600;
        updater->rateWindowMs = 600;
        updater->minDownloadRate = 1024;
        RunFull();
        const QStringList texts = view.Texts();
        EXPECT_EQ(texts.mid(texts.size() - c.lines.size()), c.lines)
            << texts.join('\n').toStdString();
        EXPECT_EQ(texts.contains("Change notes downloaded."), c.notesFirst);
        EXPECT_TRUE(DataFiles().isEmpty()) << DataFiles().join(' ').toStdString();
        EXPECT_TRUE(view.asked.isEmpty());
        EXPECT_TRUE(startedWith.isEmpty());
    }
}

TEST_F(UpdaterTest, AServerKeepingToTheLowestRateCannotHoldARunLongerThanItsLimit) {
    FakeUpdateServer server([this](auto& c, auto& a) { return Answer(c, a); });
    // The installer comes at 20 bytes a second, above the lowest rate: 1.5 MB would take days.
    server.dripMs = 50;
    server.dripAfter = [](const QByteArray& command, const QByteArray& arg) {
        return command == "GETFILE" && arg == "OstrelInstall.exe" ? 4096 : -1;
    };
    Make(server);
    updater->minDownloadRate = 10;
    updater->rateWindowMs = 1000;
    updater->runLimitMs = 3000;
    RunFull();
    const QStringList texts = view.Texts();
    EXPECT_EQ(texts.mid(texts.size() - 2),
              (QStringList{"Error downloading OstrelInstall.exe", "Failed to download update."}))
        << texts.join('\n').toStdString();
    EXPECT_TRUE(DataFiles().isEmpty());
    EXPECT_TRUE(startedWith.isEmpty());
    // The next run has a whole limit of its own.
    server.dripAfter = nullptr;
    view.answer = false;
    RunFull();
    EXPECT_EQ(view.asked, QStringList{"Run OstrelInstall.exe now?"});
}

TEST_F(UpdaterTest, ANegativeSizeLimitRefusesDownloadsInsteadOfLiftingTheLimit) {
    FakeUpdateServer server([this](auto& c, auto& a) { return Answer(c, a); });
    // A cap of -1 is treated as a limit of 0, so the script's size is refused.
    SetServer(QStringLiteral("127.0.0.1"), server.Port(), -1);
    MakeUpdater();
    RunFull();
    EXPECT_TRUE(view.Texts().contains("Refused to download OstrelInstall.exe: size " +
                                      QString::number(Script.size()) + " is above the limit 0"))
        << view.Texts().join('\n').toStdString();
    EXPECT_TRUE(view.asked.isEmpty());
    EXPECT_TRUE(DataFiles().isEmpty());
}

// The whole path is checked: the notes are shown, the question is asked, the installer is started
// and the program is told to quit. Afterwards the signature file and the temporary notes are gone,
// and the four requests came in this order.
TEST_F(UpdaterTest, ASignedInstallerIsStartedAfterConfirmationAndTheProgramEnds) {
    FakeUpdateServer server([this](auto& c, auto& a) { return Answer(c, a); });
    Make(server);
    RunFull();
    EXPECT_EQ(view.informed, QStringList{"Build 7\r\n- faster listings\r\n"});
    EXPECT_EQ(view.asked, QStringList{"Run OstrelInstall.exe now?"});
    const QStringList texts = view.Texts();
    EXPECT_TRUE(texts.contains("Change notes downloaded."));
    EXPECT_TRUE(texts.contains("Update Downloaded."));
    EXPECT_EQ(startedWith, data + "OstrelInstall.exe");
    EXPECT_TRUE(quitCalled);
    // The script runs as a separate process, so its ".ran" file is waited for rather than checked
    // at once.
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(data + "OstrelInstall.exe.ran"); }))
        << "the installer script ran";
    EXPECT_FALSE(QFile::exists(data + "OstrelInstall.exe.sig"));
    EXPECT_TRUE(QDir(updater->ftempfolder).entryList({"OstrelInstall.txt"}).isEmpty());
    EXPECT_EQ(server.requests,
              (QStringList{"GETBUILD OstrelInstall.exe", "GETFILE OstrelInstall.txt",
                           "GETFILE OstrelInstall.exe", "GETFILE OstrelInstall.exe.sig"}));
}

TEST_F(UpdaterTest, AnInstallerWhoseSignatureFailsIsNeverStarted) {
    updatetest::KeyPair other;
    struct Case {
        const char* what;
        std::function<void()> arrange;
        QString line;
    };
    // Each case changes one thing from the usual server. Building the signature for build 4 shows
    // that the signature binds the build number as well as the bytes.
    const QList<Case> cases = {
        {"signed by another key", [&] { sig = other.SignInstaller(Script, 7); },
         "Update not started: the signature does not match."},
        {"signature of other bytes", [&] { sig = key.SignInstaller(Script + "x", 7); },
         "Update not started: the signature does not match."},
        {"an older signed installer offered as the newer build",
         [&] { sig = key.SignInstaller(Script, 4); },
         "Update not started: the signature does not match."},
        {"signed as another file", [&] { sig = key.SignInstaller(Script, 7, "Other.exe"); },
         "Update not started: the signature does not match."},
        {"no signature on the server",
         [&] { answers["GETFILE OstrelInstall.exe.sig"] = "FNF\r\n"; },
         "Update not started: its signature could not be downloaded."},
        {"no key set", [&] { SetKey(QString()); },
         "Update not started: no update signing key is set."},
    };
    FakeUpdateServer server([this](auto& c, auto& a) { return Answer(c, a); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        Make(server);
        RunFull();
        EXPECT_EQ(view.Texts().last(), c.line) << view.Texts().join('\n').toStdString();
        EXPECT_TRUE(startedWith.isEmpty());
        EXPECT_FALSE(quitCalled);
        // The installer stays downloaded, but it is not started.
        EXPECT_EQ(DataFiles(), QStringList{"OstrelInstall.exe"}) << "the installer stays";
        QFile::remove(data + "OstrelInstall.exe");
        // The signature, the key and the answers are restored so that the next case changes only
        // its own thing.
        sig = key.SignInstaller(Script, 7);
        SetKey(key.PublicBase64());
        answers.clear();
    }
}

TEST_F(UpdaterTest, NoToRunNowKeepsTheInstallerAndASingleLineNoteIsNotShown) {
    // Notes of a single line are not shown. The only message is the saved folder, and there the
    // words and the path are joined by "\r".
    notes = "just one line\r\n";
    FakeUpdateServer server([this](auto& c, auto& a) { return Answer(c, a); });
    Make(server);
    view.answer = false;
    RunFull();
    EXPECT_FALSE(view.Texts().contains("Change notes downloaded."));
    EXPECT_EQ(view.asked, QStringList{"Run OstrelInstall.exe now?"});
    const QString folder = QFileInfo(data + "OstrelInstall.exe").absolutePath();
    EXPECT_EQ(view.Texts().last(), "Update saved to " + folder);
    EXPECT_EQ(view.informed, QStringList{"Update saved to\r" + folder});
    EXPECT_EQ(DataFiles(), QStringList{"OstrelInstall.exe"});
    EXPECT_TRUE(startedWith.isEmpty());
    EXPECT_FALSE(quitCalled);
    EXPECT_EQ(view.position, 100);
}

TEST_F(UpdaterTest, ChangeNotesOfManyLinesAreCutWithALineThatSaysSo) {
    // 20,000 short lines fit under the notes' size cap but not into a message box.
    notes = "Build 7\r\n";
    // That makes 20,000 lines in all. The shown notes must stay within 100 lines, the last of
    // which gives the count left out. informed then holds the notes and the saved-folder message.
    for (int i = 1; i < 20000; ++i) notes += "-\r\n";
    FakeUpdateServer server([this](auto& c, auto& a) { return Answer(c, a); });
    Make(server);
    view.answer = false;
    RunFull();
    ASSERT_EQ(view.informed.size(), 2);
    const QStringList lines = view.informed[0].split("\r\n", Qt::SkipEmptyParts);
    EXPECT_LE(lines.size(), 100);
    EXPECT_EQ(lines.first(), "Build 7");
    EXPECT_TRUE(lines.last().endsWith(" more lines not shown)")) << lines.last().toStdString();
}

TEST_F(UpdaterTest, ChangeNotesOfLongLinesAreCutByCharactersWithALineThatSaysSo) {
    struct Case {
        const char* what;
        int lines;  // after "Build 7"
        int length; // characters of each
        bool linesCut;
    };
    // 59 × 1,000 is 59,000 characters and 300 × 200 is 60,000. As the test expects, both end with
    // the characters line followed by the lines line, while the single 65,000-character line gives
    // only the characters line.
    const Case cases[] = {
        {"one line of 65,000 characters", 1, 65000, false},
        {"59 lines of 1,000 characters", 59, 1000, true},
        {"300 lines of 200 characters", 300, 200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        notes = "Build 7\r\n";
        for (int i = 0; i < c.lines; ++i) notes += QByteArray(c.length, 'x') + "\r\n";
        // A new server for each case. Answer reads `notes` through `this`, so each case's notes
        // are served, and the installer of the previous case is removed first.
        FakeUpdateServer server([this](auto& conn, auto& a) { return Answer(conn, a); });
        Make(server);
        view.informed.clear();
        QFile::remove(data + "OstrelInstall.exe");
        view.answer = false;
        RunFull();
        ASSERT_EQ(view.informed.size(), 2);
        const QString shown = view.informed[0];
        EXPECT_LE(shown.size(), 6200);
        EXPECT_TRUE(shown.startsWith("Build 7\r\nxxx"));
        const QStringList lines = shown.split("\r\n", Qt::SkipEmptyParts);
        // When lines are cut the characters line is second from last, otherwise it is last.
        const QString chars = lines.value(lines.size() - (c.linesCut ? 2 : 1));
        EXPECT_TRUE(chars.startsWith('(') && chars.endsWith(" more characters not shown)"))
            << chars.toStdString();
        EXPECT_EQ(lines.last().endsWith(" more lines not shown)"), c.linesCut);
    }
}

TEST_F(UpdaterTest, OversizedChangeNotesAreRefusedAndTheUpdateGoesOn) {
    // Well below the download cap, far above what a message box of notes should hold.
    notes.clear();
    while (notes.size() < 2 << 20) notes += "- another change\r\n";
    FakeUpdateServer server([this](auto& c, auto& a) { return Answer(c, a); });
    Make(server);
    view.answer = false;
    RunFull();
    EXPECT_TRUE(view.informed.size() == 1 && view.informed[0].startsWith("Update saved to"))
        << "the notes are not shown";
    const QStringList texts = view.Texts();
    EXPECT_FALSE(texts.contains("Change notes downloaded."));
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& t) {
        return t.startsWith("Refused to download OstrelInstall.txt: size ");
    })) << texts.join('\n').toStdString();
    EXPECT_EQ(view.asked, QStringList{"Run OstrelInstall.exe now?"});
    // No temporary notes file may be left, whatever its name around "OstrelInstall.txt".
    EXPECT_TRUE(QDir(updater->ftempfolder).entryList({"*OstrelInstall.txt*"}).isEmpty());
}

TEST_F(UpdaterTest, FileListAndTheRefreshOfOneFileByDate) {
    // The count says 4, so the empty line is the fourth name and d.txt is never read. b.bin does
    // not match "*.txt", and c.TXT does, regardless of case, giving a.txt and c.TXT. The trailing
    // ";" adds no third request.
    answers["GETLIST *.txt"] = "YES\r\n4\r\na.txt\r\nb.bin\r\nc.TXT\r\n\r\nd.txt\r\n";
    answers["GETLIST *.bin"] = "ERR\r\n";
    // The file is refreshed when the server's date differs, and the date is then set on the local
    // copy, as checked below.
    answers["GETDATE tools/readme.txt"] = "YES\r\n45000\r\n";
    answers["GETFILE tools/readme.txt"] = FileAnswer("hello\n");
    FakeUpdateServer server([this](auto& c, auto& a) { return Answer(c, a); });
    Make(server);

    QStringList list;
    int ok = -1;
    updater->RetrieveList("*.txt;*.bin;", false, QLatin1Char(';'), [&](bool r, QStringList l) {
        ok = r;
        list = l;
    });
    ASSERT_TRUE(WaitFor([&] { return ok != -1; }));
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(list, (QStringList{"a.txt", "c.TXT"}));
    EXPECT_EQ(view.Texts(),
              (QStringList{"File list request sent (*.txt).", "List of files received (2).",
                           "File list request sent (*.bin).", "Error occured while checking update",
                           "Failed to retrieve files listing."}));

    const QString target = dir.filePath("tools");
    int updated = -1;
    updater->UpdateIndividualFile("tools/readme.txt", target, true, [&](bool r) { updated = r; });
    ASSERT_TRUE(WaitFor([&] { return updated != -1; }));
    EXPECT_EQ(updated, 1) << view.Texts().join('\n').toStdString();
    EXPECT_EQ(view.Texts().first(), "Checking updates for tools/readme.txt..");
    EXPECT_EQ(view.Texts().last(), "Update downloaded to " + target + ".");
    EXPECT_EQ(int(GetFileDateTime(target + "/readme.txt")), 45000);

    // The same date a second time downloads nothing, and the callback gets false.
    updated = -1;
    updater->UpdateIndividualFile("tools/readme.txt", target, true, [&](bool r) { updated = r; });
    ASSERT_TRUE(WaitFor([&] { return updated != -1; }));
    EXPECT_EQ(updated, 0);
    EXPECT_EQ(view.Texts().last(), "No updates available.");
}

} // namespace
