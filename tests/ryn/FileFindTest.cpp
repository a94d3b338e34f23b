// Folder search: pattern matching, name order, folders told apart from links.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ryn/File.h"

namespace fs = std::filesystem;

namespace {

// Checks the pattern matcher on plain strings, then the folder search on real files. The fixture
// builds a small tree under the temp folder, and List drains a search into pairs of name and
// folder flag. A search runs Open, then Next before each entry is read, until Next returns false;
// the same Find can then be opened again.
TEST(FileFindMatches, Wildcards) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // Case is ignored and a star may take nothing. In "abcabc" the c at index 2 is not the end, so
    // the second star must grow to "cab" before the last c fits.
    const Case cases[] = {
        {"*", "anything", true},        {"*", "", true},
        {"*.gsl", "a.gsl", true},       {"*.gsl", "A.GSL", true},
        {"*.gsl", "a.gs", false},       {"*.gsl", "a.gsl.bak", false},
        {"?.tga", "x.tga", true},       {"?.tga", "xy.tga", false},
        {"a*b*c", "aXbYc", true},       {"a*b*c", "abcabc", true},
        {"a*b*c", "acb", false},        {"brick.tga", "BRICK.TGA", true},
        {"", "", true},                 {"", "a", false},
        {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Ryn::File::Find::Matches(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
    }
}

class FileFindTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("korvex-find-test-" + std::to_string(getpid()));
        // Process ids get reused, so leftovers of a run that died are cleared; a stray file would
        // upset the exact lists below.
        fs::remove_all(root_);
        fs::create_directories(root_ / "sub");
        fs::create_directories(root_ / "outside");
        for (const char* name : {"b.gsl", "a.gsl", "C.GSL", "notes.txt"}) std::ofstream(root_ / name) << "x";
        // The name matches "*.gsl" and the target is a folder, so a search that followed links
        // would report a folder here.
        fs::create_directory_symlink(root_ / "outside", root_ / "linked.gsl");
    }
    void TearDown() override { fs::remove_all(root_); }

    // name, whether a folder, for each entry the search yields.
    std::vector<std::pair<std::string, bool>> List(Ryn::File::Find& find) {
        std::vector<std::pair<std::string, bool>> seen;
        while (find.Next()) {
            std::string name, path;
            find.GetNameAndPath(name, path);
            EXPECT_EQ(path, (root_ / name).string());
            seen.emplace_back(name, find.IsFolder());
        }
        return seen;
    }

    fs::path root_;
};

TEST_F(FileFindTest, ListsMatchesInNameOrderAndNeverTakesALinkForAFolder) {
    Ryn::File::Find find;
    ASSERT_TRUE(find.Open(root_.string().c_str(), "*.gsl"));
    // Order goes by byte value although matching ignores case: 'C' (0x43) comes before 'a' (0x61).
    const std::vector<std::pair<std::string, bool>> expected = {
        {"C.GSL", false}, {"a.gsl", false}, {"b.gsl", false}, {"linked.gsl", false}};
    EXPECT_EQ(List(find), expected);
    EXPECT_FALSE(find.Next());

    ASSERT_TRUE(find.Open((root_.string() + "/*").c_str()));
    const auto all = List(find);
    // Four files, the link, "outside" and "sub" make seven; "." and ".." are not listed.
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all[6], std::make_pair(std::string("sub"), true));
}

TEST_F(FileFindTest, AFolderThatCannotBeReadFailsAndAnEmptyMatchIsNoError) {
    Ryn::File::Find find;
    EXPECT_FALSE(find.Open((root_ / "missing").string().c_str(), "*"));
    EXPECT_FALSE(find.Next());
    EXPECT_FALSE(find.Open((root_ / "notes.txt").string().c_str(), "*"));
    ASSERT_TRUE(find.Open(root_.string().c_str(), "*.none"));
    EXPECT_FALSE(find.Next());
    // With no current entry both strings are emptied, not left as they were.
    std::string name = "stale", path = "stale";
    find.GetNameAndPath(name, path);
    EXPECT_EQ(name, "");
    EXPECT_EQ(path, "");
}

}  // namespace
