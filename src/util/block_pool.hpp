// A few large freed blocks kept, pages and all, for the next allocations of about their size.
//
// A path computation allocates its large lists fresh and frees them when the path dies, and a
// loop over paths does that again and again. Handing such blocks back to the C allocator lets
// it return their pages to the system (it trims the heap once enough free memory sits at its
// top), and then every fresh page faults again on first touch: on a virtual machine that costs
// several times the pass that fills the list. The pool keeps up to kPoolBlocks blocks of
// kPoolSmallestBlock bytes or more, kPoolBytes in all, and hands each out again for a request
// of between half its size and its size. Large requests are rounded up a little (at most 0.4 %),
// so that lists of about the same length take blocks of one size.
//
// The pool holds enough for the lists of one elastic band on 10^6 points (64 MiB, before, held
// a quarter to a half of them, and the next call faulted the rest in again: 0.02 to 0.035 s of
// a call of 0.25 s). Blocks of a huge page or more are kept as lazily freed memory (MADV_FREE):
// the system takes their pages whenever it needs memory, without writing them anywhere, and
// until then the list that takes the block next finds them mapped.
#pragma once

#include <cstddef>

namespace wayform {

inline constexpr std::size_t kPoolSmallestBlock = std::size_t{128} << 10;
inline constexpr std::size_t kPoolBytes = std::size_t{256} << 20;
inline constexpr std::size_t kPoolBlocks = 24;
inline constexpr std::size_t kPoolLazyBlock = std::size_t{2} << 20;

// A block of at least `bytes` bytes, from the C allocator or a kept block; nullptr when memory
// is exhausted. O(kPoolBlocks).
void* acquire_block(std::size_t bytes) noexcept;

// Whether the `bytes` bytes from `begin` lie in the block that the pool handed out last, while
// that block is in use. Its pages were mapped by its earlier use and stay mapped while it is
// kept (but for those the system took back, which fault in again as fresh ones do), so a pass
// that fills it need not ask the system which of them are. O(1).
bool in_recycled_block(const void* begin, std::size_t bytes) noexcept;

// Keeps `block` (any block from malloc, or nullptr) or frees it; when the pool is full, the
// blocks kept longest are freed first. O(kPoolBlocks).
void release_block(void* block) noexcept;

}  // namespace wayform
