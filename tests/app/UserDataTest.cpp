// The user-data tree that start-up creates in a temporary installation tree,
// and the resource-database cache that holds the content folders' databases.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/InstallPaths.h"
#include "mesh/ResourceDatabaseCache.h"
#include "support/InstallTree.h"

namespace fs = std::filesystem;

namespace {

// Folders that a single run must leave below UserData. Nested entries such as cache/water are
// checked one by one, so a failure names the exact folder.
const char* const kUserDataFolders[] = {"local",           "original",        "editing",        "cache",
                                        "cache/bookmarks", "cache/libraries", "cache/sessions", "cache/water",
                                        "trash",           "settings"};

// Looks only at direct entries of the folder, not inside subfolders. rfind with position 0 can
// match only at the start, so it is a prefix test. The iterator throws when the folder does not
// exist.
bool HasTemporaryFile(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("temp-", 0) == 0) return true;
    return false;
}

TEST(UserData, StartUpCreatesTheUserDataTree) {
    InstallTree tree;
    RunResult r = tree.Run({"version"});
    EXPECT_EQ(r.status, 0) << r.err;
    const fs::path userData = tree.Root() + "/UserData";
    for (const char* folder : kUserDataFolders) EXPECT_TRUE(fs::is_directory(userData / folder)) << folder;
    // Start-up may leave no entry whose name begins with temp- directly in UserData.
    EXPECT_FALSE(HasTemporaryFile(userData));
}

TEST(UserData, HelpTextCreatesNothing) {
    InstallTree tree;
    tree.Run({});
    tree.Run({"help"});
    EXPECT_FALSE(fs::exists(tree.Root() + "/UserData"));
}

// Both ends are checked, so a copy that left the old folder or database at the root would fail as
// well as a lost file.
TEST(UserData, StartUpMovesOldContentIntoUserData) {
    InstallTree tree;
    tree.WriteFile("local/Asset/config.txt", "kind \"scenery\"\n");
    tree.WriteFile("assets.tdx", "database");
    RunResult r = tree.Run({"version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(tree.Root() + "/UserData/local/Asset/config.txt"));
    EXPECT_TRUE(fs::exists(tree.Root() + "/UserData/assets.tdx"));
    EXPECT_FALSE(fs::exists(tree.Root() + "/local"));
    EXPECT_FALSE(fs::exists(tree.Root() + "/assets.tdx"));
}

TEST(UserData, UnwritableUserDataEndsTheProgram) {
    InstallTree tree;
    // A plain file under the folder's name blocks its creation whatever rights the user running
    // the test has.
    tree.WriteFile("UserData", "a file where the folder belongs");
    RunResult r = tree.Run({"version"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Unable to acquire write access to UserData folder.\n"), std::string::npos) << r.err;
    // The run must end before the version command prints its text.
    EXPECT_EQ(r.out.find("Build"), std::string::npos);
}

// Gives each test its own root folder, while the cache is static and outlives the fixture. Flush
// closes only databases with no users, so a test must release all it opened or its entries stay in
// the table for the next test.
class ResourceDatabaseCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "Korvex-Databases-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so root_ is taken from pattern only after
        // the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        // Unused databases are closed before the folders they were opened on are deleted.
        ResourceDatabaseCache::Flush();
        fs::remove_all(root_);
    }
    std::string MakeFolder(const std::string& name) {
        fs::create_directories(root_ + "/" + name);
        return root_;
    }
    std::string root_;
};

TEST_F(ResourceDatabaseCacheTest, SharedByNameWithUseCounts) {
    MakeFolder("local");
    KorvexResourceDatabase* first = ResourceDatabaseCache::Open("local", root_.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetMountedPath(), root_ + "/local");
    EXPECT_EQ(first->GetUseCount(), 1);
    KorvexResourceDatabase* second = ResourceDatabaseCache::Open("local", root_.c_str());
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->GetUseCount(), 2);
    EXPECT_EQ(ResourceDatabaseCache::CountOpen(), 1);

    ResourceDatabaseCache::Release(first);
    ResourceDatabaseCache::Release(nullptr);
    // Passes the address of a local pointer variable, a value Open never returned. The count of 1
    // below comes from the first release alone.
    ResourceDatabaseCache::Release(reinterpret_cast<KorvexResourceDatabase*>(&second));  // unknown: ignored
    EXPECT_EQ(first->GetUseCount(), 1);
    // Flush returns true even though it closes nothing here, so its result does not tell whether
    // databases remain open.
    EXPECT_TRUE(ResourceDatabaseCache::Flush());
    EXPECT_EQ(ResourceDatabaseCache::CountOpen(), 1);  // still in use

    ResourceDatabaseCache::Release(first);
    EXPECT_EQ(ResourceDatabaseCache::CountOpen(), 1);  // open until unused ones are closed
    EXPECT_TRUE(ResourceDatabaseCache::Flush());
    EXPECT_EQ(ResourceDatabaseCache::CountOpen(), 0);
}

TEST_F(ResourceDatabaseCacheTest, AnArchiveIsPreferredAndAFolderOpensWhetherOrNotItExists) {
    std::ofstream(root_ + "/packed.ja") << "archive";
    MakeFolder("packed");
    std::ofstream(root_ + "/file") << "not a folder";
    // A default-constructed name, a parent reference and an empty root are each refused with null,
    // and the count of 0 shows that a refusal leaves no entry behind.
    EXPECT_EQ(ResourceDatabaseCache::Open(Ryn::PString(), root_.c_str()), nullptr);
    EXPECT_EQ(ResourceDatabaseCache::Open("..", (root_ + "/x").c_str()), nullptr);
    EXPECT_EQ(ResourceDatabaseCache::Open("local", ""), nullptr);
    EXPECT_EQ(ResourceDatabaseCache::CountOpen(), 0);

    // Both packed.ja and a packed folder exist, and the archive wins. A plain file and a missing
    // path still open as non-archives, since Open does not require a directory there.
    const struct {
        const char* name;
        const char* root;
        bool archive;
    } cases[] = {
        {"packed", "/packed.ja", true},
        {"file", "/file", false},
        {"missing", "/missing", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KorvexResourceDatabase* database = ResourceDatabaseCache::Open(c.name, root_.c_str());
        ASSERT_NE(database, nullptr);
        EXPECT_EQ(database->GetMountedPath(), root_ + c.root);
        EXPECT_EQ(database->IsArchive(), c.archive);
        ResourceDatabaseCache::Release(database);
    }
}

TEST_F(ResourceDatabaseCacheTest, AtMost256AreOpen) {
    std::vector<KorvexResourceDatabase*> open;
    // The bound is inclusive: with a limit of 256 this makes db0 to db256, one folder more than
    // can be open at once.
    for (int i = 0; i <= ResourceDatabaseCache::kMaxOpen; ++i) MakeFolder("db" + std::to_string(i));
    for (int i = 0; i < ResourceDatabaseCache::kMaxOpen; ++i) {
        // Index and name agree, so open[7] is db7. Each entry stays in use, which leaves Open
        // nothing to close when the table is full.
        open.push_back(ResourceDatabaseCache::Open(("db" + std::to_string(i)).c_str(), root_.c_str()));
        ASSERT_NE(open.back(), nullptr) << i;
    }
    const std::string last = "db" + std::to_string(ResourceDatabaseCache::kMaxOpen);
    EXPECT_EQ(ResourceDatabaseCache::Open(last.c_str(), root_.c_str()), nullptr);
    // A database already open is still shared when the table is full.
    EXPECT_EQ(ResourceDatabaseCache::Open("db7", root_.c_str()), open[7]);
    // Gives back only the extra use from the line above; db7 keeps its first one for the final
    // loop.
    ResourceDatabaseCache::Release(open[7]);

    // One unused database makes room.
    ResourceDatabaseCache::Release(open[3]);
    // No Flush is needed: Open itself drops the unused db3 and takes its place, so the count stays
    // at the limit.
    KorvexResourceDatabase* latest = ResourceDatabaseCache::Open(last.c_str(), root_.c_str());
    ASSERT_NE(latest, nullptr);
    EXPECT_EQ(ResourceDatabaseCache::CountOpen(), ResourceDatabaseCache::kMaxOpen);
    EXPECT_EQ(latest->GetName(), Ryn::PString(last));

    // The old pointer belonged to the database just closed and must not be released again.
    // Replacing it lets the loop release each open database exactly once.
    open[3] = latest;
    for (KorvexResourceDatabase* database : open) ResourceDatabaseCache::Release(database);
    ResourceDatabaseCache::Flush();
    EXPECT_EQ(ResourceDatabaseCache::CountOpen(), 0);
}

TEST_F(ResourceDatabaseCacheTest, ContentFoldersHoldSevenDatabasesUntilShutdown) {
    MakeFolder("data");
    ASSERT_TRUE(InitInstallPaths(root_));
    // The hooks must be set before InitContentFolders, so that the content folders open their
    // databases through this cache and are counted by it.
    SetResourceDatabaseHooks(&ResourceDatabaseCache::Open, &ResourceDatabaseCache::Release);
    InitContentFolders();
    EXPECT_EQ(ResourceDatabaseCache::CountOpen(), 7);
    for (const char* name : {"local", "original", "trash", "editing", "cache", "settings"}) {
        KorvexResourceDatabase* database = ResourceDatabaseCache::Open(name, (root_ + "/UserData").c_str());
        ASSERT_NE(database, nullptr) << name;
        // One use belongs to the content folders and one to the Open above. A count of 1 would
        // mean a separate database had been opened for this name and root.
        EXPECT_EQ(database->GetUseCount(), 2) << name;
        EXPECT_EQ(database->GetMountedPath(), root_ + "/UserData/" + name);
        ResourceDatabaseCache::Release(database);
    }
    // The seventh database lies directly under the installation root, not under UserData like the
    // other six.
    KorvexResourceDatabase* data = ResourceDatabaseCache::Open("data", root_.c_str());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetMountedPath(), root_ + "/data");
    ResourceDatabaseCache::Release(data);

    ShutdownContentFolders();
    // Shutdown gives up the uses but closes nothing. That the next Flush reaches 0 proves that
    // every use was returned.
    EXPECT_EQ(ResourceDatabaseCache::CountOpen(), 7);
    ResourceDatabaseCache::Flush();
    EXPECT_EQ(ResourceDatabaseCache::CountOpen(), 0);
}

}  // namespace
