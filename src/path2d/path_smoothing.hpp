// Operations that derive a smoother or simpler description of a path: elastic-band smoothing,
// Chaikin corner cutting and the decomposition into circle segments. Each lives in a source
// file of its own; this header is the module's one interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "path2d/path2d.hpp"
#include "path2d/selection.hpp"
#include "util/lapack.hpp"
#include "util/polish_stage.hpp"
#include "util/result.hpp"

namespace wayform {

// ---- Elastic band (elastic_band.cpp) ------------------------------------------------------

// The path whose points minimise the sum of squared second differences while the end points
// stay fixed and every interior point stays within max_deviation of its input position: in an
// axis-aligned box (kSquareBounds) or on the normal (sin θ, -cos θ) of the path at that point
// (kOrthogonalBounds, θ the cached orientation, which this fills). The result is the exact
// optimum of that convex problem, without associated values. Empty when the problem is not
// solved: a non-finite coordinate, a NaN max_deviation, a negative one under kSquareBounds
// (an empty box), or a solver failure. Paths of fewer than two points come back as they are,
// whatever their coordinates; finite paths of two points come back unchanged, as does every
// finite path for max_deviation 0; an infinite max_deviation removes the bounds.
// The elastic band is that of S. Quinlan and O. Khatib, "Elastic bands: connecting path planning
// and control", IEEE ICRA 1993; the solver is described in docs/elastic-band-solver.md. O(N) time
// and memory per interior-point iteration (typically 5 to 10, at most 1000) and per exact
// solve while polishing.
std::optional<Path2D> smoothed_path_elastic_band(const Path2D& path, double max_deviation,
                                                 ElasticBandMethod method);

// The same smoothing with the solver's account of it, for diagnostics and benchmarks.
struct ElasticBandOutcome {
    std::optional<Path2D> path;
    // Interior-point iterations, the run on to a tighter gap before polishing included, summed
    // over the x and y problems of kSquareBounds (for a path solved in windows, those of each
    // problem's longest window run).
    std::size_t iterations = 0;
    // Rounds of exact banded solves while polishing, summed likewise.
    std::size_t polish_solves = 0;
    // The furthest polishing stage any of the problems needed.
    Polish polish = Polish::kNone;
};
ElasticBandOutcome solve_elastic_band(const Path2D& path, double max_deviation,
                                      ElasticBandMethod method);

// ---- Chaikin corner cutting (chaikin.cpp) -------------------------------------------------

// Replaces every segment by its points at one quarter and three quarters of its length,
// `num_iterations` times, while the input's first and last points stay in place: N points
// become N·2^k, with no associated values and empty caches. A path of fewer than two points
// comes back as an exact copy, caches and series included, whatever k is. A point count that
// cannot be held in memory is refused (kOutOfMemory) before anything is allocated. O(N·2^k).
// G. M. Chaikin, "An algorithm for high speed curve generation", Computer Graphics and Image
// Processing 3(4), 346-349, 1974.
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
// path kOutOfRange; an SVD that fails is kInternal. O(n log n) for n = end - start: each level of
// the bisection fits and joins disjoint runs at O(1) per point (see CircleFitter); O(n) when
// the first fit passes.
Result<std::vector<CircleSegment>> find_circle_segments(const Path2D& path, std::size_t start,
                                                        std::size_t end, double max_rmse,
                                                        Dgesvd* dgesvd);

// The curvature of the circle segment that holds each point, over the whole path. A path whose
// x and y lists differ in length is a kInvalidValue error. O(n log n), as find_circle_segments.
Result<std::vector<double>> compute_circle_fit_curvature(const Path2D& path, double max_rmse,
                                                         Dgesvd* dgesvd);

}  // namespace wayform
