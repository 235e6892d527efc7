/*
 * Derives the step once: 5 values from 0 to 1 give 0.25, fewer than two give 0.
 */
#include "util/linspace.hpp"

namespace wayform {

Linspace::Linspace(double start, std::uint64_t count, double end)
    : start_(start),
      end_(end),
      step_(count >= 2 ? (end - start) / (static_cast<double>(count) - 1.0) : 0.0),
      count_(count) {}

}  // namespace wayform
