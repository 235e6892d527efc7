#include "path2d/resampling.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "path2d/streaming_kernels.hpp"
#include "util/append.hpp"
#include "util/float_format.hpp"
#include "util/linspace.hpp"
#include "util/memory.hpp"
#include "util/spline.hpp"

namespace wayform {
namespace {

// The arc-length positions of the samples: `count` evenly spaced from 0 to `end`, then the
// path length when `append_length` is set.
struct SamplePlan {
    std::uint64_t count;
    double end;
    bool append_length;
};

std::string float_text(double value) {
    std::string text;
    append_float(text, value);
    return text;
}

Error too_many_samples(const std::string& count) {
    return Error{ErrorKind::kOutOfMemory,
                 "Cannot resample the path to " + count + " points: memory cannot hold them"};
}

// Coordinates that are NaN or infinite make the length so; no position could then be placed.
std::optional<Error> refuse_length(double length) {
    if (std::isfinite(length)) {
        return std::nullopt;
    }
    return Error{ErrorKind::kInvalidValue, "The path length is " + float_text(length) +
                                               "; only a path of finite length can be resampled"};
}

// Each variant checks its own argument first, then the length it measures against.
Result<SamplePlan> plan_samples(const ByNumberPoints& method, double length, double) {
    if (method.number_points == 0) {
        return Error{ErrorKind::kInvalidValue, "number_points must be at least 1, got 0"};
    }
    if (auto refusal = refuse_length(length)) {
        return *refusal;
    }
    return SamplePlan{method.number_points, length, false};
}

Result<SamplePlan> plan_samples(const BySamplingDistance& method, double length, double epsilon) {
    const double d = method.sampling_distance;
    if (!(d > 0.0)) {
        return Error{ErrorKind::kInvalidValue,
                     "sampling_distance must be positive, got " + float_text(d)};
    }
    if (auto refusal = refuse_length(length)) {
        return *refusal;
    }
    const double q = std::floor(length / d);
    if (!(q < 0x1p64)) {
        return too_many_samples(float_text(q + 1.0));
    }
    // d·q from the float q: the last multiple of d within the path. A distance longer than
    // the path has only the start, also when it is infinite (where d·q would be ∞·0).
    const double end = q == 0.0 ? 0.0 : d * q;
    return SamplePlan{static_cast<std::uint64_t>(q) + 1, end,
                      !method.drop_last && std::abs(end - length) > epsilon};
}

// One coordinate of the points, read where it is. A record's x and y lists equal its points'
// coordinates wherever there is a point, so these give the same values without asking the
// receiver to copy its x and y out of the points.
template <double Point::* Axis>
struct PointCoordinate {
    const Point* points;

    double operator[](std::size_t i) const { return points[i].*Axis; }
};

// The spline that draws the interpolation: cubic for kCubic and linear for every other value,
// so that an unusual method value still interpolates.
SplineKind spline_kind(InterpolationMethod interpolation) {
    return interpolation == InterpolationMethod::kCubic ? SplineKind::kCubic : SplineKind::kLinear;
}

// The positions that every curve is sampled at, ascending: the regular ones, then possibly
// the path length.
struct SamplePositions {
    Linspace regular;
    bool append_length;
    double length;

    std::uint64_t size() const { return regular.size() + (append_length ? 1 : 0); }
    double operator[](std::uint64_t j) const { return j < regular.size() ? regular[j] : length; }
    // Positions [first, first + n) to out[0 .. n). O(n).
    void fill(std::uint64_t first, std::size_t n, double* out) const {
        const std::size_t from_regular =
            first >= regular.size()
                ? 0
                : static_cast<std::size_t>(std::min<std::uint64_t>(n, regular.size() - first));
        regular.fill(first, from_regular, out);
        std::fill(out + from_regular, out + n, length);
    }
};

// Positions [begin, end) of all the positions, as a sequence of their own.
struct PositionRange {
    const SamplePositions* all;
    std::uint64_t begin;
    std::uint64_t end;

    std::uint64_t size() const { return end - begin; }
    double operator[](std::uint64_t j) const { return (*all)[begin + j]; }
    void fill(std::uint64_t first, std::size_t n, double* out) const {
        all->fill(begin + first, n, out);
    }
};

// The first index from `from` on whose position is not below `value`. Linspace values ascend
// (i·step is monotone in i, and the last, `end`, is above (count - 2)·step for any count that
// memory holds), and the length appended is at least the last of them, so the positions
// ascend and can be bisected.
std::uint64_t first_at_or_above(const SamplePositions& positions, std::uint64_t from,
                                double value) {
    std::uint64_t low = from;
    std::uint64_t high = positions.size();
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        if (positions[middle] < value) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

// The samples, filled in order of position.
struct ResampledLists {
    std::vector<Point> points;
    std::vector<std::vector<double>> series;
};

// The samples at `range`, each located by the general search among all the keys (the extra
// ones too); for the few positions at either end of the path.
void resample_at_ends(const Path2D& path, const SplineKeys& keys, SplineKind kind,
                      const PositionRange& range, ResampledLists& out) {
    const std::size_t n = path.size();
    const std::vector<std::vector<double>>& series = path.all_associated_values();
    const PointCoordinate<&Point::x> x{path.points().data()};
    const PointCoordinate<&Point::y> y{path.points().data()};
    sweep_positions(keys, kind, range, [&](const auto& weights) {
        if (!weights) {
            // Positions start at 0, so only one past the last key the method can use has no
            // value: d·q rounded beyond the path's end, on paths so long that the end keys are
            // within an ulp or two of it. That sample stands for the end of the path.
            out.points.push_back(path.points()[n - 1]);
            for (std::size_t k = 0; k < series.size(); ++k) {
                out.series[k].push_back(series[k][n - 1]);
            }
            return;
        }
        out.points.push_back(Point{(*weights)(x), (*weights)(y)});
        for (std::size_t k = 0; k < series.size(); ++k) {
            out.series[k].push_back((*weights)(series[k].data()));
        }
    });
}

// The samples at `range`, whose positions lie between interior keys: key `first` at or before
// the first, key `last` above them all, where every key the method reads around an interval is
// one of the path's points. Each block is located once and every curve interpolated over it;
// the points are written straight into the room reserved for them.
void resample_interior(const Path2D& path, std::span<const double> keys, SplineKind kind,
                       const PositionRange& range, std::size_t first, std::size_t last,
                       ResampledLists& out) {
    const StreamingKernels& kernels = streaming_kernels();
    const std::vector<std::vector<double>>& series = path.all_associated_values();
    const Point* p = path.points().data();
    std::size_t key = static_cast<std::size_t>(
        std::upper_bound(keys.begin() + static_cast<std::ptrdiff_t>(first),
                         keys.begin() + static_cast<std::ptrdiff_t>(last), range[0]) -
        keys.begin() - 1);
    // One block of points at a time (see append_in_blocks): its positions, intervals and
    // weights stay in the first-level cache.
    constexpr std::size_t kBlock = kAppendBlockBytes / sizeof(Point);
    double t[kBlock];
    std::size_t interval[kBlock];
    double u[kBlock];
    const auto fill = [&](std::size_t begin, std::size_t end, Point* points) {
        const std::size_t count = end - begin;
        range.fill(begin, count, t);
        key = kernels.locate_positions(keys.data(), key, last, t, count, interval, u);
        if (kind == SplineKind::kCubic) {
            kernels.cubic_points(p, keys.data(), interval, u, count, points);
        } else {
            kernels.linear_points(p, interval, u, count, points);
        }
        for (std::size_t k = 0; k < series.size(); ++k) {
            // Into the series' reserved room, which it then adopts, as the points.
            std::vector<double>& values = out.series[k];
            double* room = room_past_end(values);
            if (kind == SplineKind::kCubic) {
                kernels.cubic_values(series[k].data(), keys.data(), interval, u, count, room);
            } else {
                kernels.linear_values(series[k].data(), interval, u, count, room);
            }
            adopt_room(values, count);
        }
    };
    append_in_blocks(out.points, range.size(), fill);
}

Result<Path2D> resample(const Path2D& path, const SamplePlan& plan,
                        InterpolationMethod interpolation) {
    const std::size_t n = path.size();
    const SamplePositions positions{linspace(0.0, plan.count, plan.end), plan.append_length,
                                    path.length()};
    // Points, the result's x and y lists (once read) and its series, all at once.
    const std::size_t series_count = path.all_associated_values().size();
    const std::size_t bytes_per_sample =
        sizeof(Point) + 2 * sizeof(double) + series_count * sizeof(double);
    if (!fits_in_memory(positions.size(), bytes_per_sample)) {
        return too_many_samples(std::to_string(positions.size()));
    }

    // One key order for every curve: the parameters are the arc lengths of the points. The
    // coordinate lists may be longer than the point list; only the points' values are keys. The
    // length was found finite, so every arc length is finite and they ascend from 0 (each adds
    // a root, never negative, to the one before).
    const SplineKeys keys(path.path_length_per_point(), n, ParameterOrder::kAscendingFromZero);
    const SplineKind kind = spline_kind(interpolation);

    ResampledLists out{{}, std::vector<std::vector<double>>(series_count)};
    reserve_for_pass(out.points, positions.size());
    for (std::vector<double>& values : out.series) {
        reserve_for_pass(values, positions.size());
    }
    // Most positions lie between keys that are all the path's points: the linear curve needs
    // the two around the position, the cubic one also a key on either side. Those positions
    // form one run; the few before and after it go through the general search, which also
    // knows the extra keys. (The arc lengths of finite points always come in the usual order.)
    std::uint64_t interior_begin = 0;
    std::uint64_t interior_end = 0;
    const std::size_t first = kind == SplineKind::kCubic ? 1 : 0;
    const std::size_t last = kind == SplineKind::kCubic ? n - 2 : n - 1;
    const std::span<const double> stored = keys.stored();
    if (keys.in_usual_order() && first < last) {
        interior_begin = first_at_or_above(positions, 0, stored[first]);
        interior_end = first_at_or_above(positions, interior_begin, stored[last]);
    }
    resample_at_ends(path, keys, kind, PositionRange{&positions, 0, interior_begin}, out);
    if (interior_begin < interior_end) {
        resample_interior(path, stored, kind,
                          PositionRange{&positions, interior_begin, interior_end}, first, last,
                          out);
    }
    resample_at_ends(path, keys, kind, PositionRange{&positions, interior_end, positions.size()},
                     out);
    return Path2D::from_points(std::move(out.points), std::move(out.series));
}

}  // namespace

Result<Path2D> resampled_path(const Path2D& path, const ResamplingMethod& method,
                              InterpolationMethod interpolation, double epsilon) {
    if (path.size() < 2) {
        return Path2D(path);
    }
    const double length = path.length();
    Result<SamplePlan> plan = std::visit(
        [&](const auto& variant) { return plan_samples(variant, length, epsilon); }, method);
    if (!plan.ok()) {
        return plan.error();
    }
    return resample(path, plan.value(), interpolation);
}

}  // namespace wayform
