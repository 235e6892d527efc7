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

double step_length(const Point& from, const Point& to) {
    const double dx = to.x - from.x;
    const double dy = to.y - from.y;
    return std::sqrt(dx * dx + dy * dy);
}

// Steps per group of accumulate_step_lengths: enough roots for a few vector operations, few
// enough that the next group's roots fit in the processor's window beside this group's chain.
constexpr std::size_t kStepGroup = 16;

double accumulate_step_lengths(const Point* p, std::size_t steps, double total, double* out) {
    // The running total is one chain of dependent additions, kept in order; the roots do not
    // depend on it. Each group's roots are formed side by side (vectorised) before its
    // additions, so that the next group's roots overlap this group's chain: two loops over a
    // whole block paid for the roots and the chain one after the other, and one loop over
    // single steps forms its roots one at a time.
    std::size_t k = 0;
    for (; k + kStepGroup <= steps; k += kStepGroup) {
        // Kept a loop, so that it vectorises instead of being unrolled into single roots.
#pragma GCC unroll 1
        for (std::size_t j = k; j < k + kStepGroup; ++j) {
            out[j] = step_length(p[j], p[j + 1]);
        }
        for (std::size_t j = k; j < k + kStepGroup; ++j) {
            total += out[j];
            out[j] = total;
        }
    }
    for (; k < steps; ++k) {
        total += step_length(p[k], p[k + 1]);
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

// Points per chunk of inner_curvature: its numerators stay in the first-level cache.
constexpr std::size_t kCurvatureChunk = 128;

template <typename Coordinates>
void inner_curvature(Coordinates c, std::size_t begin, std::size_t end, double* out) {
    // The power function is a call the compiler cannot vectorise, and everything around it in
    // one loop would run one point at a time too: the differences, numerators and squared
    // speeds are formed in a loop that vectorises, the powers in one of their own, and the
    // quotients in a third.
    double numerator[kCurvatureChunk];
    for (std::size_t first = begin; first < end; first += kCurvatureChunk) {
        const std::size_t count = end - first < kCurvatureChunk ? end - first : kCurvatureChunk;
        double* chunk = out + (first - begin);
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t i = first + j;
            const double dx = central(c.x(i - 1), c.x(i + 1));
            const double dy = central(c.y(i - 1), c.y(i + 1));
            const double ddx = central(central(c.x(i - 2), c.x(i)), central(c.x(i), c.x(i + 2)));
            const double ddy = central(central(c.y(i - 2), c.y(i)), central(c.y(i), c.y(i + 2)));
            numerator[j] = dx * ddy - dy * ddx;
            chunk[j] = dx * dx + dy * dy;
        }
        // The general power function, not r * sqrt(r): the two round differently.
        for (std::size_t j = 0; j < count; ++j) {
            chunk[j] = std::pow(chunk[j], 1.5);
        }
        for (std::size_t j = 0; j < count; ++j) {
            chunk[j] = numerator[j] / chunk[j];
        }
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

// The verdict on the turn from step u to step v, in arithmetic on the comparisons instead of
// branches, so that the loop vectorises.
std::uint8_t turn_verdict(double ux, double uy, double vx, double vy,
                          const TurnScreenBounds& bounds) {
    const double cross = std::fabs(ux * vy - uy * vx);
    const double dot = ux * vx + uy * vy;
    // NaN fails both comparisons; an infinite operand makes a product infinite or NaN.
    const double size = cross + std::fabs(dot);
    const unsigned decidable = (size >= kSmallestDecided) & (size <= kLargestDecided);
    const unsigned below = cross * bounds.cos_below - dot * bounds.sin_below < 0.0;
    const unsigned above = cross * bounds.cos_above - dot * bounds.sin_above > 0.0;
    // Decided: kTurnBelow (0) when below, else kTurnAtOrAbove (1) when above, else
    // kTurnUndecided (2), as is every undecidable turn.
    const unsigned decided = (1 - below) * (2 - above);
    static_assert(kTurnBelow == 0 && kTurnAtOrAbove == 1 && kTurnUndecided == 2);
    return static_cast<std::uint8_t>(2 - decidable * (2 - decided));
}

void screen_turns(const Point* p, std::size_t begin, std::size_t end,
                  const TurnScreenBounds& bounds, std::uint8_t* verdicts) {
    for (std::size_t j = begin; j < end; ++j) {
        verdicts[j - begin] = turn_verdict(p[j].x - p[j - 1].x, p[j].y - p[j - 1].y,
                                           p[j + 1].x - p[j].x, p[j + 1].y - p[j].y, bounds);
    }
}

// The last index k >= from with keys[k] <= t, given keys[from] <= t < keys[last]: probes at
// strides doubling from `from`, then bisects the last stride. O(log distance). Kept out of line:
// it is rare, and inlined it made advance too large to inline into the locating loop, which
// then paid a call and spilled its runs' keys for every position.
[[gnu::noinline]] std::size_t gallop(const double* keys, std::size_t from, std::size_t last,
                                     double t) {
    std::size_t low = from;
    std::size_t stride = 1;
    while (low + stride < last && keys[low + stride] <= t) {
        low += stride;
        stride *= 2;
    }
    std::size_t high = low + stride < last ? low + stride : last;  // t < keys[high]
    // Branch-free: which half holds t is a coin toss that no predictor learns.
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        const bool at_or_before = keys[middle] <= t;
        low = at_or_before ? middle : low;
        high = at_or_before ? high : middle;
    }
    return low;
}

// The last key index at or before `position`, searched from `key`, given keys[key] <= position
// < keys[last] (so key + 1 <= last): up to two steps branch-free (a varying count of keys per
// position would mispredict a loop exit), then a gallop for positions many keys ahead.
[[gnu::always_inline]] inline std::size_t advance(const double* keys, std::size_t key,
                                                  std::size_t last, double position) {
    key += static_cast<std::size_t>(keys[key + 1] <= position);
    key += static_cast<std::size_t>(keys[key + 1] <= position);
    if (keys[key + 1] <= position) {
        key = gallop(keys, key + 1, last, position);
    }
    return key;
}

// Runs of a block located side by side. Each search starts from the key of the sample before
// it, a chain of dependent loads and comparisons; independent runs keep several chains in
// flight. The key of a position does not depend on where its search starts.
constexpr std::size_t kLocateRuns = 4;

// Positions per chunk of the weights in locate_positions.
constexpr std::size_t kWeightChunk = 64;

std::size_t locate_positions(const double* keys, std::size_t key, std::size_t last, const double* t,
                             std::size_t count, std::size_t* interval, double* u) {
    const std::size_t run = count / kLocateRuns;
    std::size_t run_key[kLocateRuns];
    run_key[0] = key;
    for (std::size_t r = 1; r < kLocateRuns; ++r) {
        run_key[r] = run == 0 ? key : advance(keys, run_key[r - 1], last, t[r * run]);
    }
    for (std::size_t j = 0; j < run; ++j) {
        for (std::size_t r = 0; r < kLocateRuns; ++r) {
            run_key[r] = advance(keys, run_key[r], last, t[r * run + j]);
            interval[r * run + j] = run_key[r];
        }
    }
    // The samples left over continue the last run.
    key = run_key[kLocateRuns - 1];
    for (std::size_t j = kLocateRuns * run; j < count; ++j) {
        key = advance(keys, key, last, t[j]);
        interval[j] = key;
    }
    // The weights: the keys around each position gathered with the differences first, then
    // the divisions in a loop of their own, which vectorises.
    double width[kWeightChunk];
    for (std::size_t first = 0; first < count; first += kWeightChunk) {
        const std::size_t chunk = count - first < kWeightChunk ? count - first : kWeightChunk;
        for (std::size_t j = 0; j < chunk; ++j) {
            const std::size_t b = interval[first + j];
            u[first + j] = t[first + j] - keys[b];
            width[j] = keys[b + 1] - keys[b];
        }
        for (std::size_t j = 0; j < chunk; ++j) {
            u[first + j] /= width[j];
        }
    }
    return key;
}

// The linear value between w[b] and w[b + 1] at weight u.
template <typename Values>
double linear_value(const Values& w, std::size_t b, double u) {
    return (1.0 - u) * w(b) + u * w(b + 1);
}

// The Hermite basis at u, formed in this order so that its bits are fixed.
struct HermiteBasis {
    double h00, h10, h01, h11;

    explicit HermiteBasis(double u) {
        const double u2 = u * u;
        const double u3 = u * u2;
        const double two_u3 = u2 * (u + u);
        const double two_u2 = (u + u) * u;
        const double three_u2 = u * (3.0 * u);
        h00 = (two_u3 - three_u2) + 1.0;
        h10 = (u3 - two_u2) + u;
        h01 = three_u2 - two_u3;
        h11 = u3 - u2;
    }
};

// The Catmull-Rom value between keys b and b + 1, with the tangents and the sum formed in the
// fixed order of the spline's CubicWeights.
template <typename Values>
double cubic_value(const Values& w, const double* keys, std::size_t b, const HermiteBasis& h) {
    const double width = keys[b + 1] - keys[b];
    const double m_b = width * ((w(b + 1) - w(b - 1)) / (keys[b + 1] - keys[b - 1]));
    const double m_c = width * ((w(b + 2) - w(b)) / (keys[b + 2] - keys[b]));
    return ((h.h10 * m_b + h.h00 * w(b)) + h.h01 * w(b + 1)) + h.h11 * m_c;
}

void linear_points(const Point* p, const std::size_t* interval, const double* u, std::size_t count,
                   Point* out) {
    const auto x = [p](std::size_t i) { return p[i].x; };
    const auto y = [p](std::size_t i) { return p[i].y; };
    for (std::size_t j = 0; j < count; ++j) {
        out[j] = Point{linear_value(x, interval[j], u[j]), linear_value(y, interval[j], u[j])};
    }
}

void linear_values(const double* values, const std::size_t* interval, const double* u,
                   std::size_t count, double* out) {
    const auto w = [values](std::size_t i) { return values[i]; };
    for (std::size_t j = 0; j < count; ++j) {
        out[j] = linear_value(w, interval[j], u[j]);
    }
}

void cubic_points(const Point* p, const double* keys, const std::size_t* interval, const double* u,
                  std::size_t count, Point* out) {
    const auto x = [p](std::size_t i) { return p[i].x; };
    const auto y = [p](std::size_t i) { return p[i].y; };
    for (std::size_t j = 0; j < count; ++j) {
        const HermiteBasis h(u[j]);
        out[j] = Point{cubic_value(x, keys, interval[j], h), cubic_value(y, keys, interval[j], h)};
    }
}

void cubic_values(const double* values, const double* keys, const std::size_t* interval,
                  const double* u, std::size_t count, double* out) {
    const auto w = [values](std::size_t i) { return values[i]; };
    for (std::size_t j = 0; j < count; ++j) {
        out[j] = cubic_value(w, keys, interval[j], HermiteBasis(u[j]));
    }
}

}  // namespace

extern const StreamingKernels WAYFORM_KERNEL_TABLE;
const StreamingKernels WAYFORM_KERNEL_TABLE{
    .target = WAYFORM_KERNEL_TARGET_ENUM,
    .accumulate_step_lengths = accumulate_step_lengths,
    .inner_unit_tangents = inner_unit_tangents_of_points,
    .inner_unit_tangents_of_lists = inner_unit_tangents_of_lists,
    .inner_curvature = inner_curvature_of_points,
    .inner_curvature_of_lists = inner_curvature_of_lists,
    .cut_corners = cut_corners,
    .screen_turns = screen_turns,
    .locate_positions = locate_positions,
    .linear_points = linear_points,
    .linear_values = linear_values,
    .cubic_points = cubic_points,
    .cubic_values = cubic_values,
};

}  // namespace wayform
