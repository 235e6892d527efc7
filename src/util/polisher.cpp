#include "util/polisher.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "util/interrupt.hpp"
#include "util/memory.hpp"

namespace wayform::box_qp {
namespace {

// Relative tolerance of the polished answer's multipliers of the wrong sign (for free values
// beyond their bound, see kBoundTolerance).
constexpr double kMultiplierTolerance = 1e-10;
// Pivoting ends early when the count of exchanges stops falling for this many rounds.
constexpr std::size_t kMaxRoundsWithoutProgress = 3;
// It also ends when the count rises from at least this many: the exchanges made at once then
// overshoot (releasing and fixing long runs against each other), and the active-set search
// from the first guess took fewer rounds than pivoting took to stall.
constexpr std::size_t kFewestRisingExchanges = 8;
// Where asked, pivoting hands over after its first round when it would make at least this many
// exchanges in blocks that hold most of the values: one or two exchanges in a long free run
// took pivoting one round more, as many as the search or one fewer, and more overshot (on the
// benchmark's inputs, from five).
constexpr std::size_t kFewestLongBlockExchanges = 4;
// On a long path, where no block holds most of the values, it also hands over after its first
// round when at least kFewestLongRunExchanges exchanges lie near a free run of kLongRun values
// or more. From the windows' guess of x and y side by side at 10^6 points, GPS-like tracks at
// three and ten times the spacing made 46 and 297 exchanges next to runs of 150,000 to 180,000
// values; pivoting overshot in its second round (1,626 and 3,350 exchanges), and the search
// then began again from the guess: polishing x and y took 0.26 and 0.31 s where it had taken
// 0.39 and 0.47 s. Noisy lines at 0.3 times the spacing, with 8 and 4 exchanges in such runs,
// took pivoting three rounds and one, 0.19 s against the search's 0.25 s.
constexpr std::size_t kFewestLongRunExchanges = 16;
constexpr std::size_t kLongRun = 16384;
// The search goes on from where pivoting stalled only where the blocks near its last exchanges
// hold at most this many values. In longer ones, its steps from there crept one bound at a
// time: in a window of GPS-like tracks at three times the spacing (x and y side by side, at
// 10^6 points), a block of 8 782 values, after which the whole problem's search took 91 rounds
// instead of 8. Where it paid, the blocks held 12 to 92 values.
constexpr std::size_t kLongestResumedBlock = 256;
// Whether a rise means overshoot is judged per region of this many values, the size of the
// whole problems the rule was measured on. A long path holds many independent places where
// exchanges go on, and the total over them may rise by one or two where no region's count does.
constexpr std::size_t kRegionValues = 16384;
// The search updates the minimiser of a block from the factor of its last exact solve (see
// Polisher::update_minimiser) where that solve spans at least this many values, and for at most
// this many values fixed since.
constexpr std::size_t kFewestUpdatedValues = 256;
constexpr std::size_t kMostUpdatedValues = 8;
// Nor beyond a whole problem of x and y (32 768 values): the kept minimiser and columns would
// add to the peak of a long path's polishing of the whole, 7 to 8 bytes per point on GPS-like
// tracks at three and ten times the spacing at 10^6 points (x and y side by side), with no time
// gained (2.09 and 2.38 µs per point, 2.13 and 2.30 before, one run each).
constexpr std::size_t kMostUpdatedRange = 32768;

// How far a multiplier may fall below zero: kMultiplierTolerance relative to the larger of
// ‖∇F(0)‖∞ (scale) and ‖∇F(w)‖∞ (largest).
double multiplier_tolerance(double scale, double largest) {
    return kMultiplierTolerance * std::max(scale, largest);
}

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

// Calls body(block) once for every block that holds a value of one of the ranges (sorted by
// their start), in order; stops at the first body that returns false.
template <typename Body>
bool for_each_block_meeting(std::span<const Range> ranges, std::span<const Freedom> freedom,
                            Body body) {
    const std::size_t n = freedom.size();
    const auto is_free = [&](std::size_t j) { return freedom[j] == Freedom::kFree; };
    std::size_t done = 0;  // blocks are met in order; none is visited twice
    for (const auto& [begin, end] : ranges) {
        for (std::size_t i = std::max(begin, done); i < end; ++i) {
            // A fixed value between two free ones belongs to their block.
            const bool inside =
                is_free(i) || (i >= 1 && i + 1 < n && is_free(i - 1) && is_free(i + 1));
            const std::size_t member = is_free(i) ? i : i - 1;
            if (!inside || member < done) {
                continue;
            }
            const Range block = block_around(freedom, member);
            if (!body(block)) {
                return false;
            }
            done = block.second;
        }
    }
    return true;
}

// Two places around a range, where its values enter the partial derivatives.
Range widened(Range range, std::size_t n) {
    return {range.first >= 2 ? range.first - 2 : 0, std::min(range.second + 2, n)};
}

// Calls body(block) once for every block with a value within two places of an exchanged one
// (sorted), in order.
template <typename Body>
void for_each_block_near(std::span<const std::size_t> exchanged, std::span<const Freedom> freedom,
                         Body body) {
    const std::size_t n = freedom.size();
    std::vector<Range> near;
    near.reserve(exchanged.size());
    for (const std::size_t j : exchanged) {
        near.push_back(widened({j, j + 1}, n));
    }
    for_each_block_meeting(std::span<const Range>(near), freedom, [&](Range block) {
        body(block);
        return true;
    });
}

// Whether the blocks within two places of the exchanged values (sorted) hold more than half of
// all values.
bool blocks_near_hold_most(std::span<const std::size_t> exchanged,
                           std::span<const Freedom> freedom) {
    std::size_t held = 0;
    for_each_block_near(exchanged, freedom,
                        [&](Range block) { held += block.second - block.first; });
    return 2 * held > freedom.size();
}

// The longest block within two places of the exchanged values (sorted).
std::size_t longest_block_near(std::span<const std::size_t> exchanged,
                               std::span<const Freedom> freedom) {
    std::size_t longest = 0;
    for_each_block_near(exchanged, freedom, [&](Range block) {
        longest = std::max(longest, block.second - block.first);
    });
    return longest;
}

// Whether pivoting's first exchanges (sorted) lie where its later rounds overshoot: several of
// them in blocks that hold most of the values, or many near a block of at least kLongRun.
bool exchanges_in_long_blocks(std::span<const std::size_t> exchanged,
                              std::span<const Freedom> freedom) {
    if (exchanged.size() < kFewestLongBlockExchanges) {
        return false;
    }
    return blocks_near_hold_most(exchanged, freedom) ||
           (exchanged.size() >= kFewestLongRunExchanges &&
            longest_block_near(exchanged, freedom) >= kLongRun);
}

// Whether pivoting has stopped making progress, from its counts of exchanges: the count has not
// fallen for kMaxRoundsWithoutProgress rounds, or it rises from kFewestRisingExchanges or more.
// A rise from that many in one region means that the exchanges made at once overshoot there.
class Progress {
public:
    explicit Progress(std::size_t n)
        : previous_in_region_((n + kRegionValues - 1) / kRegionValues, kNone),
          counts_(previous_in_region_.size()) {}

    struct Verdict {
        bool stalled = false;
        bool overshoot = false;
    };

    // Takes a round's exchanges (sorted).
    Verdict record(std::span<const std::size_t> exchanged) {
        const std::size_t total = exchanged.size();
        since_fewest_ = total < fewest_ ? 0 : since_fewest_ + 1;
        fewest_ = std::min(fewest_, total);
        const bool rising = rises(total, previous_);
        previous_ = total;
        std::fill(counts_.begin(), counts_.end(), 0);
        for (const std::size_t j : exchanged) {
            ++counts_[j / kRegionValues];
        }
        bool overshoot = false;
        for (std::size_t k = 0; k < counts_.size(); ++k) {
            overshoot = overshoot || rises(counts_[k], previous_in_region_[k]);
            previous_in_region_[k] = counts_[k];
        }
        return {rising || since_fewest_ >= kMaxRoundsWithoutProgress, overshoot};
    }

private:
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

    static bool rises(std::size_t count, std::size_t previous) {
        return count > previous && previous >= kFewestRisingExchanges;
    }

    std::size_t fewest_ = kNone;
    std::size_t since_fewest_ = 0;
    std::size_t previous_ = kNone;
    std::vector<std::size_t> previous_in_region_;
    std::vector<std::size_t> counts_;
};

}  // namespace

std::optional<std::vector<double>> Polisher::pivot(const Guess& x, std::size_t max_rounds,
                                                   bool search_on_long_blocks) {
    auto [w, freedom] = guess_active_set(x);
    const std::size_t n = w.size();
    ++solves_;
    if (!solve_blocks_meeting(x.unsettled, w, freedom, [](Range) {})) {
        return std::nullopt;
    }
    auto [exchanged, tolerance] = check_all(w, freedom);
    std::vector<Range> moved;
    Progress progress(n);
    for (std::size_t round = 1; !exchanged.empty(); ++round) {
        // Cycling shows as a count of exchanges that stops falling.
        const auto [stalled, overshoot] = progress.record(exchanged);
        const bool long_blocks =
            round == 1 && search_on_long_blocks && exchanges_in_long_blocks(exchanged, freedom);
        if (stalled || long_blocks || round >= max_rounds) {
            if (round == 1) {
                first_minimiser_ = std::move(w);  // the search's first step goes there too
                first_tolerance_ = tolerance;     // and its checks need not set it again
            } else if (!overshoot &&
                       longest_block_near(exchanged, freedom) <= kLongestResumedBlock) {
                stalled_ =
                    resume_after_pivot(std::move(w), std::move(freedom), exchanged, tolerance);
            }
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
        // New violations lie within two places of a value that moved; the exchanges come out
        // sorted, each once.
        exchanged.clear();
        find_violations(moved, w, freedom, tolerance, exchanged);
    }
    clamp_free(w, freedom);
    return w;
}

std::optional<std::vector<double>> Polisher::search(const Guess& x, std::size_t max_rounds) {
    auto [w, freedom, pending, moved, tolerance] = stalled_ ? std::move(*stalled_) : start_from(x);
    stalled_.reset();
    if (!tolerance) {
        tolerance = std::exchange(first_tolerance_, std::nullopt);
    }
    const std::size_t n = w.size();
    std::vector<Range> stopped;
    for (std::size_t round = 0; round < max_rounds; ++round) {
        if (pending.empty()) {
            if (!tolerance) {
                // Set by the gradient at the first minimiser of the blocks, as in pivot().
                tolerance = check_all(w, freedom).tolerance;
            }
            pending = release_near(moved, w, freedom, *tolerance);
            factored_.kept = false;  // released values are not in the factor
            if (pending.empty()) {
                return std::isfinite(*tolerance) && clamp_free(w, freedom)
                           ? std::optional{std::move(w)}
                           : std::nullopt;
            }
            moved.clear();
        }
        poll_interrupt(n);
        stopped.clear();
        if (!step_blocks(pending, w, freedom, stopped, moved)) {
            return std::nullopt;
        }
        pending.swap(stopped);
    }
    return std::nullopt;
}

template <typename Solved>
bool Polisher::solve_blocks_meeting(std::span<const Range> ranges, std::span<double> w,
                                    std::span<const Freedom> freedom, Solved solved,
                                    std::size_t unchanged_before) {
    const std::size_t n = w.size();
    if (ranges.size() == 1 && ranges[0] == Range{0, n}) {
        // One solve handles every block at once, without finding them first.
        if (!least_squares_.solve_after_change(freedom, w, 0, n, unchanged_before)) {
            return false;
        }
        solved(Range{0, n});
        return true;
    }
    return for_each_block_meeting(ranges, freedom, [&](Range block) {
        if (!least_squares_.solve_after_change(freedom, w, block.first, block.second,
                                               unchanged_before)) {
            return false;
        }
        solved(block);
        return true;
    });
}

bool Polisher::solve_blocks_near(std::span<const std::size_t> exchanged, std::span<double> w,
                                 std::span<const Freedom> freedom, std::vector<Range>& moved) {
    const std::size_t n = w.size();
    const std::size_t first_block = moved.size();
    for (const std::size_t j : exchanged) {
        moved.push_back(widened({j, j + 1}, n));
    }
    std::vector<Range> near(moved.begin() + static_cast<std::ptrdiff_t>(first_block), moved.end());
    // Nothing before the first exchanged value changed since the last solve (of the previous
    // round), so a block that begins where that solve began may resume its factorisation.
    return solve_blocks_meeting(
        near, w, freedom, [&](Range block) { moved.push_back(widened(block, n)); },
        exchanged.empty() ? 0 : exchanged.front());
}

bool Polisher::step_blocks(std::span<const Range> ranges, std::span<double> w,
                           std::span<Freedom> freedom, std::vector<Range>& stopped,
                           std::vector<Range>& moved) {
    const std::size_t n = w.size();
    const double slack = kBoundTolerance * half_width_;
    const auto beyond = [&](double value) { return std::abs(value) > half_width_ + slack; };
    const bool update = updatable(ranges, freedom) && update_minimiser(w);
    verify_ = false;
    // Every block at once is one solve of the whole, without finding the blocks first (as in
    // solve_blocks_meeting), unless pivoting from the same guess made it already; each block
    // then takes its own step from it.
    const bool whole = !update && ranges.size() == 1 && ranges[0] == Range{0, n};
    solves_ += update || (whole && first_minimiser_) ? 0 : 1;  // else counted by pivot()
    if (whole) {
        before_.assign(w.begin(), w.end());
        if (first_minimiser_) {
            std::copy(first_minimiser_->begin(), first_minimiser_->end(), w.begin());
            first_minimiser_.reset();
        } else if (!least_squares_.solve(freedom, w, 0, n)) {
            return false;
        }
        keep_factored({0, n});
        moved.emplace_back(0, n);
    }
    return for_each_block_meeting(ranges, freedom, [&](Range block) {
        const auto [begin, end] = block;
        const std::size_t first_before = whole ? 0 : begin;  // where before_ starts
        if (!whole) {
            before_.assign(w.begin() + static_cast<std::ptrdiff_t>(begin),
                           w.begin() + static_cast<std::ptrdiff_t>(end));
            if (update) {
                least_squares_.scatter(factored_.list(0), w, begin, end, freedom);
            } else if (!least_squares_.solve(freedom, w, begin, end)) {
                return false;
            } else {
                keep_factored(block);
            }
            moved.push_back(widened(block, n));
        }
        // The share of the way to each value's bound; the values before lie inside the box.
        const auto share = [&](std::size_t j) {
            const double before = before_[j - first_before];
            return (std::copysign(half_width_, w[j]) - before) / (w[j] - before);
        };
        double alpha = 1.0;
        for (std::size_t j = begin; j < end; ++j) {
            if (freedom[j] == Freedom::kFree && beyond(w[j])) {
                alpha = std::min(alpha, share(j));
            }
        }
        for (std::size_t j = begin; j < end; ++j) {
            if (freedom[j] == Freedom::kFixed) {
                continue;
            }
            const bool stops = alpha < 1.0 && beyond(w[j]) && share(j) <= alpha;
            const double before = before_[j - first_before];
            const double value = alpha < 1.0 ? before + alpha * (w[j] - before) : w[j];
            w[j] = stops ? std::copysign(half_width_, w[j])
                         : std::clamp(value, -half_width_, half_width_);
            freedom[j] = stops ? Freedom::kFixed : Freedom::kFree;
            if (stops && factored_.kept) {
                factored_.fixed.push_back(j);
            }
        }
        // An updated minimiser that stops no value is only close: the block is solved again.
        verify_ = verify_ || (update && alpha == 1.0);
        if (alpha < 1.0 || update) {
            stopped.push_back(block);
        }
        return true;
    });
}

bool Polisher::updatable(std::span<const Range> ranges, std::span<const Freedom> freedom) const {
    if (!factored_.kept || verify_ || factored_.fixed.size() > kMostUpdatedValues) {
        return false;
    }
    const auto [first, last] = factored_.range;
    std::size_t held = 0;
    const bool inside = for_each_block_meeting(ranges, freedom, [&](Range block) {
        held += block.second - block.first;
        return block.first >= first && block.second <= last;
    });
    return inside && 2 * held >= last - first;
}

void Polisher::keep_factored(Range range) {
    const std::size_t size = range.second - range.first;
    if (size < kFewestUpdatedValues || size > kMostUpdatedRange) {
        factored_.kept = false;
        return;
    }
    const auto solution = least_squares_.solution();
    auto& [kept, kept_range, slots, lists, fixed, updated] = factored_;
    kept = true;
    kept_range = range;
    slots = solution.size();
    // Room for every column, so that adding one moves nothing; a page is mapped when first
    // written, and one block serves the next solves (and calls) of about the same size.
    const std::size_t room = (kMostUpdatedValues + 1) * slots;
    if (lists.capacity() < room) {
        lists = {};
        lists.reserve(room);
    }
    lists.assign(solution.begin(), solution.end());
    fixed.clear();
    updated = 0;
}

bool Polisher::update_minimiser(std::span<const double> w) {
    auto& [kept, range, slots, lists, fixed, updated] = factored_;
    const std::span<double> minimiser = factored_.list(0);
    for (; updated < fixed.size(); ++updated) {
        const std::size_t k = updated;
        const std::size_t j = least_squares_.slot_of(fixed[k]);
        lists.resize((k + 2) * slots);
        const std::span<double> column = factored_.list(k + 1);
        if (!least_squares_.inverse_gram_column(fixed[k], column)) {
            return false;
        }
        for (std::size_t i = 0; i < k; ++i) {
            const std::span<const double> before = factored_.list(i + 1);
            const double weight = before[j] / before[least_squares_.slot_of(fixed[i])];
            for (std::size_t t = 0; t < column.size(); ++t) {
                column[t] -= weight * before[t];
            }
        }
        const double pivot = column[j];
        const double move = (std::copysign(half_width_, w[fixed[k]]) - minimiser[j]) / pivot;
        if (!(pivot > 0.0) || !std::isfinite(move)) {
            return false;
        }
        for (std::size_t t = 0; t < column.size(); ++t) {
            minimiser[t] += move * column[t];
        }
    }
    return true;
}

std::vector<Range> Polisher::release_near(std::vector<Range>& ranges, std::span<const double> w,
                                          std::span<Freedom> freedom, double tolerance) {
    const std::size_t n = w.size();
    std::vector<std::size_t> released;
    for_each_partial_in(ranges, w, [&](std::size_t j, double partial) {
        if (freedom[j] == Freedom::kFixed && violates(w, freedom, j, partial, tolerance)) {
            released.push_back(j);
        }
    });
    std::vector<Range> near;
    for (const std::size_t j : released) {
        freedom[j] = Freedom::kFree;
        near.push_back(widened({j, j + 1}, n));
    }
    return near;
}

Polisher::SearchStart Polisher::start_from(const Guess& x) const {
    auto [w, freedom] = guess_active_set(x);
    const std::size_t n = w.size();
    return {std::move(w), std::move(freedom), {{0, n}}, {{0, n}}, std::nullopt};
}

Polisher::SearchStart Polisher::resume_after_pivot(std::vector<double> w,
                                                   std::vector<Freedom> freedom,
                                                   std::span<const std::size_t> exchanged,
                                                   double tolerance) const {
    const std::size_t n = w.size();
    SearchStart start{{}, {}, {}, {}, tolerance};
    for (const std::size_t j : exchanged) {
        const Range near = widened({j, j + 1}, n);
        start.moved.push_back(near);
        if (freedom[j] == Freedom::kFree) {
            freedom[j] = Freedom::kFixed;
            w[j] = std::copysign(half_width_, w[j]);
            start.pending.push_back(near);
        }
    }
    // Free values beyond their bound by rounding only (not exchanged) go back into the box,
    // where a step starts.
    for (std::size_t j = 0; j < n; ++j) {
        w[j] = std::clamp(w[j], -half_width_, half_width_);
    }
    start.w = std::move(w);
    start.freedom = std::move(freedom);
    return start;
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

bool clamp_into_box(std::span<double> w, double half_width) {
    const double largest = max_abs(w);
    if (largest <= half_width) {
        return true;  // most often: one pass that vectorises, and nothing to write
    }
    if (!(largest <= half_width + kBoundTolerance * half_width)) {
        return false;
    }
    for (double& value : w) {
        value = std::clamp(value, -half_width, half_width);
    }
    return true;
}

bool Polisher::clamp_free(std::span<double> w, std::span<const Freedom> freedom) const {
    const double slack = kBoundTolerance * half_width_;
    for (std::size_t j = 0; j < w.size(); ++j) {
        // Only the few values beyond the bound are written: a store to every free value would
        // write the whole list back to memory.
        if (freedom[j] == Freedom::kFree && std::abs(w[j]) > half_width_) {
            if (std::abs(w[j]) > half_width_ + slack) {
                return false;
            }
            w[j] = std::copysign(half_width_, w[j]);
        }
    }
    return true;
}

inline bool Polisher::violates(std::span<const double> w, std::span<const Freedom> freedom,
                               std::size_t j, double partial, double tolerance) const {
    if (freedom[j] == Freedom::kFixed) {
        return !(std::copysign(1.0, w[j]) * partial <= tolerance);
    }
    return std::abs(w[j]) > half_width_ + kBoundTolerance * half_width_;
}

Polisher::Check Polisher::check_all(std::span<const double> w, std::span<const Freedom> freedom) {
    const std::size_t n = w.size();
    // ‖∇F(0)‖∞ with a NaN kept once met, and ‖∇F(w)‖∞ with its NaN noted apart (as max_abs).
    double scale = 0.0;
    double largest = 0.0;
    bool not_a_number = false;
    // The tolerance is known only at the end of the pass. The pass keeps the values that violate
    // the conditions under the tolerance of the partial derivatives so far, never larger, and
    // judges them again at the end: the same values as judging all of them afterwards, without
    // a list of the gradient and the passes over it and over A for ‖∇F(0)‖∞ that this took.
    std::vector<std::pair<std::size_t, double>> candidates;
    objective_.partials_and_initial(w, 0, n, [&](std::size_t j, double partial, double initial) {
        scale = std::abs(initial) > scale || std::isnan(initial) ? std::abs(initial) : scale;
        largest = std::max(largest, std::abs(partial));
        not_a_number = not_a_number || std::isnan(partial);
        if (violates(w, freedom, j, partial, multiplier_tolerance(scale, largest))) {
            candidates.emplace_back(j, partial);
        }
    });
    Check check;
    check.tolerance = multiplier_tolerance(
        scale, not_a_number ? std::numeric_limits<double>::quiet_NaN() : largest);
    if (!(multiplier_tolerance(scale, largest) <= check.tolerance)) {
        // A NaN: the candidates may miss some, and every value is judged again.
        std::vector<Range> all{{0, n}};
        find_violations(all, w, freedom, check.tolerance, check.violations);
        return check;
    }
    for (const auto& [j, partial] : candidates) {
        if (violates(w, freedom, j, partial, check.tolerance)) {
            check.violations.push_back(j);
        }
    }
    return check;
}

void Polisher::find_violations(std::vector<Range>& ranges, std::span<const double> w,
                               std::span<const Freedom> freedom, double tolerance,
                               std::vector<std::size_t>& found) {
    for_each_partial_in(ranges, w, [&](std::size_t j, double partial) {
        if (violates(w, freedom, j, partial, tolerance)) {
            found.push_back(j);
        }
    });
}

template <typename Visit>
void Polisher::for_each_partial_in(std::vector<Range>& ranges, std::span<const double> w,
                                   Visit visit) {
    std::sort(ranges.begin(), ranges.end());
    Range run{0, 0};  // the run of the union gathered so far
    for (const Range& range : ranges) {
        if (range.first > run.second) {
            objective_.partials(w, run.first, run.second, visit);
            run.first = range.first;
        }
        run.second = std::max(run.second, range.second);
    }
    objective_.partials(w, run.first, run.second, visit);
}

}  // namespace wayform::box_qp
