// Operations that derive a smoother or simpler description of a path: elastic-band smoothing,
// Chaikin corner cutting and the decomposition into circle segments. Each lives in a source
// file of its own; this header is the module's one interface.
#pragma once

#include <cstdint>

#include "path2d/path2d.hpp"
#include "util/result.hpp"

namespace wayform {

// ---- Chaikin corner cutting (chaikin.cpp) -------------------------------------------------

// Replaces every segment by its points at one quarter and three quarters of its length,
// `num_iterations` times, while the input's first and last points stay in place: N points
// become N·2^k, with no associated values and empty caches. A path of fewer than two points
// comes back as an exact copy, caches and series included, whatever k is. A point count that
// cannot be held in memory is refused (kOutOfMemory) before anything is allocated. O(N·2^k).
Result<Path2D> smoothed_path_chaikin(const Path2D& path, std::uint64_t num_iterations);

}  // namespace wayform
