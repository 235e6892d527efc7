#include "path2d/path2d.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "util/differences.hpp"

namespace wayform {
namespace {

std::vector<double> compute_path_length_per_point(std::span<const Point> p) {
    std::vector<double> s(p.size());
    double total = 0.0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (i > 0) {
            const double dx = p[i].x - p[i - 1].x;
            const double dy = p[i].y - p[i - 1].y;
            // Plain root of the sum of squares, not hypot: the documented values depend on it.
            total += std::sqrt(dx * dx + dy * dy);
        }
        s[i] = total;
    }
    return s;
}

double heading(const Point& from, const Point& to) {
    return std::atan2(to.y - from.y, to.x - from.x);
}

std::vector<double> compute_orientation(std::span<const Point> p) {
    const std::size_t n = p.size();
    if (n < 2) {
        return std::vector<double>(n, 0.0);
    }
    std::vector<double> theta(n);
    theta[0] = heading(p[0], p[1]);
    // Inside the path the point itself is skipped: the heading runs from its predecessor to
    // its successor.
    for (std::size_t i = 1; i + 1 < n; ++i) {
        theta[i] = heading(p[i - 1], p[i + 1]);
    }
    theta[n - 1] = heading(p[n - 2], p[n - 1]);
    return theta;
}

std::vector<Point> compute_unit_tangent_vector(std::span<const double> x,
                                               std::span<const double> y) {
    const std::vector<double> dx = compute_differences(x);
    const std::vector<double> dy = compute_differences(y);
    std::vector<Point> t(std::min(dx.size(), dy.size()));
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double r = std::sqrt(dx[i] * dx[i] + dy[i] * dy[i]);
        t[i] = Point{dx[i] / r, dy[i] / r};
    }
    return t;
}

std::vector<double> compute_curvature(std::span<const double> x, std::span<const double> y,
                                      std::size_t n) {
    const std::vector<double> dx = compute_differences(x);
    const std::vector<double> dy = compute_differences(y);
    const std::vector<double> ddx = compute_differences(dx);
    const std::vector<double> ddy = compute_differences(dy);
    std::vector<double> kappa(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The general power function, not r * sqrt(r): the two round differently.
        const double speed_cubed = std::pow(dx[i] * dx[i] + dy[i] * dy[i], 1.5);
        kappa[i] = (dx[i] * ddy[i] - dy[i] * ddx[i]) / speed_cubed;
    }
    return kappa;
}

}  // namespace

Path2D Path2D::from_points(std::vector<Point> points) {
    Path2D path;
    path.x_.resize(points.size());
    path.y_.resize(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        path.x_[i] = points[i].x;
        path.y_[i] = points[i].y;
    }
    path.points_ = std::move(points);
    return path;
}

Path2D Path2D::from_coordinates(std::vector<double> x, std::vector<double> y) {
    Path2D path;
    path.points_.resize(std::min(x.size(), y.size()));
    for (std::size_t i = 0; i < path.points_.size(); ++i) {
        path.points_[i] = Point{x[i], y[i]};
    }
    path.x_ = std::move(x);
    path.y_ = std::move(y);
    return path;
}

const std::vector<double>& Path2D::path_length_per_point() const {
    return path_length_per_point_.get([&] { return compute_path_length_per_point(points_); });
}

const std::vector<double>& Path2D::orientation() const {
    return orientation_.get([&] { return compute_orientation(points_); });
}

const std::vector<Point>& Path2D::unit_tangent_vector() const {
    return unit_tangent_vector_.get([&] { return compute_unit_tangent_vector(x_, y_); });
}

const std::vector<double>& Path2D::curvature() const {
    // The curvature has one entry per point; only a record built from coordinate lists of
    // unequal length has more x or y entries than points, and then the shorter list bounds the
    // points, so every difference list is long enough.
    return curvature_.get([&] { return compute_curvature(x_, y_, points_.size()); });
}

double Path2D::length() const {
    const std::vector<double>& s = path_length_per_point();
    return s.empty() ? 0.0 : s.back();
}

Result<Handle> Path2D::add_associated_values(std::vector<double> values) {
    if (values.size() != points_.size()) {
        return Error{ErrorKind::kTypeMismatch,
                     "The associated value has length " + std::to_string(values.size()) +
                         ", although " + std::to_string(points_.size()) + " was expected"};
    }
    associated_values_.push_back(std::move(values));
    return Handle{associated_values_.size() - 1};
}

std::optional<std::span<const double>> Path2D::associated_values(Handle handle) const {
    if (handle >= associated_values_.size()) {
        return std::nullopt;
    }
    return std::span<const double>(associated_values_[handle]);
}

}  // namespace wayform
