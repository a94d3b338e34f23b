#include "ryn/PackedHeap.h"

#include <cstdlib>
#include <new>

#include "ryn/Alloc.h"

namespace Ryn {
namespace {
// Each block starts with its size, padded to keep the caller's part aligned.
constexpr std::size_t kHeader = alignof(std::max_align_t);
}

void* PackedHeap::Alloc(std::size_t n) noexcept {
    if (n > Alloc::kMaxTryBytes) return nullptr;
    const std::size_t gross = n + kHeader;
    if (limit_ != 0 && (bytesInUse_ > limit_ || gross > limit_ - bytesInUse_)) return nullptr;
    auto* raw = static_cast<unsigned char*>(std::malloc(gross));
    if (!raw) return nullptr;
    *reinterpret_cast<std::size_t*>(raw) = gross;
    bytesInUse_ += gross;
    ++blocksInUse_;
    return raw + kHeader;
}

void PackedHeap::Free(void* p) noexcept {
    if (!p) return;
    auto* raw = static_cast<unsigned char*>(p) - kHeader;
    bytesInUse_ -= *reinterpret_cast<std::size_t*>(raw);
    --blocksInUse_;
    std::free(raw);
}

// Made on first use and never destroyed: records freed during static
// destruction still find their heap.
PackedHeap& PackedHeap::GSMachine() {
    static PackedHeap* heap = new PackedHeap("#GSMachine");
    return *heap;
}

PackedHeap& PackedHeap::GSContext() {
    static PackedHeap* heap = new PackedHeap("#GSContext");
    return *heap;
}

}  // namespace Ryn
