#pragma once
// The drawing surface of the painted controls: colours as the form files store them (BGR values
// with the red byte lowest, system colours as indexes with the top byte set), fonts as name, size,
// style bits and colour, and a canvas over QPainter that keeps the semantics the controls' pixel
// rules were written for: no antialiasing, rectangles that exclude their right and bottom edge,
// lines that exclude their end point, a current pen and brush that later figures inherit, and
// text drawn by alignment and word-break flags. Every BGR value becomes a QColor in ToQColor only.

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QString>
#include <cstdint>
#include <initializer_list>

using TColor = int32_t;

// Plain colours (BGR).
constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clWhite = 0xFFFFFF;

// System colours: the top byte set, the low byte the desktop's colour index.
constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000u);
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clBtnHighlight = clSystemColor | 20;

// A system colour resolved to its BGR value (the classic desktop scheme, the same on every
// machine); any other value is returned as it is, limited to its three colour bytes.
TColor ColorToRGB(TColor color);
// The one place where a BGR value becomes an RGB colour.
QColor ToQColor(TColor color);
// And back, for tests that read pixels.
TColor FromQColor(const QColor& color);

// A rectangle by its four edges; Right and Bottom lie just outside it.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TRect&) const = default;
};

enum TAlignment : uint8_t { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };
using TLeftRight = TAlignment;

// Font style bits as the look texts store them.
enum : int { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

struct TFont {
    QString Name = QStringLiteral("Tahoma");
    int Size = 8; // points at 96 dots per inch
    int Style = 0;
    TColor Color = clWindowText;
    bool operator==(const TFont&) const = default;
    // Font names of the forms that this machine lacks fall back to the nearest available family.
    QFont ToQFont() const;
};

// Text drawing flags.
enum : unsigned {
    DT_LEFT = 0x0,
    DT_CENTER = 0x1,
    DT_RIGHT = 0x2,
    DT_VCENTER = 0x4,
    DT_BOTTOM = 0x8,
    DT_WORDBREAK = 0x10,
    DT_SINGLELINE = 0x20,
    DT_EXPANDTABS = 0x40,
    DT_NOCLIP = 0x100,
    DT_CALCRECT = 0x400,
    DT_NOPREFIX = 0x800,
};

// One figure of a control's picture, so that geometry can be checked without pixels.
struct TFigure {
    enum TKind : uint8_t {
        fkFillRect, // the box filled with Brush, no outline
        fkEllipse,  // the box's ellipse filled with Brush and outlined with the pen
        fkPolyline, // Points joined by lines of the pen, the last point left out
    };
    TKind Kind = fkPolyline;
    TRect Box;
    QPoint Points[5];
    int Count = 0;
    TColor Brush = clBlack;
    TColor Pen = clBlack;
    int PenWidth = 1;
    bool CurrentPen = false; // outline with whatever pen the canvas holds

    static TFigure FillRect(const TRect& box, TColor brush);
    static TFigure Ellipse(const TRect& box, TColor brush, TColor pen);
    static TFigure EllipseCurrentPen(const TRect& box, TColor brush);
    static TFigure Line(QPoint from, QPoint to, TColor pen, int width);
    static TFigure Path(std::initializer_list<QPoint> points, TColor pen, int width);
};

class TCanvas {
public:
    // Draws on the image, which must outlive the canvas.
    explicit TCanvas(QImage& image);

    enum TBrushStyle : uint8_t { bsSolid, bsClear };
    struct TPen {
        TColor Color = clBlack;
        int Width = 1;
    };
    struct TBrush {
        TColor Color = clWhite;
        TBrushStyle Style = bsSolid;
    };
    TPen Pen;
    TBrush Brush;
    TFont Font;

    void MoveTo(int x, int y);
    // A line from the pen position to (x, y); (x, y) itself is not drawn and becomes the position.
    void LineTo(int x, int y);
    // Fills the rectangle with the brush (a clear brush fills nothing).
    void FillRect(const TRect& r);
    // Outline with the pen, inside filled with the brush unless it is clear.
    void Rectangle(const TRect& r);
    void Ellipse(const TRect& r);
    // Corner ellipse w wide and h high.
    void RoundRect(const TRect& r, int w, int h);
    void StretchDraw(const TRect& r, const QImage& image);
    void Draw(int x, int y, const QImage& image);
    void DrawFigure(const TFigure& figure);

    int TextWidth(const QString& text);
    int TextHeight(const QString& text);
    // With DT_CALCRECT only measures: r keeps its left and top, right and bottom bound the text.
    // Returns the text height.
    int DrawText(const QString& text, TRect& r, unsigned flags);
    void TextOut(int x, int y, const QString& text);
    // The text turned by angle tenths of a degree counter-clockwise around (x, y), unclipped.
    void TextOutRotated(int x, int y, const QString& text, int tenthsOfDegree);

private:
    void ApplyPen(bool enabled);
    void ApplyBrush();
    void ApplyFont();
    void Plot(int x, int y);

    QPainter FPainter;
    QPoint FPos;
};
