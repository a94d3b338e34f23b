// The texture-folder check over small folders made by each test: compiled
// textures without descriptions, the images a description names (found in
// any case, never outside the folder or through a link), their sizes, and
// the walk into subfolders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "check/ContainerFixture.h"

namespace fs = std::filesystem;

namespace {
using namespace checktest;

// An uncompressed 24-bit TGA: the 18-byte header, then the pixels.
std::string Tga(int width, int height) {
    std::string bytes(18, '\0');
    bytes[2] = 2;
    bytes[12] = char(width & 0xff);
    bytes[13] = char(width >> 8);
    bytes[14] = char(height & 0xff);
    bytes[15] = char(height >> 8);
    bytes[16] = 24;
    bytes.append(size_t(width) * size_t(height) * 3, '\x40');
    return bytes;
}

class TextureFolderCheckTest : public ContainerTest {
protected:
    void SetUp() override {
        ContainerTest::SetUp();
        asset_ = root_ / "asset";
        fs::create_directories(asset_);
        data_ = &StartDataManager();
    }
    void Write(const std::string& name, const std::string& bytes) {
        fs::create_directories((asset_ / name).parent_path());
        std::ofstream(asset_ / name, std::ios::binary) << bytes;
    }
    bool Check() {
        DUZIri::Container container;
        const std::string folder = asset_.string() + "/";
        return container.CheckTextureFolder(folder, folder);
    }

    fs::path asset_;
    DUZIri::DataManager* data_ = nullptr;
};

using Lines = std::vector<std::string>;

TEST_F(TextureFolderCheckTest, ACleanFolderPassesWithNothingFiled) {
    Write("brick.texture.txt", "Primary=brick.tga\r\nAlpha=brick_a.tga\r\nTile=st\r\n");
    Write("brick.tga", Tga(256, 256));
    Write("brick_a.tga", Tga(256, 256));
    Write("brick.texture", "compiled");
    Write("readme.txt", "Primary=absent.tga\n");  // not a description
    data_->checkTextureConversion = true;
    EXPECT_TRUE(Check());
    EXPECT_EQ(Findings(), Lines{});
}

// A compiled texture without its description: an error from build 2.9 on, a
// warning before; with the description beside it nothing is said of it.
TEST_F(TextureFolderCheckTest, ACompiledTextureWithoutItsDescription) {
    struct Case {
        float build;
        const char* finding;
    } cases[] = {{3.301f, "E duplicatetexture(wood.texture)"}, {2.901f, "E duplicatetexture(wood.texture)"},
                 {2.891f, "W duplicatetexture(wood.texture)"}, {1.301f, "W duplicatetexture(wood.texture)"}};
    Write("wood.texture", "compiled");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build);
        DUZIri::ErrorHandler::Instance()->Clear();
        data_->currentBuild = c.build;
        EXPECT_FALSE(Check());
        EXPECT_EQ(Findings(), Lines{c.finding});
    }
    DUZIri::ErrorHandler::Instance()->Clear();
    Write("wood.texture.txt", "Primary=wood.tga\n");
    EXPECT_FALSE(Check());
    EXPECT_EQ(Findings(), Lines{"E texture_missing_primary(wood.tga,wood.texture.txt)"});
}

TEST_F(TextureFolderCheckTest, ImageSizes) {
    struct Case {
        const char* what;
        int primaryWidth, primaryHeight, alphaWidth, alphaHeight;
        Lines findings;
    } cases[] = {
        {"primary not a power of two", 256, 100, 0, 0, {"E texture_notpower2(t.tga)"}},
        {"alpha not a power of two", 64, 64, 3, 64,
         {"E texture_notpower2(t_a.tga)", "E primaryalpha_notsamesize(t.texture.txt)"}},
        {"sizes differ", 256, 128, 128, 128, {"E primaryalpha_notsamesize(t.texture.txt)"}},
        {"same sizes, not square", 512, 8, 512, 8, {}},
        {"one pixel", 1, 1, 1, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DUZIri::ErrorHandler::Instance()->Clear();
        fs::remove_all(asset_);
        Write("t.tga", Tga(c.primaryWidth, c.primaryHeight));
        if (c.alphaWidth) {
            Write("t_a.tga", Tga(c.alphaWidth, c.alphaHeight));
            Write("t.texture.txt", "Primary=t.tga\nAlpha=t_a.tga\n");
        } else {
            Write("t.texture.txt", "Primary=t.tga\n");
        }
        EXPECT_EQ(Check(), c.findings.empty());
        EXPECT_EQ(Findings(), c.findings);
    }
}

// An image that is missing has no size: only the missing one is reported.
TEST_F(TextureFolderCheckTest, SizesAreComparedOnlyWhenBothImagesLoaded) {
    Write("t.texture.txt", "Primary=t.tga\nAlpha=t_a.tga\n");
    Write("t_a.tga", Tga(128, 128));
    EXPECT_FALSE(Check());
    EXPECT_EQ(Findings(), Lines{"E texture_missing_primary(t.tga,t.texture.txt)"});

    DUZIri::ErrorHandler::Instance()->Clear();
    fs::remove(asset_ / "t_a.tga");
    Write("t.tga", Tga(128, 128));
    EXPECT_FALSE(Check());
    EXPECT_EQ(Findings(), Lines{"E texture_missing_alpha(t_a.tga,t.texture.txt)"});
}

// Names from a description are lower-cased and then found in any case; the
// last line of a kind wins; other lines are ignored.
TEST_F(TextureFolderCheckTest, NamesAreFoundInAnyCase) {
    Write("wood.tga", Tga(64, 64));
    Write("Sub/Bark.TGA", Tga(64, 64));
    Write("wood.texture.txt", "Primary=first.tga\nPrimary=Wood.TGA\nprimary=other.tga\nAlpha=SUB\\bark.tga\n");
    EXPECT_TRUE(Check());
    EXPECT_EQ(Findings(), Lines{});
}

// A name that would leave the folder, or an absolute one, is missing: the
// image outside is never read.
TEST_F(TextureFolderCheckTest, NamesNeverLeaveTheFolder) {
    std::ofstream(root_ / "outside.tga", std::ios::binary) << Tga(100, 100);
    Write("a.texture.txt", "Primary=../outside.tga\n");
    Write("b.texture.txt", "Primary=" + (root_ / "outside.tga").string() + "\n");
    fs::create_symlink(root_ / "outside.tga", asset_ / "linked.tga");
    Write("c.texture.txt", "Primary=linked.tga\n");
    EXPECT_FALSE(Check());
    std::string absolute = (root_ / "outside.tga").string();
    for (char& ch : absolute) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(Findings(), (Lines{"E texture_missing_primary(../outside.tga,a.texture.txt)",
                                 "E texture_missing_primary(" + absolute.substr(1) + ",b.texture.txt)",
                                 "E texture_missing_primary(linked.tga,c.texture.txt)"}));
}

// An image that does not load ends the checks of its description.
TEST_F(TextureFolderCheckTest, AnImageThatDoesNotLoadEndsItsDescription) {
    Write("t.tga", "not an image at all, but long enough to be looked at");
    Write("t.texture.txt", "Primary=t.tga\nAlpha=missing.tga\n");
    Write("u.tga", Tga(8, 8));
    Write("u_a.tga", "\x00\x00\x02");
    Write("u.texture.txt", "Alpha=u_a.tga\nPrimary=u.tga\n");
    data_->checkTextureConversion = true;
    EXPECT_FALSE(Check());
    EXPECT_EQ(Findings(), (Lines{"E texture_failedload(t.tga)", "E texture_failedload(u_a.tga)"}));
}

TEST_F(TextureFolderCheckTest, ANonAnsiDescriptionIsReportedAndStillChecked) {
    Write("t.texture.txt", "; caf\xc3\xa9\nPrimary=t.tga\n; \xff again\n");
    Write("t.tga", Tga(16, 10));
    EXPECT_FALSE(Check());
    EXPECT_EQ(Findings(), (Lines{"E non_ansi_texture(t.texture.txt)", "E texture_notpower2(t.tga)"}));
}

// Only with the switch set is the compiled texture beside a description required.
TEST_F(TextureFolderCheckTest, BinaryConversionIsCheckedOnlyWhenAskedFor) {
    Write("t.texture.txt", "Primary=t.tga\n");
    Write("t.tga", Tga(16, 16));
    EXPECT_TRUE(Check());
    data_->checkTextureConversion = true;
    EXPECT_FALSE(Check());
    EXPECT_EQ(Findings(), Lines{"E binary_texture_conversion_failed(t.texture.txt)"});
}

// A conversion leftover is reported but does not fail the check.
TEST_F(TextureFolderCheckTest, AConversionLeftoverIsReportedWithoutFailing) {
    Write("t.convert-tex.txt", "whatever");
    EXPECT_TRUE(Check());
    EXPECT_EQ(Findings(), Lines{"E texture_failedload(t.convert-tex.txt)"});
}

// Subfolders are walked in name order; paths are shown below the root with '/'.
TEST_F(TextureFolderCheckTest, SubfoldersAreWalkedWithPathsBelowTheRoot) {
    Write("b/deep/x.texture", "compiled");
    Write("a/y.texture.txt", "Primary=y.tga\n");
    Write("c.texture.txt", "Primary=c.tga\n");
    Write("c.tga", Tga(4, 4));
    EXPECT_FALSE(Check());
    EXPECT_EQ(Findings(),
              (Lines{"E texture_missing_primary(a/y.tga,a/y.texture.txt)", "E duplicatetexture(b/deep/x.texture)"}));
}

// A link to a folder is not a folder to the walk: what lies beyond is never
// looked at, even when the link points back into the asset.
TEST_F(TextureFolderCheckTest, TheWalkFollowsNoLinkToAFolder) {
    fs::create_directories(root_ / "elsewhere");
    std::ofstream(root_ / "elsewhere" / "stray.texture", std::ios::binary) << "compiled";
    fs::create_directory_symlink(root_ / "elsewhere", asset_ / "away");
    fs::create_directory_symlink(asset_, asset_ / "loop");
    EXPECT_TRUE(Check());
    EXPECT_EQ(Findings(), Lines{});
}

// A description that is no regular file is never read through: a link, a
// pipe (which would hold the read forever) or a folder fails to load.
TEST_F(TextureFolderCheckTest, ADescriptionThatIsNoRegularFileFailsToLoad) {
    std::ofstream(root_ / "outside.texture.txt", std::ios::binary) << "Primary=secret.tga\n";
    fs::create_symlink(root_ / "outside.texture.txt", asset_ / "a.texture.txt");
    ASSERT_EQ(mkfifo((asset_ / "b.texture.txt").c_str(), 0600), 0);
    fs::create_directories(asset_ / "c.texture.txt");
    EXPECT_FALSE(Check());
    EXPECT_EQ(Findings(), (Lines{"E texture_failedload(a.texture.txt)", "E texture_failedload(b.texture.txt)",
                                 "E texture_failedload(c.texture.txt)"}));
}

}  // namespace
