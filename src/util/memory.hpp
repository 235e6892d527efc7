// Allocation of the large lists that one linear pass fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace wayform {

// The whole pages within the `bytes` bytes from `data`, [first, last) as addresses; empty
// (last <= first) when there is none. O(1).
struct PageRange {
    std::uintptr_t first = 0;
    std::uintptr_t last = 0;
};
PageRange whole_pages(const void* data, std::size_t bytes);

// Readies fresh memory that a linear pass is about to fill: asks for transparent huge pages
// when the range is large (as NumPy does for its arrays) and maps its pages in one call.
// Otherwise every 4 KiB page faults on first touch, which costs more than the pass itself.
// Hints only: no effect where the system does not support them. At most two system calls;
// mapping the pages is O(bytes), paid here instead of at the first touch of each page.
void prepare_for_pass(void* data, std::size_t bytes);

// Whether `count` elements of `bytes_each` bytes could be held at once: false when their size
// overflows or exceeds the machine's physical memory. Lets an operation whose output size comes
// from an argument refuse an impossible size up front, where an overcommitting allocator would
// only defer the failure to the first touch of the pages. O(1).
bool fits_in_memory(std::uint64_t count, std::size_t bytes_each);

// Copies `bytes` bytes from `from` to `to` (not overlapping) with stores that bypass the caches.
// For a large output that is written once and read much later: an ordinary store first reads
// each line from memory only to overwrite it. Plain memcpy where the processor lacks them.
// O(bytes).
void copy_streaming(void* to, const void* from, std::size_t bytes);

// Reserves room for n elements, before anything touches the memory, so that the pass can append
// them without a reallocation and without zero-filling first. Room that the list has already is
// left as it is: room reserved here was readied then, and asking again would only cost the
// system calls (a pass that appends to a list reserved for several passes asks each time).
template <typename T, typename Allocator>
void reserve_for_pass(std::vector<T, Allocator>& list, std::size_t n) {
    if (list.capacity() - list.size() >= n) {
        return;
    }
    list.reserve(list.size() + n);
    prepare_for_pass(list.data() + list.size(), n * sizeof(T));
}

// A zeroed list of n values. Its pages are mapped in one call: otherwise each 4 KiB page
// faults on first touch, which costs more than the passes over it. O(n).
template <typename T, typename Allocator = std::allocator<T>>
std::vector<T, Allocator> fresh_list(std::size_t n) {
    std::vector<T, Allocator> list;
    reserve_for_pass(list, n);
    list.resize(n);
    return list;
}

}  // namespace wayform
