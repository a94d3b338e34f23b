// Script arrays and the string edits run end to end: GS text compiled and
// loaded with the runtime's classes; the elements, texts, counts and
// refusals as scripts see them.
#include <gtest/gtest.h>

#include <string>

#include "ryn/PackedHeap.h"
#include "script/runtime/GSArray.h"
#include "script/runtime/GSStack.h"
#include "script/runtime/GSString.h"
#include "script/runtime/GSThread.h"
#include "script/runtime/FunctionCases.h"
#include "support/ScriptHarness.h"

using namespace GSRuntime;

namespace {

// The count sits in the instance's header, not in the word block the reference points at, so it is
// reached through Of. It reads the count without changing it.
int32_t Count(GSReference reference) { return GSScriptInstance::Of(reference)->count; }

TEST(ArrayRunTest, ArrayInstructionsThroughScripts) {
    // Each script packs several facts into one decimal number, so one integer checks them
    // together. Storing 7 at index 5 of a two-element array gives size 6, a zero in the gap at 4
    // and 7 at 5: 600 + 0 + 7 = 607. Ranges exclude their end, so a[1, 3] takes two elements, 2
    // and 3, giving 223. Assigning a to its own range [0, 1] replaces one element with all three,
    // leaving 1, 2, 3, 2, 3 and the result 5133.
    const IntCase cases[] = {
        {"new array is zeroed", "int[] a = new int[3]; return a.size() * 10 + a[2];", ER_Done, 30},
        {"negative size is empty", "int[] a = new int[-5]; return a.size();", ER_Done, 0},
        {"store past the end grows to index + 1", "int[] a = new int[2]; a[5] = 7; return a.size() * 100 + a[4] * 10 + a[5];",
         ER_Done, 607},
        {"store at count + 3 adds 4", "int[] a = new int[3]; a[a.size() + 3] = 1; return a.size();", ER_Done, 7},
        {"store on empty gives 11", "int[] a = new int[0]; a[10] = 1; return a.size() + a[9];", ER_Done, 11},
        {"store past the end within the block", "int[] a = new int[1]; a[3] = 7; return a.size() * 100 + a[2] * 10 + a[3];",
         ER_Done, 407},
        {"filled by index from empty",
         "int[] a = new int[0]; int i; int s = 0; for (i = 0; i < 100; i++) a[i] = i; "
         "for (i = 0; i < 100; i++) s = s + a[i]; return a.size() * 10000 + s;",
         ER_Done, 1004950},
        {"read past the end", "int[] a = new int[2]; return a[2];", ER_ArrayOutOfBounds, 0},
        {"negative index", "int[] a = new int[2]; return a[-1];", ER_ArrayOutOfBounds, 0},
        {"negative store", "int[] a = new int[2]; a[-1] = 3; return 0;", ER_ArrayOutOfBounds, 0},
        {"store at the top index", "int[] a = new int[1]; a[2147483647] = 1; return 0;", ER_ArrayOutOfBounds, 0},
        {"too large a new array", "int[] a = new int[16777217]; return 0;", ER_ArrayOutOfBounds, 0},
        {"null array", "int[] a = null; return a.size();", ER_NullArrayReference, 0},
        {"slice", "int[] a = new int[4]; a[0] = 1; a[1] = 2; a[2] = 3; a[3] = 4; int[] b = a[1, 3]; "
                  "return b.size() * 100 + b[0] * 10 + b[1];",
         ER_Done, 223},
        {"open slice", "int[] a = new int[4]; a[3] = 9; int[] b = a[2, ]; return b.size() * 10 + b[1];", ER_Done, 29},
        {"slice 3 to 2 refused", "int[] a = new int[4]; int[] b = a[3, 2]; return 0;", ER_ArrayOutOfBounds, 0},
        {"range removed", "int[] a = new int[4]; a[3] = 4; a[1, 3] = null; return a.size() * 10 + a[1];", ER_Done, 24},
        {"range past the end leaves zeros",
         "int[] a = new int[3]; int[] s = new int[2]; s[0] = 8; s[1] = 9; a[5, 5] = s; "
         "return a.size() * 1000 + a[3] * 100 + a[5] * 10 + a[6];",
         ER_Done, 7089},
        {"range from itself",
         "int[] a = new int[3]; a[0] = 1; a[1] = 2; a[2] = 3; a[0, 1] = a; "
         "return a.size() * 1000 + a[0] * 100 + a[2] * 10 + a[4];",
         ER_Done, 5133},
        {"range end before start", "int[] a = new int[3]; a[2, 1] = null; return 0;", ER_ArrayOutOfBounds, 0},
        {"copy", "int[] a = new int[2]; a[1] = 4; int[] b = new int[0]; b.copy(a); a[1] = 5; return b[1];", ER_Done, 4},
    };
    for (const IntCase& c : cases) ExpectIntCase(c);
}

TEST(ArrayRunTest, StringEditsThroughScripts) {
    // A byte is read back signed, so 233 returns as 233 - 256 = -23. An index fault on a string
    // gives ER_StringOutOfBounds, while a slice or range whose end lies before its start gives
    // ER_ArrayOutOfBounds, the same code arrays use.
    const IntCase cases[] = {
        {"byte read signed", "string s = \"a\"; s[0] = 233; return s[0];", ER_Done, -23},
        {"byte read", "string s = \"abc\"; return s[1];", ER_Done, 'b'},
        {"read past the end", "string s = \"abc\"; return s[3];", ER_StringOutOfBounds, 0},
        {"read below 0", "string s = \"abc\"; return s[-1];", ER_StringOutOfBounds, 0},
        {"store past the end grows to index + 1", "string s = \"ab\"; s[5] = 65; return s.size() * 100 + s[5];",
         ER_Done, 665},
        {"store at the top index", "string s = \"ab\"; s[2147483647] = 65; return s.size();", ER_StringOutOfBounds, 0},
        {"store past the largest text", "string s = \"ab\"; s[16777216] = 65; return s.size();", ER_StringOutOfBounds, 0},
        {"null string", "string s = null; return s[0];", ER_NullStringReference, 0},
        {"slice refused", "string s = \"abcdef\"; string t = s[3, 2]; return 0;", ER_ArrayOutOfBounds, 0},
        {"range refused", "string s = \"abcdef\"; s[3, 2] = null; return 0;", ER_ArrayOutOfBounds, 0},
    };
    for (const IntCase& c : cases) ExpectIntCase(c);
}

TEST(ArrayRunTest, StringTextsThroughScripts) {
    // Slice bounds outside the text are clamped rather than refused, so [-4, 100] returns all of
    // it. With s as its own source, [1, 2] replaces only the b: "a" + "abc" + "c" is "aabcc". The
    // last case slices from 3 to keep the gap byte at index 2 out of the comparison.
    const TextCase cases[] = {
        {"range removed", "string s = \"abcdef\"; s[1, 3] = null; return s;", "adef"},
        {"range replaced", "string s = \"abcdef\"; s[1, 3] = \"XYZ\"; return s;", "aXYZdef"},
        {"empty target", "string s = new string(); s[0, 0] = \"xy\"; return s;", "xy"},
        {"slice clamped", "string s = \"abcdef\"; return s[-4, 100];", "abcdef"},
        {"slice", "string s = \"abcdef\"; return s[2, 4];", "cd"},
        {"open slice", "string s = \"abcdef\"; return s[, 2];", "ab"},
        {"range from itself", "string s = \"abc\"; s[1, 2] = s; return s;", "aabcc"},
        {"stored past the end", "string s = \"ab\"; s[3] = 67; return s[3, ];", "C"},
    };
    for (const TextCase& c : cases) ExpectTextCase(c);
}

// Gives each test a fresh harness and, once Load has run, one instance of script class T whose
// members can be inspected natively. A test that needs only a context can skip Load, and object_
// then stays null.
class ArrayObjectTest : public ::testing::Test {
protected:
    // The body becomes the members of class T. The fatal asserts require a void function and end
    // only Load, not the test that called it.
    void Load(const std::string& body) {
        ASSERT_TRUE(harness_.Load({{"t.gs", ClassT(body)}})) << harness_.error;
        object_ = harness_.Make("T");
        ASSERT_NE(object_, nullptr) << harness_.error;
    }
    // The index counts words from the start of the object's block, head words included, and the
    // word must hold a reference.
    GSReference Member(int32_t word) { return WordReference(object_->reference[word]); }

    ScriptHarness harness_;
    GSObject* object_ = nullptr;
};

TEST_F(ArrayObjectTest, ReferenceElementsCountTheirHolders) {
    Load("public string[] a, b;\n"
         "void Fill(void) { a = new string[2]; a[0] = \"x\"; a[1] = \"y\"; }\n"
         "void Copy(void) { b = new string[0]; b.copy(a); }\n"
         "void Self(void) { a[0, 1] = a; }\n");
    // Two head words come first, then the members in declaration order, so adding a member before
    // a or b shifts these numbers.
    const int32_t wordA = 2, wordB = 3;
    ASSERT_EQ(harness_.Run(object_, "$void@T::Fill()"), ER_Done);
    GSArray* a = GSArray::Of(Member(wordA));
    ASSERT_NE(a, nullptr);
    GSReference x = nullptr, y = nullptr;
    // Passing false reads the element without adding a count, which is why x is still at 1 below.
    ASSERT_TRUE(a->GetObjectElement(0, &x, false));
    ASSERT_TRUE(a->GetObjectElement(1, &y, false));
    EXPECT_EQ(Count(x), 1);
    // Copying shares the elements instead of duplicating them, so x and y each gain one holder.
    ASSERT_EQ(harness_.Run(object_, "$void@T::Copy()"), ER_Done);
    ASSERT_NE(GSArray::Of(Member(wordB)), nullptr);
    EXPECT_EQ(GSArray::Of(Member(wordB))->GetCount(), 2);
    EXPECT_EQ(Count(x), 2);
    EXPECT_EQ(Count(y), 2);

    // The replaced x is copied in from itself before it is let go.
    ASSERT_EQ(harness_.Run(object_, "$void@T::Self()"), ER_Done);
    // Replacing [0, 1] of x, y with x, y leaves x, y, y. The array is edited in place, so the
    // pointer taken before the call still serves.
    ASSERT_EQ(a->GetCount(), 3);
    GSReference e0 = nullptr, e1 = nullptr, e2 = nullptr;
    ASSERT_TRUE(a->GetObjectElement(0, &e0, false));
    ASSERT_TRUE(a->GetObjectElement(1, &e1, false));
    ASSERT_TRUE(a->GetObjectElement(2, &e2, false));
    EXPECT_EQ(e0, x);
    EXPECT_EQ(e1, y);
    EXPECT_EQ(e2, y);
    EXPECT_EQ(Count(x), 2);  // a once, b once
    EXPECT_EQ(Count(y), 3);  // a twice, b once
    EXPECT_EQ(std::string(GSString::Of(x)->Text().View()), "x");
}

TEST_F(ArrayObjectTest, ResizeKeepsOrEmpties) {
    // Made natively, the array and the string each start with a count owned by this test, which
    // the two releases at the end give back.
    GSArray* a = GSArray::Make(harness_.Context(), GSArray::kReferences);
    ASSERT_NE(a, nullptr);
    GSString* s = GSString::Make(harness_.Context(), "s");
    ASSERT_NE(s, nullptr);
    // Passing true gives the array its own count on s, making 2 with the test's. Index 9 on an
    // empty array grows it to 10 elements.
    ASSERT_TRUE(a->SetObjectElement(9, s->GetScriptReference(), true, nullptr));
    EXPECT_EQ(a->GetCount(), 10);
    EXPECT_EQ(Count(s->GetScriptReference()), 2);
    // A smaller nonzero size succeeds but drops nothing; only 0 empties the array.
    EXPECT_TRUE(a->Resize(5));
    EXPECT_EQ(a->GetCount(), 10);
    // Widening before the addition keeps the sum out of 32-bit arithmetic, so the value one above
    // the maximum reaches the check intact.
    EXPECT_FALSE(a->Resize(int64_t(GSArray::kMaxCount) + 1));
    EXPECT_EQ(a->GetCount(), 10);
    EXPECT_TRUE(a->Resize(0));
    EXPECT_EQ(a->GetCount(), 0);
    // Emptying the array lets go of its count on s, leaving the test's own.
    EXPECT_EQ(Count(s->GetScriptReference()), 1);
    Release(s->GetScriptReference());
    Release(a->GetScriptReference());
}

TEST_F(ArrayObjectTest, ACappedHeapRefusesGrowthAndKeepsTheArray) {
    Load("public int[] a;\n"
         "public string s;\n"
         "void Make(void) { a = new int[2]; a[1] = 5; s = \"ab\"; }\n"
         "void Grow(void) { a[1000000] = 1; }\n"
         "void GrowText(void) { s[1000000] = 65; }\n"
         "int Read(void) { return a.size() * 10 + a[1] + s.size() * 1000; }\n");
    ASSERT_EQ(harness_.Run(object_, "$void@T::Make()"), ER_Done);
    // This heap is shared by the whole process, so the limit set here would carry over into later
    // tests if it were not put back.
    Ryn::PackedHeap& heap = Ryn::PackedHeap::GSContext();
    const std::size_t limit = heap.Limit();
    // The 4096 spare bytes leave a little room for the run itself, but far too little for a block
    // reaching index 1000000.
    heap.SetLimit(heap.BytesInUse() + 4096);
    const int grown = harness_.Run(object_, "$void@T::Grow()");
    const int grownText = harness_.Run(object_, "$void@T::GrowText()");
    // The results wait in locals so that the old limit is back before anything is checked or run
    // again.
    heap.SetLimit(limit);
    // Growth refused by the heap surfaces as the same out of bounds codes as a bad index.
    EXPECT_EQ(grown, ER_ArrayOutOfBounds);
    EXPECT_EQ(grownText, ER_StringOutOfBounds);
    GSWord result = 0;
    ASSERT_EQ(harness_.Run(object_, "$int@T::Read()", &result), ER_Done);
    // Unchanged contents read as 2 * 10 + 5 + 2 * 1000 = 2025.
    EXPECT_EQ(WordInt(result), 2025);
}

TEST_F(ArrayObjectTest, TheSweepReleasesElementsOfArraysInACycle) {
    // Each object's array holds the other object: only the sweep ends them.
    Load("public T[] peers;\n"
         "void Link(void) { T other = new T(); peers = new T[1]; peers[0] = other; other.peers = new T[1]; "
         "other.peers[0] = me; }\n");
    ASSERT_EQ(harness_.Run(object_, "$void@T::Link()"), ER_Done);
    Ryn::PackedHeap& heap = Ryn::PackedHeap::GSContext();
    // Shows that the objects are still held after the run, so the zeros below come from ending the
    // context.
    EXPECT_GT(heap.BytesInUse(), 0u);
    // Both objects are gone after this, so object_ must not be used again. The exact zeros also
    // require that no earlier test left blocks in the shared heap.
    harness_.EndContext();
    EXPECT_EQ(heap.BytesInUse(), 0u);
    EXPECT_EQ(heap.BlocksInUse(), 0u);
}

}  // namespace
