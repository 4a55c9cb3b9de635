// The kept home sizes of the quota test: counted off the calling thread, followed through
// uploads, deletes and moves, counted again once old, on a real folder tree.

#include "event_loop.h"
#include "server/policy/uquota.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Built once on the first call and kept for the whole process, so queued events from the counting
// thread have an application to be delivered through. argc and argv are static because
// QCoreApplication keeps referring to them while it lives.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "uquota_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the event loop until done returns true or 20 seconds pass. It returns false on timeout,
// which the callers turn into a failed assertion.
template <typename F> bool PumpUntil(F done) {
    App();
    return testsupport::RunEventsUntil(done, std::chrono::seconds(20));
}

void Write(const QString& path, int bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, 'x'));
}

class HomeSizesTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        ASSERT_TRUE(tmp.isValid());
        top = QDir(tmp.path()).canonicalPath() + "/";
        home = top + "home/";
        ASSERT_TRUE(QDir().mkpath(home + "sub"));
        ASSERT_TRUE(QDir().mkpath(top + "elsewhere/folder"));
        Write(home + "a", 100);
        Write(home + "sub/b", 20);
        Write(top + "elsewhere/folder/c", 3);
        Write(top + "elsewhere/d", 4);
    }
    // Waits until the home's figure is known.
    int64_t Known(THomeSizes& sizes) {
        bool ready = false;
        // WhenKnown returns true when the figure is already there, and then it never calls the
        // callback (see the next test, where calls stays 2). So the pump runs only on false;
        // otherwise it would wait the full 20 seconds and fail.
        if (!sizes.WhenKnown(home, [&] { ready = true; })) {
            EXPECT_TRUE(PumpUntil([&] { return ready; }));
        }
        return sizes.Used(home);
    }

    QTemporaryDir tmp;
    QString top, home;
};

TEST_F(HomeSizesTest, CountedOffTheCallerAndReadyCalledOnce) {
    THomeSizes sizes;
    int calls = 0;
    // Both waits share a single count of the home. Their callbacks arrive only through the event
    // loop, so calls is still 0 right after.
    EXPECT_FALSE(sizes.WhenKnown(home, [&] { ++calls; }));
    EXPECT_FALSE(sizes.WhenKnown(home, [&] { ++calls; })); // one count for both
    EXPECT_EQ(calls, 0);                                   // never from inside the call
    ASSERT_TRUE(PumpUntil([&] { return calls == 2; }));
    EXPECT_TRUE(sizes.WhenKnown(home, [&] { ++calls; }));
    // 120 is a (100) plus sub/b (20). The files under elsewhere lie outside the home and are not
    // counted.
    EXPECT_EQ(sizes.Used(home), 120);
    App().processEvents();
    EXPECT_EQ(calls, 2);
}

TEST_F(HomeSizesTest, FollowsChangesAndMoves) {
    THomeSizes sizes;
    // Traced: 120 + 50 = 170. The change elsewhere leaves it at 170. Moving a out takes 100,
    // giving 70. Moving d in adds 4, giving 74. A move inside keeps 74. The delete takes 50,
    // giving 24. The last step would go negative and stays at 0.
    ASSERT_EQ(Known(sizes), 120);
    const struct {
        const char* what;
        std::function<void()> change;
        int64_t used;
    } steps[] = {
        {"upload into the home", [&] { sizes.Changed(home + "new", 50); }, 170},
        {"a change elsewhere", [&] { sizes.Changed(top + "elsewhere/d", 1000); }, 170},
        {"a file moved out",
         [&] {
             // The file is renamed on disk before Moved is told, so it already sits at its new
             // path when the figure is adjusted.
             ASSERT_TRUE(QFile::rename(home + "a", top + "elsewhere/a"));
             sizes.Moved(home + "a", top + "elsewhere/a");
         },
         70},
        {"a file moved in",
         [&] {
             ASSERT_TRUE(QFile::rename(top + "elsewhere/d", home + "d"));
             sizes.Moved(top + "elsewhere/d", home + "d");
         },
         74},
        {"a move inside", [&] { sizes.Moved(home + "d", home + "sub/d"); }, 74},
        {"a delete", [&] { sizes.Changed(home + "new", -50); }, 24},
        {"never below zero", [&] { sizes.Changed(home + "x", -1000); }, 0},
    };
    for (const auto& s : steps) {
        s.change();
        EXPECT_EQ(sizes.Used(home), s.used) << s.what;
    }
}

TEST_F(HomeSizesTest, FolderMovedInIsCountedAgain) {
    THomeSizes sizes;
    ASSERT_EQ(Known(sizes), 120);
    // The moved folder holds c (3 bytes). The figure reaches 120 + 3 = 123 only after a fresh
    // count, which finishes off the calling thread, hence the pump.
    ASSERT_TRUE(QDir().rename(top + "elsewhere/folder", home + "folder"));
    sizes.Moved(top + "elsewhere/folder", home + "folder");
    ASSERT_TRUE(PumpUntil([&] { return sizes.Used(home) == 123; }));
}

TEST_F(HomeSizesTest, OldFigureCountedAgainMeanwhile) {
    // An age limit of 0 makes every figure old as soon as it is known, so each Used starts a
    // recount.
    THomeSizes sizes(0); // every figure is old at once
    ASSERT_EQ(Known(sizes), 120);
    Write(home + "outside-the-server", 5); // not told
    // The old figure serves until the new count is in.
    const int64_t first = sizes.Used(home);
    // Which value is seen depends on whether the background recount has already finished: the old
    // 120 or the new 125.
    EXPECT_TRUE(first == 120 || first == 125);
    ASSERT_TRUE(PumpUntil([&] { return sizes.Used(home) == 125; }));
}

TEST_F(HomeSizesTest, NeverCountedHomeIsCountedOnTheSpot) {
    THomeSizes sizes;
    // A home never counted before is counted inside the call to Used, and afterwards WhenKnown
    // reports the figure as known.
    EXPECT_EQ(sizes.Used(home), 120);
    EXPECT_TRUE(sizes.WhenKnown(home, [] {}));
}

} // namespace
