// Cutting the part of a path between two free points out of it.
#pragma once

#include <optional>

#include "path2d/path2d.hpp"

namespace wayform {

// The path from the projection of `start` to the projection of `end` (see nearest_projection),
// with every associated series cut alike and linearly interpolated at inserted points. An absent
// start or end stands for the path's own first or last point. Nothing for an empty path, a point
// that does not project, or a start after the end. O(n) for the two projections, plus the
// points and series entries copied.
std::optional<Path2D> sub_path(const Path2D& path, std::optional<Point> start,
                               std::optional<Point> end, double epsilon);

}  // namespace wayform
