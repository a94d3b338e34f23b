// LZSS blocks: header choice, byte-exact bodies written by hand from the
// format (stored, narrow and wide flag words, adaptive Huffman), round trips
// over many inputs and levels, and refusal of malformed blocks.
#include "soup/LZSS.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "soup/LZSSHuffmanTree.h"
#include "support/Bytes.h"

namespace {

Bytes Range(int first, int count) {
    Bytes out;
    for (int i = 0; i < count; ++i) out.push_back(uint8_t(first + i));
    return out;
}

Bytes Repeat(uint8_t b, size_t n) { return Bytes(n, b); }

// Compresses through an exact-size input copy into a block of `capacity`.
std::optional<Bytes> CompressInto(const Bytes& input, int level, size_t capacity) {
    std::unique_ptr<uint8_t[]> in(new uint8_t[input.size() + 1]);
    if (!input.empty()) std::memcpy(in.get(), input.data(), input.size());
    std::unique_ptr<uint8_t[]> out(new uint8_t[capacity + 1]);
    Ryn::LZSSCompress lzss;
    uint32_t n = lzss.CompressBlock(out.get(), uint32_t(capacity), in.get(), uint32_t(input.size()), level);
    if (n == 0) return std::nullopt;
    return Bytes(out.get(), out.get() + n);
}

Bytes Compress(const Bytes& input, int level) {
    std::optional<Bytes> out = CompressInto(input, level, input.size() * 3 + 64);
    return out ? *out : Bytes{};
}

// Decompresses from an exact-size heap copy into an exact-size heap block, so
// any read or write out of bounds shows under the address sanitizer.
std::optional<Bytes> Decompress(const Bytes& block, size_t capacity) {
    std::unique_ptr<uint8_t[]> in(new uint8_t[block.size()]);
    if (!block.empty()) std::memcpy(in.get(), block.data(), block.size());
    std::unique_ptr<uint8_t[]> out(new uint8_t[capacity ? capacity : 1]);
    Ryn::LZSSCompress lzss;
    int64_t n = lzss.DecompressBlock(capacity ? out.get() : nullptr, uint32_t(capacity), in.get(), uint32_t(block.size()));
    if (n < 0) return std::nullopt;
    return Bytes(out.get(), out.get() + n);
}

// A write cursor that is not plain memory, like a file: decoding goes through
// its calls rather than straight into a block.
class VectorSlave : public Ryn::IOSlave {
public:
    explicit VectorSlave(size_t limit) : limit_(limit) {}
    size_t Tell() const override { return data.size(); }
    bool Seek(size_t position) override {
        if (position > data.size()) return false;
        data.resize(position);
        return true;
    }
    bool ReadByte(uint8_t*) override { return false; }
    bool ReadWord32(uint32_t*) override { return false; }
    const uint8_t* ReadRun(size_t) override { return nullptr; }
    bool WriteByte(uint8_t value) override {
        if (data.size() >= limit_) return false;
        data.push_back(value);
        return true;
    }
    size_t Write(const uint8_t* p, size_t n) override {
        size_t done = 0;
        while (done < n && WriteByte(p[done])) ++done;
        return done;
    }
    size_t WriteRun(IOSlave& from, size_t n) override {
        const uint8_t* run = from.ReadRun(n);
        return run ? Write(run, n) : 0;
    }
    size_t WriteCopy(ptrdiff_t negativeDistance, size_t n) override {
        if (negativeDistance >= 0 || size_t(-negativeDistance) > data.size()) return 0;
        size_t done = 0;
        while (done < n && WriteByte(data[data.size() - size_t(-negativeDistance)])) ++done;
        return done;
    }
    Bytes data;

private:
    size_t limit_;
};

std::optional<Bytes> DecompressThroughSlave(const Bytes& block, size_t limit) {
    Ryn::MemoryIOSlave in = Ryn::MemoryIOSlave::ForReading(block.data(), block.size());
    VectorSlave out(limit);
    Ryn::LZSSCompress lzss;
    if (!lzss.DecompressStream(out, in, uint32_t(block.size()))) return std::nullopt;
    return out.data;
}

// ---------------------------------------------------------------------------
// Header choice

struct HeaderCase {
    uint32_t size;
    int32_t level;
    uint8_t header;
};

TEST(LZSSHeader, LevelAndSizeChooseFormAndWindow) {
    const HeaderCase cases[] = {
        {6, 5, 0x00},       {7, 5, 0x05},        {0, 9, 0x00},       {1000, 0, 0x00},
        {3000, 5, 0x15},    {100000, 5, 0x25},   {100, 8, 0x06},     {255, 9, 0x06},
        {256, 1, 0x01},     {256, 3, 0x03},      {257, 1, 0x11},     {256, 9, 0x19},
        {4096, 4, 0x14},    {4097, 4, 0x24},     {4097, 1, 0x11},    {40000, 3, 0x13},
        {16385, 9, 0x29},   {1000, -1, 0x19},    {1000, 12, 0x19},   {100000, 7, 0x27},
    };
    for (const HeaderCase& c : cases) {
        EXPECT_EQ(Ryn::LZSSCompress::ChooseHeader(c.size, c.level), c.header)
            << "size " << c.size << " level " << c.level;
    }
}

// ---------------------------------------------------------------------------
// Hand-derived blocks

struct Fixture {
    const char* name;
    Bytes input;
    int level;
    Bytes block;
};

std::vector<Fixture> Fixtures() {
    std::vector<Fixture> f;
    f.push_back({"stored short input", TextBytes("abcdef"), 5, Hex("00 61 62 63 64 65 66")});
    f.push_back({"stored at level 0", TextBytes("abcdefgh"), 0, Hex("00 61 62 63 64 65 66 67 68")});
    f.push_back({"stored empty", {}, 5, Hex("00")});
    // Class 0: a b c, then match length 6 (code 3: flags 1 1 1 0) distance 3.
    f.push_back({"narrow short code", TextBytes("abcabcabc"), 1, Hex("01 38 00 00 00 61 62 63 03")});
    // Length 9: flags 1 0 1 1 (code 6) and a distance byte.
    f.push_back({"narrow length 9", TextBytes("012345678012345678"), 1,
                 Hex("01 00 1A 00 00 30 31 32 33 34 35 36 37 38 09")});
    // Length 10: flags 1 1 1 1, a length byte 7, a distance byte.
    f.push_back({"narrow length 10", TextBytes("01234567890123456789"), 1,
                 Hex("01 00 3C 00 00 30 31 32 33 34 35 36 37 38 39 07 0A")});
    // Class 1: run of 256 (flags 0 1, n - 3 = FD), match 17 at 256: word
    // 256 | 14 << 12; length 18 puts 15 in the word and 15 in a byte.
    f.push_back({"wide length 17", Concat({Range(0, 256), Range(0, 17)}), 1,
                 Concat({Hex("11 06 00 00 00 FD"), Range(0, 256), Hex("00 E1")})});
    f.push_back({"wide length 18", Concat({Range(0, 256), Range(0, 18)}), 1,
                 Concat({Hex("11 06 00 00 00 FD"), Range(0, 256), Hex("00 F1 0F")})});
    // 1000 equal bytes: literal (flags 0 0), then 258, 258, 258, 225 at distance 1.
    f.push_back({"wide overlapping matches", Repeat('x', 1000), 5,
                 Hex("15 3C 00 00 00 78 01 F0 FF 01 F0 FF 01 F0 FF 01 F0 DE")});
    // Huffman, class 1: 'x' is leaf 120 of the initial 274-leaf tree (code
    // 0 1 0 1 0 1 0 0), then length symbol 271 + 7 raw bits, position symbol
    // 0 + 6 raw low bits, ... and the end symbol, with the trees adapting.
    f.push_back({"huffman class 1", Repeat('x', 1000), 7,
                 Hex("17 2A D7 7E 20 B8 F1 FF C1 D5 FF 82 6B F7 07 37 01")});
    f.push_back({"huffman class 2", Repeat('x', 5000), 8,
                 Hex("28 2A D7 7E 20 E0 C6 FF 07 5C FD 2F E0 EA FF 01 A7 FF 02 4E FF 05 5C FE 0B B8 FC 1F B0 FD"
                     "0B D8 FE 05 1C FF 02 8E 7F 01 C7 BF 80 E3 5F C0 F1 2F E0 F8 1F 30 FE 02 C6 5F C0 FA 0B"
                     "98 ED 05 DC 04 00")});
    {
        // 300 bytes without a repeated triple: a run capped at 258 (FF), then
        // the last 42 (27) as a second run.
        Bytes in;
        for (int i = 0; i < 150; ++i) {
            in.push_back(uint8_t(i));
            in.push_back(uint8_t(255 - i));
        }
        Bytes block = Hex("11 0A 00 00 00 FF");
        block.insert(block.end(), in.begin(), in.begin() + 258);
        block.push_back(0x27);
        block.insert(block.end(), in.begin() + 258, in.end());
        f.push_back({"wide runs capped at 258", in, 1, block});
    }
    return f;
}

TEST(LZSSFixtures, CompressToHandDerivedBytes) {
    for (const Fixture& f : Fixtures()) {
        EXPECT_EQ(Compress(f.input, f.level), f.block) << f.name;
    }
}

TEST(LZSSFixtures, HandDerivedBytesDecompress) {
    for (const Fixture& f : Fixtures()) {
        EXPECT_EQ(Decompress(f.block, f.input.size()), std::optional<Bytes>(f.input)) << f.name;
        EXPECT_EQ(DecompressThroughSlave(f.block, f.input.size()), std::optional<Bytes>(f.input)) << f.name;
    }
}

struct DecodeCase {
    const char* name;
    Bytes block;
    Bytes output;
};

// Blocks our compressor does not write but the format allows.
TEST(LZSSFixtures, DecodesOtherValidForms) {
    const DecodeCase cases[] = {
        // Level 0 copies whatever the class bits say.
        {"stored with class bits", Hex("30 01 02 03"), Hex("01 02 03")},
        // Class 0 is narrow at any level; overlapping copy of distance 2.
        {"narrow at level 9", Hex("09 3C 00 00 00 61 62 00 02"), TextBytes("ababa")},
        // Class 2 flag word: literal run of 3, a match 5 (code 3 = lmax, extra
        // byte 2) at distance 3, literal.
        {"wide class 2", Hex("25 06 00 00 00 00 61 62 63 03 C0 02 7A"), TextBytes("abcabcabz")},
        // Class 1: run of 4, match length 5 (code 2 << 12) at distance 4.
        {"wide class 1", Hex("11 06 00 00 00 01 71 72 73 74 04 20"), TextBytes("qrstqrstq")},
        // A new flag word as the last thing in the block ends it.
        {"trailing flag word", Concat({Hex("01 00 00 00 00"), Repeat('a', 32), Hex("FF FF FF FF")}), Repeat('a', 32)},
        {"flag word alone", Hex("11 00 00 00 00"), {}},
        // A body may end between tokens with flag bits left over.
        {"unused flag bits", Hex("11 00 00 00 00 61 62"), TextBytes("ab")},
        // Bytes after the Huffman end symbol are ignored.
        {"huffman trailer", Concat({Hex("17 2A D7 7E 20 B8 F1 FF C1 D5 FF 82 6B F7 07 37 01"), Hex("AA BB")}),
         Repeat('x', 1000)},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(Decompress(c.block, 2000), std::optional<Bytes>(c.output)) << c.name;
        EXPECT_EQ(DecompressThroughSlave(c.block, 2000), std::optional<Bytes>(c.output)) << c.name;
    }
}

TEST(LZSSFixtures, BackReferencesOfEveryOverlap) {
    // Wide tokens (class 1): a run of 20 distinct bytes, then one match of
    // every distance and length pair below, copied byte after byte (a short
    // distance repeats the pattern). Bytes past the output stay untouched.
    for (uint32_t distance : {1u, 2u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 20u}) {
        for (uint32_t length : {3u, 7u, 8u, 9u, 15u, 16u, 17u, 18u, 31u, 32u, 33u, 100u, 258u}) {
            // Flags 0 1 (run), then 1 (match).
            Bytes block = Hex("15 06 00 00 00 11");
            Bytes plain = Range('A', 20);
            block.insert(block.end(), plain.begin(), plain.end());
            uint32_t code = length - 3 < 15 ? length - 3 : 15;
            uint32_t word = distance | code << 12;
            block.push_back(uint8_t(word));
            block.push_back(uint8_t(word >> 8));
            if (code == 15) block.push_back(uint8_t(length - 3));
            for (uint32_t i = 0; i < length; ++i) plain.push_back(plain[plain.size() - distance]);

            Bytes out(plain.size() + 64, 0xAA);
            Ryn::LZSSCompress lzss;
            int64_t n = lzss.DecompressBlock(out.data(), uint32_t(out.size()), block.data(), uint32_t(block.size()));
            ASSERT_EQ(n, int64_t(plain.size())) << distance << " " << length;
            EXPECT_EQ(Bytes(out.begin(), out.begin() + n), plain) << distance << " " << length;
            EXPECT_EQ(Bytes(out.begin() + n, out.end()), Bytes(64, 0xAA)) << distance << " " << length;
        }
    }
}

// Larger blocks, checked by size and FNV-1a hash against a separate model of
// the coder: window slides (with positions past 32767 dropped in class 2),
// hash shift 5, literal runs and Huffman rebuilds.

uint32_t NextRandom(uint32_t& x) {
    x = (x * 1103515245u + 12345u) & 0x7FFFFFFFu;
    return x >> 16;
}

// Small symbols with many copies (copyOneIn = 0 means two copies in three),
// or all bytes with a short copy one time in eight.
Bytes Generated(size_t n, uint32_t seed, bool noisy) {
    uint32_t x = seed;
    Bytes out;
    while (out.size() < n) {
        uint32_t r = NextRandom(x);
        bool copy = out.size() > 16 && (noisy ? r % 8 == 0 : r % 3 != 0);
        if (!copy) {
            out.push_back(uint8_t(noisy ? r & 0xFF : r & 7));
            continue;
        }
        size_t distance = 1 + NextRandom(x) % std::min<size_t>(out.size(), 40000);
        size_t length = 3 + NextRandom(x) % (noisy ? 20 : 200);
        for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
    }
    out.resize(n);
    return out;
}

uint64_t Fnv1a(const Bytes& bytes) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
    return h;
}

TEST(LZSSFixtures, LargeBlocksMatchSeparateModel) {
    struct Case {
        bool noisy;
        int level;
        size_t size;
        uint64_t hash;
    };
    const Case cases[] = {
        {false, 1, 13683, 0xA84DCDC994E144C8ull}, {false, 3, 9402, 0x454145BEB4BE2FB4ull},
        {false, 5, 6390, 0xD9A7FA0055F506DFull},  {false, 6, 6366, 0x538534B4D220DCC5ull},
        {false, 7, 5377, 0xA8E9D3C50CC9135Eull},  {false, 9, 5407, 0xDB4F8DF796B9E6B9ull},
        {true, 2, 47309, 0xDD76E1926923773Aull},  {true, 4, 37966, 0x85ED830E11A874CFull},
        {true, 8, 34677, 0xECA8CAF59EA9F4ABull},
    };
    const Bytes plain = Generated(90000, 12345, false);
    const Bytes noisy = Generated(60000, 777, true);
    ASSERT_EQ(Fnv1a(plain), 0xC909DD71A3536255ull);
    ASSERT_EQ(Fnv1a(noisy), 0x8FEAFCCF654BF927ull);
    for (const Case& c : cases) {
        const Bytes& input = c.noisy ? noisy : plain;
        Bytes block = Compress(input, c.level);
        EXPECT_EQ(block.size(), c.size) << "level " << c.level;
        EXPECT_EQ(Fnv1a(block), c.hash) << "level " << c.level;
        EXPECT_EQ(Decompress(block, input.size()), std::optional<Bytes>(input)) << "level " << c.level;
    }
}

// ---------------------------------------------------------------------------
// Malformed blocks

TEST(LZSSMalformed, RefusedCleanly) {
    const DecodeCase cases[] = {
        {"empty block", {}, {}},
        // Narrow match before any output.
        {"reference before start", Hex("01 01 00 00 00 01"), {}},
        // Narrow match reaching one byte before the start.
        {"reference past start", Hex("01 02 00 00 00 61 02"), {}},
        {"distance 0 narrow", Hex("01 02 00 00 00 61 00"), {}},
        {"distance 0 wide", Hex("11 04 00 00 00 61 00 00"), {}},
        {"distance 0 wide masked", Hex("11 04 00 00 00 61 00 10"), {}},
        // Class 3 headers: flag word and Huffman level alike.
        {"class 3 flag word", Hex("31 00 00 00 00 61"), {}},
        {"class 3 huffman", Hex("37 2A D7 7E 20"), {}},
        // Tokens cut short.
        {"torn flag word", Hex("11 00 00"), {}},
        {"run count without bytes", Hex("11 08 00 00 00 61 00"), {}},
        {"run past end", Hex("11 02 00 00 00 05 61 62"), {}},
        {"match word past end", Hex("11 05 00 00 00 61 01"), {}},
        {"length byte past end", Hex("11 05 00 00 00 61 01 F0"), {}},
        // Bit 31 starts a match whose code bits are in a torn word.
        {"narrow code word torn", Concat({Hex("01 00 00 00 80"), Repeat('a', 31), Hex("00 00")}), {}},
        {"narrow distance past end", Concat({Hex("01 00 00 00 80"), Repeat('a', 31), Hex("00 00 00 00")}), {}},
        // Huffman bodies ending before the end symbol.
        {"huffman without end", Hex("17 2A D7 7E 20 B8 F1 FF C1 D5 FF 82 6B F7 07"), {}},
        {"huffman empty body", Hex("17"), {}},
        {"huffman odd byte", Hex("17 2A"), {}},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(Decompress(c.block, 4000), std::nullopt) << c.name;
        EXPECT_EQ(DecompressThroughSlave(c.block, 4000), std::nullopt) << c.name;
    }
}

TEST(LZSSMalformed, HuffmanSymbolBeyondEndRefused) {
    // Leaf 273 exists in the 274-leaf tree but is no symbol.
    Ryn::LZSS::AdaptiveTree tree;
    ASSERT_TRUE(tree.Init(273));
    uint8_t bits[Ryn::LZSS::AdaptiveTree::kMaxNodes];
    int n = tree.Code(273, bits);
    uint32_t word = 0;
    for (int i = 0; i < n; ++i) word |= uint32_t(bits[i]) << i;
    Bytes block = {0x17, uint8_t(word), uint8_t(word >> 8)};
    EXPECT_EQ(Decompress(block, 100), std::nullopt);
}

TEST(LZSSMalformed, OutputLimitIsNeverPassed) {
    for (const Fixture& f : Fixtures()) {
        if (f.input.empty()) continue;
        EXPECT_EQ(Decompress(f.block, f.input.size() - 1), std::nullopt) << f.name;
        EXPECT_EQ(DecompressThroughSlave(f.block, f.input.size() - 1), std::nullopt) << f.name;
    }
}

TEST(LZSSMalformed, EveryTruncationIsSafe) {
    std::mt19937 rng(7);
    Bytes text;
    for (int i = 0; i < 6000; ++i) text.push_back(uint8_t("railway signal "[rng() % 15]));
    for (int level : {1, 5, 7}) {
        Bytes block = Compress(text, level);
        for (size_t cut = 0; cut < block.size(); ++cut) {
            Bytes part(block.begin(), block.begin() + cut);
            std::optional<Bytes> out = Decompress(part, text.size());
            // A flag-word body may end between tokens; what it gives is a prefix.
            if (out) {
                ASSERT_LE(out->size(), text.size());
                EXPECT_TRUE(std::equal(out->begin(), out->end(), text.begin())) << "level " << level;
            }
            if (level == 7 && cut > 0) {
                EXPECT_EQ(out, std::nullopt) << "cut " << cut;
            }
        }
    }
}

TEST(LZSSMalformed, RandomBlocksDecodeAlikeThroughBothRoads) {
    // Decoding into a block and through a write cursor must give the same
    // bytes, within the limit, or both refuse.
    std::mt19937 rng(11);
    int refused = 0, decoded = 0;
    for (int i = 0; i < 3000; ++i) {
        Bytes block(1 + rng() % 64);
        for (uint8_t& b : block) b = uint8_t(rng());
        const size_t limit = rng() % 300;
        const std::optional<Bytes> out = Decompress(block, limit);
        ASSERT_EQ(DecompressThroughSlave(block, limit), out) << i;
        if (!out) {
            ++refused;
            continue;
        }
        ++decoded;
        ASSERT_LE(out->size(), limit) << i;
    }
    EXPECT_GT(refused, 100);
    EXPECT_GT(decoded, 100);
}

TEST(LZSSMalformed, SizeZeroAndStoredEmpty) {
    Ryn::LZSSCompress lzss;
    uint8_t header = 0;
    uint8_t out[4];
    EXPECT_EQ(lzss.DecompressBlock(out, sizeof out, &header, 0), -1);
    // The header byte alone is an empty input, not an error.
    EXPECT_EQ(lzss.DecompressBlock(out, sizeof out, &header, 1), 0);
    EXPECT_EQ(lzss.DecompressBlock(nullptr, 0, &header, 1), 0);
    uint8_t storedClassBits = 0x20;
    EXPECT_EQ(lzss.DecompressBlock(out, sizeof out, &storedClassBits, 1), 0);
}

// ---------------------------------------------------------------------------
// Output that does not fit

TEST(LZSSCompressFallback, StoredWhenCompressedDoesNotFit) {
    std::mt19937 rng(3);
    Bytes noise(3000);
    for (uint8_t& b : noise) b = uint8_t(rng());
    for (int level : {1, 5, 9}) {
        // Random bytes grow; the stored form is header + input.
        std::optional<Bytes> out = CompressInto(noise, level, noise.size() + 1);
        ASSERT_TRUE(out) << level;
        EXPECT_EQ(*out, Concat({Hex("00"), noise})) << level;
        EXPECT_EQ(CompressInto(noise, level, noise.size()), std::nullopt) << level;
    }
    // The compressed form stays even when it is larger than the input, if it fits.
    Bytes grown = Compress(noise, 5);
    EXPECT_EQ(grown[0], 0x15);
    EXPECT_GT(grown.size(), noise.size() + 1);
    EXPECT_EQ(Decompress(grown, noise.size()), std::optional<Bytes>(noise));
}

TEST(LZSSCompressFallback, CursorsMoveBackBeforeStoredForm) {
    Bytes input = Repeat('q', 500);
    Bytes backing(8, 0xEE);
    backing.resize(8 + 4);
    // Room for a prefix and 4 bytes: neither form fits, and nothing claims success.
    Ryn::MemoryIOSlave out = Ryn::MemoryIOSlave::ForWriting(backing.data(), backing.size());
    Ryn::MemoryIOSlave in = Ryn::MemoryIOSlave::ForReading(input.data(), input.size());
    ASSERT_EQ(out.Write(backing.data(), 8), 8u);
    Ryn::LZSSCompress lzss;
    EXPECT_FALSE(lzss.CompressStream(out, in, uint32_t(input.size()), 5));

    // With room for the stored form but not the compressed one... the
    // compressed form of 500 equal bytes is small, so use noise instead.
    std::mt19937 rng(5);
    Bytes noise(400);
    for (uint8_t& b : noise) b = uint8_t(rng());
    Bytes room(3 + 1 + noise.size());
    Ryn::MemoryIOSlave out2 = Ryn::MemoryIOSlave::ForWriting(room.data(), room.size());
    Ryn::MemoryIOSlave in2 = Ryn::MemoryIOSlave::ForReading(noise.data(), noise.size());
    ASSERT_EQ(out2.Write(Hex("AA BB CC").data(), 3), 3u);
    EXPECT_TRUE(lzss.CompressStream(out2, in2, uint32_t(noise.size()), 9));
    EXPECT_EQ(room, Concat({Hex("AA BB CC 00"), noise}));
    EXPECT_EQ(in2.Tell(), noise.size());
}

// ---------------------------------------------------------------------------
// Round trips

Bytes Text(std::mt19937& rng, size_t n) {
    static const char* const kWords[] = {"kind", "mesh", "traincar", "bogey", "name", "description", "kuid",
                                         "<kuid:523:1004>", "texture", "0.25", "1", "{", "}", "\n", "    "};
    Bytes out;
    while (out.size() < n) {
        const char* w = kWords[rng() % 15];
        out.insert(out.end(), w, w + std::strlen(w));
        out.push_back(' ');
    }
    out.resize(n);
    return out;
}

Bytes Noise(std::mt19937& rng, size_t n) {
    Bytes out(n);
    for (uint8_t& b : out) b = uint8_t(rng());
    return out;
}

// Few distinct bytes with short repeats: many matches at all distances.
Bytes Structured(std::mt19937& rng, size_t n) {
    Bytes out;
    while (out.size() < n) {
        if (out.size() > 20 && rng() % 2) {
            size_t distance = 1 + rng() % std::min<size_t>(out.size(), 20000);
            size_t length = 1 + rng() % 300;
            for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
        } else {
            out.push_back(uint8_t(rng() % 4));
        }
    }
    out.resize(n);
    return out;
}

std::vector<Bytes> Corpus() {
    std::mt19937 rng(1);
    std::vector<Bytes> c;
    c.push_back({});
    for (size_t n = 1; n <= 8; ++n) c.push_back(Text(rng, n));
    for (size_t n : {255u, 256u, 257u, 4095u, 4096u, 4097u, 16384u, 33026u, 33027u, 70000u}) {
        c.push_back(Text(rng, n));
        c.push_back(Structured(rng, n));
    }
    c.push_back(Repeat(0, 1000));
    c.push_back(Repeat(7, 100000));
    c.push_back(Noise(rng, 300));
    c.push_back(Noise(rng, 50000));
    c.push_back(Text(rng, 150000));
    c.push_back(Structured(rng, 150000));
    Bytes mixed = Concat({Text(rng, 20000), Noise(rng, 20000), Repeat(9, 5000), Structured(rng, 40000)});
    c.push_back(mixed);
    return c;
}

TEST(LZSSRoundTrip, EveryLevelOverCorpus) {
    const std::vector<Bytes> corpus = Corpus();
    for (int level = -1; level <= 10; ++level) {
        for (size_t i = 0; i < corpus.size(); ++i) {
            const Bytes& input = corpus[i];
            Bytes block = Compress(input, level);
            ASSERT_FALSE(block.empty()) << "level " << level << " input " << i;
            EXPECT_EQ(block[0], Ryn::LZSSCompress::ChooseHeader(uint32_t(input.size()), level));
            std::optional<Bytes> back = Decompress(block, input.size());
            ASSERT_TRUE(back) << "level " << level << " input " << i;
            EXPECT_TRUE(*back == input) << "level " << level << " input " << i;
        }
    }
}

TEST(LZSSRoundTrip, ManyRandomInputs) {
    std::mt19937 rng(99);
    for (int i = 0; i < 400; ++i) {
        size_t n = rng() % 3000;
        Bytes input;
        switch (rng() % 3) {
            case 0: input = Text(rng, n); break;
            case 1: input = Noise(rng, n); break;
            default: input = Structured(rng, n); break;
        }
        int level = int(rng() % 10);
        Bytes block = Compress(input, level);
        ASSERT_EQ(Decompress(block, input.size()), std::optional<Bytes>(input)) << i;
    }
}

TEST(LZSSRoundTrip, CompressesWhatRepeats) {
    std::mt19937 rng(2);
    Bytes text = Text(rng, 100000);
    for (int level : {1, 5, 9}) EXPECT_LT(Compress(text, level).size(), text.size() / 3) << level;
}

// ---------------------------------------------------------------------------
// Adaptive tree

TEST(LZSSHuffmanTree, InitialTreeAndCodes) {
    Ryn::LZSS::AdaptiveTree tree;
    ASSERT_TRUE(tree.Init(273));
    EXPECT_EQ(tree.Leaves(), 274);
    EXPECT_EQ(tree.Root(), 546);
    EXPECT_TRUE(tree.IsConsistent());
    uint8_t bits[Ryn::LZSS::AdaptiveTree::kMaxNodes];
    ASSERT_EQ(tree.Code(0x78, bits), 8);
    const uint8_t expected[] = {0, 1, 0, 1, 0, 1, 0, 0};
    EXPECT_EQ(0, std::memcmp(bits, expected, 8));
    ASSERT_TRUE(tree.Init(64));
    EXPECT_EQ(tree.Root(), 126);
    ASSERT_TRUE(tree.Init(16));
    EXPECT_EQ(tree.Root(), 30);
    EXPECT_FALSE(tree.Init(0));
}

TEST(LZSSHuffmanTree, FirstUpdateSwapsLeafBehindEqualCounts) {
    // Leaf 120 counted twice moves to slot 273, the last node still below 2,
    // and takes over the code that slot had.
    Ryn::LZSS::AdaptiveTree tree;
    uint8_t bits[Ryn::LZSS::AdaptiveTree::kMaxNodes];
    uint8_t other[Ryn::LZSS::AdaptiveTree::kMaxNodes];
    ASSERT_TRUE(tree.Init(273));
    int before = tree.Code(273, other);
    tree.Update(0x78);
    EXPECT_EQ(tree.Code(0x78, bits), before);
    EXPECT_EQ(0, std::memcmp(bits, other, size_t(before)));
    EXPECT_EQ(tree.Frequency(273), 2u);
    EXPECT_TRUE(tree.IsConsistent());
}

std::string CodeText(const Ryn::LZSS::AdaptiveTree& tree, int symbol) {
    uint8_t bits[Ryn::LZSS::AdaptiveTree::kMaxNodes];
    int n = tree.Code(symbol, bits);
    std::string text;
    for (int i = 0; i < n; ++i) text += char('0' + bits[i]);
    return text;
}

TEST(LZSSHuffmanTree, CodesAfterARebuild) {
    // 33,000 updates of a 16-leaf tree pass the 32,767 total once; the codes
    // below were worked out separately from the update and rebuild rules.
    Ryn::LZSS::AdaptiveTree tree;
    ASSERT_TRUE(tree.Init(16));
    for (int i = 0; i < 33000; ++i) tree.Update(i % 3 == 0 ? 5 : (i * i + 3 * i) % 16);
    EXPECT_EQ(tree.Frequency(tree.Root()), 16637u);
    const char* const expected[16] = {"000",  "0110011", "1110", "0110101", "1111",   "10",   "010",  "0110110",
                                      "1100", "0110100", "001",  "0110010", "1101",   "011000", "0111", "0110111"};
    for (int s = 0; s < 16; ++s) EXPECT_EQ(CodeText(tree, s), expected[s]) << "symbol " << s;
    EXPECT_TRUE(tree.IsConsistent());
}

TEST(LZSSHuffmanTree, RebuildsKeepTheTreeWhole) {
    std::mt19937 rng(4);
    for (int symbols : {273, 64, 16}) {
        Ryn::LZSS::AdaptiveTree tree;
        ASSERT_TRUE(tree.Init(symbols));
        int rebuilds = 0;
        for (int i = 0; i < 200000; ++i) {
            uint32_t before = tree.Frequency(tree.Root());
            // Skewed choice so counts differ widely.
            int s = int(rng() % (rng() % 2 ? 4 : uint32_t(symbols)));
            tree.Update(s);
            if (tree.Frequency(tree.Root()) < before) {
                ++rebuilds;
                ASSERT_TRUE(tree.IsConsistent()) << symbols << " at " << i;
            }
        }
        EXPECT_GT(rebuilds, 3) << symbols;
        EXPECT_TRUE(tree.IsConsistent());
    }
}

TEST(LZSSRoundTrip, HuffmanRebuildsInBothTrees) {
    // Well over 32767 literal and position symbols.
    std::mt19937 rng(8);
    Bytes input = Concat({Noise(rng, 60000), Structured(rng, 200000)});
    for (int level : {7, 8, 9}) {
        Bytes block = Compress(input, level);
        EXPECT_EQ(block[0], 0x20 | level);
        EXPECT_EQ(Decompress(block, input.size()), std::optional<Bytes>(input)) << level;
    }
}

// ---------------------------------------------------------------------------
// The Huffman form decoded the plain way, beside the decoder's faster layout

// One bit at a time from 16-bit little-endian words, one node per bit from
// the root, the tree's own update; the same refusals as the decoder (a code
// cut short, a symbol past the end symbol, a copy out of range or too long).
std::optional<Bytes> PlainHuffmanDecode(const Bytes& block, size_t capacity) {
    struct Class {
        int windowBits, positionSymbols, lowBits;
    };
    static const Class kClasses[] = {{8, 16, 4}, {12, 64, 6}, {14, 64, 8}};
    static const int kBase[16] = {0, 1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129};
    static const int kExtraBits[16] = {0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 7};
    const Class& wc = kClasses[(block.at(0) >> 4) & 3];
    size_t at = 1;
    uint32_t word = 0;
    int left = 0;
    auto bit = [&](uint32_t* b) {
        if (left == 0) {
            if (block.size() - at < 2) return false;
            word = uint32_t(block[at] | block[at + 1] << 8);
            at += 2;
            left = 16;
        }
        *b = word & 1;
        word >>= 1;
        --left;
        return true;
    };
    auto number = [&](int n, uint32_t* value) {
        *value = 0;
        for (int i = 0; i < n; ++i) {
            uint32_t b;
            if (!bit(&b)) return false;
            *value |= b << i;
        }
        return true;
    };
    auto symbol = [&](const Ryn::LZSS::AdaptiveTree& tree, int* s) {
        int node = tree.Root();
        while (!tree.IsLeaf(node)) {
            uint32_t b;
            if (!bit(&b)) return false;
            node = tree.FirstChild(node) + int(b);
        }
        *s = tree.Symbol(node);
        return true;
    };
    auto literals = std::make_unique<Ryn::LZSS::AdaptiveTree>();
    auto positions = std::make_unique<Ryn::LZSS::AdaptiveTree>();
    if (!literals->Init(273) || !positions->Init(wc.positionSymbols)) return std::nullopt;
    Bytes out;
    for (;;) {
        int s;
        if (!symbol(*literals, &s) || s > 272) return std::nullopt;
        if (s == 272) return out;
        literals->Update(s);
        if (s < 256) {
            if (out.size() == capacity) return std::nullopt;
            out.push_back(uint8_t(s));
            continue;
        }
        uint32_t extra, low;
        int position;
        if (!number(kExtraBits[s - 256], &extra) || !symbol(*positions, &position)) return std::nullopt;
        positions->Update(position);
        if (!number(wc.lowBits, &low)) return std::nullopt;
        size_t distance = ((uint32_t(position) << wc.lowBits) | low) & ((1u << wc.windowBits) - 1);
        size_t length = size_t(kBase[s - 256]) + 3 + extra;
        if (distance == 0 || distance > out.size() || capacity - out.size() < length) return std::nullopt;
        for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
    }
}

bool IsHuffmanBlock(const Bytes& block) {
    return block.size() > 1 && (block[0] & 0x0F) >= 7 && ((block[0] >> 4) & 3) >= 1 && ((block[0] >> 4) & 3) <= 2;
}

TEST(LZSSHuffmanDifferential, RandomInputsEveryLevel) {
    std::mt19937 rng(26);
    int huffmanBlocks = 0;
    for (int i = 0; i < 60; ++i) {
        size_t n = i % 10 == 0 ? 100000 + rng() % 150000 : rng() % 20000;
        Bytes input;
        switch (rng() % 4) {
            case 0: input = Text(rng, n); break;
            case 1: input = Noise(rng, n); break;
            case 2: input = Structured(rng, n); break;
            default: input = Concat({Noise(rng, n / 3), Text(rng, n / 3), Structured(rng, n / 3)}); break;
        }
        for (int level = 0; level <= 9; ++level) {
            Bytes block = Compress(input, level);
            ASSERT_EQ(Decompress(block, input.size()), std::optional<Bytes>(input)) << i << " level " << level;
            if (!IsHuffmanBlock(block)) continue;
            ++huffmanBlocks;
            ASSERT_EQ(PlainHuffmanDecode(block, input.size()), std::optional<Bytes>(input)) << i << " level " << level;
        }
    }
    EXPECT_GT(huffmanBlocks, 100);
}

TEST(LZSSHuffmanDifferential, DamagedBlocksFailOrDecodeAlike) {
    // Flipped bits, cut ends, random tails and random bodies: both decoders
    // must give the same bytes or both refuse, with room to spare or not.
    std::mt19937 rng(2626);
    std::vector<Bytes> valid;
    for (int i = 0; i < 6; ++i) {
        Bytes input = i % 2 ? Text(rng, 3000 + rng() % 40000) : Structured(rng, 3000 + rng() % 40000);
        valid.push_back(Compress(input, 7 + i % 3));
        ASSERT_TRUE(IsHuffmanBlock(valid.back()));
    }
    int refused = 0, decoded = 0;
    for (int i = 0; i < 3000; ++i) {
        Bytes block = valid[rng() % valid.size()];
        switch (rng() % 4) {
            case 0:
                for (int k = 1 + int(rng() % 3); k > 0; --k) block[1 + rng() % (block.size() - 1)] ^= uint8_t(1u << (rng() % 8));
                break;
            case 1: block.resize(2 + rng() % (block.size() - 2)); break;
            case 2: {
                size_t cut = 2 + rng() % (block.size() - 2);
                block.resize(cut);
                for (int k = int(rng() % 64); k > 0; --k) block.push_back(uint8_t(rng()));
                break;
            }
            default: {
                static const uint8_t kHeaders[] = {0x17, 0x18, 0x19, 0x1F, 0x27, 0x28, 0x29, 0x2F};
                block = Noise(rng, 1 + rng() % 400);
                block[0] = kHeaders[rng() % 8];
                break;
            }
        }
        size_t capacity = rng() % 4 ? 60000 : rng() % 2000;
        std::optional<Bytes> plain = PlainHuffmanDecode(block, capacity);
        ASSERT_EQ(Decompress(block, capacity), plain) << i;
        ++(plain ? decoded : refused);
    }
    EXPECT_GT(refused, 100);
    EXPECT_GT(decoded, 100);
}

// Every entry of the root table as a freshly filled table gives it.
void ExpectTableCurrent(Ryn::LZSS::RootTable& table, const Ryn::LZSS::AdaptiveTree& tree, int step) {
    Ryn::LZSS::RootTable fresh(tree);
    for (uint32_t bits = 0; bits < (1u << Ryn::LZSS::RootTable::kLevels); ++bits)
        ASSERT_TRUE(table.Lookup(bits) == fresh.Lookup(bits)) << "step " << step << " bits " << bits;
}

TEST(LZSSHuffmanTree, RootTableFollowsExchangesAndRebuilds) {
    // Counts drift between a few favourite symbols so the top levels keep
    // changing shape, with rebuilds on the way; after every update the kept
    // table must read exactly as a new one.
    std::mt19937 rng(5);
    for (int symbols : {273, 64, 16}) {
        Ryn::LZSS::AdaptiveTree tree;
        ASSERT_TRUE(tree.Init(symbols));
        Ryn::LZSS::RootTable table(tree);
        ExpectTableCurrent(table, tree, -1);
        Ryn::LZSS::RootTable::Entry first = table.Lookup(0);
        bool changed = false;
        for (int i = 0; i < 80000; ++i) {
            int favourite = (i / 5000) % 4;
            int s = rng() % 3 ? favourite * (symbols / 4) + int(rng() % 3) : int(rng() % uint32_t(symbols));
            tree.Update(s, table);
            if (i % 7 == 0 || i < 2000) ExpectTableCurrent(table, tree, i);
            changed |= !(table.Lookup(0) == first);
        }
        EXPECT_TRUE(changed) << symbols;
    }
}

TEST(LZSSHuffmanTree, UpdateAlongTheWalkedPathMatchesUpdate) {
    std::mt19937 rng(6);
    for (int symbols : {273, 64}) {
        Ryn::LZSS::AdaptiveTree plain, along;
        ASSERT_TRUE(plain.Init(symbols) && along.Init(symbols));
        Ryn::LZSS::RootTable table(along);
        uint16_t path[Ryn::LZSS::AdaptiveTree::kMaxLeaves];
        for (int i = 0; i < 100000; ++i) {
            int s = int(rng() % (rng() % 2 ? 5 : uint32_t(symbols)));
            // Walk the symbol's code from the root, noting the nodes passed.
            uint8_t bits[Ryn::LZSS::AdaptiveTree::kMaxNodes];
            int depth = along.Code(s, bits);
            path[0] = along.Root();
            for (int d = 0; d < depth; ++d) path[d + 1] = uint16_t(along.FirstChild(path[d]) + bits[d]);
            ASSERT_EQ(along.Symbol(path[depth]), s);
            plain.Update(s);
            along.UpdateAlong(path, depth, table);
            if (i % 101 == 0) {
                for (int node = 0; node <= plain.Root(); ++node)
                    ASSERT_EQ(plain.Frequency(node), along.Frequency(node)) << i;
                for (int c = 0; c < symbols; ++c) ASSERT_EQ(CodeText(plain, c), CodeText(along, c)) << i;
            }
        }
        EXPECT_TRUE(along.IsConsistent());
    }
}

}  // namespace
