// The spec cache: buckets and lookups, the choice of factory, retiring,
// purging and what Shutdown deletes, keeps and reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "assetdb/QelClient.h"
#include "assetdb/SpecCache.h"
#include "ryn/Alloc.h"
#include "ryn/Log.h"
#include "ryn/Options.h"
#include "support/ScriptedSteps.h"

namespace {

const KUID kLoco(123, 456, 7);  // <kuid2:123:456:7>
const KUID kReserved(-1, -2, 127);

int g_destroyed = 0;

// A spec whose validity the test decides and whose end it counts.
class TestSpec : public PlovendrikSpec {
public:
    TestSpec(const KUID& kuid, const SoupPtr& config, const char* madeBy = "plain")
        : PlovendrikSpec(Ryn::PString(), Ryn::String("root"), Ryn::String("name"), kuid, config), madeBy(madeBy) {}
    ~TestSpec() override { ++g_destroyed; }
    bool StaysValid() override { return valid; }
    void OnStillValid() override { ++stillValid; }

    bool valid = true;
    int stillValid = 0;
    const char* madeBy;
};

PlovendrikSpec* MakePlain(const Ryn::PString&, const Ryn::String&, const Ryn::String&, const KUID& kuid,
                          const SoupPtr& config) {
    return Ryn::Alloc::New<TestSpec>(kuid, config);
}

class NamedFactory : public PVSpecFactory {
public:
    explicit NamedFactory(const char* name) : PVSpecFactory(Ryn::PString(name)) {}
    PlovendrikSpec* Create(const Ryn::PString&, const Ryn::String&, const Ryn::String&, const KUID& kuid,
                           const SoupPtr& config) override {
        return Ryn::Alloc::New<TestSpec>(kuid, config, GetName().c_str());
    }
};

SoupPtr ConfigOfKind(const char* kind) {
    SoupPtr config;
    config.EnsureSoup();
    config.SetNamedTag(Ryn::PString("kind"), kind);
    return config;
}

TestSpec* Create(SpecCache& cache, const KUID& kuid, const SoupPtr& config = SoupPtr()) {
    return static_cast<TestSpec*>(cache.CreateSpec(Ryn::PString(), Ryn::String("root"), Ryn::String("name"), kuid,
                                                   config));
}

class SpecCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_destroyed = 0;
        SetPlainSpecConstructor(&MakePlain);
    }
    void TearDown() override { SetPlainSpecConstructor(nullptr); }
};

}  // namespace

TEST_F(SpecCacheTest, BucketsAndLookups) {
    EXPECT_EQ(SpecCache::BucketOf(kLoco), 2437u);

    SpecCache cache;
    EXPECT_EQ(SpecCache::Current(), &cache);
    TestSpec* first = Create(cache, kLoco);
    TestSpec* second = Create(cache, kLoco);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->GetReferenceCount(), 1);
    EXPECT_EQ(first->GetFolder().Std(), "root/name");
    EXPECT_EQ(Ryn::String(first->GetAssetPath("a.gs")).Std(), "root/name/a.gs");

    PlovendrikSpec* found = cache.FindSpec(kLoco);
    EXPECT_EQ(found, first);  // the first created wins
    EXPECT_EQ(first->GetReferenceCount(), 2);
    EXPECT_EQ(cache.FindSpec(KUID(123, 456, 8)), nullptr);

    // The reserved identities are never looked up, even when created.
    PlovendrikSpec* null = Create(cache, NullKUID);
    PlovendrikSpec* reserved = Create(cache, kReserved);
    EXPECT_TRUE(null->HasNullIdentity());
    EXPECT_FALSE(reserved->HasNullIdentity());
    EXPECT_EQ(cache.FindSpec(NullKUID), nullptr);
    EXPECT_EQ(cache.FindSpec(kReserved), nullptr);

    for (PlovendrikSpec* spec : {found, static_cast<PlovendrikSpec*>(first), static_cast<PlovendrikSpec*>(second),
                                 null, reserved}) {
        ReleaseAssetSpec(spec);
        EXPECT_EQ(spec, nullptr);
    }
    cache.Shutdown();
    EXPECT_EQ(g_destroyed, 4);
    EXPECT_EQ(cache.CountLive(), 0);
}

// The factory whose name is the kind (any case), else the default factory,
// else the plain constructor; with none of them nothing is registered.
TEST_F(SpecCacheTest, FactoryChoice) {
    SpecCache cache;
    cache.AddFactory(Ryn::Alloc::New<NamedFactory>("Traincar"));
    auto* fallback = Ryn::Alloc::New<NamedFactory>("--default--");

    struct Case {
        const char* kind;
        bool withDefault;
        const char* madeBy;
    };
    const Case cases[] = {
        {"traincar", false, "Traincar"},
        {"TRAINCAR", true, "Traincar"},
        {"scenery", true, "--default--"},
        {"scenery", false, "plain"},
    };
    int32_t user = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.withDefault ? " with default" : ""));
        cache.SetDefaultFactory(c.withDefault ? fallback : nullptr);
        PlovendrikSpec* spec = Create(cache, KUID(user++, 1, 0), ConfigOfKind(c.kind));
        ASSERT_NE(spec, nullptr);
        EXPECT_STREQ(static_cast<TestSpec*>(spec)->madeBy, c.madeBy);
        ReleaseAssetSpec(spec);
    }
    cache.SetDefaultFactory(nullptr);
    SetPlainSpecConstructor(nullptr);
    EXPECT_EQ(Create(cache, KUID(9, 9, 0), ConfigOfKind("scenery")), nullptr);
    EXPECT_EQ(cache.CountLive(), 4);
    Ryn::Alloc::Delete(fallback);
}

// Retiring keeps a valid spec; an invalid one or the null identity leaves
// the table for the stale list and keeps working for its holder.
TEST_F(SpecCacheTest, RetireKeepsValidAndParksInvalid) {
    SpecCache cache;
    TestSpec* kept = Create(cache, KUID(1, 1, 0));
    cache.RetireSpec(kept);
    EXPECT_TRUE(kept->IsValid());
    EXPECT_EQ(kept->stillValid, 1);

    TestSpec* invalid = Create(cache, KUID(2, 2, 0));
    invalid->valid = false;
    cache.RetireSpec(invalid);
    cache.RetireSpec(invalid);  // listed once
    EXPECT_FALSE(invalid->IsValid());
    EXPECT_EQ(cache.FindSpec(KUID(2, 2, 0)), nullptr);

    TestSpec* null = Create(cache, NullKUID);
    cache.RetireSpec(null);
    EXPECT_FALSE(null->IsValid());
    EXPECT_EQ(null->stillValid, 0);
    EXPECT_EQ(cache.CountLive(), 1);
    EXPECT_EQ(cache.CountStale(), 2);

    // Purge leaves the stale list alone, even unreferenced.
    PlovendrikSpec* nullSpec = null;
    ReleaseAssetSpec(nullSpec);
    EXPECT_FALSE(cache.Purge());
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(invalid->GetKUID(), KUID(2, 2, 0));

    PlovendrikSpec* specs[] = {kept, invalid};
    for (PlovendrikSpec* spec : specs) ReleaseAssetSpec(spec);
    cache.Shutdown();
    EXPECT_EQ(g_destroyed, 3);
    EXPECT_EQ(cache.CountStale(), 0);
}

// Purge deletes only unreferenced live specs and nulls the safe pointers
// aimed at them; Shutdown purges until nothing more goes.
TEST_F(SpecCacheTest, PurgeNullsSafePointers) {
    SpecCache cache;
    PlovendrikSpec* held = Create(cache, KUID(1, 1, 0));
    PlovendrikSpec* loose = Create(cache, KUID(2, 2, 0));
    SafePointer<PlovendrikSpec> toHeld(held);
    SafePointer<PlovendrikSpec> toLoose(loose);
    SafePointer<PlovendrikSpec> copy = toLoose;
    PlovendrikSpec* looseRef = loose;
    ReleaseAssetSpec(looseRef);

    EXPECT_TRUE(cache.Purge());
    EXPECT_FALSE(cache.Purge());
    EXPECT_EQ(toLoose.Get(), nullptr);
    EXPECT_EQ(copy.Get(), nullptr);
    EXPECT_EQ(toHeld.Get(), held);
    EXPECT_EQ(cache.FindSpec(KUID(2, 2, 0)), nullptr);
    EXPECT_EQ(g_destroyed, 1);

    ReleaseAssetSpec(held);
    cache.Shutdown();
    EXPECT_EQ(toHeld.Get(), nullptr);
    EXPECT_EQ(g_destroyed, 2);
}

// A stale spec someone still holds survives Shutdown (its holder would be
// left with freed memory); the next Shutdown after the release deletes it.
TEST_F(SpecCacheTest, HeldStaleSpecSurvivesShutdown) {
    SpecCache cache;
    TestSpec* spec = Create(cache, KUID(3, 3, 0));
    spec->valid = false;
    cache.RetireSpec(spec);
    cache.Shutdown();
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(cache.CountStale(), 1);
    EXPECT_EQ(spec->GetKUID(), KUID(3, 3, 0));  // still readable by its holder
    EXPECT_EQ(spec->GetReferenceCount(), 1);

    PlovendrikSpec* held = spec;
    ReleaseAssetSpec(held);
    cache.Shutdown();
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(cache.CountStale(), 0);
}

// ---- The leak report, with the asset's name from the (fake) daemon ----

namespace {

const Bytes kLocoBytes = Hex("C8 01 00 00  7B 00 00 0E");  // content 456, (7 << 25) | 123

Bytes Text(const std::string& text) { return Concat({LE32(int32_t(text.size())), TextBytes(text)}); }

// Request 21's reply for a valid asset named so.
Bytes NameReply(const std::string& name) {
    return Concat({kLocoBytes, Text(name), Text(""), Text(""), Hex("01 00 00 01 00 00 00 00"),
                   Hex("00 00 00 00 00 00 00 00"), Hex("00 00"), LE32(5), LE32(0), Text(""), LE32(-1), LE32(0),
                   Text(""), Hex("00 00 00"), LE32(255), Hex("00 00 00 00"), Hex("00 00 00 00 00 00 00 00"),
                   Hex("00 00 00 00 00 00 00 00"), Hex("FF FF FF FF  FF FF FF FF"), Hex("01")});
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SpecCacheLeaks : public ScriptedStepsTest {
protected:
    void SetUp() override { SetPlainSpecConstructor(&MakePlain); }
    void TearDown() override {
        SetPlainSpecConstructor(nullptr);
        ScriptedStepsTest::TearDown();
    }
};

}  // namespace

// Only what stays is reported, one line per asset spec with its count in four
// places; a clean Shutdown writes no "Leaked specs:" at all.
TEST_F(SpecCacheLeaks, ShutdownReportsHeldSpecs) {
    const std::string logPath = daemon_.Root() + "/leaks.log";
    Ryn::Log::Init(Ryn::Options("-LogFile=" + logPath));
    Serve({{21, Concat({kLocoBytes, LE32(1)}), NameReply("Loco")}});
    SpecCache* cache = SpecCache::Current();
    ASSERT_NE(cache, nullptr);

    PlovendrikSpec* loose = Create(*cache, KUID(1, 1, 0));
    ReleaseAssetSpec(loose);
    cache->Shutdown();  // nothing held: no report

    PlovendrikSpec* held = Create(*cache, kLoco);
    cache->Shutdown();
    ReleaseAssetSpec(held);
    Done();
    Ryn::Log::Shutdown();
    const std::string log = ReadAll(logPath);
    EXPECT_EQ(log.find("Leaked specs:"), log.rfind("Leaked specs:")) << log;
    EXPECT_NE(log.find("Leaked specs:"), std::string::npos) << log;
    EXPECT_NE(log.find("  (   1) - <kuid2:123:456:7> \"Loco\""), std::string::npos) << log;
}
