// Lane helpers of the box QP solver. The interior-point method runs on one problem (V = double)
// or on two or four problems with one matrix side by side, one per lane of a SIMD register
// (V = Pair, Quad): all share every load of the matrix and every instruction. The helpers below
// read the same for each.
#pragma once

#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace wayform::box_qp {

using Pair = double __attribute__((vector_size(16)));
// Four problems side by side (two windows of x and y, see box_qp.cpp), in 256-bit registers
// where the code is built for them.
using Quad = double __attribute__((vector_size(32)));

template <typename V>
constexpr std::size_t kLanes = sizeof(V) / sizeof(double);

inline double lane(double v, std::size_t) { return v; }
inline double lane(Pair v, std::size_t k) { return v[k]; }
inline void set_lane(double& v, std::size_t, double x) { v = x; }
inline void set_lane(Pair& v, std::size_t k, double x) { v[k] = x; }
inline double lane(Quad v, std::size_t k) { return v[k]; }
inline void set_lane(Quad& v, std::size_t k, double x) { v[k] = x; }

// Lists that hold Quads are aligned to 32 bytes: code built for 256-bit registers loads and
// stores them as aligned, where the baseline build's allocator aligns them to 16 bytes only.
template <typename T>
struct WideAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlignment{32};

    WideAllocator() = default;
    template <typename U>
    explicit WideAllocator(const WideAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        return static_cast<T*>(::operator new(n * sizeof(T), kAlignment));
    }
    void deallocate(T* list, std::size_t) noexcept { ::operator delete(list, kAlignment); }
    friend bool operator==(const WideAllocator&, const WideAllocator&) { return true; }
};

// The allocator of a list of T that holds values of lane type V, and such a list (plain for
// double and Pair).
template <typename V, typename T = V>
using LaneAllocator =
    std::conditional_t<std::is_same_v<V, Quad>, WideAllocator<T>, std::allocator<T>>;
template <typename V, typename T = V>
using LaneList = std::vector<T, LaneAllocator<V, T>>;

// Allocator A, except that a list grows by values left uninitialised: for records that a pass
// fills field by field as it appends them, where value-initialising each first would write
// their memory twice (the interior-point method's records, several hundred bytes per column).
template <typename A>
struct UninitialisedAllocator : A {
    template <typename U>
    struct rebind {
        using other =
            UninitialisedAllocator<typename std::allocator_traits<A>::template rebind_alloc<U>>;
    };

    UninitialisedAllocator() = default;
    template <typename B>
    explicit UninitialisedAllocator(const UninitialisedAllocator<B>& other) noexcept
        : A(static_cast<const B&>(other)) {}

    template <typename U>
    void construct(U* value) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(value)) U;
    }
    template <typename U, typename... Arguments>
    void construct(U* value, Arguments&&... arguments) {
        std::allocator_traits<A>::construct(static_cast<A&>(*this), value,
                                            std::forward<Arguments>(arguments)...);
    }
};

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
