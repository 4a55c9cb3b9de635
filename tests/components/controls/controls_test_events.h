/*
 * Sends synthetic enter, leave and mouse events straight to a widget, returning once it has
 * handled them, so a test can drive hover, press, release and click without a real pointer.
 */
#pragma once
// Mouse events delivered straight to a control, as the desktop would send them.

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QWidget>

inline void SendEnter(QWidget* w) {
    QEnterEvent ev(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(w, &ev);
}

inline void SendLeave(QWidget* w) {
    QEvent ev(QEvent::Leave);
    QApplication::sendEvent(w, &ev);
}

inline void SendMouse(QWidget* w, QEvent::Type type, QPoint at = QPoint(5, 5),
                      Qt::MouseButton button = Qt::LeftButton) {
    // Only a press reports the button as held; a release reports none, as after the button is let
    // go.
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? button : Qt::NoButton;
    QMouseEvent ev(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &ev);
}

inline void SendClick(QWidget* w, QPoint at = QPoint(5, 5)) {
    SendMouse(w, QEvent::MouseButtonPress, at);
    SendMouse(w, QEvent::MouseButtonRelease, at);
}
