#include "path2d/path_error_detection.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include "path2d/streaming_kernels.hpp"
#include "util/interrupt.hpp"
#include "util/memory.hpp"

namespace wayform {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// Direction of the step from `from` to `to`, in [-pi, pi].
double step_direction(const Point& from, const Point& to) {
    return std::atan2(to.y - from.y, to.x - from.x);
}

// The change between two step directions folded into [0, pi]; NaN stays NaN.
double turn_angle(double direction_in, double direction_out) {
    const double d = std::fabs(direction_out - direction_in);
    return d > kPi ? std::fabs(kTwoPi - d) : d;
}

// The turn angle at inner point j by the defining formula.
double turn_angle_at(std::span<const Point> p, std::size_t j) {
    return turn_angle(step_direction(p[j - 1], p[j]), step_direction(p[j], p[j + 1]));
}

// A turn equal to `sus_angle` counts; NaN compares false and never does.
bool is_suspicious(double turn, double sus_angle) { return turn >= sus_angle; }

// Decides most turns against a threshold without atan2, from the cross and dot products of the
// two steps u = p(j) - p(j-1) and v = p(j+1) - p(j) (the very differences the formula takes),
// and leaves undecided only those it cannot decide the way the formula does.
//
// Why a decision is always the formula's: let phi be the exact angle between u and v and tau
// the formula's turn angle. tau differs from phi by the errors of two atan2 results, one
// subtraction and the fold with its rounded 2*pi: a few units in the last place of pi, below
// 1e-14. The exact point (u.v, |u x v|) lies at angle phi and at distance |u||v| from the
// origin. When |c| + |d| of the computed cross and dot products c and d lies between 2^-900 and
// 2^1000 (the kernel's range check), every operand is finite, nothing overflows and underflow
// errors (2^-1074 each) are negligible, so c and d are each off by at most 2.01*2^-53 |u||v|
// (two roundings of terms whose absolute sum is at most |u||v|) and the computed point lies at
// angle phi' within 3*2^-53 of phi. The sign of W = |c| cos(a) - d sin(a) is the sign of
// sin(phi' - a); the computed W is off by at most 2.02*2^-53 times the point's distance, so a
// computed W < 0 means phi' < a + 4*2^-53 whenever a >= kMargin (otherwise phi' - a could
// also lie just below pi), and a computed W > 0 means phi' > a - 4*2^-53 whenever
// a <= pi - kMargin. With a = sus_angle -+ kMargin (the constants' own cos and sin are off by
// an ulp) phi, and therefore tau, lies on the decided side of sus_angle with nearly 1e-6 rad
// to spare, a margin no atan2 error comes near. Zero-length steps, non-finite differences and
// products near the ends of the range fail the range check and are undecided.
//
// The classification itself is the kernel screen_turns (streaming_kernels.hpp), which leaves
// a turn undecided where |c| + |d| is outside that range; here the bounds are chosen.
class TurnScreen {
public:
    // The bounds for `sus_angle`, or nothing when it is NaN, above pi or too close to 0 for
    // the margin below it; those thresholds are left to the formula.
    static std::optional<TurnScreenBounds> for_threshold(double sus_angle) {
        if (!(sus_angle >= 2.0 * kMargin && sus_angle <= kPi)) {
            return std::nullopt;
        }
        // Without a test above the threshold (cos, sin) = (-1, 0): W = -|c| is never positive.
        TurnScreenBounds bounds{0.0, 0.0, -1.0, 0.0};
        const double below = sus_angle - kMargin;
        bounds.cos_below = std::cos(below);
        bounds.sin_below = std::sin(below);
        const double above = sus_angle + kMargin;
        if (above <= kPi - kMargin) {
            bounds.cos_above = std::cos(above);
            bounds.sin_above = std::sin(above);
        }
        return bounds;
    }

private:
    // About a micro-radian: far beyond any rounding of the formula.
    static constexpr double kMargin = 0x1p-20;
};

// Every inner point by the formula; each step's direction is computed once and serves as the
// outgoing direction of one point and the incoming direction of the next.
std::vector<std::uint64_t> suspicious_points_by_formula(std::span<const Point> p,
                                                        double sus_angle) {
    std::vector<std::uint64_t> indices;
    double direction_in = step_direction(p[0], p[1]);
    for_each_block(p.size() - 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = std::max<std::size_t>(begin, 1); j < end; ++j) {
            const double direction_out = step_direction(p[j], p[j + 1]);
            if (is_suspicious(turn_angle(direction_in, direction_out), sus_angle)) {
                indices.push_back(j);
            }
            direction_in = direction_out;
        }
    });
    return indices;
}

// The position of the first verdict other than kTurnBelow in verdicts[k .. count), or count.
// Such verdicts are rare: whole words of kTurnBelow are skipped at once.
std::size_t next_flagged(const std::uint8_t* verdicts, std::size_t k, std::size_t count) {
    for (; k + sizeof(std::uint64_t) <= count; k += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, verdicts + k, sizeof word);
        if (word != 0) {
            break;
        }
    }
    while (k < count && verdicts[k] == kTurnBelow) {
        ++k;
    }
    return k;
}

// Inner points per block of the screen: its verdicts stay in the first-level cache.
constexpr std::size_t kScreenBlock = 4096;

// The same result, with the formula applied only to the turns the screen leaves undecided.
std::vector<std::uint64_t> suspicious_points_screened(std::span<const Point> p, double sus_angle,
                                                      const TurnScreenBounds& bounds) {
    std::vector<std::uint64_t> indices;
    std::uint8_t verdicts[kScreenBlock];
    // Block [begin, end) of the inner points 1 .. n - 2, shifted down by one.
    for_each_block(
        p.size() - 2,
        [&](std::size_t begin, std::size_t end) {
            const std::size_t count = end - begin;
            streaming_kernels().screen_turns(p.data(), begin + 1, end + 1, bounds, verdicts);
            for (std::size_t k = next_flagged(verdicts, 0, count); k < count;
                 k = next_flagged(verdicts, k + 1, count)) {
                const std::size_t j = begin + 1 + k;
                if (verdicts[k] == kTurnAtOrAbove ||
                    is_suspicious(turn_angle_at(p, j), sus_angle)) {
                    indices.push_back(j);
                }
            }
        },
        kScreenBlock);
    return indices;
}

std::vector<std::uint64_t> suspicious_points(std::span<const Point> p, double sus_angle) {
    if (p.size() < 3) {
        return {};
    }
    if (const std::optional<TurnScreenBounds> bounds = TurnScreen::for_threshold(sus_angle)) {
        return suspicious_points_screened(p, sus_angle, *bounds);
    }
    return suspicious_points_by_formula(p, sus_angle);
}

// After a round has removed the points at `removed` (increasing, indices before the removal),
// the only points whose turn can have changed are those that now neighbour a removed one; all
// others keep both neighbours and so their turn, which was not suspicious. Returns the
// suspicious ones among them, increasing, as indices into the shortened `p`.
std::vector<std::uint64_t> suspicious_neighbours(std::span<const Point> p,
                                                 std::span<const std::uint64_t> removed,
                                                 double sus_angle) {
    std::vector<std::uint64_t> indices;
    std::size_t last_checked = 0;  // index 0 is never suspicious
    const auto check = [&](std::size_t j) {
        if (j > last_checked && j + 1 < p.size()) {
            last_checked = j;
            if (is_suspicious(turn_angle_at(p, j), sus_angle)) {
                indices.push_back(j);
            }
        }
    };
    for (std::size_t i = 0; i < removed.size(); ++i) {
        // removed[i] - i is where the first survivor after it moved to (never below 1: only
        // inner points are removed); the survivor before it sits just below.
        check(removed[i] - i - 1);
        check(removed[i] - i);
    }
    return indices;
}

// `source` without the entries at `indices` (increasing, each below its size), in fresh memory.
template <typename T>
std::vector<T> copy_without(const std::vector<T>& source, std::span<const std::uint64_t> indices) {
    std::vector<T> copy;
    reserve_for_pass(copy, source.size() - indices.size());
    std::size_t block_begin = 0;
    for (const std::uint64_t index : indices) {
        copy.insert(copy.end(), source.begin() + static_cast<std::ptrdiff_t>(block_begin),
                    source.begin() + static_cast<std::ptrdiff_t>(index));
        block_begin = index + 1;
    }
    copy.insert(copy.end(), source.begin() + static_cast<std::ptrdiff_t>(block_begin),
                source.end());
    return copy;
}

// Removes the entries at `indices` (increasing, each below the list's size) in one pass; the
// entries between them move down in blocks.
template <typename T>
void remove_entries(std::vector<T>& list, std::span<const std::uint64_t> indices) {
    if (indices.empty()) {
        return;
    }
    auto kept_end = list.begin() + static_cast<std::ptrdiff_t>(indices.front());
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const std::size_t block_begin = indices[i] + 1;
        const std::size_t block_end = i + 1 < indices.size() ? indices[i + 1] : list.size();
        kept_end = std::move(list.begin() + static_cast<std::ptrdiff_t>(block_begin),
                             list.begin() + static_cast<std::ptrdiff_t>(block_end), kept_end);
    }
    list.erase(kept_end, list.end());
}

// The lists of the record under repair. `x` and `y` may be longer than `points` (a record made
// from coordinate lists of different length): every removed index is a point index and so lies
// inside both, and their entries beyond the points move down with the rest.
struct RepairedLists {
    std::vector<Point> points;
    std::vector<double> x;
    std::vector<double> y;
    std::vector<std::vector<double>> series;

    // The first round: copies of the receiver's lists without the entries at `indices`.
    static RepairedLists copy_without(const Path2D& path, std::span<const std::uint64_t> indices) {
        RepairedLists lists{wayform::copy_without(path.points(), indices),
                            wayform::copy_without(path.x(), indices),
                            wayform::copy_without(path.y(), indices),
                            {}};
        lists.series.reserve(path.all_associated_values().size());
        for (const std::vector<double>& values : path.all_associated_values()) {
            lists.series.push_back(wayform::copy_without(values, indices));
        }
        return lists;
    }

    void remove(std::span<const std::uint64_t> indices) {
        remove_entries(points, indices);
        remove_entries(x, indices);
        remove_entries(y, indices);
        for (std::vector<double>& values : series) {
            remove_entries(values, indices);
        }
    }
};

}  // namespace

std::vector<std::uint64_t> detect_corrupted_point_order(const Path2D& path, double sus_angle) {
    return suspicious_points(path.points(), sus_angle);
}

Path2D repair_corrupted_point_order(const Path2D& path, double sus_angle) {
    // The first detection runs on the receiver, so the copy is made once, already without the
    // points of the first round; later rounds check only the neighbours of removed points.
    std::vector<std::uint64_t> removed = suspicious_points(path.points(), sus_angle);
    RepairedLists lists = RepairedLists::copy_without(path, removed);
    while (!removed.empty()) {
        removed = suspicious_neighbours(lists.points, removed, sus_angle);
        lists.remove(removed);
        poll_interrupt(lists.points.size());  // each round moves every later entry down
    }
    return Path2D::from_lists(std::move(lists.points), std::move(lists.x), std::move(lists.y),
                              std::move(lists.series));
}

}  // namespace wayform
