/*
 * Runs the rules for single tags on container trees built by hand, and compares the result and the
 * filed findings separately, since a rule can fail without filing anything or file a warning and
 * still pass. Most tests bind rules from a "validation" soup and run them through the tag; the
 * build and KUID tests call the check function directly. Besides the tag, rules consult its
 * owner's tags, the containers above it and the data manager's state, so a test sets these up
 * first. Findings gather in one shared ErrorHandler, which has to be cleared between cases.
 */
#include "check/TagRules.h"

#include <cmath>
#include <map>
#include <set>

#include "assetdb/QelAssetInfo.h"
#include "check/RuleFixture.h"

namespace {
using namespace checktest;
using DUZIri::Container;
using DUZIri::Tag;
using Strings = std::vector<std::string>;

class TagRulesTest : public RuleTest {
protected:
    // The tag's rules bound from a "validation" soup written as text, then run.
    bool Run(Tag& tag, const std::string& validation) {
        // ReadDefinition appends to the rules already bound, so a second Run on the same tag would
        // run the earlier rules again. Callers therefore add a new tag for each call.
        tag.ReadDefinition(SoupFromText("validation\n{\n" + validation + "\n}\n"));
        return tag.RunValidators();
    }
};

// A comma and a blank each end a piece. In "1, 2" the comma ends "1" and the blank ends an empty
// piece, which gives 1, 0, 2. The same rule gives "1 " a trailing 0 and the empty text a single 0.
// Numbers too large for a float become infinite with their sign kept.
TEST(ParseFloatList, EverySeparatorEndsAPieceAndEmptyPiecesReadAsZero) {
    const std::pair<const char*, std::vector<float>> cases[] = {
        {"1 2 3", {1, 2, 3}},  {"1, 2", {1, 0, 2}}, {"", {0}},          {"abc", {0}},
        {"1,2", {1, 2}},       {" 1", {0, 1}},      {"-0.5 7", {-0.5f, 7}}, {"1 ", {1, 0}},
        {"1e300 -1e300", {INFINITY, -INFINITY}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(DUZIri::ParseFloatList(text), expected) << "'" << text << "'";
}

// rules and ruleArguments run in parallel by index. A rule written with a plain value, such as
// "isnotzero 1", gets a null argument, while "range" keeps its block for reading min and max. The
// unknown name takes up no index, so range lands at 1.
TEST_F(TagRulesTest, ValidationEntriesBindInTheirOrderAndUnknownNamesBindNothing) {
    Tag& tag = AddTag(Config(), "mass", "0");
    const SoupPtr definition =
        SoupFromText("validation\n{\nisnotzero 1\nnosuchrule 1\nrange\n{\nmin 1\nmax 2\n}\n}\n");
    tag.ReadDefinition(definition);
    // Fatal, because the lines below index both lists.
    ASSERT_EQ(tag.rules.size(), 2u);
    EXPECT_EQ(tag.rules[0], &DUZIri::Rules::IsNotZero);
    EXPECT_EQ(tag.rules[1], &DUZIri::Rules::Range);
    EXPECT_TRUE(tag.ruleArguments[0].IsNull());
    EXPECT_EQ(std::string(tag.ruleArguments[1].GetNamedTag(Ryn::PString("max")).c_str()), "2");
    // A second definition appends: every rule runs twice, each message is kept once.
    tag.ReadDefinition(definition);
    ASSERT_EQ(tag.rules.size(), 4u);
    // The value 0 breaks both rules, and both findings appear, so a failed rule does not stop the
    // ones after it.
    EXPECT_FALSE(tag.RunValidators());
    EXPECT_EQ(Findings(), (Strings{"E notzero mass", "E notwithinrange mass 1 2"}));
}

// A case with passes false and no findings expects a silent failure, as for an empty value.
struct ValueCase {
    const char* validation;
    const char* value;
    bool passes;
    Strings findings;
};

// Zero counts as positive for ispositive, and range includes both bounds. Several bad numbers in
// one value give one finding: "2048 0 5000" breaks 1 to 1024 three times and is filed once. A
// missing bound reads as 0, so a lone max of 5 rejects -1 with "0 5". For arraysize, "1, 2" counts
// as three values because of its empty piece, and a size too large for 32 bits is held at
// 2147483647.
TEST_F(TagRulesTest, ValueRulesPassFailAndReportOnce) {
    const ValueCase cases[] = {
        {"ispositive 1", "0", true, {}},
        {"ispositive 1", "-0.5", false, {"E notpositive v"}},
        {"ispositive 1", "-1 2 -3", false, {"E notpositive v"}},
        {"ispositive 1", "", false, {}},
        {"ispositive 1", "1, 2", true, {}},
        {"isnotzero 1", "1 2", true, {}},
        {"isnotzero 1", "1, 2", false, {"E notzero v"}},  // the empty piece reads as 0
        {"isnotzero 1", "abc", false, {"E notzero v"}},
        {"isnotzero 1", "", false, {}},
        {"range\n{\nmin 1\nmax 1\n}", "1", true, {}},
        {"range\n{\nmin 1\nmax 1024\n}", "1024 1", true, {}},
        {"range\n{\nmin 1\nmax 1024\n}", "0.5", false, {"E notwithinrange v 1 1024"}},
        {"range\n{\nmin 1\nmax 1024\n}", "2048 0 5000", false, {"E notwithinrange v 1 1024"}},
        {"range\n{\nmax 5\n}", "-1", false, {"E notwithinrange v 0 5"}},
        {"range\n{\nmin 0.1\nmax 0.1\n}", "0.1", true, {}},
        {"range 1", "0", true, {}},  // no bounds: both 0
        {"range\n{\nmin 1\nmax 2\n}", "", false, {}},
        {"arraysize\n{\nsize 3\n}", "1 2 3", true, {}},
        {"arraysize\n{\nsize 3\n}", "1, 2", true, {}},
        {"arraysize\n{\nsize 3\n}", "1 2", false, {"E arraywrongsize v 3 2"}},
        {"arraysize\n{\nsize 3\n}", "", false, {}},
        {"arraysize 1", "1 2 3", false, {}},  // no "size"
        {"arraysize\n{\nsize 99999999999\n}", "1", false, {"E arraywrongsize v 2147483647 1"}},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(std::string(c.validation) + " / '" + c.value + "'");
        // Config() starts a new tree for each case, so no tag "v" of an earlier case is beside
        // this one.
        Tag& tag = AddTag(Config(), "v", c.value);
        EXPECT_EQ(Run(tag, c.validation), c.passes);
        EXPECT_EQ(Findings(), c.findings);
        // Without this the next case would also see the findings of this one.
        DUZIri::ErrorHandler::Instance()->Clear();
    }
}

TEST_F(TagRulesTest, ArraySizesAreCheckedFromBuild289On) {
    Tag& tag = AddTag(Config(), "fontcolor", "1 2");
    data_->currentBuild = 2.881f;  // a configuration of 2.88, or one upgraded in this run
    // Two values where three are wanted pass here only because of the build; the same tag fails
    // below once the build is raised.
    EXPECT_TRUE(DUZIri::CheckArraySize(tag, 3));
    data_->currentBuild = 2.901f;
    EXPECT_FALSE(DUZIri::CheckArraySize(tag, 3));
    EXPECT_EQ(Findings(), (Strings{"E arraywrongsize fontcolor 3 2"}));
}

// The siblings go into the same owner as the tag under test, and they are added before its rules
// run.
struct SiblingCase {
    const char* name;
    const char* value;
    const char* validation;
    std::vector<std::pair<const char*, const char*>> siblings;
    bool passes;
    Strings findings;
};

// In a pair, the tag that is present is named first and its missing partner second. An
// initial-count of 0 needs no partner, while 2 does. A tag that is neither of the two names, such
// as "x", gets both directions reported when both are absent. Without configured names both
// parameters are empty, which leaves only the blanks of the format after "mustbepaired".
TEST_F(TagRulesTest, SiblingRulesLookAtTheOwnersTags) {
    const char* paired = "mustbepaired\n{\n0 initial-count\n1 product-kuid\n}";
    const SiblingCase cases[] = {
        {"initial-count", "0", paired, {}, true, {}},
        {"initial-count", "2", paired, {}, false, {"E mustbepaired initial-count product-kuid"}},
        {"initial-count", "2", paired, {{"product-kuid", "<kuid:5:1>"}}, true, {}},
        {"product-kuid", "<kuid:5:1>", paired, {}, false, {"E mustbepaired product-kuid initial-count"}},
        {"x", "1", paired, {}, false,
         {"E mustbepaired product-kuid initial-count", "E mustbepaired initial-count product-kuid"}},
        {"x", "1", "mustbepaired 1", {{"y", "1"}}, false, {"E mustbepaired  "}},
        {"mode", "a", "istracksidetype 1", {{"type", "trackside"}}, true, {}},
        {"mode", "a", "istracksidetype 1", {{"type", "track"}}, false, {"E wrongtype type trackside mode"}},
        {"mode", "a", "istracksidetype 1", {}, false, {"E notype mode type trackside"}},
        {"mesh", "a", "needcollatemeshes 1", {{"collate-meshes", "1"}}, true, {}},
        {"mesh", "a", "needcollatemeshes 1", {}, false, {"E nocollatemeshes mesh collate-meshes"}},
    };
    for (const SiblingCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.validation);
        Container& owner = AddChild(AddChild(Config(), "queues"), "queue0");
        for (const auto& [name, value] : c.siblings) AddTag(owner, name, value);
        Tag& tag = AddTag(owner, c.name, c.value);
        EXPECT_EQ(Run(tag, c.validation), c.passes);
        EXPECT_EQ(Findings(), c.findings);
        DUZIri::ErrorHandler::Instance()->Clear();
    }
}

// The rule runs on "mode", but the finding must point at the sibling whose value is wrong, so that
// it is shown at the place to be edited.
TEST_F(TagRulesTest, WrongTracksideTypeIsFiledOnTheTypeTag) {
    Container& owner = Config("scenery");
    Tag& type = AddTag(owner, "type", "lamp");
    Tag& tag = AddTag(owner, "mode", "a");
    EXPECT_FALSE(Run(tag, "istracksidetype 1"));
    // Fatal, since the next line reads the first entry.
    ASSERT_EQ(DUZIri::ErrorHandler::Instance()->Entries().size(), 1u);
    EXPECT_EQ(DUZIri::ErrorHandler::Instance()->Entries()[0]->ownerTag, &type);
}

// The rule compares the tag's name with its container's; the value is not its concern.
TEST_F(TagRulesTest, ATagNamedLikeItsContainerIsItsOwnParent) {
    const struct {
        const char* name;
        const char* value;
        bool passes;
    } cases[] = {
        {"att-parent", "body", true},
        {"att-parent", "light0", true},
        {"light0", "body", false},
        {"light0", "", false},
        {"Light0", "body", true},  // names are compared exactly
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.value);
        // The owner is light0 in every case, so only a tag of exactly that name fails, even with
        // an empty value.
        Container& light = AddChild(AddChild(Config(), "effects"), "light0");
        EXPECT_EQ(Run(AddTag(light, c.name, c.value), "notownparent 1"), c.passes);
        EXPECT_EQ(Findings(), c.passes ? Strings{} : Strings{"E notownparent"});
        DUZIri::ErrorHandler::Instance()->Clear();
    }
}

// The rule climbs from the tag's owner smoke0 over effects to body and searches the attachment
// names of the mesh kept for body. Names are compared whole, so "a.smoke1" fails although
// "a.smoke0" exists.
TEST_F(TagRulesTest, AnAttachmentMustBeOneOfTheGrandparentsMesh) {
    Container& config = Config();
    Container& body = AddChild(AddChild(config, "mesh-table"), "body");
    Container& smoke = AddChild(AddChild(body, "effects"), "smoke0");
    auto mesh = std::make_unique<DUZIri::CheckMesh>();
    // The message drops as many characters as the asset's folder name has: "kuid_5_10" is nine
    // long, which leaves "/body/body.im".
    mesh->filePath = "kuid_5_10/body/body.im";
    mesh->attachmentNames = {Ryn::PString("a.smoke0"), Ryn::PString("a.light")};
    // The mesh is handed over to the data manager and filed under its container. Keeping another
    // for body further down replaces this one, as the path in the second message shows.
    data_->KeepLoadedMesh(&body, std::move(mesh));

    EXPECT_TRUE(Run(AddTag(smoke, "att", "a.light"), "mustbeownparent 1"));
    EXPECT_FALSE(Run(AddTag(smoke, "att2", "a.smoke1"), "mustbeownparent 1"));
    EXPECT_EQ(Findings(), (Strings{"E mustbeownparent a.smoke1 /body/body.im"}));
    DUZIri::ErrorHandler::Instance()->Clear();

    // A path shorter than the asset's folder is shown whole.
    auto shortPath = std::make_unique<DUZIri::CheckMesh>();
    shortPath->filePath = "b.im";
    data_->KeepLoadedMesh(&body, std::move(shortPath));
    EXPECT_FALSE(Run(AddTag(smoke, "att3", "a.x"), "mustbeownparent 1"));
    EXPECT_EQ(Findings(), (Strings{"E mustbeownparent a.x b.im"}));
}

TEST_F(TagRulesTest, WithoutAGrandparentsMeshAttachmentsFailSilently) {
    Container& config = Config();
    Container& effects = AddChild(config, "effects");
    Container& smoke = AddChild(effects, "smoke0");
    // A grandparent without a mesh; the owner's parent is the configuration;
    // the owner is the configuration.
    for (Container* owner : {&smoke, &effects, &config}) {
        SCOPED_TRACE(owner->name.c_str());
        EXPECT_FALSE(Run(AddTag(*owner, "att", "a.smoke0"), "mustbeownparent 1"));
    }
    // Checked once after the loop, since none of the three owners may file anything.
    EXPECT_EQ(Findings(), Strings{});
}

// The rule climbs from light0 over effects to body, then looks in body's "lights" for a child
// named by each number. Unlike the value rules it files one finding per missing number: with
// children 0 and 2, the value "0 1 3" reports 1 and 3. Empty or unreadable pieces read as 0 and
// pass only because a child "0" exists here.
TEST_F(TagRulesTest, LightNumbersMustNameChildrenOfTheGrandparentsLights) {
    const struct {
        const char* value;
        bool passes;
        Strings findings;
    } cases[] = {
        {"0,2", true, {}},
        {"2 0", true, {}},
        {"", true, {}},  // the number 0
        {"0 1 3", false, {"E mustbeinlightcontainer 1", "E mustbeinlightcontainer 3"}},
        {"0,,2", true, {}},  // the empty piece is 0 again
        {"x", true, {}},     // not a number: 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Container& body = AddChild(AddChild(Config(), "mesh-table"), "body");
        Container& lights = AddChild(body, "lights");
        AddChild(lights, "0");
        AddChild(lights, "2");
        Container& effect = AddChild(AddChild(body, "effects"), "light0");
        EXPECT_EQ(Run(AddTag(effect, "light", c.value), "mustbeinlightcontainer 1"), c.passes);
        EXPECT_EQ(Findings(), c.findings);
        DUZIri::ErrorHandler::Instance()->Clear();
    }
}

// Here a missing grandparent is reported, unlike in the attachment rule, which stays silent. The
// message names no number, because without "lights" there is nothing to look the number up in.
TEST_F(TagRulesTest, LightNumbersWithoutALightsContainerSayItIsMissing) {
    Container& config = Config();
    Container& body = AddChild(AddChild(config, "mesh-table"), "body");
    Container& inBody = AddChild(AddChild(body, "effects"), "light0");
    Container& effects = AddChild(config, "effects");
    // No "lights" beside the effects; no grandparent at all, twice.
    for (Container* owner : {&inBody, &effects, &config}) {
        SCOPED_TRACE(owner->name.c_str());
        EXPECT_FALSE(Run(AddTag(*owner, "light", "0"), "mustbeinlightcontainer 1"));
        EXPECT_EQ(Findings(), Strings{"E musthavealightcontainer"});
        DUZIri::ErrorHandler::Instance()->Clear();
    }
}

// Either slash separates folders, letter case is ignored, and the extension may be left out or
// differ: "tender.gs" is satisfied by tender.gse, and "scripts/loco.gsl" by Loco.GS.
TEST_F(TagRulesTest, ScriptsAreFoundInAnyCaseBelowTheAssetsFolderOnly) {
    WriteAssetFile("Scripts/Loco.GS");
    WriteAssetFile("tender.gse");
    std::filesystem::create_directories(install_ / "UserData" / "editing" / "kuid_5_11");
    // This file really exists, so the expected failure shows that leaving the asset's folder is
    // what rules a name out, not a missing file.
    std::ofstream(install_ / "UserData" / "editing" / "kuid_5_11" / "other.gs") << "x";
    std::filesystem::create_directories(root_ / "outside");
    std::ofstream(root_ / "outside" / "linked.gs") << "x";
    // The link lies inside the asset's folder but leads out of it, so a script reached through it
    // must not count.
    std::filesystem::create_directory_symlink(root_ / "outside", assetFolder_ / "linked");
    const struct {
        const char* value;
        bool passes;
    } cases[] = {
        {"scripts\\loco.gs", true}, {"scripts/loco", true},      {"scripts/loco.gsl", true},
        {"tender.gs", true},        {"tender", true},            {"/anywhere/at/all", true},
        {"scripts/tender.gs", false}, {"../kuid_5_11/other.gs", false}, {"linked/linked.gs", false},
        // Only '/' roots a name; one with a leading backslash is looked for below the asset's folder.
        {"\\scripts\\loco", true}, {"\\\\tender", true}, {"\\missing.gs", false}, {"\\..\\kuid_5_11\\other", false},
    };
    Container& config = Config();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Run(AddTag(config, "script", c.value), "scriptfileexists 1"), c.passes);
        // The message shows the value as written, with its backslashes and letter case, not the
        // path that was searched.
        EXPECT_EQ(Findings(), c.passes ? Strings{} : Strings{std::string("E scriptfiledne ") + c.value});
        DUZIri::ErrorHandler::Instance()->Clear();
    }
    // An empty value fails without a finding.
    EXPECT_FALSE(Run(AddTag(config, "script", ""), "scriptfileexists 1"));
    EXPECT_EQ(Findings(), Strings{});
}

// A check lists the asset's folders once; the next check sees what was added meanwhile.
TEST_F(TagRulesTest, TheNextCheckFindsAScriptAddedAfterThisOne) {
    Container& config = Config();
    EXPECT_FALSE(Run(AddTag(config, "script", "scripts/added"), "scriptfileexists 1"));
    DUZIri::ErrorHandler::Instance()->Clear();
    WriteAssetFile("Scripts/Added.gs");
    // Selecting the asset again begins a new check and drops the folder listing. Without it the
    // second run would still use the listing made before the script was added.
    data_->SelectAsset(Ryn::PString("editing"), "kuid_5_10");
    EXPECT_TRUE(Run(AddTag(config, "script", "scripts/added"), "scriptfileexists 1"));
    EXPECT_EQ(Findings(), Strings{});
}

// The presence of editing.ja beside the folder is enough, as its content here is no archive. It is
// written after SetUp has selected the asset, so the rule must notice it later than that
// selection. A missing script and a name leading out of the folder then pass alike.
TEST_F(TagRulesTest, EveryScriptPassesInAPackedContentFolder) {
    std::ofstream(install_ / "UserData" / "editing.ja") << "x";
    WriteAssetFile("Scripts/There.gs");
    for (const char* value : {"missing", "scripts/there", "../kuid_5_11/other"}) {
        EXPECT_TRUE(Run(AddTag(Config(), "script", value), "scriptfileexists 1")) << value;
        EXPECT_EQ(Findings(), Strings{}) << value;
    }
}

// Answers from a table, and only the parts asked for, as the daemon does.
class TableLookup : public DUZIri::AssetLookup {
public:
    // An entry with installed false stands for an asset that is known but not held locally; a KUID
    // without an entry is unknown altogether.
    struct Asset {
        bool installed;
        const char* categories;
    };
    // Like the daemon: the installed version, else the null KUID.
    KUID ResolveKUIDLocal(const KUID& kuid) override {
        // Looked up first, so a newer version wins even if the KUID asked for is installed itself.
        auto it = newer.find(kuid.ToTagString().c_str());
        if (it != newer.end()) return it->second;
        auto held = assets.find(kuid.ToTagString().c_str());
        return held != assets.end() && held->second.installed ? kuid : NullKUID;
    }
    bool GetAssetInfo(const KUID& kuid, int32_t partMask, QelAssetInfo& info) override {
        // Recorded before the lookup, so calls for unknown assets count too.
        masks.push_back(partMask);
        auto it = assets.find(kuid.ToTagString().c_str());
        if (it == assets.end()) return false;
        info.asset = kuid;
        info.valid = true;
        // Each part is filled only if its bit is in the mask. A rule that forgot to ask for the
        // state would see an installed asset as not local.
        if (partMask & kQelAssetInfoState) info.stateA |= it->second.installed ? kQelAssetStateAInstalled : 0;
        if (partMask & kQelAssetInfoTexts) info.categoryList = it->second.categories;
        return true;
    }
    // Keyed by the text of ToTagString, so version 3 of an asset is found under "<kuid2:5:22:3>"
    // and not under "<kuid:5:22>".
    std::map<std::string, Asset> assets;
    // Maps the text of a KUID to its local version, which needs its own entry in assets for
    // GetAssetInfo to succeed.
    std::map<std::string, KUID> newer;
    // Compared as a set at the end of the test; with one expected element, each call must have
    // used that same mask.
    std::vector<int32_t> masks;
};

// The reference is resolved to its local version first, then state and categories are read. A tag
// may list alternatives with '|', and one match is enough: "BR|TV" fits an asset with "TR;TV". An
// empty category accepts any asset. Null, unknown and uninstalled references only warn, and their
// categories are not compared. A mismatch is not filed for the tag "mesh-asset", nor an unknown
// KUID inside "obsolete-table".
TEST_F(TagRulesTest, KUIDReferencesWarnUnlessTheInstalledAssetsCategoriesMismatch) {
    TableLookup lookup;
    lookup.assets = {{"<kuid:5:20>", {true, "TR;TV"}},
                     {"<kuid:5:21>", {false, "TR"}},
                     {"<kuid2:5:22:3>", {true, "BR"}}};
    lookup.newer = {{"<kuid:5:22>", KUID(5, 22, 3)}};
    data_->SetAssetLookup(&lookup);
    const struct {
        const char* owner;
        const char* name;
        const char* value;
        const char* category;
        bool passes;
        Strings findings;
    } cases[] = {
        {"bogeys", "bogey", "<kuid:5:20>", "TR", true, {}},
        {"bogeys", "bogey", "<kuid:5:20>", "", true, {}},
        {"bogeys", "bogey", "<kuid:5:20>", "BR|TV", true, {}},
        {"bogeys", "bogey", "<kuid:5:20>", "BR", false, {"E missmatchcategory <kuid:5:20> bogey"}},
        {"bogeys", "mesh-asset", "<kuid:5:20>", "BR", true, {}},
        {"bogeys", "bogey", "<kuid:5:22>", "BR", true, {}},  // asked for its local version
        {"bogeys", "bogey", "<kuid:5:22>", "TR", false, {"E missmatchcategory <kuid2:5:22:3> bogey"}},
        // Without a local version the KUID is asked for and named as written.
        {"bogeys", "bogey", "<kuid:5:21>", "BR", true, {"W asset_not_local <kuid:5:21>"}},
        {"bogeys", "bogey", "<kuid:5:99>", "BR", true, {"W kuidnotindatabase <kuid:5:99>"}},
        {"bogeys", "bogey", "<NULL>", "BR", true, {"W nullkuidwarn bogey"}},
        {"bogeys", "bogey", "not a kuid", "BR", true, {"W nullkuidwarn bogey"}},
        {"obsolete-table", "0", "<kuid:5:99>", "BR", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " as " + c.category);
        Tag& tag = AddTag(AddChild(Config(), c.owner), c.name, c.value);
        // Set directly because this test reads no definition for the tag.
        tag.category = Ryn::PString(c.category);
        EXPECT_EQ(DUZIri::CheckKUIDReference(tag), c.passes);
        EXPECT_EQ(Findings(), c.findings);
        DUZIri::ErrorHandler::Instance()->Clear();
    }
    // The installed bit and the category list are both asked for.
    EXPECT_EQ(std::set<int32_t>(lookup.masks.begin(), lookup.masks.end()),
              std::set<int32_t>{kQelAssetInfoTexts | kQelAssetInfoState});
    // The lookup is a local of this test, while the data manager lives on into TearDown and would
    // be left with a dangling pointer.
    data_->SetAssetLookup(nullptr);
}

}  // namespace
