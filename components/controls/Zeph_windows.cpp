#include "components/controls/Zeph_windows.h"

#include <QApplication>
#include <QWidget>

namespace {

bool IsFront(QWidget* w) {
    return QApplication::activeWindow() == w;
}

void Restore(QWidget* w) {
    if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    if (!w->isVisible()) w->show();
}

// Activation reaches the application through the window system's queue.
bool SettleAndCheck(QWidget* w) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return IsFront(w);
}

} // namespace

bool BringWindowToFront(QWidget* window) {
    if (window == nullptr) return false;
    QWidget* w = window->window();
    Restore(w);
    if (IsFront(w)) return true;
    QWidget* owner = w->parentWidget() != nullptr ? w->parentWidget()->window() : nullptr;
    if (owner != nullptr && owner->isMinimized()) {
        Restore(owner);
        if (SettleAndCheck(w)) return true;
    }
    w->raise();
    w->activateWindow();
    if (SettleAndCheck(w)) return true;
    // Some desktops refuse activation to a program that is not in front; a minimise and
    // restore of the window (or its owner) makes them hand it over.
    QWidget* target = owner != nullptr ? owner : w;
    target->showMinimized();
    target->showNormal();
    w->raise();
    w->activateWindow();
    return SettleAndCheck(w);
}
