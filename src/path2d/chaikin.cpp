#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "path2d/path_smoothing.hpp"
#include "util/memory.hpp"

namespace wayform {
namespace {

// While the result is made, the result list, the scratch list of the pass before it (half as
// long) and the result's x and y lists take two and a half points' worth of memory per point.
constexpr std::size_t kBytesPerResultPoint = sizeof(Point) * 5 / 2;

// N·2^k without overflow, or nothing when that many points cannot be held in memory.
std::optional<std::size_t> chaikin_point_count(std::size_t n, std::uint64_t passes) {
    const std::size_t largest = physical_memory_bytes() / kBytesPerResultPoint;
    std::size_t count = n;
    // n >= 2, so the count outgrows the limit within a few dozen passes whatever k is.
    for (std::uint64_t pass = 0; pass < passes; ++pass) {
        if (count > largest / 2) {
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

// One pass into `out` (cleared first, capacity already reserved): the input's first point, the
// quarter and three-quarter points of every segment of `current`, the input's last point.
void cut_corners(std::span<const Point> current, const Point& first, const Point& last,
                 std::vector<Point>& out) {
    out.clear();
    out.push_back(first);
    for (std::size_t j = 0; j + 1 < current.size(); ++j) {
        out.push_back(at_quarter(current[j], current[j + 1]));
        out.push_back(at_quarter(current[j + 1], current[j]));
    }
    out.push_back(last);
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
    // The passes alternate between the two lists so that the last one writes the result; the
    // first reads the input directly.
    std::vector<Point> result;
    std::vector<Point> scratch;
    reserve_for_pass(result, *count);
    if (num_iterations >= 2) {
        reserve_for_pass(scratch, *count / 2);
    }
    std::span<const Point> current = input;
    for (std::uint64_t pass = 1; pass <= num_iterations; ++pass) {
        std::vector<Point>& out = (num_iterations - pass) % 2 == 0 ? result : scratch;
        cut_corners(current, input.front(), input.back(), out);
        current = out;
    }
    if (num_iterations == 0) {
        result.assign(input.begin(), input.end());
    }
    return Path2D::from_points(std::move(result));
}

}  // namespace wayform
