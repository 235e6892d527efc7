#include "util/box_qp.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "util/interrupt.hpp"
#include "util/memory.hpp"

namespace wayform {
namespace {

// Tolerance and iteration limit that decide whether the problem counts as solved.
constexpr double kDecisionTolerance = 1e-4;
constexpr std::size_t kMaxIterations = 1000;
// A tighter run that only feeds the active-set search when the loose iterate guessed badly:
// on nearly straight optima F is tiny and the gap must be too. Much tighter makes z/s overflow.
constexpr double kPolishTolerance = 1e-11;
constexpr std::size_t kMaxPolishIterations = 200;
constexpr double kMinStep = 1e-12;
// Half-widths beyond this are first tried as no bounds at all.
constexpr double kLargestHalfWidth = 1e100;
// Relative tolerances of the polished answer: multipliers of the wrong sign, and free values
// beyond their bound.
constexpr double kMultiplierTolerance = 1e-7;
constexpr double kBoundTolerance = 1e-9;
// Rounds of principal pivoting (ended early when the count of exchanges stops falling) and
// solves of the active-set search.
constexpr std::size_t kMaxPivotRounds = 50;
constexpr std::size_t kMaxRoundsWithoutProgress = 3;
constexpr std::size_t kMaxSearchSolves = 100;
// Interrupt work units per variable of an interior-point iteration: its four passes over records
// of several cache lines cost about as much as 32 cheap linear passes.
constexpr std::size_t kIterationWorkPerVariable = 32;

double max_abs(std::span<const double> values) {
    double largest = 0.0;
    for (const double v : values) {
        // Written so that a NaN propagates into the result.
        largest = std::abs(v) > largest || std::isnan(v) ? std::abs(v) : largest;
    }
    return largest;
}

// A zeroed list of n values. Its pages are mapped in one call: otherwise each 4 KiB page
// faults on first touch, which costs more than the passes over it.
template <typename T>
std::vector<T> fresh_list(std::size_t n) {
    std::vector<T> list;
    reserve_for_pass(list, n);
    list.resize(n);
    return list;
}

std::vector<double> copy_list(std::span<const double> values) {
    std::vector<double> list = fresh_list<double>(values.size());
    std::copy(values.begin(), values.end(), list.begin());
    return list;
}

// ---- Lanes --------------------------------------------------------------------------------
//
// The interior-point method runs on one problem (V = double) or on two problems with one
// matrix side by side, one per lane of a SIMD register (V = Pair): both share every load of
// the matrix and every instruction. The helpers below read the same for both.
using Pair = double __attribute__((vector_size(16)));

template <typename V>
constexpr std::size_t kLanes = sizeof(V) / sizeof(double);

inline double lane(double v, std::size_t) { return v; }
inline double lane(Pair v, std::size_t k) { return v[k]; }
inline void set_lane(double& v, std::size_t, double x) { v = x; }
inline void set_lane(Pair& v, std::size_t k, double x) { v[k] = x; }

template <typename V>
V splat(double x) {
    return V{} + x;
}
// Lane-wise maximum; a NaN in `b` is kept, a NaN in `a` is dropped.
template <typename V>
V vmax(V a, V b) {
    return a > b ? a : b;
}
template <typename V>
V vmin(V a, V b) {
    return a < b ? a : b;
}
template <typename V>
V vabs(V a) {
    return a < V{} ? -a : a;
}

// F(w) = ‖r + A·w‖² and its gradient 2·Aᵀ(r + A·w), always from the residual: the expanded
// form H·w + g cancels catastrophically when the path is long.
template <typename V>
class Objective {
public:
    Objective(const BandedRows& a, std::vector<V> r)
        : a_(a),
          r_(std::move(r)),
          residual_(fresh_list<V>(a.rows())),
          gradient_(fresh_list<V>(a.columns)) {}

    // Returns F(w) and keeps ∇F(w) for gradient().
    V evaluate(std::span<const V> w) {
        return pass(w, [](std::size_t) {}, [this](std::size_t j, V g) { gradient_[j] = g; });
    }
    std::span<const V> gradient() const { return gradient_; }

    // One pass that finalises w and evaluates F(w) at once: produce(j) must set w_j; each row
    // is evaluated as soon as its values are final, and consume(j, ∂F/∂w_j) is called as soon
    // as the rows around column j are. Saves the passes over memory that separate loops for
    // the update, the residual and the gradient would make. Returns F(w).
    template <typename Produce, typename Consume>
    V pass(std::span<const V> w, Produce produce, Consume consume) {
        const std::size_t n = a_.columns;
        const std::size_t per = a_.rows_per_column;
        V sum{};
        for (std::size_t j = 0; j < n + 2; ++j) {
            poll_interrupt_at(j);
            if (j < n) {
                produce(j);
            }
            if (j >= 1 && j <= n) {
                // Rows of group k = j - 1 read w_{k-1}, w_k and w_{k+1} = w_j.
                const std::size_t k = j - 1;
                for (std::size_t q = k * per; q < (k + 1) * per; ++q) {
                    residual_[q] = row_value(w, q);
                    sum += residual_[q] * residual_[q];
                }
            }
            if (j >= 2) {
                consume(j - 2, gradient_at(j - 2));
            }
        }
        return sum;
    }

    // ∂F/∂w_j alone, from the values w_{j-2} … w_{j+2}.
    V partial(std::span<const V> w, std::size_t j) const {
        return column_sum(j, [&](std::size_t q) { return row_value(w, q); });
    }

private:
    // Row q of r + A·w.
    V row_value(std::span<const V> w, std::size_t q) const {
        const std::size_t k = q / a_.rows_per_column;
        const auto& c = a_.coefficients[q];
        V product = c[1] * w[k];
        if (k > 0) {
            product += c[0] * w[k - 1];
        }
        if (k + 1 < a_.columns) {
            product += c[2] * w[k + 1];
        }
        return r_[q] + product;
    }

    V gradient_at(std::size_t j) const {
        return column_sum(j, [this](std::size_t q) { return residual_[q]; });
    }

    // 2·Σ_q A(q, j)·e(q) over the rows of groups j - 1, j and j + 1, which hold column j at
    // places 2, 1 and 0.
    template <typename Residual>
    V column_sum(std::size_t j, Residual e) const {
        const std::size_t n = a_.columns;
        const std::size_t per = a_.rows_per_column;
        V sum{};
        for (std::size_t q = j * per; q < (j + 1) * per; ++q) {
            sum += a_.coefficients[q][1] * e(q);
        }
        if (j > 0) {
            for (std::size_t q = (j - 1) * per; q < j * per; ++q) {
                sum += a_.coefficients[q][2] * e(q);
            }
        }
        if (j + 1 < n) {
            for (std::size_t q = (j + 1) * per; q < (j + 2) * per; ++q) {
                sum += a_.coefficients[q][0] * e(q);
            }
        }
        return 2.0 * sum;
    }

    const BandedRows& a_;
    std::vector<V> r_;
    std::vector<V> residual_;
    std::vector<V> gradient_;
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

// What polishing starts from: one problem's values and the bounds its multipliers mark as
// active (-1 lower, +1 upper, 0 none).
struct Guess {
    std::vector<double> w;
    std::vector<signed char> bound;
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
// per iteration.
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
        start(scaled_gram(a, 2.0));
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
            poll_interrupt(kIterationWorkPerVariable * w_.size());
        }
        Lanes converged{};
        for (std::size_t k = 0; k < L; ++k) {
            converged[k] = lanes[k] && state_[k] == State::kConverged;
        }
        return converged;
    }

    std::size_t iterations(std::size_t k) const { return iterations_[k]; }
    // ‖∇F(0)‖∞ of lane k, the scale of the gradient in its problem.
    double gradient_scale(std::size_t k) const { return lane(initial_gradient_norm_, k); }

    // Every lane's values, read in one pass; a bound counts as active where its multiplier
    // exceeds its slack.
    std::array<Guess, L> guesses() const {
        const std::size_t n = x_.size();
        std::array<Guess, L> g;
        for (Guess& one : g) {
            one = {fresh_list<double>(n), fresh_list<signed char>(n)};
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
    void start(const SymmetricPentadiagonal& hessian) {
        const std::size_t n = hessian.diagonal.size();
        w_ = fresh_list<V>(n);
        objective_.evaluate(w_);
        const auto g = objective_.gradient();
        const double largest_curvature = max_abs(hessian.diagonal);
        for (std::size_t j = 0; j < n; ++j) {
            initial_gradient_norm_ = vmax(initial_gradient_norm_, vabs(g[j]));
        }
        const V kappa =
            0.1 * vmax(initial_gradient_norm_, splat<V>(2.0 * half_width_ * largest_curvature));
        // Each record is built as it is appended: a separate pass that zero-fills them first
        // would cross the largest memory of the method once more.
        reserve_for_pass(x_, n);
        for (std::size_t j = 0; j < n; ++j) {
            poll_interrupt_at(j);
            Element<V>& e = x_.emplace_back();
            e.lower_slack = splat<V>(half_width_);
            e.upper_slack = splat<V>(half_width_);
            e.lower_multiplier = vmax(g[j], V{}) + kappa;
            e.upper_multiplier = vmax(-g[j], V{}) + kappa;
            e.diagonal = hessian.diagonal[j];
            e.first = hessian.first[j];
            e.second = hessian.second[j];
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

// A half-open range of indices.
using Range = std::pair<std::size_t, std::size_t>;

// The block (see Polisher::solve_blocks_near) that holds the free value i.
Range block_around(std::span<const Freedom> freedom, std::size_t i) {
    const std::size_t n = freedom.size();
    const auto is_free = [&](std::size_t j) { return freedom[j] == Freedom::kFree; };
    std::size_t begin = i;
    while (begin >= 1 && (is_free(begin - 1) || (begin >= 2 && is_free(begin - 2)))) {
        begin -= is_free(begin - 1) ? 1 : 2;
    }
    std::size_t end = i + 1;
    while (end < n && (is_free(end) || (end + 1 < n && is_free(end + 1)))) {
        end += is_free(end) ? 1 : 2;
    }
    return {begin, end};
}

// Turns a solved interior-point iterate into the exact minimiser: guesses the active bounds,
// solves the free values exactly, and verifies the optimality conditions.
class Polisher {
public:
    Polisher(const BandedRows& a, std::span<const double> r, double half_width,
             double gradient_scale)
        : objective_(a, copy_list(r)),
          least_squares_(a, r),
          half_width_(half_width),
          gradient_scale_(gradient_scale) {}

    // Block principal pivoting from the iterate's guess, at most max_rounds rounds of exact
    // solves; when the guess is right, the first round is the answer. After each round every
    // free value beyond its bound is fixed there and every fixed value whose multiplier has the
    // wrong sign is released, all at once. Later rounds solve and check again only the blocks
    // near a change: elsewhere nothing moved. Fast from a good guess, but it may cycle:
    // search() is the safe method.
    std::optional<std::vector<double>> pivot(const Guess& x, std::size_t max_rounds) {
        auto [w, freedom] = guess_active_set(x);
        const std::size_t n = w.size();
        if (!solve_free(w, freedom)) {
            return std::nullopt;
        }
        objective_.evaluate(w);
        const auto gradient = objective_.gradient();
        const double tolerance = multiplier_tolerance(gradient);
        std::vector<std::size_t> exchanged;
        for (std::size_t j = 0; j < n; ++j) {
            if (violates(w, freedom, j, gradient[j], tolerance)) {
                exchanged.push_back(j);
            }
        }
        std::vector<Range> moved;
        std::size_t fewest = n + 1;
        std::size_t since_fewest = 0;
        for (std::size_t round = 1; !exchanged.empty(); ++round) {
            // Cycling shows as a count of exchanges that stops falling.
            since_fewest = exchanged.size() < fewest ? 0 : since_fewest + 1;
            fewest = std::min(fewest, exchanged.size());
            if (since_fewest >= kMaxRoundsWithoutProgress || round >= max_rounds) {
                return std::nullopt;
            }
            for (const std::size_t j : exchanged) {
                const bool release = freedom[j] == Freedom::kFixed;
                freedom[j] = release ? Freedom::kFree : Freedom::kFixed;
                w[j] = release ? w[j] : std::copysign(half_width_, w[j]);
            }
            ++solves_;
            poll_interrupt(n);
            moved.clear();
            if (!solve_blocks_near(exchanged, w, freedom, moved)) {
                return std::nullopt;
            }
            // New violations lie within two places of a value that moved. The ranges are
            // visited in order, so the exchanges come out sorted, each once.
            std::sort(moved.begin(), moved.end());
            exchanged.clear();
            std::size_t next = 0;
            for (const auto& [begin, end] : moved) {
                for (std::size_t j = std::max(begin, next); j < end; ++j) {
                    if (violates(w, freedom, j, objective_.partial(w, j), tolerance)) {
                        exchanged.push_back(j);
                    }
                }
                next = std::max(next, end);
            }
        }
        clamp_free(w, freedom);
        return w;
    }

    // Primal active-set method from the iterate's guess, at most max_solves exact solves. Steps
    // that would leave the box stop at the first bound they meet and fix it; bounds whose
    // multiplier has the wrong sign are released. F decreases at every step.
    std::optional<std::vector<double>> search(const Guess& x, std::size_t max_solves) {
        auto [w, freedom] = guess_active_set(x);
        std::vector<double> target(w.size());
        std::vector<std::size_t> released;
        for (std::size_t solve = 0; solve < max_solves; ++solve) {
            poll_interrupt(w.size());
            target = w;
            if (!solve_free(target, freedom)) {
                return std::nullopt;
            }
            if (step_towards(target, w, freedom)) {
                continue;
            }
            released.clear();
            if (multipliers_have_sign(w, freedom, released)) {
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

    // Solves again every block with a value within two places of an exchanged one (sorted), and
    // lists the ranges where values may have moved: two places around each exchanged value and
    // around each block solved. A block is a maximal run of values that starts and ends with a
    // free one and has no two consecutive fixed ones: A couples values at most two apart, so
    // different blocks are independent problems. Work is proportional to the blocks solved.
    bool solve_blocks_near(std::span<const std::size_t> exchanged, std::span<double> w,
                           std::span<const Freedom> freedom, std::vector<Range>& moved) {
        const std::size_t n = w.size();
        const auto is_free = [&](std::size_t j) { return freedom[j] == Freedom::kFree; };
        std::size_t solved_end = 0;  // blocks are met in order; none is solved twice
        for (const std::size_t j : exchanged) {
            const Range near{j >= 2 ? j - 2 : 0, std::min(j + 3, n)};
            moved.push_back(near);
            for (std::size_t i = near.first; i < near.second; ++i) {
                // A fixed value between two free ones belongs to their block.
                const bool inside =
                    is_free(i) || (i >= 1 && i + 1 < n && is_free(i - 1) && is_free(i + 1));
                const std::size_t member = is_free(i) ? i : i - 1;
                if (!inside || member < solved_end) {
                    continue;
                }
                const Range block = block_around(freedom, member);
                if (!least_squares_.solve(freedom, w, block.first, block.second)) {
                    return false;
                }
                moved.emplace_back(block.first >= 2 ? block.first - 2 : 0,
                                   std::min(block.second + 2, n));
                solved_end = block.second;
            }
        }
        return true;
    }

    // The guessed active values sit on their bound; the others are clamped into the box.
    std::pair<std::vector<double>, std::vector<Freedom>> guess_active_set(const Guess& x) const {
        const std::size_t n = x.w.size();
        std::vector<double> w = fresh_list<double>(n);
        std::vector<Freedom> freedom = fresh_list<Freedom>(n);
        for (std::size_t j = 0; j < n; ++j) {
            w[j] = x.bound[j] == 0 ? std::clamp(x.w[j], -half_width_, half_width_)
                                   : x.bound[j] * half_width_;
            freedom[j] = x.bound[j] == 0 ? Freedom::kFree : Freedom::kFixed;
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

    // How far a multiplier may fall below zero, relative to the gradient's scale.
    double multiplier_tolerance(std::span<const double> gradient) const {
        return kMultiplierTolerance * std::max(gradient_scale_, max_abs(gradient));
    }

    // A fixed value pulled outwards by the objective (at a lower bound ∂F/∂w_j < 0, at an upper
    // bound > 0: the multiplier is negative), or a free value beyond its bound.
    bool violates(std::span<const double> w, std::span<const Freedom> freedom, std::size_t j,
                  double partial, double tolerance) const {
        if (freedom[j] == Freedom::kFixed) {
            return !(std::copysign(1.0, w[j]) * partial <= tolerance);
        }
        return std::abs(w[j]) > half_width_ + kBoundTolerance * half_width_;
    }

    // Whether every fixed value's multiplier has the right sign; collects those that do not.
    bool multipliers_have_sign(std::span<const double> w, std::span<const Freedom> freedom,
                               std::vector<std::size_t>& violations) {
        objective_.evaluate(w);
        const auto gradient = objective_.gradient();
        const double tolerance = multiplier_tolerance(gradient);
        for (std::size_t j = 0; j < w.size(); ++j) {
            if (freedom[j] == Freedom::kFixed && violates(w, freedom, j, gradient[j], tolerance)) {
                violations.push_back(j);
            }
        }
        return violations.empty() && std::isfinite(tolerance);
    }

public:
    // Exact solves so far, over all searches.
    std::size_t solves() const { return solves_; }

private:
    Objective<double> objective_;
    ConstrainedLeastSquares least_squares_;
    double half_width_;
    double gradient_scale_;
    std::size_t solves_ = 0;
};

// Polishes lane k of a solved interior-point run, whose guess is `loose`, into the exact
// minimiser.
template <typename V>
BoxLeastSquaresSolution polish(InteriorPoint<V>& method, std::size_t k, Guess loose,
                               const BandedRows& a, std::span<const double> r, double half_width) {
    BoxLeastSquaresSolution solution;
    solution.iterations = method.iterations(k);
    solution.polish = Polish::kActiveSet;
    Polisher polisher(a, r, half_width, method.gradient_scale(k));
    auto w = polisher.pivot(loose, kMaxPivotRounds);
    if (!w) {
        // The loose iterate guessed badly; a tighter one guesses better.
        typename InteriorPoint<V>::Lanes only{};
        only[k] = true;
        const bool tightened =
            method.run(kPolishTolerance, method.iterations(k) + kMaxPolishIterations, only)[k];
        const Guess start = tightened ? std::move(method.guesses()[k]) : std::move(loose);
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
    std::array<std::optional<BoxLeastSquaresSolution>, L> solutions;
    std::vector<V> offsets = fresh_list<V>(a.rows());
    for (std::size_t q = 0; q < a.rows(); ++q) {
        poll_interrupt_at(q);
        for (std::size_t k = 0; k < L; ++k) {
            set_lane(offsets[q], k, r[k][q]);
        }
    }
    InteriorPoint<V> method(a, std::move(offsets), half_width);
    typename InteriorPoint<V>::Lanes all;
    all.fill(true);
    const auto solved = method.run(kDecisionTolerance, kMaxIterations, all);
    std::array<Guess, L> guesses = method.guesses();
    for (std::size_t k = 0; k < L; ++k) {
        if (solved[k]) {
            solutions[k] = polish(method, k, std::move(guesses[k]), a, r[k], half_width);
        }
    }
    return solutions;
}

}  // namespace

std::optional<BoxLeastSquaresSolution> solve_box_least_squares(const BandedRows& a,
                                                               std::span<const double> r,
                                                               double half_width) {
    return std::move(solve_lanes<double>(a, {r}, half_width)[0]);
}

std::array<std::optional<BoxLeastSquaresSolution>, 2> solve_box_least_squares(
    const BandedRows& a, std::array<std::span<const double>, 2> r, double half_width) {
    return solve_lanes<Pair>(a, r, half_width);
}

}  // namespace wayform
