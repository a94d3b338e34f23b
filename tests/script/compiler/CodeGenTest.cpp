// Code generation, read back from the written library with the test-side
// disassembler: statements, expressions, conversions and truth values,
// switch and wait tables, temporaries, stack depths, and the failures of
// generation with their messages.
#include "script/compiler/CodeGen.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "script/compiler/CompiledLibrary.h"

namespace {

using namespace GSCompiler;

// The expected listings are exact, byte offsets in hex included, so one instruction of another
// width shifts every later address and jump target. A slot operand adds two bytes, while PushImm
// and the plain jumps carry four; PushZero and PushOne are one byte. Slot 0 of a frame is me,
// parameters start at 1, then come the locals, then the temporaries. An object's own members start
// at slot 2. Changing a test's parameters or members therefore renumbers the operands it expects.
class CodeGenTest : public CompiledLibraryTest {
protected:
    // Compiles the text and expects a clean unit whose image the reader accepts.
    Compiled Clean(const std::string& text) {
        // The checks are EXPECT, not ASSERT, because a fatal assertion needs a function returning
        // void. After a failure the result is still handed back, and the test goes on to compare
        // its listing.
        Compiled compiled = Compile(text);
        EXPECT_EQ(compiled.result, 0) << testing::PrintToString(compiled.log);
        EXPECT_TRUE(compiled.log.empty()) << testing::PrintToString(compiled.log);
        EXPECT_TRUE(compiled.reading.violations.empty()) << Violations(compiled.reading);
        return compiled;
    }

    // The listing of A::f's body, with `members` in class A and `body` in
    // "void f(<parameters>)"; `before` holds classes declared first.
    Lines Body(const std::string& body, const std::string& members = "", const std::string& parameters = "",
               const std::string& before = "") {
        // The function is found by its full signature, so the parameter text serves twice: as
        // source, and reduced to its types for the name. With "B o, float[] a" the name looked up
        // is $void@A::f(B,float[]). The body starts on a line of its own, so it may hold several
        // statements.
        return Listing(Clean(before + "class A {\n" + members + "\nvoid f(" + parameters + ") {\n" + body + "\n}\n};\n"),
                       "$void@A::f(" + ParameterTypes(parameters) + ")");
    }

    // "int a, B o" -> "int,B".
    static std::string ParameterTypes(const std::string& parameters) {
        // Cuts at each comma and keeps the text up to the first blank of each piece, so a type
        // must be written without blanks inside it. An empty string skips the loop and gives the
        // "()" of a function without parameters.
        std::string types;
        size_t start = 0;
        while (start < parameters.size()) {
            size_t end = parameters.find(',', start);
            if (end == std::string::npos) end = parameters.size();
            // For "int a, B o" the second piece is " B o"; without dropping the leading blank, the
            // cut at the first blank would leave an empty type.
            std::string one = parameters.substr(start, end - start);
            while (!one.empty() && one.front() == ' ') one.erase(0, 1);
            if (!types.empty()) types += ",";
            types += one.substr(0, one.find(' '));
            // Steps over the comma. After the last piece start lies beyond the size, which ends
            // the loop.
            start = end + 1;
        }
        return types;
    }
};

// Looks for a part of a line, so a test can ask for an instruction without knowing its address.
bool Contains(const Lines& lines, const std::string& text) {
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST_F(CodeGenTest, PostIncrementOfALocal) {
    // The old value of i stays on the stack under the copy that is incremented and stored. As
    // nothing uses it, the final OP_Pop removes it; the statement must leave the stack as it found
    // it.
    EXPECT_EQ(Body("int i;\ni++;"), (Lines{
                                        "0000 OP_LoadLocal 1",
                                        "0003 OP_Dup",
                                        "0004 OP_IncInt",
                                        "0005 OP_PopLocal 1",
                                        "0008 OP_Pop",
                                        "0009 OP_Return",
                                    }));
}

TEST_F(CodeGenTest, StepsOnMembersAndElements) {
    // Member n is slot 2 and x slot 3, as an object's first two slots are not its members. In the
    // listing below k is local slot 3, after me and the two parameters, and the element step is
    // OP_DecFloat because a is a float array.
    const std::string b = "class B { public int n; public float x; };\n";
    // Used prefix forms keep the new value with a Store form; unused
    // postfix forms on another object's member or an element need no
    // temporary.
    EXPECT_EQ(Body("int k = ++o.n;\no.n++;\n--a[2];", "", "B o, float[] a", b),
              (Lines{
                  "0000 OP_LoadLocalRef 1",
                  "0003 OP_DupRef",
                  "0004 OP_GetMember 2",
                  "0007 OP_IncInt",
                  "0008 OP_StoreMember 2",
                  "000B OP_PopLocal 3",
                  "000E OP_LoadLocalRef 1",
                  "0011 OP_DupRef",
                  "0012 OP_GetMember 2",
                  "0015 OP_IncInt",
                  "0016 OP_PopMember 2",
                  "0019 OP_LoadLocalRef 2",
                  "001C OP_PushImm 2",
                  "0021 OP_Dup2Ref",
                  "0022 OP_ArrayGet",
                  "0023 OP_DecFloat",
                  "0024 OP_ArrayPop",
                  "0025 OP_Return",
              }));
    // A member of me is a variable: the old value stays with OP_Dup.
    EXPECT_EQ(Body("c++;", "int c;"), (Lines{
                                          "0000 OP_GetMyMember 2",
                                          "0003 OP_Dup",
                                          "0004 OP_IncInt",
                                          "0005 OP_PopMyMember 2",
                                          "0008 OP_Pop",
                                          "0009 OP_Return",
                                      }));
}

TEST_F(CodeGenTest, UsedPostfixOnAMemberKeepsTheOldValueInATemporary) {
    // P = 2 parameters and L = 2 locals: the temporary is slot 5, T = 1.
    const Compiled compiled = Clean(
        "class B { public int n; };\n"
        "class A { int g(B o, int k) { int x; int y; x = o.n++; return x; } };\n");
    EXPECT_EQ(Listing(compiled, "$int@A::g(B,int)"), (Lines{
                                                          "0000 OP_LoadLocalRef 1",
                                                          "0003 OP_DupRef",
                                                          "0004 OP_GetMember 2",
                                                          "0007 OP_StoreLocal 5",
                                                          "000A OP_IncInt",
                                                          "000B OP_PopMember 2",
                                                          "000E OP_LoadLocal 5",
                                                          "0011 OP_PopLocal 3",
                                                          "0014 OP_LoadLocal 3",
                                                          "0017 OP_ReturnValue",
                                                      }));
    const Gsl::Function* g = FindFunction(compiled.reading.library, "$int@A::g(B,int)");
    ASSERT_NE(g, nullptr);
    // The sums are written out as their terms. With two locals, one temporary and the constant 4,
    // frameAdvance is 7; stackNeed adds D, the deepest the operand stack gets, for 9. D is 2
    // because the object reference and a value on top of it are the most held at once.
    EXPECT_EQ(g->temporaries, 1);
    EXPECT_EQ(g->locals, 2);
    EXPECT_EQ(g->frameAdvance, 2 + 1 + 4);
    EXPECT_EQ(g->recordOffset, 2 + 1 + 1);
    EXPECT_EQ(g->stackNeed, 2 + 2 + 1 + 4);  // D = 2
    // Only parameter o in slot 1 holds a reference. The ints k, x, y and the temporary are left
    // out, and so is me in slot 0.
    EXPECT_EQ(g->referenceSlots, std::vector<int32_t>{1});
}

TEST_F(CodeGenTest, SwitchTableIsOrderedByValueWithTheDefaultLast) {
    // Only the table is sorted; the bodies keep their source order, so case 1 points to 0027,
    // behind the body of case 2 at 001A. The operand 2 counts the cases without the default. The
    // table takes 3 + 2 * 8 + 4 = 23 bytes, which puts the first body at 0003 + 23 = 001A.
    EXPECT_EQ(Body("switch (v) { case 2: r = 20; break; case 1: r = 10; break; default: r = 0; }", "int r;", "int v"),
              (Lines{
                  "0000 OP_LoadLocal 1",
                  "0003 OP_Switch 2",
                  "     case 1 -> 0027",
                  "     case 2 -> 001A",
                  "     default -> 0034",
                  "001A OP_PushImm 20",
                  "001F OP_PopMyMember 2",
                  "0022 OP_Jump 0038",
                  "0027 OP_PushImm 10",
                  "002C OP_PopMyMember 2",
                  "002F OP_Jump 0038",
                  "0034 OP_PushZero",
                  "0035 OP_PopMyMember 2",
                  "0038 OP_Return",
              }));
}

TEST_F(CodeGenTest, TheLargestIntIsACaseBesideTheDefault) {
    // The default has an entry of its own behind the counted cases, so 2147483647 stays an
    // ordinary case value and is not mistaken for it. The order is signed, with -5 first, and the
    // three labels in a row share one target.
    EXPECT_EQ(Body("switch (v) { default: case 2147483647: case -5: break; }", "", "int v"),
              (Lines{
                  "0000 OP_LoadLocal 1",
                  "0003 OP_Switch 2",
                  "     case -5 -> 001A",
                  "     case 2147483647 -> 001A",
                  "     default -> 001A",
                  "001A OP_Jump 001F",
                  "001F OP_Return",
              }));
}

TEST_F(CodeGenTest, StringsFromSharedPlacesAreCopiedBeforeTheyAreStored) {
    const std::string b = "class B { public string m; };\n";
    const std::string members = "string m;\nstring h() { return m; }";
    // A value that a variable, member, element or call result may still share needs the copy, and
    // a cast from string to string does not change that. Literals, concatenations, conversions
    // from int, slices and null are stored as they are.
    const struct {
        const char* value;
        bool copied;
    } cases[] = {
        {"t", true},         {"m", true},           {"o.m", true},        {"a[0]", true},
        {"h()", true},       {"(string)t", true},   {"\"x\"", false},     {"t + \"x\"", false},
        {"i", false},        {"t[0, 1]", false},    {"null", false},
    };
    for (const auto& c : cases) {
        // The four parameters take slots 1 to 4, so s is slot 5. The check of OP_PopLocalRef 5
        // shows that the value is stored in either case, copied or not.
        const Lines listing =
            Body("string s;\ns = " + std::string(c.value) + ";", members, "string t, B o, string[] a, int i", b);
        EXPECT_EQ(Contains(listing, "OP_StringCopy"), c.copied) << c.value << "\n"
                                                                << testing::PrintToString(listing);
        EXPECT_TRUE(Contains(listing, "OP_PopLocalRef 5")) << c.value;
    }
    // An initialiser copies as an assignment does.
    EXPECT_TRUE(Contains(Body("string s = t;", "", "string t"), "OP_StringCopy"));
}

TEST_F(CodeGenTest, UnusedValuesArePopped) {
    // The form of the pop follows the type: OP_Pop for the truth value of a < b, OP_PopRef for the
    // string s and for the string that h returns. The call loads me from slot 0 first, as the
    // object it is made on.
    EXPECT_EQ(Body("a < b;\ns;\nh();\n", "string h() { return \"\"; }", "int a, int b, string s"),
              (Lines{
                  "0000 OP_LoadLocal 1",
                  "0003 OP_LoadLocal 2",
                  "0006 OP_CmpInt",
                  "0007 OP_SetLess",
                  "0008 OP_Pop",
                  "0009 OP_LoadLocalRef 3",
                  "000C OP_PopRef",
                  "000D OP_LoadLocalRef 0",
                  "0010 OP_Call 0 0",
                  "0015 OP_PopRef",
                  "0016 OP_Return",
              }));
}

TEST_F(CodeGenTest, TruthValuesAreZeroOrOne) {
    // The parameters i, f and c are slots 1 to 3, so the variable each body declares is slot 4. A
    // float needs two steps, since OP_NotFloat gives 1 for zero and OP_Not turns that round; an
    // int needs only OP_ToBool. A bool is already 0 or 1, which is why it goes to float through
    // OP_IntToFloat and why c in "i or c" is not converted. The constant 1056964608 is the bit
    // pattern of 0.5.
    const struct {
        const char* body;
        Lines code;
    } cases[] = {
        // A float is true when not zero (-0.0 too is zero).
        {"bool b = 0.5;", {"0000 OP_PushImm 1056964608", "0005 OP_NotFloat", "0006 OP_Not", "0007 OP_PopLocal 4"}},
        {"bool b = i;", {"0000 OP_LoadLocal 1", "0003 OP_ToBool", "0004 OP_PopLocal 4"}},
        {"bool b = f;", {"0000 OP_LoadLocal 2", "0003 OP_NotFloat", "0004 OP_Not", "0005 OP_PopLocal 4"}},
        {"float g = c;", {"0000 OP_LoadLocal 3", "0003 OP_IntToFloat", "0004 OP_PopLocal 4"}},
        {"int k = f;", {"0000 OP_LoadLocal 2", "0003 OP_FloatToInt", "0004 OP_PopLocal 4"}},
        // Folded by the checks: the operands' truths, and true.
        {"bool b = (5 and 3) == true;", {"0000 OP_PushOne", "0001 OP_PopLocal 4"}},
        {"bool b = (i and f) == true;",
         {"0000 OP_LoadLocal 1", "0003 OP_ToBool", "0004 OP_JumpIfZeroKeep 000F", "0009 OP_Pop", "000A OP_LoadLocal 2",
          "000D OP_NotFloat", "000E OP_Not", "000F OP_PushOne", "0010 OP_CmpInt", "0011 OP_Not",
          "0012 OP_PopLocal 4"}},
        {"bool b = i or c;",
         {"0000 OP_LoadLocal 1", "0003 OP_ToBool", "0004 OP_JumpIfNotZeroKeep 000D", "0009 OP_Pop",
          "000A OP_LoadLocal 3", "000D OP_PopLocal 4"}},
        {"if (f) i = 1;",
         {"0000 OP_LoadLocal 2", "0003 OP_NotFloat", "0004 OP_Not", "0005 OP_JumpIfZero 000E", "000A OP_PushOne",
          "000B OP_PopLocal 1"}},
        {"while (i) i--;",
         {"0000 OP_LoadLocal 1", "0003 OP_JumpIfZero 0016", "0008 OP_LoadLocal 1", "000B OP_Dup", "000C OP_DecInt",
          "000D OP_PopLocal 1", "0010 OP_Pop", "0011 OP_Jump 0000"}},
        {"if (!f) i = 1;",
         {"0000 OP_LoadLocal 2", "0003 OP_NotFloat", "0004 OP_JumpIfZero 000D", "0009 OP_PushOne",
          "000A OP_PopLocal 1"}},
    };
    // In "i and f" the left truth value is itself the result when it is 0: OP_JumpIfZeroKeep
    // leaves it on the stack and skips the right side. Otherwise OP_Pop drops it and the right
    // side supplies the result, so both paths arrive with one value. A condition on an int is
    // tested as it stands, while a float condition is converted first, because the bits of -0.0
    // are not zero.
    for (const auto& c : cases) {
        Lines code = Body(c.body, "", "int i, float f, bool c");
        ASSERT_FALSE(code.empty());
        // Jumps past the end of a body still aim at this removed line: in "if (f) i = 1;" the
        // target 000E is the address of the return.
        code.pop_back();  // the implicit return
        EXPECT_EQ(code, c.code) << c.body;
    }
}

TEST_F(CodeGenTest, ComparisonsAndArithmeticConvertToACommonKind) {
    // The left operand is converted before the right one is loaded, while it is still on top of
    // the stack. A comparison leaves a sign-like result that a second instruction turns into a
    // truth value: OP_Not for ==, OP_ToBool for !=, and a Set form for an ordering. Null is pushed
    // as zero.
    const struct {
        const char* expression;
        Lines code;
    } cases[] = {
        {"i < f", {"0000 OP_LoadLocal 1", "0003 OP_IntToFloat", "0004 OP_LoadLocal 2", "0007 OP_CmpFloat",
                   "0008 OP_SetLess"}},
        {"s == i", {"0000 OP_LoadLocalRef 3", "0003 OP_LoadLocal 1", "0006 OP_IntToString", "0007 OP_StringCompare",
                    "0008 OP_Not"}},
        {"s != null", {"0000 OP_LoadLocalRef 3", "0003 OP_PushZero", "0004 OP_StringCompare", "0005 OP_ToBool"}},
        {"o >= null", {"0000 OP_LoadLocalRef 4", "0003 OP_PushZero", "0004 OP_CompareRef", "0005 OP_SetGreaterEqual"}},
        {"i * f", {"0000 OP_LoadLocal 1", "0003 OP_IntToFloat", "0004 OP_LoadLocal 2", "0007 OP_MulFloat"}},
        {"i % 3 - 1", {"0000 OP_LoadLocal 1", "0003 OP_PushImm 3", "0008 OP_ModInt", "0009 OP_PushOne",
                       "000A OP_SubInt"}},
        {"s + f", {"0000 OP_LoadLocalRef 3", "0003 OP_LoadLocal 2", "0006 OP_FloatToString", "0007 OP_StringConcat"}},
        {"true + s", {"0000 OP_PushOne", "0001 OP_BoolToString", "0002 OP_LoadLocalRef 3", "0005 OP_StringConcat"}},
        {"i << 2 >> i", {"0000 OP_LoadLocal 1", "0003 OP_PushImm 2", "0008 OP_Shl", "0009 OP_LoadLocal 1",
                         "000C OP_Shr"}},
        {"~i & 6 ^ i | 1", {"0000 OP_LoadLocal 1", "0003 OP_BitNot", "0004 OP_PushImm 6", "0009 OP_And",
                            "000A OP_LoadLocal 1", "000D OP_Xor", "000E OP_PushOne", "000F OP_Or"}},
        {"-f", {"0000 OP_LoadLocal 2", "0003 OP_NegFloat"}},
        {"!o", {"0000 OP_LoadLocalRef 4", "0003 OP_IsNull"}},
        {"s.size()", {"0000 OP_LoadLocalRef 3", "0003 OP_StringSize"}},
        {"s[i]", {"0000 OP_LoadLocalRef 3", "0003 OP_LoadLocal 1", "0006 OP_StringGetChar"}},
        {"s[, 2]", {"0000 OP_LoadLocalRef 3", "0003 OP_PushImm 2", "0008 OP_PushImm -1", "000D OP_StringSlice"}},
    };
    // The last entry, s[, 2], shows the order of slice bounds: the right bound is pushed first,
    // then the left, and an omitted bound is pushed as -1.
    for (const auto& c : cases) {
        Lines code = Body(std::string(c.expression) + ";", "", "int i, float f, string s, object o");
        // Guards the resize below: with fewer than two lines the unsigned subtraction would wrap
        // to a huge size.
        ASSERT_GE(code.size(), 2u);
        code.resize(code.size() - 2);  // the pop of the unused value and the return
        EXPECT_EQ(code, c.code) << c.expression;
    }
}

TEST_F(CodeGenTest, ObjectsArraysAndCalls) {
    // G declares a thread function and S is static to bring out their own instructions:
    // OP_StartThread leaves no value to pop, whereas the int result of the native Count is popped,
    // and S is reached through OP_PushStatic instead of a variable.
    const std::string b =
        "class B { public int n; public native int Count(string s); };\n"
        "class G { public thread void Run() { } };\n"
        "static class S { public int k; };\n";
    // The locals follow o and g: b is slot 3, a 4, bs 5, s 6 and t 7. Arrays of references have
    // their own OP_NewRefArray and OP_ArrayPopRef. The target of an assignment is pushed before
    // its value, as for S.k and bs[0]. The last statement never loads a as a target: it slices a,
    // copies the slice and stores that copy in slot 4. In the slice, -1 stands for the omitted
    // right bound.
    EXPECT_EQ(Body("B b = new B();\nint[] a = new int[4];\nB[] bs = new B[2];\nstring s = new string();\n"
                   "b.Count(\"x\");\ng.Run();\nS.k = bs.size();\nbs[0] = cast<B> o;\nbool t = o.isclass(B);\n"
                   "a.copy(a[1,]);",
                   "", "object o, G g", b),
              (Lines{
                  "0000 OP_NewObject 1 <B>",
                  "0003 OP_PopLocalRef 3",
                  "0006 OP_PushImm 4",
                  "000B OP_NewArray",
                  "000C OP_PopLocalRef 4",
                  "000F OP_PushImm 2",
                  "0014 OP_NewRefArray",
                  "0015 OP_PopLocalRef 5",
                  "0018 OP_NewString",
                  "0019 OP_PopLocalRef 6",
                  "001C OP_LoadLocalRef 3",
                  "001F OP_PushString 0 \"x\"",
                  "0022 OP_CallNative -1 0",
                  "0027 OP_Pop",
                  "0028 OP_LoadLocalRef 2",
                  "002B OP_StartThread 0 0",
                  "0030 OP_PushStatic 2 <S>",
                  "0033 OP_LoadLocalRef 5",
                  "0036 OP_ArraySize",
                  "0037 OP_PopMember 2",
                  "003A OP_LoadLocalRef 5",
                  "003D OP_PushZero",
                  "003E OP_LoadLocalRef 1",
                  "0041 OP_Cast 1 <B>",
                  "0044 OP_ArrayPopRef",
                  "0045 OP_LoadLocalRef 1",
                  "0048 OP_IsClass 1 <B>",
                  "004B OP_PopLocal 7",
                  "004E OP_LoadLocalRef 4",
                  "0051 OP_PushImm -1",
                  "0056 OP_PushOne",
                  "0057 OP_ArraySlice",
                  "0058 OP_ArrayCopy",
                  "0059 OP_PopLocalRef 4",
                  "005C OP_Return",
              }));
}

TEST_F(CodeGenTest, DefinesAreTheirConstants) {
    // A define leaves no trace of its own: K.T is a pushed string with no OP_PushStatic for K, and
    // no string is copied, as with literals. String indices follow first use, 0 for NAME and 1 for
    // K.T.
    EXPECT_EQ(Body("string s = NAME;\nfloat g = F;\nint i = I;\ns = K.T;",
                   "define string NAME = \"abcdef\";\ndefine float F = 2.5;\ndefine int I = 7;", "",
                   "static class K { public define string T = \"t\"; };\n"),
              (Lines{
                  "0000 OP_PushString 0 \"abcdef\"",
                  "0003 OP_PopLocalRef 1",
                  "0006 OP_PushImm 1075838976",  // 2.5
                  "000B OP_PopLocal 2",
                  "000E OP_PushImm 7",
                  "0013 OP_PopLocal 3",
                  "0016 OP_PushString 1 \"t\"",
                  "0019 OP_PopLocalRef 1",
                  "001C OP_Return",
              }));
}

TEST_F(CodeGenTest, InheritedAndCallsOnMe) {
    const Compiled compiled = Clean(
        "class B { public int f(int a) { return a; } };\n"
        "class C isclass B { int g(float x, float y) { return 0; } int f(int a) { return inherited(a) + g(a, 2.0); } };\n");
    // The first operand of a call is minus its argument count: -1 for inherited(a), -2 for g. The
    // object lies that far below the arguments. Function g is declared before f in C, yet has slot
    // 1, because f overrides B's f and takes over its slot 0. The constant 1073741824 is 2.0 as
    // bits.
    EXPECT_EQ(Listing(compiled, "$int@C::f(int)"), (Lines{
                                                       "0000 OP_LoadLocalRef 0",
                                                       "0003 OP_LoadLocal 1",
                                                       "0006 OP_CallInherited -1",
                                                       "0009 OP_LoadLocalRef 0",
                                                       "000C OP_LoadLocal 1",
                                                       "000F OP_IntToFloat",  // the argument's conversion
                                                       "0010 OP_PushImm 1073741824",
                                                       "0015 OP_Call -2 1",  // C's own slots follow B's one
                                                       "001A OP_AddInt",
                                                       "001B OP_ReturnValue",
                                                   }));
    const Gsl::Function* f = FindFunction(compiled.reading.library, "$int@C::f(int)");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->stackNeed, 4 + 0 + 0 + 4);  // D = 4: the first result, me and two arguments
}

TEST_F(CodeGenTest, AReturnedDerivedObjectLeavesAsTheDeclaredClass) {
    const Compiled compiled =
        Clean("class B { };\nclass C isclass B { };\nclass A { B f(C c) { return c; } C g(C c) { return c; } };\n");
    // The cast appears just where the declared return type differs from the type of the value. In
    // g both are C, so the reference is returned directly.
    EXPECT_EQ(Listing(compiled, "$B@A::f(C)"), (Lines{
                                                   "0000 OP_LoadLocalRef 1",
                                                   "0003 OP_Cast 0 <B>",
                                                   "0006 OP_ReturnRef",
                                               }));
    EXPECT_EQ(Listing(compiled, "$C@A::g(C)"), (Lines{"0000 OP_LoadLocalRef 1", "0003 OP_ReturnRef"}));
}

TEST_F(CodeGenTest, WaitHandlersAndStandaloneOn) {
    const std::string m = "class M { public string major; };\n";
    // Every handler but the first leaves the wait when the one before it
    // runs off its end; a handler starts with the message on the stack.
    const Compiled compiled = Clean(m + "class L { public M m; };\n"
                                        "class A { M last; void f(L l) {\n"
                                        "M local;\n"
                                        "wait() {\non \"a\", \"b\", last: { break; }\non \"c\", \"d\": { }\n}\n"
                                        "on \"e\", \"f\", local: ;\n"
                                        "on \"g\", \"h\", l.m: ;\n"
                                        "} };\n");
    // Each handler is entered with the message on the stack and must take it off: it is cast and
    // stored, or dropped by OP_PopRef when the handler names no place. The first OP_Jump 0024 is
    // the break, the second keeps the end of the first handler from running into the next. A
    // standalone on is a wait with a single entry. For l.m the message is put in temporary slot 3
    // so that the object can be loaded beneath it.
    EXPECT_EQ(Listing(compiled, "$void@A::f(L)"), (Lines{
                                                      "0000 OP_Wait 2",
                                                      "     on 0 \"a\", 1 \"b\" -> 0013",
                                                      "     on 2 \"c\", 3 \"d\" -> 0023",
                                                      "0013 OP_Cast 0 <M>",
                                                      "0016 OP_PopMyMemberRef 2",
                                                      "0019 OP_Jump 0024",
                                                      "001E OP_Jump 0024",
                                                      "0023 OP_PopRef",
                                                      "0024 OP_Wait 1",
                                                      "     on 4 \"e\", 5 \"f\" -> 002F",
                                                      "002F OP_Cast 0 <M>",
                                                      "0032 OP_PopLocalRef 2",
                                                      "0035 OP_Wait 1",
                                                      "     on 6 \"g\", 7 \"h\" -> 0040",
                                                      "0040 OP_Cast 0 <M>",
                                                      "0043 OP_PopLocal 3",
                                                      "0046 OP_LoadLocalRef 1",
                                                      "0049 OP_LoadLocal 3",
                                                      "004C OP_PopMemberRef 2",
                                                      "004F OP_Return",
                                                  }));
    const Gsl::Function* f = FindFunction(compiled.reading.library, "$void@A::f(L)");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->temporaries, 1);
    // One local and one temporary are counted; the parameter l is not part of the sum.
    EXPECT_EQ(f->stackNeed, 2 + 1 + 1 + 4);  // D = 2: the object below the message
}

TEST_F(CodeGenTest, VoidBodiesEndInAReturnAndInitialisersOnlyWhenMembersHaveValues) {
    // In A only s and k have values. Member n, the array o and the define D must add nothing to
    // the initialiser, and D is not among the members either.
    const Compiled compiled = Clean(
        "class A { int n; string s = \"x\"; object[] o; int[] k = new int[2]; define int D = 4; void f() { } };\n"
        "class E { int n; void f() { } };\n");
    EXPECT_EQ(Listing(compiled, "$void@A::f()"), (Lines{"0000 OP_Return"}));
    // Members take slots in order of declaration, n being 2, s 3, o 4 and k 5, and the values are
    // stored in that same order.
    EXPECT_EQ(Listing(compiled, "::A()"), (Lines{
                                              "0000 OP_PushString 0 \"x\"",
                                              "0003 OP_PopMyMemberRef 3",
                                              "0006 OP_PushImm 2",
                                              "000B OP_NewArray",
                                              "000C OP_PopMyMemberRef 5",
                                              "000F OP_Return",
                                          }));
    // No member of E has a value, so the listing is empty, without even a return.
    EXPECT_EQ(Listing(compiled, "::E()"), Lines{});
    const Gsl::Class* a = FindClass(compiled.reading.library, "A");
    ASSERT_NE(a, nullptr);
    // These are the string and the two arrays. An array counts as a reference whatever its
    // elements are, and o is listed although it has no initial value.
    EXPECT_EQ(a->referenceMembers, (std::vector<int32_t>{3, 4, 5}));

    // The initialiser's temporaries follow me: slot 1, T = 1.
    const Compiled stepped = Clean("class B { public int n; };\nclass F { B o = new B(); int x = o.n++; };\n");
    // Declaration order matters at run time too: o is stored in slot 2 before the value of x reads
    // o.n.
    EXPECT_EQ(Listing(stepped, "::F()"), (Lines{
                                             "0000 OP_NewObject 0 <B>",
                                             "0003 OP_PopMyMemberRef 2",
                                             "0006 OP_GetMyMemberRef 2",
                                             "0009 OP_DupRef",
                                             "000A OP_GetMember 2",
                                             "000D OP_StoreLocal 1",
                                             "0010 OP_IncInt",
                                             "0011 OP_PopMember 2",
                                             "0014 OP_LoadLocal 1",
                                             "0017 OP_PopMyMember 3",
                                             "001A OP_Return",
                                         }));
    const Gsl::Class* f = FindClass(stepped.reading.library, "F");
    ASSERT_NE(f, nullptr);
    // The initialiser is the last function of its class, after all the declared ones.
    const Gsl::Function& initialiser = f->functions.back();
    EXPECT_EQ(initialiser.temporaries, 1);
    EXPECT_EQ(initialiser.frameAdvance, 1 + 4);
    EXPECT_EQ(initialiser.stackNeed, 2 + 1 + 4);
}

TEST_F(CodeGenTest, LoopsJumpsAndLabels) {
    // The step of the first loop lies behind its body, at 0028, and then jumps back to the
    // condition at 0004. So continue is a forward jump to the step, and break goes to 0036, the
    // first instruction after the loop. The label itself makes no code. A loop without a condition
    // tests a pushed one, and its jump back is emitted although the break before it always leaves.
    EXPECT_EQ(Body("for (i = 0; i < 3; i++) { if (i == 1) continue; break; }\n"
                   "here: i = 2;\ngoto here;\nfor (;;) break;",
                   "", "int i"),
              (Lines{
                  "0000 OP_PushZero",
                  "0001 OP_PopLocal 1",
                  "0004 OP_LoadLocal 1",
                  "0007 OP_PushImm 3",
                  "000C OP_CmpInt",
                  "000D OP_SetLess",
                  "000E OP_JumpIfZero 0036",
                  "0013 OP_LoadLocal 1",
                  "0016 OP_PushOne",
                  "0017 OP_CmpInt",
                  "0018 OP_Not",
                  "0019 OP_JumpIfZero 0023",
                  "001E OP_Jump 0028",  // continue: to the step
                  "0023 OP_Jump 0036",  // break
                  "0028 OP_LoadLocal 1",
                  "002B OP_Dup",
                  "002C OP_IncInt",
                  "002D OP_PopLocal 1",
                  "0030 OP_Pop",
                  "0031 OP_Jump 0004",
                  "0036 OP_PushImm 2",  // here:
                  "003B OP_PopLocal 1",
                  "003E OP_Jump 0036",  // goto here
                  "0043 OP_PushOne",    // no condition
                  "0044 OP_JumpIfZero 0053",
                  "0049 OP_Jump 0053",
                  "004E OP_Jump 0043",
                  "0053 OP_Return",
              }));
}

TEST_F(CodeGenTest, FailuresOfGenerationAreReportedAndNothingIsWritten) {
    const struct {
        const char* source;
        Lines log;
    } cases[] = {
        {"class A {\nvoid f() {\ngoto nowhere;\n}\n};\n",
         {"x.gs(3) : no matching label, line 3", "\nInternal Code Generation Error..."}},
        {"class A {\nvoid g();\nvoid f() { }\n};\n",
         {"Function $void@A::g() not implemented", "\nInternal Code Generation Error..."}},
        {"class A {\nnative void n() { }\n};\n",
         {"Native function $void@A::n() has been implemented", "\nInternal Code Generation Error..."}},
        {"class A {\nvoid f(int v) {\nswitch (v) {\ncase 1: break;\ncase 2: break;\ncase 1: break;\ndefault: break;\n}\n}\n};\n",
         {"x.gs(6) : case has duplicate value, line 6", "\nInternal Code Generation Error..."}},
    };
    for (const auto& c : cases) {
        const Compiled compiled = Compile(c.source);
        // The result is 1 although the log has two entries: the closing line does not count as an
        // error.
        EXPECT_EQ(compiled.result, 1) << c.source;
        EXPECT_EQ(compiled.log, c.log) << c.source;
        EXPECT_TRUE(compiled.image.empty()) << c.source;
    }
}

TEST_F(CodeGenTest, PrototypesAndNativesMakeTheirRecordsWhereTheyAreDefined) {
    const Compiled compiled = Clean(
        "class A {\n"
        "void g(string s);\n"
        "public native int n(string s, int i, object o);\n"
        "void f() { g(\"x\"); }\n"
        "public native int n(string s, int i, object o);\n"  // declared again: still one record
        "void g(string s) { }\n"
        "};\n");
    const Gsl::Class* a = FindClass(compiled.reading.library, "A");
    ASSERT_NE(a, nullptr);
    // The order of the records is not the order of declaration: g is declared first but has its
    // record where its body stands, after f. The initialiser comes last.
    Lines order;
    for (const Gsl::Function& f : a->functions) order.push_back(compiled.reading.library.Text(f.name));
    EXPECT_EQ(order, (Lines{"$int@A::n(string,int,object)", "$void@A::f()", "$void@A::g(string)", "::A()"}));
    const Gsl::Function& native = a->functions[0];
    EXPECT_EQ(native.flags, 0x03u);
    // Slots do follow the declarations: the prototype of g took slot 0, so n has slot 1 although
    // its record is at index 0. An index into functions must not be used as a slot.
    EXPECT_EQ(native.slot, 1);
    EXPECT_TRUE(native.code.empty());
    EXPECT_TRUE(native.hasLineTable);
    // String s is in slot 1 and object o in slot 3; the int between them is left out.
    EXPECT_EQ(native.referenceSlots, (std::vector<int32_t>{1, 3}));
}

// A source of `count` numbered lines made by `line` (given the number),
// inside "class A {" and "};" (line 1 and the last).
std::string Numbered(int count, const std::function<std::string(int)>& line, const std::string& head = "",
                     const std::string& foot = "") {
    std::string text = "class A {\n" + head;
    for (int i = 0; i < count; ++i) text += line(i) + "\n";
    return text + foot + "};\n";
}

TEST_F(CodeGenTest, SixteenBitOperandsThatWouldNotFitAreErrorsAtTheirLine) {
    const auto n = [](int i) { return std::to_string(i); };
    // Each source goes exactly one past its limit. Local v65535 is slot 65536 because me is slot
    // 0, and member m65534 is slot 65536 because members start at 2. Unsigned operands end at
    // 65535; call offsets and function slots are signed, with limits -32768 and 32767.
    const struct {
        std::string source;
        std::string message;
    } cases[] = {
        // Line 4 holds the first string, so string 65536 stands on line 65540.
        {Numbered(65537, [&](int i) { return "s = \"k" + n(i) + "\";"; }, "void f() {\nstring s;\n", "}\n"),
         "x.gs(65540) : string index 65536 is beyond the limit of 65535, line 65540."},
        {Numbered(65536, [&](int i) { return "int v" + n(i) + ";"; }, "void f() {\n", "v65535 = 1;\n}\n"),
         "x.gs(65539) : frame slot 65536 is beyond the limit of 65535, line 65539."},
        {Numbered(65535, [&](int i) { return "int m" + n(i) + ";"; }, "", "void f() {\nm65534 = 1;\n}\n"),
         "x.gs(65538) : member slot 65536 is beyond the limit of 65535, line 65538."},
        {Numbered(32769, [&](int i) { return (i ? ", int p" : "void g(int p") + n(i); }, "",
                  ") { }\nvoid f() {\ng(" + [] {
                      // One argument for each of the 32769 parameters, all on one line, so that
                      // the call passes the checks and is refused only for its offset.
                      std::string zeros = "0";
                      for (int i = 1; i < 32769; ++i) zeros += ",0";
                      return zeros;
                  }() + ");\n}\n"),
         "x.gs(32773) : call offset -32769 is beyond the limit of -32768, line 32773."},
        {Numbered(65536, [&](int i) { return "case " + n(i) + ": break;"; }, "void f(int v) {\nswitch (v) {\n",
                  "default: break;\n}\n}\n"),
         "x.gs(3) : switch case count 65536 is beyond the limit of 65535, line 3."},
        {Numbered(32769, [&](int i) { return "void f" + n(i) + "() { }"; }),
         "x.gs(32770) : function slot 32768 is beyond the limit of 32767, line 32770."},
    };
    // Failures print the message and not the source, which here runs to tens of thousands of
    // lines.
    for (const auto& c : cases) {
        const Compiled compiled = Compile(c.source);
        EXPECT_EQ(compiled.result, 1) << c.message;
        EXPECT_EQ(compiled.log, (Lines{c.message, "\nInternal Code Generation Error..."}));
        EXPECT_TRUE(compiled.image.empty());
    }
}

}  // namespace
