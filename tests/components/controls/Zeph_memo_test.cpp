// The memo: the line limit, plain searchable text and the mouse-over look.

#include "components/controls/Zeph_memo.h"
#include "text_view_checks.h"

#include <QApplication>
#include <QEnterEvent>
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
    EXPECT_EQ(memo.LineText(0), "<b>bold</b> &amp; 127.0.0.1");
    EXPECT_EQ(memo.FindText("second", 0, false), 29);
    EXPECT_EQ(memo.FindText("line", 31, true), 36);
    EXPECT_EQ(memo.textCursor().selectedText(), "line");
    EXPECT_EQ(memo.FindText("absent", 0, true), 0);
    EXPECT_FALSE(memo.FindText("absent"));
    EXPECT_TRUE(memo.FindText("bold"));
    memo.SetPos(3, 1);
    EXPECT_EQ(memo.Line(), 1);
    EXPECT_EQ(memo.Col(), 3);
    memo.Insert(0, "first");
    EXPECT_EQ(memo.LineText(0), "first");
    EXPECT_EQ(memo.LineCount(), 3);
    // The edit's own text entry points take text as it is, too.
    memo.append("<i>client</i> &lt;x&gt;");
    EXPECT_EQ(memo.LineText(3), "<i>client</i> &lt;x&gt;");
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
    EXPECT_EQ(memo.Color(), QColor(200, 220, 255));
    EXPECT_EQ(enters, 1);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&memo, &leave);
    EXPECT_EQ(memo.Color(), base);
}

} // namespace
