// The animator stand-in: an animation is added when its database holds it as
// a regular file that opens for reading; anything else is a missing resource,
// answered at once. The database here hands out whatever path a name joins
// to, so the animator's own refusals are what the tests see.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ryn/Animator.h"
#include "ryn/Resource.h"

namespace fs = std::filesystem;

namespace {

class JoiningDatabase final : public Ryn::ResourceDatabase {
public:
    explicit JoiningDatabase(std::string root) : root_(std::move(root)) {}
    bool FindFile(std::string_view name, std::string* realPath) const override {
        const std::string path = root_ + "/" + std::string(name);
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(path, ec))) return false;
        *realPath = path;
        return true;
    }

private:
    std::string root_;
};

class AnimatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "korvex-animator-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }
    void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(root_ / name, std::ios::binary) << bytes;
    }
    int Add(Ryn::Animator& animator, const char* name) {
        Ryn::SkeletonModifier* modifier = &modifier_;
        const int result = animator.Add(name, &modifier, 5, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f);
        EXPECT_EQ(modifier, nullptr) << name;
        return result;
    }

    fs::path root_;
    Ryn::SkeletonModifier modifier_{nullptr, nullptr, 0.5f};
};

TEST_F(AnimatorTest, AFileThatOpensIsAddedAndAnythingElseIsAMissingResource) {
    Write("walk.kin", "any bytes at all");
    Write("empty.kin", "");
    fs::create_directories(root_ / "folder.kin");
    ASSERT_EQ(mkfifo((root_ / "pipe.kin").c_str(), 0600), 0);
    fs::create_symlink(root_ / "walk.kin", root_ / "link.kin");
    fs::create_symlink(root_ / "gone.kin", root_ / "dangling.kin");
    JoiningDatabase database(root_.string());
    Ryn::Animator animator(nullptr, &database, &modifier_);

    EXPECT_EQ(Add(animator, "walk.kin"), Ryn::Animator::kAdded);
    EXPECT_EQ(Add(animator, "empty.kin"), Ryn::Animator::kAdded);
    // A pipe without a writer would hold a blocking open for ever.
    for (const char* refused : {"gone.kin", "folder.kin", "pipe.kin", "link.kin", "dangling.kin", ""})
        EXPECT_EQ(Add(animator, refused), Ryn::Animator::kMissingResource) << refused;
    EXPECT_EQ(animator.GetAnimations(), (std::vector<std::string>{"walk.kin", "empty.kin"}));
    EXPECT_EQ(animator.GetModifier(), &modifier_);
}

TEST_F(AnimatorTest, WithoutADatabaseNothingIsAdded) {
    Write("walk.kin", "x");
    Ryn::Animator animator(nullptr, nullptr, &modifier_);
    EXPECT_EQ(Add(animator, "walk.kin"), Ryn::Animator::kMissingResource);
    EXPECT_TRUE(animator.GetAnimations().empty());
}

}  // namespace
