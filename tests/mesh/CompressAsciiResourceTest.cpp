// The compressing texture resource: the stored format and size from options,
// hints and image; nvtt's output by its structure and decoded error; the
// green flip; the compiled file it writes and what it refuses.
#include "mesh/CompressAsciiResource.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mesh/ResourceDatabase.h"
#include "ryn/File.h"
#include "ryn/TextureFile.h"
#include "support/TextureBytes.h"

namespace {

namespace fs = std::filesystem;
using texbytes::Gradient;
using texbytes::Pixels;
using texbytes::Tga32;

// ---- A DXT1/DXT5 block decoder, to measure what nvtt wrote. ----

struct Rgba {
    // Channels are held as ints in 0..255, so the weighted sums and differences below can neither
    // overflow nor wrap below zero.
    int r, g, b, a;
};

// Widens each field by copying its top bits into the freed low bits, so the full range is reached:
// red 31 gives 248 | 7 = 255, green 63 gives 252 | 3 = 255, and 0 stays 0. A plain shift would
// stop at 248 and add a constant error to bright pixels. Alpha is set to 255; the alpha of a DXT5
// block is put in afterwards by DecodeAlphaBlock.
Rgba From565(uint16_t c) {
    const int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    return {(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2), 255};
}

// One colour block (8 bytes) into 16 pixels; `fourAlways` for DXT3/5.
void DecodeColourBlock(const uint8_t* block, bool fourAlways, Rgba out[16]) {
    // The end points are stored low byte first: bytes 00 F8 make 0xF800, which is pure red.
    const uint16_t c0 = uint16_t(block[0] | block[1] << 8), c1 = uint16_t(block[2] | block[3] << 8);
    const Rgba a = From565(c0), b = From565(c1);
    Rgba palette[4] = {a, b, {}, {}};
    // The order of the two raw 16-bit values selects the mode, not the colours' brightness. DXT5
    // colour blocks have no three-colour mode, so the caller overrides the test for them.
    if (c0 > c1 || fourAlways) {
        // Two steps at thirds between the end points, with integer division: red 255 and 0 give
        // 170 and 85.
        palette[2] = {(2 * a.r + b.r) / 3, (2 * a.g + b.g) / 3, (2 * a.b + b.b) / 3, 255};
        palette[3] = {(a.r + 2 * b.r) / 3, (a.g + 2 * b.g) / 3, (a.b + 2 * b.b) / 3, 255};
    } else {
        palette[2] = {(a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2, 255};
        // In three-colour mode index 3 is transparent black, so a pixel that lands here by mistake
        // differs strongly from its source and is counted as far.
        palette[3] = {0, 0, 0, 0};
    }
    // Each of bytes 4 to 7 holds one row, two bits per pixel, with the leftmost pixel in the
    // lowest bits. Pixel 6 is row 1, column 2, so it reads byte 5 shifted right by 4.
    for (int i = 0; i < 16; ++i) out[i] = palette[(block[4 + i / 4] >> (2 * (i % 4))) & 3];
}

// A DXT5 alpha block (8 bytes) into the 16 pixels' alpha.
void DecodeAlphaBlock(const uint8_t* block, Rgba out[16]) {
    // As with colour, the order of the end points picks the mode; equal values fall into the
    // second one.
    const int a0 = block[0], a1 = block[1];
    int alpha[8] = {a0, a1};
    if (a0 > a1) {
        // Six steps between the end points: 255 and 0 give alpha[2] = 1530 / 7 = 218 and go down
        // to alpha[7] = 255 / 7 = 36.
        for (int i = 1; i < 7; ++i) alpha[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        // Only four steps here, which leaves the last two entries for exact 0 and 255: end points
        // 0 and 255 give 51, 102, 153 and 204.
        for (int i = 1; i < 5; ++i) alpha[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        alpha[6] = 0;
        alpha[7] = 255;
    }
    uint64_t bits = 0;
    // The 3-bit indices cross byte borders (pixel 2 uses bits 6 to 8), so the six bytes are first
    // joined into one 48-bit number, low byte first.
    for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
    // Only the alpha is written. The colours must already be in `out`, because DecodeColourBlock
    // assigns whole pixels and would overwrite this alpha.
    for (int i = 0; i < 16; ++i) out[i].a = alpha[(bits >> (3 * i)) & 7];
}

// The level's pixels as 0xAARRGGBB, rows from the top.
std::vector<uint32_t> DecodeLevel(const std::vector<uint8_t>& bytes, int width, int height, bool dxt5) {
    // The caller must pass all blocks of the level, since the length of `bytes` is not checked
    // here: 256 x 256 in DXT5 needs 64 x 64 blocks of 16 bytes, 65536 in all.
    std::vector<uint32_t> out(size_t(width) * size_t(height));
    const size_t blockBytes = dxt5 ? 16 : 8;
    // Partial blocks count as whole ones, so a level 1 or 2 pixels wide still has one block
    // across.
    const int across = (width + 3) / 4;
    for (int by = 0; by < (height + 3) / 4; ++by)
        for (int bx = 0; bx < across; ++bx) {
            const uint8_t* block = bytes.data() + (size_t(by) * size_t(across) + size_t(bx)) * blockBytes;
            Rgba px[16];
            // A DXT5 block starts with its 8 alpha bytes and the colour block follows them; a DXT1
            // block is the colour block alone.
            DecodeColourBlock(block + (dxt5 ? 8 : 0), dxt5, px);
            if (dxt5) DecodeAlphaBlock(block, px);
            for (int i = 0; i < 16; ++i) {
                const int x = bx * 4 + i % 4, y = by * 4 + i / 4;
                // A block at the right or bottom edge can reach past the level. Those pixels are
                // padding and are dropped, otherwise they would land in the next row or past the
                // end of `out`.
                if (x < width && y < height)
                    out[size_t(y) * size_t(width) + size_t(x)] =
                        uint32_t(px[i].a) << 24 | uint32_t(px[i].r) << 16 | uint32_t(px[i].g) << 8 | uint32_t(px[i].b);
            }
        }
    return out;
}

// The mean difference over all channels, and the share of pixels with a
// channel off by more than kNear.
constexpr int kNear = 24;
// `mean` is in channel steps of 0..255, `far` is a fraction from 0 to 1, so 0.01 means one pixel
// in a hundred.
struct Error {
    double mean = 0;
    double far = 0;
};

// Both pictures must have the same number of pixels and at least one: `a` sets the loop's length,
// and both results are divided by its size.
Error Compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    double sum = 0;
    size_t far = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int largest = 0;
        // The shifts 0, 8, 16 and 24 visit blue, green, red and alpha, so an error in alpha weighs
        // as much as one in a colour.
        for (int shift = 0; shift < 32; shift += 8) {
            const int d = std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF));
            largest = std::max(largest, d);
            sum += d;
        }
        // A pixel counts once, by its worst channel; a difference of exactly 24 is still near.
        if (largest > kNear) ++far;
    }
    return {sum / double(a.size() * 4), double(far) / double(a.size())};
}

// A file that can't be opened gives an empty vector, so callers notice it through the size or
// content they compare.
std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---- Fixture: a content folder known by name, one descriptor per test. ----

constexpr char kContentName[] = "texturecontent";

class CompressTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs a writable string. Each test
        // gets a folder of its own and can't see files of another.
        std::string pattern = (fs::temp_directory_path() / "Korvex-Compress-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // Binds the content name to the folder: a file saved under kContentName as "out.texture"
        // is later read from root_ / "out.texture".
        database_ = std::make_unique<KorvexResourceDatabase>(Ryn::PString(kContentName), root_.string());
    }
    void TearDown() override {
        // The database goes before the folder it points into. The resources made by a test are
        // local to its body, so they are already released here.
        database_.reset();
        fs::remove_all(root_);
    }

    // Owns one reference to the resource, and the options it was loaded under. The resource is
    // handed the address of `options`, so a Made stays at one heap address behind its unique_ptr,
    // even when that pointer moves into a vector.
    struct Made {
        CompressAsciiResource* resource;
        Ryn::Options options;
        // Starts at -1, which is neither the 0 of a load nor the 1 that the tests expect of a
        // refused one.
        int result = -1;
        ~Made() {
            // After a refused load there may be no lock to give back, so the count is asked first.
            // This body runs before the members are destroyed, so `options` still exists while the
            // resource is let go.
            if (resource->GetLockCount() > 0) resource->Unlock();
            resource->ReleaseReference();
        }
    };
    // The descriptor written as "<name>.convert-tex.txt", loaded under the options.
    std::unique_ptr<Made> Make(const std::string& name, const std::string& descriptor, const std::string& options,
                               bool attach = true) {
        const std::string file = name + kConvertTextureExtension;
        texbytes::WriteText(root_ / file, descriptor);
        auto made = std::make_unique<Made>();
        made->resource = new CompressAsciiResource(Ryn::PString(file), database_.get());
        made->options.ProcessRaw(options);
        // The options must be attached before Lock, which loads under them. Passing `attach` as
        // false gives a resource that has none.
        if (attach) made->resource->SetOptions(&made->options);
        made->result = made->resource->Lock();
        return made;
    }
    // The tests reuse a name such as "i.tga" from case to case; the new image replaces the old one
    // and the next Make loads it.
    void Image(const std::string& name, int width, int height, const std::vector<uint32_t>& pixels) {
        texbytes::WriteFile(root_ / name, Tga32(width, height, pixels));
    }

    fs::path root_;
    std::unique_ptr<KorvexResourceDatabase> database_;
};

// Alpha kinds of the test images.
enum Kind { Opaque, Mask, Smooth };

// Mask has only alpha 255 and 0, in stripes four columns wide: columns 0 to 3 are opaque, 4 to 7
// are not. The stripes line up with the 4 x 4 blocks, so no block mixes the two. Smooth uses alpha
// 0x80, which needs more than an on/off alpha.
std::vector<uint32_t> Picture(int width, int height, Kind kind) {
    if (kind == Opaque) return Gradient(width, height);
    if (kind == Smooth) return Gradient(width, height, 0x80);
    return Pixels(width, height, [](int x, int) { return (x % 8 < 4 ? 0xFF000000u : 0u) | 0x00406080u; });
}

TEST_F(CompressTest, FormatAndSizeFromOptionsHintsAndImage) {
    // Expected formats: 1 is uncompressed with alpha, 3 uncompressed and opaque, 10 DXT1, 11 DXT3
    // and 12 DXT5. The words of -Compression form a list by alpha class: opaque images take the
    // first entry, Mask images the second and Smooth images the third, so "none,dxt1a,dxt5" on a
    // Mask image gives 10.
    const struct {
        const char* what;
        int width, height;
        Kind kind;
        std::string descriptor;  // lines after Primary=
        std::string options;
        int format;
        // This is tied to the format chosen, not to the image's own alpha: an opaque image stored
        // as DXT3 still expects true, while DXT1 occurs with both values.
        bool alpha;
        // Limits keep the proportions. 1024 x 256 under 512 becomes 512 x 128; a height limit of
        // 64 then halves it again to 256 x 64. For 1000 x 3 under 100, the height would be 0.3 and
        // is held at 1.
        uint32_t storedWidth, storedHeight;
    } cases[] = {
        {"64 x 64 opaque stays uncompressed", 64, 64, Opaque, "", "-Compression=auto", 3, false, 64, 64},
        {"64 x 64 with alpha stays uncompressed", 64, 64, Mask, "", "-Compression=auto", 1, true, 64, 64},
        {"64 x 64 with forceOptions compresses", 64, 64, Opaque, "", "-Compression=auto -forceOptions", 10, false, 64,
         64},
        {"auto, opaque, no hint: DXT1", 256, 256, Opaque, "", "-Compression=auto", 10, false, 256, 256},
        {"auto, alpha hint 2: DXT1a", 256, 256, Mask, "", "-Compression=auto", 10, true, 256, 256},
        {"auto, alpha hint 1: DXT5", 256, 256, Smooth, "", "-Compression=auto", 12, true, 256, 256},
        {"auto in any case", 256, 256, Smooth, "", "-compression=AUTO", 12, true, 256, 256},
        {"dxt3 then auto: opaque takes dxt3", 256, 256, Opaque, "", "-Compression=dxt3,auto", 11, true, 256, 256},
        {"dxt3 then auto: entry 2 stays", 256, 256, Mask, "", "-Compression=dxt3,auto", 1, true, 256, 256},
        {"dxt3 then auto: entry 3 stays", 256, 256, Smooth, "", "-Compression=dxt3,auto", 1, true, 256, 256},
        {"one entry per alpha class", 256, 256, Mask, "", "-Compression=none,dxt1a,dxt5", 10, true, 256, 256},
        {"an unknown word leaves its entry", 256, 256, Opaque, "", "-Compression=dxt9", 1, true, 256, 256},
        {"a normal map's alpha hint 2 is taken as 1", 256, 256, Mask, "NormalMap=1\n", "-Compression=auto", 12, true,
         256, 256},
        {"no Compression option: uncompressed", 256, 256, Opaque, "", "", 1, true, 256, 256},
        {"compression hint dxt5 wins over the choice", 256, 256, Opaque, "Hint=dxt5\n", "-Compression=auto", 12, true,
         256, 256},
        {"compression hint 1 on alpha", 256, 256, Mask, "Hint=dxt1\n", "", 10, true, 256, 256},
        {"compression hint 0", 256, 256, Opaque, "Hint=0\n", "-Compression=auto", 3, false, 256, 256},
        {"the descriptor overrides the options", 256, 256, Opaque, "Hint=dxt3\n", "-Compression=auto -Hint=dxt5", 11,
         true, 256, 256},
        {"forceOptions takes the chosen entry over the hint", 256, 256, Opaque, "Hint=dxt3\n",
         "-Compression=dxt1 -forceOptions", 10, false, 256, 256},
        {"MaxTextureSize=512 on 1024 x 256", 1024, 256, Opaque, "", "-Compression=auto -MaxTextureSize=512", 10, false,
         512, 128},
        {"MaxTextureSize=512,64 on 1024 x 256", 1024, 256, Opaque, "", "-Compression=auto -MaxTextureSize=512,64", 10,
         false, 256, 64},
        {"1000 x 3 limited to 100 wide is 100 x 1", 1000, 3, Opaque, "", "-Compression=auto -MaxTextureSize=100", 3,
         false, 100, 1},
        {"102 x 60 with forceOptions and dxt5 is uncompressed", 102, 60, Opaque, "",
         "-Compression=dxt5 -forceOptions", 1, true, 102, 60},
    };
    for (const auto& c : cases) {
        Image("i.tga", c.width, c.height, Picture(c.width, c.height, c.kind));
        auto made = Make("t", "Primary=i.tga\n" + c.descriptor, c.options);
        // The getters below describe a loaded resource, so a refused load ends the test here and
        // names its case.
        ASSERT_EQ(made->result, 0) << c.what;
        CompressAsciiResource& r = *made->resource;
        EXPECT_EQ(r.GetFileFormat(), c.format) << c.what;
        EXPECT_EQ(r.GetAlphaKept(), c.alpha) << c.what;
        EXPECT_EQ(r.GetSize(), (Ryn::TextureSize{c.storedWidth, c.storedHeight})) << c.what;
    }
}

// Without forceOptions the descriptor's settings win, with it the options';
// option names ignore case, and AutoMip removes no level.
TEST_F(CompressTest, OptionsAndDescriptorTakeTurns) {
    Image("i.tga", 256, 256, Gradient(256, 256));
    // The descriptor asks for dxt3 and alpha hint 1, the options for dxt5 and 2. The first row
    // therefore expects the descriptor's pair, 2 and 1, the second the options' pair, 3 and 2.
    const struct {
        const char* options;
        int compression, alpha;
    } cases[] = {
        {"-Hint=dxt5 -ALPHAHINT=2", 2, 1},
        {"-Hint=dxt5 -ALPHAHINT=2 -forceoptions", 3, 2},
    };
    for (const auto& c : cases) {
        auto made = Make("t", "Primary=i.tga\nHint=dxt3\nAlphaHint=1\n", std::string(c.options) + " -Automip=0");
        ASSERT_EQ(made->result, 0) << c.options;
        EXPECT_EQ(made->resource->GetCompressionHint(), c.compression) << c.options;
        EXPECT_EQ(made->resource->GetAlphaHint(), c.alpha) << c.options;
        EXPECT_EQ(made->resource->GetAutoMip(), "0") << c.options;
        // 256 is 2 to the 8th, so halving down to 1 x 1 gives 9 levels; the "0" read back above
        // takes none of them away.
        EXPECT_EQ(made->resource->GetNumMipLevels(), 9u) << c.options;
    }
}

TEST_F(CompressTest, WithoutOptionsOrWithABadOneNothingLoads) {
    Image("i.tga", 8, 8, Gradient(8, 8));
    // With `attach` false the resource has no options at all, which is refused, whereas the empty
    // option string used by other tests is accepted.
    EXPECT_EQ(Make("a", "Primary=i.tga\n", "", false)->result, 1);
    EXPECT_EQ(Make("b", "Primary=i.tga\n", "-MaxTextureSize=0")->result, 1);
    EXPECT_EQ(Make("c", "Primary=i.tga\n", "-MaxTextureSize=big")->result, 1);
    EXPECT_EQ(Make("d", "Primary=i.tga\n", "-Hint=dxt2")->result, 1);
    EXPECT_EQ(Make("e", "Primary=i.tga\n", "-Hint=dxt2 -forceOptions")->result, 1);
    // The counterpart of the case before: forceOptions with a valid hint loads, so it is the word
    // dxt2 that is refused and not the switch.
    EXPECT_EQ(Make("f", "Primary=i.tga\n", "-AlphaHint=1 -forceOptions")->result, 0);
}

TEST_F(CompressTest, NvttOutputHasTheStructureAndErrorOfEachFormat) {
    const struct {
        Kind kind;
        int format;
        size_t blockBytes;
    } cases[] = {{Opaque, 10, 8}, {Smooth, 12, 16}};
    for (const auto& c : cases) {
        const std::vector<uint32_t> source = Picture(256, 256, c.kind);
        Image("i.tga", 256, 256, source);
        auto made = Make("t", "Primary=i.tga\n", "-Compression=auto");
        ASSERT_EQ(made->result, 0);
        CompressAsciiResource& r = *made->resource;
        // The qualified name calls the base class's lock directly and bypasses any override, so
        // the compression is left to SaveCompressed, which runs under this lock.
        ASSERT_TRUE(r.Ryn::TextureResource::GetMipLock());
        ASSERT_TRUE(r.SaveCompressed(Ryn::PString(kContentName), "out.texture", false)) << c.format;
        EXPECT_TRUE(r.GetLastCompressionError().IsEmpty());
        // What an asset's bounds are asked for before the write.
        const uint64_t announced = r.GetCompressedFileBytes();
        // The announced size has to be read before this call, because unlocking drops the
        // compressed slices it is counted from.
        EXPECT_TRUE(r.GetMipUnlock());
        EXPECT_EQ(r.GetCompressedSliceCount(), 0u);

        const std::vector<uint8_t> file = ReadAll(root_ / "out.texture");
        EXPECT_EQ(file.size(), announced) << c.format;
        Ryn::TextureFileInfo info;
        ASSERT_TRUE(Ryn::ReadTextureFile(file.data(), file.size(), &info)) << c.format;
        EXPECT_EQ(info.format, uint32_t(c.format));
        EXPECT_EQ(info.flags, c.format == 12 ? 1u : 0u);
        ASSERT_EQ(info.levels.size(), 9u);
        // 256 / 4 = 64 blocks each way: 64 x 64 x 8 = 32768 bytes for DXT1 and twice that for
        // DXT5.
        EXPECT_EQ(info.levels[0].bytes, c.format == 10 ? 32768u : 65536u);
        for (size_t i = 0; i < info.levels.size(); ++i) {
            const uint32_t side = 256u >> i;
            EXPECT_EQ(info.levels[i].width, side);
            EXPECT_EQ(info.levels[i].height, side);
            // The sides are rounded up to whole blocks, so the levels of side 4, 2 and 1 each take
            // one full block of 8 or 16 bytes.
            EXPECT_EQ(info.levels[i].bytes, (side + 3) / 4 * ((side + 3) / 4) * c.blockBytes) << i;
        }
        // Level offsets count from the start of the file, so they apply to the file's bytes as
        // read.
        const std::vector<uint8_t> level0(file.begin() + std::ptrdiff_t(info.levels[0].offset),
                                          file.begin() + std::ptrdiff_t(info.levels[0].offset + info.levels[0].bytes));
        const Error e = Compare(DecodeLevel(level0, 256, 256, c.format == 12), source);
        // nvtt 2.0.8 orders the end points of a few DXT1 blocks of this
        // picture for three colours while it chose their indices for four:
        // one pixel of those decodes black. They stay under 1 %.
        EXPECT_LT(e.mean, 3.0) << c.format;
        EXPECT_LT(e.far, 0.01) << c.format;
    }
}

TEST_F(CompressTest, ModifyMapFlipsGreenOfEveryPixelButZero) {
    // The first column holds a colour and the others are fully zero, so the first two pixels of a
    // row cover both branches of the flip.
    Image("n.tga", 8, 8, Pixels(8, 8, [](int x, int) { return x == 0 ? 0xFF102030u : 0u; }));
    for (const char* modify : {"1", "0"}) {
        // No Compression option is given, so the level holds plain 4-byte pixels and the green
        // byte can be read straight from it.
        auto made = Make("n", std::string("Primary=n.tga\nMipMaps=0\nModifyMap=") + modify + "\n", "");
        ASSERT_EQ(made->result, 0);
        CompressAsciiResource& r = *made->resource;
        ASSERT_EQ(r.GetModifyMap(), modify[0] - '0');
        ASSERT_TRUE(r.GetMipLock());
        const std::unique_ptr<Ryn::Bitmap> level = r.GetMip(0, 0, r.GetSize());
        ASSERT_NE(level, nullptr);
        // The bitmap is marked Compressed even though its bytes are uncompressed pixels: here the
        // mark means bytes as they are stored in the file.
        EXPECT_EQ(level->GetFormat(), Ryn::Bitmap::Format::Compressed);
        ASSERT_EQ(level->Pixels().size(), 8u * 8u * 4u);
        uint32_t first = 0, second = 0;
        std::memcpy(&first, level->Pixels().data(), 4);
        std::memcpy(&second, level->Pixels().data() + 4, 4);
        // Green 0x20 becomes 255 - 32 = 223 = 0xDF, with red, blue and alpha untouched.
        EXPECT_EQ(first, modify[0] == '1' ? 0xFF10DF30u : 0xFF102030u);
        // A flip without the exception would turn this pixel into 0x0000FF00.
        EXPECT_EQ(second, 0u);
        EXPECT_TRUE(r.GetMipUnlock());
    }
}

TEST(CompressBitmapMips, TakesOnlyImagesOfFormat2Or3AndTheStoredFormats) {
    // A marker text: a call that reaches the compressor changes it, as the emptied error after the
    // successful call shows, so finding it intact proves an early refusal.
    Ryn::PString error("before");
    TextureCompress target;
    Ryn::Bitmap rgba;
    const std::vector<uint8_t> tga = Tga32(4, 4, Gradient(4, 4));
    ASSERT_TRUE(rgba.LoadFromMemory(tga.data(), tga.size()));  // decoded RGBA: format 0
    EXPECT_FALSE(CompressAsciiResource::CompressBitmapMips(rgba, target, 10, false, false, false, true, false, &error));
    Ryn::Bitmap compressed;
    ASSERT_TRUE(compressed.CreateCompressed(4, 4, 8));
    EXPECT_FALSE(
        CompressAsciiResource::CompressBitmapMips(compressed, target, 10, false, false, false, true, false, &error));
    Ryn::Bitmap bgra;
    ASSERT_TRUE(bgra.Create(4, 4, 0xFF336699));
    // None of these is among the stored formats that the tests compress to: 1, 3, 10, 11 and 12.
    for (int format : {0, 2, 4, 13})
        EXPECT_FALSE(CompressAsciiResource::CompressBitmapMips(bgra, target, format, false, false, false, true, false,
                                                               &error))
            << format;
    EXPECT_EQ(target.GetLevelCount(), 0u);
    EXPECT_EQ(error, Ryn::PString("before"));  // the compressor was never called

    // Format 2 and 3 both compress; 3 and the opaque format give non-zero pixels alpha 255.
    Ryn::Bitmap bgrx;
    // Alpha starts at 0, so the 0xFF expected at the end can only have been set during the
    // compression. Format 1 keeps alpha, so it is the BGRX source that causes it here.
    ASSERT_TRUE(bgrx.Create(4, 4, 0x00336699));
    ASSERT_TRUE(bgrx.SetFormat32(Ryn::Bitmap::Format::BGRX));
    EXPECT_TRUE(CompressAsciiResource::CompressBitmapMips(bgrx, target, 1, true, false, false, false, false, &error));
    EXPECT_TRUE(error.IsEmpty());
    ASSERT_EQ(target.GetLevelCount(), 1u);
    uint32_t pixel = 0;
    std::memcpy(&pixel, target.GetLevel(0)->Pixels().data(), 4);
    EXPECT_EQ(pixel, 0xFF336699u);
}

// The mean difference of two DXT1 levels' decoded colour channels.
double MeanDxt1Difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    size_t count = 0;
    for (size_t at = 0; at + 8 <= a.size(); at += 8) {
        Rgba pa[16], pb[16];
        // DXT1 uses both palette modes, so each block's own end point order decides how it is
        // read.
        DecodeColourBlock(a.data() + at, false, pa);
        DecodeColourBlock(b.data() + at, false, pb);
        for (int i = 0; i < 16; ++i, count += 3)
            sum += std::abs(pa[i].r - pb[i].r) + std::abs(pa[i].g - pb[i].g) + std::abs(pa[i].b - pb[i].b);
    }
    // Two empty levels count as equal instead of dividing by zero.
    return count ? sum / double(count) : 0;
}

// A large image goes to the compressor a band of rows at a time: each level
// holds the bytes the whole level compressed at once gives (blocks are 4 x 4,
// so bands of whole block rows change nothing), with the opaque alpha
// and green inversion made on the bands only, and each next level is the box
// filter of the one before. The image itself is never written to.
TEST(CompressLargeBitmapMips, BandsGiveTheWholeLevelsBytesAndBoxFilteredLevels) {
    using namespace Ryn::TextureFormat;
    const int width = 128, height = 68;  // 68 rows: bands of 8 leave a last band of 4
    Ryn::Bitmap image;
    ASSERT_TRUE(image.Create(width, height, 0));
    // Pixels where x * y is a multiple of 7, including the whole first row and column, are exactly
    // zero. They test that the opaque alpha and the green flip leave such pixels alone in each
    // band.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.Row32(y)[x] = (x * y) % 7 == 0 ? 0u : uint32_t((x * 37 + y * 11) & 0xFF) << 24 | uint32_t(x * 2) << 16 |
                                                          uint32_t(y * 4) << 8 | uint32_t((x + y) & 0xFF);
    const std::vector<uint8_t> original = image.Pixels();
    struct Case {
        int format;
        bool alpha;
        bool modify;
    };
    // The cases mix block formats with plain ones, and the flip with and without kept alpha, so a
    // transform that leaks from one band or level into the next shows up as different bytes.
    const Case cases[] = {{kDXT1, false, false}, {kDXT1, true, true}, {kDXT5, true, false},
                          {kDXT3, true, true},   {kUncompressedOpaque, false, true}, {kUncompressedAlpha, true, false}};
    for (const Case& c : cases) {
        Ryn::PString error;
        TextureCompress banded;
        // The last argument is the band height in rows. 68 rows make eight bands of 8 and one of
        // 4, all whole block rows; a height that is no multiple of 4 would split blocks.
        ASSERT_TRUE(CompressAsciiResource::CompressLargeBitmapMips(image, banded, c.format, c.alpha, c.modify, false,
                                                                   true, false, &error, 8))
            << c.format;
        EXPECT_EQ(image.Pixels(), original) << c.format;
        // Level after level: the whole level, transformed as the bands are,
        // compressed at once; the next one the box filter of this one.
        Ryn::Bitmap level = image;
        ASSERT_EQ(banded.GetLevelCount(), size_t(Ryn::DisplayTexture::GetNumMipLevels(width, height))) << c.format;
        for (size_t m = 0; m < banded.GetLevelCount(); ++m) {
            // The flip is made on a copy. The next level is filtered from the unflipped `level`,
            // so flipping in place would invert green again on every second level.
            Ryn::Bitmap whole = level;
            if (c.modify)
                for (int y = 0; y < whole.Height(); ++y)
                    for (int x = 0; x < whole.Width(); ++x) {
                        uint32_t& p = whole.Row32(y)[x];
                        // The same exception for zero pixels as in the resource's own flip;
                        // without it the two results would differ wherever the picture is zero.
                        if (p != 0) p = (p & 0xFFFF00FFu) | ((255u - ((p >> 8) & 0xFF)) << 8);
                    }
            TextureCompress once;
            // The flip is already in the pixels, so it is not asked for again, and mipmaps are off
            // so that `once` holds just this level.
            ASSERT_TRUE(CompressAsciiResource::CompressBitmapMips(whole, once, c.format, c.alpha, false, false, false,
                                                                  false, &error));
            ASSERT_EQ(once.GetLevelCount(), 1u);
            EXPECT_EQ(banded.GetLevel(m)->Width(), level.Width()) << c.format << " level " << m;
            EXPECT_EQ(banded.GetLevel(m)->Height(), level.Height()) << c.format << " level " << m;
            if (c.format != kDXT1) {
                EXPECT_TRUE(banded.GetLevel(m)->Pixels() == once.GetLevel(0)->Pixels()) << c.format << " level " << m;
            } else {
                // The compressor's DXT1 blocks are not the same from one call
                // to another: both decode to the same colours, nearly.
                ASSERT_EQ(banded.GetLevel(m)->Pixels().size(), once.GetLevel(0)->Pixels().size());
                EXPECT_LE(MeanDxt1Difference(banded.GetLevel(m)->Pixels(), once.GetLevel(0)->Pixels()), 2.0)
                    << "level " << m;
            }
            // Each side is halved, rounded down and held at 1: 128 x 68, 64 x 34, 32 x 17, 16 x 8,
            // 8 x 4, 4 x 2, 2 x 1, 1 x 1, eight levels in all.
            level = level.Scale(std::max(1, level.Width() / 2), std::max(1, level.Height() / 2));
        }
    }
    // Without mipmaps, one level; formats and images the whole compression
    // refuses are refused before the compressor is called.
    Ryn::PString error("before");
    TextureCompress one;
    ASSERT_TRUE(CompressAsciiResource::CompressLargeBitmapMips(image, one, kDXT1, false, false, false, false, false,
                                                               &error));
    EXPECT_EQ(one.GetLevelCount(), 1u);
    // The call above reached the compressor and may have changed the text, so the marker is set
    // again before the refusals.
    error = Ryn::PString("before");
    TextureCompress none;
    Ryn::Bitmap compressed;
    ASSERT_TRUE(compressed.CreateCompressed(4, 4, 8));
    EXPECT_FALSE(CompressAsciiResource::CompressLargeBitmapMips(compressed, none, kDXT1, false, false, false, true,
                                                                false, &error));
    EXPECT_FALSE(
        CompressAsciiResource::CompressLargeBitmapMips(image, none, 4, false, false, false, true, false, &error));
    EXPECT_EQ(none.GetLevelCount(), 0u);
    EXPECT_EQ(error, Ryn::PString("before"));
}

// What a conversion is taken to hold: the loads of its images beside each
// other, and the build beside the picture, by the image's size.
TEST(CompressLargeBitmapMips, AConversionsPeakFollowsItsImages) {
    // Only the sizes are filled in: the peak is worked out from an image's dimensions and file
    // length, without any pixels.
    const auto info = [](int side, uint64_t fileBytes) {
        Ryn::Bitmap::FileInfo i;
        i.width = side;
        i.height = side;
        i.fileBytes = fileBytes;
        return i;
    };
    constexpr uint64_t MiB = uint64_t(1) << 20;
    // 2048 x 2048 (16 MiB): compressed whole, the compressor's own mips.
    EXPECT_EQ(CompressAsciiResource::ConversionPeakBytes(info(2048, MiB), nullptr), 16 * MiB + 11 * 16 * MiB);
    // 8192 x 8192 (256 MiB) from a 2 MiB file: by bands, within 3 pictures.
    const uint64_t big = CompressAsciiResource::ConversionPeakBytes(info(8192, 2 * MiB), nullptr);
    // The bounds are 2 + 512 = 514 MiB and 768 MiB. Eleven more pictures, as in the smaller case,
    // would take 3 GiB.
    EXPECT_GE(big, 2 * MiB + 2 * 256 * MiB);
    EXPECT_LE(big, 3 * 256 * MiB);
    EXPECT_LE(big, kConversionMemoryBytes);
    // An alpha image is decoded beside the picture.
    const Ryn::Bitmap::FileInfo alpha = info(8192, 200 * MiB);
    // 256 MiB for the picture, 200 MiB for the alpha file and 512 MiB for decoding the alpha image
    // at 8192 x 8192 come to 968 MiB, above the limit for the image without alpha.
    EXPECT_EQ(CompressAsciiResource::ConversionPeakBytes(info(8192, 2 * MiB), &alpha), 256 * MiB + 200 * MiB + 512 * MiB);
}

TEST(CompressHandlers, LevelsTakeExactlyTheAnnouncedBytesAndErrorsKeepNvttsText) {
    TextureCompress target;
    OurOutputHandler output(&target);
    const uint8_t bytes[16] = {1, 2, 3};
    EXPECT_FALSE(output.writeData(bytes, 4));  // no level begun
    output.beginImage(8, 4, 4, 1, 0, 0);
    // Five of the eight announced bytes are used. The refused write of four would make nine and
    // must store nothing, so the next three fill the level exactly to 1, 2, 3, 0, 0, 1, 2, 3.
    EXPECT_TRUE(output.writeData(bytes, 5));
    EXPECT_FALSE(output.writeData(bytes, 4));  // past the 8 announced
    EXPECT_TRUE(output.writeData(bytes, 3));
    // A level is added to the target when the next one begins, so the count is 1 here although two
    // have been started. The last level depends on Finish, which must be called after the final
    // write.
    output.beginImage(8, 2, 2, 1, 0, 1);  // the first is appended
    EXPECT_EQ(target.GetLevelCount(), 1u);
    // After this call no level is open, so the write that follows is refused and does not end up
    // in the 2 x 2 level.
    output.beginImage(-1, 1, 1, 1, 0, 2);  // no level for a negative size
    EXPECT_FALSE(output.writeData(bytes, 1));
    output.Finish();
    // The second level is counted although no data was written to it, and the one with the
    // negative size left nothing behind.
    ASSERT_EQ(target.GetLevelCount(), 2u);
    EXPECT_EQ(target.GetLevel(0)->Pixels(), (std::vector<uint8_t>{1, 2, 3, 0, 0, 1, 2, 3}));
    EXPECT_EQ(target.GetLevel(1)->Width(), 2);
    EXPECT_EQ(target.GetLevel(2), nullptr);

    Ryn::PString last;
    // The handler writes through this pointer, so the string must outlive it. Each error replaces
    // the one before, and only the latest text remains.
    OurErrorHandler errors(&last);
    errors.error(nvtt::Error_InvalidInput);
    errors.error(nvtt::Error_FileWrite);
    EXPECT_EQ(last, Ryn::PString(nvtt::errorString(nvtt::Error_FileWrite)));
    EXPECT_FALSE(last.IsEmpty());
}

// Without mipmaps nvtt writes one level while the engine has nine: the
// written file holds only what the slices hold.
TEST_F(CompressTest, TheWriterTakesNoLevelTheSlicesLack) {
    Image("i.tga", 256, 256, Gradient(256, 256));
    auto made = Make("t", "Primary=i.tga\nMipMaps=0\n", "-Compression=auto");
    ASSERT_EQ(made->result, 0);
    CompressAsciiResource& r = *made->resource;
    ASSERT_TRUE(r.GetMipLock());
    ASSERT_EQ(r.GetCompressedSlice(0)->GetLevelCount(), 1u);
    EXPECT_EQ(r.GetNumMipLevels(), 1u);
    EXPECT_NE(r.GetMip(0, 0, r.GetSize()), nullptr);
    // A level or slice past the end gives null, which is how a caller finds out that there is
    // nothing to write.
    EXPECT_EQ(r.GetMip(1, 0, r.GetSize()), nullptr);
    EXPECT_EQ(r.GetMip(0, 1, r.GetSize()), nullptr);
    EXPECT_TRUE(r.GetMipUnlock());

    // No mip lock is held at this point, so Save has to take its own; the count of 0 checked at
    // the end shows that it gives it back.
    ASSERT_TRUE(r.Save((root_ / "one.texture").c_str(), nullptr));
    Ryn::TextureFileInfo info;
    ASSERT_TRUE(Ryn::ReadTextureFile((root_ / "one.texture").string(), &info));
    EXPECT_EQ(info.levels.size(), 1u);
    EXPECT_EQ(r.GetMipLockCount(), 0);
}

// Jobs load and unlock on one thread and compress on others, several at
// once: each writes its own file from its own image.
TEST_F(CompressTest, CompressionsRunSideBySideOnWorkerThreads) {
    constexpr int kJobs = 4;
    std::vector<std::unique_ptr<Made>> jobs;
    for (int i = 0; i < kJobs; ++i) {
        const std::string name = "j" + std::to_string(i);
        Image(name + ".tga", 128, 128, Picture(128, 128, i % 2 ? Smooth : Opaque));
        jobs.push_back(Make(name, "Primary=" + name + ".tga\n", "-Compression=auto"));
        ASSERT_EQ(jobs.back()->result, 0);
        // The lock is taken here on the main thread, before any worker starts, so the workers only
        // compress and write.
        ASSERT_TRUE(jobs.back()->resource->Ryn::TextureResource::GetMipLock());
    }
    // Ints and not bools: std::vector<bool> packs its elements into shared words, so threads
    // writing different elements would race.
    std::vector<int> saved(kJobs, 0);
    std::vector<std::thread> workers;
    // Each worker copies `i`, since the loop variable moves on while the threads run. `jobs` and
    // `saved` are taken by reference and outlive the threads, which are joined below.
    for (int i = 0; i < kJobs; ++i)
        workers.emplace_back([&, i] {
            const std::string file = "j" + std::to_string(i) + ".texture";
            saved[size_t(i)] = jobs[size_t(i)]->resource->SaveCompressed(Ryn::PString(kContentName), file.c_str(), false);
        });
    // The results may only be read once all workers have ended; the unlocks after this are again
    // on the main thread.
    for (std::thread& worker : workers) worker.join();
    for (int i = 0; i < kJobs; ++i) {
        EXPECT_TRUE(saved[size_t(i)]) << i;
        EXPECT_TRUE(jobs[size_t(i)]->resource->GetLastCompressionError().IsEmpty()) << i;
        EXPECT_TRUE(jobs[size_t(i)]->resource->GetMipUnlock()) << i;
        Ryn::TextureFileInfo info;
        ASSERT_TRUE(Ryn::ReadTextureFile((root_ / ("j" + std::to_string(i) + ".texture")).string(), &info)) << i;
        EXPECT_EQ(info.format, i % 2 ? 12u : 10u) << i;
        // 128 is 2 to the 7th, so there are 8 levels.
        EXPECT_EQ(info.levels.size(), 8u) << i;
    }
}

// A resource whose level 2 goes missing while the file is written.
class LosingResource : public CompressAsciiResource {
public:
    using CompressAsciiResource::CompressAsciiResource;
    // Levels 0 and 1 are still delivered, so the write fails when part of the data has already
    // been handed over, not at its start.
    std::unique_ptr<Ryn::Bitmap> GetMip(uint32_t level, uint32_t slice, Ryn::TextureSize size) override {
        return level == 2 ? nullptr : CompressAsciiResource::GetMip(level, slice, size);
    }
};

TEST_F(CompressTest, AFailedWriteLeavesTheOldFileAndNoPartOfTheNew) {
    Image("i.tga", 256, 256, Gradient(256, 256));
    texbytes::WriteText(root_ / "t.convert-tex.txt", "Primary=i.tga\n");
    texbytes::WriteText(root_ / "t.texture", "old");
    // Declared before the resource that keeps its address, and still alive when that resource is
    // released below.
    Ryn::Options options("-Compression=auto");
    auto* resource = new LosingResource(Ryn::PString("t.convert-tex.txt"), database_.get());
    resource->SetOptions(&options);
    ASSERT_EQ(resource->Lock(), 0);
    ASSERT_TRUE(resource->Ryn::TextureResource::GetMipLock());
    EXPECT_FALSE(resource->SaveCompressed(Ryn::PString(kContentName), "t.texture", false));
    EXPECT_TRUE(resource->GetMipUnlock());
    // Tried again through Save with the mip lock given back, so both ways of writing must fail on
    // the missing level and leave the old file.
    EXPECT_FALSE(resource->Save((root_ / "t.texture").c_str(), nullptr));
    resource->Unlock();
    resource->ReleaseReference();

    EXPECT_EQ(ReadAll(root_ / "t.texture"), (std::vector<uint8_t>{'o', 'l', 'd'}));
    std::vector<std::string> names;
    // The whole folder is listed, so a leftover temporary file under whatever name would be found
    // too.
    for (const auto& entry : fs::directory_iterator(root_)) names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"i.tga", "t.convert-tex.txt", "t.texture"}));
}

TEST_F(CompressTest, TheResourceTypeMakesCompressingResources) {
    Ryn::ResourceTypeBase* type = CreateConvertTextureResourceType();
    EXPECT_STREQ(type->GetKind(), "convert-tex.txt");
    Ryn::UId id;
    ASSERT_TRUE(Ryn::UId::FromText("A6805E60-4C54-1278-1111-00010251467D", &id));
    EXPECT_TRUE(type->GetTypeId() == id);
    Ryn::ResourceSystem system;
    ASSERT_TRUE(system.RegisterType(kConvertTextureExtension, type));
    // Gives up the test's own reference. The registration holds the type from here on, as the
    // lookup that follows still needs it.
    type->ReleaseReference();
    // The extension is matched without regard to case and behind a folder name. The file does not
    // exist and need not: the resource is only made here, not locked, so nothing is loaded.
    Ryn::Resource* resource = system.GetResource(Ryn::PString("a/b.CONVERT-TEX.txt"), database_.get());
    ASSERT_NE(resource, nullptr);
    EXPECT_NE(dynamic_cast<CompressAsciiResource*>(resource), nullptr);
    // The caller owns the reference that GetResource returned and releases it while the system and
    // the database still exist.
    resource->ReleaseReference();
}

}  // namespace
