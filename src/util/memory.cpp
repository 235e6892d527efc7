#include "util/memory.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "util/block_pool.hpp"
#include "util/interrupt.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace wayform {
namespace {

std::uint64_t physical_memory_bytes() {
    constexpr auto kAddressable = static_cast<std::uint64_t>(PTRDIFF_MAX);
#if defined(__linux__)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0 &&
        static_cast<std::uint64_t>(pages) <= kAddressable / static_cast<std::uint64_t>(page)) {
        return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
    }
#endif
    return kAddressable;
}

#if defined(__linux__)
// Whether the page at `address` (page-aligned) is mapped in memory.
bool is_resident(std::uintptr_t address, std::uintptr_t page) {
    unsigned char state = 0;
    return mincore(reinterpret_cast<void*>(address), page, &state) == 0 && (state & 1) != 0;
}
#endif

}  // namespace

PageRange whole_pages(const void* data, std::size_t bytes) {
#if defined(__unix__) || defined(__APPLE__)
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
#else
    constexpr std::uintptr_t page = 4096;
#endif
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    return {(begin + page - 1) / page * page, (begin + bytes) / page * page};
}

bool fits_in_memory(std::uint64_t count, std::size_t bytes_each) {
    // Asked once: the query is a system call, which cost more than a short Chaikin pass.
    static const std::uint64_t limit = physical_memory_bytes();
    return bytes_each == 0 || count <= limit / bytes_each;
}

void prepare_for_pass(void* data, std::size_t bytes) {
#if defined(__linux__)
    // Below a few pages the faults cost less than the system call.
    constexpr std::size_t kPopulateBytes = std::size_t{64} << 10;
    // Below a few huge pages the hint gains nothing.
    constexpr std::size_t kHugePageBytes = std::size_t{4} << 20;
    if (bytes < kPopulateBytes) {
        return;
    }
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto [first, last] = whole_pages(data, bytes);
    if (last <= first) {
        return;
    }
    void* range = reinterpret_cast<void*>(first);
#if defined(MADV_HUGEPAGE)
    if (bytes >= kHugePageBytes) {
        madvise(range, last - first, MADV_HUGEPAGE);
    }
#endif
#if defined(MADV_POPULATE_WRITE)
    // One call per chunk maps its pages instead of one fault per page; older kernels refuse it
    // and the pages then fault in as usual. Memory that the allocator hands out again is mostly
    // mapped already, and the call would still walk every page: a block that the pool kept is
    // mapped, and when both ends of any other range are resident, the pages in between are taken
    // to be too. Asking costs microseconds per call (a tenth of copying 10^5 points), so the
    // pool is asked first. Mapping zeroes every page, about a millisecond per MiB: the chunks
    // keep a huge list stoppable.
    if (!in_recycled_block(range, last - first) &&
        (!is_resident(first, page) || !is_resident(last - page, page))) {
        constexpr std::uintptr_t kPopulateChunk = std::uintptr_t{2} << 20;
        for (std::uintptr_t chunk = first; chunk < last; chunk += kPopulateChunk) {
            const std::uintptr_t size = std::min(kPopulateChunk, last - chunk);
            madvise(reinterpret_cast<void*>(chunk), size, MADV_POPULATE_WRITE);
            poll_interrupt(size / sizeof(double));
        }
    }
#endif
#else
    (void)data;
    (void)bytes;
#endif
}

void copy_streaming(void* to, const void* from, std::size_t bytes) {
#if defined(__SSE2__)
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    // Streaming stores take whole aligned 16-byte units: the ragged ends are copied plainly.
    constexpr std::uintptr_t kUnit = 16;
    const std::size_t head = std::min(
        bytes,
        static_cast<std::size_t>((kUnit - reinterpret_cast<std::uintptr_t>(out) % kUnit) % kUnit));
    std::memcpy(out, in, head);
    std::size_t at = head;
    for (; at + kUnit <= bytes; at += kUnit) {
        const __m128i unit = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + at), unit);
    }
    std::memcpy(out + at, in + at, bytes - at);
    // Orders the streamed stores before any later store, as ordinary stores are.
    _mm_sfence();
#else
    std::memcpy(to, from, bytes);
#endif
}

}  // namespace wayform
