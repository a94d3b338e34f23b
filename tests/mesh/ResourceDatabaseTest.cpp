// A resource database finds the files below its root in any case and
// nothing outside it; its root is reachable by its name while it is open;
// the cache shares databases by use count across threads.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mesh/ResourceDatabase.h"
#include "mesh/ResourceDatabaseCache.h"
#include "ryn/File.h"
#include "ryn/Log.h"
#include "ryn/Options.h"
#include "ryn/Texture.h"
#include "support/PipeRelease.h"
#include "support/TextureBytes.h"

namespace {

namespace fs = std::filesystem;

// Runs the resource database and its cache against real files in a temporary folder. Tests open
// databases by name through the cache, then compare lookups, opens, listings and the folder that
// the name resolves to with what lies on disk. Files outside the root, and links to them from
// inside, give a lookup that escapes something real to find. The cache and the name substitutions
// are shared by the whole process, so a test gives back each use it took before TearDown flushes;
// a database still in use would stay open into the next test.
void WriteFile(const std::string& path, const char* text = "x") {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// The tree offers a target for each way out of the root: base_/x for "../x", a folder link "away",
// and the file links "passwd" and "meshes/linked.im". "Roof.im" keeps its capital so that a found
// path shows whether it carries the spelling on disk or that of the request.
class ResourceDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only substitutions name folders here: no installation answers for them.
        Ryn::File::SetFolderResolver(nullptr);
        std::string pattern = (fs::temp_directory_path() / "Korvex-Database-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // Read only now, because mkdtemp writes the final name into the pattern itself.
        base_ = pattern;
        root_ = base_ + "/asset";
        WriteFile(root_ + "/shed.im");
        WriteFile(root_ + "/meshes/Roof.im");
        WriteFile(root_ + "/meshes/roof.texture.txt");
        WriteFile(base_ + "/x");
        WriteFile(base_ + "/outside/secret.im");
        fs::create_directory_symlink(base_ + "/outside", root_ + "/away");
        fs::create_symlink("/etc/passwd", root_ + "/passwd");
        fs::create_symlink(base_ + "/x", root_ + "/meshes/linked.im");
    }
    void TearDown() override {
        // Flush closes only databases at use count 0, so it comes after the test's own releases
        // and before their folders are deleted.
        ResourceDatabaseCache::Flush();
        fs::remove_all(base_);
    }
    std::string base_;
    std::string root_;
};

TEST_F(ResourceDatabaseTest, FindsFilesBelowItsRootInAnyCaseAndNothingOutside) {
    KorvexResourceDatabase* database = ResourceDatabaseCache::Open(Ryn::PString("asset"), base_.c_str());
    ASSERT_NE(database, nullptr);
    EXPECT_EQ(database->GetMountedPath(), root_);

    struct Case {
        std::string name;
        const char* found;  // below the root; null when not found
    };
    // Expected paths use the spelling on disk: "MESHES\\roof.IM" has its backslash taken as a
    // separator and comes back as "meshes/Roof.im". A folder counts as found too, but
    // "shed.im/more" fails because a file has nothing below it.
    const Case cases[] = {
        {"shed.im", "shed.im"},
        {"Shed.IM", "shed.im"},
        {"MESHES\\roof.IM", "meshes/Roof.im"},
        {"meshes/./Roof.texture.TXT", "meshes/roof.texture.txt"},
        {"meshes", "meshes"},
        {"missing.im", nullptr},
        {"shed.im/more", nullptr},
        {"", nullptr},
        {"../x", nullptr},
        {"meshes/../../x", nullptr},
        {"..", nullptr},
        {"/etc/passwd", nullptr},
        {base_ + "/x", nullptr},
        {"\\etc\\passwd", nullptr},
        {"C:\\x", nullptr},
        {"away/secret.im", nullptr},
        {"AWAY/secret.im", nullptr},
        {"passwd", nullptr},
        {"meshes/linked.im", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(database->Exists(c.name.c_str()), c.found != nullptr);
        EXPECT_EQ(database->GetFileName(c.name.c_str()), c.found ? root_ + "/" + c.found : std::string());
        // The engine finds files through the abstract database.
        const Ryn::ResourceDatabase& engineView = *database;
        // FindFile must leave its output alone when it fails. The marker would be overwritten if a
        // refused name still produced a path.
        std::string real = "untouched";
        EXPECT_EQ(engineView.FindFile(c.name, &real), c.found != nullptr);
        EXPECT_EQ(real, c.found ? root_ + "/" + c.found : std::string("untouched"));
    }
    std::string real;
    // The length 12 covers "shed.im" (7), the zero byte (1) and "../x" (4). A lookup that stopped
    // at the zero byte would find shed.im, so the name has to be judged at its full length.
    EXPECT_FALSE(database->FindFile(std::string_view("shed.im\0../x", 12), &real));
    ResourceDatabaseCache::Release(database);
}

// Opening a name walks down from the root without following a link on any
// step, and opens only a regular file, at once: the open stays inside the
// root even when a folder has been swapped for a link since a lookup.
TEST_F(ResourceDatabaseTest, OpensOnlyRegularFilesBelowItsRootAndNeverWaits) {
    WriteFile(root_ + "/meshes/deep.im", "deep");
    fs::create_directories(root_ + "/folder.im");
    // Opening a pipe for reading normally blocks until a writer appears, so an open that does not
    // rule this out would hang. folder.im is the other entry here that has a file's name but is no
    // regular file.
    ASSERT_EQ(mkfifo((root_ + "/pipe.im").c_str(), 0600), 0);
    KorvexResourceDatabase* database = ResourceDatabaseCache::Open(Ryn::PString("asset"), base_.c_str());
    ASSERT_NE(database, nullptr);

    struct Case {
        std::string name;
        const char* opened;  // below the root; null when refused
    };
    const Case cases[] = {
        {"shed.im", "shed.im"},
        {"SHED.im", "shed.im"},
        {"Meshes\\DEEP.im", "meshes/deep.im"},
        {"meshes/linked.im", nullptr},  // a link to a file outside
        {"away/secret.im", nullptr},     // a folder link on the way
        {"passwd", nullptr},
        {"pipe.im", nullptr},
        {"folder.im", nullptr},
        {"../outside/secret.im", nullptr},
        {"meshes/../../outside/secret.im", nullptr},
        {base_ + "/outside/secret.im", nullptr},
        {"missing.im", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ryn::File file;
        // Starts as a failure, so only an OpenFile that ran to its end can set the 0 that means
        // success.
        int result = -1;
        ASSERT_TRUE(EndsWithoutWaitingOnPipes([&] { result = database->OpenFile(c.name, file); }, {root_ + "/pipe.im"}))
            << "the open waited on a pipe";
        EXPECT_EQ(result == 0, c.opened != nullptr);
        EXPECT_EQ(file.IsOpen(), c.opened != nullptr);
        if (c.opened) {
            // The opened file reports the spelling on disk as well: "SHED.im" gives the path of
            // shed.im.
            EXPECT_EQ(file.GetPath(), root_ + "/" + c.opened);
        }
    }
    ResourceDatabaseCache::Release(database);

    // A device below the root is no file either.
    KorvexResourceDatabase devices(Ryn::PString("devices"), "/dev");
    Ryn::File file;
    // The name exists below this root, so the refusal comes from what it is, a character device,
    // and not from a failed lookup. This database was built without the cache and needs no
    // Release.
    EXPECT_NE(devices.OpenFile("zero", file), 0);
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(ResourceDatabaseTest, TexturesAreFoundThroughTheDatabase) {
    KorvexResourceDatabase* database = ResourceDatabaseCache::Open(Ryn::PString("asset"), base_.c_str());
    ASSERT_NE(database, nullptr);
    Ryn::TextureManager textures;
    // Written after the database was opened: a lookup reads the folder as it is now, not as it was
    // at mounting.
    texbytes::WriteFile(root_ + "/meshes/Roof.texture", texbytes::CompiledTexture());
    Ryn::Texture* roof = textures.GetTexture(database, Ryn::PString("MESHES/roof.TEXTURE"));
    ASSERT_NE(roof, nullptr);
    EXPECT_EQ(roof->GetPath(), root_ + "/meshes/Roof.texture");
    // GetTexture hands over a reference that the caller has to give back.
    roof->ReleaseReference();
    EXPECT_EQ(textures.GetTexture(database, Ryn::PString("../x")), nullptr);
    EXPECT_EQ(textures.GetTexture(database, Ryn::PString("away/secret.im")), nullptr);
    ResourceDatabaseCache::Release(database);
}

TEST_F(ResourceDatabaseTest, ListsMatchingEntriesOfAFolderBelowItsRoot) {
    KorvexResourceDatabase* database = ResourceDatabaseCache::Open(Ryn::PString("asset"), base_.c_str());
    ASSERT_NE(database, nullptr);
    // The listed flag and the names are separate answers: a folder without a match is listed with
    // no names, while a pattern whose folder cannot be used is not listed at all.
    struct Case {
        const char* pattern;
        bool listed;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        // Links are no entries of a database.
        {"*", true, {"meshes", "shed.im"}},
        {"*.IM", true, {"shed.im"}},
        {"Meshes/*.im", true, {"Roof.im"}},
        {"meshes\\*.txt", true, {"roof.texture.txt"}},
        {"meshes/*.gs", true, {}},
        {"none/*", false, {}},
        {"shed.im/*", false, {}},
        {"away/*", false, {}},
        {"../*", false, {}},
        {"/etc/*", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        // Unlike FindFile, List has to empty its output even when it fails. A leftover "stale"
        // would fail the comparison in the refused cases too.
        std::vector<std::string> names{"stale"};
        EXPECT_EQ(database->List(c.pattern, &names), c.listed);
        EXPECT_EQ(names, c.names);
    }
    ResourceDatabaseCache::Release(database);
}

TEST_F(ResourceDatabaseTest, ItsNameNamesItsRootUntilThePurgeThatClosesIt) {
    const Ryn::PString name("Korvex-Test-Asset-Db");
    const std::string root = base_ + "/" + name.c_str();
    fs::create_directories(root);
    // The name must be unknown beforehand, or a substitution left from elsewhere could pass for
    // the one that Open is to register.
    ASSERT_EQ(Ryn::File::ResolveFolder(name.c_str()), "");

    KorvexResourceDatabase* first = ResourceDatabaseCache::Open(name, base_.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Ryn::File::ResolveFolder(name.c_str()), root);
    KorvexResourceDatabase* second = ResourceDatabaseCache::Open(name, base_.c_str());
    EXPECT_EQ(second, first);
    // The second Open of a name returns the same database and adds a use, so each Open needs its
    // own Release.
    EXPECT_EQ(first->GetUseCount(), 2);

    ResourceDatabaseCache::Release(first);
    // One of the two uses is left, so this purge has to pass the database over.
    ResourceDatabaseCache::PurgeUnused();
    EXPECT_EQ(Ryn::File::ResolveFolder(name.c_str()), root);
    ResourceDatabaseCache::Release(second);
    EXPECT_EQ(Ryn::File::ResolveFolder(name.c_str()), root) << "a database at use count 0 stays open until a purge";
    EXPECT_EQ(ResourceDatabaseCache::CountOpen(), 1);

    // Now the count is 0: the purge closes the database and withdraws its name together with it.
    ResourceDatabaseCache::PurgeUnused();
    EXPECT_EQ(ResourceDatabaseCache::CountOpen(), 0);
    EXPECT_EQ(Ryn::File::ResolveFolder(name.c_str()), "");
}

TEST_F(ResourceDatabaseTest, FlushClosesOnlyTheUnusedDatabases) {
    std::vector<KorvexResourceDatabase*> databases;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "db" + std::to_string(i);
        fs::create_directories(base_ + "/" + name);
        databases.push_back(ResourceDatabaseCache::Open(Ryn::PString(name.c_str()), base_.c_str()));
        ASSERT_NE(databases.back(), nullptr);
    }
    ResourceDatabaseCache::Release(databases[3]);
    ResourceDatabaseCache::Release(databases[7]);
    // Flush is no forced close. Two of the ten databases have no use left, so eight must remain.
    ResourceDatabaseCache::Flush();
    EXPECT_EQ(ResourceDatabaseCache::CountOpen(), 8);
    EXPECT_EQ(Ryn::File::ResolveFolder("db3"), "");
    EXPECT_EQ(Ryn::File::ResolveFolder("db7"), "");
    // A survivor has to keep both its single use and its name: closing db3 and db7 must not
    // disturb the substitution of a neighbour.
    for (int i : {0, 1, 2, 4, 5, 6, 8, 9}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(databases[i]->GetUseCount(), 1);
        EXPECT_EQ(Ryn::File::ResolveFolder(("db" + std::to_string(i)).c_str()), databases[i]->GetMountedPath());
    }
    // Without these releases the flush in TearDown would leave all eight open for the next test.
    for (int i : {0, 1, 2, 4, 5, 6, 8, 9}) ResourceDatabaseCache::Release(databases[i]);
}

// The engine's archives cannot be read here: each lookup under an archive's
// name fails with one line naming the file and the archive.
TEST_F(ResourceDatabaseTest, AnArchiveBesideTheFolderIsServedAndEachLookupInItIsLogged) {
    const std::string archive = base_ + "/asset.ja";
    WriteFile(archive, "packed");
    const std::string logPath = base_ + "/engine.log";
    // The log goes to a file of its own, so its lines can be compared as a whole once logging has
    // ended.
    Ryn::Log::Init(Ryn::Options("-LogFile=" + logPath));

    // SetUp has made a folder "asset" with a shed.im in it, and the archive lies beside it. The
    // archive takes precedence, so the lookups below fail although the folder could answer them.
    KorvexResourceDatabase* database = ResourceDatabaseCache::Open(Ryn::PString("asset"), base_.c_str());
    ASSERT_NE(database, nullptr);
    EXPECT_TRUE(database->IsArchive());
    EXPECT_EQ(database->GetMountedPath(), archive);
    // An archive is no folder, and no other answer stands in for its name.
    EXPECT_EQ(Ryn::File::ResolveFolder("asset"), "");

    const std::string tail = "' cannot be read from the archive '" + archive + "': archives are not read";
    const std::string fromDatabase = "KorvexResourceDatabase::GetFileName> 'shed.im" + tail;
    const std::string fromFile = "File::Resolve> 'shed.im" + tail;
    // Grows right after each call, in call order, so a line that is missing, doubled or out of
    // place fails the final comparison.
    std::vector<std::string> expected;
    EXPECT_FALSE(database->Exists("shed.im"));
    expected.push_back(fromDatabase);
    std::string real;
    EXPECT_FALSE(database->FindFile("shed.im", &real));
    expected.push_back(fromDatabase);
    std::vector<std::string> names;
    EXPECT_FALSE(database->List("meshes/*.im", &names));
    expected.push_back("KorvexResourceDatabase::List> 'meshes/*.im' cannot be listed in the archive '" + archive +
                       "': archives are not read");
    // Going by the database's name instead of its pointer reaches the same archive, but the line
    // then comes from File::Resolve. File::Open below logs that line too, once.
    EXPECT_EQ(Ryn::File::Resolve("asset", "shed.im"), "");
    expected.push_back(fromFile);
    Ryn::File file;
    EXPECT_NE(file.Open("asset", "shed.im", Ryn::File::kRead), 0);
    expected.push_back(fromFile);
    Ryn::TextureManager textures;
    // A texture is looked for as itself, then as its descriptor.
    EXPECT_EQ(textures.GetTexture(database, Ryn::PString("shed.im")), nullptr);
    expected.push_back(fromDatabase);
    expected.push_back("KorvexResourceDatabase::GetFileName> 'shed.im.txt" + tail);
    // Logging ends before the file is read, so the list covers exactly the calls above and nothing
    // from the closing checks.
    Ryn::Log::Shutdown();

    std::ifstream in(logPath);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_EQ(lines, expected);

    // Closed, the archive's name no longer stands for it.
    ResourceDatabaseCache::Release(database);
    ResourceDatabaseCache::PurgeUnused();
    EXPECT_EQ(Ryn::File::Resolve("asset", "shed.im"), "");
    // Resolve gave an empty path while the archive was open as well, so it cannot show the
    // closing. Only this check proves that the name itself is gone.
    EXPECT_FALSE(Ryn::File::HasSubst("asset"));
}

TEST_F(ResourceDatabaseTest, AMissingFolderIsRegisteredAndFindsWhatIsMadeThereLater) {
    KorvexResourceDatabase* database = ResourceDatabaseCache::Open(Ryn::PString("later"), base_.c_str());
    // A folder that does not exist is no error: the database is opened and its name resolves to
    // the place where the folder would be.
    ASSERT_NE(database, nullptr);
    EXPECT_FALSE(database->IsArchive());
    EXPECT_EQ(Ryn::File::ResolveFolder("later"), base_ + "/later");
    EXPECT_FALSE(database->Exists("shed.im"));
    // Made only after a failed lookup, and with a capital letter: a database that remembered the
    // miss would not find it now.
    WriteFile(base_ + "/later/Shed.im");
    EXPECT_EQ(database->GetFileName("shed.im"), base_ + "/later/Shed.im");
    ResourceDatabaseCache::Release(database);
}

// Each freed place takes the last open database, and is examined again: an
// unused last one is closed too.
TEST_F(ResourceDatabaseTest, APurgeMovesTheLastDatabaseIntoEachFreedPlace) {
    std::vector<KorvexResourceDatabase*> databases;
    for (int i = 0; i < 10; ++i) {
        const Ryn::PString name(("db" + std::to_string(i)).c_str());
        databases.push_back(ResourceDatabaseCache::Open(name, base_.c_str()));
        // Each new database takes the next place in the table. The checks by place below count on
        // db0 to db9 starting in places 0 to 9.
        ASSERT_EQ(ResourceDatabaseCache::GetOpen(i), databases.back());
    }
    ResourceDatabaseCache::Release(databases[3]);
    ResourceDatabaseCache::PurgeUnused();
    // Place 3 was freed and filled by db9 from the last place, while db8 kept its own. A place is
    // therefore no lasting handle to a database across a purge.
    EXPECT_EQ(ResourceDatabaseCache::CountOpen(), 9);
    EXPECT_EQ(ResourceDatabaseCache::GetOpen(3), databases[9]);
    EXPECT_EQ(ResourceDatabaseCache::GetOpen(8), databases[8]);
    EXPECT_EQ(ResourceDatabaseCache::GetOpen(9), nullptr);

    // db8 is now the last: it moves into db1's place and is closed there.
    ResourceDatabaseCache::Release(databases[1]);
    ResourceDatabaseCache::Release(databases[8]);
    // A database the table does not hold is no use of any.
    KorvexResourceDatabase outside(Ryn::PString("outside-db"), base_ + "/outside");
    ResourceDatabaseCache::Release(&outside);
    ResourceDatabaseCache::PurgeUnused();
    EXPECT_EQ(ResourceDatabaseCache::CountOpen(), 7);
    // Before this purge the places held 0 1 2 9 4 5 6 7 8. Place 1 is freed and takes db8, which
    // is unused and closed in turn, so place 1 then takes db7. Nine less two leaves these seven.
    const std::vector<int> order = {0, 7, 2, 9, 4, 5, 6};
    for (size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ResourceDatabaseCache::GetOpen(int32_t(i)), databases[size_t(order[i])]);
        EXPECT_EQ(ResourceDatabaseCache::GetOpen(int32_t(i))->GetUseCount(), 1);
    }
    for (int i : order) ResourceDatabaseCache::Release(databases[size_t(i)]);
}

// A name that would mount its folder itself, or take over another folder's
// substitution, opens nothing and leaves the substitution alone.
TEST_F(ResourceDatabaseTest, NamesThatMountNoPlainFolderAreRefused) {
    fs::create_directories(base_ + "/scripts");
    fs::create_directories(base_ + "/asset/inner");
    Ryn::File::Subst("scripts", "/install/scripts/");
    // The names before "scripts" contain a "." or ".." part or an empty part, as in "asset//inner"
    // and "asset/". "scripts" is a plain name whose folder exists, and is refused only because a
    // substitution already stands under it.
    for (const char* name : {".", "./asset", "asset/.", "asset//inner", "asset/", "..", "scripts"}) {
        EXPECT_EQ(ResourceDatabaseCache::Open(Ryn::PString(name), base_.c_str()), nullptr) << name;
    }
    EXPECT_EQ(Ryn::File::ResolveFolder("scripts"), "/install/scripts/");
    // A refused name must not leave an entry behind in the table.
    EXPECT_EQ(ResourceDatabaseCache::CountOpen(), 0);
    Ryn::File::Subst("scripts");
    // A slash between two plain parts is allowed: the odd parts are what is refused, not the
    // nesting.
    KorvexResourceDatabase* nested = ResourceDatabaseCache::Open(Ryn::PString("asset/inner"), base_.c_str());
    ASSERT_NE(nested, nullptr);
    ResourceDatabaseCache::Release(nested);
}

// With every one of the 256 places in use a new name is refused; one unused
// database makes room, and only that one is closed.
TEST_F(ResourceDatabaseTest, AFullTableOpensANewNameOnlyAfterPurgingAnUnusedOne) {
    std::vector<KorvexResourceDatabase*> databases;
    // Runs to kMaxOpen inclusive, which makes 257 folders: one more than the table has places. The
    // extra one is the new name tried below.
    for (int i = 0; i <= ResourceDatabaseCache::kMaxOpen; ++i)
        fs::create_directories(base_ + "/db" + std::to_string(i));
    for (int i = 0; i < ResourceDatabaseCache::kMaxOpen; ++i) {
        const Ryn::PString name(("db" + std::to_string(i)).c_str());
        databases.push_back(ResourceDatabaseCache::Open(name, base_.c_str()));
        ASSERT_NE(databases.back(), nullptr) << i;
    }
    const Ryn::PString last(("db" + std::to_string(ResourceDatabaseCache::kMaxOpen)).c_str());
    // A full table answers null and leaves the databases in use alone.
    EXPECT_EQ(ResourceDatabaseCache::Open(last, base_.c_str()), nullptr);
    EXPECT_EQ(ResourceDatabaseCache::CountOpen(), ResourceDatabaseCache::kMaxOpen);

    // Nothing purges explicitly here. Open has to make the room itself, and db100 is the only
    // database it may close.
    ResourceDatabaseCache::Release(databases[100]);
    KorvexResourceDatabase* opened = ResourceDatabaseCache::Open(last, base_.c_str());
    ASSERT_NE(opened, nullptr);
    // One closed and one opened: the table is full again.
    EXPECT_EQ(ResourceDatabaseCache::CountOpen(), ResourceDatabaseCache::kMaxOpen);
    EXPECT_EQ(Ryn::File::ResolveFolder("db100"), "");
    EXPECT_EQ(Ryn::File::ResolveFolder("db99"), databases[99]->GetMountedPath());
    // db100 is closed, so its old pointer must not reach the release loop. The new database takes
    // its slot, and the loop gives back one use for each open database.
    databases[100] = opened;
    for (KorvexResourceDatabase* database : databases) ResourceDatabaseCache::Release(database);
}

// Threads open, look up through and release a few shared databases while
// one of them also purges; every use taken is given back.
TEST_F(ResourceDatabaseTest, ThreadsOpeningLookingUpAndReleasingKeepConsistentUseCounts) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    const std::vector<std::string> names = {"alpha", "beta", "gamma", "delta"};
    for (const std::string& name : names) WriteFile(base_ + "/" + name + "/Shed.im");

    // One held use each, so the counts can be read when the threads are done.
    std::vector<KorvexResourceDatabase*> held;
    // These uses last through the whole run, so no purge can close the four databases and the
    // pointers stay good for the final counts.
    for (const std::string& name : names) held.push_back(ResourceDatabaseCache::Open(Ryn::PString(name.c_str()), base_.c_str()));
    // A name nobody holds: purges close and opens remount it meanwhile.
    fs::create_directories(base_ + "/transient");

    // Each thread counts in its own element, so the counters need no lock. They are read only
    // after the join.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the thread runs. The other
        // locals can be shared by reference, as the threads are joined before the test ends.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Threads step through the names from different starts: thread 1 in round 3 takes
                // (1 + 3) % 4 = 0, "alpha". With eight threads and four names, threads four apart
                // use the same name in the same round.
                const std::string& name = names[size_t(t + round) % names.size()];
                KorvexResourceDatabase* a = ResourceDatabaseCache::Open(Ryn::PString(name.c_str()), base_.c_str());
                KorvexResourceDatabase* b = ResourceDatabaseCache::Open(Ryn::PString("transient"), base_.c_str());
                // "transient" is resolved while this thread still holds b. That use keeps a purge
                // from closing the database, so the name has to lead to its folder whatever the
                // other threads do.
                if (!a || !b || !a->Exists("SHED.IM") || a->Exists("../transient") ||
                    Ryn::File::ResolveFolder("transient") != base_ + "/transient")
                    ++failures[size_t(t)];
                ResourceDatabaseCache::Release(b);
                ResourceDatabaseCache::Release(a);
                // Thread 0 alone purges, in every tenth round, which makes 30 purges spread over
                // its 300 rounds. They may find "transient" at use count 0 between two opens.
                if (t == 0 && round % 10 == 0) ResourceDatabaseCache::PurgeUnused();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[size_t(t)], 0) << "thread " << t;
    // Only the held use may be left. A higher count means a release was lost, a lower one that a
    // use was dropped twice or an open was not counted.
    for (KorvexResourceDatabase* database : held) EXPECT_EQ(database->GetUseCount(), 1);
    // With the threads joined nobody uses "transient" any more, so this purge has to close it and
    // leave the four held databases.
    ResourceDatabaseCache::PurgeUnused();
    EXPECT_EQ(ResourceDatabaseCache::CountOpen(), int32_t(names.size()));
    EXPECT_EQ(Ryn::File::ResolveFolder("transient"), "");
    for (KorvexResourceDatabase* database : held) ResourceDatabaseCache::Release(database);
    ResourceDatabaseCache::PurgeUnused();
    EXPECT_EQ(ResourceDatabaseCache::CountOpen(), 0);
}

}  // namespace
