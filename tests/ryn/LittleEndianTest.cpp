// The little-endian helper against bytes written out by hand, at every width,
// with the high bits set so a sign extension or a lost byte shows.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "ryn/LittleEndian.h"

namespace {

// Checks loads and stores of 16, 32 and 64 bits in two ways: against fixed byte arrays, and by
// storing signed values and loading them back. The round trip alone would also pass if load and
// store shared the same wrong byte order, which the fixed arrays rule out.
TEST(LittleEndian, WordsMatchHandWrittenBytes) {
    const uint8_t bytes[8] = {0x01, 0x82, 0x43, 0xF4, 0x05, 0x96, 0x27, 0xE8};
    EXPECT_EQ(Ryn::LoadLE16(bytes), 0x8201u);
    EXPECT_EQ(Ryn::LoadLE32(bytes), 0xF4438201u);
    EXPECT_EQ(Ryn::LoadLE64(bytes), 0xE8279605F4438201ull);
    // Unaligned: one byte in.
    EXPECT_EQ(Ryn::LoadLE16(bytes + 1), 0x4382u);
    EXPECT_EQ(Ryn::LoadLE32(bytes + 1), 0x05F44382u);

    // Each store starts one byte in, so the zero at index 0, and the zeros after a narrower value,
    // show that it writes its own width only.
    std::array<uint8_t, 9> out{};
    Ryn::StoreLE16(0x8201, out.data() + 1);
    EXPECT_EQ(out, (std::array<uint8_t, 9>{0x00, 0x01, 0x82}));
    out = {};
    Ryn::StoreLE32(0xF4438201u, out.data() + 1);
    EXPECT_EQ(out, (std::array<uint8_t, 9>{0x00, 0x01, 0x82, 0x43, 0xF4}));
    out = {};
    Ryn::StoreLE64(0xE8279605F4438201ull, out.data() + 1);
    EXPECT_EQ(out, (std::array<uint8_t, 9>{0x00, 0x01, 0x82, 0x43, 0xF4, 0x05, 0x96, 0x27, 0xE8}));
}

TEST(LittleEndian, SignedValuesRoundTripThroughTheirBits) {
    const uint8_t minusTwo[8] = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(int16_t(Ryn::LoadLE16(minusTwo)), -2);
    EXPECT_EQ(int32_t(Ryn::LoadLE32(minusTwo)), -2);
    EXPECT_EQ(int64_t(Ryn::LoadLE64(minusTwo)), -2);

    // Narrowing changes some of these: INT64_MIN becomes 0 and INT64_MAX becomes -1 at both
    // smaller widths, while 0x7F80 stays 32640 even in 16 bits.
    for (int64_t value : {int64_t(0), int64_t(-1), int64_t(INT64_MIN), int64_t(INT64_MAX), int64_t(0x7F80)}) {
        uint8_t bytes[8];
        Ryn::StoreLE64(uint64_t(value), bytes);
        EXPECT_EQ(int64_t(Ryn::LoadLE64(bytes)), value);
        Ryn::StoreLE32(uint32_t(int32_t(value)), bytes);
        EXPECT_EQ(int32_t(Ryn::LoadLE32(bytes)), int32_t(value));
        Ryn::StoreLE16(uint16_t(int16_t(value)), bytes);
        EXPECT_EQ(int16_t(Ryn::LoadLE16(bytes)), int16_t(value));
    }
}

}  // namespace
