// Operations that derive a smoother or simpler description of a path: elastic-band smoothing,
// Chaikin corner cutting and the decomposition into circle segments. Each lives in a source
// file of its own; this header is the module's one interface.
#pragma once

#include <optional>

#include "path2d/path2d.hpp"
#include "path2d/selection.hpp"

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

}  // namespace wayform
