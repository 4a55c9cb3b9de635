#pragma once
// Waiting in a test for something that the event loop brings about.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <chrono>

namespace testsupport {

// Runs the event loop until done() holds; false when it does not within the time. Each turn
// handles what is due and then sleeps a millisecond, so that a test waiting on another thread
// (a receiver, a fixture server) does not spin a core that the other needs.
template <typename F> bool RunEventsUntil(F&& done, std::chrono::milliseconds timeout) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

} // namespace testsupport
