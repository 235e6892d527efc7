// Whether points lie exactly on one straight line, decided in exact arithmetic: rounding must
// neither make collinear points look bent nor bent points look collinear.
#pragma once

#include <span>

namespace wayform {

// True when at least two of the points (x[i], y[i]) differ and every point lies exactly on the
// line through two distinct ones. False for coincident points, for non-finite coordinates, and
// where the exact products would leave the range of doubles (beyond about 1e150 or below about
// 1e-150 apart), which cannot be decided exactly. x and y have the same length. O(n): a fixed
// number of exact products per point.
bool exactly_collinear(std::span<const double> x, std::span<const double> y);

}  // namespace wayform
