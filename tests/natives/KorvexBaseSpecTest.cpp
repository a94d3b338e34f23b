// An asset's scripts are content: validation compiles them, and what they
// include, only from inside the asset's search folders. Absolute names,
// names that climb out, links, pipes and devices are refused with the
// compiler's own message, and nothing waits on a pipe.
#include "natives/KorvexBaseSpec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assetdb/SpecCache.h"
#include "core/InstallPaths.h"
#include "results/ResultsLog.h"
#include "ryn/String.h"
#include "soup/SoupPtr.h"
#include "support/PipeRelease.h"
#include "support/SharedScriptInstall.h"

namespace {
namespace fs = std::filesystem;

// A file outside every search folder, with its fault on line 3: a compile
// that reads it reports "(3)".
const char* const kOutside = "class Outside\n{\n  void f() { x = ; }\n};\n";
const char* const kRuleTail = "class Rule isclass GameObject\n{\n  public int Go(void) { return 1; }\n};\n";

std::vector<std::string> Errors(ResultsLog& log) {
    std::vector<std::string> out;
    log.Lock();
    for (auto it = log.GetEntries().Begin(); !it.IsEnd(); it.Next()) out.push_back(it.Get()->text.Std());
    log.Unlock();
    return out;
}

std::string Lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

class KorvexBaseSpecTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = SharedScriptInstall();
        ASSERT_TRUE(UseSharedScriptInstall());
        fs::remove_all(AssetFolder());
        fs::remove_all(root_ / "UserData/cache/libraries");
        fs::create_directories(AssetFolder() / "sub");
        cache_ = new SpecCache;
        std::ofstream(root_ / "outside.gs") << kOutside;
        std::ofstream(root_ / "UserData/outside.gs") << kOutside;
        fs::create_symlink(root_ / "outside.gs", AssetFolder() / "sub/linked.gs");
        fs::create_directory_symlink(root_, AssetFolder() / "up");
        fs::create_symlink("/dev/zero", AssetFolder() / "sub/zero.gs");
        ASSERT_EQ(mkfifo((AssetFolder() / "sub/pipe.gs").c_str(), 0600), 0);
    }
    void TearDown() override {
        ReleaseSpec();
        delete cache_;
        ShutdownContentFolders();
        fs::remove_all(AssetFolder());
        fs::remove(root_ / "outside.gs");
        fs::remove(root_ / "UserData/outside.gs");
    }

    fs::path AssetFolder() const { return root_ / "UserData/local/kuid_5_31"; }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(AssetFolder() / name, std::ios::binary) << text;
    }

    void ReleaseSpec() {
        if (!spec_) return;
        PlovendrikSpec* old = spec_;
        cache_->RetireSpec(old);
        ReleaseAssetSpec(old);
        cache_->Shutdown();
        spec_ = nullptr;
    }

    // Validates <kuid:5:31> from the local folder with a fresh spec, as each
    // validation makes one; the errors it logged. Bounded: a compile that
    // waits on the asset's pipe fails the test and is let go.
    std::vector<std::string> Validate() {
        ReleaseSpec();
        SoupPtr config;
        config.EnsureSoup();
        config.SetNamedTag(Ryn::PString("kuid"), KUID(5, 31, 0));
        config.SetNamedTag(Ryn::PString("kind"), "behavior");
        config.SetNamedTag(Ryn::PString("korvex-build"), 3.3f);
        config.SetNamedTag(Ryn::PString("script"), "rule.gs");
        config.SetNamedTag(Ryn::PString("class"), "Rule");
        QelScript_KorvexBaseSpecFactory factory;
        cache_->SetDefaultFactory(&factory);
        spec_ = static_cast<KorvexBaseSpec*>(
            cache_->CreateSpec(Ryn::PString("local"), Ryn::String(), Ryn::String("kuid_5_31"), KUID(5, 31, 0), config));
        cache_->SetDefaultFactory(nullptr);
        ResultsLog log;
        const bool inTime = EndsWithoutWaitingOnPipes([&] { spec_->ValidateScript(log); },
                                                      {(AssetFolder() / "sub/pipe.gs").string(),
                                                       (AssetFolder() / "pipe.gs").string()});
        EXPECT_TRUE(inTime) << "the validation waited on a pipe";
        return Errors(log);
    }

    fs::path root_;
    SpecCache* cache_ = nullptr;
    KorvexBaseSpec* spec_ = nullptr;
};

TEST_F(KorvexBaseSpecTest, IncludesResolveOnlyInsideTheSearchFolders) {
    const std::string absolute = (root_ / "outside.gs").string();
    const std::string cases[] = {
        absolute,                   // an absolute name
        "../../outside.gs",         // climbs out of the asset's folder
        "..\\..\\outside.gs",       // the same with the other separator
        "sub/../../../outside.gs",  // in deeper first, then out
        "sub/linked.gs",            // a link inside the asset to a file outside
        "up/outside.gs",            // a folder link inside the asset
        "sub/pipe.gs",              // a pipe: must not hold the compile
        "sub/zero.gs",              // a link to a device
        "/dev/zero",                // a device by its own name
    };
    for (const std::string& name : cases) {
        SCOPED_TRACE(name);
        Write("rule.gs", "include \"gs.gs\"\ninclude \"" + name + "\"\n" + kRuleTail);
        // What is found but cannot be read is named with the folder it lies in.
        const std::string folder = name == "sub/pipe.gs" ? "local" : "(null)";
        EXPECT_EQ(Validate(), std::vector<std::string>{"Could not read file " + folder + " " + Lower(name) + "."});
    }
    // A name that climbs and comes back in stays inside, in any case.
    Write("Util.gs", "class Util\n{\n  public int One(void) { return 1; }\n};\n");
    Write("rule.gs", std::string("include \"gs.gs\"\ninclude \"SUB/..\\util.gs\"\n") + kRuleTail);
    EXPECT_EQ(Validate(), std::vector<std::string>{});
}

// The folder's own sources are listed by name: a link or a pipe among them
// is reported as unreadable, never read.
TEST_F(KorvexBaseSpecTest, SourcesOfTheFolderAreReadOnlyAsRegularFiles) {
    Write("rule.gs", std::string("include \"gs.gs\"\n") + kRuleTail);
    fs::create_symlink(root_ / "UserData/outside.gs", AssetFolder() / "linked.gs");
    ASSERT_EQ(mkfifo((AssetFolder() / "pipe.gs").c_str(), 0600), 0);
    EXPECT_EQ(Validate(), (std::vector<std::string>{"Unable to read script source file 'linked.gs'",
                                                    "Unable to read script source file 'pipe.gs'"}));
}

}  // namespace
