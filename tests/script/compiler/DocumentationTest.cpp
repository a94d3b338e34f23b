// The documentation text that "-d" prints: its headings and contents list,
// the keyword entries, the grammar's productions, the fixed sentences of the
// closing sections, the examples' marking, and the text as built in.
#include "script/compiler/Documentation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "script/compiler/DocumentationExamples.h"
#include "support/TestPaths.h"

namespace {

using DocumentationExamples::ExtractDocumentationExamples;
using DocumentationExamples::SplitLines;
using DocumentationExamples::WrapDocumentationExample;

// Checks the compiler's built-in documentation text for structure, completeness and layout, and
// then the helpers that extract and wrap its examples. Text gives the whole text, Lines splits it,
// Section cuts out the part under one heading, and Join turns such a part back into text for
// searching or extraction. The tables of headings, keywords and nonterminals are the expected
// content, so they have to change together with the documentation's outline, keywords and grammar.
// The tests share no changing state and can run in any order.
const std::vector<std::string> kHeadings = {
    "1.0 Introduction",
    "2.0 The language",
    "2.1 Comments",
    "2.2 Keywords",
    "2.3 Identifiers",
    "2.4 Constants",
    "2.5 Types",
    "2.6 Operators",
    "2.7 Class declaration",
    "2.8 Function declaration",
    "2.9 Control flow statements",
    "2.10 Grammar",
    "3.0 The compiler",
    "4.0 The library file",
    "5.0 The byte code",
    "6.0 The runtime environment",
    "7.0 The source file",
    "8.0 The packed source file",
    "9.0 Using ZELPO GS",
};

// The scanner's keywords, in the order of its token codes.
const std::vector<std::string> kKeywords = {
    "break", "case",   "continue", "default", "else",   "for",     "goto",   "if",
    "null",  "return", "switch",   "while",   "and",    "or",      "true",   "false",
    "void",  "bool",   "int",      "float",   "string", "object",  "class",  "include",
    "define", "static", "public",  "native",  "final",  "thread",  "game",   "secured",
    "size",  "isclass", "copy",    "me",      "new",    "cast",    "wait",   "on",
};

// The grammar test turns this list into a set, so its order doesn't matter. Lower case keeps a
// production such as identifier apart from the token IDENTIFIER.
const std::vector<std::string> kNonterminals = {
    "program", "include_list", "include_declaration", "include_file", "class_declaration_list",
    "class_declaration", "class_list", "declaration_list", "declaration", "declaration_specifiers",
    "declaration_specifier", "function_prototype_declaration", "function_declaration",
    "variable_declaration_list", "declarator_list", "declarator", "type_specifier", "primitive_type",
    "parameter_list", "parameter", "compound_statement", "statement_list", "statement",
    "labeled_statement", "expression_statement", "selection_statement", "iteration_statement",
    "jump_statement", "constant_expression", "expression", "assignment_expression",
    "logical_or_expression", "logical_and_expression", "inclusive_or_expression",
    "exclusive_or_expression", "and_expression", "equality_expression", "relational_expression",
    "shift_expression", "additive_expression", "multiplicative_expression", "cast_expression",
    "unary_expression", "unary_operator", "postfix_expression", "argument_expression_list",
    "primary_expression", "new_expression", "identifier", "constant",
};

// Every token a production can name: all but the illegal character.
std::set<std::string> GrammarTerminals() {
    std::set<std::string> terminals = {
        "IDENTIFIER",         "CONSTANT_HEX",      "CONSTANT_INT", "CONSTANT_CHAR", "CONSTANT_FLOAT",
        "CONSTANT_STRING",    "SYMBOL_OP_DIM",     "SYMBOL_RIGHT_SHIFT", "SYMBOL_LEFT_SHIFT",
        "SYMBOL_INC",         "SYMBOL_DEC",        "SYMBOL_LTE",   "SYMBOL_GTE",    "SYMBOL_EQ",
        "SYMBOL_NEQ",
    };
    for (const std::string& keyword : kKeywords) {
        std::string name = "KEYWORD_" + keyword;
        // isclass becomes KEYWORD_ISCLASS. The lambda takes unsigned char because toupper is
        // undefined for negative values other than EOF.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
        terminals.insert(name);
    }
    // These tokens keep their quotes because the grammar test's pattern matches them in that form.
    for (char c : std::string_view(";:{},=()[].&!~-+*/%<>^|")) terminals.insert(std::string("'") + c + "'");
    return terminals;
}

std::string_view Text() { return {GSCompiler::DocumentationText(), GSCompiler::DocumentationLength()}; }

// The lines are views into the built-in text, not copies, so those that Section returns stay
// usable after its own vector is gone.
std::vector<std::string_view> Lines() { return SplitLines(Text()); }

// Index of the body's heading line (the contents list comes first, indented).
size_t HeadingLine(const std::string& heading) {
    // Only a whole line equal to the heading counts, so the indented contents entries are passed
    // over. A missing heading gives the number of lines, which must be checked before it is used
    // as an index.
    const std::vector<std::string_view> lines = Lines();
    return std::find(lines.begin(), lines.end(), heading) - lines.begin();
}

// The lines of one section of the body: from its heading up to the next one.
std::vector<std::string_view> Section(const std::string& heading) {
    const std::vector<std::string_view> lines = Lines();
    const size_t begin = HeadingLine(heading);
    // The nearest heading after this one ends the section, whatever its level: 2.0 stops at 2.1. A
    // missing heading has the index lines.size(), which is never below end, and the last section
    // runs to the end of the text.
    size_t end = lines.size();
    for (const std::string& other : kHeadings) {
        const size_t at = HeadingLine(other);
        if (at > begin && at < end) end = at;
    }
    if (begin >= lines.size()) return {};
    return {lines.begin() + begin, lines.begin() + end};
}

std::string Join(const std::vector<std::string_view>& lines) {
    std::string text;
    // A line feed after every line lets SplitLines recover the same lines, and keeps words on
    // neighbouring lines from running together.
    for (std::string_view line : lines) text.append(line).append("\n");
    return text;
}

bool HasWord(const std::string& text, const std::string& word) {
    // The boundaries keep int from being found in print. The word goes in unescaped, so it must
    // hold no regex characters.
    return std::regex_search(text, std::regex("\\b" + word + "\\b"));
}

TEST(DocumentationTest, BeginsWithItsTitle) {
    const std::vector<std::string_view> lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "ZELPO GAME SCRIPT COMPILER");
}

TEST(DocumentationTest, ContentsListAndBodyHoldTheHeadingsInOrder) {
    const std::vector<std::string_view> lines = Lines();
    // If Contents is missing this is lines.size(), and the first assertion below fails because
    // body can't be larger.
    const size_t contents = std::find(lines.begin(), lines.end(), "Contents") - lines.begin();
    const size_t body = HeadingLine(kHeadings.front());
    ASSERT_LT(contents, body);
    ASSERT_LT(body, lines.size());

    // The list: the indented lines between "Contents" and the first section.
    std::vector<std::string> listed;
    for (size_t i = contents + 1; i < body; ++i) {
        // Zero means an unindented line such as an underline; npos means a line that is empty or
        // all blanks.
        const size_t indent = lines[i].find_first_not_of(' ');
        if (indent != 0 && indent != std::string_view::npos) listed.emplace_back(lines[i].substr(indent));
    }
    EXPECT_EQ(listed, kHeadings);

    size_t previous = contents;
    for (const std::string& heading : kHeadings) {
        const size_t line = HeadingLine(heading);
        ASSERT_LT(line, lines.size()) << heading << " has no section";
        EXPECT_GT(line, previous) << heading << " is out of order";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), heading), 1) << heading;
        ASSERT_LT(line + 1, lines.size());
        // Chapter headings have .0 before the blank and are underlined with =, the others with -.
        // The dot matters: the number in 2.10 Grammar also ends in 0, but it is a subsection.
        const char rule = heading.find(".0 ") != std::string::npos ? '=' : '-';
        EXPECT_EQ(lines[line + 1], std::string(heading.size(), rule)) << heading << " is not underlined";
        previous = line;
    }
}

TEST(DocumentationTest, EveryKeywordHasAnEntryWithAnExample) {
    const std::vector<std::string_view> section = Section("2.2 Keywords");
    ASSERT_FALSE(section.empty());
    ASSERT_EQ(kKeywords.size(), 40u);

    std::vector<size_t> starts;
    for (const std::string& keyword : kKeywords) {
        const auto entry = std::find(section.begin(), section.end(), keyword);
        ASSERT_NE(entry, section.end()) << keyword << " has no entry";
        EXPECT_EQ(std::count(section.begin(), section.end(), keyword), 1) << keyword;
        starts.push_back(entry - section.begin());
    }
    // starts follows the token order, but an entry ends where the next one in the text begins, so
    // the ends are looked up in sorted order. The section's size serves as the end of the last
    // entry.
    std::vector<size_t> sorted = starts;
    std::sort(sorted.begin(), sorted.end());
    sorted.push_back(section.size());

    for (size_t k = 0; k < kKeywords.size(); ++k) {
        // With sorted holding 10, 20, 30 and a section size of 50, the entry at 10 ends at 20 and
        // the one at 30 ends at 50. Every start is below the section's size, so the search always
        // finds an element.
        const size_t end = *std::upper_bound(sorted.begin(), sorted.end(), starts[k]);
        const std::string entry = Join({section.begin() + starts[k], section.begin() + end});
        const std::vector<std::string> examples = ExtractDocumentationExamples(entry);
        ASSERT_EQ(examples.size(), 1u) << kKeywords[k];
        EXPECT_TRUE(HasWord(examples[0], kKeywords[k])) << kKeywords[k] << " is not used in its example";
    }
}

TEST(DocumentationTest, GrammarGivesEveryProductionOverKnownTokens) {
    const std::vector<std::string_view> section = Section("2.10 Grammar");
    ASSERT_FALSE(section.empty());
    const std::set<std::string> nonterminals(kNonterminals.begin(), kNonterminals.end());
    const std::set<std::string> terminals = GrammarTerminals();

    // A production is its head alone on a line, then ": ..." and "| ..." lines.
    std::vector<std::string> heads;
    std::set<std::string> used;
    std::string head;
    // Matches one quoted character or a name. The : and | that open an alternative stand unquoted
    // and are skipped, while the same characters in quotes count as tokens.
    const std::regex symbol("'[^']'|[A-Za-z_]+");
    for (size_t i = 0; i < section.size(); ++i) {
        const std::string line(section[i]);
        // A lone lower-case word may also be prose, so it is a head only if the next line opens
        // its first alternative.
        const bool startsProduction = std::regex_match(line, std::regex("[a-z_]+")) && i + 1 < section.size() &&
                                      section[i + 1].substr(0, 4) == "  : ";
        if (startsProduction) {
            head = line;
            heads.push_back(head);
            continue;
        }
        const bool alternative = line.substr(0, 4) == "  : " || line.substr(0, 4) == "  | ";
        // Eight blanks continue an alternative only while a production is open. A line of neither
        // form, even an empty one, closes it, so indented text further on isn't read as grammar.
        const bool continued = line.substr(0, 8) == "        " && !head.empty();
        if (!alternative && !continued) {
            head.clear();
            continue;
        }
        for (auto it = std::sregex_iterator(line.begin(), line.end(), symbol); it != std::sregex_iterator(); ++it) {
            const std::string name = it->str();
            EXPECT_TRUE(nonterminals.count(name) || terminals.count(name))
                << "production " << head << " names unknown symbol " << name;
            used.insert(name);
        }
    }

    EXPECT_EQ(std::set<std::string>(heads.begin(), heads.end()), nonterminals);
    // The set comparison above hides repeats; a production given twice shows only in this count.
    EXPECT_EQ(heads.size(), nonterminals.size()) << "a production is given twice";
    ASSERT_FALSE(heads.empty());
    EXPECT_EQ(heads.front(), "program") << "the start symbol comes first";
    for (const std::string& name : terminals) EXPECT_TRUE(used.count(name)) << name << " appears in no production";
    for (const std::string& name : kNonterminals) {
        // The start symbol needs no production to refer to it.
        if (name == "program") continue;
        EXPECT_TRUE(used.count(name)) << name << " is never used";
    }
}

TEST(DocumentationTest, ClosingSectionsAreOmittedForPublicRelease) {
    for (const char* heading : {"4.0 The library file", "5.0 The byte code", "6.0 The runtime environment",
                                "7.0 The source file", "8.0 The packed source file"}) {
        // A missing section joins to an empty string, so it fails here too. The phrase has to
        // stand on one line, as Join keeps the line feeds.
        EXPECT_NE(Join(Section(heading)).find("omitted for public release"), std::string::npos) << heading;
    }
}

TEST(DocumentationTest, StatesHowALibraryIsIdentified) {
    // The search runs over the raw text, so the sentence must not be wrapped. Its 96 characters
    // fit the limit of 100 per line that IsPlainAsciiInShortLines sets.
    EXPECT_NE(Text().find("A library's unique id is the CRC-32 of the source followed by the CRC-32 of the "
                          "script file name"),
              std::string_view::npos);
}

TEST(DocumentationTest, HasTheMessageExampleOfTwoGameObjects) {
    const std::vector<std::string> examples = ExtractDocumentationExamples(Join(Section("9.0 Using ZELPO GS")));
    const auto exchange = std::find_if(examples.begin(), examples.end(), [](const std::string& example) {
        // Blanks are matched literally, so a declaration with two blanks or a line break between
        // its words isn't counted.
        const std::regex gameClass("class \\w+ isclass GameObject");
        const auto count = std::distance(std::sregex_iterator(example.begin(), example.end(), gameClass),
                                         std::sregex_iterator());
        return count >= 2 && HasWord(example, "SendMessage") && HasWord(example, "wait") &&
               HasWord(example, "AddHandler");
    });
    EXPECT_NE(exchange, examples.end());
}

TEST(DocumentationTest, LengthIsAboutFiftyThousandCharacters) {
    // strlen stops at the first zero byte, so equality shows that no zero byte lies inside the
    // counted text.
    EXPECT_EQ(GSCompiler::DocumentationLength(), std::strlen(GSCompiler::DocumentationText()));
    EXPECT_GE(GSCompiler::DocumentationLength(), 45000u);
    EXPECT_LE(GSCompiler::DocumentationLength(), 55000u);
}

TEST(DocumentationTest, IsPlainAsciiInShortLines) {
    const std::string_view text = Text();
    for (size_t i = 0; i < text.size(); ++i) {
        // As unsigned char, a byte above 0x7F is reported as 195, say, and not as a negative
        // number. Tabs and carriage returns fail the range too.
        const unsigned char c = text[i];
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "byte " << int(c) << " at offset " << i;
    }
    EXPECT_NE(text.back(), '\n') << "the driver adds the last line feed";
    const std::vector<std::string_view> lines = Lines();
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 100u) << "line " << i + 1;
        EXPECT_TRUE(lines[i].empty() || lines[i].back() != ' ') << "trailing blank on line " << i + 1;
    }
}

TEST(DocumentationTest, ExamplesAreMarkedAndIndented) {
    const std::vector<std::string_view> lines = Lines();
    size_t markers = 0;
    std::vector<bool> inExample(lines.size(), false);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != DocumentationExamples::kMarker) continue;
        ++markers;
        ASSERT_LT(i + 1, lines.size());
        EXPECT_TRUE(lines[i + 1].size() > 4 && lines[i + 1].substr(0, 4) == "    " && lines[i + 1][4] != ' ')
            << "the example after line " << i + 1 << " does not start with code indented by four";
        // This is the extraction's own line test, so the marks reach as far as the extractor
        // reads, trailing empty lines included.
        for (size_t k = i + 1; k < lines.size() && DocumentationExamples::IsExampleLine(lines[k]); ++k)
            inExample[k] = true;
    }
    // Code indented by four anywhere else would pass for an unmarked example.
    for (size_t i = 0; i < lines.size(); ++i) {
        // Exactly four blanks are meant, so deeper lines such as the grammar's eight-blank
        // continuations pass.
        const bool fourIndented = lines[i].size() > 4 && lines[i].substr(0, 4) == "    " && lines[i][4] != ' ';
        EXPECT_FALSE(fourIndented && !inExample[i]) << "unmarked code on line " << i + 1;
    }

    const std::vector<std::string> examples = ExtractDocumentationExamples(Text());
    // A marker has no indent and so ends the example before it; each marker therefore yields one
    // example, even if an empty one.
    EXPECT_EQ(examples.size(), markers);
    EXPECT_GE(examples.size(), kKeywords.size()) << "fewer examples than keywords";
    for (const std::string& example : examples) {
        EXPECT_FALSE(example.empty());
        EXPECT_EQ(example.find('\t'), std::string::npos);
    }
}

TEST(DocumentationTest, BuiltInTextIsTheTextFile) {
    // Binary mode keeps the file's line endings as they are, so a carriage return would show up as
    // a difference.
    std::ifstream file(std::string(testpaths::kSourceDir) + "/src/script/compiler/Documentation.txt", std::ios::binary);
    ASSERT_TRUE(file.is_open());
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The file must end with one line feed that the built-in text leaves out.
    EXPECT_EQ(source, std::string(Text()) + "\n");
}

// One text and what the extraction should make of it. An empty list means no example, whereas a
// list with one empty string means a marker without code.
struct ExtractionCase {
    const char* name;
    const char* text;
    std::vector<std::string> examples;
};

TEST(DocumentationExamplesTest, ExtractionFollowsTheMarking) {
    // In the second case the scan runs over the two empty lines before Next and then steps back
    // past them, while the one between a; and b; stays. In the back-to-back case the second marker
    // ends the first example, and the outer loop then resumes on that marker.
    const std::vector<ExtractionCase> cases = {
        {"ends at prose", "Example:\n    a;\n    b;\nProse.\n", {"a;\nb;"}},
        {"inner empty lines stay, trailing ones go", "Example:\n    a;\n\n    b;\n\n\nNext\n", {"a;\n\nb;"}},
        {"deeper indentation is the code's", "Example:\n    if (x)\n        y;\n", {"if (x)\n    y;"}},
        {"an indented marker is prose", "  Example:\n    a;\n", {}},
        {"a marker with trailing text is prose", "Example: a\n    a;\n", {}},
        {"two-space indent ends it", "Example:\n    a;\n  b\n", {"a;"}},
        {"last line without line feed", "Example:\n    a;", {"a;"}},
        {"marker before prose gives an empty example", "Example:\nProse.\n", {""}},
        {"back to back", "Example:\n    a;\nExample:\n    b;\n", {"a;", "b;"}},
        {"code before any marker is not taken", "    a;\nExample:\n    b;\n", {"b;"}},
    };
    for (const ExtractionCase& c : cases) EXPECT_EQ(ExtractDocumentationExamples(c.text), c.examples) << c.name;
}

TEST(DocumentationExamplesTest, WrapsAnExampleInTheThreeForms) {
    const auto plain = WrapDocumentationExample("int x;");
    EXPECT_EQ(plain[0], "int x;\n");
    EXPECT_EQ(plain[1], "class Example_ {\nint x;\n};\n");
    EXPECT_EQ(plain[2], "class Example_ {\nvoid Run() {\nint x;\n}\n};\n");

    // The body ends in a line comment, so the line feed after it matters: without it the closing
    // brace would become part of the comment.
    const auto included = WrapDocumentationExample("x++; // counts", "gs.gs");
    EXPECT_EQ(included[0], "include \"gs.gs\"\nx++; // counts\n");
    EXPECT_EQ(included[1], "include \"gs.gs\"\nclass Example_ {\nx++; // counts\n};\n");
    EXPECT_EQ(included[2], "include \"gs.gs\"\nclass Example_ {\nvoid Run() {\nx++; // counts\n}\n};\n");
}

}  // namespace
