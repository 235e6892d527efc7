#include "path2d/segment_index.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "util/interrupt.hpp"
#include "util/memory.hpp"

namespace wayform {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

std::size_t ceil_div(std::size_t a, std::size_t b) { return a / b + (a % b != 0); }

bool is_finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// How far a computed foot may stray outside the coordinate range [low, high] of its segment's
// ends. With a and b the ends' coordinates and M = max(|a|, |b|), the foot is
// fl(a + fl(fl(b - a) * u)) with 0 <= u < 1. Each rounding is monotone, so fl(fl(b - a) * u) lies
// between 0 and fl(b - a), which differs from b - a by at most 2^-53 * |b - a| <= 2^-52 * M; the
// last addition adds at most 2^-53 * (M + 2^-52 * M). The foot thus lies within 2^-51 * M of
// [low, high] while the numbers are normal, and within a few units of 2^-1074 below that.
// Widening by 2^-48 * M (an exact product) plus the smallest normal number covers both with
// room to spare, also after the widening itself is rounded.
double outward_margin(double low, double high) {
    return std::max(std::abs(low), std::abs(high)) * 0x1p-48 + DBL_MIN;
}

// The box of the finite points first .. last (inclusive), widened by outward_margin.
SegmentBox leaf_box(std::span<const Point> points, std::size_t first, std::size_t last) {
    SegmentBox box{{kInfinity, kInfinity}, {-kInfinity, -kInfinity}};
    for (std::size_t i = first; i <= last; ++i) {
        const Point p = points[i];
        if (is_finite(p)) {
            box.low = {std::min(box.low.x, p.x), std::min(box.low.y, p.y)};
            box.high = {std::max(box.high.x, p.x), std::max(box.high.y, p.y)};
        }
    }
    if (box.low.x <= box.high.x) {
        const double mx = outward_margin(box.low.x, box.high.x);
        const double my = outward_margin(box.low.y, box.high.y);
        box.low = {box.low.x - mx, box.low.y - my};
        box.high = {box.high.x + mx, box.high.y + my};
    }
    return box;
}

SegmentBox enclosing(std::span<const SegmentBox> boxes) {
    SegmentBox box = boxes.front();
    for (const SegmentBox& b : boxes.subspan(1)) {
        box.low = {std::min(box.low.x, b.low.x), std::min(box.low.y, b.low.y)};
        box.high = {std::max(box.high.x, b.high.x), std::max(box.high.y, b.high.y)};
    }
    return box;
}

}  // namespace

SegmentIndexLevels::SegmentIndexLevels(std::size_t segment_count) {
    std::size_t count = ceil_div(segment_count, kSegmentsPerLeaf);
    std::size_t offset = 0;
    for (;;) {
        offset_[depth_] = offset;
        count_[depth_] = count;
        ++depth_;
        if (count == 1) {
            return;
        }
        offset += count;
        count = ceil_div(count, kChildrenPerNode);
    }
}

std::vector<SegmentBox> build_segment_index(std::span<const Point> points) {
    const std::size_t segments = points.size() - 1;
    const SegmentIndexLevels levels(segments);
    std::vector<SegmentBox> boxes;
    reserve_for_pass(boxes, levels.total());
    // Blocks of whole leaves: the interrupt block is a multiple of the leaf size.
    static_assert(kInterruptBlock % kSegmentsPerLeaf == 0);
    for_each_block(segments, [&](std::size_t begin, std::size_t end) {
        for (std::size_t first = begin; first < end; first += kSegmentsPerLeaf) {
            boxes.push_back(leaf_box(points, first, std::min(first + kSegmentsPerLeaf, segments)));
        }
    });
    // The levels above hold a seventh of the boxes: no polling needed. `below` stays valid while
    // boxes are appended, since the list was reserved at its final size.
    for (std::size_t level = 1; level < levels.depth(); ++level) {
        const std::span<const SegmentBox> below(boxes.data() + levels.offset(level - 1),
                                                levels.count(level - 1));
        for (std::size_t node = 0; node < levels.count(level); ++node) {
            const std::size_t first = node * kChildrenPerNode;
            const std::size_t n = std::min(kChildrenPerNode, below.size() - first);
            boxes.push_back(enclosing(below.subspan(first, n)));
        }
    }
    return boxes;
}

}  // namespace wayform
