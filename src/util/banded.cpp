#include "util/banded.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "util/interrupt.hpp"
#include "util/memory.hpp"
#include "util/simd_lanes.hpp"

namespace wayform {
namespace {

// The row's coefficient on column k - 1 + t exists when that column lies inside the matrix.
bool column_exists(std::size_t k, std::size_t t, std::size_t columns) {
    return (k > 0 || t > 0) && k + t <= columns;
}

// Makes list n values long, its values unspecified; when it must grow, it takes room for
// `room` ≥ n values. Growth maps the new pages in one call: otherwise each 4 KiB page faults on
// first touch, which costs more than the solve that fills it.
template <typename List>
void resize_for_solve(List& list, std::size_t n, std::size_t room) {
    if (list.capacity() < n) {
        list.clear();
        list.shrink_to_fit();
        reserve_for_pass(list, room);
    }
    list.resize(n);
}

// Rows of R (and their entries of Qᵀb) that are zero until a row of A is first rotated into
// them, zeroed just before a chain that fills them in order first reaches them.
class ZeroedAhead {
public:
    // Rows before `ready` hold their values already.
    ZeroedAhead(std::span<std::array<double, 3>> r, std::span<double> qtb, std::size_t ready = 0)
        : r_(r), qtb_(qtb), ready_(ready) {}

    // Rows 0 … end − 1 are zero or hold what the chain wrote.
    void reach(std::size_t end) {
        for (; ready_ < end; ++ready_) {
            r_[ready_] = {0.0, 0.0, 0.0};
            qtb_[ready_] = 0.0;
        }
    }
    void reach_all() { reach(r_.size()); }

private:
    std::span<std::array<double, 3>> r_;
    std::span<double> qtb_;
    std::size_t ready_;
};

// One Givens rotation of a row of R (entries from `first` on, with its entry of Qᵀb) with an
// incoming row that zeroes the incoming row's entry on the diagonal, `first`. Entries are O(1)
// weights, so the plain root cannot overflow.
template <std::size_t N>
void rotate_into(std::array<double, N>& row, double& row_rhs, std::array<double, N>& values,
                 double& rhs, std::size_t first) {
    const double inverse_norm =
        1.0 / std::sqrt(row[first] * row[first] + values[first] * values[first]);
    const double c = row[first] * inverse_norm;
    const double s = values[first] * inverse_norm;
    for (std::size_t t = first; t < N; ++t) {
        const double kept = row[t];
        row[t] = c * kept + s * values[t];
        values[t] = c * values[t] - s * kept;
    }
    const double kept_rhs = row_rhs;
    row_rhs = c * kept_rhs + s * rhs;
    rhs = c * rhs - s * kept_rhs;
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
void ConstrainedLeastSquares::Triangle::add_row(std::size_t first, std::array<double, 3> values,
                                                double rhs) {
    const std::size_t m = r.size();
    for (std::size_t p = first; p < first + 3 && p < m; ++p) {
        if (values[0] != 0.0) {
            if (r[p][0] == 0.0) {
                r[p] = values;
                qtb[p] = rhs;
                return;
            }
            rotate_into(r[p], qtb[p], values, rhs, 0);
        }
        values = {values[1], values[2], 0.0};
    }
}

bool ConstrainedLeastSquares::Triangle::substitute(std::size_t p) {
    const std::size_t m = r.size();
    double sum = qtb[p];
    if (p + 1 < m) {
        sum -= r[p][1] * qtb[p + 1];
    }
    if (p + 2 < m) {
        sum -= r[p][2] * qtb[p + 2];
    }
    if (r[p][0] == 0.0) {
        return false;
    }
    qtb[p] = sum / r[p][0];
    return std::isfinite(qtb[p]);
}

double ConstrainedLeastSquares::Triangle::transposed_part(std::size_t p, std::size_t rows) const {
    double sum = 0.0;
    for (std::size_t t = 1; t <= 2 && t <= p; ++t) {
        if (p - t < rows) {
            sum += r[p - t][t] * qtb[p - t];
        }
    }
    return sum;
}

bool ConstrainedLeastSquares::free_row(std::size_t q, std::span<const Freedom> freedom,
                                       std::span<const double> w, FreeRow& row) const {
    const std::size_t n = a_.columns;
    const std::size_t k = q / a_.rows_per_column;
    const auto& c = a_.coefficients[q];
    double fixed_part = r_[q];
    bool any_free = false;
    row.values = {0.0, 0.0, 0.0};
    for (std::size_t t = 0; t < 3; ++t) {
        if (!column_exists(k, t, n)) {
            continue;
        }
        const std::size_t j = k + t - 1;
        if (j < begin_ || j >= end_ || freedom[j] != Freedom::kFree) {
            fixed_part += c[t] * w[j];
            continue;
        }
        row.last = workspace_.position[j - begin_];
        row.first = any_free ? row.first : row.last;
        any_free = true;
        row.values[row.last - row.first] = c[t];
    }
    row.rhs = -fixed_part;
    return any_free;
}

bool ConstrainedLeastSquares::solve_straight(std::span<const Freedom> freedom,
                                             std::span<const double> w, std::size_t q_begin,
                                             std::size_t q_end) {
    Triangle all{workspace_.r_factor, workspace_.qtb};
    std::fill(all.r.begin(), all.r.end(), std::array<double, 3>{0.0, 0.0, 0.0});
    std::fill(all.qtb.begin(), all.qtb.end(), 0.0);
    FreeRow row;
    for (std::size_t q = q_begin; q < q_end; ++q) {
        poll_interrupt_at(q);
        if (free_row(q, freedom, w, row)) {
            all.add_row(row.first, row.values, row.rhs);
        }
    }
    return substitute_all(all);
}

namespace {

// The row as the right triangle reads it: positions counted from the last one back (of m), its
// coefficients in reverse.
template <typename Row>
Row reversed(const Row& row, std::size_t m) {
    Row out;
    out.first = m - 1 - row.last;
    out.last = m - 1 - row.first;
    const std::size_t span = row.last - row.first;
    for (std::size_t t = 0; t <= span; ++t) {
        out.values[t] = row.values[span - t];
    }
    out.rhs = row.rhs;
    return out;
}

// The chain (ConstrainedLeastSquares::Chain) of entries rows − 1 … 0 of t, from rows and
// rows + 1.
template <typename Chain, typename T>
Chain backwards(T& t, std::size_t rows) {
    return {&t, rows, rows, false, rows > 0 ? t.qtb[rows] : 0.0, rows > 0 ? t.qtb[rows + 1] : 0.0};
}

// The chain of entries 2 … columns − 1 of t, from 1 and 0.
template <typename Chain, typename T>
Chain forwards(T& t, std::size_t columns) {
    const bool any = columns > 2;
    return {&t, 2, any ? columns - 2 : 0, true, any ? t.qtb[1] : 0.0, any ? t.qtb[0] : 0.0};
}

// Runs two chains side by side (each is bound by its latency), entry i of a triangle becoming
// solve(triangle, i, near, far); false when a value is not finite.
template <typename Chain, typename Solve>
bool side_by_side(Chain a, Chain b, Solve solve) {
    bool finite = true;
    const auto advance = [&](Chain& c) {
        const std::size_t i = c.forwards ? c.next++ : --c.next;
        const double value = solve(*c.triangle, i, c.near, c.far);
        c.triangle->qtb[i] = value;
        c.far = c.near;
        c.near = value;
        --c.left;
        finite = finite && std::isfinite(value);
    };
    while (a.left > 0 && b.left > 0) {
        advance(a);
        advance(b);
    }
    while (a.left > 0) {
        advance(a);
    }
    while (b.left > 0) {
        advance(b);
    }
    return finite;
}

}  // namespace

void ConstrainedLeastSquares::SeamTriangle::add_row(std::array<double, 4> values, double rhs) {
    for (std::size_t p = 0; p < 4; ++p) {
        if (values[p] == 0.0) {
            continue;
        }
        if (r_[p][p] == 0.0) {
            r_[p] = values;
            qtb_[p] = rhs;
            return;
        }
        rotate_into(r_[p], qtb_[p], values, rhs, p);
        values[p] = 0.0;
    }
}

std::optional<std::array<double, 4>> ConstrainedLeastSquares::SeamTriangle::substitute(
    std::array<double, 4> y) const {
    std::array<double, 4> x{};
    for (std::size_t p = 4; p-- > 0;) {
        double sum = y[p];
        for (std::size_t t = p + 1; t < 4; ++t) {
            sum -= r_[p][t] * x[t];
        }
        if (r_[p][p] == 0.0) {
            return std::nullopt;
        }
        x[p] = sum / r_[p][p];
        if (!std::isfinite(x[p])) {
            return std::nullopt;
        }
    }
    return x;
}

std::optional<std::array<double, 4>> ConstrainedLeastSquares::SeamTriangle::solve_normal(
    std::array<double, 4> b) const {
    std::array<double, 4> y{};
    for (std::size_t p = 0; p < 4; ++p) {
        double sum = b[p];
        for (std::size_t t = 0; t < p; ++t) {
            sum -= r_[t][p] * y[t];
        }
        y[p] = sum / r_[p][p];
    }
    return substitute(y);
}

// One incoming row of each triangle rotated into rows first … first + 2 of its triangle, the two
// triangles side by side in the lanes of a Pair. Branch-free, so that both lanes run the same
// instructions: a rotation where the incoming entry is zero is the identity (c = 1, s = 0), and
// where the triangle's row is still empty it takes the incoming row (c = 0, s = ±1).
void ConstrainedLeastSquares::rotate_in_side_by_side(TriangleRows left, TriangleRows right,
                                                     const FreeRow& left_row,
                                                     const FreeRow& right_row) {
    using box_qp::Pair;
    Pair v0{left_row.values[0], right_row.values[0]};
    Pair v1{left_row.values[1], right_row.values[1]};
    Pair v2{left_row.values[2], right_row.values[2]};
    Pair rhs{left_row.rhs, right_row.rhs};
    for (std::size_t t = 0; t < 3; ++t) {
        auto& a = left.r[t];
        auto& b = right.r[t];
        Pair r0{a[0], b[0]};
        Pair r1{a[1], b[1]};
        Pair r2{a[2], b[2]};
        Pair q{left.qtb[t], right.qtb[t]};
        const Pair inverse_norm = 1.0 / box_qp::vsqrt(r0 * r0 + v0 * v0);
        const auto moves = v0 != 0.0;
        const Pair c = moves ? r0 * inverse_norm : box_qp::splat<Pair>(1.0);
        const Pair s = moves ? v0 * inverse_norm : Pair{};
        r0 = c * r0 + s * v0;
        const Pair next1 = c * v1 - s * r1;
        r1 = c * r1 + s * v1;
        const Pair next2 = c * v2 - s * r2;
        r2 = c * r2 + s * v2;
        const Pair next_rhs = c * rhs - s * q;
        q = c * q + s * rhs;
        a = {r0[0], r1[0], r2[0]};
        b = {r0[1], r1[1], r2[1]};
        left.qtb[t] = q[0];
        right.qtb[t] = q[1];
        v0 = next1;
        v1 = next2;
        v2 = Pair{};
        rhs = next_rhs;
    }
}

bool ConstrainedLeastSquares::solve_seam(Triangle& left, Triangle& right,
                                         std::span<const Freedom> freedom,
                                         std::span<const double> w, std::size_t q_begin,
                                         std::size_t q_end) {
    const std::size_t h = left.r.size();
    const std::size_t first = h - 2;  // the seam's unknowns are the positions first … first + 3
    SeamTriangle& seam = seam_;
    seam = {};
    for (std::size_t p = first; p < h; ++p) {
        std::array<double, 4> values{};
        for (std::size_t t = 0; t < 3 && p + t < first + 4; ++t) {
            values[p + t - first] = left.r[p][t];
        }
        seam.add_row(values, left.qtb[p]);
    }
    for (std::size_t p = h; p < h + 2; ++p) {
        const std::size_t local = m_ - 1 - p;
        std::array<double, 4> values{};
        for (std::size_t t = 0; t < 3 && p - t >= first; ++t) {
            values[p - t - first] = right.r[local][t];
        }
        seam.add_row(values, right.qtb[local]);
    }
    FreeRow row;
    for (std::size_t q = q_begin; q < q_end; ++q) {
        if (free_row(q, freedom, w, row)) {
            std::array<double, 4> values{};
            for (std::size_t t = 0; t <= row.last - row.first; ++t) {
                values[row.first + t - first] = row.values[t];
            }
            seam.add_row(values, row.rhs);
        }
    }
    const auto x = seam.solve();
    if (!x) {
        return false;
    }
    left.qtb[first] = (*x)[0];
    left.qtb[first + 1] = (*x)[1];
    right.qtb[m_ - 1 - h] = (*x)[2];
    right.qtb[m_ - 2 - h] = (*x)[3];
    return true;
}

void ConstrainedLeastSquares::keep_checkpoint(std::size_t q, std::size_t p) {
    LeastSquaresWorkspace::Checkpoint checkpoint{q, p, {}, {}};
    for (std::size_t t = 0; t < 3; ++t) {
        checkpoint.rows[t] = workspace_.r_factor[p + t];
        checkpoint.qtb[t] = workspace_.qtb[p + t];
    }
    workspace_.checkpoints.push_back(checkpoint);
}

bool ConstrainedLeastSquares::solve_split(std::span<const Freedom> freedom,
                                          std::span<const double> w, std::size_t q_begin,
                                          std::size_t q_end, LeftStart start,
                                          bool keep_for_resuming) {
    const std::size_t h = split_;
    const std::size_t right_begin = h + kRowsPastEnd;
    const std::span<std::array<double, 3>> factor(workspace_.r_factor);
    const std::span<double> qtb(workspace_.qtb);
    auto [left, right] = split_triangles();
    // The left triangle takes the rows that end before position h, from the first row on; the
    // right one those that begin at h or later, from the last row back. Each stops at the first
    // row it may not take; the rows from the one to the other cross the split.
    std::size_t next = start.q;
    std::size_t past = q_end;
    const auto next_left = [&](FreeRow& row) {
        for (; next < q_end; ++next) {
            if (free_row(next, freedom, w, row)) {
                const bool takes = row.last < h;
                next += takes ? 1 : 0;
                return takes;
            }
        }
        return false;
    };
    const auto next_right = [&](FreeRow& row) {
        for (; past > q_begin; --past) {
            if (free_row(past - 1, freedom, w, row)) {
                const bool takes = row.first >= h;
                past -= takes ? 1 : 0;
                row = takes ? reversed(row, m_) : row;
                return takes;
            }
        }
        return false;
    };
    // Zeroing each triangle's rows as its chain reaches them writes lines that the chain reads
    // next, where zeroing the whole factor first cost a pass over memory (at 10^6 unknowns, the
    // factor and Qᵀb are 32 MB). Each holds kRowsPastEnd rows past its end.
    ZeroedAhead left_zeroed(factor.first(right_begin), qtb.first(right_begin), start.ready);
    ZeroedAhead right_zeroed(factor.subspan(right_begin), qtb.subspan(right_begin));
    const bool resumable = keep_for_resuming && m_ >= kResumableUnknowns;
    auto& checkpoints = workspace_.checkpoints;
    std::size_t next_checkpoint =
        !resumable ? q_end
                   : (checkpoints.empty() ? start.q : checkpoints.back().q) + kCheckpointRows;
    bool forward = true;
    bool backward = true;
    FreeRow left_row;
    FreeRow right_row;
    for (std::size_t step = 0;; ++step) {
        poll_interrupt_at(step);
        forward = forward && next_left(left_row);
        backward = backward && next_right(right_row);
        if (!forward && !backward) {
            break;
        }
        // A lane without rows left runs an empty row, which leaves its triangle as it is.
        left_row = forward ? left_row : FreeRow{};
        right_row = backward ? right_row : FreeRow{};
        left_zeroed.reach(left_row.first + 3);
        right_zeroed.reach(right_row.first + 3);
        if (forward && next > next_checkpoint) {
            keep_checkpoint(next - 1, left_row.first);
            next_checkpoint = next - 1 + kCheckpointRows;
        }
        rotate_in_side_by_side(
            {&factor[left_row.first], &qtb[left_row.first]},
            {&factor[right_begin + right_row.first], &qtb[right_begin + right_row.first]}, left_row,
            right_row);
    }
    left_zeroed.reach_all();
    right_zeroed.reach_all();
    if (resumable) {
        // Back substitution overwrites Qᵀb, which a resumed solve reads before its checkpoint.
        workspace_.left_qtb.assign(left.qtb.begin(), left.qtb.end());
    }
    if (!solve_seam(left, right, freedom, w, next, past) || !substitute_from_seam(left, right)) {
        return false;
    }
    workspace_.resumable_by = resumable ? this : nullptr;
    return true;
}

bool ConstrainedLeastSquares::substitute_from_seam(Triangle& left, Triangle& right) {
    return substitute_rows(left, left.r.size() - 2, right, right.r.size() - 2);
}

bool ConstrainedLeastSquares::substitute_rows(Triangle& a, std::size_t rows_a, Triangle& b,
                                              std::size_t rows_b) {
    // x[p] from x[p + 1] (near) and x[p + 2] (far), as Triangle::substitute computes it.
    return side_by_side(backwards<Chain>(a, rows_a), backwards<Chain>(b, rows_b),
                        [](const Triangle& t, std::size_t p, double near, double far) {
                            double sum = t.qtb[p];
                            sum -= t.r[p][1] * near;
                            sum -= t.r[p][2] * far;
                            return sum / t.r[p][0];
                        });
}

bool ConstrainedLeastSquares::substitute_all(Triangle& all) {
    // The last two rows have fewer neighbours after them.
    const std::size_t m = all.r.size();
    for (std::size_t p = m; p-- > (m >= 2 ? m - 2 : 0);) {
        if (!all.substitute(p)) {
            return false;
        }
    }
    Triangle none{};
    return m < 2 || substitute_rows(all, m - 2, none, 0);
}

std::pair<ConstrainedLeastSquares::Triangle, ConstrainedLeastSquares::Triangle>
ConstrainedLeastSquares::split_triangles() const {
    const std::size_t h = split_;
    const std::span<std::array<double, 3>> factor(workspace_.r_factor);
    const std::span<double> qtb(workspace_.qtb);
    const std::size_t right_begin = h + kRowsPastEnd;
    return {Triangle{factor.first(h), qtb.first(h)},
            Triangle{factor.subspan(right_begin, m_ - h), qtb.subspan(right_begin, m_ - h)}};
}

bool ConstrainedLeastSquares::solve_seam_normal(Triangle& left, Triangle& right) const {
    // The seam's columns are the left triangle's last two positions and the right one's, in
    // that order; the triangles' own last two rows are replaced by the seam's.
    const std::size_t h = left.r.size();
    const std::size_t k = right.r.size();
    const auto column = [](const Triangle& t, std::size_t p) {
        return t.qtb[p] - t.transposed_part(p, t.r.size() - 2);
    };
    const auto x = seam_.solve_normal(
        {column(left, h - 2), column(left, h - 1), column(right, k - 1), column(right, k - 2)});
    if (!x) {
        return false;
    }
    left.qtb[h - 2] = (*x)[0];
    left.qtb[h - 1] = (*x)[1];
    right.qtb[k - 1] = (*x)[2];
    right.qtb[k - 2] = (*x)[3];
    return true;
}

void ConstrainedLeastSquares::Triangle::normalise(std::size_t rows) {
    for (std::size_t p = 0; p < rows; ++p) {
        const double inverse = 1.0 / r[p][0];
        r[p] = {inverse * inverse, r[p][1] * inverse, r[p][2] * inverse};
    }
}

bool ConstrainedLeastSquares::apply_normalised(Triangle& a, std::size_t columns_a, Triangle& b,
                                               std::size_t columns_b) {
    // With R = D·R̃, R̃ of unit diagonal, (RᵀR)⁻¹ = R̃⁻¹·D⁻²·R̃⁻ᵀ: neither recurrence divides, and
    // each waits for one product and one difference per entry.
    for (Triangle* t : {&a, &b}) {
        if (t->r.size() >= 2) {
            t->qtb[1] -= t->r[0][1] * t->qtb[0];
        }
    }
    return side_by_side(forwards<Chain>(a, columns_a), forwards<Chain>(b, columns_b),
                        [](const Triangle& t, std::size_t p, double near, double far) {
                            return (t.qtb[p] - t.r[p - 2][2] * far) - t.r[p - 1][1] * near;
                        });
}

bool ConstrainedLeastSquares::substitute_normalised(Chain a, Chain b) {
    return side_by_side(a, b, [](const Triangle& t, std::size_t p, double near, double far) {
        return (t.qtb[p] * t.r[p][0] - t.r[p][2] * far) - t.r[p][1] * near;
    });
}

void ConstrainedLeastSquares::scatter(std::span<const double> values, std::span<double> w,
                                      std::size_t begin, std::size_t end,
                                      std::span<const Freedom> freedom) const {
    // The solve's free unknowns are those where the count of free ones before rises.
    const auto& position = workspace_.position;
    const std::size_t count = end_ - begin_;
    for (std::size_t j = begin; j < end; ++j) {
        const std::size_t i = j - begin_;
        if (freedom[j] == Freedom::kFree &&
            (i + 1 < count ? position[i + 1] > position[i] : position[i] < m_)) {
            w[j] = values[slot(position[i])];
        }
    }
}

bool ConstrainedLeastSquares::inverse_gram_column(std::size_t j, std::span<double> column) {
    auto& y = workspace_.qtb;
    std::fill(y.begin(), y.end(), 0.0);
    y[slot_of(j)] = 1.0;
    bool solved = true;
    Triangle none{};
    if (split_ < m_) {
        // The triangles' columns, side by side, then the seam's (a split triangle has at least
        // kSplitUnknowns / 2 unknowns); the triangles' last two rows are the seam's.
        auto [left, right] = split_triangles();
        const std::size_t h = left.r.size() - 2;
        const std::size_t k = right.r.size() - 2;
        if (!normalised_) {
            left.normalise(h);
            right.normalise(k);
        }
        solved = apply_normalised(left, h, right, k) && solve_seam_normal(left, right) &&
                 substitute_normalised(backwards<Chain>(left, h), backwards<Chain>(right, k));
    } else {
        Triangle all{std::span(workspace_.r_factor).first(m_), std::span(y).first(m_)};
        if (!normalised_) {
            all.normalise(m_);
        }
        // The entries of R beyond its last column are zeros.
        solved = apply_normalised(all, m_, none, 0) &&
                 substitute_normalised({&all, m_, m_, false, 0.0, 0.0}, backwards<Chain>(none, 0));
    }
    normalised_ = true;
    workspace_.resumable_by = nullptr;  // the factor's rows are normalised, Qᵀb overwritten
    std::copy(y.begin(), y.end(), column.begin());
    return solved;
}

std::size_t ConstrainedLeastSquares::place_free_columns(std::span<const Freedom> freedom,
                                                        std::size_t begin, std::size_t end) {
    begin_ = begin;
    end_ = end;
    normalised_ = false;
    // Position of each free column among the free columns. Removing columns keeps every row's
    // free columns adjacent, so the compressed matrix is banded like A.
    auto& position = workspace_.position;
    resize_for_solve(position, end - begin, end - begin);
    std::size_t m = 0;
    for (std::size_t j = begin; j < end; ++j) {
        position[j - begin] = m;
        m += freedom[j] == Freedom::kFree ? 1 : 0;
    }
    m_ = m;
    return m;
}

void ConstrainedLeastSquares::size_factor() {
    // A split solve keeps two rows past the end of each triangle for its rows' last rotations.
    const std::size_t stored = split_ < m_ ? m_ + 2 * kRowsPastEnd : m_;
    // Growing, the factor takes an eighth more room (within what the range can need): later
    // solves of about the same size (the next rounds of polishing, the other coordinate) then
    // fit, where each slightly larger one would take fresh memory while the freed list is kept
    // for reuse (see block_pool.hpp).
    const std::size_t room = std::min(stored + stored / 8, end_ - begin_ + 2 * kRowsPastEnd);
    resize_for_solve(workspace_.r_factor, stored, room);
    resize_for_solve(workspace_.qtb, stored, room);
}

std::pair<std::size_t, std::size_t> ConstrainedLeastSquares::row_range() const {
    // Only the row groups k - 1 … k + 1 around a column touch it.
    const std::size_t first_group = begin_ > 0 ? begin_ - 1 : 0;
    const std::size_t last_group = std::min(end_, a_.columns - 1);
    return {first_group * a_.rows_per_column, (last_group + 1) * a_.rows_per_column};
}

bool ConstrainedLeastSquares::factor_and_scatter(std::span<const Freedom> freedom,
                                                 std::span<double> w, LeftStart start,
                                                 bool keep_for_resuming) {
    const auto [q_begin, q_end] = row_range();
    const bool solved = split_ < m_
                            ? solve_split(freedom, w, q_begin, q_end, start, keep_for_resuming)
                            : solve_straight(freedom, w, q_begin, q_end);
    if (!solved) {
        return false;
    }
    scatter(workspace_.qtb, w, begin_, end_, freedom);
    return true;
}

bool ConstrainedLeastSquares::solve(std::span<const Freedom> freedom, std::span<double> w,
                                    std::size_t begin, std::size_t end) {
    return solve_afresh(freedom, w, begin, end, false);
}

bool ConstrainedLeastSquares::solve_afresh(std::span<const Freedom> freedom, std::span<double> w,
                                           std::size_t begin, std::size_t end,
                                           bool keep_for_resuming) {
    // One solve is a few passes over its range; long polishing runs many of them.
    poll_interrupt(end - begin);
    workspace_.resumable_by = nullptr;
    workspace_.checkpoints.clear();
    const std::size_t m = place_free_columns(freedom, begin, end);
    if (m == 0) {
        return true;
    }
    split_ = m >= kSplitUnknowns ? m / 2 : m;
    size_factor();
    return factor_and_scatter(freedom, w, {row_range().first, 0}, keep_for_resuming);
}

const LeastSquaresWorkspace::Checkpoint* ConstrainedLeastSquares::resume_point(
    std::size_t begin, std::size_t unchanged_before) const {
    // The rows of groups c − 1 … c + 1 touch column c, so the rows before group
    // unchanged_before − 1 are as the last solve had them; so are the positions of the free
    // columns before it, and thereby the rows of R before a checkpoint among those rows.
    if (workspace_.resumable_by != this || begin != begin_ || unchanged_before < begin + 1 ||
        unchanged_before > end_) {
        return nullptr;
    }
    const std::size_t last_row = (unchanged_before - 1) * a_.rows_per_column;
    const auto& checkpoints = workspace_.checkpoints;
    const auto after = std::upper_bound(
        checkpoints.begin(), checkpoints.end(), last_row,
        [](std::size_t q, const LeastSquaresWorkspace::Checkpoint& c) { return q < c.q; });
    return after == checkpoints.begin() ? nullptr : &*(after - 1);
}

bool ConstrainedLeastSquares::solve_after_change(std::span<const Freedom> freedom,
                                                 std::span<double> w, std::size_t begin,
                                                 std::size_t end, std::size_t unchanged_before) {
    const LeastSquaresWorkspace::Checkpoint* point =
        unchanged_before <= end ? resume_point(begin, unchanged_before) : nullptr;
    const std::size_t capacity =
        std::min(workspace_.r_factor.capacity(), workspace_.qtb.capacity());
    if (point == nullptr || capacity < end - begin + 2 * kRowsPastEnd) {
        return solve_afresh(freedom, w, begin, end, true);
    }
    const LeastSquaresWorkspace::Checkpoint start = *point;
    poll_interrupt(end - begin);
    workspace_.resumable_by = nullptr;
    const std::size_t m = place_free_columns(freedom, begin, end);
    if (m < start.position + kSplitUnknowns) {
        return solve_afresh(freedom, w, begin, end, true);
    }
    // The left chain goes on from the checkpoint, and the right one meets it halfway through
    // the unknowns after it. The lists keep their contents: they have room for the range.
    split_ = start.position + (m - start.position) / 2;
    size_factor();
    auto& checkpoints = workspace_.checkpoints;
    checkpoints.resize(static_cast<std::size_t>(point - checkpoints.data()) + 1);
    std::copy_n(workspace_.left_qtb.begin(), start.position, workspace_.qtb.begin());
    for (std::size_t t = 0; t < 3; ++t) {
        workspace_.r_factor[start.position + t] = start.rows[t];
        workspace_.qtb[start.position + t] = start.qtb[t];
    }
    return factor_and_scatter(freedom, w, {start.q, start.position + 3}, true);
}

}  // namespace wayform
