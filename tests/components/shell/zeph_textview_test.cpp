/*
 * Tests the memo and rich edit controls: their shared line limit and its effect on the caret,
 * literal handling of markup text, search and caret positions, the mouse-over colour, the word
 * under the caret, fast file loading, syntax colouring while typing, coloured line segments and
 * screenshots. Every test calls TestApp() before making a widget, so one application exists for
 * the whole run. Each rich edit gets a parent form widget. CheckLineLimit runs the same cases on
 * both controls through their common AddLine, SetMaxLines, MaxLines and LineCount calls.
 */
#include "components/controls/Zeph_memo.h"
#include "components/controls/Zeph_richedit.h"
#include "screenshot.h"
#include "shell_app.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include <gtest/gtest.h>

namespace {

// One entry per text block. A cleared document still has one block, so it yields a single empty
// string.
QStringList LinesOf(const QTextDocument& doc) {
    QStringList lines;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) lines << b.text();
    return lines;
}

// Both controls share the line limit; each case fills five lines, puts the caret on a line and
// then adds two more.
template <class Edit> void CheckLineLimit(Edit& edit) {
    struct Case {
        int caretLine;
        QStringList want;
        int caretAt; // -1: at the end
    };
    const Case cases[] = {
        {0, {"l0", "l1", "l2", "l3", "l4"}, 0},
        {4, {"l2", "l3", "l4", "l5", "l6"}, -1},
        {2, {"l0", "l1", "l2", "l3", "l4"}, 0},
        {3, {"l2", "l3", "l4", "l5", "l6"}, -1},
    };
    for (const Case& c : cases) {
        // A limit of 0 means unlimited, as the final step shows by reaching six lines. It is set
        // before clearing so the refill of five lines is not cut.
        edit.SetMaxLines(0);
        edit.clear();
        for (int i = 0; i < 5; ++i) edit.AddLine("l" + QString::number(i));
        edit.SetMaxLines(5);
        QTextCursor cur(edit.document()->findBlockByNumber(c.caretLine));
        edit.setTextCursor(cur);
        edit.AddLine("l5");
        edit.AddLine("l6");
        EXPECT_EQ(LinesOf(*edit.document()), c.want) << c.caretLine;
        // characterCount includes the final paragraph separator, so minus one is the position
        // after the last character.
        const int end = edit.document()->characterCount() - 1;
        EXPECT_EQ(edit.textCursor().position(), c.caretAt < 0 ? end : c.caretAt) << c.caretLine;
        // Undo steps would keep every dropped line of a long-running log.
        EXPECT_EQ(edit.document()->availableUndoSteps(), 0) << c.caretLine;
    }
    edit.SetMaxLines(5);
    // With five lines held, SetMaxLines(2) leaves the limit at 5.
    edit.SetMaxLines(2);
    EXPECT_EQ(edit.MaxLines(), 5);
    edit.SetMaxLines(0);
    edit.AddLine("more");
    EXPECT_EQ(edit.LineCount(), 6);
}

TEST(Memo, LineLimitDropsTheEndAwayFromTheCaret) {
    TestApp();
    TZeph_memo memo;
    CheckLineLimit(memo);
}

TEST(RichEdit, LineLimitDropsTheEndAwayFromTheCaret) {
    TestApp();
    QWidget form;
    TZeph_richedit rich(&form);
    CheckLineLimit(rich);
}

TEST(Memo, TextIsPlainAndSearchable) {
    TestApp();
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
    // SetPos takes the column first and the line second.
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
    TestApp();
    TZeph_memo memo;
    const QColor base = memo.Color();
    // On enter the colour switches to MouseOverColor and OnMouseEnter runs once. Leave restores
    // the colour read before.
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

TEST(RichEdit, WordsAroundTheCaret) {
    struct Case {
        QString line;
        int col;
        QString want;
    };
    const Case cases[] = {{"ab cd", 3, "cd"}, {"ab cd", 0, "ab"}, {"ab cd", 2, ""},
                          {"ab cd", 5, ""},   {"ab cd", 4, "cd"}, {"", 0, ""}};
    // WordAt returns the word whose character is at col: col 3 and 4 give "cd". A space at col 2,
    // the end position 5 and an empty line give "".
    for (const Case& c : cases) EXPECT_EQ(WordAt(c.line, c.col), c.want) << c.col;

    TestApp();
    QWidget form;
    TZeph_richedit rich(&form);
    rich.AddLine("x");
    rich.AddLine("ab cd");
    // The point holds column as x and line as y.
    rich.SetCaretPos(QPoint(3, 1));
    EXPECT_EQ(rich.GetCaretPos(), QPoint(3, 1));
    EXPECT_EQ(rich.GetWord(), "cd");
}

TEST(RichEdit, OpenFileFast) {
    TestApp();
    QWidget form;
    TZeph_richedit rich(&form);
    rich.AddLine("keep");
    QTemporaryDir dir;
    // A missing file returns false and leaves the current text in place.
    EXPECT_FALSE(rich.OpenFileFast(dir.filePath("missing.txt")));
    EXPECT_EQ(rich.toPlainText(), "keep");
    QFile f(dir.filePath("log.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("one\r\n<i>two</i>\r\n");
    f.close();
    EXPECT_TRUE(rich.OpenFileFast(f.fileName()));
    // Loading replaces the text, turns CRLF into line breaks, keeps markup literal, and the final
    // line break adds no empty last line.
    EXPECT_EQ(rich.toPlainText(), "one\n<i>two</i>");
}

// A cursor's charFormat describes the character before it, so the position + 1 is used to read the
// character at position.
QColor ColourAt(const TZeph_richedit& rich, int position) {
    QTextCursor c(rich.document());
    c.setPosition(position + 1);
    return c.charFormat().foreground().color();
}

TEST(RichEdit, SyntaxWordsAreColouredWhileTyping) {
    TestApp();
    QWidget form;
    TZeph_richedit rich(&form);
    TZeph_font red;
    red.setForeground(QColor(255, 0, 0));
    rich.AddSyntax("begin", red);
    ASSERT_EQ(rich.Syntax().count, 1);
    // Colouring is checked on text typed into the focused edit. Whole words only: "begin" at 2 is
    // red, but the start of "beginner" at 8 is not.
    rich.setFocus();
    rich.insertPlainText("x begin beginner");
    EXPECT_EQ(ColourAt(rich, 2), QColor(255, 0, 0));
    EXPECT_NE(ColourAt(rich, 8), QColor(255, 0, 0)); // whole words only

    // A word moved to another font object gets a new item; the emptied item goes.
    TZeph_font blue;
    blue.setForeground(QColor(0, 0, 255));
    // Re-adding a word with another font object moves it into a new item for that font, and the
    // emptied red item is removed, so the count stays 1.
    rich.AddSyntax("begin", blue);
    ASSERT_EQ(rich.Syntax().count, 1);
    EXPECT_EQ(rich.Syntax().item[0].font->foreground().color(), QColor(0, 0, 255));
    // Passing an item's own font object adds the word to that item. A different font object makes
    // a new item. DeleteSyntax matches in any case and drops the emptied item.
    rich.AddSyntax("end", *rich.Syntax().item[0].font);
    ASSERT_EQ(rich.Syntax().count, 1);
    EXPECT_EQ(rich.Syntax().item[0].words.Count(), 2);
    rich.AddSyntax("end", red);
    EXPECT_EQ(rich.Syntax().count, 2);
    rich.DeleteSyntax("END");
    EXPECT_EQ(rich.Syntax().count, 1);
}

TEST(RichEdit, ColouredLinesStayPlainText) {
    TestApp();
    QWidget form;
    TZeph_richedit rich(&form);
    rich.AddLine("<font color=red>client</font>", Qt::darkGreen);
    // Each segment keeps its own colour within one line: position 0 is in "host> " and position 7
    // is in the second segment. Markup stays literal.
    rich.InsertLine(0, {{"host> ", Qt::darkCyan}, {"<b>alice</b>", Qt::darkGreen}});
    EXPECT_EQ(rich.LineText(0), "host> <b>alice</b>");
    EXPECT_EQ(rich.LineText(1), "<font color=red>client</font>");
    EXPECT_EQ(ColourAt(rich, 0), QColor(Qt::darkCyan));
    EXPECT_EQ(ColourAt(rich, 7), QColor(Qt::darkGreen));
    rich.append("<i>client</i> &lt;x&gt;");
    EXPECT_EQ(rich.LineText(2), "<i>client</i> &lt;x&gt;");
    rich.setText("<b>only</b>");
    EXPECT_EQ(rich.toPlainText(), "<b>only</b>");
}

TEST(TextViews, Screenshots) {
    TestApp();
    QWidget form;
    TZeph_richedit rich(&form);
    rich.resize(360, 120);
    rich.AddLine("- Server started (Port 21)", Qt::darkBlue);
    rich.AddLine("<b>not bold</b> host> 127.0.0.1, bob> Logged in", Qt::darkGreen);
    rich.InsertLine(2, {{"host> ", Qt::darkCyan},
                        {"10.0.0.5", Qt::darkCyan},
                        {" alice", Qt::darkGreen},
                        {"> RETR /pub/a.bin", QColor()}});
    rich.AddLine("Error: 550 'x': no such file", Qt::red);
    // SaveScreenshot returns a non-empty result when the image was saved.
    EXPECT_FALSE(testsupport::SaveScreenshot(&rich, "textviews", "richedit").isEmpty());

    TZeph_memo memo;
    memo.resize(360, 120);
    for (const char* line : {"220 Ostrel ready", "USER alice", "331 Password required for alice.",
                             "PASS ****", "230 User alice logged in."})
        memo.AddLine(line);
    EXPECT_FALSE(testsupport::SaveScreenshot(&memo, "textviews", "memo").isEmpty());
}

} // namespace
