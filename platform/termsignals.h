#pragma once
// Termination requests (SIGTERM, SIGINT) reach the event loop through a self-pipe, so the program
// closes as it would on its own: saving, stopping servers, freeing sessions. SIGPIPE is ignored.

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace platform {

class TTermSignals : public QObject {
public:
    explicit TTermSignals(QObject* parent = nullptr);
    ~TTermSignals() override;

    // Sets up the pipe and the handlers; false when the pipe cannot be made. One object per
    // process may be installed at a time.
    bool Install();
    // Runs on the event loop's thread after a termination request.
    std::function<void()> OnTerminate;

private:
    std::unique_ptr<QSocketNotifier> FNotifier;
};

} // namespace platform
