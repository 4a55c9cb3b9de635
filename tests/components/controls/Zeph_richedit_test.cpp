// The rich edit: the line limit, words around the caret, opening a file, syntax colours and
// coloured lines that stay plain text; and screenshots of both text views.

#include "components/controls/Zeph_memo.h"
#include "components/controls/Zeph_richedit.h"
#include "screenshot.h"
#include "text_view_checks.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace {

using textviewtest::CheckLineLimit;

// The shared line-limit check runs on a rich edit that has a parent form.
TEST(RichEdit, LineLimitDropsTheEndAwayFromTheCaret) {
    QWidget form;
    TZeph_richedit rich(&form);
    CheckLineLimit(rich);
}

TEST(RichEdit, WordsAroundTheCaret) {
    struct Case {
        QString line;
        int col;
        QString want;
    };
    // Each case expects the word holding the character at col: in "ab cd", col 3 ('c') and col 4
    // ('d') give "cd" and col 0 gives "ab". Col 2 lands on the space and col 5 lies past the end,
    // so both give an empty string, as does an empty line.
    const Case cases[] = {{"ab cd", 3, "cd"}, {"ab cd", 0, "ab"}, {"ab cd", 2, ""},
                          {"ab cd", 5, ""},   {"ab cd", 4, "cd"}, {"", 0, ""}};
    for (const Case& c : cases) EXPECT_EQ(WordAt(c.line, c.col), c.want) << c.col;

    QWidget form;
    TZeph_richedit rich(&form);
    rich.AddLine("x");
    rich.AddLine("ab cd");
    // The caret point is column then line: (3, 1) is the 'c' of "ab cd", the line after "x", so
    // the word read there is expected to be "cd".
    rich.SetCaretPos(QPoint(3, 1));
    EXPECT_EQ(rich.GetCaretPos(), QPoint(3, 1));
    EXPECT_EQ(rich.GetWord(), "cd");
}

TEST(RichEdit, OpenFileFast) {
    QWidget form;
    TZeph_richedit rich(&form);
    rich.AddLine("keep");
    QTemporaryDir dir;
    // A file that does not exist must return false and leave the text already shown untouched.
    EXPECT_FALSE(rich.OpenFileFast(dir.filePath("missing.txt")));
    EXPECT_EQ(rich.toPlainText(), "keep");
    QFile f(dir.filePath("log.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // With CRLF endings and tag-like text, the loaded text is expected with the carriage returns
    // gone, no empty line after the final break, and the tags kept as literal characters.
    f.write("one\r\n<i>two</i>\r\n");
    f.close();
    EXPECT_TRUE(rich.OpenFileFast(f.fileName()));
    EXPECT_EQ(rich.toPlainText(), "one\n<i>two</i>");
}

// QTextCursor::charFormat reports the format of the character before the cursor, so the cursor
// goes one past position to read the colour of the character at position.
QColor ColourAt(const TZeph_richedit& rich, int position) {
    QTextCursor c(rich.document());
    c.setPosition(position + 1);
    return c.charFormat().foreground().color();
}

TEST(RichEdit, SyntaxWordsAreColouredWhileTyping) {
    QWidget form;
    TZeph_richedit rich(&form);
    TZeph_font red;
    red.setForeground(QColor(255, 0, 0));
    rich.AddSyntax("begin", red);
    ASSERT_EQ(rich.Syntax().count, 1);
    rich.setFocus();
    rich.insertPlainText("x begin beginner");
    // In "x begin beginner", position 2 is the first letter of "begin" and position 8 the first
    // letter of "beginner".
    EXPECT_EQ(ColourAt(rich, 2), QColor(255, 0, 0));
    EXPECT_NE(ColourAt(rich, 8), QColor(255, 0, 0)); // whole words only

    // A word moved to another font object gets a new item; the emptied item goes.
    TZeph_font blue;
    blue.setForeground(QColor(0, 0, 255));
    // Giving "begin" a different font object empties the red item, so the count stays 1 and the
    // only item is the blue one.
    rich.AddSyntax("begin", blue);
    ASSERT_EQ(rich.Syntax().count, 1);
    EXPECT_EQ(rich.Syntax().item[0].font->foreground().color(), QColor(0, 0, 255));
    // Passing the item's own font object adds the word to that item instead of making a new one.
    rich.AddSyntax("end", *rich.Syntax().item[0].font);
    ASSERT_EQ(rich.Syntax().count, 1);
    EXPECT_EQ(rich.Syntax().item[0].words.Count(), 2);
    rich.AddSyntax("end", red);
    EXPECT_EQ(rich.Syntax().count, 2);
    // The word is expected to be found regardless of case; removing "end" empties the red item, so
    // that item goes too.
    rich.DeleteSyntax("END");
    EXPECT_EQ(rich.Syntax().count, 1);
}

TEST(RichEdit, ColouredLinesStayPlainText) {
    QWidget form;
    TZeph_richedit rich(&form);
    rich.AddLine("<font color=red>client</font>", Qt::darkGreen);
    rich.InsertLine(0, {{"host> ", Qt::darkCyan}, {"<b>alice</b>", Qt::darkGreen}});
    EXPECT_EQ(rich.LineText(0), "host> <b>alice</b>");
    EXPECT_EQ(rich.LineText(1), "<font color=red>client</font>");
    EXPECT_EQ(ColourAt(rich, 0), QColor(Qt::darkCyan));
    // "host> " is six characters, so position 7 falls inside the second piece and takes its
    // colour.
    EXPECT_EQ(ColourAt(rich, 7), QColor(Qt::darkGreen));
    rich.append("<i>client</i> &lt;x&gt;");
    EXPECT_EQ(rich.LineText(2), "<i>client</i> &lt;x&gt;");
    rich.setText("<b>only</b>");
    EXPECT_EQ(rich.toPlainText(), "<b>only</b>");
}

TEST(TextViews, Screenshots) {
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
    EXPECT_FALSE(testsupport::SaveScreenshot(&rich, "textviews", "richedit").isEmpty());

    TZeph_memo memo;
    memo.resize(360, 120);
    for (const char* line : {"220 Ostrel ready", "USER alice", "331 Password required for alice.",
                             "PASS ****", "230 User alice logged in."})
        memo.AddLine(line);
    EXPECT_FALSE(testsupport::SaveScreenshot(&memo, "textviews", "memo").isEmpty());
}

} // namespace
