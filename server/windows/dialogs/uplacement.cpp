#include "server/windows/dialogs/uplacement.h"

#include "server/windows/umainlogic.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

QRect ApplyPlacementRule(QRect window, QSize screen) {
    const TWindowPlace p =
        PlaceWindow({window.left(), window.top(), window.width(), window.height()}, screen);
    return QRect(p.left, p.top, p.width, p.height);
}

namespace {

// The screen's area in the desktop: the widget's screen, the primary screen when it has none
// yet, or a screen of 1024 x 768 without any.
QRect ScreenAreaOf(const QWidget* widget) {
    const QScreen* screen = widget != nullptr ? widget->screen() : nullptr;
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->geometry() : QRect(0, 0, 1024, 768);
}

} // namespace

QSize ScreenSizeOf(const QWidget* widget) {
    return ScreenAreaOf(widget).size();
}

QPoint PlaceOverOwner(QSize size, const QWidget* owner) {
    const QWidget* window = owner != nullptr ? owner->window() : nullptr;
    const QRect area = ScreenAreaOf(window);
    // The window's own frame is not known before it is shown: the owner's is the best guess.
    QSize frame = size;
    QPoint centre = area.center();
    if (window != nullptr) {
        const QRect outer = window->frameGeometry();
        frame += outer.size() - window->geometry().size();
        centre = outer.center();
    }
    QPoint at(centre.x() - frame.width() / 2, centre.y() - frame.height() / 2);
    at.setX(qMax(area.left(), qMin(at.x(), area.right() + 1 - frame.width())));
    at.setY(qMax(area.top(), qMin(at.y(), area.bottom() + 1 - frame.height())));
    return at;
}
