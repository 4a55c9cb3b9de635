// Holds a single-instance component named by the first argument, as a program would at start.
// Prints "exists" and asks the holder to come forward (exit code 3) when another process holds
// it; otherwise prints "holding", then "activated" for every request, until it is killed.
#include "components/controls/Zeph_processlimit.h"

#include <QApplication>
#include <QWidget>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    QWidget window;
    window.setWindowTitle(QStringLiteral("holder"));
    window.show();
    TZeph_processlimit limit;
    limit.Instance = QString::fromLocal8Bit(argv[1]);
    limit.Window = &window;
    limit.OnActivate = [&window](TZeph_processlimit*) {
        std::printf("activated %s\n", window.isMinimized() ? "minimized" : "normal");
        std::fflush(stdout);
    };
    limit.Loaded();
    if (limit.Exists()) {
        std::printf("exists\n");
        std::printf(limit.ActivateOther() ? "asked\n" : "not asked\n");
        return 3;
    }
    if (argc > 2) window.showMinimized();
    std::printf("holding\n");
    std::fflush(stdout);
    return app.exec();
}
