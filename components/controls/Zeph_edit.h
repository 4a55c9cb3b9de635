#pragma once
// TZeph_edit: an edit box with an input mode. In the numeric modes a key filter lets only the
// characters of that mode through, and when the box is left or Enter is pressed the text is
// cleaned, optionally clamped to a value range and, for floating values, given a fixed number of
// decimals. It changes its colours and font while focused and while the mouse is over it, can
// take a rounded shape, and reads and writes its text as integer, floating, date-time or binary
// values. Conversions never raise.

#include "components/controls/Zeph_visualbase.h"

#include <cstdint>
#include <memory>

class QPlainTextEdit;

enum tzepheditmode : uint8_t {
    mNumEdit = 0,   // signed integer
    mFloatEdit = 1, // floating value
    mTextEdit = 2,  // free text
    mHexEdit = 3,   // hexadecimal digits
    nBinEdit = 4,   // binary digits
};

// Same name (exact text), size, style set and colour.
inline bool SameFont(const TFont& a, const TFont& b) {
    return a == b;
}

// The key filter: the character, or #0 when the mode does not let it through at that 1-based
// place of its line.
QChar CheckEditKey(tzepheditmode mode, QChar key, int charPosition, QChar decimalSeparator);
// The characters of the text that pass the key filter at their own places, in order.
QString FilteredEditText(tzepheditmode mode, const QString& text, QChar decimalSeparator);
// The text as Filter leaves it (numbers in the process-wide format). The range applies when
// valueRange is on and max > min.
QString FilterEditText(tzepheditmode mode, const QString& text, int decimals, bool valueRange,
                       double valueMin, double valueMax);
// The leading number of the text in base 10 or 16 (blanks and a sign may lead); reading stops at
// the first character that does not belong to it and keeps the value so far; beyond the 64-bit
// range the value stays at its limit. 0 when there is no number.
int64_t LeadingInt64(const QString& text, int base);

class TZeph_edit : public TZeph_Custom_Edit {
public:
    explicit TZeph_edit(QWidget* parent = nullptr);

    tzepheditmode EditMode() const { return FEditMode; }
    void SetEditMode(tzepheditmode value);
    int Decimals() const { return FDecimals; }
    void SetDecimals(int value);
    // Without word wrap the box scrolls sideways as the text grows; with it, a multi-line box
    // breaks its lines at its width and a single-line box takes no more typed text than it
    // shows. A change makes the box anew.
    bool Wordwrap() const { return FWordwrap; }
    void SetWordwrap(bool value);
    // A multi-line box edits its text (text() and setText() as ever, lines ended by "\n") in a
    // multi-line window over the box, which takes the focus, the keys and the colours in its
    // place. A change makes the box anew.
    bool Multiline() const { return FMultiline; }
    void SetMultiline(bool value);
    // The multi-line window while Multiline is on, else nullptr.
    QPlainTextEdit* Lines() const { return FLines.get(); }
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment value);
    TColor ColorIn() const { return FColorIn; }
    void SetColorIn(TColor value) { FColorIn = value; }
    TColor ColorOut() const { return FColorOut; }
    void SetColorOut(TColor value) { FColorOut = value; }
    TColor ColorMouse() const { return FColorMouse; }
    void SetColorMouse(TColor value) { FColorMouse = value; }
    bool ValueRange() const { return FValueRange; }
    void SetValueRange(bool value) { FValueRange = value; }
    double ValueMin() const { return FValueMin; }
    // Taken only when different and below ValueMax.
    void SetValueMin(double value);
    double ValueMax() const { return FValueMax; }
    // Taken only when different and above ValueMin.
    void SetValueMax(double value);
    TColor Color() const { return FColor; }
    void SetColor(TColor value);
    const TFont& Font() const { return FFont; }
    void SetFont(const TFont& value);
    const TFont& FontMouseOver() const { return FFontMouseOver; }
    void SetFontMouseOver(const TFont& value);
    const TFont& FontEditing() const { return FFontEditing; }
    void SetFontEditing(const TFont& value);
    bool Elliptic() const { return FElliptic; }
    void SetElliptic(bool value);
    int EllipticRadius() const { return FEllipticRadius; }
    void SetEllipticRadius(int value);
    // The component's own flag: no typed character reaches the text.
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value) { FReadOnly = value; }

    // The key filter for one character of this box's mode; a rejected character becomes #0.
    void CheckKey(QChar& key, int charPosition) const;
    // Cleans, clamps and formats the text by EditMode.
    void Filter();

    int64_t asInteger() const;
    void asInteger(int64_t value);
    double asFloat() const;
    void asFloat(double value);
    double asDateTime() const { return asFloat(); }
    void asDateTime(double value) { asFloat(value); }
    QString asBinary() const;
    void asBinary(const QString& value);
    double Multiply(double d);
    double Divide(double d);

    // With ParentColor (ParentFont) the box takes its parent's colour (font) when it is set and
    // whenever the parent's changes. Both are off at creation: the box has its own.
    bool ParentColor() const { return FParentColor; }
    void SetParentColor(bool value);
    bool ParentFont() const { return FParentFont; }
    void SetParentFont(bool value);
    // The box takes the parent's colour or font: colours and fonts that equalled the box's own
    // follow it, the others stay.
    void ParentColorChanged(TColor parentColor);
    void ParentFontChanged(const TFont& parentFont);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowColor(TColor color);
    void ShowFont(const TFont& font);
    // The window styles took effect: the multi-line window is made anew or goes.
    void RecreateWindow();
    // True when the key is dropped (or done) here; otherwise the inherited handling follows.
    // charPosition: the 1-based place the character takes in its line.
    bool DropKey(QKeyEvent* event, int charPosition, int lineWidth);
    // A single line with word wrap takes no more text, typed or pasted, than it shows.
    bool HoldsToWidth() const { return FWordwrap && !FMultiline; }
    // The width in pixels that the single line's text may fill.
    int LineWidth() const;
    // The longest start of the text that, put in place of the selection or at the caret, keeps
    // the line within lineWidth.
    QString FittingStart(const QString& insert, int lineWidth) const;
    // Pastes as much of the clipboard's text as fits.
    void PasteFitting(int lineWidth);
    void Entered();
    void Left();

    tzepheditmode FEditMode = mTextEdit;
    int FDecimals = 2;
    bool FWordwrap = false;
    bool FMultiline = false;
    TAlignment FAlignment = taLeftJustify;
    TColor FColorIn = 0xCAFFCA;
    TColor FColorOut = clWhite;
    TColor FColorMouse = 0xB7FFFF;
    bool FValueRange = false;
    double FValueMin = 0;
    double FValueMax = 0;
    TColor FColor = clWhite;
    TFont FFont;
    TFont FFontMouseOver;
    TFont FFontEditing;
    TFont FFontNormal; // the font to return to after focus or mouse-over
    bool FElliptic = false;
    int FEllipticRadius = 5;
    bool FReadOnly = false;
    bool FMouseOver = false;
    bool FParentColor = false;
    bool FParentFont = false;
    TZeph_ParentLook* FParentLook;
    std::unique_ptr<QPlainTextEdit> FLines;
};
