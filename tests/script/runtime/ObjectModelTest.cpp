// Script instances laid out from compiled classes: blocks and casts, counts,
// owners, cross-context stores, the tracked-object registry and its sweep,
// and the initialisers' order and failure.
#include <gtest/gtest.h>

#include <vector>

#include "script/runtime/GSContext.h"
#include "script/runtime/GSObject.h"
#include "script/runtime/ObjectFixture.h"

namespace {

using GSRuntime::GSClass;
using GSRuntime::GSContext;
using GSRuntime::GSFunctionRecord;
using GSRuntime::GSLibrary;
using GSRuntime::GSReference;
using GSRuntime::GSScriptInstance;
using GSRuntime::GSTrackedPage;
using GSRuntime::GSWord;

// D isclass B (two members), C (one): B's block at word 2, C's at 6.
const char* const kFamily =
    "class GameObject { };\n"
    "class Actor isclass GameObject { public int a; };\n"
    "class B { public int b1, b2; public void f() { } };\n"
    "class C { public int c1; public void g() { } };\n"
    "class D isclass B, C { public int d1; public D next; public void f() { } };\n"
    "class E { public int e; };\n";

class ObjectModelTest : public ObjectTest {
protected:
    void SetUp() override {
        library_ = Load("family.gs", kFamily);
        ASSERT_NE(library_, nullptr);
    }
    GSClass* Class(const char* name) { return library_->FindClass(name); }

    GSLibrary* library_ = nullptr;
};

TEST_F(ObjectModelTest, BlocksAndCastsFollowTheCompiledLayout) {
    GSClass* d = Class("D");
    GSClass* b = Class("B");
    GSClass* c = Class("C");
    TestObject* object = Make(d);
    ASSERT_NE(object, nullptr);
    GSScriptInstance* header = HeaderOf(object);
    GSReference first = object->reference;
    EXPECT_EQ(header->count, 1);
    EXPECT_EQ(header->owner, object);
    EXPECT_EQ(header->cls, d);
    EXPECT_EQ(object->GetGSClass(), d);
    EXPECT_EQ(reinterpret_cast<GSWord*>(header + 1), first);

    // Word 0 of each block leads back to the header; word 1 points into the
    // class's virtual table.
    const GSWord* tableBegin = reinterpret_cast<const GSWord*>(&d->virtualTable[0]);
    const GSWord* tableEnd = reinterpret_cast<const GSWord*>(&d->virtualTable[0] + d->virtualTable.Count());
    for (const auto& [cls, offset] : std::vector<std::pair<GSClass*, int32_t>>{{d, 0}, {b, 2}, {c, 6}}) {
        GSReference block = cls->CastInstance(header);
        ASSERT_EQ(block, first + offset) << cls->name;
        EXPECT_EQ(block[0], -offset) << cls->name;
        EXPECT_EQ(GSScriptInstance::Of(block), header) << cls->name;
        const auto* vt = reinterpret_cast<const GSWord*>(block[1]);
        EXPECT_TRUE(vt >= tableBegin && vt <= tableEnd) << cls->name;
    }
    EXPECT_EQ(MemberWord(d, "d1"), 9);
    EXPECT_EQ(Class("E")->CastInstance(header), nullptr);
    EXPECT_EQ(d->CastInstance(nullptr), nullptr);

    EXPECT_TRUE(d->IsA("D"));
    EXPECT_TRUE(d->IsA("C"));
    EXPECT_FALSE(d->IsA("E"));
    EXPECT_FALSE(b->IsA("D"));
    EXPECT_FALSE(d->IsA("d"));  // byte-wise

    // The own override first, then the bases nearest first.
    int32_t offset = -1, slot = -1, index = -1;
    EXPECT_EQ(d->FindFunction("$void@D::f()", &offset, &slot, &index), d);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(index, d->FindFunctionIndex("$void@D::f()"));
    EXPECT_EQ(d->FindFunction("$void@C::g()", &offset, &slot, &index), c);
    EXPECT_EQ(offset, 6);
    EXPECT_EQ(slot, c->functions[size_t(c->FindFunctionIndex("$void@C::g()"))].slot);
    EXPECT_EQ(d->FindFunction("$void@B::f()", &offset, &slot, &index), b);
    EXPECT_EQ(offset, 2);
    EXPECT_EQ(d->FindFunction("$void@D::g()", &offset, &slot, &index), nullptr);
    delete object;
    EXPECT_EQ(HeapBlocks(), 0u);
}

TEST_F(ObjectModelTest, ABaseBlockCountsForTheWholeInstance) {
    bool deleted = false;
    TestObject* object = Make(Class("D"), nullptr, &deleted);
    ASSERT_NE(object, nullptr);
    GSReference asC = Class("C")->CastInstance(HeaderOf(object));
    GSRuntime::AddRef(asC);
    EXPECT_EQ(HeaderOf(object)->count, 2);
    GSRuntime::Release(asC);
    EXPECT_EQ(HeaderOf(object)->count, 1);
    EXPECT_FALSE(deleted);
    // The last count goes: the owner is deleted and takes the instance along.
    GSRuntime::Release(asC);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(HeapBlocks(), 0u);
}

TEST_F(ObjectModelTest, AnInstanceOutlivesItsNativeObjectWhileScriptsHoldIt) {
    // The only reference: the instance goes with its object.
    delete Make(Class("D"));
    EXPECT_EQ(HeapBlocks(), 0u);

    TestObject* object = Make(Class("Actor"));
    ASSERT_NE(object, nullptr);
    GSReference held = object->reference;
    GSRuntime::AddRef(held);
    delete object;
    GSScriptInstance* header = GSScriptInstance::Of(held);
    EXPECT_EQ(header->owner, nullptr);
    EXPECT_EQ(header->count, 1);
    EXPECT_EQ(header->cls, Class("Actor"));
    // An ownerless instance is no game object any more, but still itself.
    EXPECT_EQ(Class("GameObject")->CastInstance(header), nullptr);
    EXPECT_EQ(Class("Actor")->CastInstance(header), nullptr);
    EXPECT_EQ(Class("E")->CastInstance(header), nullptr);
    GSRuntime::Release(held);
    EXPECT_EQ(HeapBlocks(), 0u);

    TestObject* plain = Make(Class("D"));
    GSReference kept = plain->reference;
    GSRuntime::AddRef(kept);
    delete plain;
    EXPECT_EQ(Class("D")->CastInstance(GSScriptInstance::Of(kept)), kept);
    GSRuntime::Release(kept);
    EXPECT_EQ(HeapBlocks(), 0u);
}

TEST_F(ObjectModelTest, SetScriptClassTwiceKeepsTheFirstInstance) {
    TestObject* object = Make(Class("D"));
    ASSERT_NE(object, nullptr);
    GSReference first = object->reference;
    EXPECT_FALSE(object->SetScriptClass(Class("E"), nullptr));
    EXPECT_EQ(object->reference, first);
    EXPECT_EQ(object->GetGSClass(), Class("D"));

    // Null gives the instance up; a held reference keeps it alive, ownerless.
    GSRuntime::AddRef(first);
    EXPECT_FALSE(object->SetScriptClass(nullptr, nullptr));
    EXPECT_EQ(object->reference, nullptr);
    EXPECT_EQ(object->GetGSClass(), nullptr);
    EXPECT_EQ(GSScriptInstance::Of(first)->owner, nullptr);
    GSRuntime::Release(first);
    EXPECT_EQ(HeapBlocks(), 0u);
    EXPECT_TRUE(object->SetScriptClass(Class("E"), nullptr));
    delete object;
    EXPECT_EQ(HeapBlocks(), 0u);
}

TEST_F(ObjectModelTest, StoresAcrossContextsNeedTheSharedFlag) {
    GSClass* d = Class("D");
    const int32_t next = MemberWord(d, "next");
    struct Case {
        const char* what;
        bool sameContext;
        bool valueHasContext;
        uint8_t shared;
        bool addReference;
        bool stored;
    };
    const Case cases[] = {
        {"same context", true, true, 0, true, true},
        {"other context, not shared", false, true, 0, true, false},
        {"other context, handed over, not shared", false, true, 0, false, false},
        {"other context, shared", false, true, 1, true, true},
        {"value of no context", false, false, 0, true, true},
    };
    for (const Case& c : cases) {
        auto* home = new GSContext;
        auto* away = new GSContext;
        away->shared = c.shared;
        TestObject* holder = Make(d, home);
        TestObject* value = Make(d, c.sameContext ? home : (c.valueHasContext ? away : nullptr));
        GSReference v = value->reference;
        GSRuntime::AddRef(v);  // ours, handed over when addReference is false
        GSRuntime::SetMemberReference(v, holder->reference, next, c.addReference);
        EXPECT_EQ(holder->reference[next], c.stored ? reinterpret_cast<GSWord>(v) : 0) << c.what;
        const int32_t expected = c.addReference ? (c.stored ? 3 : 2) : (c.stored ? 2 : 1);
        EXPECT_EQ(GSScriptInstance::Of(v)->count, expected) << c.what;
        // Overwriting releases what was stored.
        GSRuntime::SetMemberReference(nullptr, holder->reference, next, true);
        EXPECT_EQ(GSScriptInstance::Of(v)->count, expected - (c.stored ? 1 : 0)) << c.what;
        if (c.addReference) GSRuntime::Release(v);
        delete holder;
        delete value;
        delete home;
        delete away;
        EXPECT_EQ(HeapBlocks(), 0u) << c.what;
    }
}

TEST_F(ObjectModelTest, RegistryPagesHold1022AndReuseFreedSlots) {
    auto* context = new GSContext;
    std::vector<TestObject*> objects;
    for (int i = 0; i < 1023; ++i) objects.push_back(Make(Class("E"), context));
    EXPECT_EQ(context->registry.PageCount(), 2u);
    GSTrackedPage* firstPage = HeaderOf(objects[0])->slot->page;
    EXPECT_EQ(HeaderOf(objects[1021])->slot->page, firstPage);
    EXPECT_NE(HeaderOf(objects[1022])->slot->page, firstPage);
    EXPECT_EQ(HeaderOf(objects[5])->Context(), context);

    // The freed slot waits while the current page still has room.
    GSRuntime::GSTrackedSlot* freed = HeaderOf(objects[5])->slot;
    delete objects[5];
    objects[5] = nullptr;
    for (int i = 0; i < 1021; ++i) {
        objects.push_back(Make(Class("E"), context));
        EXPECT_NE(HeaderOf(objects.back())->slot, freed);
    }
    objects.push_back(Make(Class("E"), context));
    EXPECT_EQ(HeaderOf(objects.back())->slot, freed);
    EXPECT_EQ(context->registry.PageCount(), 2u);
    for (TestObject* object : objects) delete object;
    delete context;
    EXPECT_EQ(HeapBlocks(), 0u);
}

TEST_F(ObjectModelTest, SweepFreesCyclesAndDeletesOwners) {
    GSClass* d = Class("D");
    const int32_t next = MemberWord(d, "next");
    auto* context = new GSContext;
    // a -> b -> c -> a, their objects gone: nothing but the sweep frees them.
    TestObject* a = Make(d, context);
    TestObject* b = Make(d, context);
    TestObject* c = Make(d, context);
    GSRuntime::SetMemberReference(b->reference, a->reference, next, true);
    GSRuntime::SetMemberReference(c->reference, b->reference, next, true);
    GSRuntime::SetMemberReference(a->reference, c->reference, next, true);
    delete a;
    delete b;
    delete c;
    // A cycle through a live object, and a string of the context too.
    bool deleted = false;
    TestObject* live = Make(d, context, &deleted);
    TestObject* other = Make(Class("B"), context);
    GSRuntime::SetMemberReference(live->reference, live->reference, next, true);
    (void)other;
    GSRuntime::GSStack stack;
    ASSERT_TRUE(stack.PushString(context, "text"));
    EXPECT_EQ(HeapBlocks(), 6u);  // the string, its text in its block
    delete context;
    EXPECT_TRUE(deleted);
    EXPECT_EQ(HeapBlocks(), 0u);
    stack.top = stack.base - 1;  // its word went with the context
}

// The initialiser runner stands in for the interpreter: what it sees and
// what it does to the instance are what a run would see and do.
std::vector<std::string> g_ran;
int RecordRun(const GSFunctionRecord& initialiser, GSReference me) {
    g_ran.push_back(std::string(initialiser.cls->name) + "@" + std::to_string(-me[0]));
    GSRuntime::Release(me);
    return 0;
}

TEST_F(ObjectModelTest, InitialisersRunRootFirstEachOnItsBlock) {
    GSLibrary* library = Load("init.gs",
                              "class R { public int r = 1; };\n"
                              "class M isclass R { public int m; };\n"
                              "class L isclass M { public int l = 3; };\n");
    GSRuntime::SetInitialiserRunner(&RecordRun);
    g_ran.clear();
    TestObject* object = Make(library->FindClass("L"));
    ASSERT_NE(object, nullptr);
    // M has no initial values, so no code: it is not run.
    const int32_t rOffset = library->FindClass("L")->BaseOffset(1);
    EXPECT_EQ(g_ran, (std::vector<std::string>{"R@" + std::to_string(rOffset), "L@0"}));
    EXPECT_EQ(HeaderOf(object)->count, 1);
    delete object;
    EXPECT_EQ(HeapBlocks(), 0u);
}

TEST_F(ObjectModelTest, AnInitialiserWithCodeRunsThroughTheInterpreter) {
    GSLibrary* library = Load("init.gs", "class K { public int k = 5; };\n");
    auto* context = new GSContext;
    auto* object = new TestObject;
    ASSERT_TRUE(object->SetScriptClass(library->FindClass("K"), context)) << LastLog();
    EXPECT_EQ(object->reference[MemberWord(library->FindClass("K"), "k")], 5);
    EXPECT_EQ(HeaderOf(object)->count, 1);
    delete object;
    EXPECT_EQ(HeapBlocks(), 0u);
    delete context;
}

// A failing initialiser that stored a member and handed its instance out.
GSReference g_handedOut = nullptr;
GSReference g_member = nullptr;
int32_t g_memberWord = 0;
int FailAfterStoring(const GSFunctionRecord&, GSReference me) {
    GSRuntime::SetMemberReference(g_member, me, g_memberWord, true);
    if (g_handedOut == nullptr) {
        g_handedOut = me;  // keeps the call's own count
    } else {
        GSRuntime::Release(me);
    }
    return 1;
}

TEST_F(ObjectModelTest, AFailedInitialiserEndsByTheOrdinaryRelease) {
    GSLibrary* library = Load("init.gs", "class P { public P other; public int n = 1; };\n");
    GSClass* p = library->FindClass("P");
    TestObject* target = Make(ObjectModelTest::Class("E"));
    g_member = target->reference;
    g_memberWord = MemberWord(p, "other");
    GSRuntime::SetInitialiserRunner(&FailAfterStoring);
    auto* context = new GSContext;

    for (const bool handOut : {false, true}) {
        g_handedOut = handOut ? nullptr : reinterpret_cast<GSReference>(1);
        auto* object = new TestObject;
        EXPECT_FALSE(object->SetScriptClass(p, context)) << handOut;
        EXPECT_EQ(object->reference, nullptr) << handOut;
        delete object;
        if (!handOut) {
            // Nothing holds it: freed, and the member it stored released.
            EXPECT_EQ(GSScriptInstance::Of(g_member)->count, 1);
            EXPECT_EQ(HeapBlocks(), 1u);
            continue;
        }
        // Handed out: it lives on ownerless, its member still held.
        GSScriptInstance* header = GSScriptInstance::Of(g_handedOut);
        EXPECT_EQ(header->owner, nullptr);
        EXPECT_EQ(header->count, 1);
        EXPECT_EQ(header->Context(), context);
        EXPECT_EQ(GSScriptInstance::Of(g_member)->count, 2);
        GSRuntime::Release(g_handedOut);
        EXPECT_EQ(GSScriptInstance::Of(g_member)->count, 1);
        EXPECT_EQ(HeapBlocks(), 1u);
    }
    delete context;
    delete target;
    EXPECT_EQ(HeapBlocks(), 0u);
}

TEST_F(ObjectModelTest, ReleasingAMillionLinkChainDoesNotRecurse) {
    GSClass* d = Class("D");
    const int32_t next = MemberWord(d, "next");
    // Each object's instance holds the one before; only the last has an owner.
    TestObject* head = Make(d);
    for (int i = 1; i < 1000000; ++i) {
        TestObject* link = Make(d);
        GSRuntime::SetMemberReference(head->reference, link->reference, next, true);
        delete head;
        head = link;
    }
    EXPECT_EQ(HeapBlocks(), 1000000u);
    delete head;
    EXPECT_EQ(HeapBlocks(), 0u);
}

}  // namespace
