// Label: which addresses a click opens, the shadow, mouse colour, look text and linked control.

#include "components/controls/Zeph_label.h"
#include "controls_test_app.h"
#include "controls_test_events.h"
#include "platform/exception.h"

#include <gtest/gtest.h>
#include <memory>

TEST(LabelAddress, PrefixAndSchemes) {
    struct Case {
        const char* gotoUrl;
        const char* kept;
        bool opens;
    };
    const Case cases[] = {
        {"www.example.org", "http://www.example.org", true},
        {"http://example.org/a?b=c", "http://example.org/a?b=c", true},
        {"HTTPS://example.org", "HTTPS://example.org", true},
        {"https://example.org", "https://example.org", true},
        {"mailto:owner@example.org", "mailto:owner@example.org", true},
        // The prefix makes these web addresses of a host named like the scheme.
        {"file:///etc/passwd", "http://file:///etc/passwd", true},
        {"ftp://example.org", "http://ftp://example.org", true},
        // Texts that mention "http:" keep their own scheme, which is refused.
        {"file:///tmp/x?http:", "file:///tmp/x?http:", false},
        {"javascript:alert('http:')", "javascript:alert('http:')", false},
        {"x http://y", "x http://y", false},
        {"/usr/bin/xterm", "http:///usr/bin/xterm", false},
        {"mailto:", "mailto:", false},
    };
    for (const Case& c : cases) {
        const QString kept = LabelAddress(c.gotoUrl);
        EXPECT_EQ(kept, c.kept);
        // The address is trimmed and parsed in strict mode before the check, and the streamed text
        // names the failing case.
        EXPECT_EQ(IsOpenableAddress(QUrl(kept.trimmed(), QUrl::StrictMode)), c.opens) << c.gotoUrl;
    }
}

// OpenUrl is swapped for a recorder, so the test sees every address the label tries to open
// without starting a browser.
TEST(Label, ClickOpensOnlyWithAnAddress) {
    TZeph_label label;
    label.resize(100, 20);
    std::vector<QUrl> opened;
    int clicks = 0;
    label.OpenUrl = [&](const QUrl& u) {
        opened.push_back(u);
        return true;
    };
    label.OnClick = [&](QObject*) { ++clicks; };
    SendClick(&label);
    EXPECT_EQ(clicks, 0); // no address: no OnClick either
    label.SetGotoUrl("example.org/help");
    SendClick(&label);
    EXPECT_EQ(clicks, 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("http://example.org/help"));
    // The prefix is stored by SetGotoUrl itself, and the next click does not add it a second time.
    EXPECT_EQ(label.GotoUrl(), "http://example.org/help");
    SendClick(&label);
    EXPECT_EQ(label.GotoUrl(), "http://example.org/help");
    label.SetGotoUrl("file:///bin/sh#http:");
    SendClick(&label);
    // Four clicks: the first has no address, the next two open, and the last is refused, so two
    // addresses are opened while OnClick counts three.
    EXPECT_EQ(opened.size(), 2u); // refused, yet the click is reported
    EXPECT_EQ(clicks, 3);
}

TEST(Label, ShadowUnderTheCaption) {
    // The shadow rectangle is moved by minus the offset: −2 moves it 2 right and down, and 3 moves
    // it 3 left and up.
    EXPECT_EQ(LabelShadowRect(100, 20, -2), (TRect{2, 2, 102, 22}));
    EXPECT_EQ(LabelShadowRect(100, 20, 3), (TRect{-3, -3, 97, 17}));
    TLabelLook look;
    look.Caption = QString(3, QChar(0x2588)); // full blocks show the shadow's offset
    look.FontShadow.Name = look.Font.Name = "DejaVu Sans";
    look.Font.Size = look.FontShadow.Size = 20;
    QImage img(80, 40, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    {
        // The canvas is kept in its own block, so it is gone before the pixels are read.
        TCanvas canvas(img);
        PaintLabel(canvas, look, 80, 40, {0, 0});
    }
    // Find the caption's first black column and row; the shadow shows two pixels beyond it.
    int left = -1, top = -1;
    // The outer loop stops once left is set, because the inner break only leaves the row scan.
    for (int x = 0; x < 80 && left < 0; ++x)
        for (int y = 0; y < 40; ++y)
            if (Pixel(img, x, y) == clBlack) {
                left = x;
                top = y;
                break;
            }
    ASSERT_GE(left, 0);
    int lastBlackX = left;
    while (lastBlackX + 1 < 80 && Pixel(img, lastBlackX + 1, top + 5) == clBlack) ++lastBlackX;
    // Exactly two grey columns follow the caption, and the third is no longer shadow.
    EXPECT_EQ(Pixel(img, lastBlackX + 1, top + 5), clGray);
    EXPECT_EQ(Pixel(img, lastBlackX + 2, top + 5), clGray);
    EXPECT_NE(Pixel(img, lastBlackX + 3, top + 5), clGray);
}

TEST(Label, MouseColourAndBack) {
    TZeph_label label;
    SendEnter(&label);
    EXPECT_EQ(label.Font().Color, clBlue);
    SendLeave(&label);
    EXPECT_EQ(label.Font().Color, clBlack);
}

TEST(Label, LookTextCopiesShadowFontsAndMouseColour) {
    TZeph_label a, b;
    a.SetColorMouse(clSilver);
    a.SetShadowOffset(5);
    TFont f;
    f.Name = "DejaVu Serif";
    f.Size = 14;
    f.Style = fsBold;
    f.Color = 0xD1D1D1;
    a.SetFontShadow(f);
    const QString text = a.Settings();
    // 12632256 is clSilver (0xC0C0C0) written in decimal, and each entry ends with CR LF.
    EXPECT_TRUE(text.startsWith("colormouse=12632256\r\nshadow=-1\r\nshadowoffset=5\r\n"));
    b.Settings(text);
    // Loading the text and writing it out again gives the same text, shadow font included.
    EXPECT_EQ(b.Settings(), text);
    EXPECT_EQ(b.FontShadow(), f);
    QString bad = text;
    bad.replace("shadowoffset=5", "shadowoffset=");
    TZeph_label c;
    EXPECT_THROW(c.Settings(bad), platform::Exception);
    // The colormouse entry comes before the bad shadowoffset entry and is already applied when the
    // exception is thrown, so c keeps clSilver.
    EXPECT_EQ(c.ColorMouse(), clSilver);
}

TEST(Label, FollowsTheLinkedControl) {
    QWidget form;
    form.resize(300, 200);
    form.show();
    auto edit = std::make_unique<QWidget>(&form);
    edit->setGeometry(100, 10, 100, 20);
    edit->show();
    auto* label = new TZeph_label(&form);
    label->setGeometry(10, 12, 80, 16);
    label->SetLinkedTo(edit.get());
    // The edit moves 50 pixels down, from y 10 to 60, and the label moves by the same amount, from
    // 12 to 62, while its x stays put.
    edit->move(100, 60);
    EXPECT_EQ(label->pos(), QPoint(10, 62));
    edit->setEnabled(false);
    EXPECT_FALSE(label->isEnabled());
    // The edit has the form as its parent, so resetting the unique_ptr deletes it while the form
    // still exists.
    edit.reset();
    EXPECT_EQ(label->LinkedTo(), nullptr);
    // When the linked control goes away, the label drops the link and stays where it was.
    EXPECT_EQ(label->pos(), QPoint(10, 62));
}
