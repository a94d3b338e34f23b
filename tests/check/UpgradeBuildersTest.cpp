// The tables the upgrade builds from an old configuration's conventions:
// configuration text in, the rewritten soup printed out. The attachment
// points and particles of the asset's meshes come from a fake mesh source.
#include <string>
#include <vector>

#include "check/ConfigUpgrade.h"
#include "check/FakeMeshSource.h"
#include "check/RuleFixture.h"
#include "check/UpgradeBuilders.h"

namespace checktest {
namespace {

namespace Upgrade = DUZIri::ConfigUpgrade;
using DUZIri::CheckMeshGeometry;
using DUZIri::MeshResourceKind;
using Strings = std::vector<std::string>;

// Feeds small configuration texts to the upgrade's table builders and compares the whole printed
// soup, so one string pins the tags taken away, the tags left, the tables added and their order.
// Built runs a single builder, while Upgraded runs the complete upgrade, which also adds usernames
// and category defaults. Builders that look into meshes read them from a fake source registered
// for the length of a test, so a test adds its meshes before it builds. Tests with many inputs
// keep them as rows of label, input and expected print.
struct Case {
    const char* what;
    const char* config;
    const char* expected;
};

class UpgradeBuildersTest : public RuleTest {
protected:
    void SetUp() override {
        RuleTest::SetUp();
        DUZIri::SetCheckMeshSource(&source_);
    }
    void TearDown() override {
        // The registered pointer refers to a member of this fixture. It is withdrawn here because
        // the member is destroyed after TearDown, and a later lookup would otherwise go through a
        // dangling pointer.
        DUZIri::SetCheckMeshSource(nullptr);
        RuleTest::TearDown();
    }

    // A mesh of the asset (a path in its folder) with these attachment points and particles.
    void AddMesh(const std::string& name, Strings attachments, Strings particles = {}) {
        // The key is the asset's folder plus the name, so "shed.im" is stored as
        // "kuid_5_10/shed.im", the same form the animation records below use. The braces fill the
        // geometry by position: attachments first, particles third.
        source_.Add("kuid_5_10/" + name, CheckMeshGeometry{std::move(attachments), {1000}, std::move(particles), {}});
    }

    // The builder edits the soup in place and that same soup is printed. Taking any callable lets
    // a lambda bind the extra file name argument some builders need.
    template <class Build>
    std::string Built(const std::string& text, Build build) {
        SoupPtr config = SoupFromText(text);
        build(config);
        return Printed(config);
    }
    std::string Upgraded(const std::string& text) {
        SoupPtr config = SoupFromText(text);
        Upgrade::Run(config);
        return Printed(config);
    }

    FakeMeshSource source_;
};

// The upgrade appends these when the configuration names no category, as in every text given to
// Upgraded here. They come last, after the tables, so expectations simply add this string at the
// end.
constexpr const char* kDefaults = "category-era=1800s;category-class=ZX;category-region=00;";

// A plain "bogey" or "bogey-r" becomes entry 0 and the numbered tags are then read from 1; without
// either, reading starts at 0. Entries are numbered by position, not by tag: "bogey-0" and
// "bogey-0-r" become entries 0 and 1, the second reversed. Tags taken into the table disappear,
// the others stay, and the table is written even when it is empty.
TEST_F(UpgradeBuildersTest, BogeyTablesTakeTheOldTagsInOrder) {
    const Case cases[] = {
        {"bogey and bogey-1-r", "bogey <kuid:5:1>\nbogey-1-r <kuid:5:2>\nx 1\n",
         "x=1;bogeys{0{bogey=<kuid:5:1>;reversed=0;}1{bogey=<kuid:5:2>;reversed=1;}}"},
        {"numbered from 0 without a plain bogey", "bogey-0 <kuid:5:1>\nbogey-1 <kuid:5:2>\n",
         "bogeys{0{bogey=<kuid:5:1>;reversed=0;}1{bogey=<kuid:5:2>;reversed=0;}}"},
        {"bogey-0 beside a plain bogey stays", "bogey <kuid:5:1>\nbogey-0 <kuid:5:3>\n",
         "bogey-0=<kuid:5:3>;bogeys{0{bogey=<kuid:5:1>;reversed=0;}}"},
        {"bogey-r alone moves the walk to 1 too", "bogey-r <kuid:5:1>\nbogey-0 <kuid:5:3>\nbogey-1 <kuid:5:4>\n",
         "bogey-0=<kuid:5:3>;bogeys{0{bogey=<kuid:5:1>;reversed=1;}1{bogey=<kuid:5:4>;reversed=0;}}"},
        {"both ends of one number", "bogey-0 <kuid:5:1>\nbogey-0-r <kuid:5:2>\n",
         "bogeys{0{bogey=<kuid:5:1>;reversed=0;}1{bogey=<kuid:5:2>;reversed=1;}}"},
        {"a gap ends the walk", "bogey-0 <kuid:5:1>\nbogey-2 <kuid:5:2>\n",
         "bogey-2=<kuid:5:2>;bogeys{0{bogey=<kuid:5:1>;reversed=0;}}"},
        {"a text that is no KUID stays", "bogey wheels\n", "bogey=wheels;bogeys{}"},
        {"no bogey at all", "kind traincar\n", "kind=traincar;bogeys{}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Built(c.config, [](SoupPtr& s) { Upgrade::BuildBogeyTable(s); }), c.expected) << c.what;
}

TEST_F(UpgradeBuildersTest, MeshTablesFromTheAssetFilename) {
    // The old "mesh-table 1" is replaced, not kept beside the new one, and the new table lands
    // after "x".
    EXPECT_EQ(Built("mesh-table 1\nx 2\n", [](SoupPtr& s) { Upgrade::BuildPMMeshTable(s, Ryn::String("b")); }),
              "x=2;mesh-table{default{mesh=b.pm;auto-create=1;}shadow{mesh=b_shadow/b_shadow.pm;auto-create=0;}}");
    // An empty name is not refused: the suffixes are still appended, which gives ".pm" and
    // "_shadow/_shadow.pm".
    EXPECT_EQ(Built("", [](SoupPtr& s) { Upgrade::BuildPMMeshTable(s, Ryn::String("")); }),
              "mesh-table{default{mesh=.pm;auto-create=1;}shadow{mesh=_shadow/_shadow.pm;auto-create=0;}}");
    // Here the visible mesh also sits in a folder of its own, "loco_body/loco_body.pm", where the
    // builder above puts "b.pm" directly in the asset's folder. The shadow follows the same
    // pattern in both.
    EXPECT_EQ(Built("", [](SoupPtr& s) { Upgrade::BuildBodyShadowMeshTable(s, Ryn::String("loco")); }),
              "mesh-table{default{mesh=loco_body/loco_body.pm;auto-create=1;}"
              "shadow{mesh=loco_shadow/loco_shadow.pm;auto-create=0;}}");
}

TEST_F(UpgradeBuildersTest, SceneryNameEffectsCountTheUnbrokenRun) {
    // Only two of the four attachments give effects. "parts/a.name1" counts by its last part and
    // is written as "a.name1"; the missing number 2 ends the run, so "a.name3" is not reached;
    // "a.light" is no name point.
    AddMesh("shed.im", {"a.name0", "parts/a.name1", "a.name3", "a.light"});
    auto scenery = [](SoupPtr& s) { Upgrade::BuildSceneryMeshTable(s, Ryn::String("shed")); };
    // The font colour is copied into each effect, but the empty font size is left out. Both tags
    // stay at the top level, because this builder does not remove them.
    EXPECT_EQ(Built("fontcolor 255,0,0\nfontsize \"\"\n", scenery),
              "fontcolor=255,0,0;fontsize=;mesh-table{default{auto-create=1;mesh=shed.im;effects{"
              "0{kind=name;att=a.name0;fontcolor=255,0,0;name=name;}"
              "1{kind=name;att=a.name1;fontcolor=255,0,0;name=name;}}}}");
    // "auto-animation" and "night" are used up here: the first becomes the animation file and loop
    // speed of the default mesh, the second a mesh "lit/lit.im" based on it.
    EXPECT_EQ(Built("fontsize 0.5\nauto-animation 1\nnight lit\n", scenery),
              "fontsize=0.5;mesh-table{default{auto-create=1;mesh=shed.im;anim=anim.kin;animation-loop-speed=1;"
              "effects{0{kind=name;att=a.name0;fontsize=0.5;name=name;}1{kind=name;att=a.name1;fontsize=0.5;name=name;}}}"
              "night{mesh=lit/lit.im;night-mesh-base=default;}}");
    // The meshes looked at belong to nobody and leave no trace.
    EXPECT_EQ(data_->CurrentMesh(), nullptr);
    EXPECT_FALSE(data_->meshProblemReported);

    // Without the mesh (or with it failing) there are no effects, and nothing is filed.
    EXPECT_EQ(Built("auto-animation 0\n", [](SoupPtr& s) { Upgrade::BuildSceneryMeshTable(s, Ryn::String("hut")); }),
              "mesh-table{default{auto-create=1;mesh=hut.im;}}");
    // Entered in the resources map directly, without the geometry AddMesh would supply. This is
    // the failing mesh, while "hut.im" above is the missing one; both give the same table without
    // effects.
    source_.resources["kuid_5_10/barn.im"] = MeshResourceKind::kGeometry;
    EXPECT_EQ(Built("", [](SoupPtr& s) { Upgrade::BuildSceneryMeshTable(s, Ryn::String("barn")); }),
              "mesh-table{default{auto-create=1;mesh=barn.im;}}");
    EXPECT_TRUE(Findings().empty());
    EXPECT_FALSE(data_->meshProblemReported);

    // The whole upgrade then removes the font tags and names what has no name.
    EXPECT_EQ(Upgraded("kind scenery\nasset-filename shed\nfontcolor 1,2,3\n"),
              std::string("kind=scenery;username=shed;mesh-table{default{auto-create=1;mesh=shed.im;effects{"
                          "0{kind=name;att=a.name0;fontcolor=1,2,3;name=name;}"
                          "1{kind=name;att=a.name1;fontcolor=1,2,3;name=name;}}}}") +
                  kDefaults);
}

TEST_F(UpgradeBuildersTest, ModeMeshTablesAreKeyedByTheLowerCasedMode) {
    auto modes = [](SoupPtr& s) { Upgrade::BuildModeMeshTable(s); };
    // The lower-cased text serves as key, folder and file name, so "Open" gives "open/open.im".
    // Only the mesh of "mode0" is created automatically.
    EXPECT_EQ(Built("mode0 Open\nmode1 Closed\nx 1\n", modes),
              "x=1;mesh-table{open{mesh=open/open.im;auto-create=1;}closed{mesh=closed/closed.im;auto-create=0;}}");
    // Both texts become "same" and so share one key. The entry of "mode1" is the one that remains,
    // which shows in auto-create being 0.
    EXPECT_EQ(Built("mode0 Same\nmode1 sAME\n", modes), "mesh-table{same{mesh=same/same.im;auto-create=0;}}");
    // A lone "mode1" is not promoted: it keeps auto-create 0 although no other mesh is there.
    EXPECT_EQ(Built("mode1 b\n", modes), "mesh-table{b{mesh=b/b.im;auto-create=0;}}");
    EXPECT_EQ(Built("", modes), "mesh-table{}");
}

TEST_F(UpgradeBuildersTest, CrossingPiecesComeFromWholePairsOfParticles) {
    // "a.road1a" has no "b" partner, so the road yields one piece and the track two. Pieces count
    // from 1 while particles count from 0: "a.track1a" and "a.track1b" become "track2".
    AddMesh("xing/xing.im", {}, {"a.road0a", "a.road0b", "a.road1a", "a.track0a", "a.track0b", "a.track1a", "a.track1b"});
    auto crossing = [](SoupPtr& s) { Upgrade::BuildCrossingTables(s); };
    // "mode1" is removed although no mesh is written for it. "road" and "track" only lend their
    // KUIDs to the pieces and stay.
    EXPECT_EQ(Built("mode0 xing\nmode1 other\nroad <kuid:5:7>\ntrack <kuid:5:8>\n", crossing),
              "road=<kuid:5:7>;track=<kuid:5:8>;mesh-table{default{mesh=xing/xing.im;anim=xing/anim.kin;auto-create=1;}}"
              "attached-track{road1{track=<kuid:5:7>;vertices{0=a.road0a;1=a.road0b;}useadjoiningtracktype=1;}"
              "track1{track=<kuid:5:8>;vertices{0=a.track0a;1=a.track0b;}useadjoiningtracktype=1;}"
              "track2{track=<kuid:5:8>;vertices{0=a.track1a;1=a.track1b;}useadjoiningtracktype=1;}}");
    // The animation is tried on the mesh just loaded.
    EXPECT_EQ(source_.animationsAdded, Strings{"kuid_5_10/xing/xing.im kuid_5_10/xing/anim.kin"});

    // A mesh table already there: nothing happens at all.
    EXPECT_EQ(Built("mesh-table 1\nmode0 xing\n", crossing), "mesh-table=1;mode0=xing;");
    // An attached track already there stays; without the mesh there is none.
    EXPECT_EQ(Built("mode0 xing\nattached-track 1\n", crossing),
              "attached-track=1;mesh-table{default{mesh=xing/xing.im;anim=xing/anim.kin;auto-create=1;}}");
    // The table names the mesh and its animation even though the mesh cannot be loaded; only the
    // pieces depend on its content.
    EXPECT_EQ(Built("mode0 gone\n", crossing),
              "mesh-table{default{mesh=gone/gone.im;anim=gone/anim.kin;auto-create=1;}}");
    // Without a mode the file is called after the tag.
    EXPECT_EQ(Built("", crossing), "mesh-table{default{mesh=mode0.im;anim=anim.kin;auto-create=1;}}");

    // Through the upgrade, "road" and "track" go afterwards.
    EXPECT_EQ(Upgraded("kind mocrossing\nasset-filename x\nmode0 gone\nroad <kuid:5:7>\n"),
              std::string("kind=mocrossing;username=x;mesh-table{default{mesh=gone/gone.im;anim=gone/anim.kin;"
                          "auto-create=1;}}") +
                  kDefaults);
}

// The crossing's animation goes onto the mesh the builder loaded, which no
// container owns and which does not become the current mesh. What it finds
// is not filed: the walk checks the same animation on the same mesh. Without
// the mesh no animation is tried.
TEST_F(UpgradeBuildersTest, TheCrossingsAnimationIsCheckedOnItsOwnMesh) {
    // No particles are given, so no track pieces are built and only the animation is of interest.
    AddMesh("xing/xing.im", {});
    auto crossing = [](SoupPtr& s) { Upgrade::BuildCrossingTables(s); };
    const DUZIri::AnimationResult results[] = {DUZIri::AnimationResult::kAdded, DUZIri::AnimationResult::kResource,
                                               DUZIri::AnimationResult::kSkeleton};
    for (const DUZIri::AnimationResult result : results) {
        source_.animationResult = result;
        // The fake appends to this list, so without clearing it the second round would find two
        // records and fail the comparison.
        source_.animationsAdded.clear();
        Built("mode0 xing\n", crossing);
        EXPECT_EQ(source_.animationsAdded, Strings{"kuid_5_10/xing/xing.im kuid_5_10/xing/anim.kin"});
        EXPECT_EQ(Findings(), Strings{});
        EXPECT_EQ(data_->CurrentMesh(), nullptr);
    }

    // The last round of the loop left a record here, which would hide whether the missing mesh
    // caused an attempt.
    source_.animationsAdded.clear();
    Built("mode0 gone\n", crossing);
    EXPECT_TRUE(source_.animationsAdded.empty());
    EXPECT_EQ(Findings(), Strings{});
}

TEST_F(UpgradeBuildersTest, TurntablePiecesNeedBothMeshes) {
    // The "o" particles sit only in the mesh of "mode0" and the "i" particles only in that of
    // "mode1", so the two pieces show that each mesh is read for its own set. "a.itrack1b" has no
    // "a" partner and gives nothing.
    AddMesh("deck/deck.im", {}, {"a.otrack0a", "a.otrack0b"});
    AddMesh("pit/pit.im", {}, {"a.itrack0a", "a.itrack0b", "a.itrack1b"});
    auto turntable = [](SoupPtr& s) { Upgrade::BuildTurntableTables(s); };
    // Unlike the crossing's builder, this one removes "track" once the pieces carry its KUID, and
    // it writes useadjoiningtracktype as 0.
    EXPECT_EQ(Built("mode0 deck\nmode1 pit\ntrack <kuid:5:9>\n", turntable),
              "mesh-table{default{mesh=deck/deck.im;auto-create=1;}turntable{mesh=pit/pit.im;}}"
              "attached-track{tracko1{track=<kuid:5:9>;vertices{0=a.otrack0a;1=a.otrack0b;}useadjoiningtracktype=0;}"
              "tracki1{track=<kuid:5:9>;vertices{0=a.itrack0a;1=a.itrack0b;}useadjoiningtracktype=0;}}");
    // One mesh missing: no pieces, and "track" stays.
    EXPECT_EQ(Built("mode0 deck\nmode1 gone\ntrack <kuid:5:9>\n", turntable),
              "track=<kuid:5:9>;mesh-table{default{mesh=deck/deck.im;auto-create=1;}turntable{mesh=gone/gone.im;}}");
    EXPECT_EQ(Built("mesh-table 1\nmode0 deck\n", turntable), "mesh-table=1;mode0=deck;");
    EXPECT_EQ(data_->CurrentMesh(), nullptr);
}

TEST_F(UpgradeBuildersTest, InteriorAttachmentsBecomeMeshEntries) {
    SoupPtr config = SoupFromText(
        "attachment\n{\ncab\n{\natt a.cab\n}\nseat\n{\natt a.seat\natt-parent cab\n}\nlamp 1\n}\nmesh inside.im\nx 1\n");
    // Held from before the build, because "attachment" is gone afterwards and the identity check
    // below needs the original entry.
    const SoupPtr cab = config.GetNamedSoup(Ryn::PString("attachment")).GetNamedSoup(Ryn::PString("cab"));
    Upgrade::BuildMeshTableFromAttachments(config);
    // A parent is filled in only where none was given: "cab" gets "default", "seat" keeps "cab".
    // "lamp" is a plain value rather than a container and becomes an empty entry. The "mesh" tag
    // turns into the default entry, placed last.
    EXPECT_EQ(Printed(config),
              "x=1;mesh-table{cab{att=a.cab;att-parent=default;}seat{att=a.seat;att-parent=cab;}lamp{}"
              "default{mesh=inside.im;auto-create=1;}}");
    // The entry itself moved, not a copy of it.
    EXPECT_EQ(config.GetNamedSoup(Ryn::PString("mesh-table")).GetNamedSoup(Ryn::PString("cab")).GetRoot(), cab.GetRoot());
    EXPECT_EQ(Built("x 1\n", [](SoupPtr& s) { Upgrade::BuildMeshTableFromAttachments(s); }), "x=1;mesh-table{}");
}

// The upgrade calls a builder only where the asset-filename names the meshes
// and no mesh table does; a traincar's bogeys are built unless it has some.
TEST_F(UpgradeBuildersTest, TheUpgradeCallsTheBuildersOfTheKind) {
    // A table that exists but is empty still counts as present: the second traincar keeps
    // "mesh-table{}" and "bogeys{}", and its "bogey" tag is left alone. The kind is matched
    // without regard to case, as "Bogey" shows. The username comes from "name" where there is one,
    // otherwise from the file name.
    const Case cases[] = {
        {"bogey", "kind Bogey\nasset-filename b\nlight 1\n",
         "kind=Bogey;username=b;mesh-table{default{mesh=b.pm;auto-create=1;}shadow{mesh=b_shadow/b_shadow.pm;"
         "auto-create=0;}}"},
        {"traincar", "kind traincar\nname Wagon\nasset-filename w\nbogey <kuid:5:21>\n",
         "kind=traincar;username=Wagon;mesh-table{default{mesh=w_body/w_body.pm;auto-create=1;}"
         "shadow{mesh=w_shadow/w_shadow.pm;auto-create=0;}}bogeys{0{bogey=<kuid:5:21>;reversed=0;}}"},
        {"traincar with its tables", "kind traincar\nasset-filename w\nmesh-table\n{\n}\nbogeys\n{\n}\nbogey <kuid:5:1>\n",
         "kind=traincar;mesh-table{}bogeys{}bogey=<kuid:5:1>;username=w;"},
        {"scenery without a file", "kind scenery\n", "kind=scenery;"},
        {"buildable", "kind buildable\nasset-filename h\n",
         "kind=buildable;username=h;mesh-table{default{auto-create=1;mesh=h.im;}}"},
        {"mojunction", "kind mojunction\nasset-filename j\nmode0 L\n",
         "kind=mojunction;username=j;mesh-table{l{mesh=l/l.im;auto-create=1;}}"},
        {"mojunction without a file", "kind mojunction\nmode0 L\n", "kind=mojunction;mode0=L;"},
        {"interior", "kind interior\nasset-filename i\nmesh in.im\n",
         "kind=interior;username=i;mesh-table{default{mesh=in.im;auto-create=1;}}cameradefault=0;"},
        {"turntable", "kind turntable\nasset-filename t\nmode0 a\nmode1 b\n",
         "kind=turntable;username=t;mesh-table{default{mesh=a/a.im;auto-create=1;}turntable{mesh=b/b.im;}}"},
    };
    for (const Case& c : cases) EXPECT_EQ(Upgraded(c.config), std::string(c.expected) + kDefaults) << c.what;
}

}  // namespace
}  // namespace checktest
