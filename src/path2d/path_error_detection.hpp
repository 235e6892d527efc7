// Checks of the point order: inner points at which the travel direction turns back sharply, as
// points recorded out of order do, and a copy of the path without them.
#pragma once

#include <cstdint>
#include <vector>

#include "path2d/path2d.hpp"

namespace wayform {

// Indices, increasing, of the inner points at which the path turns by at least `sus_angle`
// radians: the absolute difference of the atan2 directions of the steps into and out of the
// point, folded into [0, pi]. A zero-length step has the direction atan2 gives its signed zero
// differences; a NaN turn angle never counts; the first and last points never count. O(n), two
// atan2 calls per inner point at most.
std::vector<std::uint64_t> detect_corrupted_point_order(const Path2D& path, double sus_angle);

// A copy of the path with empty caches from which the suspicious points of
// detect_corrupted_point_order are removed, all of one detection together, until a detection
// finds none. Entry k of each removed point k goes from the points, the x and y lists and every
// associated series. O(n) per removal round.
Path2D repair_corrupted_point_order(const Path2D& path, double sus_angle);

}  // namespace wayform
