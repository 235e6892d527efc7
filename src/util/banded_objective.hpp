// The objective of a banded box-constrained least-squares problem, F(w) = ‖r + A·w‖², and its
// gradient, evaluated for the interior-point method (on every lane) and for the polisher.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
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
          gradient_(fresh_list<V, LaneAllocator<V>>(a.columns)) {}

    // Returns F(w) and keeps ∇F(w) for gradient().
    V evaluate(std::span<const V> w) {
        return pass(w, [](std::size_t) {}, [this](std::size_t j, V g) { gradient_[j] = g; });
    }
    std::span<const V> gradient() const { return gradient_; }
    std::span<const V> offsets() const { return r_; }
    const Rows& rows() const { return a_; }

    // ‖∇F(0)‖∞ = ‖2·Aᵀr‖∞, the scale of the gradient (one problem only).
    double initial_gradient_norm() const {
        double largest = 0.0;
        for (std::size_t j = 0; j < a_.columns; ++j) {
            poll_interrupt_at(j);
            const double partial = column_sum(j, [this](std::size_t q) { return r_[q]; });
            largest =
                std::abs(partial) > largest || std::isnan(partial) ? std::abs(partial) : largest;
        }
        return largest;
    }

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
                    V& residual = residual_[slot(q)];
                    residual = row_value(w, q);
                    sum += residual * residual;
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
        } else if constexpr (kFolded<Rows>) {
            // The seam: the other lane's last rows hold this column at their third place.
            V across{};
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
