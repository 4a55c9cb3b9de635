// VYR: the play lists of the networked players on an FTP server, and the players' zones.

#include "playlist/mSocket.h"
#include "playlist/windows/Main.h"

#include <QApplication>
#include <QMetaObject>

int main(int argc, char* argv[]) {
    // The raw command line is kept before the GUI library takes its own options out of it.
    std::vector<std::string> rawArgs = vyr::RawArguments(argc, argv);
    QApplication app(argc, argv);
    // No display name: the platform would append it to every window title.
    QApplication::setApplicationName(QStringLiteral("VYR"));

    vyr::TMainFrmOptions options;
    options.rawArgs = std::move(rawArgs);
    vyr::TMainFrm main(std::move(options));
    int exitCode = 0;
    main.OnEndApplication = [&main, &exitCode] {
        exitCode = 1;
        // Left to the event loop: this may be called from inside an operation's completion.
        QMetaObject::invokeMethod(
            &main,
            [&main] {
                main.close();
                QCoreApplication::exit(1);
            },
            Qt::QueuedConnection);
    };
    if (!main.FormCreate()) return 1;
    main.showMaximized();
    const int rc = app.exec();
    return exitCode != 0 ? exitCode : rc;
}
