// Evenly spaced values between two ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wayform {

// `count` values from `start` to `end`, both included; a single value is `end`, and a count of 0
// gives an empty list. Interior entries are start + i·step, each from its index, so that rounding
// does not accumulate and the last entry is exactly `end`. `room_after` entries more are reserved
// for the caller to append without copying the list.
std::vector<double> linspace(double start, std::uint64_t count, double end,
                             std::size_t room_after = 0);

}  // namespace wayform
