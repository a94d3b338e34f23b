// Contexts and script calls: instances made and initialised by running
// scripts, static objects per context, calls from native code through the
// base class, what a call hands back, teardown, and what the run refuses in
// code damaged after loading.
#include <gtest/gtest.h>

#include "ryn/PackedHeap.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSStack.h"
#include "script/runtime/GSThread.h"
#include "script/runtime/Instructions.h"
#include "support/ScriptHarness.h"

using namespace GSRuntime;
using Lines = std::vector<std::string>;

namespace {

std::size_t ContextBlocks() { return Ryn::PackedHeap::GSContext().BlocksInUse(); }
GSScriptInstance* HeaderOf(GSObject* object) { return GSScriptInstance::Of(object->reference); }

}  // namespace

TEST(ContextTest, InitialisersRunRootFirst) {
    ScriptHarness h;
    ASSERT_TRUE(h.Load({{"t.gs",
                         "include \"probe.gs\"\n"
                         "class R { int Note(int v) { Probe.Int(v); return v; } public int r = Note(1); };\n"
                         "class M isclass R { public int m = Note(r + 1); };\n"
                         "class T isclass M { public int t = Note(m + 1); public int Get() { return r + m + t; } };\n"}}))
        << h.error;
    GSObject* object = h.Make("T");
    ASSERT_NE(object, nullptr) << h.error;
    EXPECT_EQ(h.trace, (Lines{"int 1", "int 2", "int 3"}));
    GSWord sum = 0;
    EXPECT_TRUE(h.Call(object, "$int@T::Get()", &sum));
    EXPECT_EQ(WordInt(sum), 6);
    EXPECT_EQ(HeaderOf(object)->count, 1);
}

// An instance made as the derived class and held as its base is one
// instance: ending the base-typed reference ends it.
TEST(ContextTest, ABaseTypedReferenceReleasesTheSameInstance) {
    ScriptHarness h;
    ASSERT_TRUE(h.Load({{"t.gs",
                         "class R { public int r = 1; };\n"
                         "class D isclass R { public R other; public int d = 2; };\n"
                         "class T {\n"
                         "  public R Make() { R x = new D(); return x; }\n"
                         "  public int Drop() { R x = new D(); R y = x; x = null; y = null; return 5; }\n"
                         "};\n"}}))
        << h.error;
    GSObject* object = h.Make("T");
    ASSERT_NE(object, nullptr);
    const std::size_t blocks = ContextBlocks();
    GSWord result = 0;
    ASSERT_TRUE(h.Call(object, "$int@T::Drop()", &result));
    EXPECT_EQ(WordInt(result), 5);
    EXPECT_EQ(ContextBlocks(), blocks);

    ASSERT_TRUE(h.Call(object, "$R@T::Make()", &result));
    GSScriptInstance* made = GSScriptInstance::Of(WordReference(result));
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->cls->name, "D");
    EXPECT_EQ(made->count, 1);
    EXPECT_EQ(ContextBlocks(), blocks + 1);
    Release(WordReference(result));
    EXPECT_EQ(ContextBlocks(), blocks);
}

TEST(ContextTest, ACallThroughTheBaseClassRunsTheOverride) {
    ScriptHarness h;
    ASSERT_TRUE(h.Load({{"t.gs",
                         "class B { public int F(int v) { return v + 1; } public int n = 3; };\n"
                         "class T isclass B { public int F(int v) { return v * n; } };\n"}}))
        << h.error;
    GSObject* object = h.Make("T");
    ASSERT_NE(object, nullptr);
    GSScriptInstance* instance = HeaderOf(object);
    GSWord result = 0;
    ASSERT_TRUE(CallScriptFunction(h.Context(), h.Class("B"), instance, "$int@B::F(int)", &result,
                                   {GSArgument::Int(7)}));
    EXPECT_EQ(WordInt(result), 21);
    // A call whose arguments do not match the function's, and one without a
    // context or a function, are refused.
    EXPECT_FALSE(CallScriptFunction(h.Context(), h.Class("B"), instance, "$int@B::F(int)", &result, {}));
    EXPECT_FALSE(CallScriptFunction(nullptr, h.Class("B"), instance, "$int@B::F(int)", &result,
                                    {GSArgument::Int(7)}));
    EXPECT_FALSE(CallScriptFunction(h.Context(), h.Class("B"), instance, "$int@B::G(int)", &result,
                                    {GSArgument::Int(7)}));
    // The call's result is dropped when not asked for.
    EXPECT_TRUE(CallScriptFunction(h.Context(), h.Class("B"), instance, "$int@B::F(int)", nullptr,
                                   {GSArgument::Int(7)}));
    EXPECT_EQ(instance->count, 1);
}

// One static object per class and context, made on first use; a static
// class whose instance cannot be made is reported and the run stops.
TEST(ContextTest, StaticObjectsArePerClassAndContext) {
    ScriptHarness h;
    ASSERT_TRUE(h.Load({{"t.gs",
                         "static class S { public int n; public int Next() { n = n + 1; return n; } };\n"
                         "static class F { int Bad() { int z = 0; return 1 / z; } public int n = Bad();\n"
                         "  public int Get() { return n; } };\n"
                         "class T {\n"
                         "  public int Run() { return S.Next(); }\n"
                         "  public int Fail() {\n"
                         "    return F.Get();\n"
                         "  }\n"
                         "};\n"}}))
        << h.error;
    for (int context = 0; context < 2; ++context) {
        SCOPED_TRACE(context);
        GSObject* object = h.Make("T");
        ASSERT_NE(object, nullptr);
        for (int32_t expected = 1; expected <= 3; ++expected) {
            GSWord result = 0;
            EXPECT_EQ(h.Run(object, "$int@T::Run()", &result), ER_Done);
            EXPECT_EQ(WordInt(result), expected);
        }
        GSObject* s = h.Context()->GetStaticObject(h.Class("S"));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(h.Context()->GetStaticObject(h.Class("S")), s);
        EXPECT_EQ(h.Context()->GetStaticObject(h.Class("T")), nullptr);  // not static
        h.log.clear();
        EXPECT_EQ(h.Run(object, "$int@T::Fail()", nullptr), ER_NullReference);
        EXPECT_EQ(h.log, (Lines{"Thread Exception: ER_DivideByZero, line 2, file t.gs", "Stack Dump...",
                                "function $int@F::Bad(), line -1", "function ::F(), line -1",
                                "Could not construct static class F for context",
                                "Thread Exception: ER_NullReference, line 7, file t.gs", "Stack Dump...",
                                "function $int@T::Fail(), line -1"}));
        h.EndContext();
    }
}

// Instances that hold each other in a cycle end with their context.
TEST(ContextTest, ContextDestructionFreesCycles) {
    const std::size_t before = ContextBlocks();
    {
        ScriptHarness h;
        ASSERT_TRUE(h.Load({{"t.gs",
                             "class N { public N next; public int[] none; };\n"
                             "class T {\n"
                             "  public N keep;\n"
                             "  public void Cycle() { N a = new N(); N b = new N(); a.next = b; b.next = a; keep = a; }\n"
                             "  public void Self() { N a = new N(); a.next = a; }\n"
                             "};\n"}}))
            << h.error;
        GSObject* object = h.Make("T");
        ASSERT_NE(object, nullptr);
        ASSERT_TRUE(h.Call(object, "$void@T::Cycle()"));
        ASSERT_TRUE(h.Call(object, "$void@T::Self()"));
        EXPECT_EQ(ContextBlocks(), before + 4);
        h.EndContext();
        EXPECT_EQ(ContextBlocks(), before);
    }
}

// A function without code stops the run as an illegal instruction: reached
// as a script function, a native's record has nothing to run, and the call
// must not take a result from below the stack.
TEST(ContextTest, AFunctionWithoutCodeIsAnIllegalInstruction) {
    ScriptHarness h;
    ASSERT_TRUE(h.Load({{"t.gs", "include \"gs.gs\"\nclass T isclass GSObject { public int n; };\n"}})) << h.error;
    GSObject* object = h.Make("T");
    ASSERT_NE(object, nullptr);
    const GSFunctionRecord* native = h.Function("GSObject", "$string@GSObject::GetGSClassName()");
    ASSERT_NE(native, nullptr);
    ASSERT_EQ(native->codeLength, 0);
    GSReference me = h.Class("GSObject")->CastInstance(HeaderOf(object));
    GSWord result = 0x5A5A;
    EXPECT_EQ(RunOnMainThread(*native, me, nullptr, 0, &result), ER_IllegalInstruction);
    EXPECT_EQ(result, 0x5A5A);
    EXPECT_EQ(h.log, (Lines{"Thread Exception: ER_IllegalInstruction, line -1, file gs.gs", "Stack Dump...",
                            "function $string@GSObject::GetGSClassName(), line -1"}));
    EXPECT_EQ(HeaderOf(object)->count, 1);
    EXPECT_EQ(h.Machine().MainThread()->stack.frame, nullptr);
}

// A reference result the caller does not take is released.
TEST(ContextTest, AnUntakenReferenceResultIsReleased) {
    ScriptHarness h;
    ASSERT_TRUE(h.Load({{"t.gs", "class T { public T Another() { return new T(); } };\n"}})) << h.error;
    GSObject* object = h.Make("T");
    ASSERT_NE(object, nullptr);
    const std::size_t blocks = ContextBlocks();
    EXPECT_TRUE(h.Call(object, "$T@T::Another()", nullptr));
    EXPECT_EQ(ContextBlocks(), blocks);
    GSWord result = 0;
    EXPECT_TRUE(h.Call(object, "$T@T::Another()", &result));
    EXPECT_EQ(ContextBlocks(), blocks + 1);
    Release(WordReference(result));
    EXPECT_EQ(ContextBlocks(), blocks);
}

// What only the run can know, checked where control moves: damaged code
// stops as an illegal instruction, reported on its line, and leaves no
// count behind.
TEST(ContextTest, TheRunRefusesWhatOnlyItCanCheck) {
    struct Damage {
        const char* name;
        const char* function;
        uint8_t opcode;
        int operandOffset;  // bytes after the opcode
        uint8_t low, high;  // the 16-bit operand written there
        int line;
        // Words left on a broken operand stack are not typed, so their
        // counts stay until the context ends.
        bool countsLeft = false;
    };
    const Damage cases[] = {
        {"a virtual slot beyond its class", "$int@T::Call(int)", OP_Call, 2, 0xE7, 0x03, 5},
        {"a callee whose arguments differ from the call's", "$int@T::Call(int)", OP_Call, 2, 0xFF, 0xFF, 5},
        {"a receiver below the operand stack", "$int@T::Call(int)", OP_Call, 0, 0xFE, 0xFF, 5, true},
        {"a member beyond its class", "$int@T::Member()", OP_GetMember, 0, 0x88, 0x13, 6},
        {"a member of me beyond its class", "$int@T::Mine()", OP_GetMyMember, 0, 0x88, 0x13, 7},
        {"a member in a block's head words", "$int@T::Mine()", OP_GetMyMember, 0, 0x01, 0x00, 7},
        // i++ as LoadLocal, Dup, IncInt, PopLocal, Pop with its Dup made a
        // Pop: each pass goes two words further down, past the record.
        {"the operand stack leaving its frame", "$int@T::Loop(int)", OP_Dup, -1, OP_Pop, OP_Pop, 8},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        ScriptHarness h;
        ASSERT_TRUE(h.Load({{"t.gs",
                             "class V { public int v = 8; };\n"
                             "class T {\n"
                             "  public int n = 4;\n"
                             "  public int Twice(int v) { return v * 2; }\n"
                             "  public int Call(int v) { return Twice(v); }\n"
                             "  public int Member() { V o = new V(); return o.v; }\n"
                             "  public int Mine() { return n; }\n"
                             "  public int Loop(int k) { int i; int s = 0; for (i = 0; i < k; i++) s = s + i; return s; }\n"
                             "};\n"}}))
            << h.error;
        GSObject* object = h.Make("T");
        ASSERT_NE(object, nullptr);
        const GSFunctionRecord* f = h.Function("T", d.function);
        ASSERT_NE(f, nullptr);
        const auto run = [&](GSWord* result) {
            return f->argumentWords == 2 ? h.Run(object, d.function, result, {GSArgument::Int(3)})
                                         : h.Run(object, d.function, result);
        };
        GSWord before = 0;
        ASSERT_EQ(run(&before), ER_Done);
        const int32_t at = FindInstruction(*f, d.opcode);
        ASSERT_GE(at, 0);
        if (d.low == 0xFF && d.high == 0xFF) {
            // Mine() takes no argument: its slot in place of Twice(int)'s.
            const int32_t slot = h.Function("T", "$int@T::Mine()")->slot;
            Patch(*f, at + 1 + d.operandOffset, uint8_t(slot));
            Patch(*f, at + 2 + d.operandOffset, uint8_t(slot >> 8));
        } else if (d.operandOffset < 0) {
            Patch(*f, at, d.low);
        } else {
            Patch(*f, at + 1 + d.operandOffset, d.low);
            Patch(*f, at + 2 + d.operandOffset, d.high);
        }
        const std::size_t blocks = ContextBlocks();
        h.log.clear();
        GSWord result = 0x5A5A;
        EXPECT_EQ(run(&result), ER_IllegalInstruction);
        EXPECT_EQ(result, 0x5A5A);
        ASSERT_FALSE(h.log.empty());
        EXPECT_EQ(h.log[0], "Thread Exception: ER_IllegalInstruction, line " + std::to_string(d.line) + ", file t.gs");
        if (!d.countsLeft) {
            EXPECT_EQ(HeaderOf(object)->count, 1);
        }
        EXPECT_EQ(ContextBlocks(), blocks);
    }
}
