#include "util/folded_rows.hpp"

#include <algorithm>

#include "util/interrupt.hpp"
#include "util/memory.hpp"

namespace wayform::box_qp {

FoldedRows fold_rows(const BandedRows& a) {
    const Fold fold(a.columns);
    const std::size_t per = a.rows_per_column;
    FoldedRows folded{a, fold, fold.half, per, fresh_list<std::array<Pair, 3>>(fold.half * per)};
    for (std::size_t i = 0; i < fold.half; ++i) {
        poll_interrupt_at(i);
        for (std::size_t k = 0; k < 2; ++k) {
            const std::size_t o = fold.unknown(i, k);
            if (o == fold.unknowns) {
                continue;  // the dummy's rows stay zero
            }
            for (std::size_t row = 0; row < per; ++row) {
                const auto& c = a.coefficients[o * per + row];
                // Read backwards in lane 1. The first coefficient of unknown 0 and the last of
                // unknown n - 1 fall outside the matrix: zero, so that the ends (and the dummy
                // beside lane 1's end) stay uncoupled.
                const double before = k == 0 ? c[0] : c[2];
                const double after = k == 0 ? c[2] : c[0];
                auto& out = folded.coefficients[i * per + row];
                out[0][k] = (k == 0 ? o > 0 : o + 1 < fold.unknowns) ? before : 0.0;
                out[1][k] = c[1];
                out[2][k] = after;
            }
        }
    }
    return folded;
}

std::vector<Pair> fold_offsets(const FoldedRows& a, std::span<const double> r, double unit) {
    const std::size_t per = a.rows_per_column;
    std::vector<Pair> offsets = fresh_list<Pair>(a.rows());
    for (std::size_t i = 0; i < a.columns; ++i) {
        poll_interrupt_at(i);
        for (std::size_t k = 0; k < 2; ++k) {
            const std::size_t o = a.fold.unknown(i, k);
            for (std::size_t row = 0; row < per; ++row) {
                offsets[i * per + row][k] = o == a.fold.unknowns ? 0.0 : r[o * per + row] / unit;
            }
        }
    }
    return offsets;
}

std::array<Pair, 3> gram_row(const FoldedRows& a, std::size_t i, double factor) {
    std::array<Pair, 3> row{};
    const auto top = wayform::gram_row(a.original, i, factor);
    for (std::size_t t = 0; t < 3; ++t) {
        row[t][0] = top[t];
    }
    const std::size_t o = a.fold.unknown(i, 1);
    if (o == a.fold.unknowns) {
        row[0][1] = wayform::gram_row(a.original, 0, factor)[0];
        return row;
    }
    // Lane 1 runs backwards: H(i, i + t) there is H(o, o - t) = H(o - t, o), row o - t's entry t.
    // Its unknowns are at least half ≥ 1, and o - 2 is at least half - 1 ≥ 0 past the dummy.
    for (std::size_t t = 0; t < 3; ++t) {
        row[t][1] = wayform::gram_row(a.original, o - t, factor)[t];
    }
    return row;
}

double largest_curvature(const BandedRows& a, double factor) {
    double largest = 0.0;
    for (std::size_t j = 0; j < a.columns; ++j) {
        poll_interrupt_at(j);
        largest = std::max(largest, wayform::gram_row(a, j, factor)[0]);
    }
    return largest;
}

}  // namespace wayform::box_qp
