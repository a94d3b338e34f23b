// Keeps memory a benchmark frees for its next iteration. glibc otherwise
// gives the top of the heap back to the system whenever a large tree is
// freed, and the next iteration pays a page fault per page it touches
// again; whether that happens depends on what else lies at the heap's top,
// so a row could double between two builds of the same code.
#pragma once
#include <malloc.h>

namespace bench {

// Setting the pad and trim threshold turns off glibc's adaptive mmap
// threshold, so it is set too: blocks below 32 MiB are reused from the heap.
// Call before the first measured allocation; both sides of a row share it.
inline bool WarmHeap() {
    static const bool warm = mallopt(M_TOP_PAD, 512 << 20) == 1 && mallopt(M_TRIM_THRESHOLD, 1 << 30) == 1 &&
                             mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1;
    return warm;
}

}  // namespace bench
