// Where the settings dialog, the account editor and the communication log open when nothing is
// stored about them: over the main window, kept on the screen, never at the screen's corner.

#include "dialogs_fixture.h"
#include "server/windows/dialogs/ucommunicationlog.h"
#include "server/windows/dialogs/uftpclienteditor.h"
#include "server/windows/dialogs/uftpsettings.h"

#include <QScreen>
#include <QTest>
#include <functional>

namespace {

class PlacementTest : public DialogsTest {};

TEST_F(PlacementTest, WithNothingStoredEachDialogOpensOverItsOwner) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const struct {
        const char* name;
        std::function<std::unique_ptr<QWidget>(QWidget*)> make;
    } dialogs[] = {
        {"settings",
         [this](QWidget* owner) -> std::unique_ptr<QWidget> {
             TSettingsServices services;
             services.prompter = prompter;
             return std::make_unique<Tftpsettings>(services, owner);
         }},
        {"account editor",
         [this](QWidget* owner) -> std::unique_ptr<QWidget> {
             return std::make_unique<Tftpclienteditor>(prompter, Folder(), owner);
         }},
        {"communication log",
         [](QWidget* owner) -> std::unique_ptr<QWidget> {
             return std::make_unique<Tf_communicationlog>(owner);
         }},
    };
    // The main window in the middle of the screen, and pushed against its right edge.
    const QPoint owners[] = {QPoint(60, 100), QPoint(screen.right() - 300, 40)};
    for (const auto& d : dialogs) {
        for (const QPoint& at : owners) {
            QFile::remove(Folder() + "FtpSettings.LST");
            QFile::remove(Folder() + "ClientEditor.ini");
            QFile::remove(Folder() + "mainftpsettings.lst");
            QWidget owner;
            owner.setWindowTitle("Ostrel");
            owner.resize(795, 324);
            owner.move(at);
            owner.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
            std::unique_ptr<QWidget> w = d.make(&owner);
            w->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get())) << d.name;
            const QRect frame = w->frameGeometry();
            EXPECT_TRUE(screen.contains(frame)) << d.name << " at " << at.x();
            if (at == owners[0]) {
                const QPoint offset = frame.center() - owner.frameGeometry().center();
                EXPECT_LE(offset.manhattanLength(), 2) << d.name;
            } else {
                // As close to the owner's centre as the screen allows.
                EXPECT_EQ(frame.right(), screen.right()) << d.name;
            }
            EXPECT_NE(frame.topLeft(), screen.topLeft()) << d.name;
        }
    }
}

} // namespace
