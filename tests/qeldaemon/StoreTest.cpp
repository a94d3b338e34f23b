// The store beneath the handlers: asset folder names, the fields taken from
// a config, the agreement of index and folders made at open, the journal of
// folder moves, refusals to open, and changes from several threads at once.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "results/ResultsLog.h"
#include "qeldaemon/AssetConfig.h"
#include "qeldaemon/AssetFolders.h"
#include "qeldaemon/StoreTestContext.h"
#include "soup/TextSoup.h"

using namespace storetest;

namespace {

// The cases run both ways, so name and KUID have to map one to one. A version of 0 is dropped and
// gives the "kuid_" form, any other version gives "kuid2_". A negative user gives "kuid_" again
// without its version: -3:1234:127 is written "kuid_-3_1234", and parsing has to supply the 127
// itself.
TEST(AssetFolderNameTest, SpacedTextWithUnderscoresAndBack) {
    const struct {
        KUID kuid;
        const char* name;
    } cases[] = {
        {KUID(5, 10, 1), "kuid2_5_10_1"},
        {KUID(5, 10, 0), "kuid_5_10"},
        {KUID(-3, 1234, 127), "kuid_-3_1234"},
        {KUID(5, -7, 127), "kuid2_5_-7_127"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AssetFolderName(c.kuid), c.name);
        KUID back;
        ASSERT_TRUE(ParseAssetFolderName(c.name, &back)) << c.name;
        EXPECT_EQ(back, c.kuid) << c.name;
    }
    // Only the spelling the store writes names an asset folder.
    for (const char* other : {"kuid_05_10", "kuid2_5_10", "kuid_5_10_", "kuid_5_x", "KUID_5_10", "kuid2_5_10_0",
                              "kuid2_-3_5_4", ".staging-1-kuid_5_10", "notes", "", "kuid_5_99999999999"}) {
        // The refused names are near misses: a leading zero, a missing version, a trailing
        // underscore, a letter for a number, upper case, and a number too large for 32 bits.
        // "kuid2_5_10_0" and "kuid2_-3_5_4" are refused because those KUIDs have a "kuid_"
        // spelling; accepting both would let two folders stand for one asset.
        KUID k;
        EXPECT_FALSE(ParseAssetFolderName(other, &k)) << other;
    }
}

SoupPtr ParseConfig(const std::string& text) {
    // The text is read from memory, so the field tests need neither a store nor files.
    Memory memory(TextBytes(text));
    SoupPtr soup;
    ReadTextSoup(soup, memory.stream, false);
    return soup;
}

TEST(AssetConfigTest, IndexFieldsComeFromTheConfig) {
    const KUID self(5, 10, 0);
    const struct {
        const char* what;
        std::string config;
        const char* kind;
        const char* categories;
        bool hasScript;
    } cases[] = {
        {"category class first", "kind traincar\r\ncategory-class AA\r\n", "traincar", "TR;TV;LOC;ELEC", false},
        {"unknown class: kind and type", "kind traincar\r\ncategory-class QQ\r\ntype tender\r\n", "traincar",
         "TR;TV;TEND", false},
        {"kind lower-cased", "kind Scenery\r\n", "scenery", "SY;SCEN", false},
        {"type picks the row", "kind scenery\r\ntype trackside\r\n", "scenery", "TO", false},
        {"script", "kind scenery\r\nscript thing\r\n", "scenery", "SY;SCEN", true},
        {"script library", "kind scenery\r\nscriptlibrary lib\r\n", "scenery", "SY;SCEN", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A known category class settles the categories: AA gives LOC and ELEC after the TR;TV of
        // a traincar. QQ is unknown, so kind and type decide, and "tender" adds TEND. A type can
        // also replace what the kind alone gives: scenery is SY;SCEN, but scenery with trackside
        // is TO.
        const AssetFields f = DeriveAssetFields(self, ParseConfig(c.config));
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.categories, c.categories);
        EXPECT_EQ(f.hasScript, c.hasScript);
        // These configs have no "kuid" tag, so the author can come only from the KUID passed in: 5
        // is the user part of 5:10.
        EXPECT_EQ(f.author, 5);
    }
}

TEST(AssetConfigTest, ReferencesLeaveOutTheAssetItselfAndWhatItObsoletes) {
    const KUID self(5, 10, 0);
    // Of the KUIDs written here, 5:10 is the asset itself and 5:8 is obsoleted, so both drop out
    // of the references. 7:2 sits two levels down in the mesh table and must still be found. The
    // comparison is of vectors, so the order counts too, with the default interior last.
    const AssetFields f = DeriveAssetFields(self, ParseConfig("kuid <kuid:5:10>\r\n"
                                                              "kind traincar\r\nengine 1\r\n"
                                                              "parent <kuid:5:9>\r\n"
                                                              "kuid-table\r\n{\r\n0 <kuid:7:1>\r\n}\r\n"
                                                              "obsolete-table\r\n{\r\n0 <kuid:5:8>\r\n}\r\n"
                                                              "mesh-table\r\n{\r\ndefault\r\n{\r\n"
                                                              "mesh-asset <kuid:7:2>\r\n}\r\n}\r\n"));
    // Every KUID anywhere in the config, less itself and its obsoletes; an
    // engine without an interior needs the default one.
    EXPECT_EQ(f.references, (std::vector<KUID>{KUID(5, 9, 0), KUID(7, 1, 0), KUID(7, 2, 0), KUID(-10, 172, 127)}));
    EXPECT_EQ(f.obsoletes, (std::vector<KUID>{KUID(5, 8, 0)}));
    EXPECT_EQ(f.parent, KUID(5, 9, 0));
}

class StoreTest : public StoreFixture {
protected:
    // The name becomes the config's "username" and so the row's name, while the content goes to
    // "data.pm"; tests can thus check row and folder separately. The name is also part of the
    // source folder's name. A failed ASSERT here ends this helper, not the test that called it.
    void InstallAsset(const KUID& kuid, const std::string& name, const std::string& content = "x") {
        ResultsLog log;
        KUID installed;
        const fs::path source =
            SourceAsset(AssetFolderName(kuid) + "-" + name, Config(kuid, "username " + name + "\r\n"),
                        {{"data.pm", content}});
        ASSERT_TRUE(store_.InstallFromFolder(source.string(), log, &installed));
    }

    // Runs SQL on the closed store's index, as a crash would have left it.
    void Sql(const std::string& sql) {
        // This is a connection of its own, beside the store's, so a test closes the store first
        // and sees its changes taken up at the next open.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(DatabasePath().c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        // One call runs several statements separated by semicolons and stops at the first that
        // fails. SQLite allocates the message, so it is released with sqlite3_free, which accepts
        // null when there was no error.
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }

    std::vector<std::string> Entries(const fs::path& folder) {
        std::vector<std::string> names;
        // Directory order is unspecified, hence the sort. Names starting with a dot are listed
        // too, so a staging folder left behind shows up in the comparisons.
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(StoreTest, OpenMakesRowsAndFoldersAgree) {
    const KUID kept(5, 1, 0), lost(5, 2, 0), lostEdit(5, 3, 0), found(5, 4, 0);
    InstallAsset(kept, "kept");
    InstallAsset(lost, "lost");
    InstallAsset(lostEdit, "edited");
    ResultsLog log;
    AssetLocation location;
    // Opening for edit makes the copy under "editing" while the installed folder stays in "local".
    // That is why the asset can fall back to installed once the copy is gone.
    ASSERT_TRUE(store_.OpenAssetForEdit(lostEdit, log, &location));
    // The store has to be closed before the folders are changed, because the agreement under test
    // is made when it opens.
    store_.Close();

    fs::remove_all(Local("kuid_5_2"));      // a row without its folder
    fs::remove_all(Editing("kuid_5_3"));    // an open asset whose copy went
    WriteFile(Local("kuid_5_4") / "config.txt", Config(found, "username found\r\n"));  // a folder without a row
    WriteFile(Local("notes") / "readme.txt", "not an asset");
    // No journal entry names these two staging folders, so they are leftovers to be removed, in
    // "local" as well as in "trash". "notes" is no asset name either, but it is not the store's,
    // and it must survive.
    WriteFile(Local(".staging-4-kuid_5_1") / "data.pm", "half a copy");
    WriteFile(userData_ / "trash" / ".staging-2-kuid_5_9-1" / "x", "half a move");
    ASSERT_TRUE(OpenStore());

    AssetRow row;
    EXPECT_TRUE(store_.FindAsset(kept, &row));
    EXPECT_FALSE(store_.FindAsset(lost, &row));
    ASSERT_TRUE(store_.FindAsset(lostEdit, &row));
    EXPECT_TRUE(row.installed);
    EXPECT_FALSE(row.open);
    ASSERT_TRUE(store_.FindAsset(found, &row));
    EXPECT_TRUE(row.installed);
    // The name can come only from the config in the folder, since no row for this asset existed
    // before the open.
    EXPECT_EQ(row.fields.name, "found");
    EXPECT_EQ(Entries(userData_ / "local"), (std::vector<std::string>{"kuid_5_1", "kuid_5_3", "kuid_5_4", "notes"}));
    EXPECT_TRUE(fs::is_empty(userData_ / "trash"));
}

TEST_F(StoreTest, MovesOwedByACommittedChangeAreMadeAtTheNextOpen) {
    const KUID a(5, 1, 0), b(5, 2, 0), c(5, 3, 0);
    InstallAsset(a, "old", "old-content");
    InstallAsset(b, "edited");
    InstallAsset(c, "deleted");
    ResultsLog log;
    AssetLocation location;
    ASSERT_TRUE(store_.OpenAssetForEdit(b, log, &location));
    store_.Close();

    // As a process killed right after its transaction leaves things: the
    // rows say the new state, the folders are still the old one.
    WriteFile(Local(".staging-7-kuid_5_1") / "data.pm", "new-content");
    // The `content` column is the KUID's middle number, and journal paths are relative to the
    // user-data folder. Kind 0 puts the source in the target's place, kind 1 removes the source
    // and has no target, kind 2 moves the source to the trash. The journal must be worked off
    // before stray staging folders are swept, or the new content of 5:1 would be deleted.
    Sql("UPDATE assets SET name = 'new' WHERE user = 5 AND content = 1;"
        "UPDATE assets SET open = 0 WHERE user = 5 AND content = 2;"
        "DELETE FROM assets WHERE user = 5 AND content = 3;"
        "INSERT INTO pending(kind, source, target) VALUES(0, 'local/.staging-7-kuid_5_1', 'local/kuid_5_1');"
        "INSERT INTO pending(kind, source, target) VALUES(1, 'editing/kuid_5_2', '');"
        "INSERT INTO pending(kind, source, target) VALUES(2, 'local/kuid_5_3', 'trash/kuid_5_3-1');");
    ASSERT_TRUE(OpenStore());

    EXPECT_EQ(ReadFile(Local("kuid_5_1") / "data.pm"), "new-content");
    EXPECT_FALSE(fs::exists(Editing("kuid_5_2")));
    // The owed removal concerns the editing copy alone; the installed folder of the same asset
    // stays.
    EXPECT_TRUE(fs::exists(Local("kuid_5_2")));
    EXPECT_FALSE(fs::exists(Local("kuid_5_3")));
    EXPECT_TRUE(fs::exists(userData_ / "trash" / "kuid_5_3-1" / "data.pm"));
    EXPECT_EQ(Entries(userData_ / "local"), (std::vector<std::string>{"kuid_5_1", "kuid_5_2"}));
    AssetRow row;
    ASSERT_TRUE(store_.FindAsset(a, &row));
    EXPECT_EQ(row.fields.name, "new");

    // The journal is empty now: a second open changes nothing.
    store_.Close();
    ASSERT_TRUE(OpenStore());
    // An entry left in the journal would be carried out again here, with its staging source
    // already gone. The content and the single trash folder show that nothing was repeated.
    EXPECT_EQ(ReadFile(Local("kuid_5_1") / "data.pm"), "new-content");
    EXPECT_TRUE(fs::exists(userData_ / "trash" / "kuid_5_3-1"));
    EXPECT_FALSE(fs::exists(userData_ / "trash" / "kuid_5_3-1-2"));
}

TEST_F(StoreTest, AReplaceInterruptedBetweenItsTwoRenamesIsFinished) {
    const KUID a(5, 1, 0);
    InstallAsset(a, "old", "old-content");
    store_.Close();
    // The old folder was moved aside, the new one not yet into place.
    fs::rename(Local("kuid_5_1"), Local(".staging-9-kuid_5_1"));
    WriteFile(Local(".staging-8-kuid_5_1") / "data.pm", "new-content");
    Sql("INSERT INTO pending(kind, source, target) VALUES(0, 'local/.staging-8-kuid_5_1', 'local/kuid_5_1');");
    ASSERT_TRUE(OpenStore());
    EXPECT_EQ(ReadFile(Local("kuid_5_1") / "data.pm"), "new-content");
    EXPECT_EQ(Entries(userData_ / "local"), (std::vector<std::string>{"kuid_5_1"}));
}

TEST_F(StoreTest, OpenRefusesAnIndexOutsideTheUserData) {
    store_.Close();
    // Outside the user-data folder.
    EXPECT_FALSE(store_.Open(install_.string(), userData_.string(), (install_ / "assets.tdx").string()));
    EXPECT_FALSE(fs::exists(install_ / "assets.tdx"));

}

TEST_F(StoreTest, AFileThatHoldsNoIndexIsKeptAsideAndTheFoldersIndexedAnew) {
    store_.Close();
    const fs::path other = temp_ / "Other" / "UserData";
    const KUID kuid(5, 10, 1);
    WriteFile(other / "local" / AssetFolderName(kuid) / "config.txt", Config(kuid));
    // 4096 bytes of 'k' lack the header of an SQLite database, so the file cannot be opened as an
    // index.
    WriteFile(other / "assets.tdx", std::string(4096, 'k'));
    // The suffix 1 is taken, so the unreadable file has to become "-2" without overwriting the
    // earlier one.
    WriteFile(other / "assets.tdx.unreadable-1", "an earlier one");
    ASSERT_TRUE(store_.Open((temp_ / "Other").string(), other.string(), (other / "assets.tdx").string()));
    EXPECT_EQ(ReadFile(other / "assets.tdx.unreadable-2"), std::string(4096, 'k'));
    EXPECT_EQ(ReadFile(other / "assets.tdx.unreadable-1"), "an earlier one");
    // The asset was never installed through the store, so a valid answer shows that its row was
    // built from the folder.
    EXPECT_TRUE(store_.GetAssetInfo(kuid).valid);
}

TEST_F(StoreTest, ChangesFromSeveralThreadsAllTakeEffect) {
    constexpr int kThreads = 4;
    constexpr int kEach = 8;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) {
                // The user number differs by thread, 100 to 103, so no two threads touch the same
                // asset and a failed call cannot be blamed on a conflict over one.
                const KUID kuid(100 + t, i, 0);
                ResultsLog log;
                KUID installed;
                const fs::path source = temp_ / "threads" / AssetFolderName(kuid);
                WriteFile(source / "config.txt", Config(kuid));
                EXPECT_TRUE(store_.InstallFromFolder(source.string(), log, &installed));
                AssetLocation location;
                EXPECT_TRUE(store_.OpenAssetForEdit(kuid, log, &location));
                // Odd assets are committed and even ones reverted. Both close the editing copy,
                // but only the commit leaves the asset marked as locally modified; assets 1 and 0
                // of each thread are checked for this at the end.
                if (i % 2) EXPECT_TRUE(store_.CommitAsset(kuid, 0, log));
                else EXPECT_TRUE(store_.RevertAsset(kuid, log));
                EXPECT_TRUE(store_.GetAssetInfo(kuid).valid);
                // The reads are mixed in to run against the other threads' changes; their result
                // is of no interest until all threads have joined.
                store_.QueryAssets(nullptr);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    // Four threads with eight assets each give 32 rows, and as many folders: a lost change would
    // make one of the counts fall short.
    EXPECT_EQ(store_.QueryAssets(nullptr).size(), size_t(kThreads * kEach));
    EXPECT_EQ(Entries(userData_ / "local").size(), size_t(kThreads * kEach));
    EXPECT_TRUE(fs::is_empty(userData_ / "editing"));
    for (int t = 0; t < kThreads; ++t) {
        AssetRow row;
        ASSERT_TRUE(store_.FindAsset(KUID(100 + t, 1, 0), &row));
        EXPECT_TRUE(row.locallyModified);
        ASSERT_TRUE(store_.FindAsset(KUID(100 + t, 0, 0), &row));
        EXPECT_FALSE(row.locallyModified);
    }
}

// A configuration of many tags: its "kuid" and a "kuid-table" of `tags` KUIDs.
std::string LargeConfig(const KUID& kuid, int tags) {
    // The entries run from 9:0 to 9:(tags - 1), all distinct and none equal to the asset itself,
    // so the number of references derived equals `tags`.
    std::string text = Config(kuid, "kind scenery\r\nkuid-table\r\n{\r\n");
    for (int i = 0; i < tags; ++i)
        text += std::to_string(i) + " <kuid:9:" + std::to_string(i) + ">\r\n";
    return text + "}\r\n";
}

// No request holds the change lock while it reads or walks a configuration:
// while one asset's large configuration is being read (held by the gate),
// an unrelated small install completes.
TEST_F(StoreTest, ALargeConfigurationBeingReadHoldsNoInstallBack) {
    struct Case {
        const char* what;
        bool installFirst;
        bool openFirst;
        // Runs on a second thread, with the large asset prepared as the two flags say, and returns
        // whether the request gave its proper result.
        std::function<bool(Store&, const KUID&, const fs::path&)> run;
    };
    const Case cases[] = {
        // First, while it reads the one large configuration there is.
        {"repair (3)", true, false,
         [](Store& s, const KUID&, const fs::path&) {
             ResultsLog log;
             // Any positive count will do, since the small asset arrives while the repair is under
             // way.
             return s.RepairIndex(nullptr, log) > 0;
         }},
        {"install from a folder (39)", false, false,
         [](Store& s, const KUID& k, const fs::path& source) {
             ResultsLog log;
             KUID installed;
             return s.InstallFromFolder(source.string(), log, &installed) && installed == k;
         }},
        {"commit (34)", true, true,
         [](Store& s, const KUID& k, const fs::path&) {
             ResultsLog log;
             return s.CommitAsset(k, 0, log);
         }},
        {"config (20)", true, false,
         [](Store& s, const KUID& k, const fs::path&) {
             SoupPtr config;
             return s.GetAssetConfig(k, config) && config.GetNamedSoup("kuid-table").CountTags() == 100000;
         }},
        {"thumbnail (29)", true, false,
         [](Store& s, const KUID& k, const fs::path&) {
             AssetLocation location;
             return !s.GetAssetThumbnail(k, &location);  // it has none
         }},
        {"data soup (48)", true, false,
         [](Store& s, const KUID& k, const fs::path&) {
             SoupPtr config;
             std::vector<FolderTreeNode> files;
             std::string error;
             // The one file is "a.pm": the configuration comes back as the soup and is not listed
             // among the files.
             return s.ReadAssetFiles(k, {1u << 20, 100, 8}, config, &files, &error) && files.size() == 1;
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets two fresh KUIDs, 5:500 and 5:501 for the first, 5:502 and 5:503 for the
        // next, so that assets left from earlier cases do not interfere.
        const KUID large(5, 500 + 2 * n, 0);
        const KUID small(5, 501 + 2 * n, 0);
        ++n;
        const fs::path largeSource = SourceAsset(AssetFolderName(large), LargeConfig(large, 100000), {{"a.pm", "a"}});
        const fs::path smallSource = SourceAsset(AssetFolderName(small), Config(small));
        ResultsLog log;
        KUID installed;
        AssetLocation location;
        if (c.installFirst) {
            ASSERT_TRUE(store_.InstallFromFolder(largeSource.string(), log, &installed));
        }
        if (c.openFirst) {
            ASSERT_TRUE(store_.OpenAssetForEdit(large, log, &location));
        }

        ConfigGate gate(large);
        // The hook is set after the preparation above. Set earlier, it would stop the large
        // asset's own install on this thread, with nobody left to release the gate.
        store_.SetConfigHook([&](const KUID& kuid) { gate.Loaded(kuid); });
        std::future<bool> largeDone =
            std::async(std::launch::async, [&] { return c.run(store_, large, largeSource); });
        ASSERT_TRUE(gate.AwaitReached());
        std::future<bool> smallDone = std::async(std::launch::async, [&] {
            ResultsLog smallLog;
            KUID smallInstalled;
            return store_.InstallFromFolder(smallSource.string(), smallLog, &smallInstalled);
        });
        // This must be measured before the release, while the large request is still held. Ten
        // seconds is well under the gate's 60, so a store that blocks is reported here, and the
        // release then lets both requests finish.
        const bool unblocked = smallDone.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        EXPECT_TRUE(unblocked) << "the small install waited for the large configuration";
        gate.Release();
        EXPECT_TRUE(largeDone.get());
        EXPECT_TRUE(smallDone.get());
        // The hook refers to the gate, which ends with this pass of the loop, so it is taken out
        // once both requests are done.
        store_.SetConfigHook(nullptr);

        AssetRow row;
        ASSERT_TRUE(store_.FindAsset(large, &row));
        EXPECT_TRUE(row.installed);
        EXPECT_FALSE(row.open);
        // All 100000 references must be in the row whichever request ran, so being held halfway
        // did not cost the asset any of its fields.
        EXPECT_EQ(row.fields.references.size(), 100000u);
        EXPECT_TRUE(store_.FindAsset(small, &row));
    }
}

// What was read before the hold stands only when no change ended meanwhile:
// a change between the read and the hold makes the request read again.
TEST_F(StoreTest, AChangeBetweenReadingAndHoldingMakesTheRequestReadAgain) {
    const KUID asset(5, 600, 0);
    const KUID other(5, 601, 0);
    const fs::path source = SourceAsset("asset", Config(asset, "username first\r\n"), {{"a.pm", "a"}});
    const fs::path otherSource = SourceAsset("other", Config(other));
    ResultsLog log;
    KUID installed;
    AssetLocation location;
    ASSERT_TRUE(store_.InstallFromFolder(source.string(), log, &installed));
    ASSERT_TRUE(store_.OpenAssetForEdit(asset, log, &location));
    WriteFile(Editing(AssetFolderName(asset)) / "config.txt", Config(asset, "username edited\r\n"));

    // The commit read "edited"; before it holds the lock the copy says
    // "again" and another asset is installed.
    {
        ConfigGate gate(asset);
        store_.SetConfigHook([&](const KUID& kuid) { gate.Loaded(kuid); });
        std::future<bool> committed = std::async(std::launch::async, [&] {
            ResultsLog commitLog;
            return store_.CommitAsset(asset, 0, commitLog);
        });
        ASSERT_TRUE(gate.AwaitReached());
        // Writing the file does not go through the store, so this alone would not be noticed. The
        // install that follows is the change that makes the commit's first reading stale. The
        // second reading passes the gate, which holds once, and finds "again".
        WriteFile(Editing(AssetFolderName(asset)) / "config.txt", Config(asset, "username again\r\n"));
        EXPECT_TRUE(store_.InstallFromFolder(otherSource.string(), log, &installed));
        gate.Release();
        EXPECT_TRUE(committed.get());
        store_.SetConfigHook(nullptr);
    }
    AssetRow row;
    ASSERT_TRUE(store_.FindAsset(asset, &row));
    EXPECT_EQ(row.fields.name, "again");

    // The repair read the asset's folder; before it holds the lock the asset
    // is deleted. It must not come back.
    {
        // A new gate is needed because the first has already held once and would let the repair
        // straight through.
        ConfigGate gate(asset);
        store_.SetConfigHook([&](const KUID& kuid) { gate.Loaded(kuid); });
        std::future<int> repaired = std::async(std::launch::async, [&] {
            ResultsLog repairLog;
            return store_.RepairIndex(nullptr, repairLog);
        });
        ASSERT_TRUE(gate.AwaitReached());
        // The deletion has to finish while the repair is held, so it also shows that the repair
        // keeps no lock during its reading.
        EXPECT_TRUE(store_.DeleteAsset(asset, log));
        gate.Release();
        // Two assets were installed when the repair began. The count of 1 shows that it read again
        // and found just the other one.
        EXPECT_EQ(repaired.get(), 1);
        store_.SetConfigHook(nullptr);
    }
    EXPECT_FALSE(store_.FindAsset(asset, &row));
    EXPECT_TRUE(store_.FindAsset(other, &row));
}

}  // namespace
