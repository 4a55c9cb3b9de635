// Gradient tables, the rounded window shape, the canvas's edge rules and the gradient panel.

#include "components/controls/Zeph_gradient.h"
#include "components/controls/Zeph_graphics.h"
#include "controls_test_app.h"
#include "platform/numtext.h"
#include "screenshot.h"

#include <gtest/gtest.h>

namespace {

// Tests the colour helpers, the figure lists that GradientFigures builds and what PaintGradient
// draws from them, the canvas's line and rectangle edges, RoundedRegion and the TZeph_gradient
// panel widget. Most gradient checks paint onto an image first filled with the marker colour
// 0x123456, so any pixel still holding it was not touched. Pixels are then compared with Grey
// levels or plain colours. The panel tests drive the widget through its setters, a parent form's
// palette and cursor positions in global coordinates.
QImage Blank(int w, int h, TColor c = 0x123456) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(ToQColor(c));
    return img;
}

// Two calls with equal arguments give equal images, so whole images can be compared; pixels
// outside r keep 0x123456.
QImage Painted(const TRect& r, int w, int h, TColor a, TColor b, TGradientStyle s) {
    QImage img = Blank(w, h);
    TCanvas canvas(img);
    PaintGradient(canvas, r, a, b, s);
    return img;
}

// Puts the same level in all three bytes, so Grey(100) is 0x646464 and byte order does not matter.
TColor Grey(int level) {
    return level | (level << 8) | (level << 16);
}

} // namespace

// TColor is read as 0x00BBGGRR: 0x00FF8040 gives red 0x40, green 0x80 and blue 0xFF, and
// SplitColor takes r from the low byte.
TEST(Colors, BgrValuesAndSystemColoursResolve) {
    EXPECT_EQ(ToQColor(clRed), QColor(255, 0, 0));
    EXPECT_EQ(ToQColor(0x00FF8040), QColor(0x40, 0x80, 0xFF));
    uint8_t r, g, b;
    SplitColor(0x00102030, r, g, b);
    EXPECT_EQ(r, 0x30);
    EXPECT_EQ(g, 0x20);
    EXPECT_EQ(b, 0x10);
    // A system colour paints the same gradient as its RGB value.
    const TRect rect{0, 0, 30, 10};
    EXPECT_EQ(Painted(rect, 30, 10, clBtnFace, clWhite, gsHorizontal),
              Painted(rect, 30, 10, ColorToRGB(clBtnFace), clWhite, gsHorizontal));
    // The two values differ, so the equal images above show that PaintGradient resolves system
    // colours itself.
    EXPECT_NE(ColorToRGB(clBtnFace), clBtnFace);
}

TEST(Gradient, HorizontalOnePixelAndEmpty) {
    // A one-pixel-wide rectangle gives the fill plus a single line at x = 3 from y = 0 to y = 5,
    // drawn in the start colour.
    auto one = GradientFigures({3, 0, 4, 5}, clBlack, clWhite, gsHorizontal);
    ASSERT_EQ(one.size(), 2u);
    EXPECT_EQ(one[1].Pen, clBlack);
    EXPECT_EQ(one[1].Points[0], QPoint(3, 0));
    EXPECT_EQ(one[1].Points[1], QPoint(3, 5));
    // Empty: only the (empty) fill.
    EXPECT_EQ(GradientFigures({3, 0, 3, 5}, clBlack, clWhite, gsHorizontal).size(), 1u);
    // A zero-width rectangle must leave every pixel at the marker colour.
    const QImage img = Painted({3, 0, 3, 5}, 6, 5, clBlack, clWhite, gsHorizontal);
    EXPECT_EQ(img, Blank(6, 5));
}

TEST(Gradient, HorizontalGreyColumns) {
    // The image is one row taller than the rectangle, so row 3 can show the bottom edge stays
    // unpainted.
    const QImage img = Painted({0, 0, 256, 3}, 256, 4, clBlack, clWhite, gsHorizontal);
    for (int i = 0; i < 256; ++i) {
        // Column i gets Round(i * 255 / 256), so column 255 is Grey(254) and the end colour is
        // never reached.
        const int level = static_cast<int>(platform::Round(i * 255.0 / 256));
        ASSERT_EQ(Pixel(img, i, 0), Grey(level)) << i;
        ASSERT_EQ(Pixel(img, i, 2), Grey(level)) << i;
        // The bottom edge is not part of the rectangle.
        ASSERT_EQ(Pixel(img, i, 3), 0x123456) << i;
    }
}

TEST(Gradient, VerticalRowsRunTopToBottom) {
    const QImage img = Painted({0, 0, 4, 10}, 4, 10, clBlack, Grey(100), gsVertical);
    // Ten rows toward Grey(100) step by 10, so the last row is Grey(90), not the end colour.
    for (int y = 0; y < 10; ++y) EXPECT_EQ(Pixel(img, 3, y), Grey(y * 10));
}

TEST(Gradient, CentreStylesMeetInTheMiddle) {
    const auto f = GradientFigures({0, 0, 7, 3}, clBlack, clWhite, gsHorCenter);
    // n = 4: lines at x = 0..4 and 7..3, in pairs, the last pair in the end colour.
    ASSERT_EQ(f.size(), 1u + 10u);
    // Lines alternate between the left and right ends, and the right-hand lines start at x = 7,
    // the rectangle's right bound.
    const int expectX[] = {0, 7, 1, 6, 2, 5, 3, 4, 4, 3};
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(f[1 + k].Points[0], QPoint(expectX[k], 0)) << k;
        EXPECT_EQ(f[1 + k].Points[1], QPoint(expectX[k], 3)) << k;
    }
    EXPECT_EQ(f[1].Pen, clBlack);
    EXPECT_EQ(f[10].Pen, clWhite);
    const QImage img = Painted({0, 0, 7, 3}, 8, 3, clBlack, clWhite, gsHorCenter);
    EXPECT_EQ(Pixel(img, 0, 1), clBlack);
    EXPECT_EQ(Pixel(img, 3, 1), clWhite); // drawn twice, last in the end colour
    EXPECT_EQ(Pixel(img, 7, 1), clBlack); // the line outside the rectangle is drawn too

    const auto v = GradientFigures({0, 0, 5, 6}, clBlack, clWhite, gsVerCenter);
    // Height 6 gives pairs at y = 0/6, 1/5, 2/4 and 3/3, so the last line lies on the middle row.
    ASSERT_EQ(v.size(), 1u + 8u); // n = 3
    EXPECT_EQ(v[1].Points[0], QPoint(0, 0));
    EXPECT_EQ(v[2].Points[0], QPoint(0, 6));
    EXPECT_EQ(v[8].Points[0], QPoint(0, 3));
    EXPECT_EQ(v[8].Pen, clWhite);
}

TEST(Gradient, EllipsesShrinkToTheCentre) {
    const auto f = GradientFigures({0, 0, 100, 40}, clBlack, clWhite, gsEllipse);
    // The fill plus 41 ellipses, the first on the whole rectangle and the last collapsed to an
    // empty box at the centre (50, 20).
    ASSERT_EQ(f.size(), 1u + 41u);
    EXPECT_EQ(f[1].Box, (TRect{0, 0, 100, 40}));
    EXPECT_EQ(f.back().Kind, TFigure::fkEllipse);
    EXPECT_EQ(f.back().Box, (TRect{50, 20, 50, 20}));
    EXPECT_EQ(f.back().Brush, clWhite);
    EXPECT_EQ(f.back().Pen, clWhite);
    const QImage img = Painted({0, 0, 100, 40}, 100, 40, clBlack, clWhite, gsEllipse);
    EXPECT_EQ(Pixel(img, 0, 0), clBlack);            // corner keeps the fill
    EXPECT_GT(QColor(img.pixel(50, 20)).red(), 240); // centre near the end colour
}

TEST(Gradient, LeavesTheLastPenAndASolidBrush) {
    QImage img = Blank(10, 10);
    TCanvas canvas(img);
    canvas.Brush.Style = TCanvas::bsClear;
    PaintGradient(canvas, {0, 0, 10, 10}, clBlack, Grey(200), gsVertical);
    // The last row of ten toward Grey(200) is 9 * 20 = 180, and that pen stays set after painting.
    EXPECT_EQ(canvas.Pen.Color, Grey(180));
    // The brush is left solid even though the caller had set it clear.
    EXPECT_EQ(canvas.Brush.Style, TCanvas::bsSolid);
}

TEST(Canvas, LinesAndRectanglesExcludeTheirEnd) {
    QImage img = Blank(10, 10, clWhite);
    TCanvas canvas(img);
    canvas.Pen.Color = clBlack;
    canvas.MoveTo(1, 1);
    canvas.LineTo(5, 1);
    // LineTo stops before its end point: x = 4 is drawn and x = 5 is not.
    EXPECT_EQ(Pixel(img, 4, 1), clBlack);
    EXPECT_EQ(Pixel(img, 5, 1), clWhite);
    canvas.MoveTo(1, 3);
    canvas.LineTo(4, 6); // diagonal
    EXPECT_EQ(Pixel(img, 3, 5), clBlack);
    EXPECT_EQ(Pixel(img, 4, 6), clWhite);
    canvas.Brush.Color = clRed;
    // The outline takes x and y = 6 and 8, only 7 is filled red, and 9 lies outside.
    canvas.Rectangle({6, 6, 9, 9});
    EXPECT_EQ(Pixel(img, 6, 6), clBlack);
    EXPECT_EQ(Pixel(img, 8, 8), clBlack);
    EXPECT_EQ(Pixel(img, 7, 7), clRed);
    EXPECT_EQ(Pixel(img, 9, 9), clWhite);
}

TEST(Region, RoundedCornersAndPlainRectangle) {
    const QRegion plain = RoundedRegion(false, 80, 22, 5);
    EXPECT_EQ(plain.boundingRect(), QRect(0, 0, 80, 22));
    const QRegion round = RoundedRegion(true, 80, 22, 10);
    // With rounding on, the region is one pixel wider and taller than the size given, and its
    // corner pixels are cut away.
    EXPECT_EQ(round.boundingRect(), QRect(0, 0, 81, 23));
    EXPECT_FALSE(round.contains(QPoint(0, 0)));
    EXPECT_FALSE(round.contains(QPoint(80, 22)));
    EXPECT_TRUE(round.contains(QPoint(40, 0)));
    EXPECT_TRUE(round.contains(QPoint(0, 11)));
    EXPECT_TRUE(round.contains(QPoint(5, 5)));
    // Radius beyond the size stays inside the window.
    EXPECT_EQ(RoundedRegion(true, 4, 4, 500).boundingRect(), QRect(0, 0, 5, 5));
}

TEST(GradientPanel, DefaultsPaintAndRepaintOnlyOnChange) {
    TZeph_gradient panel;
    // Default panel: 125 by 125, centre-out horizontal gradient, start colour equal to the panel
    // colour.
    EXPECT_EQ(panel.size(), QSize(125, 125));
    EXPECT_EQ(panel.GradientStyle(), gsHorCenter);
    EXPECT_EQ(panel.ColorStart(), panel.Color());
    EXPECT_EQ(panel.ColorEnd(), clWhite);
    EXPECT_EQ(panel.EllipticRadius(), 5);
    panel.SetColorStart(clBlack);
    // While the two colours match, setting the start colour moves the panel colour along with it.
    EXPECT_EQ(panel.Color(), clBlack);
    const QImage img = panel.grab().toImage();
    EXPECT_EQ(Pixel(img, 0, 60), clBlack);
    // Row 60 runs from the start colour at the edge to the end colour near column 62, the middle
    // of 125 columns.
    EXPECT_EQ(Pixel(img, 62, 60), clWhite);
    panel.show();
    panel.SetElliptic(true);
    EXPECT_FALSE(panel.mask().contains(QPoint(0, 0)));
    panel.resize(50, 30);
    // Resizing a shown elliptic panel rebuilds the mask for the new size, one pixel larger as in
    // RoundedRegion.
    EXPECT_EQ(panel.mask().boundingRect(), QRect(0, 0, 51, 31));
}

TEST(GradientPanel, ParentColourMovesOnlyAMatchingStart) {
    TZeph_gradient panel;
    // A parent colour change moves the start colour only while it equals the panel colour.
    panel.ParentColorChanged(clRed);
    EXPECT_EQ(panel.ColorStart(), clRed);
    panel.SetColorStart(clBlue);
    // After this the start colour (blue) and panel colour (green) differ, so the next parent
    // change moves only Color.
    panel.SetColor(clGreen);
    panel.ParentColorChanged(clYellow);
    EXPECT_EQ(panel.ColorStart(), clBlue);
    EXPECT_EQ(panel.Color(), clYellow);
}

TEST(GradientPanel, AutoHideIsStrictOnTheEdges) {
    // With origin (10, 20) and size 30 by 40, a point is inside only when 10 < x < 40 and 20 < y <
    // 60.
    EXPECT_FALSE(CursorInside({10, 20}, {30, 40}, {10, 30}));
    EXPECT_FALSE(CursorInside({10, 20}, {30, 40}, {20, 20}));
    EXPECT_TRUE(CursorInside({10, 20}, {30, 40}, {11, 21}));
    EXPECT_TRUE(CursorInside({10, 20}, {30, 40}, {39, 59}));
    EXPECT_FALSE(CursorInside({10, 20}, {30, 40}, {40, 30}));

    QWidget form;
    form.resize(300, 300);
    auto* panel = new TZeph_gradient(&form);
    panel->move(20, 30);
    panel->SetAutoHide(true);
    form.show();
    // With AutoHide on, Loaded hides the panel straight away until the cursor enters.
    panel->Loaded();
    EXPECT_TRUE(panel->isHidden());
    const QPoint origin = form.mapToGlobal(QPoint(20, 30));
    panel->CheckAutoHide(origin + QPoint(5, 5));
    EXPECT_FALSE(panel->isHidden());
    panel->CheckAutoHide(origin + QPoint(0, 5)); // on the left edge: outside
    EXPECT_TRUE(panel->isHidden());
    // Once AutoHide is off, CheckAutoHide leaves a hidden panel hidden.
    panel->SetAutoHide(false);
    panel->CheckAutoHide(origin + QPoint(5, 5));
    EXPECT_TRUE(panel->isHidden());
}

TEST(GradientPanel, PanelsWithTheParentsColourFollowIt) {
    QWidget form;
    form.resize(200, 60);
    form.setAutoFillBackground(true);
    auto* follows = new TZeph_gradient(&form);
    follows->setGeometry(0, 0, 60, 60);
    auto* own = new TZeph_gradient(&form);
    own->setGeometry(70, 0, 60, 60);
    own->SetColorStart(clSilver);
    // The parent's colour for the panel, but a start colour of its own.
    auto* split = new TZeph_gradient(&form);
    split->setGeometry(140, 0, 60, 60);
    split->SetColorStart(clBlue);
    split->SetColor(clGreen);

    // SetParentColor copies the form's Window colour into Color, and into the start colour only
    // where it matched.
    follows->SetParentColor(true);
    split->SetParentColor(true);
    const TColor formColor = FromQColor(form.palette().color(QPalette::Window));
    EXPECT_EQ(follows->ColorStart(), formColor);
    EXPECT_EQ(split->Color(), formColor);
    EXPECT_EQ(split->ColorStart(), clBlue);

    QPalette p = form.palette();
    p.setColor(QPalette::Window, QColor(0x80, 0x20, 0x40));
    // A palette change on the form reaches every following panel without further calls, and the
    // own-colour panel keeps silver.
    form.setPalette(p);
    const TColor wine = FromQColor(QColor(0x80, 0x20, 0x40));
    EXPECT_EQ(follows->ColorStart(), wine);
    EXPECT_EQ(follows->Color(), wine);
    EXPECT_EQ(split->ColorStart(), clBlue);
    EXPECT_EQ(split->Color(), wine);
    EXPECT_EQ(own->ColorStart(), clSilver);
    EXPECT_EQ(own->Color(), clSilver);
    // Painted so: the edges carry the start colour.
    const QImage img = form.grab().toImage();
    EXPECT_EQ(Pixel(img, 0, 30), wine);
    EXPECT_EQ(Pixel(img, 70, 30), clSilver);
    EXPECT_EQ(Pixel(img, 140, 30), clBlue);
    // Saves an image of the form under a group name and a shot name for viewing.
    testsupport::SaveScreenshot(&form, "zeph_graphics", "gradient_parent_colour");
}
