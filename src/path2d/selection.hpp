// Values that select algorithm variants. Plain copyable values; nothing is validated here, the
// algorithms that read them decide what an unusual value means.
#pragma once

#include <cstdint>
#include <variant>

namespace wayform {

// How resampling interpolates between path points.
enum class InterpolationMethod : std::int64_t { kCubic = 0, kLinear = 1 };

// How elastic-band smoothing bounds each point's displacement.
enum class ElasticBandMethod : std::int64_t { kSquareBounds = 0, kOrthogonalBounds = 1 };

// Resample to a fixed number of points.
struct ByNumberPoints {
    std::uint64_t number_points;

    friend bool operator==(const ByNumberPoints&, const ByNumberPoints&) = default;
};

// Resample with one point every `sampling_distance` of path length.
struct BySamplingDistance {
    double sampling_distance;
    bool drop_last;

    // Distances compare as floats, so a NaN distance equals nothing.
    friend bool operator==(const BySamplingDistance&, const BySamplingDistance&) = default;
};

// How many points a resampled path gets; the alternative index is the variant's tag.
using ResamplingMethod = std::variant<ByNumberPoints, BySamplingDistance>;

}  // namespace wayform
