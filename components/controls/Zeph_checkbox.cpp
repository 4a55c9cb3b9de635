/*
 * Computes the mark's box and the caption's band from the control's size and the look, then paints
 * the mark figures and the vertically centred caption onto a canvas. The widget keeps all its
 * visible state in one TCheckBoxLook plus a hover flag, and paints it offscreen through those free
 * functions. A left-button release inside the box toggles Checked, calls OnClick with the new
 * state and repaints.
 */
#include "components/controls/Zeph_checkbox.h"

#include <QMouseEvent>

TMarkBox CheckBoxMarkBox(int width, int height, int checkHeight, TLeftRight alignment) {
    return MarkBoxAt(width, height, checkHeight, alignment == taRightJustify, 0);
}

TRect CheckBoxCaptionBand(int width, int height, int checkHeight, TLeftRight alignment) {
    // This is the mark plus its margins: checkHeight 10 gives 2*5 + 10 = 20 pixels, and 11 gives
    // 2*5 + 11 = 21.
    const int used = 2 * (checkHeight / 2) + checkHeight;
    if (alignment == taRightJustify) return {0, 0, width - used, height};
    return {used, 0, width, height};
}

void PaintCheckBox(TCanvas& canvas, const TCheckBoxLook& look, bool mouseOver, int width,
                   int height) {
    canvas.Font = mouseOver ? look.FontMouseOver : look.Font;
    TColor on = look.CheckColorOn, off = look.CheckColorOff;
    // When disabled, both mark colours and the caption share the grey of disabled text.
    if (!look.Enabled) canvas.Font.Color = on = off = clGrayText;
    const TMarkBox mark = CheckBoxMarkBox(width, height, look.CheckHeight, look.Alignment);
    PaintFigures(canvas, MarkFigures(look.Style, mark, look.Checked, on, off));
    TRect b = CheckBoxCaptionBand(width, height, look.CheckHeight, look.Alignment);
    unsigned flags = DT_NOPREFIX;
    if (look.Wordwrap) flags |= DT_WORDBREAK;
    if (look.Alignment == taRightJustify) flags |= DT_RIGHT;
    TRect measured = b;
    // Measuring a copy keeps the band's left and right edges. For height 18 and a text 13 high,
    // the caption runs from 9 - 6 = 3 to 16.
    const int h = canvas.DrawText(look.Caption, measured, flags | DT_CALCRECT);
    b.Top = height / 2 - h / 2;
    b.Bottom = b.Top + h;
    // A clear brush keeps DrawText from filling the band over the parent that shows through.
    canvas.Brush.Style = TCanvas::bsClear;
    canvas.DrawText(look.Caption, b, flags);
}

TZeph_checkbox::TZeph_checkbox(QWidget* parent) : TZeph_Custom_PaintBox(parent) {
    Version = QStringLiteral("1.0");
    // Equal fonts count as linked, so setting either one later sets both until they differ.
    FLook.FontMouseOver = FLook.Font;
    resize(95, 18);
}

void TZeph_checkbox::SetFont(const TFont& value) {
    if (SameFont(FLook.FontMouseOver, FLook.Font)) FLook.FontMouseOver = value;
    FLook.Font = value;
    update();
}

void TZeph_checkbox::SetFontMouseOver(const TFont& value) {
    if (SameFont(FLook.FontMouseOver, FLook.Font)) FLook.Font = value;
    FLook.FontMouseOver = value;
    update();
}

void TZeph_checkbox::Click() {
    FLook.Checked = !FLook.Checked;
    if (OnClick) OnClick(this, FLook.Checked);
    update();
}

void TZeph_checkbox::paintEvent(QPaintEvent*) {
    // PaintCheckBox sees only the look, so the widget's enabled state is copied into it before
    // each paint.
    FLook.Enabled = isEnabled();
    // A paint box shows its parent through everything it does not draw.
    PaintOffscreen(
        [this](TCanvas& canvas) { PaintCheckBox(canvas, FLook, FMouseOver, width(), height()); },
        true);
}

void TZeph_checkbox::changeEvent(QEvent* event) {
    TZeph_Custom_PaintBox::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) update();
}

void TZeph_checkbox::enterEvent(QEnterEvent* event) {
    TZeph_Custom_PaintBox::enterEvent(event);
    if (!FMouseOver) {
        FMouseOver = true;
        update();
    }
}

void TZeph_checkbox::leaveEvent(QEvent* event) {
    TZeph_Custom_PaintBox::leaveEvent(event);
    if (FMouseOver) {
        FMouseOver = false;
        update();
    }
}

void TZeph_checkbox::mousePressEvent(QMouseEvent* event) {
    FireMouseEvent(OnMouseDown, this, event);
}

void TZeph_checkbox::mouseReleaseEvent(QMouseEvent* event) {
    // A press that moves off the box before release does not toggle. OnMouseUp fires after Click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Click();
    FireMouseEvent(OnMouseUp, this, event);
}
