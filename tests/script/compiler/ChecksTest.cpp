// The semantic checks through the driver: every compile message byte for byte
// (golden logs under tests/data/gs/checks, grouped by message family), the
// constant folding as the annotated tree shows it, the nesting limits, the
// inputs that must not exhaust the stack, and the documentation's examples.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "script/compiler/CheckFixtures.h"
#include "script/compiler/Checks.h"
#include "script/compiler/Documentation.h"
#include "script/compiler/DocumentationExamples.h"
#include "script/compiler/Symbols.h"
#include "support/TestPaths.h"

namespace {

using namespace GSCompiler;

const std::string kChecksFolder = std::string(testpaths::kTestData) + "/gs/checks";

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> GoldenNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(kChecksFolder)) {
        if (entry.path().extension() == ".log") names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ChecksTest : public CheckFixture {};

// Each golden source compiles to exactly its log; a clean one to none.
TEST_F(ChecksTest, GoldenLogs) {
    const std::vector<std::string> names = GoldenNames();
    ASSERT_GE(names.size(), 10u);
    SearchPathList::Clear();
    SearchPathList::Add(SearchPath{kChecksFolder, Ryn::PString()});
    for (const std::string& name : names) {
        GSCompilerContext context;
        CompileLog log;
        const int result = CompileUnit((name + ".gs").c_str(), context, &log);
        std::string messages;
        int count = 0;
        for (; const char* message = log.Take(); ++count) messages.append(message).append("\n");
        EXPECT_EQ(messages, ReadText(kChecksFolder + "/" + name + ".log")) << name;
        EXPECT_EQ(result, count) << name << ": every message is one error";
    }
}

// The message formats of the checks, each of which some golden log holds.
// (A local declaration cannot carry specifiers by the grammar, so its
// message has no source; running out of memory has none either.)
TEST_F(ChecksTest, EveryMessageAppearsInAGoldenLog) {
    std::string logs;
    for (const std::string& name : GoldenNames()) logs += ReadText(kChecksFolder + "/" + name + ".log");
    const char* const kMessages[] = {
        "Class has illegal declaration specifiers, line ",
        "Class Twice has already been declared, line ",
        "has not been declared, line ",
        "Cannot extend static class ",
        "Cannot extend final class ",
        "causes cyclic derivation, line ",
        "Function has illegal declaration specifiers, line ",
        "> not declared, line ",
        "Cannot override final function, line ",
        "Function differs only by return type, line ",
        "Function specifiers differ from prototype, line ",
        "already declared, line ",
        "thread function must return void, line ",
        "already declared in this scope, line ",
        "member declaration has invalid specifiers, line ",
        "define variable must have a const assignment, line ",
        "cannot cast from string to int, line ",
        "cannot cast from object<",
        "not defined, line ",
        "expecting return type of ",
        "invalid if expression, line ",
        "invalid while expression, line ",
        "invalid for expression, line ",
        "switch statement without case, line ",
        "switch statement without default, line ",
        "switch expression not integral, line ",
        "illegal case, line ",
        "case expression not constant or integral, line ",
        "illegal default, line ",
        "switch already has default, line ",
        "illegal break, line ",
        "illegal continue, line ",
        "wait statement must have at least 1 on statement, line ",
        "on statement requires string constant for major and minor message types, line ",
        "on statement requires object type for third parameter, line ",
        "return type mismatch, expecting float, line ",
        "me keyword invalid in static, line ",
        "not declared, line ",
        "is not static, line ",
        "illegal types for unary operand ",
        "illegal types for operand ",
        "expression not an l-value for ",
        ". operator cannot be used on a non-reference type, line ",
        "unknown object class for '.' operator, line ",
        "does not exist in object ",
        "not public in object ",
        "is not a static class or variable within this class, line ",
        "not an array type for [] operator, line ",
        "index not integral for [] operator, line ",
        "not an array type for [,] operator, line ",
        "left index not integral for [,] operator, line ",
        "right index not integral for [,] operator, line ",
        "illegal l-value for assignment, line ",
        ".size operator requires an array type, line ",
        ".isclass operator requires an object type, line ",
        "not declared for .isclass operator, line ",
        ".copy operator requires an array type, line ",
        ".copy expression must be an array type, line ",
        "left and right types incompatible for .copy operator, line ",
        "non-integral expression for new[], line ",
        "constructors not yet supported, line ",
        "in this translation unit, line ",
        "cannot new static or game class, line ",
        "cannot new unnamed object, line ",
        "cannot new type ",
        "'inherited' can only be used on current function, line ",
        "'inherited' can not be used on native or thread function, line ",
        "internal compiler error while parsing 'inherited', line ",
        "is ambiguous, line ",
        "or derivative, line ",
        "Error in expression, line ",
        "Stack overflow; code nested too deep.\n",
    };
    for (const char* message : kMessages) EXPECT_NE(logs.find(message), std::string::npos) << message;
}

class FoldingTest : public CheckFixture {
protected:
    std::string Folded(const std::string& expression) {
        const Checked checked = CheckText("class T {\nvoid f() {\n" + expression + ";\n}\n};\n");
        EXPECT_EQ(checked.errors, 0) << expression << "\n" << checked.log;
        const std::string head = "(class T (function void f () (block ";
        const std::string tail = " (return))))";
        if (checked.tree.rfind(head, 0) != 0 || checked.tree.size() < head.size() + tail.size()) return checked.tree;
        return checked.tree.substr(head.size(), checked.tree.size() - head.size() - tail.size());
    }
};

// Folding gives what the run gives, never traps, and leaves to the run the
// divisions that it raises on.
TEST_F(FoldingTest, ConstantsFoldByTheValueRules) {
    const std::pair<const char*, const char*> cases[] = {
        {"1 / 2", "0"},
        {"1 / 2.0", "0.5f"},
        {"7 % 2.5", "2f"},
        {"-7 / 2", "-3"},
        {"-7 % 2", "-1"},
        {"-8 >> 1", "2147483644"},
        {"1 << 33", "2"},
        {"(-2147483647 - 1) / -1", "-2147483648"},
        {"(-2147483647 - 1) % -1", "0"},
        {"2147483647 + 1", "-2147483648"},
        {"65536 * 65536", "0"},
        {"-(-2147483647 - 1)", "-2147483648"},
        {"1 / 0", "(/ 1 0)"},
        {"1 % 0", "(% 1 0)"},
        {"1.0 / 0.0", "(/ 1f 0f)"},
        {"5 % 0.0", "(% 5 0f)"},
        {"1.0 / -0.0", "-inff"},
        {"~0", "-1"},
        {"+3", "3"},
        {"-2.5", "-2.5f"},
        {"(5 and 3) == true", "true"},
        {"0.5 and 2", "true"},
        {"-0.0 or 0", "false"},
        {"!-0.0", "true"},
        {"!0.5", "false"},
        {"!7", "false"},
        {"true == 1", "true"},
        {"1 < 2.5", "true"},
        {"2 >= 2", "true"},
        {"3 != 3", "false"},
        {"5 & 3 | 8 ^ 1", "9"},
        {"\"a\" + 1", "(+ \"a\" 1)"},
        {"\"a\" == \"a\"", "(== \"a\" \"a\")"},
    };
    for (const auto& [expression, folded] : cases) EXPECT_EQ(Folded(expression), folded) << expression;
}

// A define is its value wherever it is named, converted to its type as the
// run converts; folding goes through defines.
TEST_F(FoldingTest, DefinesAreTheirConvertedValues) {
    const Checked checked = CheckText(
        "class L {\n"
        "public define int A = 7 / 2;\n"
        "public define float F = A;\n"
        "public define int I = 2.9;\n"
        "public define bool B = 0.5;\n"
        "public define string S = 5;\n"
        "public define string T = true;\n"
        "public define string U = 1.5;\n"
        "void f() { A + 1; F; I; B; S; T; U; }\n"
        "};\n");
    EXPECT_EQ(checked.errors, 0) << checked.log;
    EXPECT_NE(checked.tree.find("(block 4 3f 2 true \"5\" \"true\" \"1.500000\" (return))"), std::string::npos)
        << checked.tree;
}

// An include contributes its declarations: its defines have values for the
// including file, while its initialisers and function bodies are not checked.
TEST_F(FoldingTest, IncludesContributeDeclarationsOnly) {
    Write("lib.gs",
          "static class Lib {\n"
          "    public define int BASE = 40;\n"
          "    public define int NEXT = BASE + 2;\n"
          "    public int unchecked = \"text\";\n"
          "    public native int Native(int a);\n"
          "    void Body() { undeclared = 1; }\n"
          "};\n");
    const Checked checked = CheckText("include \"lib.gs\"\nclass T { void f() { Lib.NEXT * 2; Lib.Native(1); } };\n");
    EXPECT_EQ(checked.errors, 0) << checked.log;
    EXPECT_NE(checked.tree.find("(block 84 (call (. Lib Native) 1) (return))"), std::string::npos) << checked.tree;
}

// The checks link each case, default and on to the statement that controls
// it, in source order, and each break and continue to its statement.
TEST_F(ChecksTest, ControlStatementsAreLinked) {
    Write("x.gs",
          "class T {\n"
          "  thread void f(int v) {\n"
          "    while (true) {\n"
          "      switch (v) { case 2: break; default: continue; case 2147483647: v = 1; }\n"
          "      wait() { on \"a\", \"b\": break; on \"c\", \"d\": { } }\n"
          "    }\n"
          "  }\n"
          "};\n");
    SearchPathList::Clear();
    SearchPathList::Add(SearchPath{root_, Ryn::PString()});
    context_.Reset();
    CompileLog log;
    SourceUnit unit(&context_, &log);
    ASSERT_EQ(CompileSourceFile(context_, "x.gs", unit, true), 0);
    const SyntaxNode* loop = unit.topLevel->FirstMember()->Body()->FirstStatement();
    ASSERT_EQ(loop->kind, StatementKind::While);
    const SyntaxNode* sw = loop->Body()->FirstStatement();
    const SyntaxNode* wait = sw->next;
    ASSERT_EQ(sw->kind, StatementKind::Switch);
    ASSERT_EQ(wait->kind, StatementKind::Wait);
    EXPECT_TRUE(sw->flags & CheckMark::SwitchHasDefault);

    std::vector<int32_t> kinds;
    for (const SyntaxNode* label = sw->nextLabel; label; label = label->nextLabel) {
        kinds.push_back(label->kind);
        EXPECT_EQ(label->value.controller, sw);
    }
    EXPECT_EQ(kinds, (std::vector<int32_t>{StatementKind::Case, StatementKind::Default, StatementKind::Case}));
    const SyntaxNode* caseBreak = sw->Body()->FirstStatement()->next;
    const SyntaxNode* defaultContinue = caseBreak->next->next;
    ASSERT_EQ(caseBreak->kind, StatementKind::Break);
    ASSERT_EQ(defaultContinue->kind, StatementKind::Continue);
    EXPECT_EQ(caseBreak->value.controller, sw);
    EXPECT_EQ(defaultContinue->value.controller, loop) << "continue passes the switch by";

    const SyntaxNode* first = wait->nextLabel;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->nextLabel, nullptr);
    EXPECT_EQ(first->nextLabel->nextLabel, nullptr);
    EXPECT_STREQ(first->Major()->value.text, "a");
    EXPECT_STREQ(first->nextLabel->Major()->value.text, "c");
    EXPECT_EQ(first->value.controller, wait);
    EXPECT_EQ(first->next->value.controller, wait) << "a break in a handler leaves the wait";
}

std::string Nested(const std::string& open, const std::string& middle, const std::string& close, int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += middle;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

// The walk's stack holds fewer than 128 entries; deeper code is refused with
// one counted message and nothing else.
TEST_F(ChecksTest, DeepExpressionsStopTheWalk) {
    int deepestAccepted = 0;
    for (int depth = 1; depth < 400; ++depth) {
        const Checked checked = CheckText("class T { void f() { int x; x = " + Nested("1 + (", "x", ")", depth) +
                                          "; } };");
        if (checked.errors != 0) {
            EXPECT_EQ(checked.log, "Stack overflow; code nested too deep.\n") << depth;
            EXPECT_EQ(checked.errors, 1);
            break;
        }
        deepestAccepted = depth;
    }
    EXPECT_GT(deepestAccepted, 100);
    EXPECT_LT(deepestAccepted, 128);
}

// Blocks deeper than the scope stack are refused rather than sharing its top
// level, where closing one block would drop the names of another still open.
TEST_F(ChecksTest, BlocksDeeperThanTheScopeStackAreRefused) {
    // Parameters take level 1, so 62 nested blocks reach the top level 63;
    // the names of each block are gone once it closes.
    const Checked accepted = CheckText("class T { void f(int w) { int v; " +
                                       Nested("{ int v; ", "{ int u; u = v; } v = w; w = u;", " v = 1; }", 61) +
                                       " } };");
    EXPECT_EQ(accepted.log, "x.gs(1) : variable u not declared, line 1.\n");

    const Checked refused = CheckText("class T { void f() { int v; " +
                                      Nested("{ int v; ", "{ { int u; } }", " v = 1; }", 61) + " } };");
    EXPECT_EQ(refused.log, "Stack overflow; code nested too deep.\n");
    EXPECT_EQ(refused.errors, 1);
}

// Long inputs check without exhausting the stack and in time linear in
// their size.
TEST_F(ChecksTest, LongInputs) {
    std::string statements = "class T {\nint x;\nvoid f() {\n";
    for (int i = 0; i < 200000; ++i) statements += "x = x + 1;\n";
    statements += "}\n};\n";
    EXPECT_EQ(CheckText(statements).errors, 0);

    std::string switchText = "class S {\nint f(int v) {\nswitch (v) {\n";
    for (int i = 0; i < 60000; ++i) switchText += "case " + std::to_string(i) + ": return " + std::to_string(i) + ";\n";
    switchText += "default: return -1;\n}\nreturn 0;\n}\n};\n";
    EXPECT_EQ(CheckText(switchText).errors, 0);

    std::string classes;
    for (int i = 0; i < 10000; ++i) classes += "class C" + std::to_string(i) + " { public int m; };\n";
    EXPECT_EQ(CheckText(classes).errors, 0);
}

// An inheritance chain of include classes, declared last first, resolves
// when the main file first needs it: no recursion over the chain.
TEST_F(ChecksTest, LongInheritanceChainsResolveWithoutRecursion) {
    constexpr int kChain = 100000;
    std::string chain;
    for (int i = kChain - 1; i > 0; --i)
        chain += "class C" + std::to_string(i) + " isclass C" + std::to_string(i - 1) + " { };\n";
    chain += "class C0 { public int m; };\n";
    Write("chain.gs", chain);
    const Checked checked =
        CheckText("include \"chain.gs\"\nclass M isclass C" + std::to_string(kChain - 1) + " { int f() { return m; } };\n");
    EXPECT_EQ(checked.errors, 0) << checked.log.substr(0, 500);
    GSClassSymbol* m = context_.LookupClass("M");
    ASSERT_NE(m, nullptr);
    // Each class of the chain has an empty block of two header words.
    EXPECT_EQ(m->baseBlockSize, 2 + 2 * kChain + 1);
    const GSAncestor root = m->FindBase("C0");
    ASSERT_NE(root.base, nullptr);
    EXPECT_EQ(root.blockOffset, 2 * kChain);
    EXPECT_FALSE(root.direct);
}

// Every example of the documentation checks cleanly in the first of its
// three forms that parses (a whole file, class members, a function body).
TEST_F(ChecksTest, DocumentationExamplesCheckCleanly) {
    Write("gs.gs", ReadText(std::string(testpaths::kTestData) + "/gs/doc_examples_include.gs"));
    const std::vector<std::string> examples = DocumentationExamples::ExtractDocumentationExamples(
        std::string_view(DocumentationText(), DocumentationLength()));
    ASSERT_GT(examples.size(), 40u);
    for (const std::string& example : examples) {
        bool parsed = false;
        for (const std::string& source : DocumentationExamples::WrapDocumentationExample(example, "gs.gs")) {
            const Checked checked = CheckText(source, "example.gs");
            if (checked.log.find("parse error") != std::string::npos) continue;
            parsed = true;
            EXPECT_EQ(checked.errors, 0) << source << "\n" << checked.log;
            break;
        }
        EXPECT_TRUE(parsed) << example;
    }
}

}  // namespace
