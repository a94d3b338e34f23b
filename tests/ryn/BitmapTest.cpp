// Images from content: small hand-made TGA and PNG files decode to their
// sizes and pixels; cut, garbage and oversized headers are refused without
// a decode, and a link at the file's name is never followed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

#include "os/FileOpen.h"
#include "ryn/Bitmap.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Uncompressed true-colour TGA, 2x1, 24 bits, rows from the top: a blue
// then a red pixel (stored blue, green, red).
const Bytes kTga2x1 = {
    0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x01, 0x00, 0x18, 0x20,
    0xff, 0x00, 0x00, 0x00, 0x00, 0xff,
};

// PNG, 2x1 RGBA: an opaque red pixel and a half-transparent blue one.
const Bytes kPng2x1 = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
    0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01,
    0x08, 0x06, 0x00, 0x00, 0x00, 0xf4, 0x22, 0x7f, 0x8a, 0x00, 0x00, 0x00,
    0x0e, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00,
    0x42, 0x0d, 0x00, 0x0f, 0x7a, 0x03, 0x7e, 0x77, 0xe9, 0x7f, 0x97, 0x00,
    0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

// Run-length TGA, 2x1: one packet repeating a green pixel twice.
const Bytes kTgaRle2x1 = {
    0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x01, 0x00, 0x18, 0x20,
    0x81, 0x00, 0xff, 0x00,
};

// A valid PNG signature and header for 16384x16384 RGBA (1 GiB decoded),
// with no image data behind it.
const Bytes kPngHugeHeader = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
    0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x40, 0x00,
    0x08, 0x06, 0x00, 0x00, 0x00, 0xa9, 0xc8, 0x10, 0x84,
};

// A TGA header claiming 65535x1, wider than any image taken.
const Bytes kTgaTooWide = {
    0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xff, 0xff, 0x01, 0x00, 0x18, 0x20,
};

// A JPEG whose Huffman table lists 257 symbols, one more than a table holds.
const Bytes kJpegOversizedTable = {
    0xff, 0xd8,                                      // start of image
    0xff, 0xc4, 0x00, 0x13,                          // Huffman tables, 19 bytes
    0x00,                                            // DC table 0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // codes of lengths 1 to 8
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xff,  // ... 9 to 16: 257 in all
    0xff, 0xd9,                                      // end of image
};

TEST(BitmapTest, DecodesHandMadeTgaAndPng) {
    Ryn::Bitmap tga;
    ASSERT_TRUE(tga.LoadFromMemory(kTga2x1.data(), kTga2x1.size()));
    EXPECT_EQ(tga.Width(), 2);
    EXPECT_EQ(tga.Height(), 1);
    EXPECT_EQ(tga.Pixels(), (Bytes{0x00, 0x00, 0xff, 0xff, 0xff, 0x00, 0x00, 0xff}));

    Ryn::Bitmap rle;
    ASSERT_TRUE(rle.LoadFromMemory(kTgaRle2x1.data(), kTgaRle2x1.size()));
    EXPECT_EQ(rle.Pixels(), (Bytes{0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff}));

    Ryn::Bitmap png;
    ASSERT_TRUE(png.LoadFromMemory(kPng2x1.data(), kPng2x1.size()));
    EXPECT_EQ(png.Width(), 2);
    EXPECT_EQ(png.Height(), 1);
    EXPECT_EQ(png.Pixels(), (Bytes{0xff, 0x00, 0x00, 0xff, 0x00, 0x00, 0xff, 0x80}));
}

TEST(BitmapTest, RefusesBadInputAndKeepsNothing) {
    const Bytes garbage = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'};
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"garbage", garbage},
        {"PNG cut inside its data", Bytes(kPng2x1.begin(), kPng2x1.begin() + 50)},
        {"PNG signature only", Bytes(kPng2x1.begin(), kPng2x1.begin() + 8)},
        {"TGA missing its last pixel", Bytes(kTga2x1.begin(), kTga2x1.end() - 3)},
        {"TGA header only", Bytes(kTga2x1.begin(), kTga2x1.begin() + 18)},
        {"TGA cut inside its header", Bytes(kTga2x1.begin(), kTga2x1.begin() + 17)},
        {"run-length TGA cut inside its header", Bytes(kTgaRle2x1.begin(), kTgaRle2x1.begin() + 12)},
        {"run-length TGA cut inside its packet", Bytes(kTgaRle2x1.begin(), kTgaRle2x1.end() - 1)},
        {"run-length TGA without packets", Bytes(kTgaRle2x1.begin(), kTgaRle2x1.begin() + 18)},
        {"header over the pixel byte bound", kPngHugeHeader},
        {"header wider than the side bound", kTgaTooWide},
        {"JPEG Huffman table over 256 symbols", kJpegOversizedTable},
        {"the same after a fill byte", [] {
             Bytes filled = {0xff};
             filled.insert(filled.end(), kJpegOversizedTable.begin(), kJpegOversizedTable.end());
             return filled;
         }()},
    };
    for (const auto& c : cases) {
        Ryn::Bitmap bitmap;
        // A good image first, so a refusal must also clear what was there.
        ASSERT_TRUE(bitmap.LoadFromMemory(kTga2x1.data(), kTga2x1.size()));
        EXPECT_FALSE(bitmap.LoadFromMemory(c.bytes.data(), c.bytes.size())) << c.what;
        EXPECT_EQ(bitmap.Width(), 0) << c.what;
        EXPECT_EQ(bitmap.Height(), 0) << c.what;
        EXPECT_TRUE(bitmap.Pixels().empty()) << c.what;
    }
}

class BitmapFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("korvex-bitmap-test-" + std::to_string(getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string path = (folder_ / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    fs::path folder_;
};

TEST_F(BitmapFileTest, LoadsFilesButNeverThroughALink) {
    const std::string png = Write("image.png", kPng2x1);
    Ryn::Bitmap bitmap;
    ASSERT_TRUE(bitmap.Load(png.c_str()));
    EXPECT_EQ(bitmap.Width(), 2);
    EXPECT_EQ(bitmap.Height(), 1);

    fs::create_symlink(png, folder_ / "link.png");
    EXPECT_FALSE(bitmap.Load((folder_ / "link.png").c_str()));
    EXPECT_EQ(bitmap.Width(), 0);
    EXPECT_FALSE(bitmap.Load((folder_ / "missing.png").c_str()));
    EXPECT_FALSE(bitmap.Load(folder_.c_str()));  // a folder
}

TEST_F(BitmapFileTest, FileReaderRefusesMoreThanItsBoundBeforeReading) {
    const std::string path = Write("nine.bin", Bytes(9, 0x2a));
    std::vector<uint8_t> bytes{1, 2, 3};
    errno = 0;
    EXPECT_FALSE(os::ReadRegularFile(path.c_str(), 8, bytes));
    EXPECT_EQ(errno, EFBIG);
    EXPECT_TRUE(bytes.empty());
    ASSERT_TRUE(os::ReadRegularFile(path.c_str(), 9, bytes));
    EXPECT_EQ(bytes, Bytes(9, 0x2a));
}

}  // namespace
