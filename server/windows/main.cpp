// Ostrel, the desktop FTP server: one instance per user; a later start brings the running
// window forward and ends at once.
//
// Test-only environment (documented for the end-to-end tests and the benchmark; a normal start
// sets neither):
//   OSTREL_DUMP_VIEWS=FILE       after the first showing and every status tick the window writes
//                                what its views show (lists, column widths, status bar, log view,
//                                About page, listening ports, status tick duration, where it and
//                                every other window shown are) as JSON into FILE.
//   OSTREL_LISTEN_ADDRESS=ADDR   the FTP server's listening address (default every IPv4 address).
//   OSTREL_DISPATCHER=qt         the engine's thread keeps Qt's own event dispatcher instead of
//                                the epoll one (for comparison in the benchmark).
//   OSTREL_TEST_COMMAND=NAME     right after the first showing the window runs one command as
//                                its button or menu item would: close (the tray menu's Exit
//                                Application), settings, newmember or communication.

#include "components/controls/Zeph_processlimit.h"
#include "platform/termsignals.h"
#include "server/windows/dialogs/ucommunicationlog.h"
#include "server/windows/dialogs/uftpclienteditor.h"
#include "server/windows/dialogs/uftpsettings.h"
#include "server/windows/dialogs/uprompter.h"
#include "server/windows/umain.h"

#include <QApplication>
#include <QSessionManager>
#include <QTimer>

namespace {

void RunTestCommand(TFOstrel& window, const QString& command) {
    if (command == QLatin1String("close"))
        window.close();
    else if (command == QLatin1String("settings"))
        window.SettingsClick();
    else if (command == QLatin1String("newmember"))
        window.NewMemberClick();
    else if (command == QLatin1String("communication"))
        window.CommunicationClick();
    else
        qWarning("Ostrel: unknown test command %s", qUtf8Printable(command));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ostrel"));
    QApplication::setQuitOnLastWindowClosed(false);

    // The running program answers on the socket named after its main window's class.
    TZeph_processlimit finder;
    finder.Instance = QStringLiteral("TFOstrel");
    finder.Loaded();
    if (finder.Exists()) {
        finder.ActivateOther();
        return 0;
    }

    // Signals end the program as the end of the desktop session does: through the event loop.
    platform::TTermSignals termSignals;
    if (!termSignals.Install()) return 1;

    TFOstrel::TOptions options;
    const QString listen = qEnvironmentVariable("OSTREL_LISTEN_ADDRESS");
    if (!listen.isEmpty()) options.listenAddress = listen;
    int rc = 0;
    {
        TFOstrel window(options);
        window.DumpFile = qEnvironmentVariable("OSTREL_DUMP_VIEWS");
        window.OnClosed = [] { QCoreApplication::quit(); };
        window.OpenSettings = [](TFOstrel& w) {
            TSettingsServices services;
            services.prompter = std::make_shared<TWindowOstrelPrompter>(&w);
            services.programFile = QCoreApplication::applicationFilePath();
            Tftpsettings dialog(services, &w);
            dialog.exec();
            w.ApplyLogFileSettings();
        };
        window.EditAccount = [](TFOstrel& w, TFtpUserData& data) {
            Tftpclienteditor editor(std::make_shared<TWindowOstrelPrompter>(&w), w.DataFolder(),
                                    &w);
            editor.data = data;
            editor.exec();
            if (editor.execute) data = editor.data;
            return editor.execute;
        };
        // A window of its own that the main window frees when it closes, or with itself.
        window.CreateCommunicationLog = [](TFOstrel& w) -> QWidget* {
            return new Tf_communicationlog(&w);
        };
        // The window comes back its own way (from the notification area, at its place) before
        // it is brought to the front; shown by the finder first, the window manager would
        // place it anew.
        finder.OnActivate = [&window](TZeph_processlimit*) { window.ActivatedByOtherInstance(); };

        termSignals.OnTerminate = [&window] { window.SessionEnding(); };
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                         [&window](QSessionManager&) { window.SessionEnding(); });

        window.show();
        const QString command = qEnvironmentVariable("OSTREL_TEST_COMMAND");
        if (!command.isEmpty())
            QTimer::singleShot(0, &window, [&window, command] { RunTestCommand(window, command); });
        rc = QApplication::exec();
        finder.OnActivate = nullptr;
        termSignals.OnTerminate = nullptr;
    }
    return rc;
}
