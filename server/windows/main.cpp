// Ostrel, the desktop FTP server: one instance per user; a later start brings the running
// window forward and ends at once.
//
// Test-only environment (documented for the end-to-end tests and the benchmark; a normal start
// sets neither):
//   OSTREL_DUMP_VIEWS=FILE       after the first showing and every status tick the window writes
//                                what its views show (lists, status bar, log view, About page,
//                                listening ports, status tick duration) as JSON into FILE.
//   OSTREL_LISTEN_ADDRESS=ADDR   the FTP server's listening address (default every IPv4 address).

#include "components/controls/Zeph_processlimit.h"
#include "server/windows/dialogs/ucommunicationlog.h"
#include "server/windows/dialogs/uftpclienteditor.h"
#include "server/windows/dialogs/uftpsettings.h"
#include "server/windows/dialogs/uprompter.h"
#include "server/windows/umain.h"

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int gSignalFds[2] = {-1, -1};

void OnSignal(int) {
    const char b = 1;
    [[maybe_unused]] auto n = ::write(gSignalFds[1], &b, 1);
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
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalFds) != 0) return 1;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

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
        finder.Window = &window;
        finder.OnActivate = [&window](TZeph_processlimit*) { window.ActivatedByOtherInstance(); };

        QSocketNotifier notifier(gSignalFds[0], QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &window, [&window] {
            char b;
            [[maybe_unused]] auto n = ::read(gSignalFds[0], &b, 1);
            window.SessionEnding();
        });
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                         [&window](QSessionManager&) { window.SessionEnding(); });

        window.show();
        rc = QApplication::exec();
        finder.Window = nullptr;
    }
    ::close(gSignalFds[0]);
    ::close(gSignalFds[1]);
    return rc;
}
