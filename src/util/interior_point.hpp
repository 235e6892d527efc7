// The interior-point method of the box QP solver: Mehrotra's predictor-corrector (S. Mehrotra,
// "On the implementation of a primal-dual interior point method", SIAM J. Optim. 2(4), 1992)
// on a banded box-constrained least-squares problem. O(n) time and memory per iteration: each
// Newton system is pentadiagonal and factored by a banded LDLᵀ. See
// docs/elastic-band-solver.md for the start, the step rule and the stopping test.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/banded.hpp"
#include "util/banded_objective.hpp"
#include "util/folded_rows.hpp"
#include "util/interrupt.hpp"
#include "util/memory.hpp"
#include "util/polisher.hpp"
#include "util/simd_lanes.hpp"

namespace wayform::box_qp {

// A step shorter than this counts as a stall.
inline constexpr double kMinStep = 1e-12;
// A folded problem polished from the decision tolerance guesses its active bounds from slacks and
// multipliers taken this many times the predictor's direction ahead of the iterate, where the
// iterate itself still guesses a few bounds wrong on most inputs, and each wrong one makes
// polishing solve the blocks around it again. On the benchmark's inputs at 10^3 and 10^4 points
// (the four families at 0.01 to 10 times the spacing), the first round of pivoting then
// exchanged 0 to 26 values instead of 1 to 241 at 10^3 (0 to 262 instead of 9 to 2,380 at
// 10^4), most often none, and polishing solved 0.82 of the values (sums over the cases); one,
// 1.5 and 2.5 times the direction exchanged more.
inline constexpr double kGuessStep = 2.0;
// Where the estimate of the minimiser without bounds (InteriorPoint::unconstrained_reach) leaves
// the box but stays within kNearReach times the half-width, the method starts from it clipped to
// kEstimateShare of the half-width instead of from w = 0, with the start's multipliers for the
// gradient there and kEstimateKappa times the start's κ: the minimiser is then not far from the
// box, and most of its values inside. On the benchmark's inputs (seeds 12345 and 7, the four
// families at 0.01 to 10 times the spacing) that held noisy walks at the spacing and at three
// times it, GPS-like tracks at 0.3 times (10^3 points) and at the spacing, noisy lines at the
// spacing and repeated runs at three times, at 10^3 and 10^4 points; each took one or two
// iterations fewer (noisy walks at three times 3 instead of 5 at 10^3 points, 4 instead of 6 at
// 10^4), none more. Shares of 0.6 to 0.8 with 0.03 to 0.2 times κ gave about the same; half the
// half-width saved nothing on the walk at three times at 10^4, and further out (up to 22 times
// the half-width, GPS-like tracks at 0.1 times at 10^4) the same start saved nothing or cost an
// iteration.
inline constexpr double kNearReach = 4.0;
inline constexpr double kEstimateShare = 0.7;
inline constexpr double kEstimateKappa = 0.1;

// Where the minimiser without bounds lies, as far as InteriorPoint::unconstrained_reach finds.
enum class FreeReach {
    kInside,  // by the estimate, inside the box
    kNear,    // by the estimate, outside but within kNearReach times the half-width
    kFar,     // further, or no estimate made
};

// What a problem solved at the decision tolerance does next (InteriorPoint::run_on).
enum class AfterDecision {
    kStop,     // its guess is taken there
    kTighten,  // it runs on to the tighter tolerance
    // It runs on only while the passes cost nothing: until it meets the tighter tolerance or
    // no other lane runs but such ones, and its guess is taken where it stopped.
    kAlongside,
};

// Directions of one variable's slacks and multipliers.
template <typename V>
struct Deltas {
    V lower_slack, upper_slack, lower_multiplier, upper_multiplier;
};
// Complementarity residuals s∘z minus their targets, of both bounds.
template <typename V>
struct Targets {
    V lower, upper;
};

// Everything the interior-point method keeps per variable except w itself, in one record: the
// hot loops then walk two arrays instead of twenty. C is the type of the rows of H: double
// where every lane has the same matrix, V where each lane holds its own part of one problem.
template <typename V, typename C>
struct Element {
    // The slacks to the bounds (kept as iterates of their own: recomputed from w, a slack can
    // round to exactly zero and stall the method) and the bounds' multipliers.
    V lower_slack, upper_slack, lower_multiplier, upper_multiplier;
    V dual_residual;
    V inverse_lower, inverse_upper;
    // The factor L·D·Lᵀ of the Newton matrix: 1/D(i, i) and L(i + 1, i); L(i + 2, i) is
    // H(i, i + 2)/D(i, i), recomputed where needed.
    V inverse_pivot, below;
    // Δw of the predictor and then of the corrector, and the corrector's complementarity
    // residuals; the other directions are recomputed from them where needed (memory traffic
    // costs more).
    V direction;
    Targets<V> target;
    // Row i of H: H(i, i), H(i, i + 1), H(i, i + 2).
    C diagonal, first, second;
};

// Keeps value + step·change non-negative for a positive value: a step up to 1/inverse_step
// where inverse_step ≥ -change/value. Takes the value's inverse and is branch-free: the sign of
// the change is unpredictable.
template <typename V>
void limit_step(V inverse_value, V change, V& inverse_step) {
    inverse_step = vmax(inverse_step, -change * inverse_value);
}

// Mehrotra's predictor-corrector for min F(w) subject to -δ ≤ w ≤ δ, one common step length
// for primal and dual values, on every lane of V. Every Newton system is
// H + diag(z_l/s_l + z_u/s_u), pentadiagonal and positive definite, solved by one banded LDLᵀ
// per iteration: O(n) time per iteration, and one poll for an interrupt.
//
// The method is bound by memory traffic and by the latency of the substitutions' recurrences,
// so each of the four passes per iteration does all the work it can: the pass that applies the
// previous step also evaluates the residuals and the stopping test, factors the next Newton
// matrix and runs the predictor's forward substitution; the element-wise work of right-hand
// sides and step lengths runs inside the substitutions, hidden behind their recurrences.
//
// With Rows = BandedRows each lane holds a problem of its own, all with the same matrix. With
// Rows = FoldedRows (V = Pair) the two lanes hold the halves of one problem (folded_rows.hpp):
// each lane factors its half with the same recurrence, the four unknowns beside the seam are
// solved together, and everything the problem shares (F, the gap, the norms, the step, the
// outcome) is reduced over the lanes, so that both lanes keep one state.
template <typename V, typename Rows = BandedRows>
class InteriorPoint {
public:
    static constexpr std::size_t L = kLanes<V>;
    static constexpr bool kFoldedRows = kFolded<Rows>;
    // Problems solved at once: one per lane, or one on both.
    static constexpr std::size_t kProblems = kFoldedRows ? 1 : L;
    using Problems = std::array<bool, kProblems>;
    using Value = V;
    using Coefficient = std::conditional_t<kFoldedRows, V, double>;
    using Record = Element<V, Coefficient>;
    // Each record is written field by field before any pass reads that field.
    using RecordList = std::vector<Record, UninitialisedAllocator<LaneAllocator<V, Record>>>;

    InteriorPoint(const Rows& a, LaneList<V> r, double half_width)
        : offsets_(std::move(r)),
          objective_(a, offsets_),
          half_width_(half_width),
          unknowns_(unknowns_of(a)) {
        start(a);
    }

    // Iterates the problems until each meets `decision` (it is solved) or fails or reaches
    // max_iterations, and each solved one goes on as `solved(problem)` says (AfterDecision), at
    // once, to the tighter tolerance `tight`, for at most max_run_on further iterations of its
    // own. The lanes of problems of their own are independent, so a lane's iterates are the
    // same as if it waited for the others to be solved first, and the passes it would have
    // waited serve its run on. solved(problem) is called as the problem meets `decision`, when
    // guess() gives its guess at that tolerance. Returns per problem whether it was solved, and
    // whether it ran on without failing (guess() then gives the guess where it stopped).
    template <typename Solved>
    std::pair<Problems, Problems> run_on(double decision, std::size_t max_iterations, double tight,
                                         std::size_t max_run_on, Solved solved) {
        Problems decided{};
        Problems running_on{};
        for (std::size_t k = 0; k < L; ++k) {
            state_[k] = State::kRunning;
            tolerance_[k] = decision;
            limit_[k] = max_iterations;
            alongside_[k] = false;
        }
        start_multipliers();
        const auto settle_decided = [&] {
            for (std::size_t p = 0; p < kProblems; ++p) {
                if (decided[p] || state_[p] != State::kConverged) {
                    continue;  // a folded problem's lanes settle alike: lane p stands for all
                }
                decided[p] = true;
                const AfterDecision choice = solved(p);
                running_on[p] = choice != AfterDecision::kStop;
                if (!running_on[p]) {
                    continue;
                }
                for (std::size_t k = p; k < L; k += kProblems) {
                    tolerance_[k] = tight;
                    limit_[k] = iterations_[k] + max_run_on;
                    alongside_[k] = choice == AfterDecision::kAlongside;
                    state_[k] = settle(last_[k], tight);
                }
            }
        };
        check([](std::size_t) {});
        settle_decided();
        iterate([&] { settle_decided(); });
        Problems ran_on{};
        for (std::size_t p = 0; p < kProblems; ++p) {
            ran_on[p] = running_on[p] && state_[p] != State::kFailed;
        }
        return {decided, ran_on};
    }

    // Where the minimiser without bounds, -H⁻¹·∇F(0), lies in every lane, by an estimate. By
    // ‖∇F(0)‖∞ ≤ ‖H‖∞·‖w‖∞, a gradient that puts w beyond the box already makes it far (most
    // problems with many bounds active; on the benchmark's inputs the minimisers near the box
    // passed this test by a factor of 0.7 or more). Otherwise w comes from the normal equations,
    // factored like a Newton matrix without its barrier terms, until a value lies kNearReach
    // times beyond the box. The normal equations square A's condition number, so near the box's
    // edge the estimate may err: it only decides whether an exact solve is worth trying and
    // where the method starts (start_from_estimate). Before any iteration: it overwrites the
    // factor and the direction, which the first check makes again.
    FreeReach unconstrained_reach() {
        const double near = kNearReach * half_width_;
        for (std::size_t k = 0; k < L; ++k) {
            if (lane(initial_gradient_norm_, k) > half_width_ * row_sum_bound_) {
                return FreeReach::kFar;
            }
        }
        const auto g = objective_.gradient();  // at w = 0, from the start
        coupling_ = V{};
        factor_failed_ = V{};
        for (std::size_t i = 0; i < x_.size(); ++i) {
            poll_interrupt_at(i);
            factor_row(i, x_[i].diagonal + V{}, -g[i]);
        }
        std::array<V, 2> seam{};
        if constexpr (kFoldedRows) {
            factor_seam();
            seam = solve_seam();
        }
        for (std::size_t k = 0; k < L; ++k) {
            if (lane(factor_failed_, k) != 0.0) {
                return FreeReach::kFar;
            }
        }
        bool inside = true;
        for (std::size_t i = x_.size(); i-- > 0;) {
            poll_interrupt_at(i);
            const V x = substitute_back(i, seam, [this](std::size_t j) { return x_[j].direction; });
            x_[i].direction = x;
            for (std::size_t k = 0; k < L; ++k) {
                const double value = std::abs(lane(x, k));
                if (!(value <= near)) {
                    return FreeReach::kFar;
                }
                inside = inside && value <= half_width_;
            }
        }
        return inside ? FreeReach::kInside : FreeReach::kNear;
    }

    // Moves the start, before any iteration, to the estimate of unconstrained_reach() (which
    // must have been made: not kFar) clipped to kEstimateShare of the box. The multipliers
    // follow the start's rule for the gradient there, with kEstimateKappa times its κ.
    void start_from_estimate() {
        multipliers_started_ = true;
        const V limit = splat<V>(kEstimateShare * half_width_);
        const V kappa = kEstimateKappa * kappa_;
        // One pass: each value is clipped as the objective's pass reaches it, and its slacks
        // and multipliers follow as soon as its gradient is known.
        objective_.pass(
            w_, [&](std::size_t j) { w_[j] = vmin(vmax(x_[j].direction, -limit), limit); },
            [&](std::size_t j, V gradient) { start_at(j, gradient, kappa); });
    }

    // The stretches [first, last) of unknowns, in problem 0's own order and sorted, whose
    // estimate of unconstrained_reach() (which must have returned kNear) lies outside the box;
    // stretches less than `gap` apart count as one.
    std::vector<Range> estimate_outside(std::size_t gap) const {
        std::vector<signed char> outside = fresh_list<signed char>(unknowns_);
        for (std::size_t i = 0; i < x_.size(); ++i) {
            for (std::size_t k = 0; k < L; k += kProblems) {
                const std::size_t j = unknown(i, k);
                if (j != unknowns_ && !(std::abs(lane(x_[i].direction, k)) <= half_width_)) {
                    outside[j] = 1;
                }
            }
        }
        std::vector<Range> stretches;
        for (std::size_t j = 0; j < unknowns_; ++j) {
            if (outside[j] == 0) {
                continue;
            }
            if (!stretches.empty() && j - stretches.back().second < gap) {
                stretches.back().second = j + 1;
            } else {
                stretches.emplace_back(j, j + 1);
            }
        }
        return stretches;
    }

    // Lane k of a problem of its own, lane 0 of a folded one.
    std::size_t iterations(std::size_t problem) const { return iterations_[problem]; }

    // The predictor's direction at the iterate that the last check factored, into a list of its
    // own: the records keep the forward substitution, which the next step reads.
    LaneList<V> predictor_direction() const {
        const std::size_t n = x_.size();
        LaneList<V> direction = fresh_list<V, LaneAllocator<V>>(n);
        std::array<V, 2> seam{};
        if constexpr (kFoldedRows) {
            seam = solve_seam();
        }
        for (std::size_t i = n; i-- > 0;) {
            poll_interrupt_at(i);
            direction[i] = substitute_back(i, seam, [&](std::size_t j) { return direction[j]; });
        }
        return direction;
    }

    // One problem's values in its own order (the lanes that hold it); a bound counts as active
    // where its multiplier exceeds its slack. Given `step`, the predictor_direction() of the
    // iterate, it takes both kGuessStep times that direction ahead of an iterate the method
    // reached.
    Guess guess(std::size_t problem, std::span<const V> step = {}) const {
        Guess one{
            fresh_list<double>(unknowns_), fresh_list<signed char>(unknowns_), {{0, unknowns_}}};
        // Not from the start, whose multipliers come from a rule of thumb and not from the
        // method: a problem declared solved there keeps the start's guess.
        const bool ahead =
            !step.empty() && iterations_[problem] > 0 && lane(factor_failed_, problem) == 0.0;
        for (std::size_t i = 0; i < x_.size(); ++i) {
            const Record& e = x_[i];
            Deltas<V> at{e.lower_slack, e.upper_slack, e.lower_multiplier, e.upper_multiplier};
            if (ahead) {
                const Deltas<V> d = deltas(i, step[i], affine_residual(i));
                at.lower_slack += kGuessStep * d.lower_slack;
                at.upper_slack += kGuessStep * d.upper_slack;
                at.lower_multiplier += kGuessStep * d.lower_multiplier;
                at.upper_multiplier += kGuessStep * d.upper_multiplier;
            }
            for (std::size_t k = problem; k < L; k += kProblems) {
                const std::size_t j = unknown(i, k);
                if (j == unknowns_) {
                    continue;  // the dummy
                }
                one.w[j] = lane(w_[i], k);
                one.bound[j] = lane(at.lower_multiplier, k) > lane(at.lower_slack, k)   ? -1
                               : lane(at.upper_multiplier, k) > lane(at.upper_slack, k) ? 1
                                                                                        : 0;
            }
        }
        return one;
    }

private:
    enum class State { kRunning, kConverged, kFailed };

    // Steps the running lanes until none runs but alongside the others (each lane's limit_ of
    // iterations makes it fail), calling checked() after each check of the stopping test.
    template <typename Checked>
    void iterate(Checked checked) {
        while (true) {
            bool running = false;
            for (std::size_t k = 0; k < L; ++k) {
                if (state_[k] == State::kRunning && iterations_[k] >= limit_[k]) {
                    state_[k] = State::kFailed;
                }
                running = running || (state_[k] == State::kRunning && !alongside_[k]);
            }
            if (!running) {
                break;
            }
            const Move move = step();
            check([this, &move](std::size_t j) { advance(j, move); });
            checked();
            // Four passes over every variable per iteration.
            poll_interrupt(4 * x_.size());
        }
    }

    static std::size_t unknowns_of(const Rows& a) {
        if constexpr (kFoldedRows) {
            return a.fold.unknowns;
        } else {
            return a.columns;
        }
    }

    // The unknown of its problem at index i of lane k (`unknowns_` for the dummy).
    std::size_t unknown(std::size_t i, std::size_t k) const {
        if constexpr (kFoldedRows) {
            return objective_.rows().fold.unknown(i, k);
        } else {
            return i;
        }
    }

    // A value that the lanes of a folded problem share, from each lane's part: the sum, and
    // the maximum (a NaN in either lane kept); as it is where each lane is a problem.
    static V shared_sum(V v) {
        if constexpr (kFoldedRows) {
            return v + swap_lanes(v);
        } else {
            return v;
        }
    }
    static V shared_max(V v) {
        if constexpr (kFoldedRows) {
            const double a = lane(v, 0);
            const double b = lane(v, 1);
            return splat<V>(a > b || std::isnan(a) ? a : b);
        } else {
            return v;
        }
    }

    // w = 0 and the rows of H; the multipliers that make the dual residual vanish there follow
    // in start_multipliers.
    void start(const Rows& a) {
        const std::size_t n = a.columns;
        w_ = fresh_list<V, LaneAllocator<V>>(n);
        objective_.evaluate(w_);
        const auto g = objective_.gradient();
        // Each record is built as it is appended: a separate pass that zero-fills them first
        // would cross the largest memory of the method once more. The rows of H are gathered
        // from A once, as the records are made; the multipliers, which need the largest
        // curvature, follow in a second pass over the records (start_multipliers).
        reserve_for_pass(x_, n);
        Coefficient curvature{};
        Coefficient off_diagonal{};  // the largest |H(i, j)|, i ≠ j
        for (std::size_t j = 0; j < n; ++j) {
            poll_interrupt_at(j);
            initial_gradient_norm_ = vmax(initial_gradient_norm_, vabs(g[j]));
            Record& e = x_.emplace_back();
            const auto [diagonal, first, second] = gram_row(a, j, 2.0);
            e.diagonal = diagonal;
            e.first = first;
            e.second = second;
            curvature = vmax(curvature, diagonal);
            off_diagonal = vmax(off_diagonal, vmax(vabs(first), vabs(second)));
        }
        initial_gradient_norm_ = shared_max(initial_gradient_norm_);
        double largest_curvature = 0.0;  // of every lane's problem
        double largest_off_diagonal = 0.0;
        for (std::size_t k = 0; k < kLanes<Coefficient>; ++k) {
            largest_curvature = std::max(largest_curvature, lane(curvature, k));
            largest_off_diagonal = std::max(largest_off_diagonal, lane(off_diagonal, k));
        }
        // A row of H holds the diagonal and four entries beside it.
        row_sum_bound_ = largest_curvature + 4.0 * largest_off_diagonal;
        kappa_ =
            0.1 * vmax(initial_gradient_norm_, splat<V>(2.0 * half_width_ * largest_curvature));
    }

    // The start's multipliers, for the gradient at w = 0 with κ, made as the first iteration
    // needs them unless start_from_estimate made others: most problems that estimate their
    // minimiser without bounds first (a single problem's windows) never iterate, and this
    // pass over the records was a tenth of building them.
    void start_multipliers() {
        if (multipliers_started_) {
            return;
        }
        multipliers_started_ = true;
        const auto g = objective_.gradient();  // at w = 0, from the start
        for (std::size_t j = 0; j < x_.size(); ++j) {
            poll_interrupt_at(j);
            start_at(j, g[j], kappa_);
        }
    }

    // Variable j's slacks at w_j, and multipliers that make its dual residual vanish at the
    // gradient g_j: z_l = max(g_j, 0) + κ, z_u = max(-g_j, 0) + κ.
    void start_at(std::size_t j, V gradient, V kappa) {
        Record& e = x_[j];
        e.lower_slack = w_[j] + half_width_;
        e.upper_slack = half_width_ - w_[j];
        e.lower_multiplier = vmax(gradient, V{}) + kappa;
        e.upper_multiplier = vmax(-gradient, V{}) + kappa;
    }

    V lower_residual(std::size_t j) const { return w_[j] - x_[j].lower_slack + half_width_; }
    V upper_residual(std::size_t j) const { return half_width_ - w_[j] - x_[j].upper_slack; }

    // Residuals and gap at the iterate that produce(j) finishes, variable by variable (the
    // dual residual is kept for the next step); settles every running lane that has converged
    // or holds a value that is not finite. The same pass factors the next Newton matrix and
    // runs the predictor's forward substitution, in case a next step is taken.
    template <typename Produce>
    void check(Produce produce) {
        coupling_ = V{};
        factor_failed_ = V{};
        gap_ = V{};
        V dual{};
        V primal{};
        V gradient_norm{};
        const V f_lanes = objective_.pass(w_, produce, [&](std::size_t j, V gradient) {
            Record& e = x_[j];
            e.dual_residual = gradient - e.lower_multiplier + e.upper_multiplier;
            gap_ += e.lower_slack * e.lower_multiplier + e.upper_slack * e.upper_multiplier;
            dual = vmax(dual, vabs(e.dual_residual));
            primal = vmax(primal, vmax(vabs(lower_residual(j)), vabs(upper_residual(j))));
            gradient_norm = vmax(gradient_norm, vabs(gradient));
            factor_and_predict(j);
        });
        if constexpr (kFoldedRows) {
            factor_seam();
        }
        factor_failed_ = shared_max(factor_failed_);
        gap_ = shared_sum(gap_);
        const V f = shared_sum(f_lanes);
        dual = shared_max(dual);
        primal = shared_max(primal);
        gradient_norm = shared_max(gradient_norm);
        for (std::size_t k = 0; k < L; ++k) {
            if (state_[k] == State::kRunning) {
                last_[k] = {
                    lane(f, k),      lane(gap_, k),          lane(dual, k),
                    lane(primal, k), lane(gradient_norm, k), lane(initial_gradient_norm_, k)};
                state_[k] = settle(last_[k], tolerance_[k]);
            }
        }
    }

    // What the stopping test reads of one lane's iterate.
    struct Measures {
        double f = 0.0, gap = 0.0, dual = 0.0, primal = 0.0, gradient_norm = 0.0,
               initial_gradient_norm = 0.0;
    };

    State settle(const Measures& m, double tolerance) const {
        const auto [f, gap, dual, primal, gradient_norm, initial_gradient_norm] = m;
        // A NaN anywhere in the iterate reaches F or the gap (the slacks and multipliers stay
        // positive), which the maxima might drop.
        if (!std::isfinite(f) || !std::isfinite(gap) || !std::isfinite(dual) ||
            !std::isfinite(primal) || !std::isfinite(gradient_norm)) {
            return State::kFailed;
        }
        const bool dual_ok =
            dual <= tolerance * std::max({1.0, initial_gradient_norm, gradient_norm});
        const bool primal_ok = primal <= tolerance * std::max(1.0, half_width_);
        const bool gap_ok =
            gap <= tolerance ||
            gap / std::max(1.0, std::min(std::abs(f), std::abs(f - gap))) <= tolerance;
        return dual_ok && primal_ok && gap_ok ? State::kConverged : State::kRunning;
    }

    Deltas<V> deltas(std::size_t j, V dw, Targets<V> residual) const {
        const Record& e = x_[j];
        const V dsl = dw + lower_residual(j);
        const V dsu = upper_residual(j) - dw;
        return {dsl, dsu, -(residual.lower + e.lower_multiplier * dsl) * e.inverse_lower,
                -(residual.upper + e.upper_multiplier * dsu) * e.inverse_upper};
    }

    // The predictor aims at s∘z = 0.
    Targets<V> affine_residual(std::size_t j) const {
        const Record& e = x_[j];
        return {e.lower_slack * e.lower_multiplier, e.upper_slack * e.upper_multiplier};
    }

    // The corrector aims at σμ and cancels the predictor's second-order term (`direction` must
    // hold the predictor's Δw).
    Targets<V> corrector_residual(std::size_t j, V sigma_mu) const {
        const Targets<V> affine = affine_residual(j);
        const Deltas<V> d = deltas(j, x_[j].direction, affine);
        return {affine.lower + d.lower_slack * d.lower_multiplier - sigma_mu,
                affine.upper + d.upper_slack * d.upper_multiplier - sigma_mu};
    }

    // Right-hand side of the Newton system for w, the other unknowns eliminated.
    V newton_rhs(std::size_t j, Targets<V> residual) const {
        const Record& e = x_[j];
        return -e.dual_residual -
               (residual.lower + e.lower_multiplier * lower_residual(j)) * e.inverse_lower +
               (residual.upper + e.upper_multiplier * upper_residual(j)) * e.inverse_upper;
    }

    // Row i of the factorisation of H + diag(z_l/s_l + z_u/s_u) and of the forward
    // substitution of the predictor's right-hand side into `direction`, rows 0 … i - 1 done.
    // Marks the lanes whose pivot is not positive and finite in factor_failed_ (their factor
    // must not be used).
    void factor_and_predict(std::size_t i) {
        Record& e = x_[i];
        e.inverse_lower = 1.0 / e.lower_slack;
        e.inverse_upper = 1.0 / e.upper_slack;
        factor_row(i,
                   e.diagonal + e.lower_multiplier * e.inverse_lower +
                       e.upper_multiplier * e.inverse_upper,
                   newton_rhs(i, affine_residual(i)));
    }

    // Row i of the LDLᵀ factorisation of a matrix that differs from H only on its diagonal,
    // whose entry there is `pivot`, and of the forward substitution of y into `direction`, rows
    // 0 … i - 1 done. Marks the lanes whose pivot is not positive and finite in factor_failed_.
    void factor_row(std::size_t i, V pivot, V y) {
        RecordList& el = x_;
        Record& e = el[i];
        V next_coupling = e.first + V{};
        if (i >= 2) {
            const V below2 = el[i - 2].second * el[i - 2].inverse_pivot;
            pivot -= below2 * el[i - 2].second;
            y -= below2 * el[i - 2].direction;
        }
        if (i >= 1) {
            pivot -= el[i - 1].below * coupling_;
            next_coupling -= el[i - 1].second * el[i - 1].inverse_pivot * coupling_;
            y -= el[i - 1].below * el[i - 1].direction;
        }
        const V infinity = splat<V>(std::numeric_limits<double>::infinity());
        factor_failed_ = (pivot > V{}) & (pivot < infinity) ? factor_failed_ : splat<V>(1.0);
        e.inverse_pivot = 1.0 / pivot;
        e.below = next_coupling * e.inverse_pivot;
        e.direction = y;
        coupling_ = next_coupling;
    }

    // Factors the system of the four unknowns beside the seam of a folded problem, both lanes'
    // halves factored. The entries C of H across the seam lie in the last two rows and columns
    // of the halves, so the whole matrix is diag(L_0, L_1)·[[D_0, E], [Eᵀ, D_1]]·diag(L_0, L_1)ᵀ
    // with E = L_0,ll⁻¹·C·L_1,ll⁻ᵀ, where L_ll is the unit lower 2×2 block of a lane's last two
    // rows (the last 2×2 block of L⁻¹ is L_ll⁻¹). Between the two substitutions only these four
    // unknowns differ from D⁻¹·y: they solve [[D_0, E], [Eᵀ, D_1]] restricted to them. Lane 0's
    // two are eliminated through D_0 and lane 1's Schur complement is factored as LDLᵀ; a pivot
    // that is not positive and finite fails the factorisation.
    void factor_seam() {
        const std::size_t m = x_.size();
        const Record& before = x_[m - 2];
        const Record& last = x_[m - 1];
        // Rows: lane 0's indices m - 2, m - 1 (unknowns m - 2, m - 1); columns: lane 1's
        // indices m - 2, m - 1 (unknowns m + 1, m). C(0, 0) = H(m - 2, m + 1) = 0 lies outside
        // the band, and so does E(0, 0).
        const double c01 = lane(before.second, 0);
        const double c10 = lane(last.second, 0);
        const double c11 = lane(last.first, 0);
        SeamFactor& f = seam_;
        f.inverse_top = {lane(before.inverse_pivot, 0), lane(last.inverse_pivot, 0)};
        f.e01 = c01;
        f.e10 = c10;
        f.e11 = c11 - lane(before.below, 0) * c01 - lane(before.below, 1) * c10;
        const double s00 = 1.0 / lane(before.inverse_pivot, 1) - f.e10 * f.e10 * f.inverse_top[1];
        const double s01 = -(f.e10 * f.e11 * f.inverse_top[1]);
        const double s11 = 1.0 / lane(last.inverse_pivot, 1) -
                           (f.e01 * f.e01 * f.inverse_top[0] + f.e11 * f.e11 * f.inverse_top[1]);
        f.first_pivot = s00;
        f.multiplier = s01 / s00;
        f.second_pivot = s11 - f.multiplier * s01;
        const double infinity = std::numeric_limits<double>::infinity();
        if (!(f.first_pivot > 0.0 && f.first_pivot < infinity && f.second_pivot > 0.0 &&
              f.second_pivot < infinity)) {
            factor_failed_ = splat<V>(1.0);
        }
    }

    // The seam's four unknowns from the forward substitution's values (in `direction`) at
    // indices m - 2 and m - 1 of both lanes.
    std::array<V, 2> solve_seam() const {
        const std::size_t m = x_.size();
        const SeamFactor& f = seam_;
        const double top0 = lane(x_[m - 2].direction, 0);
        const double top1 = lane(x_[m - 1].direction, 0);
        const double scaled1 = top1 * f.inverse_top[1];
        const double rest0 = lane(x_[m - 2].direction, 1) - f.e10 * scaled1;
        const double rest1 =
            lane(x_[m - 1].direction, 1) - (f.e01 * top0 * f.inverse_top[0] + f.e11 * scaled1);
        const double bottom1 = (rest1 - f.multiplier * rest0) / f.second_pivot;
        const double bottom0 = rest0 / f.first_pivot - f.multiplier * bottom1;
        std::array<V, 2> z{};
        set_lane(z[0], 0, (top0 - f.e01 * bottom1) * f.inverse_top[0]);
        set_lane(z[0], 1, bottom0);
        set_lane(z[1], 0, (top1 - f.e10 * bottom0 - f.e11 * bottom1) * f.inverse_top[1]);
        set_lane(z[1], 1, bottom1);
        return z;
    }

    // Forward substitution of the corrector's right-hand side into `direction`.
    void forward_corrector(V sigma_mu) {
        RecordList& el = x_;
        for (std::size_t i = 0; i < el.size(); ++i) {
            poll_interrupt_at(i);
            el[i].target = corrector_residual(i, sigma_mu);
            V y = newton_rhs(i, el[i].target);
            if (i >= 2) {
                y -= el[i - 2].second * el[i - 2].inverse_pivot * el[i - 2].direction;
            }
            if (i >= 1) {
                y -= el[i - 1].below * el[i - 1].direction;
            }
            el[i].direction = y;
        }
    }

    // Row i of the backward substitution D⁻¹·L⁻ᵀ of the forward substitution in `direction`,
    // where solved(j) gives the rows j > i done; `seam` holds the values of a folded problem's
    // last two rows.
    template <typename Solved>
    V substitute_back(std::size_t i, const std::array<V, 2>& seam, Solved solved) const {
        const std::size_t n = x_.size();
        const Record& e = x_[i];
        V x = kFoldedRows && i + 2 >= n ? seam[i + 2 - n] : e.direction * e.inverse_pivot;
        if (i + 2 < n) {
            x -= e.second * e.inverse_pivot * solved(i + 2);
        }
        if (i + 1 < n) {
            x -= e.below * solved(i + 1);
        }
        return x;
    }

    // What a backward substitution learns about its direction: the largest step in [0, cap]
    // that keeps the slacks and multipliers positive, and (when asked for) the gap along the
    // direction as the polynomial gap + step·linear + step²·quadratic.
    struct Reach {
        V step, linear, quadratic;
    };

    // Backward substitution D⁻¹·L⁻ᵀ in place on `direction`, with the other directions for the
    // complementarity residuals residual(i).
    template <bool kWithGap, typename Residual>
    Reach backward(Residual residual, V cap) {
        RecordList& el = x_;
        const std::size_t n = el.size();
        V inverse_step = 1.0 / cap;
        V linear{};
        V quadratic{};
        std::array<V, 2> seam{};
        if constexpr (kFoldedRows) {
            seam = solve_seam();
        }
        for (std::size_t i = n; i-- > 0;) {
            poll_interrupt_at(i);
            Record& e = el[i];
            const V x = substitute_back(i, seam, [this](std::size_t j) { return x_[j].direction; });
            e.direction = x;
            const Deltas<V> d = deltas(i, x, residual(i));
            limit_step(e.inverse_lower, d.lower_slack, inverse_step);
            limit_step(e.inverse_upper, d.upper_slack, inverse_step);
            // The multipliers' inverses serve only here: recomputed, not stored, they cost a
            // division unit that this pass leaves idle instead of memory traffic in every pass.
            limit_step(1.0 / e.lower_multiplier, d.lower_multiplier, inverse_step);
            limit_step(1.0 / e.upper_multiplier, d.upper_multiplier, inverse_step);
            if constexpr (kWithGap) {
                linear += e.lower_slack * d.lower_multiplier + e.lower_multiplier * d.lower_slack +
                          e.upper_slack * d.upper_multiplier + e.upper_multiplier * d.upper_slack;
                quadratic +=
                    d.lower_slack * d.lower_multiplier + d.upper_slack * d.upper_multiplier;
            }
        }
        return {1.0 / shared_max(inverse_step), shared_sum(linear), shared_sum(quadratic)};
    }

    // The step length of every lane, and which lanes move.
    struct Move {
        V alpha;
        V moving;    // 1 where the lane moves, 0 where it keeps its values
        bool every;  // every lane moves (always so for a folded problem that goes on)
    };

    // One predictor-corrector direction of every running lane, applied later by advance(); a
    // lane whose factorisation fails or whose step stalls is settled as failed and stays.
    Move step() {
        const std::size_t n = unknowns_;
        const V mu = gap_ / static_cast<double>(2 * n);
        const V failed = factor_failed_;
        const Reach affine =
            backward<true>([this](std::size_t j) { return affine_residual(j); }, splat<V>(1.0));
        const V affine_gap = gap_ + affine.step * (affine.linear + affine.step * affine.quadratic);
        const V ratio = affine_gap / static_cast<double>(2 * n) / mu;
        const V sigma_mu = ratio * ratio * ratio * mu;
        forward_corrector(sigma_mu);
        const V fraction = vmax(splat<V>(0.99), 1.0 - mu);
        const Reach corrector =
            backward<false>([this](std::size_t j) { return x_[j].target; }, 1.0 / fraction);
        const V alpha = vmin(splat<V>(1.0), fraction * corrector.step);
        V moving{};
        for (std::size_t k = 0; k < L; ++k) {
            if (state_[k] != State::kRunning) {
                continue;
            }
            if (lane(failed, k) != 0.0 || !(lane(alpha, k) >= kMinStep)) {
                state_[k] = State::kFailed;
                continue;
            }
            set_lane(moving, k, 1.0);
            ++iterations_[k];
        }
        bool every = true;
        for (std::size_t k = 0; k < L; ++k) {
            every = every && lane(moving, k) != 0.0;
        }
        return {alpha, moving, every};
    }

    // Moves variable j along the direction in the lanes that move; the other lanes keep their
    // values exactly (their directions may be NaN).
    void advance(std::size_t j, const Move& move) {
        Record& e = x_[j];
        const Deltas<V> d = deltas(j, e.direction, e.target);
        // Choosing per lane costs three logic operations per value: skipped where all move.
        const auto moved = [&move](V value, V change) {
            const V next = value + move.alpha * change;
            return move.every ? next : (move.moving > V{} ? next : value);
        };
        w_[j] = moved(w_[j], e.direction);
        e.lower_slack = moved(e.lower_slack, d.lower_slack);
        e.upper_slack = moved(e.upper_slack, d.upper_slack);
        e.lower_multiplier = moved(e.lower_multiplier, d.lower_multiplier);
        e.upper_multiplier = moved(e.upper_multiplier, d.upper_multiplier);
    }

    // The factored system of the seam's unknowns (folded problems only): 1/D_0 of lane 0's last
    // two indices, E but for E(0, 0) = 0, and lane 1's Schur complement
    // [[1, 0], [multiplier, 1]]·diag(first_pivot, second_pivot)·[[1, multiplier], [0, 1]].
    struct SeamFactor {
        std::array<double, 2> inverse_top{};
        double e01 = 0.0, e10 = 0.0, e11 = 0.0;
        double first_pivot = 1.0, multiplier = 0.0, second_pivot = 1.0;
    };

    LaneList<V> offsets_;  // r, which the objective reads
    Objective<V, Rows> objective_;
    double half_width_;
    std::size_t unknowns_;  // of each problem
    V initial_gradient_norm_{};
    V kappa_{};                         // of the start's multipliers
    bool multipliers_started_ = false;  // or those of start_from_estimate
    double row_sum_bound_ = 0.0;        // ≥ ‖H‖∞ of every lane's problem
    V gap_{};
    V coupling_{};       // (L·D)(i, i - 1) of the row before the one factor_and_predict makes
    V factor_failed_{};  // 1 in the lanes whose last factorisation failed
    SeamFactor seam_;
    std::array<std::size_t, L> iterations_{};
    std::array<State, L> state_{};
    std::array<double, L> tolerance_{};   // of each lane's stopping test
    std::array<std::size_t, L> limit_{};  // of each lane's iterations
    std::array<bool, L> alongside_{};     // runs on only while another lane must
    std::array<Measures, L> last_{};      // each running lane's at its last check
    LaneList<V> w_;                       // contiguous: the objective's banded products read it
    RecordList x_;
};

}  // namespace wayform::box_qp
