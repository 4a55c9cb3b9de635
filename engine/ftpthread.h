#pragma once
// The worker thread of a session: runs one long job (a directory listing, a checksum, a
// compression) away from the event-loop thread, which keeps serving every other session.
//
// A job is two functions. The work runs on the worker thread and must touch only what the
// thread object holds (InData, Params, its outcome fields and any owned output it keeps in
// Output) plus the file system; it never writes session fields. When the work has ended, the
// completion runs on the event-loop thread (a queued call on the server), where the session is
// known to be alive and may be changed freely; it sends the delayed answer.
//
// A session has at most one job (TFtpCtrlSocket::ProcessingThread). Closing the control
// connection asks the job to stop; destroying the session stops and joins it, and a completion
// still queued for a session that has gone is dropped.

#include "engine/ftptools.h"
#include "platform/stream.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class TFtpServer;
class TFtpCtrlSocket;

class TClientProcessingThread {
public:
    using TWork = std::function<void(TClientProcessingThread& Thread)>;
    using TCompletion = std::function<void(TClientProcessingThread& Thread)>;

    ~TClientProcessingThread(); // asks the work to stop and joins it
    TClientProcessingThread(const TClientProcessingThread&) = delete;
    TClientProcessingThread& operator=(const TClientProcessingThread&) = delete;

    // Starts a job for the session when none runs: ProcessingThread is set, AnswerDelayed is set
    // and true is returned. False (nothing started) when a job already runs for the session.
    // The fields of the job (Params, InData, Sender, ...) are filled by setup before the thread
    // starts; state of its own a job keeps in what its work and completion capture. The
    // completion runs only when the session is still connected; ProcessingThread is already
    // cleared then, so it may start the next job.
    static bool Start(TFtpServer* Server, TFtpCtrlSocket* Client, const QString& Keyword,
                      const std::function<void(TClientProcessingThread&)>& setup, TWork work,
                      TCompletion completion);

    // Asks the work to stop (it polls Terminated()); does not wait.
    void Terminate() { FTerminated.store(true, std::memory_order_relaxed); }
    bool Terminated() const { return FTerminated.load(std::memory_order_relaxed); }
    // Asks the work to stop and waits for it to end. The completion is not run.
    void Cancel();
    // Stops the session's job, if one runs, waits for it, and runs its completion now (when the
    // session is still connected). The completion sees Terminated() set.
    static void StopAndComplete(TFtpCtrlSocket* Client);
    // Whether the job computes a checksum (it holds no stream or connection of the session).
    bool IsChecksum() const {
        return Keyword == QLatin1String("MD5") || Keyword == QLatin1String("XMD5") ||
               Keyword == QLatin1String("XCRC");
    }
    // Whether the work has ended (its completion may still be queued).
    bool Finished() const { return FFinished.load(std::memory_order_acquire); }

    // Stop and progress callback for the scan and the checksums with the thread as object:
    // cancels when the thread is asked to stop and notes the time of the progress.
    static void Progress(void* obj, int64_t count, bool& cancel);
    // Moves the time of the last progress into the session's LastTick (event-loop thread), so
    // that a long job does not look like an idle session.
    void RefreshLastTick(uint32_t& LastTick);

    // --- the job (read by the work; written only before the start and after the end)
    // The session. The work may hand it to the owner's events but reads and writes none of its
    // fields: everything it needs is copied into the job before the start.
    TFtpCtrlSocket* const Client;
    const int ClientID; // the session's client id when the job started
    QString Keyword;    // "DIRECTORY", "MD5", "XMD5", "XCRC", "COMPRESS", "DECOMPRESS"
    QString Params;     // the command's parameter, for the reply
    QString InData;     // the input (a path, a prepared reply)
    // The outcome of the work, a field for each kind of outcome. Whatever the work raises, they
    // are left saying that the job failed.
    QString OutData;   // the result text of a checksum (the sum) or of MLST; empty for none
    bool Done = false; // the work ran through: the listing is built, the file (de)compressed
    QString Failure;   // why a compression or an inflation failed, for its reply
    uint32_t StartTick = 0;
    void* Sender = nullptr;
    int64_t StartPos = 0; // byte range of a checksum job
    int64_t EndPos = 0;
    unsigned FileMode = 0;
    int64_t Total = 0;                         // a count the work reports (listing lines)
    std::unique_ptr<platform::TStream> Output; // owned output, handed over by the completion

private:
    TClientProcessingThread(TFtpServer* Server, TFtpCtrlSocket* Client);
    void Run(TWork work);
    // Runs the completion of the job that the session held (event-loop thread).
    static void Complete(std::unique_ptr<TClientProcessingThread> job);

    TFtpServer* const FServer;
    const uint64_t FSerial;
    TCompletion FCompletion;
    std::thread FThread;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::atomic<uint32_t> FProgressTick{0};
};
