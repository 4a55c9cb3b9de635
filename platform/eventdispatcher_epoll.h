#pragma once
// An event dispatcher on Linux epoll. Qt's own dispatchers hand every socket to poll() on every
// loop turn, so with thousands of idle sessions a turn costs in proportion to all of them. Here a
// socket notifier is told to the kernel once, when it is enabled or disabled, and a turn costs in
// proportion to the sockets that are ready. Timers are kept ordered by deadline and wake the wait
// through its time-out; posted events and wakeUp() come through an eventfd.
//
// It serves QCoreApplication programs and threads with their own loops. A GUI application needs
// its windowing platform's event integration, which only the platform plugin's own dispatcher
// has, so GUI programs keep Qt's dispatcher.

#include <QAbstractEventDispatcher>
#include <QList>
#include <atomic>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <vector>

class QSocketNotifier;

namespace platform {

class TEpollEventDispatcher : public QAbstractEventDispatcher {
    Q_OBJECT
public:
    explicit TEpollEventDispatcher(QObject* parent = nullptr);
    ~TEpollEventDispatcher() override;

    // False when the kernel refused the epoll or eventfd descriptor.
    bool Valid() const { return FEpoll >= 0 && FWake >= 0; }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;

    using QAbstractEventDispatcher::registerTimer;
    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                       QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;
    void startingUp() override;

private:
    // Notifiers of one descriptor, by QSocketNotifier::Type (Read, Write, Exception).
    struct TFdNotifiers {
        QSocketNotifier* Notifier[3] = {nullptr, nullptr, nullptr};
        // Index into FPending while that notifier waits for activation, else -1.
        qsizetype Pending[3] = {-1, -1, -1};
        uint32_t Events = 0; // the mask the kernel holds for this descriptor (0: not added)
        // epoll refuses regular files; poll() calls them always ready, and so does this.
        bool AlwaysReady = false;
    };
    struct TPendingNotifier {
        int Fd;
        int Type;
        QSocketNotifier* Notifier; // nullptr once unregistered before its turn
    };
    struct TTimer {
        QObject* Object;
        qint64 Interval; // as asked, in ms
        qint64 Period;   // what the timer type makes of it, in ns
        Qt::TimerType Type;
        int64_t Deadline;    // CLOCK_MONOTONIC ns
        bool Active = false; // its event is being delivered (it does not fire again meanwhile)
    };

    TFdNotifiers* Entry(int fd);
    void UpdateKernelMask(int fd, TFdNotifiers& entry);
    void MarkReady(int fd, uint32_t revents);
    int ActivateNotifiers();
    int ActivateTimers();
    static int64_t FirstDeadline(const TTimer& t, int64_t now);
    static int64_t NextDeadline(const TTimer& t, int64_t now);
    void Arm(int timerId, TTimer& t, int64_t deadline);
    // Waits for the eventfd and, with socketsToo, the sockets (-1 ns waits without end), and
    // queues the ready notifiers. Returns whether the wait was woken through the eventfd.
    bool Wait(int64_t timeoutNs, bool socketsToo);
    void DrainWakeUp();

    int FEpoll = -1;
    int FWake = -1;
    std::atomic<bool> FWakePending{false};
    // Set by a wake-up from the dispatcher's own thread, which is not waiting: the next turn
    // only has to send what was posted, with no eventfd round trip.
    bool FPostedHere = false;
    std::atomic<bool> FInterrupted{false};

    std::vector<TFdNotifiers> FFds; // indexed by descriptor
    std::vector<TPendingNotifier> FPending;
    size_t FPendingNext = 0;

    std::unordered_map<int, TTimer> FTimers;
    std::set<std::pair<int64_t, int>> FDeadlines; // (deadline, timer id), earliest first
    std::unordered_map<QObject*, std::vector<int>> FObjectTimers;
    std::vector<int> FAlwaysReady;
};

// Makes the epoll dispatcher the main thread's dispatcher. Call it before the application object
// is created; "OSTREL_DISPATCHER=qt" in the environment keeps Qt's own one (for comparison).
// Returns whether it was installed.
bool InstallEpollDispatcher();

} // namespace platform
