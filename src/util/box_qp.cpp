#include "util/box_qp.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace wayform {
namespace {

// Tolerance and iteration limit that decide whether the problem counts as solved.
constexpr double kDecisionTolerance = 1e-4;
constexpr std::size_t kMaxIterations = 1000;
// A tighter run that only feeds the active-set search. Much tighter makes z/s overflow.
constexpr double kPolishTolerance = 1e-9;
constexpr std::size_t kMaxPolishIterations = 200;
constexpr double kMinStep = 1e-12;
// Relative tolerances of the polished answer: multipliers of the wrong sign, and free values
// beyond their bound.
constexpr double kMultiplierTolerance = 1e-7;
constexpr double kBoundTolerance = 1e-9;
// Rounds of principal pivoting (ended early when the count of exchanges stops falling) and
// solves of the active-set search.
constexpr std::size_t kMaxPivotRounds = 50;
constexpr std::size_t kMaxRoundsWithoutProgress = 3;
constexpr std::size_t kMaxSearchSolves = 100;

double max_abs(std::span<const double> values) {
    double largest = 0.0;
    for (const double v : values) {
        // Written so that a NaN propagates into the result.
        largest = std::abs(v) > largest || std::isnan(v) ? std::abs(v) : largest;
    }
    return largest;
}

// F(w) = ‖r + A·w‖² and its gradient 2·Aᵀ(r + A·w), always from the residual: the expanded
// form H·w + g cancels catastrophically when the path is long.
class Objective {
public:
    Objective(const BandedRows& a, std::span<const double> r)
        : a_(a), r_(r), residual_(a.rows()), gradient_(a.columns) {}

    // Returns F(w) and keeps ∇F(w) for gradient().
    double evaluate(std::span<const double> w) {
        residual(a_, r_, w, residual_);
        double sum = 0.0;
        for (const double e : residual_) {
            sum += e * e;
        }
        transpose_multiply(a_, residual_, 2.0, gradient_);
        return sum;
    }
    std::span<const double> gradient() const { return gradient_; }
    const BandedRows& matrix() const { return a_; }
    std::span<const double> offsets() const { return r_; }

private:
    const BandedRows& a_;
    std::span<const double> r_;
    std::vector<double> residual_;
    std::vector<double> gradient_;
};

// Directions of one variable's slacks and multipliers.
struct Deltas {
    double lower_slack, upper_slack, lower_multiplier, upper_multiplier;
};
// Complementarity residuals s∘z minus their targets, of both bounds.
struct Targets {
    double lower, upper;
};

// Everything the interior-point method keeps per variable except w itself, in one record: the
// hot loops then walk two arrays instead of fifteen (the method is bound by memory traffic and
// by the latency of the substitutions' recurrences, not by arithmetic).
struct Element {
    // The slacks to the bounds (kept as iterates of their own: recomputed from w, a slack can
    // round to exactly zero and stall the method) and the bounds' multipliers.
    double lower_slack, upper_slack, lower_multiplier, upper_multiplier;
    double dual_residual;
    double inverse_lower, inverse_upper;  // 1/s_l, 1/s_u
    double inverse_lower_multiplier, inverse_upper_multiplier;
    // Row i of H: H(i, i), H(i, i + 1), H(i, i + 2).
    double diagonal, first, second;
    // The factor L·D·Lᵀ of the Newton matrix: 1/D(i, i), L(i + 1, i), L(i + 2, i).
    double inverse_pivot, below, below2;
    double affine, corrector;  // Δw of the predictor and of the corrector
    // The other directions of the predictor, then of the corrector; the corrector's target.
    Deltas delta;
    Targets corrector_target;
};

// Primal values w (contiguous: the objective's banded products read them) and the rest.
struct Iterate {
    std::vector<double> w;
    std::vector<Element> rest;
};

// Keeps value + step·change non-negative for a positive value: a step up to 1/inverse_step
// where inverse_step ≥ -change/value. Multiplies by the value's stored inverse, branch-free: the
// sign of the change is unpredictable, and divisions here would dominate the iteration.
void limit_step(double inverse_value, double change, double& inverse_step) {
    inverse_step = std::max(inverse_step, -change * inverse_value);
}

// Mehrotra's predictor-corrector for min F(w) subject to -δ ≤ w ≤ δ, one common step length
// for primal and dual values. Every Newton system is H + diag(z_l/s_l + z_u/s_u), pentadiagonal
// and positive definite, solved by one banded LDLᵀ per iteration.
//
// Each pass does all the work it can: the factorisation runs in the predictor's forward
// substitution, the element-wise work of the right-hand sides and of the step lengths runs in
// the substitutions (hidden behind their recurrences), and the directions of the slacks and
// multipliers are recomputed from Δw where needed instead of being stored.
class InteriorPoint {
public:
    InteriorPoint(const BandedRows& a, std::span<const double> r, double half_width)
        : objective_(a, r), half_width_(half_width) {
        start(scaled_gram(a, 2.0));
    }

    // Iterates until the tolerance is met (true) or the method fails or reaches the total
    // iteration count max_iterations (false). A later call continues from the current iterate.
    bool run(double tolerance, std::size_t max_iterations) {
        while (true) {
            const Check outcome = check(tolerance);
            if (outcome != Check::kContinue) {
                return outcome == Check::kConverged;
            }
            if (iterations_ >= max_iterations || !step()) {
                return false;
            }
            ++iterations_;
        }
    }

    const Iterate& iterate() const { return x_; }
    std::size_t iterations() const { return iterations_; }
    // ‖∇F(0)‖∞, the scale of the gradient in this problem.
    double gradient_scale() const { return initial_gradient_norm_; }

private:
    enum class Check { kConverged, kContinue, kFailed };

    // w = 0 with multipliers that make the dual residual vanish.
    void start(const SymmetricPentadiagonal& hessian) {
        const std::size_t n = hessian.diagonal.size();
        x_.w.assign(n, 0.0);
        x_.rest.resize(n);
        objective_.evaluate(x_.w);
        const auto g = objective_.gradient();
        initial_gradient_norm_ = max_abs(g);
        const double largest_curvature = max_abs(hessian.diagonal);
        const double kappa =
            0.1 * std::max(initial_gradient_norm_, 2.0 * half_width_ * largest_curvature);
        for (std::size_t j = 0; j < n; ++j) {
            Element& e = x_.rest[j];
            e.lower_slack = half_width_;
            e.upper_slack = half_width_;
            e.lower_multiplier = std::max(g[j], 0.0) + kappa;
            e.upper_multiplier = std::max(-g[j], 0.0) + kappa;
            e.diagonal = hessian.diagonal[j];
            e.first = hessian.first[j];
            e.second = hessian.second[j];
        }
    }

    double lower_residual(std::size_t j) const {
        return x_.w[j] - x_.rest[j].lower_slack + half_width_;
    }
    double upper_residual(std::size_t j) const {
        return half_width_ - x_.w[j] - x_.rest[j].upper_slack;
    }

    // Residuals and gap at the current iterate; the dual residual is kept for the next step.
    Check check(double tolerance) {
        const double f = objective_.evaluate(x_.w);
        const auto gradient = objective_.gradient();
        gap_ = 0.0;
        double dual = 0.0;
        double primal = 0.0;
        double gradient_norm = 0.0;
        for (std::size_t j = 0; j < x_.w.size(); ++j) {
            Element& e = x_.rest[j];
            e.dual_residual = gradient[j] - e.lower_multiplier + e.upper_multiplier;
            gap_ += e.lower_slack * e.lower_multiplier + e.upper_slack * e.upper_multiplier;
            dual = std::max(dual, std::abs(e.dual_residual));
            primal = std::max({primal, std::abs(lower_residual(j)), std::abs(upper_residual(j))});
            gradient_norm = std::max(gradient_norm, std::abs(gradient[j]));
        }
        // A NaN anywhere in the iterate reaches F or the gap (the slacks and multipliers stay
        // positive), which the maxima above would drop.
        if (!std::isfinite(f) || !std::isfinite(gap_) || !std::isfinite(dual) ||
            !std::isfinite(primal) || !std::isfinite(gradient_norm)) {
            return Check::kFailed;
        }
        const bool dual_ok =
            dual <= tolerance * std::max({1.0, initial_gradient_norm_, gradient_norm});
        const bool primal_ok = primal <= tolerance * std::max(1.0, half_width_);
        const bool gap_ok =
            gap_ <= tolerance ||
            gap_ / std::max(1.0, std::min(std::abs(f), std::abs(f - gap_))) <= tolerance;
        return dual_ok && primal_ok && gap_ok ? Check::kConverged : Check::kContinue;
    }

    Deltas deltas(std::size_t j, double dw, Targets residual) const {
        const Element& e = x_.rest[j];
        const double dsl = dw + lower_residual(j);
        const double dsu = upper_residual(j) - dw;
        return {dsl, dsu, -(residual.lower + e.lower_multiplier * dsl) * e.inverse_lower,
                -(residual.upper + e.upper_multiplier * dsu) * e.inverse_upper};
    }

    // The predictor aims at s∘z = 0.
    Targets affine_residual(std::size_t j) const {
        const Element& e = x_.rest[j];
        return {e.lower_slack * e.lower_multiplier, e.upper_slack * e.upper_multiplier};
    }

    // The corrector aims at σμ and cancels the predictor's second-order term (the predictor's
    // directions must be in `delta`).
    Targets corrector_residual(std::size_t j, double sigma_mu) const {
        const Targets affine = affine_residual(j);
        const Deltas& d = x_.rest[j].delta;
        return {affine.lower + d.lower_slack * d.lower_multiplier - sigma_mu,
                affine.upper + d.upper_slack * d.upper_multiplier - sigma_mu};
    }

    // Right-hand side of the Newton system for w, the other unknowns eliminated.
    double newton_rhs(std::size_t j, Targets residual) const {
        const Element& e = x_.rest[j];
        return -e.dual_residual -
               (residual.lower + e.lower_multiplier * lower_residual(j)) * e.inverse_lower +
               (residual.upper + e.upper_multiplier * upper_residual(j)) * e.inverse_upper;
    }

    // Factors H + diag(z_l/s_l + z_u/s_u) and runs the forward substitution of the predictor's
    // right-hand side into `affine`. False when a pivot is not positive and finite.
    bool factor_and_predict() {
        std::vector<Element>& el = x_.rest;
        double coupling = 0.0;  // (L·D)(i, i - 1) of the previous row
        for (std::size_t i = 0; i < el.size(); ++i) {
            Element& e = el[i];
            e.inverse_lower = 1.0 / e.lower_slack;
            e.inverse_upper = 1.0 / e.upper_slack;
            e.inverse_lower_multiplier = 1.0 / e.lower_multiplier;
            e.inverse_upper_multiplier = 1.0 / e.upper_multiplier;
            double pivot = e.diagonal + e.lower_multiplier * e.inverse_lower +
                           e.upper_multiplier * e.inverse_upper;
            double y = newton_rhs(i, affine_residual(i));
            double next_coupling = e.first;
            if (i >= 2) {
                pivot -= el[i - 2].below2 * el[i - 2].second;
                y -= el[i - 2].below2 * el[i - 2].affine;
            }
            if (i >= 1) {
                pivot -= el[i - 1].below * coupling;
                next_coupling -= el[i - 1].below2 * coupling;
                y -= el[i - 1].below * el[i - 1].affine;
            }
            if (!(pivot > 0.0 && pivot < std::numeric_limits<double>::infinity())) {
                return false;
            }
            e.inverse_pivot = 1.0 / pivot;
            e.below = next_coupling * e.inverse_pivot;
            e.below2 = e.second * e.inverse_pivot;
            e.affine = y;
            coupling = next_coupling;
        }
        return true;
    }

    // Forward substitution of the corrector's right-hand side into `corrector`.
    void forward_corrector(double sigma_mu) {
        std::vector<Element>& el = x_.rest;
        for (std::size_t i = 0; i < el.size(); ++i) {
            el[i].corrector_target = corrector_residual(i, sigma_mu);
            double y = newton_rhs(i, el[i].corrector_target);
            if (i >= 2) {
                y -= el[i - 2].below2 * el[i - 2].corrector;
            }
            if (i >= 1) {
                y -= el[i - 1].below * el[i - 1].corrector;
            }
            el[i].corrector = y;
        }
    }

    // Backward substitution D⁻¹·L⁻ᵀ in place on the member `v`, keeping the other directions in
    // `delta` and returning the largest step in [0, cap] that keeps the slacks and multipliers
    // positive along them.
    template <typename Residual>
    double backward(double Element::* v, Residual residual, double cap) {
        std::vector<Element>& el = x_.rest;
        const std::size_t n = el.size();
        double inverse_step = 1.0 / cap;
        for (std::size_t i = n; i-- > 0;) {
            Element& e = el[i];
            double x = e.*v * e.inverse_pivot;
            if (i + 2 < n) {
                x -= e.below2 * el[i + 2].*v;
            }
            if (i + 1 < n) {
                x -= e.below * el[i + 1].*v;
            }
            e.*v = x;
            const Deltas d = deltas(i, x, residual(i));
            e.delta = d;
            limit_step(e.inverse_lower, d.lower_slack, inverse_step);
            limit_step(e.inverse_upper, d.upper_slack, inverse_step);
            limit_step(e.inverse_lower_multiplier, d.lower_multiplier, inverse_step);
            limit_step(e.inverse_upper_multiplier, d.upper_multiplier, inverse_step);
        }
        return 1.0 / inverse_step;
    }

    bool step() {
        const std::size_t n = x_.w.size();
        const double mu = gap_ / static_cast<double>(2 * n);
        if (!factor_and_predict()) {
            return false;
        }
        const auto affine_residual_of = [this](std::size_t j) { return affine_residual(j); };
        const double affine_step = backward(&Element::affine, affine_residual_of, 1.0);
        double affine_gap = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            const Element& e = x_.rest[j];
            const Deltas& d = e.delta;
            affine_gap += (e.lower_slack + affine_step * d.lower_slack) *
                              (e.lower_multiplier + affine_step * d.lower_multiplier) +
                          (e.upper_slack + affine_step * d.upper_slack) *
                              (e.upper_multiplier + affine_step * d.upper_multiplier);
        }
        const double ratio = affine_gap / static_cast<double>(2 * n) / mu;
        const double sigma_mu = ratio * ratio * ratio * mu;
        forward_corrector(sigma_mu);
        const auto corrector_residual_of = [this](std::size_t j) {
            return x_.rest[j].corrector_target;
        };
        const double fraction = std::max(0.99, 1.0 - mu);
        const double alpha = std::min(
            1.0, fraction * backward(&Element::corrector, corrector_residual_of, 1.0 / fraction));
        if (!(alpha >= kMinStep)) {
            return false;
        }
        for (std::size_t j = 0; j < n; ++j) {
            Element& e = x_.rest[j];
            const Deltas& d = e.delta;
            x_.w[j] += alpha * e.corrector;
            e.lower_slack += alpha * d.lower_slack;
            e.upper_slack += alpha * d.upper_slack;
            e.lower_multiplier += alpha * d.lower_multiplier;
            e.upper_multiplier += alpha * d.upper_multiplier;
        }
        return true;
    }

    Objective objective_;
    double half_width_;
    double initial_gradient_norm_ = 0.0;
    double gap_ = 0.0;
    std::size_t iterations_ = 0;
    Iterate x_;
};

// Turns a solved interior-point iterate into the exact minimiser: guesses the active bounds,
// solves the free values exactly, and verifies the optimality conditions.
class Polisher {
public:
    Polisher(const BandedRows& a, std::span<const double> r, double half_width,
             double gradient_scale)
        : objective_(a, r),
          least_squares_(a, r),
          half_width_(half_width),
          gradient_scale_(gradient_scale) {}

    // Block principal pivoting from the iterate's guess, at most max_rounds rounds of exact
    // solves; when the guess is right, the first round is the answer. After each round every
    // free value beyond its bound is fixed there and every fixed value whose multiplier has the
    // wrong sign is released, all at once; the next round solves again only the blocks near a
    // change. Fast from a good guess, but it may cycle: search() is the safe method.
    std::optional<std::vector<double>> pivot(const Iterate& x, std::size_t max_rounds) {
        auto [w, freedom] = guess_active_set(x);
        const std::size_t n = w.size();
        std::vector<unsigned char> changed(n, 1);
        std::vector<std::size_t> exchanged;
        const double slack = kBoundTolerance * half_width_;
        std::size_t fewest = n + 1;
        std::size_t since_fewest = 0;
        for (std::size_t round = 0; round < max_rounds; ++round) {
            ++solves_;
            if (!solve_changed_blocks(w, freedom, changed)) {
                return std::nullopt;
            }
            exchanged.clear();
            multipliers_have_sign(w, freedom, &exchanged);
            for (std::size_t j = 0; j < n; ++j) {
                if (freedom[j] == Freedom::kFree && std::abs(w[j]) > half_width_ + slack) {
                    exchanged.push_back(j);
                }
            }
            if (exchanged.empty()) {
                clamp_free(w, freedom);
                return w;
            }
            // Cycling shows as a count of exchanges that stops falling.
            since_fewest = exchanged.size() < fewest ? 0 : since_fewest + 1;
            fewest = std::min(fewest, exchanged.size());
            if (since_fewest >= kMaxRoundsWithoutProgress) {
                return std::nullopt;
            }
            std::fill(changed.begin(), changed.end(), 0);
            for (const std::size_t j : exchanged) {
                const bool release = freedom[j] == Freedom::kFixed;
                freedom[j] = release ? Freedom::kFree : Freedom::kFixed;
                w[j] = release ? w[j] : std::copysign(half_width_, w[j]);
                // Every block with a value within two places of j sees the change.
                const std::size_t from = j >= 2 ? j - 2 : 0;
                std::fill(changed.begin() + from, changed.begin() + std::min(j + 3, n), 1);
            }
        }
        return std::nullopt;
    }

    // Primal active-set method from the iterate's guess, at most max_solves exact solves. Steps
    // that would leave the box stop at the first bound they meet and fix it; bounds whose
    // multiplier has the wrong sign are released. F decreases at every step.
    std::optional<std::vector<double>> search(const Iterate& x, std::size_t max_solves) {
        auto [w, freedom] = guess_active_set(x);
        std::vector<double> target(w.size());
        std::vector<std::size_t> released;
        for (std::size_t solve = 0; solve < max_solves; ++solve) {
            target = w;
            if (!solve_free(target, freedom)) {
                return std::nullopt;
            }
            if (step_towards(target, w, freedom)) {
                continue;
            }
            released.clear();
            if (multipliers_have_sign(w, freedom, &released)) {
                return w;
            }
            for (const std::size_t j : released) {
                freedom[j] = Freedom::kFree;
            }
        }
        return std::nullopt;
    }

private:
    bool solve_free(std::span<double> w, std::span<const Freedom> freedom) {
        ++solves_;
        return least_squares_.solve(freedom, w, 0, w.size());
    }

    // Solves every block that holds a changed entry. A block is a maximal run of entries that
    // starts and ends with a free one and has no two consecutive fixed ones: A couples entries
    // at most two apart, so different blocks are independent problems.
    bool solve_changed_blocks(std::span<double> w, std::span<const Freedom> freedom,
                              std::span<const unsigned char> changed) {
        const std::size_t n = w.size();
        std::size_t j = 0;
        while (j < n) {
            if (freedom[j] == Freedom::kFixed) {
                ++j;
                continue;
            }
            const std::size_t begin = j;
            bool touched = false;
            std::size_t end = j;
            while (j < n) {
                if (freedom[j] == Freedom::kFree) {
                    touched = touched || changed[j] != 0;
                    end = ++j;
                } else if (j + 1 < n && freedom[j + 1] == Freedom::kFree) {
                    touched = touched || changed[j] != 0;
                    ++j;
                } else {
                    break;
                }
            }
            if (touched && !least_squares_.solve(freedom, w, begin, end)) {
                return false;
            }
        }
        return true;
    }

    // The bound is active where its multiplier exceeds its slack; active values sit on it.
    std::pair<std::vector<double>, std::vector<Freedom>> guess_active_set(const Iterate& x) const {
        const std::size_t n = x.w.size();
        std::vector<double> w(n);
        std::vector<Freedom> freedom(n, Freedom::kFree);
        for (std::size_t j = 0; j < n; ++j) {
            const Element& e = x.rest[j];
            w[j] = std::clamp(x.w[j], -half_width_, half_width_);
            if (e.lower_multiplier > e.lower_slack) {
                w[j] = -half_width_;
                freedom[j] = Freedom::kFixed;
            } else if (e.upper_multiplier > e.upper_slack) {
                w[j] = half_width_;
                freedom[j] = Freedom::kFixed;
            }
        }
        return {std::move(w), std::move(freedom)};
    }

    // Moves the free values from w towards target as far as the box allows. Returns true when a
    // bound stopped the step (that bound is then fixed), false when w reached the target.
    bool step_towards(std::span<const double> target, std::span<double> w,
                      std::span<Freedom> freedom) const {
        const double slack = kBoundTolerance * half_width_;
        double alpha = 1.0;
        for (std::size_t j = 0; j < w.size(); ++j) {
            if (freedom[j] == Freedom::kFree && std::abs(target[j]) > half_width_ + slack) {
                const double bound = std::copysign(half_width_, target[j]);
                alpha = std::min(alpha, (bound - w[j]) / (target[j] - w[j]));
            }
        }
        if (alpha >= 1.0) {
            std::copy(target.begin(), target.end(), w.begin());
            clamp_free(w, freedom);  // within the rounding slack by the test above
            return false;
        }
        for (std::size_t j = 0; j < w.size(); ++j) {
            if (freedom[j] == Freedom::kFixed) {
                continue;
            }
            const double moved = w[j] + alpha * (target[j] - w[j]);
            const bool blocked =
                std::abs(target[j]) > half_width_ + slack &&
                (std::copysign(half_width_, target[j]) - w[j]) / (target[j] - w[j]) <= alpha;
            w[j] = blocked ? std::copysign(half_width_, target[j])
                           : std::clamp(moved, -half_width_, half_width_);
            freedom[j] = blocked ? Freedom::kFixed : Freedom::kFree;
        }
        return true;
    }

    // Clamps free values that overshoot their bound by rounding only; false when one lies
    // clearly outside (the active set was wrong).
    bool clamp_free(std::span<double> w, std::span<const Freedom> freedom) const {
        const double slack = kBoundTolerance * half_width_;
        for (std::size_t j = 0; j < w.size(); ++j) {
            if (freedom[j] == Freedom::kFree) {
                if (std::abs(w[j]) > half_width_ + slack) {
                    return false;
                }
                w[j] = std::clamp(w[j], -half_width_, half_width_);
            }
        }
        return true;
    }

    // At a fixed lower bound ∂F/∂w_j ≥ 0, at a fixed upper bound ≤ 0, up to a relative
    // tolerance. Collects the fixed values that violate it into `violations` when given.
    bool multipliers_have_sign(std::span<const double> w, std::span<const Freedom> freedom,
                               std::vector<std::size_t>* violations) {
        objective_.evaluate(w);
        const auto gradient = objective_.gradient();
        const double tolerance =
            kMultiplierTolerance * std::max(gradient_scale_, max_abs(gradient));
        bool optimal = std::isfinite(tolerance);
        for (std::size_t j = 0; j < w.size(); ++j) {
            // Outward pull at a fixed bound: the multiplier -sign(w)·∂F/∂w must not be negative.
            if (freedom[j] == Freedom::kFixed &&
                std::copysign(1.0, w[j]) * gradient[j] > tolerance) {
                optimal = false;
                if (violations == nullptr) {
                    return false;
                }
                violations->push_back(j);
            }
        }
        return optimal;
    }

public:
    // Exact solves so far, over all searches.
    std::size_t solves() const { return solves_; }

private:
    Objective objective_;
    ConstrainedLeastSquares least_squares_;
    double half_width_;
    double gradient_scale_;
    std::size_t solves_ = 0;
};

}  // namespace

std::optional<BoxLeastSquaresSolution> solve_box_least_squares(const BandedRows& a,
                                                               std::span<const double> r,
                                                               double half_width) {
    BoxLeastSquaresSolution solution;
    if (std::isinf(half_width)) {
        solution.w.assign(a.columns, 0.0);
        const std::vector<Freedom> all_free(a.columns, Freedom::kFree);
        if (!ConstrainedLeastSquares(a, r).solve(all_free, solution.w, 0, a.columns)) {
            return std::nullopt;
        }
        return solution;
    }
    InteriorPoint method(a, r, half_width);
    if (!method.run(kDecisionTolerance, kMaxIterations)) {
        return std::nullopt;
    }
    solution.iterations = method.iterations();
    Polisher polisher(a, r, half_width, method.gradient_scale());
    solution.polish = Polish::kActiveSet;
    auto w = polisher.pivot(method.iterate(), kMaxPivotRounds);
    if (!w) {
        // The loose iterate guessed badly; a tighter one guesses better.
        Iterate solved = method.iterate();
        const bool tightened =
            method.run(kPolishTolerance, method.iterations() + kMaxPolishIterations);
        const Iterate& start = tightened ? method.iterate() : solved;
        solution.polish = Polish::kTightenedActiveSet;
        w = polisher.pivot(start, kMaxPivotRounds);
        if (!w) {
            w = polisher.search(start, kMaxSearchSolves);
        }
        if (!w) {
            w = start.w;
            solution.polish = Polish::kInteriorPoint;
        }
    }
    solution.w = std::move(*w);
    solution.polish_solves = polisher.solves();
    return solution;
}

}  // namespace wayform
