// The validate road on a small definitions folder of its own: which stage
// files what, with which context, what the result is, when the script step
// runs; the same answers for a later validation in the process as for a
// fresh one; the task posted from another thread runs on the main thread.
#include "check/ValidateAssetTask.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "check/CheckFixture.h"
#include "core/CallbackQueue.h"
#include "core/InstallPaths.h"
#include "results/InterfaceText.h"
#include "results/ResultsLog.h"

namespace {
using namespace checktest;
namespace fs = std::filesystem;

// A kind with a value list; no KUID-typed tags, so nothing asks a daemon.
const char* const kKinds =
    "thing\n{\n  top-level 1\n  subpossibilities\n  {\n"
    "    kuid\n    {\n      kind \"value\"\n      compulsory 1\n      type \"string\"\n    }\n"
    "    kind\n    {\n      kind \"value\"\n      compulsory 1\n      type \"string\"\n    }\n"
    "    korvex-build\n    {\n      kind \"value\"\n      type \"float\"\n    }\n"
    "    username\n    {\n      kind \"value\"\n      type \"string\"\n    }\n"
    "    script\n    {\n      kind \"value\"\n      type \"string\"\n    }\n"
    "    colour\n    {\n      kind \"value\"\n      type \"listbox\"\n      source \"colours.txt\"\n    }\n"
    "  }\n"
    "  obsolete-tag\n  {\n"
    "    shade\n    {\n      kind \"value\"\n      type \"int\"\n      obsolete-version 3.0\n    }\n"
    "  }\n}\n";

// Only the texts the road formats itself; every other id shows as itself.
const char* const kInterfaceText =
    "zelpo_map_text\n{\n}\n\nzelpo_spec_text\n{\n}\n\nscenario_text\n{\n}\n\n"
    "$qel_unable_read_config_at \"No config at $(file_path)\"\n";

const std::string kGood = "kuid <kuid:5:10>\nkind \"thing\"\nkorvex-build 3.3\nusername \"Box\"\n";

// Entries as "<severity> <text> @<context>".
std::vector<std::string> Entries(ResultsLog& log) {
    std::vector<std::string> out;
    log.Lock();
    for (auto it = log.GetEntries().Begin(); !it.IsEnd(); it.Next()) {
        const ResultsLogEntry& entry = *it.Get();
        out.push_back(std::to_string(entry.severity) + " " + entry.text.Std() + " @" +
                      std::string(entry.context.GetText().View()));
    }
    log.Unlock();
    return out;
}

struct ScriptCall {
    std::string name;
    std::string folder;
    bool onMainThread;
};

class ValidateRoadTest : public CheckTest {
protected:
    void SetUp() override {
        CheckTest::SetUp();
        install_ = root_ / "install";
        fs::create_directories(install_ / "data");
        InitInstallPaths(install_.string());
        InitContentFolders();
        std::ofstream(install_ / "data" / "interfacetext.txt", std::ios::binary) << kInterfaceText;
        SetInterfaceLanguage(nullptr);
        InterfaceTextDB::Instance().Invalidate();
        WriteDefinitionFile("kind.txt", kKinds);
        WriteDefinitionFile("colours.txt", "red\ngreen\n");
        DUZIri::DataManager::Create(definitionsFolder_.string() + "/");
        SetMainThread();
        SetAssetScriptStep([this](const Ryn::PString& name, const std::string& folder, ResultsLog&) {
            scriptCalls_.push_back({std::string(name.View()), folder, IsMainThread()});
            return scriptResult_;
        });
    }
    void TearDown() override {
        SetAssetScriptStep({});
        ShutdownContentFolders();
        InterfaceTextDB::Instance().Invalidate();
        CheckTest::TearDown();
    }

    fs::path AssetFolder() const { return install_ / "UserData" / "editing" / "kuid_5_10"; }
    void WriteConfig(const std::string& text) {
        fs::create_directories(AssetFolder());
        std::ofstream(AssetFolder() / "config.txt", std::ios::binary) << text;
    }
    // The asset folder holding only what the case names.
    void WriteCase(const std::string& config, const std::map<std::string, std::string>& files) {
        fs::remove_all(AssetFolder());
        if (!config.empty()) WriteConfig(config);
        for (const auto& [name, content] : files) {
            fs::create_directories(AssetFolder());
            std::ofstream(AssetFolder() / name, std::ios::binary) << content;
        }
    }

    // One validation; no container or tag outlives it.
    bool Validate(ResultsLog& log, const std::string& folder = "kuid_5_10/") {
        const bool valid = RunValidateAssetTask(Ryn::PString("editing"), folder, log);
        EXPECT_EQ(DUZIri::Container::LiveCount(), 0);
        EXPECT_EQ(DUZIri::Tag::LiveCount(), 0);
        return valid;
    }

    fs::path install_;
    std::vector<ScriptCall> scriptCalls_;
    bool scriptResult_ = true;
};

TEST_F(ValidateRoadTest, ACleanAssetGoesToTheScriptStepWhoseAnswerIsTheResult) {
    WriteConfig(kGood);
    ResultsLog log;
    EXPECT_TRUE(Validate(log));
    EXPECT_EQ(Entries(log), std::vector<std::string>{});
    ASSERT_EQ(scriptCalls_.size(), 1u);
    EXPECT_EQ(scriptCalls_[0].name, "editing");
    EXPECT_EQ(scriptCalls_[0].folder, "kuid_5_10/");

    scriptResult_ = false;
    ResultsLog second;
    EXPECT_FALSE(Validate(second));
    EXPECT_EQ(scriptCalls_.size(), 2u);
}

struct RoadCase {
    const char* what;
    std::string config;  // empty: no configuration file at all
    std::vector<std::string> entries;
    bool valid;
    bool scriptRuns;
    std::map<std::string, std::string> files = {};  // beside the configuration
};

// A configuration whose export fails: its username is empty.
const std::string kNoName = "kuid <kuid:5:10>\nkind \"thing\"\nkorvex-build 3.3\nusername \"\"\n";

const std::vector<RoadCase>& RoadCases() {
    static const std::vector<RoadCase> cases = {
        {"no configuration", "", {"3 No config at editing/kuid_5_10/ @"}, false, false},
        {"build 3.3 passes the gate", kGood, {}, true, true},
        {"build 3.31 is a future asset",
         "kuid <kuid:5:10>\nkind \"thing\"\nkorvex-build 3.31\n",
         {"3 $tet_future_asset @<kuid:5:10>"},
         false,
         false},
        {"water in any case is obsolete, then the script step decides",
         "kuid <kuid:5:10>\nkind \"WaTeR\"\nkorvex-build 3.3\n",
         {"2 $tet_obsolete_water @<kuid:5:10>"},
         true,
         true},
        {"tintmill skins are obsolete",
         "kuid <kuid:5:10>\nkind \"Tintmill-Skin\"\nkorvex-build 3.3\n",
         {"2 $tet_obsolete_tintmill @<kuid:5:10>"},
         true,
         true},
        {"no kind stops the configuration check",
         "kuid <kuid:5:10>\nkorvex-build 3.3\n",
         {"3 $tet_container_nokindtag @<kuid:5:10>"},
         false,
         false},
        {"without a kuid tag the context is the null KUID",
         "kind \"nothing-known\"\nkorvex-build 3.3\n",
         {"3 $tet_container_nokindspecification @<NULL>"},
         false,
         false},
        // A check of a configuration older than a tag's obsolete version
        // must not make the tag current for the configurations after it.
        {"an obsolete tag at its version is an error",
         "kuid <kuid:5:10>\nkind \"thing\"\nkorvex-build 3.0\nusername \"Box\"\nshade 1\n",
         {"3 $tet_container_obsoletetag @<kuid:5:10>"},
         false,
         false},
        {"before its version it is current",
         "kuid <kuid:5:10>\nkind \"thing\"\nkorvex-build 2.9\nusername \"Box\"\nshade 1\n",
         {},
         true,
         true},
        // The contents stage speaks only when it failed: what its checks let
        // pass (an unlisted value emptied at set-up, a leftover of a failed
        // conversion) is said beside a failure, never instead of a pass.
        {"an unlisted list value is emptied and passes", kGood + "colour \"blue\"\n", {}, true, true},
        {"a listed list value passes", kGood + "colour \"red\"\n", {}, true, true},
        {"a leftover conversion file passes", kGood, {}, true, true, {{"brick.convert-tex.txt", "x"}}},
        {"an empty name fails the contents",
         kNoName,
         {"3 $tet_container_emptystringerr @<kuid:5:10>"},
         false,
         false},
        {"beside a failure the stage's passing findings are said too",
         kNoName + "colour \"blue\"\n",
         {"3 $tet_texture_failedload @<kuid:5:10>", "3 $tet_container_emptystringerr @<kuid:5:10>",
          "3 $tet_container_emptylistbox @<kuid:5:10>"},
         false,
         false,
         {{"brick.convert-tex.txt", "x"}}},
    };
    return cases;
}

TEST_F(ValidateRoadTest, WhatEachStageFilesAndWhetherTheScriptStepRuns) {
    for (const RoadCase& c : RoadCases()) {
        SCOPED_TRACE(c.what);
        WriteCase(c.config, c.files);
        scriptCalls_.clear();
        ResultsLog log;
        EXPECT_EQ(Validate(log), c.valid);
        EXPECT_EQ(Entries(log), c.entries);
        EXPECT_EQ(scriptCalls_.size(), c.scriptRuns ? 1u : 0u);
    }
}

// Whatever ran before, a validation answers as in a fresh process.
TEST_F(ValidateRoadTest, ALaterValidationAnswersAsAFreshOne) {
    auto run = [&](const RoadCase& c) {
        WriteCase(c.config, c.files);
        ResultsLog log;
        const bool valid = Validate(log);
        return std::to_string(valid) + ":" + ::testing::PrintToString(Entries(log));
    };
    std::vector<std::string> forward;
    for (const RoadCase& c : RoadCases()) forward.push_back(run(c));
    const auto& cases = RoadCases();
    for (size_t i = cases.size(); i-- > 0;) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(run(cases[i]), forward[i]);
    }
}

// A binary configuration wins over a text one beside it.
TEST_F(ValidateRoadTest, TheBinaryConfigurationIsChosenFirst) {
    WriteConfig("kuid <kuid:5:10>\nkind \"thing\"\nkorvex-build 3.31\n");
    SoupPtr binary = SoupFromText(kGood);
    ASSERT_TRUE(binary.SaveToFile(AssetFolder().c_str(), "config.chump", nullptr));
    ResultsLog log;
    EXPECT_TRUE(Validate(log));
    EXPECT_EQ(Entries(log), std::vector<std::string>{});
    EXPECT_EQ(DUZIri::DataManager::Instance()->configFileName, Ryn::PString("config.chump"));

    fs::remove(AssetFolder() / "config.chump");
    ResultsLog text;
    EXPECT_FALSE(Validate(text));
    EXPECT_EQ(Entries(text), std::vector<std::string>{"3 $tet_future_asset @<kuid:5:10>"});
    EXPECT_EQ(DUZIri::DataManager::Instance()->configFileName, Ryn::PString("config.txt"));
}

TEST_F(ValidateRoadTest, AnAssetInAPackedArchiveIsNotChecked) {
    std::ofstream(install_ / "UserData" / "editing.ja") << "packed";
    WriteConfig("kuid <kuid:5:10>\nkorvex-build 9\n");
    ResultsLog log;
    EXPECT_TRUE(Validate(log));
    EXPECT_EQ(Entries(log), std::vector<std::string>{});
    EXPECT_TRUE(scriptCalls_.empty());
}

TEST_F(ValidateRoadTest, AFolderOutsideItsContentFolderIsRefusedQuietly) {
    WriteConfig(kGood);
    for (const char* folder :
         {"../editing/kuid_5_10/", "/kuid_5_10/", "kuid_5_10/../kuid_5_10/", "kuid_5_10/..", "", "./"}) {
        SCOPED_TRACE(folder);
        ResultsLog log;
        EXPECT_FALSE(Validate(log, folder));
        EXPECT_EQ(Entries(log), std::vector<std::string>{});
    }
    EXPECT_TRUE(scriptCalls_.empty());
}

// Posted from another thread, the road waits for the main thread's pump and
// runs there.
TEST_F(ValidateRoadTest, PostedFromAnotherThreadItRunsOnTheMainThread) {
    WriteConfig(kGood);
    std::atomic<bool> done{false};
    bool valid = false;
    ResultsLog log;
    std::thread poster([&] {
        valid = RunValidateAssetTask(Ryn::PString("editing"), "kuid_5_10/", log);
        done = true;
    });
    while (!done) {
        WaitForMainThreadWork(50);
        PumpMainThread();
    }
    poster.join();
    EXPECT_TRUE(valid);
    ASSERT_EQ(scriptCalls_.size(), 1u);
    EXPECT_TRUE(scriptCalls_[0].onMainThread);
}

// The script step of this build, without the double: a configuration that
// names no script passes; one that does cannot be compiled yet.
// The script system is set up first: without the installation's class
// libraries every asset fails there, with a script or not, and the failure
// is met again by the next asset (the set-up is retried).
TEST_F(ValidateRoadTest, TheBuiltInScriptStep) {
    SetAssetScriptStep({});
    struct Case {
        const char* what;
        std::string config;  // empty: none
    };
    const std::vector<Case> cases = {
        {"no script", kGood},
        {"a script", kGood + "script \"box\"\n"},
        {"no KUID", "kind \"thing\"\n"},
        {"no configuration", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(AssetFolder());
        if (!c.config.empty()) WriteConfig(c.config);
        ResultsLog log;
        EXPECT_FALSE(CompileAssetScripts(Ryn::PString("editing"), "kuid_5_10/", log));
        EXPECT_EQ(Entries(log), std::vector<std::string>{"3 QelCompileAsset unable to initialise script system @"});
    }
    // Through the whole road: the script step's error fails the asset.
    WriteConfig(kGood + "script \"box\"\n");
    ResultsLog log;
    EXPECT_FALSE(Validate(log));
    EXPECT_EQ(Entries(log), std::vector<std::string>{"3 QelCompileAsset unable to initialise script system @"});
}

}  // namespace
