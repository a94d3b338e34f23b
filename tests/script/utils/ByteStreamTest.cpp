// The library-image byte stream: bytes as written by hand, reads and seeks
// at the written length, sticky allocation failure, and a random run against
// a std::vector model.
#include "script/utils/ByteStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

// Copies the written length, not the capacity, so unused storage never enters a comparison.
std::vector<std::uint8_t> Bytes(const Utils::ByteStream& s)
{
    return std::vector<std::uint8_t>(s.Data(), s.Data() + s.Length());
}

TEST(ByteStreamTest, WritesLittleEndianWordsAndRawBytes)
{
    Utils::ByteStream s;
    ASSERT_TRUE(s.Init(8));
    EXPECT_TRUE(s.WriteInt32(0x12345678));
    EXPECT_TRUE(s.WriteInt32(-2));
    EXPECT_TRUE(s.Write("AB", 2));
    // Words are stored low byte first: 0x12345678 becomes 78 56 34 12, and -2, which is
    // 0xFFFFFFFE, becomes FE FF FF FF. The text follows without a terminator.
    EXPECT_EQ(Bytes(s), (std::vector<std::uint8_t>{0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0x41, 0x42}));
    // Reaching the capacity of 8 grew the storage to 8 + step.
    EXPECT_EQ(s.Capacity(), 16u);
    EXPECT_EQ(s.Cursor(), 10u);
    EXPECT_EQ(s.Errors(), 0u);
}

TEST(ByteStreamTest, PatchesALengthWordBySeekingBack)
{
    Utils::ByteStream s;
    ASSERT_TRUE(s.Init(4));
    // A placeholder for the length, which is known only after the body has been written.
    s.WriteInt32(0);
    s.Write("\x01\x02\x03", 3);
    const std::size_t end = s.Cursor();
    ASSERT_TRUE(s.Seek(0));
    s.WriteInt32(3);
    // Without this return to the end, the next write would land at offset 4 and overwrite the
    // body. Writing in the middle replaces bytes and leaves the length alone.
    ASSERT_TRUE(s.Seek(end));
    s.Write("\x09", 1);
    EXPECT_EQ(Bytes(s), (std::vector<std::uint8_t>{0x03, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x09}));
    EXPECT_EQ(s.Errors(), 0u);
}

TEST(ByteStreamTest, ReadsWordsUntilFewerThanFourBytesRemain)
{
    Utils::ByteStream s;
    ASSERT_TRUE(s.Init(16));
    // Eleven bytes: 0x80000001, which is the minimum plus one, then 0x7FFFFFFF, the maximum, then
    // three bytes that are too few for a word.
    const std::uint8_t image[] = {0x01, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F, 0xAA, 0xBB, 0xCC};
    s.Write(image, sizeof image);
    // Reads and writes share one cursor, which the write left at the end.
    ASSERT_TRUE(s.Seek(0));
    std::int32_t v = 0;
    ASSERT_TRUE(s.ReadInt32(v));
    EXPECT_EQ(v, std::numeric_limits<std::int32_t>::min() + 1);
    ASSERT_TRUE(s.ReadInt32(v));
    EXPECT_EQ(v, std::numeric_limits<std::int32_t>::max());
    // A marker value: a failed read must leave both the argument and the cursor as they were, with
    // the three bytes unread.
    v = 42;
    EXPECT_FALSE(s.ReadInt32(v));
    EXPECT_EQ(v, 42);
    EXPECT_EQ(s.Cursor(), 8u);
    EXPECT_EQ(s.Errors(), Utils::ByteStream::kOutOfRange);
}

TEST(ByteStreamTest, SeekBeyondTheLengthKeepsTheCursor)
{
    Utils::ByteStream s;
    ASSERT_TRUE(s.Init(16));
    s.Write("abcdef", 6);
    ASSERT_TRUE(s.Seek(2));
    // The length is 6, so 7 is the first position refused, although the capacity reaches further.
    EXPECT_FALSE(s.Seek(7));
    EXPECT_EQ(s.Cursor(), 2u);
    EXPECT_EQ(s.Errors(), Utils::ByteStream::kOutOfRange);
    EXPECT_TRUE(s.Seek(6));  // the end itself is a place to append
    EXPECT_EQ(s.Errors(), Utils::ByteStream::kOutOfRange);  // sticky
}

TEST(ByteStreamTest, ReservedRoomReadsAsZero)
{
    Utils::ByteStream s;
    ASSERT_TRUE(s.Init(4));
    s.Write("\xFF\xFF", 2);
    // Reserve raises the length as well as the capacity, so bytes 2 to 39 become part of the
    // stream and must be zero.
    ASSERT_TRUE(s.Reserve(40));
    EXPECT_EQ(s.Length(), 40u);
    std::vector<std::uint8_t> expected(40, 0);
    expected[0] = expected[1] = 0xFF;
    EXPECT_EQ(Bytes(s), expected);
    ASSERT_TRUE(s.Reserve(10));  // never shrinks
    EXPECT_EQ(s.Length(), 40u);
}

TEST(ByteStreamTest, FailedAllocationIsStickyAndDropsLaterWrites)
{
    const std::size_t max = std::numeric_limits<std::size_t>::max();
    Utils::ByteStream s;
    ASSERT_TRUE(s.Init(8));
    s.Write("abc", 3);
    EXPECT_FALSE(s.Reserve(max));                     // n + step overflows
    EXPECT_FALSE(s.Reserve(std::size_t(1) << 62));   // no such memory
    // The source has only two bytes, so the size has to be refused before anything is copied.
    EXPECT_FALSE(s.Write("x", max));                  // cursor + k overflows
    EXPECT_EQ(s.Errors(), Utils::ByteStream::kAllocFailed);
    EXPECT_EQ(s.Length(), 3u);
    EXPECT_EQ(s.Capacity(), 8u);
    // Three bytes used plus four would fit the capacity of 8; the write fails only because the
    // earlier error is still set.
    EXPECT_FALSE(s.WriteInt32(1));
    EXPECT_EQ(Bytes(s), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
}

TEST(ByteStreamTest, WithoutStorageEveryWriteFails)
{
    Utils::ByteStream s;
    EXPECT_FALSE(s.WriteInt32(7));
    EXPECT_EQ(s.Errors(), Utils::ByteStream::kAllocFailed);
    EXPECT_EQ(s.Length(), 0u);

    Utils::ByteStream zero;
    // A growth step of 0 could never make room, so Init refuses it and the stream stays without
    // storage.
    EXPECT_FALSE(zero.Init(0));
    EXPECT_FALSE(zero.Write("a", 1));
    EXPECT_EQ(zero.Length(), 0u);

    // Free clears the sticky error too, which is what makes the stream usable again after Init.
    s.Free();
    EXPECT_EQ(s.Errors(), 0u);
    ASSERT_TRUE(s.Init(2));
    // Four bytes with a step of 2: one write has to grow the storage by more than one step.
    EXPECT_TRUE(s.WriteInt32(7));
}

// The model is a vector, a cursor and a flag. Each operation is applied to both sides, and cursor,
// length and errors are compared after every step, so a failure names the first operation that
// diverged.
TEST(ByteStreamTest, RandomRunMatchesVectorModel)
{
    std::mt19937 random(1024);
    Utils::ByteStream s;
    // A step that is not a multiple of 4 makes words fall across the growth boundaries.
    ASSERT_TRUE(s.Init(5));
    std::vector<std::uint8_t> model;
    std::size_t cursor = 0;
    bool outOfRange = false;
    for (int i = 0; i < 20000; ++i) {
        switch (random() % 4) {
        case 0: {  // raw bytes
            // 0 to 8 bytes; an empty write must succeed and move nothing.
            std::vector<std::uint8_t> bytes(random() % 9);
            for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
            ASSERT_TRUE(s.Write(bytes.data(), bytes.size()));
            // The model grows only when the write passes its end; after a seek back, the write
            // partly or wholly replaces old bytes.
            if (model.size() < cursor + bytes.size()) model.resize(cursor + bytes.size());
            std::copy(bytes.begin(), bytes.end(), model.begin() + static_cast<std::ptrdiff_t>(cursor));
            cursor += bytes.size();
            break;
        }
        case 1: {
            auto v = static_cast<std::int32_t>(random());
            ASSERT_TRUE(s.WriteInt32(v));
            if (model.size() < cursor + 4) model.resize(cursor + 4);
            for (int k = 0; k < 4; ++k) model[cursor + k] = static_cast<std::uint8_t>(std::uint32_t(v) >> (8 * k));
            cursor += 4;
            break;
        }
        case 2: {  // seek, sometimes past the end
            // Ranges from 0 to size + 2, so the end itself is allowed and just the last two values
            // are refused.
            std::size_t p = random() % (model.size() + 3);
            bool ok = p <= model.size();
            ASSERT_EQ(s.Seek(p), ok);
            if (ok) cursor = p;
            outOfRange |= !ok;
            break;
        }
        case 3: {
            std::int32_t v = 77;
            // The cursor never passes the model's size, so this unsigned subtraction cannot wrap.
            bool ok = model.size() - cursor >= 4;
            ASSERT_EQ(s.ReadInt32(v), ok);
            if (ok) {
                std::uint32_t expected = 0;
                for (int k = 0; k < 4; ++k) expected |= std::uint32_t(model[cursor + k]) << (8 * k);
                ASSERT_EQ(static_cast<std::uint32_t>(v), expected);
                cursor += 4;
            } else {
                ASSERT_EQ(v, 77);
            }
            outOfRange |= !ok;
            break;
        }
        }
        ASSERT_EQ(s.Cursor(), cursor) << "op " << i;
        ASSERT_EQ(s.Length(), model.size()) << "op " << i;
        // The flag is never cleared because the error is sticky. An exact comparison also shows
        // that no allocation error crept in.
        ASSERT_EQ(s.Errors(), outOfRange ? Utils::ByteStream::kOutOfRange : 0u);
    }
    EXPECT_EQ(Bytes(s), model);
}

}  // namespace
