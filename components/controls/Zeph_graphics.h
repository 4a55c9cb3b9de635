#pragma once
// Drawing helpers shared by the painted controls: the two-colour gradient, the rounded window
// shape and the small state mark (LED of the button, mark of the check box). Each is a pure
// function that returns figures or a region, and a painter that puts them on a canvas.

#include "components/controls/Zeph_canvas.h"

#include <QRegion>
#include <cstdint>
#include <vector>

enum TGradientStyle : uint8_t {
    gsHorizontal = 0,
    gsVertical = 1,
    gsEllipse = 2,
    gsHorCenter = 3,
    gsVerCenter = 4,
};

// The colour's red (lowest byte), green and blue bytes; system colours resolved first.
void SplitColor(TColor color, uint8_t& r, uint8_t& g, uint8_t& b);

// What PaintGradient draws, in order: the fill with the start colour, then one line or ellipse per
// step. Lines leave out their end point, as on the canvas.
std::vector<TFigure> GradientFigures(const TRect& rect, TColor startColor, TColor endColor,
                                     TGradientStyle style);
// Fills the rectangle with the gradient. The canvas keeps the pen and brush of the last step.
void PaintGradient(TCanvas& canvas, const TRect& rect, TColor startColor, TColor endColor,
                   TGradientStyle style);

// The window shape of a control: with elliptic a rectangle from (0, 0) to (width + 1,
// height + 1) whose corners are quarters of an ellipse radius wide and high, else the plain
// rectangle (0, 0) - (width, height).
QRegion RoundedRegion(bool elliptic, int width, int height, int radius);

// Styles of the state mark. The button spells them in lower case, the check box in capitals.
enum TLedStyle : uint8_t {
    lsSquare = 0,
    lsEllipse = 1,
    lsBox = 2,
    lsCheck = 3,
    lsCheckBox = 4,
    lsCross = 5,
    LSSquare = lsSquare,
    LSEllipse = lsEllipse,
    LSBox = lsBox,
    LSCheck = lsCheck,
    LSCheckBox = lsCheckBox,
    LSCross = lsCross,
};

// The mark's box (x1, y1) - (x2, y2) and its inset t.
struct TMarkBox {
    int X1 = 0;
    int Y1 = 0;
    int X2 = 0;
    int Y2 = 0;
    int T = 0;
    bool operator==(const TMarkBox&) const = default;
};

// The box of a mark markHeight high, centred on the control's height, at the left or the right
// end of a control width wide, inset from that end.
TMarkBox MarkBoxAt(int width, int height, int markHeight, bool atRight, int inset);

// The mark in the given state. An ellipse mark is outlined with the canvas's current pen; a
// style outside the list draws nothing.
std::vector<TFigure> MarkFigures(TLedStyle style, const TMarkBox& box, bool on, TColor colorOn,
                                 TColor colorOff);
void PaintFigures(TCanvas& canvas, const std::vector<TFigure>& figures);
