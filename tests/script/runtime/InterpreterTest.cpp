// The interpreter run end to end: GS text compiled and loaded with the
// runtime's classes, then functions called by signature on the main thread.
// Each case is {sources, call, code, result, trace, log}.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "ryn/PackedHeap.h"
#include "script/runtime/GSStack.h"
#include "script/runtime/GSThread.h"
#include "script/runtime/Instructions.h"
#include "support/ScriptHarness.h"

using namespace GSRuntime;
using Lines = std::vector<std::string>;

namespace {

// One row of a table: ExpectRun builds class T from the source, calls the signature on a new
// object and compares everything the run left behind.
struct RunCase {
    const char* name;
    std::string source;  // t.gs; class T is made and called
    const char* signature;
    // Passed as ints; ExpectRun handles none or one, and a longer list fails the row.
    std::vector<int32_t> arguments;
    int code;                       // the run's
    // Left empty for runs that end in an error or return nothing; the result word is then not
    // looked at.
    std::optional<int32_t> result;  // an int result, when the run gives one
    // This and the log are compared in full, so an empty list demands that the run wrote nothing.
    Lines trace;
    Lines log;
};

// Each row gets a harness of its own, so neither classes nor log lines carry over. An assertion
// that fails here returns from this function only, and the caller's loop goes on with the next
// row.
void ExpectRun(const RunCase& c) {
    SCOPED_TRACE(c.name);
    ScriptHarness h;
    ASSERT_TRUE(h.Load({{"t.gs", c.source}})) << h.error;
    GSObject* object = h.Make("T");
    ASSERT_NE(object, nullptr) << h.error;
    // Drops what loading and making the object may have logged, so that the expected log covers
    // the run alone.
    h.log.clear();
    // Starts at a non-zero value, so a run that never writes its result cannot pass for one that
    // returned 0.
    GSWord result = 0x5A5A;
    std::vector<GSArgument> arguments;
    for (int32_t a : c.arguments) arguments.push_back(GSArgument::Int(a));
    int code = -1;
    // The braced argument list has its length fixed in the source, so each number of arguments
    // needs a call of its own; a row with two would need a new case.
    switch (arguments.size()) {
    case 0: code = h.Run(object, c.signature, &result); break;
    case 1: code = h.Run(object, c.signature, &result, {arguments[0]}); break;
    default: FAIL() << "more arguments than the table uses";
    }
    EXPECT_EQ(code, c.code);
    if (c.result) {
        EXPECT_EQ(WordInt(result), *c.result);
    }
    EXPECT_EQ(h.trace, c.trace);
    EXPECT_EQ(h.log, c.log);
}

// Bytes of the "#GSContext" heap in use: what instances hold.
std::size_t ContextBlocks() { return Ryn::PackedHeap::GSContext().BlocksInUse(); }

// Reads the count from the instance behind the object's reference. The tests expect 1 after a run
// that was cut off, which shows that the frames ended on the way out left nothing added to it.
int32_t HeaderCount(GSObject* object) { return GSScriptInstance::Of(object->reference)->count; }

}  // namespace

// In the reports the exception line carries the source line, while the first frame of the dump
// shows -1 and its callers show the line of their call. Results can be traced by hand: with 5,
// Twice gives 10 and n becomes 10 + 4 = 14; with 9, the switch sets 3 and the condition adds 100;
// inherited(2) is 3, times 10 is 30.
TEST(InterpreterTest, RunsGiveTheirResultTraceAndLog) {
    const RunCase cases[] = {
        {"calls and members",
         "include \"probe.gs\"\n"
         "class T {\n"
         "  public int n = 4;\n"
         "  int Twice(int v) { return v * 2; }\n"
         "  public int Run(int v) { Probe.Int(v); n = Twice(v) + n; Probe.Int(n); return n; }\n"
         "};\n",
         "$int@T::Run(int)", {5}, ER_Done, 14, {"int 5", "int 14"}, {}},
        {"division by zero on its line",
         "class T {\n"
         "  public int Run(int v) {\n"
         "    int a = 3;\n"
         "    int b = 0;\n"
         "    a = a + v;\n"
         "    b = b * v;\n"
         "    return a / b;\n"
         "  }\n"
         "};\n",
         "$int@T::Run(int)", {1}, ER_DivideByZero, std::nullopt, {},
         {"Thread Exception: ER_DivideByZero, line 7, file t.gs", "Stack Dump...",
          "function $int@T::Run(int), line -1"}},
        {"a script exception lets the thread go on",
         "include \"probe.gs\"\n"
         "class T {\n"
         "  public int Run(int v) {\n"
         "    Probe.Exception(null);\n"
         "    Probe.Int(v);\n"
         "    return v;\n"
         "  }\n"
         "};\n",
         "$int@T::Run(int)", {9}, ER_Done, 9, {"int 9"}, {" (file probe.gs)"}},
        {"a native nobody registered fails at its call",
         "class T {\n"
         "  public native int Missing(int v);\n"
         "  public int Run(int v) {\n"
         "    return Missing(v) + 1;\n"
         "  }\n"
         "};\n",
         // The native's frame is the current one: it has no lines.
         "$int@T::Run(int)", {4}, ER_NativeCallError, std::nullopt, {},
         {"Thread Exception: ER_NativeCallError, line -1, file t.gs", "Stack Dump...",
          "function $int@T::Missing(int), line -1", "function $int@T::Run(int), line 4"}},
        {"a jump to itself runs out of budget on its line",
         "class T {\n"
         "  public void Run() {\n"
         "    L: goto L;\n"
         "  }\n"
         "};\n",
         "$void@T::Run()", {}, ER_Timeout, std::nullopt, {},
         {"Thread Exception: ER_Timeout, line 3, file t.gs", "Stack Dump...", "function $void@T::Run(), line -1"}},
        {"a calling override runs its base through the inherited call",
         "class B { public int F(int v) { return v + 1; } };\n"
         "class T isclass B { public int F(int v) { return inherited(v) * 10; } };\n",
         "$int@T::F(int)", {2}, ER_Done, 30, {}, {}},
        {"switch and conditions",
         "class T {\n"
         "  public int Run(int v) {\n"
         "    int s = 0;\n"
         "    switch (v) { case -5: s = 1; break; case 0: s = 2; break; case 9: s = 3; break; default: s = 4; }\n"
         "    if (v > 3 and v < 10) s = s + 100;\n"
         "    return s;\n"
         "  }\n"
         "};\n",
         "$int@T::Run(int)", {9}, ER_Done, 103, {}, {}},
        {"a cast to a class the instance is not of gives null",
         "class B { public int b; };\n"
         "class A isclass B { public int a; };\n"
         "class C isclass B { public int c; };\n"
         "class T {\n"
         "  public int Run() { B x = new A(); C y = cast<C>x; A z = cast<A>x; if (y == null and z == x) return 1; return 0; }\n"
         "};\n",
         "$int@T::Run()", {}, ER_Done, 1, {}, {}},
    };
    for (const RunCase& c : cases) ExpectRun(c);
}

// The budget is 2^24 code bytes for one outermost run with the runs nested
// in it, counted at transfers and exits: the last pass that fits and the
// first that does not.
TEST(InterpreterTest, TheRunBudgetEndsLongRunsExactly) {
    // 2^24 is 16,777,216, and divided by 508,400 passes that is about 33 code bytes a pass. The
    // edge therefore depends on the instructions compiled for this loop, and both row values must
    // move when those change.
    const std::string loop =
        "class T {\n"
        "  public int Sum(int n) {\n"
        "    int i; int s = 0; for (i = 0; i < n; i++) s = s + i; return s;\n"
        "  }\n"
        "};\n";
    // Fib(26) makes 392,835 calls, leaving about 42.7 budget bytes for each; Fib(27) makes 635,621
    // and leaves only about 26.4. The budget runs out between the two.
    const std::string fib =
        "class T {\n"
        "  public int Fib(int n) {\n"
        "    if (n < 2) return n; return Fib(n - 1) + Fib(n - 2);\n"
        "  }\n"
        "};\n";
    const Lines sumTimeout = {"Thread Exception: ER_Timeout, line 3, file t.gs", "Stack Dump...",
                              "function $int@T::Sum(int), line -1"};
    // The sum of 0 to 508,398 is 129,234,517,401, far past the int range; taking off 30 * 2^32
    // leaves the 385,498,521 expected here, so the row also checks that addition wraps.
    const RunCase cases[] = {
        {"the loop's last pass", loop, "$int@T::Sum(int)", {508399}, ER_Done, 385498521, {}, {}},
        {"one pass more", loop, "$int@T::Sum(int)", {508400}, ER_Timeout, std::nullopt, {}, sumTimeout},
        {"Fib(26)", fib, "$int@T::Fib(int)", {26}, ER_Done, 121393, {}, {}},
    };
    for (const RunCase& c : cases) ExpectRun(c);

    // Fib(27) runs out deep in its recursion: the report names the line,
    // and every frame is ended.
    ScriptHarness h;
    ASSERT_TRUE(h.Load({{"t.gs", fib}})) << h.error;
    GSObject* object = h.Make("T");
    ASSERT_NE(object, nullptr);
    // Taken after the object is made, so its own blocks are part of the baseline and only what the
    // run leaves behind would show as a difference.
    const std::size_t blocks = ContextBlocks();
    h.log.clear();
    EXPECT_EQ(h.Run(object, "$int@T::Fib(int)", nullptr, {GSArgument::Int(27)}), ER_Timeout);
    // The lines below index the log, so it must have the two heading lines and at least one frame.
    // The depth at which the budget ends is not pinned down.
    ASSERT_GE(h.log.size(), 3u);
    EXPECT_EQ(h.log[0], "Thread Exception: ER_Timeout, line 3, file t.gs");
    EXPECT_EQ(h.log[1], "Stack Dump...");
    EXPECT_EQ(HeaderCount(object), 1);
    EXPECT_EQ(ContextBlocks(), blocks);
}

// A nested run counts against the run that made it: an initialiser's loop
// and the creating function's loop each fit, together they do not.
TEST(InterpreterTest, AnInitialisersLoopCountsAgainstTheCreatingRun) {
    // At about 33 bytes a pass, 300,000 passes cost some 9.9 million of the 16.8 million bytes.
    // Two such loops need 19.8 million, so Both fails roughly two thirds of the way through its
    // second loop.
    const std::string source =
        "class L {\n"
        "  public int Sum(int n) { int i; int s = 0; for (i = 0; i < n; i++) s = s + i; return s; }\n"
        "};\n"
        "class Big isclass L {\n"
        "  public int x = Sum(300000);\n"
        "};\n"
        "class T isclass L {\n"
        "  public int Alone() { return Sum(300000); }\n"
        "  public int Both() { Big b = new Big(); return Sum(300000); }\n"
        "};\n";
    ScriptHarness h;
    ASSERT_TRUE(h.Load({{"t.gs", source}})) << h.error;
    GSObject* object = h.Make("T");
    ASSERT_NE(object, nullptr) << h.error;
    ASSERT_NE(h.Make("Big"), nullptr) << h.error;  // alone it fits
    GSWord result = 0;
    // Ends normally although making Big has just used more than half a budget: each outermost run
    // starts with a full one.
    EXPECT_EQ(h.Run(object, "$int@T::Alone()", &result), ER_Done);
    h.log.clear();
    EXPECT_EQ(h.Run(object, "$int@T::Both()", &result), ER_Timeout);
    ASSERT_FALSE(h.log.empty());
    EXPECT_EQ(h.log[0], "Thread Exception: ER_Timeout, line 2, file t.gs");
}

// Runaway recursion: the stack refuses the frame that does not fit, and the
// report lists every frame (golden).
TEST(InterpreterTest, RunawayRecursionOverflowsTheStack) {
    ScriptHarness h;
    ASSERT_TRUE(h.Load({{"t.gs",
                         "class T {\n"
                         "  public int Deeper(int n) {\n"
                         "    return Deeper(n + 1);\n"
                         "  }\n"
                         "};\n"}}))
        << h.error;
    GSObject* object = h.Make("T");
    ASSERT_NE(object, nullptr);
    h.log.clear();
    EXPECT_EQ(h.Run(object, "$int@T::Deeper(int)", nullptr, {GSArgument::Int(0)}), ER_StackOverflow);
    // The expected depth is worked out from this record's sizes and not written as a number, so
    // the test still holds when the compiler lays out the frame differently.
    const GSFunctionRecord* deeper = h.Function("T", "$int@T::Deeper(int)");
    ASSERT_NE(deeper, nullptr);
    // The main thread's stack: a zero word, then frames of argumentWords +
    // frameAdvance words until the next one's need does not fit.
    int frames = 0;
    // A frame is entered while the free words cover its stackNeed, but it moves the next one up
    // only by argumentWords + frameAdvance. With, say, 100 words, a need of 10 and a step of 6,
    // used takes 1, 7 and so on up to 85, which makes 15 frames.
    for (int used = 1; kStackWords - used >= deeper->stackNeed; used += deeper->argumentWords + deeper->frameAdvance) {
        ++frames;
    }
    // Two listings are expected: the overflow report with every frame and no lines, then the usual
    // exception report with every frame again.
    Lines expected = {"GSStack overflow..."};
    for (int i = 0; i < frames; ++i) expected.push_back("function $int@T::Deeper(int)");
    expected.push_back("Thread Exception: ER_StackOverflow, line 3, file t.gs");
    expected.push_back("Stack Dump...");
    expected.push_back("function $int@T::Deeper(int), line -1");
    for (int i = 1; i < frames; ++i) expected.push_back("function $int@T::Deeper(int), line 3");
    EXPECT_EQ(h.log, expected);
    // The expected log is built from the same count, so this makes sure that the recursion really
    // went deep and the comparison is not about a handful of frames.
    EXPECT_GT(frames, 50);
    EXPECT_EQ(HeaderCount(object), 1);
}

// The folding rules hold at run time: each expression computed by the
// run from variables equals the constant the compiler folded.
TEST(InterpreterTest, ValuesFromVariablesEqualTheFoldedConstants) {
    struct Fold {
        // Used twice: as the return type of both generated functions and in the signature they are
        // called by.
        const char* type;
        const char* declarations;
        const char* computed;  // from the variables
        const char* folded;    // the same as constants
    };
    // No results are written down; the two columns only have to agree. The least int is reached as
    // -2147483647 - 1, since 2147483648 by itself is past the int range. Division by -0.0 is a
    // float division and has to end normally, so an int row must not have a zero divisor, which
    // would stop the run with ER_DivideByZero.
    const Fold cases[] = {
        {"int", "int a = 1; int b = 2;", "a / b", "1 / 2"},
        {"float", "int a = 1; float b = 2.0;", "a / b", "1 / 2.0"},
        {"float", "int a = 7; float b = 2.5;", "a % b", "7 % 2.5"},
        {"int", "int a = -7; int b = 2;", "a / b", "-7 / 2"},
        {"int", "int a = -7; int b = 2;", "a % b", "-7 % 2"},
        {"int", "int a = -8; int b = 1;", "a >> b", "-8 >> 1"},
        {"int", "int a = 1; int b = 33;", "a << b", "1 << 33"},
        {"int", "int a = -2147483647; int b = -1;", "(a - 1) / b", "(-2147483647 - 1) / -1"},
        {"int", "int a = -2147483647; int b = -1;", "(a - 1) % b", "(-2147483647 - 1) % -1"},
        {"int", "int a = 2147483647; int b = 1;", "a + b", "2147483647 + 1"},
        {"int", "int a = 65536; int b = 65536;", "a * b", "65536 * 65536"},
        {"int", "int a = -2147483647; int b = 1;", "-(a - b)", "-(-2147483647 - 1)"},
        {"float", "float a = 1.0; float b = -0.0;", "a / b", "1.0 / -0.0"},
        {"int", "int a = 0;", "~a", "~0"},
        {"bool", "int a = 5; int b = 3;", "(a and b) == true", "(5 and 3) == true"},
        {"bool", "float a = 0.5; int b = 2;", "a and b", "0.5 and 2"},
        {"bool", "float a = -0.0; int b = 0;", "a or b", "-0.0 or 0"},
        {"bool", "float a = -0.0;", "!a", "!-0.0"},
        {"bool", "float a = 0.5;", "!a", "!0.5"},
        {"bool", "int a = 7;", "!a", "!7"},
        {"bool", "bool a = true; int b = 1;", "a == b", "true == 1"},
        {"bool", "int a = 1; float b = 2.5;", "a < b", "1 < 2.5"},
        {"bool", "int a = 2; int b = 2;", "a >= b", "2 >= 2"},
        {"int", "int a = 5; int b = 3; int c = 8; int d = 1;", "a & b | c ^ d", "5 & 3 | 8 ^ 1"},
        {"int", "float a = 3.9;", "(int)a", "(int)3.9"},
        {"int", "float a = -3.9;", "(int)a", "(int)-3.9"},
        {"int", "float a = 3000000000.0;", "(int)a", "(int)3000000000.0"},
    };
    std::string source = "class T {\n";
    int i = 0;
    for (const Fold& f : cases) {
        // Row 0 becomes "public int C0() { int a = 1; int b = 2; return a / b; }" with "public int
        // F0() { return 1 / 2; }" as its partner. All pairs share one class, so a single
        // expression that does not compile fails the load for every row.
        source += std::string("  public ") + f.type + " C" + std::to_string(i) + "() { " + f.declarations +
                  " return " + f.computed + "; }\n";
        source += std::string("  public ") + f.type + " F" + std::to_string(i) + "() { return " + f.folded + "; }\n";
        ++i;
    }
    source += "};\n";
    ScriptHarness h;
    ASSERT_TRUE(h.Load({{"t.gs", source}})) << h.error;
    GSObject* object = h.Make("T");
    ASSERT_NE(object, nullptr);
    // Numbering restarts and follows the same order as the generating loop; the shared suffix ties
    // C and F of one row together.
    i = 0;
    for (const Fold& f : cases) {
        const std::string suffix = std::to_string(i++) + "()";
        GSWord computed = 0, folded = 0;
        EXPECT_EQ(h.Run(object, ("$" + std::string(f.type) + "@T::C" + suffix).c_str(), &computed), ER_Done)
            << f.computed;
        EXPECT_EQ(h.Run(object, ("$" + std::string(f.type) + "@T::F" + suffix).c_str(), &folded), ER_Done)
            << f.folded;
        // Compares the low 32 bits as a pattern and not as a number. For floats this is stricter
        // than ==, since 0.0 and -0.0 differ here, and it still lets a NaN match an identical NaN.
        EXPECT_EQ(uint32_t(computed), uint32_t(folded)) << f.declarations << " " << f.computed << " vs " << f.folded;
    }
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty log.
    EXPECT_TRUE(h.log.empty()) << h.log.front();
}

// Code patched after loading: an opcode without an instruction stops the run
// as an illegal instruction, reported with its line.
TEST(InterpreterTest, AnInvalidOpcodeIsAnIllegalInstruction) {
    ScriptHarness h;
    ASSERT_TRUE(h.Load({{"t.gs",
                         "class T {\n"
                         "  public int Run(int v) {\n"
                         "    v = v + 1;\n"
                         "    return v;\n"
                         "  }\n"
                         "};\n"}}))
        << h.error;
    GSObject* object = h.Make("T");
    const GSFunctionRecord* run = h.Function("T", "$int@T::Run(int)");
    ASSERT_NE(run, nullptr);
    // An offset into the function's code; the assertion below rules out a negative one before it
    // is used for patching.
    const int32_t add = FindInstruction(*run, OP_AddInt);
    ASSERT_GE(add, 0);
    Patch(*run, add, 200);
    h.log.clear();
    GSWord result = 0x5A5A;
    EXPECT_EQ(h.Run(object, "$int@T::Run(int)", &result, {GSArgument::Int(1)}), ER_IllegalInstruction);
    // A failed run must leave the caller's result word as it was.
    EXPECT_EQ(result, 0x5A5A);
    EXPECT_EQ(h.log, (Lines{"Thread Exception: ER_IllegalInstruction, line 3, file t.gs", "Stack Dump...",
                            "function $int@T::Run(int), line -1"}));
}
