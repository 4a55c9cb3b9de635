// Edit control: the key filter table, Filter by mode and range, value access, typing, the
// keys that are no typed characters (Esc, select-all), and the multi-line and word-wrap styles.

#include "components/Zeph_strings.h"
#include "components/controls/Zeph_edit.h"
#include "platform/numtext.h"

#include "qt_print.h"
#include "screenshot.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <gtest/gtest.h>

namespace {

// Numbers in these tests are written with the point; the process-wide separator is restored.
class EditTest : public ::testing::Test {
protected:
    void SetUp() override {
        FSaved = platform::DecimalSeparator();
        platform::SetDecimalSeparator(QLatin1Char('.'));
    }
    void TearDown() override { platform::SetDecimalSeparator(FSaved); }

    static void Type(QWidget* w, const QString& text) {
        for (QChar c : text) {
            int key = c.unicode();
            if (c == QChar(8)) key = Qt::Key_Backspace;
            if (c == QChar(13)) key = Qt::Key_Return;
            QKeyEvent ev(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &ev);
        }
    }

private:
    QChar FSaved;
};

} // namespace

TEST_F(EditTest, KeyFilterTable) {
    struct Case {
        tzepheditmode mode;
        char key;
        int pos;
        bool passes;
    };
    const Case cases[] = {
        {mNumEdit, '-', 1, true},    {mNumEdit, '-', 3, false},  {mNumEdit, '+', 0, true},
        {mNumEdit, '7', 5, true},    {mNumEdit, 'a', 1, false},  {mNumEdit, 3, 1, false},
        {mNumEdit, 8, 4, true},      {mNumEdit, 13, 4, true},    {mNumEdit, '.', 2, false},
        {mFloatEdit, '.', 1, false}, {mFloatEdit, '.', 2, true}, {mFloatEdit, ',', 2, false},
        {mFloatEdit, '-', 2, false}, {mFloatEdit, '5', 9, true}, {mHexEdit, 'f', 3, true},
        {mHexEdit, 'F', 1, true},    {mHexEdit, 'g', 1, false},  {mHexEdit, '-', 1, false},
        {nBinEdit, '1', 1, true},    {nBinEdit, '2', 1, false},  {nBinEdit, 8, 1, true},
        {mTextEdit, 3, 1, true},     {mTextEdit, 'x', 1, true},  {mTextEdit, '-', 5, true},
    };
    for (const Case& c : cases) {
        const QChar key = QLatin1Char(c.key);
        EXPECT_EQ(CheckEditKey(c.mode, key, c.pos, QLatin1Char('.')) == key, c.passes)
            << int(c.mode) << " key " << int(c.key) << " at " << c.pos;
    }
    EXPECT_EQ(CheckEditKey(mNumEdit, QLatin1Char('x'), 1, QLatin1Char('.')), QChar(0));
    // Non-Latin digits are no digits here.
    EXPECT_EQ(CheckEditKey(mNumEdit, QChar(0x0663), 1, QLatin1Char('.')), QChar(0));
}

TEST_F(EditTest, FilterByModeAndRange) {
    struct Case {
        tzepheditmode mode;
        const char* text;
        int decimals;
        bool range;
        double min, max;
        const char* expect;
    };
    const Case cases[] = {
        {mFloatEdit, "1.5", 2, false, 0, 0, "1.50"},
        {mFloatEdit, "", 2, false, 0, 0, "0.00"},
        {mFloatEdit, "12.345", 2, true, 0, 10, "10.00"},
        {mFloatEdit, "12.345", 0, true, 0, 10, "10"},
        {mFloatEdit, "a1.2b", 0, false, 0, 0, "1.2"},
        {mNumEdit, "250", 2, true, 1, 100, "100"},
        {mNumEdit, "0", 2, true, 1, 100, "1"},
        {mNumEdit, "250", 2, false, 1, 100, "250"},
        {mNumEdit, "-", 2, true, 1, 100, "1"},
        {mNumEdit, "1x2-3", 2, false, 0, 0, "123"},
        {mNumEdit, "99999999999999999999999", 2, true, 1, 100, "100"},
        {mHexEdit, "1FF", 2, true, 0, 255, "0000000000000FF"},
        {mHexEdit, "", 2, false, 0, 0, "0"},
        {mHexEdit, "", 2, true, 0, 255, "0"},
        {nBinEdit, "111", 2, true, 0, 5, "101"},
        {nBinEdit, "1021", 2, false, 0, 5, "101"},
        {mTextEdit, "a-1.5x", 2, true, 0, 1, "a-1.5x"},
        // A range with max not above min does not apply.
        {mNumEdit, "250", 2, true, 100, 100, "250"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FilterEditText(c.mode, c.text, c.decimals, c.range, c.min, c.max), c.expect)
            << int(c.mode) << " " << c.text;
    // The hexadecimal clamp pads to Trunc(limit / 16) digits, however many that are, up to the
    // most a box holds.
    EXPECT_EQ(FilterEditText(mHexEdit, "FFFF", 2, true, 0, 1000), QString(59, '0') + "3E8");
    EXPECT_EQ(FilterEditText(mHexEdit, "1", 2, true, 5000, 8000), QString(308, '0') + "1388");
    const QString huge = FilterEditText(mHexEdit, "FFFFFFFFFFF", 2, true, 0, 1e12);
    EXPECT_EQ(huge.size(), 32767);
    EXPECT_TRUE(huge.endsWith("00E8D4A51000"));
}

TEST_F(EditTest, LeadingNumbers) {
    EXPECT_EQ(LeadingInt64("", 10), 0);
    EXPECT_EQ(LeadingInt64("  -42abc", 10), -42);
    EXPECT_EQ(LeadingInt64("ff", 16), 255);
    EXPECT_EQ(LeadingInt64("99999999999999999999", 10), INT64_MAX);
    EXPECT_EQ(LeadingInt64("-9223372036854775808", 10), INT64_MIN);
    EXPECT_EQ(LeadingInt64("-99999999999999999999", 10), INT64_MIN);
}

TEST_F(EditTest, ValueAccess) {
    TZeph_edit e;
    e.SetEditMode(mNumEdit);
    EXPECT_EQ(e.asInteger(), 0);
    e.asInteger(-17);
    EXPECT_EQ(e.text(), "-17");
    EXPECT_EQ(e.asBinary(), IntToBin(-17));
    e.SetEditMode(mHexEdit); // filters: the sign goes
    EXPECT_EQ(e.text(), "17");
    e.setText("ff");
    EXPECT_EQ(e.asInteger(), 255);
    EXPECT_EQ(e.asFloat(), 255.0);
    e.SetEditMode(mFloatEdit);
    e.setText("2.5x");
    EXPECT_EQ(e.asInteger(), 0); // not wholly a number
    e.setText("7.5");
    EXPECT_EQ(e.Multiply(2), 15.0);
    EXPECT_EQ(e.text(), "15");
    EXPECT_EQ(e.Divide(0), 0.0);
    EXPECT_EQ(e.text(), "0");
    e.SetEditMode(nBinEdit);
    e.asBinary("1a01");
    EXPECT_EQ(e.text(), "101");
    EXPECT_EQ(e.asInteger(), 5);
}

TEST_F(EditTest, RangeWritesKeepMinBelowMax) {
    TZeph_edit e;
    e.SetValueMax(0); // equal to the minimum: ignored
    EXPECT_EQ(e.ValueMax(), 0.0);
    e.SetValueMin(5); // above the maximum: ignored
    EXPECT_EQ(e.ValueMin(), 0.0);
    e.SetValueMax(100);
    e.SetValueMin(5);
    EXPECT_EQ(e.ValueMin(), 5.0);
    e.SetEditMode(mNumEdit);
    e.SetValueRange(true);
    e.setText("3");
    e.Filter();
    EXPECT_EQ(e.text(), "5");
}

TEST_F(EditTest, TypingGoesThroughTheFilter) {
    TZeph_edit e;
    e.SetEditMode(mNumEdit);
    Type(&e, "-1a2-3");
    EXPECT_EQ(e.text(), "-123");
    Type(&e, QString(QChar(8)));
    EXPECT_EQ(e.text(), "-12");
    e.SetValueMax(10);
    e.SetValueRange(true);
    Type(&e, QString(QChar(13))); // Enter filters
    EXPECT_EQ(e.text(), "0");

    TZeph_edit f;
    f.SetEditMode(mFloatEdit); // filters the empty text into 0.00
    EXPECT_EQ(f.text(), "0.00");
    f.clear();
    Type(&f, ".1.5");
    EXPECT_EQ(f.text(), "1.5");

    TZeph_edit r;
    r.setText("keep");
    r.SetReadOnly(true);
    r.end(false);
    Type(&r, QString("x") + QChar(8));
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    QApplication::sendEvent(&r, &del);
    QKeyEvent d2(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(&r, &d2);
    EXPECT_EQ(r.text(), "keep");
}

TEST_F(EditTest, FocusAndMouseColoursAndFonts) {
    TZeph_edit e;
    TFont over;
    over.Style = fsBold;
    e.SetFontMouseOver(over);
    TFont editing;
    editing.Size = 12;
    e.SetFontEditing(editing);
    const TFont normal = e.Font();
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&e, &enter);
    EXPECT_EQ(e.Color(), e.ColorMouse());
    EXPECT_EQ(e.Font(), over);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&e, &leave);
    EXPECT_EQ(e.Color(), e.ColorOut());
    EXPECT_EQ(e.Font(), normal);

    e.SetEditMode(mFloatEdit);
    e.setText("1.5");
    QFocusEvent in(QEvent::FocusIn);
    QApplication::sendEvent(&e, &in);
    EXPECT_EQ(e.Color(), e.ColorIn());
    EXPECT_EQ(e.Font(), editing);
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(&e, &out);
    EXPECT_EQ(e.Color(), e.ColorOut());
    EXPECT_EQ(e.Font(), normal);
    EXPECT_EQ(e.text(), "1.50");
}

namespace {

// A window with the box, shown and active, the box focused: keys go where a person's go.
void ShowFocused(QWidget& window, QWidget& box) {
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    box.setFocus();
    ASSERT_TRUE(box.hasFocus());
}

// Keys typed where the focus is.
void Keys(const QString& text) {
    for (QChar c : text) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        if (c == QLatin1Char('\n'))
            QTest::keyClick(focus, Qt::Key_Return);
        else
            QTest::keyClick(focus, c.toLatin1());
    }
}

} // namespace

TEST_F(EditTest, EscClosesTheDialogAndSelectAllWorksInNumberBoxes) {
    for (tzepheditmode mode : {mNumEdit, mFloatEdit, mHexEdit, nBinEdit, mTextEdit}) {
        QDialog dialog;
        dialog.resize(200, 80);
        TZeph_edit box(&dialog);
        box.SetEditMode(mode);
        box.asInteger(1);
        ShowFocused(dialog, box);
        box.end(false);
        Keys("0");
        // Select-all, then a digit: the digit is the whole text.
        QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(box.selectedText(), box.text()) << int(mode);
        Keys("1");
        EXPECT_EQ(box.text(), "1") << int(mode);
        QTest::keyClick(&box, Qt::Key_Escape);
        EXPECT_FALSE(dialog.isVisible()) << int(mode);
        EXPECT_EQ(dialog.result(), QDialog::Rejected) << int(mode);
    }
}

TEST_F(EditTest, MultilineBoxTakesLinesAndWrapsOnlyWithWordwrap) {
    QWidget form;
    form.resize(320, 200);
    TZeph_edit box(&form);
    box.setGeometry(10, 10, 120, 90);
    box.setText("first");
    EXPECT_EQ(box.Lines(), nullptr);
    box.SetMultiline(true);
    ASSERT_NE(box.Lines(), nullptr);
    EXPECT_EQ(box.Lines()->toPlainText(), "first");
    ShowFocused(form, box);
    EXPECT_EQ(QApplication::focusWidget(), box.Lines()); // the multi-line window takes the keys
    EXPECT_EQ(box.Color(), box.ColorIn());
    QTest::keyClick(box.Lines(), Qt::Key_End, Qt::ControlModifier);
    Keys("\nsecond line of some words that is longer than the box is wide");
    EXPECT_EQ(box.text(), "first\nsecond line of some words that is longer than the box is wide");

    // The text written from the program reaches the window.
    box.setText("one\ntwo three four five six seven eight nine ten eleven twelve");
    EXPECT_EQ(box.Lines()->toPlainText(), box.text());
    // The lines the last paragraph takes on screen, once laid out.
    const auto lastLines = [&box] {
        QApplication::processEvents();
        const QTextBlock last = box.Lines()->document()->lastBlock();
        box.Lines()->document()->documentLayout()->blockBoundingRect(last);
        return last.layout()->lineCount();
    };
    // Without word wrap the long line stays one line and the box scrolls sideways.
    EXPECT_EQ(box.Lines()->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(lastLines(), 1);
    testsupport::SaveScreenshot(&form, "zeph_edit", "multiline_nowrap");

    box.SetWordwrap(true); // the window is made anew, with the text and the focus
    ASSERT_NE(box.Lines(), nullptr);
    EXPECT_EQ(box.Lines()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(box.Lines()->toPlainText(), box.text());
    EXPECT_EQ(QApplication::focusWidget(), box.Lines());
    EXPECT_GT(lastLines(), 1);
    testsupport::SaveScreenshot(&form, "zeph_edit", "multiline_wordwrap");

    // The key filter works line by line: a sign at the start of the second line passes.
    box.SetEditMode(mNumEdit);
    box.setText("");
    QApplication::processEvents();
    Keys("-1a2\n-3-");
    EXPECT_EQ(box.text(), "-12\n-3");

    // Leaving the box: colours back, text filtered; back to a single line, the text stays.
    QWidget other(&form);
    other.setFocusPolicy(Qt::StrongFocus);
    other.show();
    other.setFocus();
    EXPECT_EQ(box.Color(), box.ColorOut());
    box.SetEditMode(mTextEdit);
    box.setText("a\nb");
    box.SetMultiline(false);
    EXPECT_EQ(box.Lines(), nullptr);
    EXPECT_EQ(box.text(), "a\nb");
}

TEST_F(EditTest, SingleLineWordwrapTakesNoMoreThanTheBoxShows) {
    for (bool wrap : {false, true}) {
        QWidget form;
        form.resize(200, 60);
        TZeph_edit box(&form);
        box.setGeometry(5, 5, 80, 22);
        box.SetWordwrap(wrap);
        ShowFocused(form, box);
        Keys(QString(40, QLatin1Char('w')));
        if (wrap) {
            EXPECT_LT(box.text().size(), 40);
            EXPECT_GT(box.text().size(), 0);
            EXPECT_LE(box.fontMetrics().horizontalAdvance(box.text()), box.width());
            // Editing keys still work once the box is full.
            QTest::keyClick(&box, Qt::Key_Backspace);
            Keys("i");
            EXPECT_TRUE(box.text().endsWith(QLatin1Char('i')));
        } else {
            EXPECT_EQ(box.text().size(), 40);
        }
    }
}

TEST_F(EditTest, PasteIntoASingleLineWordwrapBoxTakesWhatFits) {
    const QString clip = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    QApplication::clipboard()->setText(clip);
    QWidget form;
    form.resize(200, 60);
    TZeph_edit box(&form);
    box.setGeometry(5, 5, 80, 22);
    box.SetWordwrap(true);
    ShowFocused(form, box);
    const auto shown = [&box] {
        return box.fontMetrics().horizontalAdvance(box.text()) <= box.width();
    };

    // Ctrl+V at the end and Shift+Insert in the middle: the start of the text, as much as fits.
    QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
    const QString first = box.text();
    EXPECT_GT(first.size(), 0);
    EXPECT_LT(first.size(), clip.size());
    EXPECT_TRUE(clip.startsWith(first)) << first.toStdString();
    EXPECT_TRUE(shown());
    testsupport::SaveScreenshot(&form, "zeph_edit", "wordwrap_pasted");
    box.setText("[]");
    box.setCursorPosition(1);
    QTest::keyClick(&box, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_TRUE(box.text().startsWith("[a")) << box.text().toStdString();
    EXPECT_TRUE(box.text().endsWith("]")) << box.text().toStdString();
    EXPECT_TRUE(shown());
    EXPECT_EQ(box.cursorPosition(), box.text().size() - 1);

    // The selection makes room; a text that fits comes whole.
    QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
    QApplication::clipboard()->setText("a b");
    QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(box.text(), "a b");

    // The menu's Paste keeps to the width as well.
    QApplication::clipboard()->setText(clip);
    box.clear();
    // Through the window, which makes the context menu event of a right click.
    QTest::mouseClick(form.windowHandle(), Qt::RightButton, {}, box.mapTo(&form, QPoint(10, 10)));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QAction* paste = nullptr;
    for (QAction* a : menu->actions())
        if (a->text().startsWith("&Paste")) paste = a;
    ASSERT_NE(paste, nullptr);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(paste).center());
    EXPECT_EQ(box.text(), first);

    // Without word wrap the box scrolls and takes the whole text.
    box.clear();
    box.SetWordwrap(false);
    QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(box.text(), clip);
}

TEST_F(EditTest, BoxesWithTheParentsColourAndFontFollowItOthersKeepTheirOwn) {
    QWidget form;
    form.resize(300, 120);
    TFont formFont;
    formFont.Name = "DejaVu Sans";
    formFont.Size = 9;
    form.setFont(formFont.ToQFont());
    auto* follows = new TZeph_edit(&form);
    follows->setGeometry(10, 10, 120, 22);
    auto* own = new TZeph_edit(&form);
    own->setGeometry(10, 50, 120, 22);
    TFont bold = own->Font();
    bold.Style = fsBold;
    own->SetFontMouseOver(bold);

    // Taking the parent's look: at once, with the colour and font that equalled the box's own.
    follows->SetParentColor(true);
    follows->SetParentFont(true);
    const TColor formColor = FromQColor(form.palette().color(QPalette::Window));
    EXPECT_EQ(follows->Color(), formColor);
    EXPECT_EQ(follows->ColorOut(), formColor);
    EXPECT_EQ(follows->ColorIn(), 0xCAFFCA);
    EXPECT_EQ(follows->Font().Name, "DejaVu Sans");
    EXPECT_EQ(follows->Font().Size, 9);
    EXPECT_EQ(follows->FontEditing(), follows->Font());
    // A mouse colour and an editing font of its own.
    follows->SetColorMouse(clYellow);
    TFont italic = follows->Font();
    italic.Style = fsItalic;
    follows->SetFontEditing(italic);

    // The parent's colour and font change: what equalled the box's own follows, the rest stays.
    QPalette p = form.palette();
    p.setColor(QPalette::Window, QColor(0x20, 0x60, 0xA0));
    form.setPalette(p);
    const TColor blue = FromQColor(QColor(0x20, 0x60, 0xA0));
    EXPECT_EQ(follows->Color(), blue);
    EXPECT_EQ(follows->ColorOut(), blue);
    EXPECT_EQ(follows->ColorIn(), 0xCAFFCA);
    EXPECT_EQ(follows->ColorMouse(), clYellow);
    TFont big = formFont;
    big.Size = 12;
    big.Style = fsUnderline;
    form.setFont(big.ToQFont());
    EXPECT_EQ(follows->Font().Size, 12);
    EXPECT_EQ(follows->Font().Style, fsUnderline);
    EXPECT_EQ(follows->FontMouseOver(), follows->Font());
    EXPECT_EQ(follows->FontEditing(), italic);
    EXPECT_EQ(follows->font().pixelSize(), big.ToQFont().pixelSize());
    // A box with its own colour and font keeps them.
    EXPECT_EQ(own->Color(), clWhite);
    EXPECT_EQ(own->ColorOut(), clWhite);
    EXPECT_EQ(own->Font(), TFont());
    EXPECT_EQ(own->FontMouseOver(), bold);

    // The followed colours are the ones the box shows when it is left.
    ShowFocused(form, *follows);
    EXPECT_EQ(follows->Color(), 0xCAFFCA);
    EXPECT_EQ(follows->Font(), italic);
    own->setFocus();
    EXPECT_EQ(follows->Color(), blue);
    EXPECT_EQ(follows->Font().Size, 12);
    follows->setText("the parent's look");
    own->setText("its own look");
    testsupport::SaveScreenshot(&form, "zeph_edit", "parent_colour_and_font");

    // A new parent's look is taken as well.
    QWidget other;
    QPalette q = other.palette();
    q.setColor(QPalette::Window, Qt::red);
    other.setPalette(q);
    follows->setParent(&other);
    EXPECT_EQ(follows->Color(), clRed);
    p.setColor(QPalette::Window, Qt::green);
    form.setPalette(p);
    EXPECT_EQ(follows->Color(), clRed); // the old parent is no longer watched
}
