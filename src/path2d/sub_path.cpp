#include "path2d/sub_path.hpp"

#include <span>
#include <utility>
#include <vector>

#include "path2d/projection.hpp"
#include "util/memory.hpp"

namespace wayform {
namespace {

// Where a given point projects, or the path's own end point when none is given. The end point
// is taken as it is rather than projected: on a closed path it would snap to the first point,
// and with a negative or NaN epsilon it would not snap at all.
std::optional<PathProjection> locate(const Path2D& path, std::optional<Point> point,
                                     std::size_t own_index, double epsilon) {
    if (!point) {
        return PathProjection{own_index, path.points()[own_index], 0.0, 0.0};
    }
    return nearest_projection(path, *point, epsilon);
}

bool starts_after(const PathProjection& start, const PathProjection& end) {
    return start.index > end.index || (start.index == end.index && start.fraction > end.fraction);
}

// The value of a series at a point inserted on segment i at fraction u; at the last path point
// (where u is 0 and there is no segment) the point's own value.
double value_at(std::span<const double> series, const PathProjection& at) {
    const std::size_t i = at.index;
    if (i + 1 >= series.size()) {
        return series[i];
    }
    return (series[i + 1] - series[i]) * at.fraction + series[i];
}

// The result's lists, filled in path order.
class Cut {
public:
    Cut(const Path2D& path, std::size_t capacity) : path_(path) {
        reserve_for_pass(points_, capacity);
        series_.resize(path.all_associated_values().size());
        for (std::vector<double>& values : series_) {
            reserve_for_pass(values, capacity);
        }
    }

    bool empty() const { return points_.empty(); }
    const Point& last() const { return points_.back(); }

    void insert(const PathProjection& at) {
        points_.push_back(at.point);
        for (std::size_t h = 0; h < series_.size(); ++h) {
            series_[h].push_back(value_at(path_.all_associated_values()[h], at));
        }
    }

    // Copies the path points first .. last - 1 and their series entries unchanged.
    void keep(std::size_t first, std::size_t last) {
        const std::vector<Point>& p = path_.points();
        points_.insert(points_.end(), p.begin() + first, p.begin() + last);
        for (std::size_t h = 0; h < series_.size(); ++h) {
            const std::vector<double>& values = path_.all_associated_values()[h];
            series_[h].insert(series_[h].end(), values.begin() + first, values.begin() + last);
        }
    }

    Path2D finish() && { return Path2D::from_points(std::move(points_), std::move(series_)); }

private:
    const Path2D& path_;
    std::vector<Point> points_;
    std::vector<std::vector<double>> series_;
};

}  // namespace

std::optional<Path2D> sub_path(const Path2D& path, std::optional<Point> start,
                               std::optional<Point> end, double epsilon) {
    const std::size_t n = path.size();
    if (n == 0) {
        return std::nullopt;
    }
    const std::optional<PathProjection> from = locate(path, start, 0, epsilon);
    if (!from) {
        return std::nullopt;
    }
    const std::optional<PathProjection> to = locate(path, end, n - 1, epsilon);
    if (!to || starts_after(*from, *to)) {
        return std::nullopt;
    }
    const std::vector<Point>& p = path.points();
    // The kept path points lie strictly after the start's segment start, up to the end's.
    const std::size_t first_kept = from->index + 1;
    const std::size_t kept = to->index + 1 - first_kept;
    Cut cut(path, kept + 2);
    // The start is left out when the next path point, which follows anyway, nearly repeats it.
    if (first_kept < n && !within_epsilon(from->point, p[first_kept], epsilon)) {
        cut.insert(*from);
    }
    cut.keep(first_kept, to->index + 1);
    if (cut.empty() || !within_epsilon(to->point, cut.last(), epsilon)) {
        cut.insert(*to);
    }
    return std::move(cut).finish();
}

}  // namespace wayform
