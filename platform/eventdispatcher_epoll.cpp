#include "platform/eventdispatcher_epoll.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimerEvent>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSec = 1000000000;
constexpr qint64 kMaxIntervalMs = qint64(100) * 365 * 24 * 3600 * 1000;
// Ready descriptors taken per wait; more stay ready in the kernel and come in the next turn.
constexpr int kMaxEventsPerWait = 512;

int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * kNsPerSec + ts.tv_nsec;
}

timespec ToTimespec(int64_t ns) {
    return timespec{time_t(ns / kNsPerSec), long(ns % kNsPerSec)};
}

int64_t RoundUp(int64_t value, int64_t step) {
    return (value + step - 1) / step * step;
}

// A coarse timer may be up to 5% late: its deadline moves up to a boundary of the largest step
// within that slack, so timers of similar periods wake the loop together. It never fires early.
int64_t CoarseStepNs(qint64 intervalMs) {
    static constexpr qint64 kSteps[] = {1000, 500, 250, 100, 50, 25, 10, 5, 2};
    for (qint64 step : kSteps) {
        if (step * 20 <= intervalMs) return step * kNsPerMs;
    }
    return kNsPerMs;
}

// The wait of epoll_wait is in whole ms; epoll_pwait2 (Linux 5.11) takes ns. Precise timers
// want the latter, older kernels get the former rounded up so a timer is never early.
std::atomic<bool> gNoPwait2{false};

int EpollWait(int epfd, epoll_event* events, int max, int64_t timeoutNs) {
    if (!gNoPwait2.load(std::memory_order_relaxed)) {
        const timespec ts = ToTimespec(std::max<int64_t>(timeoutNs, 0));
        const int n = epoll_pwait2(epfd, events, max, timeoutNs < 0 ? nullptr : &ts, nullptr);
        if (n >= 0 || errno != ENOSYS) return n;
        gNoPwait2.store(true, std::memory_order_relaxed);
    }
    const int ms = timeoutNs < 0
                       ? -1
                       : int(std::min<int64_t>((timeoutNs + kNsPerMs - 1) / kNsPerMs, INT32_MAX));
    return epoll_wait(epfd, events, max, ms);
}

uint32_t KernelMaskOf(QSocketNotifier::Type type) {
    switch (type) {
    case QSocketNotifier::Read:
        return EPOLLIN;
    case QSocketNotifier::Write:
        return EPOLLOUT;
    case QSocketNotifier::Exception:
        return EPOLLPRI;
    }
    return 0;
}

} // namespace

TEpollEventDispatcher::TEpollEventDispatcher(QObject* parent) : QAbstractEventDispatcher(parent) {
    FEpoll = epoll_create1(EPOLL_CLOEXEC);
    FWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FEpoll < 0 || FWake < 0) {
        qWarning("epoll dispatcher: cannot create its descriptors: %s", std::strerror(errno));
        return;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = FWake;
    if (epoll_ctl(FEpoll, EPOLL_CTL_ADD, FWake, &ev) != 0) {
        qWarning("epoll dispatcher: cannot watch its eventfd: %s", std::strerror(errno));
        ::close(FWake);
        FWake = -1;
    }
}

TEpollEventDispatcher::~TEpollEventDispatcher() {
    if (FWake >= 0) ::close(FWake);
    if (FEpoll >= 0) ::close(FEpoll);
}

bool TEpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags) {
    FInterrupted.store(false);
    emit awake();
    // Every postEvent() wakes the dispatcher. Having been woken, this turn has events to send
    // and does not block after them: a wait for more events returns once something was handled,
    // as it does with Qt's default (GLib) dispatcher.
    const bool woke = FWakePending.load();
    if (woke) DrainWakeUp();
    const bool posted = woke || std::exchange(FPostedHere, false);
    QCoreApplication::sendPostedEvents();

    const bool timersToo = !(flags & QEventLoop::X11ExcludeTimers);
    const bool socketsToo = !(flags & QEventLoop::ExcludeSocketNotifiers);
    const bool canWait = (flags & QEventLoop::WaitForMoreEvents) && !posted && !FInterrupted.load();
    if (canWait) emit aboutToBlock();
    if (FInterrupted.load()) return false;

    int64_t timeoutNs = -1;
    if (!canWait || (socketsToo && (FPendingNext < FPending.size() || !FAlwaysReady.empty()))) {
        timeoutNs = 0;
    } else if (timersToo && !FDeadlines.empty()) {
        timeoutNs = std::max<int64_t>(0, FDeadlines.begin()->first - NowNs());
    }
    const bool woken = Wait(timeoutNs, socketsToo);

    int delivered = 0;
    if (socketsToo) delivered += ActivateNotifiers();
    if (timersToo) delivered += ActivateTimers();
    return delivered > 0 || woken || posted;
}

bool TEpollEventDispatcher::Wait(int64_t timeoutNs, bool socketsToo) {
    if (!Valid()) {
        // Nothing can wake a wait without descriptors; pace the loop instead of spinning.
        if (timeoutNs != 0) QThread::msleep(10);
        return false;
    }
    if (!socketsToo) {
        // The sockets stay in the epoll set and, being level-triggered, would end every wait at
        // once: wait on the eventfd alone.
        pollfd p{FWake, POLLIN, 0};
        const timespec ts = ToTimespec(std::max<int64_t>(timeoutNs, 0));
        return ppoll(&p, 1, timeoutNs < 0 ? nullptr : &ts, nullptr) > 0 && (p.revents & POLLIN);
    }

    epoll_event events[kMaxEventsPerWait];
    int n = EpollWait(FEpoll, events, kMaxEventsPerWait, timeoutNs);
    if (n < 0) {
        if (errno != EINTR) qWarning("epoll dispatcher: wait failed: %s", std::strerror(errno));
        n = 0;
    }
    bool woken = false;
    for (int i = 0; i < n; ++i) {
        if (events[i].data.fd == FWake) {
            woken = true; // drained by the next turn, which sends what was posted
        } else {
            MarkReady(events[i].data.fd, events[i].events);
        }
    }
    for (size_t i = 0; i < FAlwaysReady.size(); ++i) MarkReady(FAlwaysReady[i], EPOLLIN | EPOLLOUT);
    return woken;
}

void TEpollEventDispatcher::DrainWakeUp() {
    // Cleared before the read: a wakeUp() racing with it then writes again (one spare turn)
    // rather than being lost.
    FWakePending.store(false);
    uint64_t count = 0;
    [[maybe_unused]] const auto r = ::read(FWake, &count, sizeof count);
}

void TEpollEventDispatcher::MarkReady(int fd, uint32_t revents) {
    TFdNotifiers* entry = fd >= 0 && size_t(fd) < FFds.size() ? &FFds[fd] : nullptr;
    if (!entry || entry->Events == 0) {
        // Left behind by a descriptor that was closed and reused; not ours to report.
        epoll_ctl(FEpoll, EPOLL_CTL_DEL, fd, nullptr);
        return;
    }
    const bool broken = revents & (EPOLLHUP | EPOLLERR);
    bool fire[3] = {
        (revents & (EPOLLIN | EPOLLHUP | EPOLLERR)) && entry->Notifier[QSocketNotifier::Read],
        (revents & (EPOLLOUT | EPOLLERR)) && entry->Notifier[QSocketNotifier::Write],
        (revents & EPOLLPRI) && entry->Notifier[QSocketNotifier::Exception],
    };
    if (broken && !fire[0] && !fire[1] && !fire[2]) {
        // The kernel reports a hang-up whatever was asked; left unanswered it would end every
        // wait at once, so whoever watches the descriptor hears of it.
        for (int t = 0; t < 3; ++t) fire[t] = entry->Notifier[t] != nullptr;
    }
    for (int t = 0; t < 3; ++t) {
        if (!fire[t] || entry->Pending[t] >= 0) continue;
        entry->Pending[t] = qsizetype(FPending.size());
        FPending.push_back({fd, t, entry->Notifier[t]});
    }
}

int TEpollEventDispatcher::ActivateNotifiers() {
    int delivered = 0;
    // A notifier may run a nested loop, which carries on with this same queue; and any notifier
    // may be disabled or deleted by an earlier one, which blanks its place in the queue.
    while (FPendingNext < FPending.size()) {
        const TPendingNotifier p = FPending[FPendingNext++];
        if (!p.Notifier) continue;
        FFds[p.Fd].Pending[p.Type] = -1;
        QEvent event(QEvent::SockAct);
        QCoreApplication::sendEvent(p.Notifier, &event);
        ++delivered;
    }
    FPending.clear();
    FPendingNext = 0;
    return delivered;
}

TEpollEventDispatcher::TFdNotifiers* TEpollEventDispatcher::Entry(int fd) {
    if (fd < 0) return nullptr;
    if (size_t(fd) >= FFds.size()) FFds.resize(std::max<size_t>(size_t(fd) + 1, FFds.size() * 2));
    return &FFds[fd];
}

void TEpollEventDispatcher::registerSocketNotifier(QSocketNotifier* notifier) {
    const int fd = int(notifier->socket());
    const int type = notifier->type();
    TFdNotifiers* entry = Entry(fd);
    if (!entry || type < 0 || type > 2) {
        qWarning("epoll dispatcher: cannot watch descriptor %d", fd);
        return;
    }
    if (entry->Notifier[type] && entry->Notifier[type] != notifier) {
        qWarning("epoll dispatcher: several notifiers of one kind for descriptor %d", fd);
        if (entry->Pending[type] >= 0) FPending[entry->Pending[type]].Notifier = notifier;
    }
    entry->Notifier[type] = notifier;
    UpdateKernelMask(fd, *entry);
}

void TEpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier) {
    const int fd = int(notifier->socket());
    const int type = notifier->type();
    if (fd < 0 || size_t(fd) >= FFds.size() || type < 0 || type > 2) return;
    TFdNotifiers& entry = FFds[fd];
    if (entry.Notifier[type] != notifier) return;
    entry.Notifier[type] = nullptr;
    if (entry.Pending[type] >= 0) {
        FPending[entry.Pending[type]].Notifier = nullptr;
        entry.Pending[type] = -1;
    }
    UpdateKernelMask(fd, entry);
}

void TEpollEventDispatcher::UpdateKernelMask(int fd, TFdNotifiers& entry) {
    uint32_t want = 0;
    for (int t = 0; t < 3; ++t) {
        if (entry.Notifier[t]) want |= KernelMaskOf(QSocketNotifier::Type(t));
    }
    if (want == entry.Events) return;

    if (entry.AlwaysReady) {
        if (want == 0) {
            FAlwaysReady.erase(std::find(FAlwaysReady.begin(), FAlwaysReady.end(), fd));
            entry.AlwaysReady = false;
        }
        entry.Events = want;
        return;
    }
    if (want == 0) {
        // The descriptor may already be closed, which removed it from the set: no complaint.
        epoll_ctl(FEpoll, EPOLL_CTL_DEL, fd, nullptr);
        entry.Events = 0;
        return;
    }
    epoll_event ev{};
    ev.events = want;
    ev.data.fd = fd;
    int op = entry.Events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    int rc = epoll_ctl(FEpoll, op, fd, &ev);
    // A descriptor closed and reused behind our back is gone from the set (MOD fails), or one we
    // removed is still there under a duplicate (ADD fails): switch to the other operation.
    if (rc != 0 &&
        ((op == EPOLL_CTL_MOD && errno == ENOENT) || (op == EPOLL_CTL_ADD && errno == EEXIST))) {
        op = op == EPOLL_CTL_ADD ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        rc = epoll_ctl(FEpoll, op, fd, &ev);
    }
    if (rc != 0 && errno == EPERM) {
        entry.AlwaysReady = true;
        FAlwaysReady.push_back(fd);
    } else if (rc != 0) {
        qWarning("epoll dispatcher: cannot watch descriptor %d: %s", fd, std::strerror(errno));
        return;
    }
    entry.Events = want;
}

int64_t TEpollEventDispatcher::FirstDeadline(const TTimer& t, int64_t now) {
    switch (t.Type) {
    case Qt::PreciseTimer:
        return now + t.Period;
    case Qt::CoarseTimer:
        return RoundUp(now + t.Period, CoarseStepNs(t.Interval));
    case Qt::VeryCoarseTimer:
        // Whole seconds: the nearest second boundary.
        return t.Period == 0 ? now : (now + t.Period + kNsPerSec / 2) / kNsPerSec * kNsPerSec;
    }
    return now + t.Period;
}

int64_t TEpollEventDispatcher::NextDeadline(const TTimer& t, int64_t now) {
    if (t.Type == Qt::PreciseTimer) {
        // Keeps the rhythm of the first start; after a stall it starts again from now rather
        // than firing the missed periods in a burst.
        const int64_t next = t.Deadline + t.Period;
        return next < now ? now + t.Period : next;
    }
    return FirstDeadline(t, now);
}

void TEpollEventDispatcher::Arm(int timerId, TTimer& t, int64_t deadline) {
    FDeadlines.erase({t.Deadline, timerId});
    t.Deadline = deadline;
    FDeadlines.insert({deadline, timerId});
}

void TEpollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                                          QObject* object) {
    if (timerId <= 0 || !object) return;
    unregisterTimer(timerId);
    // A century holds in ns deadlines; a longer timer would overflow them and may as well wait.
    interval = std::clamp<qint64>(interval, 0, kMaxIntervalMs);
    TTimer t{object, interval, interval * kNsPerMs, timerType, 0};
    if (timerType == Qt::CoarseTimer && interval < 20) {
        t.Type = Qt::PreciseTimer; // 5% of less than 20 ms is below the clock's step anyway
    } else if (timerType == Qt::VeryCoarseTimer) {
        t.Period = (interval + 500) / 1000 * kNsPerSec;
    }
    t.Deadline = FirstDeadline(t, NowNs());
    FDeadlines.insert({t.Deadline, timerId});
    FTimers.emplace(timerId, t);
    FObjectTimers[object].push_back(timerId);
}

bool TEpollEventDispatcher::unregisterTimer(int timerId) {
    const auto it = FTimers.find(timerId);
    if (it == FTimers.end()) return false;
    FDeadlines.erase({it->second.Deadline, timerId});
    const auto owner = FObjectTimers.find(it->second.Object);
    if (owner != FObjectTimers.end()) {
        std::vector<int>& ids = owner->second;
        ids.erase(std::remove(ids.begin(), ids.end(), timerId), ids.end());
        if (ids.empty()) FObjectTimers.erase(owner);
    }
    FTimers.erase(it);
    return true;
}

bool TEpollEventDispatcher::unregisterTimers(QObject* object) {
    const auto owner = FObjectTimers.find(object);
    if (owner == FObjectTimers.end()) return false;
    for (int id : owner->second) {
        const auto it = FTimers.find(id);
        if (it == FTimers.end()) continue;
        FDeadlines.erase({it->second.Deadline, id});
        FTimers.erase(it);
    }
    FObjectTimers.erase(owner);
    return true;
}

QList<QAbstractEventDispatcher::TimerInfo>
TEpollEventDispatcher::registeredTimers(QObject* object) const {
    QList<TimerInfo> list;
    const auto owner = FObjectTimers.find(object);
    if (owner == FObjectTimers.end()) return list;
    for (int id : owner->second) {
        const TTimer& t = FTimers.at(id);
        list.append(TimerInfo(id, int(t.Interval), t.Type));
    }
    return list;
}

int TEpollEventDispatcher::remainingTime(int timerId) {
    const auto it = FTimers.find(timerId);
    if (it == FTimers.end()) return -1;
    const int64_t left = std::max<int64_t>(0, it->second.Deadline - NowNs());
    return int(std::min<int64_t>((left + kNsPerMs - 1) / kNsPerMs, INT32_MAX));
}

int TEpollEventDispatcher::ActivateTimers() {
    if (FDeadlines.empty()) return 0;
    const int64_t now = NowNs();
    if (FDeadlines.begin()->first > now) return 0;
    // Only timers due now, each once: a zero timer or one re-armed into the past waits for the
    // next turn, so it cannot starve the sockets.
    std::vector<int> due;
    for (auto it = FDeadlines.begin(); it != FDeadlines.end() && it->first <= now; ++it) {
        due.push_back(it->second);
    }
    int delivered = 0;
    for (int id : due) {
        auto it = FTimers.find(id);
        if (it == FTimers.end()) continue; // stopped by an earlier timer
        TTimer& t = it->second;
        // A timer whose event runs a nested loop does not fire again inside that loop.
        if (t.Active || t.Deadline > now) continue;
        Arm(id, t, NextDeadline(t, now));
        t.Active = true;
        QObject* object = t.Object;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
        ++delivered;
        it = FTimers.find(id);
        if (it != FTimers.end()) it->second.Active = false;
    }
    return delivered;
}

void TEpollEventDispatcher::wakeUp() {
    if (QThread::currentThread() == thread()) {
        // Posted from this dispatcher's own thread, so it is not blocked in a wait; the next
        // turn sends the event before it waits again.
        FPostedHere = true;
        return;
    }
    if (FWake < 0 || FWakePending.exchange(true)) return;
    const uint64_t one = 1;
    [[maybe_unused]] const auto w = ::write(FWake, &one, sizeof one);
}

void TEpollEventDispatcher::interrupt() {
    FInterrupted.store(true);
    wakeUp();
}

void TEpollEventDispatcher::startingUp() {
    // Window-system events are flushed only by the platform plugin's own dispatcher: under this
    // one a window would never be exposed.
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && app->inherits("QGuiApplication") && QThread::currentThread() == app->thread()) {
        qWarning("epoll dispatcher: a GUI application needs its platform's event dispatcher");
    }
}

bool InstallEpollDispatcher() {
    if (qEnvironmentVariable("OSTREL_DISPATCHER") == QLatin1String("qt")) return false;
    if (QCoreApplication::instance()) {
        qWarning("epoll dispatcher: install it before the application object is created");
        return false;
    }
    if (QAbstractEventDispatcher* current = QAbstractEventDispatcher::instance()) {
        return qobject_cast<TEpollEventDispatcher*>(current) != nullptr;
    }
    auto dispatcher = std::make_unique<TEpollEventDispatcher>();
    if (!dispatcher->Valid()) return false;
    // The application object takes it as its child when it is created.
    QCoreApplication::setEventDispatcher(dispatcher.release());
    return true;
}

} // namespace platform
