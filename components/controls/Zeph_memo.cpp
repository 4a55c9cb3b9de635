/*
 * A plain-text edit control with an optional line limit, a mouse-over look, background colour that
 * can follow the parent's, and caret and search helpers that count columns and search positions
 * from 1. Each text change runs Change, which trims the document through ApplyLineLimit and moves
 * the caret to where the trim leaves it. enterEvent saves the current colour and font and shows
 * the mouse-over look; leaveEvent puts them back. changeEvent keeps the saved font in step with
 * font changes made while that look is not shown. Scroll bar actions started by the user are
 * passed on to OnHScroll and OnVScroll.
 */
#include "components/controls/Zeph_memo.h"
#include "components/controls/Zeph_visualbase.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

int ApplyLineLimit(QTextDocument& document, int maxLines, int caretLine) {
    const int lines = document.blockCount();
    if (maxLines <= 0 || lines <= maxLines) return -1;
    QTextCursor cut(&document);
    if (caretLine >= 3) {
        cut.setPosition(0);
        cut.setPosition(document.findBlockByNumber(lines - maxLines).position(),
                        QTextCursor::KeepAnchor);
        cut.removeSelectedText();
        return document.characterCount() - 1;
    }
    const QTextBlock last = document.findBlockByNumber(maxLines - 1);
    // Length counts the block's separator, so minus one is the end of that line's text, and the
    // removal also takes the line break before the surplus lines.
    cut.setPosition(last.position() + last.length() - 1);
    cut.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cut.removeSelectedText();
    return 0;
}

void ApplyLineLimit(QTextEdit& edit, int maxLines, int caretLine) {
    const int caret = ApplyLineLimit(*edit.document(), maxLines, caretLine);
    if (caret < 0) return;
    QTextCursor c = edit.textCursor();
    c.setPosition(caret);
    edit.setTextCursor(c);
}

// Gives the run of non-blank characters around col, or empty when col is out of range or on a
// blank. For "ab cd" with col 4 the run is 3..5, giving "cd".
QString WordAt(const QString& line, int col) {
    const QChar blank(u' ');
    if (col < 0 || col >= line.size() || line[col] == blank) return {};
    int from = col;
    while (from > 0 && line[from - 1] != blank) --from;
    int to = col;
    while (to < line.size() && line[to] != blank) ++to;
    return line.mid(from, to - from);
}

TZeph_memo::TZeph_memo(QWidget* parent)
    : QTextEdit(parent), FParentLook(new TZeph_ParentLook(this)) {
    Version = QStringLiteral("1.0");
    FParentLook->OnColorChange = [this](TColor color) {
        if (FParentColor) SetColor(ToQColor(color));
    };
    setAcceptRichText(false);
    // The mouse-over colour starts equal to the colour, so entering changes nothing until it is
    // set.
    MouseOverColor = Color();
    FSavedColor = Color();
    FFontMouseOver = font();
    FSavedFont = font();
    connect(this, &QTextEdit::textChanged, this, &TZeph_memo::Change);
    // actionTriggered comes from user actions on the bar, not from setValue, so ScrollToBottom and
    // ScrollToTop fire neither handler.
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this, [this](int) {
        if (OnHScroll) OnHScroll(this);
    });
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int) {
        if (OnVScroll) OnVScroll(this);
    });
}

QColor TZeph_memo::Color() const {
    return palette().color(QPalette::Base);
}

void TZeph_memo::SetColor(const QColor& c) {
    // The mouse-over colour follows a colour it equalled.
    if (MouseOverColor == Color()) MouseOverColor = c;
    QPalette pal = palette();
    pal.setColor(QPalette::Base, c);
    setPalette(pal);
}

void TZeph_memo::SetParentColor(bool value) {
    FParentColor = value;
    if (value && parentWidget()) SetColor(ToQColor(FParentLook->Color()));
}

void TZeph_memo::SetFontMouseOver(const QFont& f) {
    FFontMouseOver = f;
    update();
}

void TZeph_memo::SetMaxLines(int value) {
    // Limits of 1 and 2 are ignored and the old limit stays.
    if (value == FMaxLines || value == 1 || value == 2) return;
    FMaxLines = value;
    // Undo is kept only without a limit. Turning it off also clears the undo stack. Change then
    // trims the current text at once.
    document()->setUndoRedoEnabled(value <= 0);
    Change();
}

void TZeph_memo::AddLine(const QString& text) {
    // One edit, so the line limit sees the whole new line.
    QTextCursor c(document());
    c.beginEditBlock();
    c.movePosition(QTextCursor::End);
    // An empty document already holds one empty block, so the first line goes into it instead of
    // after a break.
    if (!document()->isEmpty()) c.insertBlock();
    c.insertText(text);
    c.endEditBlock();
}

void TZeph_memo::Insert(int index, const QString& text) {
    if (index < 0 || index > LineCount()) return;
    QTextCursor c(document());
    c.beginEditBlock();
    if (document()->isEmpty()) {
        c.insertText(text);
    } else if (index == LineCount()) {
        c.movePosition(QTextCursor::End);
        c.insertBlock();
        c.insertText(text);
    } else {
        c.setPosition(document()->findBlockByNumber(index).position());
        c.insertText(text);
        c.insertBlock();
    }
    c.endEditBlock();
}

int TZeph_memo::LineCount() const {
    // An empty document still has one block, so it counts as 0 lines.
    return document()->isEmpty() ? 0 : document()->blockCount();
}

QString TZeph_memo::LineText(int index) const {
    return document()->findBlockByNumber(index).text();
}

void TZeph_memo::Change() {
    // Trimming changes the text and emits textChanged again; the flag stops that nested call.
    if (FInChange) return;
    FInChange = true;
    ApplyLineLimit(*this, FMaxLines, Line());
    FInChange = false;
}

void TZeph_memo::SetTabWidth(int width) {
    // Tab is always typed into the text, even when the width is unchanged.
    setTabChangesFocus(false);
    if (width == FTabWidth) return;
    FTabWidth = width;
    // A dialog unit is a quarter of the average character width.
    setTabStopDistance(width * fontMetrics().averageCharWidth() / 4.0);
}

int TZeph_memo::Line() const {
    // Line is 0-based, while Col and SetPos columns are 1-based.
    return document()->findBlock(textCursor().selectionStart()).blockNumber();
}

int TZeph_memo::Col() const {
    const int start = textCursor().selectionStart();
    return start - document()->findBlock(start).position() + 1;
}

void TZeph_memo::SetPos(int column, int line) {
    const QTextBlock block = document()->findBlockByNumber(line);
    if (!block.isValid()) return;
    QTextCursor c = textCursor();
    // length()-1 is the end of the line's text, so a column past the end lands there.
    c.setPosition(block.position() + std::clamp(column - 1, 0, block.length() - 1));
    setTextCursor(c);
}

void TZeph_memo::ScrollToBottom() {
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TZeph_memo::ScrollToTop() {
    verticalScrollBar()->setValue(0);
}

int TZeph_memo::FindText(const QString& text, int start, bool select) {
    const QString all = toPlainText();
    // start is 1-based; out of range it searches from the beginning. Finding "c" in "abcabc" from
    // 4 searches from 3, hits 5 and returns 6; no match returns 0.
    const int from = start > 0 && start < all.size() ? start - 1 : 0;
    const int at = text.isEmpty() ? -1 : all.indexOf(text, from, Qt::CaseSensitive);
    if (at < 0) return 0;
    if (select) {
        QTextCursor c = textCursor();
        c.setPosition(at);
        c.setPosition(at + text.size(), QTextCursor::KeepAnchor);
        setTextCursor(c);
    }
    return at + 1;
}

bool TZeph_memo::FindText(const QString& text) {
    return FindText(text, 0, true) > 0;
}

void TZeph_memo::ShowLook(const QColor& color, const QFont& f) {
    QPalette pal = palette();
    pal.setColor(QPalette::Base, color);
    setPalette(pal);
    setFont(f);
}

void TZeph_memo::enterEvent(QEnterEvent* event) {
    if (MouseOverColor != Color()) {
        FLookApplied = true;
        FSavedColor = Color();
        FSavedFont = font();
        // Remembers whether the font was set on this widget or came from the parent.
        FOwnFont = testAttribute(Qt::WA_SetFont);
        ShowLook(MouseOverColor, FFontMouseOver);
    }
    if (OnMouseEnter) OnMouseEnter(this);
    QTextEdit::enterEvent(event);
}

void TZeph_memo::leaveEvent(QEvent* event) {
    // Restores only a look that enterEvent applied.
    if (MouseOverColor != FSavedColor && FLookApplied) {
        FLookApplied = false;
        // A font that came from the parent goes back to following the parent's.
        ShowLook(FSavedColor, FOwnFont ? FSavedFont : QFont());
    }
    if (OnMouseLeave) OnMouseLeave(this);
    QTextEdit::leaveEvent(event);
}

void TZeph_memo::keyPressEvent(QKeyEvent* event) {
    QTextEdit::keyPressEvent(event);
    viewport()->update();
}

void TZeph_memo::changeEvent(QEvent* event) {
    // A mouse-over font that equalled the font follows it (unless the look itself changed it).
    if (event->type() == QEvent::FontChange && !FLookApplied) {
        // ShowLook's own setFont arrives here while the look is shown, so the saved font is not
        // overwritten by the mouse-over font.
        if (FFontMouseOver == FSavedFont) FFontMouseOver = font();
        FSavedFont = font();
    }
    QTextEdit::changeEvent(event);
}
