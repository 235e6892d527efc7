#include "path2d/resampling.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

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
};

Result<Path2D> resample(const Path2D& path, const SamplePlan& plan,
                        InterpolationMethod interpolation) {
    const std::size_t n = path.size();
    const std::vector<std::vector<double>>& series = path.all_associated_values();
    const SamplePositions positions{linspace(0.0, plan.count, plan.end), plan.append_length,
                                    path.length()};
    // Points, the result's x and y lists (once read) and its series, all at once.
    const std::size_t bytes_per_sample =
        sizeof(Point) + 2 * sizeof(double) + series.size() * sizeof(double);
    if (!fits_in_memory(positions.size(), bytes_per_sample)) {
        return too_many_samples(std::to_string(positions.size()));
    }

    // One key order for every curve: the parameters are the arc lengths of the points. The
    // coordinate lists may be longer than the point list; only the points' values are keys.
    const SplineKeys keys(path.path_length_per_point(), n);

    std::vector<Point> points;
    reserve_for_pass(points, positions.size());
    std::vector<std::vector<double>> resampled_series(series.size());
    for (std::vector<double>& values : resampled_series) {
        reserve_for_pass(values, positions.size());
    }
    const PointCoordinate<&Point::x> x{path.points().data()};
    const PointCoordinate<&Point::y> y{path.points().data()};
    sweep_positions(keys, spline_kind(interpolation), positions, [&](const auto& weights) {
        if (!weights) {
            // Positions start at 0, so only one past the last key the method can use has no
            // value: d·q rounded beyond the path's end, on paths so long that the end keys are
            // within an ulp or two of it. That sample stands for the end of the path.
            points.push_back(path.points()[n - 1]);
            for (std::size_t k = 0; k < series.size(); ++k) {
                resampled_series[k].push_back(series[k][n - 1]);
            }
            return;
        }
        points.push_back(Point{(*weights)(x), (*weights)(y)});
        for (std::size_t k = 0; k < series.size(); ++k) {
            resampled_series[k].push_back((*weights)(series[k].data()));
        }
    });
    return Path2D::from_points(std::move(points), std::move(resampled_series));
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
