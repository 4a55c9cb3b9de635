#pragma once
// Small numeric helpers of the component library.

// Truncation toward zero, plus 1 when the fraction is above 0 (2.1 -> 3, -2.5 -> -2). Clamped to
// the 32-bit range.
int Ceil(double value);
