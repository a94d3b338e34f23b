// Script strings run end to end: GS text compiled and loaded with the
// runtime's classes; the string instructions' texts, orders and counts as
// scripts see them, and where their strings live.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ryn/PackedHeap.h"
#include "script/runtime/GSStack.h"
#include "script/runtime/GSString.h"
#include "script/runtime/GSThread.h"
#include "script/runtime/FunctionCases.h"
#include "support/ScriptHarness.h"

using namespace GSRuntime;
using Lines = std::vector<std::string>;

namespace {

// Reads the instance's reference count through the pointer without a null check, so the tests
// first make sure that the reference holds a string.
int32_t Count(GSReference reference) { return GSScriptInstance::Of(reference)->count; }

// The string a member of the object holds, by member word.
GSReference Member(GSObject* object, int32_t word) { return WordReference(object->reference[word]); }

class StringRunTest : public ::testing::Test {
protected:
    // Compiles the body as the class T in t.gs and makes one object of it. gtest's ASSERT macros
    // need a function that returns void, so the object is left in object_ instead of being
    // returned. The log is cleared last, so that log.front() in a test is the first message of its
    // own run.
    void Load(const std::string& body) {
        ASSERT_TRUE(harness_.Load({{"t.gs", ClassT(body)}})) << harness_.error;
        object_ = harness_.Make("T");
        ASSERT_NE(object_, nullptr) << harness_.error;
        harness_.log.clear();
    }

    ScriptHarness harness_;
    // The instance of T that Load made. Tests run functions on it and read its members by word;
    // their first declared member is at word 2.
    GSObject* object_ = nullptr;
};

TEST_F(StringRunTest, StringInstructionsMakeTheirTexts) {
    // A null operand adds no text, and null + null still gives an empty string. The lowest int is
    // built as -2147483647 - 1, so no literal has to hold 2147483648. 1e20 has no exact float: the
    // nearest is 100000002004087734272, and %f prints all its digits. The chain grows from the
    // left: "s", "s3", "s3,", "s3,0.250000", then "true".
    const TextCase cases[] = {
        {"new string", "return new string();", ""},
        {"literal", "return \"abc\";", "abc"},
        {"int", "int i = -12; return \"a\" + i;", "a-12"},
        {"int limits", "int i = -2147483647 - 1; return i + \",\";", "-2147483648,"},
        {"float widened for %f", "float f = 1.5; return \"f\" + f;", "f1.500000"},
        {"large float", "float f = 100000000000000000000.0; return \"\" + f;", "100000002004087734272.000000"},
        {"bool", "bool b = true; bool c = false; return b + \"/\" + c;", "true/false"},
        {"string and null", "string n = null; return \"a\" + n;", "a"},
        {"null and string", "string n = null; return n + \"b\";", "b"},
        {"null and null", "string n = null; return n + n;", ""},
        {"copy on store", "string a = \"x\"; string b = a; return b;", "x"},
        {"copy of null", "string a = null; string b = a; return b + \"|\";", "|"},
        {"chain", "int i = 3; float f = 0.25; return \"s\" + i + \",\" + f + true;", "s3,0.250000true"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(ExpectTextCase(c), 1) << c.name;
}

TEST_F(StringRunTest, SizesAndOrdersOfTexts) {
    // Order is decided by the first differing character and only then by length, so "b" is greater
    // than "abc" while "ab" is less than "abc". Equality goes by text: "q" + 1 equals the literal
    // "q1" though they are two strings. A null compares like an empty text, equal to it and less
    // than "a", but asking a null for its size ends the run with an error.
    const IntCase cases[] = {
        {"size", "string s = \"hello\"; return s.size();", ER_Done, 5},
        {"size of empty", "string s = new string(); return s.size();", ER_Done, 0},
        {"size of a conversion", "int i = -100; string s = \"\" + i; return s.size();", ER_Done, 4},
        {"size of null", "string s = null; return s.size();", ER_NullStringReference, 0},
        {"less", "string a = \"abc\"; string b = \"abd\"; if (a < b) return 1; return 0;", ER_Done, 1},
        {"prefix is less", "string a = \"ab\"; string b = \"abc\"; if (a < b) return 1; return 0;", ER_Done, 1},
        {"greater", "string a = \"b\"; string b = \"abc\"; if (a > b) return 1; return 0;", ER_Done, 1},
        {"equal texts of two strings", "string a = \"q\" + 1; string b = \"q1\"; if (a == b) return 1; return 0;", ER_Done, 1},
        {"not equal", "string a = \"a\"; string b = \"A\"; if (a != b) return 1; return 0;", ER_Done, 1},
        {"not less", "string a = \"abd\"; string b = \"abc\"; if (a < b) return 1; return 0;", ER_Done, 0},
        {"equal is not less", "string a = \"ab\"; string b = \"ab\"; if (a < b) return 1; return 0;", ER_Done, 0},
        {"different texts", "string a = \"a\"; string b = \"b\"; if (a == b) return 1; return 0;", ER_Done, 0},
        {"null is not greater than text", "string n = null; string a = \"a\"; if (n > a) return 1; return 0;", ER_Done, 0},
        {"null equals empty", "string n = null; string e = new string(); if (n == e) return 1; return 0;", ER_Done, 1},
        {"null equals null", "string n = null; string m = null; if (n == m) return 1; return 0;", ER_Done, 1},
        {"null left of text", "string n = null; string a = \"a\"; if (n < a) return 1; return 0;", ER_Done, 1},
        {"null right of text", "string n = null; string a = \"a\"; if (a > n) return 1; return 0;", ER_Done, 1},
    };
    for (const IntCase& c : cases) ExpectIntCase(c);
}

TEST_F(StringRunTest, ANullSizeIsReportedWithItsLine) {
    Load("int F(void) {\n  string s = null;\n  return s.size();\n}");
    EXPECT_EQ(harness_.Run(object_, "$int@T::F()"), ER_NullStringReference);
    ASSERT_FALSE(harness_.log.empty());
    EXPECT_EQ(harness_.log.front(), "Thread Exception: ER_NullStringReference, line 4, file t.gs");
}

TEST_F(StringRunTest, ConcatMakesANewStringBesideANull) {
    // Without the copy the result would be a itself: c and a one instance.
    Load("public string a, c;\n"
         "void F(void) { a = \"x\"; string n = null; c = a + n; }\n"
         "void G(void) { string n = null; c = n + a; }\n");
    // Words of the two members in order of declaration: a comes first, at word 2, and c follows
    // it.
    const int32_t wordA = 2, wordC = 3;
    // The order matters: F has the null on the right and also sets a, while G has it on the left
    // and reads the a that F left behind.
    for (const char* signature : {"$void@T::F()", "$void@T::G()"}) {
        SCOPED_TRACE(signature);
        ASSERT_EQ(harness_.Run(object_, signature), ER_Done);
        const GSReference a = Member(object_, wordA);
        const GSReference c = Member(object_, wordC);
        // These checks come before the counts, since Count would read through a null.
        ASSERT_NE(GSString::Of(a), nullptr);
        ASSERT_NE(GSString::Of(c), nullptr);
        EXPECT_NE(GSString::Of(a), GSString::Of(c));
        // One holder each. If c were the same instance as a, both members would hold it and the
        // count would be 2.
        EXPECT_EQ(Count(a), 1);
        EXPECT_EQ(Count(c), 1);
        EXPECT_EQ(std::string(GSString::Of(c)->Text().View()), "x");
    }
}

TEST_F(StringRunTest, AStringPassedToAndReturnedFromACallKeepsItsCount) {
    Load("public string kept;\n"
         "string Id(string s) { return s; }\n"
         "string Pass(void) { kept = \"abc\"; return Id(kept); }\n"
         "int Twice(void) { string r = Id(kept); string q = Id(r); return r.size() + q.size(); }\n");
    const int32_t wordKept = 2;
    GSWord result = 0;
    // The returned string comes back as a reference in the result word, and its count then belongs
    // to the test, which has to release it.
    ASSERT_EQ(harness_.Run(object_, "$string@T::Pass()", &result), ER_Done);
    const GSReference kept = Member(object_, wordKept);
    // The member and the result hold it; the call's own counts are ended.
    ASSERT_EQ(WordReference(result), kept);
    EXPECT_EQ(Count(kept), 2);
    // Gives up the result's count. The string stays alive through the member, so kept can still be
    // read below.
    Release(WordReference(result));
    EXPECT_EQ(Count(kept), 1);

    ASSERT_EQ(harness_.Run(object_, "$int@T::Twice()", &result), ER_Done);
    // Both locals are the one string "abc", so the sum is 3 + 3. Their counts must be gone after
    // the return, which leaves the member's alone.
    EXPECT_EQ(WordInt(result), 6);
    EXPECT_EQ(Count(kept), 1);

    // From the host: the argument counted for the call, the result moved out.
    GSString* text = GSString::Make(harness_.Context(), "host");
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(harness_.Run(object_, "$string@T::Id(string)", &result,
                           {GSArgument::Reference(text->GetScriptReference())}),
              ER_Done);
    EXPECT_EQ(WordReference(result), text->GetScriptReference());
    // One count is the test's own from Make, the other came with the result. Each is released
    // separately below.
    EXPECT_EQ(Count(text->GetScriptReference()), 2);
    Release(WordReference(result));
    EXPECT_EQ(Count(text->GetScriptReference()), 1);
    Release(text->GetScriptReference());
}

TEST_F(StringRunTest, StringsLiveInTheRunsContextAndEndWithIt) {
    // A member keeps one; the failed run leaves the concat's result on the
    // operand stack, which only the context's end can reach.
    Load("public string kept;\n"
         "int Use(string s, int v) { return v; }\n"
         "int F(int z) { kept = \"k\" + z; return Use(\"a\" + z, 1 / z); }\n");
    Ryn::PackedHeap& heap = Ryn::PackedHeap::GSContext();
    GSWord result = 0;
    // With z = 0 the member gets "k0", then "a0" is made as the first argument. 1 / z fails before
    // Use is entered, so no callee takes that argument over.
    ASSERT_EQ(harness_.Run(object_, "$int@T::F(int)", &result, {GSArgument::Int(0)}), ER_DivideByZero);
    const GSReference kept = Member(object_, 2);
    ASSERT_NE(GSString::Of(kept), nullptr);
    EXPECT_EQ(GSScriptInstance::Of(kept)->Registry(), &harness_.Context()->registry);
    // Shows that something was allocated, so that the zeros after the context's end mean a real
    // sweep.
    EXPECT_GT(heap.BytesInUse(), 0u);
    // The strings go with the context, so kept must not be read after this.
    harness_.EndContext();
    // LSan reports what the sweep missed; the heap shows it too.
    EXPECT_EQ(heap.BytesInUse(), 0u);
    EXPECT_EQ(heap.BlocksInUse(), 0u);
}

TEST_F(StringRunTest, MakersPutStringsInTheCurrentOrTheGivenContext) {
    // Two contexts tell the makers apart: those without a context argument must use the global
    // one, the others the one they are given.
    GSContext current, given;
    GSContext* const saved = g_gsCurrentContext;
    g_gsCurrentContext = &current;
    GSString* source = GSString::Make(&given, Ryn::PString("pooled"));
    ASSERT_NE(source, nullptr);
    struct Made {
        const char* name;
        GSString* string;
        GSContext* context;
        const char* text;
    };
    // The table is filled while the global points to current. Copy and Concat therefore put their
    // results there even though source lives in given. The cast picks the const char* overload for
    // the null text, which gives an empty string.
    const Made made[] = {
        {"empty", GSString::MakeEmpty(), &current, ""},
        {"copy", GSString::Copy(source), &current, "pooled"},
        {"copy of null", GSString::Copy(nullptr), &current, ""},
        {"concat", GSString::Concat(source, nullptr), &current, "pooled"},
        {"engine string", GSString::Make(&given, Ryn::String("engine")), &given, "engine"},
        {"null text", GSString::Make(&given, static_cast<const char*>(nullptr)), &given, ""},
    };
    // Put back before the loop, so that an ASSERT returning from it cannot leave the global
    // pointing to a local context.
    g_gsCurrentContext = saved;
    for (const Made& m : made) {
        SCOPED_TRACE(m.name);
        ASSERT_NE(m.string, nullptr);
        // Matters for the copy and for the concat with null, where handing back source itself
        // would give the right text but a shared instance.
        EXPECT_NE(m.string, source);
        EXPECT_EQ(GSScriptInstance::Of(m.string->GetScriptReference())->Registry(), &m.context->registry);
        EXPECT_EQ(std::string(m.string->Text().View()), m.text);
        // Size leaves out the terminator, so the byte at that index must be the closing zero.
        EXPECT_EQ(m.string->Text().c_str()[m.string->Text().Size()], '\0');
    }
    // Both contexts' ends sweep what is left of them.
}

TEST_F(StringRunTest, AStringPastTheHeapLimitFailsItsCreation) {
    // The text doubles each round: 2, 4, 8 characters and so on. After fifteen doublings it would
    // be 65536 characters long, the whole allowance set below, so the loop ends in a failed
    // creation by then.
    Load("int F(void) { string s = \"ab\"; while (true) s = s + s; return 0; }");
    Ryn::PackedHeap& heap = Ryn::PackedHeap::GSContext();
    // The limit counts from what is already in use, so the loaded object does not eat into the 64
    // KB.
    heap.SetLimit(heap.BytesInUse() + 64 * 1024);
    const int code = harness_.Run(object_, "$int@T::F()");
    // Set back before the checks: the heap is shared, and a failing ASSERT would otherwise leave
    // the limit on for later tests.
    heap.SetLimit(0);
    EXPECT_EQ(code, ER_ClassCreateError);
    ASSERT_FALSE(harness_.log.empty());
    EXPECT_EQ(harness_.log.front(), "Thread Exception: ER_ClassCreateError, line 2, file t.gs");
}

}  // namespace
