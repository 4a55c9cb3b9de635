// The communication log window: what its timer takes from the queue, its 200-line cap, where it
// comes back, and that closing it while lines keep arriving is safe.

#include "dialogs_fixture.h"
#include "platform/inifile.h"
#include "screenshot.h"
#include "server/policy/upolicy.h"
#include "server/ulog.h"
#include "server/windows/dialogs/ucommunicationlog.h"

#include "components/controls/Zeph_grbutton.h"
#include "components/controls/Zeph_memo.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>

namespace {

// Drives the communication log window by calling its timer handler by hand, so each test decides
// exactly when queued lines move from the shared log queue into the read-only memo. The tests
// check that password arguments never appear, that the queue keeps only its newest 32 lines
// between two ticks while the memo keeps its newest MaxLines, and that a hidden window takes
// nothing. They also check that a window freed on close while a producer keeps queuing ends up
// deleted, and that the placement in mainftpsettings.lst is clamped to the screen on load and
// written back when the window goes. Screenshots are filed under Group.
const QString Group = QStringLiteral("ostrel_communicationlog");

class CommunicationLogTest : public DialogsTest {};

} // namespace

// Five lines in all: the one queued before the window existed still arrives, so the queue does not
// belong to the window.
TEST_F(CommunicationLogTest, ShowsQueuedLinesWithoutThePassword) {
    AddToCommunicationLog("queued before the window opened");
    Tf_communicationlog w;
    w.show();
    const QString key = "127.0.0.1:50000";
    AddToCommunicationLog(upolicy::CommandLogText(key, "USER", "bob"));
    AddToCommunicationLog(upolicy::CommandLogText(key, "PASS", "hunter2"));
    AddToCommunicationLog(LogText(key + "> Sent: 230 User bob logged in."));
    AddToCommunicationLog(upolicy::CommandLogText(key, "SITE PSWD", "old new"));
    // Called directly instead of waiting for the timer, so the memo holds exactly what was queued
    // up to here.
    w.Timer1Timer();
    const QString text = w.Zeph_memo1->toPlainText();
    EXPECT_TRUE(text.contains("USER bob"));
    EXPECT_TRUE(text.contains("PASS"));
    EXPECT_TRUE(text.contains("230 User bob logged in."));
    EXPECT_FALSE(text.contains("hunter2"));
    EXPECT_FALSE(text.contains("old new"));
    EXPECT_EQ(w.Zeph_memo1->LineCount(), 5);
    EXPECT_TRUE(w.Zeph_memo1->isReadOnly());
    EXPECT_FALSE(testsupport::SaveScreenshot(&w, Group, "communication_log").isEmpty());
}

TEST_F(CommunicationLogTest, KeepsTheNewestTwoHundredLinesAndShowsTheLast) {
    Tf_communicationlog w;
    w.show();
    // More than the queue keeps between two ticks: only its newest 32 arrive.
    for (int i = 0; i < 40; ++i) AddToCommunicationLog(QString("early %1").arg(i));
    w.Timer1Timer();
    EXPECT_EQ(w.Zeph_memo1->LineCount(), 32);
    EXPECT_EQ(w.Zeph_memo1->LineText(0), "early 8");
    for (int i = 0; i < 201; ++i) {
        AddToCommunicationLog(QString("line %1").arg(i));
        if (i % 20 == 0) w.Timer1Timer();
    }
    w.Timer1Timer();
    EXPECT_EQ(w.Zeph_memo1->LineCount(), Tf_communicationlog::MaxLines);
    EXPECT_EQ(w.Zeph_memo1->LineText(0), "line 1");
    EXPECT_EQ(w.Zeph_memo1->LineText(199), "line 200");
    QScrollBar* bar = w.Zeph_memo1->verticalScrollBar();
    // After appending, the view is scrolled to the newest line.
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(CommunicationLogTest, HiddenWindowLeavesLinesInTheQueue) {
    Tf_communicationlog w;
    AddToCommunicationLog("waiting");
    // While the window is hidden, the tick leaves the line in the queue instead of dropping it.
    // The first tick after show delivers it.
    w.Timer1Timer();
    EXPECT_EQ(w.Zeph_memo1->LineCount(), 0);
    w.show();
    w.Timer1Timer();
    EXPECT_EQ(w.Zeph_memo1->LineText(0), "waiting");
}

TEST_F(CommunicationLogTest, ClosingWhileLinesArriveIsSafe) {
    // As the main window holds it: freed when closed, lines still coming from the server.
    QPointer<Tf_communicationlog> w = new Tf_communicationlog;
    // The close button then frees the window later through the event loop, while the producer
    // keeps queuing a line every 5 ms.
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    QTimer producer;
    int produced = 0;
    QObject::connect(&producer, &QTimer::timeout,
                     [&] { AddToCommunicationLog(QString("line %1").arg(produced++)); });
    producer.start(5);
    // The close click comes after 600 ms of traffic. The guard skips it if the window is already
    // gone.
    QTimer::singleShot(600, [&] {
        if (w) Click(w->Zeph_grbutton2);
    });
    QElapsedTimer t;
    t.start();
    // Runs until the window is freed and at least 200 lines were produced. The 30-second limit
    // makes a stuck close fail instead of hanging.
    while (t.elapsed() < 30000 && (!w.isNull() || produced < 200))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Runs any deletion posted during the last pass, so the pointer check below sees the final
    // state.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
    EXPECT_GT(produced, 0);
}

TEST_F(CommunicationLogTest, PlacementComesBackClampedToTheScreen) {
    {
        // The main window's tab index sits in the same file and must survive the log window's own
        // save.
        platform::TIniFile ini(Folder() + "mainftpsettings.lst");
        ini.WriteInteger("mainsettings", "tabindex", 3);
        // 5000 lies beyond the screen width, so the window is pushed against the right edge. Top
        // 20 fits and is kept.
        ini.WriteInteger("communication", "left", 5000);
        ini.WriteInteger("communication", "top", 20);
        ASSERT_TRUE(ini.UpdateFile());
    }
    {
        Tf_communicationlog w;
        const QSize screen = QGuiApplication::primaryScreen()->size();
        EXPECT_EQ(w.x(), screen.width() - w.width());
        EXPECT_EQ(w.y(), 20);
        EXPECT_EQ(w.size(), QSize(612, 341));
        // Changed before the window is destroyed, which is when the file below gets its new
        // values.
        w.move(50, 60);
        w.resize(700, 400);
    }
    const platform::TIniFile ini(Folder() + "mainftpsettings.lst");
    EXPECT_EQ(ini.ReadInteger("communication", "left", -1), 50);
    EXPECT_EQ(ini.ReadInteger("communication", "width", -1), 700);
    // The log window rewrites only its own section.
    EXPECT_EQ(ini.ReadInteger("mainsettings", "tabindex", -1), 3);
}
