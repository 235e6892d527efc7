// Reports how the elastic-band solver reached its answer, for bench_elastic_band.py, which
// compiles this file together with the core sources (the Python method returns only the path).
//
// Input on stdin, native binary: uint64 point count N, double max_deviation, int64 method
// (0 square, 1 orthogonal), then N (x, y) pairs of doubles. Output on stdout, one line:
// "<solved 0/1> <interior-point iterations> <polish stage> <exact polishing solves>".
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "path2d/path_smoothing.hpp"

int main() {
    std::uint64_t n = 0;
    double max_deviation = 0.0;
    std::int64_t method = 0;
    if (std::fread(&n, sizeof n, 1, stdin) != 1 ||
        std::fread(&max_deviation, sizeof max_deviation, 1, stdin) != 1 ||
        std::fread(&method, sizeof method, 1, stdin) != 1) {
        return 2;
    }
    std::vector<wayform::Point> points(n);
    if (std::fread(points.data(), sizeof(wayform::Point), n, stdin) != n) {
        return 2;
    }
    const auto outcome =
        wayform::solve_elastic_band(wayform::Path2D::from_points(std::move(points)), max_deviation,
                                    static_cast<wayform::ElasticBandMethod>(method));
    std::printf("%d %zu %d %zu\n", outcome.path.has_value() ? 1 : 0, outcome.iterations,
                static_cast<int>(outcome.polish), outcome.polish_solves);
    return 0;
}
