// Key splines: a value as a function of one parameter through a list of (parameter, value) keys,
// piecewise linear or cubic Hermite with Catmull-Rom tangents (E. Catmull and R. Rom, "A class
// of local interpolating splines", Computer Aided Geometric Design, Academic Press, 1974,
// 317-326), each tangent taken over the parameter span of the key's two neighbours. Resampling
// evaluates one spline per coordinate and per value series of a path, all over the same
// parameters, so the order of the keys and the location of a position among them are computed
// once and shared, and each spline reads its values where they are instead of from a copy in key
// order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "util/interrupt.hpp"

namespace wayform {

// The curve between keys: straight segments, or cubic Hermite pieces with Catmull-Rom tangents.
enum class SplineKind { kCubic, kLinear };

// Whether parameter a sorts before b: numbers ascending, NaN after every number and equal to
// another NaN, so that sorting and searching see a strict weak order whatever the input.
inline bool precedes(double a, double b) { return a < b || (std::isnan(b) && !std::isnan(a)); }

// What the caller knows of the order of a spline's parameters.
enum class ParameterOrder {
    kUnknown,
    // Finite, non-negative and non-decreasing, as the cumulative lengths of a path of finite
    // length are: the keys are then in the usual order without a pass to check it.
    kAscendingFromZero,
};

// The keys of a spline through lists of parameters and of values: pairs (parameters[j],
// values[j]) for j below the shorter length m, stably sorted by parameter, with a key at -1.0
// carrying the first value and keys at 0.01 and 0.02 past the last parameter carrying the last
// value (at least one float apart where the offsets vanish in rounding), each placed after the
// keys of equal parameter. The extra keys give the cubic curve
// neighbours on the whole range of the input. Gives each key's parameter and the index of its
// value in any value list of the length given, so that splines over the same parameters share
// the keys and read their values where they are.
class SplineKeys {
public:
    // Views `parameters`, which must outlive the keys. Needs at least one parameter and one
    // value. NaN parameters go last. O(m) when the keys are in the usual order (below), else
    // O(m log m) for the sort; O(1) when `order` vouches for the usual order and there are as
    // many values as parameters.
    SplineKeys(std::span<const double> parameters, std::size_t value_count,
               ParameterOrder order = ParameterOrder::kUnknown);

    std::size_t size() const { return m_ + 3; }
    // Ascending in k.
    double parameter(std::size_t k) const {
        if (ordered_.empty() && k - 1 < m_) {  // k - 1 wraps around for k = 0
            return given_[k - 1];
        }
        return outer_parameter(k);
    }
    // Where the value of key k is found in a value list.
    std::size_t value_index(std::size_t k) const {
        if (!ordered_.empty()) {
            return value_indices_[k];
        }
        return std::min(k - static_cast<std::size_t>(k != 0), last_value_);
    }
    // The number of keys at or before t, by binary search: O(log m).
    std::size_t count_at_or_before(double t) const;

    // Whether the keys are in the usual order: the start key, the given parameters (ascending)
    // with key k + 1 carrying value k, then the end keys.
    bool in_usual_order() const { return ordered_.empty(); }

    // The keys as one ascending list in memory: all of them, or in the usual order the given
    // parameters, with the extra keys counted apart by extra_keys_at_or_before.
    std::span<const double> stored() const {
        return ordered_.empty() ? given_ : std::span<const double>(ordered_);
    }
    // For a position t that is not NaN: the number of keys at or before it that stored() leaves
    // out.
    std::size_t extra_keys_at_or_before(double t) const {
        if (!ordered_.empty()) {
            return 0;
        }
        return static_cast<std::size_t>(kStartKey <= t) +
               static_cast<std::size_t>(end_keys_[0] <= t) +
               static_cast<std::size_t>(end_keys_[1] <= t);
    }

private:
    static constexpr double kStartKey = -1.0;

    // parameter(k) for the keys that are not given parameters in the usual order.
    double outer_parameter(std::size_t k) const {
        if (!ordered_.empty()) {
            return ordered_[k];
        }
        return k == 0 ? kStartKey : end_keys_[k - m_ - 1];
    }

    std::span<const double> given_;
    double end_keys_[2];
    std::size_t m_;
    std::size_t last_value_;
    // Both empty when the keys are in the usual order (the start key, the parameters as given,
    // the two end keys) and the last value is the last one paired: key k then has parameter
    // k - 1 and value k - 1, clamped to the list. That holds for any ascending parameters above
    // -1 with no more values than parameters, and saves two lists as long as the input.
    std::vector<double> ordered_;
    std::vector<std::size_t> value_indices_;
};

// A position in the interval between keys i and i + 1 (their values at b and c), with the
// linear weight there.
struct LinearWeights {
    std::size_t b, c;
    double u;

    // The weights of `position` given `above`, the number of keys whose parameter does not
    // exceed it (the interval starts at key above - 1); nothing outside the keys.
    static std::optional<LinearWeights> at(const SplineKeys& keys, std::size_t above,
                                           double position) {
        if (above == 0 || above >= keys.size()) {
            return std::nullopt;
        }
        const std::size_t i = above - 1;
        const double t_b = keys.parameter(i);
        return LinearWeights{keys.value_index(i), keys.value_index(i + 1),
                             (position - t_b) / (keys.parameter(i + 1) - t_b)};
    }

    // The value at the position, from any list indexed like the keys' values.
    template <typename Values>
    double operator()(const Values& w) const {
        return (1.0 - u) * w[b] + u * w[c];
    }
};

// A position in the interval between keys i and i + 1, with the values of keys i - 1 ... i + 2
// at a, b, c, d, the Hermite basis there and the parameter spans of the two Catmull-Rom
// tangents. Applied to a value list it forms the tangents and the sum in a fixed order, so that
// every spline gives the bits of a lone evaluation.
struct CubicWeights {
    std::size_t a, b, c, d;
    double h00, h10, h01, h11;
    double width;       // t(i+1) - t(i)
    double left_span;   // t(i+1) - t(i-1)
    double right_span;  // t(i+2) - t(i)

    // As LinearWeights::at; nothing also in the first and the last two intervals, where a
    // neighbouring key is missing.
    static std::optional<CubicWeights> at(const SplineKeys& keys, std::size_t above,
                                          double position) {
        if (above < 2 || above + 1 >= keys.size()) {
            return std::nullopt;
        }
        const std::size_t i = above - 1;
        const double t_a = keys.parameter(i - 1);
        const double t_b = keys.parameter(i);
        const double t_c = keys.parameter(i + 1);
        const double t_d = keys.parameter(i + 2);
        const double width = t_c - t_b;
        const double u = (position - t_b) / width;
        // The basis is formed in this order so that its bits are fixed.
        const double u2 = u * u;
        const double u3 = u * u2;
        const double two_u3 = u2 * (u + u);
        const double two_u2 = (u + u) * u;
        const double three_u2 = u * (3.0 * u);
        return CubicWeights{keys.value_index(i - 1),
                            keys.value_index(i),
                            keys.value_index(i + 1),
                            keys.value_index(i + 2),
                            (two_u3 - three_u2) + 1.0,
                            (u3 - two_u2) + u,
                            three_u2 - two_u3,
                            u3 - u2,
                            width,
                            t_c - t_a,
                            t_d - t_b};
    }

    template <typename Values>
    double operator()(const Values& w) const {
        const double m_b = width * ((w[c] - w[a]) / left_span);
        const double m_c = width * ((w[d] - w[b]) / right_span);
        return ((h10 * m_b + h00 * w[b]) + h01 * w[c]) + h11 * m_c;
    }
};

// How many keys ahead a sweep starts to gallop.
inline constexpr std::size_t kGallopFrom = 8;

// The number of `stored` keys at or before `position`, given that keys up to `from` are: probes
// at strides doubling from `from` on, then searches the last stride. O(log distance), so that
// positions far apart cost no walk over every key in between.
inline std::size_t gallop(std::span<const double> stored, std::size_t from, double position) {
    std::size_t low = from + 1;  // every key below `low` is at or before the position
    std::size_t stride = 1;
    while (low + stride <= stored.size() && stored[low + stride - 1] <= position) {
        low += stride;
        stride *= 2;
    }
    const auto first = stored.begin() + static_cast<std::ptrdiff_t>(low);
    const auto last =
        stored.begin() + static_cast<std::ptrdiff_t>(std::min(low + stride - 1, stored.size()));
    return static_cast<std::size_t>(std::upper_bound(first, last, position, precedes) -
                                    stored.begin());
}

// Locates each of `positions` (a sequence with size() and operator[]) among the keys and calls
// sink(weights), in order, with the optional weights of the kind (LinearWeights or
// CubicWeights). Ascending positions are found by one forward sweep, O(keys + positions) in all
// and O(log keys) per position where positions are sparse, with the interval of the search rule
// (the last key at or before the position); a position below its predecessor is searched for
// from scratch. One sweep serves every spline over these keys.
template <typename Positions, typename Sink>
void sweep_positions(const SplineKeys& keys, SplineKind kind, const Positions& positions,
                     Sink&& sink) {
    const auto sweep = [&]<typename Weights>(std::type_identity<Weights>) {
        const std::span<const double> stored = keys.stored();
        const std::size_t k = stored.size();
        std::size_t passed = 0;  // stored keys at or before the position
        for_each_block(positions.size(), [&](std::size_t begin, std::size_t end) {
            for (std::size_t j = begin; j < end; ++j) {
                const double position = positions[j];
                if (std::isnan(position)) {
                    sink(std::optional<Weights>{});  // no order: after every key, as in the search
                    continue;
                }
                if (passed > 0 && position < stored[passed - 1]) {
                    passed =
                        keys.count_at_or_before(position) - keys.extra_keys_at_or_before(position);
                }
                // NaN keys sort last and stop the sweep as they stop the search. A position many
                // keys ahead is reached by galloping; nearer ones by steps that are branch-free
                // first, since a varying count of keys per position would mispredict a loop exit.
                if (passed + kGallopFrom < k && stored[passed + kGallopFrom] <= position) {
                    passed = gallop(stored, passed + kGallopFrom, position);
                }
                do {
                    for (int step = 0; step < 2; ++step) {
                        passed += static_cast<std::size_t>(
                            (passed < k) & (stored[std::min(passed, k - 1)] <= position));
                    }
                } while (passed < k && stored[passed] <= position);
                sink(Weights::at(keys, passed + keys.extra_keys_at_or_before(position), position));
            }
        });
    };
    if (kind == SplineKind::kCubic) {
        sweep(std::type_identity<CubicWeights>{});
    } else {
        sweep(std::type_identity<LinearWeights>{});
    }
}

}  // namespace wayform
