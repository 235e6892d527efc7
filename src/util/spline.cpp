#include "util/spline.hpp"

#include <numeric>

#include "util/memory.hpp"

namespace wayform {
namespace {

constexpr double kStartKey = -1.0;
constexpr double kFirstEndOffset = 0.01;
constexpr double kSecondEndOffset = 0.02;

// Whether the extra keys fall around the first m parameters without reordering anything: the
// parameters ascend, the start key sorts before the first and the end keys after the largest
// (an end key equal to a parameter goes after it, as a later insertion does).
bool keys_in_usual_order(std::span<const double> parameters, std::size_t m, double end_key) {
    const auto given = parameters.first(m);
    return std::is_sorted(given.begin(), given.end(), precedes) &&
           precedes(kStartKey, given.front()) && !precedes(end_key, given.back());
}

}  // namespace

SplineKeys::SplineKeys(std::span<const double> parameters, std::size_t m) : m_(m) {
    const double last = parameters.back();
    const double end_keys[2] = {last + kFirstEndOffset, last + kSecondEndOffset};
    reserve_for_pass(parameters_, m + 3);
    if (keys_in_usual_order(parameters, m, end_keys[0])) {
        parameters_.push_back(kStartKey);
        parameters_.insert(parameters_.end(), parameters.begin(), parameters.begin() + m);
        parameters_.insert(parameters_.end(), std::begin(end_keys), std::end(end_keys));
        return;
    }
    // The extra keys come after the given ones, so a stable sort puts each after the keys of
    // equal parameter, as inserting them one by one into the sorted list would.
    const auto parameter_of = [&](std::size_t source) {
        return source < m ? parameters[source] : source == m ? kStartKey : end_keys[source - m - 1];
    };
    sources_.resize(m + 3);
    std::iota(sources_.begin(), sources_.end(), std::size_t{0});
    std::stable_sort(sources_.begin(), sources_.end(), [&](std::size_t a, std::size_t b) {
        return precedes(parameter_of(a), parameter_of(b));
    });
    for (const std::size_t source : sources_) {
        parameters_.push_back(parameter_of(source));
    }
}

std::vector<double> SplineKeys::values_of(std::span<const double> values) const {
    const double first = values.front();
    const double last = values.back();
    std::vector<double> keyed;
    reserve_for_pass(keyed, m_ + 3);
    if (sources_.empty()) {
        keyed.push_back(first);
        keyed.insert(keyed.end(), values.begin(), values.begin() + m_);
        keyed.push_back(last);
        keyed.push_back(last);
        return keyed;
    }
    for (const std::size_t source : sources_) {
        keyed.push_back(source < m_ ? values[source] : source == m_ ? first : last);
    }
    return keyed;
}

KeySpline make_spline(std::span<const double> parameters, std::span<const double> values,
                      InterpolationMethod method) {
    const SplineKeys keys(parameters, std::min(parameters.size(), values.size()));
    return KeySpline{keys.parameters(), keys.values_of(values), method};
}

std::optional<double> sample_spline(const KeySpline& spline, double t) {
    const std::span<const double> parameters(spline.parameters);
    const std::size_t above = count_at_or_before(parameters, t);
    const auto evaluate = [&](const auto& weights) -> std::optional<double> {
        if (!weights) {
            return std::nullopt;
        }
        return (*weights)(spline.values.data());
    };
    if (spline.method == InterpolationMethod::kCubic) {
        return evaluate(CubicWeights::at(parameters, above, t));
    }
    return evaluate(LinearWeights::at(parameters, above, t));
}

}  // namespace wayform
