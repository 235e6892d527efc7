// Taubin's algebraic circle fit, solved through a singular value decomposition: G. Taubin,
// "Estimation of planar curves, surfaces, and nonplanar space curves defined by implicit
// equations with applications to edge and range image segmentation", IEEE Transactions on
// Pattern Analysis and Machine Intelligence 13(11), 1115-1138, 1991.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "util/lapack.hpp"
#include "util/point.hpp"

namespace wayform {

// One fitted circle and how well it fits its points.
struct CircleFit {
    Point center;
    double radius;  // never negative; infinite for a line, NaN for coincident points
    double rmse;    // root mean square of each point's distance from the center minus the radius
};

// Fits circles to many runs of points, as a decomposition of a path does. The n x 3 matrix is
// allocated once for the longest run and the LAPACK workspace is queried once, on the first fit,
// so a fit allocates nothing.
class CircleFitter {
public:
    // LAPACK counts rows in a 32-bit int.
    static constexpr std::size_t kMaxPoints = INT_MAX;

    // A fitter for runs of at most `max_points` (<= kMaxPoints) points. O(max_points) memory.
    CircleFitter(Dgesvd* dgesvd, std::size_t max_points);

    // The line through points (x[i], y[i]) that lie exactly on one, as a circle of infinite
    // radius (NaN center) whose rmse is their distance from it, zero; otherwise Taubin's circle.
    // A straight run thereby fits within any bound, where the circle's radius would be infinite
    // and its rmse NaN.
    std::optional<CircleFit> fit(std::span<const double> x, std::span<const double> y);

    // The circle fitted to the points (x[i], y[i]); x and y have the same length. Nothing when
    // there are no points, more than max_points, or dgesvd reports failure. Points that make the
    // matrix NaN or infinite (all coincident, non-finite or overflowing) give a fit that is NaN
    // throughout, without a call of dgesvd. O(n): three passes and the SVD of an n x 3 matrix.
    std::optional<CircleFit> taubin_circle_fit(std::span<const double> x,
                                               std::span<const double> y);

private:
    bool query_workspace();
    // The third row of V^T of the n x 3 matrix in matrix_ (destroyed), or nothing on failure.
    std::optional<std::array<double, 3>> smallest_right_singular_vector(int rows);

    Dgesvd* dgesvd_;
    std::size_t max_points_;
    std::unique_ptr<double[]> matrix_;  // column-major, leading dimension = rows of the fit
    std::vector<double> workspace_;     // empty until the query succeeded
};

}  // namespace wayform
