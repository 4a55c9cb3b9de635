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
    // The window manager hands the focus over on this request when its own policy allows, and
    // says so later. Minimising and restoring the window to force it, as a desktop with a
    // foreground lock needs, would race with that answer and can leave the window minimised.
    w->raise();
    w->activateWindow();
    return SettleAndCheck(w);
}
