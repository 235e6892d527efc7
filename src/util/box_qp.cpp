#include "util/box_qp.hpp"

#include <algorithm>
#include <cmath>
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
// Exact solves of pivoting from the deciding iterate and of the search from the tighter one.
constexpr std::size_t kMaxPivotSolves = 25;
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

// Primal values w with their slacks to the bounds (kept as iterates of their own: recomputed
// from w, a slack can round to exactly zero and stall the method) and the bounds' multipliers.
struct Iterate {
    std::vector<double> w;
    std::vector<double> lower_slack;
    std::vector<double> upper_slack;
    std::vector<double> lower_multiplier;
    std::vector<double> upper_multiplier;
};

// Lowers `step` so that value + step·change stays non-negative.
void limit_step(double value, double change, double& step) {
    if (change < 0.0) {
        step = std::min(step, -value / change);
    }
}

// Mehrotra's predictor-corrector for min F(w) subject to -δ ≤ w ≤ δ, one common step length
// for primal and dual values. Every Newton system is H + diag(z_l/s_l + z_u/s_u), pentadiagonal
// and positive definite, solved by one banded LDLᵀ per iteration.
//
// The method is bound by memory traffic and by the latency of the substitutions' recurrences,
// so each pass does all the work it can: the factorisation runs in the predictor's forward
// substitution, the element-wise work of the right-hand sides and of the step lengths runs in
// the substitutions (hidden behind their recurrences), and the directions of the slacks and
// multipliers are recomputed from Δw where needed instead of being stored.
class InteriorPoint {
public:
    InteriorPoint(const BandedRows& a, std::span<const double> r, double half_width)
        : objective_(a, r), hessian_(scaled_gram(a, 2.0)), half_width_(half_width) {
        const std::size_t n = a.columns;
        for (auto* v : {&dual_residual_, &inverse_lower_, &inverse_upper_, &inverse_pivot_, &below_,
                        &below2_, &affine_, &corrector_}) {
            v->resize(n);
        }
        start(n);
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

    // Directions of the slacks and multipliers of element j for the direction dw of w, given
    // the complementarity residuals (s∘z minus its target) of both bounds.
    struct Deltas {
        double lower_slack, upper_slack, lower_multiplier, upper_multiplier;
    };
    struct Targets {
        double lower, upper;
    };

    // w = 0 with multipliers that make the dual residual vanish.
    void start(std::size_t n) {
        x_.w.assign(n, 0.0);
        objective_.evaluate(x_.w);
        const auto g = objective_.gradient();
        initial_gradient_norm_ = max_abs(g);
        const double largest_curvature = max_abs(hessian_.diagonal);
        const double kappa =
            0.1 * std::max(initial_gradient_norm_, 2.0 * half_width_ * largest_curvature);
        x_.lower_slack.assign(n, half_width_);
        x_.upper_slack.assign(n, half_width_);
        x_.lower_multiplier.resize(n);
        x_.upper_multiplier.resize(n);
        for (std::size_t j = 0; j < n; ++j) {
            x_.lower_multiplier[j] = std::max(g[j], 0.0) + kappa;
            x_.upper_multiplier[j] = std::max(-g[j], 0.0) + kappa;
        }
    }

    double lower_residual(std::size_t j) const { return x_.w[j] - x_.lower_slack[j] + half_width_; }
    double upper_residual(std::size_t j) const { return half_width_ - x_.w[j] - x_.upper_slack[j]; }

    // Residuals and gap at the current iterate; the dual residual is kept for the next step.
    Check check(double tolerance) {
        const double f = objective_.evaluate(x_.w);
        const auto gradient = objective_.gradient();
        gap_ = 0.0;
        double dual = 0.0;
        double primal = 0.0;
        double gradient_norm = 0.0;
        for (std::size_t j = 0; j < x_.w.size(); ++j) {
            dual_residual_[j] = gradient[j] - x_.lower_multiplier[j] + x_.upper_multiplier[j];
            gap_ += x_.lower_slack[j] * x_.lower_multiplier[j] +
                    x_.upper_slack[j] * x_.upper_multiplier[j];
            dual = std::max(dual, std::abs(dual_residual_[j]));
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
        const double dsl = dw + lower_residual(j);
        const double dsu = upper_residual(j) - dw;
        return {dsl, dsu, -(residual.lower + x_.lower_multiplier[j] * dsl) * inverse_lower_[j],
                -(residual.upper + x_.upper_multiplier[j] * dsu) * inverse_upper_[j]};
    }

    // The predictor aims at s∘z = 0.
    Targets affine_residual(std::size_t j) const {
        return {x_.lower_slack[j] * x_.lower_multiplier[j],
                x_.upper_slack[j] * x_.upper_multiplier[j]};
    }

    // The corrector aims at σμ and cancels the predictor's second-order term.
    Targets corrector_residual(std::size_t j, double sigma_mu) const {
        const Targets affine = affine_residual(j);
        const Deltas d = deltas(j, affine_[j], affine);
        return {affine.lower + d.lower_slack * d.lower_multiplier - sigma_mu,
                affine.upper + d.upper_slack * d.upper_multiplier - sigma_mu};
    }

    // Right-hand side of the Newton system for w, the other unknowns eliminated.
    double newton_rhs(std::size_t j, Targets residual) const {
        return -dual_residual_[j] -
               (residual.lower + x_.lower_multiplier[j] * lower_residual(j)) * inverse_lower_[j] +
               (residual.upper + x_.upper_multiplier[j] * upper_residual(j)) * inverse_upper_[j];
    }

    // Factors H + diag(z_l/s_l + z_u/s_u) = L·D·Lᵀ (column i of the unit lower L holds below_[i]
    // at row i + 1 and below2_[i] at row i + 2) and runs the forward substitution of the
    // predictor's right-hand side into affine_. False when a pivot is not positive and finite.
    bool factor_and_predict() {
        const std::size_t n = x_.w.size();
        double coupling = 0.0;  // (L·D)(i, i - 1) of the previous row
        for (std::size_t i = 0; i < n; ++i) {
            inverse_lower_[i] = 1.0 / x_.lower_slack[i];
            inverse_upper_[i] = 1.0 / x_.upper_slack[i];
            double pivot = hessian_.diagonal[i] + x_.lower_multiplier[i] * inverse_lower_[i] +
                           x_.upper_multiplier[i] * inverse_upper_[i];
            double y = newton_rhs(i, affine_residual(i));
            double next_coupling = hessian_.first[i];
            if (i >= 2) {
                pivot -= below2_[i - 2] * hessian_.second[i - 2];
                y -= below2_[i - 2] * affine_[i - 2];
            }
            if (i >= 1) {
                pivot -= below_[i - 1] * coupling;
                next_coupling -= below2_[i - 1] * coupling;
                y -= below_[i - 1] * affine_[i - 1];
            }
            if (!(pivot > 0.0 && pivot < std::numeric_limits<double>::infinity())) {
                return false;
            }
            inverse_pivot_[i] = 1.0 / pivot;
            below_[i] = next_coupling * inverse_pivot_[i];
            below2_[i] = hessian_.second[i] * inverse_pivot_[i];
            coupling = next_coupling;
            affine_[i] = y;
        }
        return true;
    }

    // Forward substitution of the corrector's right-hand side into corrector_.
    void forward_corrector(double sigma_mu) {
        for (std::size_t i = 0; i < x_.w.size(); ++i) {
            double y = newton_rhs(i, corrector_residual(i, sigma_mu));
            if (i >= 2) {
                y -= below2_[i - 2] * corrector_[i - 2];
            }
            if (i >= 1) {
                y -= below_[i - 1] * corrector_[i - 1];
            }
            corrector_[i] = y;
        }
    }

    // Backward substitution D⁻¹·L⁻ᵀ in place, returning the largest step in [0, cap] that keeps
    // the slacks and multipliers positive along the resulting direction.
    template <typename Residual>
    double backward(std::vector<double>& v, Residual residual, double cap) const {
        const std::size_t n = v.size();
        double step = cap;
        for (std::size_t i = n; i-- > 0;) {
            double x = v[i] * inverse_pivot_[i];
            if (i + 2 < n) {
                x -= below2_[i] * v[i + 2];
            }
            if (i + 1 < n) {
                x -= below_[i] * v[i + 1];
            }
            v[i] = x;
            const Deltas d = deltas(i, x, residual(i));
            limit_step(x_.lower_slack[i], d.lower_slack, step);
            limit_step(x_.upper_slack[i], d.upper_slack, step);
            limit_step(x_.lower_multiplier[i], d.lower_multiplier, step);
            limit_step(x_.upper_multiplier[i], d.upper_multiplier, step);
        }
        return step;
    }

    bool step() {
        const std::size_t n = x_.w.size();
        const double mu = gap_ / static_cast<double>(2 * n);
        if (!factor_and_predict()) {
            return false;
        }
        const auto affine_residual_of = [this](std::size_t j) { return affine_residual(j); };
        const double affine_step = backward(affine_, affine_residual_of, 1.0);
        double affine_gap = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            const Deltas d = deltas(j, affine_[j], affine_residual(j));
            affine_gap += (x_.lower_slack[j] + affine_step * d.lower_slack) *
                              (x_.lower_multiplier[j] + affine_step * d.lower_multiplier) +
                          (x_.upper_slack[j] + affine_step * d.upper_slack) *
                              (x_.upper_multiplier[j] + affine_step * d.upper_multiplier);
        }
        const double ratio = affine_gap / static_cast<double>(2 * n) / mu;
        const double sigma_mu = ratio * ratio * ratio * mu;
        forward_corrector(sigma_mu);
        const auto corrector_residual_of = [this, sigma_mu](std::size_t j) {
            return corrector_residual(j, sigma_mu);
        };
        const double fraction = std::max(0.99, 1.0 - mu);
        const double alpha =
            std::min(1.0, fraction * backward(corrector_, corrector_residual_of, 1.0 / fraction));
        if (!(alpha >= kMinStep)) {
            return false;
        }
        for (std::size_t j = 0; j < n; ++j) {
            const Deltas d = deltas(j, corrector_[j], corrector_residual(j, sigma_mu));
            x_.w[j] += alpha * corrector_[j];
            x_.lower_slack[j] += alpha * d.lower_slack;
            x_.upper_slack[j] += alpha * d.upper_slack;
            x_.lower_multiplier[j] += alpha * d.lower_multiplier;
            x_.upper_multiplier[j] += alpha * d.upper_multiplier;
        }
        return true;
    }

    Objective objective_;
    SymmetricPentadiagonal hessian_;
    double half_width_;
    double initial_gradient_norm_ = 0.0;
    double gap_ = 0.0;
    std::size_t iterations_ = 0;
    Iterate x_;
    std::vector<double> dual_residual_;
    std::vector<double> inverse_lower_, inverse_upper_;   // 1/s_l, 1/s_u
    std::vector<double> inverse_pivot_, below_, below2_;  // the factor L·D·Lᵀ
    std::vector<double> affine_, corrector_;              // Δw of predictor and corrector
};

// Turns a solved interior-point iterate into the exact minimiser: guesses the active bounds,
// solves the free values exactly, and verifies the optimality conditions.
class Polisher {
public:
    Polisher(const BandedRows& a, std::span<const double> r, double half_width,
             double gradient_scale)
        : objective_(a, r), half_width_(half_width), gradient_scale_(gradient_scale) {}

    // Block principal pivoting from the iterate's guess, at most max_solves exact solves; when
    // the guess is right, the first solve is the answer. After each solve every free value
    // beyond its bound is fixed there and every fixed value whose multiplier has the wrong sign
    // is released, all at once. Fast from a good guess, but it may cycle: search() is the safe
    // method.
    std::optional<std::vector<double>> pivot(const Iterate& x, std::size_t max_solves) {
        auto [w, freedom] = guess_active_set(x);
        std::vector<std::size_t> exchanged;
        for (std::size_t solve = 0; solve < max_solves; ++solve) {
            if (!solve_free(w, freedom)) {
                return std::nullopt;
            }
            exchanged.clear();
            multipliers_have_sign(w, freedom, &exchanged);
            const double slack = kBoundTolerance * half_width_;
            for (std::size_t j = 0; j < w.size(); ++j) {
                if (freedom[j] == Freedom::kFree && std::abs(w[j]) > half_width_ + slack) {
                    exchanged.push_back(j);
                }
            }
            if (exchanged.empty()) {
                clamp_free(w, freedom);
                return w;
            }
            for (const std::size_t j : exchanged) {
                const bool release = freedom[j] == Freedom::kFixed;
                freedom[j] = release ? Freedom::kFree : Freedom::kFixed;
                w[j] = release ? w[j] : std::copysign(half_width_, w[j]);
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
        return constrained_least_squares(objective_.matrix(), objective_.offsets(), freedom, w);
    }

    // The bound is active where its multiplier exceeds its slack; active values sit on it.
    std::pair<std::vector<double>, std::vector<Freedom>> guess_active_set(const Iterate& x) const {
        const std::size_t n = x.w.size();
        std::vector<double> w(n);
        std::vector<Freedom> freedom(n, Freedom::kFree);
        for (std::size_t j = 0; j < n; ++j) {
            w[j] = std::clamp(x.w[j], -half_width_, half_width_);
            if (x.lower_multiplier[j] > x.lower_slack[j]) {
                w[j] = -half_width_;
                freedom[j] = Freedom::kFixed;
            } else if (x.upper_multiplier[j] > x.upper_slack[j]) {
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
        if (!constrained_least_squares(a, r, all_free, solution.w)) {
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
    auto w = polisher.pivot(method.iterate(), kMaxPivotSolves);
    if (!w) {
        Iterate solved = method.iterate();
        const bool tightened =
            method.run(kPolishTolerance, method.iterations() + kMaxPolishIterations);
        const Iterate& start = tightened ? method.iterate() : solved;
        solution.polish = Polish::kTightenedActiveSet;
        w = polisher.search(start, kMaxSearchSolves);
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
