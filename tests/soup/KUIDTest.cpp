// KUID: the text parser in both modes, the text forms, the packed word and
// the stream form against hand-written bytes.
#include "soup/KUID.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ryn/DynamicBuffer.h"
#include "soup/Stream.h"

// Stays outside the unnamed namespace so that gtest's argument-dependent lookup finds it beside
// KUID; without it a failed comparison would show raw bytes instead of the three fields.
static void PrintTo(const KUID& k, std::ostream* os) {
    *os << "(" << k.userId << ", " << k.contentId << ", " << k.version << ")";
}

namespace {

// Short name that keeps the table rows below readable.
constexpr KUID kNull = NullKUID;

// The parser gets an exact-size heap copy, so reading past the NUL shows
// under the address sanitizer.
KUID ParseCopy(const char* text, bool strict) {
    // The NUL is counted in, so the copy stays a proper C string: "" gives a one-byte block. The
    // text must not be null, since strlen would read through it.
    size_t n = std::strlen(text) + 1;
    std::unique_ptr<char[]> copy(new char[n]);
    std::memcpy(copy.get(), text, n);
    return KUID::Parse(copy.get(), strict);
}

// One text with the result expected from each mode. A refused text and a text that spells null
// both give the null KUID, so a row cannot tell the two apart.
struct ParseCase {
    const char* text;
    KUID lenient;
    KUID strict;
};

// gtest prints a row through this when it fails, so the report shows the quoted text and not the
// bytes of the struct.
std::ostream& operator<<(std::ostream& os, const ParseCase& c) { return os << '"' << c.text << '"'; }

// Holds no state; each table below is attached to it under its own prefix, and each row runs as a
// separate test.
class KUIDParse : public ::testing::TestWithParam<ParseCase> {};

// EXPECT rather than ASSERT, so a wrong lenient result does not hide the strict one.
TEST_P(KUIDParse, LenientAndStrict) {
    const ParseCase& c = GetParam();
    EXPECT_EQ(ParseCopy(c.text, false), c.lenient) << "lenient";
    EXPECT_EQ(ParseCopy(c.text, true), c.strict) << "strict";
}

// The letters of the keyword match in either case. The short form carries no version, so the sign
// of the user id supplies it: -3 gives 127, while 123 and 0 give 0.
const ParseCase kTagForms[] = {
    {"<kuid:123:456>", {123, 456, 0}, {123, 456, 0}},
    {"<KUID:-3:1234>", {-3, 1234, 127}, {-3, 1234, 127}},
    {"<Kuid:5:10>", {5, 10, 0}, {5, 10, 0}},
    {"<kuid:0:0>", {0, 0, 0}, {0, 0, 0}},
    {"<kuid2:123:456:3>", {123, 456, 3}, {123, 456, 3}},
    {"<KuId2:123:456:3>", {123, 456, 3}, {123, 456, 3}},
    {"<KUID2:1:2:127>", {1, 2, 127}, {1, 2, 127}},
    {"<kuid2:1:2:0>", {1, 2, 0}, {1, 2, 0}},
    // Whatever follows the closing bracket is not looked at.
    {"<kuid:1:2>trailing", {1, 2, 0}, {1, 2, 0}},
    {"<kuid2:1:2:3> x", {1, 2, 3}, {1, 2, 3}},
    // Strict wants the closing bracket; lenient reads the numbers alone.
    {"<kuid:1:2", {1, 2, 0}, kNull},
    {"<kuid2:1:2:3", {1, 2, 3}, kNull},
    // '<', ':' and the '2' of kuid2 are exact.
    {"<kuid;1:2>", kNull, kNull},
    {"<kuidz:1:2:3>", kNull, kNull},
};
// Tests are numbered by row position, so a row put in the middle of a table renumbers those after
// it; the prefix must differ from the other instantiations of this suite.
INSTANTIATE_TEST_SUITE_P(TagForms, KUIDParse, ::testing::ValuesIn(kTagForms));

// Pairs of rows sit on both sides of a limit: user ids run from -33554432 to 33554431, versions
// from 0 to 127. The long form refuses a negative user id even with 127, the version that the
// short form would imply.
const ParseCase kRanges[] = {
    // Long form: only registered (non-negative) user ids.
    {"<kuid2:-3:1234:2>", kNull, kNull},
    {"<kuid2:-3:1234:127>", kNull, kNull},
    {"<kuid2:1:2:200>", kNull, kNull},
    {"<kuid2:1:2:128>", kNull, kNull},
    // A negative version would not survive the packed word.
    {"<kuid2:1:2:-5>", kNull, kNull},
    {"kuid2:1:2:-5", kNull, kNull},
    {"<kuid:33554431:5>", {33554431, 5, 0}, {33554431, 5, 0}},
    {"<kuid:33554432:5>", kNull, kNull},
    {"<kuid:-33554432:5>", {-33554432, 5, 127}, {-33554432, 5, 127}},
    {"<kuid:-33554433:5>", kNull, kNull},
    {"<kuid2:33554431:5:1>", {33554431, 5, 1}, {33554431, 5, 1}},
    {"<kuid2:33554432:5:1>", kNull, kNull},
    // Content ids take any int32, also negative ones (which strict reads back too).
    {"<kuid:1:2147483647>", {1, INT32_MAX, 0}, {1, INT32_MAX, 0}},
    {"<kuid:1:-2147483648>", {1, INT32_MIN, 0}, {1, INT32_MIN, 0}},
    {"<kuid:5:-10>", {5, -10, 0}, {5, -10, 0}},
    {"<kuid2:5:-10:1>", {5, -10, 1}, {5, -10, 1}},
};
INSTANTIATE_TEST_SUITE_P(Ranges, KUIDParse, ::testing::ValuesIn(kRanges));

// A number beyond int32 gives the null KUID rather than a wrapped value.
const ParseCase kOverflow[] = {
    {"<kuid:99999999999:1>", kNull, kNull},
    {"<kuid:1:2147483648>", kNull, kNull},
    {"<kuid:1:-2147483649>", kNull, kNull},
    {"<kuid:1:4294967298>", kNull, kNull},  // would wrap to 2
    {"<kuid:-2147483648:1>", kNull, kNull},  // fits int32, but not the user id range
    {"<kuid2:1:2:99999999999>", kNull, kNull},
    {"<kuid2:1:99999999999999999999999999:3>", kNull, kNull},
    {"<kuid:1:000000000000000000002>", {1, 2, 0}, {1, 2, 0}},  // long but small
    {"-2147483648", {-1, INT32_MIN, 127}, kNull},
    {"2147483647", {-1, INT32_MAX, 127}, kNull},
    {"2147483648", kNull, kNull},
    {"1:99999999999999999999", kNull, kNull},
    {"<5:4294967296>", kNull, kNull},
    // Only the numbers that are read count: "kuid:" reads two.
    {"kuid:1:2:99999999999", {1, 2, 0}, {1, 2, 0}},
};
// The value decides, not the digit count: 21 digits that spell 2 are accepted. A lone number is a
// content id, with user -1 and version 127 filled in, so 2147483647 passes there although it is
// far too large for a user id.
INSTANTIATE_TEST_SUITE_P(Overflow, KUIDParse, ::testing::ValuesIn(kOverflow));

// Numbers are read like "%d": blanks skipped, optional sign, digits; a number
// that cannot be read leaves its field (and the ones after it) unchanged.
const ParseCase kNumberReading[] = {
    {"<kuid: 1: 2>", {1, 2, 0}, kNull},
    {"<kuid:\t-4:\n7>", {-4, 7, 127}, kNull},
    {"<kuid:+1:+2>", {1, 2, 0}, kNull},
    {"<kuid2:+1:2:3>", {1, 2, 3}, kNull},
    {"<kuid:-1:-1>", kNull, kNull},
    {"<kuid:5:x>", {5, -1, 0}, kNull},
    {"<kuid:5 :6>", {5, -1, 0}, kNull},
    {"<kuid:x:5>", kNull, kNull},
    {"<kuid:--5:1>", kNull, kNull},
    {"<kuid2:5:6>", {5, 6, 127}, kNull},
    {"<kuid2:5>", {5, -1, 127}, kNull},
    {"<kuid2:-0:1:2>", {0, 1, 2}, kNull},
    {"12:", {12, -1, 0}, kNull},
    {"5-3", {-1, 5, 127}, kNull},
    {"--5", kNull, kNull},
    {"-", kNull, kNull},
};
// Fields start out as the null KUID's -1, -1 and 127. "<kuid:5:x>" reads only the user id, so the
// content id stays -1 and the short form sets version 0; "<kuid2:5>" keeps 127 because its version
// is never read. "<kuid:-1:-1>" is read in full, yet its fields are exactly those of the null
// KUID.
INSTANTIATE_TEST_SUITE_P(NumberReading, KUIDParse, ::testing::ValuesIn(kNumberReading));

// All rows expect null, so the short ones matter mostly for where reading stops: "<k" is a
// three-byte copy, and comparing a whole keyword without watching for the NUL would run off its
// end.
const ParseCase kNullAndJunk[] = {
    {"<NULL>", kNull, kNull},
    {"<null>", kNull, kNull},
    {"<NuLl>whatever", kNull, kNull},
    {"NULLKUID", kNull, kNull},
    {"", kNull, kNull},
    {" <kuid:1:2>", kNull, kNull},  // no blanks skipped before the first character
    {" 12:34", kNull, kNull},
    {"hello", kNull, kNull},
    // Texts that stop inside a keyword.
    {"<", kNull, kNull},
    {"<k", kNull, kNull},
    {"<kuid", kNull, kNull},
    {"<kuid2", kNull, kNull},
    {"kuid", kNull, kNull},
    {"kuid2", kNull, kNull},
    {"<kuid:", kNull, kNull},
    {"<kuid2:", kNull, kNull},
    {"kuid:", kNull, kNull},
};
INSTANTIATE_TEST_SUITE_P(NullAndJunk, KUIDParse, ::testing::ValuesIn(kNullAndJunk));

// Bare numbers and brackets without a keyword are read in lenient mode only.
const ParseCase kLenientOnly[] = {
    {"12:34", {12, 34, 0}, kNull},
    {"-12:34", {-12, 34, 127}, kNull},
    {"1:2:3", kNull, kNull},
    {"5678", {-1, 5678, 127}, kNull},
    {"-5678", {-1, -5678, 127}, kNull},
    {"<5:10>", {5, 10, 0}, kNull},
    {"<5:10", {5, 10, 0}, kNull},
    {"<-5:10>", {-5, 10, 127}, kNull},
    {"<5:10>x", kNull, kNull},
    {"<5:10>>", kNull, kNull},
    {"<5:1:0>", kNull, kNull},
    {"<5>", kNull, kNull},
    {"<:>", kNull, kNull},
    {"<5 :10>", kNull, kNull},
    {"12:34x", kNull, kNull},
    {"12:34>", kNull, kNull},
    {"12", {-1, 12, 127}, kNull},
};
// Without a keyword the whole text has to fit: "<5:10>x" is refused, while "<kuid:1:2>trailing" is
// accepted. The closing bracket may still be left out, as in "<5:10".
INSTANTIATE_TEST_SUITE_P(LenientOnly, KUIDParse, ::testing::ValuesIn(kLenientOnly));

// "kuid:" / "kuid2:" without brackets: strict checks only "[-]digits:".
const ParseCase kBareKeyword[] = {
    {"kuid:1:2", {1, 2, 0}, {1, 2, 0}},
    {"KUID:-4:2", {-4, 2, 127}, {-4, 2, 127}},
    {"kuid2:1:2:3", {1, 2, 3}, {1, 2, 3}},
    {"Kuid2:1:2:3:junk", {1, 2, 3}, {1, 2, 3}},
    {"kuid2:-1:2:127", kNull, kNull},
    {"kuid:1:", {1, -1, 0}, {1, -1, 0}},
    {"kuid:1:2 trailing", {1, 2, 0}, {1, 2, 0}},
    {"kuid:+1:2", {1, 2, 0}, kNull},
    {"kuid: 1:2", {1, 2, 0}, kNull},
    {"kuid:1", {1, -1, 0}, kNull},
    {"kuid:a:1", kNull, kNull},
    {"kuid2:5:6", {5, 6, 127}, {5, 6, 127}},
};
// Strict mode needs the colon after the first number but not a number behind it: "kuid:1:" passes
// with content id -1, "kuid:1" does not. "kuid2:5:6" also passes in strict mode, keeping version
// 127, whereas the same numbers inside "<kuid2:5:6>" are refused.
INSTANTIATE_TEST_SUITE_P(BareKeyword, KUIDParse, ::testing::ValuesIn(kBareKeyword));

// Calls the parser directly because ParseCopy would take the length of a null pointer.
TEST(KUIDParseNull, NullTextGivesNullKUID) {
    EXPECT_EQ(KUID::Parse(nullptr, false), NullKUID);
    EXPECT_EQ(KUID::Parse(nullptr, true), NullKUID);
}

// A negative user id is valid only with version 127; a non-negative one takes 0 to 127. The
// content id has no influence, which the rows with INT32_MIN and INT32_MAX show.
TEST(KUIDValidity, Boundaries) {
    struct Case {
        KUID k;
        bool valid;
    };
    const Case cases[] = {
        {{0, 0, 0}, true},
        {{0x1FFFFFF, INT32_MIN, 127}, true},
        {{0x2000000, 0, 0}, false},
        {{-1, 0, 127}, true},
        {{-1, 0, 126}, false},
        {{-1, 0, 0}, false},
        {{-0x2000000, INT32_MAX, 127}, true},
        {{-0x2000001, 0, 127}, false},
        {{5, 0, 128}, false},
        {{5, 0, -1}, false},
        {{INT32_MIN, 0, 127}, false},
        {NullKUID, true},
    };
    // The rows have no name, so the KUID itself is printed to tell which one failed.
    for (const Case& c : cases) EXPECT_EQ(c.k.IsValid(), c.valid) << ::testing::PrintToString(c.k);
}

// One KUID with its four text forms. The legacy form drops the version, so versions 0 and 1 of
// 5:10 share one legacy text and cannot be told apart from it.
struct PrintCase {
    KUID k;
    const char* tag;
    const char* legacy;
    const char* plain;
    const char* spaced;
};

// The version is left out when it is the one the user id's sign implies: 0 for user 5, 127 for
// user -5. Any other version selects the long form, so {5, 10, 127} and {-5, 10, 0} both write
// theirs. Printing does not need a valid KUID; the last row gives a tag of 43 characters, which a
// fixed buffer would have to hold along with its NUL.
TEST(KUIDPrint, EveryTextForm) {
    const PrintCase cases[] = {
        {{5, 10, 0}, "<kuid:5:10>", "<kuid:5:10>", "5:10", "kuid 5 10"},
        {{5, 10, 1}, "<kuid2:5:10:1>", "<kuid:5:10>", "5:10:1", "kuid2 5 10 1"},
        {{-5, 10, 127}, "<kuid:-5:10>", "<kuid:-5:10>", "-5:10", "kuid -5 10"},
        {{-5, 10, 3}, "<kuid2:-5:10:3>", "<kuid:-5:10>", "-5:10:3", "kuid2 -5 10 3"},
        {{5, 10, 127}, "<kuid2:5:10:127>", "<kuid:5:10>", "5:10:127", "kuid2 5 10 127"},
        {{-5, 10, 0}, "<kuid2:-5:10:0>", "<kuid:-5:10>", "-5:10:0", "kuid2 -5 10 0"},
        {{0x1FFFFFF, INT32_MIN, 0}, "<kuid:33554431:-2147483648>", "<kuid:33554431:-2147483648>",
         "33554431:-2147483648", "kuid 33554431 -2147483648"},
        {NullKUID, "<NULL>", "<NULL>", "NULLKUID", "NULLKUID"},
        // Only all three fields of the null KUID print as null.
        {{-1, -1, 126}, "<kuid2:-1:-1:126>", "<kuid:-1:-1>", "-1:-1:126", "kuid2 -1 -1 126"},
        {{-1, 5, 127}, "<kuid:-1:5>", "<kuid:-1:5>", "-1:5", "kuid -1 5"},
        // The longest text any three fields give.
        {{INT32_MIN, INT32_MIN, INT32_MIN}, "<kuid2:-2147483648:-2147483648:-2147483648>",
         "<kuid:-2147483648:-2147483648>", "-2147483648:-2147483648:-2147483648",
         "kuid2 -2147483648 -2147483648 -2147483648"},
    };
    for (const PrintCase& c : cases) {
        SCOPED_TRACE(c.tag);
        // Compares characters; EXPECT_EQ on two char pointers would compare addresses.
        EXPECT_STREQ(c.k.ToTagString().c_str(), c.tag);
        // Appended after what the text already holds.
        std::string listing = "+ ";
        c.k.AppendTagText(listing);
        EXPECT_EQ(listing, std::string("+ ") + c.tag);
        EXPECT_STREQ(c.k.ToLegacyTagString().c_str(), c.legacy);
        EXPECT_STREQ(c.k.ToString().c_str(), c.plain);
        EXPECT_STREQ(c.k.ToSpacedString().c_str(), c.spaced);
    }
}

// Compares the nodes, not just the text: two separate calls, one of them on a default-constructed
// KUID, must return the same string object.
TEST(KUIDPrint, NullTagIsOneInternedString) {
    Ryn::PString a = NullKUID.ToTagString();
    Ryn::PString b = KUID().ToLegacyTagString();
    EXPECT_EQ(a.Node(), b.Node());
    EXPECT_EQ(a, Ryn::PString("<NULL>"));
}

// Only valid KUIDs can make this trip. {-5, 10, 3} prints as "<kuid2:-5:10:3>", which the parser
// refuses for its negative user id, while {1, 2, 127} survives because its version is written out.
TEST(KUIDPrint, TagStringOfEveryValidKUIDParsesBackInBothModes) {
    const KUID kuids[] = {
        {0, 0, 0},         {0x1FFFFFF, INT32_MAX, 0}, {-0x2000000, INT32_MIN, 127}, {7, -10, 5},
        {1, 2, 127},       {-1, 0, 127},              {123, 456, 3},                {0x1FFFFFF, -1, 1},
        {-1, -2, 127},
    };
    for (const KUID& k : kuids) {
        Ryn::PString tag = k.ToTagString();
        SCOPED_TRACE(tag.c_str());
        EXPECT_EQ(KUID::Parse(tag.c_str(), false), k);
        EXPECT_EQ(KUID::Parse(tag.c_str(), true), k);
    }
}

// The version fills the top 7 bits and the user id the low 25: for {12345, 678, 3}, 3 << 25 is
// 0x06000000 and 12345 is 0x3039, together 0x06003039. The rows keep user ids between -0x1000000
// and 0xFFFFFF, the span that 25 signed bits can return.
TEST(KUIDPack, PackedWords) {
    struct Case {
        KUID k;
        uint32_t word;
    };
    const Case cases[] = {
        {NullKUID, 0xFFFFFFFFu},
        {{-1, 42, 127}, 0xFFFFFFFFu},
        {{12345, 678, 3}, 0x06003039u},
        {{0, 0, 0}, 0x00000000u},
        {{0xFFFFFF, 1, 1}, 0x02FFFFFFu},
        {{-0x1000000, 1, 127}, 0xFF000000u},
        {{-2, 1, 127}, 0xFFFFFFFEu},
        {{5, 1, 64}, 0x80000005u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.k));
        EXPECT_EQ(c.k.PackedWord(), c.word);
        uint32_t packed = 0;
        int32_t content = 0;
        c.k.PackWords(&packed, &content);
        EXPECT_EQ(packed, c.word);
        EXPECT_EQ(content, c.k.contentId);
        // The content id has to travel beside the word: the null KUID and {-1, 42, 127} both pack
        // to 0xFFFFFFFF and differ only there.
        EXPECT_EQ(KUID::UnpackWords(packed, content), c.k);
    }
}

// With bit 24 set, 0x2000000 is subtracted from the low 25 bits: 0x01000000 becomes 16777216 -
// 33554432 = -16777216. The version bits are taken unsigned, so 0xFE000000 gives 127 and user 0.
TEST(KUIDPack, UnpackSignExtendsBit24) {
    // Unpacking does not adjust the version to the sign: this result has a negative user id with
    // version 0, a pair that IsValid turns down.
    EXPECT_EQ(KUID::FromPackedWord(0x01000000u, 9), KUID(-16777216, 9, 0));
    EXPECT_EQ(KUID::FromPackedWord(0x00FFFFFFu, 9), KUID(16777215, 9, 0));
    EXPECT_EQ(KUID::FromPackedWord(0xFFFFFFFFu, -1), NullKUID);
    EXPECT_EQ(KUID::FromPackedWord(0xFE000000u, 3), KUID(0, 3, 127));
    EXPECT_EQ(KUID::FromPackedWord(0x06003039u, 678), KUID(12345, 678, 3));
}

std::vector<uint8_t> WriteToBytes(const KUID& k) {
    Ryn::DynamicBuffer buffer;
    {
        // The inner block ends the stream before the buffer is read, so whatever its destructor
        // does is already done.
        TBuffer stream(&buffer, false);
        k.Write(stream);
    }
    return std::vector<uint8_t>(buffer.Data(), buffer.Data() + buffer.DataLength());
}

// Carries the stream's error out with the KUID, because the stream is gone once the helper
// returns.
struct ReadResult {
    KUID k;
    int32_t error;
};

ReadResult ReadFromBytes(const std::vector<uint8_t>& bytes) {
    Ryn::DynamicBuffer buffer;
    // An empty vector may hand out a null data pointer, so nothing is written for it.
    if (!bytes.empty()) buffer.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // Reading has to start at the first byte, not where the write ended.
    buffer.SetPosition(0);
    TBuffer stream(&buffer, false);
    // Starts with values that differ from the null KUID in all three fields, so a Read that left a
    // field alone would show.
    KUID k(1, 2, 3);
    k.Read(stream);
    return {k, stream.GetError()};
}

// Both words are little-endian: 678 is 0x02A6 and comes out as A6 02 00 00, then 0x06003039 as 39
// 30 00 06. The null KUID is -1 and an all-ones word, hence eight FF bytes.
TEST(KUIDStream, WritesContentIdThenPackedWord) {
    EXPECT_EQ(WriteToBytes({12345, 678, 3}),
              (std::vector<uint8_t>{0xA6, 0x02, 0x00, 0x00, 0x39, 0x30, 0x00, 0x06}));
    EXPECT_EQ(WriteToBytes(NullKUID), (std::vector<uint8_t>(8, 0xFF)));
    EXPECT_EQ(WriteToBytes({-3, 1234, 127}),
              (std::vector<uint8_t>{0xD2, 0x04, 0x00, 0x00, 0xFD, 0xFF, 0xFF, 0xFF}));
}

// The bytes are literals, not the output of Write, so a mistake made alike in Read and Write
// cannot cancel out.
TEST(KUIDStream, ReadsHandWrittenBytes) {
    ReadResult r = ReadFromBytes({0xA6, 0x02, 0x00, 0x00, 0x39, 0x30, 0x00, 0x06});
    EXPECT_EQ(r.k, KUID(12345, 678, 3));
    EXPECT_EQ(r.error, 0);

    r = ReadFromBytes({0xD2, 0x04, 0x00, 0x00, 0xFD, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(r.k, KUID(-3, 1234, 127));
    EXPECT_EQ(r.error, 0);
}

// A word counts only when all four bytes are there. In the first case 678 is kept, but the two
// bytes 39 30 are not used for a partial user id.
TEST(KUIDStream, ShortReadLeavesTheNullWords) {
    // Packed word cut short: user and version of the null KUID.
    ReadResult r = ReadFromBytes({0xA6, 0x02, 0x00, 0x00, 0x39, 0x30});
    EXPECT_EQ(r.k, KUID(-1, 678, 127));
    EXPECT_EQ(r.error, 4);

    // Content id cut short too: the whole null KUID.
    r = ReadFromBytes({0xA6, 0x02});
    EXPECT_EQ(r.k, NullKUID);
    EXPECT_EQ(r.error, 4);

    // No bytes at all ends like a cut content id: null KUID, same error value.
    r = ReadFromBytes({});
    EXPECT_EQ(r.k, NullKUID);
    EXPECT_EQ(r.error, 4);
}

}  // namespace
