// The epoll dispatcher under the things Qt programs rely on: timers of every precision class,
// zero timers, socket notifiers changed or deleted while the loop dispatches, nested loops,
// wake-ups from other threads, posted events and real TCP traffic on loopback.

#include "platform/eventdispatcher_epoll.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using platform::TEpollEventDispatcher;

// Generous bound for anything that should happen "soon" on a loaded machine.
constexpr int kSoonMs = 20000;

// Runs the loop until done() holds or the time is up; a guard timer ends every wait.
template <typename F> bool RunUntil(F done, int ms = kSoonMs) {
    QTimer guard;
    guard.start(20);
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

struct Pipe {
    int r = -1, w = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) r = fds[0], w = fds[1];
    }
    ~Pipe() {
        if (r >= 0) ::close(r);
        if (w >= 0) ::close(w);
    }
    void Put() const { [[maybe_unused]] auto n = ::write(w, "x", 1); }
    void Drain() const {
        char buf[64];
        while (::read(r, buf, sizeof buf) > 0) {
        }
    }
};

// A pipe whose read end is watched: each activation empties it and is counted.
struct WatchedPipe : Pipe {
    QSocketNotifier notifier{r, QSocketNotifier::Read};
    int reads = 0;
    WatchedPipe() {
        QObject::connect(&notifier, &QSocketNotifier::activated, [this] {
            Drain();
            ++reads;
        });
    }
};

class EpollDispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(qobject_cast<TEpollEventDispatcher*>(QAbstractEventDispatcher::instance()),
                  nullptr);
    }
};

TEST_F(EpollDispatcher, TimersFireInDeadlineOrderAndNeverEarly) {
    struct Case {
        int ms;
        Qt::TimerType type;
    };
    // Started out of order; the starts are measured so that a stall between two of them on a
    // loaded machine moves the expected order with it.
    const std::vector<Case> cases = {{120, Qt::PreciseTimer}, {40, Qt::CoarseTimer},
                                     {80, Qt::PreciseTimer},  {1, Qt::CoarseTimer},
                                     {160, Qt::CoarseTimer},  {0, Qt::PreciseTimer}};
    std::vector<size_t> order;
    std::vector<qint64> startedAt(cases.size()), firedAt(cases.size(), -1);
    std::vector<std::unique_ptr<QTimer>> timers;
    QElapsedTimer clock;
    clock.start();
    for (size_t i = 0; i < cases.size(); ++i) {
        auto t = std::make_unique<QTimer>();
        t->setSingleShot(true);
        t->setTimerType(cases[i].type);
        QObject::connect(t.get(), &QTimer::timeout, [&, i] {
            order.push_back(i);
            firedAt[i] = clock.elapsed();
        });
        startedAt[i] = clock.elapsed();
        t->start(cases[i].ms);
        timers.push_back(std::move(t));
    }
    ASSERT_TRUE(RunUntil([&] { return order.size() == cases.size(); }));
    // A coarse timer may be late by 5% of its interval (8 ms here), never early.
    for (size_t k = 1; k < order.size(); ++k) {
        const size_t a = order[k - 1], b = order[k];
        EXPECT_LE(startedAt[a] + cases[a].ms, startedAt[b] + cases[b].ms + 10)
            << cases[a].ms << " ms fired before " << cases[b].ms << " ms";
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_GE(firedAt[i] - startedAt[i], cases[i].ms)
            << "timer of " << cases[i].ms << " ms fired early";
    }
}

TEST_F(EpollDispatcher, RepeatingPreciseTimerKeepsItsRhythm) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    int ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    QElapsedTimer clock;
    clock.start();
    timer.start(25);
    ASSERT_TRUE(RunUntil([&] { return ticks == 20; }));
    // 20 periods of 25 ms: not sooner, and (on an idle machine) hardly later.
    EXPECT_GE(clock.elapsed(), 500);
}

TEST_F(EpollDispatcher, VeryCoarseTimerKeepsWholeSeconds) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::VeryCoarseTimer);
    bool fired = false;
    QObject::connect(&timer, &QTimer::timeout, [&] { fired = true; });
    QElapsedTimer clock;
    clock.start();
    timer.start(1400); // rounds to one second
    EXPECT_LE(timer.remainingTime(), 1500);
    ASSERT_TRUE(RunUntil([&] { return fired; }));
    EXPECT_GE(clock.elapsed(), 490);
}

TEST_F(EpollDispatcher, RegisteredTimersAndRemainingTime) {
    auto* d = QAbstractEventDispatcher::instance();
    QObject owner;
    const int a = owner.startTimer(5000, Qt::PreciseTimer);
    const int b = owner.startTimer(300, Qt::CoarseTimer);
    const auto list = d->registeredTimers(&owner);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].timerId, a);
    EXPECT_EQ(list[0].interval, 5000);
    EXPECT_EQ(list[0].timerType, Qt::PreciseTimer);
    EXPECT_EQ(list[1].timerId, b);
    EXPECT_EQ(list[1].timerType, Qt::CoarseTimer);
    EXPECT_GT(d->remainingTime(a), 4000);
    EXPECT_LE(d->remainingTime(a), 5000);
    EXPECT_EQ(d->remainingTime(12345678), -1);
    // Far beyond any deadline the clock can hold: it waits, and nothing overflows.
    const int far = d->registerTimer(std::numeric_limits<qint64>::max(), Qt::PreciseTimer, &owner);
    EXPECT_EQ(d->remainingTime(far), std::numeric_limits<int>::max());
    EXPECT_TRUE(d->unregisterTimer(far));
    owner.killTimer(a);
    EXPECT_EQ(d->remainingTime(a), -1);
    EXPECT_EQ(d->registeredTimers(&owner).size(), 1);
    EXPECT_TRUE(d->unregisterTimers(&owner));
    EXPECT_TRUE(d->registeredTimers(&owner).isEmpty());
    EXPECT_FALSE(d->unregisterTimers(&owner));
}

TEST_F(EpollDispatcher, TimerObjectDeletedByAnEarlierTimerDoesNotFire) {
    auto doomed = std::make_unique<QTimer>();
    doomed->setSingleShot(true);
    bool doomedFired = false;
    QObject::connect(doomed.get(), &QTimer::timeout, [&] { doomedFired = true; });
    QTimer killer;
    killer.setSingleShot(true);
    bool killed = false;
    QObject::connect(&killer, &QTimer::timeout, [&] {
        doomed.reset();
        killed = true;
    });
    killer.start(10);
    doomed->start(10);
    QThread::msleep(30); // both due in the same turn
    ASSERT_TRUE(RunUntil([&] { return killed; }));
    RunUntil([] { return false; }, 50);
    EXPECT_FALSE(doomedFired);
}

TEST_F(EpollDispatcher, ZeroTimerFiresOncePerTurnAndStarvesNothing) {
    QTimer zero;
    int spins = 0;
    QObject::connect(&zero, &QTimer::timeout, [&] { ++spins; });
    zero.start(0);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(spins, 3);

    WatchedPipe pipe;
    QTimer later;
    later.setSingleShot(true);
    bool late = false;
    QObject::connect(&later, &QTimer::timeout, [&] { late = true; });
    later.start(30);
    bool posted = false;
    QMetaObject::invokeMethod(
        &later, [&] { posted = true; }, Qt::QueuedConnection);
    pipe.Put();
    ASSERT_TRUE(RunUntil([&] { return pipe.reads == 1 && late && posted; }));
}

TEST_F(EpollDispatcher, NotifierDisabledOrDeletedByAnEarlierOneDoesNotFire) {
    // Both pipes are readable before the turn; whichever comes first changes the other.
    for (const bool deleteIt : {false, true}) {
        SCOPED_TRACE(deleteIt ? "deleted" : "disabled");
        Pipe p1, p2;
        auto n1 = std::make_unique<QSocketNotifier>(p1.r, QSocketNotifier::Read);
        auto n2 = std::make_unique<QSocketNotifier>(p2.r, QSocketNotifier::Read);
        int fired1 = 0, fired2 = 0;
        auto other = [deleteIt](std::unique_ptr<QSocketNotifier>& n) {
            if (!n) return;
            if (deleteIt)
                n.reset();
            else
                n->setEnabled(false);
        };
        QObject::connect(n1.get(), &QSocketNotifier::activated, [&] {
            p1.Drain();
            ++fired1;
            other(n2);
        });
        QObject::connect(n2.get(), &QSocketNotifier::activated, [&] {
            p2.Drain();
            ++fired2;
            other(n1);
        });
        p1.Put();
        p2.Put();
        QCoreApplication::processEvents();
        EXPECT_EQ(fired1 + fired2, 1);
        RunUntil([] { return false; }, 50);
        EXPECT_EQ(fired1 + fired2, 1);
        if (!deleteIt) {
            // Its pipe is still readable: enabled again, it fires (the wait is level-triggered).
            (fired1 ? n2 : n1)->setEnabled(true);
            ASSERT_TRUE(RunUntil([&] { return fired1 == 1 && fired2 == 1; }));
        }
    }
}

TEST_F(EpollDispatcher, NotifierDeletedInsideItsOwnActivation) {
    Pipe pipe;
    QSocketNotifier* raw = nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(pipe.r, QSocketNotifier::Read);
    raw = notifier.get();
    int fired = 0;
    QObject::connect(raw, &QSocketNotifier::activated, [&] {
        ++fired;
        notifier.reset();
    });
    pipe.Put();
    ASSERT_TRUE(RunUntil([&] { return fired > 0; }));
    // A new notifier on the same descriptor works: the old one left nothing behind.
    QSocketNotifier again(pipe.r, QSocketNotifier::Read);
    bool fresh = false;
    QObject::connect(&again, &QSocketNotifier::activated, [&] {
        fresh = true;
        again.setEnabled(false);
    });
    ASSERT_TRUE(RunUntil([&] { return fresh; }));
    EXPECT_EQ(fired, 1);
}

TEST_F(EpollDispatcher, ReadAndWriteNotifiersOnOneDescriptor) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
    QSocketNotifier reader(sv[0], QSocketNotifier::Read);
    QSocketNotifier writer(sv[0], QSocketNotifier::Write);
    int reads = 0, writes = 0;
    QObject::connect(&reader, &QSocketNotifier::activated, [&] {
        char c;
        while (::read(sv[0], &c, 1) > 0) {
        }
        ++reads;
    });
    QObject::connect(&writer, &QSocketNotifier::activated, [&] {
        ++writes;
        writer.setEnabled(false);
    });
    ASSERT_TRUE(RunUntil([&] { return writes == 1; }));
    EXPECT_EQ(reads, 0);
    [[maybe_unused]] auto n = ::write(sv[1], "ab", 2);
    ASSERT_TRUE(RunUntil([&] { return reads == 1; }));
    // The peer hangs up: the reader hears of it (and reads the end).
    ::close(sv[1]);
    ASSERT_TRUE(RunUntil([&] { return reads == 2; }));
    reader.setEnabled(false);
    EXPECT_EQ(writes, 1);
    ::close(sv[0]);
}

TEST_F(EpollDispatcher, ExcludedNotifiersWaitWithoutSpinningAndFireLater) {
    WatchedPipe pipe;
    pipe.Put();
    QTimer timer;
    timer.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&timer, &QTimer::timeout, [&] { timedOut = true; });
    timer.start(100);
    int turns = 0;
    while (!timedOut) {
        QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers |
                                        QEventLoop::WaitForMoreEvents);
        ++turns;
    }
    EXPECT_EQ(pipe.reads, 0);
    EXPECT_LT(turns, 20); // a readable pipe does not end the wait over and over
    ASSERT_TRUE(RunUntil([&] { return pipe.reads == 1; }));
}

TEST_F(EpollDispatcher, RegularFileNotifierIsAlwaysReady) {
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    QSocketNotifier notifier(file.handle(), QSocketNotifier::Read);
    bool fired = false;
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        fired = true;
        notifier.setEnabled(false);
    });
    ASSERT_TRUE(RunUntil([&] { return fired; }));
}

TEST_F(EpollDispatcher, NestedLoopInsideATimerAndANotifier) {
    WatchedPipe pipe;
    QTimer outer;
    int outerTicks = 0;
    int ticksSeenInside = -1;
    bool nestedDone = false;
    std::unique_ptr<QObject> deferred = std::make_unique<QObject>();
    QPointer<QObject> deferredWatch = deferred.get();
    QObject::connect(&outer, &QTimer::timeout, [&] {
        if (++outerTicks != 1) return;
        // The modal dialog's pattern: a loop run from inside an event, ended by something the
        // loop itself delivers.
        QEventLoop loop;
        QTimer::singleShot(10, [&] { pipe.Put(); });
        QObject::connect(&pipe.notifier, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
        deferred.release()->deleteLater(); // not deleted while this loop runs
        loop.exec();
        ticksSeenInside = outerTicks;
        EXPECT_FALSE(deferredWatch.isNull());
        nestedDone = true;
    });
    outer.start(5);
    ASSERT_TRUE(RunUntil([&] { return nestedDone && outerTicks > 2; }));
    // The outer timer did not fire again inside its own event, and resumed afterwards.
    EXPECT_EQ(ticksSeenInside, 1);
    EXPECT_EQ(pipe.reads, 1);
    ASSERT_TRUE(RunUntil([&] { return deferredWatch.isNull(); }));
}

TEST_F(EpollDispatcher, PostedEventsKeepTheirOrder) {
    struct Recorder : QObject {
        std::vector<int> seen;
        bool event(QEvent* e) override {
            if (e->type() < QEvent::User) return QObject::event(e);
            seen.push_back(e->type() - QEvent::User);
            return true;
        }
    } recorder;
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::postEvent(&recorder, new QEvent(QEvent::Type(QEvent::User + i)));
    }
    ASSERT_TRUE(RunUntil([&] { return recorder.seen.size() == 5; }));
    EXPECT_EQ(recorder.seen, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(EpollDispatcher, PostFromTheLoopThreadIsSentBeforeTheNextWait) {
    // Posts made on the loop's own thread (before a turn, or while a notifier is dispatched)
    // take no eventfd round trip; the next turn must still send them instead of blocking. Only
    // a watchdog thread can end a wait that wrongly blocks.
    QThread* loopThread = QThread::currentThread();
    std::atomic<bool> done{false}, rescued{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 200 && !done; ++i) QThread::msleep(50);
        if (done) return;
        rescued = true;
        QAbstractEventDispatcher::instance(loopThread)->wakeUp();
    });
    QObject target;
    int delivered = 0;
    QMetaObject::invokeMethod(
        &target, [&] { ++delivered; }, Qt::QueuedConnection);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(delivered, 1);

    Pipe pipe;
    QSocketNotifier notifier(pipe.r, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        pipe.Drain();
        QMetaObject::invokeMethod(
            &target, [&] { ++delivered; }, Qt::QueuedConnection);
    });
    pipe.Put();
    while (delivered < 2 && !rescued)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    done = true;
    watchdog.join();
    EXPECT_EQ(delivered, 2);
    EXPECT_FALSE(rescued);
}

TEST_F(EpollDispatcher, OtherThreadWakesABlockedWait) {
    // No timer at all: only the eventfd can end this wait.
    QObject target;
    bool delivered = false;
    std::thread poster([&] {
        QThread::msleep(100);
        QMetaObject::invokeMethod(
            &target, [&] { delivered = true; }, Qt::QueuedConnection);
    });
    QElapsedTimer clock;
    clock.start();
    while (!delivered && clock.elapsed() < kSoonMs) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    poster.join();
    EXPECT_TRUE(delivered);

    // interrupt() ends a running exec() from another thread once it has set the exit flag.
    QEventLoop loop;
    std::thread quitter([&] {
        QThread::msleep(100);
        loop.exit(7);
    });
    EXPECT_EQ(loop.exec(), 7);
    quitter.join();
}

TEST_F(EpollDispatcher, ThreadWithItsOwnEpollLoop) {
    QThread worker;
    worker.setEventDispatcher(new TEpollEventDispatcher); // the thread takes it
    worker.start();
    QObject inWorker;
    inWorker.moveToThread(&worker);
    std::atomic<bool> ranThere{false};
    std::atomic<bool> timerThere{false};
    QMetaObject::invokeMethod(
        &inWorker,
        [&] {
            ranThere = QThread::currentThread() == &worker &&
                       qobject_cast<TEpollEventDispatcher*>(QAbstractEventDispatcher::instance()) !=
                           nullptr;
            QTimer::singleShot(20, &inWorker, [&] { timerThere = true; });
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(RunUntil([&] { return timerThere.load(); }));
    EXPECT_TRUE(ranThere);
    worker.quit();
    ASSERT_TRUE(worker.wait(kSoonMs));
}

TEST_F(EpollDispatcher, TcpEchoOnLoopback) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    std::vector<std::unique_ptr<QTcpSocket>> accepted;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::readyRead, [s] { s->write(s->readAll()); });
            s->setParent(nullptr);
            accepted.emplace_back(s);
        }
    });
    constexpr int kClients = 64;
    const QByteArray payload(100000, 'p');
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    std::vector<QByteArray> echoed(kClients);
    for (int i = 0; i < kClients; ++i) {
        auto c = std::make_unique<QTcpSocket>();
        QTcpSocket* raw = c.get();
        QObject::connect(raw, &QTcpSocket::connected, [raw, &payload] { raw->write(payload); });
        QObject::connect(raw, &QTcpSocket::readyRead,
                         [raw, &echoed, i] { echoed[i] += raw->readAll(); });
        raw->connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), server.serverPort());
        clients.push_back(std::move(c));
    }
    ASSERT_TRUE(RunUntil([&] {
        for (const QByteArray& e : echoed) {
            if (e.size() < payload.size()) return false;
        }
        return true;
    }));
    for (const QByteArray& e : echoed) EXPECT_EQ(e, payload);

    // Clients hang up; the server side hears it through its read notifiers.
    int gone = 0;
    for (auto& s : accepted) {
        QObject::connect(s.get(), &QTcpSocket::disconnected, [&] { ++gone; });
    }
    clients.clear();
    ASSERT_TRUE(RunUntil([&] { return gone == kClients; }));
}

} // namespace

int main(int argc, char** argv) {
    // This program tests the epoll dispatcher whatever the environment asks for.
    QCoreApplication::setEventDispatcher(new TEpollEventDispatcher);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
