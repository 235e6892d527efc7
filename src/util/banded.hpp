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

// The storage of the exact solves below, kept from one solve to the next and handed from one
// solver to the next (the x and y problems, the windows and the whole), so that the largest
// solve of a call is given memory once, and a slightly larger one need not take fresh memory
// beside what the previous solver held.
struct LeastSquaresWorkspace {
    // Position of each column of the solve's range among its free columns.
    std::vector<std::size_t> position;
    // Per free unknown, in the order of the triangles: the left one's positions in order, then
    // (for a split solve, after ConstrainedLeastSquares::kRowsPastEnd rows) the right one's from
    // the last position back. Qᵀb becomes the solution in place.
    std::vector<std::array<double, 3>> r_factor;
    std::vector<double> qtb;
};

// Which unknowns a constrained least-squares solve may move: free ones are solved for, fixed
// ones keep the value they hold.
enum class Freedom : unsigned char { kFree, kFixed };

// Minimises ‖r + A·w‖ over some entries of w, keeping the others as given. Solved by Givens
// rotations on the rows (banded QR), whose condition number is that of A, not of AᵀA: the
// normal equations would square it and lose twice the digits on long free runs. The workspace
// is kept between solves, so many small solves allocate nothing.
//
// Each rotation waits for the root and the division of the one before it, so the factorisation
// runs one rotation at a time. A long solve is therefore split in two at its middle free
// unknown: the rows left of it are reduced from the first column on, those right of it from the
// last column back (a triangle of its own, read in reverse), one row of each at a time in the
// two lanes of a SIMD register, so that one root and one division serve both; the few rows
// across the middle join the two triangles' last rows in a small dense system of the four
// unknowns beside the split, and each triangle substitutes back from there. (Two scalar chains
// interleaved gained little: the waiting operations of one chain fill the scheduler.)
class ConstrainedLeastSquares {
public:
    // Solves of at least this many free unknowns are split.
    static constexpr std::size_t kSplitUnknowns = 64;
    // A split solve's rows are always rotated into three rows of R, the last ones past the end
    // of their triangle: two rows of zeros stay stored there.
    static constexpr std::size_t kRowsPastEnd = 2;

    // Keeps references to a, r and the workspace, which must outlive the solver.
    ConstrainedLeastSquares(const BandedRows& a, std::span<const double> r,
                            LeastSquaresWorkspace& workspace)
        : a_(a), r_(r), workspace_(workspace) {}

    // Solves for the free entries w_j with begin ≤ j < end; all other entries count as fixed
    // (with two fixed columns on each side, the range is an independent subproblem). Returns
    // false, leaving w unspecified, when A restricted to the free columns is numerically rank
    // deficient or a value is not finite. O(end - begin); polls for an interrupt once.
    bool solve(std::span<const Freedom> freedom, std::span<double> w, std::size_t begin,
               std::size_t end);

private:
    // A row of A restricted to the free columns: its coefficients on the free positions first …
    // last (at most three, adjacent), and its offset plus the fixed columns' part, negated.
    struct FreeRow {
        std::size_t first = 0;
        std::size_t last = 0;
        std::array<double, 3> values{};
        double rhs = 0.0;
    };

    // An upper triangle with bandwidth 2 (R(p, p), R(p, p + 1), R(p, p + 2) per row) and Qᵀ
    // applied to the right-hand side, in a part of the workspace. Back substitution overwrites
    // Qᵀb with the solution: row p reads its own entry of Qᵀb and the solved x[p + 1], x[p + 2].
    struct Triangle {
        std::span<std::array<double, 3>> r;
        std::span<double> qtb;

        void add_row(std::size_t first, std::array<double, 3> values, double rhs);
        // Solves row p for x[p] (into qtb[p]) from x[p + 1], x[p + 2]; false when the diagonal
        // is zero (the free columns are rank deficient) or x[p] is not finite.
        bool substitute(std::size_t p);
    };

    // Where a row of A is rotated into a triangle: its rows first … first + 2 and their Qᵀb.
    struct TriangleRows {
        std::array<double, 3>* r;
        double* qtb;
    };
    static void rotate_in_side_by_side(TriangleRows left, TriangleRows right,
                                       const FreeRow& left_row, const FreeRow& right_row);

    // Row q of A given the fixed values of w; false when it has no free column.
    bool free_row(std::size_t q, std::span<const Freedom> freedom, std::span<const double> w,
                  FreeRow& row) const;
    // Factors and solves the m free unknowns in one triangle, rows q_begin … q_end - 1.
    bool solve_straight(std::span<const Freedom> freedom, std::span<const double> w,
                        std::size_t q_begin, std::size_t q_end);
    // The same split at the middle unknown into two triangles reduced side by side.
    bool solve_split(std::span<const Freedom> freedom, std::span<const double> w,
                     std::size_t q_begin, std::size_t q_end);
    // The four unknowns beside the split at h, from both triangles' last two rows and the rows
    // q_begin … q_end - 1 across it, into the triangles' solution (their Qᵀb).
    bool solve_seam(Triangle& left, Triangle& right, std::span<const Freedom> freedom,
                    std::span<const double> w, std::size_t q_begin, std::size_t q_end);

    const BandedRows& a_;
    std::span<const double> r_;
    // The solve in progress: its range and the number of free unknowns in it.
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::size_t m_ = 0;
    std::size_t split_ = 0;  // the left triangle's unknowns; all of them in a straight solve
    LeastSquaresWorkspace& workspace_;
};

}  // namespace wayform
