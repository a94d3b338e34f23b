#include "ryn/PackedHeap.h"

#include <cstdlib>
#include <new>

#include "ryn/Alloc.h"

namespace Ryn {
namespace {
// Each block starts with its size, padded to keep the caller's part aligned.
constexpr std::size_t kHeader = alignof(std::max_align_t);
}  // namespace

PackedHeap::~PackedHeap() {
    for (Kept*& list : kept_) {
        while (Kept* first = list) {
            list = first->next;
            std::free(first);
        }
    }
}

void* PackedHeap::Alloc(std::size_t n) noexcept {
    if (n > Alloc::kMaxTryBytes) return nullptr;
    const std::size_t gross = n + kHeader;
    if (limit_ != 0 && (bytesInUse_ > limit_ || gross > limit_ - bytesInUse_)) return nullptr;
    unsigned char* raw = nullptr;
    if (kKeepFreedBlocks && gross <= kLargestKept) {
        // A kept block of the class, else a new one of the class's full size.
        const std::size_t c = ClassOf(gross);
        if (Kept* first = kept_[c]) {
            kept_[c] = first->next;
            --keptCount_[c];
            raw = reinterpret_cast<unsigned char*>(first);
        } else {
            raw = static_cast<unsigned char*>(std::malloc((c + 1) * kClassBytes));
        }
    } else {
        raw = static_cast<unsigned char*>(std::malloc(gross));
    }
    if (!raw) return nullptr;
    *reinterpret_cast<std::size_t*>(raw) = gross;
    bytesInUse_ += gross;
    ++blocksInUse_;
    return raw + kHeader;
}

void PackedHeap::Free(void* p) noexcept {
    if (!p) return;
    auto* raw = static_cast<unsigned char*>(p) - kHeader;
    const std::size_t gross = *reinterpret_cast<std::size_t*>(raw);
    bytesInUse_ -= gross;
    --blocksInUse_;
    if (kKeepFreedBlocks && gross <= kLargestKept) {
        const std::size_t c = ClassOf(gross);
        if (keptCount_[c] < kKeptPerClass) {
            kept_[c] = ::new (raw) Kept{kept_[c]};
            ++keptCount_[c];
            return;
        }
    }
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
