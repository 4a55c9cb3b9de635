/*
 * Turns the stored BGR and system colours into Qt colours and the stored fonts into pixel-sized Qt
 * fonts, then draws with one QPainter held open on an image. TFigure's factories only record a
 * figure, and DrawFigure replays it through the same methods the controls call directly. Pen,
 * Brush and Font are plain public fields that the Apply helpers copy into the painter just before
 * each drawing call. Because DrawFigure writes Pen and Brush, figures drawn later (and later
 * direct calls) keep whatever the last figure left there. FPos is shared by MoveTo and LineTo.
 */
#include "components/controls/Zeph_canvas.h"

#include <QFontMetrics>
#include <cstdlib>

namespace {

// The classic desktop scheme by colour index (BGR), so that pictures are the same everywhere.
constexpr TColor SystemColors[] = {
    0xC8D0D4, // scroll bar
    0xA56E3A, // desktop
    0x6A240A, // active caption
    0x808080, // inactive caption
    0xC8D0D4, // menu
    0xFFFFFF, // window
    0x000000, // window frame
    0x000000, // menu text
    0x000000, // window text
    0xFFFFFF, // caption text
    0xC8D0D4, // active border
    0xC8D0D4, // inactive border
    0x808080, // application workspace
    0x6A240A, // highlight
    0xFFFFFF, // highlight text
    0xC8D0D4, // button face
    0x808080, // button shadow
    0x808080, // grey text
    0x000000, // button text
    0xC8D0D4, // inactive caption text
    0xFFFFFF, // button highlight
    0x404040, // 3D dark shadow
    0xC8D0D4, // 3D light
    0x000000, // info text
    0xE1FFFF, // info background
};

// Indexes outside the table give black instead of reading past its end. For example, clBtnFace is
// the top byte with 15, which reads entry 15.
TColor SystemColor(int index) {
    constexpr int count = int(sizeof SystemColors / sizeof SystemColors[0]);
    return index >= 0 && index < count ? SystemColors[index] : TColor(0x000000);
}

} // namespace

// Only a top byte of exactly 0xFF marks a system colour, and only its low byte is used as the
// index. Any other value has its top byte dropped: 0x12345678 becomes 0x345678.
TColor ColorToRGB(TColor color) {
    if ((static_cast<uint32_t>(color) & 0xFF000000u) == 0xFF000000u)
        return SystemColor(static_cast<int>(static_cast<uint32_t>(color) & 0xFF));
    return static_cast<TColor>(static_cast<uint32_t>(color) & 0x00FFFFFFu);
}

// The red byte is the lowest: clRed 0x0000FF gives QColor(255, 0, 0) and clNavy 0x800000 gives
// QColor(0, 0, 128).
QColor ToQColor(TColor color) {
    const auto c = static_cast<uint32_t>(ColorToRGB(color));
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}

// Alpha is dropped, so the result is always a plain colour with a zero top byte.
TColor FromQColor(const QColor& color) {
    return static_cast<TColor>(static_cast<uint32_t>(color.red()) |
                               (static_cast<uint32_t>(color.green()) << 8) |
                               (static_cast<uint32_t>(color.blue()) << 16));
}

QFont TFont::ToQFont() const {
    QFont f(Name);
    // Sizes are points of a 96-dpi desktop; pixels keep the layout independent of the screen.
    f.setPixelSize(qMax(1, (std::abs(Size) * 96 + 36) / 72));
    f.setBold((Style & fsBold) != 0);
    f.setItalic((Style & fsItalic) != 0);
    f.setUnderline((Style & fsUnderline) != 0);
    f.setStrikeOut((Style & fsStrikeOut) != 0);
    // Glyphs get no smoothing, matching the canvas's render hints.
    f.setStyleStrategy(QFont::NoAntialias);
    return f;
}

TFigure TFigure::FillRect(const TRect& box, TColor brush) {
    TFigure f;
    f.Kind = fkFillRect;
    f.Box = box;
    f.Brush = brush;
    return f;
}

TFigure TFigure::Ellipse(const TRect& box, TColor brush, TColor pen) {
    TFigure f;
    f.Kind = fkEllipse;
    f.Box = box;
    f.Brush = brush;
    f.Pen = pen;
    return f;
}

TFigure TFigure::EllipseCurrentPen(const TRect& box, TColor brush) {
    TFigure f = Ellipse(box, brush, brush);
    f.CurrentPen = true;
    return f;
}

TFigure TFigure::Line(QPoint from, QPoint to, TColor pen, int width) {
    return Path({from, to}, pen, width);
}

// Points has room for five entries, so any points after the fifth are ignored.
TFigure TFigure::Path(std::initializer_list<QPoint> points, TColor pen, int width) {
    TFigure f;
    f.Kind = fkPolyline;
    for (const QPoint& p : points) {
        if (f.Count == 5) break;
        f.Points[f.Count++] = p;
    }
    f.Pen = pen;
    f.PenWidth = width;
    return f;
}

// The painter stays active on the image for the canvas's whole life. Antialiasing is off so that
// edges fall on the exact pixels the drawing rules describe.
TCanvas::TCanvas(QImage& image) : FPainter(&image) {
    FPainter.setRenderHint(QPainter::Antialiasing, false);
    FPainter.setRenderHint(QPainter::TextAntialiasing, false);
}

void TCanvas::ApplyPen(bool enabled) {
    if (!enabled || Pen.Width < 1) {
        FPainter.setPen(Qt::NoPen);
        return;
    }
    QPen pen(ToQColor(Pen.Color));
    pen.setWidth(Pen.Width);
    // One-pixel lines get square caps and thicker ones round caps.
    pen.setCapStyle(Pen.Width > 1 ? Qt::RoundCap : Qt::SquareCap);
    pen.setJoinStyle(Qt::RoundJoin);
    FPainter.setPen(pen);
}

void TCanvas::ApplyBrush() {
    if (Brush.Style == bsClear)
        FPainter.setBrush(Qt::NoBrush);
    else
        FPainter.setBrush(ToQColor(Brush.Color));
}

void TCanvas::ApplyFont() {
    FPainter.setFont(Font.ToQFont());
    // Text is drawn with the painter's pen, so the font colour replaces the pen here. Shape
    // methods call ApplyPen again before they stroke.
    FPainter.setPen(ToQColor(Font.Color));
}

void TCanvas::Plot(int x, int y) {
    // A 1x1 fill sets exactly one pixel, whatever the painter's pen and brush are.
    FPainter.fillRect(x, y, 1, 1, ToQColor(Pen.Color));
}

void TCanvas::MoveTo(int x, int y) {
    FPos = QPoint(x, y);
}

void TCanvas::LineTo(int x, int y) {
    const QPoint from = FPos;
    // The position moves even when nothing is drawn, such as for a zero-width pen or a zero-length
    // line.
    FPos = QPoint(x, y);
    if (Pen.Width < 1 || from == FPos) return;
    if (Pen.Width > 1) {
        ApplyPen(true);
        FPainter.drawLine(from, FPos);
        return;
    }
    const QColor c = ToQColor(Pen.Color);
    // Thin lines: straight ones as one span, others step by step; the end point stays out.
    if (from.y() == y) {
        // The span starts after the end point when drawing leftwards. From x=2 to x=6 it fills
        // 2..5, and from 6 to 2 it fills 3..6, which keeps the start point and leaves out the end
        // point in both directions.
        const int a = from.x() < x ? from.x() : x + 1;
        FPainter.fillRect(a, y, std::abs(x - from.x()), 1, c);
        return;
    }
    if (from.x() == x) {
        const int a = from.y() < y ? from.y() : y + 1;
        FPainter.fillRect(x, a, 1, std::abs(y - from.y()), c);
        return;
    }
    int x0 = from.x(), y0 = from.y();
    const int dx = std::abs(x - x0), dy = -std::abs(y - y0);
    const int sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1;
    // This is an integer error-term line walk with dy kept negative. The loop stops before
    // plotting (x, y), so the end point stays out just as for straight lines.
    int err = dx + dy;
    while (x0 != x || y0 != y) {
        Plot(x0, y0);
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void TCanvas::FillRect(const TRect& r) {
    if (Brush.Style == bsClear || r.Width() <= 0 || r.Height() <= 0) return;
    // Right and Bottom lie outside the rectangle, so a rectangle from (0,0) to (4,3) fills 4x3
    // pixels.
    FPainter.fillRect(r.Left, r.Top, r.Width(), r.Height(), ToQColor(Brush.Color));
}

void TCanvas::Rectangle(const TRect& r) {
    if (r.Width() <= 0 || r.Height() <= 0) return;
    FillRect(r);
    // With no pen, only the fill is drawn.
    if (Pen.Width < 1) return;
    ApplyPen(true);
    // The inside was already filled by FillRect, which respects a clear brush, so the outline must
    // not fill again. Width-1 and height-1 keep a one-pixel outline inside the Right and Bottom
    // edges.
    FPainter.setBrush(Qt::NoBrush);
    FPainter.drawRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1);
}

void TCanvas::Ellipse(const TRect& r) {
    if (r.Width() <= 0 || r.Height() <= 0) return;
    ApplyPen(true);
    ApplyBrush();
    // A box one pixel thin becomes a plain brush fill instead of a degenerate ellipse.
    if (r.Width() == 1 || r.Height() == 1)
        FillRect(r);
    else
        FPainter.drawEllipse(r.Left, r.Top, r.Width() - 1, r.Height() - 1);
}

void TCanvas::RoundRect(const TRect& r, int w, int h) {
    if (r.Width() <= 0 || r.Height() <= 0) return;
    ApplyPen(true);
    ApplyBrush();
    // w and h are the full sizes of the corner ellipse, so they are halved to get radii.
    FPainter.drawRoundedRect(QRectF(r.Left, r.Top, r.Width() - 1, r.Height() - 1), w / 2.0, h / 2.0,
                             Qt::AbsoluteSize);
}

void TCanvas::StretchDraw(const TRect& r, const QImage& image) {
    if (image.isNull() || r.Width() <= 0 || r.Height() <= 0) return;
    FPainter.drawImage(QRect(r.Left, r.Top, r.Width(), r.Height()), image);
}

void TCanvas::Draw(int x, int y, const QImage& image) {
    FPainter.drawImage(x, y, image);
}

void TCanvas::DrawFigure(const TFigure& figure) {
    switch (figure.Kind) {
    case TFigure::fkFillRect:
        Brush = {figure.Brush, bsSolid};
        FillRect(figure.Box);
        break;
    case TFigure::fkEllipse:
        Brush = {figure.Brush, bsSolid};
        // With CurrentPen, the ellipse keeps the pen left on the canvas by earlier drawing.
        if (!figure.CurrentPen) Pen = {figure.Pen, figure.PenWidth};
        Ellipse(figure.Box);
        break;
    case TFigure::fkPolyline:
        // The pen is set even when the path has no points, so it carries over to later drawing.
        Pen = {figure.Pen, figure.PenWidth};
        if (figure.Count == 0) break;
        MoveTo(figure.Points[0].x(), figure.Points[0].y());
        for (int i = 1; i < figure.Count; ++i) LineTo(figure.Points[i].x(), figure.Points[i].y());
        break;
    }
}

namespace {

// Centre wins over right when both are set. Vertical centring and bottom alignment apply only to
// single-line text; otherwise text stays at the top. Without DT_NOPREFIX, an '&' marks the next
// character as a mnemonic.
int QtTextFlags(unsigned flags) {
    int q = Qt::AlignTop;
    if (flags & DT_CENTER)
        q |= Qt::AlignHCenter;
    else if (flags & DT_RIGHT)
        q |= Qt::AlignRight;
    else
        q |= Qt::AlignLeft;
    if (flags & DT_SINGLELINE) {
        q |= Qt::TextSingleLine;
        if (flags & DT_VCENTER) q = (q & ~Qt::AlignTop) | Qt::AlignVCenter;
        if (flags & DT_BOTTOM) q = (q & ~Qt::AlignTop) | Qt::AlignBottom;
    }
    if (flags & DT_WORDBREAK) q |= Qt::TextWordWrap;
    if (flags & DT_EXPANDTABS) q |= Qt::TextExpandTabs;
    if (!(flags & DT_NOPREFIX)) q |= Qt::TextShowMnemonic;
    if (flags & DT_NOCLIP) q |= Qt::TextDontClip;
    return q;
}

} // namespace

int TCanvas::TextWidth(const QString& text) {
    return QFontMetrics(Font.ToQFont()).horizontalAdvance(text);
}

int TCanvas::TextHeight(const QString& text) {
    Q_UNUSED(text);
    // This is the line height of the font, the same for any text.
    return QFontMetrics(Font.ToQFont()).height();
}

int TCanvas::DrawText(const QString& text, TRect& r, unsigned flags) {
    const QFontMetrics fm(Font.ToQFont());
    const int q = QtTextFlags(flags);
    if (flags & DT_CALCRECT) {
        // Without word breaks the box grows to the text; with them the width stays the limit.
        const int limit = (flags & DT_WORDBREAK) ? qMax(0, r.Width()) : 1 << 20;
        const QRect b = fm.boundingRect(QRect(0, 0, limit, 1 << 20), q, text);
        r.Right = r.Left + b.width();
        // Empty text still measures one line high, so a blank caption keeps its height.
        r.Bottom = r.Top + (text.isEmpty() ? fm.height() : b.height());
        return r.Height();
    }
    const QRect box(r.Left, r.Top, r.Width(), r.Height());
    // A solid brush paints the whole box behind the text first; a clear brush leaves the
    // background as it is.
    if (Brush.Style == bsSolid) FillRect(r);
    ApplyFont();
    QRect used;
    FPainter.drawText(box, q, text, &used);
    return used.height();
}

void TCanvas::TextOut(int x, int y, const QString& text) {
    const QFontMetrics fm(Font.ToQFont());
    if (Brush.Style == bsSolid) FillRect({x, y, x + fm.horizontalAdvance(text), y + fm.height()});
    ApplyFont();
    // y is the top of the text, so the baseline lies one ascent below it.
    FPainter.drawText(x, y + fm.ascent(), text);
}

void TCanvas::TextOutRotated(int x, int y, const QString& text, int tenthsOfDegree) {
    const QFontMetrics fm(Font.ToQFont());
    ApplyFont();
    FPainter.save();
    FPainter.translate(x, y);
    // In Qt's downward y axis a positive angle turns clockwise, so the angle is negated. For
    // example, 900 gives -90 degrees and the text runs upwards. save and restore keep the turn
    // from reaching later drawing.
    FPainter.rotate(-tenthsOfDegree / 10.0);
    FPainter.drawText(0, fm.ascent(), text);
    FPainter.restore();
}
