#include "util/block_pool.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "util/memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace wayform {
namespace {

struct KeptBlock {
    void* block = nullptr;
    std::size_t bytes = 0;
    std::uint64_t released = 0;  // order of release: the smallest was kept longest
};

struct Pool {
    std::mutex lock;
    KeptBlock kept[kPoolBlocks];
    std::size_t bytes = 0;
    std::uint64_t releases = 0;
    KeptBlock recycled;  // the block handed out last, until it is released
};

constinit Pool pool;

#if defined(__unix__) || defined(__APPLE__)
// A process that forks while another of its threads holds the pool's lock would leave the child
// a lock that nobody releases, and the child's next large allocation would wait forever (Python's
// multiprocessing forks by default on Linux, often while worker threads run). The fork waits for
// the lock instead, and both sides release it afterwards, as the C allocator does with its own.
void lock_pool_for_fork() { pool.lock.lock(); }
void unlock_pool_after_fork() { pool.lock.unlock(); }

[[maybe_unused]] const bool fork_handlers_installed =
    pthread_atfork(lock_pool_for_fork, unlock_pool_after_fork, unlock_pool_after_fork) == 0;
#endif

// The bytes a block from malloc holds; 0 where the C library cannot tell, so that nothing is
// kept there.
std::size_t usable_bytes(void* block) {
#if defined(__GLIBC__)
    return malloc_usable_size(block);
#else
    (void)block;
    return 0;
#endif
}

// The smallest kept block that serves `bytes` without wasting more than half of it.
KeptBlock* best_fit(std::size_t bytes) {
    KeptBlock* best = nullptr;
    for (KeptBlock& slot : pool.kept) {
        if (slot.block != nullptr && slot.bytes >= bytes && slot.bytes / 2 <= bytes &&
            (best == nullptr || slot.bytes < best->bytes)) {
            best = &slot;
        }
    }
    return best;
}

KeptBlock* kept_longest() {
    KeptBlock* oldest = nullptr;
    for (KeptBlock& slot : pool.kept) {
        if (slot.block != nullptr && (oldest == nullptr || slot.released < oldest->released)) {
            oldest = &slot;
        }
    }
    return oldest;
}

KeptBlock* empty_slot() {
    for (KeptBlock& slot : pool.kept) {
        if (slot.block == nullptr) {
            return &slot;
        }
    }
    return nullptr;
}

// Empties `slot` and returns its block, for the caller to free outside the lock.
void* take(KeptBlock& slot) {
    void* block = slot.block;
    pool.bytes -= slot.bytes;
    slot = KeptBlock{};
    return block;
}

void* hand_out(KeptBlock& slot) {
    pool.recycled = slot;
    return take(slot);
}

// A large request rounded up to a multiple of 1/kSizeSteps of the power of two below it (at
// least a page): lists of about the same length then take blocks of the same size, so that one
// a little longer than a kept block (a result of n points beside the offsets of the n - 2
// interior ones that were freed before it) takes that block instead of fresh memory beside it.
// Costs at most 0.4 % of the block.
std::size_t rounded_request(std::size_t bytes) {
    constexpr std::size_t kSizeSteps = 256;
    constexpr std::size_t kPage = 4096;
    const std::size_t step = std::max(kPage, std::bit_floor(bytes) / kSizeSteps);
    return bytes > SIZE_MAX - step ? bytes : (bytes + step - 1) / step * step;
}

// Lets the system take the whole pages of a block of kPoolLazyBlock bytes or more whenever it
// needs memory; its contents are then unspecified, as a kept block's are. Called before the
// block is kept, while no other thread can have it.
void let_system_take(void* block, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_FREE)
    if (bytes < kPoolLazyBlock) {
        return;
    }
    const auto [first, last] = whole_pages(block, bytes);
    if (last > first) {
        madvise(reinterpret_cast<void*>(first), last - first, MADV_FREE);
    }
#else
    (void)block;
    (void)bytes;
#endif
}

}  // namespace

void* acquire_block(std::size_t bytes) noexcept {
    if (bytes >= kPoolSmallestBlock) {
        bytes = rounded_request(bytes);
        std::lock_guard guard(pool.lock);
        if (KeptBlock* fit = best_fit(bytes)) {
            return hand_out(*fit);
        }
    }
    return std::malloc(bytes == 0 ? 1 : bytes);
}

bool in_recycled_block(const void* begin, std::size_t bytes) noexcept {
    const auto first = reinterpret_cast<std::uintptr_t>(begin);
    std::lock_guard guard(pool.lock);
    const auto block = reinterpret_cast<std::uintptr_t>(pool.recycled.block);
    return block != 0 && first >= block && first - block <= pool.recycled.bytes &&
           bytes <= pool.recycled.bytes - (first - block);
}

void release_block(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    const std::size_t bytes = usable_bytes(block);
    if (bytes < kPoolSmallestBlock || bytes > kPoolBytes) {
        std::free(block);
        return;
    }
    let_system_take(block, bytes);
    void* evicted[kPoolBlocks] = {};
    std::size_t evicted_count = 0;
    {
        std::lock_guard guard(pool.lock);
        if (pool.recycled.block == block) {
            pool.recycled = KeptBlock{};
        }
        KeptBlock* slot = empty_slot();
        while (slot == nullptr || pool.bytes + bytes > kPoolBytes) {
            slot = kept_longest();
            evicted[evicted_count++] = take(*slot);
        }
        *slot = KeptBlock{block, bytes, ++pool.releases};
        pool.bytes += bytes;
    }
    for (std::size_t i = 0; i < evicted_count; ++i) {
        std::free(evicted[i]);
    }
}

}  // namespace wayform
