// Pool of equal-sized records carved from blocks, with a free bitmap per
// block; empty blocks go back once enough free items remain elsewhere.
#pragma once
#include "script/utils/FrameMemory.h"

#include <cstddef>
#include <cstdint>

namespace Utils {

// Storage of released item blocks, kept process-wide (up to a bound) for the
// next pool that needs the same number of bytes: fresh memory costs more to
// touch than most work done in it. Memory only; nothing is read back from it.
// Null when none of that size is kept.
void* TakeKeptBlock(std::size_t bytes);
// Keeps the memory for a later TakeKeptBlock of the same size, or frees it.
void KeepOrFreeBlock(void* memory, std::size_t bytes);

class BlockMemory {
public:
    BlockMemory() = default;
    ~BlockMemory();
    BlockMemory(const BlockMemory&) = delete;
    BlockMemory& operator=(const BlockMemory&) = delete;

    // Item size rounds up to a multiple of 4, items per block to a multiple
    // of 32. Frees what the pool held before. False for a size or count of 0
    // or a block too large to address.
    bool Init(std::size_t releaseThreshold, std::size_t itemSize, std::size_t itemsPerBlock);

    void* Alloc();
    // False, changing nothing, for an item that is not a live item of this pool.
    bool Free(void* item);
    // Every item free again; the blocks stay.
    void Reset();
    // Keeps only the first block, all free.
    void Shrink();
    void FreeAll();

    // Texts of the records held here.
    FrameMemory& Texts() { return texts_; }

    std::size_t ItemSize() const { return itemSize_; }
    std::size_t ItemsPerBlock() const { return itemsPerBlock_; }
    std::size_t ItemsInUse() const { return itemsInUse_; }
    std::size_t BlockCount() const { return blockCount_; }

    // Records hold pointers: data starts at the platform's strictest alignment.
    static constexpr std::size_t kDataAlignment = alignof(std::max_align_t);

private:
    struct Block {
        void* raw;
        std::uint8_t* data;
        std::uint8_t* end;
        std::uint32_t* freeBits;  // 1 = free
        std::size_t inUse;
        std::size_t wordLimit;  // no word at or above this one has a free item
    };

    Block* AddBlock();
    void FreeBlock(Block* block);
    void ChooseCurrent();
    std::size_t FindBlock(const void* item) const;  // blockCount_ when none
    void MarkAllFree(Block* block);

    Block** blocks_ = nullptr;  // sorted by data address
    std::size_t blockCapacity_ = 0;
    std::size_t blockCount_ = 0;
    Block* current_ = nullptr;
    std::size_t itemsPerBlock_ = 0;
    std::size_t bitmapWords_ = 0;
    std::size_t itemSize_ = 0;
    std::size_t itemsInUse_ = 0;
    std::size_t releaseThreshold_ = 0;
    BudgetShare share_;
    FrameMemory texts_;
};

}  // namespace Utils
