#include "check/ConfigUpgrade.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "check/CheckAllocator.h"
#include "check/CompiledDefinitions.h"
#include "check/DataManager.h"
#include "check/UpgradeBuilders.h"
#include "os/Assert.h"
#include "ryn/String.h"
#include "soup/AssetCategories.h"
#include "soup/KUID.h"

namespace DUZIri::ConfigUpgrade {
namespace {

constexpr float kUpgradedBuild = 2.9f;

// What an old configuration gets where it names no era, class or region.
constexpr const char* kDefaultEra = "1800s";
constexpr const char* kDefaultRegion = "00";
constexpr const char* kDefaultCategoryClass = "ZX";
constexpr std::array<const char*, 4> kWorldRegions = {"EU", "any region in the world", "World Trees", "ALL"};
constexpr int32_t kThumbnailSize = 64;

// Debris of hand-edited files and retired keys: removed by exact name.
constexpr std::array<const char*, 26> kRetiredTags = {
    "licence", "disclaimer:", "licence:", "licence:-", "name-ru", "name-es", "name-fr", "name-pl", "name-de",
    "name-it", "name-cz", "name-cn", "name-nl", "name-hu", "origin", "objremarks", "origregion", "orgname",
    "origname", "zelpo", "company", "korvex", "korvex_build", "train-build", "version", "obsolete"};
// Single words of free text that an old file left as tag names.
constexpr std::array<const char*, 23> kFreeTextWords = {
    "by", "you", "this", "the", "these", "-", "all", "copyright", "use", "have", "check", "only",
    "keep", "for", "in", "alternate", "feel", "no", "contact", "created", "//", ";", "*"};

// The names the upgrade reads and writes, interned once.
struct UpgradeNames {
    Ryn::PString username{"username"}, name{"name"}, assetFilename{"asset-filename"}, kind{"kind"};
    Ryn::PString region{"region"}, thumbnail{"thumbnail"}, cache{".cache"}, filename{"__filename"}, dir{"__dir"};
    Ryn::PString categoryRegion{"category-region"}, categoryEra{"category-era"}, categoryClass{"category-class"};
    Ryn::PString license{"license"}, rgb{"rgb"}, scriptlibrary{"scriptlibrary"}, script{"script"};
    Ryn::PString classlibrary{"classlibrary"}, class_{"class"}, light{"light"}, texture{"texture"};
    Ryn::PString track{"track"}, road{"road"}, running{"running-numbers"}, height{"height"}, mini{"mini"};
    Ryn::PString bendy{"bendy"}, camera{"camera"}, cameralist{"cameralist"}, cameradefault{"cameradefault"};
    Ryn::PString fontsize{"fontsize"}, fontcolor{"fontcolor"}, meshTable{"mesh-table"}, night{"night"};
    Ryn::PString effects{"effects"}, type{"type"}, soundscript{"soundscript"}, sound{"sound"};
    Ryn::PString function{"function"}, trackside{"trackside"}, iconTexture{"icon-texture"};
    Ryn::PString thumbnails{"thumbnails"}, image{"image"}, width{"width"}, zero{"0"};
    Ryn::PString semicolon{";"}, quote{"\""}, rem{"rem"}, auteur{"auteur"}, author{"author"};
    Ryn::PString organization{"organization"}, organisation{"organisation"}, userName{"user-name"};
    Ryn::PString descriptionColon{"description:"}, description{"description"}, asset{"asset"};
    Ryn::PString korvexBuild{"korvex-build"}, bogeys{"bogeys"};
    std::unordered_set<const Ryn::PStringNode*> retired, freeText;
    std::vector<Ryn::PString> held;  // keeps the nodes of the two sets alive

    UpgradeNames() {
        for (const char* word : kRetiredTags) retired.insert(held.emplace_back(word).Node());
        for (const char* word : kFreeTextWords) freeText.insert(held.emplace_back(word).Node());
    }
};

const UpgradeNames& Names() {
    static const UpgradeNames names;
    return names;
}

bool Is(const Ryn::String& kind, const char* name) { return Ryn::AnsiString(kind).EqualsIgnoreCase(name); }

// Removes the entries `remove` picks; `remove` sees each entry once, in
// order, and the rest keep their order. Every caller picks the first entries
// of their names (all of a name, or the first few), so each goes by name.
template <class Remove>
void Compact(SoupPtr& soup, Remove remove) {
    ACSChunk* root = soup.GetRoot();
    if (!root) return;
    const int32_t count = root->CountTags();
    CheckList<std::pair<Ryn::PString, bool>> entries;  // name, picked; in order
    entries.reserve(size_t(count));
    bool removedAny = false;
    for (int32_t i = 0; i < count; ++i) {
        Ryn::PString name;
        MPPtr<ACSChunk> node;
        root->GetTagAt(i, name, node);
        const bool picked = remove(name, node);
        removedAny = removedAny || picked;
        entries.emplace_back(std::move(name), picked);
    }
    if (!removedAny) return;
    auto* container = dynamic_cast<TDBContainerTag*>(root);
    KORVEX_ASSERT(container != nullptr);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].second) continue;
        for (size_t j = 0; j < i; ++j) KORVEX_ASSERT(entries[j].second || entries[j].first != entries[i].first);
        container->RemoveNamedEntry(entries[i].first);
    }
}

// Removes the first tag of each name in the set, as one removal by name would.
void RemoveFirstOfEach(SoupPtr& soup, const std::unordered_set<const Ryn::PStringNode*>& names) {
    CheckList<const Ryn::PStringNode*> done;  // few: the set's names the configuration has
    Compact(soup, [&](const Ryn::PString& name, const MPPtr<ACSChunk>&) {
        if (names.count(name.Node()) == 0 || std::find(done.begin(), done.end(), name.Node()) != done.end())
            return false;
        done.push_back(name.Node());
        return true;
    });
}

bool IsKnownTopLevelTagName(const Ryn::PString& name) {
    return DataManager::Instance()->Compiled().IsTopLevelEntry(name);
}

// The "asset-" tags that are no top-level entry of a definition.
bool IsAssetTagToRemove(const Ryn::PString& name) {
    return name.View().starts_with("asset-") && !IsKnownTopLevelTagName(name);
}

bool IsStrayName(std::string_view name) {
    if (name.empty()) return true;
    if (name.find_first_of("\"'{}") != std::string_view::npos) return true;
    if (name.find_first_not_of('_') == std::string_view::npos) return true;
    return name.find_first_not_of("0123456789") == std::string_view::npos;
}

// Joins the numbered tags "<prefix>-0", "-1", ... into one list; a missing
// index 0 is passed over, any later gap ends the walk. Empty when none.
template <class Shape>
std::pair<bool, std::string> TakeNumberedTags(SoupPtr& config, const char* prefix, Shape shape) {
    std::string list;
    bool found = false;
    for (int32_t i = 0;; ++i) {
        const Ryn::PString tag(std::string(prefix) + "-" + std::to_string(i));
        const Ryn::String value = config.GetNamedTagText(tag);
        if (value.IsEmpty()) {
            if (i == 0) continue;
            break;
        }
        found = true;
        if (!list.empty()) list += ';';
        list += shape(value.Std());
        config.RemoveNamedTag(tag);
    }
    return {found, list};
}

void MoveIconToThumbnails(SoupPtr& config) {
    const UpgradeNames& u = Names();
    if (!config.HasNamedTag(u.iconTexture) || config.HasNamedTag(u.thumbnails)) return;
    SoupPtr image;
    image.EnsureSoup();
    image.SetNamedTag(u.image, config.GetNamedTagText(u.iconTexture).View());
    image.SetNamedTag(u.width, kThumbnailSize);
    image.SetNamedTag(u.height, kThumbnailSize);
    SoupPtr thumbnails;
    thumbnails.EnsureSoup();
    thumbnails.SetNamedSoup(u.zero, image);
    config.SetNamedSoup(u.thumbnails, thumbnails);
    config.RemoveNamedTag(u.iconTexture);
}

// An "rgb" needs at least three comma-separated parts.
bool RgbHasThreeParts(std::string_view rgb) {
    const size_t first = rgb.find(',');
    if (first == std::string_view::npos) return false;
    const size_t second = rgb.find(',', first + 1);
    return second != std::string_view::npos && second + 1 < rgb.size();
}

void UpgradeByKind(SoupPtr& config, const Ryn::String& kind, const Ryn::String& assetFilename) {
    const UpgradeNames& u = Names();
    // The old conventions name the meshes only where no table does.
    const bool buildTables = !assetFilename.IsEmpty() && !config.HasNamedTag(u.meshTable);
    if (Is(kind, "bogey")) {
        if (buildTables) BuildPMMeshTable(config, assetFilename);
        config.RemoveNamedTag(u.light);
    } else if (Is(kind, "behavior")) {
        MoveIconToThumbnails(config);
    } else if (Is(kind, "groundtexture") || Is(kind, "texture")) {
        config.RemoveNamedTag(u.rgb);
        if (!assetFilename.IsEmpty() && !config.HasNamedTag(u.texture))
            config.SetNamedTag(u.texture, assetFilename.Std() + ".texture");
        config.RemoveNamedTag(u.light);
    } else if (Is(kind, "mesh")) {
        config.RemoveNamedTag(u.light);
    } else if (Is(kind, "mojunction")) {
        if (buildTables) BuildModeMeshTable(config);
    } else if (Is(kind, "mocrossing")) {
        if (buildTables) BuildCrossingTables(config);
        config.RemoveNamedTag(u.track);
        config.RemoveNamedTag(u.road);
    } else if (Is(kind, "turntable")) {
        if (buildTables) BuildTurntableTables(config);
    } else if (Is(kind, "traincar")) {
        if (buildTables) BuildBodyShadowMeshTable(config, assetFilename);
        if (!config.HasNamedTag(u.bogeys)) BuildBogeyTable(config);
        if (!config.GetNamedSoup(u.running).IsNull()) config.RemoveNamedTag(u.running);
    } else if (Is(kind, "track") || Is(kind, "bridge")) {
        if (!assetFilename.IsEmpty()) {
            if (Is(kind, "track")) config.RemoveNamedTag(u.height);
            config.RemoveNamedTag(u.mini);
        }
    } else if (Is(kind, "scenery")) {
        if (buildTables) BuildSceneryMeshTable(config, assetFilename);
        config.RemoveNamedTag(u.bendy);
    } else if (Is(kind, "buildable")) {
        if (buildTables) BuildSceneryMeshTable(config, assetFilename);
    } else if (Is(kind, "interior")) {
        if (buildTables) BuildMeshTableFromAttachments(config);
        if (config.HasNamedTag(u.camera)) {
            SoupPtr cameras = config.GetNamedSoup(u.cameralist);
            if (cameras.IsNull()) {
                cameras.EnsureSoup();
                config.SetNamedSoup(u.cameralist, cameras);
            }
            std::vector<float> values;
            GetCameraFloats(config, values);
            values.push_back(0.0f);
            values.push_back(0.0f);
            cameras.SetNamedTag(Ryn::PString("camera" + std::to_string(cameras.CountTags())), values);
            config.RemoveNamedTag(u.camera);
        }
        if (!config.HasNamedTag(u.cameradefault)) config.SetNamedTag(u.cameradefault, int32_t(0));
    }
}

void NameEffectsAfterTheirTags(SoupPtr& config) {
    const UpgradeNames& u = Names();
    SoupPtr table = config.GetNamedSoup(u.meshTable);
    const int32_t entries = table.CountTags();
    for (int32_t i = 0; i < entries; ++i) {
        SoupPtr effects = table.GetIndexedSoup(i).GetNamedSoup(u.effects);
        const int32_t count = effects.CountTags();
        for (int32_t j = 0; j < count; ++j) {
            SoupPtr effect = effects.GetIndexedSoup(j);
            if (effect.IsNull()) continue;
            if (effect.GetNamedTagText(u.kind).View() == "name" && effect.GetNamedTagText(u.name).IsEmpty())
                effect.SetNamedTag(u.name, effects.GetIndexedTagName(j).View());
        }
    }
}

void NumberUnnamedSounds(SoupPtr& config) {
    const UpgradeNames& u = Names();
    SoupPtr script = config.GetNamedSoup(u.soundscript);
    const int32_t entries = script.CountTags();
    for (int32_t i = 0; i < entries; ++i) {
        SoupPtr entry = script.GetIndexedSoup(i);
        const SoupPtr sounds = entry.GetNamedSoup(u.sound);
        if (sounds.IsNull()) continue;
        SoupPtr numbered;
        numbered.EnsureSoup();
        const int32_t count = sounds.CountTags();
        for (int32_t j = 0; j < count; ++j) {
            const Ryn::PString name = sounds.GetIndexedTagName(j);
            const Ryn::String value = sounds.GetIndexedTagText(j);
            if (value.IsEmpty())
                numbered.SetNamedTag(Ryn::PString(std::to_string(j)), name.View());
            else
                numbered.SetNamedTag(name, value.View());
        }
        entry.SetNamedSoup(u.sound, numbered);
    }
}

// Moves an older spelling's text to the current key; `overwrite` replaces a
// current key already there.
void Respell(SoupPtr& config, const Ryn::PString& old, const Ryn::PString& current, bool overwrite) {
    if (!config.HasNamedTag(old)) return;
    if (overwrite || !config.HasNamedTag(current)) config.SetNamedTag(current, config.GetNamedTagText(old).View());
    config.RemoveNamedTag(old);
}

}  // namespace

void UpgradeIfOld(SoupPtr& config) {
    if (DataManager::Instance()->BuildCode() >= kCurrentFormBuildCode) return;
    Run(config);
    config.SetNamedTag(Names().korvexBuild, kUpgradedBuild);
}

void Run(SoupPtr& config) {
    const UpgradeNames& u = Names();
    config.EnsureSoup();

    if (config.GetNamedTagText(u.username).IsEmpty()) {
        const Ryn::String name = config.GetNamedTagText(u.name);
        if (!name.IsEmpty()) {
            config.SetNamedTag(u.username, name.View());
            config.RemoveNamedTag(u.name);
        } else {
            const Ryn::String assetFilename = config.GetNamedTagText(u.assetFilename);
            if (!assetFilename.IsEmpty()) config.SetNamedTag(u.username, assetFilename.View());
        }
    }

    // The one exact comparison of the kind.
    if (config.GetNamedTagText(u.kind).View() == "map" && config.GetNamedTagAsKUID(u.region, NullKUID) == NullKUID)
        config.RemoveNamedTag(u.region);

    for (const Ryn::PString* tag : {&u.thumbnail, &u.cache, &u.filename, &u.dir}) config.RemoveNamedTag(*tag);

    auto regions = TakeNumberedTags(config, "category-region", [](std::string value) {
        for (char& c : value)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        return value;
    });
    if (regions.first) config.SetNamedTag(u.categoryRegion, regions.second);
    auto eras = TakeNumberedTags(config, "category-era", [](std::string value) {
        if (value.back() != 's') value += 's';
        return value;
    });
    if (eras.first) config.SetNamedTag(u.categoryEra, eras.second);

    if (config.GetNamedTagText(u.license).IsEmpty()) config.RemoveNamedTag(u.license);
    if (config.HasNamedTag(u.rgb) && !RgbHasThreeParts(config.GetNamedTagText(u.rgb).View()))
        config.RemoveNamedTag(u.rgb);
    Respell(config, u.scriptlibrary, u.script, true);
    Respell(config, u.classlibrary, u.class_, true);

    const Ryn::String assetFilename = config.GetNamedTagText(u.assetFilename);
    config.RemoveNamedTag(u.assetFilename);
    const Ryn::String kind = config.GetNamedTagText(u.kind);
    UpgradeByKind(config, kind, assetFilename);

    config.RemoveNamedTag(u.fontsize);
    config.RemoveNamedTag(u.fontcolor);
    if (config.HasNamedTag(u.meshTable)) {
        config.RemoveNamedTag(u.night);
        NameEffectsAfterTheirTags(config);
    }
    config.RemoveNamedTag(u.type);
    if (!Is(kind, "map")) config.RemoveNamedTag(u.region);
    NumberUnnamedSounds(config);

    if (Is(kind, "mospeedboard") || (config.HasNamedTag(u.trackside) && !Is(kind, "mosignal")))
        config.RemoveNamedTag(u.function);

    if (config.GetNamedTagText(u.categoryEra).IsEmpty()) config.SetNamedTag(u.categoryEra, kDefaultEra);
    const Ryn::String categoryClass = config.GetNamedTagText(u.categoryClass);
    if (GetCategoriesForCategoryClass(kind.c_str(), categoryClass.c_str()).IsEmpty())
        config.SetNamedTag(u.categoryClass, kDefaultCategoryClass);
    const Ryn::AnsiString region(config.GetNamedTagText(u.categoryRegion));
    bool worldRegion = region.IsEmpty();
    for (const char* world : kWorldRegions) worldRegion = worldRegion || region.EqualsIgnoreCase(world);
    if (worldRegion) config.SetNamedTag(u.categoryRegion, kDefaultRegion);

    MoveIconToThumbnails(config);

    for (const Ryn::PString* tag : {&u.semicolon, &u.quote, &u.rem}) config.RemoveNamedTag(*tag);
    RemoveFirstOfEach(config, u.retired);

    Respell(config, u.auteur, u.author, true);
    Respell(config, u.organization, u.organisation, false);
    Respell(config, u.userName, u.username, false);
    Respell(config, u.name, u.username, false);
    Respell(config, u.descriptionColon, u.description, false);

    RemoveDescriptionSpill(config);
    // RemoveAssetTags, the first of each free-text word and the stray names
    // in one pass: no name is a free-text word and either of the others, so
    // the passes one after the other pick the same entries.
    config.RemoveNamedTag(u.asset);
    CheckList<const Ryn::PStringNode*> wordsTaken;
    Compact(config, [&](const Ryn::PString& name, const MPPtr<ACSChunk>&) {
        if (u.freeText.count(name.Node()) != 0) {
            if (std::find(wordsTaken.begin(), wordsTaken.end(), name.Node()) != wordsTaken.end()) return false;
            wordsTaken.push_back(name.Node());
            return true;
        }
        return IsAssetTagToRemove(name) || IsStrayName(name.View());
    });
}

bool IsKnownTopLevelTag(const Ryn::PString& name) { return IsKnownTopLevelTagName(name); }

void RemoveDescriptionSpill(SoupPtr& config) {
    const UpgradeNames& u = Names();
    const int32_t count = config.CountTags();
    int32_t first = 0;
    while (first < count && config.GetIndexedTagName(first).Node() != u.description.Node()) ++first;
    if (first == count) return;
    std::unordered_map<const Ryn::PStringNode*, int32_t> spill;  // name -> removals
    for (int32_t i = first + 1; i < count; ++i) {
        const Ryn::PString name = config.GetIndexedTagName(i);
        if (IsKnownTopLevelTag(name) || !config.GetIndexedSoup(i).IsNull()) break;
        ++spill[name.Node()];
    }
    if (spill.empty()) return;
    // Each removal takes the first tag of its name, which may stand before
    // the description.
    Compact(config, [&](const Ryn::PString& name, const MPPtr<ACSChunk>&) {
        auto it = spill.find(name.Node());
        if (it == spill.end() || it->second == 0) return false;
        --it->second;
        return true;
    });
}

void RemoveAssetTags(SoupPtr& config) {
    config.RemoveNamedTag(Names().asset);
    Compact(config, [](const Ryn::PString& name, const MPPtr<ACSChunk>&) { return IsAssetTagToRemove(name); });
}

}  // namespace DUZIri::ConfigUpgrade
