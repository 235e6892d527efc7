// Lane helpers of the box QP solver. The interior-point method runs on one problem (V = double)
// or on two problems with one matrix side by side, one per lane of a SIMD register (V = Pair):
// both share every load of the matrix and every instruction. The helpers below read the same
// for both.
#pragma once

#include <cmath>
#include <cstddef>

namespace wayform::box_qp {

using Pair = double __attribute__((vector_size(16)));

template <typename V>
constexpr std::size_t kLanes = sizeof(V) / sizeof(double);

inline double lane(double v, std::size_t) { return v; }
inline double lane(Pair v, std::size_t k) { return v[k]; }
inline void set_lane(double& v, std::size_t, double x) { v = x; }
inline void set_lane(Pair& v, std::size_t k, double x) { v[k] = x; }

template <typename V>
V splat(double x) {
    return V{} + x;
}
// Lane-wise maximum; a NaN in `b` is kept, a NaN in `a` is dropped.
template <typename V>
V vmax(V a, V b) {
    return a > b ? a : b;
}
template <typename V>
V vmin(V a, V b) {
    return a < b ? a : b;
}
template <typename V>
V vabs(V a) {
    return a < V{} ? -a : a;
}
// Lane-wise square root, one instruction where SSE2 has it.
inline Pair vsqrt(Pair v) {
#if defined(__SSE2__)
    return __builtin_ia32_sqrtpd(v);
#else
    return Pair{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}
// The two lanes exchanged.
inline Pair swap_lanes(Pair v) { return __builtin_shufflevector(v, v, 1, 0); }

}  // namespace wayform::box_qp
