#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "path2d/path_smoothing.hpp"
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

// Two products, then one addition, per coordinate: the documented evaluation. Addition
// commutes exactly, so the point a quarter of the way back from q is at_quarter(q, p).
double weighted(double near, double far) { return 0.75 * near + 0.25 * far; }

// The point a quarter of the way from `near` to `far`.
Point at_quarter(const Point& near, const Point& far) {
    return {weighted(near.x, far.x), weighted(near.y, far.y)};
}

// The first pass, appended to the empty `out`: the input's first point, the quarter and
// three-quarter points of every segment of `input`, the input's last point.
void cut_corners(std::span<const Point> input, std::vector<Point>& out) {
    out.push_back(input.front());
    for_each_block(input.size() - 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) {
            out.push_back(at_quarter(input[j], input[j + 1]));
            out.push_back(at_quarter(input[j + 1], input[j]));
        }
    });
    out.push_back(input.back());
}

// A later pass over the list `p` of even length m = 2h, in place; its first entry is the input's
// first point, and the new list keeps it. The new upper half (entries 2h to 4h-1) is appended
// first, reading only the entries below m. The new lower half is then rewritten from the top
// down: the points of segment j go to 2j+1 and 2j+2, above the entries j and j+1 they are
// computed from, and every entry written earlier lies higher still, so each segment is read
// before anything overwrites it. No second list, and nothing allocated.
void cut_corners_in_place(std::vector<Point>& p, const Point& last) {
    const std::size_t m = p.size();
    const std::size_t h = m / 2;
    p.push_back(at_quarter(p[h], p[h - 1]));
    for_each_block(m - 1 - h, [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = h + begin; j < h + end; ++j) {
            p.push_back(at_quarter(p[j], p[j + 1]));
            p.push_back(at_quarter(p[j + 1], p[j]));
        }
    });
    p.push_back(last);
    p[2 * h - 1] = at_quarter(p[h - 1], p[h]);
    // Blocks from the top down: j = h - 2, ..., 0.
    for_each_block(h - 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = h - 1 - begin; j-- > h - 1 - end;) {
            const Point near_start = at_quarter(p[j], p[j + 1]);
            const Point near_end = at_quarter(p[j + 1], p[j]);
            p[2 * j + 1] = near_start;
            p[2 * j + 2] = near_end;
        }
    });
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
