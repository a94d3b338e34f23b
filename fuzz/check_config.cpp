// libFuzzer target for the configuration checker: the input is a
// configuration as text (the form authors write and the daemon stores), read
// into a soup and checked as the validate road checks it against the shipped
// definitions: the walk, the export with every tag's rules, and the bound
// container checks. KUID references are answered in-process. Whatever the
// soup holds, the check ends, leaves no container or tag alive, and a second
// check of another copy of the same text files exactly what the first did
// (no check changes the loaded definitions or carries state into the next).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assetdb/QelAssetInfo.h"
#include "check/Container.h"
#include "check/DataManager.h"
#include "check/ErrorHandler.h"
#include "check/Tag.h"
#include "core/InstallPaths.h"
#include "ryn/DynamicBuffer.h"
#include "results/InterfaceText.h"
#include "soup/SoupPtr.h"
#include "soup/Stream.h"
#include "soup/TextSoup.h"
#include "support/CheckerInstallation.h"

namespace fs = std::filesystem;

namespace {

const fs::path kSourceData = fs::path(KORVEX_SOURCE_DIR) / "data";

void Require(bool condition) {
    if (!condition) std::abort();
}

// Installed: user 5's assets below content 100; user 6's are known but not
// installed; everything else is unknown.
class Lookup : public DUZIri::AssetLookup {
public:
    KUID ResolveKUIDLocal(const KUID& kuid) override { return kuid; }
    bool GetAssetInfo(const KUID& kuid, int32_t partMask, QelAssetInfo& info) override {
        if (kuid.userId != 5 && kuid.userId != 6) return false;
        info.asset = kuid;
        info.valid = true;
        if ((partMask & kQelAssetInfoState) && kuid.userId == 5 && kuid.contentId < 100)
            info.stateA |= kQelAssetStateAInstalled;
        if (partMask & kQelAssetInfoTexts) info.categoryList = "TR;TV";
        return true;
    }
};

// The asset's folder holds a script and a texture description the rules may find.
void SetUp() {
    static Lookup lookup;
    static const bool done = [] {
        checker_installation::Make("korvex-fuzz-check", kSourceData);
        const fs::path asset = checker_installation::AssetFolder();
        std::ofstream(asset / "loco.gs", std::ios::binary) << "include \"x.gs\"\n";
        std::ofstream(asset / "brick.texture.txt", std::ios::binary) << "Primary=brick.tga\n";
        DUZIri::DataManager::Instance()->SetAssetLookup(&lookup);
        return true;
    }();
    (void)done;
}

// One check as the validate road makes it; the findings as
// "severity text" lines, read while the tree that owns them lives.
std::vector<std::string> Check(const SoupPtr& config) {
    DUZIri::DataManager& data = *DUZIri::DataManager::Instance();
    DUZIri::ErrorHandler& handler = *DUZIri::ErrorHandler::Instance();
    data.SelectAsset(Ryn::PString("editing"), "asset");
    data.aliasSeen = false;
    handler.Clear();
    std::vector<std::string> findings;
    {
        DUZIri::Container driver;
        if (driver.LoadFromConfig(config) && !driver.config.IsNull() && driver.config.CountTags() > 0) {
            SoupPtr exported;
            if (driver.ExportToSoup(exported)) driver.RunValidators();
        }
        for (const auto& entry : handler.Entries())
            findings.push_back(std::to_string(int(entry->severity)) + " " + entry->text.c_str());
    }
    handler.Clear();
    data.ReleaseLoadedMeshes();
    data.meshProblemReported = false;
    Require(DUZIri::Container::LiveCount() == 0 && DUZIri::Tag::LiveCount() == 0);
    return findings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A configuration is a few kilobytes; the text reader has its own target.
    if (size > (1u << 20)) return 0;
    SetUp();
    SoupPtr config = checker_installation::SoupFromBytes(data, size);
    // Each check reads the configuration afresh, as the validate road reads
    // its file: an old configuration is upgraded in the soup it is handed.
    auto checkCopy = [&config] {
        SoupPtr copy;
        copy.Copy(config);
        return Check(copy);
    };
    const std::vector<std::string> first = checkCopy();
    Require(checkCopy() == first);
    // Names nothing holds any more leave the string table, as between units of work.
    Ryn::PString::cache.CollectGarbage();
    return 0;
}
