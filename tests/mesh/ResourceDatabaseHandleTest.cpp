// The handle that holds a content folder's resource database open: the
// folder it mounts by name, its share of the cache's use count, and the
// empty name that opens nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/InstallPaths.h"
#include "mesh/ResourceDatabaseCache.h"
#include "mesh/ResourceDatabaseHandle.h"

namespace {

namespace fs = std::filesystem;

// Each test opens handles by folder name against a fresh temporary root given to InitInstallPaths,
// then checks where the database is mounted, how many uses the cache counts, and what a handle
// reports when there is no database behind it. "local" leads into UserData while "data" lies
// directly below the root, so SetUp makes both folders. The cache is shared by the tests, so
// TearDown flushes it before the folders go. The handles are locals of the test bodies and have
// given back their uses by then.
class ResourceDatabaseHandleTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "Korvex-Handle-XXXXXX").string();
        // mkdtemp replaces the X's in place, so the pattern is the real path only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ + "/UserData/local");
        fs::create_directories(root_ + "/data");
        ASSERT_TRUE(InitInstallPaths(root_));
    }
    void TearDown() override {
        ResourceDatabaseCache::Flush();
        fs::remove_all(root_);
    }
    std::string root_;
};

TEST_F(ResourceDatabaseHandleTest, MountsTheContentFolderOfTheName) {
    ResourceDatabaseHandle local;
    ASSERT_TRUE(local.Open(Ryn::PString("local")));
    EXPECT_TRUE(local.IsOpened());
    ASSERT_NE(local.Get(), nullptr);
    EXPECT_EQ(local.Get()->GetMountedPath(), root_ + "/UserData/local");

    ResourceDatabaseHandle data;
    ASSERT_TRUE(data.Open(Ryn::PString("data")));
    EXPECT_EQ(data.Get()->GetMountedPath(), root_ + "/data");
}

TEST_F(ResourceDatabaseHandleTest, HoldsOneUseUntilReleased) {
    ResourceDatabaseHandle first;
    ASSERT_TRUE(first.Open(Ryn::PString("local")));
    // The plain pointer is read again after the last release: a database at use count 0 stays in
    // the cache until a purge or flush.
    KorvexResourceDatabase* database = first.Get();
    {
        ResourceDatabaseHandle second;
        ASSERT_TRUE(second.Open(Ryn::PString("local")));
        EXPECT_EQ(second.Get(), database);
        EXPECT_EQ(database->GetUseCount(), 2);
    }
    EXPECT_EQ(database->GetUseCount(), 1);
    // Opening again gives the held database back first.
    ASSERT_TRUE(first.Open(Ryn::PString("local")));
    // A use left over from the first Open would make this 2.
    EXPECT_EQ(database->GetUseCount(), 1);
    first.Release();
    EXPECT_FALSE(first.IsOpened());
    EXPECT_EQ(first.Get(), nullptr);
    EXPECT_EQ(database->GetUseCount(), 0);
}

TEST_F(ResourceDatabaseHandleTest, EmptyNameOpensNothingAndAMissingFolderOpens) {
    ResourceDatabaseHandle empty;
    EXPECT_TRUE(empty.Open(Ryn::PString()));
    EXPECT_TRUE(empty.IsOpened());
    // Opened does not mean a database is there, so Get has to be checked for null.
    EXPECT_EQ(empty.Get(), nullptr);
    EXPECT_EQ(ResourceDatabaseCache::CountOpen(), 0);

    ResourceDatabaseHandle missing;
    ASSERT_TRUE(missing.Open(Ryn::PString("editing-none")));
    EXPECT_TRUE(missing.IsOpened());
    ASSERT_NE(missing.Get(), nullptr);
    EXPECT_EQ(missing.Get()->GetMountedPath(), root_ + "/editing-none");
    EXPECT_FALSE(missing.Get()->Exists("config.txt"));

    ResourceDatabaseHandle refused;
    EXPECT_FALSE(refused.Open(Ryn::PString("local/..")));
    EXPECT_FALSE(refused.IsOpened());
    // Only the missing folder took a place in the cache.
    EXPECT_EQ(ResourceDatabaseCache::CountOpen(), 1);
}

}  // namespace
