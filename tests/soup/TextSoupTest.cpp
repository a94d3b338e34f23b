// Text soups: the writer against hand-written bytes, the reader's value kinds,
// line and name rules, the limits that keep reading safe, repeated names
// against the handle's setters, and a round trip over random trees with the
// type changes the text form makes.
#include "soup/TextSoup.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "os/Process.h"
#include "soup/KUID.h"
#include "soup/Soup.h"
#include "soup/SoupPtr.h"
#include "soup/Stream.h"
#include "support/Bytes.h"

namespace {

using Ryn::PString;

// Expected output of the writer tests starts with these five bytes, the UTF-8 mark and a line end,
// which the writer puts before the first tag.
const Bytes kBomLine = Hex("EF BB BF 0D 0A");
const Bytes kCrLf = Hex("0D 0A");

Bytes Spaces(size_t n) { return Bytes(n, 0x20); }

// Serialises into a fresh memory stream, so the result is exactly the bytes of one WriteTextSoup
// call. A handle without a root yields an empty vector.
Bytes Written(const SoupPtr& soup) {
    Memory m;
    WriteTextSoup(soup, m.stream);
    return m.Written();
}

// Drops the result, position and error of the read. Tests that check those build their own Memory
// and call ReadTextSoup themselves.
SoupPtr ReadBytes(const Bytes& bytes, bool utf8 = false) {
    Memory m(bytes);
    SoupPtr soup;
    ReadTextSoup(soup, m.stream, utf8);
    return soup;
}

SoupPtr Read(const std::string& text, bool utf8 = false) { return ReadBytes(TextBytes(text), utf8); }

// Adds a node of any type and bytes, as a loaded file could hold it.
void AddRaw(SoupPtr& soup, const char* name, int32_t type, const Bytes& bytes) {
    // The handle may still be empty. Without this call GetRoot would have no chunk to add the tag
    // to.
    soup.EnsureSoup();
    ACSChunk* root = soup.GetRoot();
    MPPtr<ACSRawDataCore> core;
    // With no bytes the core stays null, so the tag gets its type but no value block. The empty
    // int list cases rely on this.
    if (!bytes.empty()) core = ACSRawDataCore::CreateCopy(uint32_t(bytes.size()), bytes.data());
    root->AddTag(PString(name), root->CreateTag(type, core));
}

// Packs the values in the machine's own byte order, the same way Describe copies them out again.
Bytes Int32Bytes(std::initializer_list<int32_t> values) {
    Bytes out;
    for (int32_t v : values) {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        out.insert(out.end(), b, b + 4);
    }
    return out;
}

std::string HexOf(const uint8_t* data, uint32_t size) {
    std::string out;
    // Room for two digits and the NUL that snprintf adds.
    char byte[4];
    for (uint32_t i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, "%02X", data[i]);
        out += byte;
    }
    return out;
}

// Every entry in order: name, type and value bytes; containers indented.
void DumpInto(ACSChunk* container, int depth, std::string& out) {
    // Lets Dump pass the root of an empty handle straight in.
    if (!container) return;
    PString name;
    MPPtr<ACSChunk> node;
    for (int32_t i = 0; i < container->CountTags(); ++i) {
        if (!container->GetTagAt(i, name, node)) continue;
        out += std::string(size_t(depth) * 2, ' ') + "[" + std::string(name.View()) + "] type " +
               std::to_string(node->GetType());
        // A container has no value bytes to print. Its line ends here and its entries follow one
        // level deeper, so two dumps are equal only if nesting and order agree too.
        if (node->GetType() == kTagContainer) {
            out += "\n";
            DumpInto(node.Get(), depth + 1, out);
            continue;
        }
        out += " " + HexOf(node->GetData(), node->GetDataSize()) + "\n";
    }
}

// The first line tells an empty handle from a soup without tags, which would otherwise give the
// same dump. Several tests depend on that difference.
std::string Dump(const SoupPtr& soup) {
    std::string out = soup.GetRoot() ? "soup\n" : "empty handle\n";
    DumpInto(soup.GetRoot(), 1, out);
    return out;
}

// One tag, readably: "int 12", "floats 1 2.5", "text \"x\"", "kuid 5:10:0",
// "untyped", "container 2", "missing".
std::string Describe(const SoupPtr& soup, const char* tagName) {
    if (!soup.GetRoot()) return "missing";
    MPPtr<ACSChunk> node = soup.GetRoot()->GetNamedTag(PString(tagName));
    // A miss is recognised through NoTag::Is, and a level with no root counts as a miss as well.
    if (NoTag::Is(node.Get())) return "missing";
    const uint8_t* data = node->GetData();
    const uint32_t size = node->GetDataSize();
    char number[64];
    switch (node->GetType()) {
        case kTagNone:
            return "untyped";
        case kTagContainer:
            return "container " + std::to_string(node->CountTags());
        case kTagInts: {
            // The singular label stands for exactly four bytes. Two values, or none, give the
            // plural, so a one-element list and a single int read the same here.
            std::string out = size == 4 ? "int" : "ints";
            for (uint32_t i = 0; i + 4 <= size; i += 4) {
                int32_t v;
                // Copied rather than cast, because the value bytes need not be aligned for a
                // 32-bit read.
                std::memcpy(&v, data + i, 4);
                out += " " + std::to_string(v);
            }
            return out;
        }
        case kTagFloats: {
            std::string out = size == 4 ? "float" : "floats";
            for (uint32_t i = 0; i + 4 <= size; i += 4) {
                float v;
                std::memcpy(&v, data + i, 4);
                // Nine significant digits tell any two floats apart, so the expected strings show
                // the stored value. The float nearest to 1.2 prints as 1.20000005.
                std::snprintf(number, sizeof number, " %.9g", double(v));
                out += number;
            }
            return out;
        }
        case kTagText:
            // Reads up to the NUL, so the stored text must have one. Null data counts as the empty
            // text.
            return "text \"" + (data ? std::string(reinterpret_cast<const char*>(data)) : std::string()) + "\"";
        case kTagKUID: {
            uint32_t packed;
            int32_t content;
            // A KUID value is two 32-bit words: first the packed word, then the content id.
            // UnpackWords splits the user id and version out of the first.
            std::memcpy(&packed, data, 4);
            std::memcpy(&content, data + 4, 4);
            const KUID k = KUID::UnpackWords(packed, content);
            return "kuid " + std::to_string(k.userId) + ":" + std::to_string(k.contentId) + ":" +
                   std::to_string(k.version);
        }
        default:
            return "type " + std::to_string(node->GetType());
    }
}

// Lists one level in stored order without descending. The order is part of what tests compare,
// since a repeated name has to move to the end.
std::vector<std::string> Names(const SoupPtr& soup) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < soup.CountTags(); ++i) out.emplace_back(soup.GetIndexedTagName(i).View());
    return out;
}

// ---- Writer ----

TEST(TextSoupWrite, TextAndIntTagsLineUpInColumn40) {
    // The name and its padding together fill 40 bytes: 4 + 36 for "name" and 1 + 39 for "n". The
    // value starts right after them, and a text is quoted while an int is bare.
    SoupPtr soup;
    soup.SetNamedTag(PString("name"), "a b");
    soup.SetNamedTag(PString("n"), int32_t(5));
    const Bytes expected = Concat({kBomLine, TextBytes("name"), Spaces(36), Hex("22 61 20 62 22 0D 0A"),
                                   TextBytes("n"), Spaces(39), Hex("35 0D 0A")});
    EXPECT_EQ(Written(soup), expected);
}

// The empty line belongs to the container that follows a tag, not to the tag: "a" ends with one CR
// LF and the second one precedes "c".
TEST(TextSoupWrite, ContainerAfterATagHasAnEmptySeparatorLine) {
    SoupPtr soup;
    soup.SetNamedTag(PString("a"), int32_t(1));
    SoupPtr c;
    c.SetNamedTag(PString("x"), "y");
    soup.SetNamedSoup(PString("c"), c);
    const Bytes expected = Concat({kBomLine, Hex("61"), Spaces(39), Hex("31 0D 0A"),  // a 1
                                   Hex("0D 0A"),                                      // separator, depth 0
                                   Hex("63 0D 0A 7B 0D 0A"),                          // c, {
                                   Spaces(2), Hex("78"), Spaces(37), Hex("22 79 22 0D 0A"),  // x "y"
                                   Hex("7D 0D 0A")});                                        // }
    EXPECT_EQ(Written(soup), expected);
}

// The separator is written at the depth of the container it precedes, so at depth 1 it is two
// blanks and a line end. Container c is the first entry of its level and gets none. Empty
// containers still get both braces.
TEST(TextSoupWrite, NestedSeparatorHoldsTheIndentationAndTheFirstTagHasNone) {
    SoupPtr soup, c, d, e;
    c.SetNamedTag(PString("p"), int32_t(1));
    c.SetNamedSoup(PString("d"), d);
    soup.SetNamedSoup(PString("c"), c);
    soup.SetNamedSoup(PString("e"), e);
    const Bytes expected = Concat({kBomLine,
                                   Hex("63 0D 0A 7B 0D 0A"),                      // c { (first: no separator)
                                   Spaces(2), Hex("70"), Spaces(37), Hex("31 0D 0A"),  // p 1
                                   Spaces(2), kCrLf,                               // separator, depth 1
                                   Spaces(2), Hex("64 0D 0A"), Spaces(2), Hex("7B 0D 0A"),  // d {
                                   Spaces(2), Hex("7D 0D 0A"),                               // }
                                   Hex("7D 0D 0A"),                                          // } of c
                                   kCrLf,                                                    // separator
                                   Hex("65 0D 0A 7B 0D 0A 7D 0D 0A")});                      // e {}
    EXPECT_EQ(Written(soup), expected);
}

// Pins the difference between no root and a root without tags: the first writes zero bytes, not
// even the mark, and the second writes the mark line alone.
TEST(TextSoupWrite, EmptyHandleWritesNothingAndEmptySoupOnlyTheMark) {
    SoupPtr none;
    EXPECT_TRUE(Written(none).empty());
    SoupPtr empty;
    empty.EnsureSoup();
    EXPECT_EQ(Written(empty), kBomLine);
}

// One writer case with a single tag. The maker is a function so that a case can use a typed setter
// or AddRaw for types and bytes the setters are not used for here.
struct ValueCase {
    const char* label;
    std::function<void(SoupPtr&)> make;  // sets the tag "v"
    const char* afterPadding;            // the bytes after "v" and 39 spaces
};

// Gives the test framework a readable name for the parameter. Without it a failure would print the
// raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const ValueCase& c) { return os << c.label; }

class TextSoupWriteValue : public testing::TestWithParam<ValueCase> {};

TEST_P(TextSoupWriteValue, WritesTheValueAfterThePadding) {
    SoupPtr soup;
    GetParam().make(soup);
    // The padding is expected even when there is no value: an untyped tag gives "v", 39 blanks and
    // CR LF.
    const Bytes expected = Concat({kBomLine, TextBytes("v"), Spaces(39), TextBytes(GetParam().afterPadding), kCrLf});
    EXPECT_EQ(Written(soup), expected);
}

// Floats follow "%g", so 2.0f loses its point and 0.1f shows as 0.1 although the stored float is
// not exactly that. Types without a spelling, and empty values, leave the rest of the line blank
// but keep the name, so the tag itself survives a write.
const ValueCase kValueCases[] = {
    {"TextAlwaysQuoted", [](SoupPtr& s) { s.SetNamedTag(PString("v"), "12"); }, "\"12\""},
    {"QuoteBecomesApostrophe", [](SoupPtr& s) { s.SetNamedTag(PString("v"), "say \"hi\""); }, "\"say 'hi'\""},
    {"TextLineBreaksKeptInQuotes", [](SoupPtr& s) { s.SetNamedTag(PString("v"), "a\r\nb\tc"); }, "\"a\r\nb\tc\""},
    {"BackslashKept", [](SoupPtr& s) { s.SetNamedTag(PString("v"), "a\\nb"); }, "\"a\\nb\""},
    {"Int", [](SoupPtr& s) { s.SetNamedTag(PString("v"), int32_t(-12)); }, "-12"},
    {"IntListBare", [](SoupPtr& s) { AddRaw(s, "v", kTagInts, Int32Bytes({1, 2, 3})); }, "1,2,3"},
    {"FloatWholeHasNoPoint", [](SoupPtr& s) { s.SetNamedTag(PString("v"), 2.0f); }, "2"},
    {"FloatSixDigits", [](SoupPtr& s) { s.SetNamedTag(PString("v"), 0.1f); }, "0.1"},
    {"FloatListBare", [](SoupPtr& s) { s.SetNamedTag(PString("v"), std::vector<float>{1.0f, 2.5f}); }, "1,2.5"},
    {"KUIDBare", [](SoupPtr& s) { s.SetNamedTag(PString("v"), KUID(5, 10, 0)); }, "<kuid:5:10>"},
    {"LongKUIDBare", [](SoupPtr& s) { s.SetNamedTag(PString("v"), KUID(5, 10, 3)); }, "<kuid2:5:10:3>"},
    {"NullKUID", [](SoupPtr& s) { s.SetNamedTag(PString("v"), NullKUID); }, "<NULL>"},
    {"EmptyTextNothing", [](SoupPtr& s) { s.SetNamedTag(PString("v"), ""); }, ""},
    {"UntypedNothing", [](SoupPtr& s) { s.SetNamedUntypedTag(PString("v")); }, ""},
    {"RawNothing", [](SoupPtr& s) { AddRaw(s, "v", kTagRaw, Hex("01 02")); }, ""},
    {"TypeFiveNothing", [](SoupPtr& s) { AddRaw(s, "v", kTagText5, TextBytes(std::string("ab\0", 3))); }, ""},
    {"EmptyIntListNothing", [](SoupPtr& s) { AddRaw(s, "v", kTagInts, Bytes()); }, ""},
    // A text from a file without its NUL ends at its size.
    {"TextWithoutNul", [](SoupPtr& s) { AddRaw(s, "v", kTagText, TextBytes("xy")); }, "\"xy\""},
};

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Values, TextSoupWriteValue, testing::ValuesIn(kValueCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Padding is counted from the name given and the indentation. A 39-byte name gets one blank to
// reach 40, and a 45-byte name is past the column but still gets one, or name and value would run
// together. At depth 1, "abc" needs 2 + 3 + 35. The 1100-byte name is cut to 1024 before writing.
TEST(TextSoupWrite, PaddingCountsTheGivenNameAndDepth) {
    const std::string name39(39, 'n'), name45(45, 'n'), name1100(1100, 'N');
    SoupPtr soup, c;
    soup.SetNamedTag(PString(name39), int32_t(1));
    soup.SetNamedTag(PString(name45), int32_t(2));
    soup.SetNamedTag(PString(name1100), int32_t(3));
    soup.SetNamedTag(PString("\xC3\xA9t\xC3\xA9 X"), int32_t(4));  // 7 bytes, written __t___x
    c.SetNamedTag(PString("AbC"), int32_t(5));
    soup.SetNamedSoup(PString("c"), c);
    const Bytes expected = Concat({kBomLine, TextBytes(name39), Spaces(1), Hex("31 0D 0A"),  //
                                   TextBytes(name45), Spaces(1), Hex("32 0D 0A"),            //
                                   TextBytes(std::string(1024, 'n')), Spaces(1), Hex("33 0D 0A"),
                                   TextBytes("__t___x"), Spaces(33), Hex("34 0D 0A"),  //
                                   kCrLf, Hex("63 0D 0A 7B 0D 0A"),                    //
                                   Spaces(2), TextBytes("abc"), Spaces(35), Hex("35 0D 0A"), Hex("7D 0D 0A")});
    EXPECT_EQ(Written(soup), expected);
}

// Letters A to Z are lowered, while blanks, control bytes and bytes from 0x80 up each become one
// '_'. The replacement is byte for byte, so a two-byte UTF-8 letter gives two underscores. 0x7F
// stays, and the result is cut at 1024 bytes.
TEST(TextSoupWrite, SanitiseTagName) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Name", "name"},
        {"a b", "a_b"},
        {std::string("\x01x\x7F\x20\x21", 5), "_x\x7F_!"},
        {"\xE9t\xC3\xA9", "_t__"},
        {"mesh-table{\"}", "mesh-table{\"}"},  // other bytes stay
        {std::string(2000, 'Z'), std::string(1024, 'z')},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(SanitiseTagName(PString(c.in)).View(), c.out) << c.in;
}

// A blank, tab, CR or LF calls for quotes. A double quote inside the text does not: it turns into
// an apostrophe with or without quotes around it. An empty text writes nothing even when quotes
// are forced.
TEST(TextSoupWrite, WriteTextValueQuotesOnlyWhenNeededOrForced) {
    struct Case {
        const char* text;
        bool force;
        const char* out;
    } cases[] = {
        {"ab", false, "ab"},      {"ab", true, "\"ab\""},     {"a b", false, "\"a b\""}, {"a\tb", false, "\"a\tb\""},
        {"a\nb", false, "\"a\nb\""}, {"a\rb", false, "\"a\rb\""}, {"x\"y", false, "x'y"},    {"", true, ""},
    };
    for (const Case& c : cases) {
        Memory m;
        WriteTextValue(c.text, m.stream, c.force);
        EXPECT_EQ(m.Written(), TextBytes(c.out)) << c.text;
    }
}

// The two entry points differ in how they end. The tag form writes the lowered name and both
// braces but no line end after the closing one, which is left to the caller. The body form writes
// neither mark nor braces, and its lines end in CR LF. Deeper indentation shrinks the padding, 4 +
// 1 + 35 here, so values stay in one column.
TEST(TextSoupWrite, TagAndBodyAtAGivenDepth) {
    SoupPtr soup, c;
    c.SetNamedTag(PString("x"), int32_t(1));
    soup.SetNamedSoup(PString("c"), c);
    Memory tag;
    WriteTextSoupTag(soup.GetNamedSoup(PString("c")).GetRoot(), PString("C"), tag.stream, 1);
    EXPECT_EQ(tag.Written(), Concat({Spaces(2), Hex("63 0D 0A"), Spaces(2), Hex("7B 0D 0A"), Spaces(4), Hex("78"),
                                     Spaces(35), Hex("31 0D 0A"), Spaces(2), Hex("7D")}));
    Memory body;
    WriteTextSoupBody(c.GetRoot(), body.stream, 2);
    EXPECT_EQ(body.Written(), Concat({Spaces(4), Hex("78"), Spaces(35), Hex("31 0D 0A")}));
}

// ---- Reader: value kinds ----

struct KindCase {
    const char* value;  // what follows "v " on the line
    const char* tag;    // Describe of the tag read
};

// Shows the spelling itself when a case fails.
std::ostream& operator<<(std::ostream& os, const KindCase& c) { return os << '"' << c.value << '"'; }

class TextSoupReadKind : public testing::TestWithParam<KindCase> {};

// Reads the value twice, once on a short line of its own and once in the writer's layout between
// long lines. The outcome must depend on the spelling alone, not on how many bytes surround it.
TEST_P(TextSoupReadKind, DecidesTheTypeFromTheSpelling) {
    const SoupPtr soup = Read(std::string("v ") + GetParam().value + "\r\n");
    EXPECT_EQ(Describe(soup, "v"), GetParam().tag);
    // The same line as the writer lays it out, amid other lines.
    const std::string filler = "filler" + std::string(34, ' ') + std::string(60, 'x') + "\r\n";
    // The filler name occurs twice, so the second line replaces the first tag. That does no harm,
    // since only "v" is looked at.
    const SoupPtr laidOut = Read(filler + "  v" + std::string(37, ' ') + GetParam().value + "\r\n" + filler);
    EXPECT_EQ(Describe(laidOut, "v"), GetParam().tag);
}

// Digits with a leading minus make an int, and a point makes a float. A comma, a blank or a later
// minus makes a float list, and another character makes the line a text. A list with one value is
// stored like a single float, hence "5-" gives "float 5". In "- 5" the first token has no number
// and nothing before it to repeat, so it becomes 0.
const KindCase kKindCases[] = {
    {"12", "int 12"},
    {"-3", "int -3"},
    {"007", "int 7"},
    {"12   ", "int 12"},
    {"1.5", "float 1.5"},
    {".5", "float 0.5"},
    {"-.5", "float -0.5"},
    {"1.2.3", "float 1.20000005"},
    {"1,2,3", "floats 1 2 3"},
    {"1 2 3", "floats 1 2 3"},
    {"1.5, -2", "floats 1.5 -2"},
    {"\t1\t", "int 1"},
    {"123456789", "int 123456789"},
    {"-123456789", "int -123456789"},
    {"1234567890", "int 1234567890"},
    {"-2147483648", "int -2147483648"},
    {"- 5", "floats 0 5"},
    {"5-", "float 5"},
    {"12\t\t}", "text \"12\t\t\""},
    {"1\t2", "float 1"},    // a tab is no separator: the token 1<tab>2 reads as 1
    {"1e5", "text \"1e5\""},
    {"0x10", "text \"0x10\""},
    {"+1", "text \"+1\""},
    {"12 x", "text \"12 x\""},
    {"\"12\"", "text \"12\""},
    {"\"a b\"", "text \"a b\""},
    {"a\tb  ", "text \"a\tb  \""},  // trailing blanks of a bare value stay
    {"<kuid:5:10>", "kuid 5:10:0"},
    {"<KUID:5:10>", "kuid 5:10:0"},
    {"\"<kuid:5:10>\"", "kuid 5:10:0"},
    {"<kuid2:1:2:3>", "kuid 1:2:3"},
    {"<NULL>", "kuid -1:-1:127"},
    {"<null>", "kuid -1:-1:127"},
    {"<kuid:1:2> <kuid:3:4>", "text \"<kuid:1:2> <kuid:3:4>\""},
    {"<kuid:1:2><kuid2:3:4:5>", "text \"<kuid:1:2><kuid2:3:4:5>\""},
    {"<KUID:1:2> <KUID:3:4>", "kuid 1:2:0"},  // only lower-case occurrences are counted
    {"<kuidx:1:2>", "text \"<kuidx:1:2>\""},
    {"x <kuid:1:2>", "text \"x <kuid:1:2>\""},
    {"\"\"", "text \"\""},
    {"x\\ny", "text \"x\r\ny\""},
    {"x\\", "text \"x\\\""},
    {"x\\\\ny", "text \"x\\\r\ny\""},
    {"\"a\\nb\"", "text \"a\\nb\""},  // no escapes inside quotes
    // Numbers sscanf cannot read: the value is 0.
    {"-", "int 0"},
    {".", "float 0"},
    {"--5", "float 0"},  // a list of one token
    // A token that cannot be read repeats the one before it.
    {"-,5,-", "floats 0 5 5"},
    // A list's token is read alone, whatever follows its number.
    {"1.5.5,2", "floats 1.5 2"},
    {"1..5 2", "floats 1 2"},
    {"5-3,1", "floats 5 1"},
    {"1\t2,3", "floats 1 3"},
    {"2.,-.5", "floats 2 -0.5"},
    {"16777217.5,.25", "floats 16777218 0.25"},
    // Out of range: clamped.
    {"99999999999", "int 2147483647"},
    {"-99999999999", "int -2147483648"},
    {"1,999999999999999999999999999999999999999999,-999999999999999999999999999999999999999999",
     "floats 1 3.40282347e+38 -3.40282347e+38"},
    {"0.00000000000000000000000000000000000000000000000001", "float 0"},
    // An int or float is read from a 32-byte buffer: its first 31 bytes.
    {"0000000000000000000000000000000000000012", "int 0"},
    {"1234567890123456789012345678901234567890", "int 2147483647"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, TextSoupReadKind, testing::ValuesIn(kKindCases));

// The reader reads the spellings the writer makes itself; every spelling
// must come out as the KUID parser's lenient reading of it.
TEST(TextSoupRead, KUIDValuesReadAsTheParserReadsThem) {
    // Mixes well-formed spellings with ones that lack a part, have a part too many, carry signs or
    // blanks, or exceed a field. 33554432 is 2^25, one more than 25 bits can hold.
    const char* const spellings[] = {
        "<kuid:5:10>",           "<kuid:0:0>",           "<kuid:0123:0004>",      "<kuid2:5:10:3>",
        "<kuid2:5:10:0>",        "<kuid2:33554431:1:127>", "<kuid2:33554432:1:2>", "<kuid2:1:2:128>",
        "<kuid:999999999:1>",    "<kuid:1234567890:1>",  "<kuid:1:99999999999>",  "<kuid:-5:10>",
        "<kuid2:-5:10:1>",       "<kuid:5:-10>",         "<kuid:5:10>x",          "<kuid:5:10",
        "<kuid:5>",              "<kuid::5>",            "<kuid:5:10:7>",         "<kuid2:5:10>",
        "<KUID:5:10>",           "<Kuid2:5:10:3>",       "<kuid: 5:10>",          "<kuid:5 :10>",
    };
    for (const char* spelling : spellings) {
        // Adds the spelling to the failure messages of the checks below, which would otherwise not
        // tell which loop pass failed.
        SCOPED_TRACE(spelling);
        const SoupPtr soup = Read(std::string("v ") + spelling + "\r\n");
        // Even a malformed value such as "<kuid:5>" must be stored as a KUID, because its
        // beginning decides the type. The later comparison makes no sense for another type, so the
        // test stops here.
        ASSERT_EQ(soup.GetNamedTagType(PString("v")), kTagKUID);
        // As stored: the user id keeps 25 bits.
        const KUID parsed = KUID::Parse(spelling, false);
        // Packing and unpacking puts the parsed KUID through the same narrowing as storage.
        // Comparing with the parser's direct result would fail for user ids that do not fit.
        const KUID expected = KUID::UnpackWords(parsed.PackedWord(), parsed.contentId);
        // No spelling in the list writes 1:1:1, so a fallback to the default would show up as a
        // mismatch.
        const KUID read = soup.GetNamedTagAsKUID(PString("v"), KUID(1, 1, 1));
        EXPECT_EQ(read, expected) << read.userId << ":" << read.contentId << ":" << read.version;
    }
}

// ---- Reader: lines, names and structure ----

// However long the blanks before a name, the name and the blanks after it,
// and wherever the value's first byte or the number's point falls, the
// line reads the same.
TEST(TextSoupRead, TagLinesReadAlikeWhereverTheirPartsEnd) {
    // A further tag with long padding follows the tested line. It reads correctly only if the
    // reader resumed exactly at the line end.
    const std::string after = "\r\nafter" + std::string(60, ' ') + "1\r\n";
    const struct {
        std::string value;
        std::string tag;
    } values[] = {{"-12", "int -12"},
                  {"123456789", "int 123456789"},
                  {"12 x", "text \"12 x\""},
                  {"2.5", "float 2.5"},
                  {"1234567890123.5", "float 1.23456795e+12"},
                  {"12345678901234567", "int 2147483647"},
                  {"123456789012345.5", "float 1.23456788e+14"},
                  {"1234567890123456.5", "float 1.23456795e+15"},
                  {"1 .5", "floats 1 0.5"},
                  {"\"x y\"", "text \"x y\""},
                  {"<kuid:1:2>", "kuid 1:2:0"},
                  {"1,2", "floats 1 2"}};
    // The three lengths move each part of the line separately, with sizes just below, at and just
    // above 16 and 48 among them. Every combination is run against every value.
    for (const size_t indent : {0, 1, 10, 30, 47, 48, 60}) {
        for (const size_t nameLength : {1, 15, 16, 17, 40, 46, 47, 48, 49, 70}) {
            for (const size_t padding : {1, 2, 20, 30, 46, 47, 48, 49}) {
                for (const auto& [value, tag] : values) {
                    const std::string name(nameLength, 'N');
                    // Odd indents use tabs and even ones use blanks, so both kinds of leading
                    // white space are covered.
                    const std::string text =
                        std::string(indent, indent % 2 ? '\t' : ' ') + name + std::string(padding, ' ') + value + after;
                    const SoupPtr soup = Read("a 1\r\n" + text);
                    const std::string lowered(nameLength, 'n');
                    ASSERT_EQ(Describe(soup, lowered.c_str()), tag)
                        << "indent " << indent << ", name " << nameLength << ", padding " << padding;
                    // Compares the whole list of names, so a stray tag made from a piece of the
                    // name or value is caught too.
                    ASSERT_EQ(Names(soup), (std::vector<std::string>{"a", lowered, "after"}));
                }
            }
        }
    }
}

// A brace or a NUL after blanks is found however far along it lies.
TEST(TextSoupRead, BraceOrNulAfterBlanksIsFoundWhereverItLies) {
    const std::string after = "\r\nafter" + std::string(60, ' ') + "1\r\n";
    for (const size_t blanks : {0, 1, 15, 16, 46, 47, 48, 49, 80}) {
        // If the closing brace were missed, "after" would end up inside c instead of next to it.
        const SoupPtr closed = Read("c\r\n{\r\n  x 1\r\n" + std::string(blanks, ' ') + "}" + after);
        EXPECT_EQ(Names(closed), (std::vector<std::string>{"c", "after"})) << blanks;
        EXPECT_EQ(Describe(closed.GetNamedSoup(PString("c")), "x"), "int 1");

        // The NUL is built as a one-character string, because a literal containing it would be cut
        // there when converted. "b 2" lies behind it and must not appear.
        const SoupPtr ended = Read("a 1\r\n" + std::string(blanks, ' ') + std::string(1, '\0') + "b 2" + after);
        EXPECT_EQ(Names(ended), (std::vector<std::string>{"a"})) << blanks;

        // A NUL right after a name, or after its blanks, ends the name without value.
        const SoupPtr untyped = Read("name" + std::string(blanks, ' ') + std::string(1, '\0') + "b 2" + after);
        EXPECT_EQ(Names(untyped), (std::vector<std::string>{"name"})) << blanks;
        EXPECT_EQ(Describe(untyped, "name"), "untyped");
    }
}

// An untyped tag is made when the next line holds another name and when the input ends after the
// name.
TEST(TextSoupRead, NameWithoutValueIsUntyped) {
    const SoupPtr soup = Read("a\r\nb 1\r\nc");
    EXPECT_EQ(Names(soup), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(Describe(soup, "a"), "untyped");
    EXPECT_EQ(Describe(soup, "b"), "int 1");
    EXPECT_EQ(Describe(soup, "c"), "untyped");
    // HasNamedTag says no for an untyped tag although it is listed and counted. Use Names or
    // Describe to test whether such a tag is present.
    EXPECT_FALSE(soup.HasNamedTag(PString("a")));
}

// For "c" the reader must look past an empty line and an indent before deciding that the name has
// no value, because the brace may still follow.
TEST(TextSoupRead, BraceOnTheNextLineOrTheSameLineOpensAContainer) {
    const SoupPtr soup = Read("c\r\n\r\n   {\r\n  x 1\r\n}\r\nd {\r\n  y 2 \r\n  }\r\n");
    EXPECT_EQ(Names(soup), (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(Describe(soup.GetNamedSoup(PString("c")), "x"), "int 1");
    EXPECT_EQ(Describe(soup.GetNamedSoup(PString("d")), "y"), "int 2");
}

TEST(TextSoupRead, NameRunsIntoABraceWithoutABlank) {
    const SoupPtr soup = Read("name{\r\n  x 1\r\n}\r\ny 2\r\n");
    // name{ has no value (the next line is no brace); the '}' then ends the top level.
    EXPECT_EQ(Names(soup), (std::vector<std::string>{"name{", "x"}));
    EXPECT_EQ(Describe(soup, "name{"), "untyped");
}

// The brace ends the value and also closes c. Were it taken into the text, "d" would be read as
// part of the container.
TEST(TextSoupRead, BareValueStopsBeforeABraceThatClosesTheContainer) {
    const SoupPtr soup = Read("c\r\n{\r\n  a b}\r\nd 1\r\n");
    EXPECT_EQ(Names(soup), (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(Describe(soup.GetNamedSoup(PString("c")), "a"), "text \"b\"");
    EXPECT_EQ(Describe(soup, "d"), "int 1");
    // A number followed by '}' is not alone on its line: it is read as a text.
    const SoupPtr number = Read("c\r\n{\r\n  a 12}\r\n");
    EXPECT_EQ(Describe(number.GetNamedSoup(PString("c")), "a"), "text \"12\"");
}

// Sends one input with ints, texts, untyped names, a container and a list through each line end.
// The last line has none, so the end of input must finish a number as well.
TEST(TextSoupRead, EveryLineEndIsAccepted) {
    for (const char* end : {"\r", "\n", "\r\n", "\n\r"}) {
        const std::string e = end;
        const SoupPtr soup = Read("a 1" + e + "b x" + e + "u" + e + "c" + e + "{" + e + "d 2,3" + e + "}" + e + "f 1.5");
        EXPECT_EQ(Names(soup), (std::vector<std::string>{"a", "b", "u", "c", "f"})) << int(end[0]);
        EXPECT_EQ(Describe(soup, "b"), "text \"x\"");
        EXPECT_EQ(Describe(soup, "u"), "untyped");
        EXPECT_EQ(Describe(soup.GetNamedSoup(PString("c")), "d"), "floats 2 3");
        EXPECT_EQ(Describe(soup, "f"), "float 1.5");
    }
}

TEST(TextSoupRead, QuotedValueRunsAcrossLinesWithEachBreakAsCrLf) {
    // CR LF and LF CR each count as one break, as do a lone CR and a lone LF. The two CRs at the
    // end are equal and do not pair up, so they give two breaks.
    const SoupPtr soup = Read("a \"x\ny\r\nz\rw\n\rv\r\r\"  tail\r\nb 1");
    EXPECT_EQ(Describe(soup, "a"), "text \"x\r\ny\r\nz\r\nw\r\nv\r\n\r\n\"");
    // What follows the closing quote on its line is read as a tag name.
    EXPECT_EQ(Names(soup), (std::vector<std::string>{"a", "tail", "b"}));
    EXPECT_EQ(Describe(soup, "tail"), "untyped");
}

// The end of input closes whatever is open. An open quote takes the following lines into its
// value, and open containers are kept with the tags read so far.
TEST(TextSoupRead, UnterminatedQuoteTakesTheRestAndMissingBraceEndsAtTheEnd) {
    EXPECT_EQ(Describe(Read("a \"x\r\nb 1"), "a"), "text \"x\r\nb 1\"");
    const SoupPtr soup = Read("c\r\n{\r\n  a 1\r\n  d\r\n  {\r\n    e 2");
    const SoupPtr c = soup.GetNamedSoup(PString("c"));
    EXPECT_EQ(Describe(c, "a"), "int 1");
    EXPECT_EQ(Describe(c.GetNamedSoup(PString("d")), "e"), "int 2");
}

// Without the mark, high bytes are converted one by one: 0xE9 becomes C3 A9, and 0x80 becomes E2
// 82 AC, the euro sign as in Windows code page 1252. With the mark the bytes are stored as they
// are, even a lone 0xE9 that is not valid UTF-8.
TEST(TextSoupRead, AnsiTextBecomesUtf8UnlessTheFileHasTheMark) {
    EXPECT_EQ(Describe(Read("a \"caf\xE9\"\r\nb \x80 x\r\n"), "a"), "text \"caf\xC3\xA9\"");
    EXPECT_EQ(Describe(Read("b \x80 x\r\n"), "b"), "text \"\xE2\x82\xAC x\"");
    EXPECT_EQ(Describe(Read("\xEF\xBB\xBF\r\na \"caf\xE9\"\r\n"), "a"), "text \"caf\xE9\"");
    // The caller may say the text is UTF-8 already.
    EXPECT_EQ(Describe(Read("a caf\xE9", true), "a"), "text \"caf\xE9\"");
    // The mark is looked for at the start of a container's body as well.
    const SoupPtr nested = Read("c\r\n{\xEF\xBB\xBF\r\na caf\xE9\r\n}\r\nb caf\xE9");
    EXPECT_EQ(Describe(nested.GetNamedSoup(PString("c")), "a"), "text \"caf\xE9\"");
}

// Lowering covers A to Z alone, so 0xC9 stays as it is, and blanks aside the reader does not
// replace bytes as the writer does. Its limit is 511 bytes, lower than the writer's 1024, so a
// longer written name comes back cut.
TEST(TextSoupRead, NamesAreLowerCasedAndCutAt511Bytes) {
    const std::string longName(600, 'Q');
    const SoupPtr soup = Read("NaMe 1\r\nA_B-c.D 2\r\n\xC9t\xC9 3\r\n" + longName + " 4\r\n");
    EXPECT_EQ(Names(soup), (std::vector<std::string>{"name", "a_b-c.d", "\xC9t\xC9", std::string(511, 'q')}));
    EXPECT_EQ(Describe(soup, std::string(511, 'q').c_str()), "int 4");
}

// Names sharing their first sixteen bytes, or all but one byte late in a
// long name, are different names; the same name again replaces its tag.
TEST(TextSoupRead, NamesThatDifferOnlyLateAreDifferentNames) {
    const std::string p16 = "abcdefghijklmnop";
    const std::string long1 = p16 + "0123456789abcdefghij-x";
    const std::string long2 = p16 + "0123456789abcdefghij-y";
    const SoupPtr soup = Read(p16 + " 1\r\n" + p16 + "q 2\r\n" + p16 + "Q 3\r\n" + long1 + " 4\r\n" + long2 +
                              " 5\r\n" + p16 + " 6\r\n" + long1 + " 7\r\n");
    // Traced: "q 2" is replaced by "Q 3" because names are lowered first, then the short name and
    // long1 are repeated and move to the end. Four tags remain from seven lines.
    EXPECT_EQ(Names(soup), (std::vector<std::string>{p16 + "q", long2, p16, long1}));
    EXPECT_EQ(Describe(soup, (p16 + "q").c_str()), "int 3");
    EXPECT_EQ(Describe(soup, p16.c_str()), "int 6");
    EXPECT_EQ(Describe(soup, long1.c_str()), "int 7");
    EXPECT_EQ(Describe(soup, long2.c_str()), "int 5");
}

// A high byte anywhere in a long text makes it ANSI text to convert.
TEST(TextSoupRead, AHighByteAnywhereInALongTextIsConverted) {
    // Tries the first and last byte and both sides of 16 and 32. The converted text is one byte
    // longer than the input, so the bytes after the converted one have to shift.
    for (const size_t at : {size_t(0), size_t(15), size_t(16), size_t(31), size_t(32), size_t(39)}) {
        std::string text(40, 'x');
        text[at] = '\xE9';
        std::string expected = text.substr(0, at) + "\xC3\xA9" + text.substr(at + 1);
        EXPECT_EQ(Describe(Read("a \"" + text + "\"\r\n"), "a"), "text \"" + expected + "\"") << at;
        EXPECT_EQ(Describe(Read("a " + text + "\r\n"), "a"), "text \"" + expected + "\"") << at;
    }
    // Control case: the same text with no high byte comes back unchanged.
    EXPECT_EQ(Describe(Read("a \"" + std::string(40, 'x') + "\"\r\n"), "a"), "text \"" + std::string(40, 'x') + "\"");
}

// The change of name happens in the writer. The blank becomes one underscore and the two-byte
// letter two, so the original spelling cannot be recovered from the text.
TEST(TextSoupRead, UpperCaseAndOddNamesWrittenSanitisedReadBackLowerCase) {
    SoupPtr soup;
    soup.SetNamedTag(PString("Mesh Table"), int32_t(1));
    soup.SetNamedTag(PString("caf\xC3\xA9"), int32_t(2));
    const SoupPtr back = ReadBytes(Written(soup));
    EXPECT_EQ(Names(back), (std::vector<std::string>{"mesh_table", "caf__"}));
}

TEST(TextSoupRead, TopLevelBraceEndsTheReadThere) {
    Memory m(TextBytes("a 1\r\n }\r\nb 2\r\n"));
    SoupPtr soup;
    // The read reports false yet sets no error, since it stopped at the brace and did not run into
    // the end of the stream.
    EXPECT_FALSE(ReadTextSoup(soup, m.stream, false));
    EXPECT_EQ(Names(soup), (std::vector<std::string>{"a"}));
    // "a 1" and its line end take bytes 0 to 4 and the blank is byte 5. The brace is left unread
    // for the caller.
    EXPECT_EQ(m.stream.Tell(), 6);  // on the '}'
    EXPECT_EQ(m.stream.GetError(), 0);
}

// The four bytes "HEAD" before the start position must be ignored, not read as part of the first
// name. The end position counts from the start of the stream: 4 + 5 + 3 = 12.
TEST(TextSoupRead, ReadsFromTheStreamPositionAndLeavesItAtTheEnd) {
    Memory m(TextBytes("HEADa 1\r\nb 2"));
    m.stream.MoveTo(4);
    SoupPtr soup;
    ReadTextSoup(soup, m.stream, false);
    EXPECT_EQ(Names(soup), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(m.stream.Tell(), 12);
    // The read went to the end of input.
    EXPECT_EQ(m.stream.GetError(), kStreamErrorShortRead);
}

// The handle is filled beforehand so that leftovers would show. Blank input must leave no root at
// all, which is not the same as a soup with zero tags.
TEST(TextSoupRead, ClearsTheHandleAndGivesAnEmptyOneForNoTags) {
    SoupPtr soup;
    soup.SetNamedTag(PString("old"), int32_t(1));
    Memory empty(TextBytes(" \r\n "));
    ReadTextSoup(soup, empty.stream, false);
    EXPECT_EQ(soup.GetRoot(), nullptr);

    // A stream that is not open gives an empty handle.
    soup.SetNamedTag(PString("old"), int32_t(1));
    TFile closed;
    EXPECT_FALSE(ReadTextSoup(soup, closed, false));
    EXPECT_EQ(soup.GetRoot(), nullptr);

    // An empty list still made the soup, as the setter does.
    const SoupPtr removed = Read("a ,\r\n");
    ASSERT_NE(removed.GetRoot(), nullptr);
    EXPECT_EQ(removed.CountTags(), 0);
}

TEST(TextSoupRead, NulByteEndsTheInput) {
    // The length is given because the string constructor would otherwise stop at the NUL. The
    // bytes behind it, "c 2" and "d 3", must not be read.
    const SoupPtr soup = Read(std::string("a 1\r\nb\0c 2\r\nd 3", 15));
    EXPECT_EQ(Names(soup), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Describe(soup, "b"), "untyped");
    // A NUL inside quotes acts like the end of input: the text ends there and the rest is dropped.
    EXPECT_EQ(Describe(Read(std::string("a \"x\0y\"", 7)), "a"), "text \"x\"");
}

TEST(TextSoupRead, WrittenExampleReadsBack) {
    SoupPtr soup, c;
    soup.SetNamedTag(PString("a"), int32_t(1));
    c.SetNamedTag(PString("x"), "y");
    soup.SetNamedSoup(PString("c"), c);
    soup.SetNamedTag(PString("q"), "it's \"quoted\"");

    // Built separately rather than compared with the source, because the double quotes come back
    // as apostrophes.
    SoupPtr expected, expectedC;
    expected.SetNamedTag(PString("a"), int32_t(1));
    expectedC.SetNamedTag(PString("x"), "y");
    expected.SetNamedSoup(PString("c"), expectedC);
    expected.SetNamedTag(PString("q"), "it's 'quoted'");
    EXPECT_EQ(Dump(ReadBytes(Written(soup))), Dump(expected));
}

// Reads a large container, then keeps a handle to it and a reference to one outer value while the
// rest is released. Neither may depend on the soup they were read into.
TEST(TextSoupRead, ValuesOutliveTheRestOfTheSoup) {
    std::string text = "c\r\n{\r\n";
    for (int i = 0; i < 2000; ++i) text += "  v" + std::to_string(i) + " \"value " + std::to_string(i % 7) + "\"\r\n";
    text += "  k <kuid:5:10>\r\n}\r\nd 1\r\n";
    SoupPtr soup = Read(text);
    SoupPtr c = soup.GetNamedSoup(PString("c"));
    MPPtr<ACSRawDataCore> one = soup.GetNamedTagData(PString("d"));
    // Drops the outer soup first. From here c and the value of "d" live on through their own
    // references.
    soup.Clear();
    // Equal values may share their bytes; each still reads as its own.
    EXPECT_EQ(Describe(c, "v1999"), "text \"value 4\"");
    EXPECT_EQ(Describe(c, "v5"), "text \"value 5\"");
    EXPECT_EQ(Describe(c, "k"), "kuid 5:10:0");
    c.Clear();
    // With both handles cleared, this reference has to keep the four bytes of "d" readable by
    // itself.
    ASSERT_TRUE(one);
    int32_t v;
    std::memcpy(&v, one->Data(), 4);
    EXPECT_EQ(v, 1);
}

// ---- Repeated names: the setters' outcome ----

TEST(TextSoupRead, RepeatedNameReplacesTheTagAndMovesToTheEnd) {
    // The second "a" takes the place after "b", not its old place, so order shows the last write.
    const SoupPtr soup = Read("a 1\r\nb 2\r\na 3\r\n");
    EXPECT_EQ(Names(soup), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(Describe(soup, "a"), "int 3");
    EXPECT_EQ(soup.CountTags(), 2);

    // An empty list removes the earlier tag of that name and adds nothing.
    const SoupPtr removed = Read("a 1\r\nb 2\r\na ,\r\n");
    EXPECT_EQ(Names(removed), (std::vector<std::string>{"b"}));

    // Names are per level: an inner tag never replaces an outer one.
    const SoupPtr nested = Read("a 1\r\nc\r\n{\r\n  a 2\r\n  b 3\r\n  a 4\r\n}\r\nb 5\r\na 6\r\nc\r\n{\r\n  z 7\r\n}");
    EXPECT_EQ(Names(nested), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(Describe(nested, "a"), "int 6");
    EXPECT_EQ(Names(nested.GetNamedSoup(PString("c"))), (std::vector<std::string>{"z"}));
}

// Random levels of tags with repeated names, against the same steps done
// with the handle's setters.
void RandomLevel(std::mt19937& rng, int depth, std::string& text, SoupPtr& oracle) {
    // Makes an empty level count as a container. Without it a "{ }" pair in the text would be
    // matched against an empty handle.
    oracle.EnsureSoup();
    // Up to 400 steps draw from 31 names, so most names at the top level repeat many times.
    const int count = std::uniform_int_distribution<int>(0, depth == 0 ? 400 : 40)(rng);
    for (int i = 0; i < count; ++i) {
        const std::string name = "n" + std::to_string(std::uniform_int_distribution<int>(0, 30)(rng));
        const int what = std::uniform_int_distribution<int>(0, 9)(rng);
        // At depth 3 this draw falls through to the int branch, which bounds the nesting.
        if (what == 0 && depth < 3) {
            text += name + "\r\n{\r\n";
            SoupPtr sub;
            // The inner level appends its text between the two braces while it fills the sub-soup,
            // so text and setters stay in step.
            RandomLevel(rng, depth + 1, text, sub);
            text += "}\r\n";
            oracle.SetNamedSoup(PString(name), sub);
        } else if (what == 1) {
            text += name + " ,\r\n";
            // The empty float list is the setter's counterpart of the lone comma: it removes the
            // tag if there is one.
            oracle.SetNamedTag(PString(name), std::vector<float>());
        } else if (what == 2) {
            text += name + "\r\n";
            oracle.SetNamedUntypedTag(PString(name));
        } else {
            const int32_t v = std::uniform_int_distribution<int32_t>(-1000, 1000)(rng);
            text += name + " " + std::to_string(v) + "\r\n";
            oracle.SetNamedTag(PString(name), v);
        }
    }
}

TEST(TextSoupRead, RepeatedNamesMatchTheSettersOverRandomLevels) {
    // A fixed seed makes the rounds repeat in the same way, so the round number in a failure is
    // enough to find it again.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 40; ++round) {
        std::string text;
        SoupPtr oracle;
        RandomLevel(rng, 0, text, oracle);
        // RandomLevel has made a root in any case, but reading an empty text gives an empty
        // handle. If there was text and its tags were all removed, the reader keeps a root too, so
        // the oracle must stay as it is.
        if (oracle.CountTags() == 0 && text.empty()) oracle.Clear();
        EXPECT_EQ(Dump(Read(text)), Dump(oracle)) << "round " << round;
    }
}

// ---- Safe reading ----

TEST(TextSoupRead, NeverReadsPastTheStreamsEnd) {
    // A window onto the middle of a larger buffer, cut inside a value.
    const Bytes outer = TextBytes("JUNKa 12\r\nb \"xy\"JUNK");
    // The useful text is 12 bytes long. Cuts 0 to 12 end within it or exactly at its end, and 13
    // and 14 let the first bytes of the trailing junk into the window.
    for (int32_t cut = 0; cut <= 14; ++cut) {
        Memory m(outer);
        m.stream.MoveTo(4);
        TSubFile window(&m.stream, 4, 4 + cut);
        SoupPtr soup;
        ReadTextSoup(soup, window, false);
        const std::string seen(outer.begin() + 4, outer.begin() + 4 + cut);
        // Reading the window must equal reading a separate copy of the same bytes, so a byte taken
        // from behind the cut shows as a difference.
        EXPECT_EQ(Dump(soup), Dump(Read(seen))) << cut;
        // An absolute check beside the comparison, which uses the same reader on both sides. The
        // window ends between the two digits of 12, so the value must be 1.
        if (cut == 3) {
            EXPECT_EQ(Describe(soup, "a"), "int 1");
        }
        if (cut == 11) {
            EXPECT_EQ(Describe(soup, "b"), "text \"xy\"");  // unterminated
        }
    }
}

// The same bytes read where they lie in memory and read from a stream in
// blocks give the same tree, end position and error. The inputs mix tag
// lines with every piece of the format and stray bytes, long enough that
// the blocks end inside names, numbers, texts and line ends.
TEST(TextSoupRead, MemoryAndBlockReadsAgree) {
    // Stray pieces; a NUL or a '}' at the top level ends a read, so those come last.
    const std::string pieces[] = {"a",   "Name", "kuid", " ",    "\t",         "\r\n",          "\n",
                                  "\r",  "{",    "\"",   "\\n",  "\\",         "12",            "-",
                                  ".",   ",",    "5.25", "1234567890",  "<kuid:1:2>", "<KUID2:3:4:5>", "\xE9",
                                  "\xEF\xBB\xBF", std::string(45, ' '), std::string(70, 'x')};
    const std::string values[] = {"-12.375", "0.000123457", "123456.75", "12345678.5", "1,2.5,-3", "\"a b\"",
                                  "\"a\r\nb\"", "x y z", "x\\ny", "<kuid:12345:678>", "42", "123456789"};
    // The tails cover a plain end, a NUL with a tag behind it, a brace at the end with a tag
    // behind it, and a quote left open.
    const std::string ends[] = {"", std::string(1, '\0') + "a 1", "}\r\nb 2", "\"open"};
    std::mt19937 rng(44);
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    for (int round = 0; round < 400; ++round) {
        std::string text = pick(4) == 0 ? "\xEF\xBB\xBF\r\n" : "";
        // Sizes run from nothing to just under 13000 bytes, plus the last piece and the tail.
        const size_t target = pick(13000);
        int depth = 0;
        while (text.size() < target) {
            const std::string indent(pick(12), pick(3) ? ' ' : '\t');
            const std::string name = (pick(2) ? "Name-" : "n") + std::to_string(pick(40));
            // Of sixteen draws one adds stray pieces, one opens a container and one closes one.
            // The other thirteen make ordinary tag lines, which keeps the inputs mostly well
            // formed.
            switch (pick(16)) {
                case 0:
                    for (size_t n = 1 + pick(5); n > 0; --n) text += pieces[pick(std::size(pieces))];
                    break;
                case 1:
                    text += indent + name + (pick(2) ? "\r\n" + indent : " ") + "{";
                    ++depth;
                    break;
                case 2:
                    // A closing brace with nothing open would end the read early and leave the
                    // rest of the input untested. The loop draws again instead.
                    if (depth == 0) continue;
                    text += indent + "}";
                    --depth;
                    break;
                default:
                    text += indent + name + std::string(pick(40), ' ');
                    if (pick(4)) text += values[pick(std::size(values))];
                    if (pick(6) == 0) text += pieces[pick(std::size(pieces))];
                    break;
            }
            text += pick(10) ? "\r\n" : "\n";
        }
        text += ends[pick(std::size(ends))];

        Memory whole(TextBytes(text));
        SoupPtr fromMemory;
        ReadTextSoup(fromMemory, whole.stream, false);

        Memory outer(TextBytes(text));
        // Covers the same bytes from 0 to the end, but through the window type, which makes the
        // reader fetch them from a stream.
        TSubFile blocks(&outer.stream, 0, int32_t(text.size()));
        SoupPtr fromBlocks;
        ReadTextSoup(fromBlocks, blocks, false);

        ASSERT_EQ(Dump(fromMemory), Dump(fromBlocks)) << "round " << round;
        ASSERT_EQ(whole.stream.Tell(), blocks.Tell()) << "round " << round;
        ASSERT_EQ(whole.stream.GetError(), blocks.GetError()) << "round " << round;
    }
}

// The text holds the mark, a KUID, a quoted break, numbers, a list, an escape, nested containers
// and a high byte. Cutting it at each length ends the input inside all of these, and what is
// checked is that the read finishes within the bytes given.
TEST(TextSoupRead, EveryPrefixOfAFileReads) {
    const std::string text =
        "\xEF\xBB\xBF\r\nkuid <kuid:1:2>\r\nname \"a\r\nb\"\r\nf -1.5\r\nl 1,2 3\r\nc\r\n{\r\n  x y\\n}\r\n  d\r\n  {\r\n"
        "    t \"\xE9\"\r\n  }\r\n}\r\nu\r\n";
    for (size_t n = 0; n <= text.size(); ++n) {
        // An exact-size heap copy: a read past it shows under the address sanitiser.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[n + 1]);
        std::memcpy(exact.get(), text.data(), n);
        Ryn::DynamicBuffer buffer(0, 1);  // grown to exactly n: read where it lies, it too is exact
        if (n) buffer.Write(exact.get(), uint32_t(n));
        // Writing moved the position to the end. Without the rewind the reader would see no input.
        buffer.SetPosition(0);
        TBuffer stream(&buffer, false);
        SoupPtr soup;
        ReadTextSoup(soup, stream, false);
        EXPECT_LE(stream.Tell(), int32_t(n));
    }
}

TEST(TextSoupRead, NestingIsCappedAt256Levels) {
    // Opens the levels one inside the other, with "x" holding the index of its level from 0, and
    // then closes them all. The value of "x" therefore tells which level a handle points at.
    auto nested = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i) text += "c\r\n{\r\nx " + std::to_string(i) + "\r\n";
        for (int i = 0; i < levels; ++i) text += "}\r\n";
        return text;
    };
    // Follows "c" downwards until there is no further container, and returns the number of steps
    // together with the innermost soup.
    auto depthOf = [](SoupPtr soup) {
        int depth = 0;
        while (soup.GetNamedSoup(PString("c")).GetRoot()) {
            soup = soup.GetNamedSoup(PString("c"));
            ++depth;
        }
        return std::pair<int, SoupPtr>(depth, soup);
    };

    // Exactly at the limit everything is read, including the tag behind the closing braces. With
    // indexes from 0, the innermost of 256 levels has x = 255.
    const auto [full, deepest] = depthOf(Read(nested(kMaxTextSoupDepth) + "after 1\r\n"));
    EXPECT_EQ(full, kMaxTextSoupDepth);
    EXPECT_EQ(Describe(deepest, "x"), "int 255");

    // One more level ends the read where it opens: what was read stays, the rest is not read.
    const SoupPtr capped = Read(nested(kMaxTextSoupDepth + 1) + "after 1\r\n");
    const auto [depth, last] = depthOf(capped);
    EXPECT_EQ(depth, kMaxTextSoupDepth);
    EXPECT_EQ(Describe(last, "x"), "int 255");
    // The tag "after" lies behind all closing braces. Its absence shows that the read stopped and
    // did not skip just the level that was too deep.
    EXPECT_FALSE(capped.HasNamedTag(PString("after")));

    // Far deeper input is no danger either.
    EXPECT_EQ(depthOf(Read(nested(100000))).first, kMaxTextSoupDepth);
}

TEST(TextSoupRead, NumberListIsReadWhole) {
    std::string line;
    // Gives 1000000.5, 1000001.5 and so on, over 3000 bytes in one line. The numbers lie below
    // 2^20, where a float holds a half exactly, so the test can compare for equality.
    for (int i = 0; i < 300; ++i) line += (i ? ", " : "") + std::to_string(1000000 + i) + ".5";
    const SoupPtr soup = Read("v " + line + "\r\n");
    const MPPtr<ACSRawDataCore> data = soup.GetNamedTagData(PString("v"));
    ASSERT_TRUE(data);
    ASSERT_EQ(data->Size(), 300u * 4);
    for (int i = 0; i < 300; ++i) {
        float v;
        std::memcpy(&v, data->Data() + 4 * i, 4);
        EXPECT_EQ(v, float(1000000 + i) + 0.5f) << i;  // no value dropped or split
    }
}

// Each tag read holds one reference to its interned name, however many tags
// share it, and the reader keeps none once it is done.
TEST(TextSoupRead, TagsHoldOneReferenceToTheirNameEach) {
    // This string holds a reference of its own for the whole test, which keeps the node alive and
    // is part of the count taken next.
    const PString probe("probe-name");
    const int32_t before = probe.Node()->refs.load();
    // Counts on both sides of 256 are included, beside a single tag and a much larger number.
    for (const int tags : {1, 255, 256, 257, 1000}) {
        std::string file;
        // Every tag sits in its own container. On one level the repeated name would replace the
        // earlier tag and the count would stay at one.
        for (int i = 0; i < tags; ++i) file += "c" + std::to_string(i) + "\r\n{\r\n  probe-name 1\r\n}\r\n";
        SoupPtr soup = Read(file);
        // A higher count would mean that the reader kept references, a lower one that tags share a
        // reference and the name could be freed too early.
        EXPECT_EQ(probe.Node()->refs.load(), before + tags) << tags;
        soup.Clear();
        EXPECT_EQ(probe.Node()->refs.load(), before) << tags;
    }
}

// Every float spelling reads as the full decimal conversion reads it, on both
// sides of the short-decimal limits (2^24 as digits, ten places) and for
// the writer's own "%g" spellings.
TEST(TextSoupRead, FloatsReadAsTheFullConversionReadsThem) {
    std::vector<std::string> spellings = {"16777216.5", "16777217.5", "1677721.65", "1677721.75", "0.0000000001",
                                          "0.00000000001", "1.0000000000", "5.", "-0.0", "-.5", "00000000000012.5",
                                          "0.1", "3.14159", "1.5.5", "99999999999999999999.5"};
    std::mt19937 rng(11);
    for (int i = 0; i < 2000; ++i) {
        float f;
        // Random bit patterns reach all exponents, very small and very large, which random values
        // from a range would rarely do. Infinities and NaN are skipped.
        uint32_t bits = uint32_t(rng());
        std::memcpy(&f, &bits, 4);
        if (!std::isfinite(f)) continue;
        char text[64];
        std::snprintf(text, sizeof text, "%g", double(f));
        spellings.push_back(text);
        // Adds plain decimals with 0 to 11 places up to about 100300, so the digit count falls on
        // either side of the limits. Those with 0 places have no point and are filtered out below.
        std::snprintf(text, sizeof text, "%.*f", int(rng() % 12), double(rng() % 100000000) / 997.0);
        spellings.push_back(text);
    }
    std::string file;
    // Each spelling gets its index as its name, so no line replaces another and the loop below can
    // find its value.
    for (size_t i = 0; i < spellings.size(); ++i) file += "f" + std::to_string(i) + " " + spellings[i] + "\r\n";
    const SoupPtr soup = Read(file);
    for (size_t i = 0; i < spellings.size(); ++i) {
        const std::string& spelling = spellings[i];
        // Without a point an int; with an exponent a text.
        if (spelling.find('.') == std::string::npos || spelling.find_first_not_of("-.0123456789") != std::string::npos)
            continue;
        float expected = 0;
        // Stops at the first character that does not fit, so "1.5.5" is expected as 1.5, like the
        // reader's handling of a second point.
        std::from_chars(spelling.data(), spelling.data() + spelling.size(), expected, std::chars_format::fixed);
        const MPPtr<ACSRawDataCore> data = soup.GetNamedTagData(PString("f" + std::to_string(i)));
        ASSERT_TRUE(data) << spelling;
        ASSERT_EQ(data->Size(), 4u) << spelling;
        float got;
        std::memcpy(&got, data->Data(), 4);
        // Compares the bits, not the values. An ordinary comparison would accept 0 for "-0.0".
        EXPECT_EQ(std::memcmp(&got, &expected, 4), 0) << spelling << " read as " << got << ", not " << expected;
    }
}

// Many tags and long values, so that tokens fall across the reader's blocks.
SoupPtr LargeSoup() {
    // The values are chosen so that the text form carries them unchanged, because the test
    // compares the dump of what is read with the dump of this soup.
    SoupPtr soup;
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        SoupPtr c;
        c.SetNamedTag(PString("kuid"), KUID(i, i * 3, 0));
        c.SetNamedTag(PString("i"), int32_t(i * 7 - 5000));
        // The quarter keeps a point in the text, as in 2999.25 with six digits. A whole number
        // would come back as an int.
        c.SetNamedTag(PString("f"), float(i) + 0.25f);
        c.SetNamedTag(PString("t"), "text " + std::to_string(rng()) + "\r\nline two");
        c.SetNamedTag(PString("l"), std::vector<float>{1.5f, float(i), -2.0f});
        soup.SetNamedSoup(PString("asset-" + std::to_string(i)), c);
    }
    soup.SetNamedTag(PString("long"), std::string(200000, 'x') + " end");
    std::vector<float> many;
    // Stays below one million, where "%g" still writes plain digits. One exponent form in the list
    // would turn the whole value into a text.
    for (int i = 0; i < 50000; ++i) many.push_back(float(i));
    soup.SetNamedTag(PString("many"), many);
    return soup;
}

TEST(TextSoupRead, LargeTextReadsTheSameFromMemoryAndFromAFile) {
    const SoupPtr soup = LargeSoup();
    const Bytes text = Written(soup);
    // Guards the purpose of the test: if the soup were made smaller, the text might no longer span
    // many blocks.
    ASSERT_GT(text.size(), 500000u);
    const std::string expected = Dump(soup);
    EXPECT_EQ(Dump(ReadBytes(text)), expected);

    // The process id keeps test processes running at the same time from using the same file.
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("korvex-textsoup-" + std::to_string(os::GetProcessId()) + ".txt");
    {
        // The writing file lives in its own scope, which ends before the path is opened for
        // reading.
        TFile out;
        ASSERT_TRUE(out.Open(path.string().c_str(), TFile::kModeWrite));
        WriteTextSoup(soup, out);
    }
    TFile in;
    ASSERT_TRUE(in.Open(path.string().c_str(), TFile::kModeRead));
    SoupPtr back;
    ReadTextSoup(back, in, false);
    // Closed before the file is removed, since Windows refuses to delete a file that is still
    // open.
    in.Close();
    std::filesystem::remove(path);
    EXPECT_EQ(Dump(back), expected);
}

// ---- Round trip ----
//
// The text form cannot carry every value. Writing a tree and reading it back
// keeps the structure, order and names (lower-cased, with '_' for blanks,
// control and high bytes) and changes these types:
//
// | Written                        | Text             | Read back as                          |
// |--------------------------------|------------------|---------------------------------------|
// | int (type 6, one value)        | 12               | the same int                          |
// | int list (two or more)         | 1,2              | float list (values as float)          |
// | empty int list                 | nothing          | untyped                               |
// | float whose %g has a point     | 2.5              | float (six significant digits)        |
// | float whose %g has none        | 2                | int                                   |
// | float in exponent form, inf    | 1e+06            | text "1e+06"                          |
// | float list (two or more)       | 1,2.5            | float list (six digits); with any     |
// |                                |                  | exponent form, the whole text         |
// | text                           | "..."            | text; '"' becomes an apostrophe and   |
// |                                |                  | each line break (CR, LF, CR LF,       |
// |                                |                  | LF CR) becomes CR LF                  |
// | text that begins <kuid: etc.   | "<kuid:5:10>"    | KUID (at most one lower-case <kuid)   |
// | empty text                     | nothing          | untyped                               |
// | KUID, null KUID                | <kuid:5:10>      | the same KUID                         |
// | untyped                        | nothing          | untyped                               |
// | raw bytes (2), type 5          | nothing          | untyped: the value is lost            |
// | container, empty container     | name { ... }     | container                             |

struct RoundTripBuilder {
    // The one source of randomness for the whole tree. Adding, removing or reordering a draw
    // changes everything that follows for the same seed.
    std::mt19937 rng;

    // Both bounds are included.
    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    // Returns the raw name for the source and sets the sanitised one in written for the expected
    // tree. Names are unique per level by their written form: "a b" and "a_b" both become "a_b",
    // and the reader would let the second replace the first. On such a clash a new name is drawn.
    std::string Name(std::vector<std::string>& seen, std::string& written) {
        static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCXYZ0123456789_.-";
        for (;;) {
            std::string name;
            // At most 50 characters of one or two bytes, so neither the reader's nor the writer's
            // length limit cuts a name here.
            const int length = Pick(1, 50);
            for (int i = 0; i < length; ++i) {
                const int odd = Pick(0, 40);
                if (odd == 0) name += ' ';
                else if (odd == 1) name += "\xC3\xA9";
                else name += kAlphabet[Pick(0, int(sizeof kAlphabet) - 2)];
            }
            written = std::string(SanitiseTagName(PString(name)).View());
            if (std::find(seen.begin(), seen.end(), written) != seen.end()) continue;
            seen.push_back(written);
            return name;
        }
    }

    // Joins up to twelve pieces, so that breaks, quotes and KUID beginnings meet in odd ways. A
    // "\r" followed by a "\n" becomes one break, and no pieces give the empty text.
    std::string Text() {
        static const char* kPieces[] = {"a",    "Z",  " ",          "\t",    "\r",         "\n",     "\r\n",
                                        "\n\r", "\"", "'",          "\\",    "\\n",        "{",      "}",
                                        "<",    ">",  "1",          ".",     ",",          "-",      "\xC3\xA9",
                                        "e",    "x",  "<kuid:5:10>", "<KUID2:1:2:3>", "<NULL>", "<kuid:", "mesh"};
        std::string text;
        const int pieces = Pick(0, 12);
        for (int i = 0; i < pieces; ++i) text += kPieces[Pick(0, int(std::size(kPieces)) - 1)];
        return text;
    }

    float Float() {
        // Covers whole numbers, exact fractions, sizes where "%g" changes to exponent form, very
        // small values, infinity and negative zero. The last one is written as "-0" and is
        // expected back as the int 0.
        switch (Pick(0, 5)) {
            case 0: return float(Pick(-1000, 1000));
            case 1: return float(Pick(-100000, 100000)) / 64.0f;
            case 2: return std::uniform_real_distribution<float>(-1e7f, 1e7f)(rng);
            case 3: return std::uniform_real_distribution<float>(-1e-3f, 1e-3f)(rng);
            case 4: return Pick(0, 1) ? INFINITY : -0.0f;
            default: return 0.1f;
        }
    }

    KUID AnyKUID() {
        // Null KUIDs, negative user ids and ordinary ones with or without a version. The user ids
        // stay within one million, so the 25 bits that storage keeps are enough and the same KUID
        // is expected back.
        if (Pick(0, 5) == 0) return NullKUID;
        if (Pick(0, 3) == 0) return KUID(-Pick(1, 1000), Pick(0, 1000000), 127);
        return KUID(Pick(0, 1000000), Pick(0, 1000000), Pick(0, 1) ? 0 : Pick(1, 127));
    }

    // The bytes "%g" gives, and what the reader makes of them.
    static void ExpectFloatText(SoupPtr& expected, const PString& name, const std::vector<float>& values) {
        std::string text;
        std::vector<float> back;
        bool point = false, other = false;
        for (size_t i = 0; i < values.size(); ++i) {
            char piece[64];
            std::snprintf(piece, sizeof piece, "%g", double(values[i]));
            text += (i ? "," : "") + std::string(piece);
            // Converts the written digits rather than the original value, since that is what the
            // reader sees: 12345.678 is written as 12345.7 and expected as that.
            back.push_back(std::strtof(piece, nullptr));
            for (const char* p = piece; *p; ++p) {
                if (*p == '.') point = true;
                else if (!(*p >= '0' && *p <= '9') && *p != '-') other = true;
            }
        }
        // The order of the tests matters. One odd piece makes the whole list a text, so that comes
        // first. Then more than one value means a list even without a point, as in "1,2". A single
        // value is a float if it has a point and otherwise an int.
        if (other) expected.SetNamedTag(name, text);
        else if (values.size() > 1) expected.SetNamedTag(name, back);
        else if (point) expected.SetNamedTag(name, back[0]);
        else expected.SetNamedTag(name, int32_t(std::strtol(text.c_str(), nullptr, 10)));
    }

    // Repeats the changes a text goes through: quotes to apostrophes in writing, breaks to CR LF
    // in reading, and then the decision whether the result is a KUID.
    static void ExpectText(SoupPtr& expected, const PString& name, const std::string& text) {
        std::string read;
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') read += '\'';
            else if (c != '\r' && c != '\n') read += c;
            else {
                // A break takes the next character with it only if that is the other one of the
                // pair. "\r\r\n" is therefore two breaks: the first CR alone, then CR LF.
                const char pair = c == '\r' ? '\n' : '\r';
                if (i + 1 < text.size() && text[i + 1] == pair) ++i;
                read += "\r\n";
            }
        }
        // An empty text writes no value, so the name comes back without a type.
        if (read.empty()) {
            expected.SetNamedUntypedTag(name);
            return;
        }
        // Counts lower-case beginnings of both forms. No position can match both searches, so
        // nothing is counted twice.
        int lowerKuids = 0;
        for (size_t at = read.find("<kuid:"); at != std::string::npos; at = read.find("<kuid:", at + 1)) ++lowerKuids;
        for (size_t at = read.find("<kuid2:"); at != std::string::npos; at = read.find("<kuid2:", at + 1))
            ++lowerKuids;
        // Seven bytes are enough for the longest beginning, "<kuid2:". They are lowered because
        // the beginning matches in either case, unlike the count above.
        std::string head = read.substr(0, 7);
        for (char& ch : head) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        const bool kuidHead = head.starts_with("<kuid:") || head.starts_with("<kuid2:") || head.starts_with("<null>");
        // The parser gets the text with all that follows the KUID, as the reader does. A second
        // lower-case KUID makes the value a text.
        if (kuidHead && lowerKuids <= 1) expected.SetNamedTag(name, KUID::Parse(read.c_str(), false));
        else expected.SetNamedTag(name, read);
    }

    // Adds the same entries to two trees: source gets raw names and values, and expected gets what
    // the reader should make of them. Both must be extended in the same order, because the dumps
    // compare order as well.
    void Level(int depth, SoupPtr& source, SoupPtr& expected) {
        source.EnsureSoup();
        expected.EnsureSoup();
        // Starts empty on each level, since names have to differ only from their siblings.
        std::vector<std::string> seen;
        const int count = Pick(0, 10);
        for (int i = 0; i < count; ++i) {
            std::string written;
            const std::string raw = Name(seen, written);
            const PString name(raw), readName(written);
            // From depth 4 on the lowest draw is 1, which rules out further containers and ends
            // the recursion.
            switch (Pick(depth < 4 ? 0 : 1, 12)) {
                case 0: {
                    SoupPtr sub, subExpected;
                    Level(depth + 1, sub, subExpected);
                    source.SetNamedSoup(name, sub);
                    expected.SetNamedSoup(readName, subExpected);
                    break;
                }
                case 1: {
                    // One draw in five takes the smallest or largest 32-bit int, the ends of what
                    // may be read without clamping.
                    const int32_t v = Pick(0, 4) ? Pick(-100000, 100000) : (Pick(0, 1) ? INT32_MIN : INT32_MAX);
                    source.SetNamedTag(name, v);
                    expected.SetNamedTag(readName, v);
                    break;
                }
                case 2: {
                    std::vector<int32_t> values(size_t(Pick(0, 4)));
                    // Reaches beyond 2^24 = 16777216, where a float can no longer hold every whole
                    // number. Rounding in lists is therefore part of what is tested.
                    for (int32_t& v : values) v = Pick(-20000000, 20000000);
                    Bytes bytes(values.size() * 4);
                    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
                    // Takes the raw name, as the setters do, so that the writer does the
                    // sanitising here too.
                    AddRaw(source, raw.c_str(), kTagInts, bytes);
                    if (values.empty()) expected.SetNamedUntypedTag(readName);
                    else if (values.size() == 1) expected.SetNamedTag(readName, values[0]);
                    else {
                        // Converts int to float directly. The reader must arrive at the same
                        // rounded value from the digits.
                        std::vector<float> floats(values.begin(), values.end());
                        expected.SetNamedTag(readName, floats);
                    }
                    break;
                }
                case 3:
                case 4: {
                    std::vector<float> values(size_t(Pick(1, 4)));
                    for (float& v : values) v = Float();
                    if (values.size() == 1) source.SetNamedTag(name, values[0]);
                    else source.SetNamedTag(name, values);
                    ExpectFloatText(expected, readName, values);
                    break;
                }
                case 5:
                case 6:
                case 7: {
                    const std::string text = Text();
                    source.SetNamedTag(name, text);
                    ExpectText(expected, readName, text);
                    break;
                }
                case 8:
                case 9: {
                    const KUID k = AnyKUID();
                    source.SetNamedTag(name, k);
                    expected.SetNamedTag(readName, k);
                    break;
                }
                case 10:
                    source.SetNamedUntypedTag(name);
                    expected.SetNamedUntypedTag(readName);
                    break;
                default:
                    // The bytes would make the text "AB", but neither type has a written form, so
                    // a bare name is expected.
                    AddRaw(source, raw.c_str(), Pick(0, 1) ? kTagRaw : kTagText5, Hex("41 42 00"));
                    expected.SetNamedUntypedTag(readName);
                    break;
            }
        }
    }
};

TEST(TextSoupRoundTrip, RandomTreesKeepWhatTheTextFormCarries) {
    RoundTripBuilder builder{std::mt19937(424242)};
    for (int round = 0; round < 300; ++round) {
        SoupPtr source, expected;
        builder.Level(0, source, expected);
        const Bytes text = Written(source);
        const SoupPtr back = ReadBytes(text);
        // The source may have no tags at the top level. Its text is then the mark line alone, and
        // reading it gives a handle without a root, whereas the expected tree has an empty one.
        if (expected.CountTags() == 0) {
            EXPECT_EQ(back.GetRoot(), nullptr) << "round " << round;  // BOM only: no tags
            continue;
        }
        // Prints the whole text on a failure and stops, because later rounds would add little but
        // output.
        ASSERT_EQ(Dump(back), Dump(expected)) << "round " << round << "\n"
                                               << std::string(text.begin(), text.end());
    }
}

}  // namespace
