// Banded linear algebra for least-squares problems whose rows each touch at most three
// neighbouring unknowns (second differences and their weighted variants). Everything is O(n)
// in time and memory; no dense matrix is ever formed.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace wayform {

// A matrix A with `columns` columns and rows_per_column rows per column: the rows of group k
// (row index k * rows_per_column + j) have their coefficients on columns k - 1, k and k + 1.
// Coefficients that would fall on column -1 or column `columns` are ignored.
struct BandedRows {
    std::size_t columns = 0;
    std::size_t rows_per_column = 1;
    std::vector<std::array<double, 3>> coefficients;

    std::size_t rows() const { return coefficients.size(); }
};

// Row j of factor · AᵀA, which is pentadiagonal because each row of A spans three neighbouring
// columns: its entries on columns j, j + 1 and j + 2 (zero beyond the matrix). Gathered from the
// rows of groups j - 1 … j + 1, so a pass over j needs no matrix stored. O(1).
std::array<double, 3> gram_row(const BandedRows& a, std::size_t j, double factor);

// Which unknowns a constrained least-squares solve may move: free ones are solved for, fixed
// ones keep the value they hold.
enum class Freedom : unsigned char { kFree, kFixed };

// Minimises ‖r + A·w‖ over some entries of w, keeping the others as given. Solved by Givens
// rotations on the rows (banded QR), whose condition number is that of A, not of AᵀA: the
// normal equations would square it and lose twice the digits on long free runs. The workspace
// is kept between solves, so many small solves allocate nothing.
class ConstrainedLeastSquares {
public:
    // Keeps references to a and r, which must outlive the solver.
    ConstrainedLeastSquares(const BandedRows& a, std::span<const double> r) : a_(a), r_(r) {}

    // Solves for the free entries w_j with begin ≤ j < end; all other entries count as fixed
    // (with two fixed columns on each side, the range is an independent subproblem). Returns
    // false, leaving w unspecified, when A restricted to the free columns is numerically rank
    // deficient or a value is not finite. O(end - begin); polls for an interrupt once.
    bool solve(std::span<const Freedom> freedom, std::span<double> w, std::size_t begin,
               std::size_t end);

private:
    void add_row(std::size_t first, std::array<double, 3> values, double rhs);
    void rotate_into(std::size_t p, std::array<double, 3>& values, double& rhs);
    bool back_substitute();

    const BandedRows& a_;
    std::span<const double> r_;
    std::vector<std::size_t> position_;
    std::vector<std::array<double, 3>> r_factor_;  // R(p, p), R(p, p + 1), R(p, p + 2)
    std::vector<double> qtb_;                      // Qᵀ applied to the right-hand side
    std::vector<double> solution_;
};

}  // namespace wayform
