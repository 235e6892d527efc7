// The inner loops of the one-pass path computations, compiled once per instruction set and
// chosen once per process.
//
// Each kernel reads plain arrays and writes a plain array (a block of the result, see
// append_in_blocks), so that the loops vectorise and the same source can be built for several
// targets: the x86-64 baseline, AVX2 and AVX-512 where the compiler supports them. Every build
// keeps the floating-point operations and their order exactly (no contraction into fused
// multiply-add, no reassociation), so every target gives the same bits; only speed differs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/point.hpp"

namespace wayform {

// The instruction sets the kernels are built for, in increasing order.
enum class SimdTarget { kBaseline, kAvx2, kAvx512 };

// The name of a target: "baseline", "avx2" or "avx512".
const char* simd_target_name(SimdTarget target);

// The thresholds of the exact turn screen of the point-order check (see TurnScreen there):
// cos and sin of the angles just below and just above the threshold.
struct TurnScreenBounds {
    double cos_below;
    double sin_below;
    double cos_above;
    double sin_above;
};

// The verdicts of the turn screen, one byte per inner point; 0 is the common one, so that a
// block of them is skipped a word at a time.
enum TurnVerdict : std::uint8_t { kTurnBelow = 0, kTurnAtOrAbove = 1, kTurnUndecided = 2 };

// Every kernel is one pass over what it reads and writes (O(count), locate_positions also
// O(keys passed)), with no allocation.
struct StreamingKernels {
    SimdTarget target;

    // out[k] = the running total after adding the length of the step from p[k] to p[k + 1],
    // for k < steps, starting from `total` (p holds steps + 1 points); returns the last total.
    // Each length is the plain root of the sum of squares, added in order.
    double (*accumulate_step_lengths)(const Point* p, std::size_t steps, double total, double* out);

    // The unit tangent at each point i in [begin, end) from the halved central differences of
    // its neighbours, written to out[i - begin]; needs 1 <= begin and end + 1 <= point count.
    void (*inner_unit_tangents)(const Point* p, std::size_t begin, std::size_t end, Point* out);
    // The same from separate coordinate lists.
    void (*inner_unit_tangents_of_lists)(const double* x, const double* y, std::size_t begin,
                                         std::size_t end, Point* out);

    // The signed curvature at each point i in [begin, end) where both the first and the second
    // differences are central, written to out[i - begin]; needs 2 <= begin and end + 2 <= the
    // length of every coordinate list.
    void (*inner_curvature)(const Point* p, std::size_t begin, std::size_t end, double* out);
    void (*inner_curvature_of_lists)(const double* x, const double* y, std::size_t begin,
                                     std::size_t end, double* out);

    // The Chaikin points of `segments` segments of p: out[2j] a quarter and out[2j + 1] three
    // quarters of the way from p[j] to p[j + 1].
    void (*cut_corners)(const Point* p, std::size_t segments, Point* out);

    // The screen's verdict on the turn at each inner point i in [begin, end), written to
    // verdicts[i - begin]; needs 1 <= begin and end + 1 <= point count.
    void (*screen_turns)(const Point* p, std::size_t begin, std::size_t end,
                         const TurnScreenBounds& bounds, std::uint8_t* verdicts);

    // Resampling between interior keys. For ascending positions t[j], j < count, with
    // keys[key] <= t[0] and every t[j] < keys[last], locates each among the ascending `keys`:
    // interval[j] is the last key index b at or before t[j], and u[j] = (t[j] - keys[b]) /
    // (keys[b + 1] - keys[b]). Returns the last interval, where the next block starts.
    std::size_t (*locate_positions)(const double* keys, std::size_t key, std::size_t last,
                                    const double* t, std::size_t count, std::size_t* interval,
                                    double* u);
    // The linear values (1 - u) w[b] + u w[b + 1] of the points' coordinates or of one list.
    void (*linear_points)(const Point* p, const std::size_t* interval, const double* u,
                          std::size_t count, Point* out);
    void (*linear_values)(const double* w, const std::size_t* interval, const double* u,
                          std::size_t count, double* out);
    // The Catmull-Rom values, by the operations and in the order of the spline's CubicWeights;
    // needs keys and values at b - 1 and b + 2.
    void (*cubic_points)(const Point* p, const double* keys, const std::size_t* interval,
                         const double* u, std::size_t count, Point* out);
    void (*cubic_values)(const double* w, const double* keys, const std::size_t* interval,
                         const double* u, std::size_t count, double* out);
};

// The kernels in use: those of the baseline until select_simd_target is called.
const StreamingKernels& streaming_kernels();

// The best target that both this build and this processor support. O(1): one query of the
// processor's features.
SimdTarget best_simd_target();

// Uses the kernels of the best target not above `highest`; returns the target chosen. Meant to
// be called once, before any computation (the module does it on import).
SimdTarget select_simd_target(SimdTarget highest);

}  // namespace wayform
