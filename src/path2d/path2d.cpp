#include "path2d/path2d.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "path2d/segment_index.hpp"
#include "util/differences.hpp"
#include "util/memory.hpp"

namespace wayform {
namespace {

// One coordinate of every point, in order.
std::vector<double> coordinate_list(std::span<const Point> p, double Point::* axis) {
    std::vector<double> values;
    reserve_for_pass(values, p.size());
    for (const Point& q : p) {
        values.push_back(q.*axis);
    }
    return values;
}

std::vector<double> compute_path_length_per_point(std::span<const Point> p) {
    std::vector<double> s;
    if (p.empty()) {
        return s;
    }
    reserve_for_pass(s, p.size());
    double total = 0.0;
    s.push_back(total);
    for (std::size_t i = 1; i < p.size(); ++i) {
        const double dx = p[i].x - p[i - 1].x;
        const double dy = p[i].y - p[i - 1].y;
        // Plain root of the sum of squares, not hypot: the documented values depend on it.
        total += std::sqrt(dx * dx + dy * dy);
        s.push_back(total);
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
    std::vector<double> theta;
    reserve_for_pass(theta, n);
    theta.push_back(heading(p[0], p[1]));
    // Inside the path the point itself is skipped: the heading runs from its predecessor to
    // its successor.
    for (std::size_t i = 1; i + 1 < n; ++i) {
        theta.push_back(heading(p[i - 1], p[i + 1]));
    }
    theta.push_back(heading(p[n - 2], p[n - 1]));
    return theta;
}

// One coordinate of every point, read in place.
template <double Point::* Axis>
struct PointAxis {
    std::span<const Point> points;

    double operator[](std::size_t j) const { return points[j].*Axis; }
    std::size_t size() const { return points.size(); }
};

// A coordinate list (a span, or a PointAxis) and its differences, evaluated where needed
// instead of stored.
template <typename Values>
struct Coordinate {
    Values values;

    double operator()(std::size_t j) const { return values[j]; }
    double difference(std::size_t i) const { return difference_at(*this, values.size(), i); }
    double second_difference(std::size_t i) const {
        const auto first = [this](std::size_t j) { return difference(j); };
        return difference_at(first, values.size(), i);
    }
};

Point unit_vector(double dx, double dy) {
    const double r = std::sqrt(dx * dx + dy * dy);
    return Point{dx / r, dy / r};
}

template <typename X, typename Y>
std::vector<Point> compute_unit_tangent_vector(Coordinate<X> x, Coordinate<Y> y) {
    const std::size_t n = std::min(x.values.size(), y.values.size());
    std::vector<Point> t;
    if (n == 0) {
        return t;
    }
    reserve_for_pass(t, n);
    t.resize(n);
    t[0] = unit_vector(x.difference(0), y.difference(0));
    // Inside, both differences are central (n is the shorter list's length): a branch-free
    // loop that the compiler vectorises.
    for (std::size_t i = 1; i + 1 < n; ++i) {
        t[i] = unit_vector(central_difference(x(i - 1), x(i + 1)),
                           central_difference(y(i - 1), y(i + 1)));
    }
    t[n - 1] = unit_vector(x.difference(n - 1), y.difference(n - 1));
    return t;
}

template <typename X, typename Y>
std::vector<double> compute_curvature(Coordinate<X> x, Coordinate<Y> y, std::size_t n) {
    std::vector<double> kappa;
    reserve_for_pass(kappa, n);
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = x.difference(i);
        const double dy = y.difference(i);
        // The general power function, not r * sqrt(r): the two round differently.
        const double speed_cubed = std::pow(dx * dx + dy * dy, 1.5);
        kappa.push_back((dx * y.second_difference(i) - dy * x.second_difference(i)) / speed_cubed);
    }
    return kappa;
}

}  // namespace

Path2D Path2D::from_points(std::vector<Point> points) {
    Path2D path;
    path.points_ = std::move(points);
    return path;
}

Path2D Path2D::from_points(std::vector<Point> points,
                           std::vector<std::vector<double>> associated_values) {
    Path2D path = from_points(std::move(points));
    path.associated_values_ = std::move(associated_values);
    return path;
}

Path2D Path2D::from_lists(std::vector<Point> points, std::vector<double> x, std::vector<double> y,
                          std::vector<std::vector<double>> associated_values) {
    Path2D path;
    path.points_ = std::move(points);
    path.x_.set(std::move(x));
    path.y_.set(std::move(y));
    path.associated_values_ = std::move(associated_values);
    return path;
}

Path2D Path2D::from_coordinates(std::vector<double> x, std::vector<double> y) {
    Path2D path;
    const std::size_t n = std::min(x.size(), y.size());
    reserve_for_pass(path.points_, n);
    for (std::size_t i = 0; i < n; ++i) {
        path.points_.push_back(Point{x[i], y[i]});
    }
    path.x_.set(std::move(x));
    path.y_.set(std::move(y));
    return path;
}

const std::vector<double>& Path2D::x() const {
    return x_.get([&] { return coordinate_list(points_, &Point::x); });
}

const std::vector<double>& Path2D::y() const {
    return y_.get([&] { return coordinate_list(points_, &Point::y); });
}

const std::vector<double>& Path2D::path_length_per_point() const {
    return path_length_per_point_.get([&] { return compute_path_length_per_point(points_); });
}

const std::vector<double>& Path2D::orientation() const {
    return orientation_.get([&] { return compute_orientation(points_); });
}

template <typename Compute>
auto Path2D::with_coordinates(Compute&& compute) const {
    if (x_.peek() == nullptr && y_.peek() == nullptr) {
        return compute(Coordinate<PointAxis<&Point::x>>{{points_}},
                       Coordinate<PointAxis<&Point::y>>{{points_}});
    }
    return compute(Coordinate<std::span<const double>>{x()},
                   Coordinate<std::span<const double>>{y()});
}

const std::vector<Point>& Path2D::unit_tangent_vector() const {
    return unit_tangent_vector_.get([&] {
        return with_coordinates([](auto x, auto y) { return compute_unit_tangent_vector(x, y); });
    });
}

const std::vector<double>& Path2D::curvature() const {
    // One entry per point; the differences run over the whole x and y lists, which after
    // from_coordinates may be longer than the point list.
    return curvature_.get([&] {
        return with_coordinates(
            [&](auto x, auto y) { return compute_curvature(x, y, points_.size()); });
    });
}

double Path2D::length() const {
    const std::vector<double>& s = path_length_per_point();
    return s.empty() ? 0.0 : s.back();
}

const std::vector<SegmentBox>& Path2D::segment_index() const {
    return segment_index_.get([&] { return build_segment_index(points_); });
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
