// Locating a free point on a path: the perpendicular foot on the nearest segment, or a snap to
// one of the path's end points.
#pragma once

#include <cstddef>
#include <optional>

#include "path2d/path2d.hpp"

namespace wayform {

// Where a query point lands on a path.
struct PathProjection {
    std::size_t index;  // start point of the segment that carries `point`; 0 or n-1 after a snap
    Point point;        // the foot of the perpendicular, or the snapped end point
    double fraction;    // position along the segment, 0 <= fraction < 1; 0 after a snap
    double distance;    // from the query point to `point`; 0 after a snap
};

// Whether a and b differ by at most epsilon in each coordinate (a square, boundary included).
// A NaN coordinate or epsilon, or a negative epsilon, never passes. O(1).
bool within_epsilon(Point a, Point b, double epsilon);

// Snaps to the first, then the last point when within epsilon; otherwise the nearest foot of
// the perpendicular that falls inside a segment (0 <= u < 1, never clamped), the lowest segment
// winning ties. Nothing for an empty path or when no segment has such a foot. On short paths
// one pass over the segments, O(n) per query; on longer ones (kIndexedSegments in projection.cpp)
// a search of the path's segment index (built once, O(n), on first use) that visits the leaves
// near the query, O(log n + segments searched) per query and O(n) at worst, when the query is
// about as far from every segment.
std::optional<PathProjection> nearest_projection(const Path2D& path, Point query, double epsilon);

// Arc length from the first point to the projection of `query`. After a snap to the first
// point it is the signed position of `query` along the first segment; after a snap to the last
// point, the whole length. The cost of nearest_projection, plus the cumulative lengths on
// first use.
std::optional<double> path_length_from_point(const Path2D& path, Point query, double epsilon);

}  // namespace wayform
