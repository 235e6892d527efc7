#include "path2d/projection.hpp"

#include <cmath>
#include <vector>

#include "util/interrupt.hpp"

namespace wayform {
namespace {

// The quantities that place a query point relative to the segment a -> b. The projection and
// the arc length both take them from here, so both see the same rounding.
struct SegmentFrame {
    double dx;
    double dy;
    double length_squared;
    double dot;  // (query - a) . (b - a)
};

SegmentFrame segment_frame(Point a, Point b, Point query) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    return {dx, dy, dx * dx + dy * dy, (query.x - a.x) * dx + (query.y - a.y) * dy};
}

// The exact candidate test of one segment, run only for segments that pass the screen below.
// A candidate needs finite coordinates on both ends and a finite query point, so its distance
// is never NaN and the ordinary order of doubles is the total order here.
void consider_segment(Point a, const SegmentFrame& s, Point query, std::size_t k,
                      std::optional<PathProjection>& best) {
    const double u = s.dot / s.length_squared;
    if (!(u >= 0.0 && u < 1.0)) {
        return;
    }
    const Point foot{a.x + s.dx * u, a.y + s.dy * u};
    const double ex = foot.x - query.x;
    const double ey = foot.y - query.y;
    const double distance = std::sqrt(ex * ex + ey * ey);
    // Strictly smaller only: among equal distances the lowest segment keeps the win.
    if (!best || distance < best->distance) {
        best = PathProjection{k, foot, u, distance};
    }
}

// One pass over the segments. Division rounds monotonically, so u = dot / L² can only land in
// [0, 1) (-0 included) when -L² < dot < L², that is |dot| < L² (for L² = inf any finite dot
// passes; NaN passes nothing); the division, the foot and the root are spent on those segments
// alone. The screen is one comparison and thus one well-predicted branch: written as two, it
// would mispredict on every other segment.
std::optional<PathProjection> nearest_foot(const std::vector<Point>& p, Point query) {
    std::optional<PathProjection> best;
    for_each_block(p.size() - 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            const SegmentFrame s = segment_frame(p[k], p[k + 1], query);
            if (std::abs(s.dot) < s.length_squared) [[unlikely]] {
                consider_segment(p[k], s, query, k, best);
            }
        }
    });
    return best;
}

}  // namespace

bool within_epsilon(Point a, Point b, double epsilon) {
    return std::abs(a.x - b.x) <= epsilon && std::abs(a.y - b.y) <= epsilon;
}

std::optional<PathProjection> nearest_projection(const Path2D& path, Point query, double epsilon) {
    const std::vector<Point>& p = path.points();
    if (p.empty()) {
        return std::nullopt;
    }
    // The first point is tested first: on a closed path a point near both ends gets index 0.
    if (within_epsilon(query, p.front(), epsilon)) {
        return PathProjection{0, p.front(), 0.0, 0.0};
    }
    if (within_epsilon(query, p.back(), epsilon)) {
        return PathProjection{p.size() - 1, p.back(), 0.0, 0.0};
    }
    return nearest_foot(p, query);
}

std::optional<double> path_length_from_point(const Path2D& path, Point query, double epsilon) {
    const std::optional<PathProjection> projection = nearest_projection(path, query, epsilon);
    if (!projection) {
        return std::nullopt;
    }
    const std::size_t k = projection->index;
    const std::vector<double>& s = path.path_length_per_point();
    if (k + 1 >= path.size()) {
        return s[k];
    }
    // Recomputed from the query point, not from the foot: after a snap to the first point this
    // is the signed position along the first segment. A zero-length segment there has no
    // direction to measure along, and the snapped point is the path's start.
    const SegmentFrame frame = segment_frame(path.points()[k], path.points()[k + 1], query);
    if (frame.length_squared == 0.0) {
        return s[k];
    }
    return s[k] + std::sqrt(frame.length_squared) * (frame.dot / frame.length_squared);
}

}  // namespace wayform
