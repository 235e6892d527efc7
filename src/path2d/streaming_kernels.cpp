#include "path2d/streaming_kernels.hpp"

namespace wayform {

// One table per target this build compiles (see CMakeLists.txt).
extern const StreamingKernels streaming_kernels_baseline;
#if defined(WAYFORM_HAVE_AVX2_KERNELS)
extern const StreamingKernels streaming_kernels_avx2;
#endif
#if defined(WAYFORM_HAVE_AVX512_KERNELS)
extern const StreamingKernels streaming_kernels_avx512;
#endif

namespace {

// Chosen once, on import, before any computation reads it.
const StreamingKernels* selected_kernels = &streaming_kernels_baseline;

const StreamingKernels& kernels_of(SimdTarget target) {
    switch (target) {
#if defined(WAYFORM_HAVE_AVX512_KERNELS)
        case SimdTarget::kAvx512:
            return streaming_kernels_avx512;
#endif
#if defined(WAYFORM_HAVE_AVX2_KERNELS)
        case SimdTarget::kAvx2:
            return streaming_kernels_avx2;
#endif
        default:
            return streaming_kernels_baseline;
    }
}

}  // namespace

const char* simd_target_name(SimdTarget target) {
    switch (target) {
        case SimdTarget::kAvx512:
            return "avx512";
        case SimdTarget::kAvx2:
            return "avx2";
        case SimdTarget::kBaseline:
            break;
    }
    return "baseline";
}

const StreamingKernels& streaming_kernels() { return *selected_kernels; }

SimdTarget best_simd_target() {
    // The features each build enables (see CMakeLists.txt); the processor check also asks
    // whether the operating system saves the wider registers.
#if defined(WAYFORM_HAVE_AVX512_KERNELS)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")) {
        return SimdTarget::kAvx512;
    }
#endif
#if defined(WAYFORM_HAVE_AVX2_KERNELS)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        return SimdTarget::kAvx2;
    }
#endif
    return SimdTarget::kBaseline;
}

SimdTarget select_simd_target(SimdTarget highest) {
    const SimdTarget best = best_simd_target();
    const SimdTarget chosen = best < highest ? best : highest;
    selected_kernels = &kernels_of(chosen);
    return selected_kernels->target;
}

}  // namespace wayform
