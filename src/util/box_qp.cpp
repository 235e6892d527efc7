// The driver of the box QP solver: settles the cases without bounds within reach, runs the
// interior-point method (interior_point.hpp) on one problem or two side by side, and polishes
// each solved problem into the exact minimiser (polisher.hpp).
#include "util/box_qp.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "util/banded_objective.hpp"
#include "util/interior_point.hpp"
#include "util/interrupt.hpp"
#include "util/memory.hpp"
#include "util/polisher.hpp"
#include "util/simd_lanes.hpp"

namespace wayform {
namespace box_qp {
namespace {

// Tolerance and iteration limit that decide whether the problem counts as solved.
constexpr double kDecisionTolerance = 1e-4;
constexpr std::size_t kMaxIterations = 1000;
// Before polishing, every solved problem runs on to this tighter gap. The condition number of
// the problem grows like n⁴, so at the decision tolerance a long path's iterate can guess most
// of its active bounds wrong, and one exchange in a long free run moves every value of that run:
// principal pivoting from such a guess takes many rounds or cycles. A few more iterations
// instead make the guess right but for a handful of values. Much tighter makes z/s overflow.
constexpr double kPolishTolerance = 1e-10;
constexpr std::size_t kMaxPolishIterations = 200;
// Half-widths beyond this are first tried as no bounds at all.
constexpr double kLargestHalfWidth = 1e100;
// Rounds of principal pivoting and solves of the active-set search.
constexpr std::size_t kMaxPivotRounds = 50;
constexpr std::size_t kMaxSearchSolves = 100;

// What an interior-point run leaves for polishing, per problem.
struct Solved {
    Guess guess;
    std::size_t iterations = 0;
    double gradient_scale = 0.0;  // ‖∇F(0)‖∞
};

// Polishes a solved problem, whose offsets are r, into the exact minimiser.
BoxLeastSquaresSolution polish(const Solved& solved, const BandedRows& a, std::vector<double> r,
                               double half_width) {
    BoxLeastSquaresSolution solution;
    solution.iterations = solved.iterations;
    solution.polish = Polish::kActiveSet;
    Polisher polisher(a, std::move(r), half_width, solved.gradient_scale);
    auto w = polisher.pivot(solved.guess, kMaxPivotRounds);
    if (!w) {
        solution.polish = Polish::kActiveSetSearch;
        w = polisher.search(solved.guess, kMaxSearchSolves);
    }
    if (!w) {
        w = solved.guess.w;
        solution.polish = Polish::kInteriorPoint;
    }
    solution.w = std::move(*w);
    solution.polish_solves = polisher.solves();
    return solution;
}

// r / unit in a fresh list.
std::vector<double> scaled(std::span<const double> r, double unit) {
    std::vector<double> list = fresh_list<double>(r.size());
    for (std::size_t q = 0; q < r.size(); ++q) {
        list[q] = r[q] / unit;
    }
    return list;
}

// Runs the interior-point method on the problems of the lanes of V, with offsets r / unit and
// bounds ±width, until each is declared solved or fails, and on to a tighter gap for a better
// guess. Returns the solved ones. The method's memory, by far the largest, is released before
// polishing begins.
template <typename V>
std::array<std::optional<Solved>, kLanes<V>> run_interior_point(
    const BandedRows& a, std::array<std::span<const double>, kLanes<V>> r, double unit,
    double width) {
    constexpr std::size_t L = kLanes<V>;
    std::vector<V> offsets = fresh_list<V>(a.rows());
    for (std::size_t q = 0; q < a.rows(); ++q) {
        poll_interrupt_at(q);
        for (std::size_t k = 0; k < L; ++k) {
            set_lane(offsets[q], k, r[k][q] / unit);
        }
    }
    InteriorPoint<V> method(a, std::move(offsets), width);
    typename InteriorPoint<V>::Lanes all;
    all.fill(true);
    const auto solved = method.run(kDecisionTolerance, kMaxIterations, all);
    // The solved problems run on together. A lane that fails there keeps the guess it had: the
    // problem is solved all the same.
    std::array<Guess, L> guesses = method.guesses();
    std::size_t most = 0;
    for (std::size_t k = 0; k < L; ++k) {
        most = std::max(most, method.iterations(k));
    }
    const auto tightened = method.run(kPolishTolerance, most + kMaxPolishIterations, solved);
    if (std::any_of(tightened.begin(), tightened.end(), [](bool t) { return t; })) {
        std::array<Guess, L> tight = method.guesses();
        for (std::size_t k = 0; k < L; ++k) {
            if (tightened[k]) {
                guesses[k] = std::move(tight[k]);
            }
        }
    }
    std::array<std::optional<Solved>, L> out;
    for (std::size_t k = 0; k < L; ++k) {
        if (solved[k]) {
            out[k] = Solved{std::move(guesses[k]), method.iterations(k), method.gradient_scale(k)};
        }
    }
    return out;
}

// The minimisers without bounds, one per offset list (empty where the solve fails).
template <std::size_t L>
std::array<std::optional<BoxLeastSquaresSolution>, L> unconstrained(
    const BandedRows& a, std::array<std::span<const double>, L> r) {
    std::array<std::optional<BoxLeastSquaresSolution>, L> solutions;
    const std::vector<Freedom> all_free(a.columns, Freedom::kFree);
    for (std::size_t k = 0; k < L; ++k) {
        BoxLeastSquaresSolution solution{std::vector<double>(a.columns, 0.0)};
        if (ConstrainedLeastSquares(a, r[k]).solve(all_free, solution.w, 0, a.columns)) {
            solutions[k] = std::move(solution);
        }
    }
    return solutions;
}

// Solves the problems of the lanes of V, one problem per offset list, all with matrix A.
template <typename V>
std::array<std::optional<BoxLeastSquaresSolution>, kLanes<V>> solve_lanes(
    const BandedRows& a, std::array<std::span<const double>, kLanes<V>> r, double half_width) {
    constexpr std::size_t L = kLanes<V>;
    if (half_width > kLargestHalfWidth) {
        // Out there the interior-point method would overflow (its slacks times multipliers
        // grow like the half-width squared), and the bounds are inactive unless the minimiser
        // without them reaches them.
        auto free = unconstrained(a, r);
        const bool inside = std::all_of(free.begin(), free.end(), [&](const auto& solution) {
            return solution && max_abs(solution->w) <= half_width;
        });
        if (inside || std::isinf(half_width)) {
            return free;
        }
    }
    // The start, the stopping test and the step rule of the interior-point method have absolute
    // parts (the 1 in max(1, …), the 1 − μ of the fraction to the boundary), so the problem is
    // solved in units of the half-width: the same decisions then come out at every scale of the
    // path. A power of two scales every value exactly, so the minimiser is the same to the bit.
    const double unit = std::ldexp(1.0, std::ilogb(half_width));
    const double width = half_width / unit;
    auto solved = run_interior_point<V>(a, r, unit, width);
    std::array<std::optional<BoxLeastSquaresSolution>, L> solutions;
    for (std::size_t k = 0; k < L; ++k) {
        if (solved[k]) {
            solutions[k] = polish(*solved[k], a, scaled(r[k], unit), width);
            solved[k].reset();
            for (double& w : solutions[k]->w) {
                w *= unit;
            }
        }
    }
    return solutions;
}

}  // namespace
}  // namespace box_qp

std::optional<BoxLeastSquaresSolution> solve_box_least_squares(const BandedRows& a,
                                                               std::span<const double> r,
                                                               double half_width) {
    return std::move(box_qp::solve_lanes<double>(a, {r}, half_width)[0]);
}

std::array<std::optional<BoxLeastSquaresSolution>, 2> solve_box_least_squares(
    const BandedRows& a, std::array<std::span<const double>, 2> r, double half_width) {
    return box_qp::solve_lanes<box_qp::Pair>(a, r, half_width);
}

}  // namespace wayform
