// Reading an asset's configuration and deriving the index fields from it.
#include "qeldaemon/AssetConfig.h"

#include <algorithm>

#include "ryn/File.h"
#include "soup/AssetCategories.h"
#include "soup/AssetText.h"
#include "soup/KUIDList.h"

namespace {

std::string Text(const SoupPtr& config, const char* tag) { return std::string(config.GetNamedTag(tag).View()); }

std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

std::vector<KUID> ToVector(KUIDList& list) {
    std::vector<KUID> out;
    for (auto it = list.Begin(); !it.IsEnd(); it.Next()) out.push_back(*it.Get());
    return out;
}

// The KUID values of a table such as "kuid-table", in tag order, each once.
std::vector<KUID> TableValues(const SoupPtr& config, const char* table) {
    KUIDList list;
    CollectSoupKUIDs(config.GetNamedSoup(table), list);
    return ToVector(list);
}

void AppendUnique(std::vector<KUID>& list, const KUID& kuid) {
    if (kuid == NullKUID) return;
    if (std::find(list.begin(), list.end(), kuid) == list.end()) list.push_back(kuid);
}

void RemoveFirst(std::vector<KUID>& list, const KUID& kuid) {
    auto it = std::find(list.begin(), list.end(), kuid);
    if (it != list.end()) list.erase(it);
}

// Tags that name one other asset each, in the order they are added.
constexpr const char* kSingleReferenceTags[] = {
    "alias",         "bridgetrack", "bogey",     "preview-mesh-kuid", "map-kuid",   "product-category",
    "bogey-1",       "bogey-1-r",   "interior",  "enginespec",        "enginesound",
};

// A cab-less engine still needs the default interior.
constexpr KUID kDefaultInterior{-10, 172, 127};

}  // namespace

bool LoadAssetConfig(const std::string& folder, SoupPtr& config) {
    for (const char* name : {"config.chump", "config.txt"}) {
        const std::string path = Ryn::File::Join(folder.c_str(), name);
        if (Ryn::File::Exists(path.c_str()) != 0) continue;
        SoupPtr loaded;
        if (loaded.LoadFromFile(nullptr, path.c_str(), nullptr) && loaded.CountTags() > 0) {
            config = loaded;
            return true;
        }
    }
    config.Clear();
    return false;
}

KUID GetConfigKUID(const SoupPtr& config) { return config.GetNamedTagAsKUID("kuid", NullKUID); }

AssetFields DeriveAssetFields(const KUID& kuid, const SoupPtr& config) {
    AssetFields fields;
    fields.name = Text(config, "username");
    fields.kind = LowerAscii(Text(config, "kind"));
    const std::string categoryClass = Text(config, "category-class");
    if (!categoryClass.empty())
        fields.categories = GetCategoriesForCategoryClass(fields.kind.c_str(), categoryClass.c_str()).Std();
    if (fields.categories.empty())
        fields.categories = GetCategoryForKindAndType(fields.kind.c_str(), Text(config, "type").c_str()).Std();
    fields.region = Text(config, "category-region");
    fields.era = Text(config, "category-era");
    fields.description = Text(config, "description");
    fields.build = GetConfigBuildVersion(config);
    fields.author = kuid.userId;
    fields.hasScript = !Text(config, "script").empty() || !Text(config, "scriptlibrary").empty();
    fields.parent = config.GetNamedTagAsKUID("parent", NullKUID);
    qeldaemon::CollectAssetReferences(kuid, config, fields.references);
    fields.obsoletes = TableValues(config, "obsolete-table");
    return fields;
}

namespace qeldaemon {

void CollectAssetReferences(const KUID& kuid, const SoupPtr& config, std::vector<KUID>& list) {
    KUIDList referenced;
    CollectReferencedKUIDs(config, referenced);
    std::vector<KUID> references = ToVector(referenced);
    for (const KUID& k : TableValues(config, "kuid-table")) references.push_back(k);

    std::vector<KUID> excluded = TableValues(config, "obsolete-table");
    excluded.push_back(kuid);

    for (const char* tag : kSingleReferenceTags) {
        KUID k = config.GetNamedTagAsKUID(tag, NullKUID);
        if (k != NullKUID) references.push_back(k);
    }
    const bool traincar = LowerAscii(Text(config, "kind")) == "traincar";
    if (traincar && config.GetNamedTagAsInt("engine", -1) == 1 &&
        config.GetNamedTagAsKUID("interior", NullKUID) == NullKUID)
        references.push_back(kDefaultInterior);

    for (const KUID& k : excluded) RemoveFirst(references, k);
    for (const KUID& k : references) AppendUnique(list, k);
}

}  // namespace qeldaemon
