// Client paths at the moment of use: the operations beneath a root (with openat2 and with the
// name-by-name walk of kernels that lack it) and a session's paths in its roots. Links that stay
// inside work; "..", absolute and relative links out, links into /proc and names that become
// links between two calls never lead outside.

#include "engine/ftppaths.h"
#include "engine/ftpserver.h"
#include "platform/stream.h"
#include "test_files.h"
#include "test_needs.h"
#include "tests/engine/engine_test_client.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

using enginetest::App;

QByteArray ReadAll(int fd) {
    QByteArray out;
    char buf[256];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, n);
    return out;
}

void Link(const QString& target, const QString& at) {
    ASSERT_EQ(::symlink(target.toUtf8().constData(), at.toUtf8().constData()), 0)
        << at.toStdString();
}

// top/home (the root) and top/outside, with links of every kind in the home:
//   a.txt, sub/b.txt                      plain entries
//   in-abs -> top/home/sub, in-rel -> sub  links that stay inside
//   loop -> ../home/sub                   out of the root by its text and back in
//   out-abs -> top/outside, out-rel -> ../outside, secret-link -> top/outside/secret.txt
//   proc-root -> /proc/self/root/top/outside, proc-fd -> /proc/self/fd/N (N: outside, open)
//   proc-rel -> ../../.. (to /)/proc/self/cwd
//   dangling-out -> top/outside/new.txt, dangling-in -> sub/new-in.txt
class BeneathTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        SetOpenat2Enabled(GetParam());
        ASSERT_TRUE(tmp.isValid());
        top = QDir(tmp.path()).canonicalPath() + "/";
        home = top + "home/";
        outside = top + "outside/";
        ASSERT_TRUE(QDir().mkpath(home + "sub"));
        ASSERT_TRUE(QDir().mkpath(outside));
        ASSERT_TRUE(WriteFile(home + "a.txt", "inside"));
        ASSERT_TRUE(WriteFile(home + "sub/b.txt", "sub"));
        ASSERT_TRUE(WriteFile(outside + "secret.txt", "secret"));
        outsideFd = ::open(outside.toUtf8().constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(outsideFd, 0);
        Link(home + "sub", home + "in-abs");
        Link("sub", home + "in-rel");
        Link("../home/sub", home + "loop");
        Link(outside, home + "out-abs");
        Link("../outside", home + "out-rel");
        Link(outside + "secret.txt", home + "secret-link");
        Link("/proc/self/root" + outside, home + "proc-root");
        Link("/proc/self/fd/" + QString::number(outsideFd), home + "proc-fd");
        Link(QString("../").repeated(int(home.count('/'))) + "proc/self/cwd", home + "proc-rel");
        Link(outside + "new.txt", home + "dangling-out");
        Link("sub/new-in.txt", home + "dangling-in");
        root = OpenRoot(home);
        ASSERT_TRUE(root.Dir);
    }
    void TearDown() override {
        ::close(outsideFd);
        SetOpenat2Enabled(true);
    }
    TPathAt At(const char* rel) const { return TPathAt{root, QByteArray(rel)}; }
    // What is outside: its names and the secret's bytes.
    QString Outside() const {
        return QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(',') + ":" +
               ReadFile(outside + "secret.txt");
    }

    QTemporaryDir tmp;
    QString top, home, outside;
    int outsideFd = -1;
    TRootRef root;
};

TEST_P(BeneathTest, ReadsStayInside) {
    const struct {
        const char* rel;
        const char* content; // nullptr: refused as leading out of the root
    } cases[] = {
        {"a.txt", "inside"},
        {"sub/b.txt", "sub"},
        {"sub/../a.txt", "inside"},
        {"in-abs/b.txt", "sub"},
        {"in-rel/b.txt", "sub"},
        {"in-abs/../a.txt", "inside"},
        {"loop/b.txt", "sub"},
        {"../outside/secret.txt", nullptr},
        {"sub/../../outside/secret.txt", nullptr},
        {"out-abs/secret.txt", nullptr},
        {"out-rel/secret.txt", nullptr},
        {"secret-link", nullptr},
        {"proc-root/secret.txt", nullptr},
        {"proc-fd/secret.txt", nullptr},
        {"proc-rel/outside/secret.txt", nullptr},
    };
    for (const auto& tc : cases) {
        const TFd fd(OpenAt(At(tc.rel), O_RDONLY));
        const int err = errno;
        if (tc.content) {
            ASSERT_TRUE(fd.Valid()) << tc.rel << ": " << strerror(err);
            EXPECT_EQ(ReadAll(fd.Get()), tc.content) << tc.rel;
        } else {
            EXPECT_FALSE(fd.Valid()) << tc.rel;
            EXPECT_TRUE(LeftRoot(err)) << tc.rel << ": " << strerror(err);
        }
        struct stat st {};
        EXPECT_EQ(StatAt(At(tc.rel), st), tc.content != nullptr) << tc.rel;
    }
    // The entry itself, not where it leads, when the last link is not followed.
    struct stat st {};
    ASSERT_TRUE(StatAt(At("secret-link"), st, false));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // The root itself.
    ASSERT_TRUE(StatAt(At(""), st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_P(BeneathTest, ChangesStayInside) {
    const QString before = Outside();
    // Creating through a link: only where it stays inside.
    EXPECT_EQ(TFd(OpenAt(At("dangling-out"), O_WRONLY | O_CREAT, 0644)).Valid(), false);
    EXPECT_EQ(TFd(OpenAt(At("out-abs/new.txt"), O_WRONLY | O_CREAT, 0644)).Valid(), false);
    EXPECT_EQ(TFd(OpenAt(At("secret-link"), O_WRONLY | O_TRUNC)).Valid(), false);
    EXPECT_TRUE(TFd(OpenAt(At("dangling-in"), O_WRONLY | O_CREAT, 0644)).Valid());
    EXPECT_TRUE(QFile::exists(home + "sub/new-in.txt"));
    // An exclusive creation never follows a link, wherever it leads.
    errno = 0;
    EXPECT_FALSE(TFd(OpenAt(At("dangling-in"), O_WRONLY | O_CREAT | O_EXCL, 0644)).Valid());
    EXPECT_EQ(errno, EEXIST);

    const struct {
        const char* what;
        std::function<bool()> op;
        bool done;
    } cases[] = {
        {"mkdir through a link out", [&] { return MakeDirAt(At("out-abs/made")); }, false},
        {"mkdir through a proc link", [&] { return MakeDirAt(At("proc-fd/made")); }, false},
        {"mkdir inside", [&] { return MakeDirAt(At("in-abs/made")); }, true},
        {"unlink through a link out", [&] { return RemoveAt(At("out-rel/secret.txt"), false); },
         false},
        {"unlink a link out (the link)", [&] { return RemoveAt(At("secret-link"), false); }, true},
        {"rmdir through a link out", [&] { return RemoveAt(At("loop/../../outside"), true); },
         false},
        {"move out of a link out", [&] { return MoveAt(At("out-abs/secret.txt"), At("got.txt")); },
         false},
        {"move into a link out", [&] { return MoveAt(At("a.txt"), At("out-abs/a.txt")); }, false},
        {"move onto an entry", [&] { return MoveAt(At("a.txt"), At("sub/b.txt")); }, false},
        {"move inside", [&] { return MoveAt(At("a.txt"), At("in-rel/moved.txt")); }, true},
        {"the root itself", [&] { return RemoveAt(At(""), true); }, false},
    };
    for (const auto& tc : cases) EXPECT_EQ(tc.op(), tc.done) << tc.what;
    EXPECT_TRUE(QDir(home + "sub/made").exists());
    EXPECT_EQ(ReadFile(home + "sub/moved.txt"), "inside");
    EXPECT_EQ(ReadFile(home + "sub/b.txt"), "sub");
    EXPECT_FALSE(QFileInfo::exists(home + "got.txt"));
    EXPECT_EQ(Outside(), before);
}

// A folder that becomes a link between two uses is judged anew at each; what was opened before
// stays on the folder it opened.
TEST_P(BeneathTest, NameThatBecomesALink) {
    ASSERT_TRUE(QDir().mkpath(home + "sw"));
    ASSERT_TRUE(WriteFile(home + "sw/secret.txt", "inside"));
    TFd parent;
    QByteArray leaf;
    ASSERT_TRUE(OpenParentAt(At("sw/made"), parent, leaf));
    EXPECT_EQ(leaf, "made");
    ASSERT_TRUE(QDir().rename(home + "sw", home + "sw-moved"));
    Link(outside, home + "sw");
    struct stat st {};
    EXPECT_FALSE(StatAt(At("sw/secret.txt"), st));
    EXPECT_TRUE(LeftRoot(errno));
    EXPECT_FALSE(TFd(OpenAt(At("sw/secret.txt"), O_RDONLY)).Valid());
    EXPECT_FALSE(MakeDirAt(At("sw/made")));
    // The folder reached before the swap is the one that was judged.
    EXPECT_EQ(::mkdirat(parent.Get(), leaf.constData(), 0777), 0);
    EXPECT_TRUE(QDir(home + "sw-moved/made").exists());
    EXPECT_FALSE(QFileInfo::exists(outside + "made"));
}

// A thread swaps a folder and a link to outside while the same name is read over and over: a
// read either finds the folder's own file or is refused.
TEST_P(BeneathTest, RacingSwapper) {
    ASSERT_TRUE(QDir().mkpath(home + "race"));
    ASSERT_TRUE(WriteFile(home + "race/secret.txt", "inside"));
    Link(outside, home + "race-out");
    const QByteArray race = (home + "race").toUtf8(), out = (home + "race-out").toUtf8(),
                     keep = (home + "race-keep").toUtf8();
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop) {
            ::rename(race.constData(), keep.constData());
            ::rename(out.constData(), race.constData());
            ::rename(race.constData(), out.constData());
            ::rename(keep.constData(), race.constData());
        }
    });
    int read = 0;
    for (int i = 0; i < 3000; ++i) {
        const TFd fd(OpenAt(At("race/secret.txt"), O_RDONLY));
        if (!fd.Valid()) continue;
        ++read;
        ASSERT_EQ(ReadAll(fd.Get()), "inside");
    }
    stop = true;
    swapper.join();
    EXPECT_GT(read, 0);
}

// The root's descriptor stays on the folder it opened, wherever that folder is moved; another
// folder put in its place is not reached through it.
TEST_P(BeneathTest, RootMovedAway) {
    ASSERT_TRUE(QDir().rename(home, top + "home-moved"));
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_TRUE(WriteFile(home + "a.txt", "impostor"));
    const TFd fd(OpenAt(At("a.txt"), O_RDONLY));
    ASSERT_TRUE(fd.Valid());
    EXPECT_EQ(ReadAll(fd.Get()), "inside");
}

INSTANTIATE_TEST_SUITE_P(Kernel, BeneathTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "openat2" : "walk"; });

// A root inside /proc: its magic links are never followed.
TEST(BeneathProc, MagicLinksRefused) {
    for (const bool openat2 : {true, false}) {
        SetOpenat2Enabled(openat2);
        const TRootRef proc = OpenRoot(QStringLiteral("/proc/self"));
        ASSERT_TRUE(proc.Dir);
        for (const char* rel : {"cwd/.", "root/etc/hostname", "exe"}) {
            const TFd fd(OpenAt(TPathAt{proc, rel}, O_RDONLY));
            const int err = errno;
            EXPECT_FALSE(fd.Valid()) << rel << (openat2 ? " openat2" : " walk");
            EXPECT_TRUE(LeftRoot(err)) << rel << ": " << strerror(err);
        }
    }
    SetOpenat2Enabled(true);
}

// A session's paths: which root they are used beneath, and what is refused.
class SessionPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        ASSERT_TRUE(tmp.isValid());
        top = QDir(tmp.path()).canonicalPath() + "/";
        home = top + "home/";
        virt = top + "virt/";
        ASSERT_TRUE(QDir().mkpath(home + "sub"));
        ASSERT_TRUE(QDir().mkpath(virt));
        ASSERT_TRUE(WriteFile(home + "a.txt", "home"));
        ASSERT_TRUE(WriteFile(virt + "v.txt", "virtual"));
        ASSERT_TRUE(WriteFile(top + "other.txt", "other"));
        s.SetHomeDir(home);
        s.Paths.SetRoots(QStringList{virt});
        s.SetOptions(TFtpOptions{}.With(ftpCdupHome));
    }
    QByteArray Read(const QString& path) {
        const TFd fd = server.OpenClientPath(&s, path, O_RDONLY);
        return fd.Valid() ? ReadAll(fd.Get()) : QByteArray("errno ") + QByteArray::number(errno);
    }

    QTemporaryDir tmp;
    QString top, home, virt;
    TFtpServer server;
    TFtpCtrlSocket s;
};

TEST_F(SessionPathsTest, RootsOfASession) {
    EXPECT_EQ(Read(home + "a.txt"), "home");
    EXPECT_EQ(Read(home + "sub/../a.txt"), "home");
    EXPECT_EQ(Read(virt + "v.txt"), "virtual");
    EXPECT_EQ(Read(top + "other.txt"), "errno " + QByteArray::number(EACCES));
    EXPECT_EQ(Read(home + "../other.txt"), "errno " + QByteArray::number(EACCES));
    // A root that does not exist holds nothing.
    s.Paths.SetRoots(QStringList{top + "gone/"});
    EXPECT_EQ(Read(top + "gone/x"), "errno " + QByteArray::number(ENOENT));
    // The owner that takes a path on itself answers for it.
    server.OnBuildFilePath = [&](TFtpServer*, TFtpCtrlSocket*, const QString& dir,
                                 const QString& name, QString& out) {
        if (name == QLatin1String("?") && dir == top + "other.txt") out = dir;
    };
    EXPECT_EQ(Read(top + "other.txt"), "other");
    server.OnBuildFilePath = nullptr;
    // Without the home test nothing confines the session.
    s.SetOptions(TFtpOptions{});
    EXPECT_EQ(Read(top + "other.txt"), "other");
}

// The home swapped after the session pinned it: paths are still used in the folder that was
// pinned, never in the one now at its name.
TEST_F(SessionPathsTest, PinnedHomeSwapped) {
    EXPECT_EQ(Read(home + "a.txt"), "home");
    ASSERT_TRUE(QDir().rename(home, top + "home-moved"));
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_TRUE(WriteFile(home + "a.txt", "impostor"));
    EXPECT_EQ(Read(home + "a.txt"), "home");
    EXPECT_TRUE(server.MakeClientDir(&s, home + "made"));
    EXPECT_TRUE(QDir(top + "home-moved/made").exists());
    // The home test still refuses the swapped home for the commands' replies.
    EXPECT_FALSE(server.CheckInHomeDir(&s, home + "a.txt", false));
}

TEST_F(SessionPathsTest, FilesOpenedAsStreams) {
    // A FIFO would hold the caller at its open: it is refused at once.
    ASSERT_EQ(::mkfifo((home + "fifo").toUtf8().constData(), 0644), 0);
    for (const unsigned mode : {platform::fmOpenRead, platform::fmCreate}) {
        try {
            server.OpenClientFile(&s, home + "fifo", mode);
            ADD_FAILURE() << "opened a FIFO";
        } catch (const platform::EStreamError& e) {
            EXPECT_TRUE(e.Message().contains(QLatin1String("not a regular file")) ||
                        e.Message().contains(QLatin1String("No such device")))
                << e.Message().toStdString();
        }
    }
    // A path that leads out is refused as such, without the file system's wording.
    Link(top, home + "up");
    try {
        server.OpenClientFile(&s, home + "up/other.txt", platform::fmOpenRead);
        ADD_FAILURE() << "opened outside";
    } catch (const platform::EStreamError& e) {
        EXPECT_TRUE(e.Message().endsWith(QLatin1String("Permission denied")))
            << e.Message().toStdString();
    }
    // Creating empties a file, as a stream of that mode does.
    ASSERT_TRUE(WriteFile(home + "full.txt", "0123456789"));
    auto stream = server.OpenClientStream(&s, home + "full.txt", platform::fmCreate);
    stream->WriteBuffer("ab", 2);
    stream.reset();
    EXPECT_EQ(ReadFile(home + "full.txt"), "ab");
    EXPECT_EQ(ReadFile(top + "other.txt"), "other");
}

// home/ (a.txt, sub/, in -> sub, out -> outside, dangling -> missing), virt/ (v.txt),
// outside/ (secret.txt).
class ConfineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        root = QDir(tmp.path()).canonicalPath() + QLatin1Char('/');
        for (const char* d : {"home/sub", "virt", "outside"}) QDir().mkpath(root + d);
        for (const char* f : {"home/a.txt", "virt/v.txt", "outside/secret.txt"}) Touch(root + f);
        Link(root + "home/sub", root + "home/in");
        Link(root + "outside", root + "home/out");
        Link(root + "outside/secret.txt", root + "home/secret-link");
        Link(root + "missing", root + "home/dangling");
        Link(root + "outside", root + "virt/out");
    }
    static void Touch(const QString& p) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    static void Link(const QString& target, const QString& name) {
        ASSERT_EQ(::symlink(target.toUtf8().constData(), name.toUtf8().constData()), 0);
    }
    // The resolver's answer for a session with these roots, asked afresh as the owner asks.
    static QString ConfinePath(const QString& path, const QString& home, const QStringList& roots) {
        TPathResolver paths;
        paths.SetHome(home);
        paths.SetRoots(roots);
        return paths.Confine(path);
    }
    QString Confine(const QString& rel) {
        return ConfinePath(root + rel, root + "home/", {root + "virt/"});
    }
    QTemporaryDir tmp;
    QString root;
};

TEST_F(ConfineTest, InsideRootsAllowed) {
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"home/a.txt", "home/a.txt"},
        {"home/", "home/"},
        {"home", "home"},
        {"home/sub", "home/sub"},
        {"home/sub/new.txt", "home/sub/new.txt"},
        {"home/new/deeper/x", "home/new/deeper/x"},
        {"home/new.txt", "home/new.txt"},
        {"home/sub/../a.txt", "home/a.txt"},
        {"home/in/x", "home/sub/x"},
        {"virt/v.txt", "virt/v.txt"},
        {"virt/*.*", "virt/*.*"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Confine(QString::fromUtf8(c.path)), root + QString::fromUtf8(c.expected))
            << c.path;
}

TEST_F(ConfineTest, OutsideRootsRefused) {
    for (const char* p :
         {"outside/secret.txt", "home/../outside/secret.txt", "home/out/secret.txt", "home/out",
          "home/secret-link", "virt/out/secret.txt", "home/../../../../etc/passwd",
          "virt/../outside/secret.txt",
          // a link out that leads nowhere, as one that leads somewhere: the
          // answer tells nothing of what exists outside
          "home/dangling", "home/dangling/x", "home/dangling/x/y", "home/out/missing/x"})
        EXPECT_TRUE(Confine(QString::fromUtf8(p)).isEmpty()) << p;
    EXPECT_TRUE(ConfinePath(QStringLiteral("relative/a.txt"), root + "home/", {}).isEmpty());
    // Without an existing home and roots nothing is reachable.
    EXPECT_TRUE(ConfinePath(root + "home/a.txt", root + "nohome/", {}).isEmpty());
}

// The home folder as it is at the time of the check decides, not as it was at the login.
TEST_F(ConfineTest, HomeChangedAfterTheLogin) {
    const QString home = root + "home/";
    ASSERT_TRUE(QDir().rename(root + "home", root + "home-old"));
    // Gone: nothing inside it is reachable.
    for (const char* p : {"home/a.txt", "home/", "home", "home/new.txt", "home/sub/x"})
        EXPECT_TRUE(Confine(QString::fromUtf8(p)).isEmpty()) << p;
    // A file in its place.
    Touch(root + "home");
    EXPECT_TRUE(Confine(QStringLiteral("home/x")).isEmpty());
    ASSERT_TRUE(QFile::remove(root + "home"));
    // A link in its place: the home is where the link leads now.
    Link(root + "outside", root + "home");
    EXPECT_EQ(Confine(QStringLiteral("home/secret.txt")), root + "outside/secret.txt");
    EXPECT_EQ(ConfinePath(root + "outside/new.txt", home, {}), root + "outside/new.txt");
    EXPECT_TRUE(ConfinePath(root + "home-old/a.txt", home, {}).isEmpty());
}

// The session's resolver, one path at a time: whether the home test takes it, where the owner's
// question says it leads, beneath which root it is used (of roots inside one another, the
// innermost) and what that use reads, and how a reply shows it. Roots: the home, a virtual root
// shown as "/music", and a further root nested in the home shown as "/shared".
TEST(PathResolver, OneAnswerPerPath) {
    App();
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString top = QDir(tmp.path()).canonicalPath() + "/";
    for (const char* d : {"home/sub", "home/pub", "media", "outside"})
        ASSERT_TRUE(QDir().mkpath(top + d));
    ASSERT_TRUE(WriteFile(top + "home/a.txt", "a"));
    ASSERT_TRUE(WriteFile(top + "home/sub/b.txt", "b"));
    ASSERT_TRUE(WriteFile(top + "home/pub/p.txt", "p"));
    ASSERT_TRUE(WriteFile(top + "media/v.txt", "v"));
    ASSERT_TRUE(WriteFile(top + "outside/secret.txt", "secret"));
    Link(top + "home/sub", top + "home/in");
    Link(top + "outside", top + "home/out");
    Link("../outside/secret.txt", top + "media/secret-link");

    TFtpServer server;
    TFtpCtrlSocket s;
    s.SetHomeDir(top + "home");
    s.Paths.SetRoots(QStringList{top + "media/", top + "home/pub/"},
                     QStringList{"/music", "/shared"});
    s.SetOptions(TFtpOptions{}.With(ftpCdupHome).With(ftpHidePhysicalPath));
    const QString noRoot = QStringLiteral("(none)");
    const struct {
        const char* path;    // below top
        bool inside;         // the home test
        const char* confine; // the owner's answer below top ("" for refused)
        const char* root;    // the root it is used beneath, below top ("(none)": in no root)
        const char* read;    // what the use reads ("" for a refusal that LeftRoot tells)
        const char* shown;   // the path a reply shows ("": the physical path, in no root)
    } cases[] = {
        {"home/a.txt", true, "home/a.txt", "home/", "a", "/a.txt"},
        {"home/sub/../a.txt", true, "home/a.txt", "home/", "a", "/a.txt"},
        {"media/v.txt", true, "media/v.txt", "media/", "v", "/music/v.txt"},
        {"home/pub/p.txt", true, "home/pub/p.txt", "home/pub/", "p", "/pub/p.txt"},
        {"home/in/b.txt", true, "home/sub/b.txt", "home/", "b", "/in/b.txt"},
        {"home/out/secret.txt", false, "", "home/", "", "/out/secret.txt"},
        {"media/secret-link", false, "", "media/", "", "/music/secret-link"},
        {"outside/secret.txt", false, "", "(none)", "", ""},
        {"media/../outside/secret.txt", false, "", "(none)", "", ""},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.path);
        const QString path = top + QString::fromUtf8(tc.path);
        EXPECT_EQ(s.Paths.Inside(path, false), tc.inside);
        const QString confine = QString::fromUtf8(tc.confine);
        s.Paths.NewCommand();
        EXPECT_EQ(s.Paths.Confine(path), confine.isEmpty() ? QString() : top + confine);
        TPathAt at;
        bool inNoRoot = false;
        const bool placed = s.Paths.At(path, at, inNoRoot);
        if (QString::fromUtf8(tc.root) == noRoot) {
            EXPECT_FALSE(placed);
            EXPECT_TRUE(inNoRoot);
        } else {
            ASSERT_TRUE(placed);
            EXPECT_EQ(QString::fromUtf8(at.Root.Physical) + "/", top + QString::fromUtf8(tc.root));
            const TFd fd(OpenAt(at, O_RDONLY));
            const int err = errno;
            if (*tc.read)
                EXPECT_EQ(fd.Valid() ? ReadAll(fd.Get()) : QByteArray(), tc.read);
            else
                EXPECT_TRUE(!fd.Valid() && LeftRoot(err)) << strerror(err);
        }
        const QString shown = QString::fromUtf8(tc.shown);
        EXPECT_EQ(server.BuildDisplayPath(&s, ResolveDotSegments(path)),
                  shown.isEmpty() ? top + "outside/secret.txt" : shown);
    }
}

// Configured roots resolved by name, with folders and links of real other users: plain folders
// are entered whoever owns them; a link is followed only when its folder's owner placed it (a
// link of root's in a folder of root's; a user's link in that user's folder, leading only to that
// user's folders and links).
TEST(ResolveRootByName, FoldersAndLinksOfOtherUsers) {
    OSTREL_REQUIRE(::geteuid() == 0, "root: the owners are other real uids");
    constexpr uid_t A = 60001, B = 60002;
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString top = QDir(tmp.path()).canonicalPath();
    const auto own = [&](const QString& rel, uid_t uid) {
        ASSERT_EQ(::lchown((top + "/" + rel).toUtf8().constData(), uid, uid), 0)
            << rel.toStdString();
    };
    for (const char* d : {"u/own/deep", "u/rootmade", "u/bobs", "r", "rootonly"})
        ASSERT_TRUE(QDir().mkpath(top + "/" + d));
    ASSERT_TRUE(WriteFile(top + "/u/own/file", "f"));
    for (const char* d : {"u", "u/own", "u/own/deep", "u/own/file"}) own(d, A);
    own("u/bobs", B);
    const struct {
        const char* name;
        const char* target;
        uid_t owner;
    } links[] = {
        {"rl", "/u/own", 0},             // root's, in root's folder
        {"u/rootlink", "/rootonly", 0},  // root's, in A's folder: A may have moved it there
        {"u/mine", "own", A},            // A's, to A's own folder
        {"u/chain", "mine/deep", A},     // A's, through A's link
        {"u/mine-abs", "/u/own", A},     // A's, but from root's "/"
        {"u/up", "../r", A},             // A's, climbing to root's folder
        {"u/tobob", "bobs", A},          // A's, to B's folder
        {"u/torootlink", "rootlink", A}, // A's, to root's link in A's folder
        {"r/alink", "../u/own", A},      // A's, in root's folder
    };
    for (const auto& l : links) {
        const QString target = QString::fromUtf8(l.target);
        Link(target.startsWith('/') ? top + target : target, top + "/" + l.name);
        own(QString::fromUtf8(l.name), l.owner);
    }
    const struct {
        const char* folder;
        const char* physical; // "" when refused
        int err;
        const char* refusedLink;
    } cases[] = {
        {"/u/rootmade", "/u/rootmade", 0, ""},
        {"/u/bobs", "/u/bobs", 0, ""},
        {"/u/../r", "/r", 0, ""},
        {"/u/bobs/../own/deep", "/u/own/deep", 0, ""},
        {"/rl", "/u/own", 0, ""},
        {"/rl/deep", "/u/own/deep", 0, ""},
        {"/u/mine", "/u/own", 0, ""},
        {"/u/chain", "/u/own/deep", 0, ""},
        {"/u/rootlink", "", EPERM, "/u/rootlink"},
        {"/u/mine-abs", "", EPERM, "/u/mine-abs"},
        {"/u/up", "", EPERM, "/u/up"},
        {"/u/tobob", "", EPERM, "/u/tobob"},
        {"/u/torootlink", "", EPERM, "/u/torootlink"},
        {"/r/alink", "", EPERM, "/r/alink"},
        {"/u/own/file", "", ENOTDIR, ""},
        {"/u/missing", "", ENOENT, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        QByteArray physical, refused;
        errno = 0;
        const TFd fd(ResolveRootByName(top.toUtf8() + c.folder, physical, &refused));
        if (*c.physical) {
            ASSERT_TRUE(fd.Valid()) << strerror(errno);
            EXPECT_EQ(physical, top.toUtf8() + c.physical);
            struct stat a {
            }, b{};
            ASSERT_EQ(::fstat(fd.Get(), &a), 0);
            ASSERT_EQ(::stat(physical.constData(), &b), 0);
            EXPECT_TRUE(a.st_dev == b.st_dev && a.st_ino == b.st_ino);
        } else {
            EXPECT_FALSE(fd.Valid());
            EXPECT_EQ(errno, c.err) << strerror(errno);
            if (*c.refusedLink) {
                EXPECT_EQ(refused, top.toUtf8() + c.refusedLink);
            }
        }
    }
}

} // namespace
