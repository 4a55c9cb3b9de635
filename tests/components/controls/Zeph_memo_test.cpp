// The memo: the line limit, plain searchable text and the mouse-over look.

#include "components/controls/Zeph_memo.h"
#include "qt_print.h"
#include "screenshot.h"
#include "text_view_checks.h"

#include <QApplication>
#include <QEnterEvent>
#include <QTest>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace {

using textviewtest::CheckLineLimit;

TEST(Memo, LineLimitDropsTheEndAwayFromTheCaret) {
    TZeph_memo memo;
    CheckLineLimit(memo);
}

TEST(Memo, TextIsPlainAndSearchable) {
    TZeph_memo memo;
    memo.AddLine("<b>bold</b> &amp; 127.0.0.1");
    memo.AddLine("second line");
    // Markup and entities are kept as typed, not turned into formatting.
    EXPECT_EQ(memo.LineText(0), "<b>bold</b> &amp; 127.0.0.1");
    EXPECT_EQ(memo.FindText("second", 0, false), 29);
    // From 31 the next "line" is at offset 35, reported as 36, and the true argument also selects
    // the hit.
    EXPECT_EQ(memo.FindText("line", 31, true), 36);
    EXPECT_EQ(memo.textCursor().selectedText(), "line");
    EXPECT_EQ(memo.FindText("absent", 0, true), 0);
    EXPECT_FALSE(memo.FindText("absent"));
    EXPECT_TRUE(memo.FindText("bold"));
    // SetPos takes the column first and then the line.
    memo.SetPos(3, 1);
    EXPECT_EQ(memo.Line(), 1);
    EXPECT_EQ(memo.Col(), 3);
    memo.Insert(0, "first");
    EXPECT_EQ(memo.LineText(0), "first");
    EXPECT_EQ(memo.LineCount(), 3);
    // The edit's own text entry points take text as it is, too.
    memo.append("<i>client</i> &lt;x&gt;");
    EXPECT_EQ(memo.LineText(3), "<i>client</i> &lt;x&gt;");
    // setText, too, leaves the markup as literal text.
    memo.setText("<b>only</b>");
    EXPECT_EQ(memo.toPlainText(), "<b>only</b>");
}

TEST(Memo, MouseOverLookComesAndGoes) {
    TZeph_memo memo;
    const QColor base = memo.Color();
    memo.MouseOverColor = QColor(200, 220, 255);
    int enters = 0;
    memo.OnMouseEnter = [&](TZeph_memo*) { ++enters; };
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&memo, &enter);
    // Entering shows MouseOverColor and fires OnMouseEnter, and leaving brings back the colour
    // from before.
    EXPECT_EQ(memo.Color(), QColor(200, 220, 255));
    EXPECT_EQ(enters, 1);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&memo, &leave);
    EXPECT_EQ(memo.Color(), base);
}

TEST(Memo, ParentColourAndFontReachTheMemoThatTakesThem) {
    QWidget form;
    form.resize(300, 120);
    form.setFont(QFont("DejaVu Sans", 9));
    auto* follows = new TZeph_memo(&form);
    follows->setGeometry(0, 0, 140, 100);
    follows->setPlainText("the parent's look");
    auto* own = new TZeph_memo(&form);
    own->setGeometry(150, 0, 140, 100);
    own->setPlainText("its own look");
    own->SetColor(QColor(255, 255, 200));
    own->setFont(QFont("DejaVu Serif", 11));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    // Taking the parent's colour at once, the mouse-over colour along.
    follows->SetParentColor(true);
    // SetParentColor takes the form's window colour at once and gives it to the mouse-over colour
    // too.
    EXPECT_EQ(follows->Color(), form.palette().color(QPalette::Window));
    EXPECT_EQ(follows->MouseOverColor, follows->Color());

    QPalette p = form.palette();
    p.setColor(QPalette::Window, QColor(0xE0, 0xF0, 0xD0));
    form.setPalette(p);
    form.setFont(QFont("DejaVu Sans", 12));
    // Later changes to the form's palette and font reach the following memo and its mouse-over
    // look, while the memo with its own colour and font keeps them.
    EXPECT_EQ(follows->Color(), QColor(0xE0, 0xF0, 0xD0));
    EXPECT_EQ(follows->MouseOverColor, QColor(0xE0, 0xF0, 0xD0));
    EXPECT_EQ(follows->font().pointSize(), 12);
    EXPECT_EQ(follows->FontMouseOver(), follows->font());
    EXPECT_EQ(own->Color(), QColor(255, 255, 200));
    EXPECT_EQ(own->font(), QFont("DejaVu Serif", 11));

    // A mouse-over look of its own, shown while the mouse is over the memo, then the parent's
    // look changes again: the memo follows it still, its own look stays.
    follows->MouseOverColor = QColor(200, 220, 255);
    QFont bold = follows->font();
    bold.setBold(true);
    follows->SetFontMouseOver(bold);
    // The mouse comes into the window below the memos, then over the first.
    QTest::mouseMove(form.windowHandle(), QPoint(145, 110));
    QApplication::processEvents();
    QTest::mouseMove(form.windowHandle(), QPoint(50, 50));
    QApplication::processEvents();
    EXPECT_EQ(follows->Color(), QColor(200, 220, 255));
    EXPECT_TRUE(follows->font().bold());
    // Leaving the memo brings back the parent's colour and a font that is not bold.
    QTest::mouseMove(form.windowHandle(), QPoint(145, 110));
    QApplication::processEvents();
    EXPECT_EQ(follows->Color(), QColor(0xE0, 0xF0, 0xD0));
    EXPECT_FALSE(follows->font().bold());
    p.setColor(QPalette::Window, QColor(0xF0, 0xE0, 0xC0));
    form.setPalette(p);
    form.setFont(QFont("DejaVu Sans", 10));
    EXPECT_EQ(follows->Color(), QColor(0xF0, 0xE0, 0xC0));
    // Once set on their own, the mouse-over colour and font no longer follow the parent, while the
    // normal colour and font still do.
    EXPECT_EQ(follows->MouseOverColor, QColor(200, 220, 255));
    EXPECT_EQ(follows->font().pointSize(), 10);
    EXPECT_EQ(follows->FontMouseOver(), bold);
    // The screenshot result is not checked.
    testsupport::SaveScreenshot(&form, "zeph_memo", "parent_colour_and_font");
}

} // namespace
