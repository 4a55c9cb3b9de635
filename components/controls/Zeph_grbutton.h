#pragma once
// TZeph_grbutton: a push button painted by itself: a two-colour gradient face that changes
// colour while the mouse is over it or pressed, an optional glyph, an optional LED mark at one
// end, a caption placed by horizontal and vertical alignment, a border and a rounded shape. It
// can follow a linked control's moves and enabled state, and saves its look as key=value text.

#include "components/controls/Zeph_graphics.h"
#include "components/controls/Zeph_visualbase.h"

#include <QImage>

enum tledposition : uint8_t { lpLeft = 0, lpRight = 1 };
enum TVerticalAlignment : uint8_t { taVerticalCenter = 0, taAlignTop = 1, taAlignBottom = 2 };

// The button's published look.
struct TGrButtonLook {
    QString Caption;
    bool Enabled = true;
    QImage Glyph;
    TFont Font;
    TFont FontMouseOver;
    bool LedExists = false;
    bool LedState = false;
    bool LedChangeOnClick = false;
    TLedStyle LedStyle = lsEllipse;
    tledposition LedPosition = lpRight;
    TColor LedColorOn = clGreen;
    TColor LedColorOff = clRed;
    int LedHeight = 8;
    TColor Color = clBtnFace;
    TColor ColorOver = clSilver;
    TColor ColorDown = clGray;
    TColor ColorDisabled = clGray;
    TColor GradientEnd = 0xFFFFFF;
    TGradientStyle GradientStyle = gsVertical;
    bool GradinetFlip = false;
    int BorderWidth = 1;
    TColor ColorBorder = 0xFFFFFF;
    bool Elliptic = false;
    int CornerRadius = 5;
    bool ShowCaption = true;
    bool WordWrap = false;
    bool ShowHint = false;
    TAlignment Alignment = taCenter;
    TVerticalAlignment VerticalAlignment = taVerticalCenter;
};

// The LED's box in a button of the given size.
TMarkBox ButtonLedBox(int width, int height, int borderWidth, int ledHeight, tledposition position);
// The rectangle the caption is laid out in.
TRect ButtonTextRect(int width, int height, int borderWidth, int ledHeight, bool ledExists,
                     tledposition position);
// Where the caption goes: measured is the text's box as measured from the text rectangle's
// top-left corner. An alignment outside its type raises platform::Exception ("Invalid Alignment
// property", "Invalid VerticalAlignment property").
TRect PlaceButtonCaption(const TRect& textRect, const TRect& measured, TAlignment alignment,
                         TVerticalAlignment verticalAlignment, int borderWidth, bool ledExists,
                         tledposition position);
// Paints the whole button of the given size. Raises like PlaceButtonCaption.
void PaintGrButton(TCanvas& canvas, const TGrButtonLook& look, bool mouseOver, bool mouseDown,
                   int width, int height);

class TZeph_grbutton : public TZeph_Custom_Panel {
public:
    explicit TZeph_grbutton(QWidget* parent = nullptr);

    const TGrButtonLook& Look() const { return FLook; }

    QString Caption() const { return FLook.Caption; }
    void SetCaption(const QString& value) { Change(FLook.Caption, value); }
    // The button's own flag: a disabled button still takes clicks and fires OnClick.
    bool Enabled() const { return FLook.Enabled; }
    void SetEnabled(bool value) { FLook.Enabled = value; }
    const QImage& Glyph() const { return FLook.Glyph; }
    void SetGlyph(const QImage& value);
    const TFont& Font() const { return FLook.Font; }
    void SetFont(const TFont& value) { Change(FLook.Font, value); }
    const TFont& FontMouseOver() const { return FLook.FontMouseOver; }
    void SetFontMouseOver(const TFont& value) { Change(FLook.FontMouseOver, value); }
    bool LedExists() const { return FLook.LedExists; }
    void SetLedExists(bool value) { Change(FLook.LedExists, value); }
    bool LedState() const { return FLook.LedState; }
    void SetLedState(bool value) { Change(FLook.LedState, value); }
    bool LedChangeOnClick() const { return FLook.LedChangeOnClick; }
    void SetLedChangeOnClick(bool value) { FLook.LedChangeOnClick = value; }
    TLedStyle LedStyle() const { return FLook.LedStyle; }
    void SetLedStyle(TLedStyle value) { Change(FLook.LedStyle, value); }
    tledposition LedPosition() const { return FLook.LedPosition; }
    void SetLedPosition(tledposition value) { Change(FLook.LedPosition, value); }
    TColor LedColorOn() const { return FLook.LedColorOn; }
    void SetLedColorOn(TColor value) { Change(FLook.LedColorOn, value); }
    TColor LedColorOff() const { return FLook.LedColorOff; }
    void SetLedColorOff(TColor value) { Change(FLook.LedColorOff, value); }
    int LedHeight() const { return FLook.LedHeight; }
    void SetLedHeight(int value) { FLook.LedHeight = value; }
    TColor Color() const { return FLook.Color; }
    void SetColor(TColor value) { Change(FLook.Color, value); }
    TColor ColorOver() const { return FLook.ColorOver; }
    void SetColorOver(TColor value) { FLook.ColorOver = value; }
    TColor ColorDown() const { return FLook.ColorDown; }
    void SetColorDown(TColor value) { FLook.ColorDown = value; }
    TColor ColorDisabled() const { return FLook.ColorDisabled; }
    void SetColorDisabled(TColor value) { FLook.ColorDisabled = value; }
    TColor GradientEnd() const { return FLook.GradientEnd; }
    void SetGradientEnd(TColor value) { Change(FLook.GradientEnd, value); }
    TGradientStyle GradientStyle() const { return FLook.GradientStyle; }
    void SetGradientStyle(TGradientStyle value) { Change(FLook.GradientStyle, value); }
    bool GradinetFlip() const { return FLook.GradinetFlip; }
    void SetGradinetFlip(bool value) { FLook.GradinetFlip = value; }
    int BorderWidth() const { return FLook.BorderWidth; }
    void SetBorderWidth(int value) { Change(FLook.BorderWidth, qMax(0, value)); }
    TColor ColorBorder() const { return FLook.ColorBorder; }
    void SetColorBorder(TColor value) { Change(FLook.ColorBorder, value); }
    bool Elliptic() const { return FLook.Elliptic; }
    void SetElliptic(bool value);
    int CornerRadius() const { return FLook.CornerRadius; }
    void SetCornerRadius(int value);
    bool ShowCaption() const { return FLook.ShowCaption; }
    void SetShowCaption(bool value) { Change(FLook.ShowCaption, value); }
    bool WordWrap() const { return FLook.WordWrap; }
    void SetWordWrap(bool value) { Change(FLook.WordWrap, value); }
    bool ShowHint() const { return FLook.ShowHint; }
    void SetShowHint(bool value) { FLook.ShowHint = value; }
    TAlignment Alignment() const { return FLook.Alignment; }
    void SetAlignment(TAlignment value) { Change(FLook.Alignment, value); }
    TVerticalAlignment VerticalAlignment() const { return FLook.VerticalAlignment; }
    void SetVerticalAlignment(TVerticalAlignment value) { Change(FLook.VerticalAlignment, value); }

    // The control the button follows; empty once that control is destroyed.
    QWidget* LinkedTo() const { return FLink->Linked(); }
    void SetLinkedTo(QWidget* control) { FLink->SetLinked(control); }
    void FollowLinkedControl() { FLink->Follow(); }

    // The look as key=value lines, and applying such a text. A missing or unreadable number or
    // Boolean raises platform::Exception at that key; the keys before it stay applied.
    QString Settings() const;
    void Settings(const QString& s);

    TNotifyEvent OnClick;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TMouseEvent OnMouseMove;

protected:
    // A click: OnClick fires whatever Enabled holds; an enabled button may toggle its LED.
    void Click();
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    TGrButtonLook FLook;
    bool FMouseOver = false;
    bool FMouseDown = false;
    TZeph_ControlLink* FLink;
};
