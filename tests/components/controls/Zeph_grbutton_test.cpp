// Gradient button: LED and caption geometry, face colours by state, clicks and the LED, the
// look text and following a linked control.

#include "components/controls/Zeph_grbutton.h"
#include "controls_test_app.h"
#include "controls_test_events.h"
#include "platform/exception.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// Tests the gradient button's layout helpers as pure functions on sizes and rectangles, then the
// widget itself: its LED and border pixels, face colour by mouse state, click handling, the
// key=value settings text and tracking of a linked control. Caption placement and painting both
// throw platform::Exception when an alignment value is out of range. The fixture's FaceColor takes
// a fresh grab and reads the middle column at y = BorderWidth, the first face row inside the
// border, which carries the state colour, or the end colour when the gradient is flipped.
class GrButtonTest : public ::testing::Test {
protected:
    // The face's top gradient row carries the state colour (or the end colour when flipped).
    static TColor FaceColor(TZeph_grbutton& b) {
        return Pixel(b.grab().toImage(), b.width() / 2, b.BorderWidth());
    }
};

} // namespace

TEST_F(GrButtonTest, LedBoxes) {
    // In an 80 by 22 button the LED box is mirrored: x 67..75 on the right and 5..13 on the left,
    // each 5 pixels from its side, both at y 7..15.
    EXPECT_EQ(ButtonLedBox(80, 22, 1, 8, lpRight), (TMarkBox{67, 7, 75, 15, 2}));
    EXPECT_EQ(ButtonLedBox(80, 22, 1, 8, lpLeft), (TMarkBox{5, 7, 13, 15, 2}));
    EXPECT_EQ(ButtonLedBox(100, 31, 2, 9, lpRight), (TMarkBox{86, 11, 94, 19, 3}));
}

TEST_F(GrButtonTest, CaptionRectangles) {
    // With an LED, the caption loses the LED's side (right bound 69, or left bound 11); without
    // one, it is inset only by the border.
    EXPECT_EQ(ButtonTextRect(80, 22, 1, 8, true, lpRight), (TRect{3, 3, 69, 19}));
    EXPECT_EQ(ButtonTextRect(80, 22, 1, 8, true, lpLeft), (TRect{11, 3, 77, 19}));
    EXPECT_EQ(ButtonTextRect(80, 22, 1, 8, false, lpRight), (TRect{1, 1, 79, 21}));

    const TRect r{1, 1, 79, 21};
    const TRect t{1, 1, 31, 14}; // 30 x 13 text measured from R's corner
    struct Case {
        TAlignment h;
        TVerticalAlignment v;
        bool led;
        tledposition pos;
        TRect expect;
    };
    const Case cases[] = {
        {taCenter, taVerticalCenter, false, lpRight, {25, 4, 55, 17}},
        {taLeftJustify, taAlignTop, false, lpRight, {2, 2, 32, 15}},
        {taLeftJustify, taVerticalCenter, true, lpLeft, {3, 4, 33, 17}},
        {taRightJustify, taAlignBottom, false, lpRight, {49, 9, 79, 22}},
        {taRightJustify, taVerticalCenter, true, lpRight, {48, 4, 78, 17}},
    };
    // Centred text: left = 1 + (78 - 30) / 2 = 25 and top = 1 + (20 - 13) / 2 = 4, giving {25, 4,
    // 55, 17}.
    for (const Case& c : cases)
        EXPECT_EQ(PlaceButtonCaption(r, t, c.h, c.v, 1, c.led, c.pos), c.expect)
            << int(c.h) << "/" << int(c.v);
    // Each alignment value is checked on its own, with its own message naming the property.
    try {
        PlaceButtonCaption(r, t, static_cast<TAlignment>(5), taAlignTop, 1, false, lpRight);
        FAIL();
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), "Invalid Alignment property");
    }
    try {
        PlaceButtonCaption(r, t, taCenter, static_cast<TVerticalAlignment>(7), 1, false, lpRight);
        FAIL();
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), "Invalid VerticalAlignment property");
    }
}

TEST_F(GrButtonTest, LedAndBorderPixels) {
    TZeph_grbutton b;
    b.SetLedExists(true);
    b.SetLedStyle(lsSquare);
    b.SetColorBorder(clBlue);
    QImage img = b.grab().toImage();
    // LED off paints red inside the square box; the blue border covers both the first and the last
    // corner pixel.
    EXPECT_EQ(Pixel(img, 70, 10), clRed); // off
    EXPECT_EQ(Pixel(img, 0, 0), clBlue);
    EXPECT_EQ(Pixel(img, 79, 21), clBlue);
    b.SetLedState(true);
    img = b.grab().toImage();
    EXPECT_EQ(Pixel(img, 67, 7), clGreen);
    EXPECT_EQ(Pixel(img, 74, 14), clGreen);
    // The lit square covers x and y 67..74; the box's right and bottom bounds (75, 15) stay
    // outside.
    EXPECT_NE(Pixel(img, 75, 15), clGreen);
}

TEST_F(GrButtonTest, FaceColourFollowsMouseAndState) {
    TZeph_grbutton b;
    b.SetColor(0x102030);
    b.SetColorOver(0x405060);
    b.SetColorDown(0x708090);
    EXPECT_EQ(FaceColor(b), 0x102030);
    SendEnter(&b);
    EXPECT_EQ(FaceColor(b), 0x405060);
    SendMouse(&b, QEvent::MouseButtonPress);
    // Press shows the down colour, release returns to the hover colour while the cursor is still
    // inside, and leave restores the base colour.
    EXPECT_EQ(FaceColor(b), 0x708090);
    SendMouse(&b, QEvent::MouseButtonRelease);
    EXPECT_EQ(FaceColor(b), 0x405060);
    SendLeave(&b);
    EXPECT_EQ(FaceColor(b), 0x102030);
    b.SetGradinetFlip(true);
    EXPECT_EQ(FaceColor(b), 0xFFFFFF);
    b.SetGradinetFlip(false);
    b.SetEnabled(false);
    SendEnter(&b);
    // A disabled button paints clGray whatever the mouse state.
    EXPECT_EQ(FaceColor(b), clGray);
}

TEST_F(GrButtonTest, ClicksFireEvenWhenDisabledButOnlyEnabledTogglesTheLed) {
    TZeph_grbutton b;
    int clicks = 0;
    b.OnClick = [&](QObject* sender) {
        EXPECT_EQ(sender, &b);
        ++clicks;
    };
    b.SetLedChangeOnClick(true);
    SendClick(&b);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(b.LedState());
    b.SetEnabled(false);
    // Disabled: OnClick still fires with the button as sender, but the LED does not toggle.
    SendClick(&b);
    EXPECT_EQ(clicks, 2);
    EXPECT_TRUE(b.LedState());
    // A release outside the button is no click.
    b.SetEnabled(true);
    SendMouse(&b, QEvent::MouseButtonPress);
    // The release at (200, 5) lies outside the 80-pixel-wide button.
    SendMouse(&b, QEvent::MouseButtonRelease, QPoint(200, 5));
    EXPECT_EQ(clicks, 2);
}

TEST_F(GrButtonTest, LookTextRoundTripsAndFailsAtTheBadKey) {
    TZeph_grbutton a, b;
    const QString text = a.Settings();
    // Settings is CRLF-ended key=value lines, with booleans written as 0 and -1 and colours as
    // decimal numbers.
    EXPECT_TRUE(text.startsWith("ledexists=0\r\nledchangeonclick=0\r\nledcoloron=32768\r\n"));
    EXPECT_TRUE(text.contains("\r\nenabled=-1\r\n"));
    EXPECT_TRUE(text.endsWith("alignment=2\r\nverticalalignment=0\r\n"));
    b.Settings(text);
    EXPECT_EQ(b.Settings(), text);

    a.SetLedExists(true);
    a.SetColor(0x123456);
    a.SetAlignment(taLeftJustify);
    TFont f;
    f.Name = "DejaVu Sans";
    f.Size = 11;
    f.Style = fsBold | fsItalic;
    f.Color = clNavy;
    a.SetFont(f);
    b.Settings(a.Settings());
    EXPECT_EQ(b.Settings(), a.Settings());
    EXPECT_EQ(b.Font(), f);

    TZeph_grbutton c;
    QString bad = a.Settings();
    bad.replace("colorborder=16777215", "colorborder=white");
    // Keys are applied in order: values before the unreadable one stay set, later ones are never
    // reached, then it throws.
    EXPECT_THROW(c.Settings(bad), platform::Exception);
    EXPECT_EQ(c.Color(), 0x123456); // applied before the bad key
    EXPECT_EQ(c.GradientEnd(), 0xFFFFFF);
    EXPECT_EQ(c.Alignment(), taCenter); // not reached
    // "True" and "False" are read as well.
    QString words = a.Settings();
    words.replace("ledexists=-1", "ledexists=False");
    c.Settings(words);
    EXPECT_FALSE(c.LedExists());
}

TEST_F(GrButtonTest, OutOfRangeAlignmentIsStoredAndFailsOnlyWhenPainting) {
    TZeph_grbutton b;
    QString text = b.Settings();
    text.replace("\r\nalignment=2", "\r\nalignment=5");
    // The settings reader stores an alignment of 5 without a range check.
    b.Settings(text);
    EXPECT_EQ(int(b.Alignment()), 5);
    QImage img(80, 22, QImage::Format_RGB32);
    TCanvas canvas(img);
    try {
        PaintGrButton(canvas, b.Look(), false, false, 80, 22);
        FAIL();
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), "Invalid Alignment property");
    }
    // The same fault inside the widget's own paint does not escape grab.
    b.grab(); // the widget reports it and keeps running
}

TEST_F(GrButtonTest, FollowsTheLinkedControlAndForgetsItWhenDestroyed) {
    QWidget form;
    form.resize(300, 100);
    form.show();
    // A unique_ptr lets the test destroy the edit partway through.
    auto edit = std::make_unique<QWidget>(&form);
    edit->setGeometry(10, 10, 100, 20);
    edit->show();
    auto* b = new TZeph_grbutton(&form);
    b->setGeometry(120, 10, 80, 22);
    b->SetLinkedTo(edit.get());
    edit->move(30, 50);
    // The button keeps its offset from the linked control: (120, 10) - (10, 10) = (110, 0), so
    // after the move it sits at (140, 50).
    EXPECT_EQ(b->pos(), QPoint(140, 50));
    edit->setEnabled(false);
    EXPECT_FALSE(b->Enabled());
    edit->setEnabled(true);
    EXPECT_TRUE(b->Enabled());
    edit.reset();
    // Destroying the linked control clears LinkedTo and leaves the button where it was.
    EXPECT_EQ(b->LinkedTo(), nullptr);
    EXPECT_EQ(b->pos(), QPoint(140, 50));
    b->FollowLinkedControl(); // nothing to follow
    EXPECT_EQ(b->pos(), QPoint(140, 50));
}

TEST_F(GrButtonTest, DefaultsAndCaptionFromTheName) {
    QWidget form;
    TZeph_grbutton b;
    EXPECT_EQ(b.size(), QSize(80, 22));
    EXPECT_EQ(b.LedStyle(), lsEllipse);
    EXPECT_EQ(b.LedPosition(), lpRight);
    EXPECT_EQ(b.GradientStyle(), gsVertical);
    EXPECT_EQ(b.FontMouseOver(), b.Font());
    b.setObjectName("Apply1");
    b.setParent(&form);
    // Once parented, the caption is taken from the object name.
    EXPECT_EQ(b.Caption(), "Apply1");
    b.setParent(nullptr);
}
