// The program's parser against the parser generated from the grammar's
// reference form: the same tree (lines and flags included), the same report
// and the same result, on the fuzz corpus, the documentation's examples,
// generated sources and sentences that fail at every kind of place.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "script/compiler/CompileLog.h"
#include "script/compiler/Documentation.h"
#include "script/compiler/DocumentationExamples.h"
#include "script/compiler/Parser.h"
#include "script/compiler/ReferenceGrammar.h"
#include "script/compiler/Scanner.h"
#include "script/compiler/SourceUnit.h"
#include "script/compiler/SyntaxDump.h"
#include "support/TestPaths.h"

namespace {

using namespace GSCompiler;

// Runs one text through the chosen parser and folds the outcome into one string, so that two runs
// compare with a single EXPECT_EQ: the result code and error count, then every logged message in
// order, then the tree. Log, unit and scanner are fresh for each call, so nothing carries over
// from one run to the next.
std::string Parse(const std::string& text, bool reference) {
    CompileLog log;
    SourceUnit unit(nullptr, &log);
    unit.SetFileName("x.gs");
    yyFlexLexer scanner;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns a string.
    EXPECT_TRUE(scanner.SwitchToText(text));
    TreeBuilder builder(scanner, unit);
    const int result = reference ? ParseWithReferenceGrammar(builder) : ParseProgram(builder);
    std::string out = "result " + std::to_string(result) + ", errors " + std::to_string(unit.ErrorCount()) + "\n";
    while (const char* message = log.Take()) out += std::string(message) + "\n";
    // Both dump options are on, lines first and flags second. After a failed parse no tree is
    // dumped, so failing texts are compared by result, error count and messages only.
    if (result == kParsed) out += DumpSyntax(unit.topLevel, {true, true});
    return out;
}

// The whole outcomes are compared; only the source printed with a failure is cut to 400
// characters.
void ExpectSameParse(const std::string& text, const std::string& what) {
    EXPECT_EQ(Parse(text, false), Parse(text, true)) << what << "\n" << text.substr(0, 400);
}

// Random expressions over every operator form, on lines of their own.
class Generator {
public:
    // A fixed seed repeats the same texts within one build. Another compiler or standard library
    // may give others: the distribution's algorithm and the order in which the operands of + are
    // evaluated are not fixed by the language.
    explicit Generator(unsigned seed) : random_(seed) {}

    // Operands are joined without brackets of their own, so precedence and grouping are left to
    // the parser. The text need not be valid: the callers ask only that both parsers agree on it.
    std::string Expression(int depth) {
        static const char* const kLeaves[] = {"a", "b", "1", "2.5", "0x1F", "'c'", "\"s\"", "me", "null", "true",
                                              "o.n", "s[1]", "s[1,2]", "s[,2]", "s[1,]", "f()", "f(a, b)",
                                              "++a", "b--", "--o.n", "o.size()", "o.isclass(Foo)", "a.copy(b)",
                                              "new Foo()", "new int[3]", "new Foo[n]", "new int(1)"};
        static const char* const kBinary[] = {"+", "-", "*", "/", "%", "<<", ">>", "<", ">", "<=", "==",
                                              "!=", ">=", "&", "^", "|", "and", "or"};
        static const char* const kUnary[] = {"-", "+", "!", "~", "++", "--", "(int)", "(string[])", "cast<Foo>",
                                             "cast<Foo[]>"};
        // Depth bounds the recursion. Above zero, one draw in five still ends in a leaf, which
        // mixes short and long expressions.
        if (depth <= 0 || Pick(5) == 0) return kLeaves[Pick(std::size(kLeaves))];
        // Three of the seven draws give a binary operator; the default branch takes the remaining
        // draw, a bracketed comma list.
        switch (Pick(7)) {
        case 0:
        case 1:
        case 2: return Expression(depth - 1) + " " + kBinary[Pick(std::size(kBinary))] + " " + Expression(depth - 1);
        case 3: return std::string(kUnary[Pick(std::size(kUnary))]) + " " + Expression(depth - 1);
        case 4: return "(" + Expression(depth - 1) + ")";
        case 5: return "(x = " + Expression(depth - 1) + ")";
        default: return "(" + Expression(depth - 1) + ", " + Expression(depth - 1) + ")";
        }
    }

    // Returns one to three statements, one after another. At depth 0 only expression statements
    // are made, which ends the recursion.
    std::string Statements(int depth) {
        std::string out;
        for (int i = 0, n = 1 + Pick(3); i < n; ++i) {
            switch (depth <= 0 ? 0 : Pick(12)) {
            case 0: out += Expression(3) + ";\n"; break;
            case 1: out += "if (" + Expression(2) + ")\n" + Statements(depth - 1); break;
            // The inner call may return several statements, and only the first is the if's body.
            // With `if (a) x; y; else` the else follows a plain statement, so such a source also
            // exercises the error path.
            case 2: out += "if (a) " + Statements(depth - 1) + "else\n" + Statements(depth - 1); break;
            case 3: out += "while (" + Expression(2) + ") {\n" + Statements(depth - 1) + "}\n"; break;
            case 4: out += "for (i = 0; i < 3; i++, j--)\n" + Statements(depth - 1); break;
            case 5: out += "switch (v) { case 1: case 2 + 3: " + Statements(depth - 1) + "break; default: ; }\n"; break;
            // Three label names are shared by all draws, so a label may appear twice, and `goto
            // label0` may name one that was never made.
            case 6: out += "label" + std::to_string(Pick(3)) + ": " + Statements(depth - 1); break;
            case 7: out += "wait() { on \"A\", \"B\": " + Statements(depth - 1) + " on \"C\", \"D\", m: { } }\n"; break;
            case 8: out += "int i, j = " + Expression(1) + "; Foo[] f; string s;\n"; break;
            case 9: out += "return " + Expression(2) + ";\n"; break;
            case 10: out += "{ " + Statements(depth - 1) + "}\n"; break;
            default: out += "goto label0; continue; break; return;\n"; break;
            }
        }
        return out;
    }

    // A fixed frame of declarations around a random body: include, class modifiers, a base list,
    // initialised members, a define, a native prototype, a thread function and a plain prototype.
    std::string Source() {
        return "include \"a.gs\"\n"
               "static class Foo isclass Bar, Baz {\n"
               "  public int n = 3, m;\n"
               "  define string S = \"x\";\n"
               "  native void Ping(void);\n"
               "  thread void Run(int a, Foo[] b) {\n" +
               Statements(3) + "  }\n  int f();\n};\n";
    }

    // The text cut or spoiled at a random place: a syntax error somewhere.
    std::string Spoil(const std::string& text) {
        std::string out = text;
        // The text must not be empty, since Pick needs at least one choice. Position 0 is
        // possible, and cutting there leaves an empty source.
        const size_t at = Pick(out.size());
        switch (Pick(3)) {
        case 0: return out.substr(0, at);
        // The inserted character may land inside a string, and the erased one below may be a mere
        // space, so a spoiled text can still parse. The comparison holds either way.
        case 1: out.insert(at, Pick(2) ? ")" : "@"); return out;
        default: out.erase(at, 1); return out;
        }
    }

    // Uniform over 0 to n - 1. n must be at least 1: for 0 the unsigned subtraction wraps to the
    // largest size_t.
    size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

private:
    // Every draw advances this one state, so adding, removing or reordering a Pick changes all the
    // texts generated after it.
    std::mt19937 random_;
};

TEST(ParserReferenceTest, GeneratedSourcesAndTheirSpoiledForms) {
    Generator generator(20261212);
    for (int i = 0; i < 300; ++i) {
        const std::string source = generator.Source();
        ExpectSameParse(source, "generated #" + std::to_string(i));
        // Spoil draws from the same generator as Source, so changing the count of five also
        // changes the following sources. In all, 300 sources with 5 spoiled forms each make 1800
        // comparisons.
        for (int j = 0; j < 5; ++j) ExpectSameParse(generator.Spoil(source), "spoiled #" + std::to_string(i));
    }
}

TEST(ParserReferenceTest, FuzzCorpusAndDocumentationExamples) {
    const std::filesystem::path corpus = std::filesystem::path(testpaths::kSourceDir) / "fuzz/corpus/gs_parse";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        // Binary mode hands the scanner the file's bytes as they are, line ends included.
        std::ifstream in(entry.path(), std::ios::binary);
        ExpectSameParse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                        entry.path().string());
        ++files;
    }
    // An empty directory would otherwise pass without comparing anything.
    EXPECT_GT(files, 0);
    const auto examples = DocumentationExamples::ExtractDocumentationExamples(
        std::string_view(DocumentationText(), DocumentationLength()));
    for (const std::string& example : examples) {
        // Every wrapped form is compared, including those that do not parse; ParserTest is where
        // one form must succeed.
        for (const std::string& form : DocumentationExamples::WrapDocumentationExample(example)) {
            ExpectSameParse(form, "documentation example");
        }
    }
}

TEST(ParserReferenceTest, ErrorsAtEveryKindOfPlace) {
    // No expected report is written here, only agreement between the parsers is checked. Exact
    // messages for several of these kinds are held by the SyntaxErrors test of ParserTest.
    const char* const sources[] = {
        "",
        "include \"a.gs\"",
        "include \"a.gs\" 5",
        "class A { };\ninclude \"b.gs\"",
        "class A { }",
        "class A isclass { };",
        "class A { 5 };",
        "class A { int f(void x, ) { } };",
        "class A { int x = a = b; };",
        "class A { void f() { static int x; } };",
        "class A { void f() { ++(int)x; } };",
        "class A { void f() { ++cast<Foo>x; } };",
        "class A { void f() { (int)x = 1; } };",
        "class A { void f() { a + b = c; } };",
        "class A { void f() { (Foo)x; } };",
        "class A { void f() { case a = 1: ; } };",
        "class A { void f() { on \"a\", \"b\", (int)x: ; } };",
        "class A { void f() { x.size(1); } };",
        "class A { void f() { new Foo; } };",
        "class A { void f() { s[1,2,3]; } };",
        "class A { void f() { for (;;;) ; } };",
        "class A { void f() { wait(x) { } } };",
        "class A { void f() { if (a) else b; } };",
        "class A { void f() {\n\n x = \"open;\n } };",
        "class A { void f() { x = 1 } };",
    };
    for (const char* source : sources) ExpectSameParse(source, source);
}

TEST(ParserReferenceTest, NestingWithinTheLimitOfBoth) {
    // The space in "- " keeps repeated minus signs from running together into the decrement
    // operator.
    for (const char* open : {"(", "- ", "!", "++", "{", "if (a) ", "while (a) ", "a = ", "x: "}) {
        std::string body;
        for (int i = 0; i < 2000; ++i) body += open;
        const std::string inner = std::string(open) == "(" ? "1" : "b";
        std::string close;
        if (std::string(open) == "(") close = std::string(2000, ')');
        if (std::string(open) == "{") close = std::string(2000, '}');
        // Only brackets and braces need closing, and braces take neither operand nor semicolon.
        // With two levels instead of 2000 the statements would be `((1));`, `{{}}` and `- - b;`.
        const std::string statement = std::string(open) == "{" ? body + close : body + inner + close + ";";
        ExpectSameParse("class A { void f() {\n" + statement + "\n} };", open);
    }
}

}  // namespace
