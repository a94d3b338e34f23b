// The instruction sequences the interpreter takes as one step (a local with
// another local or a constant into a compare-and-branch or an operation,
// `local++` / `local--`) give what the single instructions give, at the
// edges of the int range and of each condition; the forms meet the kinds
// recognised in their code.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "script/runtime/GSStack.h"
#include "script/runtime/GSThread.h"
#include "script/runtime/Instructions.h"
#include "script/runtime/Sequences.h"
#include "support/ScriptHarness.h"

using namespace GSRuntime;

namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

int32_t Wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// The sequence kinds met at the instructions of a class's functions.
std::set<int> KindsMet(const GSClass& cls) {
    std::set<int> met;
    for (std::size_t i = 0; i < cls.functions.Count(); ++i) {
        const GSFunctionRecord& f = cls.functions[i];
        const auto length = std::size_t(f.codeLength);
        for (std::size_t at = 0; at < length; at += InstructionLength(f.code + at, length - at)) {
            if (f.sequences[at] >= kFirstSequenceOpcode && f.sequences[at] != kNoInstruction) {
                met.insert(f.sequences[at] - kFirstSequenceOpcode);
            }
        }
    }
    return met;
}

struct IntForm {
    const char* name;  // the function, T::<name>(int,int)
    const char* body;
    int32_t (*expected)(int32_t a, int32_t b);
};

const std::vector<IntForm>& IntForms() {
    static const std::vector<IntForm> forms = {
        // Two locals into a compare and a branch.
        {"Lt", "if (a < b) return 1; return 0;", [](int32_t a, int32_t b) { return int32_t(a < b); }},
        {"Le", "if (a <= b) return 1; return 0;", [](int32_t a, int32_t b) { return int32_t(a <= b); }},
        {"Gt", "if (a > b) return 1; return 0;", [](int32_t a, int32_t b) { return int32_t(a > b); }},
        {"Ge", "if (a >= b) return 1; return 0;", [](int32_t a, int32_t b) { return int32_t(a >= b); }},
        // A local and a constant; a value on the stack and a constant.
        {"LtK", "if (a < 2) return 1; return 0;", [](int32_t a, int32_t) { return int32_t(a < 2); }},
        {"GeK", "if (a >= -1) return 1; return 0;", [](int32_t a, int32_t) { return int32_t(a >= -1); }},
        {"LeS", "if (a - b <= 2) return 1; return 0;",
         [](int32_t a, int32_t b) { return int32_t(Wrap(int64_t(a) - b) <= 2); }},
        {"GtS", "if (a - b > b) return 1; return 0;",
         [](int32_t a, int32_t b) { return int32_t(Wrap(int64_t(a) - b) > b); }},
        // A compare kept as a value.
        {"Cmp", "bool c = a < b; if (c) return 7; return 8;", [](int32_t a, int32_t b) { return a < b ? 7 : 8; }},
        // Two locals into an operation, stored or returned.
        {"SubStored", "int c; c = a - b; return c;", [](int32_t a, int32_t b) { return Wrap(int64_t(a) - b); }},
        {"AddStored", "int c; c = a + b; return c;", [](int32_t a, int32_t b) { return Wrap(int64_t(a) + b); }},
        {"MulStored", "int c; c = a * b; return c;", [](int32_t a, int32_t b) { return Wrap(int64_t(a) * b); }},
        {"Sub", "return a - b;", [](int32_t a, int32_t b) { return Wrap(int64_t(a) - b); }},
        {"And", "return a & b;", [](int32_t a, int32_t b) { return a & b; }},
        {"Or", "return a | b;", [](int32_t a, int32_t b) { return a | b; }},
        {"Xor", "return a ^ b;", [](int32_t a, int32_t b) { return a ^ b; }},
        // A local and a constant into an operation; a value on the stack and a constant.
        {"SubK", "return a - 7;", [](int32_t a, int32_t) { return Wrap(int64_t(a) - 7); }},
        {"SubOne", "return a - 1;", [](int32_t a, int32_t) { return Wrap(int64_t(a) - 1); }},
        {"MulStack", "return (a ^ b) * 3;", [](int32_t a, int32_t b) { return Wrap(int64_t(a ^ b) * 3); }},
        {"AddStackOne", "return (a ^ b) + 1;", [](int32_t a, int32_t b) { return Wrap(int64_t(a ^ b) + 1); }},
        // Increments and decrements as statements.
        {"Steps", "a++; a++; b--; return a - b;",
         [](int32_t a, int32_t b) { return Wrap(int64_t(Wrap(int64_t(a) + 2)) - Wrap(int64_t(b) - 1)); }},
        // A counted loop: the branch, the sum stored and the step together.
        {"Loop", "int i; int s = 0; for (i = a; i < b; i++) s = s + i; return s;",
         [](int32_t a, int32_t b) {
             int64_t s = 0;
             for (int64_t i = a; i < b && i < a + 100; ++i) s += i;
             return Wrap(s);
         }},
        {"DownLoop", "int i; int s = 0; for (i = b; i > a; i--) s = s ^ i; return s;",
         [](int32_t a, int32_t b) {
             int32_t s = 0;
             for (int64_t i = b; i > a && i > int64_t(b) - 100; --i) s ^= int32_t(i);
             return s;
         }},
        // A local and one; compares kept as values of a local or the stack and a constant.
        {"LeOne", "if (a <= 1) return 1; return 0;", [](int32_t a, int32_t) { return int32_t(a <= 1); }},
        {"CmpK", "bool c = a > -3; if (c) return 7; return 8;", [](int32_t a, int32_t) { return a > -3 ? 7 : 8; }},
        {"CmpStackK", "bool c = (a ^ b) <= 3; if (c) return 7; return 8;",
         [](int32_t a, int32_t b) { return (a ^ b) <= 3 ? 7 : 8; }},
    };
    return forms;
}

TEST(InterpreterStepsTest, SequencesTakenAsOneStepGiveTheSingleInstructionsResults) {
    std::string source = "class T {\n";
    for (const IntForm& form : IntForms()) {
        source += std::string("  public int ") + form.name + "(int a, int b) { " + form.body + " }\n";
    }
    source += "};\n";
    ScriptHarness h;
    ASSERT_TRUE(h.Load({{"t.gs", source}})) << h.error;
    GSObject* object = h.Make("T");
    ASSERT_NE(object, nullptr) << h.error;
    // The forms meet the sequences they are about.
    const std::set<int> met = KindsMet(*h.Class("T"));
    for (int kind : {kSequence_LocalsCompareJump_SetLess, kSequence_LocalsCompareJump_SetLessEqual,
                     kSequence_LocalsCompareJump_SetGreater, kSequence_LocalsCompareJump_SetGreaterEqual,
                     kSequence_LocalsCompare, kSequence_LocalsOperationStore_SubInt,
                     kSequence_LocalsOperationStore_AddInt, kSequence_LocalsOperation_Xor,
                     kSequence_LocalImmCompareJump_SetLess, kSequence_LocalImmCompare,
                     kSequence_LocalImmOperation_SubInt, kSequence_LocalOneCompareJump_SetLessEqual,
                     kSequence_LocalOneOperation_SubInt, kSequence_LocalStep_IncInt, kSequence_LocalStep_DecInt,
                     kSequence_LocalStepJump_IncInt, kSequence_LocalStepJump_DecInt, kSequence_ImmOperation_MulInt,
                     kSequence_ImmCompareJump_SetLessEqual, kSequence_ImmCompare, kSequence_OneOperation_AddInt}) {
        EXPECT_TRUE(met.count(kind)) << "no form meets sequence kind " << kind;
    }

    const std::pair<int32_t, int32_t> pairs[] = {{1, 2},  {2, 2},       {3, 2},       {-1, 0},  {0, -1},
                                                 {kMin, kMax}, {kMax, kMin}, {kMax, -1}, {kMin, 1}, {5, 12}};
    for (const IntForm& form : IntForms()) {
        const std::string signature = std::string("$int@T::") + form.name + "(int,int)";
        for (const auto& [a, b] : pairs) {
            // The loop forms run only short ranges.
            const std::string name = form.name;
            if ((name == "Loop" || name == "DownLoop") && (int64_t(b) - a > 100 || b < a)) continue;
            SCOPED_TRACE(std::string(form.name) + "(" + std::to_string(a) + ", " + std::to_string(b) + ")");
            GSWord result = 0x5A5A;
            ASSERT_EQ(h.Run(object, signature.c_str(), &result, {GSArgument::Int(a), GSArgument::Int(b)}), ER_Done)
                << (h.log.empty() ? "" : h.log.front());
            EXPECT_EQ(WordInt(result), form.expected(a, b));
        }
    }
    EXPECT_TRUE(h.log.empty());
}

TEST(InterpreterStepsTest, FloatSequencesGiveTheSingleInstructionsResults) {
    const std::string source =
        "class T {\n"
        "  public float Sub(float x, float y) { float z; z = x - y; return z; }\n"
        "  public float Mul(float x, float y) { return x * y; }\n"
        "  public float Half(float x, float y) { return x * 0.5 + 1.5; }\n"
        "};\n";
    ScriptHarness h;
    ASSERT_TRUE(h.Load({{"t.gs", source}})) << h.error;
    GSObject* object = h.Make("T");
    ASSERT_NE(object, nullptr) << h.error;
    const struct {
        const char* signature;
        float (*expected)(float x, float y);
    } forms[] = {
        {"$float@T::Sub(float,float)", [](float x, float y) { return x - y; }},
        {"$float@T::Mul(float,float)", [](float x, float y) { return x * y; }},
        {"$float@T::Half(float,float)", [](float x, float) { return x * 0.5f + 1.5f; }},
    };
    const std::pair<float, float> pairs[] = {{1.5f, 0.25f}, {-3.0f, 7.0f}, {1e30f, 1e10f}, {0.1f, -0.1f}};
    for (const auto& form : forms) {
        for (const auto& [x, y] : pairs) {
            SCOPED_TRACE(std::string(form.signature) + " " + std::to_string(x) + " " + std::to_string(y));
            GSWord result = 0;
            ASSERT_EQ(h.Run(object, form.signature, &result, {GSArgument::Float(x), GSArgument::Float(y)}), ER_Done);
            EXPECT_EQ(WordFloat(result), form.expected(x, y));
        }
    }
}

}  // namespace
