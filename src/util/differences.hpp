// Finite differences of a sampled series.
#pragma once

#include <span>
#include <vector>

namespace wayform {

// Differences of `values`, one per entry: one-sided (not halved) at both ends and central,
// halved, inside. Fewer than two entries give zeros. O(n).
std::vector<double> compute_differences(std::span<const double> values);

}  // namespace wayform
