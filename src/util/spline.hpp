// Key splines: a value as a function of one parameter through a list of (parameter, value) keys,
// piecewise linear or cubic Hermite with Catmull-Rom tangents. Resampling evaluates one spline
// per coordinate and per value series of a path, all over the same parameters, so the keys are
// kept as parallel lists and the order of the keys and the location of a position among them
// are computed once for every spline over the same parameters.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "path2d/selection.hpp"

namespace wayform {

// Keys in ascending order of parameter; keys of equal parameter stay in insertion order.
struct KeySpline {
    std::vector<double> parameters;
    std::vector<double> values;  // one per parameter
    InterpolationMethod method;
};

// The key order that make_spline gives the first m parameters: stably sorted, with a key at -1.0
// carrying the first value and two keys at 0.01 and 0.02 past the last parameter carrying the
// last value. The extra keys give the cubic curve neighbours on the whole range of the input.
class SplineKeys {
public:
    // Needs at least one parameter and m >= 1. NaN parameters, which have no order, go last.
    SplineKeys(std::span<const double> parameters, std::size_t m);

    const std::vector<double>& parameters() const { return parameters_; }
    // The value of every key, taken from `values` (at least m entries) as the keys' sources say:
    // values[j] for parameter j, values[0] before the start, the last entry after the end.
    std::vector<double> values_of(std::span<const double> values) const;

private:
    std::vector<double> parameters_;
    // For each key its source: j < m for parameter j, m for the key before the start, m + 1 and
    // m + 2 for the keys after the end. Empty when the keys are in the usual order (the extra key
    // first, then the parameters as given, then the two end keys), which holds for any
    // ascending list of parameters greater than -1 and saves a list of the size of the input.
    std::vector<std::size_t> sources_;
    std::size_t m_;
};

// The spline through keys (parameters[i], values[i]) for i below the shorter length, plus the
// extra keys of SplineKeys. Both lists must be non-empty.
KeySpline make_spline(std::span<const double> parameters, std::span<const double> values,
                      InterpolationMethod method);

// The spline's value at t, or nothing outside the range where the method has the keys it needs.
std::optional<double> sample_spline(const KeySpline& spline, double t);

// Whether parameter a sorts before b: numbers ascending, NaN after every number and equal to
// another NaN, so that sorting and searching see a strict weak order whatever the input.
inline bool precedes(double a, double b) { return a < b || (std::isnan(b) && !std::isnan(a)); }

// The number of parameters at or before t, by binary search over the ascending `parameters`.
inline std::size_t count_at_or_before(std::span<const double> parameters, double t) {
    return static_cast<std::size_t>(
        std::upper_bound(parameters.begin(), parameters.end(), t, precedes) - parameters.begin());
}

// A position located in the interval of keys i, i + 1, with the linear weight there.
struct LinearWeights {
    std::size_t i;
    double u;

    // The weights of `position` given `above`, the number of keys whose parameter does not
    // exceed it (the interval starts at key above - 1); nothing outside the keys.
    static std::optional<LinearWeights> at(std::span<const double> t, std::size_t above,
                                           double position) {
        if (above == 0 || above >= t.size()) {
            return std::nullopt;
        }
        const std::size_t i = above - 1;
        return LinearWeights{i, (position - t[i]) / (t[i + 1] - t[i])};
    }

    double operator()(const double* w) const { return (1.0 - u) * w[i] + u * w[i + 1]; }
};

// A position located in the interval of keys i, i + 1, with the Hermite basis there and the
// parameter spans of the two Catmull-Rom tangents. Applied to a value list it forms the tangents
// and the sum in a fixed order, so that every spline gives the bits of a lone evaluation.
struct CubicWeights {
    std::size_t i;
    double h00, h10, h01, h11;
    double width;       // t(i+1) - t(i)
    double left_span;   // t(i+1) - t(i-1)
    double right_span;  // t(i+2) - t(i)

    // As LinearWeights::at; nothing also in the first and the last two intervals, where a
    // neighbouring key is missing.
    static std::optional<CubicWeights> at(std::span<const double> t, std::size_t above,
                                          double position) {
        if (above < 2 || above + 1 >= t.size()) {
            return std::nullopt;
        }
        const std::size_t i = above - 1;
        const double width = t[i + 1] - t[i];
        const double u = (position - t[i]) / width;
        // The basis is formed in this order so that its bits are fixed.
        const double u2 = u * u;
        const double u3 = u * u2;
        const double two_u3 = u2 * (u + u);
        const double two_u2 = (u + u) * u;
        const double three_u2 = u * (3.0 * u);
        return CubicWeights{
            i,     (two_u3 - three_u2) + 1.0, (u3 - two_u2) + u, three_u2 - two_u3, u3 - u2,
            width, t[i + 1] - t[i - 1],       t[i + 2] - t[i]};
    }

    double operator()(const double* w) const {
        const double m_b = width * ((w[i + 1] - w[i - 1]) / left_span);
        const double m_c = width * ((w[i + 2] - w[i]) / right_span);
        return ((h10 * m_b + h00 * w[i]) + h01 * w[i + 1]) + h11 * m_c;
    }
};

// Locates each of `positions` among the ascending `parameters` and calls sink(weights), in
// order, with the optional weights of the method (LinearWeights or CubicWeights). Ascending
// positions are found by one forward sweep, O(keys + positions) in all, with the interval of
// the search rule (the last key at or before the position); a position below its predecessor
// is searched for from scratch. One sweep serves every spline over these keys.
template <typename Sink>
void sweep_positions(std::span<const double> parameters, InterpolationMethod method,
                     std::span<const double> positions, Sink&& sink) {
    const auto sweep = [&]<typename Weights>(std::type_identity<Weights>) {
        const std::size_t k = parameters.size();
        std::size_t above = 0;
        for (const double t : positions) {
            if (above > 0 && precedes(t, parameters[above - 1])) {
                above = count_at_or_before(parameters, t);
            }
            while (above < k && !precedes(t, parameters[above])) {
                ++above;
            }
            sink(Weights::at(parameters, above, t));
        }
    };
    if (method == InterpolationMethod::kCubic) {
        sweep(std::type_identity<CubicWeights>{});
    } else {
        sweep(std::type_identity<LinearWeights>{});
    }
}

}  // namespace wayform
