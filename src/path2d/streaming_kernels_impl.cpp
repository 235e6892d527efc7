// The kernels of streaming_kernels.hpp. This file is compiled once per target, with that
// target's instruction-set flags and WAYFORM_KERNEL_TARGET set to its name, and defines the
// table streaming_kernels_<name>.
//
// Code compiled with wider instruction sets must never run on a processor without them, so
// everything here has internal linkage and no library template is instantiated: an inline
// function emitted here could otherwise be picked by the linker for every caller. Only
// functions of the C math library are called, and they are the same for every target.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "path2d/streaming_kernels.hpp"

#ifndef WAYFORM_KERNEL_TARGET
#error "WAYFORM_KERNEL_TARGET names the target this file is compiled for"
#endif

#define WAYFORM_CONCAT_INNER(a, b) a##b
#define WAYFORM_CONCAT(a, b) WAYFORM_CONCAT_INNER(a, b)
#define WAYFORM_KERNEL_TABLE WAYFORM_CONCAT(streaming_kernels_, WAYFORM_KERNEL_TARGET)

namespace wayform {
namespace {

// Point coordinates read in place.
struct PointCoordinates {
    const Point* p;
    double x(std::size_t i) const { return p[i].x; }
    double y(std::size_t i) const { return p[i].y; }
};

// Separate coordinate lists.
struct ListCoordinates {
    const double* xs;
    const double* ys;
    double x(std::size_t i) const { return xs[i]; }
    double y(std::size_t i) const { return ys[i]; }
};

double accumulate_step_lengths(const Point* p, std::size_t steps, double total, double* out) {
    // The roots first, in a loop without a carried dependence, so that they vectorise; the
    // additions then run in order over the block while it is in cache.
    for (std::size_t k = 0; k < steps; ++k) {
        const double dx = p[k + 1].x - p[k].x;
        const double dy = p[k + 1].y - p[k].y;
        out[k] = std::sqrt(dx * dx + dy * dy);
    }
    for (std::size_t k = 0; k < steps; ++k) {
        total += out[k];
        out[k] = total;
    }
    return total;
}

// The halved central difference, as differences.hpp forms it.
double central(double previous, double next) { return (next - previous) * 0.5; }

template <typename Coordinates>
void inner_unit_tangents(Coordinates c, std::size_t begin, std::size_t end, Point* out) {
    for (std::size_t i = begin; i < end; ++i) {
        const double dx = central(c.x(i - 1), c.x(i + 1));
        const double dy = central(c.y(i - 1), c.y(i + 1));
        const double r = std::sqrt(dx * dx + dy * dy);
        out[i - begin] = Point{dx / r, dy / r};
    }
}

template <typename Coordinates>
void inner_curvature(Coordinates c, std::size_t begin, std::size_t end, double* out) {
    for (std::size_t i = begin; i < end; ++i) {
        const double dx = central(c.x(i - 1), c.x(i + 1));
        const double dy = central(c.y(i - 1), c.y(i + 1));
        const double ddx = central(central(c.x(i - 2), c.x(i)), central(c.x(i), c.x(i + 2)));
        const double ddy = central(central(c.y(i - 2), c.y(i)), central(c.y(i), c.y(i + 2)));
        // The general power function, not r * sqrt(r): the two round differently.
        out[i - begin] = (dx * ddy - dy * ddx) / std::pow(dx * dx + dy * dy, 1.5);
    }
}

void inner_unit_tangents_of_points(const Point* p, std::size_t begin, std::size_t end, Point* out) {
    inner_unit_tangents(PointCoordinates{p}, begin, end, out);
}

void inner_unit_tangents_of_lists(const double* x, const double* y, std::size_t begin,
                                  std::size_t end, Point* out) {
    inner_unit_tangents(ListCoordinates{x, y}, begin, end, out);
}

void inner_curvature_of_points(const Point* p, std::size_t begin, std::size_t end, double* out) {
    inner_curvature(PointCoordinates{p}, begin, end, out);
}

void inner_curvature_of_lists(const double* x, const double* y, std::size_t begin, std::size_t end,
                              double* out) {
    inner_curvature(ListCoordinates{x, y}, begin, end, out);
}

// Two products, then one addition, per coordinate: the documented evaluation.
double weighted(double near, double far) { return 0.75 * near + 0.25 * far; }

void cut_corners(const Point* p, std::size_t segments, Point* out) {
    for (std::size_t j = 0; j < segments; ++j) {
        const Point a = p[j];
        const Point b = p[j + 1];
        out[2 * j] = Point{weighted(a.x, b.x), weighted(a.y, b.y)};
        out[2 * j + 1] = Point{weighted(b.x, a.x), weighted(b.y, a.y)};
    }
}

// Products whose absolute sum lies outside [2^-900, 2^1000] are left undecided: there the
// screen's error bound no longer holds.
constexpr double kSmallestDecided = 0x1p-900;
constexpr double kLargestDecided = 0x1p1000;

// The verdict on the turn from step u to step v, branch-free so that the loop vectorises.
std::uint8_t turn_verdict(double ux, double uy, double vx, double vy,
                          const TurnScreenBounds& bounds) {
    const double cross = std::fabs(ux * vy - uy * vx);
    const double dot = ux * vx + uy * vy;
    // NaN fails both comparisons; an infinite operand makes a product infinite or NaN.
    const double size = cross + std::fabs(dot);
    const bool decidable = size >= kSmallestDecided && size <= kLargestDecided;
    const bool below = cross * bounds.cos_below - dot * bounds.sin_below < 0.0;
    const bool above = cross * bounds.cos_above - dot * bounds.sin_above > 0.0;
    const TurnVerdict verdict = below ? kTurnBelow : above ? kTurnAtOrAbove : kTurnUndecided;
    return decidable ? verdict : kTurnUndecided;
}

void screen_turns(const Point* p, std::size_t begin, std::size_t end,
                  const TurnScreenBounds& bounds, std::uint8_t* verdicts) {
    for (std::size_t j = begin; j < end; ++j) {
        verdicts[j - begin] = turn_verdict(p[j].x - p[j - 1].x, p[j].y - p[j - 1].y,
                                           p[j + 1].x - p[j].x, p[j + 1].y - p[j].y, bounds);
    }
}

}  // namespace

extern const StreamingKernels WAYFORM_KERNEL_TABLE;
const StreamingKernels WAYFORM_KERNEL_TABLE{
    WAYFORM_KERNEL_TARGET_ENUM,
    accumulate_step_lengths,
    inner_unit_tangents_of_points,
    inner_unit_tangents_of_lists,
    inner_curvature_of_points,
    inner_curvature_of_lists,
    cut_corners,
    screen_turns,
};

}  // namespace wayform
