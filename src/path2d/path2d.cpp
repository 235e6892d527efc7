/*
 * Builds paths from points or coordinate lists and derives lengths, headings, tangents, curvature
 * and a segment index on request, each kept in a cache of its own. The getters hand a compute
 * function to their cache; the copy variants run the same function with a destination pointer,
 * which travels down to the block-wise append. Tangents and curvature read the coordinates
 * straight from the points while no x or y list exists, and from the lists otherwise. Both use a
 * streaming kernel inside the path and a general difference formula near its ends.
 */
#include "path2d/path2d.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "path2d/segment_index.hpp"
#include "path2d/streaming_kernels.hpp"
#include "util/append.hpp"
#include "util/differences.hpp"

namespace wayform {
namespace {

// One coordinate of every point, in order.
std::vector<double> coordinate_list(std::span<const Point> p, double Point::* axis) {
    std::vector<double> values;
    append_generated(values, p.size(), [&](std::size_t i) { return p[i].*axis; });
    return values;
}

// The total carries over from one block to the next, so blocks have to be filled in ascending
// order. For the points (0, 0), (3, 4), (3, 10) the entries are 0, 5 and 11.
std::vector<double> compute_path_length_per_point(std::span<const Point> p, double* copy) {
    std::vector<double> s;
    if (p.empty()) {
        return s;
    }
    // Entry i is the total after step i - 1 (from p[i - 1] to p[i]); the first is 0.
    double total = 0.0;
    const auto fill = [&](std::size_t begin, std::size_t end, double* out) {
        // No step leads to the first entry. Writing it here moves begin to 1, so that p[begin - 1]
        // below exists; a later block starts with the step from the last point of the block
        // before.
        if (begin == 0) {
            *out++ = total;
            ++begin;
        }
        total = streaming_kernels().accumulate_step_lengths(&p[begin - 1], end - begin, total, out);
    };
    append_in_blocks(s, p.size(), fill, copy);
    return s;
}

double heading(const Point& from, const Point& to) {
    return std::atan2(to.y - from.y, to.x - from.x);
}

// A single point has no direction and gets heading 0. For (0, 0), (1, 0), (1, 1) the headings are
// 0, π/4 and π/2: each end uses its one neighbour, the middle point both.
std::vector<double> compute_orientation(std::span<const Point> p) {
    const std::size_t n = p.size();
    if (n < 2) {
        return std::vector<double>(n, 0.0);
    }
    // Inside the path the point itself is skipped: the heading runs from its predecessor to
    // its successor.
    std::vector<double> theta;
    append_generated(theta, n, [&](std::size_t i) {
        return heading(p[i == 0 ? 0 : i - 1], p[i + 1 == n ? i : i + 1]);
    });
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

    // Makes the object callable, which lets difference_at evaluate coordinates and first
    // differences in the same way.
    double operator()(std::size_t j) const { return values[j]; }
    double difference(std::size_t i) const { return difference_at(*this, values.size(), i); }
    // Takes differences of the first differences, evaluating those again on demand. Inside the
    // path this reaches from entry i - 2 to i + 2, which is why the curvature kernel stays two
    // entries away from either end.
    double second_difference(std::size_t i) const {
        const auto first = [this](std::size_t j) { return difference(j); };
        return difference_at(first, values.size(), i);
    }
};

// The kernels' views of the coordinates: the points themselves, or the two lists.
using PointCoordinates =
    std::pair<Coordinate<PointAxis<&Point::x>>, Coordinate<PointAxis<&Point::y>>>;
using ListCoordinates =
    std::pair<Coordinate<std::span<const double>>, Coordinate<std::span<const double>>>;

// Both axes view the same points, so the pointer held by the first serves for the pair.
void inner_unit_tangents(const PointCoordinates& c, std::size_t begin, std::size_t end,
                         Point* out) {
    streaming_kernels().inner_unit_tangents(c.first.values.points.data(), begin, end, out);
}

void inner_unit_tangents(const ListCoordinates& c, std::size_t begin, std::size_t end, Point* out) {
    streaming_kernels().inner_unit_tangents_of_lists(c.first.values.data(), c.second.values.data(),
                                                     begin, end, out);
}

void inner_curvature(const PointCoordinates& c, std::size_t begin, std::size_t end, double* out) {
    streaming_kernels().inner_curvature(c.first.values.points.data(), begin, end, out);
}

void inner_curvature(const ListCoordinates& c, std::size_t begin, std::size_t end, double* out) {
    streaming_kernels().inner_curvature_of_lists(c.first.values.data(), c.second.values.data(),
                                                 begin, end, out);
}

// Fills out[0 .. end - begin) with value(i) for i in [begin, end): `inner` (a kernel) over the
// indices in [inner_begin, inner_end), `edge` (the general formula) elsewhere.
template <typename T, typename Inner, typename Edge>
void fill_with_inner_kernel(std::size_t begin, std::size_t end, std::size_t inner_begin,
                            std::size_t inner_end, T* out, Inner&& inner, Edge&& edge) {
    // The clamps cut the kernel's range down to this block. With tangents of 10 points the inner
    // range is [1, 9): block [0, 4) takes entry 0 from `edge` and 1 to 3 from the kernel, block
    // [8, 10) takes 8 from the kernel and 9 from `edge`. The second clamp starts at kernel_begin,
    // so an inverted inner range, such as [2, 1) for the curvature of three points, becomes empty
    // and `edge` fills the whole block.
    const std::size_t kernel_begin = std::clamp(inner_begin, begin, end);
    const std::size_t kernel_end = std::clamp(inner_end, kernel_begin, end);
    for (std::size_t i = begin; i < kernel_begin; ++i) {
        out[i - begin] = edge(i);
    }
    inner(kernel_begin, kernel_end, out + (kernel_begin - begin));
    for (std::size_t i = kernel_end; i < end; ++i) {
        out[i - begin] = edge(i);
    }
}

// Both components are NaN when dx and dy are zero, as where the two neighbours of an inner point
// coincide.
Point unit_vector(double dx, double dy) {
    const double r = std::sqrt(dx * dx + dy * dy);
    return Point{dx / r, dy / r};
}

template <typename X, typename Y>
std::vector<Point> compute_unit_tangent_vector(Coordinate<X> x, Coordinate<Y> y, Point* copy) {
    const std::size_t n = std::min(x.values.size(), y.values.size());
    const std::pair coordinates{x, y};
    // Inside, both differences are central (n is the shorter list's length).
    const auto edge = [&](std::size_t i) { return unit_vector(x.difference(i), y.difference(i)); };
    std::vector<Point> t;
    const auto fill = [&](std::size_t begin, std::size_t end, Point* out) {
        fill_with_inner_kernel(
            begin, end, 1, n - 1, out,
            [&](std::size_t b, std::size_t e, Point* o) {
                inner_unit_tangents(coordinates, b, e, o);
            },
            edge);
    };
    append_in_blocks(t, n, fill, copy);
    return t;
}

template <typename X, typename Y>
std::vector<double> compute_curvature(Coordinate<X> x, Coordinate<Y> y, std::size_t n,
                                      double* copy) {
    const std::pair coordinates{x, y};
    // Both differences are central where both lists have two entries on either side.
    const std::size_t shorter = std::min(x.values.size(), y.values.size());
    // Signed curvature (x'·y'' - y'·x'') / |(x', y')|³: positive where the path turns
    // counterclockwise, zero on a straight evenly spaced stretch, and NaN where both first
    // differences vanish.
    const auto edge = [&](std::size_t i) {
        const double dx = x.difference(i);
        const double dy = y.difference(i);
        // The general power function, not r * sqrt(r): the two round differently.
        const double speed_cubed = std::pow(dx * dx + dy * dy, 1.5);
        return (dx * y.second_difference(i) - dy * x.second_difference(i)) / speed_cubed;
    };
    std::vector<double> kappa;
    const auto fill = [&](std::size_t begin, std::size_t end, double* out) {
        // The guard keeps shorter - 2 from wrapping around to a huge bound. With six entries in
        // each list the kernel covers indices 2 and 3.
        fill_with_inner_kernel(
            begin, end, 2, shorter < 2 ? 0 : shorter - 2, out,
            [&](std::size_t b, std::size_t e, double* o) { inner_curvature(coordinates, b, e, o); },
            edge);
    };
    append_in_blocks(kappa, n, fill, copy);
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

// The given x and y become the cached coordinates, so x() and y() return them rather than copies
// out of the points. Nothing is compared here; matching lengths and values are up to the caller.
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
    // The points have to be built before the moves below take the contents of x and y. Five x
    // values and three y values give three points, while both lists are kept at full length.
    append_generated(path.points_, std::min(x.size(), y.size()),
                     [&](std::size_t i) { return Point{x[i], y[i]}; });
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
    return path_length_per_point_.get(
        [&] { return compute_path_length_per_point(points_, nullptr); });
}

void Path2D::copy_path_length_per_point(std::span<double> out) const {
    path_length_per_point_.copy_to(
        out.data(), [&](double* copy) { return compute_path_length_per_point(points_, copy); });
}

const std::vector<double>& Path2D::orientation() const {
    return orientation_.get([&] { return compute_orientation(points_); });
}

// Picks the coordinate source once for both axes. Without any list the points are read in place,
// which avoids creating two lists just for this computation. As soon as one list exists, x() and
// y() supply both, creating the missing one, because the kernel overloads accept two point views
// or two lists but no mixture. Its deduced return type requires this definition to stand before
// its callers, and `compute` to return the same type for either source.
template <typename Compute>
auto Path2D::with_coordinates(Compute&& compute) const {
    if (x_.peek() == nullptr && y_.peek() == nullptr) {
        return compute(Coordinate<PointAxis<&Point::x>>{{points_}},
                       Coordinate<PointAxis<&Point::y>>{{points_}});
    }
    return compute(Coordinate<std::span<const double>>{x()},
                   Coordinate<std::span<const double>>{y()});
}

std::vector<Point> Path2D::compute_unit_tangents(Point* copy) const {
    return with_coordinates(
        [&](auto x, auto y) { return compute_unit_tangent_vector(x, y, copy); });
}

const std::vector<Point>& Path2D::unit_tangent_vector() const {
    return unit_tangent_vector_.get([&] { return compute_unit_tangents(nullptr); });
}

// Only the data pointer of `out` is used, so the caller provides room for unit_tangent_count()
// entries.
void Path2D::copy_unit_tangent_vector(std::span<Point> out) const {
    unit_tangent_vector_.copy_to(out.data(),
                                 [&](Point* copy) { return compute_unit_tangents(copy); });
}

// Has to agree with the length that compute_unit_tangent_vector uses, but finds it without
// computing tangents or creating lists: a list not yet present would get one entry per point.
std::size_t Path2D::unit_tangent_count() const {
    const std::vector<double>* x = x_.peek();
    const std::vector<double>* y = y_.peek();
    return std::min(x != nullptr ? x->size() : points_.size(),
                    y != nullptr ? y->size() : points_.size());
}

// With five x values and three y values, entry 2 still has x neighbours on both sides although it
// is the last y entry.
std::vector<double> Path2D::compute_curvature_list(double* copy) const {
    // One entry per point; the differences run over the whole x and y lists, which after
    // from_coordinates may be longer than the point list.
    return with_coordinates(
        [&](auto x, auto y) { return compute_curvature(x, y, points_.size(), copy); });
}

const std::vector<double>& Path2D::curvature() const {
    return curvature_.get([&] { return compute_curvature_list(nullptr); });
}

void Path2D::copy_curvature(std::span<double> out) const {
    curvature_.copy_to(out.data(), [&](double* copy) { return compute_curvature_list(copy); });
}

// Computes and caches the whole cumulative list on first use; its last entry is the total, and an
// empty path has length 0.
double Path2D::length() const {
    const std::vector<double>& s = path_length_per_point();
    return s.empty() ? 0.0 : s.back();
}

const std::vector<SegmentBox>& Path2D::segment_index() const {
    return segment_index_.get([&] { return build_segment_index(points_); });
}

// A list of the wrong length is refused before anything is stored. No derived list depends on
// associated values, so the caches stay valid. The handle is the position in the list of lists:
// the third one added to a path without any gets 2.
Result<Handle> Path2D::add_associated_values(std::vector<double> values) {
    if (values.size() != points_.size()) {
        return Error{ErrorKind::kTypeMismatch,
                     "The associated value has length " + std::to_string(values.size()) +
                         ", although " + std::to_string(points_.size()) + " was expected"};
    }
    associated_values_.push_back(std::move(values));
    return Handle{associated_values_.size() - 1};
}

// The span views the stored list without owning it, so it must not outlive the path. A handle past
// the end, such as one from a path with more lists, gives no value.
std::optional<std::span<const double>> Path2D::associated_values(Handle handle) const {
    if (handle >= associated_values_.size()) {
        return std::nullopt;
    }
    return std::span<const double>(associated_values_[handle]);
}

}  // namespace wayform
