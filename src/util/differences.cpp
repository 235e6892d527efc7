#include "util/differences.hpp"

#include "util/memory.hpp"

namespace wayform {

std::vector<double> compute_differences(std::span<const double> values) {
    const auto value = [values](std::size_t j) { return values[j]; };
    std::vector<double> d;
    reserve_for_pass(d, values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        d.push_back(difference_at(value, values.size(), i));
    }
    return d;
}

}  // namespace wayform
