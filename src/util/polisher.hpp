// The active-set polisher of the box QP solver: turns an iterate that the interior-point method
// declared solved into the exact minimiser, by exact banded solves of the free values
// (ConstrainedLeastSquares) under a guessed and then corrected set of active bounds.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "util/banded.hpp"
#include "util/banded_objective.hpp"
#include "util/memory.hpp"

namespace wayform::box_qp {

// A half-open range of indices.
using Range = std::pair<std::size_t, std::size_t>;

// What polishing starts from: one problem's values and the bounds its multipliers mark as
// active (-1 lower, +1 upper, 0 none).
struct Guess {
    std::vector<double> w;
    std::vector<signed char> bound;
    // The ranges (sorted) outside which the free values already minimise F given the guessed
    // bounds, so that only the blocks meeting them need an exact solve: everything for an
    // interior-point iterate, the places where exact answers of separate windows meet for a
    // guess pieced together from them.
    std::vector<Range> unsettled;
};

// How far, relative to the half-width, a free value may lie beyond its bound as rounding: the
// polished answer clamps it onto the bound.
inline constexpr double kBoundTolerance = 1e-9;

// Clamps values beyond ±half_width by rounding only (kBoundTolerance) onto the bound; false
// where one lies clearly outside (or is not a number).
bool clamp_into_box(std::span<double> w, double half_width);

// Turns a solved interior-point iterate into the exact minimiser: guesses the active bounds,
// solves the free values exactly, and verifies the optimality conditions.
class Polisher {
public:
    // Keeps references to a, r and `workspace` (of the exact solves), which must outlive it.
    Polisher(const BandedRows& a, std::span<const double> r, double half_width,
             LeastSquaresWorkspace& workspace)
        : objective_(a, r),
          least_squares_(a, objective_.offsets(), workspace),
          half_width_(half_width) {}

    // Block principal pivoting from the iterate's guess, at most max_rounds rounds of exact
    // solves; when the guess is right, the first round is the answer. After each round every
    // free value beyond its bound is fixed there and every fixed value whose multiplier has the
    // wrong sign is released, all at once. Later rounds solve and check again only the blocks
    // near a change: elsewhere nothing moved. Fast from a good guess, but it may cycle:
    // search() is the safe method. With search_on_long_blocks, it also gives up after the first
    // round when that round would exchange several values in blocks that hold most of the
    // values, or many next to a long free run: every round would solve them again, and
    // exchanges made at once in long free runs overshoot.
    std::optional<std::vector<double>> pivot(const Guess& x, std::size_t max_rounds,
                                             bool search_on_long_blocks);

    // Primal active-set method from the iterate's guess, at most max_rounds rounds of exact
    // solves. Each block (see solve_blocks_near) is an independent problem and takes its own
    // step: one that would leave the box stops at the first bound it meets and fixes it, and
    // only such blocks are solved again in the next round. Once every block has reached its
    // minimiser, the bounds whose multiplier has the wrong sign are released, and the blocks
    // near them solved again. F decreases at every step. After a pivot() from the same guess
    // that gave up in its first round, the first step goes to that round's minimiser without
    // solving again; after one that gave up later without overshooting, the search goes on
    // from where pivoting stopped (see resume_after_pivot).
    std::optional<std::vector<double>> search(const Guess& x, std::size_t max_rounds);

    // Exact solves so far, over all searches.
    std::size_t solves() const { return solves_; }

private:
    // Where the search starts: its values (inside the box), which are fixed, the ranges whose
    // blocks are to be solved and stepped first, the ranges where fixed values may have come
    // to be pulled outwards since their multipliers were last checked, and the tolerance of
    // that check once it is known.
    struct SearchStart {
        std::vector<double> w;
        std::vector<Freedom> freedom;
        std::vector<Range> pending;
        std::vector<Range> moved;
        std::optional<double> tolerance;
    };

    // The search's start from the guess: every block is solved first.
    SearchStart start_from(const Guess& x) const;

    // The search's start from where pivoting stalled, after its first round: every block is at
    // its minimiser given the fixed values, which the exchanges left undone would change. The
    // free values beyond their bound are fixed there (the rest lies inside the box), so the
    // blocks near them are solved first, and the fixed values whose multiplier has the wrong
    // sign are released once the blocks settle. On a long path the stall comes from a few
    // places where exchanges go on, while the rest is already right: starting over from the
    // guess solved all of it again. Not where the count of exchanges rose from many in some
    // region: the exchanges made at once overshoot there, leaving values farther from the
    // optimum than the guess's, and the search's steps from them crept along long free runs
    // one bound at a time (31 rounds instead of 6 on a noisy line of 10^6 points at 0.3 times
    // the spacing, x and y side by side).
    SearchStart resume_after_pivot(std::vector<double> w, std::vector<Freedom> freedom,
                                   std::span<const std::size_t> exchanged, double tolerance) const;

    // Solves every block that meets one of the ranges (sorted) and calls solved(range) after
    // each; the whole problem in one solve, one range, when the ranges cover it. Where nothing
    // before column `unchanged_before` changed since the last solve, a block may resume its
    // factorisation (ConstrainedLeastSquares::solve_after_change); 0 when anything may have.
    template <typename Solved>
    bool solve_blocks_meeting(std::span<const Range> ranges, std::span<double> w,
                              std::span<const Freedom> freedom, Solved solved,
                              std::size_t unchanged_before = 0);

    // Solves again every block with a value within two places of an exchanged one (sorted), and
    // lists the ranges where values may have moved: two places around each exchanged value and
    // around each block solved. A block is a maximal run of values that starts and ends with a
    // free one and has no two consecutive fixed ones: A couples values at most two apart, so
    // different blocks are independent problems. Work is proportional to the blocks solved.
    bool solve_blocks_near(std::span<const std::size_t> exchanged, std::span<double> w,
                           std::span<const Freedom> freedom, std::vector<Range>& moved);

    // Solves every block that meets one of the ranges (sorted) and moves its free values from
    // where they were towards the block's minimiser as far as the box allows, fixing the
    // bounds that stop the step. Lists the blocks so stopped, and the ranges where values
    // moved: two places around each block solved. Where the blocks lie in the range of the
    // last exact solve and hold most of it, and the values fixed since are few, their minimiser
    // is updated from that solve's factor instead (update_minimiser); the blocks whose step
    // such a minimiser does not stop are listed as stopped too, to be solved exactly.
    bool step_blocks(std::span<const Range> ranges, std::span<double> w, std::span<Freedom> freedom,
                     std::vector<Range>& stopped, std::vector<Range>& moved);

    // Whether the minimiser of the blocks that meet the ranges (sorted) may be updated from
    // the last exact solve.
    bool updatable(std::span<const Range> ranges, std::span<const Freedom> freedom) const;

    // Keeps the minimiser of the range just solved exactly, whose factor the solver holds,
    // when the range is long enough for updates to pay.
    void keep_factored(Range range);

    // Adds the values fixed since the last update to the kept minimiser: fixing w_j at its
    // bound b moves the minimiser by v·(b − w_j)/v_j, where v is column j of the inverse of
    // the free values' Hessian with the values fixed before excluded, v = u − Σ v_i·v_i[j]/v_i[j_i]
    // from u, the column of the solve's own inverse (ConstrainedLeastSquares::inverse_gram_column),
    // and the columns v_i of the values j_i fixed before. Two substitutions per fixed value
    // instead of a factorisation. False when a column is not usable (the exact solve then
    // takes over).
    bool update_minimiser(std::span<const double> w);

    // Releases the fixed values in the ranges (sorted) whose multiplier has the wrong sign, and
    // lists two places around each.
    std::vector<Range> release_near(std::vector<Range>& ranges, std::span<const double> w,
                                    std::span<Freedom> freedom, double tolerance);

    // The guessed active values sit on their bound; the others are clamped into the box.
    std::pair<std::vector<double>, std::vector<Freedom>> guess_active_set(const Guess& x) const;

    // Clamps free values that overshoot their bound by rounding only; false when one lies
    // clearly outside (the active set was wrong).
    bool clamp_free(std::span<double> w, std::span<const Freedom> freedom) const;

    // The values that violate the optimality conditions at w (see violates()), in order, and
    // the tolerance of the multipliers there.
    struct Check {
        std::vector<std::size_t> violations;
        double tolerance = 0.0;
    };

    // Checks every value, in one pass over the rows. The tolerance is kMultiplierTolerance
    // relative to the larger of ‖∇F(0)‖∞, the gradient's scale, and ‖∇F(w)‖∞.
    Check check_all(std::span<const double> w, std::span<const Freedom> freedom);

    // Appends the values in the union of the ranges that violate the optimality conditions at w,
    // in order (sorts the ranges).
    void find_violations(std::vector<Range>& ranges, std::span<const double> w,
                         std::span<const Freedom> freedom, double tolerance,
                         std::vector<std::size_t>& found);

    // Calls visit(j, ∂F/∂w_j) for every j in the union of the ranges, in increasing order
    // (sorts the ranges); the rows around each run of the union are evaluated once.
    template <typename Visit>
    void for_each_partial_in(std::vector<Range>& ranges, std::span<const double> w, Visit visit);

    // A fixed value pulled outwards by the objective (at a lower bound ∂F/∂w_j < 0, at an upper
    // bound > 0: the multiplier is negative), or a free value beyond its bound.
    bool violates(std::span<const double> w, std::span<const Freedom> freedom, std::size_t j,
                  double partial, double tolerance) const;

    Objective<double, BandedRows, true> objective_;
    ConstrainedLeastSquares least_squares_;
    double half_width_;
    std::size_t solves_ = 0;
    std::vector<double> before_;  // a block's values before its solve
    // The minimiser of the guess's blocks, from pivoting that gave up in its first round, and
    // the tolerance that its check of every value set there.
    std::optional<std::vector<double>> first_minimiser_;
    std::optional<double> first_tolerance_;
    // Where pivoting that gave up in a later round leaves the search to go on.
    std::optional<SearchStart> stalled_;
    // The range of the last exact solve, while its minimiser can be updated (`kept`): lists of
    // the solve's slots (ConstrainedLeastSquares::slot_of) one after the other, the minimiser
    // given the values fixed since and the inverse's columns of the first `updated` of those
    // values, the ones in the minimiser; the values fixed since, in order.
    struct Factored {
        bool kept = false;
        Range range;
        std::size_t slots = 0;
        std::vector<double> lists;
        std::vector<std::size_t> fixed;
        std::size_t updated = 0;

        std::span<double> list(std::size_t k) { return std::span(lists).subspan(k * slots, slots); }
    };
    Factored factored_;
    // Blocks whose step an updated minimiser did not stop are solved exactly next.
    bool verify_ = false;
};

}  // namespace wayform::box_qp
