// The parser through the tree dump: precedence and grouping, every
// construct's node shape, the syntax-error reports and the deep-nesting limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/compiler/CompileLog.h"
#include "script/compiler/Documentation.h"
#include "script/compiler/Parser.h"
#include "script/compiler/SourceUnit.h"
#include "script/compiler/SyntaxDump.h"
#include "script/compiler/DocumentationExamples.h"

namespace {

using namespace GSCompiler;

// What one parse leaves behind, copied into plain values so that it outlives the log and the unit
// it came from.
struct Parsed {
    int result = -1;
    int errors = 0;
    std::vector<std::string> messages;
    std::string dump;
};

// Parses a text with a log and unit of its own. The default dump options show flags but no line
// numbers. The dump is taken after a failed parse too, which the in-place test uses to compare
// what both parses left.
Parsed ParseSource(const std::string& text, const char* name = "x.gs", DumpOptions options = {}) {
    CompileLog log;
    SourceUnit unit(nullptr, &log);
    unit.SetFileName(name);
    Parsed parsed;
    parsed.result = ParseText(unit, text);
    parsed.errors = unit.ErrorCount();
    while (const char* message = log.Take()) parsed.messages.push_back(message);
    parsed.dump = DumpSyntax(unit.topLevel, options);
    return parsed;
}

// The dump of the statements of a function body holding `body`.
std::string Body(const std::string& body, DumpOptions options = {false, false}) {
    CompileLog log;
    SourceUnit unit(nullptr, &log);
    unit.SetFileName("x.gs");
    const int result = ParseText(unit, "class T { void f() {\n" + body + "\n} };");
    // A failed parse is returned as text, so a comparison shows the report instead of following a
    // tree that may not be there. Only the result is checked: a body with an out-of-range constant
    // still parses and would be dumped without a hint of the error.
    if (result != kParsed) {
        const char* message = log.Take();
        return std::string("error: ") + (message ? message : "?");
    }
    const SyntaxNode* function = unit.topLevel->FirstMember();
    // The dump starts at the first statement and runs on through its siblings, one per line, which
    // is why `a; b;` gives two lines.
    return DumpSyntax(function->Body()->FirstStatement(), options);
}

// In the dump an underscore stands for an absent operand and square brackets for a comma list. The
// grouping shows the binding: `a | b ^ c & d` nests & deepest, then ^, then |. A comma list as a
// statement of its own falls apart into sibling statements, while `x = (a, b)` keeps its list.
TEST(ParserTest, ExpressionGroupingAndNodes) {
    // Hexadecimal constants wrap into signed 32 bits, so 0xFFFFFFFF reads as -1. A character
    // constant keeps its first character, 97 for 'ab', and an escape takes just one character
    // after the backslash: '\xff' gives 120, the code of x. A string ends at an embedded zero, so
    // "x\0y" becomes "x". The float 0.1 prints with nine digits, as 0.100000001f.
    const std::pair<const char*, const char*> cases[] = {
        {"a = b = c;", "(= a (= b c))"},
        {"a + b * c;", "(+ a (* b c))"},
        {"a - b - c;", "(- (- a b) c)"},
        {"x and y or z;", "(or (and x y) z)"},
        {"x or y and z;", "(or x (and y z))"},
        {"a | b ^ c & d;", "(| a (^ b (& c d)))"},
        {"a < b == c != d;", "(!= (== (< a b) c) d)"},
        {"a << 1 >> 2 <= 3 >= 4 > 5;", "(> (>= (<= (>> (<< a 1) 2) 3) 4) 5)"},
        {"a % b / c * d;", "(* (/ (% a b) c) d)"},
        {"-a + +b - !c * ~d;", "(- (+ (- a) (+ b)) (* (! c) (~ d)))"},
        {"++a; --b; a++; b--;", "(pre++ a)\n(pre-- b)\n(post++ a)\n(post-- b)"},
        {"- -a;", "(- (- a))"},
        {"s[,3]; s[1,]; s[1,3]; s[i];", "(range s _ 3)\n(range s 1 _)\n(range s 1 3)\n(index s i)"},
        {"o.n.m;", "(. (. o n) m)"},
        {"o.size(); o.isclass(Foo); a.copy(b);", "(size o)\n(isclass o Foo)\n(copy a b)"},
        {"f(); o.g(1, x = 2);", "(call f)\n(call (. o g) 1 (= x 2))"},
        {"new Foo[4];", "(new Foo[] 4 _)"},
        {"new int[n + 1]; new string[2];", "(new int[] (+ n 1) _)\n(new string[] 2 _)"},
        {"new Foo(); new Foo(1, 2); new int();", "(new Foo _ _)\n(new Foo _ [1 2])\n(new int _ _)"},
        {"(int)x; (float)(int)y; (string[])z;", "(cast int x)\n(cast float (cast int y))\n(cast string[] z)"},
        {"cast<Foo>x; cast<Foo[]>y; cast<int>z;", "(cast Foo x)\n(cast Foo[] y)\n(cast int z)"},
        {"(int)a * b;", "(* (cast int a) b)"},
        {"me; null; (a);", "me\nnull\na"},
        {"x = (a, b);", "(= x [a b])"},
        {"a, b, c;", "a\nb\nc"},
        {"1; 0x80000000; 0xFFFFFFFF; 0x7FFFFFFF; 2147483647; 007;",
         "1\n-2147483648\n-1\n2147483647\n2147483647\n7"},
        {"1.5; .25f; 3.; 0.1;", "1.5f\n0.25f\n3f\n0.100000001f"},
        {"'a'; 'ab'; '\\n'; '\\0'; '\\xff';", "97\n97\n10\n0\n120"},
        {"\"a\\tb\"; L\"w\"; \"x\\0y\";", "\"a\\x09b\"\n\"w\"\n\"x\""},
        {"true; false;", "true\nfalse"},
    };
    for (const auto& [source, expected] : cases) EXPECT_EQ(Body(source), expected) << source;
}

TEST(ParserTest, CharacterConstantIsASignedByte) {
    // The byte 0xE9 is 233 unsigned; read as a signed byte it is 233 - 256 = -23.
    EXPECT_EQ(Body("'\xE9';"), "-23");
}

// An else belongs to the nearest if. Case, on and label nodes are siblings of the statements that
// follow them, not their parents. A for node has four places, for start, condition, step and body,
// and a place with several expressions holds a bracketed list. An empty statement leaves no node,
// so `a: b: ;` gives just two labels.
TEST(ParserTest, StatementShapes) {
    const std::pair<const char*, const char*> cases[] = {
        {"if (a) if (b) x; else y;", "(if a (if b x y))"},
        {"if (a) { x; } else { }", "(if a (block x) (block))"},
        {"if (a) ;", "(if a _)"},
        {"while (i < 3) i++;", "(while (< i 3) (post++ i))"},
        {"for (;;) ;", "(for _ _ _ _)"},
        {"for (i = 0, j = 1; i < 3; i++, j--) x;", "(for [(= i 0) (= j 1)] (< i 3) [(post++ i) (post-- j)] x)"},
        {"switch (v) { case 1: case 2 + 3: x; break; default: y; }",
         "(switch v (block (case 1) (case (+ 2 3)) x (break) (default) y))"},
        {"here: x; goto here;", "(label here)\nx\n(goto here)"},
        {"a: b: ;", "(label a)\n(label b)"},
        {"return; return a, b; continue; break;", "(return)\n(return [a b])\n(continue)\n(break)"},
        {"wait() { on \"Msg\", \"Tick\": x; on \"A\", \"B\", msg: { } }",
         "(wait (block (on \"Msg\" \"Tick\") x (on \"A\" \"B\" msg) (block)))"},
        {"int i, j = 2; Foo[] f; string[] s = null;", "(var int i (j 2))\n(var Foo[] f)\n(var string[] (s null))"},
        {"{ { } }", "(block (block))"},
    };
    for (const auto& [source, expected] : cases) EXPECT_EQ(Body(source), expected) << source;
}

TEST(ParserTest, ValueNotUsedMarks) {
    // The expression statement and the first operands of a comma list are
    // marked; the for condition is not, its step is.
    EXPECT_EQ(Body("a = 1, b;", {false, true}), "(= a 1){0x10000000}\nb{0x10000000}");
    // Only b supplies the value assigned to x, so a is marked and b is not. The assignment is
    // marked as well, because the statement drops its result.
    EXPECT_EQ(Body("x = (a, b);", {false, true}), "(= x [a{0x10000000} b]){0x10000000}");
    // Within the condition, a is dropped and marked, while `i < 3` decides the loop and stays
    // unmarked.
    EXPECT_EQ(Body("for (i = 0; a, i < 3; i++) ;", {false, true}),
              "(for (= i 0){0x10000000} [a{0x10000000} (< i 3)] (post++ i){0x10000000} _)");
    EXPECT_EQ(Body("if (a) b;", {false, true}), "(if a b{0x10000000})");
}

TEST(ParserTest, DeclarationShapes) {
    // One declaration of nearly every kind, so that a change to a modifier bit or a member's shape
    // shows up in a single string. Include names come out in lower case: Lib.GS becomes lib.gs.
    const Parsed parsed = ParseSource(
        "include \"Lib.GS\"\n"
        "include \"sub\\\\Two.gs\"\n"
        "class A { };\n"
        "public final class B isclass A, C {\n"
        "  public int x = 1, y;\n"
        "  define string NAME = \"n\";\n"
        "  native void Ping(void);\n"
        "  thread void Run(int a, Foo[] b) { }\n"
        "  static game secured Foo Make();\n"
        "  int[] values;\n"
        "};\n");
    ASSERT_EQ(parsed.result, kParsed) << (parsed.messages.empty() ? "" : parsed.messages[0]);
    // Flags are sums of bits. The plain member `values` carries 0x4000000, public adds 1 to give
    // 0x4000001, and define adds 0x80 to give 0x4000080. `public final` on the class makes 1 + 8 =
    // 0x9, and `static game secured` together make 0x144. A function with a body is dumped as
    // `function`, one without as `prototype`.
    EXPECT_EQ(parsed.dump,
              "(include lib.gs)\n"
              "(include sub\\\\two.gs)\n"
              "(class A)\n"
              "(class B (isclass A C) (var int (x 1) y){0x4000001} (var string (NAME \"n\")){0x4000080} "
              "(prototype void Ping ()){0x2} (function void Run ((int a) (Foo[] b)) (block){0x8000000}){0x10} "
              "(prototype Foo Make ()){0x144} (var int[] values){0x4000000}){0x9}");
}

TEST(ParserTest, NodeLinesAreTheScannersLine) {
    const Parsed parsed = ParseSource("class T {\n void f()\n {\n  x =\n  1;\n }\n};", "x.gs", {true, false});
    ASSERT_EQ(parsed.result, kParsed);
    // A node carries the line of the last token read when it was made.
    EXPECT_EQ(parsed.dump, "(class T@1 (function void@2 f@2 () (block (= x@4 1@5)@5)@6)@6)@7");
}

TEST(ParserTest, SyntaxErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {"class A { };\n\nclass B { void f() { x = ; } };", "bad.gs(3) : parse error, line 3"},
        {"include \"a.gs\"", "bad.gs(1) : parse error, line 1"},
        {"class A { };\ninclude \"a.gs\"", "bad.gs(2) : parse error, line 2"},
        {"class A { void f() { (Foo)x; } };", "bad.gs(1) : parse error, line 1"},
        {"class A { void f() { a && b; } };", "bad.gs(1) : parse error, line 1"},
        {"class A { void f() { x = @; } };", "bad.gs(1) : parse error, line 1"},
        {"class A { }", "bad.gs(1) : parse error, line 1"},
        {"", "bad.gs(1) : parse error, line 1"},
        {"class A { void f() { \"open; } };\n\n", "bad.gs(1) : parse error, line 1"},
    };
    for (const auto& [source, message] : cases) {
        const Parsed parsed = ParseSource(source, "bad.gs");
        EXPECT_EQ(parsed.result, kParseError) << source;
        EXPECT_EQ(parsed.errors, 1) << source;  // the report; the loader adds the result
        // ASSERT, because the next line reads the first message. One message per source also shows
        // that the parser stops at its first syntax error.
        ASSERT_EQ(parsed.messages.size(), 1u) << source;
        EXPECT_EQ(parsed.messages[0], message) << source;
    }
}

TEST(ParserTest, DeepNestingWithinTheStackLimitParses) {
    // Must stay below the parser's stack limit; the next test goes far beyond it.
    const int depth = 3000;
    const std::string body = "x = " + std::string(depth, '(') + "1" + std::string(depth, ')') + ";";
    const Parsed parsed = ParseSource("class T { void f() { " + body + " } };");
    EXPECT_EQ(parsed.result, kParsed);
    EXPECT_EQ(parsed.errors, 0);
}

TEST(ParserTest, NestingBeyondTheStackLimitIsAnOverflowNotACrash) {
    const int depth = 100000;
    const std::string body = "x = " + std::string(depth, '(') + "1" + std::string(depth, ')') + ";";
    const Parsed parsed = ParseSource("class T { void f() {\n" + body + " } };");
    // Overflow has a result code of its own, apart from kParseError, and leaves exactly one
    // message. The line is 2 because a line break comes before the nested expression.
    EXPECT_EQ(parsed.result, kParserStackOverflow);
    ASSERT_EQ(parsed.messages.size(), 1u);
    EXPECT_EQ(parsed.messages[0], "x.gs(2) : parser stack overflow, line 2");
}

// Left-associative operators nest on the left side: the tree for this sum is 100000 nodes deep
// there, and a dump that called itself for each left operand would need as many stack frames.
TEST(ParserTest, LongLeftChainsDumpWithoutRecursion) {
    std::string body = "x = a";
    for (int i = 0; i < 100000; ++i) body += " + a";
    const std::string dump = Body(body + ";");
    // The frame `(= x )` has 6 characters and the first a adds 1. Each further term wraps what
    // came before in `(+ ` and ` a)`, 6 more, so the whole is 6 + 1 + 600000 = 600007. Comparing
    // sizes keeps a failure from printing the entire dump.
    EXPECT_EQ(dump.size(), std::string("(= x )").size() + 1 + 100000 * std::string("(+  a)").size());
}

TEST(ParserTest, ConstantsOutOfRangeAreErrorsAtTheirLine) {
    // Each of the first three values lies beyond its range: one above the largest signed integer,
    // 2 to the power 32, and 1 followed by 400 zeros, more than a double can hold. The fourth line
    // must pass, as leading zeros do not count towards the 32 bits and 2147483647 is the largest
    // decimal allowed.
    const Parsed parsed = ParseSource(
        "class T { void f() {\n"
        "  a = 2147483648;\n"
        "  b = 0x100000000;\n"
        "  c = 1" + std::string(400, '0') + ".0;\n"
        "  d = 0x000000000FFFFFFFF + 2147483647;\n"
        "} };");
    // Range errors do not stop the parse: the result is still kParsed with three errors counted,
    // so a caller has to look at the error count as well as the result.
    EXPECT_EQ(parsed.result, kParsed);
    EXPECT_EQ(parsed.errors, 3);
    const std::vector<std::string> expected = {
        "x.gs(2) : integer constant above 2147483647, line 2",
        "x.gs(3) : hexadecimal constant does not fit 32 bits, line 3",
        "x.gs(4) : floating constant out of range, line 4",
    };
    EXPECT_EQ(parsed.messages, expected);
}

TEST(ParserTest, LongNamesAndStringsAreKeptWhole) {
    // Far longer than a usual identifier or string, so a fixed-size buffer on the way from scanner
    // to tree would show as a cut name.
    const std::string name(5000, 'n');
    const std::string text(5000, 's');
    EXPECT_EQ(Body(name + " = \"" + text + "\";"), "(= " + name + " \"" + text + "\")");
}

TEST(ParserTest, EveryDocumentationExampleParses) {
    const auto examples = DocumentationExamples::ExtractDocumentationExamples(
        std::string_view(DocumentationText(), DocumentationLength()));
    // Without this, an extraction that finds nothing would pass the loop below unnoticed.
    ASSERT_FALSE(examples.empty());
    for (const std::string& example : examples) {
        // As a whole file, as class members, or as statements of a function.
        bool parsed = false;
        for (const std::string& form : DocumentationExamples::WrapDocumentationExample(example)) {
            // One form that parses is enough, since an example fits only some of the wrappings;
            // the rest are then skipped.
            if (ParseSource(form).result == kParsed) {
                parsed = true;
                break;
            }
        }
        EXPECT_TRUE(parsed) << example;
    }
}

}  // namespace

// The loader lets the scanner work on its own buffer: the tree and the report
// are those of a parse of a copy, and the buffer reads as before afterwards
// (the CRC of the source is taken from it).
TEST(ParserTest, InPlaceParseMatchesACopyAndLeavesTheTextWhole) {
    const std::string sources[] = {
        "class T { void f() { int a = 1 + 2; string s = \"x\\ty\"; } };",
        "class T { int a; }; class U isclass T { float b; }",  // the last token ends the text
        "class T { void f() { x = ; } };",                      // a parse error
        "class T { void f() { string s = \"open",                // an unclosed string at the end
        "",
    };
    for (const std::string& source : sources) {
        const Parsed copied = ParseSource(source);
        // The parse works on this writable copy, and `source` stays untouched for the comparison
        // at the end.
        std::string buffer = source;
        CompileLog log;
        SourceUnit unit(nullptr, &log);
        // The same name as ParseSource's default, because the name is part of every message
        // compared below.
        unit.SetFileName("x.gs");
        const int result = ParseTextInPlace(unit, buffer.data(), buffer.size());
        std::vector<std::string> messages;
        while (const char* message = log.Take()) messages.push_back(message);
        EXPECT_EQ(result, copied.result) << source;
        EXPECT_EQ(messages, copied.messages) << source;
        // The options must equal ParseSource's defaults, or the two dumps would differ in form.
        // Failing sources are compared here as well, by whatever tree was built before the error.
        EXPECT_EQ(DumpSyntax(unit.topLevel, {}), copied.dump) << source;
        EXPECT_EQ(buffer, source);
    }
}

// Nodes come from chunks of the unit's arena: across several chunk ends each
// node is fresh, zeroed but for what NewNode sets, and apart from every other.
TEST(ParserTest, SourceUnitNodesStayApartAcrossChunks) {
    // Enough nodes to cross several chunk ends, where an error in the allocation would show.
    constexpr int kNodes = 20000;
    for (int round = 0; round < 2; ++round) {  // the second unit reuses the first one's chunks
        // Built inside the loop, so the first unit is destroyed, and its chunks released, before
        // the second one allocates.
        SourceUnit unit(nullptr, nullptr);
        std::vector<SyntaxNode*> nodes;
        for (int i = 0; i < kNodes; ++i) {
            // The loop index is passed as the line, which gives every node a number of its own to
            // check later.
            SyntaxNode* node = unit.NewNode(NodeClass::Expression, ExpressionKind::Constant, i);
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->next, nullptr);
            EXPECT_EQ(node->op, -1);
            EXPECT_EQ(node->flags, 0u);
            EXPECT_EQ(node->typeCode, TypeCode::None);
            node->value.number = i;
            // Number and self-link fill the node with data that is not zero. If the second round
            // got reused memory that was not cleared, the checks above would see it. The link also
            // makes the chain endless, so nothing here may walk along `next`.
            node->next = node;
            nodes.push_back(node);
        }
        EXPECT_EQ(unit.NodeCount(), std::size_t(kNodes));
        // A second pass, after all nodes exist: had two of them overlapped, writing the later one
        // would have changed the number, line or link of the earlier. ASSERT stops at the first
        // mismatch instead of reporting thousands.
        for (int i = 0; i < kNodes; ++i) {
            ASSERT_EQ(nodes[i]->value.number, i);
            ASSERT_EQ(nodes[i]->line, i);
            ASSERT_EQ(nodes[i]->next, nodes[i]);
        }
    }
}
