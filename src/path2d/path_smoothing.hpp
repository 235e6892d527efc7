// Operations that derive a smoother or simpler description of a path: elastic-band smoothing,
// Chaikin corner cutting and the decomposition into circle segments. Each lives in a source
// file of its own; this header is the module's one interface.
#pragma once

#include <optional>

#include "path2d/path2d.hpp"
#include "path2d/selection.hpp"
#include "util/box_qp.hpp"

namespace wayform {

// ---- Elastic band (elastic_band.cpp) ------------------------------------------------------

// The path whose points minimise the sum of squared second differences while the end points
// stay fixed and every interior point stays within max_deviation of its input position: in an
// axis-aligned box (kSquareBounds) or on the normal (sin θ, -cos θ) of the path at that point
// (kOrthogonalBounds, θ the cached orientation, which this fills). The result is the exact
// optimum of that convex problem, without associated values. Empty when the problem is not
// solved: a non-finite coordinate, a NaN max_deviation, a negative one under kSquareBounds
// (an empty box), or a solver failure. Paths of at most two points come back unchanged, as
// does every path for max_deviation 0; an infinite max_deviation removes the bounds.
std::optional<Path2D> smoothed_path_elastic_band(const Path2D& path, double max_deviation,
                                                 ElasticBandMethod method);

// The same smoothing with the solver's account of it, for diagnostics and benchmarks.
struct ElasticBandOutcome {
    std::optional<Path2D> path;
    // Interior-point iterations until solved, summed over the x and y problems of kSquareBounds.
    std::size_t iterations = 0;
    // Rounds of exact banded solves while polishing, summed likewise.
    std::size_t polish_solves = 0;
    // The furthest polishing stage any of the problems needed.
    Polish polish = Polish::kNone;
};
ElasticBandOutcome solve_elastic_band(const Path2D& path, double max_deviation,
                                      ElasticBandMethod method);

}  // namespace wayform
