// Banded linear algebra for least-squares problems whose rows each touch at most three
// neighbouring unknowns (second differences and their weighted variants). Everything is O(n)
// in time and memory; no dense matrix is ever formed.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "util/simd_lanes.hpp"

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
//
// The lists grow by values left uninitialised: each solve writes every entry it reads, the rows
// of R just before its chains first reach them, so a long solve makes no separate pass that
// zeroes its lists (see ConstrainedLeastSquares::solve_split).
struct LeastSquaresWorkspace {
    template <typename T>
    using List = std::vector<T, box_qp::UninitialisedAllocator<std::allocator<T>>>;

    // Position of each column of the solve's range among its free columns.
    List<std::size_t> position;
    // Per free unknown, in the order of the triangles: the left one's positions in order, then
    // (for a split solve, after ConstrainedLeastSquares::kRowsPastEnd rows) the right one's from
    // the last position back. Qᵀb becomes the solution in place.
    List<std::array<double, 3>> r_factor;
    List<double> qtb;

    // Where the left chain of a long split solve stood before it rotated in row q of A: the rows
    // of R before `position` were final, and rows position … position + 2 held `rows` and Qᵀb
    // `qtb`. With the left triangle's Qᵀb before back substitution, they let the next solve
    // resume the factorisation where its first change lies
    // (ConstrainedLeastSquares::solve_after_change).
    struct Checkpoint {
        std::size_t q = 0;
        std::size_t position = 0;
        std::array<std::array<double, 3>, 3> rows{};
        std::array<double, 3> qtb{};
    };
    std::vector<Checkpoint> checkpoints;
    List<double> left_qtb;
    // The solver whose last solve these belong to, its factor as that solve left it; none once
    // any other solve or anything else has written the lists since.
    const void* resumable_by = nullptr;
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
    // Split solves of at least this many free unknowns keep checkpoints of their left chain
    // every kCheckpointRows rows of A, so that the next solve may resume there
    // (solve_after_change). Below, a solve costs too little for the copy of Qᵀb to pay.
    static constexpr std::size_t kResumableUnknowns = std::size_t{1} << 15;
    static constexpr std::size_t kCheckpointRows = 4096;

    // Keeps references to a, r and the workspace, which must outlive the solver.
    ConstrainedLeastSquares(const BandedRows& a, std::span<const double> r,
                            LeastSquaresWorkspace& workspace)
        : a_(a), r_(r), workspace_(workspace) {
        workspace_.resumable_by = nullptr;  // another solver's solve is not this one's
    }

    // Solves for the free entries w_j with begin ≤ j < end; all other entries count as fixed
    // (with two fixed columns on each side, the range is an independent subproblem). Returns
    // false, leaving w unspecified, when A restricted to the free columns is numerically rank
    // deficient or a value is not finite. O(end - begin); polls for an interrupt once.
    bool solve(std::span<const Freedom> freedom, std::span<double> w, std::size_t begin,
               std::size_t end);

    // The same solve, where no value before column `unchanged_before` changed (freedom or
    // fixed value) since the last solve. Where the last solve was a long split one of this
    // method over a range that begins at `begin`, its left triangle's rows before that column
    // are this solve's too, and the factorisation resumes from its last checkpoint before them:
    // a round of pivoting that moves one bound in a long free run then factors only the rows
    // after it, instead of the whole run again. Otherwise as solve(), keeping what the next
    // such solve needs to resume (solve() keeps nothing: a solve that none follows would copy
    // its Qᵀb for nothing). The answer may differ from solve()'s in the last bits (the
    // triangles meet elsewhere).
    bool solve_after_change(std::span<const Freedom> freedom, std::span<double> w,
                            std::size_t begin, std::size_t end, std::size_t unchanged_before);

    // The last solve's free unknowns F are kept in its own order, its slots: the solution
    // (until the next call below), and the columns of (A_FᵀA_F)⁻¹ that inverse_gram_column()
    // gives. The slot of free unknown j (begin ≤ j < end of the last solve).
    std::size_t slot_of(std::size_t j) const { return slot(workspace_.position[j - begin_]); }
    // The last solve's solution in its slots.
    std::span<const double> solution() const { return workspace_.qtb; }
    // Sets w_j to values[slot_of(j)] for every j of [begin, end) free in the last solve and
    // in `freedom`.
    void scatter(std::span<const double> values, std::span<double> w, std::size_t begin,
                 std::size_t end, std::span<const Freedom> freedom) const;
    // Column j of (A_FᵀA_F)⁻¹ in slots (of the same size as the solution, zero in the slots of
    // no unknown), from the last solve's factor R, RᵀR = A_FᵀA_F: one substitution with Rᵀ
    // and one with R, a small part of the solve's cost. This is how the free values'
    // minimiser moves when one of them is fixed; going through AᵀA squares the condition
    // number, so on long free runs it is not exact, and a minimiser found with it must be
    // solved again. Only after a solve that succeeded; false when a value is not finite.
    bool inverse_gram_column(std::size_t j, std::span<double> column);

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
        // Rows 0 … rows − 1 of R = D·R̃ become 1/D(p, p)² and R̃'s entries beside the diagonal.
        void normalise(std::size_t rows);
        // The part of column p of Rᵀ·y from the rows before p, of which only those below
        // `rows` count.
        double transposed_part(std::size_t p, std::size_t rows) const;
    };

    // A recurrence along one triangle's entries, each computed from the two computed before it,
    // which stay in registers: read back from the list, each would wait for its own store.
    struct Chain {
        Triangle* triangle;
        std::size_t next;  // forwards the next entry, backwards one past it
        std::size_t left;  // entries still to compute
        bool forwards;
        double near;  // the entry computed last
        double far;   // and the one before
    };

    // A dense upper triangle of the four unknowns beside the split, built by Givens rotations
    // like the banded one; the incoming row's eliminated entry is set to zero, not left to
    // rounding.
    class SeamTriangle {
    public:
        void add_row(std::array<double, 4> values, double rhs);
        // The four unknowns from the triangle's own Qᵀb; empty when the triangle is singular
        // or a value is not finite.
        std::optional<std::array<double, 4>> solve() const { return substitute(qtb_); }
        // The four unknowns of RᵀR·x = b; empty as for solve().
        std::optional<std::array<double, 4>> solve_normal(std::array<double, 4> b) const;

    private:
        std::optional<std::array<double, 4>> substitute(std::array<double, 4> y) const;

        std::array<std::array<double, 4>, 4> r_{};
        std::array<double, 4> qtb_{};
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
    // solve(), keeping what a long split solve's next one needs to resume where
    // keep_for_resuming says so.
    bool solve_afresh(std::span<const Freedom> freedom, std::span<double> w, std::size_t begin,
                      std::size_t end, bool keep_for_resuming);
    // Factors and solves the m free unknowns in one triangle, rows q_begin … q_end - 1.
    bool solve_straight(std::span<const Freedom> freedom, std::span<const double> w,
                        std::size_t q_begin, std::size_t q_end);
    // Where a split solve's left chain starts: at row `q` of A.
    struct LeftStart {
        std::size_t q = 0;
        std::size_t ready = 0;  // rows of R before it hold their values, the rest nothing yet
    };
    // The same split at unknown split_ into two triangles reduced side by side; the left one
    // from `start` on.
    bool solve_split(std::span<const Freedom> freedom, std::span<const double> w,
                     std::size_t q_begin, std::size_t q_end, LeftStart start,
                     bool keep_for_resuming);
    // Places the free columns of [begin, end) among themselves; returns their number.
    std::size_t place_free_columns(std::span<const Freedom> freedom, std::size_t begin,
                                   std::size_t end);
    // Sizes the factor and Qᵀb for m_ unknowns split at split_.
    void size_factor();
    // Rows q_begin … q_end − 1 of A: those of the groups around [begin_, end_).
    std::pair<std::size_t, std::size_t> row_range() const;
    // Factors and solves, the left triangle of a split solve from `start` on, then scatters the
    // solution into w.
    bool factor_and_scatter(std::span<const Freedom> freedom, std::span<double> w, LeftStart start,
                            bool keep_for_resuming);
    // Keeps the left chain's state before it rotates in row q, whose first free position is p.
    void keep_checkpoint(std::size_t q, std::size_t p);
    // The last checkpoint usable by a solve of [begin, …) in which nothing before column
    // `unchanged_before` changed, if any.
    const LeastSquaresWorkspace::Checkpoint* resume_point(std::size_t begin,
                                                          std::size_t unchanged_before) const;
    // The four unknowns beside the split at h, from both triangles' last two rows and the rows
    // q_begin … q_end - 1 across it, into the triangles' solution (their Qᵀb).
    bool solve_seam(Triangle& left, Triangle& right, std::span<const Freedom> freedom,
                    std::span<const double> w, std::size_t q_begin, std::size_t q_end);
    // The triangles of the last split solve, in the workspace.
    std::pair<Triangle, Triangle> split_triangles() const;
    // Both triangles substitute back from the seam's solved unknowns, side by side.
    static bool substitute_from_seam(Triangle& left, Triangle& right);
    // Back substitution of rows rows_a − 1 … 0 of a, given the two rows after them, and of
    // rows_b − 1 … 0 of b likewise, the two chains side by side; false when a value is not
    // finite. The last two values solved stay in registers: read back from the list, each
    // would wait for its own store.
    static bool substitute_rows(Triangle& a, std::size_t rows_a, Triangle& b, std::size_t rows_b);
    // With normalised rows: R̃ᵀ·z = y for the columns 0 … columns_a − 1 of a and of b, side
    // by side, z into their Qᵀb.
    static bool apply_normalised(Triangle& a, std::size_t columns_a, Triangle& b,
                                 std::size_t columns_b);
    // With normalised rows: R̃·x = D⁻²·z along the two chains, side by side.
    static bool substitute_normalised(Chain a, Chain b);
    // Back substitution of a whole triangle.
    static bool substitute_all(Triangle& all);
    // Solves the seam's columns of Rᵀ, with the triangles' columns before them solved, and then
    // its rows of R: the four unknowns beside the split of RᵀR·x = y.
    bool solve_seam_normal(Triangle& left, Triangle& right) const;
    // Where free position p is kept in the workspace: the right triangle holds its positions
    // from the last one back.
    std::size_t slot(std::size_t p) const {
        return p < split_ ? p : split_ + kRowsPastEnd + (m_ - 1 - p);
    }

    const BandedRows& a_;
    std::span<const double> r_;
    // The solve in progress: its range and the number of free unknowns in it.
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::size_t m_ = 0;
    std::size_t split_ = 0;    // the left triangle's unknowns; all of them in a straight solve
    SeamTriangle seam_;        // of a split solve
    bool normalised_ = false;  // the factor's rows, by the first inverse_gram_column()
    LeastSquaresWorkspace& workspace_;
};

}  // namespace wayform
