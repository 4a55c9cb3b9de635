// Transfer streams: pacing arithmetic, the transfer list, booking into statistics and watched
// files, and a throttled download through the real engine that leaves the event loop free.

#include "server/transfers/ufilestream.h"

#include "server/uspecialfiles.h"
#include "server/ustatistics.h"
#include "tests/engine/engine_test_client.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

namespace {

std::atomic<uint32_t> FakeTick{0};
uint32_t ReadFakeTick() {
    return FakeTick.load();
}

QString MakeFile(const QString& folder, const QString& name, int64_t size) {
    const QString path = folder + QLatin1Char('/') + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QByteArray block(64 * 1024, 'x');
    for (int64_t left = size; left > 0; left -= block.size())
        f.write(block.constData(), std::min<int64_t>(left, block.size()));
    return path;
}

// Every store the stream books into starts empty; the stream's clock is the test's.
class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        TransfersInit();
        StatisticsInit();
        WatchedFilesInit();
        FakeTick = 1000;
        SetTransferTickSource(&ReadFakeTick);
    }
    void TearDown() override {
        SetTransferTickSource(nullptr);
        TransfersDone();
        WatchedFilesDone();
        StatisticsDone();
    }
    std::unique_ptr<tftp_filestream> Download(const QString& path, int64_t limit = 0,
                                              int64_t force = 0) {
        return std::make_unique<tftp_filestream>(QStringLiteral("127.0.0.1:40001"),
                                                 QStringLiteral("bob"), path, platform::fmOpenRead,
                                                 limit, force);
    }
    static Tftptransferdata Entry(int i) {
        Tftptransferdata d;
        EXPECT_TRUE(GetTransfer(i, d));
        return d;
    }

    QTemporaryDir dir;
    char buf[64 * 1024];
};

} // namespace

TEST(TransferPacing, PauseOfOneChunk) {
    struct Case {
        int64_t n, elapsed, limit, pause;
    } cases[] = {
        {16384, 16, 10000, 1622}, // due 1638 ms, 16 of them already spent reading
        {16384, 0, 10000, 1638},  // read within one tick: the whole due time
        {16384, -5, 10000, 0},    // the tick counter wrapped during the read
        {16384, 16, 0, 0},        // no limit
        {16384, 16, -1, 0},       // a negative limit is no limit
        {0, 0, 10000, 0},         // nothing read
        {10, 0, 10000, 0},        // due 1 ms: not worth a pause
        {16384, 2000, 10000, 0},  // the read was slower than the limit
        {16384, 0, 1, 16384000},  // the Part's arithmetic holds for tiny limits
    };
    for (const Case& c : cases)
        EXPECT_EQ(TransferPauseMs(c.n, c.elapsed, c.limit), c.pause)
            << c.n << " bytes in " << c.elapsed << " ms at " << c.limit;
}

TEST(TransferPacing, TicksAndChunkSizes) {
    EXPECT_EQ(TransferTicksSince(100, 350), 250);
    EXPECT_EQ(TransferTicksSince(0xFFFFFF00u, 0x10u), 0xFF + 0x10); // one wrap
    EXPECT_EQ(TransferChunkBytes(512 * 1024, 0), 512 * 1024);
    EXPECT_EQ(TransferChunkBytes(512 * 1024, 1024), 102); // a tenth of a second's worth
    EXPECT_EQ(TransferChunkBytes(512 * 1024, 5), 1);      // never less than one byte
    EXPECT_EQ(TransferChunkBytes(50, 204800), 50);        // never more than asked
}

TEST_F(TransferTest, LimitedReadsOweTheirTimeWithoutSleeping) {
    const QString path = MakeFile(dir.path(), QStringLiteral("a.bin"), 100000);
    auto s = Download(path, 10000);
    EXPECT_EQ(s->ReadDelayMs(), 0); // the first chunk goes at once
    EXPECT_EQ(s->Read(buf, sizeof buf), 1000);
    EXPECT_EQ(s->ReadDelayMs(), 100);
    FakeTick += 60;
    EXPECT_EQ(s->ReadDelayMs(), 40);
    FakeTick += 40;
    EXPECT_EQ(s->ReadDelayMs(), 0);
    // The timer came 30 ms late: the next chunk owes only what is left of its slice.
    FakeTick += 30;
    EXPECT_EQ(s->Read(buf, sizeof buf), 1000);
    EXPECT_EQ(s->ReadDelayMs(), 70);
    // A long stall earns no more than the pause it came after: no burst follows it.
    FakeTick += 5000;
    EXPECT_EQ(s->Read(buf, sizeof buf), 1000);
    EXPECT_EQ(s->ReadDelayMs(), 30);
    FakeTick += 30;
    EXPECT_EQ(s->Read(buf, sizeof buf), 1000);
    EXPECT_EQ(s->ReadDelayMs(), 100);

    auto free = Download(path, 0);
    EXPECT_EQ(free->Read(buf, sizeof buf), 65536);
    EXPECT_EQ(free->ReadDelayMs(), 0);
}

TEST_F(TransferTest, OneKilobytePerSecondIsASteadyTrickle) {
    const int64_t size = 10 * 1024;
    auto s = Download(MakeFile(dir.path(), QStringLiteral("slow.bin"), size), 1024);
    const uint32_t start = FakeTick;
    int64_t got = 0, longestWait = 0, largestChunk = 0;
    for (;;) {
        const int64_t wait = s->ReadDelayMs();
        longestWait = std::max(longestWait, wait);
        FakeTick += static_cast<uint32_t>(wait);
        const int64_t n = s->Read(buf, sizeof buf); // the engine asks for far more
        if (n == 0) break;
        largestChunk = std::max(largestChunk, n);
        got += n;
    }
    EXPECT_EQ(got, size);
    EXPECT_LE(largestChunk, 102);
    EXPECT_LE(longestWait, 100);
    const double seconds = (FakeTick - start) / 1000.0;
    EXPECT_NEAR(size / seconds, 1024.0, 1024.0 * 0.05);
}

TEST_F(TransferTest, EntriesFromFirstChunkUntilDestruction) {
    const QString path = MakeFile(dir.path(), QStringLiteral("song.mp3"), 50000);
    auto a = Download(path, 0, 90000);
    auto b = Download(path); // the same file twice: two entries
    auto c = Download(MakeFile(dir.path(), QStringLiteral("c.bin"), 10));
    EXPECT_NE(a->Id(), b->Id());
    EXPECT_EQ(TransferCount(), 0); // listed only once data moves
    EXPECT_TRUE(TransferIdFree(a->Id()));

    FakeTick += 250;
    ASSERT_EQ(a->Read(buf, 20000), 20000);
    ASSERT_EQ(b->Read(buf, 1000), 1000);
    ASSERT_EQ(c->Read(buf, 10), 10);
    ASSERT_EQ(TransferCount(), 3);
    EXPECT_FALSE(TransferIdFree(a->Id()));
    const Tftptransferdata first = Entry(0);
    EXPECT_EQ(first.id, a->Id());
    EXPECT_EQ(first.user, QStringLiteral("bob"));
    EXPECT_EQ(first.address, QStringLiteral("127.0.0.1:40001"));
    EXPECT_EQ(first.filename, path);
    EXPECT_EQ(first.pos, 20000);
    EXPECT_EQ(first.size, 90000); // forced size of a non-empty file
    EXPECT_EQ(first.elapsed, 250);
    EXPECT_EQ(Entry(1).size, 50000); // no forced size: the file's own

    FakeTick += 100;
    ASSERT_EQ(a->Read(buf, 5000), 5000);
    EXPECT_EQ(Entry(0).pos, 25000);
    EXPECT_EQ(Entry(0).elapsed, 350);
    EXPECT_EQ(TransferCount(), 3); // updated, not added

    b.reset(); // the middle one goes; the others keep their order
    ASSERT_EQ(TransferCount(), 2);
    EXPECT_EQ(Entry(0).id, a->Id());
    EXPECT_EQ(Entry(1).id, c->Id());
    ClearTransfers();
    EXPECT_EQ(TransferCount(), 0);
}

TEST_F(TransferTest, BookingOfDownloadsAndUploads) {
    ASSERT_TRUE(AddWatchedFile(QStringLiteral("song.mp3")));
    ASSERT_TRUE(AddWatchedFile(QStringLiteral("up.mp3")));
    const QString song = MakeFile(dir.path(), QStringLiteral("song.mp3"), 200000);
    {
        auto s = Download(song); // aborted after part of the file
        ASSERT_EQ(s->Read(buf, 30000), 30000);
        ASSERT_EQ(s->Read(buf, 12345), 12345);
    }
    EXPECT_EQ(GetRunDownloaded(), 42345);
    EXPECT_EQ(GetTotalDownloaded(), 42345);
    EXPECT_EQ(GetRunUploaded(), 0);
    EXPECT_EQ(TransferCount(), 0);
    TSpecialfiledata w;
    ASSERT_TRUE(GetWatchedFile(0, w));
    EXPECT_EQ(w.count, 1);
    EXPECT_EQ(w.lastip, QStringLiteral("127.0.0.1:40001"));

    {
        tftp_filestream up(QStringLiteral("127.0.0.1:40002"), QStringLiteral("ann"),
                           dir.path() + QStringLiteral("/up.mp3"), platform::fmCreate, 0, 777);
        ASSERT_EQ(up.Write(buf, 5000), 5000);
        EXPECT_EQ(Entry(0).size, 5000); // a new file has no forced size: it grows
        ASSERT_EQ(up.Write(buf, 3000), 3000);
        EXPECT_EQ(Entry(0).size, 8000);
    }
    EXPECT_EQ(GetRunUploaded(), 8000);
    EXPECT_EQ(GetRunDownloaded(), 42345);
    ASSERT_TRUE(GetWatchedFile(1, w));
    EXPECT_EQ(w.count, 0); // uploads never count a watched file

    { auto idle = Download(song); } // never moved data: books nothing, was never listed
    EXPECT_EQ(GetRunDownloaded(), 42345);
    ASSERT_TRUE(GetWatchedFile(0, w));
    EXPECT_EQ(w.count, 1);
}

// An upload's file is created with its content replaced, whether it was empty or held data; a
// resumed upload goes on from its position, and the list follows the position and the size.
TEST_F(TransferTest, UploadsReplaceOrResumeTheFile) {
    const QByteArray data(3000, 'n');
    for (int64_t before : {int64_t(0), int64_t(10), int64_t(100000)}) {
        const QString path = MakeFile(dir.path(), QStringLiteral("up.bin"), before);
        {
            tftp_filestream up(QStringLiteral("a:1"), QStringLiteral("u"), path, platform::fmCreate,
                               0, 0);
            EXPECT_EQ(up.Size(), 0) << before;
            ASSERT_EQ(up.Write(data.constData(), data.size()), data.size());
            EXPECT_EQ(Entry(0).pos, 3000);
            EXPECT_EQ(Entry(0).size, 3000);
        }
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), data) << before;
    }

    const QString path = MakeFile(dir.path(), QStringLiteral("resume.bin"), 10000);
    {
        tftp_filestream up(QStringLiteral("a:1"), QStringLiteral("u"), path,
                           platform::fmOpenReadWrite, 0, 0);
        ASSERT_EQ(up.Seek(4000, platform::soBeginning), 4000);
        ASSERT_EQ(up.Write(data.constData(), 1000), 1000);
        EXPECT_EQ(Entry(0).pos, 5000);
        EXPECT_EQ(Entry(0).size, 10000);
        ASSERT_EQ(up.Seek(0, platform::soEnd), 10000);
        ASSERT_EQ(up.Write(data.constData(), 500), 500);
        EXPECT_EQ(Entry(0).pos, 10500);
        EXPECT_EQ(Entry(0).size, 10500);
        EXPECT_EQ(up.Size(), 10500);
        EXPECT_EQ(up.Position(), 10500);
    }
    EXPECT_EQ(QFileInfo(path).size(), 10500);
    // A download that starts further on (REST) shows where it is.
    auto d = Download(path);
    ASSERT_EQ(d->Seek(10000, platform::soBeginning), 10000);
    ASSERT_EQ(d->Read(buf, sizeof buf), 500);
    EXPECT_EQ(Entry(0).pos, 10500);
    EXPECT_EQ(d->Read(buf, sizeof buf), 0);
}

TEST_F(TransferTest, FileThatCannotBeOpenedRegistersNothing) {
    const QString missing = dir.path() + QStringLiteral("/none/x.bin");
    EXPECT_THROW(Download(missing), platform::EStreamError);
    EXPECT_THROW(tftp_filestream(QStringLiteral("a:1"), QStringLiteral("u"), missing,
                                 platform::fmCreate, 0, 0),
                 platform::EStreamError);
    EXPECT_EQ(TransferCount(), 0);
    EXPECT_EQ(GetRunDownloaded(), 0);
    EXPECT_EQ(GetRunUploaded(), 0);
}

TEST_F(TransferTest, DisplayLines) {
    UpdateTransfer(QStringLiteral("10.0.0.5:50123"), QStringLiteral("bob"),
                   QStringLiteral("/srv/f.bin"), 1024, 2048, 2000, 7);
    UpdateTransfer(QStringLiteral("10.0.0.6:1"), QStringLiteral("ann"), QStringLiteral("/srv/g"), 0,
                   0, 0, 8);
    // Client-chosen names cannot add columns or lines.
    UpdateTransfer(QStringLiteral("10.0.0.7:2"), QStringLiteral("x||y"),
                   QStringLiteral("/srv/a||b\r\nc"), 1, 1, 1, 9);
    platform::TStringList list;
    list.Add(QStringLiteral("stale"));
    ListTransfers(list);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list[0], QStringLiteral("bob (10.0.0.5:50123)||/srv/f.bin||1,00 KB||2,00 KB||"
                                      "512 Byte(s)/s||2 s||"));
    EXPECT_EQ(list[1], QStringLiteral("ann (10.0.0.6:1)||/srv/g||0 Byte(s)||0 Byte(s)||"
                                      "0 Byte(s)/s||-||"));
    EXPECT_EQ(list[2].count(QStringLiteral("||")), 6);
    EXPECT_FALSE(list[2].contains(QLatin1Char('\n')));
}

// ---------------------------------------------------------------------------------------------
// Through the engine: the limit holds, and other sessions are served meanwhile.

namespace {

class ThrottledEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        enginetest::App();
        ASSERT_TRUE(dir.isValid());
        TransfersInit();
        StatisticsInit();
        WatchedFilesInit();
        enginetest::ServeTestUser(server, dir.path());
        server.OnGetGetStream = [this](TFtpServer*, TFtpCtrlSocket* client, const QString& path,
                                       unsigned mode, std::unique_ptr<platform::TStream>& stream) {
            stream = std::make_unique<tftp_filestream>(client->PeerAddr + QLatin1Char(':') +
                                                           QString::number(client->PeerPortNumber),
                                                       client->UserName, path, mode, limit, 0);
        };
        server.Start();
    }
    void TearDown() override {
        server.SetActive(false);
        TransfersDone();
        WatchedFilesDone();
        StatisticsDone();
    }

    QTemporaryDir dir;
    TFtpServer server;
    int64_t limit = 0;
};

quint16 PassivePort(const QString& reply) {
    static const QRegularExpression re(
        QStringLiteral(R"(\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\))"));
    const auto m = re.match(reply);
    EXPECT_TRUE(m.hasMatch()) << reply.toStdString();
    return static_cast<quint16>(m.captured(5).toInt() * 256 + m.captured(6).toInt());
}

} // namespace

TEST_F(ThrottledEngineTest, DownloadKeepsItsLimitAndOthersAreServed) {
    limit = 50 * 1024;
    const int64_t size = 150 * 1024; // three seconds at the limit
    MakeFile(dir.path(), QStringLiteral("big.bin"), size);
    enginetest::TestClient c(server.ListeningPort(), true);
    c.Login();
    enginetest::TestClient other(server.ListeningPort(), true);
    other.Login();

    const QString pasv = c.Cmd("PASV");
    ASSERT_TRUE(pasv.startsWith(QStringLiteral("227 "))) << pasv.toStdString();
    QTcpSocket data;
    data.connectToHost(QStringLiteral("127.0.0.1"), PassivePort(pasv));
    ASSERT_TRUE(c.Pump([&] { return data.state() == QAbstractSocket::ConnectedState; }));
    QElapsedTimer clock;
    clock.start();
    c.Send("RETR big.bin\r\n");
    QByteArray got;
    int64_t slowestNoop = 0, listedSeen = 0;
    while (data.state() == QAbstractSocket::ConnectedState || data.bytesAvailable() > 0) {
        QElapsedTimer rt;
        rt.start();
        ASSERT_EQ(other.Cmd("NOOP").left(4), QStringLiteral("200 "));
        slowestNoop = std::max<int64_t>(slowestNoop, rt.elapsed());
        if (TransferCount() == 1) ++listedSeen;
        c.Pump([] { return false; }, 50);
        got += data.readAll();
        ASSERT_LT(clock.elapsed(), 60000);
    }
    const double seconds = clock.elapsed() / 1000.0;
    EXPECT_EQ(got.size(), size);
    EXPECT_EQ(c.Line().left(4), QStringLiteral("150 "));
    EXPECT_EQ(c.Line(), QStringLiteral("226 File sent ok"));
    // Never faster than the limit (the first slice goes at once); slower only by load.
    EXPECT_GE(seconds, (size - limit / 10) / double(limit) * 0.95);
    EXPECT_LT(seconds, 30.0);
    // The other session was never held up for a pause: a sleeping stream would stall it for
    // the whole download.
    EXPECT_LT(slowestNoop, 2000);
    EXPECT_GT(listedSeen, 0);
    EXPECT_TRUE(c.Pump([] { return TransferCount() == 0; }));
    EXPECT_EQ(GetRunDownloaded(), size);
}
