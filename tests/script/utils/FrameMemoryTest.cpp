// The frame allocator at its frame-size boundary, with oversized and
// impossible requests, and a random run whose allocations must not overlap.
#include "script/utils/FrameMemory.h"
#include "script/utils/Checked.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

bool AlignedTo(const void* p, std::size_t alignment)
{
    return reinterpret_cast<std::uintptr_t>(p) % alignment == 0;
}

// One request for the default frame size. It is made after a single byte has been taken, so the
// current frame never has a whole frame left.
struct BoundaryCase {
    const char* name;
    std::size_t n;
    std::size_t alignment;
    bool inFrame;  // served from the current frame, not room of its own
};

class FrameMemoryBoundaryTest : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(FrameMemoryBoundaryTest, RequestIsServedAlignedAndWhole)
{
    const BoundaryCase c = GetParam();
    Utils::FrameMemory memory;  // 2048-byte frames
    char* before = static_cast<char*>(memory.Alloc(1, 1));
    ASSERT_NE(before, nullptr);

    auto* p = static_cast<std::uint8_t*>(memory.Alloc(c.n, c.alignment));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(AlignedTo(p, c.alignment));
    std::memset(p, 0xA5, c.n);
    EXPECT_EQ(memory.AllocationCount(), 2u);
    // The count includes the worst-case alignment slack, alignment - 1, whether or not it was
    // needed: 2045 bytes aligned to 4 add 2048.
    EXPECT_EQ(memory.BytesHandedOut(), 1 + c.n + c.alignment - 1);

    // An oversized request leaves the current frame's space in use: the next
    // small request follows the first one directly.
    char* after = static_cast<char*>(memory.Alloc(1, 1));
    ASSERT_NE(after, nullptr);
    // A request that counts as in-frame does not fit behind the first byte, so it opens a new
    // frame and the next byte comes from there. An oversized one gets separate room and the old
    // frame stays current.
    if (c.inFrame)
        EXPECT_NE(after, before + 1);
    else
        EXPECT_EQ(after, before + 1);
    // The later allocation must not have touched either end of the block.
    EXPECT_EQ(p[0], 0xA5);
    EXPECT_EQ(p[c.n - 1], 0xA5);
}

// What decides is n + alignment - 1 <= 2048: 2045 + 3 is exactly 2048 and fits, 2046 + 3 is 2049
// and does not. With alignment 1 there is no slack, so the limit lies at 2048 itself.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FrameMemoryBoundaryTest,
    ::testing::Values(BoundaryCase{"FrameLessSlack", 2048 - 3, 4, true}, BoundaryCase{"OneByteMore", 2048 - 2, 4, false},
                      BoundaryCase{"ExactlyAFrame", 2048, 1, true}, BoundaryCase{"FramePlusOne", 2049, 1, false},
                      BoundaryCase{"LongName", 100000, 8, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameMemoryTest, ExactFrameFitsAFreshFrame)
{
    Utils::FrameMemory memory(64);
    auto* p = static_cast<std::uint8_t*>(memory.Alloc(64, 1));
    ASSERT_NE(p, nullptr);
    // Writes the whole frame, so a frame allocated too small can be caught by a memory checker.
    std::memset(p, 1, 64);
    EXPECT_EQ(memory.BytesHandedOut(), 64u);
}

TEST(FrameMemoryTest, ImpossibleRequestsGiveNullAndCountNothing)
{
    const std::size_t max = std::numeric_limits<std::size_t>::max();
    Utils::FrameMemory memory;
    ASSERT_NE(memory.Alloc(10, 1), nullptr);
    // With {max, 16} and {max - 3, 8} adding the slack overflows. With {max, 1} it does not, and 1
    // << 62 is a valid number too, but no such amount of memory can be had.
    for (auto [n, alignment] : {std::pair<std::size_t, std::size_t>{max, 1}, {max, 16}, {max - 3, 8},
                                {std::size_t(1) << 62, 4}}) {
        EXPECT_EQ(memory.Alloc(n, alignment), nullptr) << n << " aligned " << alignment;
    }
    EXPECT_EQ(memory.AllocationCount(), 1u);
    EXPECT_EQ(memory.BytesHandedOut(), 10u);
    // A refused request must leave the current frame usable.
    EXPECT_NE(memory.Alloc(10, 1), nullptr);
}

TEST(FrameMemoryTest, StrDupCopiesShortAndLongTexts)
{
    Utils::FrameMemory memory;
    EXPECT_EQ(memory.StrDup(nullptr), nullptr);
    EXPECT_STREQ(memory.StrDup(""), "");
    EXPECT_STREQ(memory.StrDup("Init"), "Init");
    // Longer than the default frame of 2048 bytes, so the copy needs room of its own.
    const std::string longName(5000, 'x');
    const char* copy = memory.StrDup(longName.c_str());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy, longName);
}

TEST(FrameMemoryTest, FreeAllNeedsAFrameSizeAgain)
{
    Utils::FrameMemory memory(4096);
    ASSERT_NE(memory.Alloc(100, 4), nullptr);
    ASSERT_NE(memory.Alloc(10000, 4), nullptr);
    // FreeAll forgets the frame size along with the memory, so every later request fails until
    // Init sets a size that is not 0.
    memory.FreeAll();
    EXPECT_EQ(memory.FrameSize(), 0u);
    EXPECT_EQ(memory.AllocationCount(), 0u);
    EXPECT_EQ(memory.BytesHandedOut(), 0u);
    EXPECT_EQ(memory.Alloc(1, 1), nullptr);
    EXPECT_EQ(memory.StrDup("a"), nullptr);

    EXPECT_FALSE(memory.Init(0));
    EXPECT_EQ(memory.Alloc(1, 1), nullptr);
    ASSERT_TRUE(memory.Init(256));
    EXPECT_EQ(memory.FrameSize(), 256u);
    EXPECT_STREQ(memory.StrDup("again"), "again");
}

// A reset hands the first frame out again from its start and lets the rest
// go, and only what was handed out since is the memory's; without a first
// frame it changes nothing, and Init is still needed.
TEST(FrameMemoryTest, ResetKeepsOnlyTheFirstFrame)
{
    Utils::FrameMemory memory(64);
    void* first = memory.Alloc(40, 8);
    ASSERT_NE(first, nullptr);
    // The first request took 40 + 7 = 47 of the 64 bytes, and the 17 left cannot hold another 47.
    void* second = memory.Alloc(40, 8);  // a second frame
    void* own = memory.Alloc(1000, 8);   // a frame of its own
    ASSERT_TRUE(second && own);
    const int outside = 0;
    for (void* p : {first, second, own}) EXPECT_TRUE(memory.Owns(p));
    EXPECT_TRUE(memory.Owns(static_cast<char*>(own) + 999));
    // At most 47 bytes of the first frame were handed out, so this address is outside them even
    // though the frame is larger.
    EXPECT_FALSE(memory.Owns(static_cast<char*>(first) + 60)) << "past what was handed out";
    EXPECT_FALSE(memory.Owns(&outside));
    ASSERT_TRUE(memory.Reset());
    // The pointers serve as plain addresses here and are not read through. Even the first is no
    // longer owned, although its frame was kept.
    for (void* p : {first, second, own}) EXPECT_FALSE(memory.Owns(p));
    EXPECT_EQ(memory.FrameSize(), 64u);
    EXPECT_EQ(memory.AllocationCount(), 0u);
    EXPECT_EQ(memory.BytesHandedOut(), 0u);
    // The same request from the start of the same frame must give the same address.
    EXPECT_EQ(memory.Alloc(40, 8), first);
    EXPECT_TRUE(memory.Owns(first));
    auto* next = static_cast<std::uint8_t*>(memory.Alloc(64, 1));  // fills a new second frame whole
    ASSERT_NE(next, nullptr);
    std::memset(next, 7, 64);
    EXPECT_EQ(memory.AllocationCount(), 2u);

    memory.FreeAll();
    EXPECT_FALSE(memory.Reset());
    EXPECT_EQ(memory.Alloc(1, 1), nullptr);
    ASSERT_TRUE(memory.Init(128));
    EXPECT_NE(memory.Alloc(1, 1), nullptr);
}

// Powers of two are rounded by a mask, other steps by division: both give the
// next multiple at or after the address, never one past it.
TEST(FrameMemoryTest, AlignUpGivesTheNextMultiple)
{
    // Aligned to the largest power tested, so offsets from base and addresses have the same
    // remainders and the expected offsets can be written down.
    alignas(64) static std::uint8_t base[256];
    const struct {
        std::size_t offset, alignment, expected;
    } powers[] = {{0, 1, 0}, {5, 1, 5}, {0, 8, 0}, {1, 8, 8}, {8, 8, 8}, {9, 16, 16}, {63, 64, 64}, {65, 64, 128}};
    for (const auto& c : powers) {
        EXPECT_EQ(Utils::AlignUp(base + c.offset, c.alignment), base + c.expected)
            << "offset " << c.offset << ", alignment " << c.alignment;
    }
    // base need not be a multiple of these steps, so the result is judged by its address: it is a
    // multiple, not before p, and less than one step away. An address already aligned therefore
    // has to stay put.
    for (std::size_t alignment : {3, 12, 24}) {
        for (std::size_t offset = 0; offset < 30; ++offset) {
            const std::uint8_t* p = base + offset;
            const std::uint8_t* aligned = Utils::AlignUp(base + offset, alignment);
            const auto at = reinterpret_cast<std::uintptr_t>(aligned);
            EXPECT_EQ(at % alignment, 0u);
            EXPECT_GE(aligned, p);
            EXPECT_LT(std::size_t(aligned - p), alignment) << "offset " << offset << ", alignment " << alignment;
        }
    }
}

TEST(FrameMemoryTest, RandomAllocationsStayAlignedAndApart)
{
    struct Block {
        std::uint8_t* p;
        std::size_t n;
        std::uint8_t fill;
    };
    std::mt19937 random(6109);
    Utils::FrameMemory memory(256);
    std::vector<Block> blocks;
    std::size_t handedOut = 0;
    for (int i = 0; i < 5000; ++i) {
        // About one request in ten goes up to 699 bytes, beyond the 256-byte frame. Either range
        // can give 0, and that must still return an address.
        std::size_t n = random() % 10 == 0 ? random() % 700 : random() % 40;
        // Powers of two from 1 to 64.
        std::size_t alignment = std::size_t(1) << (random() % 7);
        auto* p = static_cast<std::uint8_t*>(memory.Alloc(n, alignment));
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(AlignedTo(p, alignment));
        auto fill = static_cast<std::uint8_t>(i);
        std::memset(p, fill, n);
        blocks.push_back({p, n, fill});
        handedOut += n + alignment - 1;
    }
    EXPECT_EQ(memory.AllocationCount(), blocks.size());
    EXPECT_EQ(memory.BytesHandedOut(), handedOut);
    // Checked only after all allocations are filled, so a block that overlaps a later one shows
    // the later one's byte.
    for (const Block& b : blocks)
        for (std::size_t k = 0; k < b.n; ++k) ASSERT_EQ(b.p[k], b.fill);
}

}  // namespace
