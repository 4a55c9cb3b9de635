/*
 * Checks a guard that lets one holder per instance name run: Loaded makes the lock and socket
 * files, the first holder reports Exists false and later ones report true and fire OnExists. The
 * suite points XDG_RUNTIME_DIR at a temporary folder, so those files are made there. Some tests
 * run the holder program as separate processes and read their standard output line by line, so a
 * second process can be seen asking the first to come forward. Others send foreign data to the
 * socket, or bring a window to the front.
 */
#include "components/controls/Zeph_processlimit.h"
#include "components/controls/Zeph_windows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>
#include <memory>

namespace {

class ProcessLimitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The directory is static, so it lives for the whole run while the environment variable
        // keeps pointing at it.
        static QTemporaryDir runtime;
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }

    // Starts the holder program and waits until it printed a line.
    std::unique_ptr<QProcess> Start(const QString& instance, const QStringList& extra = {}) {
        auto p = std::make_unique<QProcess>();
        // Error output is forwarded to the console, so WaitLine reads only the holder's standard
        // output.
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QStringLiteral(INSTANCE_HOLDER), QStringList{instance} + extra);
        EXPECT_TRUE(p->waitForStarted(30000));
        return p;
    }

    static QString WaitLine(QProcess& p) {
        QElapsedTimer t;
        t.start();
        while (!p.canReadLine() && t.elapsed() < 60000) p.waitForReadyRead(1000);
        return QString::fromLocal8Bit(p.readLine()).trimmed();
    }
};

TEST_F(ProcessLimitTest, SecondHolderInTheSameProcessSeesTheFirst) {
    auto first = std::make_unique<TZeph_processlimit>();
    first->Instance = "same-process";
    first->Loaded();
    EXPECT_FALSE(first->Exists());
    // Only the first holder makes the socket file.
    EXPECT_TRUE(QFileInfo::exists(TZeph_processlimit::SocketPath("same-process")));

    int fired = 0;
    TZeph_processlimit second;
    second.Instance = "same-process";
    second.OnExists = [&](TZeph_processlimit*) { ++fired; };
    second.Loaded();
    EXPECT_TRUE(second.Exists());
    EXPECT_EQ(fired, 1);

    // Once the first holder is destroyed, the name is free for the third.
    first.reset();
    TZeph_processlimit third;
    third.Instance = "same-process";
    third.Loaded();
    EXPECT_FALSE(third.Exists());
}

TEST_F(ProcessLimitTest, InstanceNamesStayInTheRuntimeFolder) {
    const QString lock = TZeph_processlimit::LockPath("../../etc/x y");
    EXPECT_EQ(QFileInfo(lock).absolutePath(), qEnvironmentVariable("XDG_RUNTIME_DIR"));
    // The slashes and the space become "_" and the dots stay, so the name cannot leave the runtime
    // folder.
    EXPECT_EQ(QFileInfo(lock).fileName(), ".._.._etc_x_y.lock");
}

TEST_F(ProcessLimitTest, SecondProcessAsksTheFirstToComeForwardAndEnds) {
    auto first = Start("OstrelTest", {"minimized"});
    ASSERT_EQ(WaitLine(*first), "holding");

    auto second = Start("OstrelTest");
    ASSERT_TRUE(second->waitForFinished(60000));
    // The second process prints "exists" and then "asked", and ends with code 3.
    EXPECT_EQ(second->exitCode(), 3);
    EXPECT_EQ(QString::fromLocal8Bit(second->readAll()), "exists\nasked\n");
    // The first one was restored before it reported the request.
    EXPECT_EQ(WaitLine(*first), "activated normal");

    // A holder killed outright leaves its files behind; the lock is free all the same.
    first->kill();
    ASSERT_TRUE(first->waitForFinished(60000));
    // A killed holder leaves its socket file behind, yet a new holder can still take the lock and
    // answer a later process.
    EXPECT_TRUE(QFileInfo::exists(TZeph_processlimit::SocketPath("OstrelTest")));
    auto third = Start("OstrelTest");
    EXPECT_EQ(WaitLine(*third), "holding");
    auto fourth = Start("OstrelTest");
    ASSERT_TRUE(fourth->waitForFinished(60000));
    EXPECT_EQ(QString::fromLocal8Bit(fourth->readAll()), "exists\nasked\n");
    EXPECT_EQ(WaitLine(*third), "activated normal");
    third->kill();
    third->waitForFinished(60000);
}

TEST_F(ProcessLimitTest, StrangersOnTheSocketChangeNothing) {
    int activations = 0;
    TZeph_processlimit holder;
    holder.Instance = "strangers";
    holder.OnActivate = [&](TZeph_processlimit*) { ++activations; };
    holder.Loaded();
    ASSERT_FALSE(holder.Exists());
    QLocalSocket socket;
    socket.connectToServer(TZeph_processlimit::SocketPath("strangers"));
    ASSERT_TRUE(socket.waitForConnected(10000));
    // "shutdown" is not a request the holder acts on, so OnActivate must never fire.
    socket.write("shutdown\n");
    socket.flush();
    QElapsedTimer t;
    t.start();
    // Waits at most 20 seconds for the holder to drop the connection.
    while (socket.state() != QLocalSocket::UnconnectedState && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(activations, 0);
}

TEST_F(ProcessLimitTest, BringWindowToFrontRestoresAndActivates) {
    QWidget other, window;
    window.showMinimized();
    other.show();
    other.activateWindow();
    QCoreApplication::processEvents();
    // The minimized window is restored and made active even though another window had the focus.
    EXPECT_TRUE(BringWindowToFront(&window));
    EXPECT_FALSE(window.isMinimized());
    EXPECT_EQ(QApplication::activeWindow(), &window);
    EXPECT_TRUE(BringWindowToFront(&window)); // already in front
    // A null window gives false.
    EXPECT_FALSE(BringWindowToFront(nullptr));
}

} // namespace
