#include "check/CheckAllocator.h"

#include <array>

namespace DUZIri::check_blocks {
namespace {

constexpr size_t kClasses = kLargestPooled / kClassBytes;
// Blocks kept per class and thread: enough for a large configuration's
// tree, at most a few MiB in all.
constexpr size_t kKeptPerClass = 1024;

struct FreeBlock {
    FreeBlock* next;
};

// Set once the thread's lists are gone: lists dropped later in the thread's
// end take the heap.
thread_local bool t_listsGone = false;

class Lists {
public:
    ~Lists() {
        t_listsGone = true;
        for (FreeBlock*& head : heads_) {
            while (head) {
                FreeBlock* next = head->next;
                ::operator delete(head);
                head = next;
            }
        }
    }
    void* Take(size_t sizeClass) {
        FreeBlock*& head = heads_[sizeClass];
        if (!head) return ::operator new((sizeClass + 1) * kClassBytes);
        FreeBlock* block = head;
        head = block->next;
        --counts_[sizeClass];
        return block;
    }
    void Give(void* block, size_t sizeClass) {
        if (counts_[sizeClass] == kKeptPerClass) {
            ::operator delete(block);
            return;
        }
        auto* freed = static_cast<FreeBlock*>(block);
        freed->next = heads_[sizeClass];
        heads_[sizeClass] = freed;
        ++counts_[sizeClass];
    }

private:
    std::array<FreeBlock*, kClasses> heads_{};
    std::array<size_t, kClasses> counts_{};
};

Lists& ThreadLists() {
    thread_local Lists lists;
    return lists;
}

// Zero-byte requests still get a block of their own, as from the heap.
size_t ClassOf(size_t bytes) { return bytes == 0 ? 0 : (bytes - 1) / kClassBytes; }

}  // namespace

void* Take(size_t bytes) {
    if (!Ryn::kKeepFreedBlocks || bytes > kLargestPooled || t_listsGone) return ::operator new(bytes);
    return ThreadLists().Take(ClassOf(bytes));
}

void Give(void* block, size_t bytes) {
    if (!block) return;
    if (!Ryn::kKeepFreedBlocks || bytes > kLargestPooled || t_listsGone) {
        ::operator delete(block);
        return;
    }
    ThreadLists().Give(block, ClassOf(bytes));
}

}  // namespace DUZIri::check_blocks
