// Elastic-band smoothing. With the end points fixed, the second differences of a candidate path
// are r + T·v, where r holds the input's second differences, v the interior displacements and T
// the tridiagonal second-difference matrix. Both bound variants therefore reduce to one banded
// box-constrained least-squares problem in the displacements, whose unique minimiser is the
// optimum of the problem over all coordinates.
#include <algorithm>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "path2d/path_smoothing.hpp"
#include "path2d/streaming_kernels.hpp"
#include "util/box_qp.hpp"
#include "util/interrupt.hpp"
#include "util/memory.hpp"

namespace wayform {
namespace {

bool all_finite(std::span<const Point> points) {
    for (const Point& p : points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
            return false;
        }
    }
    return true;
}

// r_k = v_{k+2} - 2·v_{k+1} + v_k for k = 0 … N-3, of the coordinate `member`.
std::vector<double> second_differences(std::span<const Point> points, double Point::*member) {
    // Appended, not written into a zeroed list: on long paths zeroing first cost a pass over
    // memory of its own.
    std::vector<double> r;
    reserve_for_pass(r, points.size() - 2);
    for (std::size_t k = 0; k + 2 < points.size(); ++k) {
        poll_interrupt_at(k);
        r.push_back(points[k + 2].*member - 2.0 * (points[k + 1].*member) + points[k].*member);
    }
    return r;
}

// Square bounds: T itself acts on the displacements of one coordinate.
BandedRows second_difference_rows(std::size_t n) {
    return BandedRows{n, 1, std::vector<std::array<double, 3>>(n, {1.0, -2.0, 1.0})};
}

// Orthogonal bounds: interior point k moves by w_k along the normal (s_k, -c_k) = (sin θ, -cos θ)
// of its orientation θ, so the rows of group k are the x and y second differences of
// (s∘w, -c∘w), and the offsets interleave r_x and r_y the same way. One pass appends the groups
// to memory readied for it, keeping the three (s, c) that group k reads: lists of s and c beside
// a zero-filled A, whose pages each faulted on first touch, took 0.05-0.06 s at 10^6 points on
// noisy lines, 2.5-3 times the time per point at 10^4 (0.02 s in one pass).
BandedRows normal_rows(std::span<const double> orientation) {
    const std::size_t n = orientation.size() - 2;
    BandedRows a{n, 2, {}};
    reserve_for_pass(a.coefficients, 2 * n);
    // (s_k, c_k) of interior point k; zero beyond the interior, as its rows' coefficients are.
    const auto sin_cos = [&](std::size_t k) {
        if (k >= n) {
            return Point{0.0, 0.0};
        }
        // One load of θ for both calls, so that they share their argument's reduction (one
        // sincos).
        const double theta = orientation[k + 1];
        return Point{std::sin(theta), std::cos(theta)};
    };
    Point before{0.0, 0.0};
    Point here = sin_cos(0);
    for (std::size_t k = 0; k < n; ++k) {
        poll_interrupt_at(k);
        const Point after = sin_cos(k + 1);
        a.coefficients.push_back({before.x, -2.0 * here.x, after.x});
        a.coefficients.push_back({-before.y, 2.0 * here.y, -after.y});
        before = here;
        here = after;
    }
    return a;
}

// The normal (s_k, -c_k) of interior point k, read back from the rows of A: they hold -2·s_k and
// 2·c_k, which halving recovers exactly. A holds them in any case, and a list of its own for
// each would stay alive through the whole solve.
Point normal_of(const BandedRows& a, std::size_t k) {
    return Point{a.coefficients[2 * k][1] / -2.0, -(a.coefficients[2 * k + 1][1] / 2.0)};
}

// The input's end points around interior points moved by `interior(i)` (a Point offset for
// interior point i = 1 … N-2).
template <typename Offset>
Path2D moved_interior(std::span<const Point> points, Offset interior) {
    std::vector<Point> out;
    reserve_for_pass(out, points.size());
    out.push_back(points.front());
    for (std::size_t i = 1; i + 1 < points.size(); ++i) {
        poll_interrupt_at(i);
        const Point d = interior(i);
        out.push_back(Point{points[i].x + d.x, points[i].y + d.y});
    }
    out.push_back(points.back());
    return Path2D::from_points(std::move(out));
}

// Adds one solved problem to the account; false when it was not solved.
bool account(ElasticBandOutcome& outcome, const std::optional<BoxLeastSquaresSolution>& solved) {
    if (solved) {
        outcome.iterations += solved->iterations;
        outcome.polish_solves += solved->polish_solves;
        outcome.polish = std::max(outcome.polish, solved->polish);
    }
    return solved.has_value();
}

ElasticBandOutcome smooth_in_boxes(std::span<const Point> points, double half_width) {
    ElasticBandOutcome outcome;
    // The x and y problems are independent and share their matrix: solved side by side, on a
    // long path two windows at a time where the kernels in use have AVX2 (the same answers).
    const auto [x, y] = solve_box_least_squares(
        second_difference_rows(points.size() - 2),
        {second_differences(points, &Point::x), second_differences(points, &Point::y)}, half_width,
        streaming_kernels().target >= SimdTarget::kAvx2);
    if (account(outcome, x) && account(outcome, y)) {
        outcome.path =
            moved_interior(points, [&](std::size_t i) { return Point{x->w[i - 1], y->w[i - 1]}; });
    }
    return outcome;
}

ElasticBandOutcome smooth_along_normals(std::span<const Point> points,
                                        std::span<const double> orientation, double half_width) {
    const std::size_t n = points.size() - 2;
    // The x and y second differences of group k, interleaved as the rows of A are (appended:
    // see second_differences).
    std::vector<double> r;
    reserve_for_pass(r, 2 * n);
    for (std::size_t k = 0; k < n; ++k) {
        const Point& p0 = points[k];
        const Point& p1 = points[k + 1];
        const Point& p2 = points[k + 2];
        r.push_back(p2.x - 2.0 * p1.x + p0.x);
        r.push_back(p2.y - 2.0 * p1.y + p0.y);
    }
    ElasticBandOutcome outcome;
    const BandedRows a = normal_rows(orientation);
    const auto w = solve_box_least_squares(a, std::move(r), half_width);
    if (account(outcome, w)) {
        outcome.path = moved_interior(points, [&](std::size_t i) {
            const double t = w->w[i - 1];
            const Point normal = normal_of(a, i - 1);
            return Point{normal.x * t, normal.y * t};
        });
    }
    return outcome;
}

Path2D copy_points(std::span<const Point> points) {
    return Path2D::from_points({points.begin(), points.end()});
}

}  // namespace

ElasticBandOutcome solve_elastic_band(const Path2D& path, double max_deviation,
                                      ElasticBandMethod method) {
    // Both variants fill the receiver's orientation cache, whether or not they use it.
    const std::vector<double>& orientation = path.orientation();
    const std::span<const Point> points = path.points();
    // Bounds exist only for interior points: shorter paths have nothing to move. A path of
    // fewer than two points has no second point to check against either, so it comes back as
    // it is, whatever its coordinates.
    if (points.size() < 2) {
        return {copy_points(points)};
    }
    if (!all_finite(points)) {
        return {};
    }
    if (points.size() == 2) {
        return {copy_points(points)};
    }
    const bool square = method == ElasticBandMethod::kSquareBounds;
    if (std::isnan(max_deviation) || (square && max_deviation < 0.0)) {
        return {};
    }
    if (max_deviation == 0.0) {
        return {copy_points(points)};
    }
    // A negative deviation along the normal spans the same segment as its magnitude.
    const double half_width = std::abs(max_deviation);
    return square ? smooth_in_boxes(points, half_width)
                  : smooth_along_normals(points, orientation, half_width);
}

std::optional<Path2D> smoothed_path_elastic_band(const Path2D& path, double max_deviation,
                                                 ElasticBandMethod method) {
    return solve_elastic_band(path, max_deviation, method).path;
}

}  // namespace wayform
