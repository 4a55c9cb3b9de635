// The checksum events and the MODE Z work folder, driven in-process over loopback sockets.

#include "engine/ftpserver.h"
#include "tests/engine/engine_test_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

using enginetest::App;

// A control connection that has read its greeting.
struct Control : enginetest::TestClient {
    // The true argument makes the client wait for the server's greeting, so Cmd calls can follow
    // at once.
    explicit Control(quint16 port) : TestClient(port, true) {}
};

// Each test gets a served home folder that holds abc.txt, 5000 bytes of 'a'; handlers are set on
// server before Start, so they are in place for the first command.
class ChecksumEventTest : public enginetest::ServedHomeTest {
protected:
    void SetUp() override {
        ServedHomeTest::SetUp();
        if (HasFatalFailure()) return;
        QFile f(home + "abc.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(5000, 'a'));
    }
    // Tests call this after they set the server's options and handlers, and the listening port is
    // read only after Start.
    void Start() {
        server.Start();
        port = server.ListeningPort();
    }

    quint16 port = 0;
};

// Records what one "calculated" event told: the last path and sum, whether it ran on the
// application's thread, and how many times it fired.
struct Calculated {
    QString path, sum;
    bool onLoopThread = false;
    int count = 0;
};

TEST_F(ChecksumEventTest, OwnerSumsRefusalsAndReportedSums) {
    Calculated md5, crc;
    // Setting sum supplies the checksum so the server needs no file read, and clearing allowed
    // refuses the command; paths that match neither are summed by the server.
    server.OnCalculateMd5 = [&](TFtpServer*, TFtpCtrlSocket*, QString& path, QString& sum,
                                bool& allowed) {
        if (path.endsWith(QLatin1String("cached.bin"))) sum = QStringLiteral("0123456789abcdef");
        if (path.endsWith(QLatin1String("secret"))) allowed = false;
    };
    // The returned handler captures c by reference, so both Calculated objects must outlive every
    // command the server answers.
    auto record = [](Calculated& c) {
        return [&c](TFtpServer*, TFtpCtrlSocket*, const QString& path, const QString& sum) {
            c.path = path;
            c.sum = sum;
            // This is true only when the handler runs on the thread of the QCoreApplication, which
            // is where the event loop runs.
            c.onLoopThread = QThread::currentThread() == App().thread();
            ++c.count;
        };
    };
    server.OnMd5Calculated = record(md5);
    server.OnCrcCalculated = record(crc);
    server.MD5UseThreadFileSize = 4096; // abc.txt (5000 bytes) is summed on the worker
    Start();
    Control c(port);
    c.Login();

    // A sum the owner supplies is answered upper-cased; the file is not read, nothing reported.
    EXPECT_EQ(c.Cmd("XMD5 cached.bin"), QStringLiteral("250 0123456789ABCDEF"));
    EXPECT_EQ(c.Cmd("MD5 cached.bin"), QStringLiteral("251 \"cached.bin\" 0123456789ABCDEF"));
    EXPECT_EQ(md5.count, 0);
    // A refused path gets the generic refusal and fires no event.
    EXPECT_EQ(c.Cmd("XMD5 secret"), QStringLiteral("500 Cannot RETR."));
    EXPECT_EQ(md5.count, 0);

    // A missing file reports an empty sum.
    EXPECT_EQ(c.Cmd("MD5 gone.bin"), QStringLiteral("550 'gone.bin': no such file."));
    // The server still fires the event for a file it could not open, with the full path under home
    // and no sum.
    EXPECT_EQ(md5.count, 1);
    EXPECT_EQ(md5.path, home + "gone.bin");
    EXPECT_TRUE(md5.sum.isEmpty());

    // Sums made on the worker are reported on the event-loop thread.
    EXPECT_EQ(c.Cmd("XCRC abc.txt 4000"), QStringLiteral("250 7885BEEB"));
    EXPECT_EQ(crc.count, 1);
    EXPECT_EQ(crc.path, home + "abc.txt");
    EXPECT_EQ(crc.sum, QStringLiteral("7885BEEB"));
    EXPECT_TRUE(crc.onLoopThread);
    EXPECT_EQ(c.Cmd("XMD5 abc.txt"), QStringLiteral("250 7AAA7DEC709FA4FA82F3746ABFD80BDB"));
    EXPECT_EQ(md5.sum, QStringLiteral("7AAA7DEC709FA4FA82F3746ABFD80BDB"));
    EXPECT_TRUE(md5.onLoopThread);
}

// MODE Z is granted only with a work folder that is private to this user.
TEST_F(ChecksumEventTest, ModeZWantsAPrivateWorkFolder) {
    // MODE Z is only offered when this option is on; each check below sets ZlibWorkDir again and
    // sends MODE Z again.
    server.Options.Include(ftpsModeZCompress);
    QStringList shown;
    server.OnDisplay = [&](TFtpServer*, TFtpCtrlSocket*, const QString& msg) { shown << msg; };
    Start();
    Control c(port);
    c.Login();

    const QString elsewhere = home + "elsewhere";
    ASSERT_TRUE(QDir().mkdir(elsewhere));
    const QString link = home + "link";
    // The work folder is given as a symbolic link to a real folder, and the server must refuse it,
    // show an error naming the link, and reply 502.
    ASSERT_EQ(::symlink(elsewhere.toUtf8().constData(), link.toUtf8().constData()), 0);
    server.ZlibWorkDir = link + "/";
    EXPECT_EQ(c.Cmd("MODE Z"), QStringLiteral("502 MODE Z not supported"));
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown.last().startsWith("Error, working directory volume not available " + link))
        << shown.last().toStdString();

    // Only root can give a folder another owner with chown, so the foreign-owner case is tested
    // only when running as root.
    if (::geteuid() == 0) {
        const QString foreign = home + "foreign";
        ASSERT_TRUE(QDir().mkdir(foreign));
        ASSERT_EQ(::chown(foreign.toUtf8().constData(), 65534, 65534), 0);
        server.ZlibWorkDir = foreign + "/";
        EXPECT_EQ(c.Cmd("MODE Z"), QStringLiteral("502 MODE Z not supported"));
    }

    // An open folder of this user is closed to others and used; a missing one is made private.
    const QString open = home + "open";
    ASSERT_TRUE(QDir().mkdir(open));
    // The folder is opened to everyone first, and the server is expected to narrow it to 0700
    // rather than refuse it.
    ASSERT_EQ(::chmod(open.toUtf8().constData(), 0777), 0);
    server.ZlibWorkDir = open + "/";
    EXPECT_EQ(c.Cmd("MODE Z"), QStringLiteral("200 MODE Z Ok"));
    struct stat st {};
    ASSERT_EQ(::stat(open.toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Neither made nor made/work exists yet, so the server must create the missing levels and
    // leave the last one at mode 0700.
    server.ZlibWorkDir = home + "made/work/";
    EXPECT_EQ(c.Cmd("MODE Z"), QStringLiteral("200 MODE Z Ok"));
    ASSERT_EQ(::stat((home + "made/work").toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Downloads a file in MODE Z over a passive data connection; the reply and the bytes received.
std::pair<QString, QByteArray> RetrCompressed(Control& c, const QByteArray& name) {
    const QString pasv = c.Cmd("PASV");
    const quint16 port = enginetest::PasvPort(pasv);
    if (port == 0) return {pasv, {}};
    QTcpSocket data;
    data.connectToHost(QStringLiteral("127.0.0.1"), port);
    const QString opening = c.Cmd("RETR " + name);
    if (!opening.startsWith(QLatin1String("150 "))) return {opening, {}};
    const QByteArray bytes = enginetest::ReadToEnd(data);
    // The final reply is read only after the data connection has reached its end.
    return {c.Line(), bytes};
}

TEST_F(ChecksumEventTest, CompressedFilesOfTheOwnerAndOfTheEngine) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    server.Options.Include(ftpsModeZCompress);
    server.ZlibWorkDir = work.path() + "/";
    // qCompress puts a 4-byte length in front of the zlib stream, and mid(4) drops it.
    const QByteArray ready = qCompress(QByteArray("owner's copy")).mid(4); // zlib format
    int compressed = 0;
    QString workFile;
    // For cached.txt the owner hands over a ready compressed stream and sets done, so the engine
    // does not compress the file itself; for any other file the handler returns and leaves done
    // alone.
    server.OnUpCompressFile = [&](TFtpServer*, TFtpCtrlSocket* c, bool& done) {
        if (!c->FilePath.endsWith(QLatin1String("cached.txt"))) return;
        auto s = std::make_unique<platform::TMemoryStream>();
        s->WriteBuffer(ready.constData(), ready.size());
        s->SetPosition(0);
        c->DataConn.SetCompressedCopy(std::move(s), false);
        done = true;
    };
    // This fires only when the engine compressed a file into its work folder, so it stays at zero
    // for the owner's copy.
    server.OnUpCompressedFile = [&](TFtpServer*, TFtpCtrlSocket* c) {
        ++compressed;
        workFile = c->DataConn.CompressedFileName();
    };
    QFile f(home + "cached.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("whatever is on disk");
    f.close();
    Start();
    Control c(port);
    c.Login();
    ASSERT_EQ(c.Cmd("MODE Z"), QStringLiteral("200 MODE Z Ok"));

    auto [reply, bytes] = RetrCompressed(c, "cached.txt");
    EXPECT_TRUE(reply.startsWith(QLatin1String("226 File sent ok compressed size ")))
        << reply.toStdString();
    // The client must receive the owner's stream unchanged rather than a compressed copy of what
    // is on disk.
    EXPECT_EQ(bytes, ready);
    EXPECT_EQ(compressed, 0);

    std::tie(reply, bytes) = RetrCompressed(c, "abc.txt");
    EXPECT_TRUE(reply.startsWith(QLatin1String("226 File sent ok compressed size ")))
        << reply.toStdString();
    // The received bytes are a bare zlib stream, so the length prefix that qUncompress reads is
    // put back in front.
    QByteArray sized = QByteArray::fromHex("00001388") + bytes; // qUncompress wants the size
    EXPECT_EQ(qUncompress(sized), QByteArray(5000, 'a'));
    EXPECT_EQ(compressed, 1);
    EXPECT_TRUE(workFile.startsWith(work.path() + "/")) << workFile.toStdString();
    // The work file was made inside ZlibWorkDir, and by the time the final reply arrives it has
    // been removed.
    EXPECT_TRUE(QDir(work.path()).isEmpty()); // the work file went with the transfer
}

// Cache names are checked for the .zlib suffix, for having no slash, and for carrying no part of
// the path, ignoring case.
TEST(ModeZNames, CacheNamesTellNothingOfThePath) {
    const QString n = TFtpServer::MakeCompressCacheName(QStringLiteral("/Home/secret/A.b.TXT"));
    ASSERT_TRUE(n.endsWith(QLatin1String(".zlib"))) << n.toStdString();
    EXPECT_FALSE(n.contains(QLatin1Char('/')));
    EXPECT_FALSE(n.contains(QLatin1String("home"), Qt::CaseInsensitive)) << n.toStdString();
    EXPECT_FALSE(n.contains(QLatin1String("secret"))) << n.toStdString();
    // Two names of one path differ; a long path still gives a short name.
    EXPECT_NE(n, TFtpServer::MakeCompressCacheName(QStringLiteral("/Home/secret/A.b.TXT")));
    const QString longName = TFtpServer::MakeCompressCacheName("/" + QString(400, QChar('x')));
    EXPECT_LT(longName.toUtf8().size(), 40);
}

} // namespace
