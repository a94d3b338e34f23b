// CRC-32 against published check values.
#include "script/compiler/Crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Checks Crc32 against fixed CRC-32 values, and Crc32NoCase against both fixed values and Crc32
// itself. Crc32 takes a pointer and a length while Crc32NoCase reads a null-terminated string, so
// the tests hand each the same letters in its own form.
TEST(Crc32Test, CheckValues) {
    const struct {
        const char* text;
        uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"abc", 0x352441C2u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Crc32(c.text, std::strlen(c.text)), c.crc) << c.text;
        // Texts without capitals are their own lower-cased form.
        if (std::none_of(c.text, c.text + std::strlen(c.text), [](char ch) { return ch >= 'A' && ch <= 'Z'; })) {
            EXPECT_EQ(Crc32NoCase(c.text), c.crc) << c.text;
        }
    }
    // The zero byte would end a C string, so this block needs the form with a length; the other
    // two bytes have the top bit set.
    const unsigned char high[] = {0x00, 0xFF, 0x80};
    EXPECT_EQ(Crc32(high, sizeof high), 0x81DDA740u);
}

TEST(Crc32Test, NoCaseLowersFirst) {
    EXPECT_EQ(Crc32NoCase("Foo.GS"), Crc32NoCase("foo.gs"));
    EXPECT_EQ(Crc32NoCase("Foo.GS"), Crc32("foo.gs", 6));
    EXPECT_NE(Crc32("Foo.GS", 6), Crc32("foo.gs", 6));
    EXPECT_EQ(Crc32NoCase(nullptr), 0u);
}

}  // namespace

TEST(Crc32Test, LongBlocksAgreeWithTheByteByByteForm) {
    EXPECT_EQ(Crc32("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
    // Crc32NoCase steps one byte at a time; on lower-case text both must agree
    // at every length and alignment.
    std::string text;
    // 7 and 26 share no factor, so the letters run a, h, o, v, c and repeat only after 26.
    for (int i = 0; i < 80; ++i) text += static_cast<char>('a' + (i * 7) % 26);
    for (size_t start = 0; start < 8; ++start) {
        for (size_t length = 0; start + length <= text.size(); ++length) {
            const std::string piece = text.substr(start, length);
            EXPECT_EQ(Crc32(text.data() + start, length), Crc32NoCase(piece.c_str())) << start << " " << length;
        }
    }
}
