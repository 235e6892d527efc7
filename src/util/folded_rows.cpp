#include "util/folded_rows.hpp"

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

std::vector<Pair> fold_offsets(const FoldedRows& a, std::span<const double> r) {
    const std::size_t per = a.rows_per_column;
    std::vector<Pair> offsets = fresh_list<Pair>(a.rows());
    for (std::size_t i = 0; i < a.columns; ++i) {
        poll_interrupt_at(i);
        for (std::size_t k = 0; k < 2; ++k) {
            const std::size_t o = a.fold.unknown(i, k);
            for (std::size_t row = 0; row < per; ++row) {
                offsets[i * per + row][k] = o == a.fold.unknowns ? 0.0 : r[o * per + row];
            }
        }
    }
    return offsets;
}

std::array<Pair, 3> gram_row(const FoldedRows& a, std::size_t i, double factor) {
    const std::size_t m = a.columns;
    const std::size_t per = a.rows_per_column;
    const auto& c = a.coefficients;
    // The folded copy holds zeros where the original's coefficients fall outside the matrix,
    // so no column needs a test, only the seam.
    Pair diagonal{};
    Pair first{};
    Pair second{};
    for (std::size_t q = i * per; q < (i + 1) * per; ++q) {
        diagonal += c[q][1] * c[q][1];
        first += c[q][1] * c[q][2];
    }
    if (i > 0) {
        for (std::size_t q = (i - 1) * per; q < i * per; ++q) {
            diagonal += c[q][2] * c[q][2];
        }
    }
    if (i + 1 < m) {
        for (std::size_t q = (i + 1) * per; q < (i + 2) * per; ++q) {
            diagonal += c[q][0] * c[q][0];
            first += c[q][0] * c[q][1];
            second += c[q][0] * c[q][2];
        }
    } else {
        // The seam: the other lane's last rows hold this index at their third place, beside
        // the other lane's last index (second place) and the one before it (first place).
        Pair across_diagonal{};
        Pair across_first{};
        Pair across_second{};
        for (std::size_t q = i * per; q < (i + 1) * per; ++q) {
            across_diagonal += c[q][2] * c[q][2];
            across_first += c[q][2] * c[q][1];
            across_second += c[q][2] * c[q][0];
        }
        diagonal += swap_lanes(across_diagonal);
        first += swap_lanes(across_first);
        second = swap_lanes(across_second);
    }
    if (i < a.fold.pad) {
        diagonal[1] = diagonal[0];  // the dummy's: positive, and no larger than the others
    }
    return {factor * diagonal, factor * first, factor * second};
}

}  // namespace wayform::box_qp
