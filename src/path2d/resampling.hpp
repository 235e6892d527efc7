// Equidistant resampling of a path by arc length.
#pragma once

#include "path2d/path2d.hpp"
#include "path2d/selection.hpp"
#include "util/result.hpp"

namespace wayform {

// A new path whose points lie at evenly spaced arc lengths of `path` (a number of them, or one
// every sampling distance), interpolated linearly along the polyline or along the Catmull-Rom
// curve through its points; every associated value series is resampled at the same arc lengths
// under its handle. A path of fewer than 2 points is copied. With a sampling distance, a last
// regular sample within `epsilon` of the end stands for the end. Refuses a count of 0, a
// sampling distance that is not positive and a path of non-finite length (kInvalidValue), and a
// count of samples that memory cannot hold (kOutOfMemory), before allocating the result.
// O(n + samples) for each of x, y and every series: one sweep locates the samples among the
// points for all of them.
Result<Path2D> resampled_path(const Path2D& path, const ResamplingMethod& method,
                              InterpolationMethod interpolation, double epsilon);

}  // namespace wayform
