#include "util/polisher.hpp"

#include <algorithm>
#include <cmath>

#include "util/interrupt.hpp"
#include "util/memory.hpp"

namespace wayform::box_qp {
namespace {

// Relative tolerances of the polished answer: multipliers of the wrong sign, and free values
// beyond their bound.
constexpr double kMultiplierTolerance = 1e-10;
constexpr double kBoundTolerance = 1e-9;
// Pivoting ends early when the count of exchanges stops falling for this many rounds.
constexpr std::size_t kMaxRoundsWithoutProgress = 3;

// The block (see Polisher::solve_blocks_near) that holds the free value i.
Range block_around(std::span<const Freedom> freedom, std::size_t i) {
    const std::size_t n = freedom.size();
    const auto is_free = [&](std::size_t j) { return freedom[j] == Freedom::kFree; };
    std::size_t begin = i;
    while (begin >= 1 && (is_free(begin - 1) || (begin >= 2 && is_free(begin - 2)))) {
        begin -= is_free(begin - 1) ? 1 : 2;
    }
    std::size_t end = i + 1;
    while (end < n && (is_free(end) || (end + 1 < n && is_free(end + 1)))) {
        end += is_free(end) ? 1 : 2;
    }
    return {begin, end};
}

}  // namespace

std::optional<std::vector<double>> Polisher::pivot(const Guess& x, std::size_t max_rounds) {
    auto [w, freedom] = guess_active_set(x);
    const std::size_t n = w.size();
    if (!solve_free(w, freedom)) {
        return std::nullopt;
    }
    objective_.evaluate(w);
    const auto gradient = objective_.gradient();
    const double tolerance = multiplier_tolerance(gradient);
    std::vector<std::size_t> exchanged;
    for (std::size_t j = 0; j < n; ++j) {
        if (violates(w, freedom, j, gradient[j], tolerance)) {
            exchanged.push_back(j);
        }
    }
    std::vector<Range> moved;
    std::size_t fewest = n + 1;
    std::size_t since_fewest = 0;
    for (std::size_t round = 1; !exchanged.empty(); ++round) {
        // Cycling shows as a count of exchanges that stops falling.
        since_fewest = exchanged.size() < fewest ? 0 : since_fewest + 1;
        fewest = std::min(fewest, exchanged.size());
        if (since_fewest >= kMaxRoundsWithoutProgress || round >= max_rounds) {
            return std::nullopt;
        }
        for (const std::size_t j : exchanged) {
            const bool release = freedom[j] == Freedom::kFixed;
            freedom[j] = release ? Freedom::kFree : Freedom::kFixed;
            w[j] = release ? w[j] : std::copysign(half_width_, w[j]);
        }
        ++solves_;
        poll_interrupt(n);
        moved.clear();
        if (!solve_blocks_near(exchanged, w, freedom, moved)) {
            return std::nullopt;
        }
        // New violations lie within two places of a value that moved. The ranges are
        // visited in order, so the exchanges come out sorted, each once.
        std::sort(moved.begin(), moved.end());
        exchanged.clear();
        std::size_t next = 0;
        for (const auto& [begin, end] : moved) {
            for (std::size_t j = std::max(begin, next); j < end; ++j) {
                if (violates(w, freedom, j, objective_.partial(w, j), tolerance)) {
                    exchanged.push_back(j);
                }
            }
            next = std::max(next, end);
        }
    }
    clamp_free(w, freedom);
    return w;
}

std::optional<std::vector<double>> Polisher::search(const Guess& x, std::size_t max_solves) {
    auto [w, freedom] = guess_active_set(x);
    std::vector<double> target(w.size());
    std::vector<std::size_t> released;
    for (std::size_t solve = 0; solve < max_solves; ++solve) {
        poll_interrupt(w.size());
        target = w;
        if (!solve_free(target, freedom)) {
            return std::nullopt;
        }
        if (step_towards(target, w, freedom)) {
            continue;
        }
        released.clear();
        if (multipliers_have_sign(w, freedom, released)) {
            return w;
        }
        for (const std::size_t j : released) {
            freedom[j] = Freedom::kFree;
        }
    }
    return std::nullopt;
}

bool Polisher::solve_free(std::span<double> w, std::span<const Freedom> freedom) {
    ++solves_;
    return least_squares_.solve(freedom, w, 0, w.size());
}

bool Polisher::solve_blocks_near(std::span<const std::size_t> exchanged, std::span<double> w,
                                 std::span<const Freedom> freedom, std::vector<Range>& moved) {
    const std::size_t n = w.size();
    const auto is_free = [&](std::size_t j) { return freedom[j] == Freedom::kFree; };
    std::size_t solved_end = 0;  // blocks are met in order; none is solved twice
    for (const std::size_t j : exchanged) {
        const Range near{j >= 2 ? j - 2 : 0, std::min(j + 3, n)};
        moved.push_back(near);
        for (std::size_t i = near.first; i < near.second; ++i) {
            // A fixed value between two free ones belongs to their block.
            const bool inside =
                is_free(i) || (i >= 1 && i + 1 < n && is_free(i - 1) && is_free(i + 1));
            const std::size_t member = is_free(i) ? i : i - 1;
            if (!inside || member < solved_end) {
                continue;
            }
            const Range block = block_around(freedom, member);
            if (!least_squares_.solve(freedom, w, block.first, block.second)) {
                return false;
            }
            moved.emplace_back(block.first >= 2 ? block.first - 2 : 0,
                               std::min(block.second + 2, n));
            solved_end = block.second;
        }
    }
    return true;
}

std::pair<std::vector<double>, std::vector<Freedom>> Polisher::guess_active_set(
    const Guess& x) const {
    const std::size_t n = x.w.size();
    std::vector<double> w = fresh_list<double>(n);
    std::vector<Freedom> freedom = fresh_list<Freedom>(n);
    for (std::size_t j = 0; j < n; ++j) {
        w[j] = x.bound[j] == 0 ? std::clamp(x.w[j], -half_width_, half_width_)
                               : x.bound[j] * half_width_;
        freedom[j] = x.bound[j] == 0 ? Freedom::kFree : Freedom::kFixed;
    }
    return {std::move(w), std::move(freedom)};
}

bool Polisher::step_towards(std::span<const double> target, std::span<double> w,
                            std::span<Freedom> freedom) const {
    const double slack = kBoundTolerance * half_width_;
    double alpha = 1.0;
    for (std::size_t j = 0; j < w.size(); ++j) {
        if (freedom[j] == Freedom::kFree && std::abs(target[j]) > half_width_ + slack) {
            const double bound = std::copysign(half_width_, target[j]);
            alpha = std::min(alpha, (bound - w[j]) / (target[j] - w[j]));
        }
    }
    if (alpha >= 1.0) {
        std::copy(target.begin(), target.end(), w.begin());
        clamp_free(w, freedom);  // within the rounding slack by the test above
        return false;
    }
    for (std::size_t j = 0; j < w.size(); ++j) {
        if (freedom[j] == Freedom::kFixed) {
            continue;
        }
        const double moved = w[j] + alpha * (target[j] - w[j]);
        const bool blocked =
            std::abs(target[j]) > half_width_ + slack &&
            (std::copysign(half_width_, target[j]) - w[j]) / (target[j] - w[j]) <= alpha;
        w[j] = blocked ? std::copysign(half_width_, target[j])
                       : std::clamp(moved, -half_width_, half_width_);
        freedom[j] = blocked ? Freedom::kFixed : Freedom::kFree;
    }
    return true;
}

bool Polisher::clamp_free(std::span<double> w, std::span<const Freedom> freedom) const {
    const double slack = kBoundTolerance * half_width_;
    for (std::size_t j = 0; j < w.size(); ++j) {
        if (freedom[j] == Freedom::kFree) {
            if (std::abs(w[j]) > half_width_ + slack) {
                return false;
            }
            w[j] = std::clamp(w[j], -half_width_, half_width_);
        }
    }
    return true;
}

double Polisher::multiplier_tolerance(std::span<const double> gradient) const {
    return kMultiplierTolerance * std::max(gradient_scale_, max_abs(gradient));
}

bool Polisher::violates(std::span<const double> w, std::span<const Freedom> freedom, std::size_t j,
                        double partial, double tolerance) const {
    if (freedom[j] == Freedom::kFixed) {
        return !(std::copysign(1.0, w[j]) * partial <= tolerance);
    }
    return std::abs(w[j]) > half_width_ + kBoundTolerance * half_width_;
}

bool Polisher::multipliers_have_sign(std::span<const double> w, std::span<const Freedom> freedom,
                                     std::vector<std::size_t>& violations) {
    objective_.evaluate(w);
    const auto gradient = objective_.gradient();
    const double tolerance = multiplier_tolerance(gradient);
    for (std::size_t j = 0; j < w.size(); ++j) {
        if (freedom[j] == Freedom::kFixed && violates(w, freedom, j, gradient[j], tolerance)) {
            violations.push_back(j);
        }
    }
    return violations.empty() && std::isfinite(tolerance);
}

}  // namespace wayform::box_qp
