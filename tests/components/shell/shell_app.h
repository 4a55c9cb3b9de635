#pragma once
// The one application object of a test program, made on first use and kept for its life.

#include <QApplication>

inline QApplication* TestApp() {
    static int argc = 1;
    static char name[] = "shell_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}
