#pragma once
// How well one colour stands out from another, for the tests that read the windows' pixels.

#include <QColor>
#include <algorithm>
#include <cmath>

namespace vyrwin {

// Contrast of two colours as readability guides measure it: 1 (none) to 21 (black on white).
inline double Contrast(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace vyrwin
