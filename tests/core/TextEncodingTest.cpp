// UTF-8 decoding and code-page conversion: whole and cut-short sequences,
// the Windows-1252 table against hand-written UTF-8, buffer sizes, failures.
#include "core/TextEncoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The bytes in a heap block of exactly their size plus the NUL, so a read
// past the terminator is caught by the address sanitiser.
std::vector<char> Terminated(const std::string& bytes) {
    std::vector<char> block(bytes.begin(), bytes.end());
    block.push_back('\0');
    // Drops spare capacity that push_back may have left, which could otherwise hide a read past
    // the NUL.
    block.shrink_to_fit();
    return block;
}

// The text up to the first NUL; whatever a conversion left behind the terminator is ignored.
std::string Text(const std::vector<char>& buffer) { return std::string(buffer.data()); }

// One input for the NUL-terminated decoder, with the code point it should give and the number of
// bytes it should consume.
struct DecodeCase {
    const char* name;
    std::string bytes;
    uint32_t codePoint;
    int length;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the struct's raw
// bytes.
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

class DecodeUTF8CharTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeUTF8CharTest, GivesCodePointAndLength) {
    const DecodeCase& c = GetParam();
    std::vector<char> input = Terminated(c.bytes);
    // Starts at a value that is no valid length, so a decoder that fails to set it is noticed.
    int length = -1;
    // Trailing bytes go into the sum unchecked: C3 A9 gives (3 << 6) + 0xA9 - 0x80 = 0xE9, and C3
    // 41 by the same sum gives 0x81. Leads of five and six bytes give a fixed value whatever
    // follows them.
    EXPECT_EQ(DecodeUTF8Char(input.data(), &length), c.codePoint);
    // For a cut sequence the length counts the bytes before the NUL. The empty string gives length
    // 1 rather than 0, so a caller that steps by the length must test for code point 0 itself to
    // stop at the end.
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(DecodeUTF8Char(input.data()), c.codePoint);  // length not asked for
}

// Whole sequences: the reference converter's arithmetic, trailing bytes unchecked.
INSTANTIATE_TEST_SUITE_P(
    WholeSequences, DecodeUTF8CharTest,
    testing::Values(DecodeCase{"Ascii", "A", 0x41, 1}, DecodeCase{"Nul", "", 0, 1},
                    DecodeCase{"TwoBytes", "\xC3\xA9", 0xE9, 2},
                    DecodeCase{"ThreeBytes", "\xE2\x82\xAC", 0x20AC, 3},
                    DecodeCase{"FourBytes", "\xF0\x9F\x98\x80", 0x1F600, 4},
                    DecodeCase{"LoneContinuation", "\x80", 0x80, 1},
                    DecodeCase{"TrailingNotValidated", "\xC3\x41", 0x81, 2},
                    DecodeCase{"FiveBytesFixedValue", "\xF8\x80\x80\x80\x80", 0x05F7DF80, 5},
                    DecodeCase{"SixBytesFixedValue", "\xFC\x80\x80\x80\x80\x80", 0x7DF7DF80, 6},
                    DecodeCase{"SixBytesAnyTrail", "\xFF" "ABCDE", 0x7DF7DF80, 6},
                    DecodeCase{"OnlyFirstSequence", "\xC3\xA9\xC3\xA9", 0xE9, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Sequences cut short by the terminator: nothing after the NUL is read.
INSTANTIATE_TEST_SUITE_P(
    CutShort, DecodeUTF8CharTest,
    testing::Values(DecodeCase{"TwoOfOne", "\xC3", 0xFFFD, 1},
                    DecodeCase{"ThreeOfOne", "\xE2", 0xFFFD, 1},
                    DecodeCase{"ThreeOfTwo", "\xE2\x82", 0xFFFD, 2},
                    DecodeCase{"FourOfThree", "\xF0\x9F\x98", 0xFFFD, 3},
                    DecodeCase{"LoneF8", "\xF8", 0x05F7DF80, 1},
                    DecodeCase{"FiveOfFour", "\xF8\x80\x80\x80", 0x05F7DF80, 4},
                    DecodeCase{"LoneFC", "\xFC", 0x7DF7DF80, 1},
                    DecodeCase{"SixOfThree", "\xFC\x80\x80", 0x7DF7DF80, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeUTF8Char, StopsAtEmbeddedNul) {
    // The AC after the first NUL would complete the euro sign, so a decoder that skipped over the
    // NUL would return 0x20AC.
    const char bytes[] = {'\xE2', '\x82', '\0', '\xAC', '\0'};
    int length = 0;
    EXPECT_EQ(DecodeUTF8Char(bytes, &length), 0xFFFDu);
    EXPECT_EQ(length, 2);
}

// The bounded form over text with no terminator: each bad or cut sequence
// is one U+FFFD, and nothing past the text is read (the block ends there).
struct BoundedCase {
    const char* name;
    std::string bytes;
    std::vector<uint32_t> codePoints;
};

void PrintTo(const BoundedCase& c, std::ostream* out) { *out << c.name; }

class BoundedDecodeTest : public testing::TestWithParam<BoundedCase> {};

TEST_P(BoundedDecodeTest, GivesEachCharacterOnce) {
    const BoundedCase& c = GetParam();
    std::vector<char> block(c.bytes.begin(), c.bytes.end());
    block.shrink_to_fit();
    const std::string_view text(block.data(), block.size());
    std::vector<uint32_t> decoded;
    for (size_t pos = 0; pos < text.size();) {
        const size_t before = pos;
        // This overload takes the position by reference and moves it past what it decoded.
        decoded.push_back(DecodeUTF8Char(text, pos));
        // Without progress the loop would not end, and a position past the end would make the next
        // check meaningless. Both therefore stop the test at once.
        ASSERT_GT(pos, before);
        ASSERT_LE(pos, text.size());
    }
    EXPECT_EQ(decoded, c.codePoints);
}

// A valid beginning that is cut off gives one U+FFFD for all its bytes: E2 82 before "b" gives
// one. Where the second byte is not allowed after its lead, each byte stands alone: E0 80 AF gives
// three. Unlike the NUL-terminated form, a lone 0x80 is an error here and a NUL is an ordinary
// character. The embedded NUL needs the explicit length 3, or the string would stop at it.
INSTANTIATE_TEST_SUITE_P(
    Sequences, BoundedDecodeTest,
    testing::Values(BoundedCase{"Whole", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {0x61, 0xE9, 0x20AC, 0x1F600}},
                    BoundedCase{"CutAtEnd", "a\xE2\x82", {0x61, 0xFFFD}},
                    BoundedCase{"CutFourAtEnd", "\xF0\x9F\x98", {0xFFFD}},
                    BoundedCase{"CutBeforeAscii", "\xE2\x82" "b", {0xFFFD, 0x62}},
                    BoundedCase{"LoneContinuations", "\x80\xBF", {0xFFFD, 0xFFFD}},
                    BoundedCase{"InvalidLeads", "\xC0\xAF\xF8\x88", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
                    BoundedCase{"Overlong", "\xE0\x80\xAF", {0xFFFD, 0xFFFD, 0xFFFD}},
                    BoundedCase{"Surrogate", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
                    BoundedCase{"AboveUnicode", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
                    BoundedCase{"EmbeddedNul", std::string("\xC3\0x", 3), {0xFFFD, 0, 0x78}}),
    [](const auto& info) { return std::string(info.param.name); });

// Windows-1252 bytes 0x80-0x9F and their UTF-8, written out by hand.
struct HighByte {
    unsigned char ansi;
    const char* utf8;
};

// Most entries map to characters far from their byte value. 81, 8D, 8F, 90 and 9D become C2
// followed by the same byte, which is the code point of the same number, so these bytes survive a
// round trip as well.
constexpr HighByte kWindows1252High[] = {
    {0x80, "\xE2\x82\xAC"}, {0x81, "\xC2\x81"},     {0x82, "\xE2\x80\x9A"}, {0x83, "\xC6\x92"},
    {0x84, "\xE2\x80\x9E"}, {0x85, "\xE2\x80\xA6"}, {0x86, "\xE2\x80\xA0"}, {0x87, "\xE2\x80\xA1"},
    {0x88, "\xCB\x86"},     {0x89, "\xE2\x80\xB0"}, {0x8A, "\xC5\xA0"},     {0x8B, "\xE2\x80\xB9"},
    {0x8C, "\xC5\x92"},     {0x8D, "\xC2\x8D"},     {0x8E, "\xC5\xBD"},     {0x8F, "\xC2\x8F"},
    {0x90, "\xC2\x90"},     {0x91, "\xE2\x80\x98"}, {0x92, "\xE2\x80\x99"}, {0x93, "\xE2\x80\x9C"},
    {0x94, "\xE2\x80\x9D"}, {0x95, "\xE2\x80\xA2"}, {0x96, "\xE2\x80\x93"}, {0x97, "\xE2\x80\x94"},
    {0x98, "\xCB\x9C"},     {0x99, "\xE2\x84\xA2"}, {0x9A, "\xC5\xA1"},     {0x9B, "\xE2\x80\xBA"},
    {0x9C, "\xC5\x93"},     {0x9D, "\xC2\x9D"},     {0x9E, "\xC5\xBE"},     {0x9F, "\xC5\xB8"},
};

TEST(AnsiToUtf8, MapsWindows1252HighBytesBothWays) {
    for (const HighByte& entry : kWindows1252High) {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int(entry.ansi));
        // The conversion works in place and the text can grow, so the buffer has room for a
        // three-byte result and its NUL.
        char buffer[8] = {static_cast<char>(entry.ansi), '\0'};
        ASSERT_EQ(AnsiToUtf8(sizeof buffer, buffer), 0);
        EXPECT_EQ(std::string(buffer), entry.utf8);
        ASSERT_EQ(Utf8ToAnsi(sizeof buffer, buffer), 0);
        EXPECT_EQ(std::string(buffer), std::string(1, static_cast<char>(entry.ansi)));
    }
}

TEST(AnsiToUtf8, MapsLatin1RangeAndAscii) {
    // From A0 upwards the code point equals the byte. E9 is split into C0 + (E9 >> 6) = C3 and 80
    // + (E9 & 3F) = A9.
    char buffer[32] = "A\xA0\xE9\xFFz";
    ASSERT_EQ(AnsiToUtf8(sizeof buffer, buffer), 0);
    EXPECT_EQ(std::string(buffer), "A\xC2\xA0\xC3\xA9\xC3\xBFz");
}

TEST(AnsiToUtf8, EveryByteRoundTrips) {
    // Starts at 1 because a zero byte is the terminator and would just test empty text.
    for (int b = 1; b < 256; ++b) {
        char buffer[8] = {static_cast<char>(b), '\0'};
        ASSERT_EQ(AnsiToUtf8(sizeof buffer, buffer), 0) << b;
        ASSERT_EQ(Utf8ToAnsi(sizeof buffer, buffer), 0) << b;
        EXPECT_EQ(static_cast<unsigned char>(buffer[0]), b);
        EXPECT_EQ(buffer[1], '\0');
    }
}

TEST(AnsiToUtf8, TooSmallBufferGivesNeededSizeAndKeepsText) {
    char buffer[4] = {'\xE9', '\0', 'x', 'y'};
    // The result needs two bytes and a NUL, so the call returns 3. The text must stay as it was,
    // since the caller needs it for a second try.
    EXPECT_EQ(AnsiToUtf8(2, buffer), 3);
    EXPECT_EQ(std::string(buffer, 4), std::string("\xE9\0xy", 4));

    EXPECT_EQ(AnsiToUtf8(3, buffer), 0);
    // The y lies beyond the size passed in and shows that nothing is written there.
    EXPECT_EQ(std::string(buffer, 4), std::string("\xC3\xA9\0y", 4));
}

TEST(AnsiToUtf8, GrowAndRepeatConvertsLongText) {
    std::vector<char> buffer(101, '\xE9');
    buffer.back() = '\0';
    const int needed = AnsiToUtf8(static_cast<int>(buffer.size()), buffer.data());
    // 100 characters of two bytes each, plus the NUL.
    ASSERT_EQ(needed, 201);
    // Growing the vector keeps the source text, which the refused call left intact, so the same
    // buffer can be converted again.
    buffer.resize(static_cast<size_t>(needed));
    ASSERT_EQ(AnsiToUtf8(needed, buffer.data()), 0);
    std::string expected;
    for (int i = 0; i < 100; ++i) expected += "\xC3\xA9";
    EXPECT_EQ(Text(buffer), expected);
}

TEST(Utf8ToAnsi, CharactersOutsideThePageBecomeQuestionMarks) {
    char han[16] = "a\xE4\xB8\xAD" "b";  // U+4E2D
    // A character the page lacks is replaced but is no failure: the call returns 0, unlike for
    // malformed input.
    EXPECT_EQ(Utf8ToAnsi(sizeof han, han), 0);
    EXPECT_EQ(std::string(han), "a?b");

    // Each UTF-16 unit on its own, as the system converts single-byte pages.
    char emoji[16] = "\xF0\x9F\x98\x80";  // U+1F600
    EXPECT_EQ(Utf8ToAnsi(sizeof emoji, emoji), 0);
    // U+1F600 is a surrogate pair in UTF-16, so it leaves two question marks for one character.
    EXPECT_EQ(std::string(emoji), "??");

    char c1[16] = "\xC2\x80";  // U+0080: byte 0x80 is the euro sign
    EXPECT_EQ(Utf8ToAnsi(sizeof c1, c1), 0);
    EXPECT_EQ(std::string(c1), "?");
}

TEST(Utf8ToAnsi, ConvertsRepresentableCharacters) {
    // Sequences of two, three and two bytes shrink to one byte each: E9, 80 and 9F.
    char buffer[16] = "\xC3\xA9\xE2\x82\xAC\xC5\xB8!";
    EXPECT_EQ(Utf8ToAnsi(sizeof buffer, buffer), 0);
    EXPECT_EQ(std::string(buffer), "\xE9\x80\x9F!");
}

struct InvalidUtf8Case {
    const char* name;
    std::string input;
    // The input with a question mark for every byte from 0x80 up; ASCII stays.
    std::string marked;
};

void PrintTo(const InvalidUtf8Case& c, std::ostream* out) { *out << c.name; }

class Utf8ToAnsiInvalidTest : public testing::TestWithParam<InvalidUtf8Case> {};

TEST_P(Utf8ToAnsiInvalidTest, MarksHighBytesAndFails) {
    const InvalidUtf8Case& c = GetParam();
    std::vector<char> buffer = Terminated(c.input);
    EXPECT_EQ(Utf8ToAnsi(static_cast<int>(buffer.size()), buffer.data()), -1);
    EXPECT_EQ(Text(buffer), c.marked);
}

INSTANTIATE_TEST_SUITE_P(
    Rejected, Utf8ToAnsiInvalidTest,
    testing::Values(InvalidUtf8Case{"Truncated", "a\xC3", "a?"},
                    InvalidUtf8Case{"BadTrail", "\xC3\xA9\xC3" "A", "???A"},
                    InvalidUtf8Case{"LoneContinuation", "x\x80y", "x?y"},
                    InvalidUtf8Case{"OverlongTwo", "\xC0\xAF", "??"},
                    InvalidUtf8Case{"OverlongThree", "\xE0\x80\xAF", "???"},
                    InvalidUtf8Case{"OverlongFour", "\xF0\x80\x80\xAF", "????"},
                    InvalidUtf8Case{"Surrogate", "\xED\xA0\x80", "???"},
                    InvalidUtf8Case{"AboveMax", "\xF4\x90\x80\x80", "????"},
                    InvalidUtf8Case{"LeadF5", "\xF5\x80\x80\x80", "????"},
                    InvalidUtf8Case{"LeadFF", "ok\xFF", "ok?"},
                    InvalidUtf8Case{"CutBeforeNul", "\xE2\x82", "??"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8ToAnsi, FailureMarksOnlyTheText) {
    // The size covers all four bytes, but marking ends at the first NUL, so the second FF stays.
    char buffer[4] = {'\xFF', '\0', '\xFF', '\0'};
    EXPECT_EQ(Utf8ToAnsi(sizeof buffer, buffer), -1);
    EXPECT_EQ(std::string(buffer, 4), std::string("?\0\xFF\0", 4));
}

TEST(ConvertCodePage, BoundaryCases) {
    char empty[4] = "";
    EXPECT_EQ(ConvertCodePage(empty, sizeof empty, kCodePageAnsi, kCodePageUtf8), 0);
    EXPECT_EQ(empty[0], '\0');

    char exact[3] = "\xE9";  // the result fills the buffer exactly
    EXPECT_EQ(AnsiToUtf8(3, exact), 0);
    EXPECT_EQ(std::string(exact, 3), std::string("\xC3\xA9\0", 3));

    char untouched[4] = "\xE9";
    // With size 0 there is no room even for a NUL. The call fails and, unlike other failures,
    // leaves the high byte unmarked.
    EXPECT_EQ(AnsiToUtf8(0, untouched), -1);
    EXPECT_EQ(static_cast<unsigned char>(untouched[0]), 0xE9);
}

TEST(ConvertCodePage, UnterminatedTextIsNotReadPastItsBuffer) {
    char buffer[6] = {'\xE9', 'a', '\xE9', '\xE9', '\xE9', '\0'};
    // Three bytes hold no NUL, so the text has no end within its buffer. The call fails and marks
    // high bytes among these three alone; the E9 at index 3 is outside and stays.
    EXPECT_EQ(AnsiToUtf8(3, buffer), -1);
    EXPECT_EQ(std::string(buffer, 6), std::string("?a?\xE9\xE9\0", 6));
}

// The ANSI page must not depend on the machine's locale: both constants give the same UTF-8 for
// bytes 80 and 9F, which Windows-1252 maps to characters of its own.
TEST(ConvertCodePage, AnsiPageIsWindows1252) {
    char viaAnsi[8] = "\x80\x9F";
    char via1252[8] = "\x80\x9F";
    ASSERT_EQ(ConvertCodePage(viaAnsi, sizeof viaAnsi, kCodePageAnsi, kCodePageUtf8), 0);
    ASSERT_EQ(ConvertCodePage(via1252, sizeof via1252, kCodePageWindows1252, kCodePageUtf8), 0);
    EXPECT_EQ(std::string(viaAnsi), std::string(via1252));

    char back[8] = "\xE2\x82\xAC";
    ASSERT_EQ(ConvertCodePage(back, sizeof back, kCodePageUtf8, kCodePageWindows1252), 0);
    EXPECT_EQ(std::string(back), "\x80");
}

TEST(ConvertCodePage, SamePageKeepsValidText) {
    char utf8[16] = "\xC3\xA9\xF0\x9F\x98\x80";
    EXPECT_EQ(ConvertCodePage(utf8, sizeof utf8, kCodePageUtf8, kCodePageUtf8), 0);
    // The text must not pass through a single-byte page on the way, or the four-byte character
    // would come back as question marks.
    EXPECT_EQ(std::string(utf8), "\xC3\xA9\xF0\x9F\x98\x80");
}

// A page that is not supported fails on either side and marks the high bytes like malformed input
// does. The source E9 becomes one question mark, while C3 A9 becomes two, because bytes are marked
// and not characters.
TEST(ConvertCodePage, UnknownPagesFail) {
    char from[8] = "a\xE9";
    EXPECT_EQ(ConvertCodePage(from, sizeof from, 437, kCodePageUtf8), -1);
    EXPECT_EQ(std::string(from), "a?");

    char to[8] = "a\xC3\xA9";
    EXPECT_EQ(ConvertCodePage(to, sizeof to, kCodePageUtf8, 932), -1);
    EXPECT_EQ(std::string(to), "a??");
}

}  // namespace
