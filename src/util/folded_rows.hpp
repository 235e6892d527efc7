// One banded problem folded at its middle onto the two lanes of a SIMD register, so that a single
// problem keeps both lanes busy: lane 0 holds the first half of the unknowns in order, lane 1 the
// second half from the last unknown backwards. Both lanes then run the same forward recurrences
// and meet at the middle, where the last index of each lane holds one of two neighbouring
// unknowns. The interior-point method's passes are bound by the latency of their recurrences
// (the factorisation's pivots, the substitutions), so the second chain costs almost nothing.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "util/banded.hpp"
#include "util/simd_lanes.hpp"

namespace wayform::box_qp {

// Where the unknowns of a problem of n unknowns sit: `half` = ⌈n/2⌉ indices per lane. Lane 0
// index i is unknown i; lane 1 index i is unknown n - 1 + pad - i, except that for odd n its
// index 0 (pad = 1) is a dummy unknown that no row touches. Index half - 1 of the two lanes
// holds the neighbours half - 1 and half: the seam.
struct Fold {
    std::size_t unknowns = 0;
    std::size_t half = 0;
    std::size_t pad = 0;

    explicit Fold(std::size_t n) : unknowns(n), half((n + 1) / 2), pad(2 * ((n + 1) / 2) - n) {}

    // The unknown at index i of lane k; `unknowns` for the dummy.
    std::size_t unknown(std::size_t i, std::size_t k) const {
        if (k == 0) {
            return i;
        }
        return i < pad ? unknowns : unknowns - 1 + pad - i;
    }
};

// The rows of A in the folded order, read like BandedRows with `half` columns: the rows of
// group i have their coefficients on indices i - 1, i and i + 1 of their lane, except at the
// seam (group half - 1), whose third coefficient belongs to the other lane's index half - 1.
// Lane 1's groups are the original ones read backwards (first and third coefficients
// exchanged); coefficients that the original ignores at its ends are zero here, and so is the
// dummy's group.
struct FoldedRows {
    const BandedRows& original;
    Fold fold;
    std::size_t columns;  // indices per lane
    std::size_t rows_per_column;
    std::vector<std::array<Pair, 3>> coefficients;

    std::size_t rows() const { return coefficients.size(); }
};

// Whether rows of type Rows are a problem folded onto two lanes.
template <typename Rows>
constexpr bool kFolded = false;
template <>
inline constexpr bool kFolded<FoldedRows> = true;

// A folded copy of the rows of a (at least three columns: two indices per lane).
FoldedRows fold_rows(const BandedRows& a);

// The offsets r in the order of the folded rows (zero for the dummy's rows).
std::vector<Pair> fold_offsets(const FoldedRows& a, std::span<const double> r);

// Row i of factor · AᵀA in the folded order: H(i, i), H(i, i + 1) and H(i, i + 2) of each
// lane, where indices m and m + 1 (m = `columns`) stand for the other lane's m - 1 and m - 2
// (the entries across the seam). The dummy's diagonal is positive (that of unknown 0), its
// other entries zero. O(1).
std::array<Pair, 3> gram_row(const FoldedRows& a, std::size_t i, double factor);

}  // namespace wayform::box_qp
