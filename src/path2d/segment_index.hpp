// A hierarchy of bounding boxes over a path's segments, so that locating a point visits only the
// segments near it.
//
// Segments are grouped in path order: a leaf box covers kSegmentsPerLeaf consecutive segments,
// a box of the next level up covers kChildrenPerNode consecutive boxes of the level below, up to
// one root. A path is a continuous curve, so consecutive segments lie close together and path
// order already groups them in space: the build is one pass over the points with no sorting, and
// a leaf names its segments by position, so no segment numbers are stored. The levels lie in one
// list, leaves first and the root last: 32 bytes per leaf plus the levels above, about
// 32 / kSegmentsPerLeaf * 8 / 7 bytes per segment.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "path2d/path2d.hpp"

namespace wayform {

inline constexpr std::size_t kSegmentsPerLeaf = 16;
inline constexpr std::size_t kChildrenPerNode = 8;

// Where each level of the index lies in its box list, for a path of `segment_count` >= 1
// segments. Level 0 holds the leaves, the last level the root alone.
class SegmentIndexLevels {
public:
    explicit SegmentIndexLevels(std::size_t segment_count);

    std::size_t depth() const { return depth_; }
    std::size_t root_level() const { return depth_ - 1; }
    std::size_t offset(std::size_t level) const { return offset_[level]; }
    std::size_t count(std::size_t level) const { return count_[level]; }
    std::size_t total() const { return offset_[depth_ - 1] + 1; }

    // A leaf covers 2^4 segments and a node 2^3 boxes, so 2^64 segments need 21 levels.
    static constexpr std::size_t kMaxDepth = 24;

private:
    std::size_t depth_ = 0;
    std::array<std::size_t, kMaxDepth> offset_{};
    std::array<std::size_t, kMaxDepth> count_{};
};

// The boxes of the index over the segments of `points` (at least two points), laid out as
// SegmentIndexLevels describes. Linear in the number of points; polls for interruption.
//
// A leaf box holds every finite point of its segments, widened outward a little (see the
// definition for the bound). Points with a NaN or infinite coordinate are left out: a segment
// with such an end point is never a candidate of the projection, since its u = dot / L² is NaN.
// A leaf without any finite point has an empty box (low above high), which no query is near.
std::vector<SegmentBox> build_segment_index(std::span<const Point> points);

// The squared distance from `query` to `box`, 0 inside it, rounded exactly as a candidate's
// squared distance is: each gap, then the squares, then their sum, one rounding each. Rounding
// is monotone, so a point inside the box is never nearer than this by the same formula.
inline double squared_gap(const SegmentBox& box, Point query) {
    const double gx = std::max(std::max(box.low.x - query.x, query.x - box.high.x), 0.0);
    const double gy = std::max(std::max(box.low.y - query.y, query.y - box.high.y), 0.0);
    return gx * gx + gy * gy;
}

}  // namespace wayform
