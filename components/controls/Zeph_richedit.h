#pragma once
// TZeph_richedit: a text edit with coloured runs, the memo's line limit, a table of syntax words
// coloured as the user types, word and caret helpers and a file loader. Lines come in as plain
// text with a colour, never as markup; pasted text is taken as plain text too.

#include "platform/stringlist.h"

#include <QColor>
#include <QPoint>
#include <QTextCharFormat>
#include <QTextEdit>
#include <functional>
#include <memory>
#include <vector>

enum TZeph_searchtype { stWholeWord = 1, stMatchCase = 2 };

// A "font" of a syntax item: the character look (face, size, style and colour).
using TZeph_font = QTextCharFormat;

struct TZeph_syntaxitem {
    platform::TStringList words; // compared without case
    std::unique_ptr<TZeph_font> font;
};

struct TZeph_syntax {
    int count = 0;
    std::vector<TZeph_syntaxitem> item;
    TZeph_font number;
    TZeph_font special;
};

// One piece of a line with its colour (an invalid colour keeps the text colour).
struct TZeph_textrun {
    QString text;
    QColor color;
};

class TZeph_richedit : public QTextEdit {
    Q_OBJECT
public:
    explicit TZeph_richedit(QWidget* parent = nullptr);
    ~TZeph_richedit() override;

    QString Version;
    int SearchType = stWholeWord; // set of TZeph_searchtype
    int MaxLines() const { return FMaxLines; }
    // As the memo's: 1 and 2 are ignored, 0 is off, no undo history while a limit is set.
    void SetMaxLines(int value);
    TZeph_syntax& Syntax() { return FSyntax; }

    std::function<void(TZeph_richedit*)> OnMouseEnter;
    std::function<void(TZeph_richedit*)> OnMouseLeave;

    // Lines as plain text runs.
    void AddLine(const QString& text, const QColor& color = QColor());
    void InsertLine(int index, const QVector<TZeph_textrun>& runs);
    int LineCount() const;
    QString LineText(int index) const;

    // Syntax colouring and the line limit after every change; nothing without a parent.
    void Change();
    void AddSyntax(const QString& word, const TZeph_font& font);
    void DeleteSyntax(const QString& word);
    void MarkWords(const QString& TheWord, int PosStart, int PosEnd, const TZeph_font& font);
    void MarkWords(const QString& TheWord, const TZeph_font& font);

    // x: the caret's column, y: its 0-based line.
    QPoint GetCaretPos() const;
    void SetCaretPos(const QPoint& pos);
    int PosX() const { return GetCaretPos().x(); }
    int PosY() const { return GetCaretPos().y(); }
    int MousePosX() const;
    int MousePosY() const;
    int GetFirstVisibleLine() const;
    int GetLastVisibleLine() const;
    QString GetWord() const;
    QString GetWordAtPoint(int x, int y) const;
    // False for a missing or unreadable file, and then the text is unchanged.
    bool OpenFileFast(const QString& fileName);
    void ScrollToTop();
    void ScrollToBottom();

public Q_SLOTS:
    // The text edit's own forms guess markup from the text; log lines carry names from outside,
    // so these take the text as it is.
    void append(const QString& text) { AddLine(text); }
    void setText(const QString& text) { setPlainText(text); }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QTextCursor LineStart(int index);

    TZeph_syntax FSyntax;
    int FMaxLines = 0;
    bool FInChange = false;
};
