// The module's own operator new and delete: every list the module allocates goes through the
// block pool (util/block_pool.hpp), so that a loop that builds paths and drops them reuses
// mapped pages instead of faulting fresh ones in for each path.
//
// The version script exports nothing but the module's entry point, so these replace the
// operators for this module's code only; the rest of the process keeps its own. Every block
// still comes from malloc and goes back to free, so a block allocated on one side and freed on
// the other is no harm. Builds under AddressSanitizer keep the library operators, whose checks
// a kept block would hide; so do C libraries that cannot tell a block's size.
#include <cstddef>
#include <new>

#include "util/block_pool.hpp"

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)

void* operator new(std::size_t bytes) {
    void* block = wayform::acquire_block(bytes);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void* operator new[](std::size_t bytes) { return ::operator new(bytes); }

void operator delete(void* block) noexcept { wayform::release_block(block); }
void operator delete[](void* block) noexcept { wayform::release_block(block); }
void operator delete(void* block, std::size_t) noexcept { wayform::release_block(block); }
void operator delete[](void* block, std::size_t) noexcept { wayform::release_block(block); }

#endif
