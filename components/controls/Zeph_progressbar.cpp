/*
 * Draws a progress bar from plain numbers. Pure helpers each compute one part: the filled
 * fraction, the background rectangle, the separators, the border rectangle, the text and its
 * origin. PaintProgressBar calls them in that order over a gradient that first covers the whole
 * area. The widget keeps every property in one TProgressLook, its setters keep Min ≤ Position ≤
 * Max and request a repaint, and paintEvent draws everything through the base class's offscreen
 * painting.
 */
#include "components/controls/Zeph_progressbar.h"

#include "platform/numtext.h"

#include <cmath>

// Example: min 0, max 100, position 37, steps 4 gives f 0.37, then Round(1.48) = 1 cell, so 0.25.
// A position at or below min gives 0; values above max are not cut here, because the widget's
// setters keep Position in range.
double ProgressFraction(double min, double max, double position, int steps) {
    if (max - min == 0 || position <= min) return 0;
    double f = (position - min) / std::fabs(max - min);
    // A huge range can give an infinite or undefined quotient, which then counts as empty.
    if (!std::isfinite(f)) return 0;
    if (steps >= 1) f = static_cast<double>(platform::Round(steps * f)) / steps;
    return f;
}

// The filled part grows from the left, or from the bottom when vertical, so the background covers
// the rest: width 150 and fraction 0.4 give a background from x 60 to the right edge.
TRect ProgressBackRect(int width, int height, double fraction, bool vertical) {
    if (vertical) return {0, 0, width, static_cast<int>(platform::Round(height * (1 - fraction)))};
    return {static_cast<int>(platform::Round(width * fraction)), 0, width, height};
}

std::vector<TFigure> ProgressSeparators(int width, int height, int steps, int borderWidth,
                                        bool vertical, TColor color) {
    std::vector<TFigure> lines;
    // No border, no steps or no width means no separators.
    if (borderWidth < 1 || steps < 1 || width < 1) return lines;
    const int length = vertical ? height : width;
    const auto line = [&](int at) {
        if (vertical)
            lines.push_back(
                TFigure::Line({borderWidth, at}, {width - borderWidth, at}, color, borderWidth));
        else
            lines.push_back(
                TFigure::Line({at, borderWidth}, {at, height - borderWidth}, color, borderWidth));
    };
    // Example: length 100 and 400 steps give first Round(0.25) = 0 and last Round(99.75) = 100, so
    // 101 lines instead of 399.
    if (steps > length) {
        // Cells narrower than a pixel put a separator on every pixel of the range; drawing each
        // once gives the same picture without a loop as long as the step count.
        const auto first = platform::Round(double(length) / steps);
        const auto last = platform::Round(double(length) * (steps - 1) / steps);
        for (auto at = first; at <= last; ++at) line(static_cast<int>(at));
        return lines;
    }
    // There are steps - 1 inner lines at Round(i * length / steps); width 150 and 3 steps put them
    // at x 50 and 100.
    lines.reserve(steps - 1);
    for (int i = 1; i < steps; ++i)
        line(static_cast<int>(platform::Round(double(i) * length / steps)));
    return lines;
}

TRect ProgressBorderRect(int width, int height, int borderWidth) {
    // The rectangle is set in by half the pen width so the thick outline stays inside: width 150,
    // height 22 and border 3 give h 1 and {1, 1, 150, 22}.
    const int h = borderWidth / 2;
    return {h, h, width - h + 1, height - h + 1};
}

// A bar with no height shows the caption even when ValueAsText is set.
QString ProgressText(const TProgressLook& look, int height) {
    if (look.ValueAsText && height >= 1)
        return platform::FormatFloat(QStringLiteral("0.00"), look.Position) + look.AddToText;
    return look.Caption;
}

QPoint ProgressTextOrigin(int width, int height, int borderWidth, TAlignment alignment,
                          int textWidth, int textHeight) {
    // The text is centred vertically, and left and right alignment keep 2 pixels from the border.
    // With width 150, border 1 and text 40 wide, right alignment puts it at x 107 and centring at
    // x 55.
    const int y = height / 2 - textHeight / 2;
    switch (alignment) {
    case taLeftJustify:
        return {borderWidth + 2, y};
    case taRightJustify:
        return {width - borderWidth - 2 - textWidth, y};
    default:
        return {width / 2 - textWidth / 2, y};
    }
}

void PaintProgressBar(TCanvas& canvas, const TProgressLook& look, int width, int height) {
    // Computed once, so the background rectangle and the stepped fraction agree.
    const double f = ProgressFraction(look.Min, look.Max, look.Position, look.Steps);
    const TRect all{0, 0, width, height};
    if (look.Vertical)
        PaintGradient(canvas, all, look.ColorEnd, look.ColorStart, gsVertical);
    else
        PaintGradient(canvas, all, look.ColorStart, look.ColorEnd, gsHorizontal);
    // The background paints over the gradient's unfilled part, leaving the gradient only where
    // filled.
    canvas.Brush = {look.ColorBack, TCanvas::bsSolid};
    canvas.FillRect(ProgressBackRect(width, height, f, look.Vertical));
    const int bw = look.BorderWidth;
    PaintFigures(
        canvas, ProgressSeparators(width, height, look.Steps, bw, look.Vertical, look.ColorBorder));
    if (bw >= 1) {
        // A clear brush makes Rectangle draw only the outline, over the separators.
        canvas.Brush.Style = TCanvas::bsClear;
        canvas.Pen = {look.ColorBorder, bw};
        canvas.Rectangle(ProgressBorderRect(width, height, bw));
    }
    // The text is drawn on a clear brush so the gradient and background show between the letters.
    canvas.Brush.Style = TCanvas::bsClear;
    canvas.Font = look.Font;
    const QString text = ProgressText(look, height);
    const QPoint at = ProgressTextOrigin(width, height, bw, look.Alignment, canvas.TextWidth(text),
                                         canvas.TextHeight(text));
    canvas.TextOut(at.x(), at.y(), text);
}

// The bar paints every pixel itself, so Qt need not clear the background first; it starts at
// 150×22.
TZeph_progressbar::TZeph_progressbar(QWidget* parent) : TZeph_Custom_PaintBox(parent) {
    Version = QStringLiteral("1.0");
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(150, 22);
}

// Cut to Max and then to Min, which holds both because Min ≤ Max is kept; it repaints even when
// the value is unchanged.
void TZeph_progressbar::SetPosition(double value) {
    if (value > FLook.Max) value = FLook.Max;
    if (value < FLook.Min) value = FLook.Min;
    FLook.Position = value;
    update();
}

// A maximum below Min drags Min down with it: Min 10, Max 100 and SetMax(5) leave Min 5, Max 5 and
// Position 5.
void TZeph_progressbar::SetMax(double value) {
    if (value == FLook.Max) return;
    FLook.Max = value;
    if (value < FLook.Min) FLook.Min = FLook.Max;
    if (FLook.Position > FLook.Max) FLook.Position = FLook.Max;
    update();
}

// A minimum above Max drags Max up with it, and the position is raised to the new minimum.
void TZeph_progressbar::SetMin(double value) {
    if (value == FLook.Min) return;
    FLook.Min = value;
    if (value > FLook.Max) FLook.Max = FLook.Min;
    if (FLook.Position < FLook.Min) FLook.Position = FLook.Min;
    update();
}

void TZeph_progressbar::SetAlignment(TAlignment value) {
    FLook.Alignment = value;
    update();
}

void TZeph_progressbar::SetCaption(const QString& value) {
    FLook.Caption = value;
    update();
}

void TZeph_progressbar::paintEvent(QPaintEvent*) {
    // A negative border width from SetBorderWidth is stored back as 0 before any of the helpers
    // see it.
    if (FLook.BorderWidth < 0) FLook.BorderWidth = 0;
    PaintOffscreen([this](TCanvas& canvas) { PaintProgressBar(canvas, FLook, width(), height()); });
}

// Every part's geometry comes from width and height, so a resize needs a full repaint.
void TZeph_progressbar::resizeEvent(QResizeEvent* event) {
    TZeph_Custom_PaintBox::resizeEvent(event);
    update();
}
