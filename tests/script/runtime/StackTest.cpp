// The value stack's frame discipline on compiled function records: the
// stack need at the limit, balanced and unbalanced returns, the trace, the
// parameters and the pushes natives use; and a thread's reset.
#include <gtest/gtest.h>

#include "script/runtime/GSStack.h"
#include "script/runtime/GSString.h"
#include "script/runtime/GSThread.h"
#include "script/runtime/ObjectFixture.h"

namespace {

using GSRuntime::GSClass;
using GSRuntime::GSFunctionRecord;
using GSRuntime::GSReference;
using GSRuntime::GSScriptInstance;
using GSRuntime::GSStack;
using GSRuntime::GSWord;
using GSRuntime::IntWord;

const char* const kSource =
    "class Base { public int b; };\n"             // 1
    "class T isclass Base {\n"                    // 2
    "  public void Inner() { }\n"                 // 3
    "  public void Outer() {\n"                   // 4
    "    int x = 1;\n"                            // 5
    "    Inner();\n"                              // 6
    "  }\n"                                       // 7
    "  public int Many(int a, float f) { int c; int d; return a; }\n"
    "  public void Refs(T t, string s) { T u; }\n"
    "  public native void Native();\n"
    "};\n";

// The tests push frames by hand on compiled records and run no script code, so each word, count
// and position is set by the test itself.
class StackTest : public ObjectTest {
protected:
    void SetUp() override {
        // The native is registered before the source that declares it is loaded. Its name there
        // has the same form as the signatures given to F.
        machine_.AddNative(new UnusedNative(Ryn::PString("T"), Ryn::PString("$void@T::Native()")));
        GSRuntime::GSLibrary* library = Load("t.gs", kSource);
        ASSERT_NE(library, nullptr);
        t_ = library->FindClass("T");
        base_ = library->FindClass("Base");
        ASSERT_NE(t_, nullptr);
    }
    // The name is the full signature, such as "$int@T::Many(int,float)". The record returned lives
    // in the class's own function list, so it is not the caller's to free.
    const GSFunctionRecord* F(const char* name) {
        const int i = t_->FindFunctionIndex(name);
        EXPECT_GE(i, 0) << name;
        return &t_->functions[size_t(i)];
    }
    // me (with a count of its own) and the arguments, then the frame.
    bool Call(const GSFunctionRecord* f, GSReference me, std::initializer_list<GSWord> arguments,
              int32_t returnPosition = 0) {
        // The frame owns a count on me and gives it back when it is popped or cleared, so one is
        // taken here. Arguments get none: a test that passes a reference must add its count first.
        // A null me is allowed.
        GSRuntime::AddRef(me);
        stack_.PushWord(reinterpret_cast<GSWord>(me));
        for (GSWord word : arguments) stack_.PushWord(word);
        return stack_.PushFrame(f, returnPosition);
    }

    GSClass* t_ = nullptr;
    GSClass* base_ = nullptr;
    GSStack stack_;
};

// With a spare of 0 the free words equal the stack need and the push must succeed; with -1 one
// word is missing and it must fail.
TEST_F(StackTest, AFrameFitsAtExactlyItsStackNeed) {
    const GSFunctionRecord* many = F("$int@T::Many(int,float)");
    for (const int spare : {0, -1}) {
        log_.clear();
        // Outer's frame lies below so that the overflow report has a current function to name.
        ASSERT_TRUE(Call(F("$void@T::Outer()"), nullptr, {}));
        // me and two arguments of the call below, then fill to the need.
        while (stack_.FreeWords() > many->stackNeed + spare + 3) stack_.PushWord(0);
        stack_.PushWord(0);
        stack_.PushWord(IntWord(1));
        stack_.PushWord(IntWord(2));
        // The loop stops at three words more than wanted, and me and the two arguments use those
        // three.
        ASSERT_EQ(stack_.FreeWords(), many->stackNeed + spare);
        GSWord* const top = stack_.top;
        const bool pushed = stack_.PushFrame(many, 9);
        EXPECT_EQ(pushed, spare == 0);
        if (pushed) {
            EXPECT_TRUE(log_.empty());
            EXPECT_EQ(stack_.top, top + many->frameAdvance);
            // top points at the last word pushed, so two below it is me, the first word of the new
            // frame.
            EXPECT_EQ(GSStack::FrameBase(stack_.frame), top - 2);
            EXPECT_EQ(GSStack::FrameFunction(stack_.frame), many);
            // Locals start as 0.
            EXPECT_EQ(stack_.GetParam(3), 0);
            // The indices run on from the parameters: 0 is me, 1 and 2 are a and f, so 3 and 4 are
            // the locals c and d.
            EXPECT_EQ(stack_.GetParam(4), 0);
            // The need counts from before the push. What is left after frameAdvance is the room
            // for the words the function pushes while it runs.
            EXPECT_EQ(stack_.FreeWords(), many->stackNeed - many->frameAdvance);
        } else {
            // The refused frame never became current, so the log names the caller, and top must
            // not have moved.
            EXPECT_EQ(log_, (Lines{"GSStack overflow...", "function $void@T::Outer()"}));
            EXPECT_EQ(stack_.top, top);
        }
        stack_.Clear();
        EXPECT_EQ(stack_.UsedWords(), 0);
        EXPECT_EQ(stack_.frame, nullptr);
    }
}

TEST_F(StackTest, ReturnsCheckTheWordsAboveTheRecord) {
    struct Case {
        const char* what;
        int extra;  // words pushed above the record
        bool voidAllowed;
        bool returned;
        GSWord result;
        Lines log;
    };
    // The reported diff is 3 plus the extra words. A result makes it 4, which is accepted; 3
    // passes only where void is allowed; 5 is refused either way.
    const Case cases[] = {
        {"one result", 1, false, true, 42, {}},
        {"one result, void allowed", 1, true, true, 42, {}},
        {"void", 0, true, true, 0, {}},
        {"missing result", 0, false, false, 0, {"GSStack::ReturnValue> diff=3"}},
        {"two words", 2, true, false, 0, {"GSStack::ReturnValue> diff=5"}},
    };
    for (const Case& c : cases) {
        log_.clear();
        // The return position 17 is there to be recognised in stack_.position after the return.
        ASSERT_TRUE(Call(F("$int@T::Many(int,float)"), nullptr, {IntWord(5), 0}, 17));
        for (int i = 0; i < c.extra; ++i) stack_.PushWord(42);
        GSWord* const frame = stack_.frame;
        EXPECT_EQ(stack_.ReturnValue(c.voidAllowed), c.returned) << c.what;
        EXPECT_EQ(log_, c.log) << c.what;
        if (c.returned) {
            // A return replaces me, the arguments and the whole frame with one word. A void return
            // leaves that word too, as 0.
            EXPECT_EQ(stack_.UsedWords(), 1) << c.what;
            EXPECT_EQ(*stack_.top, c.result) << c.what;
            EXPECT_EQ(stack_.position, 17) << c.what;
            EXPECT_EQ(stack_.frame, nullptr) << c.what;
        } else {
            // A refused return keeps the frame current, so the stack must be cleared before the
            // next case.
            EXPECT_EQ(stack_.frame, frame) << c.what;
        }
        stack_.Clear();
    }
    // PopFrame wants nothing above the record and leaves no word.
    ASSERT_TRUE(Call(F("$void@T::Inner()"), nullptr, {}, 4));
    stack_.PushWord(1);
    EXPECT_FALSE(stack_.PopFrame());
    // The extra word is a plain number, so lowering top is enough to drop it.
    stack_.top--;
    EXPECT_TRUE(stack_.PopFrame());
    EXPECT_EQ(stack_.UsedWords(), 0);
    EXPECT_EQ(stack_.position, 4);
}

// A refused return keeps the frame's references for the stack's clearing,
// which must release them exactly once.
TEST_F(StackTest, ARefusedReturnReleasesNothing) {
    TestObject* object = Make(t_);
    ASSERT_NE(object, nullptr);
    GSReference me = object->reference;
    // The object starts with a count of 1; this one makes 2, and the one Call adds for me makes 3.
    GSRuntime::AddRef(me);  // the argument t's
    ASSERT_TRUE(Call(F("$void@T::Refs(T,string)"), me, {reinterpret_cast<GSWord>(me), 0}));
    // Two words above the record are wrong for both ways out: ReturnValue takes at most one and
    // PopFrame none.
    stack_.PushWord(0);
    stack_.PushWord(0);
    EXPECT_EQ(GSScriptInstance::Of(me)->count, 3);
    EXPECT_FALSE(stack_.ReturnValue(false));
    EXPECT_FALSE(stack_.PopFrame());
    EXPECT_EQ(GSScriptInstance::Of(me)->count, 3);
    stack_.Clear();
    // Clearing gives back the counts of me and t, from 3 to 1. A refusal that had already released
    // them would leave fewer.
    EXPECT_EQ(GSScriptInstance::Of(me)->count, 1);
    EXPECT_EQ(object->reference, me);

    // A balanced one releases me and the reference locals once.
    GSRuntime::AddRef(me);
    ASSERT_TRUE(Call(F("$void@T::Refs(T,string)"), me, {reinterpret_cast<GSWord>(me), 0}));
    EXPECT_TRUE(stack_.PopFrame());
    EXPECT_EQ(GSScriptInstance::Of(me)->count, 1);
    delete object;
    EXPECT_EQ(HeapBlocks(), 0u);
}

TEST_F(StackTest, TheTraceGivesEachFramesLine) {
    const GSFunctionRecord* outer = F("$void@T::Outer()");
    int32_t callOffset = -1;
    for (int32_t i = 0; i < outer->lineCount; ++i) {
        if (outer->LineNumber(i) == 6) callOffset = outer->LineOffset(i);
    }
    ASSERT_GE(callOffset, 0);
    ASSERT_TRUE(Call(F("$void@T::Native()"), nullptr, {}));
    ASSERT_TRUE(Call(outer, nullptr, {}, 3));
    ASSERT_TRUE(Call(F("$void@T::Inner()"), nullptr, {}, callOffset + 1));
    log_.clear();
    stack_.DumpTrace();
    // The native has no line table.
    EXPECT_EQ(log_, (Lines{"function $void@T::Inner(), line -1", "function $void@T::Outer(), line 6",
                           "function $void@T::Native(), line -1"}));
    EXPECT_EQ(GSRuntime::LineAt(*outer, 0), outer->LineNumber(0));
    // An offset at the end of the code, past its last byte, still gives the last line of the
    // table.
    EXPECT_EQ(GSRuntime::LineAt(*outer, outer->codeLength), outer->LineNumber(outer->lineCount - 1));
}

TEST_F(StackTest, NativesReadParametersAndPushValues) {
    auto* context = new GSRuntime::GSContext;
    TestObject* object = Make(t_, context);
    ASSERT_NE(object, nullptr);
    ASSERT_TRUE(Call(F("$int@T::Many(int,float)"), object->reference, {IntWord(-7), GSRuntime::FloatWord(2.5f)}));
    EXPECT_EQ(stack_.GetParam(0), reinterpret_cast<GSWord>(object->reference));
    EXPECT_EQ(GSRuntime::WordInt(stack_.GetParam(1)), -7);
    EXPECT_EQ(GSRuntime::WordFloat(stack_.GetParam(2)), 2.5f);
    EXPECT_EQ(stack_.FindContext(), context);

    GSReference asBase = base_->CastInstance(HeaderOf(object));
    ASSERT_TRUE(stack_.PushObject(object, base_));
    EXPECT_EQ(*stack_.top, reinterpret_cast<GSWord>(asBase));
    // The object's own count, the one for the frame's me and the one PushObject took make 3. The
    // two pushes that follow add none.
    EXPECT_EQ(HeaderOf(object)->count, 3);
    ASSERT_TRUE(stack_.PushObjectNoRef(object, t_));
    EXPECT_EQ(*stack_.top, reinterpret_cast<GSWord>(object->reference));
    // A reference to the Base part goes in and the one to the T part comes out, so the word pushed
    // fits the class asked for.
    ASSERT_TRUE(stack_.PushReference(asBase, t_));
    EXPECT_EQ(*stack_.top, reinterpret_cast<GSWord>(object->reference));
    EXPECT_EQ(HeaderOf(object)->count, 3);
    ASSERT_TRUE(stack_.PushObject(nullptr, t_));
    EXPECT_EQ(*stack_.top, 0);
    // Without a class to cast to, the push succeeds with a null word.
    ASSERT_TRUE(stack_.PushObject(object, nullptr));
    EXPECT_EQ(*stack_.top, 0);
    ASSERT_TRUE(stack_.PushString(context, "text"));
    auto* string = GSRuntime::GSString::Of(GSRuntime::WordReference(*stack_.top));
    ASSERT_NE(string, nullptr);
    EXPECT_STREQ(string->Text().c_str(), "text");
    EXPECT_EQ(GSScriptInstance::Of(GSRuntime::WordReference(*stack_.top))->Context(), context);
    GSRuntime::Release(GSRuntime::WordReference(*stack_.top));
    // Lowering top releases nothing, so the string's count was given back just before and
    // PushObject's count is given back just after. The six words are the six pushes above; Clear
    // then finds only the frame and releases its me.
    stack_.top -= 6;
    GSRuntime::Release(asBase);
    stack_.Clear();
    EXPECT_EQ(HeaderOf(object)->count, 1);

    // A full stack takes nothing and counts nothing.
    while (stack_.FreeWords() > 0) stack_.PushWord(0);
    EXPECT_FALSE(stack_.PushObject(object, t_));
    EXPECT_FALSE(stack_.PushString(context, "x"));
    // A push that took its count before looking for room would leave 2 here.
    EXPECT_EQ(HeaderOf(object)->count, 1);
    stack_.Clear();
    delete object;
    delete context;
    EXPECT_EQ(HeapBlocks(), 0u);
}

TEST_F(StackTest, AResetThreadStartsOver) {
    TestObject* object = Make(t_);
    GSRuntime::GSThread thread(nullptr, 1);
    EXPECT_EQ(thread.staticMark, 1);
    // This count belongs to the word pushed next, the me of the frame below. Reset must release
    // it, which brings the count from 2 back to 1.
    GSRuntime::AddRef(object->reference);
    thread.stack.PushWord(reinterpret_cast<GSWord>(object->reference));
    ASSERT_TRUE(thread.stack.PushFrame(F("$void@T::Inner()"), 0));
    // The fields get values other than those expected after Reset, so a field it forgot would
    // show.
    thread.state = GSRuntime::GSThread::kWaiting;
    thread.waitTimer = 0.5f;
    thread.resumePosition = 12;
    thread.Reset();
    EXPECT_EQ(thread.state, GSRuntime::GSThread::kRunning);
    EXPECT_EQ(thread.staticMark, 0);
    EXPECT_EQ(thread.waitTimer, 0.0f);
    EXPECT_EQ(thread.resumePosition, 0);
    EXPECT_EQ(thread.stack.frame, nullptr);
    EXPECT_EQ(thread.stack.UsedWords(), 0);
    EXPECT_EQ(HeaderOf(object)->count, 1);
    delete object;
}

}  // namespace
