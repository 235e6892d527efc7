#include "path2d/projection.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "path2d/segment_index.hpp"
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

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// From this many segments on, a query searches the segment index instead of scanning: a search
// visits a few leaves where the scan visits every segment. Measured on random walks, the two
// break even at about 64 segments and the search is 20 % faster at 128, 2x at 512 and 5x at
// 1024; below 128 the record is spared the index for little or no loss.
constexpr std::size_t kIndexedSegments = 128;

// The exact candidate test of one segment, run only for segments that pass the screen below.
// A candidate needs finite coordinates on both ends and a finite query point, so its distance
// is never NaN and the ordinary order of doubles is the total order here.
//
// The best is the least (distance, segment) pair. The scan meets segments in order, where this
// is the rule "a later segment wins only when strictly nearer"; the index search meets them out
// of order and gets the same winner from the same rule.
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
    if (!best || distance < best->distance || (distance == best->distance && k < best->index)) {
        best = PathProjection{k, foot, u, distance};
    }
}

// Segments first .. last - 1 in order. Division rounds monotonically, so u = dot / L² can only
// land in [0, 1) (-0 included) when -L² < dot < L², that is |dot| < L² (for L² = inf any finite
// dot passes; NaN passes nothing); the division, the foot and the root are spent on those
// segments alone. The screen is one comparison and thus one well-predicted branch: written as
// two, it would mispredict on every other segment.
void scan_segments(const std::vector<Point>& p, Point query, std::size_t first, std::size_t last,
                   std::optional<PathProjection>& best) {
    for (std::size_t k = first; k < last; ++k) {
        const SegmentFrame s = segment_frame(p[k], p[k + 1], query);
        if (std::abs(s.dot) < s.length_squared) [[unlikely]] {
            consider_segment(p[k], s, query, k, best);
        }
    }
}

std::optional<PathProjection> scan_all_segments(const std::vector<Point>& p, Point query) {
    std::optional<PathProjection> best;
    for_each_block(p.size() - 1, [&](std::size_t first, std::size_t last) {
        scan_segments(p, query, first, last, best);
    });
    return best;
}

// The largest s whose rounded root is at most `distance`; +inf for +inf. The rounded root is
// monotone and nearly halves relative steps, so a few steps from fl(distance²) reach it.
double largest_square_with_root_at_most(double distance) {
    if (std::isinf(distance)) {
        return distance;
    }
    double s = distance * distance;
    while (std::sqrt(s) > distance) {
        s = std::nextafter(s, 0.0);
    }
    for (double next = std::nextafter(s, kInfinity); std::sqrt(next) <= distance;
         next = std::nextafter(s, kInfinity)) {
        s = next;
    }
    return s;
}

// Asks for the cache lines of [begin, end) to be loaded.
template <typename T>
void prefetch(const T* begin, const T* end) {
    constexpr std::uintptr_t kLine = 64;
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end);
    for (std::uintptr_t line = reinterpret_cast<std::uintptr_t>(begin) & ~(kLine - 1); line < last;
         line += kLine) {
        __builtin_prefetch(reinterpret_cast<const void*>(line));
    }
}

// A box of the index still to be searched: its level, its position there and its squared gap
// from the query point.
struct PendingBox {
    double squared_gap;
    std::size_t level;
    std::size_t node;
};

// A query that has met no candidate after an eighth of the leaves (and at least 32) most likely
// lies off the perpendicular strips of every segment (outside the path's extent, or in the
// outer wedge of a corner): nothing is pruned until a candidate turns up, perhaps never, and the
// search would visit every leaf at about twice the scan's cost per segment. The scan is then the
// faster way through all segments, and it gives the same answer by definition. Queries near a
// dense path may meet a few dozen leaves before their first candidate, hence the generous share.
std::size_t leaves_before_scan(std::size_t leaf_count) {
    return std::max<std::size_t>(32, leaf_count / 8);
}

// The pending boxes, searched depth first with the nearest child first. A box is dropped,
// unsearched, only when no segment in it can win or tie:
//
// - Every candidate foot of a segment lies in its leaf's box (the box is widened to hold the
//   feet as computed, see build_segment_index), and every box lies in its parent's.
// - The gap from the query point to a box is computed with the same operations as a foot's
//   distance: per coordinate a difference, then two squares, their sum and the root, each
//   rounded once (contraction into fused multiply-adds is off for the whole build). A foot in
//   the box is at least as far from the query point as the box edge in each coordinate, and
//   every rounding is monotone, so each step keeps the foot's value at or above the box's: the
//   computed distance of any candidate in a box is at least the rounded root of its squared gap.
// - A box is dropped when its squared gap exceeds the largest square whose rounded root is at
//   most the best distance found so far, that is, when the rounded root of the gap is strictly
//   above the best distance. Every candidate in it is then strictly farther than the best, which
//   only decreases: it could neither win nor tie. All other segments are tested exactly.
//
// Hence the result is the least (distance, segment) pair over all candidates, as the scan finds.
class IndexSearch {
public:
    IndexSearch(const std::vector<Point>& points, const std::vector<SegmentBox>& boxes, Point query)
        : points_(points),
          boxes_(boxes),
          query_(query),
          segments_(points.size() - 1),
          levels_(segments_) {}

    std::optional<PathProjection> run() {
        push(PendingBox{0.0, levels_.root_level(), 0});
        while (top_ > 0) {
            const PendingBox box = stack_[--top_];
            if (box.squared_gap > square_limit_) {
                continue;
            }
            if (box.level == 0) {
                scan_leaf(box.node);
                if (!best_ && ++leaves_without_candidate_ == leaves_before_scan(levels_.count(0))) {
                    return scan_all_segments(points_, query_);
                }
            } else {
                push_children(box);
            }
        }
        return best_;
    }

private:
    void push(PendingBox box) { stack_[top_++] = box; }

    void scan_leaf(std::size_t leaf) {
        const std::size_t first = leaf * kSegmentsPerLeaf;
        const std::size_t last = std::min(first + kSegmentsPerLeaf, segments_);
        scan_segments(points_, query_, first, last, best_);
        if (best_ && best_->distance < limit_distance_) {
            limit_distance_ = best_->distance;
            square_limit_ = largest_square_with_root_at_most(limit_distance_);
        }
        unpolled_ += last - first;
        if (unpolled_ >= kInterruptBlock) {
            poll_interrupt(unpolled_);
            unpolled_ = 0;
        }
    }

    // The children that may hold a winner, sorted so that the nearest is popped first (among
    // equal gaps the lowest position).
    void push_children(const PendingBox& parent) {
        const std::size_t level = parent.level - 1;
        const std::size_t first = parent.node * kChildrenPerNode;
        const std::size_t count = std::min(kChildrenPerNode, levels_.count(level) - first);
        const SegmentBox* child = boxes_.data() + levels_.offset(level) + first;
        PendingBox* sorted = stack_.data() + top_;
        std::size_t n = 0;
        for (std::size_t c = 0; c < count; ++c) {
            const PendingBox box{squared_gap(child[c], query_), level, first + c};
            if (box.squared_gap > square_limit_) {
                continue;
            }
            std::size_t j = n++;
            for (; j > 0 && sorted[j - 1].squared_gap <= box.squared_gap; --j) {
                sorted[j] = sorted[j - 1];
            }
            sorted[j] = box;
        }
        top_ += n;
        for (std::size_t i = 0; i < n; ++i) {
            prefetch_contents(sorted[i]);
        }
    }

    // Starts loading what searching `box` reads: its children's boxes or its leaf's points.
    // Boxes are met in space, not in memory order, so otherwise every leaf costs a cache miss
    // in turn; asked for together, the loads overlap.
    void prefetch_contents(const PendingBox& box) const {
        if (box.level == 0) {
            const std::size_t first = box.node * kSegmentsPerLeaf;
            const std::size_t last = std::min(first + kSegmentsPerLeaf, segments_);
            prefetch(points_.data() + first, points_.data() + last + 1);
        } else {
            const std::size_t first = box.node * kChildrenPerNode;
            const std::size_t count =
                std::min(kChildrenPerNode, levels_.count(box.level - 1) - first);
            const SegmentBox* child = boxes_.data() + levels_.offset(box.level - 1) + first;
            prefetch(child, child + count);
        }
    }

    const std::vector<Point>& points_;
    const std::vector<SegmentBox>& boxes_;
    const Point query_;
    const std::size_t segments_;
    const SegmentIndexLevels levels_;
    std::optional<PathProjection> best_;
    double limit_distance_ = kInfinity;
    double square_limit_ = kInfinity;  // boxes whose squared gap exceeds it cannot win
    std::size_t leaves_without_candidate_ = 0;
    std::size_t unpolled_ = 0;
    // Each level adds at most kChildrenPerNode - 1 boxes to the stack on the way down.
    std::size_t top_ = 0;
    std::array<PendingBox, SegmentIndexLevels::kMaxDepth * kChildrenPerNode> stack_;
};

bool is_finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The nearest foot over all segments. A query point with a NaN or infinite coordinate has no
// candidate: its dot with any segment is NaN or infinite (or the segment's own non-finite
// coordinates make it NaN), so u is NaN or infinite; such a query is answered at once.
std::optional<PathProjection> nearest_foot(const Path2D& path, Point query) {
    if (!is_finite(query)) {
        return std::nullopt;
    }
    if (path.size() - 1 < kIndexedSegments) {
        return scan_all_segments(path.points(), query);
    }
    return IndexSearch(path.points(), path.segment_index(), query).run();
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
    return nearest_foot(path, query);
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
