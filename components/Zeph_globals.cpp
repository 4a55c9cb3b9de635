/*
 * Rounds toward positive infinity into an int.
 */
#include "components/Zeph_globals.h"

#include <cmath>
#include <limits>

int Ceil(double value) {
    if (std::isnan(value)) return 0;
    const double t = std::trunc(value);
    double r = t + (value - t > 0 ? 1 : 0);
    // Clamping the double before the cast keeps values such as 1e12 out of range.
    if (r >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (r <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(r);
}
