#include "path2d/path_error_detection.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <utility>

namespace wayform {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// Direction of the step from `from` to `to`, in [-pi, pi].
double step_direction(const Point& from, const Point& to) {
    return std::atan2(to.y - from.y, to.x - from.x);
}

// The change between two step directions folded into [0, pi]; NaN stays NaN.
double turn_angle(double direction_in, double direction_out) {
    const double d = std::fabs(direction_out - direction_in);
    return d > kPi ? std::fabs(kTwoPi - d) : d;
}

// A turn equal to `sus_angle` counts; NaN compares false and never does.
bool is_suspicious(double turn, double sus_angle) { return turn >= sus_angle; }

std::vector<std::uint64_t> suspicious_points(std::span<const Point> p, double sus_angle) {
    std::vector<std::uint64_t> indices;
    if (p.size() < 3) {
        return indices;
    }
    // Each step's direction is the outgoing one of a point and the incoming one of the next.
    double direction_in = step_direction(p[0], p[1]);
    for (std::size_t j = 1; j + 1 < p.size(); ++j) {
        const double direction_out = step_direction(p[j], p[j + 1]);
        if (is_suspicious(turn_angle(direction_in, direction_out), sus_angle)) {
            indices.push_back(j);
        }
        direction_in = direction_out;
    }
    return indices;
}

// Removes the entries at `indices` (increasing, each below the list's size) in one pass; the
// entries between them move down in blocks.
template <typename T>
void remove_entries(std::vector<T>& list, std::span<const std::uint64_t> indices) {
    auto kept_end = list.begin() + static_cast<std::ptrdiff_t>(indices.front());
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const std::size_t block_begin = indices[i] + 1;
        const std::size_t block_end = i + 1 < indices.size() ? indices[i + 1] : list.size();
        kept_end = std::move(list.begin() + static_cast<std::ptrdiff_t>(block_begin),
                             list.begin() + static_cast<std::ptrdiff_t>(block_end), kept_end);
    }
    list.erase(kept_end, list.end());
}

}  // namespace

std::vector<std::uint64_t> detect_corrupted_point_order(const Path2D& path, double sus_angle) {
    return suspicious_points(path.points(), sus_angle);
}

Path2D repair_corrupted_point_order(const Path2D& path, double sus_angle) {
    std::vector<Point> points = path.points();
    // x and y may be longer than the point list (a record made from coordinate lists of
    // different length); every removed index is a point index and so lies inside both, and the
    // entries beyond the points move down with the rest.
    std::vector<double> x = path.x();
    std::vector<double> y = path.y();
    std::vector<std::vector<double>> series = path.all_associated_values();
    for (std::vector<std::uint64_t> indices = suspicious_points(points, sus_angle);
         !indices.empty(); indices = suspicious_points(points, sus_angle)) {
        remove_entries(points, indices);
        remove_entries(x, indices);
        remove_entries(y, indices);
        for (std::vector<double>& values : series) {
            remove_entries(values, indices);
        }
    }
    return Path2D::from_lists(std::move(points), std::move(x), std::move(y), std::move(series));
}

}  // namespace wayform
