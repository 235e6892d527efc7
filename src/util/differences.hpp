// Finite differences of a sampled series.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace wayform {

// The inner entry of the differences: halved central difference.
inline double central_difference(double previous, double next) { return (next - previous) * 0.5; }

// Entry i of the differences of a series of m values given by `value(j)`: one-sided (not
// halved) at both ends, central and halved inside, all zero when m < 2. Lets a pass compute a
// difference (or a difference of differences) where it needs it, with the very operations of
// compute_differences and so the same bits, without materialising the list.
template <typename Series>
double difference_at(const Series& value, std::size_t m, std::size_t i) {
    if (m < 2) {
        return 0.0;
    }
    if (i == 0) {
        return value(1) - value(0);
    }
    if (i == m - 1) {
        return value(m - 1) - value(m - 2);
    }
    return central_difference(value(i - 1), value(i + 1));
}

// Differences of `values`, one per entry (see difference_at). O(n).
std::vector<double> compute_differences(std::span<const double> values);

}  // namespace wayform
