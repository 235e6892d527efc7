/*
 * Turns a series into its full list of differences, taking every entry from difference_at.
 */
#include "util/differences.hpp"

#include "util/append.hpp"

namespace wayform {

std::vector<double> compute_differences(std::span<const double> values) {
    const auto value = [values](std::size_t j) { return values[j]; };
    std::vector<double> d;
    // For 1, 4, 9 the entries are 3, 4, 5.
    append_generated(d, values.size(),
                     [&](std::size_t i) { return difference_at(value, values.size(), i); });
    return d;
}

}  // namespace wayform
