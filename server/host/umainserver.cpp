/*
 * Runs the FTP engine on a thread of its own and makes every call to it from other threads wait
 * there. The epoll dispatcher is used when it is valid, and Qt's own otherwise. Call either runs
 * the work directly, when it is already on the engine thread, or queues it to FContext and blocks
 * until it is done, then raises whatever it threw. Publish copies the active flag, port and start
 * time into FState under FStateLock, so the getters read that copy and never touch the engine. The
 * constructor wraps the engine's start and stop handlers so that those changes are published too.
 */
#include "server/host/umainserver.h"

#include "platform/eventdispatcher_epoll.h"
#include "server/policy/uostrelserver.h"
#include "server/policy/upolicy.h"
#include "server/transfers/ufilestream.h"
#include "server/web/uwebadmin.h"

#include <QList>
#include <QObject>
#include <QThread>

TMainServer::TMainServer(const QString& listenAddress)
    : FThread(std::make_unique<QThread>()), FContext(std::make_unique<QObject>()) {
    FThread->setObjectName(QStringLiteral("Ostrel engine"));
    // "OSTREL_DISPATCHER=qt" keeps Qt's own dispatcher here too, for comparison.
    if (qEnvironmentVariable("OSTREL_DISPATCHER") != QLatin1String("qt")) {
        auto dispatcher = std::make_unique<platform::TEpollEventDispatcher>();
        // The dispatcher is released to the thread only when valid; otherwise the unique_ptr
        // deletes it and the thread keeps Qt's default. Either way this must happen before
        // start().
        if (dispatcher->Valid()) FThread->setEventDispatcher(dispatcher.release());
    }
    // Queued calls to FContext run on the thread it belongs to, which is why it is moved there.
    FContext->moveToThread(FThread.get());
    FThread->start();
    const QString webFallback =
        listenAddress == QLatin1String("0.0.0.0") ? QString() : listenAddress;
    try {
        Call([this, listenAddress, webFallback] {
            FServer = std::make_unique<TOstrelServer>();
            FServer->FtpServer1->Addr = listenAddress;
            FServer->WebStart = [webFallback] { WebInterfaceStart(webFallback); };
            FServer->WebStop = [] { WebInterfaceStop(); };
            // The engine may also go on or off line on its own (a listener that fails).
            TFtpServer& s = *FServer->FtpServer1;
            for (TNotifyEvent* event : {&s.OnStart, &s.OnStop}) {
                *event = [this, handler = std::move(*event)](TFtpServer* sender) {
                    if (handler) handler(sender);
                    Publish();
                };
            }
        });
    } catch (...) {
        // The destructor never runs when the constructor throws, so the server is destroyed on its
        // own thread here, before the thread ends.
        Call([this] { FServer.reset(); });
        EndThread();
        throw;
    }
}

TMainServer::~TMainServer() {
    Call([this] {
        try {
            FServer->stopftpserver();
        } catch (const std::exception&) {
            // Ending anyway: the sessions close with the server.
        }
        FServer.reset();
    });
    {
        std::lock_guard<std::mutex> g(FStateLock);
        // Publish cannot clear the state once FServer is gone (it returns early), so the getters
        // are reset here to stopped, port 0 and time 0.
        FState = TState();
    }
    EndThread();
}

void TMainServer::EndThread() {
    FThread->quit();
    FThread->wait();
}

void TMainServer::Call(const std::function<void()>& work) {
    // A blocking queued call to the thread's own object would wait on itself forever, so work
    // already on the engine thread runs directly.
    if (QThread::currentThread() == FThread.get()) {
        work();
        return;
    }
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        FContext.get(),
        [&work, &error] {
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (error) std::rethrow_exception(error);
}

void TMainServer::OnEngine(const std::function<void(TOstrelServer&)>& work) {
    Call([this, &work] { work(*FServer); });
}

void TMainServer::Publish() {
    TState now;
    if (!FServer || !FServer->FtpServer1) return; // going away: the destructor clears the state
    const TFtpServer& s = *FServer->FtpServer1;
    now.active = s.Active();
    now.port = now.active ? s.ListeningPort() : 0;
    now.startTime = FServer->StartTime();
    std::lock_guard<std::mutex> g(FStateLock);
    FState = now;
}

void TMainServer::Start() {
    Call([this] {
        // Published also when the start fails half way (the web administration, say).
        struct TPublishOnExit {
            TMainServer& self;
            ~TPublishOnExit() { self.Publish(); }
        } publish{*this};
        FServer->startftpserver();
    });
}

void TMainServer::Stop() {
    Call([this] {
        FServer->stopftpserver();
        Publish();
    });
}

bool TMainServer::Active() const {
    std::lock_guard<std::mutex> g(FStateLock);
    return FState.active;
}

int TMainServer::ListeningPort() const {
    std::lock_guard<std::mutex> g(FStateLock);
    return FState.port;
}

double TMainServer::StartTime() const {
    std::lock_guard<std::mutex> g(FStateLock);
    return FState.startTime;
}

int TMainServer::DisconnectAddress(const QString& ip) {
    // An empty address would match every session that never sent PORT.
    if (ip.isEmpty()) return 0;
    int count = 0;
    Call([this, &ip, &count] {
        TFtpServer& s = *FServer->FtpServer1;
        QList<TFtpCtrlSocket*> found;
        try {
            for (int i = 0; i < s.ClientCount(); ++i) {
                TFtpCtrlSocket* c = s.GetClient(i);
                // The matches are all collected before any is disconnected, so the indices are not
                // walked while sessions close.
                if (c != nullptr && (c->PeerAddr == ip || c->DataConn.DataAddr() == ip))
                    found.append(c);
            }
            for (TFtpCtrlSocket* c : found) s.Disconnect(c);
        } catch (const std::exception&) {
            // Sessions that could not be closed end on their own; the caller drops the list
            // entry.
        }
        // If the catch ends the loop early, the count still includes sessions that were found but
        // not reached.
        count = static_cast<int>(found.size());
    });
    return count;
}

int TMainServer::DisconnectAll() {
    int count = 0;
    Call([this, &count] {
        TFtpServer& s = *FServer->FtpServer1;
        // The count is read before DisconnectAll, since the list empties afterwards.
        count = s.ClientCount();
        s.DisconnectAll();
    });
    return count;
}

void TMainServer::NoteTransferDelivery() {
    if (TransferCount() == 0) return; // nothing to look at: the engine thread is left alone
    Call([this] {
        TFtpServer& s = *FServer->FtpServer1;
        for (int i = 0; i < s.ClientCount(); ++i) {
            TFtpCtrlSocket* c = s.GetClient(i);
            if (c == nullptr) continue;
            ::NoteTransferDelivery(upolicy::ConnectionKey(c->PeerAddr, c->PeerPortNumber),
                                   c->DataSocket()->PendingOutput());
        }
    });
}
