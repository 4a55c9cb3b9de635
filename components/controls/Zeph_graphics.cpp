/*
 * Builds the figures behind the painted controls' gradients and state marks, and the row-by-row
 * window region for rounded corners. GradientFigures starts with a start-colour fill and adds one
 * line or ellipse per step, with colours interpolated per channel by TSteps. PaintGradient draws
 * that list in order through PaintFigures. MarkBoxAt places a mark's box, and MarkFigures turns
 * the box and the state into figures.
 */
#include "components/controls/Zeph_graphics.h"

#include "components/Zeph_globals.h"
#include "platform/numtext.h"

#include <algorithm>
#include <cmath>

void SplitColor(TColor color, uint8_t& r, uint8_t& g, uint8_t& b) {
    const auto c = static_cast<uint32_t>(ColorToRGB(color));
    r = static_cast<uint8_t>(c & 0xFF);
    g = static_cast<uint8_t>((c >> 8) & 0xFF);
    b = static_cast<uint8_t>((c >> 16) & 0xFF);
}

namespace {

// Colour of step i of n from start to end.
class TSteps {
public:
    // Per-channel increments are kept as doubles so that step n lands on the end colour. n must be
    // nonzero, and every caller ensures this with std::max(..., 1). Example: red 0 to 255 over 5
    // steps gives 51 per step, so step 2 has red 102.
    TSteps(TColor start, TColor end, int n) {
        uint8_t r2, g2, b2;
        SplitColor(start, FR, FG, FB);
        SplitColor(end, r2, g2, b2);
        FdR = (double(r2) - FR) / n;
        FdG = (double(g2) - FG) / n;
        FdB = (double(b2) - FB) / n;
    }
    TColor operator()(int i) const {
        const auto ch = [i](uint8_t c, double d) {
            return static_cast<uint32_t>(platform::Round(c + i * d)) & 0xFF;
        };
        // Each channel is rounded, cut to one byte and packed with red in the lowest byte,
        // matching how SplitColor reads it.
        return static_cast<TColor>(ch(FR, FdR) + ch(FG, FdG) * 256 + ch(FB, FdB) * 65536);
    }

private:
    uint8_t FR, FG, FB;
    double FdR, FdG, FdB;
};

} // namespace

std::vector<TFigure> GradientFigures(const TRect& rect, TColor startColor, TColor endColor,
                                     TGradientStyle style) {
    std::vector<TFigure> out;
    // The fill comes first, so the area is covered even where the step loop draws nothing, such as
    // with a zero width.
    out.push_back(TFigure::FillRect(rect, startColor));
    const int w = rect.Width(), h = rect.Height();
    const int L = rect.Left, T = rect.Top, R = rect.Right, B = rect.Bottom;
    const auto vline = [&](int x, TColor c) { out.push_back(TFigure::Line({x, T}, {x, B}, c, 1)); };
    const auto hline = [&](int y, TColor c) { out.push_back(TFigure::Line({L, y}, {R, y}, c, 1)); };
    switch (style) {
    case gsHorizontal: {
        // There is one column per step and n equals the width, so the last column gets step w - 1,
        // one step short of the end colour. For red 0 to 200 over 4 columns, the columns get 0,
        // 50, 100 and 150.
        const TSteps step(startColor, endColor, std::max(w, 1));
        out.reserve(1 + std::max(w, 0));
        for (int i = 0; i < w; ++i) vline(L + i, step(i));
        break;
    }
    case gsVertical: {
        const TSteps step(startColor, endColor, std::max(h, 1));
        out.reserve(1 + std::max(h, 0));
        for (int i = 0; i < h; ++i) hline(T + i, step(i));
        break;
    }
    case gsEllipse: {
        const int n = std::max(std::min(w, h), 1);
        const TSteps step(startColor, endColor, n);
        // Each ellipse moves in by xs on the left and right and by ys at the top and bottom per
        // step. Because i runs to n, the last ellipse reaches the centre in the end colour.
        // Example: 100 by 50 gives n = 50, xs = 1 and ys = 0.5.
        const double xs = double(w) / n / 2, ys = double(h) / n / 2;
        out.reserve(2 + n);
        for (int i = 0; i <= n; ++i) {
            const int xo = static_cast<int>(platform::Round(i * xs));
            const int yo = static_cast<int>(platform::Round(i * ys));
            const TColor c = step(i);
            out.push_back(TFigure::Ellipse({L + xo, T + yo, R - xo, B - yo}, c, c));
        }
        break;
    }
    case gsHorCenter: {
        // Lines come in pairs from both edges inward over half the width, rounded up, so the two
        // halves meet in the middle in the end colour.
        const int n = std::max(Ceil(w / 2.0), 1);
        const TSteps step(startColor, endColor, n);
        out.reserve(3 + 2 * n);
        for (int i = 0; i <= n; ++i) {
            vline(L + i, step(i));
            vline(R - i, step(i));
        }
        break;
    }
    case gsVerCenter: {
        const int n = std::max(Ceil(h / 2.0), 1);
        const TSteps step(startColor, endColor, n);
        out.reserve(3 + 2 * n);
        for (int i = 0; i <= n; ++i) {
            hline(T + i, step(i));
            hline(B - i, step(i));
        }
        break;
    }
    }
    return out;
}

void PaintFigures(TCanvas& canvas, const std::vector<TFigure>& figures) {
    for (const TFigure& f : figures) canvas.DrawFigure(f);
}

void PaintGradient(TCanvas& canvas, const TRect& rect, TColor startColor, TColor endColor,
                   TGradientStyle style) {
    PaintFigures(canvas, GradientFigures(rect, startColor, endColor, style));
    // Only the brush style is reset; the pen and the brush colour stay as the last figure left
    // them.
    canvas.Brush.Style = TCanvas::bsSolid;
}

QRegion RoundedRegion(bool elliptic, int width, int height, int radius) {
    if (!elliptic || radius < 2) return QRegion(0, 0, std::max(width, 0), std::max(height, 0));
    const int W = std::max(width + 1, 0), H = std::max(height + 1, 0);
    const double rx = std::min(radius, W) / 2.0, ry = std::min(radius, H) / 2.0;
    QRegion region;
    int runStart = 0, runInset = -1;
    const auto flush = [&](int y) {
        if (runInset >= 0 && W - 2 * runInset > 0)
            region += QRect(runInset, runStart, W - 2 * runInset, y - runStart);
    };
    for (int y = 0; y < H; ++y) {
        // Distance of the row's centre into the corner ellipse, from its middle.
        const double cy = y + 0.5;
        double dy = 0;
        if (cy < ry)
            dy = ry - cy;
        else if (cy > H - ry)
            dy = cy - (H - ry);
        const double k = ry > 0 ? std::min(dy / ry, 1.0) : 0;
        // The inset from each side is rx(1 - sqrt(1 - k²)). For radius 10 (rx = ry = 5), the first
        // row has cy = 0.5, dy = 4.5, k = 0.9 and inset lround(2.82) = 3. Middle rows have dy = 0
        // and inset 0.
        const int inset = static_cast<int>(std::lround(rx - rx * std::sqrt(1 - k * k)));
        // Consecutive rows with the same inset merge into one rectangle. runInset starts at -1 so
        // the first row opens a run, and flush skips that start as well as any run with no width
        // left.
        if (inset != runInset) {
            flush(y);
            runStart = y;
            runInset = inset;
        }
    }
    flush(H);
    return region;
}

TMarkBox MarkBoxAt(int width, int height, int markHeight, bool atRight, int inset) {
    // a is half the mark height, and the box is 2a high around the middle row. Example: width 100,
    // height 20, mark 10, at right, inset 2 give Y 5 to 15, X 83 to 93 and T 3.
    const int a = markHeight / 2, m = height / 2;
    TMarkBox box;
    box.Y1 = m - a;
    box.Y2 = m + a;
    box.T = markHeight / 3;
    box.X1 = atRight ? width - 3 * a - inset : inset + a;
    box.X2 = atRight ? width - a - inset : inset + 3 * a;
    return box;
}

std::vector<TFigure> MarkFigures(TLedStyle style, const TMarkBox& m, bool on, TColor colorOn,
                                 TColor colorOff) {
    const TColor brush = on ? colorOn : colorOff;
    const int x1 = m.X1, y1 = m.Y1, x2 = m.X2, y2 = m.Y2, t = m.T;
    const auto outline = [&](TColor pen, int width) {
        return TFigure::Path({{x1, y1}, {x1, y2}, {x2, y2}, {x2, y1}, {x1, y1}}, pen, width);
    };
    switch (style) {
    case lsSquare:
        return {TFigure::FillRect({x1, y1, x2, y2}, brush)};
    case lsEllipse:
        return {TFigure::EllipseCurrentPen({x1, y1, x2, y2}, brush)};
    case lsBox:
        return {outline(brush, 2)};
    case lsCheck:
        // A checked mark is an outline moved in by t, drawn in the off colour, plus a tick in the
        // on colour. An unchecked mark is only the outline in the off colour.
        if (!on) return {outline(brush, 1)};
        return {TFigure::Path(
                    {{x1 + t, y1 + t}, {x1 + t, y2}, {x2, y2}, {x2, y1 + t}, {x1 + t, y1 + t}},
                    colorOff, 1),
                TFigure::Path({{x1, y1}, {x2 - t, y2}, {x2 - t, y1}}, colorOn, 2)};
    case lsCheckBox:
        if (!on) return {outline(brush, 1)};
        return {outline(colorOff, 1), TFigure::Line({x1, y1}, {x2, y2}, colorOn, 2),
                TFigure::Line({x1, y2}, {x2, y1}, colorOn, 2)};
    case lsCross:
        return {TFigure::Line({x1, y1}, {x2, y2}, brush, 2),
                TFigure::Line({x1, y2}, {x2, y1}, brush, 2)};
    }
    return {};
}
