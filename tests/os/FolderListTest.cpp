// Listing a folder by the listing's own types, with file sizes, and
// removing a tree, none of them ever following a link.
#include "os/FolderList.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class FolderListTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("korvex-folderlist-test-" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "tree");
        fs::create_directories(root_ / "outside");
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string Path(const std::string& name) const { return (root_ / name).string(); }
    void Write(const std::string& name, size_t bytes) const {
        fs::create_directories((root_ / name).parent_path());
        std::ofstream(Path(name), std::ios::binary) << std::string(bytes, 'x');
    }
    // A tree with a file in a sub-folder, a linked file and a linked folder,
    // both leading to files outside it.
    void MakeTree() const {
        Write("tree/a.txt", 10);
        Write("tree/sub/b.txt", 200);
        Write("tree/sub/deeper/c.txt", 3000);
        Write("outside/big.bin", 40000);
        fs::create_symlink(root_ / "outside/big.bin", root_ / "tree/linked.bin");
        fs::create_symlink(root_ / "outside", root_ / "tree/sub/linked-folder");
    }

    fs::path root_;
};

TEST_F(FolderListTest, TypedListingTellsTheSameAsLookingUpEachEntry) {
    MakeTree();
    // Neither a file nor a folder nor a link.
    ASSERT_EQ(mkfifo(Path("tree/sub/pipe").c_str(), 0600), 0);
    for (const char* folder : {"tree", "tree/sub"}) {
        std::vector<os::FolderEntry> looked, typed;
        ASSERT_TRUE(os::ListFolder(Path(folder).c_str(), looked));
        ASSERT_TRUE(os::ListFolderTyped(Path(folder).c_str(), typed));
        ASSERT_EQ(looked.size(), typed.size()) << folder;
        for (size_t i = 0; i < looked.size(); ++i) {
            EXPECT_EQ(looked[i].name, typed[i].name);
            EXPECT_EQ(looked[i].isFolder, typed[i].isFolder) << typed[i].name;
            EXPECT_EQ(looked[i].isLink, typed[i].isLink) << typed[i].name;
            EXPECT_EQ(looked[i].isFile, typed[i].isFile) << typed[i].name;
        }
    }
    std::vector<os::FolderEntry> entries;
    ASSERT_TRUE(os::ListFolderTyped(Path("tree/sub").c_str(), entries));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "b.txt");
    EXPECT_TRUE(entries[0].isFile);
    EXPECT_EQ(entries[1].name, "deeper");
    EXPECT_TRUE(entries[1].isFolder);
    EXPECT_FALSE(entries[1].isFile);
    EXPECT_EQ(entries[2].name, "linked-folder");
    EXPECT_TRUE(entries[2].isLink);
    EXPECT_FALSE(entries[2].isFolder);
    EXPECT_FALSE(entries[2].isFile);
    EXPECT_EQ(entries[3].name, "pipe");
    EXPECT_FALSE(entries[3].isFile || entries[3].isFolder || entries[3].isLink);
    EXPECT_FALSE(os::ListFolderTyped(Path("missing").c_str(), entries));
}

TEST_F(FolderListTest, ASizedListingGivesRegularFilesTheirSizeAndNothingElse) {
    MakeTree();
    std::vector<os::FolderEntry> entries;
    ASSERT_TRUE(os::ListFolderSized(Path("tree").c_str(), entries));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "a.txt");
    EXPECT_EQ(entries[0].bytes, 10u);
    // A link to a file is a link, with no size of what it leads to.
    EXPECT_EQ(entries[1].name, "linked.bin");
    EXPECT_TRUE(entries[1].isLink);
    EXPECT_EQ(entries[1].bytes, 0u);
    EXPECT_EQ(entries[2].name, "sub");
    EXPECT_TRUE(entries[2].isFolder);
    EXPECT_EQ(entries[2].bytes, 0u);
}

TEST_F(FolderListTest, RemovingATreeTakesItsLinksButNotWhatTheyLeadTo) {
    MakeTree();
    ASSERT_TRUE(os::RemoveTree(Path("tree").c_str()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "tree")));
    EXPECT_EQ(fs::file_size(root_ / "outside/big.bin"), 40000u);
    // Gone already: nothing left, so that is success.
    EXPECT_TRUE(os::RemoveTree(Path("tree").c_str()));
}

TEST_F(FolderListTest, RemovingALinkOrAFileRemovesItAlone) {
    MakeTree();
    fs::create_symlink(root_ / "tree", root_ / "tree-link");
    ASSERT_TRUE(os::RemoveTree(Path("tree-link").c_str()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "tree-link")));
    EXPECT_TRUE(fs::exists(root_ / "tree/sub/deeper/c.txt"));
    ASSERT_TRUE(os::RemoveTree(Path("tree/a.txt").c_str()));
    EXPECT_FALSE(fs::exists(root_ / "tree/a.txt"));
}

TEST_F(FolderListTest, ATreeDeeperThanTheBoundIsLeftToTheCaller) {
    std::string deep = "tree";
    for (int level = 0; level <= os::kMaxRemoveDepth; ++level) deep += "/d";
    Write(deep + "/bottom.txt", 1);
    Write("tree/top.txt", 1);
    EXPECT_FALSE(os::RemoveTree(Path("tree").c_str()));
    // What the bound let it reach is gone; the rest stays for the caller.
    EXPECT_FALSE(fs::exists(root_ / "tree/top.txt"));
    EXPECT_TRUE(fs::exists(Path(deep + "/bottom.txt")));
}

}  // namespace
