#pragma once
// The host's hold on the FTP server and the web administration, in terms that the window and the
// test fixture can use without the engine's types (the engine and the controls library each name
// their own notify event). Widget-free, so tests drive it directly.
//
// The engine runs on a thread of its own on the epoll dispatcher: the GUI thread's dispatcher
// polls every socket at every loop turn, which with hundreds of sessions slows every transfer.
// The FTP server is created, started, stopped and destroyed on that thread; the calls here wait
// for it there, and what the callers read (state, port, start time) the engine thread publishes.

#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

class QObject;
class QThread;
class TOstrelServer;

class TMainServer {
public:
    // The FTP server listens on listenAddress; the web administration too, unless the settings
    // name its address or listenAddress is every address.
    explicit TMainServer(const QString& listenAddress);
    // Stops the server and ends the engine thread: nothing of the engine runs afterwards.
    ~TMainServer();
    TMainServer(const TMainServer&) = delete;
    TMainServer& operator=(const TMainServer&) = delete;

    // Applies the settings and starts the FTP server, then the web administration. Raises
    // (std::exception) when the engine cannot start.
    void Start();
    void Stop();
    bool Active() const;
    int ListeningPort() const;
    // When the FTP server went online; 0 while it is stopped.
    double StartTime() const;
    // Closes every session whose peer address or data address (its last PORT) is ip. Errors end
    // the step quietly. Returns how many sessions were asked to close.
    int DisconnectAddress(const QString& ip);
    // Closes every session. Returns how many were closed.
    int DisconnectAll();
    // Tells the transfer list what the client of every session has: the bytes its data
    // connection still holds for it are not yet the client's.
    void NoteTransferDelivery();

    // Runs work on the engine thread with the server and waits for it; what it raises is raised
    // here. The server must not be kept beyond the call.
    void OnEngine(const std::function<void(TOstrelServer&)>& work);
    QThread* EngineThread() const { return FThread.get(); }

private:
    struct TState {
        bool active = false;
        int port = 0;
        double startTime = 0;
    };
    void Call(const std::function<void()>& work);
    // On the engine thread, after anything that may start or stop the server.
    void Publish();
    void EndThread();

    std::unique_ptr<QThread> FThread;
    std::unique_ptr<QObject> FContext;      // lives on the engine thread: calls are queued to it
    std::unique_ptr<TOstrelServer> FServer; // created, used and destroyed on the engine thread
    mutable std::mutex FStateLock;
    TState FState;
};
