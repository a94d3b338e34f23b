// Asset handles and the information getters: the frames the client sends
// (hex written from the field forms) against a fake daemon, and the handles'
// life and the information of installed assets against the real daemon.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "assetdb/QelAssetHandle.h"
#include "assetdb/QelAssetInfo.h"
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
#include "support/Waiting.h"

namespace {

const KUID kShed(5, 10, 1);
const Bytes kShedBytes = Hex("0A 00 00 00  05 00 00 02");  // content 10, (1 << 25) | 5
const Bytes kNullKUIDBytes = Hex("FF FF FF FF  FF FF FF FF");
const Bytes kHandle79 = Hex("07 00 00 00  09 00 00 00");

// Interned-string form: n + 1, the bytes, a NUL; the empty string is 0 alone.
Bytes Name(const std::string& text) {
    if (text.empty()) return LE32(0);
    return Concat({LE32(int32_t(text.size() + 1)), TextBytes(text), Hex("00")});
}
// Plain-string form: n, the bytes.
Bytes Text(const std::string& text) { return Concat({LE32(int32_t(text.size())), TextBytes(text)}); }

std::string Str(const Ryn::PString& text) { return std::string(text.View()); }

// One flag per byte, bit 0 first.
Bytes Flags(uint8_t bits, int count) {
    Bytes out;
    for (int i = 0; i < count; ++i) out.push_back((bits >> i) & 1);
    return out;
}

struct InfoFields {
    std::string name, region, keywords, era;
    uint8_t stateA = 0x09;  // initial bit and installed
    uint8_t stateB = 0;
    bool valid = true;
};

// A whole reply of request 21, in wire order.
Bytes InfoReply(const InfoFields& f) {
    return Concat({kShedBytes, Text(f.name), Text(f.region), Text(f.keywords), Flags(f.stateA, 8), Flags(f.stateB, 8),
                   Flags(0, 2), LE32(5), Name("someone"), Text(f.era), LE32(-1), Name(""), Text("SY;SCEN"), Flags(0, 3),
                   LE32(255), Hex("00 00 00 00"), Hex("00 00 00 00 00 00 00 00"), Hex("00 00 00 00 00 00 00 00"),
                   kNullKUIDBytes, Hex(f.valid ? "01" : "00")});
}

Bytes InfoPayload(int32_t mask) { return Concat({kShedBytes, LE32(mask)}); }

class AssetHandleFake : public ScriptedStepsTest {
protected:
    // The real clock: the end-to-end suite of this program runs on it too.
    void SetUp() override { SetMainThread(); }
};

}  // namespace

// Copies share one record: 31 goes once, when the last copy goes. The record
// answers the location until a commit; then 32 asks again.
TEST_F(AssetHandleFake, CopiesReleaseOnceAndCommitForgetsTheLocation) {
    Serve({
        {30, Concat({kShedBytes, Hex("01")}), Concat({kHandle79, Name("editing"), Text("kuid2_5_10_1/")})},
        {34, Concat({kHandle79, LE32(4)}), Hex("01 01")},
        {32, kHandle79, Concat({Name("editing"), Text("kuid2_5_10_1/")})},
        {31, kHandle79, {}},
    });
    {
        QelAssetHandle handle = AcquireAssetHandle(kShed, 5, nullptr);
        ASSERT_TRUE(handle.IsSet());
        EXPECT_EQ(handle.GetMode(), 5);
        EXPECT_EQ(handle.GetKUID(), kShed);
        EXPECT_EQ(handle.GetHandlePair(), (QelHandlePair{7, 9}));
        {
            QelAssetHandle copy = handle;
            QelAssetHandle assigned;
            assigned = copy;
            QelAssetHandle& self = assigned;
            assigned = self;  // keeps its record
            EXPECT_EQ(assigned.GetHandlePair(), (QelHandlePair{7, 9}));
        }
        Ryn::PString name;
        Ryn::String folder;
        ASSERT_TRUE(OpenAssetForEdit(handle, name, folder));  // from the record
        EXPECT_EQ(Str(name), "editing");
        EXPECT_EQ(folder.Std(), "kuid2_5_10_1/");
        bool second = false;
        EXPECT_TRUE(CommitAsset(handle, 4, nullptr, &second));
        EXPECT_TRUE(second);
        EXPECT_EQ(handle.GetMode(), 0);
        ASSERT_TRUE(OpenAssetForEdit(handle, name, folder));  // 32
        ASSERT_TRUE(OpenAssetForEdit(handle, name, folder));  // from the record again
        EXPECT_EQ(folder.Std(), "kuid2_5_10_1/");
    }
    Done();
}

// A failed acquire gives an unset handle on which nothing is sent; a failed
// commit keeps the mode; an empty location answers false.
TEST_F(AssetHandleFake, FailuresAndUnsetHandles) {
    Serve({
        {30, Concat({kShedBytes, Hex("00")}), Concat({Hex("FF FF FF FF  FF FF FF FF"), Name(""), Text("")})},
        {30, Concat({kShedBytes, Hex("01")}), Concat({kHandle79, Name("local"), Text("kuid2_5_10_1/")})},
        {34, Concat({kHandle79, LE32(0)}), Hex("00 01")},
        {32, kHandle79, Concat({Name(""), Text("")})},
        {31, kHandle79, {}},
    });
    QelAssetHandle unset = AcquireAssetHandle(kShed, 0, nullptr);
    EXPECT_FALSE(unset.IsSet());
    EXPECT_EQ(unset.GetKUID(), NullKUID);
    Ryn::PString name = "stale";
    Ryn::String folder = "stale";
    EXPECT_FALSE(OpenAssetForEdit(unset, name, folder));
    EXPECT_TRUE(name.IsEmpty());
    EXPECT_TRUE(folder.IsEmpty());
    EXPECT_FALSE(CommitAsset(unset, 0, nullptr, nullptr));
    EXPECT_FALSE(RevertAsset(unset, nullptr));
    {
        QelAssetHandle handle = AcquireAssetHandle(kShed, 1, nullptr);
        ASSERT_TRUE(handle.IsSet());
        bool second = false;
        EXPECT_FALSE(CommitAsset(handle, 0, nullptr, &second));
        EXPECT_TRUE(second);  // handed out whatever the result
        EXPECT_EQ(handle.GetMode(), 1);
        EXPECT_FALSE(OpenAssetForEdit(handle, name, folder));
        EXPECT_TRUE(folder.IsEmpty());
    }
    Done();
}

// A created asset's handle carries the daemon's KUID and mode 1; revert
// takes a copy, so the caller's handle still holds the record.
TEST_F(AssetHandleFake, CreateAndRevert) {
    const Bytes created = Hex("0B 00 00 00  05 00 00 02");  // <kuid2:5:11:1>
    Serve({
        {35, Concat({kNullKUIDBytes, Hex("00"), Text("Barn")}),
         Concat({Hex("03 00 00 00  04 00 00 00"), created, Name("editing"), Text("kuid2_5_11_1/")})},
        {33, Hex("03 00 00 00  04 00 00 00"), Hex("01")},
        {31, Hex("03 00 00 00  04 00 00 00"), {}},
    });
    {
        QelAssetHandle handle = CreateAsset(NullKUID, false, "Barn");
        ASSERT_TRUE(handle.IsSet());
        EXPECT_EQ(handle.GetKUID(), KUID(5, 11, 1));
        EXPECT_EQ(handle.GetMode(), 1);
        EXPECT_TRUE(RevertAsset(handle, nullptr));
        EXPECT_TRUE(handle.IsSet());
    }
    Done();
}

// The getters ask for their part, and the valid flag decides: an unknown
// asset gives empty texts and true for every state query.
TEST_F(AssetHandleFake, InformationGetters) {
    InfoFields shed{"Shed", "UK", "wood;hut", "1950s"};
    InfoFields unknown = shed;
    unknown.valid = false;
    InfoFields notInstalled;
    notInstalled.stateA = 0x01;
    InfoFields modifiedFaultyMissing;
    modifiedFaultyMissing.stateA = 0x0D;  // installed, locally modified
    modifiedFaultyMissing.stateB = 0x0A;  // faulty, a dependency missing

    struct Case {
        const char* what;
        int32_t mask;
        InfoFields reply;
        std::function<void()> check;
    };
    const std::vector<Case> cases = {
        {"name", 1, shed, [] { EXPECT_EQ(GetAssetName(kShed).Std(), "Shed"); }},
        {"name of an unknown asset", 1, unknown, [] { EXPECT_TRUE(GetAssetName(kShed).IsEmpty()); }},
        {"region", 4, shed, [] { EXPECT_EQ(GetAssetCategoryRegion(kShed).Std(), "UK"); }},
        {"keywords", 4, shed, [] { EXPECT_EQ(GetAssetKeywords(kShed).Std(), "wood;hut"); }},
        {"era", 4, shed, [] { EXPECT_EQ(GetAssetCategoryEra(kShed).Std(), "1950s"); }},
        {"era of an unknown asset", 4, unknown, [] { EXPECT_TRUE(GetAssetCategoryEra(kShed).IsEmpty()); }},
        {"installed", 8, shed, [] { EXPECT_TRUE(IsAssetInstalled(kShed)); }},
        {"not installed", 8, notInstalled, [] { EXPECT_FALSE(IsAssetInstalled(kShed)); }},
        {"unknown counts as installed", 8, unknown, [] { EXPECT_TRUE(IsAssetInstalled(kShed)); }},
        {"not modified", 8, shed, [] { EXPECT_FALSE(IsAssetLocallyModified(kShed)); }},
        {"modified", 8, modifiedFaultyMissing, [] { EXPECT_TRUE(IsAssetLocallyModified(kShed)); }},
        {"unknown counts as modified", 8, unknown, [] { EXPECT_TRUE(IsAssetLocallyModified(kShed)); }},
        {"not faulty", 8, shed, [] { EXPECT_FALSE(IsAssetFaulty(kShed)); }},
        {"faulty", 8, modifiedFaultyMissing, [] { EXPECT_TRUE(IsAssetFaulty(kShed)); }},
        {"dependencies present", 8, shed, [] { EXPECT_FALSE(HasMissingDependencies(kShed, true)); }},
        {"dependencies missing", 8, modifiedFaultyMissing, [] { EXPECT_TRUE(HasMissingDependencies(kShed, false)); }},
        {"not installed, only if installed", 8, notInstalled, [] { EXPECT_TRUE(HasMissingDependencies(kShed, true)); }},
        {"not installed, any", 8, notInstalled, [] { EXPECT_FALSE(HasMissingDependencies(kShed, false)); }},
        {"unknown misses dependencies", 8, unknown, [] { EXPECT_TRUE(HasMissingDependencies(kShed, false)); }},
    };
    std::vector<Step> steps;
    for (const Case& c : cases) steps.push_back({21, InfoPayload(c.mask), InfoReply(c.reply)});
    Serve(steps);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.check();
    }
    Done();
}

// A KUID without a folder is remembered as having no spec: the next lookup
// asks nothing, until the memory is cleared.
TEST_F(AssetHandleFake, SpecLookupRemembersAKUIDWithoutASpec) {
    const Bytes resolved = Hex("0A 00 00 00  05 00 00 04");  // <kuid2:5:10:2>
    const std::vector<Step> resolveAndLocate = {
        {26, kShedBytes, resolved},
        {23, Concat({resolved, Hex("00")}), Concat({Name(""), Text("")})},
    };
    std::vector<Step> steps = resolveAndLocate;
    steps.insert(steps.end(), resolveAndLocate.begin(), resolveAndLocate.end());
    Serve(steps);
    ClearAssetSpecResolutions();
    EXPECT_EQ(LookupAssetSpecCached(kShed, nullptr, 0), nullptr);
    EXPECT_EQ(LookupAssetSpecCached(kShed, nullptr, 0), nullptr);  // remembered
    EXPECT_EQ(LookupAssetSpecCached(NullKUID, nullptr, 0), nullptr);
    ClearAssetSpecResolutions();
    EXPECT_EQ(LookupAssetSpecCached(kShed, nullptr, 0), nullptr);
    Done();
}

// ---- Against the real daemon ----

namespace {

class AssetHandleEndToEnd : public ClientInstallTest {
protected:
    KUID InstallNew(const std::string& name, const std::string& configText) {
        WriteAssetFolder(tree.Root() + "/sources/" + name, configText);
        return InstallFromFolder(Ryn::String(tree.Root() + "/sources/" + name), nullptr, 0, nullptr, nullptr);
    }
};

}  // namespace

// The daemon forgets a handle only when its last copy goes: until then its
// pair still opens the asset, afterwards the pair is unknown.
TEST_F(AssetHandleEndToEnd, HandleLifeEditCommitAndRevert) {
    ASSERT_EQ(InstallNew("shed", "kuid <kuid2:5:10:1>\r\nkind \"scenery\"\r\nusername \"Shed\"\r\n"), kShed);
    QelHandlePair pair;
    {
        QelAssetHandle handle = AcquireAssetHandle(kShed, 1, nullptr);
        ASSERT_TRUE(handle.IsSet());
        pair = handle.GetHandlePair();
        {
            QelAssetHandle copy = handle;
            Ryn::PString name;
            Ryn::String folder;
            ASSERT_TRUE(OpenAssetForEdit(copy, name, folder));
            EXPECT_EQ(Str(name), "editing");
            EXPECT_EQ(folder.Std(), "kuid2_5_10_1/");
        }
        EXPECT_FALSE(QelRequestOpenAssetForEdit(pair).folderPath.IsEmpty()) << "released with a copy left";
        QelAssetInfo info;
        ASSERT_TRUE(GetAssetInfo(kShed, info, kQelAssetInfoAll));
        EXPECT_TRUE(info.IsOpenForEdit());

        // Edit the copy, commit: the asset is changed and locally modified.
        std::ofstream(UserData("editing/kuid2_5_10_1/config.txt"))
            << "kuid <kuid2:5:10:1>\r\nkind \"scenery\"\r\nusername \"Big shed\"\r\n";
        EXPECT_TRUE(CommitAsset(handle, 0, nullptr, nullptr));
        EXPECT_EQ(handle.GetMode(), 0);
        EXPECT_EQ(GetAssetName(kShed).Std(), "Big shed");
        EXPECT_TRUE(IsAssetLocallyModified(kShed));

        // Opening again asks the daemon (the asset is open once more); revert
        // drops the edit.
        Ryn::PString name;
        Ryn::String folder;
        ASSERT_TRUE(OpenAssetForEdit(handle, name, folder));
        ASSERT_TRUE(GetAssetInfo(kShed, info, kQelAssetInfoState));
        EXPECT_TRUE(info.IsOpenForEdit());
        EXPECT_TRUE(RevertAsset(handle, nullptr));
        ASSERT_TRUE(GetAssetInfo(kShed, info, kQelAssetInfoState));
        EXPECT_FALSE(info.IsOpenForEdit());
    }
    EXPECT_TRUE(QelRequestOpenAssetForEdit(pair).folderPath.IsEmpty()) << "not released";
}

// What the getters answer for an installed asset, a created one and an
// unknown one.
TEST_F(AssetHandleEndToEnd, InformationOfInstalledCreatedAndUnknownAssets) {
    SoupPtr names;
    names.SetNamedTag("5", "Ann");
    ASSERT_TRUE(WriteNamedSoup("user-names", names));
    ASSERT_EQ(InstallNew("shed", "kuid <kuid2:5:10:1>\r\nkind \"scenery\"\r\nusername \"Shed\"\r\n"
                                 "category-region \"UK\"\r\ncategory-era \"1950s\"\r\n"
                                 "scriptlibrary \"lib/yard.gs\"\r\n"),
              kShed);
    EXPECT_EQ(GetAssetName(kShed).Std(), "Shed");
    EXPECT_EQ(GetAssetCategoryRegion(kShed).Std(), "UK");
    EXPECT_EQ(GetAssetCategoryEra(kShed).Std(), "1950s");
    EXPECT_TRUE(IsAssetInstalled(kShed));
    EXPECT_FALSE(IsAssetLocallyModified(kShed));
    EXPECT_FALSE(IsAssetFaulty(kShed));
    EXPECT_FALSE(HasMissingDependencies(kShed, true));
    QelAssetInfo info;
    ASSERT_TRUE(GetAssetInfo(kShed, info, kQelAssetInfoAll));
    EXPECT_EQ(Str(GetAssetAuthorName(info.author)), "ann");

    // Only a library: its path, and the path without ".gs" as the class.
    Ryn::String path, scriptClass;
    EXPECT_TRUE(GetAssetScriptInfo(kShed, path, scriptClass));
    EXPECT_EQ(path.Std(), "lib/yard.gs");
    EXPECT_EQ(scriptClass.Std(), "lib/yard");

    const KUID unknown(5, 99, 0);
    EXPECT_TRUE(GetAssetName(unknown).IsEmpty());
    EXPECT_TRUE(IsAssetInstalled(unknown));
    EXPECT_TRUE(IsAssetFaulty(unknown));
    EXPECT_TRUE(HasMissingDependencies(unknown, false));
    EXPECT_FALSE(GetAssetScriptInfo(unknown, path, scriptClass));
    EXPECT_FALSE(AcquireAssetHandle(unknown, 1, nullptr).IsSet());

    // A created asset is open and not installed until it is committed.
    QelAssetHandle created = CreateAsset(NullKUID, false, "Barn");
    ASSERT_TRUE(created.IsSet());
    EXPECT_NE(created.GetKUID(), NullKUID);
    EXPECT_FALSE(IsAssetInstalled(created.GetKUID()));
    ASSERT_TRUE(CommitAsset(created, 0, nullptr, nullptr));
    EXPECT_TRUE(IsAssetInstalled(created.GetKUID()));
    EXPECT_EQ(GetAssetName(created.GetKUID()).Std(), "Barn");
}
