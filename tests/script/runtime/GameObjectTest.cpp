// Game objects: their script class, their threads, deletion deferred while
// attached to a router, and their part in a context's end.
#include <gtest/gtest.h>

#include "script/runtime/GSGameObject.h"
#include "script/runtime/GSRouter.h"
#include "script/runtime/GSThread.h"
#include "script/runtime/ObjectFixture.h"

namespace {

using GSRuntime::GSClass;
using GSRuntime::GSContext;
using GSRuntime::GSGameObject;
using GSRuntime::GSNode;
using GSRuntime::GSRouter;
using GSRuntime::GSScriptInstance;
using GSRuntime::GSThread;

const char* const kClasses =
    "class GameObject { };\n"
    "class Plain { public int x; };\n"
    "class Train isclass GameObject { public int speed; public Train next; public void Carry(Plain p) { } };\n";

// A game object that says when it is deleted.
class TestGameObject : public GSGameObject {
public:
    explicit TestGameObject(bool* deleted = nullptr) : deleted_(deleted) {}
    ~TestGameObject() override {
        if (deleted_) *deleted_ = true;
    }

private:
    bool* deleted_;
};

class GameObjectTest : public ObjectTest {
protected:
    void SetUp() override {
        library_ = Load("trains.gs", kClasses);
        ASSERT_NE(library_, nullptr);
    }
    GSClass* Class(const char* name) { return library_->FindClass(name); }

    // A frame of Train.Carry on thread's stack, counting me and the cargo
    // for it as a call does; the frame's end releases them.
    void Carry(GSThread& thread, GSRuntime::GSReference me, GSRuntime::GSReference cargo) {
        GSClass* train = Class("Train");
        const auto& carry = train->functions[size_t(train->FindFunctionIndex("$void@Train::Carry(Plain)"))];
        GSRuntime::AddRef(me);
        ASSERT_TRUE(thread.stack.PushWord(reinterpret_cast<GSRuntime::GSWord>(me)));
        GSRuntime::AddRef(cargo);
        ASSERT_TRUE(thread.stack.PushWord(reinterpret_cast<GSRuntime::GSWord>(cargo)));
        ASSERT_TRUE(thread.stack.PushFrame(&carry, 0));
    }

    GSRuntime::GSLibrary* library_ = nullptr;
};

TEST_F(GameObjectTest, ANewGameObjectIsAScheduledDetachedNode) {
    TestGameObject object;
    EXPECT_EQ(object.kind, GSRuntime::GSObjectReference::kGameObject);
    EXPECT_EQ(object.AsGameObject(), &object);
    EXPECT_EQ(object.id, -1);
    EXPECT_EQ(object.router, nullptr);
    EXPECT_EQ(object.flags, GSNode::kIsGameObject);
    EXPECT_EQ(object.scheduled, 1);
    EXPECT_EQ(object.ThreadCount(), 0u);

    GSRouter router;
    ASSERT_TRUE(router.AddNode(&object));
    EXPECT_TRUE(router.IsScheduled(&object));
    TestObject plain;
    EXPECT_EQ(plain.AsGameObject(), nullptr);
}

TEST_F(GameObjectTest, OnlyAGameObjectClassBinds) {
    struct Case {
        const char* first;
        bool bound;
    };
    for (const Case& c : {Case{"Plain", false}, Case{"Train", true}, Case{"GameObject", true}}) {
        TestGameObject object;
        EXPECT_EQ(object.SetScriptClass(Class(c.first), nullptr), c.bound) << c.first;
        EXPECT_EQ(object.GetGSClass(), c.bound ? Class(c.first) : nullptr) << c.first;
        EXPECT_EQ(object.context, nullptr) << c.first;
        if (!c.bound) continue;
        // A second class leaves the first in place; null gives it up.
        const GSRuntime::GSReference first = object.reference;
        EXPECT_FALSE(object.SetScriptClass(Class("Train"), nullptr)) << c.first;
        EXPECT_EQ(object.reference, first) << c.first;
        EXPECT_FALSE(object.SetScriptClass(nullptr, nullptr)) << c.first;
        EXPECT_EQ(object.reference, nullptr) << c.first;
    }
    EXPECT_EQ(HeapBlocks(), 0u);
}

TEST_F(GameObjectTest, ThreadsAreBoundedAndEndWithTheClass) {
    GSRouter router;
    TestGameObject object;
    EXPECT_EQ(object.CreateThread(), nullptr);  // no instance yet
    ASSERT_TRUE(object.SetScriptClass(Class("Train"), nullptr));
    ASSERT_TRUE(router.AddNode(&object));
    router.Step(0.1f);
    EXPECT_FALSE(router.IsScheduled(&object));

    std::vector<GSThread*> threads;
    for (size_t i = 0; i < GSGameObject::kMaxThreads; ++i) {
        GSThread* thread = object.CreateThread();
        ASSERT_NE(thread, nullptr) << i;
        EXPECT_EQ(thread->owner, &object);
        EXPECT_EQ(thread->staticMark, 0);
        threads.push_back(thread);
    }
    EXPECT_TRUE(router.IsScheduled(&object));
    EXPECT_EQ(object.CreateThread(), nullptr);  // the 65th
    EXPECT_EQ(object.ThreadCount(), GSGameObject::kMaxThreads);
    // In the order made.
    size_t i = 0;
    for (auto* node = object.Threads().Begin(); node != object.Threads().End(); node = node->Next(), ++i) {
        EXPECT_EQ(node, threads[i]);
    }

    // A thread holding me keeps a count; giving the class up ends the threads.
    Carry(*threads[0], object.reference, nullptr);
    EXPECT_EQ(HeaderOf(&object)->count, 2);
    EXPECT_FALSE(object.SetScriptClass(nullptr, nullptr));
    EXPECT_EQ(object.ThreadCount(), 0u);
    EXPECT_EQ(object.CreateThread(), nullptr);
    EXPECT_EQ(HeapBlocks(), 0u);
}

TEST_F(GameObjectTest, ReleasedWhileAttachedItWaitsForItsRouter) {
    enum class Then { kDeletedAtOnce, kStep, kDone };
    for (const Then then : {Then::kDeletedAtOnce, Then::kStep, Then::kDone}) {
        const int round = int(then);
        GSRouter router;
        bool deleted = false;
        auto* object = new TestGameObject(&deleted);
        ASSERT_TRUE(object->SetScriptClass(Class("Train"), nullptr)) << round;
        if (then != Then::kDeletedAtOnce) {
            ASSERT_TRUE(router.AddNode(object)) << round;
        }
        router.Step(0.1f);  // leaves the set empty
        EXPECT_FALSE(router.IsScheduled(object)) << round;

        // The script's last reference goes.
        GSRuntime::Release(object->reference);
        if (then == Then::kDeletedAtOnce) {
            EXPECT_TRUE(deleted) << round;
            EXPECT_EQ(HeapBlocks(), 0u) << round;
            continue;
        }
        EXPECT_FALSE(deleted) << round;
        EXPECT_TRUE(object->DeletePending()) << round;
        EXPECT_TRUE(router.IsScheduled(object)) << round;
        EXPECT_EQ(HeaderOf(object)->count, 0) << round;
        if (then == Then::kStep) {
            router.Step(0.1f);
        } else {
            EXPECT_TRUE(router.Done()) << round;
            EXPECT_EQ(log_, Lines{"GSRouter::Done(), 1 outstanding node(s)"}) << round;
        }
        EXPECT_TRUE(deleted) << round;
        EXPECT_EQ(router.NodeCount(), 0u) << round;
        EXPECT_EQ(HeapBlocks(), 0u) << round;
    }
}

TEST_F(GameObjectTest, DeletedAttachedItLeavesItsRouterThenEndsItsInstance) {
    GSRouter router;
    auto* object = new TestGameObject;
    ASSERT_TRUE(object->SetScriptClass(Class("Train"), nullptr));
    ASSERT_TRUE(router.AddNode(object));
    GSThread* thread = object->CreateThread();
    ASSERT_NE(thread, nullptr);
    Carry(*thread, object->reference, nullptr);
    const int32_t id = object->id;
    delete static_cast<GSNode*>(object);
    EXPECT_EQ(router.FindNode(id), nullptr);
    EXPECT_EQ(router.ScheduledCount(), 0u);
    EXPECT_EQ(HeapBlocks(), 0u);
}

// The context's end frees every instance; the threads of a game object the
// host still holds must not keep pointers into them.
TEST_F(GameObjectTest, AContextsEndLeavesItsGameObjectsThreadsEmpty) {
    auto* context = new GSContext;
    TestGameObject object;
    ASSERT_TRUE(object.SetScriptClass(Class("Train"), context));
    TestObject* cargo = Make(Class("Plain"), context);
    ASSERT_NE(cargo, nullptr);
    GSThread* thread = object.CreateThread();
    ASSERT_NE(thread, nullptr);
    Carry(*thread, object.reference, cargo->reference);
    // The host lets its plain object go; the thread's reference keeps the
    // instance alive until the context ends.
    delete cargo;

    delete context;
    EXPECT_EQ(object.reference, nullptr);
    EXPECT_EQ(object.ThreadCount(), 0u);
    EXPECT_EQ(HeapBlocks(), 0u);
}

}  // namespace
