// Named engine heaps: blocks handed out and taken back one by one, counted
// per heap, with an optional ceiling past which a request gets null. The
// script system keeps loaded libraries in "#GSMachine" and what running
// scripts make in "#GSContext".
#pragma once
#include <cstddef>

#include "os/Sanitizers.h"

namespace Ryn {

// Whether allocators may keep freed blocks for reuse: not while a sanitizer
// watches lifetimes, which must see every block go back to the heap.
inline constexpr bool kKeepFreedBlocks = !os::kSanitizerWatches;

class PackedHeap {
public:
    explicit PackedHeap(const char* name) : name_(name) {}
    // Frees the kept blocks; blocks still handed out stay the caller's.
    ~PackedHeap();
    PackedHeap(const PackedHeap&) = delete;
    PackedHeap& operator=(const PackedHeap&) = delete;

    // n bytes aligned for any type, or null when there is no memory or the
    // block would take the heap past its limit.
    void* Alloc(std::size_t n) noexcept;
    // Null-safe; p must come from this heap's Alloc.
    void Free(void* p) noexcept;

    const char* Name() const { return name_; }
    std::size_t BytesInUse() const { return bytesInUse_; }
    std::size_t BlocksInUse() const { return blocksInUse_; }
    // 0: no limit.
    void SetLimit(std::size_t bytes) { limit_ = bytes; }
    std::size_t Limit() const { return limit_; }

    static PackedHeap& GSMachine();
    static PackedHeap& GSContext();

private:
    // Small blocks freed are kept by size class for the next requests, up to
    // kKeptPerClass each: scripts make and end strings and messages by the
    // thousand. The counts above are those of the blocks handed out, kept
    // ones not included, so a limit means what it did.
    static constexpr std::size_t kClassBytes = 16;
    static constexpr std::size_t kLargestKept = 256;  // with the block's header
    static constexpr std::size_t kKeptPerClass = 64;
    struct Kept {
        Kept* next;
    };
    static std::size_t ClassOf(std::size_t gross) { return (gross - 1) / kClassBytes; }

    const char* name_;
    std::size_t bytesInUse_ = 0;
    std::size_t blocksInUse_ = 0;
    std::size_t limit_ = 0;
    Kept* kept_[kLargestKept / kClassBytes] = {};
    std::size_t keptCount_[kLargestKept / kClassBytes] = {};
};

// Class-specific allocation from a named heap: derive from it, and new/delete
// of the class (and of every class derived from it) go through that heap.
// A new that finds no memory gives null rather than throwing.
template <PackedHeap& (*Heap)()>
struct InHeap {
    static void* operator new(std::size_t n) noexcept { return Heap().Alloc(n); }
    static void operator delete(void* p) noexcept { Heap().Free(p); }
};

}  // namespace Ryn
