/*
 * Paints and drives a self-drawn push button. The free functions work out the LED box, the
 * caption's text rectangle and the caption's aligned position, and PaintGrButton draws everything
 * from a TGrButtonLook plus the hover and press flags. The widget keeps that look in FLook and
 * keeps FMouseOver and FMouseDown up to date from the enter, leave, press and release events. It
 * paints offscreen through PaintGrButton. Shape setters and resizes reapply the window region, and
 * Settings writes the look as keyed text and reads it back key by key through the setters.
 */
#include "components/controls/Zeph_grbutton.h"

#include "platform/exception.h"

#include <QMouseEvent>

TMarkBox ButtonLedBox(int width, int height, int borderWidth, int ledHeight,
                      tledposition position) {
    // MarkBoxAt gets true for any position other than lpLeft, so lpRight and any out-of-range
    // value both put the LED at the right end.
    return MarkBoxAt(width, height, ledHeight, position != lpLeft, borderWidth);
}

// Without an LED the caption gets the whole face inside the border. With one, a further 2 pixels
// are kept on every side and the LED height is taken from the LED's end. For example, 80x22 with
// border 1 and an LED of 8 on the right gives {3, 3, 69, 19}.
TRect ButtonTextRect(int width, int height, int borderWidth, int ledHeight, bool ledExists,
                     tledposition position) {
    const int bw = borderWidth, lh = ledHeight;
    if (!ledExists) return {bw, bw, width - bw, height - bw};
    if (position == lpLeft) return {bw + 2 + lh, bw + 2, width - bw - 2, height - bw - 2};
    return {bw + 2, bw + 2, width - bw - 2 - lh, height - bw - 2};
}

// Each case yields one shift, dx or dy, which is added to all four edges of the measured box. For
// example, with r = {3, 3, 69, 19} and a 40x14 text, centring gives dx = (66 - 40) / 2 = 13 and dy
// = (16 - 14) / 2 = 1.
TRect PlaceButtonCaption(const TRect& r, const TRect& t, TAlignment alignment,
                         TVerticalAlignment verticalAlignment, int borderWidth, bool ledExists,
                         tledposition position) {
    int dx = 0, dy = 0;
    switch (alignment) {
    case taLeftJustify:
        dx = r.Left + (ledExists && position == lpLeft ? borderWidth : 0);
        break;
    case taRightJustify:
        // r.Right - t.Right moves the text's right edge onto r.Right, less one border width when
        // the LED sits on that side.
        dx = r.Right - t.Right - (ledExists && position == lpRight ? borderWidth : 0);
        break;
    case taCenter:
        dx = (r.Width() - t.Width()) / 2;
        break;
    default:
        // Reached by any value the enum cast lets through, such as a number read from a look text.
        throw platform::Exception(QStringLiteral("Invalid Alignment property"));
    }
    switch (verticalAlignment) {
    case taVerticalCenter:
        dy = (r.Height() - t.Height()) / 2;
        break;
    case taAlignTop:
        dy = r.Top;
        break;
    case taAlignBottom:
        dy = r.Bottom - t.Height();
        break;
    default:
        throw platform::Exception(QStringLiteral("Invalid VerticalAlignment property"));
    }
    return {t.Left + dx, t.Top + dy, t.Right + dx, t.Bottom + dy};
}

// Draws in this order: the state colour over the whole widget, the gradient inside the border, the
// glyph, the LED, the caption and the outline. Later steps paint over earlier ones.
void PaintGrButton(TCanvas& canvas, const TGrButtonLook& look, bool mouseOver, bool mouseDown,
                   int width, int height) {
    const int bw = look.BorderWidth, h = bw / 2;
    // The glyph and the outline use this rectangle, inset by half the border width; integer
    // division makes that 1 for a border of 3.
    const TRect face{h, h, width - h, height - h};
    TColor state = look.Color;
    canvas.Font = look.Font;
    // Disabled overrides hover. The hover font and colour apply only to an enabled button, and the
    // pressed colour shows only while the mouse is also over it.
    if (!look.Enabled) {
        state = look.ColorDisabled;
    } else if (mouseOver) {
        canvas.Font = look.FontMouseOver;
        state = mouseDown ? look.ColorDown : look.ColorOver;
    }
    canvas.Brush = {state, TCanvas::bsSolid};
    canvas.FillRect({0, 0, width, height});

    const TRect g{bw, bw, width - bw, height - bw};
    // The flag swaps which end of the gradient starts from the state colour.
    if (look.GradinetFlip)
        PaintGradient(canvas, g, look.GradientEnd, state, look.GradientStyle);
    else
        PaintGradient(canvas, g, state, look.GradientEnd, look.GradientStyle);
    // Restored after the gradient so that later brush use starts from the state colour.
    canvas.Brush.Color = state;

    if (!look.Glyph.isNull()) canvas.StretchDraw(face, look.Glyph);
    if (look.LedExists) {
        const TMarkBox led = ButtonLedBox(width, height, bw, look.LedHeight, look.LedPosition);
        PaintFigures(canvas, MarkFigures(look.LedStyle, led, look.LedState, look.LedColorOn,
                                         look.LedColorOff));
    }
    if (look.ShowCaption) {
        const TRect r =
            ButtonTextRect(width, height, bw, look.LedHeight, look.LedExists, look.LedPosition);
        // A clear brush keeps the caption from painting a background box over the gradient.
        canvas.Brush.Style = TCanvas::bsClear;
        unsigned flags = DT_NOPREFIX | (look.WordWrap ? DT_WORDBREAK : 0u);
        if (look.Alignment == taRightJustify) flags |= DT_RIGHT;
        if (look.Alignment == taCenter) flags |= DT_CENTER;
        TRect t = r;
        // DT_CALCRECT only measures: t receives the text's box and nothing is drawn. The later
        // draw uses the same flags, so wrapping matches the measurement.
        canvas.DrawText(look.Caption, t, flags | DT_CALCRECT);
        TRect placed = PlaceButtonCaption(r, t, look.Alignment, look.VerticalAlignment, bw,
                                          look.LedExists, look.LedPosition);
        canvas.DrawText(look.Caption, placed, flags);
    }
    // A border width of 0 skips the outline entirely.
    if (bw != 0) {
        canvas.Pen = {look.ColorBorder, bw};
        canvas.Brush.Style = TCanvas::bsClear;
        if (look.Elliptic)
            canvas.RoundRect(face, look.CornerRadius, look.CornerRadius);
        else
            canvas.Rectangle(face);
    }
}

// FontMouseOver starts as a copy of Font, so hovering changes no font until one is set. Opaque
// painting fits PaintGrButton, which fills the whole widget first.
TZeph_grbutton::TZeph_grbutton(QWidget* parent)
    : TZeph_Custom_Panel(parent), FLink(new TZeph_ControlLink(this)) {
    Version = QStringLiteral("1.0");
    FLook.FontMouseOver = FLook.Font;
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(80, 22);
    // The link's enabled change writes only the look flag; the widget's own enabled state is left
    // alone.
    FLink->OnEnabledChange = [this](bool enabled) { FLook.Enabled = enabled; };
}

void TZeph_grbutton::SetGlyph(const QImage& value) {
    // Non-null glyphs are converted to RGB32 once, here; a null image stays null, and paint then
    // skips the glyph.
    FLook.Glyph = value.isNull() ? QImage() : value.convertToFormat(QImage::Format_RGB32);
    update();
}

void TZeph_grbutton::SetElliptic(bool value) {
    // The region is rebuilt only when Change reports a new value.
    if (Change(FLook.Elliptic, value)) ApplyWindowRegion(FLook.Elliptic, FLook.CornerRadius);
}

void TZeph_grbutton::SetCornerRadius(int value) {
    if (Change(FLook.CornerRadius, value)) ApplyWindowRegion(FLook.Elliptic, FLook.CornerRadius);
}

// Caption, Glyph, LedState, LedHeight, ColorDisabled, the gradient style and flip, Elliptic and
// CornerRadius are not part of this text.
QString TZeph_grbutton::Settings() const {
    TLookWriter w;
    w.Bool(QStringLiteral("ledexists"), FLook.LedExists);
    w.Bool(QStringLiteral("ledchangeonclick"), FLook.LedChangeOnClick);
    w.Int(QStringLiteral("ledcoloron"), FLook.LedColorOn);
    w.Int(QStringLiteral("ledstyle"), FLook.LedStyle);
    w.Int(QStringLiteral("ledposition"), FLook.LedPosition);
    w.Int(QStringLiteral("ledcoloroff"), FLook.LedColorOff);
    w.Int(QStringLiteral("color"), FLook.Color);
    w.Int(QStringLiteral("colorborder"), FLook.ColorBorder);
    w.Int(QStringLiteral("gradientend"), FLook.GradientEnd);
    w.Bool(QStringLiteral("enabled"), FLook.Enabled);
    w.WriteFont(QStringLiteral("fontmouseover"), FLook.FontMouseOver);
    w.Int(QStringLiteral("colorover"), FLook.ColorOver);
    w.Int(QStringLiteral("colordown"), FLook.ColorDown);
    w.Bool(QStringLiteral("showcaption"), FLook.ShowCaption);
    w.Bool(QStringLiteral("wordwrap"), FLook.WordWrap);
    w.Int(QStringLiteral("borderwidth"), FLook.BorderWidth);
    w.Bool(QStringLiteral("showhint"), FLook.ShowHint);
    w.WriteFont(QStringLiteral("font"), FLook.Font);
    w.Int(QStringLiteral("alignment"), FLook.Alignment);
    w.Int(QStringLiteral("verticalalignment"), FLook.VerticalAlignment);
    return w.Result();
}

void TZeph_grbutton::Settings(const QString& s) {
    const TLookReader r(s);
    // Each key takes effect as soon as it is read, so a bad key keeps the ones before it.
    SetLedExists(r.Bool(QStringLiteral("ledexists")));
    SetLedChangeOnClick(r.Bool(QStringLiteral("ledchangeonclick")));
    SetLedColorOn(r.Int(QStringLiteral("ledcoloron")));
    // The casts accept any integer; an alignment outside its type surfaces only when painting
    // throws.
    SetLedStyle(static_cast<TLedStyle>(r.Int(QStringLiteral("ledstyle"))));
    SetLedPosition(static_cast<tledposition>(r.Int(QStringLiteral("ledposition"))));
    SetLedColorOff(r.Int(QStringLiteral("ledcoloroff")));
    SetColor(r.Int(QStringLiteral("color")));
    SetColorBorder(r.Int(QStringLiteral("colorborder")));
    SetGradientEnd(r.Int(QStringLiteral("gradientend")));
    SetEnabled(r.Bool(QStringLiteral("enabled")));
    // Fonts are written straight into FLook without a setter, so the update at the end is what
    // repaints them.
    r.ReadFont(QStringLiteral("fontmouseover"), FLook.FontMouseOver);
    SetColorOver(r.Int(QStringLiteral("colorover")));
    SetColorDown(r.Int(QStringLiteral("colordown")));
    SetShowCaption(r.Bool(QStringLiteral("showcaption")));
    SetWordWrap(r.Bool(QStringLiteral("wordwrap")));
    SetBorderWidth(r.Int(QStringLiteral("borderwidth")));
    SetShowHint(r.Bool(QStringLiteral("showhint")));
    r.ReadFont(QStringLiteral("font"), FLook.Font);
    SetAlignment(static_cast<TAlignment>(r.Int(QStringLiteral("alignment"))));
    SetVerticalAlignment(
        static_cast<TVerticalAlignment>(r.Int(QStringLiteral("verticalalignment"))));
    update();
}

// OnClick runs before the toggle, so the handler sees the old LED state. The toggle itself does
// not repaint; the release handler's update does.
void TZeph_grbutton::Click() {
    if (OnClick) OnClick(this);
    if (FLook.Enabled && FLook.LedChangeOnClick) FLook.LedState = !FLook.LedState;
}

bool TZeph_grbutton::event(QEvent* event) {
    const bool result = TZeph_Custom_Panel::event(event);
    // Placed on a parent, the button shows its name until a caption is set.
    if (event->type() == QEvent::ParentChange && parentWidget()) SetCaption(objectName());
    return result;
}

void TZeph_grbutton::paintEvent(QPaintEvent*) {
    // A throw stops PaintGrButton at the caption; whatever it drew before stays.
    PaintOffscreen([this](TCanvas& canvas) {
        try {
            PaintGrButton(canvas, FLook, FMouseOver, FMouseDown, width(), height());
        } catch (const platform::Exception& e) {
            // A look text with an alignment outside its type; the rest of the picture stands.
            qWarning("TZeph_grbutton %s: %s", qPrintable(objectName()), e.what());
        }
    });
}

void TZeph_grbutton::resizeEvent(QResizeEvent* event) {
    TZeph_Custom_Panel::resizeEvent(event);
    // The region depends on the size, so every resize rebuilds it. The link then records its
    // offsets for the new geometry.
    ApplyWindowRegion(FLook.Elliptic, FLook.CornerRadius);
    FLink->RecordOffsets();
}

void TZeph_grbutton::enterEvent(QEnterEvent*) {
    FMouseOver = true;
    update();
}

void TZeph_grbutton::leaveEvent(QEvent*) {
    FMouseOver = false;
    update();
}

void TZeph_grbutton::mousePressEvent(QMouseEvent* event) {
    // The mouse-down handler fires for every button, but only the left button shows the pressed
    // look.
    FireMouseEvent(OnMouseDown, this, event);
    if (event->button() == Qt::LeftButton) {
        FMouseDown = true;
        update();
    }
}

void TZeph_grbutton::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the widget cancels the click. FMouseDown is cleared after OnMouseUp,
    // whichever button was released.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Click();
    FireMouseEvent(OnMouseUp, this, event);
    if (FMouseDown) {
        FMouseDown = false;
        update();
    }
}

void TZeph_grbutton::mouseMoveEvent(QMouseEvent* event) {
    FireMouseEvent(OnMouseMove, this, event);
}
