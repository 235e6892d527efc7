// Allocation of the large lists that one linear pass fills.
#pragma once

#include <cstddef>
#include <vector>

namespace wayform {

// Readies fresh memory that a linear pass is about to fill: asks for transparent huge pages
// when the range is large (as NumPy does for its arrays) and maps its pages in one call.
// Otherwise every 4 KiB page faults on first touch, which costs more than the pass itself.
// Hints only: no effect where the system does not support them.
void prepare_for_pass(void* data, std::size_t bytes);

// Total physical memory of the machine in bytes, or the largest size_t where the system does not
// tell. Sizes beyond it cannot be held, even where the system would promise the address space.
std::size_t physical_memory_bytes();

// Reserves room for n elements, before anything touches the memory, so that the pass can append
// them without a reallocation and without zero-filling first.
template <typename T>
void reserve_for_pass(std::vector<T>& list, std::size_t n) {
    list.reserve(list.size() + n);
    prepare_for_pass(list.data() + list.size(), n * sizeof(T));
}

}  // namespace wayform
