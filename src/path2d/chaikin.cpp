#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "path2d/path_smoothing.hpp"
#include "path2d/streaming_kernels.hpp"
#include "util/append.hpp"
#include "util/interrupt.hpp"
#include "util/memory.hpp"

namespace wayform {
namespace {

// The result's point list and its x and y lists, once they are read, take two points' worth of
// memory per point.
constexpr std::size_t kBytesPerResultPoint = 2 * sizeof(Point);

// N·2^k without overflow, or nothing when that many points cannot be held in memory.
std::optional<std::size_t> chaikin_point_count(std::size_t n, std::uint64_t passes) {
    std::size_t count = n;
    // n >= 2, so the count outgrows memory within a few dozen passes whatever k is.
    for (std::uint64_t pass = 0; pass < passes; ++pass) {
        if (!fits_in_memory(count, 2 * kBytesPerResultPoint)) {
            return std::nullopt;
        }
        count *= 2;
    }
    return count;
}

// Segments per block of the kernel: both points of a segment go to one block.
constexpr std::size_t kSegmentsPerBlock = kAppendBlockBytes / (2 * sizeof(Point));

// Appends the quarter and three-quarter points of every segment of `p` to `out`, which has
// room for them (so `p` may view the front of `out` itself: nothing is reallocated).
void append_corner_cuts(std::span<const Point> p, std::vector<Point>& out) {
    // Blocks hold an even number of entries, so each starts at a segment's first point.
    static_assert(kAppendBlockBytes / sizeof(Point) % 2 == 0);
    append_in_blocks(out, 2 * (p.size() - 1),
                     [&](std::size_t begin, std::size_t end, Point* block) {
                         streaming_kernels().cut_corners(&p[begin / 2], (end - begin) / 2, block);
                     });
}

// Writes the points of segments j < `segments` of `p` to p[2j + 1] and p[2j + 2], block by
// block from the top down. Every entry written (from 2j + 1 up) lies above the entries j and
// below that the blocks still to come read. A block whose entries written all lie above those
// it reads (first + 1 .. last, the upper blocks) is written in place; a lower one is read into
// the buffer first, so each segment is read before anything overwrites it.
void rewrite_corner_cuts_downward(std::vector<Point>& p, std::size_t segments) {
    Point block[2 * kSegmentsPerBlock];
    for (std::size_t last = segments; last > 0;) {
        const std::size_t first = last - std::min(last, kSegmentsPerBlock);
        Point* target = &p[2 * first + 1];
        if (2 * first + 1 > last) {
            streaming_kernels().cut_corners(&p[first], last - first, target);
        } else {
            streaming_kernels().cut_corners(&p[first], last - first, block);
            std::copy(block, block + 2 * (last - first), target);
        }
        poll_interrupt(last - first);
        last = first;
    }
}

// The first pass, appended to the empty `out`: the input's first point, the quarter and
// three-quarter points of every segment of `input`, the input's last point.
void cut_corners(std::span<const Point> input, std::vector<Point>& out) {
    out.push_back(input.front());
    append_corner_cuts(input, out);
    out.push_back(input.back());
}

// A later pass over the list `p` of even length m = 2h, in place; its first entry is the input's
// first point, and the new list keeps it. The new upper half (entries 2h to 4h-1: the second
// point of segment h - 1, the points of the segments from h on, the last point) is appended
// first, reading only the entries below m. The new lower half is then rewritten from the top
// down. No second list, and nothing allocated.
void cut_corners_in_place(std::vector<Point>& p, const Point& last) {
    const std::size_t m = p.size();
    const std::size_t h = m / 2;
    Point second_of_middle[2];
    streaming_kernels().cut_corners(&p[h - 1], 1, second_of_middle);
    p.push_back(second_of_middle[1]);
    append_corner_cuts(std::span<const Point>(p.data() + h, m - h), p);
    p.push_back(last);
    rewrite_corner_cuts_downward(p, h);
}

}  // namespace

Result<Path2D> smoothed_path_chaikin(const Path2D& path, std::uint64_t num_iterations) {
    const std::vector<Point>& input = path.points();
    if (input.size() < 2) {
        return Path2D(path);
    }
    const std::optional<std::size_t> count = chaikin_point_count(input.size(), num_iterations);
    if (!count) {
        return Error{ErrorKind::kOutOfMemory,
                     "num_iterations=" + std::to_string(num_iterations) + " on " +
                         std::to_string(input.size()) +
                         " points gives more points than can be held in memory"};
    }
    // One list, reserved for the result: the first pass reads the input, every later pass
    // (over an even number of points) works in place.
    std::vector<Point> result;
    reserve_for_pass(result, *count);
    if (num_iterations == 0) {
        result.assign(input.begin(), input.end());
    } else {
        cut_corners(input, result);
    }
    for (std::uint64_t pass = 2; pass <= num_iterations; ++pass) {
        cut_corners_in_place(result, input.back());
    }
    return Path2D::from_points(std::move(result));
}

}  // namespace wayform
