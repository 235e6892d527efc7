#include <optional>
#include <span>
#include <string>

#include "path2d/path_smoothing.hpp"
#include "util/circle_fit.hpp"
#include "util/interrupt.hpp"
#include "util/memory.hpp"

namespace wayform {
namespace {

// Every fit covers at least this many points; shorter ranges become segments without a fit.
constexpr std::size_t kMinFitPoints = 3;
// Interrupt work units per point of a circle fit: one fit costs about as much per point as
// sixteen cheap linear passes.
constexpr std::size_t kFitWorkPerPoint = 16;

std::string range_text(std::size_t start, std::size_t end) {
    // Appended piece by piece: "(" + std::to_string(...) trips a false -Wrestrict in GCC 12.
    std::string text = "(";
    text.append(std::to_string(start)).append(", ").append(std::to_string(end)).append(")");
    return text;
}

// The recursion over one checked range of one path. Segments are appended to one list in index
// order, so the segments of a right half directly follow those of its left half and a join
// only rewrites the last left segment and drops the first right one.
class Decomposition {
public:
    Decomposition(const Path2D& path, double max_rmse, Dgesvd* dgesvd, std::size_t max_points)
        : path_(path), max_rmse_(max_rmse), fitter_(dgesvd, max_points) {}

    // Appends the segments of points start .. end - 1; an error when a fit fails.
    std::optional<Error> decompose(std::size_t start, std::size_t end) {
        if (end - start < kMinFitPoints) {
            segments_.push_back({start, end, 0.0});
            return std::nullopt;
        }
        const std::optional<CircleFit> whole = fit(start, end);
        if (!whole) {
            return missing_fit(start, end);
        }
        if (accepts(*whole)) {
            segments_.push_back({start, end, 1.0 / whole->radius});
            return std::nullopt;
        }
        const std::size_t mid = start + (end - start) / 2;
        if (auto error = decompose(start, mid)) {
            return error;
        }
        const std::size_t cut = segments_.size();
        if (auto error = decompose(mid, end)) {
            return error;
        }
        return try_join(cut);
    }

    std::vector<CircleSegment> take_segments() { return std::move(segments_); }

private:
    std::optional<CircleFit> fit(std::size_t start, std::size_t end) {
        const std::size_t n = end - start;
        poll_interrupt(n * kFitWorkPerPoint);
        return fitter_.fit(std::span(path_.x()).subspan(start, n),
                           std::span(path_.y()).subspan(start, n));
    }

    // A fit at exactly the bound is accepted; a NaN rmse or bound never is.
    bool accepts(const CircleFit& fit) const { return max_rmse_ >= fit.rmse; }

    // Tries one circle over the two segments that meet at the cut, the last one of the left
    // half (at cut - 1) and the first one of the right half (at cut). Both hold at least two
    // points, so the joined fit covers at least three.
    std::optional<Error> try_join(std::size_t cut) {
        const std::size_t g = segments_[cut - 1].start;
        const std::size_t h = segments_[cut].end;
        const std::optional<CircleFit> joined = fit(g, h);
        if (!joined) {
            return missing_fit(g, h);
        }
        if (accepts(*joined)) {
            segments_[cut - 1] = {g, h, 1.0 / joined->radius};
            segments_.erase(segments_.begin() + static_cast<std::ptrdiff_t>(cut));
        }
        return std::nullopt;
    }

    static Error missing_fit(std::size_t start, std::size_t end) {
        return Error{ErrorKind::kInternal, "expected a circle fit of the points in range " +
                                               range_text(start, end) +
                                               ", but the SVD reported failure"};
    }

    const Path2D& path_;
    double max_rmse_;
    CircleFitter fitter_;
    std::vector<CircleSegment> segments_;
};

}  // namespace

Result<std::vector<CircleSegment>> find_circle_segments(const Path2D& path, std::size_t start,
                                                        std::size_t end, double max_rmse,
                                                        Dgesvd* dgesvd) {
    if (end < start) {
        return Error{ErrorKind::kInvalidValue, "slice index starts at " + std::to_string(start) +
                                                   " but ends at " + std::to_string(end)};
    }
    if (end > path.size()) {
        return Error{ErrorKind::kOutOfRange, "range end index " + std::to_string(end) +
                                                 " out of range for slice of length " +
                                                 std::to_string(path.size())};
    }
    const std::size_t length = end - start;
    if (length > CircleFitter::kMaxPoints) {
        return Error{ErrorKind::kOutOfMemory, "a circle fit takes at most " +
                                                  std::to_string(CircleFitter::kMaxPoints) +
                                                  " points, not " + std::to_string(length)};
    }
    Decomposition decomposition(path, max_rmse, dgesvd, length);
    if (auto error = decomposition.decompose(start, end)) {
        return *error;
    }
    return decomposition.take_segments();
}

Result<std::vector<double>> compute_circle_fit_curvature(const Path2D& path, double max_rmse,
                                                         Dgesvd* dgesvd) {
    const std::size_t n = path.x().size();
    if (path.y().size() != n) {
        return Error{ErrorKind::kInvalidValue, "x and y differ in length: " + std::to_string(n) +
                                                   " and " + std::to_string(path.y().size())};
    }
    Result<std::vector<CircleSegment>> segments =
        find_circle_segments(path, 0, n, max_rmse, dgesvd);
    if (!segments.ok()) {
        return segments.error();
    }
    std::vector<double> profile;
    reserve_for_pass(profile, n);
    for (const CircleSegment& segment : segments.value()) {
        profile.insert(profile.end(), segment.end - segment.start, segment.curvature);
    }
    return profile;
}

}  // namespace wayform
