// The text configuration grammar: entries, values, lists, blocks, the
// version line, the faults with their lines, and the nesting cap.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <stdlib.h>

#include "ryn/ConfigParser.h"

namespace {

using Ryn::ConfigData;
using Ryn::ConfigParser;

// Parses short texts and files and checks the tree of entries that comes out, or the refusal. A
// successful parse yields a version and a root, from which entries are looked up by key and their
// values read by position, as text or as numbers. A malformed text yields an error naming its
// line, and no root or version. Most tests pass text straight to ParseText; the last uses Parse,
// which adds the rules on what kind of file is read and how large it may be.
TEST(ConfigParserTest, EntriesValuesListsAndBlocks) {
    ConfigParser parser;
    // The line numbers expected at the end of this test are counted in this text, so adding or
    // removing a line here shifts them.
    ASSERT_EQ(parser.ParseText("# a level table\n"
                               "\n"
                               "version 1.0\n"
                               "mesh 10.5 {\n"
                               "  name \"near part.imtxt\"   # spaces in a string\n"
                               "}\n"
                               "Mesh collision { name c.imtxt\n"
                               "  animated 1 }\n"
                               "positions [ 0 0 0\n"
                               "            1 2 3 ]  \"tail\"\n"
                               "quote \"a \\\"b\\\" \\\\ c\"\n"
                               "empty\n"),
              ConfigParser::kOk)
        << parser.GetError();
    EXPECT_FLOAT_EQ(parser.GetVersion(), 1.0f);
    const ConfigData* root = parser.GetRoot();
    ASSERT_NE(root, nullptr);
    // The two meshes, positions, quote and empty. The version line is not among them; it is read
    // through GetVersion.
    EXPECT_EQ(root->GetChildCount(), 5u);
    EXPECT_EQ(root->Count("mesh"), 2u);  // keys in any case

    const ConfigData* first = root->Find("MESH");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetKey(), "mesh");
    float distance = 0;
    // The value stands before the brace, so one entry carries both values and a block of children.
    EXPECT_TRUE(first->GetFloat(0, distance));
    EXPECT_FLOAT_EQ(distance, 10.5f);
    ASSERT_NE(first->Find("name"), nullptr);
    EXPECT_EQ(first->Find("name")->GetValue(0), "near part.imtxt");

    const ConfigData* second = root->FindNext("mesh", first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetValue(0), "collision");
    // A block's first entry may follow '{' on the same line, and '}' may close it right after the
    // last value.
    EXPECT_EQ(second->GetChildCount(), 2u);
    EXPECT_EQ(second->Find("name")->GetValue(0), "c.imtxt");
    uint32_t animated = 0;
    EXPECT_TRUE(second->Find("animated")->GetUInt(0, animated));
    EXPECT_EQ(animated, 1u);
    // Null after the last match is what ends a loop over repeated keys.
    EXPECT_EQ(root->FindNext("mesh", second), nullptr);

    const ConfigData* positions = root->Find("positions");
    ASSERT_EQ(positions->GetValueCount(), 7u);  // a list spans lines; the values after it join it
    EXPECT_EQ(positions->GetValue(5), "3");
    EXPECT_EQ(positions->GetValue(6), "tail");
    // A position past the end reads as an empty string, so only GetValueCount tells a missing
    // value from an empty one.
    EXPECT_EQ(positions->GetValue(7), "");
    // Inside quotes a backslash makes the next quote or backslash literal, and the outer quotes
    // are not part of the value.
    EXPECT_EQ(root->Find("quote")->GetValue(0), "a \"b\" \\ c");
    // A key alone is an entry without values, unlike a key that is absent, for which Find returns
    // null.
    EXPECT_EQ(root->Find("empty")->GetValueCount(), 0u);
    EXPECT_EQ(root->Find("missing"), nullptr);

    // Each entry knows the line of its key, so a reader can name where a
    // value it refuses stands: comments, blank lines and lists across lines
    // counted.
    EXPECT_EQ(root->GetLine(), 0u);
    EXPECT_EQ(first->GetLine(), 4u);
    EXPECT_EQ(first->Find("name")->GetLine(), 5u);
    EXPECT_EQ(second->GetLine(), 7u);
    EXPECT_EQ(second->Find("name")->GetLine(), 7u);
    EXPECT_EQ(second->Find("animated")->GetLine(), 8u);
    EXPECT_EQ(positions->GetLine(), 9u);
    EXPECT_EQ(root->Find("quote")->GetLine(), 11u);
    EXPECT_EQ(root->Find("empty")->GetLine(), 12u);
}

TEST(ConfigParserTest, NumbersAreWholeValues) {
    ConfigParser parser;
    // Positions count from 0: 2.5 is value 0 and -3 is value 7, so 8 is the first without a value.
    // 4294967296 is 2^32, one more than 32 bits hold.
    ASSERT_EQ(parser.ParseText("version 1.1\nv 2.5 -1e3 7 0xFF808080 4294967296 1.5x \"\" -3\n"), 0);
    EXPECT_FLOAT_EQ(parser.GetVersion(), 1.1f);
    const ConfigData* v = parser.GetRoot()->Find("v");
    float f = 0;
    uint32_t u = 0;
    EXPECT_TRUE(v->GetFloat(1, f));
    EXPECT_FLOAT_EQ(f, -1000.0f);
    EXPECT_TRUE(v->GetUInt(2, u));
    EXPECT_EQ(u, 7u);
    EXPECT_TRUE(v->GetUInt(3, u));
    EXPECT_EQ(u, 0xFF808080u);
    u = 9;
    EXPECT_FALSE(v->GetUInt(0, u));  // 2.5 is no count
    EXPECT_FALSE(v->GetUInt(4, u));  // beyond 32 bits
    EXPECT_FALSE(v->GetUInt(7, u));  // negative
    EXPECT_EQ(u, 9u);                // a refused value leaves the output alone
    // The number must take up the whole value: "1.5x" starts well but has a letter left over, and
    // the empty string holds no number at all.
    EXPECT_FALSE(v->GetFloat(5, f));
    EXPECT_FALSE(v->GetFloat(6, f));
    EXPECT_FALSE(v->GetFloat(8, f));  // no such value
}

TEST(ConfigParserTest, FaultsNameTheirLine) {
    struct Case {
        // A view with its own length, because one text contains a zero byte. Its 17 characters are
        // counted by hand; built from the bare literal it would stop at that byte and look like an
        // unclosed string.
        std::string_view text;
        const char* error;
    };
    const Case cases[] = {
        {"", "line 1: the file must begin with \"version\""},
        {"mesh 1\n", "line 1: the file must begin with \"version\""},
        {"version\n", "line 1: \"version\" wants a number"},
        {"version one\n", "line 1: \"version\" wants a number"},
        {"version 1 2\n", "line 1: \"version\" takes one number"},
        {"version 1\na {\nb 1\n", "line 3: a block without its '}'"},
        {"version 1\na 1\n}\n", "line 3: a '}' without its '{'"},
        {"version 1\na [ 1 2\n", "line 2: a list without its ']'"},
        {"version 1\na 1 ]\n", "line 2: a ']' without its '['"},
        {"version 1\na [ [ 1 ] ]\n", "line 2: '[' inside a list"},
        {"version 1\na \"open\nb 1\n", "line 2: a string without its closing quote"},
        {"version 1\n\"key\" 1\n", "line 2: an entry must begin with its key"},
        {"version 1\n{ a 1 }\n", "line 2: an entry must begin with its key"},
        {"version 1\na { b 1 } c\n", "line 2: an entry must end with its line"},
        {"version 1\na { b 1 } {\n}\n", "line 2: an entry must end with its line"},
        {"version 1\na b\x01\n", "line 2: a control character"},
        {std::string_view("version 1\na \"b\0\"\n", 17), "line 2: a control character"},
    };
    for (const Case& c : cases) {
        ConfigParser parser;
        EXPECT_EQ(parser.ParseText(c.text), ConfigParser::kMalformed) << c.text;
        EXPECT_EQ(parser.GetError(), c.error) << c.text;
        EXPECT_EQ(parser.GetRoot(), nullptr);
        // Zero even where the version line itself was good, so nothing of a refused text is left
        // to use.
        EXPECT_EQ(parser.GetVersion(), 0.0f);
    }
}

std::string Nested(int blocks) {
    // Puts the leaf inside the given number of blocks, each brace ending its line as the grammar
    // asks.
    std::string text = "version 1\n";
    for (int i = 0; i < blocks; ++i) text += "b {\n";
    text += "leaf 1\n";
    for (int i = 0; i < blocks; ++i) text += "}\n";
    return text;
}

TEST(ConfigParserTest, NestingIsCapped) {
    ConfigParser parser;
    ASSERT_EQ(parser.ParseText(Nested(ConfigParser::kMaxDepth)), ConfigParser::kOk) << parser.GetError();
    const ConfigData* entry = parser.GetRoot();
    // One step down for each block, so the leaf is looked up at the deepest level allowed.
    for (int i = 0; i < ConfigParser::kMaxDepth; ++i) entry = entry->Find("b");
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry->Find("leaf"), nullptr);

    EXPECT_EQ(parser.ParseText(Nested(ConfigParser::kMaxDepth + 1)), ConfigParser::kMalformed);
    // Only part of the message is compared, because the line it names depends on the cap.
    EXPECT_NE(parser.GetError().find("nested too deep"), std::string::npos) << parser.GetError();
    // Far beyond the cap, the refusal comes before the stack could tell.
    EXPECT_EQ(parser.ParseText(Nested(100000)), ConfigParser::kMalformed);
}

TEST(ConfigParserTest, FilesAreRegularAndBounded) {
    std::string pattern = (std::filesystem::temp_directory_path() / "Korvex-ConfigParser-XXXXXX").string();
    // mkdtemp writes the finished name over the X characters, so it needs the string's own buffer,
    // and the folder is taken from the string only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder = pattern;
    const std::string good = (folder / "good.txt").string();
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is parsed.
    std::ofstream(good) << "version 2\nkey value\n";
    std::filesystem::create_symlink(good, folder / "link.txt");
    {
        std::ofstream big(folder / "big.txt");
        big << "version 1\n";
        // With the version line before it the file is 10 bytes over the bound. The filler is one
        // long comment, so only the size can be the reason for refusal.
        big << std::string(ConfigParser::kMaxFileBytes, '#');
    }

    ConfigParser parser;
    EXPECT_EQ(parser.Parse(good.c_str()), ConfigParser::kOk);
    EXPECT_EQ(parser.GetRoot()->Find("key")->GetValue(0), "value");
    // The target was parsed just above, so it is the link itself that is refused.
    EXPECT_EQ(parser.Parse((folder / "link.txt").c_str()), ConfigParser::kFileFailed);
    EXPECT_EQ(parser.GetRoot(), nullptr);  // a failed parse keeps nothing of the last
    EXPECT_EQ(parser.Parse((folder / "missing.txt").c_str()), ConfigParser::kFileFailed);
    EXPECT_EQ(parser.Parse(folder.c_str()), ConfigParser::kFileFailed);
    EXPECT_EQ(parser.Parse((folder / "big.txt").c_str()), ConfigParser::kFileFailed);
    // The result code is the same as for a missing file; only the message tells that the size was
    // the cause.
    EXPECT_NE(parser.GetError().find("larger than"), std::string::npos);
    std::filesystem::remove_all(folder);
}

}  // namespace
