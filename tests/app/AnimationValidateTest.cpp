// validate of assets whose meshes carry an animation, end to end: the real
// korvexutil asks the real qeldaemon, whose command host loads the mesh and
// adds the animation to it. An animation file that is there changes nothing
// in what validate says; one that is not is one error that names it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/CommandRuns.h"
#include "support/InstallTree.h"
#include "support/MeshFileBytes.h"
#include "support/ValidateRuns.h"

namespace {

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// TGA, 64 x 64, 24-bit, uncompressed, grey.
std::string Tga64() {
    std::string tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0, 64, 0, 24, 0x20};
    tga.append(64 * 64 * 3, char(0x80));
    return tga;
}

// Two triangles of one material with one texture, "gate.texture".
std::string GateMesh(const std::vector<std::string>& points = {}) {
    const std::vector<meshbytes::Triangle> triangles = {{{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}},
                                                        {{{4, 0, 0}, {4, 4, 0}, {0, 4, 0}}}};
    return Text(meshbytes::IndexedMesh("gate.m.onetex", "gate.texture", triangles, points));
}

// A scenery asset whose mesh table's default entry names the mesh and, when
// given, the animation.
std::string GateConfig(const std::string& anim) {
    std::string config = "kuid <kuid:5:40>\nkind \"scenery\"\nusername \"Gate\"\nkorvex-build 3.3\n"
                         "mesh-table\n{\n  default\n  {\n    mesh \"body.im\"\n";
    if (!anim.empty()) config += "    anim \"" + anim + "\"\n";
    return config + "    auto-create 1\n  }\n}\n";
}

class AnimationValidate : public CommandTreeTest {
protected:
    // Installed, then open for editing with its mesh and texture written into its folder.
    void InstallEditable(const std::string& kuid, const std::string& folderName, const std::string& config) {
        tree.WriteFile("fx/" + folderName + "/config.txt", config);
        Expect({"installfrompath", "fx"}, 0, "; " + kuid + " : Installed\n" + kOk);
        Expect({"edit", kuid}, 0, "+ " + kuid + " : " + folderName + "/\n" + kOk);
    }
    void WriteTexture(const std::string& folder) {
        tree.WriteFile(folder + "gate.texture.txt", "Primary=gate.tga\r\n");
        tree.WriteFile(folder + "gate.tga", Tga64());
    }
    RunResult Validate(const std::string& kuid) {
        RunResult r = tree.Run({"validate", kuid});
        EXPECT_EQ(r.status, 0) << r.err;
        return r;
    }
};

TEST_F(AnimationValidate, AnAnimationThatIsThereChangesNothingAndOneThatIsNotIsOneError) {
    const std::string folder = "UserData/editing/kuid_5_40/";
    InstallEditable("<kuid:5:40>", "kuid_5_40", GateConfig(""));
    tree.WriteFile(folder + "body.im", GateMesh());
    WriteTexture(folder);

    const std::string without = Validate("<kuid:5:40>").out;
    EXPECT_EQ(without, Summary(0, 0));
    const std::string flagsWithout = StatusFlags(tree, "<kuid:5:40>");
    ASSERT_FALSE(flagsWithout.empty());
    EXPECT_EQ(flagsWithout.back(), 'f') << flagsWithout;

    // Any bytes will do, and the name is found in any case.
    tree.WriteFile(folder + "config.txt", GateConfig("walk.kin"));
    tree.WriteFile(folder + "walk.kin", "not an animation anyone could play");
    EXPECT_EQ(Validate("<kuid:5:40>").out, without);
    EXPECT_EQ(StatusFlags(tree, "<kuid:5:40>"), flagsWithout);
    tree.WriteFile(folder + "config.txt", GateConfig("Sub/Run.KIN"));
    tree.WriteFile(folder + "sub/run.kin", "");
    EXPECT_EQ(Validate("<kuid:5:40>").out, without);
    EXPECT_EQ(StatusFlags(tree, "<kuid:5:40>"), flagsWithout);

    tree.WriteFile(folder + "config.txt", GateConfig("gone.kin"));
    EXPECT_EQ(Validate("<kuid:5:40>").out,
              "- <kuid:5:40> : Unable to animate 'kuid_5_40/gone.kin': the animation does not load\n" + Summary(1, 0));
    const std::string flagsGone = StatusFlags(tree, "<kuid:5:40>");
    ASSERT_FALSE(flagsGone.empty());
    EXPECT_EQ(flagsGone.back(), 'F') << flagsGone;
}

// An old crossing: the upgrade names its mode's mesh and "anim.kin" beside
// it, and its builder tries the animation on the mesh before the walk checks
// both. A missing animation is said once.
TEST_F(AnimationValidate, AnOldCrossingsAnimationIsCheckedOnce) {
    const std::string folder = "UserData/editing/kuid_5_41/";
    InstallEditable("<kuid:5:41>", "kuid_5_41",
                    "kuid <kuid:5:41>\nkind \"mocrossing\"\nusername \"Crossing\"\nkorvex-build 2.5\n"
                    "asset-filename \"xing\"\nmode0 \"xing\"\n");
    tree.WriteFile(folder + "xing/xing.im", GateMesh());
    WriteTexture(folder + "xing/");
    Expect({"validate", "<kuid:5:41>"}, 0,
           "- <kuid:5:41> : Unable to animate 'kuid_5_41/xing/anim.kin': the animation does not load\n" +
               Summary(1, 0));
    tree.WriteFile(folder + "xing/anim.kin", "x");
    Expect({"validate", "<kuid:5:41>"}, 0, Summary(0, 0));
    const std::string flags = StatusFlags(tree, "<kuid:5:41>");
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ(flags.back(), 'f') << flags;
}

}  // namespace
