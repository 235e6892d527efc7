#include "util/circle_fit.hpp"

#include <cmath>
#include <limits>

#include "util/collinear.hpp"
#include "util/memory.hpp"

namespace wayform {
namespace {

constexpr int kColumns = 3;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double mean(std::span<const double> values) {
    double sum = 0.0;
    for (const double value : values) {
        sum += value;
    }
    return sum / static_cast<double>(values.size());
}

// Root mean square of each point's distance from `center` minus `radius`, summed in index
// order over the input coordinates, divided by n.
double radial_rmse(std::span<const double> x, std::span<const double> y, Point center,
                   double radius) {
    double sum = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double dx = x[i] - center.x;
        const double dy = y[i] - center.y;
        const double d = std::sqrt(dx * dx + dy * dy) - radius;
        sum += d * d;
    }
    return std::sqrt(sum / static_cast<double>(x.size()));
}

}  // namespace

CircleFitter::CircleFitter(Dgesvd* dgesvd, std::size_t max_points)
    : dgesvd_(dgesvd),
      max_points_(max_points),
      matrix_(std::make_unique_for_overwrite<double[]>(kColumns * max_points)) {
    prepare_for_pass(matrix_.get(), kColumns * max_points * sizeof(double));
}

// Asked once, for the longest run: with three columns, dgesvd's optimal workspace is the same for
// every run of three or more rows (block sizes only) and smaller below, so it serves them all.
bool CircleFitter::query_workspace() {
    char jobu = 'N';
    char jobvt = 'A';
    int rows = static_cast<int>(max_points_);
    int columns = kColumns;
    int ldu = 1;
    int ldvt = kColumns;
    int lwork = -1;
    int info = 0;
    double singular_values[kColumns];
    double u = 0.0;
    double vt[kColumns * kColumns];
    double optimal = 0.0;
    dgesvd_(&jobu, &jobvt, &rows, &columns, matrix_.get(), &rows, singular_values, &u, &ldu, vt,
            &ldvt, &optimal, &lwork, &info);
    if (info != 0 || !(optimal >= 1.0)) {
        return false;
    }
    workspace_.resize(static_cast<std::size_t>(optimal));
    return true;
}

std::optional<std::array<double, 3>> CircleFitter::smallest_right_singular_vector(int rows) {
    if (workspace_.empty() && !query_workspace()) {
        return std::nullopt;
    }
    char jobu = 'N';
    char jobvt = 'A';
    int columns = kColumns;
    int lda = rows;
    int ldu = 1;
    int ldvt = kColumns;
    int lwork = static_cast<int>(workspace_.size());
    int info = 0;
    double singular_values[kColumns];
    double u = 0.0;
    double vt[kColumns * kColumns];
    dgesvd_(&jobu, &jobvt, &rows, &columns, matrix_.get(), &lda, singular_values, &u, &ldu, vt,
            &ldvt, workspace_.data(), &lwork, &info);
    if (info != 0) {
        return std::nullopt;
    }
    // V^T is column-major with leading dimension 3: its third row is vt[2], vt[5], vt[8]. The
    // singular values come in descending order, so this row belongs to the smallest.
    return std::array<double, 3>{vt[2], vt[5], vt[8]};
}

std::optional<CircleFit> CircleFitter::fit(std::span<const double> x, std::span<const double> y) {
    if (x.size() <= max_points_ && exactly_collinear(x, y)) {
        constexpr double kInfinity = std::numeric_limits<double>::infinity();
        return CircleFit{Point{kNaN, kNaN}, kInfinity, 0.0};
    }
    return taubin_circle_fit(x, y);
}

std::optional<CircleFit> CircleFitter::taubin_circle_fit(std::span<const double> x,
                                                         std::span<const double> y) {
    const std::size_t n = x.size();
    if (n == 0 || n > max_points_) {
        return std::nullopt;
    }
    const double x_mean = mean(x);
    const double y_mean = mean(y);

    // Columns: z normalised (first filled with z itself), centred x, centred y.
    double* w = matrix_.get();
    double* u = w + n;
    double* v = u + n;
    double z_sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        u[i] = x[i] - x_mean;
        v[i] = y[i] - y_mean;
        w[i] = u[i] * u[i] + v[i] * v[i];
        z_sum += w[i];
    }
    const double z_mean = z_sum / static_cast<double>(n);
    const double s = 2.0 * std::sqrt(z_mean);
    // Every w is finite only when every u, v and z is too (NaN and infinities propagate into
    // z, and s = 0 when all points coincide makes every w NaN).
    bool finite = true;
    for (std::size_t i = 0; i < n; ++i) {
        w[i] = (w[i] - z_mean) / s;
        finite &= std::isfinite(w[i]);
    }

    // The SVD of a matrix with NaN or infinite entries is undefined, and LAPACK may not even
    // return from it: such a fit takes NaN as its singular vector, so every result is NaN.
    const auto a = finite ? smallest_right_singular_vector(static_cast<int>(n))
                          : std::array<double, 3>{kNaN, kNaN, kNaN};
    if (!a) {
        return std::nullopt;
    }
    // A (u^2 + v^2) + B u + C v + D = 0 in centred coordinates; every operation below keeps
    // the documented order, so the bits do not depend on the compiler.
    const double coefficient_a = (*a)[0] / s;
    const double coefficient_b = (*a)[1];
    const double coefficient_c = (*a)[2];
    const double coefficient_d = (-z_mean) * coefficient_a;
    const Point center{x_mean + (-0.5 * coefficient_b) / coefficient_a,
                       y_mean + (-0.5 * coefficient_c) / coefficient_a};
    const double t = (-4.0 * coefficient_a) * coefficient_d;
    const double q = coefficient_c * coefficient_c + coefficient_b * coefficient_b;
    const double radius = std::sqrt(t + q) * 0.5 / std::abs(coefficient_a);
    return CircleFit{center, radius, radial_rmse(x, y, center, radius)};
}

}  // namespace wayform
