#pragma once
// The main window's hold on the FTP server and the web administration, in terms the window can
// use without the engine's types (the engine and the controls library each name their own
// notify event). Widget-free, so tests drive it directly.

#include <QString>
#include <memory>

class TOstrelServer;

class TMainServer {
public:
    // The FTP server listens on listenAddress; the web administration too, unless the settings
    // name its address or listenAddress is every address.
    explicit TMainServer(const QString& listenAddress);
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
    TOstrelServer& Server() { return *FServer; }

private:
    std::unique_ptr<TOstrelServer> FServer;
};
