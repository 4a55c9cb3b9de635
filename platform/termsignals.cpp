/*
 * Turns SIGTERM and SIGINT into a call on the Qt event loop. The handler only writes a byte to a
 * socket pair, and a notifier on the read end drains it and runs OnTerminate. The destructor
 * restores default handling and closes the pair only after a successful Install.
 */
#include "platform/termsignals.h"

#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

int gSignalFds[2] = {-1, -1};

void OnSignal(int) {
    const char b = 1;
    [[maybe_unused]] auto n = ::write(gSignalFds[1], &b, 1);
}

} // namespace

TTermSignals::TTermSignals(QObject* parent) : QObject(parent) {}

TTermSignals::~TTermSignals() {
    if (!FNotifier) return;
    FNotifier.reset();
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    ::close(gSignalFds[0]);
    ::close(gSignalFds[1]);
    gSignalFds[0] = gSignalFds[1] = -1;
}

bool TTermSignals::Install() {
    // Refuses while the shared descriptors are in use, by this or another object.
    if (FNotifier || gSignalFds[0] >= 0) return false;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gSignalFds) != 0)
        return false;
    FNotifier = std::make_unique<QSocketNotifier>(gSignalFds[0], QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, this, [this] {
        char b[16];
        // Drains until the nonblocking socket is empty, so signals queued together cause a single
        // OnTerminate call.
        while (::read(gSignalFds[0], b, sizeof b) > 0) {
        }
        if (OnTerminate) OnTerminate();
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

} // namespace platform
