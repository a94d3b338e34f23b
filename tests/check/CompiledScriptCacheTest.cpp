// Asset scripts compiled through the compiled-script cache, without a daemon: the
// asset specs live in a spec cache of the test's own, so their configurations are
// answered from it. Covers the cache names, reuse, what counts as stale,
// the errors of a bad folder, and a built-in or unlinkable class.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assetdb/SpecCache.h"
#include "assetdb/QelAssetHandle.h"
#include "assetdb/QelClient.h"
#include "core/CallbackQueue.h"
#include "core/InstallPaths.h"
#include "check/ValidateAssetTask.h"
#include "natives/KorvexBaseSpec.h"
#include "results/ResultsLog.h"
#include "ryn/Log.h"
#include "ryn/Options.h"
#include "script/compiler/Compiler.h"
#include "script/compiler/Crc32.h"
#include "script/compiler/SourceFile.h"
#include "script/compiler/SourceLoader.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"
#include "soup/SoupPtr.h"
#include "support/ScriptedSteps.h"
#include "support/SharedScriptInstall.h"
#include "support/TestPaths.h"
#include "support/Waiting.h"

namespace {
namespace fs = std::filesystem;

// Compiles small scripts by validating asset specs and judges the outcome by the returned bool,
// the texts in a ResultsLog and the files in the library folder. With the first fixture a test
// writes sources into the asset folder and has Validate make a fresh spec over them, or runs
// CompileAssetScripts on a config.txt. The second fixture plays scripted daemon replies in a fixed
// order, for validations that ask for category codes or included assets. In both, a directly
// created spec needs a default factory set on the SpecCache and is released when done with.
const char* const kRule =
    "include \"gs.gs\"\n"
    "include \"util.gs\"\n"
    "class Rule isclass GameObject\n"
    "{\n"
    "  public int Go(void) { Util u = new Util(); return u.Twice(2); }\n"
    "};\n";
const char* const kUtil = "class Util\n{\n  public int Twice(int n) { return n * 2; }\n};\n";

// Copies the text of each entry without filtering, so an empty result means that nothing at all
// was reported. The log stays locked while it is walked.
std::vector<std::string> Errors(ResultsLog& log) {
    std::vector<std::string> out;
    log.Lock();
    for (auto it = log.GetEntries().Begin(); !it.IsEnd(); it.Next()) out.push_back(it.Get()->text.Std());
    log.Unlock();
    return out;
}

// Lower case and padded with zeros to eight digits, as the cache names need: 0x2a gives
// "0000002a".
std::string Hex8(uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

class CompiledScriptCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = SharedScriptInstall();
        ASSERT_TRUE(UseSharedScriptInstall());
        // The installation is shared between tests. Sources or libraries left by an earlier one
        // could be picked up here, and a test would find its script already compiled.
        fs::remove_all(AssetFolder());
        fs::remove_all(CacheFolder());
        cache_ = new SpecCache;
        Write("rule.gs", kRule);
        Write("util.gs", kUtil);
    }
    void TearDown() override {
        // The spec goes back before the cache that created it is deleted.
        PlovendrikSpec* held = spec_;
        ReleaseAssetSpec(held);
        delete cache_;
        ShutdownContentFolders();
    }

    fs::path AssetFolder() const { return root_ / "UserData/local/kuid_5_30"; }
    fs::path CacheFolder() const { return root_ / "UserData/cache/libraries"; }
    // Creates the parent folders too, so a name such as "sub/rule.gs" works. Binary mode keeps the
    // bytes as given, which matters because the expected cache names are computed from the same
    // text in memory.
    void Write(const std::string& name, const std::string& text) {
        fs::create_directories((AssetFolder() / name).parent_path());
        std::ofstream(AssetFolder() / name, std::ios::binary) << text;
    }

    // A fresh spec of <kuid:5:30> in the local folder, as each validation makes one.
    KorvexBaseSpec* NewSpec(const std::string& script = "rule.gs", const std::string& cls = "Rule") {
        // The previous spec has the same KUID, so it is retired, released and cleared out of the
        // cache before its successor is created.
        if (spec_) {
            PlovendrikSpec* old = spec_;
            cache_->RetireSpec(old);
            ReleaseAssetSpec(old);
            cache_->Shutdown();
        }
        SoupPtr config;
        config.EnsureSoup();
        config.SetNamedTag(Ryn::PString("kuid"), KUID(5, 30, 0));
        config.SetNamedTag(Ryn::PString("kind"), "behavior");
        config.SetNamedTag(Ryn::PString("korvex-build"), 3.3f);
        config.SetNamedTag(Ryn::PString("script"), script.c_str());
        config.SetNamedTag(Ryn::PString("class"), cls.c_str());
        QelScript_KorvexBaseSpecFactory factory;
        // The factory is a local object, so the cache must forget it before this method returns.
        // It has to be in place during CreateSpec, since the unchecked cast relies on it to make a
        // KorvexBaseSpec.
        cache_->SetDefaultFactory(&factory);
        spec_ = static_cast<KorvexBaseSpec*>(
            cache_->CreateSpec(Ryn::PString("local"), Ryn::String(), Ryn::String("kuid_5_30"), KUID(5, 30, 0), config));
        cache_->SetDefaultFactory(nullptr);
        return spec_;
    }

    // Each call works on a new spec, so a second call in a test cannot lean on the class or ids
    // that the first spec had gathered.
    bool Validate(ResultsLog& log, const std::string& script = "rule.gs", const std::string& cls = "Rule") {
        return NewSpec(script, cls)->ValidateScript(log);
    }

    std::vector<std::string> CacheFiles() const {
        std::vector<std::string> names;
        // Iterating a folder that does not exist would throw; no folder counts as no files. The
        // sort is needed because directory order is unspecified.
        if (!fs::exists(CacheFolder())) return names;
        for (const auto& entry : fs::directory_iterator(CacheFolder())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The text's checksum comes first, then the name's: rule.gs always ends in "3c2da97f.gsl",
    // while the first eight digits change with its text.
    std::string CacheNameOf(const std::string& text, const char* name) const {
        return Hex8(Crc32(text.data(), text.size())) + Hex8(Crc32NoCase(name)) + ".gsl";
    }

    fs::path root_;
    SpecCache* cache_ = nullptr;
    // The spec of the latest NewSpec, held until the next one or the teardown.
    KorvexBaseSpec* spec_ = nullptr;
};

}  // namespace

// Each source is compiled into a file named by its text's and its
// lower-cased name's CRC-32s; a second run reuses both untouched.
TEST_F(CompiledScriptCacheTest, CompilesIntoTheCacheAndReusesIt) {
    // A literal value, because CacheNameOf calls Crc32NoCase itself and its names would silently
    // follow any change in that function.
    EXPECT_EQ(Hex8(Crc32NoCase("rule.gs")), "3c2da97f");
    ResultsLog log;
    const bool ok = Validate(log);
    ASSERT_TRUE(ok) << testing::PrintToString(Errors(log));
    const std::string rule = CacheNameOf(kRule, "rule.gs");
    const std::string util = CacheNameOf(kUtil, "util.gs");
    // Two files only: gs.gs is included by rule.gs but leaves none here. Which name sorts first
    // depends on the checksums, hence min and max.
    EXPECT_EQ(CacheFiles(), (std::vector<std::string>{std::min(rule, util), std::max(rule, util)}));
    // The spec's two ids are the two halves of its library's file name, the text's checksum and
    // the name's.
    EXPECT_EQ(spec_->GetLibraryId1(), Crc32(kRule, std::strlen(kRule)));
    EXPECT_EQ(spec_->GetLibraryId2(), 0x3c2da97fu);
    EXPECT_NE(spec_->GetGSClass(), nullptr);

    // Taken before the second run, since a recompilation would write the files again and move
    // these times.
    const auto ruleTime = fs::last_write_time(CacheFolder() / rule);
    const auto utilTime = fs::last_write_time(CacheFolder() / util);
    ResultsLog again;
    EXPECT_TRUE(Validate(again)) << testing::PrintToString(Errors(again));
    EXPECT_EQ(fs::last_write_time(CacheFolder() / rule), ruleTime);
    EXPECT_EQ(fs::last_write_time(CacheFolder() / util), utilTime);
}

// A cached library naming an include's old id1 is rebuilt against the
// include's new library, though its own source did not change.
TEST_F(CompiledScriptCacheTest, ReusedLibraryFollowsAChangedInclude) {
    ResultsLog first;
    ASSERT_TRUE(Validate(first)) << testing::PrintToString(Errors(first));
    // Does the same as before but with other text, so the checksum of util.gs changes while
    // rule.gs keeps both its text and its cache name.
    const std::string changedUtil = "class Util\n{\n  public int Twice(int n) { return n + n; }\n};\n";
    Write("util.gs", changedUtil);
    ResultsLog second;
    EXPECT_TRUE(Validate(second)) << testing::PrintToString(Errors(second));

    // The library is opened under its unchanged name, so it is the content that has to tell
    // whether it was rebuilt.
    std::ifstream in(CacheFolder() / CacheNameOf(kRule, "rule.gs"), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    GSRuntime::GSLinkInfo info;
    ASSERT_TRUE(GSRuntime::GSLibrary::ReadLinkInfo(bytes.data(), bytes.size(), info));
    // Dependencies are listed as pairs of id1 and id2, that is, text checksum and name checksum.
    // Finding the new text's pair proves that the file was written after util.gs changed.
    const std::pair<uint32_t, uint32_t> newUtil{Crc32(changedUtil.data(), changedUtil.size()), Crc32NoCase("util.gs")};
    EXPECT_NE(std::find(info.dependencies.begin(), info.dependencies.end(), newUtil), info.dependencies.end());
}

// A cache file that is not a whole library is compiled again, not a failure.
TEST_F(CompiledScriptCacheTest, BrokenCacheFileIsRebuilt) {
    ResultsLog first;
    ASSERT_TRUE(Validate(first)) << testing::PrintToString(Errors(first));
    const fs::path file = CacheFolder() / CacheNameOf(kUtil, "util.gs");
    std::ifstream in(file, std::ios::binary);
    // The intact library serves twice: the broken variants are made from it, and each rebuilt file
    // is compared with it.
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::string wrongMagic = whole;
    // Flips bits in a single byte and leaves the size alone, so this case cannot be caught by the
    // length test.
    wrongMagic[4] ^= 0x55;
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Each case breaks the file in its own way. The last one appends a byte, which makes the file
    // one longer than its length word says while everything before it stays intact.
    const Case cases[] = {
        {"short", whole.substr(0, 3)},
        {"header only", whole.substr(0, 20)},
        {"wrong magic", wrongMagic},
        {"length word is not the size", whole + "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the library of util.gs is damaged; its source is untouched, so the rebuilt one must
        // appear under the same name.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        ResultsLog log;
        EXPECT_TRUE(Validate(log)) << testing::PrintToString(Errors(log));
        std::ifstream rebuilt(file, std::ios::binary);
        // Equality to the last byte also requires that compiling the same source twice gives the
        // same library.
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(rebuilt)), std::istreambuf_iterator<char>()), whole);
    }
}

// What a bad folder reports, each case on its own folder state.
TEST_F(CompiledScriptCacheTest, FolderErrors) {
    // A packed twin of rule.gs with other text compiles to rule.gs's library.
    {
        // Written outside the asset folder, so that the other text reaches the asset only in its
        // packed form, as rule.gse beside the plain rule.gs.
        std::ofstream(root_ / "other.gs", std::ios::binary) << "class Rule isclass GameObject\n{\n};\n";
        GSSourceFile packed;
        ASSERT_TRUE(packed.Load(nullptr, (root_ / "other.gs").c_str()));
        ASSERT_TRUE(packed.Pack());
        ASSERT_TRUE(packed.Save(nullptr, (AssetFolder() / "rule.gse").c_str()));
    }
    ResultsLog mismatch;
    EXPECT_FALSE(Validate(mismatch));
    // Must equal the text packed above: its checksum names the library that the message complains
    // about, while the library compiled from rule.gs carries another checksum.
    const std::string packedText = "class Rule isclass GameObject\n{\n};\n";
    const std::string packedCache = (CacheFolder() / CacheNameOf(packedText, "rule.gs")).string();
    EXPECT_EQ(Errors(mismatch), (std::vector<std::string>{"CRC Mismatch on '" + packedCache +
                                                         "' after recompile. Do you have both .gs and .gse present?"}));
    // Each case cleans up after itself, or its complaint would turn up in the next one.
    fs::remove(AssetFolder() / "rule.gse");

    // Nothing includes bad.gse, yet it fails the validation: a packed source in the folder that
    // cannot be read is enough.
    Write("bad.gse", "abc");
    ResultsLog unreadable;
    EXPECT_FALSE(Validate(unreadable));
    EXPECT_EQ(Errors(unreadable), (std::vector<std::string>{"Unable to read script source file 'bad.gse'"}));
    fs::remove(AssetFolder() / "bad.gse");

    // The faulty declaration stands on the fourth line of the text, which is the 4 looked for in
    // "rule.gs(4)" below.
    Write("rule.gs", "include \"gs.gs\"\nclass Rule isclass GameObject\n{\n  int = ;\n};\n");
    const std::string logPath = (root_ / "host.log").string();
    Ryn::Log::Init(Ryn::Options("-LogFile=" + logPath));
    ResultsLog syntax;
    EXPECT_FALSE(Validate(syntax));
    // Closed before the file is read, so that the lines are all in it.
    Ryn::Log::Shutdown();
    // Stops the test if there is no message, because the next lines index the first one.
    ASSERT_FALSE(Errors(syntax).empty());
    EXPECT_NE(Errors(syntax)[0].find("rule.gs(4)"), std::string::npos) << Errors(syntax)[0];
    // The program log names the asset, then each compile message.
    std::ifstream hostLog(logPath);
    const std::string logged((std::istreambuf_iterator<char>(hostLog)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("KorvexBaseSpec::CacheScripts> Syntax error in script of asset '<kuid:5:30> \"\"'"),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("KorvexBaseSpec::CacheScripts> ** GSC> " + Errors(syntax)[0]), std::string::npos) << logged;
    Write("rule.gs", kRule);

    // The file exists with valid content, and still a primary script named with a subfolder is not
    // located.
    Write("sub/rule.gs", kRule);
    ResultsLog elsewhere;
    EXPECT_FALSE(Validate(elsewhere, "sub/rule.gs"));
    EXPECT_EQ(Errors(elsewhere),
              (std::vector<std::string>{"Unable to locate primary script source file 'kuid_5_30/sub/rule.gs'"}));
}

// The validate road's script step: set-up, configuration and KUID first,
// then the asset's own spec validated.
TEST_F(CompiledScriptCacheTest, ValidateRoadScriptStep) {
    struct Case {
        const char* what;
        std::string config;  // empty: none
        bool result;
        std::vector<std::string> errors;
    };
    // Complete but for a script, so by itself it is the case with nothing to compile, which counts
    // as success. The later cases append their script and class to it.
    const std::string good = "kuid <kuid:5:30>\nkind \"behavior\"\nkorvex-build 3.3\n";
    const std::vector<Case> cases = {
        {"no configuration", "", false, {"QelCompileAsset unable to load asset config"}},
        {"no KUID", "kind \"behavior\"\n", false, {"QelCompileAsset unable to determine asset KUID"}},
        {"no script", good, true, {}},
        {"a script", good + "script \"rule.gs\"\nclass \"Rule\"\n", true, {}},
        {"an unlinkable class", good + "script \"rule.gs\"\nclass \"Other\"\n", false,
         {"Unable to link compiled script class."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's configuration; with an empty text none is written, and the
        // first case really finds no file.
        fs::remove(AssetFolder() / "config.txt");
        if (!c.config.empty()) Write("config.txt", c.config);
        ResultsLog log;
        // Unlike Validate, this takes the folder alone: configuration and KUID have to come from
        // config.txt.
        EXPECT_EQ(CompileAssetScripts(Ryn::PString("local"), "kuid_5_30/", log), c.result);
        EXPECT_EQ(Errors(log), c.errors);
        // Checked after every case, so the roads that fail must leave no default factory behind
        // either.
        EXPECT_EQ(cache_->GetDefaultFactory(), nullptr);
        cache_->Shutdown();  // as the command host does between jobs
        EXPECT_EQ(cache_->CountLive(), 0);
    }
}

TEST_F(CompiledScriptCacheTest, BuiltInAndUnlinkableClasses) {
    ResultsLog builtIn;
    // A leading slash makes the class a built-in one. The rule.gs that SetUp wrote is in the
    // folder all the same, and the empty cache shows that it was not compiled.
    EXPECT_TRUE(Validate(builtIn, "/rule.gs"));
    EXPECT_TRUE(Errors(builtIn).empty());
    EXPECT_TRUE(CacheFiles().empty());  // nothing compiled

    ResultsLog other;
    // The source itself compiles, but it defines Rule and no Other, so the failure comes at
    // linking.
    EXPECT_FALSE(Validate(other, "rule.gs", "Other"));
    EXPECT_EQ(Errors(other), (std::vector<std::string>{"Unable to link compiled script class."}));
}

// ---- The class against the asset's category codes, asked of a (fake) daemon ----

namespace {

// A four-byte little-endian length, then the bytes without a terminator: "TO" becomes 02 00 00 00
// 54 4F.
Bytes Text(const std::string& text) { return Concat({LE32(int32_t(text.size())), TextBytes(text)}); }

// Request 21's reply for the texts part: only the category list matters here.
Bytes CategoryReply(const Bytes& kuid, const std::string& codes) {
    // The fields follow one another without names, so the category list is found by the sizes of
    // those before it. Dropping or resizing one of them would shift the codes.
    return Concat({kuid, Text("Rule"), Text(""), Text(""), Hex("01 00 00 01 00 00 00 00"), Hex("00 00 00 00 00 00 00 00"),
                   Hex("00 00"), LE32(5), LE32(0), Text(""), LE32(-1), LE32(0), Text(codes), Hex("00 00 00"),
                   LE32(255), Hex("00 00 00 00"), Hex("00 00 00 00 00 00 00 00"), Hex("00 00 00 00 00 00 00 00"),
                   Hex("FF FF FF FF  FF FF FF FF"), Hex("01")});
}

class ScriptClassKinds : public ScriptedStepsTest {
protected:
    void SetUp() override {
        SetMainThread();
        // The fake daemon's tree is the install folder; scripts come from the shared one.
        const fs::path root = daemon_.Root();
        fs::copy(SharedScriptInstall() / "scripts", root / "scripts", fs::copy_options::recursive);
        InitContentFolders();
        // Compiled libraries are used straight from the shared installation; just the scripts are
        // copied into the daemon's tree.
        GSRuntime::GSMachine::Instance().AddLibraryFolder((SharedScriptInstall() / "libraries").c_str());
    }
    void TearDown() override {
        ShutdownContentFolders();
        ScriptedStepsTest::TearDown();
    }
};

}  // namespace

// Each kind's codes against a class deriving each of the four bases: the
// first of the vehicle, trackside and signal tests that fails, or none.
TEST_F(ScriptClassKinds, FirstMismatchOfTheClassAndTheKind) {
    struct Kind {
        const char* kind;
        const char* codes;
    };
    const Kind kinds[] = {{"traincar", "TR;TV"}, {"mosignal", "TO;?WA"}, {"scenery", "TO"}, {"behavior", ""}};
    const std::string vehicle = "Script class does not match asset kind (vehicle).";
    const std::string trackside = "Script class does not match asset kind (trackside).";
    const std::string signal = "Script class does not match asset kind (signal).";
    struct Row {
        const char* base;
        std::string expected[4];  // per kind above; empty when it fits
    };
    // The order of the tests decides the message. A Signal passes as trackside, so as scenery it
    // gets as far as the signal test, but as behavior it already fails the trackside one. As a
    // traincar it fails the vehicle test before either.
    const Row rows[] = {
        {"Vehicle", {"", vehicle, vehicle, vehicle}},
        {"Signal", {vehicle, "", signal, trackside}},
        {"Trackside", {vehicle, signal, "", trackside}},
        {"GameObject", {vehicle, trackside, trackside, ""}},
    };
    std::vector<Step> steps;
    // Sixteen combinations take the numbers 100 to 115. A KUID of its own lets each spec be
    // answered with its own codes.
    int32_t content = 100;
    for (size_t r = 0; r < std::size(rows); ++r) {
        for (const Kind& kind : kinds) {
            // The bytes hold the content number before the user number: KUID(5, 100, 0) is sent as
            // 100, then 5.
            const Bytes kuid = Concat({LE32(content++), LE32(5)});
            steps.push_back({21, Concat({kuid, LE32(4)}), CategoryReply(kuid, kind.codes)});
        }
    }
    Serve(steps);
    SpecCache* cache = SpecCache::Current();
    ASSERT_NE(cache, nullptr);
    const fs::path folder = fs::path(daemon_.Root()) / "UserData/local/kuid_5_30";
    fs::create_directories(folder);
    // Starts over so that the specs ask in the order the steps were laid down, bases outside and
    // kinds inside. A change to one pair of loops must be made to the other.
    content = 100;
    for (const Row& row : rows) {
        // One source serves the four kinds of a row and is overwritten for the next base.
        std::ofstream(folder / "rule.gs", std::ios::binary | std::ios::trunc)
            << "include \"Korvex.gs\"\nclass Rule isclass " << row.base << "\n{\n};\n";
        for (size_t k = 0; k < std::size(kinds); ++k) {
            SCOPED_TRACE(std::string(row.base) + " as " + kinds[k].kind);
            SoupPtr config;
            config.EnsureSoup();
            config.SetNamedTag(Ryn::PString("kind"), kinds[k].kind);
            config.SetNamedTag(Ryn::PString("korvex-build"), 3.3f);
            config.SetNamedTag(Ryn::PString("script"), "rule.gs");
            config.SetNamedTag(Ryn::PString("class"), "Rule");
            QelScript_KorvexBaseSpecFactory factory;
            cache->SetDefaultFactory(&factory);
            PlovendrikSpec* spec = cache->CreateSpec(Ryn::PString("local"), Ryn::String(), Ryn::String("kuid_5_30"),
                                                     KUID(5, content++, 0), config);
            // Reset before the assertion, which may leave the test at once and would otherwise
            // leave the cache pointing at a factory that no longer exists.
            cache->SetDefaultFactory(nullptr);
            ASSERT_NE(spec, nullptr);
            ResultsLog log;
            const bool fits = static_cast<KorvexBaseSpec*>(spec)->ValidateScript(log);
            EXPECT_EQ(fits, row.expected[k].empty());
            EXPECT_EQ(Errors(log), row.expected[k].empty() ? std::vector<std::string>{}
                                                           : std::vector<std::string>{row.expected[k]});
            ReleaseAssetSpec(spec);
        }
    }
    Done();
}

// An asset deriving a class of an asset its include table names: the
// included asset's spec is looked up through the daemon, its scripts are
// compiled and its folder is searched. A named asset without a spec is
// passed over.
TEST_F(ScriptClassKinds, IncludedAssetIsCompiledAndSearched) {
    // Unlike Text, the length here counts a closing zero byte: "local" is sent as 6, five letters
    // and 00, and an empty name as 1 and 00.
    auto name = [](const std::string& text) { return Concat({LE32(int32_t(text.size() + 1)), TextBytes(text), Hex("00")}); };
    const Bytes lib = Concat({LE32(31), LE32(5)});
    const Bytes user = Concat({LE32(32), LE32(5)});
    const Bytes missing = Concat({LE32(33), LE32(5)});
    // Both included assets are resolved and located first, and the category codes are asked for
    // last, for the validated asset alone. Empty texts in the second 23 reply are what leaves
    // <kuid:5:33> without a spec.
    Serve({
        {26, lib, lib},
        {23, Concat({lib, Hex("01")}), Concat({name("local"), Text("kuid_5_31/")})},
        {26, missing, missing},
        {23, Concat({missing, Hex("01")}), Concat({name(""), Text("")})},
        {21, Concat({user, LE32(4)}), CategoryReply(user, "")},
    });
    // The steps expect both included KUIDs to be asked for, so nothing resolved earlier may be
    // remembered.
    ClearAssetSpecResolutions();
    const fs::path local = fs::path(daemon_.Root()) / "UserData/local";
    fs::create_directories(local / "kuid_5_31");
    fs::create_directories(local / "kuid_5_32");
    // The included asset needs its configuration on disk, because its spec is made from the folder
    // the daemon names. The deriving asset gets its own from the soup below.
    std::ofstream(local / "kuid_5_31/config.txt", std::ios::binary)
        << "kuid <kuid:5:31>\nkind \"behavior\"\nkorvex-build 3.3\nscript \"lib.gs\"\nclass \"Lib\"\n";
    std::ofstream(local / "kuid_5_31/lib.gs", std::ios::binary)
        << "include \"gs.gs\"\nclass Lib isclass GameObject\n{\n  public int Three(void) { return 3; }\n};\n";
    // There is no lib.gs in this folder; the include can be met only by searching the included
    // asset's.
    std::ofstream(local / "kuid_5_32/user.gs", std::ios::binary) << "include \"lib.gs\"\nclass User isclass Lib\n{\n};\n";

    SpecCache* cache = SpecCache::Current();
    ASSERT_NE(cache, nullptr);
    SoupPtr config;
    config.EnsureSoup();
    config.SetNamedTag(Ryn::PString("kind"), "behavior");
    config.SetNamedTag(Ryn::PString("korvex-build"), 3.3f);
    config.SetNamedTag(Ryn::PString("script"), "user.gs");
    config.SetNamedTag(Ryn::PString("class"), "User");
    SoupPtr table;
    table.EnsureSoup();
    // The asset without a spec is listed too, to show that it does not spoil the one before it.
    table.SetNamedTag(Ryn::PString("0"), KUID(5, 31, 0));
    table.SetNamedTag(Ryn::PString("1"), KUID(5, 33, 0));
    config.SetNamedSoup(Ryn::PString("script-include-table"), table);

    QelScript_KorvexBaseSpecFactory factory;
    // Stays set through the validation, unlike in the test above, because the included asset's
    // spec is created during it and needs the factory as well.
    cache->SetDefaultFactory(&factory);
    PlovendrikSpec* spec =
        cache->CreateSpec(Ryn::PString("local"), Ryn::String(), Ryn::String("kuid_5_32"), KUID(5, 32, 0), config);
    ASSERT_NE(spec, nullptr);
    ResultsLog log;
    EXPECT_TRUE(static_cast<KorvexBaseSpec*>(spec)->ValidateScript(log));
    // The asset that was passed over leaves no message either.
    EXPECT_EQ(Errors(log), std::vector<std::string>{});
    cache->SetDefaultFactory(nullptr);
    ReleaseAssetSpec(spec);
    Done();
}
