// The router's nodes: attaching and detaching, ids and names, the scheduled
// set and its steps, type names, and Done.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "script/runtime/GSRouter.h"
#include "script/runtime/LibraryFixture.h"

namespace {

using GSRuntime::GSNode;
using GSRuntime::GSRouter;
using GSRuntime::NodeRecycler;

// A node with an optional name that counts its updates and says when it is
// deleted; it may ask to stay scheduled, or delete another node.
class TestNode : public GSNode {
public:
    explicit TestNode(const char* name = nullptr, bool* deleted = nullptr) : name_(name), deleted_(deleted) {}
    ~TestNode() override {
        if (deleted_) *deleted_ = true;
    }
    Ryn::PString GetName() override { return name_ ? Ryn::PString(name_) : Ryn::PString(); }
    void Update(float seconds) override {
        ++updates;
        GSNode::Update(seconds);
        if (victim) {
            delete victim;
            victim = nullptr;
        }
        if (again) Schedule();
    }

    int updates = 0;
    bool again = false;
    TestNode* victim = nullptr;

private:
    const char* name_;
    bool* deleted_;
};

class RouterTest : public LibraryTest {};

TEST_F(RouterTest, NodesAttachOnceAndLeaveByRemovalOrDeletion) {
    GSRouter router, other;
    TestNode node;
    EXPECT_EQ(node.id, -1);
    EXPECT_EQ(node.router, nullptr);
    EXPECT_FALSE(router.AddNode(nullptr));

    ASSERT_TRUE(router.AddNode(&node));
    const int32_t first = node.id;
    EXPECT_GT(first, 0);
    EXPECT_EQ(node.router, &router);
    EXPECT_EQ(router.FindNode(first), &node);
    EXPECT_EQ(router.NodeCount(), 1u);
    EXPECT_EQ(router.Nodes().Begin(), &node);
    // Attached already: here or elsewhere, refused.
    EXPECT_FALSE(router.AddNode(&node));
    EXPECT_FALSE(other.AddNode(&node));
    EXPECT_FALSE(other.RemoveNode(&node));
    EXPECT_EQ(node.id, first);

    ASSERT_TRUE(router.RemoveNode(&node));
    EXPECT_EQ(node.id, -1);
    EXPECT_EQ(node.router, nullptr);
    EXPECT_EQ(router.FindNode(first), nullptr);
    EXPECT_EQ(router.NodeCount(), 0u);
    EXPECT_FALSE(router.RemoveNode(&node));

    // Attached again it gets a new id; the old one stays unknown.
    ASSERT_TRUE(other.AddNode(&node));
    EXPECT_GT(node.id, first);
    EXPECT_EQ(other.FindNode(first), nullptr);
    EXPECT_EQ(other.FindNode(0), nullptr);
    EXPECT_EQ(other.FindNode(-1), nullptr);

    // A node deleted while attached leaves its router.
    auto* gone = new TestNode("gone");
    ASSERT_TRUE(other.AddNode(gone));
    const int32_t goneId = gone->id;
    delete gone;
    EXPECT_EQ(other.FindNode(goneId), nullptr);
    EXPECT_EQ(other.FindNodeByName("gone"), nullptr);
    EXPECT_EQ(other.NodeCount(), 1u);
    EXPECT_TRUE(other.RemoveNode(&node));
}

TEST_F(RouterTest, IdsAreNeverReusedAcrossRouters) {
    std::set<int32_t> seen;
    int32_t last = 0;
    for (int round = 0; round < 3; ++round) {
        GSRouter a, b;
        std::vector<TestNode> nodes(8);
        for (size_t i = 0; i < nodes.size(); ++i) {
            GSRouter& router = i % 2 ? a : b;
            ASSERT_TRUE(router.AddNode(&nodes[i]));
            EXPECT_GT(nodes[i].id, last);
            last = nodes[i].id;
            EXPECT_TRUE(seen.insert(last).second) << last;
            // Some leave and come back at once.
            if (i % 3 == 0) {
                ASSERT_TRUE(router.RemoveNode(&nodes[i]));
                ASSERT_TRUE(router.AddNode(&nodes[i]));
                EXPECT_TRUE(seen.insert(nodes[i].id).second);
                last = nodes[i].id;
            }
        }
        for (TestNode& node : nodes) EXPECT_EQ((node.router == &a ? a : b).FindNode(node.id), &node);
    }
}

TEST_F(RouterTest, ATakenNameStaysWithItsFirstNode) {
    GSRouter router;
    TestNode first("signal"), second("signal"), unnamed(""), nameless;
    ASSERT_TRUE(router.AddNode(&first));
    ASSERT_TRUE(router.AddNode(&second));
    ASSERT_TRUE(router.AddNode(&unnamed));
    ASSERT_TRUE(router.AddNode(&nameless));
    EXPECT_STREQ(first.name, "signal");
    EXPECT_EQ(second.name, nullptr);
    EXPECT_EQ(unnamed.name, nullptr);
    EXPECT_EQ(nameless.name, nullptr);
    EXPECT_EQ(router.FindNodeByName("signal"), &first);
    EXPECT_EQ(router.FindNodeByName("Signal"), nullptr);
    EXPECT_EQ(router.FindNodeByName(""), nullptr);
    EXPECT_EQ(router.FindNodeByName(nullptr), nullptr);

    // The second leaving takes nothing of the first's; the first leaving
    // frees the name, which the second does not inherit.
    ASSERT_TRUE(router.RemoveNode(&second));
    EXPECT_EQ(router.FindNodeByName("signal"), &first);
    ASSERT_TRUE(router.RemoveNode(&first));
    EXPECT_EQ(first.name, nullptr);
    EXPECT_EQ(router.FindNodeByName("signal"), nullptr);
    ASSERT_TRUE(router.AddNode(&second));
    EXPECT_EQ(router.FindNodeByName("signal"), &second);
}

TEST_F(RouterTest, ScheduledNodesAreUpdatedOncePerStep) {
    GSRouter router;
    TestNode idle, waiting, repeating;
    EXPECT_EQ(waiting.scheduled, 0);
    // Scheduled before attaching: the router takes it into its set then.
    waiting.Schedule();
    EXPECT_EQ(waiting.scheduled, 1);
    ASSERT_TRUE(router.AddNode(&idle));
    ASSERT_TRUE(router.AddNode(&waiting));
    ASSERT_TRUE(router.AddNode(&repeating));
    repeating.again = true;
    repeating.Schedule();
    repeating.Schedule();
    EXPECT_FALSE(router.IsScheduled(&idle));
    EXPECT_TRUE(router.IsScheduled(&waiting));
    EXPECT_EQ(router.ScheduledCount(), 2u);

    // No time passing keeps them waiting.
    router.Step(0.0f);
    EXPECT_EQ(waiting.updates, 1);
    EXPECT_EQ(router.ScheduledCount(), 2u);

    router.Step(0.1f);
    EXPECT_EQ(idle.updates, 0);
    EXPECT_EQ(waiting.updates, 2);
    EXPECT_EQ(waiting.scheduled, 0);
    EXPECT_FALSE(router.IsScheduled(&waiting));
    EXPECT_EQ(repeating.updates, 2);
    EXPECT_TRUE(router.IsScheduled(&repeating));

    router.Step(0.1f);
    EXPECT_EQ(waiting.updates, 2);
    EXPECT_EQ(repeating.updates, 3);

    // Leaving the router leaves the set; the byte comes along to the next.
    ASSERT_TRUE(router.RemoveNode(&repeating));
    EXPECT_EQ(router.ScheduledCount(), 0u);
    EXPECT_EQ(repeating.scheduled, 1);
    GSRouter next;
    ASSERT_TRUE(next.AddNode(&repeating));
    EXPECT_TRUE(next.IsScheduled(&repeating));
}

TEST_F(RouterTest, ANodeDeletedDuringAStepIsNotUpdated) {
    GSRouter router;
    bool aDeleted = false, bDeleted = false;
    auto* a = new TestNode(nullptr, &aDeleted);
    auto* b = new TestNode(nullptr, &bDeleted);
    a->victim = b;
    b->victim = a;
    for (TestNode* node : {a, b}) {
        ASSERT_TRUE(router.AddNode(node));
        node->Schedule();
    }
    // Whichever runs first deletes the other, which must not run.
    router.Step(0.1f);
    EXPECT_TRUE(aDeleted != bDeleted);
    TestNode* survivor = aDeleted ? b : a;
    EXPECT_EQ(survivor->updates, 1);
    EXPECT_EQ(router.NodeCount(), 1u);
    EXPECT_EQ(router.ScheduledCount(), 0u);
    delete survivor;
}

TEST_F(RouterTest, DeletePendingNodesAreDeletedInsteadOfUpdated) {
    GSRouter router;
    bool pendingDeleted = false, keptDeleted = false;
    auto* pending = new TestNode("pending", &pendingDeleted);
    auto* kept = new TestNode("kept", &keptDeleted);
    ASSERT_TRUE(router.AddNode(pending));
    ASSERT_TRUE(router.AddNode(kept));
    pending->flags |= GSNode::kDeletePending;
    pending->Schedule();
    kept->Schedule();
    router.Step(0.1f);
    EXPECT_TRUE(pendingDeleted);
    EXPECT_FALSE(keptDeleted);
    EXPECT_EQ(kept->updates, 1);
    EXPECT_EQ(router.FindNodeByName("pending"), nullptr);
    EXPECT_EQ(router.NodeCount(), 1u);

    // Detached, a delete-pending node deletes itself when scheduled.
    ASSERT_TRUE(router.RemoveNode(kept));
    kept->flags |= GSNode::kDeletePending;
    kept->Schedule();
    EXPECT_TRUE(keptDeleted);
    EXPECT_TRUE(log_.empty()) << LastLog();
}

TEST_F(RouterTest, TypeNamesCountFromTheirBase) {
    GSRouter router;
    EXPECT_EQ(router.GetTypeId(nullptr), GSRouter::kNoType);
    EXPECT_EQ(router.GetTypeId(""), GSRouter::kNoType);
    EXPECT_EQ(router.GetTypeId("Signal"), 101);
    EXPECT_EQ(router.GetTypeId("Junction"), 102);
    EXPECT_EQ(router.GetTypeId("Signal"), 101);
    EXPECT_EQ(router.GetTypeId("signal"), 103);
    EXPECT_EQ(router.GetTypeName(102).Std(), "Junction");
    EXPECT_TRUE(router.GetTypeName(104).IsEmpty());
    EXPECT_TRUE(router.GetTypeName(1).IsEmpty());
    router.Done();
    EXPECT_TRUE(router.GetTypeName(101).IsEmpty());
    EXPECT_EQ(router.GetTypeId("Junction"), 101);
}

TEST_F(RouterTest, DoneLetsEveryNodeGoAndDeletesThePendingOnes) {
    auto* router = new GSRouter;
    bool pendingDeleted = false, keptDeleted = false;
    auto* pending = new TestNode("pending", &pendingDeleted);
    TestNode kept("kept", &keptDeleted);
    ASSERT_TRUE(router->AddNode(pending));
    ASSERT_TRUE(router->AddNode(&kept));
    kept.Schedule();
    pending->flags |= GSNode::kDeletePending;
    const int32_t keptId = kept.id;

    EXPECT_TRUE(router->Done());
    EXPECT_EQ(log_, Lines{"GSRouter::Done(), 2 outstanding node(s)"});
    EXPECT_TRUE(pendingDeleted);
    EXPECT_FALSE(keptDeleted);
    EXPECT_EQ(kept.id, -1);
    EXPECT_EQ(kept.router, nullptr);
    EXPECT_EQ(kept.name, nullptr);
    EXPECT_EQ(router->NodeCount(), 0u);
    EXPECT_EQ(router->ScheduledCount(), 0u);
    EXPECT_EQ(router->FindNode(keptId), nullptr);
    EXPECT_EQ(router->FindNodeByName("kept"), nullptr);

    // Nothing left: no log. The names are free for new nodes.
    log_.clear();
    EXPECT_TRUE(router->Done());
    EXPECT_TRUE(log_.empty()) << LastLog();
    ASSERT_TRUE(router->AddNode(&kept));
    EXPECT_EQ(router->FindNodeByName("kept"), &kept);
    EXPECT_TRUE(router->IsScheduled(&kept));

    // A router destroyed with nodes attached lets them go as Done does.
    delete router;
    EXPECT_EQ(log_, Lines{"GSRouter::Done(), 1 outstanding node(s)"});
    EXPECT_EQ(kept.router, nullptr);
    EXPECT_FALSE(keptDeleted);
}

// The router's container nodes: a block given back is taken again for a
// request of its size class only, and blocks beyond the largest class come
// and go from the heap.
TEST(NodeRecyclerTest, BlocksComeBackOnlyForTheirSize) {
    NodeRecycler recycler;
    void* small = recycler.Take(40);
    void* other = recycler.Take(40);
    EXPECT_NE(small, other);
    recycler.Give(small, 40);
    EXPECT_EQ(recycler.Take(48), small);  // the same 16-byte step
    recycler.Give(other, 40);
    void* larger = recycler.Take(64);
    EXPECT_NE(larger, other);
    EXPECT_EQ(recycler.Take(33), other);
    // Blocks are writable over their whole size.
    std::memset(larger, 0xAB, 64);
    void* big = recycler.Take(NodeRecycler::kLargest + 1);
    std::memset(big, 0xCD, NodeRecycler::kLargest + 1);
    recycler.Give(big, NodeRecycler::kLargest + 1);
    recycler.Give(small, 48);
    recycler.Give(other, 33);
    recycler.Give(larger, 64);
}

}  // namespace
