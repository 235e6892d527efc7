// Operations that derive a smoother or simpler description of a path: elastic-band smoothing,
// Chaikin corner cutting and the decomposition into circle segments. Each lives in a source
// file of its own; this header is the module's one interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "path2d/path2d.hpp"
#include "util/lapack.hpp"
#include "util/result.hpp"

namespace wayform {

// ---- Chaikin corner cutting (chaikin.cpp) -------------------------------------------------

// Replaces every segment by its points at one quarter and three quarters of its length,
// `num_iterations` times, while the input's first and last points stay in place: N points
// become N·2^k, with no associated values and empty caches. A path of fewer than two points
// comes back as an exact copy, caches and series included, whatever k is. A point count that
// cannot be held in memory is refused (kOutOfMemory) before anything is allocated. O(N·2^k).
Result<Path2D> smoothed_path_chaikin(const Path2D& path, std::uint64_t num_iterations);

// ---- circle segments (circle_segments.cpp) -------------------------------------------------

// Points start .. end - 1 of a path, approximated by one circle.
struct CircleSegment {
    std::size_t start;
    std::size_t end;   // one past the last point
    double curvature;  // 1 / radius of the fitted circle; 0.0 for at most two points (no fit)
};

// Splits points start .. end - 1 into consecutive circle segments whose Taubin fits each have
// an rmse of at most max_rmse: recursive bisection, one join attempt at every cut. The result
// tiles the range in index order. A reversed range is a kInvalidValue error, an end beyond the
// path kOutOfRange; an SVD that fails is kInternal.
Result<std::vector<CircleSegment>> find_circle_segments(const Path2D& path, std::size_t start,
                                                        std::size_t end, double max_rmse,
                                                        Dgesvd* dgesvd);

// The curvature of the circle segment that holds each point, over the whole path. A path whose
// x and y lists differ in length is a kInvalidValue error.
Result<std::vector<double>> compute_circle_fit_curvature(const Path2D& path, double max_rmse,
                                                         Dgesvd* dgesvd);

}  // namespace wayform
