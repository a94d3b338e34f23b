// The intrusive list of auto-releasing resources: unlinking keeps the others
// in order, nodes and heads never outlive their links, and nothing is deleted.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mesh/AutoReleasingResource.h"

namespace {

// The payload starts as 64 bytes and AutoRelease empties it, so the size alone tells a test
// whether a resource was released.
class HeavyResource : public AutoReleasingResource {
public:
    void AutoRelease() override { data.clear(); }
    std::vector<char> data = std::vector<char>(64, 'x');
};

using Head = LinkedListHead<AutoReleasingResource>;

// Follows the links both ways and returns the order from first to last. The backward walk inserts
// at the front, so both vectors run in the same direction and a broken previous link shows even
// when the next links are whole.
std::vector<AutoReleasingResource*> Walk(const Head& head) {
    std::vector<AutoReleasingResource*> order;
    for (auto* node = head.GetFirst(); node; node = node->GetNext())
        order.push_back(static_cast<AutoReleasingResource*>(node));
    std::vector<AutoReleasingResource*> backwards;
    for (auto* node = head.GetLast(); node; node = node->GetPrevious())
        backwards.insert(backwards.begin(), static_cast<AutoReleasingResource*>(node));
    EXPECT_EQ(order, backwards) << "forward and backward links disagree";
    return order;
}

TEST(AutoReleasingResource, RemovingAnyNodeKeepsTheOthersInOrder) {
    // Positions 0, 1 and 2 are the first, a middle and the last node, so both ends of the list and
    // the inner links are each patched once.
    for (int removed = 0; removed < 3; ++removed) {
        SCOPED_TRACE(removed);
        // The head is declared before the nodes, so the two nodes still linked are destroyed first
        // and leave a list that still exists.
        Head head;
        HeavyResource r[3];
        for (auto& resource : r) ASSERT_TRUE(head.PushBack(&resource));
        EXPECT_EQ(head.Remove(&r[removed]), &r[removed]);
        EXPECT_EQ(r[removed].GetList(), nullptr);
        EXPECT_EQ(r[removed].GetNext(), nullptr);
        EXPECT_EQ(r[removed].GetPrevious(), nullptr);
        std::vector<AutoReleasingResource*> expected;
        for (int i = 0; i < 3; ++i)
            if (i != removed) expected.push_back(&r[i]);
        EXPECT_EQ(Walk(head), expected);
    }
}

TEST(AutoReleasingResource, ANodeOfAnotherListIsLeftAlone) {
    Head mine;
    Head other;
    HeavyResource inOther;
    HeavyResource inNone;
    ASSERT_TRUE(other.PushBack(&inOther));
    // Remove hands back its argument even when the node is not in this list, so the return value
    // cannot tell whether anything was unlinked. GetList and the walks do that.
    EXPECT_EQ(mine.Remove(&inOther), &inOther);
    EXPECT_EQ(mine.Remove(&inNone), &inNone);
    EXPECT_EQ(inOther.GetList(), &other);
    EXPECT_EQ(Walk(other), std::vector<AutoReleasingResource*>{&inOther});
    EXPECT_EQ(Walk(mine), std::vector<AutoReleasingResource*>{});
    // A node belongs to one list at a time.
    EXPECT_FALSE(mine.PushBack(&inOther));
    EXPECT_EQ(inOther.GetList(), &other);
}

TEST(AutoReleasingResource, ADestroyedResourceLeavesItsList) {
    Head head;
    HeavyResource first;
    auto middle = std::make_unique<HeavyResource>();
    HeavyResource last;
    head.PushBack(&first);
    head.PushBack(middle.get());
    head.PushBack(&last);
    middle.reset();
    EXPECT_EQ(Walk(head), (std::vector<AutoReleasingResource*>{&first, &last}));
}

TEST(AutoReleasingResource, ADestroyedHeadUnlinksItsNodesAndDeletesNone) {
    HeavyResource a;
    HeavyResource b;
    {
        // The inner scope makes the head die before its nodes, the reverse of the other tests.
        Head head;
        head.PushBack(&a);
        head.PushBack(&b);
    }
    for (HeavyResource* r : {&a, &b}) {
        EXPECT_EQ(r->GetList(), nullptr);
        EXPECT_EQ(r->GetNext(), nullptr);
        EXPECT_EQ(r->GetPrevious(), nullptr);
        // Still 64 bytes: unlinking by the head's destructor does not call AutoRelease either.
        EXPECT_EQ(r->data.size(), 64u);
    }
}

TEST(AutoReleasingResource, TheProcessWideListReachesEachResource) {
    // This list outlives the test. The two local resources leave it through their own destructors,
    // so no pointer to this stack frame stays behind.
    Head& list = AutoReleasingResource::List();
    HeavyResource a;
    HeavyResource b;
    list.PushBack(&a);
    list.PushBack(&b);
    for (auto* node = list.GetFirst(); node; node = node->GetNext())
        static_cast<AutoReleasingResource*>(node)->AutoRelease();
    EXPECT_TRUE(a.data.empty());
    EXPECT_TRUE(b.data.empty());
}

}  // namespace
