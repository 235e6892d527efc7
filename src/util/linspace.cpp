#include "util/linspace.hpp"

#include "util/memory.hpp"

namespace wayform {

std::vector<double> linspace(double start, std::uint64_t count, double end,
                             std::size_t room_after) {
    std::vector<double> values;
    if (count == 0) {
        return values;
    }
    reserve_for_pass(values, count + room_after);
    if (count >= 2) {
        const double step = (end - start) / (static_cast<double>(count) - 1.0);
        values.push_back(start);
        for (std::uint64_t i = 1; i + 1 < count; ++i) {
            values.push_back(start + static_cast<double>(i) * step);
        }
    }
    values.push_back(end);
    return values;
}

}  // namespace wayform
