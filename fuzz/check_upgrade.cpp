// libFuzzer target for the upgrade of configurations older than build 2.9:
// the input is a configuration as text, read into a soup and rewritten as
// the checker rewrites it before a check, against the shipped definitions
// (they decide which names are known). Whatever the soup holds, the rewrite
// ends, stamps the soup 2.9, leaves no top-level name that the rewrite
// drops as debris, and a second rewrite of its own result is harmless. The
// builders' mesh loads find some of the files they name in the asset's
// folder; they leave nothing loaded behind.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "check/ConfigUpgrade.h"
#include "check/Container.h"
#include "check/DataManager.h"
#include "check/ErrorHandler.h"
#include "check/Tag.h"
#include "core/InstallPaths.h"
#include "results/InterfaceText.h"
#include "ryn/DynamicBuffer.h"
#include "soup/SoupPtr.h"
#include "soup/Stream.h"
#include "soup/TextSoup.h"
#include "support/CheckerInstallation.h"

namespace fs = std::filesystem;

namespace {

const fs::path kSourceData = fs::path(KORVEX_SOURCE_DIR) / "data";
// The build an input is taken for when it names none below 2.9.
constexpr float kOldBuild = 2.5f;

void Require(bool condition) {
    if (!condition) std::abort();
}

// The asset's folder holds a few of the files the old conventions name, so
// that the builders' loads find some and miss others.
void SetUp() {
    static const bool done = [] {
        checker_installation::Make("korvex-fuzz-upgrade", kSourceData);
        const fs::path asset = checker_installation::AssetFolder();
        fs::create_directories(asset / "xing");
        fs::create_directories(asset / "wagon_body");
        std::ofstream(asset / "shed.im", std::ios::binary) << "mesh";
        std::ofstream(asset / "xing" / "xing.im", std::ios::binary) << "mesh";
        std::ofstream(asset / "wagon_body" / "wagon_body.pm", std::ios::binary) << "mesh";
        return true;
    }();
    (void)done;
}

// The names the last step of the rewrite removes wherever they stand.
bool IsStrayName(std::string_view name) {
    return name.empty() || name.find_first_of("\"'{}") != std::string_view::npos ||
           name.find_first_not_of('_') == std::string_view::npos ||
           name.find_first_not_of("0123456789") == std::string_view::npos;
}

void RequireNoStrayNames(const SoupPtr& config) {
    for (int32_t i = 0; i < config.CountTags(); ++i) Require(!IsStrayName(config.GetIndexedTagName(i).View()));
}

// What the builders' loads leave in the shared state goes before the next input.
void Reset() {
    DUZIri::DataManager& data = *DUZIri::DataManager::Instance();
    DUZIri::ErrorHandler::Instance()->Clear();
    data.ReleaseLoadedMeshes();
    data.meshProblemReported = false;
    Require(DUZIri::Container::LiveCount() == 0 && DUZIri::Tag::LiveCount() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    // A configuration is a few kilobytes; the text reader has its own target.
    if (size > (1u << 20)) return 0;
    SetUp();
    SoupPtr config = checker_installation::SoupFromBytes(bytes, size);

    DUZIri::DataManager& data = *DUZIri::DataManager::Instance();
    data.SelectAsset(Ryn::PString("editing"), "asset");
    data.aliasSeen = false;
    // The configuration's own build when it is an old one, else an old one.
    const float build = config.GetNamedTagAsFloat(Ryn::PString("korvex-build"), kOldBuild) + DUZIri::kBuildOffset;
    const bool old = DUZIri::BuildCodeOf(build) < DUZIri::kCurrentFormBuildCode;
    data.currentBuild = old ? build : kOldBuild + DUZIri::kBuildOffset;
    Require(data.BuildCode() < DUZIri::kCurrentFormBuildCode);

    SoupPtr upgraded;
    upgraded.Copy(config);
    DUZIri::ConfigUpgrade::UpgradeIfOld(upgraded);
    Require(upgraded.GetNamedTagType(Ryn::PString("korvex-build")) == kTagFloats);
    Require(upgraded.GetNamedTagAsFloat(Ryn::PString("korvex-build"), 0.0f) == 2.9f);
    RequireNoStrayNames(upgraded);
    Reset();

    // A second rewrite over the rewritten soup.
    DUZIri::ConfigUpgrade::Run(upgraded);
    RequireNoStrayNames(upgraded);
    Reset();

    // Names nothing holds any more leave the string table, as between units of work.
    Ryn::PString::cache.CollectGarbage();
    return 0;
}
