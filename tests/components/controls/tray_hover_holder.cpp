// Shows a notification-area icon on the display it is started on and reports, one line each,
// where the icon is ("icon X Y W H", once the notification area has placed it) and the icon's
// hover events ("move X Y", "enter", "leave"), until it is asked to end (SIGTERM).
#include "components/controls/Zeph_trayicon.h"
#include "platform/termsignals.h"

#include <QApplication>
#include <QByteArray>
#include <QTimer>
#include <cstdio>

namespace {

void Say(const QByteArray& line) {
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

QByteArray Number(int n) {
    return QByteArray::number(n);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    platform::TTermSignals term;
    term.OnTerminate = [] { QApplication::quit(); };
    if (!term.Install()) return 2;
    TZeph_trayicon tray;
    tray.OnMouseMove = [](TZeph_trayicon*, Qt::KeyboardModifiers, int x, int y) {
        Say("move " + Number(x) + ' ' + Number(y));
    };
    tray.OnMouseEnter = [](TZeph_trayicon*) { Say("enter"); };
    tray.OnMouseLeave = [](TZeph_trayicon*) { Say("leave"); };
    tray.SetVisible(true);
    QTimer placed;
    placed.callOnTimeout([&] {
        const QRect r = tray.TrayIcon().geometry();
        if (r.isEmpty()) return;
        placed.stop();
        Say("icon " + Number(r.x()) + ' ' + Number(r.y()) + ' ' + Number(r.width()) + ' ' +
            Number(r.height()));
    });
    placed.start(100);
    return QApplication::exec();
}
