#pragma once
// TZeph_checkbox: a check box painted by itself: a small mark in one of six styles beside a
// caption, the mark in one colour when checked and another when not, the caption in a second
// font while the mouse is over it. A click inverts the state and reports it in OnClick; setting
// Checked from code changes the state without the event.

#include "components/controls/Zeph_edit.h"
#include "components/controls/Zeph_graphics.h"
#include "components/controls/Zeph_visualbase.h"

using TZephOnClick = std::function<void(QObject* Sender, bool Checked)>;
using TZephOnMouseDown = TMouseEvent;
using TZephOnMouseUp = TMouseEvent;

struct TCheckBoxLook {
    TLedStyle Style = LSCheck;
    bool Wordwrap = true;
    TLeftRight Alignment = taLeftJustify;
    QString Caption = QStringLiteral("TZeph_checkbox");
    bool Checked = false;
    TFont Font;
    TFont FontMouseOver;
    TColor CheckColorOn = clGreen;
    TColor CheckColorOff = clRed;
    int CheckHeight = 10;
    // A disabled box draws its mark and caption in the grey of disabled text, as the label does.
    bool Enabled = true;
};

// The mark's box in a box of the given size.
TMarkBox CheckBoxMarkBox(int width, int height, int checkHeight, TLeftRight alignment);
// The band the caption is laid out in, before it is centred vertically on its text.
TRect CheckBoxCaptionBand(int width, int height, int checkHeight, TLeftRight alignment);
void PaintCheckBox(TCanvas& canvas, const TCheckBoxLook& look, bool mouseOver, int width,
                   int height);

class TZeph_checkbox : public TZeph_Custom_PaintBox {
public:
    explicit TZeph_checkbox(QWidget* parent = nullptr);

    const TCheckBoxLook& Look() const { return FLook; }

    TLedStyle Style() const { return FLook.Style; }
    void SetStyle(TLedStyle value) { Change(FLook.Style, value); }
    bool Wordwrap() const { return FLook.Wordwrap; }
    void SetWordwrap(bool value) { Change(FLook.Wordwrap, value); }
    TLeftRight Alignment() const { return FLook.Alignment; }
    void SetAlignment(TLeftRight value) { Change(FLook.Alignment, value); }
    QString Caption() const { return FLook.Caption; }
    void SetCaption(const QString& value) { Change(FLook.Caption, value); }
    bool Checked() const { return FLook.Checked; }
    // Changes the state without OnClick.
    void SetChecked(bool value) { Change(FLook.Checked, value); }
    const TFont& Font() const { return FLook.Font; }
    // Two equal fonts stay linked: writing one writes the other as well.
    void SetFont(const TFont& value);
    const TFont& FontMouseOver() const { return FLook.FontMouseOver; }
    void SetFontMouseOver(const TFont& value);
    TColor CheckColorOn() const { return FLook.CheckColorOn; }
    void SetCheckColorOn(TColor value) { FLook.CheckColorOn = value; }
    TColor CheckColorOff() const { return FLook.CheckColorOff; }
    void SetCheckColorOff(TColor value) { FLook.CheckColorOff = value; }
    int CheckHeight() const { return FLook.CheckHeight; }
    void SetCheckHeight(int value) { FLook.CheckHeight = value; }

    TZephOnClick OnClick;
    TZephOnMouseDown OnMouseDown;
    TZephOnMouseUp OnMouseUp;

protected:
    // Inverts the state, reports it and repaints.
    void Click();
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TCheckBoxLook FLook;
    bool FMouseOver = false;
};
