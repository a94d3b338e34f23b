// The data the checker ships: the definitions folder and the message texts.
// The lint reads the merged definitions as the data manager loads them and
// holds them to the rules the walk relies on; the message table holds every
// text's conversions to the parameters its callers pass.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CheckFixture.h"
#include "assetdb/QelAssetInfo.h"
#include "check/ContainerChecks.h"
#include "check/TagRules.h"
#include "core/InstallPaths.h"
#include "results/InterfaceText.h"
#include "support/TestPaths.h"

namespace {

namespace fs = std::filesystem;
using checktest::CheckTest;

const fs::path kShippedFolder = fs::path(testpaths::kSourceDir) / "data" / "TETData";

// The kinds the definitions serve.
const std::vector<std::string> kKinds = {
    "scenery", "scenery-trackside", "buildable", "traincar", "bogey", "interior",
    "mesh", "texture", "groundtexture", "consist", "track", "obsolete-track",
    "chunky-track", "mesh-reducing-track", "bridge", "tunnel", "double-track", "spline",
    "map", "behavior", "mojunction", "mocrossing", "turntable", "mospeedboard", "mosignal",
    "pantograph", "drivercharacter",
};

// The "type" texts a definition may give.
const std::set<std::string> kTypeNames = {
    "float", "string", "int", "bool", "vector2", "vector3", "rgb", "vector4", "vector5", "floatlist",
    "combobox", "intcombobox", "listbox", "doublestring", "kuid", "filepath", "filepathedit",
    "stringkuid", "kuidbrowser", "stringkuidbrowser",
};

// Combo-box sources that name registries filled by the walk, not value lists.
const std::set<std::string> kRegistrySources = {"attachment", "mesh-table", "attached-track", "queues"};

std::string Text(const SoupPtr& soup, const char* name) { return soup.GetNamedTag(Ryn::PString(name)).c_str(); }
int32_t Int(const SoupPtr& soup, const char* name) { return soup.GetNamedTagAsInt(Ryn::PString(name), 0); }
SoupPtr Sub(const SoupPtr& soup, const char* name) { return soup.GetNamedSoup(Ryn::PString(name)); }

std::vector<std::string> TagNames(const SoupPtr& soup) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < soup.CountTags(); ++i) names.push_back(soup.GetIndexedTagName(i).c_str());
    return names;
}

// A sub-definition and where it stands, for messages.
struct SubDefinition {
    std::string where;
    SoupPtr soup;
};

class ShippedDefinitions : public CheckTest {
protected:
    void SetUp() override {
        CheckTest::SetUp();
        // A copy: the data manager writes its personal details into the folder.
        for (const fs::directory_entry& entry : fs::directory_iterator(kShippedFolder))
            fs::copy_file(entry.path(), definitionsFolder_ / entry.path().filename());
        data_ = &StartDataManager();
        defs_ = data_->definitions;
        ASSERT_GT(defs_.CountTags(), 0) << "no definitions loaded";
    }

    SoupPtr Definition(const std::string& name) const { return Sub(defs_, name.c_str()); }
    std::vector<std::string> Inherited(const SoupPtr& definition) const {
        return TagNames(Sub(definition, "inherit"));
    }
    // The ancestors of a definition, depth first, each once.
    void Ancestors(const std::string& name, std::set<std::string>& out) const {
        for (const std::string& parent : Inherited(Definition(name)))
            if (out.insert(parent).second) Ancestors(parent, out);
    }
    // The definitions named as containers of nested soups.
    std::set<std::string> ContainerNames() const {
        std::set<std::string> names = {"smoke"};
        for (const SubDefinition& sub : AllSubDefinitions()) {
            if (!Text(sub.soup, "element-type").empty()) names.insert(Text(sub.soup, "element-type"));
            for (const std::string& type : ContainerTypes(sub.soup)) names.insert(type);
        }
        return names;
    }
    static std::vector<std::string> ContainerTypes(const SoupPtr& sub) {
        std::vector<std::string> types;
        for (int i = 0;; ++i) {
            const std::string key = "container-type" + std::to_string(i);
            if (!sub.HasNamedTag(Ryn::PString(key))) break;
            types.push_back(Text(sub, key.c_str()));
        }
        return types;
    }
    // Every sub-definition of every definition: the entries of "subpossibilities"
    // and "obsolete-tag", "tagarray" and "array-element".
    std::vector<SubDefinition> AllSubDefinitions() const {
        std::vector<SubDefinition> out;
        for (int32_t i = 0; i < defs_.CountTags(); ++i) {
            const std::string name = defs_.GetIndexedTagName(i).c_str();
            const SoupPtr definition = defs_.GetIndexedSoup(i);
            for (const char* list : {"subpossibilities", "obsolete-tag"}) {
                const SoupPtr entries = Sub(definition, list);
                for (int32_t k = 0; k < entries.CountTags(); ++k)
                    out.push_back({name + "/" + list + "/" + entries.GetIndexedTagName(k).c_str(), entries.GetIndexedSoup(k)});
            }
            for (const char* single : {"tagarray", "array-element"})
                if (!Sub(definition, single).IsNull()) out.push_back({name + "/" + single, Sub(definition, single)});
        }
        return out;
    }

    DUZIri::DataManager* data_ = nullptr;
    SoupPtr defs_;
};

// Every name a definition gives resolves: parents, container types, value
// lists; every kind has a definition that may stand for a whole configuration.
TEST_F(ShippedDefinitions, EveryNameResolves) {
    for (const std::string& kind : kKinds) {
        const SoupPtr definition = Definition(kind);
        ASSERT_FALSE(definition.IsNull()) << kind;
        EXPECT_NE(Int(definition, "top-level"), 0) << kind;
    }
    for (int32_t i = 0; i < defs_.CountTags(); ++i) {
        const std::string name = defs_.GetIndexedTagName(i).c_str();
        EXPECT_FALSE(defs_.GetIndexedSoup(i).IsNull()) << name << " is not a soup";
        for (const std::string& parent : Inherited(defs_.GetIndexedSoup(i)))
            EXPECT_FALSE(Definition(parent).IsNull()) << name << " inherits the unknown " << parent;
    }
    for (const std::string& container : ContainerNames())
        EXPECT_FALSE(Definition(container).IsNull()) << "no container definition " << container;
    for (const SubDefinition& sub : AllSubDefinitions()) {
        const std::string type = Text(sub.soup, "type");
        if (type != "combobox" && type != "intcombobox" && type != "listbox") continue;
        const std::string source = Text(sub.soup, "source");
        if (kRegistrySources.count(source)) continue;
        const auto* lines = data_->FindFormFile(Ryn::PString(source));
        ASSERT_NE(lines, nullptr) << sub.where << " names the missing value list '" << source << "'";
        EXPECT_FALSE(lines->empty()) << source;
    }
}

// The lookups see direct parents only: every ancestor is listed. A parent of a
// kind carries "top-level", so the upgrade's test for top-level tags sees its
// tags.
TEST_F(ShippedDefinitions, InheritListsEveryAncestorAndParentsOfKindsAreTopLevel) {
    for (int32_t i = 0; i < defs_.CountTags(); ++i) {
        const std::string name = defs_.GetIndexedTagName(i).c_str();
        std::set<std::string> ancestors;
        Ancestors(name, ancestors);
        const std::vector<std::string> direct = Inherited(defs_.GetIndexedSoup(i));
        for (const std::string& ancestor : ancestors)
            EXPECT_NE(std::find(direct.begin(), direct.end(), ancestor), direct.end())
                << name << " does not list its ancestor " << ancestor;
        EXPECT_EQ(ancestors.count(name), 0u) << name << " inherits itself";
    }
    for (const std::string& kind : kKinds) {
        std::set<std::string> ancestors;
        Ancestors(kind, ancestors);
        for (const std::string& parent : ancestors)
            EXPECT_NE(Int(Definition(parent), "top-level"), 0) << kind << "'s parent " << parent;
    }
}

// A container definition named like a kind would check a nested soup as a
// whole asset of that kind (and a configuration of that kind as a fragment).
TEST_F(ShippedDefinitions, NoContainerDefinitionIsAKind) {
    for (const std::string& container : ContainerNames()) {
        EXPECT_EQ(std::find(kKinds.begin(), kKinds.end(), container), kKinds.end()) << container;
        EXPECT_EQ(Int(Definition(container), "top-level"), 0) << container;
    }
}

// Sub-definitions: a known kind and type, rules and checks that exist, no
// default that would load a file, compulsory nested soups marked as such.
TEST_F(ShippedDefinitions, SubDefinitionsKeepTheWalksRules) {
    std::set<std::string> ruleNames, checkNames;
    for (const auto& rule : DUZIri::TagRuleTable()) ruleNames.insert(rule.name.c_str());
    for (const auto& check : DUZIri::ContainerCheckTable()) checkNames.insert(check.name.c_str());

    for (const SubDefinition& sub : AllSubDefinitions()) {
        const std::string kind = Text(sub.soup, "kind");
        const bool nested = kind == "element" || !ContainerTypes(sub.soup).empty();
        EXPECT_TRUE(kind == "value" || kind == "element") << sub.where << ": kind '" << kind << "'";
        if (kind == "value") {
            EXPECT_EQ(kTypeNames.count(Text(sub.soup, "type")), 1u) << sub.where << ": type '" << Text(sub.soup, "type") << "'";
            for (const std::string& rule : TagNames(Sub(sub.soup, "validation")))
                EXPECT_EQ(ruleNames.count(rule), 1u) << sub.where << ": rule " << rule;
        }
        const std::string type = Text(sub.soup, "type");
        if (type == "filepath" || type == "filepathedit") {
            EXPECT_FALSE(sub.soup.HasNamedTag(Ryn::PString("default"))) << sub.where << ": a default path is loaded as a file";
        }
        // A compulsory nested soup without an "element" text is listed among
        // the compulsory tags, which only value tags take off the list.
        if (nested && Int(sub.soup, "compulsory") != 0) {
            EXPECT_FALSE(Text(sub.soup, "element").empty()) << sub.where;
        }
        if (nested && kind == "element" && ContainerTypes(sub.soup).empty()) {
            EXPECT_FALSE(Text(sub.soup, "element-type").empty()) << sub.where;
        }
    }
    for (int32_t i = 0; i < defs_.CountTags(); ++i)
        for (const std::string& check : TagNames(Sub(defs_.GetIndexedSoup(i), "validation")))
            EXPECT_EQ(checkNames.count(check), 1u) << defs_.GetIndexedTagName(i).c_str() << ": check " << check;
}

// "kuid" and "username" are compulsory once in a kind and its parents, and
// nowhere else.
TEST_F(ShippedDefinitions, KeyTagsAreCompulsoryOnce) {
    for (const std::string& kind : kKinds) {
        std::set<std::string> chain;
        Ancestors(kind, chain);
        chain.insert(kind);
        for (const char* key : {"kuid", "username"}) {
            int count = 0;
            for (const std::string& name : chain)
                count += Int(Sub(Sub(Definition(name), "subpossibilities"), key), "compulsory") != 0;
            EXPECT_EQ(count, 1) << kind << ": " << key;
        }
    }
    for (const std::string& container : ContainerNames())
        for (const char* key : {"kuid", "username"})
            EXPECT_EQ(Int(Sub(Sub(Definition(container), "subpossibilities"), key), "compulsory"), 0) << container;
}

// Smoke emitters are found by their "icon"; a "kind" would send them down the
// nested-soup road, which wants an element type.
TEST_F(ShippedDefinitions, SmokeIsMarkedByItsIconAlone) {
    const SoupPtr smoke = Definition("smoke");
    ASSERT_FALSE(smoke.IsNull());
    EXPECT_EQ(Text(smoke, "icon"), "smoke");
    EXPECT_FALSE(smoke.HasNamedTag(Ryn::PString("kind")));
}

// Only entries made through "container-type0" are registered under their
// list's name, which combo boxes with that source look values up in.
TEST_F(ShippedDefinitions, RegisteredListsTakeTheirEntriesThroughContainerTypes) {
    int lists = 0;
    for (const SubDefinition& sub : AllSubDefinitions()) {
        const std::string name = sub.where.substr(sub.where.rfind('/') + 1);
        if (name != "mesh-table" && name != "attached-track" && name != "queues") continue;
        ++lists;
        const SoupPtr list = Definition(Text(sub.soup, "element-type"));
        ASSERT_FALSE(list.IsNull()) << sub.where;
        std::vector<SoupPtr> entries;
        if (!Sub(list, "array-element").IsNull()) entries.push_back(Sub(list, "array-element"));
        const SoupPtr named = Sub(list, "subpossibilities");
        for (int32_t i = 0; i < named.CountTags(); ++i) entries.push_back(named.GetIndexedSoup(i));
        ASSERT_FALSE(entries.empty()) << sub.where;
        for (const SoupPtr& entry : entries) {
            EXPECT_FALSE(Text(entry, "container-type0").empty()) << sub.where;
            EXPECT_TRUE(Text(entry, "element-type").empty()) << sub.where;
        }
    }
    EXPECT_EQ(lists, 3);
}

// Each of the type names is given by some definition.
TEST_F(ShippedDefinitions, UseEveryTypeName) {
    std::set<std::string> used;
    for (const SubDefinition& sub : AllSubDefinitions())
        if (kTypeNames.count(Text(sub.soup, "type"))) used.insert(Text(sub.soup, "type"));
    std::vector<std::string> unused;
    std::set_difference(kTypeNames.begin(), kTypeNames.end(), used.begin(), used.end(), std::back_inserter(unused));
    EXPECT_TRUE(unused.empty()) << "unused: " << ::testing::PrintToString(unused);
}

// The value lists hold what the definitions promise.
TEST_F(ShippedDefinitions, ValueListsHoldRegionsErasAndClasses) {
    auto keys = [&](const char* file) {
        std::set<std::string> out;
        if (const auto* lines = data_->FindFormFile(Ryn::PString(file)))
            for (const auto& line : *lines) out.insert(line.key.c_str());
        return out;
    };
    const std::set<std::string> regions = keys("regions.txt");
    EXPECT_EQ(regions.size(), 245u);  // "00" and the 244 country rows
    for (const char* code : {"00", "AD", "GB", "UK", "US", "ZW"}) EXPECT_EQ(regions.count(code), 1u) << code;
    const std::set<std::string> eras = keys("eras.txt");
    EXPECT_EQ(eras.size(), 30u);
    EXPECT_EQ(eras.count("1800s"), 1u);
    EXPECT_EQ(eras.count("2090s"), 1u);
    const std::set<std::string> classes = keys("category-classes.txt");
    for (const char* code : {"JC", "ZX", "AA", "XTM", "OHD", "TF"}) EXPECT_EQ(classes.count(code), 1u) << code;
}

// ---- Message texts ----

// What a message is formatted with: t text, i int, d double; "-" marks a
// text used as it is, never formatted, which must hold no '%' at all.
struct MessageParameters {
    const char* id;
    const char* kinds;
};

const MessageParameters kMessages[] = {
    // Error handler kind words, printed before each echoed message.
    {"$tet_eh_error", ""}, {"$tet_eh_warning", ""}, {"$tet_eh_message", ""},
    // Validate road.
    {"$tet_future_asset", ""}, {"$tet_obsolete_water", ""}, {"$tet_obsolete_tintmill", ""},
    // Data manager and mesh loads.
    {"$tet_dm_unsupportedformat", ""}, {"$tet_dm_animationfailed", "t"},
    {"$tet_mesh_load_mesh", "t"}, {"$tet_mesh_initialise_mesh", "t"}, {"$tet_mesh_description_fault", "tt"},
    {"$tet_mesh_successfulmesh", ""},
    {"$tet_mesh_failedmaterial", "tt"}, {"$tet_mesh_load_texture", "ttt"},
    {"$tet_mesh_animationfailedmesh", "t"}, {"$tet_mesh_animationfailedskeleton", "t"},
    {"$tet_mesh_animationfailedres", "t"}, {"$tet_mesh_animationfailedobserver", "t"},
    {"$tet_mesh_successfulanimation", ""}, {"$tet_lm_performance_no_attachments", "t"},
    {"$tet_lm_performance_single_lod", "t"}, {"$tet_lm_performance_low_poly", "t"},
    // Containers, tag set-up and export, the walk.
    {"$tet_container_nosmoke", ""}, {"$tet_container_typespecification", "tt"},
    {"$tet_container_nocontainerdefinition", "t"}, {"$tet_container_notboolean", "tt"},
    {"$tet_container_nodefinition", "tt"}, {"$tet_container_obsoletetag", "tt"},
    {"$tet_container_emptystringerr", "tt"}, {"$tet_container_emptystringwarn", "tt"},
    {"$tet_container_emptyname", "tt"}, {"$tet_container_emptycombobox", "tt"},
    {"$tet_container_emptylistbox", "tt"}, {"$tet_container_notavalidpossibility", "ttt"},
    {"$tet_container_notavalidpossibility2", "ttt"}, {"$tet_container_noattparent", "t"},
    {"$tet_container_nomeshext", "tt"}, {"$tet_container_nopictureext", "tt"},
    {"$tet_container_noanimationext", "tt"}, {"$tet_container_nokindtag", ""},
    {"$tet_container_nokindspecification", ""}, {"$tet_container_alias", ""},
    {"$tet_container_oldcontainer", ""}, {"$tet_container_errorintemplate", "t"},
    {"$tet_container_missingtag", "t"},
    // Texture folder.
    {"$tet_duplicatetexture", "t"}, {"$tet_texture_failedload", "t"}, {"$tet_non_ansi_texture", "t"},
    {"$tet_texture_missing_primary", "tt"}, {"$tet_texture_missing_alpha", "tt"},
    {"$tet_texture_notpower2", "t"}, {"$tet_primaryalpha_notsamesize", "t"},
    {"$tet_binary_texture_conversion_failed", "t"},
    // Tag rules.
    {"$tet_val_wrongtype", "ttt"}, {"$tet_val_notype", "ttt"}, {"$tet_val_nocollatemeshes", "tt"},
    {"$tet_val_notpositive", "t"}, {"$tet_val_notzero", "t"}, {"$tet_val_scriptfiledne", "t"},
    {"$tet_val_notwithinrange", "tdd"}, {"$tet_val_arraywrongsize", "tii"}, {"$tet_val_notownparent", ""},
    {"$tet_val_mustbeownparent", "tt"}, {"$tet_val_musthavealightcontainer", "-"},
    {"$tet_val_mustbeinlightcontainer", "i"}, {"$tet_val_mustbepaired", "tt"},
    {"$tet_val_nullkuidwarn", "t"}, {"$tet_val_kuidnotindatabase", "t"}, {"$tet_val_asset_not_local", "t"},
    {"$tet_val_missmatchcategory", "tt"},
    // Container checks.
    {"$tet_val_duplicatecontainername", "tt"}, {"$tet_val_duplicatetagname", "tt"},
    {"$tet_val_texturefilenotspecified", "-"}, {"$tet_val_texturefiledne", "t"},
    {"$tet_val_shadow_missing", ""}, {"$tet_val_no_visible_mesh", ""},
};

// The kinds of the conversions of a printf-style format, in order; '?' for a
// conversion the formatter does not take.
std::string ConversionKinds(const std::string& format) {
    std::string kinds;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (i + 1 < format.size() && format[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t k = i + 1;
        while (k < format.size() && std::string("-+ #0123456789.").find(format[k]) != std::string::npos) ++k;
        const char c = k < format.size() ? format[k] : '\0';
        if (c == 's')
            kinds += 't';
        else if (c == 'd' || c == 'i')
            kinds += 'i';
        else if (c == 'g' || c == 'f' || c == 'e')
            kinds += 'd';
        else
            kinds += '?';
        i = k;
    }
    return kinds;
}

SoupPtr ShippedInterfaceText() {
    SoupPtr texts;
    const std::string path = (fs::path(testpaths::kSourceDir) / "data" / "interfacetext.txt").string();
    EXPECT_TRUE(texts.LoadFromFile(nullptr, path.c_str(), nullptr));
    return texts;
}

// Every message of the checker has an English text whose conversions take the
// parameters its callers pass, in their order and of their types.
TEST(ShippedMessages, ConversionsMatchTheParametersOfEachMessage) {
    const SoupPtr texts = ShippedInterfaceText();
    std::set<std::string> listed;
    for (const MessageParameters& message : kMessages) {
        listed.insert(message.id);
        const std::string text = texts.GetNamedTag(Ryn::PString(message.id)).c_str();
        EXPECT_FALSE(text.empty()) << message.id << " has no text";
        const std::string expected = message.kinds == std::string("-") ? "" : message.kinds;
        EXPECT_EQ(ConversionKinds(text), expected) << message.id << ": " << text;
        if (message.kinds == std::string("-")) {
            EXPECT_EQ(text.find('%'), std::string::npos) << message.id;
        }
    }
    // No text is left over for a message nobody files.
    for (const std::string& name : TagNames(texts))
        if (name.rfind("$tet_", 0) == 0) {
            EXPECT_EQ(listed.count(name), 1u) << name << " is not in the table";
        }
}

TEST(ShippedMessages, WordingsUsersSee) {
    const SoupPtr texts = ShippedInterfaceText();
    auto text = [&](const char* id) { return std::string(texts.GetNamedTag(Ryn::PString(id)).c_str()); };
    EXPECT_EQ(text("$qel_unable_read_config_at"), "Unable to read config at $(file_path)");
    EXPECT_EQ(text("$tet_container_nodefinition"), "No definition for '%s' in '%s'");
    EXPECT_EQ(text("$tet_future_asset"), "This asset needs a newer build");
    EXPECT_EQ(text("$tet_container_emptylistbox"), "No valid value for '%s' in '%s'");
    EXPECT_EQ(text("$tet_texture_notpower2"), "Image '%s' is not a power of two in size");
    EXPECT_EQ(text("$tet_obsolete_water"), "The kind 'water' is obsolete");
}

// ---- Clean assets of every kind ----

// The assets the fixtures refer to, installed: the consist's car, the
// turntable's track and the map's region.
class InstalledAssets : public DUZIri::AssetLookup {
public:
    KUID ResolveKUIDLocal(const KUID& kuid) override { return kuid; }
    bool GetAssetInfo(const KUID& kuid, int32_t partMask, QelAssetInfo& info) override {
        const char* categories = kuid == KUID(5, 104, 0)   ? "TR;TV;FRT;FLAT"
                                 : kuid == KUID(5, 111, 0) ? "TK;RLS"
                                 : kuid == KUID(5, 128, 0) ? "REGN"
                                                           : nullptr;
        if (!categories) return false;
        info.asset = kuid;
        info.valid = true;
        if (partMask & kQelAssetInfoState) info.stateA |= kQelAssetStateAInstalled;
        if (partMask & kQelAssetInfoTexts) info.categoryList = categories;
        return true;
    }
};

// An installation in the test's folder with the shipped interface texts and
// definitions; each fixture asset is checked from its own edit folder.
class CleanFixtures : public ShippedDefinitions {
protected:
    void SetUp() override {
        ShippedDefinitions::SetUp();
        install_ = root_ / "install";
        fs::create_directories(install_ / "data");
        fs::copy_file(fs::path(testpaths::kSourceDir) / "data" / "interfacetext.txt", install_ / "data" / "interfacetext.txt");
        ASSERT_TRUE(InitInstallPaths(install_.string()));
        SetInterfaceLanguage(nullptr);
        InterfaceTextDB::Instance().Invalidate();
        data_->SetAssetLookup(&installed_);
    }
    void TearDown() override {
        data_->SetAssetLookup(nullptr);
        InterfaceTextDB::Instance().Invalidate();
        ShippedDefinitions::TearDown();
    }

    // What a check of the fixture of the kind finds, as the validate road
    // checks: the walk, the texture folder, the export and the top's checks.
    std::vector<std::string> Check(const std::string& kind) {
        const fs::path folder = install_ / "UserData" / "editing" / kind;
        fs::create_directories(folder.parent_path());
        fs::copy(fs::path(testpaths::kTestData) / "check" / kind, folder, fs::copy_options::recursive);
        return CheckFolder(kind);
    }
    // The same for an asset written here: its configuration and files.
    std::vector<std::string> Check(const std::string& name, const std::string& config,
                                   const std::map<std::string, std::string>& files) {
        const fs::path folder = install_ / "UserData" / "editing" / name;
        fs::create_directories(folder);
        std::ofstream(folder / "config.txt", std::ios::binary) << config;
        for (const auto& [file, content] : files) std::ofstream(folder / file, std::ios::binary) << content;
        return CheckFolder(name);
    }
    std::vector<std::string> CheckFolder(const std::string& name) {
        const fs::path folder = install_ / "UserData" / "editing" / name;
        data_->SelectAsset(Ryn::PString("editing"), name);
        SoupPtr config;
        EXPECT_TRUE(config.LoadFromFile(nullptr, (folder / "config.txt").string().c_str(), nullptr)) << name;
        DUZIri::ErrorHandler::Instance()->Clear();
        std::vector<std::string> out;
        auto driver = std::make_unique<DUZIri::Container>();
        if (!driver->LoadFromConfig(config)) out.push_back("the walk stopped");
        // Findings go with their owners: read them while the tree lives.
        for (const std::string& finding : checktest::Findings()) out.push_back(finding);
        DUZIri::ErrorHandler::Instance()->Clear();
        const std::string assetFolder = folder.string() + "/";
        if (!driver->CheckTextureFolder(assetFolder, assetFolder)) out.push_back("the texture check failed");
        SoupPtr exported;
        exported.EnsureSoup();
        if (!driver->ExportToSoup(exported))
            out.push_back("the export failed");
        else if (!driver->RunValidators())
            out.push_back("the checks failed");
        for (const std::string& finding : checktest::Findings()) out.push_back(finding);
        driver.reset();
        DUZIri::ErrorHandler::Instance()->Clear();
        return out;
    }

    fs::path install_;
    InstalledAssets installed_;
};

// Each kind's fixture, written as our programs and users write that kind,
// checks without a finding.
TEST_F(CleanFixtures, EveryKindHasACleanAsset) {
    for (const std::string& kind : kKinds) {
        ASSERT_TRUE(fs::exists(fs::path(testpaths::kTestData) / "check" / kind / "config.txt")) << kind;
        EXPECT_EQ(Check(kind), std::vector<std::string>{}) << kind;
    }
}

// The rules and checks sit where the definitions put them: each passes on one
// asset and fails on another of the same kind.
TEST_F(CleanFixtures, RulesAndChecksSitWhereTheyBelong) {
    auto asset = [](const char* kind, const std::string& body) {
        return std::string("kuid <kuid:5:150>\nusername \"Case\"\nkind \"") + kind + "\"\nkorvex-build 3.3\n" + body;
    };
    auto meshTable = [](const std::string& entries) { return "mesh-table\n{\n" + entries + "}\n"; };
    const std::string visible = "default\n{\nauto-create 1\n}\n";
    const std::string shadow = "shadow\n{\nauto-create 0\n}\n";
    auto effect = [&](const std::string& lights, const std::string& effectBody) {
        return meshTable("default\n{\nauto-create 1\n" + lights + "effects\n{\n0\n{\n" + effectBody + "}\n}\n}\n");
    };
    const std::string brick = "texture \"brick.texture\"\n";
    using Strings = std::vector<std::string>;
    const struct {
        const char* name;
        std::string config;
        std::map<std::string, std::string> files;
        Strings findings;
    } cases[] = {
        // ispositive
        {"mass-0", asset("traincar", "mass 0\n"), {}, {}},
        {"mass-negative", asset("traincar", "mass -5\n"), {}, {"the export failed", "E 'mass' must not be negative"}},
        // range
        {"thumbnail", asset("scenery", "thumbnails\n{\n0\n{\nimage \"t.jpg\"\nwidth 1024\nheight 1\n}\n}\n"), {}, {}},
        {"thumbnail-wide", asset("scenery", "thumbnails\n{\n0\n{\nimage \"t.jpg\"\nwidth 1025\nheight 64\n}\n}\n"), {},
         {"the export failed", "E 'width' must lie between 1 and 1024"}},
        // isnotzero, mustbepaired
        {"queue", asset("buildable", "queues\n{\ncoal\n{\nsize 4\ninitial-count 2\nproduct-kuid <kuid:5:104>\n}\n}\n"), {}, {}},
        {"queue-empty", asset("buildable", "queues\n{\ncoal\n{\nsize 0\n}\n}\n"), {}, {"the export failed", "E 'size' must not be zero"}},
        {"queue-unpaired", asset("buildable", "queues\n{\ncoal\n{\nsize 4\ninitial-count 2\n}\n}\n"), {},
         {"the export failed", "E 'initial-count' needs 'product-kuid'"}},
        // scriptfileexists
        {"script", asset("scenery", "script \"loco\"\n"), {{"loco.gs", "include \"x.gs\"\n"}}, {}},
        {"script-missing", asset("scenery", "script \"loco\"\n"), {}, {"the export failed", "E Script 'loco' does not exist"}},
        // notownparent
        {"parent", asset("mesh", meshTable(visible + "door\n{\natt-parent \"default\"\n}\n")), {}, {}},
        // the rule looks at the tag's name: an entry naming itself by value is no concern of it
        {"names-itself", asset("mesh", meshTable("default\n{\nauto-create 1\natt-parent \"default\"\n}\n")), {}, {}},
        {"own-parent", asset("mesh", meshTable(visible + "att-parent\n{\natt-parent \"default\"\n}\n")), {},
         {"the export failed", "E A mesh cannot be its own parent"}},
        // mustbeinlightcontainer, arraysize; mustbeownparent fails silently without a loaded mesh
        {"corona", asset("mesh", effect("lights\n{\n0\n{\nrange 5\n}\n}\n", "kind \"corona\"\nlight \"0\"\n")), {}, {}},
        {"corona-unlit", asset("mesh", effect("lights\n{\n0\n{\nrange 5\n}\n}\n", "kind \"corona\"\nlight \"1\"\n")), {},
         {"the export failed", "E Light 1 does not exist"}},
        {"name", asset("mesh", effect("", "kind \"name\"\nfontcolor 1,0.5,0\n")), {}, {}},
        {"name-colour", asset("mesh", effect("", "kind \"name\"\nfontcolor 1,0.5\n")), {},
         {"the export failed", "E 'fontcolor' must hold 3 numbers, not 2"}},
        {"attached-effect", asset("mesh", effect("", "kind \"attachment\"\natt \"a.light\"\n")), {}, {"the export failed"}},
        // uniquenames, meshtablehasvisiblemesh, meshtablehasshadow
        // (a text soup keeps one tag of a name, so only the passing side of uniquenames shows here)
        {"two-meshes", asset("mesh", meshTable(visible + "door\n{\nauto-create 1\n}\n")), {}, {}},
        {"invisible", asset("mesh", meshTable("default\n{\nauto-create 0\n}\n")), {},
         {"the checks failed", "W The mesh table has no visible mesh"}},
        {"car", asset("traincar", meshTable(visible + shadow)), {}, {}},
        {"car-no-shadow", asset("traincar", meshTable(visible)), {}, {"the checks failed", "W The mesh table has no shadow"}},
        // a night mesh names its base among the table's entries
        {"night", asset("mesh", meshTable(visible + "night\n{\nauto-create 1\nnight-mesh-base \"default\"\n}\n")), {}, {}},
        {"night-no-base", asset("mesh", meshTable(visible + "night\n{\nauto-create 1\nnight-mesh-base \"dusk\"\n}\n")), {},
         {"the export failed", "E 'night-mesh-base' names 'dusk', which does not exist, in 'mesh-table\\night'"}},
        // sound lists hold file names
        {"sound", asset("scenery", "soundscript\n{\nbell\n{\nsound\n{\n0 \"bell.wav\"\n}\n}\n}\n"), {}, {}},
        {"sound-empty", asset("scenery", "soundscript\n{\nbell\n{\nsound\n{\n0 \"\"\n}\n}\n}\n"), {},
         {"the export failed", "E '0' in 'sound' is empty"}},
        // hasvalidtexturefile
        {"texture", asset("texture", brick), {{"brick.texture.txt", "x\n"}}, {}},
        {"texture-missing", asset("texture", "texture \"stone.texture\"\n"), {}, {"the checks failed", "E Texture 'stone.texture' does not exist"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Check(c.name, c.config, c.files), c.findings) << c.name;
}

}  // namespace
