// VYR's questions during an upload on a real X display under a window manager (started by
// test_vyr_window_manager.py): the upload progress window stays on top of the other windows, and
// every question asked while it is up must open in front of it, where its text and buttons can be
// seen. The window manager's stacking order says which window is in front; a picture of the
// screen shows it to a person. The titles are the windows' own, with nothing appended.

#include "qt_print.h"
#include "vyr_window_fixture.h"

#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>

using namespace vyr;
using namespace vyrwin;

namespace {

const QString Group = QStringLiteral("vyr_window_manager");

QString XProp(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xprop"), args);
    if (!p.waitForFinished(20000)) return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The managed windows from the bottom to the top, as the window manager stacks them.
std::vector<WId> Stacking() {
    std::vector<WId> ids;
    const QString out = XProp({"-root", "-notype", "_NET_CLIENT_LIST_STACKING"});
    const QRegularExpression hex(QStringLiteral("0x[0-9a-fA-F]+"));
    for (auto it = hex.globalMatch(out); it.hasNext();)
        ids.push_back(static_cast<WId>(it.next().captured(0).toULongLong(nullptr, 16)));
    return ids;
}

// The title the window manager shows for the window.
QString XTitle(WId w) {
    const QString out = XProp({"-id", QString::number(w), "-notype", "_NET_WM_NAME"});
    const QRegularExpression value(QStringLiteral("^_NET_WM_NAME = \"(.*)\"\\s*$"));
    const auto m = value.match(out);
    return m.hasMatch() ? m.captured(1) : out;
}

int StackIndex(const std::vector<WId>& stack, WId w) {
    const auto it = std::find(stack.begin(), stack.end(), w);
    return it == stack.end() ? -1 : static_cast<int>(it - stack.begin());
}

class VyrStackingTest : public VyrWindowTest {
protected:
    // The question open now is in front of the progress window and every other window of VYR's,
    // with its own title; a picture of the whole screen is saved under shot. Then the button is
    // clicked.
    void CheckInFront(QWidget* modal, const QString& text, const QString& shot,
                      QMessageBox::StandardButton answer) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), text);
        QWidget* progress = main->UploadProgress();
        ASSERT_TRUE(progress->isVisible());
        std::vector<WId> stack;
        ASSERT_TRUE(WaitUntil(
            [&] {
                stack = Stacking();
                return StackIndex(stack, box->winId()) >= 0 && box->windowHandle()->isExposed();
            },
            std::chrono::seconds(10)));
        Settle(std::chrono::milliseconds(300)); // the window manager has placed it
        stack = Stacking();
        const int boxAt = StackIndex(stack, box->winId());
        EXPECT_GT(boxAt, StackIndex(stack, progress->winId()));
        EXPECT_GT(boxAt, StackIndex(stack, main->winId()));
        EXPECT_EQ(boxAt, static_cast<int>(stack.size()) - 1);
        EXPECT_EQ(XTitle(box->winId()), "Confirm");
        EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(
            testsupport::ScreenshotFolder(Group) + "/" + shot + ".png"));
        QTest::mouseClick(box->button(answer), Qt::LeftButton);
    }
};

TEST_F(VyrStackingTest, QuestionsDuringAnUploadOpenInFrontOfTheProgressWindow) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    MakeList("Rock", {"dup.mp3"});
    prompter->realQuestions = true;
    StartWindow(true, true);
    EXPECT_EQ(XTitle(main->winId()), "Brightloft Sonavel Play List Management (V1.10)");
    ClickRow(main->lvPlayList, ListRow("Rock"));
    ASSERT_TRUE(WaitIdle());
    QTemporaryDir local;
    WriteFile(local.path() + "/first.mp3", 1024 * 1024);
    WriteFile(local.path() + "/dup.mp3", 2000);
    WriteFile(local.path() + "/last.mp3", 3 * 1024 * 1024);

    // A song that exists: asked after the first song has gone up, with the progress window up.
    relay->SetUploadRate(512 * 1024);
    prompter->songFiles = {local.path() + "/first.mp3", local.path() + "/dup.mp3"};
    bool asked = false;
    OnNextModal([&](QWidget* w) {
        asked = true;
        CheckInFront(w, "\"dup.mp3\" exists. Replace it?", "replace_question_over_upload_progress",
                     QMessageBox::No);
    });
    QTest::mouseClick(main->btnAddSong, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return asked; }, std::chrono::seconds(60)));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ServerSongs("Rock"), QStringList({"dup.mp3", "first.mp3"}));
    EXPECT_EQ(QFileInfo(root.path() + "/Rock/dup.mp3").size(), 1000);

    // Closing the window during an upload: Yes stops it.
    prompter->songFiles = {local.path() + "/last.mp3"};
    QTest::mouseClick(main->btnAddSong, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return main->UploadProgress()->isVisible(); }));
    asked = false;
    OnNextModal([&](QWidget* w) {
        asked = true;
        CheckInFront(w, MsgStopUpload, "stop_question_over_upload_progress", QMessageBox::Yes);
    });
    main->close();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(main->FormClosing());
    EXPECT_EQ(ServerSongs("Rock"), QStringList({"dup.mp3", "first.mp3"}));
}

} // namespace
