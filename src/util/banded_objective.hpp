// The objective of a banded box-constrained least-squares problem, F(w) = ‖r + A·w‖², and its
// gradient, evaluated for the interior-point method (on every lane) and for the polisher.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/banded.hpp"
#include "util/folded_rows.hpp"
#include "util/interrupt.hpp"
#include "util/memory.hpp"

namespace wayform::box_qp {

// ‖values‖∞; NaN where a value is NaN. The NaN is noted apart from the maximum, so that the loop
// has no branch.
inline double max_abs(std::span<const double> values) {
    double largest = 0.0;
    bool not_a_number = false;
    for (const double v : values) {
        largest = std::max(largest, std::abs(v));
        not_a_number = not_a_number || std::isnan(v);
    }
    return not_a_number ? std::numeric_limits<double>::quiet_NaN() : largest;
}

// F(w) = ‖r + A·w‖² and its gradient 2·Aᵀ(r + A·w), always from the residual: the expanded
// form H·w + g cancels catastrophically when the path is long. With folded rows, F and the
// gradient are those of each lane's half (their sum over the lanes is the problem's F). Keeps
// references to A and r, which must outlive it.
//
// A pass needs the residual of three row groups at a time. With kStreamed, only those are
// kept, in a ring (for the polisher, whose few passes cost little beside its solves, where a
// residual of the whole would hold one or two values per unknown through the whole polishing);
// otherwise all of it, indexed directly, for the interior-point method's hot loops.
template <typename V, typename Rows = BandedRows, bool kStreamed = false>
class Objective {
public:
    Objective(const Rows& a, std::span<const V> r)
        : a_(a),
          r_(r),
          ring_mask_(std::bit_ceil(kRingGroups * a.rows_per_column) - 1),
          residual_(fresh_list<V, LaneAllocator<V>>(kStreamed ? ring_mask_ + 1 : a.rows())),
          gradient_(fresh_list<V, LaneAllocator<V>>(kStreamed ? 0 : a.columns)) {}

    // Returns F(w) and keeps ∇F(w) for gradient(). A streamed objective keeps no gradient: its
    // passes hand the partial derivatives over as they come (partials()).
    V evaluate(std::span<const V> w)
        requires(!kStreamed)
    {
        return pass(w, [](std::size_t) {}, [this](std::size_t j, V g) { gradient_[j] = g; });
    }
    std::span<const V> gradient() const
        requires(!kStreamed)
    {
        return gradient_;
    }
    std::span<const V> offsets() const { return r_; }
    const Rows& rows() const { return a_; }

    // One pass that finalises w and evaluates F(w) at once: produce(j) must set w_j; each row
    // is evaluated as soon as its values are final, and consume(j, ∂F/∂w_j) is called as soon
    // as the rows around column j are. Saves the passes over memory that separate loops for
    // the update, the residual and the gradient would make. Returns F(w).
    template <typename Produce, typename Consume>
    V pass(std::span<const V> w, Produce produce, Consume consume) {
        const std::size_t n = a_.columns;
        V sum{};
        for (std::size_t j = 0; j < n + 2; ++j) {
            poll_interrupt_at(j);
            if (j < n) {
                produce(j);
            }
            if (j >= 1 && j <= n) {
                // Rows of group k = j - 1 read w_{k-1}, w_k and w_{k+1} = w_j.
                evaluate_group(w, j - 1, sum);
            }
            if (j >= 2) {
                consume(j - 2, gradient_at(j - 2));
            }
        }
        return sum;
    }

    // Calls consume(j, ∂F/∂w_j) for every j in [begin, end), in order: the same values as a
    // pass over all of w hands over, with each row around the range evaluated once (a partial
    // derivative alone evaluates the rows of three groups). O(end − begin).
    template <typename Consume>
    void partials(std::span<const V> w, std::size_t begin, std::size_t end, Consume consume) {
        partials_by(w, begin, end, [this](std::size_t j) { return gradient_at(j); }, consume);
    }

    // As partials(), for one problem, calling consume(j, ∂F/∂w_j, ∂F/∂w_j at w = 0): the two
    // sums in the two lanes of a register share the loads of A and every instruction.
    template <typename Consume>
    void partials_and_initial(std::span<const V> w, std::size_t begin, std::size_t end,
                              Consume consume)
        requires std::is_same_v<V, double>
    {
        const auto both = [this](std::size_t j) {
            return column_sum(j, [this](std::size_t q) { return Pair{residual_[slot(q)], r_[q]}; });
        };
        partials_by(w, begin, end, both,
                    [&](std::size_t j, Pair sums) { consume(j, sums[0], sums[1]); });
    }

private:
    // Calls consume(j, sum(j)) for every j in [begin, end), in order, once the residual of the
    // rows around column j is kept.
    template <typename Sum, typename Consume>
    void partials_by(std::span<const V> w, std::size_t begin, std::size_t end, Sum sum,
                     Consume consume) {
        if (begin >= end) {
            return;
        }
        // The rows of groups first … last − 1, those of the range and one group on each side.
        const std::size_t first = begin >= 1 ? begin - 1 : 0;
        const std::size_t last = std::min(end + 1, a_.columns);
        for (std::size_t k = first; k <= end; ++k) {
            poll_interrupt_at(k);
            if (k < last) {
                V unused{};
                evaluate_group(w, k, unused);
            }
            // Column k - 1 reads the rows of groups k - 2, k - 1 and k.
            if (k >= begin + 1) {
                consume(k - 1, sum(k - 1));
            }
        }
    }

    // Groups whose residual a streamed pass needs at once: consume(j - 2) reads the rows of
    // groups j - 3 … j - 1, consecutive, so a ring of at least their count holds them apart.
    static constexpr std::size_t kRingGroups = 3;

    // Where row q's residual is kept: in a streamed pass, its place in a ring of a power of two
    // rows (a mask, where a remainder would cost a division per row).
    std::size_t slot(std::size_t q) const {
        if constexpr (kStreamed) {
            return q & ring_mask_;
        } else {
            return q;
        }
    }

    // Keeps the residual of the rows of group k and adds their squares to sum.
    void evaluate_group(std::span<const V> w, std::size_t k, V& sum) {
        const std::size_t per = a_.rows_per_column;
        if constexpr (kStreamed) {
            prefetch_rows((k + kPrefetchGroups) * per);
        }
        for (std::size_t q = k * per; q < (k + 1) * per; ++q) {
            V& residual = residual_[slot(q)];
            residual = row_value(w, q, k);
            sum += residual * residual;
        }
    }

    // A streamed pass (the polisher's checks) reads A's rows and the offsets once, in order,
    // and does little with each: asked for this many groups ahead, the rows of a long path no
    // longer keep the pass waiting on memory (at 10^6 unknowns a call took 0.92 to 0.95 of its
    // time where the checks ran over the whole path).
    static constexpr std::size_t kPrefetchGroups = 64;

    void prefetch_rows(std::size_t q) const {
        if (q < a_.rows()) {
            __builtin_prefetch(&a_.coefficients[q]);
            __builtin_prefetch(&r_[q]);
        }
    }

    // Row q of r + A·w, one of group k (given: a division per row took most of a pass's time).
    V row_value(std::span<const V> w, std::size_t q, std::size_t k) const {
        const auto& c = a_.coefficients[q];
        V product = c[1] * w[k];
        if (k > 0) {
            product += c[0] * w[k - 1];
        }
        if (k + 1 < a_.columns) {
            product += c[2] * w[k + 1];
        } else if constexpr (kFolded<Rows>) {
            // The seam: the next unknown is the other lane's last.
            product += c[2] * swap_lanes(w[k]);
        }
        return r_[q] + product;
    }

    V gradient_at(std::size_t j) const {
        return column_sum(j, [this](std::size_t q) { return residual_[slot(q)]; });
    }

    // 2·Σ_q A(q, j)·e(q) over the rows of groups j - 1, j and j + 1, which hold column j at
    // places 2, 1 and 0.
    template <typename Residual>
    auto column_sum(std::size_t j, Residual e) const {
        const std::size_t n = a_.columns;
        const std::size_t per = a_.rows_per_column;
        decltype(e(j)) sum{};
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
        } else if constexpr (kFolded<Rows>) {
            // The seam: the other lane's last rows hold this column at their third place.
            decltype(e(j)) across{};
            for (std::size_t q = j * per; q < (j + 1) * per; ++q) {
                across += a_.coefficients[q][2] * e(q);
            }
            sum += swap_lanes(across);
        }
        return 2.0 * sum;
    }

    const Rows& a_;
    std::span<const V> r_;
    std::size_t ring_mask_;
    LaneList<V> residual_;
    LaneList<V> gradient_;
};

}  // namespace wayform::box_qp
