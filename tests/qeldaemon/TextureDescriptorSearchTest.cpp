// Whether a folder about to be committed or installed holds a texture
// descriptor, which decides whether a host is asked to convert it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "qeldaemon/CommandHosts.h"

namespace {

namespace fs = std::filesystem;

class TextureDescriptorSearch : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "Korvex-Search-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }
    void Touch(const std::string& relative) {
        fs::create_directories(fs::path(root_ + "/" + relative).parent_path());
        std::ofstream(root_ + "/" + relative) << "x";
    }
    std::string root_;
};

TEST_F(TextureDescriptorSearch, FindsDescriptorsAtAnyDepthInAnyCase) {
    Touch("asset/config.txt");
    Touch("asset/brick.tga");
    Touch("asset/brick.texture");
    EXPECT_FALSE(HoldsTextureDescriptor(root_ + "/asset"));
    Touch("asset/art/deep/Brick.TEXTURE.txt");
    EXPECT_TRUE(HoldsTextureDescriptor(root_ + "/asset"));
    EXPECT_FALSE(HoldsTextureDescriptor(root_ + "/missing"));
}

// A link is not followed: neither a linked descriptor nor a linked folder
// that holds one counts.
TEST_F(TextureDescriptorSearch, LinksDoNotCount) {
    Touch("outside/far.texture.txt");
    Touch("asset/config.txt");
    fs::create_directory_symlink(root_ + "/outside", root_ + "/asset/folder");
    fs::create_symlink(root_ + "/outside/far.texture.txt", root_ + "/asset/near.texture.txt");
    EXPECT_FALSE(HoldsTextureDescriptor(root_ + "/asset"));
}

}  // namespace
