#pragma once
// Runs the blocking play-list operations off the GUI thread and brings their results back to it.
//
// - TFtpWorker: one worker thread that runs jobs in order. Run() hands a job's result to a
//   completion that runs on the GUI thread by queued invocation (dropped when its context object
//   is gone). The destructor (or Stop) makes the running job end soon: questions are answered No,
//   the FTP client is interrupted; then it waits for the thread.
// - MakeGuiPrompter / MakeGuiProgress: wrap the window's implementations so that a worker's call
//   runs on the GUI thread: questions wait for the answer, progress is posted without waiting.
//   Called on the GUI thread they run directly.

#include "playlist/model/PlayListClass.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vyr {

// Shared between a worker and the wrappers: once stopping, questions from the worker are no longer
// put to the user (they get the "No" answer), so the GUI thread can wait for the worker.
class TGuiCallGate {
public:
    bool Stopping() const { return FStopping->load(); }
    void SetStopping() { FStopping->store(true); }
    // A worker's call runs on the GUI thread now (a question is open): the worker waits for it,
    // so the GUI thread must not wait for the worker.
    bool InCall() const { return FInCall->load() > 0; }
    // Runs fn on the GUI thread and gives its result, or def when stopping before it ran.
    template <class R> R Call(std::function<R()> fn, R def);
    // Runs fn on the GUI thread without waiting.
    void Post(std::function<void()> fn);

private:
    bool CallOnGui(const std::function<void()>& fn); // false when stopping before it ran
    // Shared with the calls still queued for the GUI thread, which may outlive the gate.
    std::shared_ptr<std::atomic<bool>> FStopping = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> FInCall = std::make_shared<std::atomic<int>>(0);
};

template <class R> R TGuiCallGate::Call(std::function<R()> fn, R def) {
    auto result = std::make_shared<R>(def);
    if (!CallOnGui([fn = std::move(fn), result] { *result = fn(); })) return def;
    return *result;
}

std::shared_ptr<TPlayListPrompter> MakeGuiPrompter(std::shared_ptr<TPlayListPrompter> gui,
                                                   std::shared_ptr<TGuiCallGate> gate);
std::shared_ptr<TUploadProgress> MakeGuiProgress(std::shared_ptr<TUploadProgress> gui,
                                                 std::shared_ptr<TGuiCallGate> gate);

class TFtpWorker {
public:
    // server: the operations' FTP connection, interrupted when stopping.
    TFtpWorker(TPlayListServer& server, std::shared_ptr<TGuiCallGate> gate);
    ~TFtpWorker(); // Stop()
    TFtpWorker(const TFtpWorker&) = delete;
    TFtpWorker& operator=(const TFtpWorker&) = delete;

    // Runs job on the worker thread.
    void Post(std::function<void()> job);
    // Runs job on the worker thread, then done(result) on context's thread (the GUI thread),
    // unless context is gone by then. Jobs that are still queued when stopping do not run.
    template <class R>
    void Run(QObject* context, std::function<R()> job, std::function<void(R)> done);
    // A job runs or waits.
    bool Busy() const;
    // Stops the running transfer (the cancel button of the progress window); any thread.
    void AbortTransfer();
    // Ends the running job soon, drops the queued ones and waits for the thread. GUI thread.
    void Stop();

private:
    void Loop();

    TPlayListServer& FServer;
    std::shared_ptr<TGuiCallGate> FGate;
    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FJobs;
    bool FRunning = false;
    bool FQuit = false;
    std::thread FThread;
};

template <class R>
void TFtpWorker::Run(QObject* context, std::function<R()> job, std::function<void(R)> done) {
    QPointer<QObject> ctx(context);
    Post([ctx, job = std::move(job), done = std::move(done)]() mutable {
        auto result = std::make_shared<R>(job());
        // The context is looked at on the GUI thread, where it is deleted.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [ctx, done = std::move(done), result]() mutable {
                if (ctx) done(std::move(*result));
            },
            Qt::QueuedConnection);
    });
}

} // namespace vyr
