// Data-connection helpers of the engine that need no network: the LAN test of the announced
// passive address, exclusive unique upload names and the passive port pool.

#include "engine/ftpserver.h"
#include "platform/eventdispatcher_epoll.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Builds an IPv4 address as a host-order integer, with the first octet in the top byte, for
// example Ip(10,0,0,1) is 0x0A000001.
quint32 Ip(int a, int b, int c, int d) {
    return (quint32(a) << 24) | (quint32(b) << 16) | (quint32(c) << 8) | quint32(d);
}

// Per the table, 10.x.x.x, 172.16.x.x and 192.168.x.x count as LAN, while other 172 blocks,
// loopback and public addresses do not.
TEST(FtpSrvData, LanAddresses) {
    struct Case {
        quint32 addr;
        bool lan;
    } cases[] = {
        {Ip(10, 0, 0, 1), true},    {Ip(10, 255, 255, 255), true}, {Ip(172, 16, 5, 9), true},
        {Ip(172, 17, 0, 1), false}, // only 172.16.x.x counts
        {Ip(172, 31, 0, 1), false}, {Ip(192, 168, 1, 5), true},    {Ip(192, 169, 1, 5), false},
        {Ip(127, 0, 0, 1), false},  {Ip(203, 0, 113, 7), false},   {Ip(11, 0, 0, 1), false},
    };
    // On a failure the address is printed as its integer value.
    for (const Case& c : cases) EXPECT_EQ(TFtpServer::IsLanAddress(c.addr), c.lan) << c.addr;
}

TEST(FtpSrvData, UniqueUploadFilesAreNewAndNumbered) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString first = TFtpServer::MakeUniqueUploadFile(dir.path(), QStringLiteral(" FTPX "),
                                                           QStringLiteral(".up"));
    const QString second = TFtpServer::MakeUniqueUploadFile(dir.path() + "/", QStringLiteral("FTP"),
                                                            QStringLiteral(".up"));
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    // The expected stem is FTP plus a two-digit year, then month, day and hour without padding,
    // taken from the clock now.
    const QDateTime now = QDateTime::currentDateTime();
    const QString stem = QStringLiteral("FTP%1%2%3%4")
                             .arg(now.date().year() % 100, 2, 10, QLatin1Char('0'))
                             .arg(now.date().month())
                             .arg(now.date().day())
                             .arg(now.time().hour());
    // The exact numbered names are checked only when the created name matches the stem built from
    // the current clock.
    if (QFileInfo(first).fileName().chopped(4).chopped(1) == stem) {
        EXPECT_EQ(QFileInfo(first).fileName(), stem + "0.up");
        EXPECT_EQ(QFileInfo(second).fileName(), stem + "1.up");
    }
    // The file is created empty.
    EXPECT_EQ(QFileInfo(first).size(), 0);
    // An existing file is never taken over, whatever it holds.
    QFile f(first);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep");
    f.close();
    // Even though first now has content, the next name must be a new file, and first's content
    // must be left as it was.
    const QString third =
        TFtpServer::MakeUniqueUploadFile(dir.path(), QStringLiteral("FTP"), QStringLiteral(".up"));
    EXPECT_NE(third, first);
    EXPECT_NE(third, second);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep"));
    // No directory, no file.
    EXPECT_TRUE(TFtpServer::MakeUniqueUploadFile(dir.path() + "/missing", "FTP", "").isEmpty());
    EXPECT_TRUE(TFtpServer::MakeUniqueUploadFile(QStringLiteral("  "), "FTP", "").isEmpty());
    // A name beyond the length limit ends the search.
    EXPECT_TRUE(
        TFtpServer::MakeUniqueUploadFile(dir.path(), "FTP", QString(300, QChar('x'))).isEmpty());
}

TEST(FtpSrvData, PassivePoolCycles) {
    TFtpServer server;
    // TakePasvPort returns "0", which leaves the choice of port to the system, both when no range
    // is set and when every port in the range is taken.
    EXPECT_EQ(server.TakePasvPort(), "0"); // no pool
    server.SetPasvPortRangeStart(50000);
    server.SetPasvPortRangeSize(2);
    EXPECT_EQ(server.TakePasvPort(), "50000");
    EXPECT_EQ(server.TakePasvPort(), "50001");
    EXPECT_EQ(server.TakePasvPort(), "0"); // used up: the system picks
    // Ports in use pin the range.
    EXPECT_THROW(server.SetPasvPortRangeStart(40000), FtpServerException);
    EXPECT_THROW(server.SetPasvPortRangeSize(1), FtpServerException);
    EXPECT_EQ(server.PasvPortRangeSize(), 2);
}

} // namespace

int main(int argc, char** argv) {
    // The epoll dispatcher is installed before the QCoreApplication is created, so the
    // application's event loop runs on it.
    platform::InstallEpollDispatcher();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
