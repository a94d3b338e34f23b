// The growable array's step rule and the two linked lists.
#include "script/utils/Array.h"
#include "script/utils/Lists.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

struct LinePair {
    std::uint32_t offset, line;
};

TEST(ArrayTest, LineTableGrowsWhenACountReachesTheCapacity)
{
    Utils::Array<LinePair, 128> lines(128);
    ASSERT_EQ(lines.Capacity(), 128u);
    // The capacity rule is (needed / 128 + 1) * 128, so 127 entries still give 128.
    for (std::uint32_t i = 0; i < 127; ++i) ASSERT_TRUE(lines.Append({i * 4, i}));
    EXPECT_EQ(lines.Capacity(), 128u);
    ASSERT_TRUE(lines.Append({508, 127}));  // room for 128 reaches 128: (128 / 128 + 1) * 128
    EXPECT_EQ(lines.Capacity(), 256u);
    ASSERT_TRUE(lines.Reserve(300));
    // 300 / 128 is 2, so the capacity becomes (2 + 1) * 128 = 384. Reserve leaves the count at
    // 128.
    EXPECT_EQ(lines.Capacity(), 384u);
    ASSERT_EQ(lines.Count(), 128u);
    // The storage has grown twice by now, and the entries must have survived both moves.
    for (std::uint32_t i = 0; i < 128; ++i) {
        EXPECT_EQ(lines[i].offset, i * 4);
        EXPECT_EQ(lines[i].line, i);
    }
}

TEST(ArrayTest, ImpossibleReserveChangesNothing)
{
    Utils::Array<std::uint64_t, 4> a;
    ASSERT_TRUE(a.Append(9));
    EXPECT_EQ(a.Capacity(), 4u);
    EXPECT_FALSE(a.Reserve(std::numeric_limits<std::size_t>::max()));
    // The count itself fits in size_t, but times 8 bytes per element it overflows.
    EXPECT_FALSE(a.Reserve(std::numeric_limits<std::size_t>::max() / 4));
    EXPECT_EQ(a.Capacity(), 4u);
    EXPECT_EQ(a.Count(), 1u);
    EXPECT_EQ(a[0], 9u);
}

TEST(PointerListTest, KeepsPushOrderAndClearsItsNodesOnly)
{
    int items[3];
    Utils::PointerList<int> list;
    EXPECT_EQ(list.Begin(), list.End());
    for (int& item : items) ASSERT_TRUE(list.PushBack(&item));
    EXPECT_EQ(list.Count(), 3u);
    std::vector<int*> walked;
    // End() is a real node behind the last item, which is why its previous pointer can be followed
    // below.
    for (auto* node = list.Begin(); node != list.End(); node = node->next) walked.push_back(node->item);
    EXPECT_EQ(walked, (std::vector<int*>{&items[0], &items[1], &items[2]}));
    EXPECT_EQ(list.End()->previous->item, &items[2]);
    // The items live on the stack, so Clear may delete only the list's own nodes.
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.Begin(), list.End());
    ASSERT_TRUE(list.PushBack(&items[1]));
    EXPECT_EQ(list.Begin()->item, &items[1]);
}

// Records its id on destruction, so a test can see which nodes were deleted and in what order. The
// vector is held by reference and must outlive the node.
struct Tracked : Utils::IDoubleLinkListNode {
    Tracked(int id, std::vector<int>& deleted) : id(id), deleted(deleted) {}
    ~Tracked() override { deleted.push_back(id); }
    int id;
    std::vector<int>& deleted;
};

// The cast is unchecked: the list must hold nothing but Tracked nodes.
std::vector<int> Ids(Utils::DoubleLinkList& list)
{
    std::vector<int> ids;
    for (auto* node = list.Begin(); node != list.End(); node = node->Next()) ids.push_back(static_cast<Tracked*>(node)->id);
    return ids;
}

TEST(DoubleLinkListTest, FrontAndBackInsertsRemoveAndClear)
{
    std::vector<int> deleted;
    Utils::DoubleLinkList list;
    auto* one = new Tracked(1, deleted);
    auto* two = new Tracked(2, deleted);
    auto* three = new Tracked(3, deleted);
    ASSERT_TRUE(list.PushFront(one));
    ASSERT_TRUE(list.PushFront(two));  // new members go to the front
    ASSERT_TRUE(list.PushBack(three));
    EXPECT_EQ(Ids(list), (std::vector<int>{2, 1, 3}));
    EXPECT_FALSE(list.PushBack(one));  // already linked

    // Remove unlinks without deleting, so ownership returns to the test, which deletes the node
    // itself.
    ASSERT_TRUE(list.Remove(one));
    EXPECT_FALSE(list.Remove(one));
    EXPECT_EQ(Ids(list), (std::vector<int>{2, 3}));
    EXPECT_EQ(list.Count(), 2u);
    delete one;

    list.Clear();
    // The 1 comes from the explicit delete; Clear then deletes the remaining members from front to
    // back.
    EXPECT_EQ(deleted, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.Begin(), list.End());
}

}  // namespace
