#include "check/ConfigUpgrade.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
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
#include "soup/Soup.h"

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
    std::vector<Ryn::PString> retired, freeText;

    UpgradeNames() {
        for (const char* word : kRetiredTags) retired.emplace_back(word);
        for (const char* word : kFreeTextWords) freeText.emplace_back(word);
    }
};

const UpgradeNames& Names() {
    static const UpgradeNames names;
    return names;
}

bool Is(const Ryn::String& kind, const char* name) { return Ryn::EqualsIgnoreCaseAscii(kind.View(), name); }

// The configuration's top-level names with how many entries bear each, so
// that a name it lacks is answered without a walk of the entries: most
// names the upgrade asks for are absent. The operations below keep the
// counts through their changes; after any other change of the top level,
// Rescan. A root that is no editable container is not counted, and every
// name is then taken as maybe present.
class PresentNames {
public:
    explicit PresentNames(SoupPtr& config) : config_(config) { Rescan(); }
    PresentNames(const PresentNames&) = delete;
    PresentNames& operator=(const PresentNames&) = delete;

    void Rescan() {
        container_ = dynamic_cast<TDBContainerTag*>(config_.GetRoot());
        if (!container_) return;
        size_t size = 32;
        while (size < size_t(container_->CountTags()) * 2) size *= 2;
        slots_.assign(size, Slot{});
        taken_ = 0;
        container_->LendEntries([&](const Ryn::PString& name, ACSChunk*) { ++Count(name.Node()); });
    }
    bool MayHave(const Ryn::PString& name) const { return !container_ || Counted(name.Node()) > 0; }
    bool Has(const Ryn::PString& name) const { return MayHave(name) && config_.HasNamedTag(name); }
    Ryn::String Text(const Ryn::PString& name) const {
        return MayHave(name) ? config_.GetNamedTagText(name) : Ryn::String();
    }
    // The first entry of the name goes.
    void Remove(const Ryn::PString& name) {
        if (!container_) {
            config_.RemoveNamedTag(name);
            return;
        }
        if (Counted(name.Node()) == 0) return;
        container_->RemoveNamedEntry(name);
        --Count(name.Node());
    }
    // The first entry of the name goes, a text entry joins at the end.
    void SetText(const Ryn::PString& name, std::string_view text) {
        config_.SetNamedTag(name, text);
        Added(name);
    }
    // After a setter that leaves one more entry of the name when it had none.
    void Added(const Ryn::PString& name) {
        if (!container_) return;
        int32_t& count = Count(name.Node());
        if (count == 0) count = 1;
    }
    // Lends the entries to `visit` as the container does; false, nothing
    // visited, when the root cannot lend them.
    template <class Visit>
    bool Lend(Visit visit) const {
        if (!container_) return false;
        container_->LendEntries(visit);
        return true;
    }

private:
    struct Slot {
        const Ryn::PStringNode* name = nullptr;  // null: free
        int32_t count = 0;
    };
    size_t Home(const Ryn::PStringNode* name) const {
        const uint64_t spread = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(name)) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(spread >> 32) & (slots_.size() - 1);
    }
    int32_t Counted(const Ryn::PStringNode* name) const {
        for (size_t i = Home(name);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i].name == name) return slots_[i].count;
            if (!slots_[i].name) return 0;
        }
    }
    // The name's count, a slot taken for it when it has none.
    int32_t& Count(const Ryn::PStringNode* name) {
        if ((taken_ + 1) * 2 > slots_.size()) Grow();
        for (size_t i = Home(name);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i].name == name) return slots_[i].count;
            if (!slots_[i].name) {
                ++taken_;
                slots_[i].name = name;
                return slots_[i].count;
            }
        }
    }
    void Grow() {
        CheckList<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        taken_ = 0;
        for (const Slot& slot : old)
            if (slot.name) Count(slot.name) = slot.count;
    }

    SoupPtr& config_;
    TDBContainerTag* container_ = nullptr;
    CheckList<Slot> slots_;  // a power of two long, at most half taken
    size_t taken_ = 0;
};

// Removes the entries `remove` picks; `remove` sees each entry once, in
// order, and the rest keep their order. Every caller picks the first entries
// of their names (all of a name, or the first few), so each goes by name.
// `present`, when given, counts the removals.
template <class Remove>
void Compact(SoupPtr& soup, Remove remove, PresentNames* present = nullptr) {
    auto* container = dynamic_cast<TDBContainerTag*>(soup.GetRoot());
    if (!container) {
        // Nothing else removes by name: nothing may be picked there.
        const int32_t count = soup.CountTags();
        for (int32_t i = 0; i < count; ++i) {
            Ryn::PString name;
            MPPtr<ACSChunk> node;
            soup.GetRoot()->GetTagAt(i, name, node);
            KORVEX_ASSERT(!remove(name, node.Get()));
        }
        return;
    }
    CheckList<std::pair<Ryn::PString, bool>> entries;  // name, picked; in order
    bool removedAny = false;
    container->LendEntries([&](const Ryn::PString& name, ACSChunk* node) {
        const bool picked = remove(name, node);
        removedAny = removedAny || picked;
        entries.emplace_back(name, picked);
    });
    if (!removedAny) return;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].second) continue;
        for (size_t j = 0; j < i; ++j) KORVEX_ASSERT(entries[j].second || entries[j].first != entries[i].first);
        present ? present->Remove(entries[i].first) : static_cast<void>(container->RemoveNamedEntry(entries[i].first));
    }
}

bool IsKnownTopLevelTagName(const Ryn::PString& name) {
    return DataManager::Instance()->Compiled().IsTopLevelEntry(name);
}

// The "asset-" tags that are no top-level entry of a definition.
bool IsAssetTagToRemove(const Ryn::PString& name) {
    return name.View().starts_with("asset-") && !IsKnownTopLevelTagName(name);
}

// Empty, all underscores, all digits, or holding a quote or a brace.
bool IsStrayName(std::string_view name) {
    bool underscores = true, digits = true;
    for (const char c : name) {
        if (c == '"' || c == '\'' || c == '{' || c == '}') return true;
        underscores = underscores && c == '_';
        digits = digits && c >= '0' && c <= '9';
    }
    return underscores || digits;
}

// The number a numbered tag's name ends in when written as std::to_string
// writes it (no sign, no leading zero, fits an int32_t); else -1.
int32_t NumberOfSuffix(std::string_view digits) {
    constexpr size_t kMostDigits = 9;
    if (digits.empty() || digits.size() > kMostDigits || (digits[0] == '0' && digits.size() > 1)) return -1;
    int32_t number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return -1;
        number = number * 10 + (c - '0');
    }
    return number;
}

// Joins the numbered tags "<prefix>-0", "-1", ... into one list; a missing
// index 0 is passed over, any later gap ends the walk. Empty when none.
template <class Shape>
std::pair<bool, std::string> TakeNumberedTags(PresentNames& present, const char* prefix, Shape shape) {
    std::string list;
    bool found = false;
    const std::string stem = std::string(prefix) + "-";
    // The names of the numbered entries by number, from one pass over the
    // entries; the first of a number is the one a look-up by name finds.
    CheckList<std::pair<int32_t, Ryn::PString>> numbered;
    const bool lent = present.Lend([&](const Ryn::PString& name, ACSChunk*) {
        const std::string_view view = name.View();
        if (!view.starts_with(stem)) return;
        const int32_t number = NumberOfSuffix(view.substr(stem.size()));
        if (number >= 0) numbered.emplace_back(number, name);
    });
    std::stable_sort(numbered.begin(), numbered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t next = 0;
    auto nameOf = [&](int32_t i) {
        if (!lent) return Ryn::PString(stem + std::to_string(i));
        while (next < numbered.size() && numbered[next].first < i) ++next;
        return next < numbered.size() && numbered[next].first == i ? numbered[next].second : Ryn::PString();
    };
    for (int32_t i = 0;; ++i) {
        const Ryn::PString tag = nameOf(i);
        const Ryn::String value = tag.IsEmpty() ? Ryn::String() : present.Text(tag);
        if (value.IsEmpty()) {
            if (i == 0) continue;
            break;
        }
        found = true;
        if (!list.empty()) list += ';';
        list += shape(value.Std());
        present.Remove(tag);
    }
    return {found, list};
}

void MoveIconToThumbnails(SoupPtr& config, PresentNames& present) {
    const UpgradeNames& u = Names();
    if (!present.Has(u.iconTexture) || present.Has(u.thumbnails)) return;
    SoupPtr image;
    image.EnsureSoup();
    image.SetNamedTag(u.image, present.Text(u.iconTexture).View());
    image.SetNamedTag(u.width, kThumbnailSize);
    image.SetNamedTag(u.height, kThumbnailSize);
    SoupPtr thumbnails;
    thumbnails.EnsureSoup();
    thumbnails.SetNamedSoup(u.zero, image);
    config.SetNamedSoup(u.thumbnails, thumbnails);
    present.Added(u.thumbnails);
    present.Remove(u.iconTexture);
}

// An "rgb" needs at least three comma-separated parts.
bool RgbHasThreeParts(std::string_view rgb) {
    const size_t first = rgb.find(',');
    if (first == std::string_view::npos) return false;
    const size_t second = rgb.find(',', first + 1);
    return second != std::string_view::npos && second + 1 < rgb.size();
}

// The builders change the top level on their own: the names are counted again after each.
void UpgradeByKind(SoupPtr& config, PresentNames& present, const Ryn::String& kind, const Ryn::String& assetFilename) {
    const UpgradeNames& u = Names();
    // The old conventions name the meshes only where no table does.
    const bool buildTables = !assetFilename.IsEmpty() && !present.Has(u.meshTable);
    if (Is(kind, "bogey")) {
        if (buildTables) {
            BuildPMMeshTable(config, assetFilename);
            present.Rescan();
        }
        present.Remove(u.light);
    } else if (Is(kind, "behavior")) {
        MoveIconToThumbnails(config, present);
    } else if (Is(kind, "groundtexture") || Is(kind, "texture")) {
        present.Remove(u.rgb);
        if (!assetFilename.IsEmpty() && !present.Has(u.texture))
            present.SetText(u.texture, assetFilename.Std() + ".texture");
        present.Remove(u.light);
    } else if (Is(kind, "mesh")) {
        present.Remove(u.light);
    } else if (Is(kind, "mojunction")) {
        if (buildTables) {
            BuildModeMeshTable(config);
            present.Rescan();
        }
    } else if (Is(kind, "mocrossing")) {
        if (buildTables) {
            BuildCrossingTables(config);
            present.Rescan();
        }
        present.Remove(u.track);
        present.Remove(u.road);
    } else if (Is(kind, "turntable")) {
        if (buildTables) {
            BuildTurntableTables(config);
            present.Rescan();
        }
    } else if (Is(kind, "traincar")) {
        if (buildTables) {
            BuildBodyShadowMeshTable(config, assetFilename);
            present.Rescan();
        }
        if (!present.Has(u.bogeys)) {
            BuildBogeyTable(config);
            present.Rescan();
        }
        if (present.MayHave(u.running) && !config.GetNamedSoup(u.running).IsNull()) present.Remove(u.running);
    } else if (Is(kind, "track") || Is(kind, "bridge")) {
        if (!assetFilename.IsEmpty()) {
            if (Is(kind, "track")) present.Remove(u.height);
            present.Remove(u.mini);
        }
    } else if (Is(kind, "scenery")) {
        if (buildTables) {
            BuildSceneryMeshTable(config, assetFilename);
            present.Rescan();
        }
        present.Remove(u.bendy);
    } else if (Is(kind, "buildable")) {
        if (buildTables) {
            BuildSceneryMeshTable(config, assetFilename);
            present.Rescan();
        }
    } else if (Is(kind, "interior")) {
        if (buildTables) {
            BuildMeshTableFromAttachments(config);
            present.Rescan();
        }
        if (present.Has(u.camera)) {
            SoupPtr cameras = config.GetNamedSoup(u.cameralist);
            if (cameras.IsNull()) {
                cameras.EnsureSoup();
                config.SetNamedSoup(u.cameralist, cameras);
                present.Added(u.cameralist);
            }
            std::vector<float> values;
            GetCameraFloats(config, values);
            values.push_back(0.0f);
            values.push_back(0.0f);
            cameras.SetNamedTag(Ryn::PString("camera" + std::to_string(cameras.CountTags())), values);
            present.Remove(u.camera);
        }
        if (!present.Has(u.cameradefault)) {
            config.SetNamedTag(u.cameradefault, int32_t(0));
            present.Added(u.cameradefault);
        }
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
void Respell(PresentNames& present, const Ryn::PString& old, const Ryn::PString& current, bool overwrite) {
    if (!present.Has(old)) return;
    if (overwrite || !present.Has(current)) present.SetText(current, present.Text(old).View());
    present.Remove(old);
}

// The removals counted in `present` when given.
void RemoveDescriptionSpill(SoupPtr& config, PresentNames* present) {
    const UpgradeNames& u = Names();
    // The names after the first description, up to a known tag or a soup.
    std::unordered_map<const Ryn::PStringNode*, int32_t> spill;  // name -> removals
    bool afterDescription = false;
    bool ended = false;
    const auto read = [&](const Ryn::PString& name, ACSChunk* node) {
        if (ended) return;
        if (!afterDescription) {
            afterDescription = name.Node() == u.description.Node();
            return;
        }
        ended = IsKnownTopLevelTag(name) || (node && node->GetType() == kTagContainer);
        if (!ended) ++spill[name.Node()];
    };
    if (auto* container = dynamic_cast<TDBContainerTag*>(config.GetRoot())) {
        container->LendEntries(read);
    } else {
        const int32_t count = config.CountTags();
        for (int32_t i = 0; i < count; ++i) {
            Ryn::PString name;
            MPPtr<ACSChunk> node;
            config.GetRoot()->GetTagAt(i, name, node);
            read(name, node.Get());
        }
    }
    if (spill.empty()) return;
    // Each removal takes the first tag of its name, which may stand before
    // the description.
    Compact(config, [&](const Ryn::PString& name, ACSChunk*) {
        auto it = spill.find(name.Node());
        if (it == spill.end() || it->second == 0) return false;
        --it->second;
        return true;
    }, present);
}

// Whether the kind and class name no categories. The table's scan is long
// and a few pairs recur, so each thread keeps its last answers.
bool ClassHasNoCategories(const Ryn::String& kind, const Ryn::String& categoryClass) {
    constexpr size_t kKept = 64;
    thread_local std::unordered_map<std::string, bool> answers;
    // The kind's length first: any bytes may stand in either text.
    std::string key = std::to_string(kind.Std().size());
    key += ':';
    key += kind.Std();
    key += categoryClass.Std();
    if (const auto found = answers.find(key); found != answers.end()) return found->second;
    const bool none = GetCategoriesForCategoryClass(kind.c_str(), categoryClass.c_str()).IsEmpty();
    if (answers.size() >= kKept) answers.clear();
    answers.emplace(std::move(key), none);
    return none;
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
    PresentNames present(config);

    if (present.Text(u.username).IsEmpty()) {
        const Ryn::String name = present.Text(u.name);
        if (!name.IsEmpty()) {
            present.SetText(u.username, name.View());
            present.Remove(u.name);
        } else {
            const Ryn::String assetFilename = present.Text(u.assetFilename);
            if (!assetFilename.IsEmpty()) present.SetText(u.username, assetFilename.View());
        }
    }

    // The one exact comparison of the kind.
    if (present.Text(u.kind).View() == "map" && config.GetNamedTagAsKUID(u.region, NullKUID) == NullKUID)
        present.Remove(u.region);

    for (const Ryn::PString* tag : {&u.thumbnail, &u.cache, &u.filename, &u.dir}) present.Remove(*tag);

    auto regions = TakeNumberedTags(present, "category-region", [](std::string value) {
        for (char& c : value)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        return value;
    });
    if (regions.first) present.SetText(u.categoryRegion, regions.second);
    auto eras = TakeNumberedTags(present, "category-era", [](std::string value) {
        if (value.back() != 's') value += 's';
        return value;
    });
    if (eras.first) present.SetText(u.categoryEra, eras.second);

    if (present.Text(u.license).IsEmpty()) present.Remove(u.license);
    if (present.Has(u.rgb) && !RgbHasThreeParts(present.Text(u.rgb).View())) present.Remove(u.rgb);
    Respell(present, u.scriptlibrary, u.script, true);
    Respell(present, u.classlibrary, u.class_, true);

    const Ryn::String assetFilename = present.Text(u.assetFilename);
    present.Remove(u.assetFilename);
    const Ryn::String kind = present.Text(u.kind);
    UpgradeByKind(config, present, kind, assetFilename);

    present.Remove(u.fontsize);
    present.Remove(u.fontcolor);
    if (present.Has(u.meshTable)) {
        present.Remove(u.night);
        NameEffectsAfterTheirTags(config);
    }
    present.Remove(u.type);
    if (!Is(kind, "map")) present.Remove(u.region);
    if (present.MayHave(u.soundscript)) NumberUnnamedSounds(config);

    if (Is(kind, "mospeedboard") || (present.Has(u.trackside) && !Is(kind, "mosignal"))) present.Remove(u.function);

    if (present.Text(u.categoryEra).IsEmpty()) present.SetText(u.categoryEra, kDefaultEra);
    const Ryn::String categoryClass = present.Text(u.categoryClass);
    if (ClassHasNoCategories(kind, categoryClass))
        present.SetText(u.categoryClass, kDefaultCategoryClass);
    const Ryn::AnsiString region(present.Text(u.categoryRegion));
    bool worldRegion = region.IsEmpty();
    for (const char* world : kWorldRegions) worldRegion = worldRegion || region.EqualsIgnoreCase(world);
    if (worldRegion) present.SetText(u.categoryRegion, kDefaultRegion);

    MoveIconToThumbnails(config, present);

    for (const Ryn::PString* tag : {&u.semicolon, &u.quote, &u.rem}) present.Remove(*tag);
    // The first of each retired name: one removal by name each.
    for (const Ryn::PString& retired : u.retired) present.Remove(retired);

    Respell(present, u.auteur, u.author, true);
    Respell(present, u.organization, u.organisation, false);
    Respell(present, u.userName, u.username, false);
    Respell(present, u.name, u.username, false);
    Respell(present, u.descriptionColon, u.description, false);

    if (present.MayHave(u.description)) RemoveDescriptionSpill(config, &present);
    // RemoveAssetTags, the first of each free-text word and the stray names:
    // no name is a free-text word and either of the others, so the order of
    // the removals does not change which entries go.
    present.Remove(u.asset);
    for (const Ryn::PString& word : u.freeText) present.Remove(word);
    const auto assetOrStray = [](const Ryn::PString& name) {
        return IsAssetTagToRemove(name) || IsStrayName(name.View());
    };
    Compact(config, [&](const Ryn::PString& name, ACSChunk*) { return assetOrStray(name); }, &present);
}

bool IsKnownTopLevelTag(const Ryn::PString& name) { return IsKnownTopLevelTagName(name); }

void RemoveDescriptionSpill(SoupPtr& config) { RemoveDescriptionSpill(config, nullptr); }

void RemoveAssetTags(SoupPtr& config) {
    config.RemoveNamedTag(Names().asset);
    Compact(config, [](const Ryn::PString& name, ACSChunk*) { return IsAssetTagToRemove(name); });
}

}  // namespace DUZIri::ConfigUpgrade
