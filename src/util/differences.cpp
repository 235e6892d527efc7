#include "util/differences.hpp"

namespace wayform {

std::vector<double> compute_differences(std::span<const double> values) {
    const std::size_t m = values.size();
    std::vector<double> d(m, 0.0);
    if (m < 2) {
        return d;
    }
    d[0] = values[1] - values[0];
    d[m - 1] = values[m - 1] - values[m - 2];
    for (std::size_t i = 1; i + 1 < m; ++i) {
        d[i] = (values[i + 1] - values[i - 1]) * 0.5;
    }
    return d;
}

}  // namespace wayform
