// File and directory commands of the engine, driven in-process over loopback sockets, with the
// owner's events: refusals, mappings, security-context brackets and checksum notices.

#include "engine/ftpserver.h"
#include "test_files.h"
#include "tests/engine/engine_test_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using testsupport::WriteFile;

using enginetest::App;

// A control connection that has read its greeting.
struct Client : enginetest::TestClient {
    explicit Client(quint16 port) : TestClient(port, true) {}
};

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        ASSERT_TRUE(root.isValid());
        top = QDir(root.path()).canonicalPath() + "/";
        home = top + "home/";
        ASSERT_TRUE(QDir().mkpath(home + "sub"));
        ASSERT_TRUE(WriteFile(home + "a.txt", "x"));
        server.Addr = QStringLiteral("127.0.0.1");
        server.Port = QStringLiteral("0");
        server.Options.Include(ftpsHidePhysicalPath);
        server.OnAuthenticate = [this](TFtpServer*, TFtpCtrlSocket* c, const QString& user,
                                       const QString& pass, bool& ok) {
            ok = ok && user == QLatin1String("test") && pass == QLatin1String("test");
            if (ok) c->SetHomeDir(home);
        };
    }
    void TearDown() override {
        server.Stop();
        server.DisconnectAll();
        App().processEvents();
    }
    std::unique_ptr<Client> Login() {
        server.Start();
        auto c = std::make_unique<Client>(server.ListeningPort());
        c->Login();
        return c;
    }

    QTemporaryDir root;
    QString top, home;
    TFtpServer server;
};

// Every access to the disk lies between the two security-context events; a change that makes a
// checksum stale tells the owner with an empty sum.
TEST_F(FilesTest, SecurityContextsAndChecksumNotices) {
    int depth = 0, entered = 0;
    bool unbalanced = false;
    server.OnEnterSecurityContext = [&](TFtpServer*, TFtpCtrlSocket*) {
        unbalanced |= depth != 0;
        ++depth;
        ++entered;
    };
    server.OnLeaveSecurityContext = [&](TFtpServer*, TFtpCtrlSocket*) {
        unbalanced |= depth != 1;
        --depth;
    };
    struct Notice {
        QString path, sum, from;
        int cmdType;
    };
    std::vector<Notice> notices;
    server.OnMd5Calculated = [&](TFtpServer*, TFtpCtrlSocket* c, const QString& path,
                                 const QString& sum) {
        notices.push_back({path, sum, c->FromFileName, c->CurCmdType});
    };
    auto c = Login();
    const struct {
        const char* cmd;
        const char* reply;
        bool touchesDisk;
    } cases[] = {
        {"PWD", "257 \"/\" is current directory.", false},
        {"CWD sub", "250 CWD command successful. \"/sub\" is current directory.", true},
        {"CDUP", "250 CWD command successful. \"/\" is current directory.", true},
        {"SIZE a.txt", "213 1", true},
        {"MFMT 20240101000000 a.txt", "213 Date/time changed OK", true},
        {"MDTM a.txt", "213 20240101000000.000", true},
        {"RNFR a.txt", "350 File exists, ready for destination name.", true},
        {"RNTO b.txt", "250 File '/a.txt' renamed to '/b.txt'.", true},
        {"DELE b.txt", "250 File '/b.txt' deleted.", true},
        {"MKD d", "257 '/d': directory created.", true},
        {"RMD d", "250 '/d': directory removed.", true},
        {"DELE", "501 Syntax error in parameter.", false},
        {"ALLO 1", nullptr, false},
    };
    for (const auto& tc : cases) {
        const int before = entered;
        const QString got = c->Cmd(tc.cmd);
        if (tc.reply) {
            EXPECT_EQ(got, tc.reply) << tc.cmd;
        }
        EXPECT_EQ(entered > before, tc.touchesDisk) << tc.cmd;
        EXPECT_EQ(depth, 0) << tc.cmd;
    }
    EXPECT_FALSE(unbalanced);
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0].path, home + "a.txt");
    EXPECT_EQ(notices[0].cmdType, 36);
    // At the rename's notice the owner finds the old name in FromFileName.
    EXPECT_EQ(notices[1].path, home + "b.txt");
    EXPECT_EQ(notices[1].from, home + "a.txt");
    EXPECT_EQ(notices[1].cmdType, 17);
    EXPECT_EQ(notices[2].path, home + "b.txt");
    EXPECT_EQ(notices[2].cmdType, 13);
    for (const auto& n : notices) EXPECT_TRUE(n.sum.isEmpty());

    // A failing guarded step still leaves the context it entered.
    server.OnLeaveSecurityContext = [&](TFtpServer*, TFtpCtrlSocket*) { --depth; };
    server.OnEnterSecurityContext = [&](TFtpServer*, TFtpCtrlSocket*) { ++depth; };
    server.OnBuildFilePath = [](TFtpServer*, TFtpCtrlSocket*, const QString&, const QString& name,
                                QString&) {
        if (name.isEmpty()) throw platform::Exception(QStringLiteral("mapping failed"));
    };
    EXPECT_EQ(c->Cmd("CWD sub"), "501 CWD failed. mapping failed");
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(c->Cmd("PWD"), "257 \"/\" is current directory.");
}

// Refusals by the owner: a cleared Allowed flag gives the command's own reply, an exception the
// owner's text; nothing changes on disk and the directory stays.
TEST_F(FilesTest, OwnerRefusals) {
    ASSERT_TRUE(QDir().mkpath(home + "gone"));
    auto c = Login();
    auto deny = [](TFtpServer*, TFtpCtrlSocket*, QString&, bool& allowed) { allowed = false; };
    auto raise = [](TFtpServer*, TFtpCtrlSocket*, QString&, bool&) {
        throw platform::Exception(QStringLiteral("No right here"));
    };
    auto denyDir = [](TFtpServer*, TFtpCtrlSocket*, const QString&, bool& allowed) {
        allowed = false;
    };
    auto raiseDir = [](TFtpServer*, TFtpCtrlSocket*, const QString&, bool&) {
        throw platform::Exception(QStringLiteral("Quota exceeded"));
    };
    const struct {
        std::function<void()> arm;
        const char* cmd;
        const char* reply;
    } cases[] = {
        {[&] { server.OnValidateDele = deny; }, "DELE a.txt", "550 Cannot delete."},
        {[&] { server.OnValidateDele = raise; }, "DELE a.txt", "501 No right here"},
        {[&] { server.OnValidateSize = deny; }, "SIZE a.txt", "501 Permission Denied"},
        {[&] { server.OnValidateRnFr = deny; }, "RNFR a.txt", "500 Cannot RNFR."},
        {[&] { server.OnValidateRnFr = raise; }, "RNFR a.txt", "501 No right here"},
        {[&] { server.OnValidateRnTo = deny; }, "RNTO b.txt", "500 Cannot RNTO."},
        {[&] { server.OnValidateRmd = deny; }, "RMD gone", "500 Cannot remove directory."},
        {[&] { server.OnValidateMfmt = deny; }, "MFMT 20240101000000 a.txt",
         "501 Permission Denied"},
        {[&] { server.OnMakeDirectory = denyDir; }, "MKD new",
         "550 '/new': can't create directory."},
        {[&] { server.OnMakeDirectory = raiseDir; }, "MKD new",
         "550 'Quota exceeded': can't create directory."},
        {[&] { server.OnChangeDirectory = denyDir; }, "CWD sub", "501 CWD failed. No permission"},
        {[&] { server.OnChangeDirectory = raiseDir; }, "CDUP", "501 CWD failed. Quota exceeded"},
    };
    for (const auto& tc : cases) {
        tc.arm();
        EXPECT_EQ(c->Cmd(tc.cmd), tc.reply) << tc.cmd;
        EXPECT_EQ(c->Cmd("PWD"), "257 \"/\" is current directory.") << tc.cmd;
    }
    EXPECT_TRUE(QFile::exists(home + "a.txt"));
    EXPECT_FALSE(QFile::exists(home + "b.txt"));
    EXPECT_TRUE(QDir(home + "gone").exists());
    EXPECT_FALSE(QDir(home + "new").exists());

    // The event sees the path before an empty argument is refused: the current directory.
    QString seen;
    server.OnValidateDele = [&](TFtpServer*, TFtpCtrlSocket*, QString& path, bool&) {
        seen = path;
    };
    EXPECT_EQ(c->Cmd("DELE"), "501 Syntax error in parameter.");
    EXPECT_EQ(seen, home);
}

// The owner's path mapping may lead outside the home directory; then it decides alone.
TEST_F(FilesTest, OwnerMappingReachesOtherFolders) {
    const QString other = top + "other/";
    ASSERT_TRUE(QDir().mkpath(other));
    ASSERT_TRUE(WriteFile(other + "v.txt", "virtual"));
    server.OnBuildFilePath = [&](TFtpServer*, TFtpCtrlSocket*, const QString& dir,
                                 const QString& name, QString& out) {
        if (name == QLatin1String("?")) {
            if (dir.startsWith(other)) out = dir; // granted
        } else if (name.startsWith(QLatin1String("virt/"))) {
            out = other + name.mid(5);
        }
    };
    auto c = Login();
    EXPECT_EQ(c->Cmd("SIZE virt/v.txt"), "213 7");
    EXPECT_EQ(c->Cmd("RNFR virt/v.txt"), "350 File exists, ready for destination name.");
    EXPECT_EQ(c->Cmd("RNTO virt/w.txt"),
              QStringLiteral("250 File '%1v.txt' renamed to '%1w.txt'.").arg(other));
    EXPECT_EQ(c->Cmd("DELE virt/w.txt"), QStringLiteral("250 File '%1w.txt' deleted.").arg(other));
    EXPECT_FALSE(QFile::exists(other + "w.txt"));
    // Without the mapping the same folder stays out of reach.
    EXPECT_EQ(c->Cmd("MKD ../other/x"), "550 '/../other/x': can't create directory.");
}

// Replies name a path in one of the owner's further roots by the root's name; neither the home
// nor such a root is ever removed, empty or not; a time read the owner refuses while building its
// path is answered as a refusal.
TEST_F(FilesTest, RootsShownByNameAndNeverRemoved) {
    const QString other = top + "other/";
    const QString empty = top + "empty/";
    ASSERT_TRUE(QDir().mkpath(other));
    ASSERT_TRUE(QDir().mkpath(empty));
    ASSERT_TRUE(WriteFile(other + "v.txt", "virtual"));
    server.OnAuthenticate = [this, other, empty](TFtpServer*, TFtpCtrlSocket* c,
                                                 const QString& user, const QString& pass,
                                                 bool& ok) {
        ok = ok && user == QLatin1String("test") && pass == QLatin1String("test");
        if (!ok) return;
        c->SetHomeDir(home);
        c->Paths.SetRoots(QStringList{other, empty}, QStringList{"/virt", "/void"});
    };
    server.OnBuildFilePath = [&](TFtpServer*, TFtpCtrlSocket*, const QString&, const QString& name,
                                 QString& out) {
        if (name.startsWith(QLatin1String("virt/"))) out = other + name.mid(5);
        if (name.startsWith(QLatin1String("void/"))) out = empty + name.mid(5);
        if (name.startsWith(QLatin1String("secret")))
            throw platform::Exception(QStringLiteral("Permission denied"));
    };
    auto c = Login();
    const struct {
        const char* line;
        const char* reply;
    } cases[] = {
        {"RNFR virt/v.txt", "350 File exists, ready for destination name."},
        {"RNTO virt/w.txt", "250 File '/virt/v.txt' renamed to '/virt/w.txt'."},
        {"MKD virt/nd", "257 '/virt/nd': directory created."},
        {"RMD virt/nd", "250 '/virt/nd': directory removed."},
        {"DELE virt/w.txt", "250 File '/virt/w.txt' deleted."},
        {"RMD void/", "550 '/void': can't remove directory."},
        {"RMD virt/", "550 '/virt': can't remove directory."},
        {"MDTM secret.txt", "501 Permission Denied"},
        {"MFMT 20200101000000 secret.txt", "501 Permission Denied"},
    };
    for (const auto& tc : cases) EXPECT_EQ(c->Cmd(tc.line), tc.reply) << tc.line;
    EXPECT_TRUE(QDir(empty).exists());
    EXPECT_TRUE(QDir(other).exists());
    // The home, emptied, stays too.
    ASSERT_TRUE(QFile::remove(home + "a.txt"));
    ASSERT_TRUE(QDir(home).rmdir("sub"));
    EXPECT_EQ(c->Cmd("RMD /"), "550 '/': can't remove directory.");
    EXPECT_TRUE(QDir(home).exists());
}

// Every command that names a path refuses one outside the home directory with its own text and
// leaves what lies there alone.
TEST_F(FilesTest, EveryPathCommandKeepsToTheHome) {
    ASSERT_TRUE(WriteFile(top + "outside.txt", "kept"));
    ASSERT_TRUE(QDir().mkpath(top + "outdir"));
    auto c = Login();
    const struct {
        const char* line;
        const char* reply;
    } cases[] = {
        {"DELE ../outside.txt", "550 Cannot delete."},
        {"SIZE ../outside.txt", "501 Permission Denied"},
        {"RNFR ../outside.txt", "500 Cannot RNFR."},
        {"RNTO ../moved.txt", "500 Cannot RNTO."},
        {"MKD ../newdir", "550 '/../newdir': can't create directory."},
        {"RMD ../outdir", "500 Cannot remove directory."},
        {"MDTM ../outside.txt", "501 Permission Denied"},
        {"MFMT 20200101000000 ../outside.txt", "501 Permission Denied"},
        {"MLST ../outside.txt", "550 Access denied"},
        {"XMD5 ../outside.txt", "500 Cannot RETR."},
        {"XCRC ../outside.txt", "500 Cannot RETR."},
        {"RETR ../outside.txt", "500 Cannot RETR."},
        {"STOR ../outside.txt", "501 Permission Denied"},
        {"APPE ../outside.txt", "500 Cannot APPE."},
    };
    for (const auto& tc : cases) EXPECT_EQ(c->Cmd(tc.line), tc.reply) << tc.line;
    QFile kept(top + "outside.txt");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "kept");
    EXPECT_TRUE(QDir(top + "outdir").exists());
    EXPECT_FALSE(QDir(top + "newdir").exists());
    EXPECT_FALSE(QFile::exists(top + "moved.txt"));
}

// A ".." behind a symbolic link counts as inside only when both the text and the link it
// follows stay inside the home directory.
TEST_F(FilesTest, HomeTestWithDotDotBehindLinks) {
    ASSERT_TRUE(QDir().mkpath(top + "outside/deep"));
    ASSERT_TRUE(QDir().mkpath(home + "sub/inner"));
    ASSERT_TRUE(QFile::link(top + "outside/deep", home + "out"));
    ASSERT_TRUE(QFile::link(home + "sub/inner", home + "in"));
    TFtpCtrlSocket s;
    s.SetHomeDir(home);
    s.SetOptions(TFtpOptions{}.With(ftpCdupHome));
    const struct {
        const char* path;
        bool inside;
    } cases[] = {
        {"sub/../a.txt", true},     {"in/../a.txt", true},          {"in/../../a.txt", false},
        {"out/../x", false},        {"out/../../home/a.txt", true}, {"out/..", false},
        {"sub/../out/../x", false}, {"missing/../a.txt", true},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(server.CheckInHomeDir(&s, home + tc.path, false), tc.inside) << tc.path;
}

TEST_F(FilesTest, DirectoryCheckOptions) {
    auto c = Login();
    // The home directory is always a valid target, even when it has gone from the disk.
    ASSERT_TRUE(QDir(home).removeRecursively());
    EXPECT_EQ(c->Cmd("CWD sub"), "550 CWD Failed to change directory to /sub");
    EXPECT_EQ(c->Cmd("CWD /"), "250 CWD command successful. \"/\" is current directory.");
    // Without the check, CWD goes to a directory that does not exist.
    server.Options.Exclude(ftpsCwdCheck);
    auto d = std::make_unique<Client>(server.ListeningPort());
    d->Login();
    EXPECT_EQ(d->Cmd("CWD nowhere"),
              "250 CWD command successful. \"/nowhere\" is current directory.");
    EXPECT_EQ(d->Cmd("XPWD"), "257 \"/nowhere\" is current directory.");
}

TEST_F(FilesTest, CommandTypesAlloAndComb) {
    std::vector<std::pair<QString, int>> types;
    server.OnAnswerToClient = [&](TFtpServer*, TFtpCtrlSocket* c, QString& answer) {
        types.emplace_back(answer, c->CurCmdType);
    };
    QString comb;
    server.OnCombine = [&](TFtpServer*, TFtpCtrlSocket*, QString& params, QString& answer) {
        comb = params;
        answer = QStringLiteral("250 Combined");
    };
    auto c = Login();
    const struct {
        const char* cmd;
        int type;
    } cases[] = {{"CWD sub", 3}, {"XPWD", 4},    {"PWD", 5},     {"DELE x", 13},
                 {"SIZE x", 14}, {"RNFR x", 16}, {"RNTO y", 17}, {"MKD d", 18},
                 {"XMKD e", 18}, {"RMD d", 19},  {"XRMD e", 19}, {"CDUP", 23},
                 {"MDTM x", 28}, {"MFMT x", 36}, {"ALLO 1", 40}, {"COMB a b", 50}};
    for (const auto& tc : cases) {
        types.clear();
        c->Cmd(tc.cmd);
        ASSERT_EQ(types.size(), 1u) << tc.cmd;
        EXPECT_EQ(types[0].second, tc.type) << tc.cmd;
    }
    EXPECT_EQ(comb, "a b");
    server.OnValidateAllo = [](TFtpServer*, TFtpCtrlSocket*, QString& params, QString& answer) {
        if (params == QLatin1String("5")) answer = QStringLiteral("200 Plenty.");
    };
    EXPECT_EQ(c->Cmd("ALLO 5"), "200 Plenty.");
    EXPECT_EQ(c->Cmd("ALLO 0"), "501 Invalid size parameter.");
}

TEST(ParsingHelpers, ReadSignedIntAndCharacterTests) {
    const struct {
        const char* text;
        int value;
    } cases[] = {{"", 0},
                 {"60", 60},
                 {"+60", 60},
                 {"-60", -60},
                 {"  -0300", -300},
                 {"+-5", 5},
                 {"-+5", -5},
                 {"--7x", -7},
                 {"abc", 0},
                 {"\t5", 0},
                 {"12ab34", 12},
                 {"+", 0},
                 {"99999999999", 2147483647},
                 {"-99999999999", -2147483647 - 1}};
    for (const auto& tc : cases) EXPECT_EQ(ReadSignedInt(tc.text), tc.value) << tc.text;
    EXPECT_TRUE(IsBlankChar(QLatin1Char(' ')));
    EXPECT_TRUE(IsBlankChar(QLatin1Char('\t')));
    EXPECT_FALSE(IsBlankChar(QLatin1Char('\n')));
    EXPECT_TRUE(IsDigitChar(QLatin1Char('0')));
    EXPECT_TRUE(IsDigitChar(QLatin1Char('9')));
    EXPECT_FALSE(IsDigitChar(QChar(0x0663))); // an Arabic-Indic digit is no decimal digit here
    EXPECT_FALSE(IsDigitChar(QLatin1Char('a')));
}

} // namespace
