// Old configurations, upgraded and walked against the shipped definitions:
// whatever the upgrade leaves or writes has a definition, so an upgraded
// asset draws no "no definition" finding for the upgrade's own output.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "check/ContainerFixture.h"
#include "core/InstallPaths.h"
#include "support/TestPaths.h"

namespace checktest {
namespace {

namespace fs = std::filesystem;

// An old configuration and what its upgrade must have written, as paths of
// nested soups ending in a tag: each path shows the case reaches the
// definitions it is there for.
struct OldAsset {
    const char* what;
    const char* config;
    // Containers are separated by slashes and the last part is the tag looked for. Some entries,
    // such as "region" or "trackside", name tags that the upgrade has to leave in place rather
    // than create.
    std::vector<const char*> written;
};

// Each entry starts at build 2.5, below the 2.9 the test expects afterwards. No mesh files exist
// for them, so tables that need only names are written, while anything read out of a mesh is not:
// the turntable therefore still has its "track" tag. The scenery with its own table covers a
// smaller repair, an effect without a name that must have one after the upgrade.
const OldAsset kOldAssets[] = {
    {"bogey", R"(
kuid <kuid:5:21>
kind "bogey"
name "Old Bogey"
korvex-build 2.5
asset-filename "bogey"
light 1
category-region-0 "au"
category-era-0 "1950"
)",
     {"mesh-table/default/mesh", "mesh-table/shadow/auto-create", "category-region", "category-era"}},

    {"traincar", R"(
kuid <kuid:5:20>
kind "traincar"
name "Old Wagon"
korvex-build 2.5
asset-filename "wagon"
bogey <kuid:5:21>
bogey-1-r <kuid:5:21>
mass 12000
running-numbers
{
  0 "4711"
}
soundscript
{
  clank
  {
    sound
    {
      clank.wav ""
      1 "clonk.wav"
    }
  }
}
)",
     {"mesh-table/default/mesh", "mesh-table/shadow/mesh", "bogeys/0/bogey", "bogeys/1/reversed",
      "soundscript/clank/sound/0", "soundscript/clank/sound/1"}},

    {"scenery", R"(
kuid <kuid:5:30>
kind "scenery"
name "Old Shed"
korvex-build 2.5
asset-filename "shed"
auto-animation 1
night "shed_lit"
fontsize 0.2
fontcolor 255,255,255
bendy 1
type "Buildings"
description "A shed"
)",
     {"mesh-table/default/anim", "mesh-table/default/animation-loop-speed", "mesh-table/night/mesh",
      "mesh-table/night/night-mesh-base"}},

    {"scenery with its own mesh table", R"(
kuid <kuid:5:31>
kind "scenery"
username "Old Sign"
korvex-build 2.5
night "sign_lit"
mesh-table
{
  default
  {
    mesh "sign.im"
    auto-create 1
    effects
    {
      0
      {
        kind "name"
        att "a.name0"
        fontcolor 255,255,255
        fontsize 0.1
      }
    }
  }
}
)",
     {"mesh-table/default/effects/0/name", "mesh-table/default/effects/0/fontcolor"}},

    {"buildable", R"(
kuid <kuid:5:32>
kind "buildable"
name "Old Coal Stage"
korvex-build 2.5
asset-filename "stage"
)",
     {"mesh-table/default/mesh"}},

    {"mojunction", R"(
kuid <kuid:5:33>
kind "mojunction"
name "Old Lever"
korvex-build 2.5
asset-filename "lever"
mode0 "Left"
mode1 "Right"
)",
     {"mesh-table/left/mesh", "mesh-table/right/auto-create"}},

    // Without its mesh the crossing's pieces cannot be read from it; the
    // ones written by hand stay as they are.
    {"mocrossing", R"(
kuid <kuid:5:34>
kind "mocrossing"
name "Old Crossing"
korvex-build 2.5
asset-filename "xing"
mode0 "xing"
road <kuid:5:40>
track <kuid:5:41>
attached-track
{
  road1
  {
    track <kuid:5:40>
    vertices
    {
      0 "a.road0a"
      1 "a.road0b"
    }
    useadjoiningtracktype 1
  }
}
)",
     {"mesh-table/default/anim", "attached-track/road1/vertices/1", "attached-track/road1/useadjoiningtracktype"}},

    {"turntable", R"(
kuid <kuid:5:35>
kind "turntable"
name "Old Turntable"
korvex-build 2.5
asset-filename "tt"
mode0 "pit"
mode1 "deck"
track <kuid:5:41>
)",
     {"mesh-table/default/mesh", "mesh-table/turntable/mesh", "track"}},

    {"interior", R"(
kuid <kuid:5:36>
kind "interior"
name "Old Cab"
korvex-build 2.5
asset-filename "cab"
mesh "cab.im"
attachment
{
  regulator
  {
    mesh "regulator.im"
    att "a.regulator"
  }
}
camera 0.5,1.2,2
)",
     {"mesh-table/default/mesh", "mesh-table/regulator/att-parent", "cameralist/camera0", "cameradefault"}},

    {"map", R"(
kuid <kuid:5:37>
kind "map"
name "Old Route"
korvex-build 2.5
region <kuid:5:42>
)",
     {"region"}},

    {"behavior", R"(
kuid <kuid:5:38>
kind "behavior"
name "Old Rule"
korvex-build 2.5
icon-texture "icon.tga"
)",
     {"thumbnails/0/image"}},

    {"mospeedboard", R"(
kuid <kuid:5:39>
kind "mospeedboard"
name "Old Speed Board"
korvex-build 2.5
trackside 2.5
function "speed"
)",
     {"trackside"}},

    {"mosignal", R"(
kuid <kuid:5:43>
kind "mosignal"
name "Old Signal"
korvex-build 2.5
trackside -2.5
function "home"
)",
     {"trackside", "function"}},
};

// Walks down one container for each part but the last, then asks for the last as a tag:
// "mesh-table/default/mesh" opens two containers and looks for "mesh" in the second. The path must
// hold at least one name, since back() on an empty list is undefined. The soup is passed by value,
// so moving down does not move the caller's handle.
bool HasPath(SoupPtr soup, const std::string& path) {
    std::stringstream parts(path);
    std::string part;
    std::vector<std::string> names;
    while (std::getline(parts, part, '/')) names.push_back(part);
    // Written as i + 1 < size because size() - 1 would wrap around to a huge number for an empty
    // list.
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        soup = soup.GetNamedSoup(Ryn::PString(names[i]));
        if (soup.IsNull()) return false;
    }
    // Tests presence, not value, so a tag holding 0, such as the shadow's "auto-create", passes as
    // well.
    return soup.HasNamedTag(Ryn::PString(names.back()));
}

// The shipped definitions, messages that show their parameters, and an
// installation whose asset folder holds no mesh files.
class UpgradedKindsTest : public ContainerTest {
protected:
    // The order matters: the base set-up comes first because its folders are used here, and the
    // definitions are in place before the data manager starts. copy_file does not overwrite, so a
    // definition name already in the target folder throws. The folder "editing/old" is the one
    // selected on the last line.
    void SetUp() override {
        ContainerTest::SetUp();
        for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(testpaths::kSourceDir) / "data" / "TETData"))
            fs::copy_file(entry.path(), definitionsFolder_ / entry.path().filename());
        fs::create_directories(root_ / "UserData" / "editing" / "old");
        // A fatal failure in SetUp makes the framework skip the test body, so no asset is walked
        // against an installation that was not set up.
        ASSERT_TRUE(InitInstallPaths(root_.string()));
        StartDataManager().SelectAsset(Ryn::PString("editing"), "old");
    }
};

TEST_F(UpgradedKindsTest, EveryOldKindWalksWithoutMissingDefinitions) {
    for (const OldAsset& asset : kOldAssets) {
        SCOPED_TRACE(asset.what);
        // The error handler is shared by all rounds; without this, findings filed earlier would be
        // counted against this asset.
        DUZIri::ErrorHandler::Instance()->Clear();
        bool walked = false;
        // The driver is kept until the checks on config_ are done, and is let go explicitly at the
        // end of the round.
        auto driver = Load(asset.config, &walked);
        // Only the two messages about missing definitions are collected. Other findings are
        // tolerated, since these assets come without the files they name.
        std::vector<std::string> missing;
        for (const std::string& finding : Findings())
            if (finding.find("nodefinition(") != std::string::npos || finding.find("nocontainerdefinition(") != std::string::npos)
                missing.push_back(finding);
        // Prints all findings when the walk stops early, because the comparison after it would
        // show only the filtered ones.
        EXPECT_TRUE(walked) << ::testing::PrintToString(Findings());
        EXPECT_EQ(missing, std::vector<std::string>{});
        // The fallback of 0 differs from the expected build, so a missing tag fails too. The
        // comparison allows for float rounding.
        EXPECT_FLOAT_EQ(config_.GetNamedTagAsFloat(Ryn::PString("korvex-build"), 0.0f), 2.9f);
        for (const char* path : asset.written) EXPECT_TRUE(HasPath(config_, path)) << path;
        // Released before the final Clear, so anything filed while it goes away cannot reach the
        // next asset.
        driver.reset();
        DUZIri::ErrorHandler::Instance()->Clear();
    }
}

}  // namespace
}  // namespace checktest
