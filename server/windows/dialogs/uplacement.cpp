#include "server/windows/dialogs/uplacement.h"

#include "server/windows/umainlogic.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool ProtectDataFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool ok = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok;
}
