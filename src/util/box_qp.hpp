// A box-constrained linear least-squares solver for banded problems: a primal-dual interior-point
// method decides whether the problem is solved, then the answer is polished to the exact
// optimum. See docs/elastic-band-solver.md for the method and its stopping rule.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "util/banded.hpp"
#include "util/polish_stage.hpp"

namespace wayform {

struct BoxLeastSquaresSolution {
    std::vector<double> w;
    // Interior-point iterations, the tightening run included (of the longest window's run when
    // the windows gave the answer).
    std::size_t iterations = 0;
    std::size_t polish_solves = 0;  // rounds of exact banded solves while polishing
    Polish polish = Polish::kNone;
};

// Minimises F(w) = ‖r + A·w‖² subject to -half_width ≤ w_j ≤ half_width for every j, with
// half_width > 0 (an infinite half-width removes the bounds). A must have full column rank, so
// the minimiser is unique.
//
// The problem is declared solved when the interior-point method meets relative residual and
// duality-gap tolerances of 1e-4 within 1000 iterations; otherwise (iteration limit, a value
// that is not finite, a failed factorisation, a stalled step) the result is empty. A solved
// problem is then polished: the returned w is the exact minimiser to rounding, unless every
// polishing step fails, in which case it is the interior-point iterate. A long problem is first
// solved in overlapping windows whose answers start the polishing of the whole; the run on the
// whole is then needed only if that fails. The problem is solved in units of the half-width, so
// the outcome does not depend on the scale of r and the bounds (r is taken, to be scaled in
// place).
// O(n) time per interior-point iteration and per polishing solve (Mehrotra's predictor-
// corrector, S. Mehrotra 1992, then block principal pivoting); O(n) memory.
std::optional<BoxLeastSquaresSolution> solve_box_least_squares(const BandedRows& a,
                                                               std::vector<double> r,
                                                               double half_width);

// The same for two problems with one matrix and their own offsets, solved side by side (about
// twice as fast as one after the other); each outcome is that of its problem alone. With
// wide_registers, which only a processor with AVX2 may be given, a long pair runs two of its
// windows at once, four problems per 256-bit register: the same answers to the bit.
std::array<std::optional<BoxLeastSquaresSolution>, 2> solve_box_least_squares(
    const BandedRows& a, std::array<std::vector<double>, 2> r, double half_width,
    bool wide_registers = false);

}  // namespace wayform
