/*
 * Hands out equal-sized items from larger blocks and takes them back singly, with a bitmap of free
 * items per block. Init must succeed before Alloc gives anything. Alloc serves from the current
 * block and adds one when there is none; Free finds the owning block by address and may release it
 * once empty. Storage of released blocks passes through a process-wide cache shared by the pools.
 * Only that cache takes a lock, so one pool must not be used from two threads at once.
 */
#include "script/utils/BlockMemory.h"

#include "ryn/Alloc.h"
#include "script/utils/Checked.h"

#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <vector>

namespace Utils {

namespace {

constexpr std::size_t kBitsPerWord = 32;
constexpr std::size_t kTableStep = 16;

// The word must not be 0, for which __builtin_clz is undefined; Alloc skips such words. For
// 0x00010010 there are 15 leading zeros, which gives bit 16.
int HighestBit(std::uint32_t word)
{
    return 31 - __builtin_clz(word);
}

// Item storage of freed blocks, kept for the next pool that needs a block of
// the same size: a compile makes and drops a pool per source file, and fresh
// memory costs more to touch than the work done in it.
class BlockCache {
public:
    static constexpr std::size_t kMaxBytes = std::size_t(64) << 20;

    void* Take(std::size_t bytes)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only an exact size matches. The last entry fills the hole, which spares shifting the
        // others; their order carries no meaning.
        for (std::size_t i = entries_.size(); i-- > 0;) {
            if (entries_[i].bytes != bytes) continue;
            void* memory = entries_[i].memory;
            entries_[i] = entries_.back();
            entries_.pop_back();
            heldBytes_ -= bytes;
            return memory;
        }
        return nullptr;
    }

    // False when the cache is full: the caller frees the memory.
    bool Keep(void* memory, std::size_t bytes)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // heldBytes_ never exceeds kMaxBytes, so this subtraction cannot wrap.
        if (bytes > kMaxBytes - heldBytes_) return false;
        try {
            entries_.push_back(Entry{memory, bytes});
        } catch (const std::bad_alloc&) {
            return false;
        }
        heldBytes_ += bytes;
        return true;
    }

private:
    struct Entry {
        void* memory;
        std::size_t bytes;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::size_t heldBytes_ = 0;
};

BlockCache& Cache()
{
    static BlockCache* cache = new BlockCache;  // never destroyed: pools may outlive static destruction
    return *cache;
}

}  // namespace

void* TakeKeptBlock(std::size_t bytes)
{
    return Cache().Take(bytes);
}

void KeepOrFreeBlock(void* memory, std::size_t bytes)
{
    if (memory && !Cache().Keep(memory, bytes)) Ryn::Alloc::DeleteBytes(memory);
}

BlockMemory::~BlockMemory()
{
    FreeAll();
}

bool BlockMemory::Init(std::size_t releaseThreshold, std::size_t itemSize, std::size_t itemsPerBlock)
{
    // The old blocks must go while itemSize_ and itemsPerBlock_ still describe them, since
    // FreeBlock computes their byte count from these. If a check below fails, the zeros stay and
    // Alloc gives null.
    FreeAll();
    itemSize_ = itemsPerBlock_ = bitmapWords_ = 0;
    std::size_t size, count, bytes, withSlack;
    if (itemSize == 0 || itemsPerBlock == 0) return false;
    // Items of 10 bytes, 40 per block, become 12 bytes and 64 items: 768 bytes and 2 bitmap words.
    // Whole words leave no bit without an item.
    if (!RoundUp(itemSize, 4, size) || !RoundUp(itemsPerBlock, kBitsPerWord, count)) return false;
    if (!CheckedMul(size, count, bytes) || !CheckedAdd(bytes, kDataAlignment, withSlack)) return false;
    itemSize_ = size;
    itemsPerBlock_ = count;
    bitmapWords_ = count / kBitsPerWord;
    releaseThreshold_ = releaseThreshold;
    return true;
}

void BlockMemory::MarkAllFree(Block* block)
{
    std::memset(block->freeBits, 0xFF, bitmapWords_ * sizeof(std::uint32_t));
    block->inUse = 0;
    block->wordLimit = bitmapWords_;
}

BlockMemory::Block* BlockMemory::AddBlock()
{
    if (blockCount_ == blockCapacity_) {
        std::size_t capacity, bytes;
        if (!CheckedAdd(blockCapacity_, kTableStep, capacity) || !CheckedMul(capacity, sizeof(Block*), bytes))
            return nullptr;
        auto** table = static_cast<Block**>(TryNewBytes(share_, bytes));
        if (!table) return nullptr;
        if (blockCount_) std::memcpy(table, blocks_, blockCount_ * sizeof(Block*));
        DeleteBytes(share_, blocks_, blockCapacity_ * sizeof(Block*));
        blocks_ = table;
        blockCapacity_ = capacity;
    }

    // Init checked that this product and sum fit.
    std::size_t dataBytes = itemSize_ * itemsPerBlock_;
    const std::size_t rawBytes = dataBytes + kDataAlignment;
    auto* block = static_cast<Block*>(TryNewBytes(share_, sizeof(Block)));
    auto* bits = static_cast<std::uint32_t*>(TryNewBytes(share_, bitmapWords_ * sizeof(std::uint32_t)));
    // Kept storage counts against the budget as much as fresh storage.
    void* raw = nullptr;
    if (share_.Take(rawBytes)) {
        raw = TakeKeptBlock(rawBytes);
        if (!raw) raw = Ryn::Alloc::TryNewBytes(rawBytes);
        if (!raw) share_.Give(rawBytes);
    }
    if (!block || !raw || !bits) {
        DeleteBytes(share_, block, sizeof(Block));
        DeleteBytes(share_, bits, bitmapWords_ * sizeof(std::uint32_t));
        if (raw) {
            KeepOrFreeBlock(raw, rawBytes);
            share_.Give(rawBytes);
        }
        return nullptr;
    }
    block->raw = raw;
    block->data = AlignUp(static_cast<std::uint8_t*>(raw), kDataAlignment);
    block->end = block->data + dataBytes;
    block->freeBits = bits;
    MarkAllFree(block);

    // FindBlock searches by halves, so the new block goes in at its place by address instead of at
    // the end.
    std::size_t at = 0;
    while (at < blockCount_ && std::less<const void*>()(blocks_[at]->data, block->data)) ++at;
    std::memmove(blocks_ + at + 1, blocks_ + at, (blockCount_ - at) * sizeof(Block*));
    blocks_[at] = block;
    ++blockCount_;
    return block;
}

void BlockMemory::FreeBlock(Block* block)
{
    const std::size_t rawBytes = itemSize_ * itemsPerBlock_ + kDataAlignment;
    // The size must equal the one AddBlock asked for: the cache matches on it and the budget gets
    // it back. The caller removes the entry from blocks_.
    KeepOrFreeBlock(block->raw, rawBytes);
    share_.Give(rawBytes);
    DeleteBytes(share_, block->freeBits, bitmapWords_ * sizeof(std::uint32_t));
    DeleteBytes(share_, block, sizeof(Block));
}

// Picks the fullest block that still has room, or null when all are full, so new items gather in
// busy blocks while sparse ones can run empty. With 32 items per block and 32, 5 and 20 in use,
// the third is chosen.
void BlockMemory::ChooseCurrent()
{
    current_ = nullptr;
    for (std::size_t i = 0; i < blockCount_; ++i) {
        Block* block = blocks_[i];
        if (block->inUse < itemsPerBlock_ && (!current_ || block->inUse > current_->inUse)) current_ = block;
    }
}

void* BlockMemory::Alloc()
{
    if (itemSize_ == 0) return nullptr;
    if (!current_) {
        current_ = AddBlock();
        if (!current_) return nullptr;
    }
    Block* block = current_;
    // Items go from the top of the block down, so the full words above the
    // limit are never scanned again.
    for (std::size_t word = block->wordLimit; word-- > 0;) {
        std::uint32_t bits = block->freeBits[word];
        if (!bits) {
            block->wordLimit = word;
            continue;
        }
        // In a fresh block of 64 items the first call takes word 1, bit 31, which is item 63; the
        // next takes item 62.
        int bit = HighestBit(bits);
        block->freeBits[word] = bits & ~(std::uint32_t(1) << bit);
        ++block->inUse;
        ++itemsInUse_;
        // A full block must not stay current, or the next call would find no free bit in it.
        if (block->inUse == itemsPerBlock_) ChooseCurrent();
        return block->data + (word * kBitsPerWord + bit) * itemSize_;
    }
    return nullptr;  // not reached: a current block always has a free item
}

std::size_t BlockMemory::FindBlock(const void* item) const
{
    std::less<const void*> before;
    std::size_t low = 0, high = blockCount_;
    while (low < high) {
        std::size_t mid = low + (high - low) / 2;
        const Block* block = blocks_[mid];
        if (before(item, block->data))
            high = mid;
        else if (!before(item, block->end))
            low = mid + 1;
        else
            return mid;
    }
    return blockCount_;
}

bool BlockMemory::Free(void* item)
{
    if (itemsInUse_ % 16 == 0) ChooseCurrent();
    std::size_t at = FindBlock(item);
    if (at == blockCount_) return false;
    Block* block = blocks_[at];
    std::size_t offset = static_cast<std::size_t>(static_cast<std::uint8_t*>(item) - block->data);
    // A pointer into the middle of an item would free its neighbour's slot.
    if (offset % itemSize_ != 0) return false;
    // Reverses Alloc's arithmetic: with 12-byte items, offset 756 is item 63, so word 1, bit 31. A
    // bit already set means the item is free, so freeing it twice is refused.
    std::size_t index = offset / itemSize_;
    std::uint32_t& word = block->freeBits[index / kBitsPerWord];
    std::uint32_t mask = std::uint32_t(1) << (index % kBitsPerWord);
    if (word & mask) return false;
    word |= mask;
    // The limit must cover this word again, or Alloc would pass over the freed item.
    if (index / kBitsPerWord >= block->wordLimit) block->wordLimit = index / kBitsPerWord + 1;
    --block->inUse;
    --itemsInUse_;

    // The left side counts free items in the other blocks; as this one has none in use, it cannot
    // wrap. With 3 blocks of 64 items, 100 in use and a threshold of 20, 128 - 100 = 28 and the
    // block goes.
    if (block->inUse == 0 && (blockCount_ - 1) * itemsPerBlock_ - itemsInUse_ > releaseThreshold_) {
        FreeBlock(block);
        std::memmove(blocks_ + at, blocks_ + at + 1, (blockCount_ - at - 1) * sizeof(Block*));
        --blockCount_;
        // current_ may still point at the released block.
        ChooseCurrent();
    }
    return true;
}

void BlockMemory::Reset()
{
    for (std::size_t i = 0; i < blockCount_; ++i) MarkAllFree(blocks_[i]);
    current_ = blockCount_ ? blocks_[0] : nullptr;
    itemsInUse_ = 0;
}

void BlockMemory::Shrink()
{
    // Reset runs only after the count is cut, so it touches no released block and moves current_
    // to the one kept.
    for (std::size_t i = 1; i < blockCount_; ++i) FreeBlock(blocks_[i]);
    if (blockCount_ > 1) blockCount_ = 1;
    Reset();
}

// The item and block sizes stay, so Alloc can build a new first block without another Init.
void BlockMemory::FreeAll()
{
    for (std::size_t i = 0; i < blockCount_; ++i) FreeBlock(blocks_[i]);
    DeleteBytes(share_, blocks_, blockCapacity_ * sizeof(Block*));
    blocks_ = nullptr;
    blockCapacity_ = blockCount_ = 0;
    current_ = nullptr;
    itemsInUse_ = 0;
}

}  // namespace Utils
