// VYR's name input, progress windows and the helpers behind them, driven through their controls.

#include "playlist/windows/Skin.h"
#include "playlist/windows/UnitProgressBar.h"
#include "playlist/windows/UnitServerList.h"
#include "playlist/windows/UnitServerSetting.h"
#include "playlist/windows/UnitUserInput.h"
#include "playlist/windows/WindowPrompter.h"
#include "screenshot.h"
#include "vyr_colours.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

using namespace vyr;
using vyrwin::Contrast;

namespace {

const QString Group = QStringLiteral("vyr_dialogs");

void GuiApp() {
    ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
}

// Runs InputName with the given start; act works the dialog once it is shown.
struct TInputRun {
    bool result = false;
    QString name;
};
TInputRun RunInput(int mode, const QString& start, const QStringList& names,
                   const std::function<void(TUnitUserInputFrm*)>& act) {
    GuiApp();
    QTimer::singleShot(0, [act] {
        auto* d = dynamic_cast<TUnitUserInputFrm*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        act(d);
    });
    TInputRun r;
    r.name = start;
    r.result = InputName(nullptr, QStringLiteral("Edit play list"),
                         QStringLiteral("Please enter name"), r.name, mode, names);
    return r;
}

void Key(QWidget* w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

} // namespace

TEST(NameInput, OkDecidesByModeStartNameAndExistingNames) {
    const QStringList names = {"Rock", "Pop"};
    struct Case {
        int mode;
        const char* start;
        const char* typed;
        TInputVerdict verdict;
    };
    const Case cases[] = {
        {imEdit, "Rock", "Rock", TInputVerdict::Cancel}, // unchanged name
        {imEdit, "Rock", "Pop", TInputVerdict::Exists},  // another list's name
        {imAdd, "New Play List", "Rock", TInputVerdict::Exists},
        {imAdd, "New Play List", "rock", TInputVerdict::Accept}, // compared case-sensitively
        {imAdd, "New Play List", "", TInputVerdict::Accept},     // the callers refuse it
        {imEdit, "Rock", "Jazz", TInputVerdict::Accept},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckInputName(c.typed, c.mode, c.start, names), c.verdict) << c.typed;
}

TEST(NameInput, DialogReturnsTheTrimmedNameOrKeepsTheOldOne) {
    // A name with blanks around it comes back without them.
    TInputRun r = RunInput(imAdd, "New Play List", {"Rock"}, [](TUnitUserInputFrm* d) {
        EXPECT_EQ(d->edtInput->text(), "New Play List");
        EXPECT_EQ(d->focusWidget(), d->edtInput);
        d->edtInput->setText("  Chill Out  ");
        testsupport::SaveScreenshot(d, Group, "name_input");
        d->btnOK->click();
    });
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.name, "Chill Out");

    // Editing Rock and confirming Rock unchanged closes as cancelled.
    r = RunInput(imEdit, "Rock", {"Rock", "Pop"}, [](TUnitUserInputFrm* d) { d->btnOK->click(); });
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.name, "Rock");

    // Pop exists: the dialog stays with the red tip; Esc then cancels.
    r = RunInput(imEdit, "Rock", {"Rock", "Pop"}, [](TUnitUserInputFrm* d) {
        d->edtInput->setText("Pop");
        Key(d->edtInput, Qt::Key_Return);
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(d->lblTips->text(), "Exists already!");
        EXPECT_TRUE(d->lblTips->styleSheet().contains("red"));
        Key(d->edtInput, Qt::Key_Escape);
    });
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.name, "Rock");

    // Enter in the edit box acts as OK.
    r = RunInput(imEdit, "Rock", {"Rock", "Pop"}, [](TUnitUserInputFrm* d) {
        d->edtInput->setText("Jazz");
        Key(d->edtInput, Qt::Key_Enter);
    });
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.name, "Jazz");
}

TEST(UploadProgress, SpeedIsKilobytesPerSecond) {
    EXPECT_EQ(UploadSpeedText(UploadSpeed(2048000, 4000)), "500.00 KB/s");
    EXPECT_EQ(UploadSpeedText(UploadSpeed(1536, 1000)), "1.50 KB/s");
    EXPECT_EQ(UploadSpeed(1000, 0), 0.0); // no time has passed yet
}

TEST(UploadProgress, OnlyUploadsMoveTheGauge) {
    GuiApp();
    QWidget owner;
    owner.setStyleSheet(VyrSkin());
    auto* w = new TUnitProgressBarFrm(&owner);
    w->ftpWorkBegin(TWorkMode::Read, 500);
    EXPECT_EQ(w->gCurrentProgress->maximum(), 1);
    w->ftpWorkBegin(TWorkMode::Write, 4000);
    EXPECT_EQ(w->gCurrentProgress->maximum(), 4000);
    w->ftpWork(TWorkMode::Write, 1000);
    EXPECT_EQ(w->gCurrentProgress->value(), 1000);
    EXPECT_TRUE(w->lblSpeed->text().endsWith(" KB/s"));
    w->ftpWork(TWorkMode::Read, 3000);
    EXPECT_EQ(w->gCurrentProgress->value(), 1000);

    // A file larger than the gauge counts: shown in coarser steps, still from 0 to full.
    const std::int64_t big = 5LL * 1024 * 1024 * 1024;
    w->ftpWorkBegin(TWorkMode::Write, big);
    w->ftpWork(TWorkMode::Write, big / 2);
    EXPECT_EQ(w->gCurrentProgress->value() * 2, w->gCurrentProgress->maximum());

    // The cancel flag stops the transfer at the next block.
    int aborts = 0;
    w->OnAbort = [&] { ++aborts; };
    w->btnCancelClick();
    w->ftpWork(TWorkMode::Write, big / 2 + 1);
    EXPECT_EQ(aborts, 1);
    EXPECT_FALSE(w->btnCancel->isVisible());

    w->ftpWorkBegin(TWorkMode::Write, 4000);
    w->ftpWork(TWorkMode::Write, 2500);
    EXPECT_FALSE(w->UploadCancelled()); // a new upload starts uncancelled
    w->lblCount->setText("2 of 3");
    w->gWholeProgress->setRange(0, 3);
    w->gWholeProgress->setValue(2);
    EXPECT_FALSE(testsupport::SaveScreenshot(w, Group, "upload_progress").isEmpty());
}

TEST(UpdateProgress, Screenshot) {
    GuiApp();
    QWidget owner;
    owner.setStyleSheet(VyrSkin());
    auto* w = new TfrmSinglePgBar(&owner);
    w->lblTips->setText("Updating Sonavel's Play List...  Please waite...");
    w->ProgressBar->setValue(40);
    EXPECT_FALSE(testsupport::SaveScreenshot(w, Group, "update_progress").isEmpty());
}

TEST(ServerSettings, BlanksOfTheMaskedAddressAreRemoved) {
    EXPECT_EQ(RemoveBlanks(QStringLiteral("192.168.1  .2  ")), "192.168.1.2");
    EXPECT_EQ(RemoveBlanks(QString("10.0.0.1") + QChar(0)), "10.0.0.1");
}

TEST(Boxes, NamesFromOutsideAreShownAsPlainTextWithTheAskedButtons) {
    GuiApp();
    TWindowPrompter prompter;
    const QString text = QStringLiteral("Delete \"<b>x</b>.mp3\" ?");
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->text(), text);
        EXPECT_NE(box->button(QMessageBox::No), nullptr);
        box->button(QMessageBox::Yes)->click();
    });
    EXPECT_TRUE(prompter.Confirm(text));

    // The error boxes of the play-list operations have a single Yes button.
    QTimer::singleShot(0, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->buttons().size(), 1);
        box->button(QMessageBox::Yes)->click();
    });
    prompter.ErrorBox(MsgRenameFailed);
}

// The name dialog and the target dialog have a fixed dialog border: a title with a close button,
// no minimise or maximise, and a size the person cannot change.
TEST(DialogBorders, NameAndTargetDialogsCannotBeResized) {
    GuiApp();
    TUnitUserInputFrm name;
    name.Prepare(QStringLiteral("Add play list"), QStringLiteral("Please enter name"),
                 QStringLiteral("New Play List"), imAdd, {});
    TfrmServerList target(TServerListContext{});
    for (QDialog* d : {static_cast<QDialog*>(&name), static_cast<QDialog*>(&target)}) {
        SCOPED_TRACE(d->objectName().toStdString());
        d->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
        const Qt::WindowFlags flags = d->windowFlags();
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
        EXPECT_TRUE(flags & Qt::WindowTitleHint);
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        EXPECT_EQ(d->minimumSize(), d->maximumSize());
        const QSize before = d->size();
        d->resize(before + QSize(200, 150));
        EXPECT_EQ(d->size(), before);
        d->hide();
    }
    EXPECT_EQ(target.size(), QSize(446, 546));
}

// A box with a short text is as wide as its title needs beside the title bar's buttons, so that
// the title is not cut.
TEST(Boxes, ShortTextsStillShowTheWholeTitle) {
    GuiApp();
    TWindowPrompter prompter;
    int width = 0, titleWidth = 0;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        QFont bold = box->font();
        bold.setBold(true);
        titleWidth = QFontMetrics(bold).horizontalAdvance(box->windowTitle());
        width = box->width();
        testsupport::SaveScreenshot(box, Group, "updated_box");
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    });
    prompter.Message(TMessageKind::InformationYes, QStringLiteral("Updated!"));
    EXPECT_GT(titleWidth, 0);
    EXPECT_GE(width, titleWidth + 100);
}

// A box stands in the middle of its window, or of the screen while the window is not up yet (the
// failures of the start come before the main window is shown).
TEST(Boxes, AreCentredOnTheirWindowOrOnTheScreen) {
    GuiApp();
    struct TCase {
        const char* name;
        bool ownerShown;
    };
    for (const TCase c : {TCase{"owner not shown yet", false}, TCase{"owner shown", true}}) {
        SCOPED_TRACE(c.name);
        QWidget owner;
        owner.setGeometry(0, 0, 640, 480);
        if (c.ownerShown) {
            owner.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
        }
        TWindowPrompter prompter(&owner);
        QPoint boxCentre;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            boxCentre = box->frameGeometry().center();
            if (!c.ownerShown) testsupport::SaveScreenshot(box, Group, "connect_fail_box");
            QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
        });
        prompter.ErrorBox(MsgNoConnection);
        const QPoint expected = c.ownerShown ? owner.frameGeometry().center()
                                             : owner.screen()->availableGeometry().center();
        EXPECT_LE((boxCentre - expected).manhattanLength(), 4)
            << boxCentre.x() << "," << boxCentre.y() << " vs " << expected.x() << ","
            << expected.y();
    }
}

// The upload and the update progress windows are both centred on the main window; whichever comes
// second stands below the first instead of covering it.
TEST(ProgressWindows, TheSecondStandsBelowTheFirst) {
    GuiApp();
    for (const bool uploadFirst : {true, false}) {
        SCOPED_TRACE(uploadFirst ? "upload first" : "update first");
        QWidget owner;
        owner.setStyleSheet(VyrSkin());
        owner.setGeometry(40, 50, 900, 700);
        owner.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
        auto* upload = new TUnitProgressBarFrm(&owner);
        auto* update = new TfrmSinglePgBar(&owner);
        QWidget* first = uploadFirst ? static_cast<QWidget*>(upload) : update;
        QWidget* second = uploadFirst ? static_cast<QWidget*>(update) : upload;
        auto centre = [&](QWidget* w, const QWidget* other) {
            if (w == upload)
                upload->CentreOn(&owner, other);
            else
                update->CentreOn(&owner, other);
            w->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        };
        centre(first, second);
        centre(second, first);
        EXPECT_FALSE(first->frameGeometry().intersects(second->frameGeometry()));
        EXPECT_GT(second->frameGeometry().top(), first->frameGeometry().bottom());
        // Still on the main window, one above the other.
        EXPECT_LE(
            std::abs(first->frameGeometry().center().x() - second->frameGeometry().center().x()),
            1);
        EXPECT_TRUE(owner.frameGeometry().contains(second->frameGeometry()));
    }
}

namespace {

// A gauge at half way: its percentage stands half on the fill and half on the empty part, and
// reads on both.
void ExpectTextReadsOnBothParts(QProgressBar* gauge) {
    ASSERT_EQ(gauge->text(), "50%");
    const QImage img = gauge->grab().toImage();
    const int midY = img.height() / 2;
    const QColor filled = img.pixelColor(4, midY);
    const QColor empty = img.pixelColor(img.width() - 5, midY);
    // The strongest text pixel on each part against that part's colour.
    double onFilled = 1, onEmpty = 1;
    for (int y = 4; y < img.height() - 4; ++y)
        for (int x = 4; x < img.width() - 4; ++x) {
            const QColor c = img.pixelColor(x, y);
            if (x < img.width() / 2 - 2)
                onFilled = std::max(onFilled, Contrast(c, filled));
            else if (x > img.width() / 2 + 2)
                onEmpty = std::max(onEmpty, Contrast(c, empty));
        }
    EXPECT_GE(onFilled, 4.5);
    EXPECT_GE(onEmpty, 4.5);
}

} // namespace

// The whole-progress gauge at half way: its percentage stands half on the red and half on the
// empty part, and reads on both.
TEST(UploadProgress, WholeProgressTextReadsOnTheRedAndOnTheEmptyPart) {
    GuiApp();
    QWidget owner;
    owner.setStyleSheet(VyrSkin());
    auto* w = new TUnitProgressBarFrm(&owner);
    w->gWholeProgress->setRange(0, 2);
    w->gWholeProgress->setValue(1);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    ASSERT_EQ(w->gWholeProgress->text(), "50%");
    EXPECT_FALSE(testsupport::SaveScreenshot(w, Group, "upload_progress_half").isEmpty());
    const QImage img = w->gWholeProgress->grab().toImage();
    const QColor filled = img.pixelColor(4, img.height() / 2);
    EXPECT_GT(filled.red(), 2 * std::max(filled.green(), filled.blue())) << "the bar is red";
    ExpectTextReadsOnBothParts(w->gWholeProgress);
}

// The current song's gauge half way through an upload, as the upload drives it: its percentage
// reads on the blue and on the empty part.
TEST(UploadProgress, CurrentSongTextReadsOnTheBlueAndOnTheEmptyPart) {
    GuiApp();
    QWidget owner;
    owner.setStyleSheet(VyrSkin());
    auto* w = new TUnitProgressBarFrm(&owner);
    w->ftpWorkBegin(TWorkMode::Write, 4000);
    w->ftpWork(TWorkMode::Write, 2000);
    w->gWholeProgress->setRange(0, 2);
    w->gWholeProgress->setValue(1);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_FALSE(testsupport::SaveScreenshot(w, Group, "upload_progress_gauges_half").isEmpty());
    const QImage img = w->gCurrentProgress->grab().toImage();
    const QColor filled = img.pixelColor(4, img.height() / 2);
    EXPECT_GT(filled.blue(), filled.red() + 60) << "the bar is blue";
    ExpectTextReadsOnBothParts(w->gCurrentProgress);
}
