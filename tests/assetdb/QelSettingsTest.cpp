// User names and KUID generation: the frames against a fake daemon (hex
// written from the field forms), and the sequences a user sees against the
// real daemon.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assetdb/QelClient.h"
#include "assetdb/QelRequests.h"
#include "assetdb/QelSettings.h"
#include "core/CallbackQueue.h"
#include "core/InstallPaths.h"
#include "core/Network.h"
#include "support/ClientInstall.h"
#include "support/DaemonProcesses.h"
#include "support/FakeDaemon.h"
#include "support/InstallTree.h"
#include "support/ScriptedSteps.h"

namespace {

Bytes Name(const std::string& text) {
    if (text.empty()) return LE32(0);
    return Concat({LE32(int32_t(text.size() + 1)), TextBytes(text), Hex("00")});
}

std::string Str(const Ryn::PString& text) { return std::string(text.View()); }

// KUIDs in stream form: content id, then (version << 25 | user id & 0x1FFFFFF).
Bytes KUIDBytes(int32_t content, const char* packed) { return Concat({LE32(content), Hex(packed)}); }
const char* kUser1234v0 = "D2 04 00 00";
const char* kUserMinus2v127 = "FE FF FF FF";

const Bytes kGeneratorSetting = Concat({Name("kuid-generator"), Name("base-kuid")});

// A request-21 reply holding the valid flag only as its last byte.
Bytes InfoReply(bool valid) {
    return Concat({Hex("FF FF FF FF FF FF FF FF"), LE32(0), LE32(0), LE32(0), Bytes(16, 0), Bytes(2, 0), LE32(0),
                   LE32(0), LE32(0), LE32(-1), LE32(0), LE32(0), Bytes(3, 0), LE32(255), LE32(0), Bytes(8, 0),
                   Bytes(8, 0), Hex("FF FF FF FF FF FF FF FF"), Hex(valid ? "01" : "00")});
}

class SettingsFake : public ScriptedStepsTest {
protected:
    void SetUp() override {
        SetMainThread();
        ResetKUIDGeneration();
    }
};

}  // namespace

// Fixed names go without a request; a (-1, "") answer is not cached; a name
// sent with capitals is cached and answered lower-cased.
TEST_F(SettingsFake, UserNames) {
    UserNameCache::Init();
    Serve({
        {90, LE32(42), Concat({LE32(-1), Name("")})},
        {90, LE32(42), Concat({LE32(7), Name("BoB")})},
    });
    struct Fixed {
        int32_t id;
        const char* name;
    };
    for (const Fixed& f : {Fixed{0, "-"}, Fixed{-2, "unknown"}, Fixed{-5, "Zelpo"}, Fixed{523, "Zelpo"},
                           Fixed{467400, "Zelpo"}}) {
        int32_t value = 0;
        EXPECT_EQ(Str(GetUserName(f.id, &value)), f.name) << f.id;
        EXPECT_EQ(value, -1) << f.id;
    }
    int32_t value = 0;
    EXPECT_EQ(Str(GetUserName(42, &value)), "");
    EXPECT_EQ(value, -1);
    EXPECT_EQ(Str(GetUserName(42, &value)), "bob");  // asked again
    EXPECT_EQ(value, 7);
    EXPECT_EQ(Str(GetUserName(42, &value)), "bob");  // from the cache
    EXPECT_EQ(value, 7);
    Done();
}

// Stored generator <kuid:1234:1000>: 1001 is taken in another version, 1002
// is installed, 1003 is free and is reported with 93.
TEST_F(SettingsFake, GenerationSkipsTakenIdentities) {
    Serve({
        {106, kGeneratorSetting, KUIDBytes(1000, kUser1234v0)},
        {27, KUIDBytes(1001, kUser1234v0), KUIDBytes(1001, "D2 04 00 06")},  // version 3 exists
        {27, KUIDBytes(1002, kUser1234v0), KUIDBytes(1002, kUser1234v0)},
        {21, Concat({KUIDBytes(1002, kUser1234v0), LE32(0)}), InfoReply(true)},
        {27, KUIDBytes(1003, kUser1234v0), KUIDBytes(1003, kUser1234v0)},
        {21, Concat({KUIDBytes(1003, kUser1234v0), LE32(0)}), InfoReply(false)},
        {93, KUIDBytes(1003, kUser1234v0), {}},
    });
    EXPECT_EQ(GenerateKUID(), KUID(1234, 1003, 0));
    EXPECT_EQ(GetLocalUserId(), 1234);
    EXPECT_EQ(GetKUIDGenerator(), KUID(1234, 1003, 0));
    EXPECT_TRUE(SetKUIDGenerator(KUID(1234, 1003, 0)));  // already the generator: nothing sent
    EXPECT_FALSE(SetKUIDGenerator(NullKUID));
    Done();
}

// Nothing stored: the local user -2 starts at 1000 (reported), version 127;
// the next generation goes on from the last without asking for the setting.
TEST_F(SettingsFake, GenerationWithoutAStoredGenerator) {
    Serve({
        {106, kGeneratorSetting, {}},
        {93, KUIDBytes(1000, kUserMinus2v127), {}},
        {27, KUIDBytes(1001, kUserMinus2v127), KUIDBytes(1001, kUserMinus2v127)},
        {21, Concat({KUIDBytes(1001, kUserMinus2v127), LE32(0)}), InfoReply(false)},
        {93, KUIDBytes(1001, kUserMinus2v127), {}},
        {27, KUIDBytes(1002, kUserMinus2v127), KUIDBytes(1002, kUserMinus2v127)},
        {21, Concat({KUIDBytes(1002, kUserMinus2v127), LE32(0)}), InfoReply(false)},
        {93, KUIDBytes(1002, kUserMinus2v127), {}},
    });
    EXPECT_EQ(GenerateKUID(), KUID(-2, 1001, 127));
    EXPECT_EQ(GenerateKUID(), KUID(-2, 1002, 127));
    Done();
}

// Without a daemon no identity can be checked: generation ends with the null
// KUID instead of searching for ever, and user names are empty.
TEST(SettingsWithoutDaemon, GenerationEndsAndNamesAreEmpty) {
    ResetKUIDGeneration();
    EXPECT_EQ(GenerateKUID(), NullKUID);
    EXPECT_EQ(GenerateKUID(), NullKUID);
    int32_t value = 0;
    EXPECT_EQ(Str(GetUserName(31337, &value)), "");
    EXPECT_EQ(value, -1);
    EXPECT_EQ(Str(GetUserName(0)), "-");
}

// A user id the packed word cannot hold yields no candidate.
TEST(SettingsWithoutDaemon, UserIdBeyondTheUserFieldYieldsNull) {
    ResetKUIDGeneration();
    SetKUIDGenerator(KUID(0x2000000, 5, 0));
    EXPECT_EQ(GetLocalUserId(), 0x2000000);
    EXPECT_EQ(GenerateKUID(), NullKUID);
    EXPECT_EQ(GetKUIDGenerator(), KUID(0x2000000, 5, 0));
}

TEST(UserNameCacheTest, AddStoresOnlyAValueOrAName) {
    UserNameCache::Init();
    EXPECT_FALSE(UserNameCache::Add(-1, Ryn::PString(), 900));
    EXPECT_TRUE(UserNameCache::Add(3, Ryn::PString(), 901));
    EXPECT_TRUE(UserNameCache::Add(-1, "CaRol", 902));
    int32_t value = 0;
    EXPECT_EQ(Str(GetUserName(902, &value)), "carol");  // no daemon: only the cache can answer
    EXPECT_EQ(value, -1);
    EXPECT_EQ(Str(GetUserName(901, &value)), "");
    EXPECT_EQ(value, 3);
    // A later entry for the same user replaces the earlier one.
    EXPECT_TRUE(UserNameCache::Add(-1, "dave", 902));
    EXPECT_EQ(Str(GetUserName(902)), "dave");
}

// ---- Against the real daemon ----

namespace {

class SettingsEndToEnd : public ClientInstallTest {
protected:
    void SetUp() override {
        ResetKUIDGeneration();
        ClientInstallTest::SetUp();
    }

    KUID InstallNew(const std::string& name, const KUID& kuid) {
        const std::string folder = tree.Root() + "/sources/" + name;
        WriteAssetFolder(folder, "kuid " + std::string(kuid.ToTagString().View()) + "\r\nkind \"scenery\"\r\n");
        return InstallFromFolder(Ryn::String(folder), nullptr, 0, nullptr, nullptr);
    }
};

}  // namespace

// A fresh installation hands out -2:1001 and -2:1002; a new run continues
// after what the daemon stored.
TEST_F(SettingsEndToEnd, FreshInstallationSequence) {
    EXPECT_EQ(GenerateKUID(), KUID(-2, 1001, 127));
    EXPECT_EQ(GenerateKUID(), KUID(-2, 1002, 127));
    ResetKUIDGeneration();  // as the next process starts
    EXPECT_EQ(GenerateKUID(), KUID(-2, 1003, 127));
}

// A seeded generator <kuid:1234:1000>: the first free content id from 1001
// up, version 0, skipping identities installed in any version.
TEST_F(SettingsEndToEnd, SeededGeneratorSkipsInstalledIdentities) {
    ASSERT_TRUE(QelRequestSetKUIDGenerator(KUID::Parse("<kuid:1234:1000>", false)));
    EXPECT_EQ(GenerateKUID(), KUID(1234, 1001, 0));
    ASSERT_EQ(InstallNew("two", KUID(1234, 1002, 4)), KUID(1234, 1002, 4));
    ASSERT_EQ(InstallNew("three", KUID(1234, 1003, 0)), KUID(1234, 1003, 0));
    EXPECT_EQ(GenerateKUID(), KUID(1234, 1004, 0));
    EXPECT_EQ(GetLocalUserId(), 1234);
}

// Names come from the daemon's "user-names" soup, cached lower-cased; an
// unknown id is asked again, so a name stored later is found.
TEST_F(SettingsEndToEnd, UserNamesAndNamedSoups) {
    UserNameCache::Init();
    EXPECT_EQ(Str(GetUserName(78)), "");
    SoupPtr names;
    names.SetNamedTag("77", "BoB");
    names.SetNamedTag("78", "Eve");
    ASSERT_TRUE(WriteNamedSoup("user-names", names));
    SoupPtr back;
    ASSERT_TRUE(ReadNamedSoup("user-names", back));
    EXPECT_EQ(Str(back.GetNamedTag("77")), "BoB");
    EXPECT_EQ(Str(GetUserName(77)), "bob");
    EXPECT_EQ(Str(GetUserName(78)), "eve");

    // The "internet" soup keeps its other tags when one is changed.
    SoupPtr internet;
    internet.SetNamedTag("username", "alice");
    internet.SetNamedTag("language", "de");
    ASSERT_TRUE(WriteNamedSoup("internet", internet));
    SoupPtr read;
    ASSERT_TRUE(ReadNamedSoup("internet", read));
    read.SetNamedTag("language", "fr");
    ASSERT_TRUE(WriteNamedSoup("internet", read));
    SoupPtr again;
    ASSERT_TRUE(ReadNamedSoup("internet", again));
    EXPECT_EQ(Str(again.GetNamedTag("username")), "alice");
    EXPECT_EQ(Str(again.GetNamedTag("language")), "fr");
}
