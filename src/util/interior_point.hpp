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
#include <utility>
#include <vector>

#include "util/banded.hpp"
#include "util/banded_objective.hpp"
#include "util/interrupt.hpp"
#include "util/memory.hpp"
#include "util/polisher.hpp"
#include "util/simd_lanes.hpp"

namespace wayform::box_qp {

// A step shorter than this counts as a stall.
inline constexpr double kMinStep = 1e-12;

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
// hot loops then walk two arrays instead of twenty.
template <typename V>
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
    // Row i of H, the same for every lane: H(i, i), H(i, i + 1), H(i, i + 2).
    double diagonal, first, second;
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
template <typename V>
class InteriorPoint {
public:
    static constexpr std::size_t L = kLanes<V>;
    using Lanes = std::array<bool, L>;

    InteriorPoint(const BandedRows& a, std::vector<V> r, double half_width)
        : objective_(a, std::move(r)), half_width_(half_width) {
        start(a);
    }

    // Iterates the given lanes until each meets the tolerance (true for that lane) or fails or
    // reaches the total iteration count max_iterations (false); the other lanes stay as they
    // are. A later call continues from the current iterate.
    Lanes run(double tolerance, std::size_t max_iterations, Lanes lanes) {
        for (std::size_t k = 0; k < L; ++k) {
            state_[k] = lanes[k] ? State::kRunning : State::kIdle;
        }
        check(tolerance, [](std::size_t) {});
        while (true) {
            bool running = false;
            for (std::size_t k = 0; k < L; ++k) {
                if (state_[k] == State::kRunning && iterations_[k] >= max_iterations) {
                    state_[k] = State::kFailed;
                }
                running = running || state_[k] == State::kRunning;
            }
            if (!running) {
                break;
            }
            const Move move = step();
            check(tolerance, [this, &move](std::size_t j) { advance(j, move); });
            // Four passes over every variable per iteration.
            poll_interrupt(4 * x_.size());
        }
        Lanes converged{};
        for (std::size_t k = 0; k < L; ++k) {
            converged[k] = lanes[k] && state_[k] == State::kConverged;
        }
        return converged;
    }

    std::size_t iterations(std::size_t k) const { return iterations_[k]; }

    // Every lane's values, read in one pass; a bound counts as active where its multiplier
    // exceeds its slack.
    std::array<Guess, L> guesses() const {
        const std::size_t n = x_.size();
        std::array<Guess, L> g;
        for (Guess& one : g) {
            one = {fresh_list<double>(n), fresh_list<signed char>(n), {{0, n}}};
        }
        for (std::size_t j = 0; j < n; ++j) {
            const Element<V>& e = x_[j];
            for (std::size_t k = 0; k < L; ++k) {
                g[k].w[j] = lane(w_[j], k);
                g[k].bound[j] = lane(e.lower_multiplier, k) > lane(e.lower_slack, k)   ? -1
                                : lane(e.upper_multiplier, k) > lane(e.upper_slack, k) ? 1
                                                                                       : 0;
            }
        }
        return g;
    }

private:
    enum class State { kIdle, kRunning, kConverged, kFailed };

    // w = 0 with multipliers that make the dual residual vanish.
    void start(const BandedRows& a) {
        const std::size_t n = a.columns;
        w_ = fresh_list<V>(n);
        objective_.evaluate(w_);
        const auto g = objective_.gradient();
        double largest_curvature = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            initial_gradient_norm_ = vmax(initial_gradient_norm_, vabs(g[j]));
            largest_curvature = std::max(largest_curvature, gram_row(a, j, 2.0)[0]);
        }
        const V kappa =
            0.1 * vmax(initial_gradient_norm_, splat<V>(2.0 * half_width_ * largest_curvature));
        // Each record is built as it is appended: a separate pass that zero-fills them first
        // would cross the largest memory of the method once more. The rows of H are gathered
        // from A as they are needed, never stored apart.
        reserve_for_pass(x_, n);
        for (std::size_t j = 0; j < n; ++j) {
            poll_interrupt_at(j);
            Element<V>& e = x_.emplace_back();
            e.lower_slack = splat<V>(half_width_);
            e.upper_slack = splat<V>(half_width_);
            e.lower_multiplier = vmax(g[j], V{}) + kappa;
            e.upper_multiplier = vmax(-g[j], V{}) + kappa;
            const auto [diagonal, first, second] = gram_row(a, j, 2.0);
            e.diagonal = diagonal;
            e.first = first;
            e.second = second;
        }
    }

    V lower_residual(std::size_t j) const { return w_[j] - x_[j].lower_slack + half_width_; }
    V upper_residual(std::size_t j) const { return half_width_ - w_[j] - x_[j].upper_slack; }

    // Residuals and gap at the iterate that produce(j) finishes, variable by variable (the
    // dual residual is kept for the next step); settles every running lane that has converged
    // or holds a value that is not finite. The same pass factors the next Newton matrix and
    // runs the predictor's forward substitution, in case a next step is taken.
    template <typename Produce>
    void check(double tolerance, Produce produce) {
        coupling_ = V{};
        factor_failed_ = V{};
        gap_ = V{};
        V dual{};
        V primal{};
        V gradient_norm{};
        const V f = objective_.pass(w_, produce, [&](std::size_t j, V gradient) {
            Element<V>& e = x_[j];
            e.dual_residual = gradient - e.lower_multiplier + e.upper_multiplier;
            gap_ += e.lower_slack * e.lower_multiplier + e.upper_slack * e.upper_multiplier;
            dual = vmax(dual, vabs(e.dual_residual));
            primal = vmax(primal, vmax(vabs(lower_residual(j)), vabs(upper_residual(j))));
            gradient_norm = vmax(gradient_norm, vabs(gradient));
            factor_and_predict(j);
        });
        for (std::size_t k = 0; k < L; ++k) {
            if (state_[k] == State::kRunning) {
                state_[k] =
                    settle(lane(f, k), lane(gap_, k), lane(dual, k), lane(primal, k),
                           lane(gradient_norm, k), lane(initial_gradient_norm_, k), tolerance);
            }
        }
    }

    State settle(double f, double gap, double dual, double primal, double gradient_norm,
                 double initial_gradient_norm, double tolerance) const {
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
        const Element<V>& e = x_[j];
        const V dsl = dw + lower_residual(j);
        const V dsu = upper_residual(j) - dw;
        return {dsl, dsu, -(residual.lower + e.lower_multiplier * dsl) * e.inverse_lower,
                -(residual.upper + e.upper_multiplier * dsu) * e.inverse_upper};
    }

    // The predictor aims at s∘z = 0.
    Targets<V> affine_residual(std::size_t j) const {
        const Element<V>& e = x_[j];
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
        const Element<V>& e = x_[j];
        return -e.dual_residual -
               (residual.lower + e.lower_multiplier * lower_residual(j)) * e.inverse_lower +
               (residual.upper + e.upper_multiplier * upper_residual(j)) * e.inverse_upper;
    }

    // Row i of the factorisation of H + diag(z_l/s_l + z_u/s_u) and of the forward
    // substitution of the predictor's right-hand side into `direction`, rows 0 … i - 1 done.
    // Marks the lanes whose pivot is not positive and finite in factor_failed_ (their factor
    // must not be used).
    void factor_and_predict(std::size_t i) {
        std::vector<Element<V>>& el = x_;
        Element<V>& e = el[i];
        e.inverse_lower = 1.0 / e.lower_slack;
        e.inverse_upper = 1.0 / e.upper_slack;
        V pivot = e.diagonal + e.lower_multiplier * e.inverse_lower +
                  e.upper_multiplier * e.inverse_upper;
        V y = newton_rhs(i, affine_residual(i));
        V next_coupling = splat<V>(e.first);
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

    // Forward substitution of the corrector's right-hand side into `direction`.
    void forward_corrector(V sigma_mu) {
        std::vector<Element<V>>& el = x_;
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
        std::vector<Element<V>>& el = x_;
        const std::size_t n = el.size();
        V inverse_step = 1.0 / cap;
        V linear{};
        V quadratic{};
        for (std::size_t i = n; i-- > 0;) {
            poll_interrupt_at(i);
            Element<V>& e = el[i];
            V x = e.direction * e.inverse_pivot;
            if (i + 2 < n) {
                x -= e.second * e.inverse_pivot * el[i + 2].direction;
            }
            if (i + 1 < n) {
                x -= e.below * el[i + 1].direction;
            }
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
        return {1.0 / inverse_step, linear, quadratic};
    }

    // The step length of every lane, and which lanes move.
    struct Move {
        V alpha;
        V moving;  // 1 where the lane moves, 0 where it keeps its values
    };

    // One predictor-corrector direction of every running lane, applied later by advance(); a
    // lane whose factorisation fails or whose step stalls is settled as failed and stays.
    Move step() {
        const std::size_t n = w_.size();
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
        return {alpha, moving};
    }

    // Moves variable j along the direction in the lanes that move; the other lanes keep their
    // values exactly (their directions may be NaN).
    void advance(std::size_t j, const Move& move) {
        const auto active = move.moving > V{};
        const V alpha = move.alpha;
        Element<V>& e = x_[j];
        const Deltas<V> d = deltas(j, e.direction, e.target);
        w_[j] = active ? w_[j] + alpha * e.direction : w_[j];
        e.lower_slack = active ? e.lower_slack + alpha * d.lower_slack : e.lower_slack;
        e.upper_slack = active ? e.upper_slack + alpha * d.upper_slack : e.upper_slack;
        e.lower_multiplier =
            active ? e.lower_multiplier + alpha * d.lower_multiplier : e.lower_multiplier;
        e.upper_multiplier =
            active ? e.upper_multiplier + alpha * d.upper_multiplier : e.upper_multiplier;
    }

    Objective<V> objective_;
    double half_width_;
    V initial_gradient_norm_{};
    V gap_{};
    V coupling_{};       // (L·D)(i, i - 1) of the row before the one factor_and_predict makes
    V factor_failed_{};  // 1 in the lanes whose last factorisation failed
    std::array<std::size_t, L> iterations_{};
    std::array<State, L> state_{};
    std::vector<V> w_;  // contiguous: the objective's banded products read it
    std::vector<Element<V>> x_;
};

}  // namespace wayform::box_qp
