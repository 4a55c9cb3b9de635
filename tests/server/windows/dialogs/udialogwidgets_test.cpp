// The number boxes of the dialogs, as a person uses them with the keyboard: select-all takes the
// whole number, and Esc closes the dialog also while the focus is in a number box.

#include "dialogs_fixture.h"
#include "qt_print.h"
#include "server/windows/dialogs/uftpclienteditor.h"
#include "server/windows/dialogs/uftpsettings.h"

#include <QTabWidget>
#include <QTest>

namespace {

class NumberBoxTest : public DialogsTest {
protected:
    // Focuses the box in its shown, active dialog, replaces its number through the keyboard
    // (select-all, then digits) and presses Esc, which closes the dialog unchanged.
    void ReplaceThenEscape(QDialog& dialog, TZeph_edit* box, const char* digits) {
        ASSERT_NE(box, nullptr);
        ASSERT_EQ(box->EditMode(), mNumEdit);
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        box->setFocus();
        ASSERT_TRUE(box->hasFocus());
        box->end(false);
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(digits));
        EXPECT_EQ(box->text(), QString::fromLatin1(digits));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
};

} // namespace

TEST_F(NumberBoxTest, SettingsDialogPortBox) {
    TSettingsServices services;
    services.prompter = prompter;
    services.programFile = QCoreApplication::applicationFilePath();
    Tftpsettings d(services);
    d.PageControl->setCurrentWidget(d.Page(TSettingsPage::General));
    ReplaceThenEscape(d, d.Page(TSettingsPage::General)->Edit(&TSettingsValues::serverport),
                      "2121");
    // Esc leaves the settings as they were.
    EXPECT_EQ(GetSetting(&TSettingsValues::serverport), 21);
}

TEST_F(NumberBoxTest, AccountEditorSpeedBox) {
    Tftpclienteditor d(prompter, Folder());
    d.PageControl->setCurrentIndex(0);
    ReplaceThenEscape(d, d.DownloadEdit, "900");
}
