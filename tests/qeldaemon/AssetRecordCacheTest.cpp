// The records of request 21 the store keeps between changes: each thing a
// record is read from is changed after the record was answered (so kept),
// and the very next answer must show the change.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "assetdb/QelAssetInfo.h"
#include "qeldaemon/AssetRecordCache.h"
#include "qeldaemon/StoreTestContext.h"
#include "results/ResultsLog.h"
#include "soup/BinarySoup.h"

using namespace storetest;

namespace {

const KUID kShed(5, 10, 1);   // <kuid2:5:10:1>, folder "kuid2_5_10_1"
const KUID kParent(5, 9, 0);  // <kuid:5:9>, the shed's parent and so a dependency
const std::string kShedFolder = "kuid2_5_10_1";

class AssetRecordCacheTest : public StoreFixture {
protected:
    Bytes Record(const KUID& kuid) { return Call(21, Payload().KUIDField(kuid).Int(-1)).reply; }

    // The record, asked for twice: the second answer comes from what the
    // first one left, and must be the same bytes.
    QelAssetInfo Info(const KUID& kuid) {
        const Bytes first = Record(kuid);
        EXPECT_EQ(Record(kuid), first);
        Memory memory(first);
        QelAssetInfo info;
        EXPECT_EQ(ReadQelAssetInfo(memory.stream, info), QelRead::Ok);
        return info;
    }

    void InstallShed(const std::string& more = "") {
        const fs::path source = SourceAsset("shed", Config(kShed, "username \"Shed\"\r\nkind scenery\r\n"
                                                                  "parent <kuid:5:9>\r\n" + more));
        ASSERT_EQ(Call(39, Payload().Text(source.string()).Int(0)).reply, Concat({Hex("0A 00 00 00  05 00 00 02"),
                                                                                 Hex("01")}));
    }

    // Writes to the index through a connection of its own, as another
    // process would.
    void ExternalWrite(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(DatabasePath().c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 10000);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }
};

// The bytes of a kept record are the bytes written by hand from the layout,
// the first time and every time after.
TEST_F(AssetRecordCacheTest, AKeptRecordIsTheRecordByteForByte) {
    const fs::path source = SourceAsset("plain", Config(KUID(7, 2, 0), "username \"Plain\"\r\n"));
    Call(39, Payload().Text(source.string()).Int(0));
    AssetRow row;
    ASSERT_TRUE(store_.FindAsset(KUID(7, 2, 0), &row));
    Bytes installed;
    Bytes modified;
    for (int i = 0; i < 8; ++i) installed.push_back(uint8_t(uint64_t(row.installedTime) >> (8 * i)));
    for (int i = 0; i < 8; ++i) modified.push_back(uint8_t(uint64_t(row.modifiedTime) >> (8 * i)));
    const Bytes expected = Concat({
        Hex("02 00 00 00  07 00 00 00"),  // <kuid:7:2>
        Hex("05 00 00 00"), TextBytes("Plain"),
        Hex("00 00 00 00  00 00 00 00"),  // region, keywords
        Hex("01 00 00 01 00 00 00 00"),   // A: initial bit, installed
        Hex("00 00 00 00 00 00 00 00"),   // B
        Hex("00 00"),                     // C
        Hex("07 00 00 00"),               // author
        Hex("00 00 00 00"),               // creator's name: none
        Hex("00 00 00 00"),               // era
        Hex("FF FF FF FF"),               // value 1
        Hex("00 00 00 00"),               // text 2
        Hex("00 00 00 00"),               // category list
        Hex("00 00 00"),                  // D
        Hex("FF 00 00 00"),               // rating: none
        Hex("66 66 A6 3F"),               // build 1.3, the default
        installed, modified,
        Hex("FF FF FF FF  FF FF FF FF"),  // no parent
        Hex("01"),
    });
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Record(KUID(7, 2, 0)), expected) << i;
    // Another version of the same asset is another record.
    Memory other(Record(KUID(7, 2, 1)));
    QelAssetInfo info;
    ASSERT_EQ(ReadQelAssetInfo(other.stream, info), QelRead::Ok);
    EXPECT_EQ(info.asset, KUID(7, 2, 1));
    EXPECT_FALSE(info.valid);
}

// Each step changes one thing the record is read from; the answer after it
// must show the change although the one before it was kept.
TEST_F(AssetRecordCacheTest, EveryChangeShowsInTheNextAnswer) {
    EXPECT_FALSE(Info(kShed).valid);  // kept as unknown ...
    InstallShed();                    // ... and known once installed
    ASSERT_TRUE(Info(kShed).valid);

    struct Step {
        const char* what;
        std::function<void()> change;
        std::function<void(const QelAssetInfo&)> check;
    };
    const std::vector<Step> steps = {
        {"keywords (54)", [&] { Call(54, Payload().KUIDField(kShed).Text("red;wood")); },
         [](const QelAssetInfo& i) { EXPECT_EQ(i.keywords, "red;wood"); }},
        {"favourite (50)", [&] { Call(50, Payload().KUIDField(kShed).Byte(1)); },
         [](const QelAssetInfo& i) { EXPECT_EQ(i.rating, 5); }},
        {"known on the download service (41)", [&] { Call(41, Payload().KUIDField(kShed).Int(1000)); },
         [](const QelAssetInfo& i) { EXPECT_TRUE(i.stateA & kQelAssetStateAOnDownload); }},
        {"the dependency installed (another asset's row)",
         [&] { Call(39, Payload().Text(SourceAsset("parent", Config(kParent)).string()).Int(0)); },
         [](const QelAssetInfo& i) { EXPECT_FALSE(i.HasMissingDependencies()); }},
        {"the dependency deleted (36)", [&] { Call(36, Payload().KUIDField(kParent).Byte(1)); },
         [](const QelAssetInfo& i) { EXPECT_TRUE(i.HasMissingDependencies()); }},
        {"user names (101)", [&] { Call(101, Payload().Name("user-names").Raw(SoupBytes({{"5", "Alice"}}))); },
         [](const QelAssetInfo& i) { EXPECT_EQ(i.creatorName, "Alice"); }},
        {"the local user's name and generator (101, 93)",
         [&] {
             Call(101, Payload().Name("internet").Raw(SoupBytes({{"username", "bob"}})));
             Call(93, Payload().KUIDField(KUID(5, 1000, 0)));
         },
         [](const QelAssetInfo& i) { EXPECT_EQ(i.creatorName, "bob"); }},
        {"the generator as a text setting (103)",
         [&] { Call(103, Payload().Name("kuid-generator").Name("base-kuid").Name("<kuid:6:1000>")); },
         [](const QelAssetInfo& i) { EXPECT_EQ(i.creatorName, "Alice"); }},
        {"opened for edit (30)", [&] { Call(30, Payload().KUIDField(kShed).Byte(1)); },
         [](const QelAssetInfo& i) { EXPECT_TRUE(i.IsOpenForEdit()); }},
        {"committed under a new name (34)",
         [&] {
             WriteFile(Editing(kShedFolder) / "config.txt",
                       Config(kShed, "username \"Barn\"\r\nkind scenery\r\ncategory-era 1920s\r\n"));
             EXPECT_EQ(Call(34, Payload().Int(1).Int(0).Int(0)).reply, Hex("01 00"));
         },
         [](const QelAssetInfo& i) {
             EXPECT_EQ(i.name, "Barn");
             EXPECT_EQ(i.categoryEra, "1920s");
             EXPECT_FALSE(i.IsOpenForEdit());
             EXPECT_TRUE(i.IsLocallyModified());
             EXPECT_FALSE(i.HasMissingDependencies());  // no parent any more
         }},
        {"validation marks", [&] { EXPECT_TRUE(store_.SetValidationMarks(kShed, true, false)); },
         [](const QelAssetInfo& i) { EXPECT_TRUE(i.IsFaulty()); }},
        {"reinstalled from a folder (39)", [&] { InstallShed("category-region NZ\r\n"); },
         [](const QelAssetInfo& i) {
             EXPECT_EQ(i.name, "Shed");
             EXPECT_EQ(i.categoryRegion, "NZ");
             EXPECT_FALSE(i.IsFaulty());
         }},
        {"another connection's change to the row",
         [&] { ExternalWrite("UPDATE assets SET keywords = 'outside' WHERE user = 5 AND content = 10"); },
         [](const QelAssetInfo& i) { EXPECT_EQ(i.keywords, "outside"); }},
        {"another connection's change to the user names",
         [&] { ExternalWrite("DELETE FROM named_soups WHERE name = 'user-names'"); },
         [](const QelAssetInfo& i) { EXPECT_EQ(i.creatorName, ""); }},
        {"deleted (36)", [&] { Call(36, Payload().KUIDField(kShed).Byte(1)); },
         [](const QelAssetInfo& i) {
             EXPECT_TRUE(i.valid);  // still known on the download service
             EXPECT_FALSE(i.IsInstalled());
             EXPECT_EQ(i.name, "");
         }},
        {"another connection's change to the assets known on the service",
         [&] { ExternalWrite("DELETE FROM dpx_known"); },
         [](const QelAssetInfo& i) { EXPECT_FALSE(i.valid); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        Info(kShed);  // kept
        step.change();
        step.check(Info(kShed));
    }
}

// A record kept by one opening of the index is never answered by the next,
// whose data versions start again: changed while the store was closed.
TEST_F(AssetRecordCacheTest, AReopenedIndexAnswersWhatItHolds) {
    InstallShed();
    EXPECT_EQ(Info(kShed).name, "Shed");
    store_.Close();
    ExternalWrite("UPDATE assets SET name = 'Moved' WHERE user = 5 AND content = 10");
    ASSERT_TRUE(OpenStore());
    EXPECT_EQ(Info(kShed).name, "Moved");
}

// Readers on several threads while a writer changes the keywords: after
// each change returns, the writer's own next answer shows it, and no reader
// ever sees keywords older than the last change that returned before its read.
TEST_F(AssetRecordCacheTest, ReadersOnOtherThreadsNeverSeeAnOlderChange) {
    InstallShed();
    constexpr int kChanges = 200;
    std::atomic<int> committed{-1};
    std::atomic<bool> done{false};
    std::atomic<int> stale{0};
    auto keywordsOf = [this] {
        TestRequestContext ctx(store_, connection_, 21, Payload().KUIDField(kShed).Int(-1));
        store_.WriteAssetInfo(kShed, ctx.Reply());
        Memory memory(ctx.ReplyBytes());
        QelAssetInfo info;
        EXPECT_EQ(ReadQelAssetInfo(memory.stream, info), QelRead::Ok);
        return info.keywords.IsEmpty() ? -1 : std::stoi(info.keywords.Std());
    };
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const int floor = committed.load();
                if (keywordsOf() < floor) ++stale;
            }
        });
    }
    for (int i = 0; i < kChanges; ++i) {
        ASSERT_TRUE(store_.SetAssetKeywords(kShed, std::to_string(i)));
        committed.store(i);
        EXPECT_EQ(keywordsOf(), i);
    }
    done.store(true);
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(stale.load(), 0);
}

// The records kept stay bounded whatever KUIDs are asked for, and a new
// data version drops them all.
TEST(AssetRecordCache, StaysBoundedAndKeepsOneVersion) {
    AssetRecordCache cache;
    for (int i = 0; i < int(AssetRecordCache::kMaxRecords) + 10; ++i) cache.Put(1, KUID(1, i, 0), "r");
    EXPECT_LE(cache.Size(), AssetRecordCache::kMaxRecords);
    cache.Put(1, KUID(2, 2, 0), "two");
    ASSERT_NE(cache.Find(1, KUID(2, 2, 0)), nullptr);
    EXPECT_EQ(*cache.Find(1, KUID(2, 2, 0)), "two");
    EXPECT_EQ(cache.Find(1, KUID(2, 2, 1)), nullptr);  // another version, another record
    EXPECT_EQ(cache.Find(2, KUID(2, 2, 0)), nullptr);
    EXPECT_EQ(cache.Size(), 0u);
    cache.Put(2, KUID(2, 2, 0), "again");
    cache.Clear();
    EXPECT_EQ(cache.Find(2, KUID(2, 2, 0)), nullptr);
}

// Records are answered by the commit mark only while it is the one their
// version was marked with; a new version or a clear drops the mark.
TEST(AssetRecordCache, AMarkAnswersOnlyWhileItStands) {
    CommitMark before, after;
    before.words[2] = 7;
    after.words[2] = 8;
    AssetRecordCache cache;
    uint32_t version = 0;
    cache.Put(1, KUID(1, 1, 0), "r");
    EXPECT_FALSE(cache.Marked(&version));
    EXPECT_EQ(cache.FindUnchanged(before, KUID(1, 1, 0)), nullptr);
    cache.SetMark(1, before);
    ASSERT_TRUE(cache.Marked(&version));
    EXPECT_EQ(version, 1u);
    ASSERT_NE(cache.FindUnchanged(before, KUID(1, 1, 0)), nullptr);
    EXPECT_EQ(*cache.FindUnchanged(before, KUID(1, 1, 0)), "r");
    EXPECT_EQ(cache.FindUnchanged(after, KUID(1, 1, 0)), nullptr);
    EXPECT_EQ(cache.FindUnchanged(before, KUID(1, 2, 0)), nullptr);
    cache.Put(2, KUID(1, 1, 0), "new");
    EXPECT_FALSE(cache.Marked(&version));
    EXPECT_EQ(cache.FindUnchanged(before, KUID(1, 1, 0)), nullptr);
    cache.SetMark(2, after);
    cache.Clear();
    EXPECT_FALSE(cache.Marked(&version));
    EXPECT_EQ(cache.FindUnchanged(after, KUID(1, 1, 0)), nullptr);
}

// A record answered without a read transaction (the index's commit mark
// unchanged) gives way to another process's commit at the next answer.
TEST_F(AssetRecordCacheTest, AnotherProcesssCommitShowsInTheNextAnswer) {
    InstallShed();
    EXPECT_EQ(Info(kShed).keywords, "");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3* db = nullptr;
        bool ok = sqlite3_open(DatabasePath().c_str(), &db) == SQLITE_OK;
        sqlite3_busy_timeout(db, 10000);
        ok = ok && sqlite3_exec(db, "UPDATE assets SET keywords = 'child' WHERE user = 5 AND content = 10", nullptr,
                                nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Info(kShed).keywords, "child");
}

}  // namespace
