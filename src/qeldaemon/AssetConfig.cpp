// Reading an asset's configuration and deriving the index fields from it.
#include "qeldaemon/AssetConfig.h"

#include "assetdb/ContentPackage.h"
#include "ryn/File.h"
#include "soup/AssetCategories.h"
#include "results/AssetText.h"
#include "soup/KUIDList.h"

namespace {

std::string Text(const SoupPtr& config, const char* tag) { return std::string(config.GetNamedTag(tag).View()); }

// Only the bytes A to Z change, whatever the locale, so "Scenery" becomes "scenery" and the bytes
// of a UTF-8 multi-byte character pass through untouched.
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

}  // namespace

// The first name that loads with at least one tag wins, so config.chump hides a config.txt beside
// it. A file that fails to load, or loads empty, does not end the search.
bool LoadAssetConfig(const std::string& folder, SoupPtr& config) {
    for (const char* name : {"config.chump", "config.txt"}) {
        const std::string path = Ryn::File::Join(folder.c_str(), name);
        // Exists answers 0 for a file that is there; any other value skips the name.
        if (Ryn::File::Exists(path.c_str()) != 0) continue;
        // A fresh soup for each name keeps a failed load out of the caller's config.
        SoupPtr loaded;
        if (loaded.LoadFromFile(nullptr, path.c_str(), nullptr) && loaded.CountTags() > 0) {
            config = loaded;
            return true;
        }
    }
    // On failure the caller is left with no tags from whatever config held before.
    config.Clear();
    return false;
}

KUID GetConfigKUID(const SoupPtr& config) { return config.GetNamedTagAsKUID("kuid", NullKUID); }

AssetFields DeriveAssetFields(const KUID& kuid, const SoupPtr& config) {
    AssetFields fields;
    fields.name = Text(config, "username");
    // Lowered here because both category lookups below take the kind from this field.
    fields.kind = LowerAscii(Text(config, "kind"));
    const std::string categoryClass = Text(config, "category-class");
    if (!categoryClass.empty())
        fields.categories = GetCategoriesForCategoryClass(fields.kind.c_str(), categoryClass.c_str()).Std();
    // Reached without a category-class, and also when the class given yielded no categories.
    if (fields.categories.empty())
        fields.categories = GetCategoryForKindAndType(fields.kind.c_str(), Text(config, "type").c_str()).Std();
    fields.region = Text(config, "category-region");
    fields.era = Text(config, "category-era");
    fields.description = Text(config, "description");
    fields.build = GetConfigBuildVersion(config);
    fields.author = kuid.userId;
    // Either tag with text counts; whether the script file exists is not checked.
    fields.hasScript = !Text(config, "script").empty() || !Text(config, "scriptlibrary").empty();
    fields.parent = config.GetNamedTagAsKUID("parent", NullKUID);
    // The same references a content package lists for the asset.
    KUIDList references;
    CollectAssetReferences(kuid, config, references);
    fields.references = ToVector(references);
    fields.obsoletes = TableValues(config, "obsolete-table");
    return fields;
}
