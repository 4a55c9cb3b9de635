#pragma once
// The application object the control tests need for fonts and widgets (offscreen).

#include <QApplication>

inline QApplication& ControlsApp() {
    static int argc = 1;
    static char name[] = "zeph_controls_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// Pixel colour as a BGR value.
#define PIXEL(image, x, y) FromQColor(QColor((image).pixel((x), (y))))
