// Storage for objects of one size kept on the thread that freed it, for the
// next ones: a check makes and drops its tags and containers by the dozen.
// At most kKept blocks are kept per thread; the rest go back to the heap, and
// so does everything while a sanitizer watches each object's lifetime.
#pragma once
#include <cstddef>
#include <new>
#include <vector>

#include "ryn/PackedHeap.h"

namespace DUZIri {

template <class T, size_t kKept>
class BlockPool {
public:
    static void* Take(size_t size) {
        if (Ryn::kKeepFreedBlocks && size == sizeof(T)) {
            std::vector<void*>& blocks = Kept().blocks;
            if (!blocks.empty()) {
                void* block = blocks.back();
                blocks.pop_back();
                return block;
            }
        }
        return ::operator new(size);
    }

    static void Give(void* block, size_t size) {
        if (Ryn::kKeepFreedBlocks && size == sizeof(T)) {
            std::vector<void*>& blocks = Kept().blocks;
            if (blocks.size() < kKept) {
                blocks.push_back(block);
                return;
            }
        }
        ::operator delete(block);
    }

private:
    struct Blocks {
        Blocks() { blocks.reserve(kKept); }
        ~Blocks() {
            for (void* block : blocks) ::operator delete(block);
        }
        std::vector<void*> blocks;
    };
    static Blocks& Kept() {
        thread_local Blocks kept;
        return kept;
    }
};

}  // namespace DUZIri
