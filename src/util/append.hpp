// Filling a list with the output of one pass at the speed of a plain array write.
//
// push_back checks the capacity and stores the end pointer for every element, which keeps the
// compiler from vectorising the loop; resize() first zero-fills memory that the pass then
// overwrites. The helpers here construct the elements in memory reserved for the pass and move
// the end pointer once per block instead.
#pragma once

#include <cstddef>
#include <iterator>
#include <type_traits>
#include <vector>

#include "util/interrupt.hpp"
#include "util/memory.hpp"

namespace wayform {

// A random-access iterator over make(0), make(1), ...: inserting [begin, end) into a vector
// reserved for it compiles to one loop that stores make(i) at slot i.
template <typename T, typename Make>
class GeneratedIterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = T;

    GeneratedIterator(const Make* make, std::size_t index) : make_(make), index_(index) {}

    T operator*() const { return (*make_)(index_); }
    T operator[](difference_type k) const { return (*make_)(index_ + static_cast<std::size_t>(k)); }
    GeneratedIterator& operator++() {
        ++index_;
        return *this;
    }
    GeneratedIterator operator++(int) { return GeneratedIterator(make_, index_++); }
    GeneratedIterator& operator--() {
        --index_;
        return *this;
    }
    GeneratedIterator operator--(int) { return GeneratedIterator(make_, index_--); }
    GeneratedIterator& operator+=(difference_type k) {
        index_ += static_cast<std::size_t>(k);
        return *this;
    }
    GeneratedIterator& operator-=(difference_type k) {
        index_ -= static_cast<std::size_t>(k);
        return *this;
    }
    friend GeneratedIterator operator+(GeneratedIterator it, difference_type k) { return it += k; }
    friend GeneratedIterator operator+(difference_type k, GeneratedIterator it) { return it += k; }
    friend GeneratedIterator operator-(GeneratedIterator it, difference_type k) { return it -= k; }
    friend difference_type operator-(const GeneratedIterator& a, const GeneratedIterator& b) {
        return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend auto operator<=>(const GeneratedIterator& a, const GeneratedIterator& b) {
        return a.index_ <=> b.index_;
    }
    friend bool operator==(const GeneratedIterator& a, const GeneratedIterator& b) {
        return a.index_ == b.index_;
    }

private:
    const Make* make_;
    std::size_t index_;
};

// Appends make(0), ..., make(n - 1) to `list`, each computed once in order; `make` must depend
// on its index only. For passes bound by memory, where one scalar loop is as fast as any. O(n).
template <typename T, typename Make>
void append_generated(std::vector<T>& list, std::size_t n, const Make& make) {
    reserve_for_pass(list, n);
    using Iterator = GeneratedIterator<T, Make>;
    list.insert(list.end(), Iterator(&make, 0), Iterator(&make, n));
}

// The room reserved past the end of `list`, where a kernel may write elements that the list
// then takes over with adopt_room. Only for elements that memory holds without construction.
template <typename T>
T* room_past_end(std::vector<T>& list) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    return list.data() + list.size();
}

// Appends the `count` elements written at room_past_end(list), within its capacity, by
// inserting them from where they already lie: a copy onto itself, which the C library's memmove
// skips for all but the smallest blocks. O(1) beside that copy.
template <typename T>
void adopt_room(std::vector<T>& list, std::size_t count) {
    const T* room = room_past_end(list);
    list.insert(list.end(), room, room + count);
}

// Elements per block of append_in_blocks, in bytes: small enough to stay in the first-level
// cache while the block is copied or adopted, large enough that the per-block work is negligible.
inline constexpr std::size_t kAppendBlockBytes = std::size_t{8} << 10;

// Lists from this size on, filled beside the caller's copy, are written with streaming stores.
inline constexpr std::size_t kStreamingBytes = std::size_t{4} << 20;

// Appends n elements to `list` that fill(begin, end, out) writes to out[0 .. end - begin) for
// consecutive blocks [begin, end) of [0, n), polling for interruption between blocks. Lets a
// compute kernel that writes plain arrays (and may be compiled for another instruction set)
// fill a list without a zero-fill pass. The kernel writes each block to `copy` + begin when
// given (memory of n elements the caller hands out as well), and the block is appended while
// it is in cache. Otherwise it writes straight into the room reserved past the list's end,
// which the list adopts (adopt_room). A bounce through a buffer on the stack cost a second pass
// over the output (a quarter of a Chaikin pass). If `fill` throws, the list keeps its earlier
// blocks. O(n) beside the work of `fill`.
template <typename T, typename Fill>
void append_in_blocks(std::vector<T>& list, std::size_t n, Fill&& fill, T* copy = nullptr) {
    constexpr std::size_t kBlock = kAppendBlockBytes / sizeof(T);
    reserve_for_pass(list, n);
    // The caller reads its own copy first: a list too large for the caches is written around them.
    const bool streaming = n * sizeof(T) >= kStreamingBytes;
    for_each_block(
        n,
        [&](std::size_t begin, std::size_t end) {
            T* room = room_past_end(list);
            T* out = copy != nullptr ? copy + begin : room;
            fill(begin, end, out);
            if (copy != nullptr && streaming) {
                copy_streaming(room, out, (end - begin) * sizeof(T));
                out = room;
            }
            // From the room itself, this is adopt_room.
            list.insert(list.end(), out, out + (end - begin));
        },
        kBlock);
}

}  // namespace wayform
