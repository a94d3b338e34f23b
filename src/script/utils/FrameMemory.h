// Bump allocator for texts and short-lived records: memory is handed out from
// fixed-size frames and only ever given back all at once.
#pragma once
#include "script/utils/MemoryBudget.h"

#include <cstddef>
#include <cstdint>

namespace Utils {

class FrameMemory {
public:
    static constexpr std::size_t kDefaultFrameSize = 2048;

    // Creates the first frame; when that fails every Alloc gives null.
    explicit FrameMemory(std::size_t frameSize = kDefaultFrameSize);
    ~FrameMemory();
    FrameMemory(const FrameMemory&) = delete;
    FrameMemory& operator=(const FrameMemory&) = delete;

    // Sets the frame size and creates the first frame, after FreeAll (or to
    // start over). False for a size of 0 or when the frame cannot be made.
    bool Init(std::size_t frameSize);
    // Frees every frame; counts and the frame size become 0.
    void FreeAll();
    // Hands everything back but keeps the first frame for reuse: the same
    // as FreeAll then Init with the same size, without the heap. False,
    // changing nothing, when there is no first frame (Init failed or not run).
    bool Reset();

    // n bytes at a multiple of alignment (0 counts as 1), or null. A request
    // that does not fit a frame gets room of its own.
    void* Alloc(std::size_t n, std::size_t alignment);
    // A copy of text in this memory; null for a null text or no memory.
    char* StrDup(const char* text);

    // Whether p lies in memory handed out since the last reset.
    bool Owns(const void* p) const;

    std::size_t FrameSize() const { return frameSize_; }
    std::size_t AllocationCount() const { return allocations_; }
    std::size_t BytesHandedOut() const { return bytesHandedOut_; }

private:
    struct Frame {
        std::uint8_t* data;
        std::size_t used;
        std::size_t size;  // of the data area
        Frame* next;
    };

    Frame* NewFrame(std::size_t dataSize);
    void FreeChain(Frame* frame);

    Frame* first_ = nullptr;
    Frame* current_ = nullptr;
    Frame* oversized_ = nullptr;  // one frame per request larger than a frame
    std::size_t allocations_ = 0;
    std::size_t bytesHandedOut_ = 0;
    std::size_t frameSize_ = 0;
    BudgetShare share_;
};

}  // namespace Utils
