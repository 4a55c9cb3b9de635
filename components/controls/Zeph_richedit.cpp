/*
 * A text edit for coloured log lines that takes text only as plain text. InsertLine writes a line
 * as runs, each with its own colour. Every textChanged runs Change, which merges the syntax fonts
 * into words from the caret's line start to the caret and then applies the line limit shared with
 * the memo. The syntax table pairs word lists with owned font copies, and AddSyntax first removes
 * a word from its earlier item before adding it. Caret positions are QPoints with the column in x
 * and the line in y, both 0-based.
 */
#include "components/controls/Zeph_richedit.h"

#include "components/controls/Zeph_memo.h"

#include <QCursor>
#include <QFileInfo>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

TZeph_richedit::TZeph_richedit(QWidget* parent) : QTextEdit(parent) {
    Version = QStringLiteral("1.0");
    // Pasted or dropped content arrives as plain text.
    setAcceptRichText(false);
    FSyntax.number.setFont(font());
    FSyntax.special.setFont(font());
    // Every change, including this control's own inserts and formatting, reaches Change; its
    // FInChange guard stops the formatting inside it from starting it again.
    connect(this, &QTextEdit::textChanged, this, &TZeph_richedit::Change);
}

TZeph_richedit::~TZeph_richedit() {
    // The change handler must not run on a half-destroyed control.
    disconnect(this, &QTextEdit::textChanged, this, &TZeph_richedit::Change);
}

void TZeph_richedit::SetMaxLines(int value) {
    // The values 1 and 2 are ignored, as is the current value; 0 or less turns the limit off and
    // undo back on.
    if (value == FMaxLines || value == 1 || value == 2) return;
    FMaxLines = value;
    // Undo would keep every line the limit drops.
    document()->setUndoRedoEnabled(value <= 0);
    // The new limit applies at once to the present text.
    Change();
}

int TZeph_richedit::LineCount() const {
    // An empty document still has one block, so it counts as 0 lines.
    return document()->isEmpty() ? 0 : document()->blockCount();
}

QString TZeph_richedit::LineText(int index) const {
    // An index outside the document gives an invalid block, whose text is empty.
    return document()->findBlockByNumber(index).text();
}

void TZeph_richedit::AddLine(const QString& text, const QColor& color) {
    InsertLine(LineCount(), {{text, color}});
}

// Returns a cursor on a new empty line at index. An empty document's only block is reused. At or
// past the end a block is added with a blank character format, so the new line does not take the
// last run's colour. Otherwise line index is split at its start and the cursor steps back into the
// empty block, so the old line moves to index + 1.
QTextCursor TZeph_richedit::LineStart(int index) {
    QTextCursor c(document());
    if (document()->isEmpty()) return c;
    if (index >= LineCount()) {
        c.movePosition(QTextCursor::End);
        c.insertBlock(c.blockFormat(), QTextCharFormat());
        return c;
    }
    c.setPosition(document()->findBlockByNumber(index).position());
    c.insertBlock();
    c.movePosition(QTextCursor::PreviousBlock);
    return c;
}

void TZeph_richedit::InsertLine(int index, const QVector<TZeph_textrun>& runs) {
    // Indexes outside 0..LineCount() are ignored; LineCount() itself appends.
    if (index < 0 || index > LineCount()) return;
    // One edit, so the change handling sees the whole new line.
    QTextCursor edit(document());
    edit.beginEditBlock();
    QTextCursor c = LineStart(index);
    for (const TZeph_textrun& run : runs) {
        QTextCharFormat format;
        // A run without a valid colour takes the palette's text colour.
        format.setForeground(run.color.isValid() ? run.color : palette().color(QPalette::Text));
        // insertText takes the text as it is: no markup is interpreted.
        c.insertText(run.text, format);
    }
    edit.endEditBlock();
}

void TZeph_richedit::Change() {
    // A control without a parent gets no change handling.
    if (FInChange || parent() == nullptr) return;
    FInChange = true;
    // Only the caret's line up to the caret is searched, so typing re-marks just the words near
    // the caret rather than the whole text.
    const int caret = textCursor().selectionEnd();
    if (!FSyntax.item.empty() && caret > 0) {
        const int lineStart = document()->findBlock(caret).position();
        for (const TZeph_syntaxitem& it : FSyntax.item)
            for (const QString& word : it.words) MarkWords(word, lineStart, caret, *it.font);
    }
    // The limit comes after marking, and the caret line it is given decides whether the first or
    // the last lines are dropped.
    ApplyLineLimit(*this, FMaxLines, GetCaretPos().y());
    FInChange = false;
}

// Removes the word from the first item that holds it; an item left without words is erased
// together with its font copy, and count is set again from the table.
void TZeph_richedit::DeleteSyntax(const QString& word) {
    for (size_t i = 0; i < FSyntax.item.size(); ++i) {
        platform::TStringList& words = FSyntax.item[i].words;
        const int at = words.IndexOf(word);
        if (at < 0) continue;
        words.Delete(at);
        if (words.IsEmpty()) FSyntax.item.erase(FSyntax.item.begin() + static_cast<long>(i));
        break;
    }
    FSyntax.count = static_cast<int>(FSyntax.item.size());
}

// AddSyntax("while", *A.font) joins item A, while the caller's own font object, even one equal to
// A's, always makes a new item.
void TZeph_richedit::AddSyntax(const QString& word, const TZeph_font& font) {
    // Items are matched to fonts by object: the table keeps copies, so a caller's own font
    // object always makes a new item, while a table font adds to its own item.
    for (const TZeph_syntaxitem& it : FSyntax.item)
        if (it.font.get() == &font && it.words.IndexOf(word) >= 0) return;
    const TZeph_font copy = font; // the font may live in the item that DeleteSyntax frees
    // Only the address is compared afterwards; if DeleteSyntax freed that font's item, no item
    // matches and a new one gets the copy.
    const TZeph_font* identity = &font;
    DeleteSyntax(word);
    for (TZeph_syntaxitem& it : FSyntax.item) {
        if (it.font.get() == identity) {
            it.words.Add(word);
            return;
        }
    }
    TZeph_syntaxitem fresh;
    fresh.words.Add(word);
    fresh.font = std::make_unique<TZeph_font>(copy);
    FSyntax.item.push_back(std::move(fresh));
    FSyntax.count = static_cast<int>(FSyntax.item.size());
}

// Merges the font into each hit from PosStart onward. The next search starts one past the last
// hit's start, so overlapping hits are marked too. Afterwards the caret returns to the same line
// and column, and typing goes on in a blank format.
void TZeph_richedit::MarkWords(const QString& TheWord, int PosStart, int PosEnd,
                               const TZeph_font& font) {
    if (TheWord.isEmpty()) return;
    const QPoint caret = GetCaretPos();
    QTextDocument::FindFlags flags;
    if (SearchType & stWholeWord) flags |= QTextDocument::FindWholeWords;
    if (SearchType & stMatchCase) flags |= QTextDocument::FindCaseSensitively;
    int from = PosStart;
    for (;;) {
        const QTextCursor hit = document()->find(TheWord, from, flags);
        if (hit.isNull() || hit.selectionEnd() > from + PosEnd) break;
        QTextCursor mark = hit;
        mark.mergeCharFormat(font);
        from = hit.selectionStart() + 1;
    }
    setCurrentCharFormat(QTextCharFormat());
    SetCaretPos(caret);
}

void TZeph_richedit::MarkWords(const QString& TheWord, const TZeph_font& font) {
    // characterCount includes the final paragraph separator, hence the -1.
    MarkWords(TheWord, 0, document()->characterCount() - 1, font);
}

QPoint TZeph_richedit::GetCaretPos() const {
    // The selection's end is taken, so with a selection the caret is its far end.
    const int end = textCursor().selectionEnd();
    const QTextBlock block = document()->findBlock(end);
    return QPoint(end - block.position(), block.blockNumber());
}

void TZeph_richedit::SetCaretPos(const QPoint& pos) {
    const QTextBlock block = document()->findBlockByNumber(pos.y());
    if (!block.isValid()) return;
    QTextCursor c = textCursor();
    // A column past the line's end runs on into the next lines and is cut only at the document's
    // last position.
    c.setPosition(std::clamp(block.position() + pos.x(), 0, document()->characterCount() - 1));
    setTextCursor(c);
}

// These are screen coordinates of the mouse, not positions in the control.
int TZeph_richedit::MousePosX() const {
    return QCursor::pos().x();
}
int TZeph_richedit::MousePosY() const {
    return QCursor::pos().y();
}

int TZeph_richedit::GetFirstVisibleLine() const {
    return cursorForPosition(QPoint(0, 0)).blockNumber();
}

int TZeph_richedit::GetLastVisibleLine() const {
    // The point sits just inside the viewport's bottom-left corner, so the last line that is even
    // partly shown counts.
    return cursorForPosition(QPoint(1, viewport()->height() - 2)).blockNumber();
}

QString TZeph_richedit::GetWord() const {
    const QPoint caret = GetCaretPos();
    // Line "foo bar" with the caret at column 5 gives "bar"; a caret just after the last character
    // gives an empty word.
    return WordAt(LineText(caret.y()), caret.x());
}

QString TZeph_richedit::GetWordAtPoint(int x, int y) const {
    // x and y are viewport coordinates.
    const QTextCursor at = cursorForPosition(QPoint(x, y));
    return WordAt(at.block().text(), at.positionInBlock());
}

bool TZeph_richedit::OpenFileFast(const QString& fileName) {
    if (!QFileInfo(fileName).isFile()) return false;
    platform::TStringList lines;
    if (!lines.LoadFromFile(fileName)) return false;
    setUpdatesEnabled(false);
    // setPlainText also runs Change, so a line limit applies to the loaded file at once; with
    // updates off there is no repaint until the text is in place.
    setPlainText(lines.Items().join(QLatin1Char('\n')));
    setUpdatesEnabled(true);
    return true;
}

void TZeph_richedit::ScrollToTop() {
    verticalScrollBar()->setValue(0);
}

void TZeph_richedit::ScrollToBottom() {
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TZeph_richedit::enterEvent(QEnterEvent* event) {
    // The callbacks run before the base class handles the event.
    if (OnMouseEnter) OnMouseEnter(this);
    QTextEdit::enterEvent(event);
}

void TZeph_richedit::leaveEvent(QEvent* event) {
    if (OnMouseLeave) OnMouseLeave(this);
    QTextEdit::leaveEvent(event);
}
