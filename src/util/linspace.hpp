// Evenly spaced values between two ends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wayform {

// `count` values from `start` to `end`, both included; a single value is `end`. Each value is
// computed from its index when read (start + i·step inside), so that rounding does not
// accumulate, the last value is exactly `end`, and a pass over the values needs no list. O(1)
// per value, no storage.
class Linspace {
public:
    Linspace(double start, std::uint64_t count, double end);

    std::uint64_t size() const { return count_; }
    double operator[](std::uint64_t i) const {
        if (i + 1 == count_) {
            return end_;
        }
        if (i == 0) {
            return start_;
        }
        return start_ + static_cast<double>(i) * step_;
    }
    // Values [first, first + n) to out[0 .. n), the same as operator[] gives; needs first + n <=
    // size(). The inner formula for all in a loop without branches, then the ends put right. O(n).
    void fill(std::uint64_t first, std::size_t n, double* out) const {
        for (std::size_t j = 0; j < n; ++j) {
            out[j] = start_ + static_cast<double>(first + j) * step_;
        }
        if (n > 0 && first == 0) {
            out[0] = start_;
        }
        if (n > 0 && first + n == count_) {
            out[n - 1] = end_;
        }
    }

private:
    double start_;
    double end_;
    double step_;  // (end - start) / (count - 1), for count >= 2
    std::uint64_t count_;
};

// The values of Linspace; a count of 0 gives none.
inline Linspace linspace(double start, std::uint64_t count, double end) {
    return Linspace(start, count, end);
}

}  // namespace wayform
