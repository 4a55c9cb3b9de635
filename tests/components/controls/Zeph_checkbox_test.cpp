// Check box: the mark's geometry and figures, caption band, clicks and the linked fonts.

#include "components/controls/Zeph_checkbox.h"
#include "controls_test_app.h"
#include "controls_test_events.h"

#include <gtest/gtest.h>

// For a 95×18 box with a mark of size 10, the mark sits (18-10)/2 = 4 from the top and 5 in from
// the aligned side: 80 = 95-5-10 on the right. The caption band is the remaining width beyond a
// further 5-pixel gap: 20..95 or 0..75.
TEST(CheckBoxGeometry, MarkAndCaptionByAlignment) {
    EXPECT_EQ(CheckBoxMarkBox(95, 18, 10, taLeftJustify), (TMarkBox{5, 4, 15, 14, 3}));
    EXPECT_EQ(CheckBoxMarkBox(95, 18, 10, taRightJustify), (TMarkBox{80, 4, 90, 14, 3}));
    EXPECT_EQ(CheckBoxCaptionBand(95, 18, 10, taLeftJustify), (TRect{20, 0, 95, 18}));
    EXPECT_EQ(CheckBoxCaptionBand(95, 18, 10, taRightJustify), (TRect{0, 0, 75, 18}));
}

TEST(CheckBoxGeometry, MarkFiguresByStyleAndState) {
    const TMarkBox m{5, 4, 15, 14, 3};
    // Unchecked LSCheck: only the outline in the off colour.
    auto off = MarkFigures(LSCheck, m, false, clGreen, clRed);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0].Pen, clRed);
    EXPECT_EQ(off[0].PenWidth, 1);
    // The outline has five points, and the third is the opposite corner (15,14).
    ASSERT_EQ(off[0].Count, 5);
    EXPECT_EQ(off[0].Points[2], QPoint(15, 14));
    // Checked LSCheck: inner box in the off colour, then the tick in the on colour.
    auto on = MarkFigures(LSCheck, m, true, clGreen, clRed);
    ASSERT_EQ(on.size(), 2u);
    // The inner box starts at (8,7), three pixels in from the mark's corner (5,4).
    EXPECT_EQ(on[0].Points[0], QPoint(8, 7));
    EXPECT_EQ(on[0].Pen, clRed);
    EXPECT_EQ(on[1].Pen, clGreen);
    EXPECT_EQ(on[1].PenWidth, 2);
    EXPECT_EQ(on[1].Count, 3);
    EXPECT_EQ(on[1].Points[1], QPoint(12, 14));
    EXPECT_EQ(on[1].Points[2], QPoint(12, 4));

    struct Case {
        TLedStyle style;
        bool on;
        size_t count;
        TFigure::TKind kind;
        TColor pen;
        int width;
    };
    const Case cases[] = {
        {LSSquare, false, 1, TFigure::fkFillRect, clBlack, 1},
        {LSEllipse, true, 1, TFigure::fkEllipse, clGreen, 1},
        {LSBox, true, 1, TFigure::fkPolyline, clGreen, 2},
        {LSCheckBox, true, 3, TFigure::fkPolyline, clRed, 1},
        {LSCheckBox, false, 1, TFigure::fkPolyline, clRed, 1},
        {LSCross, false, 2, TFigure::fkPolyline, clRed, 2},
    };
    // Pen and width are checked only for polylines, since the table's colour for the other kinds
    // is not compared.
    for (const Case& c : cases) {
        auto f = MarkFigures(c.style, m, c.on, clGreen, clRed);
        ASSERT_EQ(f.size(), c.count) << int(c.style);
        EXPECT_EQ(f[0].Kind, c.kind) << int(c.style);
        if (c.kind == TFigure::fkPolyline) {
            EXPECT_EQ(f[0].Pen, c.pen) << int(c.style);
            EXPECT_EQ(f[0].PenWidth, c.width) << int(c.style);
        }
    }
    // An ellipse is drawn with the current pen.
    EXPECT_TRUE(MarkFigures(LSEllipse, m, true, clGreen, clRed)[0].CurrentPen);
    // A style value outside the listed styles yields no figures.
    EXPECT_TRUE(MarkFigures(static_cast<TLedStyle>(9), m, true, clGreen, clRed).empty());
}

// Each click reports the new state, but SetChecked sets the state without calling OnClick.
TEST(CheckBox, ClickReportsTheNewStateCodeDoesNot) {
    TZeph_checkbox box;
    EXPECT_EQ(box.size(), QSize(95, 18));
    EXPECT_EQ(box.Caption(), "TZeph_checkbox");
    std::vector<bool> reported;
    box.OnClick = [&](QObject* sender, bool checked) {
        EXPECT_EQ(sender, &box);
        reported.push_back(checked);
    };
    SendClick(&box);
    SendClick(&box);
    EXPECT_EQ(reported, (std::vector<bool>{true, false}));
    box.SetChecked(true);
    EXPECT_TRUE(box.Checked());
    EXPECT_EQ(reported.size(), 2u);

    // The picture: unchecked LSCheck shows the outline in CheckColorOff, checked the tick too.
    box.SetChecked(false);
    QImage img = box.grab().toImage();
    // The column at x=5 is the mark's left edge, drawn in the off colour. Column 12 is where the
    // tick's vertical stroke lies when the box is checked.
    EXPECT_EQ(Pixel(img, 5, 9), clRed);
    EXPECT_NE(Pixel(img, 9, 9), clGreen);
    box.SetChecked(true);
    img = box.grab().toImage();
    EXPECT_EQ(Pixel(img, 12, 9), clGreen);
}

// Setting either Font or FontMouseOver also sets the other when the two were equal just before the
// call.
TEST(CheckBox, EqualFontsStayLinked) {
    TZeph_checkbox box;
    TFont a;
    a.Size = 10;
    box.SetFont(a);
    EXPECT_EQ(box.FontMouseOver(), a);
    TFont b;
    b.Style = fsUnderline;
    box.SetFontMouseOver(b);
    EXPECT_EQ(box.Font(), b); // they were equal, so both follow
    TFont c;
    c.Color = clBlue;
    box.SetFont(c);
    EXPECT_EQ(box.FontMouseOver(), c);
    TFont d;
    d.Size = 14;
    TFont e;
    e.Size = 15;
    box.SetFontMouseOver(d); // equal before: both become d
    box.SetFont(e);          // equal before: both become e
    box.SetFontMouseOver(d);
    box.SetFont(a); // no longer equal... they are: d was written to both
    EXPECT_EQ(box.Font(), a);
}

// OnMouseEnter fires on every enter event, even without a leave in between.
TEST(CheckBox, MouseEventsFireOnEveryEntryAndExit) {
    TZeph_checkbox box;
    int enters = 0, leaves = 0;
    box.OnMouseEnter = [&](QObject*) { ++enters; };
    box.OnMouseLeave = [&](QObject*) { ++leaves; };
    SendEnter(&box);
    SendEnter(&box);
    SendLeave(&box);
    EXPECT_EQ(enters, 2);
    EXPECT_EQ(leaves, 1);
}
