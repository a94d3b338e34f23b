// Storage for a check's short lists (a container's tags and children, a
// tag's rules): a check makes and drops thousands of them, most a few dozen
// bytes. Blocks up to kLargestPooled bytes come from per-thread free lists by
// size class and go back there, so making and dropping a tree does not go
// through the heap each time; larger blocks, and every block while a
// sanitizer watches lifetimes, use the heap.
#pragma once
#include <cstddef>
#include <new>
#include <vector>

#include "check/BlockPool.h"

namespace DUZIri {

namespace check_blocks {
constexpr size_t kClassBytes = 16;
constexpr size_t kLargestPooled = 256;
void* Take(size_t bytes);
void Give(void* block, size_t bytes);
}  // namespace check_blocks

template <class T>
class CheckAllocator {
public:
    using value_type = T;
    CheckAllocator() noexcept = default;
    template <class U>
    CheckAllocator(const CheckAllocator<U>&) noexcept {}

    T* allocate(size_t count) {
        if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "pooled blocks have the heap's alignment");
        return static_cast<T*>(check_blocks::Take(count * sizeof(T)));
    }
    void deallocate(T* block, size_t count) noexcept { check_blocks::Give(block, count * sizeof(T)); }

    template <class U>
    bool operator==(const CheckAllocator<U>&) const noexcept {
        return true;
    }
};

// A list of a check's tree.
template <class T>
using CheckList = std::vector<T, CheckAllocator<T>>;

}  // namespace DUZIri
