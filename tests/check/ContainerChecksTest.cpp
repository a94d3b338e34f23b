/*
 * Tests the container checks for repeated names, for the file a texture names, and for the visible
 * mesh and shadow of a mesh table. Each test builds a configuration with the fixture's helpers,
 * runs a check, and compares both the returned flag and the reported findings. Findings gather in
 * one shared ErrorHandler, so loops over several cases clear it after each round. A finding starts
 * with E for an error or W for a warning, and a check that reports either one returns false.
 */
#include "check/ContainerChecks.h"

#include "check/RuleFixture.h"

namespace {
using namespace checktest;
using DUZIri::Container;
using Strings = std::vector<std::string>;
namespace Checks = DUZIri::ContainerChecks;

class ContainerChecksTest : public RuleTest {};

// The first holder of a name is not reported, so three children called "a" give two findings.
// Children are gone through before tags, and the differing values of the two "x" tags do not
// matter.
TEST_F(ContainerChecksTest, RepeatedNamesAreReportedOnTheLaterOnes) {
    Container& config = Config("scenery");
    Container& first = AddChild(config, "a");
    Container& second = AddChild(config, "a");
    AddChild(config, "b");
    Container& third = AddChild(config, "a");
    AddTag(config, "x", "1");
    DUZIri::Tag& again = AddTag(config, "x", "2");
    AddTag(config, "y", "3");
    EXPECT_FALSE(Checks::UniqueNames(config, SoupPtr()));
    EXPECT_EQ(Findings(), (Strings{"E duplicatecontainername a scenery", "E duplicatecontainername a scenery",
                                   "E duplicatetagname x scenery"}));
    // Both "a" findings read the same as text, so the owner pointers are needed to show that the
    // second and third child are meant.
    const auto& entries = DUZIri::ErrorHandler::Instance()->Entries();
    EXPECT_EQ(entries[0]->ownerContainer, &second);
    EXPECT_EQ(entries[1]->ownerContainer, &third);
    EXPECT_EQ(entries[2]->ownerTag, &again);
    EXPECT_NE(entries[0]->ownerContainer, &first);
}

TEST_F(ContainerChecksTest, DistinctNamesPassAndKeyTagsCount) {
    Container& config = Config("scenery");
    AddChild(config, "a");
    AddChild(config, "A");  // names are exact
    AddTag(config, "kuid", "<kuid:5:10>");
    AddTag(config, "x", "1");
    EXPECT_TRUE(Checks::UniqueNames(config, SoupPtr()));
    // The value differs from the first kuid; the name alone makes it a duplicate.
    AddTag(config, "kuid", "<kuid:5:11>");
    EXPECT_FALSE(Checks::UniqueNames(config, SoupPtr()));
    EXPECT_EQ(Findings(), Strings{"E duplicatetagname kuid scenery"});
}

// Either "texture" or "asset-filename" can name the file, and whichever tag comes first decides: a
// missing first name fails even when the second one exists. The extension given does not count, so
// stone.tga finds Stone.TEXTURE, and a backslash works as a folder separator, so SUB\slate finds
// sub/Slate.texture.txt.
TEST_F(ContainerChecksTest, TheFirstTextureTagNamesAFileOfTheAssetInAnyCase) {
    WriteAssetFile("brick.texture.txt");
    WriteAssetFile("Stone.TEXTURE");
    WriteAssetFile("sub/Slate.texture.txt");
    std::filesystem::create_directories(install_ / "UserData" / "editing" / "kuid_5_11");
    // This file exists, so the row that names it fails for leaving the asset's folder and not
    // because the file is absent.
    std::ofstream(install_ / "UserData" / "editing" / "kuid_5_11" / "other.texture") << "x";
    std::filesystem::create_directories(root_ / "outside");
    std::ofstream(root_ / "outside" / "linked.texture") << "x";
    // The path through the link looks as if it stays inside the asset's folder, but its target
    // lies outside, and the check must refuse it.
    std::filesystem::create_directory_symlink(root_ / "outside", assetFolder_ / "linked");
    const struct {
        std::vector<std::pair<const char*, const char*>> tags;
        bool passes;
        Strings findings;
    } cases[] = {
        {{{"texture", "brick.texture"}}, true, {}},  // only its ".texture.txt" form exists
        {{{"texture", "stone.tga"}}, true, {}},
        {{{"asset-filename", "SUB\\slate"}}, true, {}},
        {{{"texture", "missing.texture"}}, false, {"E texturefiledne missing.texture"}},
        {{{"asset-filename", "missing"}, {"texture", "brick"}}, false, {"E texturefiledne missing"}},
        {{{"texture", "brick"}, {"asset-filename", "missing"}}, true, {}},
        {{{"texture", "../kuid_5_11/other.texture"}}, false, {"E texturefiledne ../kuid_5_11/other.texture"}},
        {{{"texture", "linked/linked.texture"}}, false, {"E texturefiledne linked/linked.texture"}},
        {{{"kind", "texture"}}, false, {"E texturefilenotspecified"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tags[0].second);
        Container& config = Config("texture");
        for (const auto& [name, value] : c.tags) AddTag(config, name, value);
        EXPECT_EQ(Checks::HasValidTextureFile(config, SoupPtr()), c.passes);
        EXPECT_EQ(Findings(), c.findings);
        // Findings left here would be counted against the next row.
        DUZIri::ErrorHandler::Instance()->Clear();
    }
}

TEST_F(ContainerChecksTest, EveryTexturePassesInAPackedContentFolder) {
    // The editing.ja file next to the editing folder marks the content as packed. Its presence is
    // enough, and the texture names are then not held against the files on disk.
    std::ofstream(install_ / "UserData" / "editing.ja") << "x";
    WriteAssetFile("brick.texture.txt");
    // None named, one missing, one there, one outside the folder.
    const std::vector<std::vector<std::pair<const char*, const char*>>> cases = {
        {}, {{"texture", "missing.texture"}}, {{"texture", "brick"}}, {{"texture", "../kuid_5_11/other.texture"}}};
    for (const auto& tags : cases) {
        // The first row has no tags, so tags[0] may be read only after the empty test.
        SCOPED_TRACE(tags.empty() ? "none" : tags[0].second);
        Container& config = Config("texture");
        for (const auto& [name, value] : tags) AddTag(config, name, value);
        EXPECT_TRUE(Checks::HasValidTextureFile(config, SoupPtr()));
        EXPECT_EQ(Findings(), Strings{});
    }
}

// Mesh-table entries with their "auto-create" values; null for none.
struct MeshTableCase {
    // `whole` is copied to wholeConfiguration, and `visible` is the expected result of the mesh
    // check. `shadow` is the expected result of the shadow check when no shadow entry is added.
    bool whole;
    bool hasTable;
    std::vector<const char*> entries;
    bool visible;
    bool shadow;
};

// Both checks pass when the container is nested or has no mesh-table. Otherwise one entry needs an
// "auto-create" that is on, where "1" and "yes" count but "0" and a missing tag do not, and the
// table needs an entry named "shadow".
TEST_F(ContainerChecksTest, MeshTablesOfWholeConfigurationsNeedAVisibleMeshAndAShadow) {
    const MeshTableCase cases[] = {
        {true, false, {}, true, true},
        {false, true, {nullptr}, true, true},  // a nested container: not looked at
        {true, true, {}, false, false},
        {true, true, {nullptr, nullptr}, false, false},
        {true, true, {"0", nullptr}, false, false},
        {true, true, {nullptr, "1"}, true, false},
        {true, true, {"yes"}, true, false},
    };
    for (const MeshTableCase& c : cases) {
        // The second round adds only the shadow entry, so a changed result of the visible mesh
        // check would show that the two rules had become mixed.
        for (bool withShadow : {false, true}) {
            SCOPED_TRACE(testing::Message() << "whole " << c.whole << ", table " << c.hasTable << ", entries "
                                            << c.entries.size() << ", shadow " << withShadow);
            Container& config = Config();
            config.wholeConfiguration = c.whole;
            if (c.hasTable) {
                Container& table = AddChild(config, "mesh-table");
                int n = 0;
                for (const char* autoCreate : c.entries) {
                    // The counter gives mesh0, mesh1 and so on, which keeps the entry names
                    // distinct. All of them have a mesh, so "auto-create" alone tells them apart.
                    Container& entry = AddChild(table, ("mesh" + std::to_string(n++)).c_str());
                    AddTag(entry, "mesh", "body.im");
                    if (autoCreate) AddTag(entry, "auto-create", autoCreate);
                }
                if (withShadow) AddChild(table, "shadow");
            }
            // An empty table fails without the extra entry and passes with it; rows that expect a
            // pass anyway are unaffected.
            const bool shadowPasses = c.shadow || withShadow;
            // A shadow entry without "auto-create" is no visible mesh.
            EXPECT_EQ(Checks::MeshTableHasVisibleMesh(config, SoupPtr()), c.visible);
            EXPECT_EQ(Checks::MeshTableHasShadow(config, SoupPtr()), shadowPasses);
            // The order follows the two calls above: an empty table without a shadow gives
            // no_visible_mesh first, then shadow_missing.
            Strings expected;
            if (!c.visible) expected.push_back("W no_visible_mesh");
            if (!shadowPasses) expected.push_back("W shadow_missing");
            EXPECT_EQ(Findings(), expected);
            DUZIri::ErrorHandler::Instance()->Clear();
        }
    }
}

}  // namespace
