// The pooled storage of a check's lists: blocks of every size hold what is
// written into them while others of nearby sizes live and are reused.
#include "check/CheckAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using DUZIri::CheckList;
namespace blocks = DUZIri::check_blocks;

struct Block {
    unsigned char* bytes;
    size_t size;
    unsigned char mark;
};

void Fill(const Block& b) { std::memset(b.bytes, b.mark, b.size); }

bool Intact(const Block& b) {
    for (size_t i = 0; i < b.size; ++i)
        if (b.bytes[i] != b.mark) return false;
    return true;
}

// Sizes around every class edge and past the largest pooled one, each
// written in full while the others live; freed in an order unlike the
// taking, then taken again from what was freed.
TEST(CheckAllocatorTest, BlocksOfEverySizeKeepTheirBytesThroughReuse) {
    std::vector<Block> live;
    unsigned char mark = 1;
    for (int round = 0; round < 2; ++round) {
        for (size_t size = 1; size <= blocks::kLargestPooled + 40; ++size) {
            live.push_back({static_cast<unsigned char*>(blocks::Take(size)), size, mark++});
            if (mark == 0) mark = 1;
            Fill(live.back());
        }
        for (const Block& b : live) ASSERT_TRUE(Intact(b)) << b.size;
        for (size_t i = 0; i < live.size(); i += 2) blocks::Give(live[i].bytes, live[i].size);
        std::vector<Block> kept;
        for (size_t i = 1; i < live.size(); i += 2) kept.push_back(live[i]);
        live = kept;
    }
    for (const Block& b : live) {
        ASSERT_TRUE(Intact(b)) << b.size;
        blocks::Give(b.bytes, b.size);
    }
    blocks::Give(nullptr, 8);  // as the heap's delete: nothing
    void* empty = blocks::Take(0);
    EXPECT_NE(empty, nullptr);
    blocks::Give(empty, 0);
}

TEST(CheckAllocatorTest, ListsGrowMoveAndShrinkAcrossThePooledSizes) {
    CheckList<std::unique_ptr<int>> list;
    for (int i = 0; i < 100; ++i) list.push_back(std::make_unique<int>(i));
    CheckList<std::unique_ptr<int>> moved = std::move(list);
    moved.erase(moved.begin(), moved.begin() + 90);
    moved.shrink_to_fit();
    ASSERT_EQ(moved.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(*moved[size_t(i)], 90 + i);
}

}  // namespace
