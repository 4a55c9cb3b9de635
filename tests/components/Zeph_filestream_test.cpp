// The speed-limited file stream, paced against an injected clock.

#include "components/Zeph_filestream.h"
#include "qt_print.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Hands out the queued ticks in order (the last one repeats) and records the sleeps.
struct FakeClock {
    // Each call to the tick function takes the next queued value; once the queue is empty it keeps
    // returning the last value taken, or 0 if none was ever queued.
    std::deque<uint32_t> ticks;
    uint32_t last = 0;
    std::vector<uint32_t> sleeps;
    // Both callbacks capture this, so the FakeClock must outlive any stream built with the
    // returned clock.
    TZephClock Clock() {
        return {[this] {
                    if (!ticks.empty()) {
                        last = ticks.front();
                        ticks.pop_front();
                    }
                    return last;
                },
                [this](uint32_t ms) { sleeps.push_back(ms); }};
    }
};

class StreamFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("data.bin");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(40000, 'x'));
    }
    QTemporaryDir dir;
    QString path;
    FakeClock clock;
};

} // namespace

TEST_F(StreamFixture, ReadsArePacedToTheLimit) {
    // The expected sleep is the time the byte count should take at 16384 bytes per second, less
    // the elapsed ticks: 16384 bytes at 10 ms elapsed gives 1000 - 10 = 990; 1500 ms elapsed is
    // over 1000, so no sleep; the wrap from 0xFFFFFFF0 to 0x10 is 32 ms, giving 968; 8192 bytes is
    // half the limit with 0 elapsed, giving 500.
    struct {
        uint32_t t0, t1;
        int64_t count;
        std::vector<uint32_t> sleeps;
    } cases[] = {
        {1000, 1010, 16384, {990}},         // fast read: sleeps the rest of the second
        {1000, 2500, 16384, {}},            // slower than the limit: no sleep
        {0xFFFFFFF0u, 0x10u, 16384, {968}}, // across the wrap of the tick counter
        {5000, 5000, 8192, {500}},          // half the limit's bytes: half a second
    };
    for (const auto& c : cases) {
        clock.sleeps.clear();
        // The case's start and end ticks are queued after a leading 0.
        clock.ticks = {0, c.t0, c.t1};
        // A limit of 16384 and a fourth argument of -1; FileSize later returns the fourth argument
        // as given (0 and 5000 below).
        TZeph_filestream s(path, platform::fmOpenRead, 16384, -1, nullptr, clock.Clock());
        std::vector<char> buf(static_cast<size_t>(c.count));
        EXPECT_EQ(s.Read(buf.data(), c.count), c.count);
        EXPECT_EQ(clock.sleeps, c.sleeps) << c.t0 << " " << c.t1;
    }
}

TEST_F(StreamFixture, EndOfFileAndNoLimit) {
    clock.ticks = {0};
    TZeph_filestream s(path, platform::fmOpenRead, 16384, -1, nullptr, clock.Clock());
    int progress = 0;
    int64_t lastPos = -1, lastSize = -1;
    s.OnProgress = [&](const QString& name, int64_t pos, int64_t size, const QString& id) {
        ++progress;
        lastPos = pos;
        lastSize = size;
        EXPECT_EQ(name, path);
        EXPECT_EQ(id, s.UniqueId());
    };
    // Seeking to the end makes the following read return nothing.
    s.Seek(0, platform::soEnd);
    char buf[100];
    // A read at end of file reports progress once, with position 0 and the file's 40000 bytes, and
    // it never sleeps.
    EXPECT_EQ(s.Read(buf, sizeof buf), 0);
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_EQ(progress, 1);
    EXPECT_EQ(lastPos, 0);
    EXPECT_EQ(lastSize, 40000);
    EXPECT_EQ(s.BytesRead(), 0);

    // A limit of 0 turns pacing off: the full 100 bytes come back and nothing sleeps.
    TZeph_filestream free(path, platform::fmOpenRead, 0, 0, nullptr, clock.Clock());
    EXPECT_EQ(free.Read(buf, sizeof buf), 100);
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_EQ(free.FileSize(), 0);
}

TEST_F(StreamFixture, WritesCountAndReportOnDestroy) {
    QString id;
    bool destroyed = false;
    // The write's pair, 200 and 210, gives 10 ms for 500 bytes, which take 500 ms at 1000 per
    // second, so the expected sleep is 490; the first and last ticks give the 300 - 100 = 200 ms
    // OnDestroy reports.
    clock.ticks = {100, 200, 210, 300};
    {
        TZeph_filestream s(dir.filePath("out.bin"), platform::fmCreate, 1000, 5000, &id,
                           clock.Clock());
        EXPECT_EQ(id, s.UniqueId());
        // OnDestroy fires when s leaves this inner scope, which is checked through the destroyed
        // flag.
        s.OnDestroy = [&](const QString&, int64_t pos, int64_t size, int64_t read, int64_t written,
                          double timeMs, const QString& uid) {
            destroyed = true;
            EXPECT_EQ(pos, 500);
            EXPECT_EQ(size, 500);
            EXPECT_EQ(read, 0);
            EXPECT_EQ(written, 500);
            EXPECT_EQ(timeMs, 200.0);
            EXPECT_EQ(uid, id);
        };
        const QByteArray data(500, 'y');
        EXPECT_EQ(s.Write(data.constData(), data.size()), 500);
        EXPECT_EQ(clock.sleeps, std::vector<uint32_t>({490}));
        EXPECT_EQ(s.FileSize(), 5000);
    }
    EXPECT_TRUE(destroyed);
}

TEST_F(StreamFixture, IdsAreUniqueDecimalNumbers) {
    QString a, b;
    // No clock is passed, so these streams use the default one.
    TZeph_filestream s1(path, platform::fmOpenRead, 0, -1, &a);
    TZeph_filestream s2(path, platform::fmOpenRead, 0, -1, &b);
    EXPECT_NE(a, b);
    static const QRegularExpression decimal("^(0|[1-9][0-9]*)$");
    EXPECT_TRUE(decimal.match(a).hasMatch()) << a.toStdString();
    EXPECT_LE(a.toLongLong(), 2147483646LL);
    // Opening a file that does not exist throws rather than leaving a stream that cannot be used.
    EXPECT_THROW(TZeph_filestream(dir.filePath("missing"), platform::fmOpenRead, 0, -1),
                 platform::EStreamError);
}
