// The path record: an ordered planar polyline with per-point quantities derived on first use
// and any number of caller-attached value series.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "util/interrupt.hpp"
#include "util/point.hpp"
#include "util/result.hpp"

namespace wayform {

// An axis-aligned box, low corner and high corner; empty when low lies above high.
struct SegmentBox {
    Point low;
    Point high;
};

// Names one associated value series of a path: its position in order of addition.
using Handle = std::uint64_t;

// A list computed from the record on first request (or given up front) and kept for the record's
// life. The record's points never change, so the cache is never invalidated.
//
// Filled through const access, possibly by several threads at once: the first to ask computes
// under the cache's lock while the others wait for it, so no two threads ever write it. A
// computation that throws (an interrupt, memory) leaves the cache empty: it is complete or absent,
// never half-filled, and the next request computes it again.
template <typename T>
class Cached {
public:
    Cached() = default;
    // Copies and moves carry the list only once it is complete; the lock is never carried.
    Cached(const Cached& other) { copy_from(other); }
    Cached(Cached&& other) noexcept { take_from(other); }
    Cached& operator=(const Cached& other) {
        if (this != &other) {
            copy_from(other);
        }
        return *this;
    }
    Cached& operator=(Cached&& other) noexcept {
        take_from(other);
        return *this;
    }
    ~Cached() = default;

    // Only while no other thread can reach the record (it is being built).
    void set(std::vector<T> value) {
        value_.emplace(std::move(value));
        ready_.store(true, std::memory_order_release);
    }
    template <typename Compute>
    const std::vector<T>& get(Compute&& compute) const {
        if (!ready_.load(std::memory_order_acquire)) {
            fill(compute);
        }
        return *value_;
    }
    const std::vector<T>* peek() const {
        return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr;
    }
    // Writes the list to `out`, which has room for all of it: a copy once it is filled, else
    // compute(out) fills it and writes the same entries to `out` in the same pass, so that a
    // first read pays no second pass over the list.
    template <typename Compute>
    void copy_to(T* out, Compute&& compute) const {
        if (!ready_.load(std::memory_order_acquire)) {
            bool computed_here = false;
            auto compute_into_out = [&] {
                computed_here = true;
                return compute(out);
            };
            fill(compute_into_out);
            if (computed_here) {
                return;
            }
        }
        std::copy(value_->begin(), value_->end(), out);
    }

private:
    template <typename Compute>
    void fill(Compute& compute) const {
        std::unique_lock lock(filling_, std::try_to_lock);
        if (!lock.owns_lock()) {
            poll_before_waiting();  // another thread is computing it: wait, stoppably
            lock.lock();
        }
        if (!ready_.load(std::memory_order_relaxed)) {
            value_.emplace(compute());
            ready_.store(true, std::memory_order_release);
        }
    }
    void copy_from(const Cached& other) {
        value_.reset();
        ready_.store(false, std::memory_order_relaxed);
        if (const std::vector<T>* value = other.peek()) {
            set(*value);
        }
    }
    void take_from(Cached& other) noexcept {
        value_.reset();
        ready_.store(false, std::memory_order_relaxed);
        if (other.peek() != nullptr) {
            set(std::move(*other.value_));
            other.value_.reset();
            other.ready_.store(false, std::memory_order_relaxed);
        }
    }

    mutable std::mutex filling_;
    mutable std::optional<std::vector<T>> value_;
    // Set, with release order, only once value_ holds the complete list.
    mutable std::atomic<bool> ready_{false};
};

// The record. Copies are deep: filled caches stay filled and every series is copied.
//
// Derived quantities are computed without any guard against degenerate input: repeated
// points, empty or one-point paths and non-finite coordinates give whatever NaN or infinite
// values the formulas produce. Each is computed in one linear pass, at most once per record.
class Path2D {
public:
    // Takes the points; `x` and `y` are their coordinates, copied out on first request. O(1).
    static Path2D from_points(std::vector<Point> points);
    // Pairs x[i], y[i] for i < min(len x, len y) into points; keeps both lists unchanged, so the
    // longer of them may hold more entries than there are points. O(min(len x, len y)).
    static Path2D from_coordinates(std::vector<double> x, std::vector<double> y);
    // from_points, then the given series become the associated values under handles 0, 1, ...
    // in order. Operations that derive a path use it to carry the receiver's series across;
    // every series must hold one value per point. O(1): every list is moved in.
    static Path2D from_points(std::vector<Point> points,
                              std::vector<std::vector<double>> associated_values);
    // A record of exactly these lists with every cache empty. `x` and `y` may be longer than
    // `points` (as after from_coordinates); every series must hold one value per point. O(1).
    static Path2D from_lists(std::vector<Point> points, std::vector<double> x,
                             std::vector<double> y,
                             std::vector<std::vector<double>> associated_values);

    const std::vector<Point>& points() const { return points_; }
    const std::vector<double>& x() const;
    const std::vector<double>& y() const;
    std::size_t size() const { return points_.size(); }

    // Cumulative arc length at each point, the first 0.
    const std::vector<double>& path_length_per_point() const;
    // Heading in radians at each point, from the previous to the next point inside the path.
    const std::vector<double>& orientation() const;
    // Unit tangent from the coordinate differences; (NaN, NaN) where both differences are 0.
    const std::vector<Point>& unit_tangent_vector() const;
    // Signed curvature, positive where the path turns counter-clockwise.
    const std::vector<double>& curvature() const;
    // The same three lists written to `out`, which holds exactly as many entries (unit tangents:
    // unit_tangent_count()); on the first request each is computed into its cache and `out` in
    // one pass. O(n).
    void copy_path_length_per_point(std::span<double> out) const;
    void copy_unit_tangent_vector(std::span<Point> out) const;
    void copy_curvature(std::span<double> out) const;
    // The number of unit tangents, min(len x, len y), known before they are computed. O(1).
    std::size_t unit_tangent_count() const;
    // Total arc length, 0 for an empty path. O(1) once path_length_per_point is cached.
    double length() const;
    // The bounding-box hierarchy over the segments that locating a point searches (see
    // segment_index.hpp); built on first request, for paths of at least two points. O(n) once.
    const std::vector<SegmentBox>& segment_index() const;

    // Appends a series with one value per point and returns its handle; a series of any other
    // length is refused and the record stays as it was. O(1) amortised: the series is moved in.
    Result<Handle> add_associated_values(std::vector<double> values);
    // The series named by `handle`, or nothing when there is no such series. O(1), no copy.
    std::optional<std::span<const double>> associated_values(Handle handle) const;
    const std::vector<std::vector<double>>& all_associated_values() const {
        return associated_values_;
    }

private:
    friend std::string debug_text(const Path2D& path);

    // Calls compute(x, y) with the coordinate lists; while neither list has been copied out of
    // the points, with views that read the same values from the points in place.
    template <typename Compute>
    auto with_coordinates(Compute&& compute) const;
    // The unit tangents and the curvature, also written to `copy` unless it is null.
    std::vector<Point> compute_unit_tangents(Point* copy) const;
    std::vector<double> compute_curvature_list(double* copy) const;

    std::vector<Point> points_;
    // Given by from_coordinates and from_lists; otherwise the points' coordinates, filled on
    // first request, since most derived paths are never asked for them.
    Cached<double> x_;
    Cached<double> y_;
    Cached<double> path_length_per_point_;
    Cached<double> orientation_;
    Cached<Point> unit_tangent_vector_;
    Cached<double> curvature_;
    // Not a quantity of the path but a search aid, so the debug text leaves it out.
    Cached<SegmentBox> segment_index_;
    std::vector<std::vector<double>> associated_values_;
};

// Every field in declaration order, caches shown as computed or not; floats in their shortest
// round-trip form. O(total entries); fills the x and y caches.
std::string debug_text(const Path2D& path);

}  // namespace wayform
