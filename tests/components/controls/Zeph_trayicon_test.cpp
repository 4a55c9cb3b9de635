/*
 * Drives the tray icon component against a real, shown top-level window: minimising hides the
 * window behind the icon, activating the icon brings it back where it was left, and a minimise
 * reported after a restore is not followed. The fixture builds a fresh titled window and a tray on
 * it for each test. WithTray overrides TrayAvailable so the outcome does not depend on whether the
 * desktop has a notification area. Other tests cover DoNotHide, HideTitle, MinimizeOnStartup, the
 * hint length, how each activation reason becomes callbacks, and the hover tick.
 */
#include "components/controls/Zeph_trayicon.h"

#include <QApplication>
#include <QWindow>

#include <gtest/gtest.h>
#include <memory>

namespace {

class TrayTest : public ::testing::Test {
protected:
    // The window is titled and shown before the tray is made, so the title test can expect
    // "Ostrel" back and minimising acts on a visible window.
    void SetUp() override {
        window.setWindowTitle("Ostrel");
        window.show();
        tray = std::make_unique<TZeph_trayicon>(&window);
    }
    void WithTray(bool available) {
        tray->TrayAvailable = [available] { return available; };
    }
    QWidget window;
    // Declared after window, so it is destroyed first and never outlives the widget it was built
    // on.
    std::unique_ptr<TZeph_trayicon> tray;
};

TEST_F(TrayTest, MinimiseHidesTheWindowBehindTheIconAndClickBringsItBack) {
    WithTray(true);
    int minimized = 0, shown = 0;
    tray->OnMinimize = [&](TZeph_trayicon*) { ++minimized; };
    tray->OnShow = [&](TZeph_trayicon*) { ++shown; };
    // A click on the icon restores, as the application's handler does.
    tray->OnClick = [](TZeph_trayicon* t) { t->Restore(); };
    window.showMinimized(); // the window's own minimise goes through the component
    QCoreApplication::processEvents();
    EXPECT_EQ(minimized, 1);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(tray->IsHidden());
    EXPECT_TRUE(tray->Visible());

    // Trigger is a single click on the icon, so OnClick runs Restore.
    tray->Activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    EXPECT_FALSE(tray->IsHidden());
    EXPECT_FALSE(tray->Visible()); // AutoHideIcon
    EXPECT_EQ(shown, 1);
}

TEST_F(TrayTest, AWindowThePersonMovedComesBackWhereItWasLeft) {
    WithTray(true);
    tray->OnClick = [](TZeph_trayicon* t) { t->Restore(); };
    // Dragged by the person: the window system moves it, the program never placed it.
    window.windowHandle()->setFramePosition(QPoint(230, 170));
    QCoreApplication::processEvents();
    const QPoint left = window.pos();
    ASSERT_FALSE(window.testAttribute(Qt::WA_Moved));
    // Two rounds show that the place still holds after a restore that itself set WA_Moved.
    for (int round = 0; round < 2; ++round) {
        window.showMinimized();
        QCoreApplication::processEvents();
        ASSERT_FALSE(window.isVisible());
        tray->Activated(QSystemTrayIcon::Trigger);
        QCoreApplication::processEvents();
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.pos(), left);
        // Mapped again with that place asked for, not left to the window manager: the window
        // system's window is told too, as it believes it is there already.
        EXPECT_TRUE(window.testAttribute(Qt::WA_Moved));
        EXPECT_EQ(window.windowHandle()->position(), window.geometry().topLeft());
    }
}

TEST_F(TrayTest, AMinimiseThatARestoreOvertookIsNotFollowed) {
    // The window manager reports a minimise late, after a restore was already asked for: the
    // window stays shown, on both desktops.
    for (const bool available : {true, false}) {
        WithTray(available);
        // Both requests are made before events are processed, so the minimise state change is seen
        // after the restore was asked for.
        window.showMinimized();
        window.showNormal();
        QCoreApplication::processEvents();
        EXPECT_TRUE(window.isVisible()) << available;
        EXPECT_FALSE(window.isMinimized()) << available;
        EXPECT_FALSE(tray->IsHidden()) << available;
    }
}

TEST_F(TrayTest, WithoutANotificationAreaMinimiseOnlyMinimises) {
    WithTray(false);
    window.showMinimized();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());
    tray->Hide();
    EXPECT_TRUE(window.isVisible());
    tray->Restore();
    EXPECT_FALSE(window.isMinimized());
}

TEST_F(TrayTest, DoNotHideKeepsTheWindowAndHideTitleRestoresIt) {
    WithTray(true);
    tray->DoNotHide = true;
    // With DoNotHide, Minimize keeps the window shown and the icon stays hidden.
    tray->Minimize();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(tray->Visible());

    tray->HideTitle = true;
    // HideTitle empties the window title while hidden; Show puts back the title set in SetUp.
    tray->Hide();
    EXPECT_EQ(window.windowTitle(), "");
    tray->Show();
    EXPECT_EQ(window.windowTitle(), "Ostrel");
}

TEST_F(TrayTest, MinimizeOnStartup) {
    WithTray(true);
    tray->MinimizeOnStartup = true;
    tray->Loaded();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(tray->Visible());

    auto second = std::make_unique<QWidget>();
    second->show();
    // second is declared before stay, so this tray is destroyed before its window.
    TZeph_trayicon stay(second.get());
    stay.TrayAvailable = [] { return true; };
    stay.MinimizeOnStartup = true;
    stay.DoNotHide = true;
    stay.Loaded();
    EXPECT_TRUE(second->isMinimized());
    EXPECT_TRUE(second->isVisible());
    EXPECT_FALSE(stay.Visible());
}

TEST_F(TrayTest, HintIsCutAndEventsFollowTheIcon) {
    // A 200-character hint is cut to 127 characters, both by TrayTip and in the tooltip the icon
    // shows.
    EXPECT_EQ(TrayTip(QString(200, u'x')).size(), 127);
    tray->SetHint(QString(200, u'y'));
    tray->SetVisible(true);
    EXPECT_EQ(tray->TrayIcon().toolTip().size(), 127);

    QStringList seen;
    tray->OnMouseDown = [&](TZeph_trayicon*, Qt::MouseButton b, Qt::KeyboardModifiers, int, int) {
        seen << QString("down%1").arg(int(b));
    };
    tray->OnMouseUp = [&](TZeph_trayicon*, Qt::MouseButton b, Qt::KeyboardModifiers, int, int) {
        seen << QString("up%1").arg(int(b));
    };
    tray->OnClick = [&](TZeph_trayicon*) { seen << "click"; };
    tray->OnDblClick = [&](TZeph_trayicon*) { seen << "dbl"; };
    tray->Activated(QSystemTrayIcon::Trigger);
    tray->Activated(QSystemTrayIcon::DoubleClick);
    tray->Activated(QSystemTrayIcon::Context);
    tray->Activated(QSystemTrayIcon::MiddleClick);
    // Buttons print as their Qt values: Trigger gives left (1) down, click, up; DoubleClick gives
    // only the double-click callback; Context gives the right button (2) and MiddleClick the
    // middle button (4), each as a down then an up with no click.
    EXPECT_EQ(seen, (QStringList{"down1", "click", "up1", "dbl", "down2", "up2", "down4", "up4"}));
}

TEST(TrayHover, EnterAndLeaveNeedMovementInBothDirections) {
    TZeph_trayhover hover;
    // From (10,10) with entered at 2: a move changing only x gives None, a move changing both
    // gives Enter, the next gives None with entered now 0, no movement gives None, and the next
    // diagonal move gives Leave.
    hover.last = QPoint(10, 10);
    hover.entered = 2;
    EXPECT_EQ(hover.Tick(QPoint(20, 10)), TZeph_trayhover::None); // only x changed
    EXPECT_EQ(hover.Tick(QPoint(21, 11)), TZeph_trayhover::Enter);
    EXPECT_EQ(hover.Tick(QPoint(22, 12)), TZeph_trayhover::None);
    EXPECT_EQ(hover.entered, 0);
    EXPECT_EQ(hover.Tick(QPoint(22, 12)), TZeph_trayhover::None); // no movement
    EXPECT_EQ(hover.Tick(QPoint(23, 13)), TZeph_trayhover::Leave);
    EXPECT_EQ(hover.Tick(QPoint(24, 14)), TZeph_trayhover::None);
}

} // namespace
