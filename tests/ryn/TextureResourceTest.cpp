// The engine's texture reader: descriptors and their images into hints and
// mip levels, the compiled texture file's reader (against hand-written
// bytes) and writer, and the null kernel's texture load over both, each file
// read from the open its database made.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ryn/AsciiTextureResource.h"
#include "ryn/Bitmap.h"
#include "ryn/ConfigData.h"
#include "ryn/ConfigParser.h"
#include "ryn/File.h"
#include "ryn/FileCase.h"
#include "ryn/Options.h"
#include "ryn/Texture.h"
#include "ryn/TextureFile.h"
#include "ryn/TextureResource.h"
#include "support/Bytes.h"
#include "support/PipeRelease.h"
#include "support/TextureBytes.h"

namespace {

namespace fs = std::filesystem;
using texbytes::Gradient;
using texbytes::Pixels;
using texbytes::Tga32;

// One 4 x 4 DXT1 level: "RIRF", 48, 4D 4D 54 46, version 1, format 10,
// 4 x 4, flags 1, one level of 4 x 4 and 8 bytes.
const char kDxt1File[] =
    "52 49 52 46 30 00 00 00 4D 4D 54 46"
    " 01 00 00 00 0A 00 00 00 04 00 00 00 04 00 00 00 01 00 00 00 01 00 00 00"
    " 04 00 00 00 04 00 00 00 08 00 00 00 11 22 33 44 55 66 77 88";

// The same picture with its two levels uncompressed (format 3): 2 x 1, then 1 x 1.
const char kTwoLevelFile[] =
    "52 49 52 46 40 00 00 00 4D 4D 54 46"
    " 01 00 00 00 03 00 00 00 02 00 00 00 01 00 00 00 00 00 00 00 02 00 00 00"
    " 02 00 00 00 01 00 00 00 08 00 00 00 01 02 03 FF 04 05 06 FF"
    " 01 00 00 00 01 00 00 00 04 00 00 00 02 03 04 FF";

// A database that opens as a content folder's does: from its root, one
// name at a time, no link followed. Once a lookup has found a name below the
// folder given to SwapAfterLookup, that folder is swapped for a link to
// another, as a hostile process could do between a lookup and an open.
class ConfinedDatabase : public Ryn::ResourceDatabase {
public:
    explicit ConfinedDatabase(std::string root) : root_(std::move(root)) {}
    // Arms one swap. Nothing happens until FindFile finds a name below the folder, so the folder
    // must be given by the same path the database's root leads to.
    void SwapAfterLookup(const fs::path& folder, const fs::path& target) {
        swapped_ = folder;
        target_ = target;
    }
    bool FindFile(std::string_view name, std::string* realPath) const override {
        if (!Ryn::FindFileAnyCase(root_, name, realPath)) return false;
        // The slash keeps a neighbour whose name merely begins the same from matching, such as
        // sub2 for sub.
        if (!swapped_.empty() && realPath->starts_with(swapped_.string() + "/")) {
            // The folder is moved away first because the link needs its name. Its files remain
            // under the name with .was added, which the test has to remove.
            fs::rename(swapped_, swapped_.string() + ".was");
            fs::create_directory_symlink(target_, swapped_);
            // Cleared so that the swap is made once; later lookups go through the link as they
            // find it.
            swapped_.clear();
        }
        return true;
    }
    // FindFile runs first, so an armed swap falls exactly between the lookup and the open. The
    // path found is then cut down to the part below the root and opened from there. A name that is
    // not found gives ENOENT, with the file already closed.
    int OpenFile(std::string_view name, Ryn::File& file) const override {
        file.Close();
        std::string found;
        if (!FindFile(name, &found)) return ENOENT;
        return file.OpenInside(root_.c_str(), Ryn::NameBelow(root_, found).c_str());
    }

private:
    std::string root_;
    // Mutable because the swap happens inside the const FindFile.
    mutable fs::path swapped_;
    fs::path target_;
};

// What the null kernel and the text resource make of a name in the database.
bool TextureLoads(Ryn::ResourceDatabase& database, const std::string& name) {
    // A new manager for each call, so the answer cannot come from a texture loaded earlier.
    Ryn::TextureManager textures;
    Ryn::Texture* texture = textures.GetTexture(&database, Ryn::PString(name));
    if (texture) texture->ReleaseReference();
    return texture != nullptr;
}
struct ResourceLoad {
    int result;
    int compressionHint;
};
// Makes, locks and drops one text resource. The hint is read before the release, which may destroy
// the resource, and it is returned for a failed lock too: it shows whether the descriptor's
// settings were taken over.
ResourceLoad LoadResource(Ryn::ResourceDatabase& database, const std::string& name) {
    auto* resource = new Ryn::AsciiTextureResource(Ryn::PString(name), &database);
    const int result = resource->Lock();
    const ResourceLoad load{result, resource->GetCompressionHint()};
    resource->Unlock();
    resource->ReleaseReference();
    return load;
}

class TextureFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "Korvex-TextureResource-XXXXXX").string();
        // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
        // folder.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        // The database's root lies one level below the temporary folder, so tests can place files
        // outside the database that TearDown still removes.
        root_ = base_ / "content";
        fs::create_directories(root_);
        database_ = std::make_unique<texbytes::FolderDatabase>(root_.string());
    }
    void TearDown() override {
        database_.reset();
        fs::remove_all(base_);
    }

    // A resource for the descriptor of that name and text, locked once.
    struct Loaded {
        Ryn::AsciiTextureResource* resource;
        int result;
        // Undoes the lock and the reference from Load. A failed lock is undone as well, since it
        // counts like any other.
        ~Loaded() {
            resource->Unlock();
            resource->ReleaseReference();
        }
    };
    // The descriptor is written before the lock, because the lock is what reads it. An earlier
    // file of that name is replaced. The result is handled by pointer so that it is not copied:
    // each copy would unlock and release the same resource again.
    std::unique_ptr<Loaded> Load(const std::string& name, const std::string& text) {
        texbytes::WriteText(root_ / name, text);
        auto* resource = new Ryn::AsciiTextureResource(Ryn::PString(name), database_.get());
        const int result = resource->Lock();
        return std::unique_ptr<Loaded>(new Loaded{resource, result});
    }

    fs::path base_;
    fs::path root_;
    std::unique_ptr<texbytes::FolderDatabase> database_;
};

TEST(Options, NamesIgnoreCaseAndTheDash) {
    const Ryn::Options options("-Automip=1 forceOptions -MaxTextureSize=512,64 -maxtexturesize=256");
    EXPECT_TRUE(options.Has("AutoMip"));
    // The dash may stand or be left out, both in the option text and in the name asked for.
    EXPECT_TRUE(options.Has("-AUTOMIP"));
    EXPECT_EQ(options.Get("automip"), "1");
    EXPECT_TRUE(options.Has("-forceOptions"));
    EXPECT_EQ(options.Get("MaxTextureSize"), "256");  // the last word of a name counts
    // Only whole names match: the beginning of Automip is not enough, and a dash alone names
    // nothing.
    EXPECT_FALSE(options.Has("Auto"));
    EXPECT_FALSE(options.Has("-"));
}

TEST(DisplayTexture, CountsTheLevelsDownToOnePixel) {
    const struct {
        uint32_t width, height, levels;
    } cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 1, 2}, {256, 256, 9}, {256, 64, 9}, {100, 60, 7}, {1, 1000, 10}};
    // Each level halves both sides, rounding down but not below 1, so the longer side decides. 100
    // x 60 goes 100, 50, 25, 12, 6, 3, 1, which is 7 levels. A texture without pixels has none.
    for (const auto& c : cases)
        EXPECT_EQ(Ryn::DisplayTexture::GetNumMipLevels(c.width, c.height), c.levels) << c.width << "x" << c.height;
}

TEST(BitmapScale, AveragesTheAreaEachPixelCoversAndKeepsTheFormat) {
    Ryn::Bitmap bitmap;
    ASSERT_TRUE(bitmap.Create(4, 2, 0));
    // Scaling to 2 x 1 averages two blocks of 2 x 2 pixels. The left block has blue 0, 255, 0,
    // 255; the right one has three pixels of full red and one of full green.
    const uint32_t row0[] = {0xFF000000, 0xFF0000FF, 0x00FF0000, 0x00FF0000};
    const uint32_t row1[] = {0xFF000000, 0xFF0000FF, 0x00FF0000, 0x0000FF00};
    std::copy(row0, row0 + 4, bitmap.Row32(0));
    std::copy(row1, row1 + 4, bitmap.Row32(1));
    const Ryn::Bitmap half = bitmap.Scale(2, 1);
    ASSERT_EQ(half.Width(), 2);
    ASSERT_EQ(half.Height(), 1);
    EXPECT_EQ(half.Row32(0)[0], 0xFF000080u);  // 0 and 255 average to 128 (rounded)
    // Red is 3 x 255 / 4 = 191.25, so BF, and green is 255 / 4 = 63.75, so 40. Each channel is
    // averaged and rounded by itself.
    EXPECT_EQ(half.Row32(0)[1], 0x00BF4000u);

    ASSERT_TRUE(bitmap.SetFormat32(Ryn::Bitmap::Format::BGRX));
    EXPECT_EQ(bitmap.Scale(8, 4).GetFormat(), Ryn::Bitmap::Format::BGRX);
    // Pixel 7, 3 of the 8 x 4 picture lies over pixel 3, 1 of the 4 x 2 one, the single green
    // pixel, and takes its value unmixed.
    EXPECT_EQ(bitmap.Scale(8, 4).Row32(3)[7], 0x0000FF00u);  // enlarging takes the pixel below
    // A target without width gives an empty bitmap, which is also how a compressed source is
    // answered below.
    EXPECT_EQ(bitmap.Scale(0, 4).Width(), 0);

    Ryn::Bitmap compressed;
    ASSERT_TRUE(compressed.CreateCompressed(4, 4, 8));
    EXPECT_EQ(compressed.Scale(2, 2).Width(), 0);
}

TEST(TextureFile, ReadsHandWrittenBytes) {
    Ryn::TextureFileInfo info;
    const Bytes dxt1 = Hex(kDxt1File);
    ASSERT_TRUE(Ryn::ReadTextureFile(dxt1.data(), dxt1.size(), &info));
    EXPECT_EQ(info.format, 10u);
    EXPECT_EQ(info.width, 4u);
    EXPECT_EQ(info.height, 4u);
    EXPECT_EQ(info.flags, Ryn::kTextureFlagAlphaKept);
    ASSERT_EQ(info.levels.size(), 1u);
    EXPECT_EQ(info.levels[0].bytes, 8u);
    // The pixels start after 12 bytes of header, 24 of texture fields and 12 of level fields: 48
    // in all.
    EXPECT_EQ(info.levels[0].offset, 48u);

    const Bytes two = Hex(kTwoLevelFile);
    ASSERT_TRUE(Ryn::ReadTextureFile(two.data(), two.size(), &info));
    // The same info is used again: it holds the two levels of this file, not these added to the
    // one from before.
    ASSERT_EQ(info.levels.size(), 2u);
    EXPECT_EQ(info.levels[1].width, 1u);
    // Each level's fields stand directly before its own bytes, so the 4 bytes of the last level
    // end the file.
    EXPECT_EQ(info.levels[1].offset, two.size() - 4);
}

TEST(TextureFile, RefusesEveryCountTheBytesDoNotHold) {
    const Bytes good = Hex(kDxt1File);
    // Copies the good file and overwrites four bytes, low byte first. The offsets used are 4 for
    // the size, 12 for the version, 16 for the format, 32 for the level count, and 36 and 44 for
    // the level's width and byte count.
    auto with = [&](size_t at, uint32_t value) {
        Bytes b = good;
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(value >> (8 * i));
        return b;
    };
    // Each case breaks the good file in one way. The last one adds a byte and also raises the size
    // field from 30 to 31 hex, so that the size agrees and only the surplus byte is left to
    // refuse.
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"nothing", {}},
        {"header only", Bytes(good.begin(), good.begin() + 12)},
        {"form written as text FTMM", with(8, 0x4D4D5446)},
        {"size field not the length - 8", with(4, 0x31)},
        {"version 2", with(12, 2)},
        {"unknown format", with(16, 7)},
        {"no level", with(32, 0)},
        {"level count beyond the bytes", with(32, 0xFFFFFFFF)},
        {"two levels, bytes for one", with(32, 2)},
        {"level bytes not what 4 x 4 DXT1 needs", with(44, 16)},
        {"level bytes beyond the end", with(44, 0x7FFFFFF8)},
        {"level 0 not the texture's size", with(36, 8)},
        {"level of width 0", with(36, 0)},
        {"cut inside the level's bytes", Bytes(good.begin(), good.end() - 1)},
        {"a byte after the last level", Concat({with(4, 0x31), Bytes{0}})},
    };
    for (const auto& c : cases) {
        Ryn::TextureFileInfo info;
        // Set beforehand so that the 0 expected below proves that a failed read clears the info
        // and does not just leave it alone.
        info.width = 99;
        EXPECT_FALSE(Ryn::ReadTextureFile(c.bytes.data(), c.bytes.size(), &info)) << c.what;
        EXPECT_EQ(info.width, 0u) << c.what;
        EXPECT_TRUE(info.levels.empty()) << c.what;
    }
}

TEST_F(TextureFolder, TheNullKernelLoadsACompiledTextureOnlyWhenItsBodyReads) {
    texbytes::WriteFile(root_ / "good.texture", Hex(kDxt1File));
    const Bytes good = Hex(kTwoLevelFile);
    texbytes::WriteFile(root_ / "two.texture", good);
    // The size field says 4, which fits a file of 12 bytes, so the header by itself is right and
    // only the texture after it is absent.
    texbytes::WriteFile(root_ / "header.texture", Hex("52 49 52 46 04 00 00 00 4D 4D 54 46"));
    texbytes::WriteFile(root_ / "cut.texture", Bytes(good.begin(), good.end() - 1));
    // The link points to a good texture inside the same folder, so it is refused for being a link
    // and for nothing else.
    fs::create_symlink(root_ / "good.texture", root_ / "link.texture");
    Ryn::TextureManager textures;
    for (const char* name : {"good.texture", "TWO.texture"}) {
        Ryn::Texture* texture = textures.GetTexture(database_.get(), Ryn::PString(name));
        EXPECT_NE(texture, nullptr) << name;
        if (texture) texture->ReleaseReference();
    }
    for (const char* name : {"header.texture", "cut.texture", "link.texture"})
        EXPECT_EQ(textures.GetTexture(database_.get(), Ryn::PString(name)), nullptr) << name;
}

// The null kernel takes a descriptor's image as the resource does: the rest
// of a long line is no line of its own, and a name in any case finds its file.
TEST_F(TextureFolder, TheNullKernelReadsADescriptorAsTheResourceDoes) {
    // The two images differ in size, so the 8 x 4 expected below shows which of them was read.
    texbytes::WriteFile(root_ / "in.tga", Tga32(8, 4, Gradient(8, 4)));
    texbytes::WriteFile(root_ / "other.tga", Tga32(4, 4, Gradient(4, 4)));
    // In the first case the key and its filler take 8 + 503 = 511 characters, so Primary=other.tga
    // begins just where the line is cut.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"long", "Comment=" + std::string(503, 'x') + "Primary=other.tga\nPrimary=in.tga\n"},
        {"mixed", "Primary=In.TGA\n"},
        {"blanks", "Primary=  in.tga \r\n"},
    };
    Ryn::TextureManager textures;
    for (const auto& c : cases) {
        // The kernel is asked for the name without .txt, while the resource is given the
        // descriptor's own name.
        const std::string name = std::string(c.name) + ".texture";
        const auto loaded = Load(name + ".txt", c.text);
        EXPECT_EQ(loaded->result, 0) << c.name;
        EXPECT_EQ(loaded->resource->GetSize(), (Ryn::TextureSize{8, 4})) << c.name;
        Ryn::Texture* texture = textures.GetTexture(database_.get(), Ryn::PString(name));
        ASSERT_NE(texture, nullptr) << c.name;
        // The path of the texture is that of the image read, not that of the descriptor which
        // named it.
        EXPECT_EQ(fs::path(texture->GetPath()).filename(), "in.tga") << c.name;
        texture->ReleaseReference();
    }
}

TEST_F(TextureFolder, DescriptorSettingsBecomeHints) {
    texbytes::WriteFile(root_ / "opaque.tga", Tga32(8, 4, Gradient(8, 4)));
    // Alpha is FF in the left half and 00 in the right. With nothing in between, the image is
    // taken for a mask and gets hint 2.
    texbytes::WriteFile(root_ / "mask.tga", Tga32(8, 4, Pixels(8, 4, [](int x, int) { return x < 4 ? 0xFF102030u : 0x00102030u; })));
    texbytes::WriteFile(root_ / "smooth.tga", Tga32(8, 4, Gradient(8, 4, 0x80)));
    struct Expect {
        // An alpha hint of 0 means opaque, 1 smooth and 2 mask. A compression hint of -1 means
        // none was given. A wrap of 1 clamps and 2 repeats.
        int alpha, compression, normalMap, wrapS, wrapT, modify;
        bool mipmaps;
    };
    // Where a key comes twice the later line wins: primary=x names no image, yet that case loads
    // because Primary=opaque.tga follows. Tile=s repeats along S and clamps along T, Tile=t does
    // the reverse, and without a Tile line both repeat.
    const struct {
        const char* what;
        std::string text;
        Expect expect;
    } cases[] = {
        {"defaults, opaque image", "Primary=opaque.tga\n", {0, -1, 0, 2, 2, 0, true}},
        {"mask alpha decided by the image", "Primary=mask.tga\n", {2, -1, 0, 2, 2, 0, true}},
        {"smooth alpha decided by the image", "Primary=smooth.tga\n", {1, -1, 0, 2, 2, 0, true}},
        {"auto leaves it to the image", "AlphaHint=auto\r\nPrimary=mask.tga\r\n", {2, -1, 0, 2, 2, 0, true}},
        {"given alpha hint wins over the image", "Primary=opaque.tga\nAlphaHint=1\n", {1, -1, 0, 2, 2, 0, true}},
        {"words, keys in any case", "primary=x\nPrimary=opaque.tga\nHINT=DXT5\nalphahint=Mask\nTile=s\n",
         {2, 3, 0, 2, 1, 0, true}},
        {"numbers and flags", "Hint=0\nNormalMap=1\nModifyMap=true\nMipMaps=0\nTile=none\nPrimary=opaque.tga\n",
         {0, 0, 1, 1, 1, 1, false}},
        {"blank, comment and unknown lines", "\n# a note\nColour=red\nTile = t \nPrimary= opaque.tga \n",
         {0, -1, 0, 1, 2, 0, true}},
    };
    for (const auto& c : cases) {
        // The same descriptor file is rewritten for each case. That is harmless, because the
        // resource of the case before is gone by the end of its round.
        const auto loaded = Load("t.texture.txt", c.text);
        ASSERT_EQ(loaded->result, 0) << c.what;
        Ryn::AsciiTextureResource& r = *loaded->resource;
        EXPECT_EQ(r.GetAlphaHint(), c.expect.alpha) << c.what;
        EXPECT_EQ(r.GetCompressionHint(), c.expect.compression) << c.what;
        EXPECT_EQ(r.GetNormalMapHint(), c.expect.normalMap) << c.what;
        EXPECT_EQ(r.GetWrapS(), c.expect.wrapS) << c.what;
        EXPECT_EQ(r.GetWrapT(), c.expect.wrapT) << c.what;
        EXPECT_EQ(r.GetModifyMap(), c.expect.modify) << c.what;
        EXPECT_EQ(r.UseMipMaps(), c.expect.mipmaps) << c.what;
        EXPECT_EQ(r.GetSize(), (Ryn::TextureSize{8, 4})) << c.what;
        EXPECT_EQ(r.GetDepth(), 1u) << c.what;
    }
}

TEST_F(TextureFolder, TheAlphaImagesGreyIsTheAlpha) {
    texbytes::WriteFile(root_ / "sub" / "colour.tga", Tga32(2, 1, {0xFF112233, 0xFF445566}));
    texbytes::WriteFile(root_ / "sub" / "grey.tga", Tga32(2, 1, {0xFF000000, 0xFF808080}));
    // Image names are looked up beside the descriptor, in sub, and in any case: GREY.tga finds
    // grey.tga.
    const auto loaded = Load("sub/c.texture.txt", "Alpha=GREY.tga\nPrimary=colour.tga\n");
    ASSERT_EQ(loaded->result, 0);
    Ryn::AsciiTextureResource& r = *loaded->resource;
    // The greys are 00 and 80, and 80 is neither clear nor opaque, so the alpha counts as smooth.
    EXPECT_EQ(r.GetAlphaHint(), 1);
    EXPECT_EQ(r.GetMip(0, 0, r.GetSize()), nullptr);  // no mip lock
    ASSERT_TRUE(r.GetMipLock());
    const std::unique_ptr<Ryn::Bitmap> level0 = r.GetMip(0, 0, r.GetSize());
    ASSERT_NE(level0, nullptr);
    EXPECT_EQ(level0->GetFormat(), Ryn::Bitmap::Format::BGRA);
    // The first grey is 00, so the FF alpha of the colour image is replaced and not combined,
    // while the colour itself stays.
    EXPECT_EQ(level0->Row32(0)[0], 0x00112233u);
    EXPECT_EQ(level0->Row32(0)[1], 0x80445566u);
    EXPECT_TRUE(r.GetMipUnlock());
    // The one lock is already given back, so a further unlock is refused and reported by false.
    EXPECT_FALSE(r.GetMipUnlock());
}

TEST_F(TextureFolder, MipLevelsAreBoxFilteredAndAutoMipRemovesNone) {
    texbytes::WriteFile(root_ / "p.tga",
                        Tga32(4, 2, Pixels(4, 2, [](int x, int y) { return 0xFF000000u | uint32_t((x + 4 * y) * 16); })));
    // The descriptor turns mipmaps off, yet the resource still reports and makes all three levels,
    // 4 x 2, 2 x 1 and 1 x 1: their number follows from the size.
    const auto loaded = Load("p.texture.txt", "AutoMip=0\nMipMaps=0\nPrimary=p.tga\n");
    ASSERT_EQ(loaded->result, 0);
    Ryn::AsciiTextureResource& r = *loaded->resource;
    EXPECT_EQ(r.GetAutoMip(), "0");
    EXPECT_EQ(r.GetNumMipLevels(), 3u);
    ASSERT_TRUE(r.GetMipLock());
    const Ryn::TextureSize size = r.GetSize();
    const std::unique_ptr<Ryn::Bitmap> one = r.GetMip(1, 0, size), two = r.GetMip(2, 0, size);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(one->Width(), 2);
    EXPECT_EQ(one->Height(), 1);
    // The first pixel covers x 0 and 1 in both rows. The picture's blue is (x + 4y) * 16, so the
    // four values are 0, 16, 64 and 80, and their average is 40.
    EXPECT_EQ(one->Row32(0)[0], 0xFF000000u | (0 + 16 + 64 + 80) / 4);
    EXPECT_EQ(two->Width(), 1);
    // The levels are 0 to 2, so 3 is one too many. The line below finds no picture either when the
    // second argument is 1.
    EXPECT_EQ(r.GetMip(3, 0, size), nullptr);
    EXPECT_EQ(r.GetMip(0, 1, size), nullptr);
    r.GetMipUnlock();
}

TEST_F(TextureFolder, TextureOptionsApplyByNameInAnyCase) {
    texbytes::WriteFile(root_ / "o.tga", Tga32(4, 4, Gradient(4, 4)));
    const auto loaded = Load("o.texture.txt", "Primary=o.tga\n");
    ASSERT_EQ(loaded->result, 0);
    Ryn::ConfigParser options;
    // Keys match in any case here too, dxt3 becomes hint 2, and the unknown key Other is passed
    // over without an error.
    ASSERT_EQ(options.ParseText("version 1\nhint dxt3\nALPHAHINT 2\nAutomip 1\nMipFilter 2\nOther x\n"), 0);
    EXPECT_EQ(loaded->resource->LoadTextureOptions(*options.GetRoot()), 0);
    EXPECT_EQ(loaded->resource->GetCompressionHint(), 2);
    EXPECT_EQ(loaded->resource->GetAlphaHint(), 2);
    // This option and MipFilter are kept as the text that was given, not as numbers.
    EXPECT_EQ(loaded->resource->GetAutoMip(), "1");
    EXPECT_EQ(loaded->resource->GetMipFilter(), "2");
    Ryn::ConfigParser bad;
    ASSERT_EQ(bad.ParseText("version 1\nHint dxt9\n"), 0);
    // A key that is known with a value that is not makes the call answer 1, where the good options
    // gave 0.
    EXPECT_EQ(loaded->resource->LoadTextureOptions(*bad.GetRoot()), 1);
}

// Descriptors and images are content: what they name stays in the database,
// lines are cut, sizes are bounded before anything is decoded.
TEST_F(TextureFolder, UntrustedDescriptorsAndImagesAreRefused) {
    texbytes::WriteFile(root_ / "in.tga", Tga32(4, 4, Gradient(4, 4)));
    // A good image one level above the root. Any refusal of it comes from where it lies, not from
    // its content.
    texbytes::WriteFile(base_ / "outside.tga", Tga32(4, 4, Gradient(4, 4)));
    texbytes::WriteFile(root_ / "sub" / "deep.tga", Tga32(4, 4, Gradient(4, 4)));
    // Both links lead to good images inside the root, so they too are refused only because a link
    // is on the way.
    fs::create_symlink(root_ / "in.tga", root_ / "link.tga");
    fs::create_symlink(root_ / "sub", root_ / "linkdir");
    // Header of 20000 x 20000, with no pixels behind it.
    texbytes::WriteFile(root_ / "huge.tga", Tga32(20000 & 0xFFFF, 20000, {}));
    texbytes::WriteFile(root_ / "small.tga", Tga32(2, 2, Gradient(2, 2)));
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"a parent folder", "Primary=../outside.tga\n"},
        {"an absolute name", "Primary=" + (base_ / "outside.tga").string() + "\n"},
        {"a link to an image", "Primary=link.tga\n"},
        {"a link to a folder", "Primary=linkdir/deep.tga\n"},
        {"an alpha image outside", "Primary=in.tga\nAlpha=../outside.tga\n"},
        {"a size beyond the bound", "Primary=huge.tga\n"},
        {"an alpha image of another size", "Primary=in.tga\nAlpha=small.tga\n"},
        {"no primary image", "Alpha=in.tga\n"},
        {"a value the key does not take", "Primary=in.tga\nHint=dxt2\n"},
        {"a tile word it does not know", "Primary=in.tga\nTile=-1\n"},
    };
    // Each case ends with result 1, whether the name, the size, the absent image or a setting was
    // at fault.
    for (const auto& c : cases) {
        const auto loaded = Load("bad.texture.txt", c.text);
        EXPECT_EQ(loaded->result, 1) << c.what;
    }
    // The rest of a long line is dropped, not read as a line of its own.
    const auto cut = Load("cut.texture.txt", "Primary=in.tga\nTile=s" + std::string(505, ' ') + "Hint=3\n");
    ASSERT_EQ(cut->result, 0);
    EXPECT_EQ(cut->resource->GetCompressionHint(), -1);
    EXPECT_EQ(cut->resource->GetWrapT(), Ryn::TextureWrap::kClamp);
}

// A folder on the way to a texture, its descriptor or its image that is
// swapped for a link after the lookup leads the open nowhere: the readers
// read the file the database opened inside its root, never its path again.
TEST_F(TextureFolder, AFolderSwappedForALinkAfterTheLookupIsNotFollowed) {
    const fs::path sub = root_ / "sub", outside = base_ / "outside";
    // Writes the same good files into a folder. Inside and outside are equal, so an open that
    // followed the link would succeed, and a failure shows that it did not.
    const auto fill = [](const fs::path& folder) {
        texbytes::WriteFile(folder / "t.texture", Hex(kDxt1File));
        texbytes::WriteText(folder / "d.texture.txt", "Hint=dxt5\nPrimary=in.tga\n");
        texbytes::WriteFile(folder / "in.tga", Tga32(4, 4, Gradient(4, 4)));
    };
    fill(outside);
    texbytes::WriteFile(root_ / "in.tga", Tga32(4, 4, Gradient(4, 4)));
    // These two descriptors lie in the root and are not moved by the swap. Only the image they
    // name below sub is, so each tests the open of one image.
    texbytes::WriteText(root_ / "image.texture.txt", "Primary=sub/in.tga\n");
    texbytes::WriteText(root_ / "alpha.texture.txt", "Primary=in.tga\nAlpha=sub/in.tga\n");
    const struct {
        const char* what;
        std::string texture;   // asked of the null kernel; empty for none
        std::string resource;  // loaded as a text resource; empty for none
    } cases[] = {
        {"a compiled texture", "sub/t.texture", ""},
        {"a descriptor", "sub/d.texture", "sub/d.texture.txt"},
        {"the image a descriptor names", "image.texture", "image.texture.txt"},
        {"the alpha image a descriptor names", "", "alpha.texture.txt"},
    };
    for (const auto& c : cases) {
        // The round without a swap shows that the very same files load, so the failure in the
        // other round can only come from the swap.
        for (const bool swap : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (swap ? ", swapped" : ""));
            const auto reset = [&] {
                fs::remove_all(sub);  // the link alone once swapped
                // Needed before the next round: the folder cannot be renamed onto a folder of that
                // name that still has files in it.
                fs::remove_all(sub.string() + ".was");
                fill(sub);
            };
            // Each load needs a fresh folder and a fresh database, since a database makes its swap
            // only once.
            const auto prepare = [&] {
                reset();
                auto database = std::make_unique<ConfinedDatabase>(root_.string());
                if (swap) database->SwapAfterLookup(sub, outside);
                return database;
            };
            if (!c.texture.empty()) {
                auto database = prepare();
                EXPECT_EQ(TextureLoads(*database, c.texture), !swap);
                // Without this check a load that failed before reaching the swap would pass for a
                // refused link.
                EXPECT_EQ(fs::is_symlink(sub), swap) << "the swap was not made";
            }
            if (!c.resource.empty()) {
                auto database = prepare();
                const ResourceLoad load = LoadResource(*database, c.resource);
                EXPECT_EQ(load.result, swap ? 1 : 0);
                EXPECT_EQ(fs::is_symlink(sub), swap) << "the swap was not made";
                // The descriptor outside was not even read for its settings.
                if (swap) {
                    // Matters for sub/d.texture.txt, whose Hint=dxt5 would show as 3. The
                    // descriptors in the root set no hint, so theirs is -1 in either case.
                    EXPECT_EQ(load.compressionHint, -1);
                }
            }
        }
    }
}

// Nothing but a regular file inside the database opens, and at once: a pipe
// in place of a texture, a descriptor or an image is never waited on, a
// device is no file, and a name leaving the root finds nothing.
TEST_F(TextureFolder, APipeADeviceOrANameOutsideTheRootIsRefusedAtOnce) {
    // Good files of each kind outside the root, so that the cases with a parent folder or an
    // absolute name would load if the name were followed.
    texbytes::WriteFile(base_ / "outside.texture", Hex(kDxt1File));
    texbytes::WriteFile(base_ / "outside.tga", Tga32(4, 4, Gradient(4, 4)));
    texbytes::WriteText(base_ / "outside.texture.txt", "Primary=outside.tga\n");
    // The full paths are kept because the helper that runs the loads needs them as well.
    const std::vector<std::string> pipes = {(root_ / "p.texture").string(), (root_ / "q.texture.txt").string(),
                                            (root_ / "pipe.tga").string()};
    // Opening a pipe to read normally blocks until someone opens it to write, and nobody does so
    // here on purpose.
    for (const std::string& pipe : pipes) ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0) << pipe;
    texbytes::WriteFile(root_ / "in.tga", Tga32(4, 4, Gradient(4, 4)));
    const std::string absolute = (base_ / "outside.tga").string();
    // These descriptors are ordinary files. What may not be opened is the image they name, so the
    // refusal has to come from the second open.
    texbytes::WriteText(root_ / "pi.texture.txt", "Primary=pipe.tga\n");
    texbytes::WriteText(root_ / "pa.texture.txt", "Primary=in.tga\nAlpha=pipe.tga\n");
    texbytes::WriteText(root_ / "up.texture.txt", "Primary=../outside.tga\n");
    texbytes::WriteText(root_ / "abs.texture.txt", "Primary=" + absolute + "\n");
    // No swap is armed, so this database simply looks names up and opens them from its root.
    ConfinedDatabase database(root_.string());
    const struct {
        const char* what;
        std::string texture;
        std::string resource;
    } cases[] = {
        {"a pipe for a compiled texture", "p.texture", ""},
        {"a pipe for a descriptor", "q.texture", "q.texture.txt"},
        {"a pipe for an image", "pi.texture", "pi.texture.txt"},
        {"a pipe for an alpha image", "", "pa.texture.txt"},
        {"a parent folder", "../outside.texture", "../outside.texture.txt"},
        {"an image in a parent folder", "up.texture", "up.texture.txt"},
        {"an absolute name", (base_ / "outside.texture").string(), (base_ / "outside.texture.txt").string()},
        {"an image by an absolute name", "abs.texture", "abs.texture.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both start with the values the checks below reject, so a case whose loads never ran
        // cannot pass.
        bool loaded = true;
        int result = 0;
        // The loads run inside the helper, which is given the pipes and reports whether the loads
        // ended without waiting on one. Their results come back through the captured variables.
        ASSERT_TRUE(EndsWithoutWaitingOnPipes(
            [&] {
                loaded = !c.texture.empty() && TextureLoads(database, c.texture);
                // A case without a resource name counts as refused, just as one without a texture
                // name counts as not loaded, so the two checks below serve all cases.
                result = c.resource.empty() ? 1 : LoadResource(database, c.resource).result;
            },
            pipes))
            << "a load waited on a pipe";
        EXPECT_FALSE(loaded);
        EXPECT_EQ(result, 1);
    }

    // A device below the root is no file either, whichever reader opens it.
    ConfinedDatabase devices("/dev");
    EXPECT_FALSE(TextureLoads(devices, "zero"));
    EXPECT_EQ(LoadResource(devices, "zero").result, 1);
    auto* resource = new Ryn::AsciiTextureResource(Ryn::PString("zero.texture.txt"), &devices);
    // LoadTxt is given the descriptor's text directly, so the device is met only as the image. The
    // resource is not locked here and needs no unlock.
    EXPECT_EQ(resource->LoadTxt("Primary=zero\n"), 1);
    EXPECT_EQ(resource->LoadTxt("Primary=null\n"), 1);
    resource->ReleaseReference();
}

TEST_F(TextureFolder, SaveWritesWhatTheReaderTakes) {
    texbytes::WriteFile(root_ / "w.tga", Tga32(4, 2, Gradient(4, 2)));
    const auto loaded = Load("w.texture.txt", "Primary=w.tga\n");
    ASSERT_EQ(loaded->result, 0);
    const std::string path = (root_ / "w.texture").string();
    ASSERT_TRUE(loaded->resource->Save(path.c_str(), nullptr));
    // Whatever mip locks Save takes to read the levels it also gives back.
    EXPECT_EQ(loaded->resource->GetMipLockCount(), 0);
    Ryn::TextureFileInfo info;
    ASSERT_TRUE(Ryn::ReadTextureFile(path, &info));
    // Format 3 is uncompressed, with 4 bytes for a pixel. The image has levels of 4 x 2, 2 x 1 and
    // 1 x 1, so the last one takes 4 bytes.
    EXPECT_EQ(info.format, 3u);
    // The flag for kept alpha is not set for this image.
    EXPECT_EQ(info.flags, 0u);
    ASSERT_EQ(info.levels.size(), 3u);
    EXPECT_EQ(info.levels[2].width, 1u);
    EXPECT_EQ(info.levels[2].bytes, 4u);
}

}  // namespace
