// A named heap counts the bytes and blocks it has handed out, whether a freed
// block is kept for reuse or given back, and refuses what would pass its limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ryn/PackedHeap.h"

namespace {

constexpr std::size_t kHeader = alignof(std::max_align_t);

TEST(PackedHeapTest, CountsStayExactAcrossSizesAndReuse) {
    Ryn::PackedHeap heap("#Test");
    // Small sizes of one class and of others, a block too big to keep, and
    // enough of one size that not all are kept once freed.
    std::vector<std::size_t> sizes = {0, 1, 15, 16, 17, 100, 240, 241, 5000};
    for (int i = 0; i < 100; ++i) sizes.push_back(40);
    for (int round = 0; round < 3; ++round) {
        std::vector<void*> blocks;
        std::size_t bytes = 0;
        for (const std::size_t n : sizes) {
            auto* block = static_cast<unsigned char*>(heap.Alloc(n));
            ASSERT_NE(block, nullptr) << n;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u);
            std::memset(block, 0xA5, n);
            blocks.push_back(block);
            bytes += n + kHeader;
            EXPECT_EQ(heap.BytesInUse(), bytes);
            EXPECT_EQ(heap.BlocksInUse(), blocks.size());
        }
        // Apart from each other: every block still holds its own fill.
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            std::memset(blocks[i], int(i), sizes[i]);
        }
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const auto* block = static_cast<const unsigned char*>(blocks[i]);
            for (std::size_t k = 0; k < sizes[i]; ++k) ASSERT_EQ(block[k], static_cast<unsigned char>(i));
        }
        for (void* block : blocks) heap.Free(block);
        EXPECT_EQ(heap.BytesInUse(), 0u) << "round " << round;
        EXPECT_EQ(heap.BlocksInUse(), 0u) << "round " << round;
    }
    heap.Free(nullptr);
    EXPECT_EQ(heap.BlocksInUse(), 0u);
}

TEST(PackedHeapTest, TheLimitCountsWhatIsHandedOutNotWhatIsKept) {
    Ryn::PackedHeap heap("#Test");
    heap.SetLimit(3 * (40 + kHeader));
    void* a = heap.Alloc(40);
    void* b = heap.Alloc(40);
    void* c = heap.Alloc(40);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(heap.Alloc(0), nullptr) << "past the limit";
    heap.Free(b);
    // A smaller block of the freed one's class fits, then what the limit
    // leaves exactly, then nothing.
    void* d = heap.Alloc(24);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(heap.BytesInUse(), 2 * (40 + kHeader) + 24 + kHeader);
    void* e = heap.Alloc(0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(heap.BytesInUse(), heap.Limit());
    EXPECT_EQ(heap.Alloc(0), nullptr);
    EXPECT_EQ(heap.BlocksInUse(), 4u);
    for (void* block : {a, c, d, e}) heap.Free(block);
    EXPECT_EQ(heap.BlocksInUse(), 0u);
}

}  // namespace
