#include "util/banded.hpp"

#include <algorithm>
#include <cmath>

#include "util/interrupt.hpp"
#include "util/memory.hpp"

namespace wayform {
namespace {

// The row's coefficient on column k - 1 + t exists when that column lies inside the matrix.
bool column_exists(std::size_t k, std::size_t t, std::size_t columns) {
    return (k > 0 || t > 0) && k + t <= columns;
}

// Sets list to n copies of value. Growth maps the new pages in one call: otherwise each 4 KiB
// page faults on first touch, which costs more than the solve that fills it.
template <typename T>
void refill(std::vector<T>& list, std::size_t n, T value) {
    if (list.capacity() < n) {
        list.clear();
        list.shrink_to_fit();
        reserve_for_pass(list, n);
    }
    list.assign(n, value);
}

}  // namespace

std::array<double, 3> gram_row(const BandedRows& a, std::size_t j, double factor) {
    const std::size_t n = a.columns;
    const std::size_t per = a.rows_per_column;
    // A(q, k - 1 + t) is coefficient t of row q in group k, where that column exists.
    const auto at = [&](std::size_t q, std::size_t t) {
        return column_exists(q / per, t, n) ? a.coefficients[q][t] : 0.0;
    };
    double diagonal = 0.0;
    double first = 0.0;
    double second = 0.0;
    for (std::size_t q = j * per; q < (j + 1) * per; ++q) {
        diagonal += at(q, 1) * at(q, 1);
        first += at(q, 1) * at(q, 2);
    }
    if (j > 0) {
        for (std::size_t q = (j - 1) * per; q < j * per; ++q) {
            diagonal += at(q, 2) * at(q, 2);
        }
    }
    if (j + 1 < n) {
        for (std::size_t q = (j + 1) * per; q < (j + 2) * per; ++q) {
            diagonal += at(q, 0) * at(q, 0);
            first += at(q, 0) * at(q, 1);
            second += at(q, 0) * at(q, 2);
        }
    }
    return {factor * diagonal, factor * first, factor * second};
}

// The QR factorisation keeps R with upper bandwidth 2 because rows arrive in non-decreasing
// order of their first column; then each row costs at most three Givens rotations. A row of R
// that is still empty (its diagonal is zero only then) takes the rest of the incoming row as it
// is: a rotation would only swap the two, at the cost of a root and a division on the
// recurrence that bounds the speed of the factorisation.
void ConstrainedLeastSquares::add_row(std::size_t first, std::array<double, 3> values, double rhs) {
    const std::size_t m = r_factor_.size();
    for (std::size_t p = first; p < first + 3 && p < m; ++p) {
        if (values[0] != 0.0) {
            if (r_factor_[p][0] == 0.0) {
                r_factor_[p] = values;
                qtb_[p] = rhs;
                return;
            }
            rotate_into(p, values, rhs);
        }
        values = {values[1], values[2], 0.0};
    }
}

// One Givens rotation of R's row p with the incoming row that zeroes the incoming row's entry on
// column p. Entries are O(1) weights, so the plain root cannot overflow.
void ConstrainedLeastSquares::rotate_into(std::size_t p, std::array<double, 3>& values,
                                          double& rhs) {
    auto& row = r_factor_[p];
    const double inverse_norm = 1.0 / std::sqrt(row[0] * row[0] + values[0] * values[0]);
    const double c = row[0] * inverse_norm;
    const double s = values[0] * inverse_norm;
    for (std::size_t t = 0; t < 3; ++t) {
        const double kept = row[t];
        row[t] = c * kept + s * values[t];
        values[t] = c * values[t] - s * kept;
    }
    const double kept_rhs = qtb_[p];
    qtb_[p] = c * kept_rhs + s * rhs;
    rhs = c * rhs - s * kept_rhs;
}

bool ConstrainedLeastSquares::back_substitute() {
    const std::size_t m = r_factor_.size();
    refill(solution_, m, 0.0);
    for (std::size_t p = m; p-- > 0;) {
        double sum = qtb_[p];
        if (p + 1 < m) {
            sum -= r_factor_[p][1] * solution_[p + 1];
        }
        if (p + 2 < m) {
            sum -= r_factor_[p][2] * solution_[p + 2];
        }
        if (r_factor_[p][0] == 0.0) {
            return false;
        }
        solution_[p] = sum / r_factor_[p][0];
        if (!std::isfinite(solution_[p])) {
            return false;
        }
    }
    return true;
}

bool ConstrainedLeastSquares::solve(std::span<const Freedom> freedom, std::span<double> w,
                                    std::size_t begin, std::size_t end) {
    // One solve is a few passes over its range; long polishing runs many of them.
    poll_interrupt(end - begin);
    const std::size_t n = a_.columns;
    const auto is_free = [&](std::size_t j) {
        return j >= begin && j < end && freedom[j] == Freedom::kFree;
    };
    // Position of each free column among the free columns. Removing columns keeps every row's
    // free columns adjacent, so the compressed matrix is banded like A.
    refill(position_, end - begin, std::size_t{0});
    std::size_t m = 0;
    for (std::size_t j = begin; j < end; ++j) {
        position_[j - begin] = m;
        m += is_free(j) ? 1 : 0;
    }
    if (m == 0) {
        return true;
    }
    refill(r_factor_, m, std::array<double, 3>{0.0, 0.0, 0.0});
    refill(qtb_, m, 0.0);
    // Only the row groups k - 1 … k + 1 around a column touch it.
    const std::size_t first_group = begin > 0 ? begin - 1 : 0;
    const std::size_t last_group = std::min(end, n - 1);
    for (std::size_t q = first_group * a_.rows_per_column;
         q < (last_group + 1) * a_.rows_per_column; ++q) {
        poll_interrupt_at(q);
        const std::size_t k = q / a_.rows_per_column;
        const auto& c = a_.coefficients[q];
        double fixed_part = r_[q];
        std::array<double, 3> values{0.0, 0.0, 0.0};
        std::size_t first = m;
        for (std::size_t t = 0; t < 3; ++t) {
            if (!column_exists(k, t, n)) {
                continue;
            }
            const std::size_t j = k + t - 1;
            if (!is_free(j)) {
                fixed_part += c[t] * w[j];
            } else {
                first = first == m ? position_[j - begin] : first;
                values[position_[j - begin] - first] = c[t];
            }
        }
        if (first < m) {
            add_row(first, values, -fixed_part);
        }
    }
    if (!back_substitute()) {
        return false;
    }
    for (std::size_t j = begin; j < end; ++j) {
        if (is_free(j)) {
            w[j] = solution_[position_[j - begin]];
        }
    }
    return true;
}

}  // namespace wayform
