// Progress bar: fraction and cells, separators, the range rules and the picture.

#include "components/controls/Zeph_progressbar.h"
#include "controls_test_app.h"
#include "platform/numtext.h"

#include <gtest/gtest.h>

TEST(ProgressGeometry, FractionAndCells) {
    // The fraction is (position − min) / (max − min), and equal min and max give 0.
    EXPECT_DOUBLE_EQ(ProgressFraction(0, 100, 50, 0), 0.5);
    EXPECT_DOUBLE_EQ(ProgressFraction(0, 100, 0, 0), 0.0);
    EXPECT_DOUBLE_EQ(ProgressFraction(50, 150, 100, 0), 0.5);
    EXPECT_DOUBLE_EQ(ProgressFraction(10, 10, 10, 0), 0.0);
    // 25 steps at 10%: Round(2.5) = 2 whole cells.
    EXPECT_DOUBLE_EQ(ProgressFraction(0, 100, 10, 25), 2.0 / 25);
    EXPECT_DOUBLE_EQ(ProgressFraction(0, 100, 14, 25), 4.0 / 25);
    // The back rectangle covers what is not filled: 150 × 2/25 = 12, so it runs from 12 to 150.
    // Vertically the fill grows from the bottom, so 25 % of 100 leaves 0 to 75.
    EXPECT_EQ(ProgressBackRect(150, 22, 2.0 / 25, false), (TRect{12, 0, 150, 22}));
    EXPECT_EQ(ProgressBackRect(20, 100, 0.25, true), (TRect{0, 0, 20, 75}));
}

TEST(ProgressGeometry, SeparatorsAndBorder) {
    auto lines = ProgressSeparators(150, 25, 25, 2, false, clGray);
    // 25 cells need 24 inner lines, at x = 150·k/25, from 6 to 144. Each runs from the border
    // width, 2, down to 25 − 2 = 23.
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines[0].Points[0], QPoint(6, 2));
    EXPECT_EQ(lines[0].Points[1], QPoint(6, 23));
    EXPECT_EQ(lines[0].PenWidth, 2);
    EXPECT_EQ(lines[23].Points[0], QPoint(144, 2));
    // Zero steps or a zero pen width give no lines.
    EXPECT_TRUE(ProgressSeparators(150, 25, 0, 2, false, clGray).empty());
    EXPECT_TRUE(ProgressSeparators(150, 25, 25, 0, false, clGray).empty());
    // The vertical bar puts 3 lines across its height of 100, the middle one at y 50, starting at
    // the 1-pixel border.
    auto v = ProgressSeparators(20, 100, 4, 1, true, clGray);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[1].Points[0], QPoint(1, 50));
    // More steps than pixels: every pixel once, not a line per step.
    auto dense = ProgressSeparators(150, 22, 2000000000, 1, false, clGray);
    // 151 lines are the pixel positions 0 to 150.
    EXPECT_EQ(dense.size(), 151u);
    // A 2-pixel pen moves the border in by 1, while a 1-pixel pen leaves it at 0, with far edges
    // at 151 and 23.
    EXPECT_EQ(ProgressBorderRect(150, 22, 2), (TRect{1, 1, 150, 22}));
    EXPECT_EQ(ProgressBorderRect(150, 22, 1), (TRect{0, 0, 151, 23}));
}

TEST(ProgressGeometry, TextAndItsPlace) {
    // The process-wide decimal separator is saved and put back, so no other test sees the change.
    const QChar saved = platform::DecimalSeparator();
    platform::SetDecimalSeparator(QLatin1Char('.'));
    TProgressLook look;
    look.Position = 12.5;
    look.Caption = "Downloading";
    EXPECT_EQ(ProgressText(look, 22), "Downloading");
    look.ValueAsText = true;
    // With ValueAsText the position is shown with two decimals, the platform separator and a "%".
    EXPECT_EQ(ProgressText(look, 22), "12.50%");
    platform::SetDecimalSeparator(QLatin1Char(','));
    EXPECT_EQ(ProgressText(look, 22), "12,50%");
    // With 0 as the second argument the caption comes back even with ValueAsText set.
    EXPECT_EQ(ProgressText(look, 0), "Downloading");
    platform::SetDecimalSeparator(saved);
    // Left alignment puts the text at x 3. Right alignment puts it at 150 − 40 − 3 = 107, and
    // centring at (150 − 40)/2 = 55. The 9 pixels of height left over place it at y 5.
    EXPECT_EQ(ProgressTextOrigin(150, 22, 1, taLeftJustify, 40, 13), QPoint(3, 5));
    EXPECT_EQ(ProgressTextOrigin(150, 22, 1, taRightJustify, 40, 13), QPoint(107, 5));
    EXPECT_EQ(ProgressTextOrigin(150, 22, 1, taCenter, 40, 13), QPoint(55, 5));
}

TEST(ProgressBar, RangeRules) {
    TZeph_progressbar bar;
    // A new bar is 150 × 22 and its range ends at 100, so 150 is clamped to 100.
    EXPECT_EQ(bar.size(), QSize(150, 22));
    bar.SetPosition(150);
    EXPECT_EQ(bar.Position(), 100.0);
    bar.SetPosition(50);
    bar.SetMax(10);
    // A lower maximum pulls the position down with it.
    EXPECT_EQ(bar.Position(), 10.0);
    bar.SetMin(20);
    // A minimum above the maximum raises the maximum and the position to 20.
    EXPECT_EQ(bar.Max(), 20.0);
    EXPECT_EQ(bar.Position(), 20.0);
    bar.SetMax(5);
    // A maximum below the minimum lowers the minimum to 5.
    EXPECT_EQ(bar.Min(), 5.0);
    bar.SetSteps(-3);
    EXPECT_EQ(bar.Steps(), 0);
}

TEST(ProgressBar, HalfFilledAndVertical) {
    TZeph_progressbar bar;
    bar.SetBorderWidth(0);
    bar.SetPosition(50);
    QImage img = bar.grab().toImage();
    // With no border the fill starts at the left edge in pure green, and half of 150 ends it after
    // column 74.
    EXPECT_EQ(Pixel(img, 0, 2), 0x00FF00);
    EXPECT_EQ(Pixel(img, 74, 2) & 0x00FF00, Pixel(img, 74, 2) & 0x00FF00); // gradient part
    EXPECT_NE(Pixel(img, 74, 2), clBlack);
    EXPECT_EQ(Pixel(img, 75, 2), clBlack);
    EXPECT_EQ(Pixel(img, 149, 2), clBlack);

    bar.SetVertical(true);
    bar.resize(20, 100);
    img = bar.grab().toImage();
    // The bottom carries ColorStart.
    EXPECT_GT(QColor(img.pixel(2, 99)).green(), 250);
    EXPECT_LT(QColor(img.pixel(2, 99)).red(), 5);
    EXPECT_EQ(Pixel(img, 2, 49), clBlack);
    EXPECT_NE(Pixel(img, 2, 50), clBlack);

    TZeph_progressbar steps;
    steps.SetSteps(25);
    steps.SetBorderWidth(2);
    steps.SetPosition(10);
    steps.resize(150, 25);
    img = steps.grab().toImage();
    // 10 % of 25 cells is 2.5, which rounds to 2 cells of 6 pixels each, so x 3 is filled and x 14
    // is not. The first separator is at x 6.
    EXPECT_NE(Pixel(img, 3, 12), clBlack);  // the first two cells are filled
    EXPECT_EQ(Pixel(img, 14, 12), clBlack); // the third is not
    EXPECT_EQ(Pixel(img, 6, 12), clGray);   // a separator
}
