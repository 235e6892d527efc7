#include "util/spline.hpp"

#include <cmath>
#include <limits>
#include <numeric>

namespace wayform {
namespace {

constexpr double kFirstEndOffset = 0.01;
constexpr double kSecondEndOffset = 0.02;

// The parameter of an end key: `wanted` (the last parameter plus its offset), or the next float
// above `previous` where the offset vanishes in rounding (from lengths of about 2^47 on). End
// keys equal to the last parameter would leave the end of the input without an interval.
double end_key_after(double previous, double wanted) {
    return wanted > previous ? wanted
                             : std::nextafter(previous, std::numeric_limits<double>::infinity());
}

// Whether the extra keys fall around the given parameters without reordering anything: the
// parameters ascend, the start key lies below the first and the end keys not below the largest
// (an end key equal to a parameter goes after it, as a later insertion does).
bool keys_in_usual_order(std::span<const double> given, double start_key, double end_key) {
    // A NaN fails every comparison and sends the keys to the sort, which places it.
    bool ascending = true;
    for (std::size_t j = 1; j < given.size(); ++j) {
        ascending &= given[j - 1] <= given[j];  // no early exit: the loop vectorises
    }
    return ascending && start_key < given.front() && end_key >= given.back();
}

}  // namespace

SplineKeys::SplineKeys(std::span<const double> parameters, std::size_t value_count,
                       ParameterOrder parameter_order)
    : given_(parameters.first(std::min(parameters.size(), value_count))),
      end_keys_{end_key_after(parameters.back(), parameters.back() + kFirstEndOffset), 0.0},
      m_(given_.size()),
      last_value_(value_count - 1) {
    end_keys_[1] = end_key_after(end_keys_[0], parameters.back() + kSecondEndOffset);
    // Parameters from 0 up lie above the start key, and the end keys above the last of them.
    const bool usual_order = parameter_order == ParameterOrder::kAscendingFromZero ||
                             keys_in_usual_order(given_, kStartKey, end_keys_[0]);
    if (last_value_ + 1 == m_ && usual_order) {
        return;
    }
    // Keys m, m + 1 and m + 2 are the extra ones. They come after the given keys, so a stable
    // sort puts each after the keys of equal parameter, as inserting them one by one would.
    const auto parameter_of = [&](std::size_t key) {
        return key < m_ ? given_[key] : key == m_ ? kStartKey : end_keys_[key - m_ - 1];
    };
    std::vector<std::size_t> order(size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return precedes(parameter_of(a), parameter_of(b));
    });
    ordered_.reserve(order.size());
    value_indices_.reserve(order.size());
    for (const std::size_t key : order) {
        ordered_.push_back(parameter_of(key));
        value_indices_.push_back(key < m_ ? key : key == m_ ? 0 : last_value_);
    }
}

std::size_t SplineKeys::count_at_or_before(double t) const {
    std::size_t low = 0;  // keys below `low` are at or before t
    std::size_t high = size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (precedes(t, parameter(middle))) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low;
}

}  // namespace wayform
