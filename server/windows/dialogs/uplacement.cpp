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

QSize ScreenSizeOf(const QWidget* widget) {
    const QScreen* screen = widget != nullptr ? widget->screen() : nullptr;
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->size() : QSize(1024, 768);
}
