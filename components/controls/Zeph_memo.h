#pragma once
// TZeph_memo: a multi-line plain-text edit with a line limit, tab width, caret helpers, a text
// search, scroll events and a mouse-over look. Text is never read as markup. It is a text edit
// that takes only plain text, not the plain-text edit, because that one lays out every line at
// once and a busy log would pay for it on every append.

#include <QColor>
#include <QFont>
#include <QTextEdit>
#include <functional>

class QTextDocument;

// Applies a line limit to a document in one edit per call, so a log that appends one line at a
// time and drops one pays only for the lines it removes. With the caret on line 3 or below the
// first lines go and the caret belongs at the end, otherwise the last lines go and the caret
// belongs at the start. Returns the caret's new position, or -1 when nothing was removed.
int ApplyLineLimit(QTextDocument& document, int maxLines, int caretLine);
// The same on an edit, whose caret then moves where the limit puts it.
void ApplyLineLimit(QTextEdit& edit, int maxLines, int caretLine);

// The run of non-blank characters around column col of a line; empty when that character is a
// blank or col lies outside the line.
QString WordAt(const QString& line, int col);

class TZeph_ParentLook;

class TZeph_memo : public QTextEdit {
    Q_OBJECT
public:
    explicit TZeph_memo(QWidget* parent = nullptr);

    QString Version;
    QColor MouseOverColor;
    QFont FontMouseOver() const { return FFontMouseOver; }
    void SetFontMouseOver(const QFont& f);
    QColor Color() const;
    // The mouse-over colour follows a colour it equalled.
    void SetColor(const QColor& c);
    // With ParentColor the memo takes its parent's colour when it is set and whenever the
    // parent's changes; off at creation. The font follows the parent's as long as the memo has
    // none of its own (the mouse-over look lends one only for the while), and a mouse-over font
    // that equalled it follows along.
    bool ParentColor() const { return FParentColor; }
    void SetParentColor(bool value);
    int MaxLines() const { return FMaxLines; }
    // 1 and 2 are ignored, as is the current value; 0 turns the limit off. While a limit is set
    // there is no undo history, which would otherwise keep every dropped line.
    void SetMaxLines(int value);

    std::function<void(TZeph_memo*)> OnMouseEnter;
    std::function<void(TZeph_memo*)> OnMouseLeave;
    std::function<void(TZeph_memo*)> OnHScroll;
    std::function<void(TZeph_memo*)> OnVScroll;

    // Lines as plain text.
    void AddLine(const QString& text);
    void Insert(int index, const QString& text);
    int LineCount() const;
    QString LineText(int index) const;

    // The line limit after every change of the text.
    void Change();
    void SetTabWidth(int width);
    int Line() const;
    int Col() const;
    void SetPos(int column, int line);
    void ScrollToBottom();
    void ScrollToTop();
    // 1-based position of the text from the 1-based start (from the beginning when start lies
    // outside the text); 0 when not found. With select, the hit is selected.
    int FindText(const QString& text, int start, bool select);
    bool FindText(const QString& text);

public Q_SLOTS:
    // The text edit's own forms guess markup from the text; log lines carry names from outside,
    // so these take the text as it is.
    void append(const QString& text) { AddLine(text); }
    void setText(const QString& text) { setPlainText(text); }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ShowLook(const QColor& color, const QFont& font);

    QFont FFontMouseOver;
    QColor FSavedColor;
    QFont FSavedFont;
    bool FLookApplied = false;
    bool FOwnFont = false; // the memo had a font of its own when the look was applied
    bool FParentColor = false;
    TZeph_ParentLook* FParentLook;
    int FMaxLines = 0;
    int FTabWidth = 8;
    bool FInChange = false;
};
