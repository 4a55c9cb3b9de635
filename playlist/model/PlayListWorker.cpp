// The worker thread of the play-list operations and the wrappers that carry its calls to the GUI
// thread.

#include "playlist/model/PlayListWorker.h"

#include <QDebug>
#include <QThread>
#include <chrono>

namespace vyr {

namespace {

bool OnGuiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

class TGuiPrompter : public TPlayListPrompter {
public:
    TGuiPrompter(std::shared_ptr<TPlayListPrompter> gui, std::shared_ptr<TGuiCallGate> gate)
        : FGui(std::move(gui)), FGate(std::move(gate)) {}

    void ErrorBox(const QString& text) override {
        // Waits like the modal box it stands for, so the operation goes on after it is closed.
        FGate->Call<bool>(
            [gui = FGui, text] {
                gui->ErrorBox(text);
                return true;
            },
            false);
    }
    bool Confirm(const QString& text) override {
        return FGate->Call<bool>([gui = FGui, text] { return gui->Confirm(text); }, false);
    }
    bool InputName(const QString& caption, const QString& tip, QString& name, int mode,
                   const QStringList& names) override {
        // The answer travels by value: a worker that stops waiting leaves the dialog nothing of
        // its own to write to.
        struct TAnswer {
            bool ok = false;
            QString name;
        };
        const TAnswer answer = FGate->Call<TAnswer>(
            [gui = FGui, caption, tip, start = name, mode, names] {
                TAnswer a{false, start};
                a.ok = gui->InputName(caption, tip, a.name, mode, names);
                return a;
            },
            TAnswer{});
        if (answer.ok) name = answer.name;
        return answer.ok;
    }
    void EndApplication() override {
        FGate->Post([gui = FGui] { gui->EndApplication(); });
    }

private:
    std::shared_ptr<TPlayListPrompter> FGui;
    std::shared_ptr<TGuiCallGate> FGate;
};

class TGuiProgress : public TUploadProgress {
public:
    TGuiProgress(std::shared_ptr<TUploadProgress> gui, std::shared_ptr<TGuiCallGate> gate)
        : FGui(std::move(gui)), FGate(std::move(gate)) {}

    void BatchBegin(int count) override {
        FGate->Post([gui = FGui, count] { gui->BatchBegin(count); });
    }
    void FileBegin(int index, int count) override {
        FGate->Post([gui = FGui, index, count] { gui->FileBegin(index, count); });
    }
    void ShowWindow() override {
        FGate->Post([gui = FGui] { gui->ShowWindow(); });
    }
    void WorkBegin(std::int64_t total) override {
        FGate->Post([gui = FGui, total] { gui->WorkBegin(total); });
    }
    void Work(std::int64_t done) override {
        FGate->Post([gui = FGui, done] { gui->Work(done); });
    }
    void FileEnd(int index) override {
        FGate->Post([gui = FGui, index] { gui->FileEnd(index); });
    }
    void BatchEnd(bool anyUploaded) override {
        FGate->Post([gui = FGui, anyUploaded] { gui->BatchEnd(anyUploaded); });
    }

private:
    std::shared_ptr<TUploadProgress> FGui;
    std::shared_ptr<TGuiCallGate> FGate;
};

} // namespace

bool TGuiCallGate::CallOnGui(const std::function<void()>& fn) {
    if (OnGuiThread()) {
        fn();
        return true;
    }
    if (Stopping()) return false;
    struct TState {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
    };
    auto state = std::make_shared<TState>();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [fn, state, stopping = FStopping, inCall = FInCall] {
            // A question the worker stopped waiting for (the window closed in between) would
            // otherwise open its box after the window has gone.
            if (!stopping->load()) {
                ++*inCall;
                fn();
                --*inCall;
            }
            std::lock_guard l(state->lock);
            state->finished = true;
            state->done.notify_all();
        },
        Qt::QueuedConnection);
    // The GUI thread may be the one waiting for this worker to end (closing during a question),
    // so the wait gives up once stopping is asked for.
    std::unique_lock l(state->lock);
    while (!state->finished) {
        if (Stopping()) return false;
        state->done.wait_for(l, std::chrono::milliseconds(50));
    }
    return true;
}

void TGuiCallGate::Post(std::function<void()> fn) {
    if (OnGuiThread()) {
        fn();
        return;
    }
    if (Stopping()) return;
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

std::shared_ptr<TPlayListPrompter> MakeGuiPrompter(std::shared_ptr<TPlayListPrompter> gui,
                                                   std::shared_ptr<TGuiCallGate> gate) {
    return std::make_shared<TGuiPrompter>(std::move(gui), std::move(gate));
}

std::shared_ptr<TUploadProgress> MakeGuiProgress(std::shared_ptr<TUploadProgress> gui,
                                                 std::shared_ptr<TGuiCallGate> gate) {
    return std::make_shared<TGuiProgress>(std::move(gui), std::move(gate));
}

TFtpWorker::TFtpWorker(TPlayListServer& server, std::shared_ptr<TGuiCallGate> gate)
    : FServer(server), FGate(std::move(gate)), FThread([this] { Loop(); }) {}

TFtpWorker::~TFtpWorker() {
    Stop();
}

void TFtpWorker::Post(std::function<void()> job) {
    {
        std::lock_guard l(FLock);
        if (FQuit) return;
        FJobs.push_back(std::move(job));
    }
    FWake.notify_one();
}

bool TFtpWorker::Busy() const {
    std::lock_guard l(FLock);
    return FRunning || !FJobs.empty();
}

void TFtpWorker::AbortTransfer() {
    FServer.Ftp().Abort();
}

void TFtpWorker::Stop() {
    if (!FThread.joinable()) return;
    if (FGate) FGate->SetStopping();
    FServer.Ftp().Interrupt();
    {
        std::lock_guard l(FLock);
        FQuit = true;
        FJobs.clear();
    }
    FWake.notify_one();
    FThread.join();
}

void TFtpWorker::Loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock l(FLock);
            FWake.wait(l, [this] { return FQuit || !FJobs.empty(); });
            if (FQuit) return;
            job = std::move(FJobs.front());
            FJobs.pop_front();
            FRunning = true;
        }
        try {
            job();
        } catch (const std::exception& e) {
            // The operations report their own failures; an escaped one must not end the thread.
            qWarning("vyr: play-list operation failed: %s", e.what());
        }
        std::lock_guard l(FLock);
        FRunning = false;
    }
}

} // namespace vyr
