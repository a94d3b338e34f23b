// The record pool: size rounding, refused frees, release of empty blocks,
// reset and shrink, and a random run checked against a map of live items.
#include "script/utils/BlockMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// The largest size_t, used below to drive size arithmetic past its range.
constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();

// itemSize and itemsPerBlock go into Init; the rounded values are what the accessors must report
// afterwards. Refused cases leave them at 0, and the test returns before reading them.
struct InitCase {
    std::size_t itemSize, itemsPerBlock;
    bool ok;
    std::size_t roundedSize, roundedCount;
};

class BlockMemoryInitTest : public ::testing::TestWithParam<InitCase> {};

TEST_P(BlockMemoryInitTest, RoundsSizesOrRefuses)
{
    const InitCase c = GetParam();
    Utils::BlockMemory pool;
    ASSERT_EQ(pool.Init(0, c.itemSize, c.itemsPerBlock), c.ok);
    if (!c.ok) {
        // A refused Init must leave a pool that serves nothing, not one with half-set sizes.
        EXPECT_EQ(pool.Alloc(), nullptr);
        return;
    }
    EXPECT_EQ(pool.ItemSize(), c.roundedSize);
    EXPECT_EQ(pool.ItemsPerBlock(), c.roundedCount);
    EXPECT_NE(pool.Alloc(), nullptr);
}

// Item sizes round up to a multiple of 4 (13 becomes 16, 24 stays) and counts to a multiple of 32
// (33 becomes 64, 100 becomes 128). Zero is refused, and so is a size whose rounding overflows. In
// the last case each number is possible alone, but kMax / 64 rounds up by one, and 64 times that
// is kMax + 1.
INSTANTIATE_TEST_SUITE_P(Sizes, BlockMemoryInitTest,
                         ::testing::Values(InitCase{1, 1, true, 4, 32}, InitCase{4, 32, true, 4, 32},
                                           InitCase{13, 33, true, 16, 64}, InitCase{24, 100, true, 24, 128},
                                           InitCase{0, 32, false, 0, 0}, InitCase{8, 0, false, 0, 0},
                                           InitCase{kMax, 1, false, 0, 0}, InitCase{8, kMax, false, 0, 0},
                                           InitCase{kMax / 64, 64, false, 0, 0}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(BlockMemoryTest, AllocWithoutInitGivesNull)
{
    Utils::BlockMemory pool;
    EXPECT_EQ(pool.Alloc(), nullptr);
    int outside;
    // With no blocks at all, the search for the owner of an address must end in a refusal.
    EXPECT_FALSE(pool.Free(&outside));
}

TEST(BlockMemoryTest, SecondFreeOfAnItemFailsAndChangesNothing)
{
    Utils::BlockMemory pool;
    ASSERT_TRUE(pool.Init(100, 16, 32));
    void* a = pool.Alloc();
    void* b = pool.Alloc();
    ASSERT_TRUE(pool.Free(a));
    EXPECT_EQ(pool.ItemsInUse(), 1u);
    EXPECT_FALSE(pool.Free(a));
    EXPECT_EQ(pool.ItemsInUse(), 1u);
    // The slot is handed out once, not twice.
    void* c = pool.Alloc();
    void* d = pool.Alloc();
    // If the second Free had linked the slot again, these two allocations would both return it.
    EXPECT_NE(c, d);
    EXPECT_NE(c, b);
    EXPECT_NE(d, b);
}

TEST(BlockMemoryTest, PointersThatAreNoItemAreRefused)
{
    Utils::BlockMemory pool;
    ASSERT_TRUE(pool.Init(100, 16, 32));
    auto* item = static_cast<std::uint8_t*>(pool.Alloc());
    int outside;
    EXPECT_FALSE(pool.Free(nullptr));
    EXPECT_FALSE(pool.Free(&outside));
    // The address is inside a block and a multiple of 4, so only a check against item starts can
    // refuse it.
    EXPECT_FALSE(pool.Free(item + 4));  // inside the item, not its start
    EXPECT_EQ(pool.ItemsInUse(), 1u);
    // The refused calls must not have disturbed the item, so its proper free still works.
    EXPECT_TRUE(pool.Free(item));
}

// Two full blocks; one item of the second is freed, then the whole first:
// the first goes back only when the free items elsewhere exceed the threshold.
struct ReleaseCase {
    std::size_t threshold;
    std::size_t blocksLeft;
};

class BlockMemoryReleaseTest : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(BlockMemoryReleaseTest, EmptyBlockGoesBackAboveTheThreshold)
{
    Utils::BlockMemory pool;
    ASSERT_TRUE(pool.Init(GetParam().threshold, 8, 32));
    std::vector<void*> first, second;
    // The 32 items fill a block exactly, so first and second each hold the items of one block.
    for (int i = 0; i < 32; ++i) first.push_back(pool.Alloc());
    for (int i = 0; i < 32; ++i) second.push_back(pool.Alloc());
    ASSERT_EQ(pool.BlockCount(), 2u);
    // This leaves one free item outside the first block. When that block empties, 1 is compared
    // with the threshold: 1 > 0 releases it, while 1 > 1 and 1 > 1000 do not.
    ASSERT_TRUE(pool.Free(second[0]));
    for (void* item : first) ASSERT_TRUE(pool.Free(item));
    EXPECT_EQ(pool.BlockCount(), GetParam().blocksLeft);
    EXPECT_EQ(pool.ItemsInUse(), 31u);
    // Starts at 1 because second[0] is already free. These frees must work whether or not the
    // other block is gone.
    for (std::size_t i = 1; i < second.size(); ++i) EXPECT_TRUE(pool.Free(second[i]));
    EXPECT_EQ(pool.ItemsInUse(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Thresholds, BlockMemoryReleaseTest,
                         ::testing::Values(ReleaseCase{0, 1}, ReleaseCase{1, 2}, ReleaseCase{1000, 2}),
                         [](const auto& info) { return "Threshold" + std::to_string(info.param.threshold); });

TEST(BlockMemoryTest, ResetFreesEveryItemAndShrinkKeepsOneBlock)
{
    Utils::BlockMemory pool;
    ASSERT_TRUE(pool.Init(1000, 12, 32));
    std::vector<void*> items;
    for (int i = 0; i < 100; ++i) items.push_back(pool.Alloc());
    // 100 items at 32 per block need four blocks, the last one partly used.
    ASSERT_EQ(pool.BlockCount(), 4u);

    pool.Reset();
    EXPECT_EQ(pool.ItemsInUse(), 0u);
    EXPECT_EQ(pool.BlockCount(), 4u);
    EXPECT_FALSE(pool.Free(items[0]));  // already free after the reset
    // 128 is exactly four blocks of 32, so a block lost by Reset would show up as a fifth one
    // here.
    for (int i = 0; i < 128; ++i) ASSERT_NE(pool.Alloc(), nullptr);
    EXPECT_EQ(pool.BlockCount(), 4u);  // the blocks were reused

    // Shrink is called with all 128 items in use: it drops them together with the spare blocks, so
    // pointers taken before it are dead.
    pool.Shrink();
    EXPECT_EQ(pool.BlockCount(), 1u);
    EXPECT_EQ(pool.ItemsInUse(), 0u);
    for (int i = 0; i < 32; ++i) ASSERT_NE(pool.Alloc(), nullptr);
    EXPECT_EQ(pool.BlockCount(), 1u);

    pool.FreeAll();
    EXPECT_EQ(pool.BlockCount(), 0u);
    // FreeAll gives up the blocks but keeps the sizes, so Alloc works without another Init.
    EXPECT_NE(pool.Alloc(), nullptr);
}

TEST(BlockMemoryTest, RandomRunKeepsItemsDistinctAlignedAndIntact)
{
    // Threshold 0 lets empty blocks go as early as possible; 40 is more than one block of 32
    // items, so spare blocks linger.
    for (std::size_t threshold : {0u, 40u}) {
        // The fixed seed makes a failure repeatable.
        std::mt19937 random(6109 + threshold);
        Utils::BlockMemory pool;
        ASSERT_TRUE(pool.Init(threshold, 20, 32));
        std::map<std::uint8_t*, std::uint8_t> live;  // item -> its fill byte
        std::vector<std::uint8_t*> freed;
        // Ten phases of 3000 steps. A growing phase allocates about 70% of the time, a net gain
        // near 1200 items, and the next phase takes about as many away.
        for (int i = 0; i < 30000; ++i) {
            // Phases of growth and shrinkage so blocks come and go.
            bool grow = (i / 3000) % 2 == 0 ? random() % 100 < 70 : random() % 100 < 30;
            if (grow || live.empty()) {
                auto* item = static_cast<std::uint8_t*>(pool.Alloc());
                ASSERT_NE(item, nullptr);
                ASSERT_EQ(reinterpret_cast<std::uintptr_t>(item) % 4, 0u);
                ASSERT_EQ(live.count(item), 0u) << "handed out twice";
                // The low byte of the step number, so items allocated close together in time carry
                // different bytes and an overlap is noticed.
                auto fill = static_cast<std::uint8_t>(i);
                std::memset(item, fill, 20);
                live[item] = fill;
            } else {
                auto it = live.begin();
                std::advance(it, random() % live.size());
                // The item is checked just before it is freed, since the pool may reuse its bytes
                // afterwards.
                for (int k = 0; k < 20; ++k) ASSERT_EQ(it->first[k], it->second) << "item overwritten";
                ASSERT_TRUE(pool.Free(it->first));
                live.erase(it);
            }
            ASSERT_EQ(pool.ItemsInUse(), live.size());
        }
        for (auto& [item, fill] : live) {
            for (int k = 0; k < 20; ++k) ASSERT_EQ(item[k], fill);
            ASSERT_TRUE(pool.Free(item));
            // The block may already have been released by the first Free, and the stale address
            // must still be refused.
            ASSERT_FALSE(pool.Free(item));
        }
        EXPECT_EQ(pool.ItemsInUse(), 0u);
        // With threshold 0, a block that empties is released as soon as any other block has a free
        // item, so at most one empty block can remain.
        if (threshold == 0) {
            EXPECT_LE(pool.BlockCount(), 1u);
        }
    }
}

}  // namespace

TEST(BlockMemoryTest, AFreedPoolsBlocksServeTheNextPoolOfTheirSize)
{
    // Item storage goes back to a process-wide cache, so a pool made after
    // another one was freed gets the same memory again instead of fresh pages.
    void* first = nullptr;
    {
        Utils::BlockMemory pool;
        ASSERT_TRUE(pool.Init(0, 40, 96));
        // Only the address is kept; the pool's destructor ends the item's life at the closing
        // brace.
        first = pool.Alloc();
        ASSERT_NE(first, nullptr);
    }
    Utils::BlockMemory next;
    ASSERT_TRUE(next.Init(0, 40, 96));
    EXPECT_EQ(next.Alloc(), first);
    // A pool of another block size does not take it.
    Utils::BlockMemory other;
    // 44 * 96 bytes instead of 40 * 96, so the block sizes differ although the item counts match.
    ASSERT_TRUE(other.Init(0, 44, 96));
    EXPECT_NE(other.Alloc(), first);
}
