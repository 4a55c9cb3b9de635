#pragma once
// The one application object of a socket-layer or engine test program, on the epoll event
// dispatcher as in the programs, and running its loop until something has happened.

#include "event_loop.h"
#include "platform/eventdispatcher_epoll.h"

#include <QCoreApplication>
#include <chrono>

namespace platformtest {

// Made on first use and kept for the program's life.
inline QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "ostrel_test";
    static char* argv[] = {name, nullptr};
    static const bool epoll = platform::InstallEpollDispatcher();
    static QCoreApplication app(argc, argv);
    (void)epoll;
    return app;
}

// Runs the event loop until done() holds; false when it does not within ms.
template <typename F> bool PumpUntil(F done, int ms = 30000) {
    App();
    return testsupport::RunEventsUntil(done, std::chrono::milliseconds(ms));
}

} // namespace platformtest
