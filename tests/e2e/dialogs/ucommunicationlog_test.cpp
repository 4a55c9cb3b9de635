// The communication log window shows a real client's commands (Python's ftplib) and the
// server's replies, never the password.

#include "components/controls/Zeph_memo.h"
#include "dialogs_fixture.h"
#include "e2e_client.h"
#include "screenshot.h"
#include "server/policy/uostrelserver.h"
#include "server/transfers/ufilestream.h"
#include "server/uautoban.h"
#include "server/ucache.h"
#include "server/uftppassiveports.h"
#include "server/uspecialfiles.h"
#include "server/ustatistics.h"
#include "server/windows/dialogs/ucommunicationlog.h"

namespace {

// Runs the FTP server inside the test process with one member, carol, opens the communication log
// window, and drives a Python ftplib client through login, PWD and a SITE PSWD that carries two
// secrets. Events are pumped until the window's memo shows the reply to QUIT. The test then checks
// that the commands and replies are listed and that neither secret appears anywhere in the memo.
const QString Group = QStringLiteral("ostrel_dialogs_e2e");

class DialogsEndToEnd : public DialogsTest {};

} // namespace

TEST_F(DialogsEndToEnd, CommunicationLogShowsARealClientWithoutItsPassword) {
    // The server side of the program in this process, as the main window holds it.
    AutoBanInit();
    StatisticsInit();
    TransfersInit();
    WatchedFilesInit();
    PassivePortsInit();
    ChecksumCacheInit();
    ResetStatistics(true);
    {
        // Port 0 leaves the choice of port to the listener; the port actually used is read back
        // from ListeningPort once the server has started.
        std::lock_guard<std::recursive_mutex> g(Settings.lock);
        Settings.serverport = 0;
        Settings.allowanonymous = false;
    }
    TFtpUserData m;
    m.user = "carol";
    m.pass = "hunter2-secret";
    m.home = data.path();
    m.HomeAllos.download = m.HomeAllos.changedirectory = true;
    ASSERT_TRUE(AddMember(m));
    {
        TOstrelServer server;
        server.FtpServer1->Addr = "127.0.0.1";
        server.startftpserver();
        const quint16 port = server.FtpServer1->ListeningPort();
        ASSERT_NE(port, 0);

        Tf_communicationlog w;
        w.show();
        const QStringList results = RunClient(
            port,
            QStringLiteral("attempt('login', lambda: ftp.login('carol', 'hunter2-secret'))\n"
                           "attempt('pwd', lambda: ftp.pwd())\n"
                           "attempt('sitepswd', lambda: ftp.sendcmd('SITE PSWD hunter2-secret "
                           "other-secret'))\n"
                           "ftp.quit()\n"),
            true);
        EXPECT_TRUE(results.contains("login=ok")) << results.join('|').toStdString();
        // The window's own timer shows what the queue holds.
        QElapsedTimer t;
        t.start();
        // 221 is the reply to the client's final QUIT, so once it appears the earlier lines are
        // there too. processEvents lets the window's timer fill the memo, and LongWaitMs caps the
        // wait.
        while (!w.Zeph_memo1->toPlainText().contains("221") && t.elapsed() < LongWaitMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const QString text = w.Zeph_memo1->toPlainText();
        EXPECT_TRUE(text.contains("USER carol")) << text.toStdString();
        EXPECT_TRUE(text.contains("Recv: PASS")) << text.toStdString();
        EXPECT_TRUE(text.contains("230")) << text.toStdString();
        EXPECT_TRUE(text.contains("PWD")) << text.toStdString();
        // The password is sent in both PASS and SITE PSWD, so the log must hide it in each while
        // still naming the PASS command.
        EXPECT_FALSE(text.contains("hunter2-secret")) << text.toStdString();
        EXPECT_FALSE(text.contains("other-secret")) << text.toStdString();
        EXPECT_FALSE(testsupport::SaveScreenshot(&w, Group, "communication_real_client").isEmpty());
        server.stopftpserver();
        server.FtpServer1->DisconnectAll();
    }
    // The subsystems are shut down in the reverse order of their Init calls, after the server has
    // left its scope.
    ChecksumCacheDone();
    PassivePortsDone();
    WatchedFilesDone();
    TransfersDone();
    StatisticsDone();
    AutoBanDone();
}
