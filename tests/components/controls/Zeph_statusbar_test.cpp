#include "components/controls/Zeph_statusbar.h"
#include "screenshot.h"

#include <QApplication>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

TEST(StatusBarAutoHide, StripAndEdgesOfABar28High) {
    const QRect bar(100, 500, 300, 28); // X, Y, W, H: the strip is 7 lines
    struct Case {
        QPoint cursor;
        bool visibleBefore, visibleAfter;
    };
    const Case cases[] = {
        {{200, 527}, false, true},  // inside the strip
        {{200, 522}, false, true},  // first line strictly below Y + 21
        {{200, 521}, false, false}, // Y + 21 itself is outside the strip
        {{200, 528}, false, false}, // Y + H is outside
        {{200, 510}, false, false}, // above the strip
        {{200, 510}, true, true},   // a shown bar stays while the cursor is over it
        {{100, 510}, true, false},  // x = X counts as outside
        {{200, 500}, true, false},  // y = Y counts as outside
        {{400, 510}, true, false},  // x = X + W
        {{101, 501}, true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StatusBarVisibleAfter(bar, c.cursor, c.visibleBefore), c.visibleAfter)
            << c.cursor.x() << "," << c.cursor.y() << " " << c.visibleBefore;
    // A bar 8 high has a strip of 2: only the line strictly between Y + 6 and Y + 8.
    EXPECT_TRUE(StatusBarVisibleAfter(QRect(0, 0, 10, 8), QPoint(5, 7), false));
    EXPECT_FALSE(StatusBarVisibleAfter(QRect(0, 0, 10, 8), QPoint(5, 6), false));
}

TEST(StatusBar, AutoHideFollowsTheCursorAndOffChangesNothing) {
    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    layout->addStretch();
    auto* bar = new TZeph_statusbar(&form);
    layout->addWidget(bar);
    form.resize(300, 200);
    form.show();
    const QRect screen(bar->mapToGlobal(QPoint(0, 0)), bar->size());
    const QPoint far = screen.topLeft() - QPoint(50, 50);

    bar->CheckAutoHide(far);
    EXPECT_TRUE(bar->isVisible()); // AutoHide off

    bar->AutoHide = true;
    bar->Loaded();
    EXPECT_FALSE(bar->isVisible());
    bar->CheckAutoHide(QPoint(screen.center().x(), screen.bottom()));
    EXPECT_TRUE(bar->isVisible());
    bar->CheckAutoHide(screen.center());
    EXPECT_TRUE(bar->isVisible());
    bar->CheckAutoHide(far);
    EXPECT_FALSE(bar->isVisible());
}

TEST(StatusBar, PanelsShowPlainText) {
    TZeph_statusbar bar;
    bar.resize(460, 24);
    EXPECT_EQ(bar.AddPanel(150), 0);
    EXPECT_EQ(bar.AddPanel(200), 1);
    EXPECT_EQ(bar.AddPanel(100), 2);
    bar.SetPanelText(0, "Running");
    bar.Panel(0)->setStyleSheet("color: green");
    bar.SetPanelText(1, "<b>3</b> Client(s)");
    bar.SetPanelText(2, "- Server started");
    bar.SetPanelText(7, "ignored");
    EXPECT_EQ(bar.PanelText(1), "<b>3</b> Client(s)");
    EXPECT_EQ(bar.Panel(1)->textFormat(), Qt::PlainText);
    EXPECT_EQ(bar.PanelText(7), "");
    EXPECT_FALSE(testsupport::SaveScreenshot(&bar, "statusbar", "panels").isEmpty());
}

} // namespace
