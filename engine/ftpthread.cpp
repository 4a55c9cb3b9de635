// The session's worker thread: a job started, run, stopped and completed on the event loop.

#include "engine/ftpthread.h"

#include "engine/ftpserver.h"

#include <QMetaObject>

namespace {
std::atomic<uint64_t> gJobSerial{0};
} // namespace

TClientProcessingThread::TClientProcessingThread(TFtpServer* Server, TFtpCtrlSocket* Client)
    : Client(Client), ClientID(Client->ID()), FServer(Server),
      FSerial(gJobSerial.fetch_add(1, std::memory_order_relaxed) + 1) {}

TClientProcessingThread::~TClientProcessingThread() {
    Cancel();
}

void TClientProcessingThread::Cancel() {
    Terminate();
    if (FThread.joinable()) FThread.join();
}

bool TClientProcessingThread::Start(TFtpServer* Server, TFtpCtrlSocket* Client,
                                    const QString& Keyword,
                                    const std::function<void(TClientProcessingThread&)>& setup,
                                    TWork work, TCompletion completion) {
    if (!Server || !Client || Client->ProcessingThread) return false;
    std::unique_ptr<TClientProcessingThread> job(new TClientProcessingThread(Server, Client));
    job->Keyword = Keyword;
    job->StartTick = GetTick();
    if (setup) setup(*job);
    job->FCompletion = std::move(completion);
    TClientProcessingThread* raw = job.get();
    raw->FThread = std::thread(&TClientProcessingThread::Run, raw, std::move(work));
    Client->ProcessingThread = std::move(job);
    Client->AnswerDelayed = true;
    return true;
}

void TClientProcessingThread::Run(TWork work) {
    try {
        if (work) work(*this);
    } catch (...) {
        // Whatever escaped the work, also an error that is no standard exception, makes the
        // job a failure; its completion answers for it on the event loop.
        OutData.clear();
        Done = false;
        if (Failure.isEmpty()) Failure = QStringLiteral("Thread Processing Error");
    }
    FFinished.store(true, std::memory_order_release);
    // The session (and so the server) lives until this thread is joined: posting is safe. The
    // call is dropped by Qt if the server goes before it runs.
    TFtpServer* server = FServer;
    TFtpCtrlSocket* client = Client;
    const int id = ClientID;
    const uint64_t serial = FSerial;
    QMetaObject::invokeMethod(
        server,
        [server, client, id, serial] {
            if (!server->IsClient(client) || client->ID() != id || !client->ProcessingThread ||
                client->ProcessingThread->FSerial != serial)
                return;
            Complete(std::move(client->ProcessingThread));
        },
        Qt::QueuedConnection);
}

void TClientProcessingThread::Complete(std::unique_ptr<TClientProcessingThread> job) {
    if (job->FThread.joinable()) job->FThread.join(); // ends right after its last post
    TFtpCtrlSocket* client = job->Client;
    if (client->Closing() || !client->IsConnected()) return;
    client->LastTick = GetTick();
    if (job->FCompletion) job->FCompletion(*job);
    // The job's reply is out: the lines that waited for it are offered again.
    client->ReleaseHeldLines();
}

void TClientProcessingThread::StopAndComplete(TFtpCtrlSocket* Client) {
    if (!Client || !Client->ProcessingThread) return;
    std::unique_ptr<TClientProcessingThread> job = std::move(Client->ProcessingThread);
    job->Terminate();
    Complete(std::move(job)); // the completion still queued finds no job and is dropped
}

void TClientProcessingThread::Progress(void* obj, int64_t, bool& cancel) {
    auto* self = static_cast<TClientProcessingThread*>(obj);
    if (!self) return;
    self->FProgressTick.store(GetTick(), std::memory_order_relaxed);
    cancel = self->Terminated();
}

void TClientProcessingThread::RefreshLastTick(uint32_t& LastTick) {
    const uint32_t t = FProgressTick.exchange(0, std::memory_order_relaxed);
    if (t != 0) LastTick = t;
}
