/*
 * Drives the mesh loading of the checks and compares the findings it files. The fixture adds short
 * message texts to the installed text file and puts a fake source in place of the default one; a
 * test fills the fake's tables, calls Load with a name and a container, and reads Findings().
 * Results depend on state kept between loads: the current mesh, which takes the animations, the
 * meshProblemReported flag and the handler's list. That is why a mesh goes before its animation
 * and why tests clear between steps. The last test goes back to the default source and real files.
 */
#include <fstream>
#include <map>

#include "check/CheckMeshSource.h"
#include "check/FakeMeshSource.h"
#include "check/RuleFixture.h"

namespace {
using namespace checktest;
using DUZIri::AnimationResult;
using DUZIri::CheckMeshGeometry;
using DUZIri::Container;
using DUZIri::MeshLoadResult;
using DUZIri::MeshResourceKind;
using Strings = std::vector<std::string>;

class MeshLoadTest : public RuleTest {
protected:
    // The base set-up has to run first, since it provides the install folder that the text file is
    // appended to.
    void SetUp() override {
        RuleTest::SetUp();
        std::ofstream text(install_ / "data" / "interfacetext.txt", std::ios::binary | std::ios::app);
        for (const char* line : kMeshFormats) text << line << "\n";
        // Closing writes the lines out. It must come before the text database is invalidated, or a
        // later read could miss them.
        text.close();
        InterfaceTextDB::Instance().Invalidate();
        DUZIri::SetCheckMeshSource(&source_);
    }
    void TearDown() override {
        // The checker was given a plain pointer to a member of this fixture, so it is taken back
        // before the fixture is destroyed.
        DUZIri::SetCheckMeshSource(nullptr);
        RuleTest::TearDown();
    }
    // Empties the findings only. The meshProblemReported flag and the loaded meshes stay as they
    // are.
    static void Clear() { DUZIri::ErrorHandler::Instance()->Clear(); }
    // Names are given relative to the asset folder kuid_5_10, a prefix that mesh findings leave
    // out again. A null owner stands for a builder's load.
    DUZIri::CheckMesh* Load(const std::string& value, Container* owner) {
        return data_->LoadMeshForCheck("kuid_5_10/" + value, owner);
    }

    // Each text repeats the end of its key, so a finding shows which message was chosen, and the
    // %s places show which arguments it got.
    static constexpr const char* kMeshFormats[] = {
        "$tet_dm_unsupportedformat \"unsupportedformat\"",
        "$tet_dm_animationfailed \"animationfailed %s\"",
        "$tet_mesh_load_mesh \"load_mesh %s\"",
        "$tet_mesh_initialise_mesh \"initialise_mesh %s\"",
        "$tet_mesh_description_fault \"description_fault %s %s\"",
        "$tet_mesh_animationfailedmesh \"animationfailedmesh %s\"",
        "$tet_mesh_animationfailedskeleton \"animationfailedskeleton %s\"",
        "$tet_mesh_animationfailedres \"animationfailedres %s\"",
        "$tet_mesh_animationfailedobserver \"animationfailedobserver %s\"",
        "$tet_lm_performance_no_attachments \"no_attachments %s\"",
        "$tet_lm_performance_single_lod \"single_lod %s\"",
        "$tet_lm_performance_low_poly \"low_poly %s\"",
        "$tet_mesh_load_texture \"load_texture %s %s %s\"",
    };
    FakeMeshSource source_;
};

// The two names give different texts, so the handler's duplicate rule cannot be what drops the
// second finding.
TEST_F(MeshLoadTest, AnAnimationBeforeAnyMeshIsReportedOnce) {
    Container& config = Config("scenery");
    EXPECT_EQ(Load("walk.kin", &config), nullptr);
    EXPECT_EQ(Load("run.kin", &config), nullptr);
    EXPECT_EQ(Findings(), Strings{"E animationfailed kuid_5_10/walk.kin"});
    EXPECT_TRUE(source_.animationsAdded.empty());
}

// The mesh loaded last takes the animation, whichever container asks; its
// problems are filed against the container that asked.
TEST_F(MeshLoadTest, AnAnimationIsCheckedAgainstTheMeshLoadedLast) {
    Container& config = Config("scenery");
    Container& body = AddChild(config, "body");
    Container& door = AddChild(config, "door");
    Container& wheel = AddChild(config, "wheel");
    source_.Add("kuid_5_10/body.im");
    source_.Add("kuid_5_10/door.im");
    ASSERT_NE(Load("body.im", &body), nullptr);
    // The wheel asks, but body.im was loaded last and takes the animation. The name reaches the
    // source in lower case.
    Load("Walk.kin", &wheel);
    ASSERT_NE(Load("door.im", &door), nullptr);
    // Now door.im is the newest mesh, so it gets the animation although the body asks and has a
    // mesh of its own.
    Load("open.kin", &body);
    EXPECT_EQ(source_.animationsAdded,
              (Strings{"kuid_5_10/body.im kuid_5_10/walk.kin", "kuid_5_10/door.im kuid_5_10/open.kin"}));
    const auto* first = data_->FindLoadedMesh(&body);
    ASSERT_EQ(first->animations.size(), 1u);
    EXPECT_EQ(first->animations[0].fileName, "kuid_5_10/walk.kin");
    // 7 is what the fake writes as the frame value; it must arrive in the mesh's record.
    EXPECT_EQ(first->animations[0].frameValue, 7);
    ASSERT_EQ(data_->FindLoadedMesh(&door)->animations.size(), 1u);
    EXPECT_EQ(Findings(), Strings{});

    source_.animationResult = AnimationResult::kResource;
    Load("gone.kin", &wheel);
    EXPECT_EQ(Findings(), Strings{"E animationfailedres kuid_5_10/gone.kin"});
    ASSERT_EQ(DUZIri::ErrorHandler::Instance()->Entries().size(), 1u);
    // The entry belongs to the wheel, which asked, and not to the door, which holds the current
    // mesh.
    EXPECT_EQ(DUZIri::ErrorHandler::Instance()->Entries()[0]->ownerContainer, &wheel);
    // A failed animation on a loaded mesh leaves the flag alone, unlike a missing mesh.
    EXPECT_FALSE(data_->meshProblemReported);
}

// A progressive mesh is current without having loaded: an animation finds no
// loaded mesh. So does one after the current mesh's container went.
TEST_F(MeshLoadTest, AnAnimationNeedsTheCurrentMeshLoaded) {
    Container& config = Config("scenery");
    source_.resources["kuid_5_10/body.im"] = MeshResourceKind::kProgressive;
    // The load gives a mesh record, though no geometry was read for it.
    ASSERT_NE(Load("body.im", &config), nullptr);
    Load("walk.kin", &config);
    EXPECT_TRUE(source_.animationsAdded.empty());
    EXPECT_EQ(Findings(), Strings{"E animationfailed kuid_5_10/walk.kin"});

    Clear();
    // The flag would hold back the second animationfailed message, so it is reset along with the
    // list.
    data_->meshProblemReported = false;
    source_.Add("kuid_5_10/door.im");
    Container* door = &AddChild(config, "door");
    ASSERT_NE(Load("door.im", door), nullptr);
    delete door;  // it leaves its parent
    // The mesh goes with its container, and the older mesh of config does not become current
    // again.
    EXPECT_EQ(data_->CurrentMesh(), nullptr);
    Load("open.kin", &config);
    EXPECT_TRUE(source_.animationsAdded.empty());
    EXPECT_EQ(Findings(), Strings{"E animationfailed kuid_5_10/open.kin"});
}

TEST_F(MeshLoadTest, AnimationProblemsMapToTheirMessages) {
    const std::pair<AnimationResult, const char*> cases[] = {
        {AnimationResult::kNoAnimator, "E animationfailedmesh kuid_5_10/a.kin"},
        {AnimationResult::kSkeleton, "E animationfailedskeleton kuid_5_10/a.kin"},
        {AnimationResult::kResource, "E animationfailedres kuid_5_10/a.kin"},
        {AnimationResult::kObserver, "E animationfailedobserver kuid_5_10/a.kin"},
    };
    Container& config = Config("scenery");
    source_.Add("kuid_5_10/body.im");
    // Each round loads body.im anew for the same container, which replaces the mesh of the round
    // before and makes the new one current.
    for (const auto& [result, message] : cases) {
        Clear();
        ASSERT_NE(Load("body.im", &config), nullptr);
        source_.animationResult = result;
        Load("a.kin", &config);
        EXPECT_EQ(Findings(), Strings{message});
        // An animation that could not be added must leave no record on the mesh.
        EXPECT_TRUE(data_->FindLoadedMesh(&config)->animations.empty());
        // A builder's check on a mesh nobody owns fails the same way and files nothing.
        Clear();
        const auto loose = data_->LoadMeshWithoutOwner("kuid_5_10/body.im");
        ASSERT_NE(loose, nullptr);
        // The mesh is handed in directly here, so the current mesh plays no part, and failure
        // shows only in the return value.
        EXPECT_FALSE(data_->LoadAnimationWithoutOwner(*loose, "kuid_5_10/a.kin"));
        EXPECT_TRUE(loose->animations.empty());
        EXPECT_EQ(Findings(), Strings{});
    }
    // The success path without an owner: the animation is recorded on the loose mesh, its name in
    // lower case.
    source_.animationResult = AnimationResult::kAdded;
    const auto loose = data_->LoadMeshWithoutOwner("kuid_5_10/body.im");
    ASSERT_NE(loose, nullptr);
    EXPECT_TRUE(data_->LoadAnimationWithoutOwner(*loose, "kuid_5_10/A.kin"));
    ASSERT_EQ(loose->animations.size(), 1u);
    EXPECT_EQ(loose->animations[0].fileName, "kuid_5_10/a.kin");
}

TEST_F(MeshLoadTest, WithAnAliasAMissingMeshIsNotReportedButAWrongTypeIs) {
    Container& config = Config("scenery");
    data_->aliasSeen = true;
    EXPECT_EQ(Load("body.im", &config), nullptr);
    EXPECT_EQ(Load("body.lm", &config), nullptr);
    EXPECT_EQ(Load("walk.kin", &config), nullptr);
    EXPECT_EQ(Findings(), Strings{});
    // This resource exists but is no mesh. An alias can explain a missing file, not one of the
    // wrong kind, so the finding is filed.
    source_.resources["kuid_5_10/sound.im"] = MeshResourceKind::kOther;
    EXPECT_EQ(Load("sound.im", &config), nullptr);
    EXPECT_EQ(Findings(), Strings{"E load_mesh sound.im"});
}

TEST_F(MeshLoadTest, MissingAndFailingMeshesAreReportedAgainstTheirOwner) {
    Container& config = Config("scenery");
    // The name is known as a resource but has no geometry entry, so the fake finds it and then
    // fails to load it. That gives initialise_mesh, where a name not found gives load_mesh.
    source_.resources["kuid_5_10/broken.im"] = MeshResourceKind::kGeometry;
    EXPECT_EQ(Load("body.im", &config), nullptr);
    EXPECT_EQ(Load("Sub/Lod.lm", &config), nullptr);
    EXPECT_EQ(Load("broken.im", &config), nullptr);
    // Lookups use the lower-case name, but the finding keeps the spelling of the value, as in
    // Sub/Lod.lm.
    EXPECT_EQ(Findings(),
              (Strings{"E load_mesh body.im", "E load_mesh Sub/Lod.lm", "E initialise_mesh broken.im"}));
    EXPECT_TRUE(data_->meshProblemReported);
    // Without an owner (a builder's load) a missing or failing mesh files nothing.
    Clear();
    EXPECT_EQ(Load("body.im", nullptr), nullptr);
    EXPECT_EQ(Load("broken.im", nullptr), nullptr);
    EXPECT_EQ(Findings(), Strings{});
}

TEST_F(MeshLoadTest, ASecondMeshReplacesTheFirstAndOnlyTheNewestIsCurrent) {
    Container& config = Config("scenery");
    Container& other = AddChild(config, "other");
    source_.Add("kuid_5_10/a.im");
    source_.Add("kuid_5_10/b.im");
    source_.Add("kuid_5_10/c.im");
    auto* first = Load("a.im", &config);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->current);
    auto* others = Load("b.im", &other);
    ASSERT_NE(others, nullptr);
    // first can still be read here, because its container gets a new mesh only with the next load.
    EXPECT_FALSE(first->current);
    auto* second = Load("c.im", &config);
    ASSERT_NE(second, nullptr);
    // A container holds one mesh: c.im has taken the place of a.im, so first is not used from here
    // on.
    EXPECT_EQ(data_->FindLoadedMesh(&config), second);
    EXPECT_EQ(second->filePath, "kuid_5_10/c.im");
    EXPECT_TRUE(second->current);
    EXPECT_FALSE(others->current);
    EXPECT_EQ(data_->CurrentMesh(), second);
}

TEST_F(MeshLoadTest, AttachmentNamesAreCutAfterTheirLastSlash) {
    Container& config = Config("scenery");
    // Both kinds of slash count, so "x/y\a.z" becomes "a.z". A name ending in a slash becomes
    // empty but keeps its place in the list.
    source_.Add("kuid_5_10/a.im", {{"a.door", "body/a.light", "x/y\\a.z", "trail/"}, {500}, {}, {}});
    auto* mesh = Load("a.im", &config);
    ASSERT_NE(mesh, nullptr);
    std::vector<std::string> names;
    for (const auto& name : mesh->attachmentNames) names.emplace_back(name.c_str());
    EXPECT_EQ(names, (Strings{"a.door", "a.light", "a.z", ""}));
}

// In the geometry the first list holds the attachment names and the second one count per level of
// detail.
struct LODCase {
    const char* kind;
    CheckMeshGeometry geometry;
    Strings findings;
};

TEST_F(MeshLoadTest, LODMeshesAreJudgedByKind) {
    // With {800} and no attachments, scenery gets two warnings. With {800, 299} the last level is
    // too low, while 300 just passes. The bogey, traincar and pantograph rows would earn warnings
    // as scenery but get none.
    const LODCase cases[] = {
        {"scenery", {{}, {800}, {}, {}}, {"W no_attachments lod.lm", "W single_lod lod.lm"}},
        {"scenery", {{"a.x"}, {800, 299}, {}, {}}, {"W low_poly lod.lm"}},
        {"scenery", {{"a.x"}, {800, 300}, {}, {}}, {}},
        {"bogey", {{}, {100}, {}, {}}, {}},
        {"traincar", {{}, {100}, {}, {}}, {}},
        {"pantograph", {{}, {100}, {}, {}}, {}},
    };
    for (const auto& c : cases) {
        // Without this a text repeated from an earlier round would add to that round's findings or
        // be refused.
        Clear();
        Container& config = Config(c.kind);
        // The mesh container lies two levels below the config, whose kind decides how the mesh is
        // judged.
        Container& mesh = AddChild(AddChild(config, "mesh-table"), "default");
        source_.Add("kuid_5_10/lod.lm", c.geometry);
        EXPECT_NE(Load("lod.lm", &mesh), nullptr);
        EXPECT_EQ(Findings(), c.findings) << c.kind;
    }
    // A container without a parent is not judged, nor is the text form.
    Clear();
    Container& config = Config("scenery");
    // A single level of 10 and no attachments would be warned about if it were judged, so an empty
    // list shows that it was not.
    source_.Add("kuid_5_10/lod.lm", {{}, {10}, {}, {}});
    EXPECT_NE(Load("lod.lm", &config), nullptr);
    source_.Add("kuid_5_10/lod.lm.txt", {{}, {10}, {}, {}});
    EXPECT_NE(Load("lod.lm.txt", &AddChild(config, "x")), nullptr);
    // A name that is neither mesh nor animation is passed over: no mesh and no finding.
    EXPECT_EQ(Load("notes.txt", &config), nullptr);
    EXPECT_EQ(Findings(), Strings{});
}

TEST_F(MeshLoadTest, ProgressiveMeshesWarnBeforeBuildTwoNineAndFailFromIt) {
    // The limit lies between the second and third rows: about 2.891 still warns, about 2.901 is an
    // error. In the last row the file is missing as well, so the warning is followed by load_mesh.
    const std::tuple<float, bool, Strings> cases[] = {
        {2.5f + 0.001f, true, {"W unsupportedformat"}},
        {2.89f + 0.001f, true, {"W unsupportedformat"}},
        {2.9f + 0.001f, true, {"E unsupportedformat"}},
        {3.3f + 0.001f, true, {"E unsupportedformat"}},
        {2.5f + 0.001f, false, {"W unsupportedformat", "E load_mesh body.pm"}},
    };
    for (const auto& [build, present, findings] : cases) {
        Clear();
        data_->currentBuild = build;
        // Reset in each round, so that the flag checked below was set by this load.
        data_->meshProblemReported = false;
        source_.resources.clear();
        if (present) source_.resources["kuid_5_10/body.pm"] = MeshResourceKind::kProgressive;
        Container& config = Config("traincar");
        // A .pm name gives no mesh even when the resource is there, and even when the finding is
        // just a warning.
        EXPECT_EQ(Load("body.pm", &config), nullptr);
        EXPECT_EQ(Findings(), findings) << build;
        EXPECT_TRUE(data_->meshProblemReported);
        EXPECT_EQ(data_->FindLoadedMesh(&config), nullptr);
    }
}

TEST_F(MeshLoadTest, PathsAreShortenedWithoutUnderflowAndAbsoluteNamesStayInTheContentFolder) {
    Container& config = Config("scenery");
    // An empty asset folder, and a path no longer than it, are shown whole.
    data_->assetFolder = "";
    data_->LoadMeshForCheck("a.im", &config);
    // This folder and the path below are both 14 characters long. Cutting the folder and its slash
    // would take 15, past the end of the path.
    data_->assetFolder = "kuid_5_10/deep";
    data_->LoadMeshForCheck("kuid_5_10/b.im", &config);
    EXPECT_EQ(Findings(), (Strings{"E load_mesh a.im", "E load_mesh kuid_5_10/b.im"}));
    Clear();
    data_->assetFolder = "";
    // One attachment and a count of 900 leave just the single level to warn about, and the warning
    // must show the whole name.
    source_.Add("lod.lm", {{"a"}, {900}, {}, {}});
    EXPECT_NE(data_->LoadMeshForCheck("lod.lm", &AddChild(config, "lod")), nullptr);
    EXPECT_EQ(Findings(), Strings{"W single_lod lod.lm"});
    // The normal folder is put back, since the loads that follow name files in kuid_5_10.
    data_->assetFolder = "kuid_5_10";

    // An absolute name inside the content folder is the asset file it names.
    Clear();
    source_.Add("kuid_5_10/body.im");
    // The content folder is UserData/editing, so this full path comes down to kuid_5_10/body.im,
    // the name the fake knows.
    const std::string inside = (install_ / "UserData" / "editing" / "kuid_5_10" / "body.im").string();
    EXPECT_NE(data_->LoadMeshForCheck(inside, &config), nullptr);
    EXPECT_EQ(Findings(), Strings{});
    // One outside it, or leaving it, is missing.
    EXPECT_EQ(data_->LoadMeshForCheck("/etc/body.im", &config), nullptr);
    // The first ".." leads back to the content folder and the second leads out of it.
    EXPECT_EQ(data_->LoadMeshForCheck("kuid_5_10/../../x.im", &config), nullptr);
    EXPECT_EQ(Findings().size(), 2u);
}

TEST_F(MeshLoadTest, ADescriptorMustNameAnImageThatIsThereAndEveryTextureMustHaveLoaded) {
    Container& config = Config("scenery");
    // Only the Primary line names an image that must exist: a.tga is not there and is not
    // reported. WALL.tga is found as wall.tga beside the descriptor, so case does not matter.
    WriteAssetFile("Sub/Wall.texture.txt", "Alpha=a.tga\r\nPrimary=WALL.tga\r\n");
    WriteAssetFile("Sub/wall.tga");
    WriteAssetFile("roof.texture.txt", "Primary=Roof.TGA\n");
    WriteAssetFile("plain.txt", "Primary=gone.tga\n");
    WriteAssetFile("bare.texture.txt", "Alpha=gone.tga\n");
    CheckMeshGeometry geometry{{}, {1000}, {}, {}};
    // The flag says whether the texture loaded. A .texture name is looked up as a descriptor with
    // .txt added, and its image is checked apart from the flag.
    geometry.textures = {{"kuid_5_10/sub/wall.texture", true},  // image there, loaded: nothing
                         {"kuid_5_10/roof.texture", false},     // image missing and not loaded: both said
                         {"kuid_5_10/plain.txt", true},         // a descriptor by its own name
                         {"kuid_5_10/bare.texture", true},      // no image named: only the load counts
                         {"kuid_5_10/body.tga", false}};
    source_.Add("kuid_5_10/body.im", geometry);
    ASSERT_NE(Load("body.im", &config), nullptr);
    // The message names the missing file, the texture that asked for it and the mesh. roof.texture
    // fails both checks and gives two findings; plain.txt loaded but its image is gone, which
    // gives one.
    EXPECT_EQ(Findings(), (Strings{"E load_texture roof.tga roof.texture body.im",
                                   "E load_texture roof.texture roof.texture body.im",
                                   "E load_texture gone.tga plain.txt body.im",
                                   "E load_texture body.tga body.tga body.im"}));
    // A builder's load without an owner checks nothing.
    Clear();
    EXPECT_NE(data_->LoadMeshWithoutOwner("kuid_5_10/body.im"), nullptr);
    EXPECT_EQ(Findings(), Strings{});
}

// A mesh whose text description is at fault is followed by the file and the
// fault, the file shown as the mesh is; a builder's load files neither.
TEST_F(MeshLoadTest, AFaultyDescriptionIsNamedAfterTheMeshItBroke) {
    Container& config = Config("scenery");
    source_.resources["kuid_5_10/bench.lm.txt"] = MeshResourceKind::kGeometry;
    // The fault text holds a percent sign on purpose: it is passed as an argument, so "% d" must
    // come out unchanged and not be read as a conversion.
    source_.faults["kuid_5_10/bench.lm.txt"] = {"kuid_5_10/Sub/bench.imtxt", "line 3: 50% done"};
    source_.resources["kuid_5_10/lod.lm"] = MeshResourceKind::kGeometry;
    EXPECT_EQ(Load("bench.lm.txt", &config), nullptr);
    EXPECT_EQ(Load("lod.lm", &config), nullptr);
    // lod.lm fails without a fault entry, so no description_fault follows it.
    EXPECT_EQ(Findings(), (Strings{"E initialise_mesh bench.lm.txt",
                                   "E description_fault Sub/bench.imtxt line 3: 50% done", "E initialise_mesh lod.lm"}));
    Clear();
    EXPECT_EQ(Load("bench.lm.txt", nullptr), nullptr);
    EXPECT_EQ(Findings(), Strings{});
}

// The source the checks have before the mesh system: files are found, meshes
// are not loaded, so no animation is added.
TEST_F(MeshLoadTest, TheDefaultSourceFindsFilesButLoadsNoMesh) {
    // Null brings back the default source, which looks for the asset files written below.
    DUZIri::SetCheckMeshSource(nullptr);
    Container& config = Config("scenery");
    WriteAssetFile("Body.IM");
    WriteAssetFile("lod.lm");
    WriteAssetFile("body.pm");
    // Body.IM is found under the name body.im, so the finding is a failed load and not a missing
    // file.
    EXPECT_EQ(Load("body.im", &config), nullptr);
    EXPECT_EQ(Load("lod.lm", &config), nullptr);
    EXPECT_EQ(Load("missing.im", &config), nullptr);
    EXPECT_EQ(Load("body.pm", &config), nullptr);
    // This path leads back to lod.lm, which exists, yet a name that goes through ".." is reported
    // as missing.
    EXPECT_EQ(Load("../kuid_5_10/lod.lm", &config), nullptr);
    EXPECT_EQ(Findings(), (Strings{"E initialise_mesh body.im", "E initialise_mesh lod.lm", "E load_mesh missing.im",
                                   "E unsupportedformat", "E load_mesh ../kuid_5_10/lod.lm"}));
    Clear();
    // The failed loads above set the flag, which would keep the animation's message from being
    // filed.
    data_->meshProblemReported = false;
    WriteAssetFile("walk.kin");
    // The file is there, but no mesh has loaded to take the animation.
    EXPECT_EQ(Load("walk.kin", &config), nullptr);
    EXPECT_EQ(Findings(), Strings{"E animationfailed kuid_5_10/walk.kin"});
    Clear();
    EXPECT_EQ(Load("body.im", nullptr), nullptr);
    EXPECT_EQ(Findings(), Strings{});
    // The kind is judged from the name alone and without regard to case: .lm.txt is the text form
    // of a mesh, a bare .txt is not.
    EXPECT_EQ(DUZIri::MeshResourceKindOf("a.LM.txt"), MeshResourceKind::kGeometry);
    EXPECT_EQ(DUZIri::MeshResourceKindOf("a.txt"), MeshResourceKind::kOther);
}

}  // namespace
