/*
 * Hands out memory by advancing an offset through a chain of equal frames, with no way to free a
 * single piece. Requests too large for a frame go to a second chain, one frame each. Init makes
 * the first frame, and without it Alloc gives null. Reset and FreeAll end the life of every
 * pointer handed out before.
 */
#include "script/utils/FrameMemory.h"

#include "script/utils/Checked.h"

#include <cstring>
#include <initializer_list>

namespace Utils {

FrameMemory::FrameMemory(std::size_t frameSize)
{
    Init(frameSize);
}

FrameMemory::~FrameMemory()
{
    FreeAll();
}

FrameMemory::Frame* FrameMemory::NewFrame(std::size_t dataSize)
{
    std::size_t total;
    if (!CheckedAdd(sizeof(Frame), dataSize, total)) return nullptr;
    void* raw = TryNewBytes(share_, total);
    if (!raw) return nullptr;
    Frame* frame = static_cast<Frame*>(raw);
    frame->data = static_cast<std::uint8_t*>(raw) + sizeof(Frame);
    frame->used = 0;
    frame->size = dataSize;
    frame->next = nullptr;
    return frame;
}

void FrameMemory::FreeChain(Frame* frame)
{
    while (frame) {
        Frame* next = frame->next;
        // The size must match what NewFrame took, header included, and next is read before the
        // header goes away with the frame.
        DeleteBytes(share_, frame, sizeof(Frame) + frame->size);
        frame = next;
    }
}

bool FrameMemory::Init(std::size_t frameSize)
{
    FreeAll();
    if (frameSize == 0) return false;
    first_ = NewFrame(frameSize);
    if (!first_) return false;
    current_ = first_;
    frameSize_ = frameSize;
    return true;
}

void FrameMemory::FreeAll()
{
    FreeChain(first_);
    FreeChain(oversized_);
    first_ = current_ = oversized_ = nullptr;
    allocations_ = 0;
    bytesHandedOut_ = 0;
    frameSize_ = 0;
}

bool FrameMemory::Reset()
{
    if (!first_) return false;
    // The later frames hang off first_, so they are freed before its link is cleared.
    FreeChain(first_->next);
    FreeChain(oversized_);
    first_->next = nullptr;
    first_->used = 0;
    current_ = first_;
    oversized_ = nullptr;
    allocations_ = 0;
    bytesHandedOut_ = 0;
    return true;
}

bool FrameMemory::Owns(const void* p) const
{
    const auto* at = static_cast<const std::uint8_t*>(p);
    for (const Frame* chain : {first_, oversized_}) {
        for (const Frame* frame = chain; frame; frame = frame->next) {
            // Only the used part counts, which includes the bytes reserved for alignment.
            if (at >= frame->data && at < frame->data + frame->used) return true;
        }
    }
    return false;
}

void* FrameMemory::Alloc(std::size_t n, std::size_t alignment)
{
    if (!current_) return nullptr;
    if (alignment == 0) alignment = 1;
    std::size_t reserved;
    // Reserves the worst-case padding up front: 10 bytes at alignment 8 take 17, wherever the
    // offset stands, so the aligned result always fits.
    if (!CheckedAdd(n, alignment - 1, reserved)) return nullptr;

    Frame* frame;
    if (reserved > frameSize_) {
        // A long name must not fail the compile: it gets a frame sized to it,
        // kept apart so the current frame's free space is not lost.
        frame = NewFrame(reserved);
        if (!frame) return nullptr;
        frame->next = oversized_;
        oversized_ = frame;
    } else {
        // What is left in the old frame stays unused until a reset. With 2040 of 2048 bytes used,
        // a request for 10 moves on and gives up 8.
        if (frameSize_ - current_->used < reserved) {
            if (!current_->next) {
                Frame* added = NewFrame(frameSize_);
                if (!added) return nullptr;
                current_->next = added;
            }
            current_ = current_->next;
        }
        frame = current_;
    }

    std::uint8_t* at = AlignUp(frame->data + frame->used, alignment);
    frame->used += reserved;
    ++allocations_;
    bytesHandedOut_ += reserved;
    return at;
}

char* FrameMemory::StrDup(const char* text)
{
    if (!text) return nullptr;
    std::size_t length = std::strlen(text);
    // The extra byte is for the terminator, so an empty text still takes one byte.
    char* copy = static_cast<char*>(Alloc(length + 1, 1));
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

}  // namespace Utils
