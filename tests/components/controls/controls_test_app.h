#pragma once
// Helpers of the control tests (the application object comes from the shared widgets test main).

#include "components/controls/Zeph_canvas.h"

#include <QColor>
#include <QImage>

// Pixel colour as a BGR value.
inline TColor Pixel(const QImage& image, int x, int y) {
    return FromQColor(QColor(image.pixel(x, y)));
}
