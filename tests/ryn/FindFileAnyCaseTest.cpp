// Names from content resolve regardless of case, one component at a time,
// and only ever inside the content folder: no "..", no absolute name, no
// link followed; among entries differing only in case the exact one wins,
// else the first in byte order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "ryn/FileCase.h"

namespace fs = std::filesystem;

namespace {

class FindFileAnyCaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("korvex-anycase-test-" + std::to_string(getpid()));
        folder_ = root_ / "content";
        fs::create_directories(folder_ / "Textures" / "Sub");
        fs::create_directories(folder_ / "twins");
        Touch(folder_ / "Textures" / "Rail.TGA");
        Touch(folder_ / "Textures" / "Sub" / "deep.png");
        Touch(folder_ / "twins" / "b.png");
        Touch(folder_ / "twins" / "B.png");
        Touch(folder_ / "twins" / "c.PNG");
        Touch(folder_ / "twins" / "C.png");
        Touch(root_ / "outside.txt");
        fs::create_symlink(root_ / "outside.txt", folder_ / "link.txt");
        fs::create_directory_symlink(folder_ / "Textures", folder_ / "linked");
        // A link whose name matches only in case, beside a plain file.
        Touch(folder_ / "twins" / "d.png");
        fs::create_symlink(root_ / "outside.txt", folder_ / "twins" / "D.png");
    }
    void TearDown() override { fs::remove_all(root_); }
    static void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

    fs::path root_, folder_;
};

TEST_F(FindFileAnyCaseTest, ResolvesInsideTheFolderOnly) {
    const std::string folder = folder_.string();
    const std::string outsideAbsolute = (root_ / "outside.txt").string();
    const struct {
        const char* name;
        const char* expected;  // below the folder; null when refused
    } cases[] = {
        {"Textures/Rail.TGA", "Textures/Rail.TGA"},
        {"textures/rail.tga", "Textures/Rail.TGA"},
        {"TEXTURES\\sub\\DEEP.PNG", "Textures/Sub/deep.png"},
        {"./textures//rail.tga", "Textures/Rail.TGA"},
        {"textures", "Textures"},
        {"twins/b.png", "twins/b.png"},    // exact wins over B.png
        {"twins/B.png", "twins/B.png"},
        {"twins/C.PNG", "twins/C.png"},    // no exact one: first in byte order
        {"twins/D.PNG", "twins/d.png"},    // the link is passed over
        {"twins/D.png", "twins/d.png"},    // even when its name is exact
        {"textures/../../outside.txt", nullptr},
        {"../outside.txt", nullptr},
        {"..", nullptr},
        {outsideAbsolute.c_str(), nullptr},
        {"/etc/passwd", nullptr},
        {"\\etc\\passwd", nullptr},
        {"link.txt", nullptr},
        {"LINK.TXT", nullptr},
        {"linked/rail.tga", nullptr},
        {"textures/rail.tga/more", nullptr},
        {"textures/missing.tga", nullptr},
        {"", nullptr},
        {".", nullptr},
    };
    for (const auto& c : cases) {
        std::string found = "stale";
        const bool ok = Ryn::FindFileAnyCase(folder, c.name, &found);
        if (c.expected) {
            EXPECT_TRUE(ok) << c.name;
            EXPECT_EQ(found, (folder_ / c.expected).string()) << c.name;
        } else {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_EQ(found, "") << c.name;
        }
    }
}

}  // namespace

namespace {

// An index answers as the folders do, first from their listings, then again
// from the listings it holds, then in a later run; with a small budget its
// folders are looked at afresh instead, and the answers stay the same.
TEST_F(FindFileAnyCaseTest, AnIndexAnswersAsTheFoldersDo) {
    fs::create_directories(folder_ / "empty");
    fs::create_directories(folder_ / "123");
    Touch(folder_ / "123" / "456");
    const std::string folder = folder_.string();
    const char* const names[] = {
        "Textures/Rail.TGA", "textures/rail.tga", "TEXTURES\\sub\\DEEP.PNG", "./textures//rail.tga",
        "textures", "textures/sub", "Textures/Sub/deep.png", "twins/b.png", "twins/B.png", "twins/C.PNG",
        "twins/c.png", "twins/D.PNG", "twins/D.png", "twins/d.png", "twins/e.png", "textures/../../outside.txt",
        "../outside.txt", "..", "/etc/passwd", "\\etc\\passwd", "link.txt", "LINK.TXT", "linked/rail.tga",
        "LINKED", "textures/rail.tga/more", "textures/missing.tga", "empty", "EMPTY/x", "123/456", "123/4567",
        "", ".",
    };
    const struct {
        size_t budget;
        int64_t settleNs;
    } indexes[] = {
        {Ryn::FileCaseIndex::kDefaultEntryBudget, Ryn::FileCaseIndex::kDefaultSettleNs},
        {Ryn::FileCaseIndex::kDefaultEntryBudget, 0},
        {1, 0},
        {4, 0},
    };
    for (const auto [budget, settleNs] : indexes) {
        Ryn::FileCaseIndex index(budget, settleNs);
        for (int pass = 0; pass < 3; ++pass) {
            if (pass == 2) index.BeginRun();
            for (const char* name : names) {
                SCOPED_TRACE(testing::Message() << name << " budget " << budget << " pass " << pass);
                std::string expected, found = "stale";
                const bool expectedOk = Ryn::FindFileAnyCase(folder, name, &expected);
                EXPECT_EQ(index.Find(folder, name, &found), expectedOk);
                EXPECT_EQ(found, expected);
            }
        }
    }
}

// A later run lists a folder again when it changed: another folder renamed
// into its place, or its modification time moved (set here, as the clock
// may not tick between two changes). Listings count as settled at once.
TEST_F(FindFileAnyCaseTest, ALaterRunSeesWhatChangedInItsFolders) {
    const std::string folder = folder_.string();
    Ryn::FileCaseIndex index(Ryn::FileCaseIndex::kDefaultEntryBudget, 0);
    std::string found;
    EXPECT_FALSE(index.Find(folder, "textures/new.tga", &found));
    Touch(folder_ / "Textures" / "New.tga");
    fs::last_write_time(folder_ / "Textures", fs::last_write_time(folder_ / "Textures") - std::chrono::hours(1));
    index.BeginRun();
    EXPECT_TRUE(index.Find(folder, "textures/new.tga", &found));
    EXPECT_EQ(found, (folder_ / "Textures" / "New.tga").string());

    EXPECT_FALSE(index.Find(folder, "twins/f.png", &found));
    fs::create_directories(root_ / "other");
    Touch(root_ / "other" / "F.png");
    fs::last_write_time(root_ / "other", fs::last_write_time(folder_ / "twins"));
    fs::rename(folder_ / "twins", root_ / "old-twins");
    fs::rename(root_ / "other", folder_ / "twins");
    index.BeginRun();
    EXPECT_TRUE(index.Find(folder, "twins/f.png", &found));
    EXPECT_EQ(found, (folder_ / "twins" / "F.png").string());
}

}  // namespace
