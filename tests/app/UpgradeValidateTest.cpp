// validate of configurations written for builds before 2.9, end to end: the
// real korvexutil asks the real qeldaemon, whose command host upgrades the
// old configuration in memory and checks it with the installed definitions.
// The upgrade's mesh tables name the old conventions' files; what the host
// finds is about those files, and the stored configuration stays as written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/CommandRuns.h"
#include "support/InstallTree.h"
#include "support/MeshFileBytes.h"
#include "support/ValidateRuns.h"

namespace {

// A configuration as printconfig prints it: the name padded to its column.
std::string Dump(const std::string& kuid, const std::vector<std::pair<std::string, std::string>>& tags) {
    std::string out = "+ Start of " + kuid + " dump\n\xEF\xBB\xBF\r\n";
    for (const auto& [name, value] : tags) out += name + std::string(40 - name.size(), ' ') + value + "\r\n";
    return out + "\n+ End of " + kuid + " dump\n" + kOk;
}

std::string Config(const std::vector<std::pair<std::string, std::string>>& tags) {
    std::string text;
    for (const auto& [name, value] : tags) text += name + " " + value + "\n";
    return text;
}

const std::vector<std::pair<std::string, std::string>> kBogey = {
    {"kuid", "<kuid:5:21>"}, {"kind", "\"bogey\""}, {"username", "\"Bogey\""}, {"korvex-build", "3.3"}};
const std::vector<std::pair<std::string, std::string>> kOldWagon = {
    {"kuid", "<kuid:5:20>"},         {"kind", "\"traincar\""},
    {"name", "\"Old Wagon\""},       {"korvex-build", "2.5"},
    {"asset-filename", "\"wagon\""}, {"bogey", "<kuid:5:21>"},
    {"category-region-0", "\"au\""}, {"category-era-0", "\"1950\""}};
const std::vector<std::pair<std::string, std::string>> kOldShed = {{"kuid", "<kuid:5:30>"},
                                                                   {"kind", "\"scenery\""},
                                                                   {"korvex-build", "2.5"},
                                                                   {"name", "\"Old Shed\""},
                                                                   {"asset-filename", "\"shed\""}};

class UpgradeValidate : public CommandTreeTest {
protected:
    // Installs the bogey and the old wagon with its two progressive meshes.
    void InstallWagon() {
        tree.WriteFile("bogeys/bogey/config.txt", Config(kBogey));
        Expect({"installfrompath", "bogeys"}, 0, "; <kuid:5:21> : Installed\n" + kOk);
        tree.WriteFile("wagons/wagon/config.txt", Config(kOldWagon));
        tree.WriteFile("wagons/wagon/wagon_body/wagon_body.pm", "progressive mesh");
        tree.WriteFile("wagons/wagon/wagon_shadow/wagon_shadow.pm", "progressive mesh");
        Expect({"installfrompath", "wagons"}, 0, "; <kuid:5:20> : Installed\n" + kOk);
    }
};

// The old traincar's mesh table names the body and shadow meshes by the old
// convention; below 2.9 a progressive mesh is only a warning, and the bogey
// table names the installed bogey.
TEST_F(UpgradeValidate, OldTraincarWarnsOfItsProgressiveMeshesAndKeepsItsConfiguration) {
    InstallWagon();
    const std::string pm = "! <kuid:5:20> : Progressive meshes (.pm) are not supported\n";
    Expect({"validate", "<kuid:5:20>"}, 0, pm + pm + Summary(0, 2));
    const std::string flags = StatusFlags(tree, "<kuid:5:20>");
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ(flags.back(), 'f') << flags;
    // The upgrade rewrote memory only.
    Expect({"printconfig", "<kuid:5:20>"}, 0, Dump("<kuid:5:20>", kOldWagon));
}

// The old scenery's mesh is its asset-filename with ".im": missing, it is a
// missing resource; present, the mesh checks this build cannot make are an
// error, never a pass.
TEST_F(UpgradeValidate, OldSceneryMeshMissingThenPresent) {
    tree.WriteFile("sheds/shed/config.txt", Config(kOldShed));
    Expect({"installfrompath", "sheds"}, 0, "; <kuid:5:30> : Installed\n" + kOk);

    Expect({"validate", "<kuid:5:30>"}, 0, "- <kuid:5:30> : Unable to load mesh 'shed.im'\n" + Summary(1, 0));
    std::string flags = StatusFlags(tree, "<kuid:5:30>");
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ(flags.back(), 'F') << flags;

    Expect({"edit", "<kuid:5:30>"}, 0, "+ <kuid:5:30> : kuid_5_30/\n" + kOk);
    tree.WriteFile("UserData/editing/kuid_5_30/shed.im", "indexed mesh");
    Expect({"validate", "<kuid:5:30>"}, 0, "- <kuid:5:30> : Unable to initialise mesh 'shed.im'\n" + Summary(1, 0));
    flags = StatusFlags(tree, "<kuid:5:30>");
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ(flags.back(), 'F') << flags;
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// TGA, 64 x 64, 24-bit, uncompressed, grey.
std::string Tga64() {
    std::string tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0, 64, 0, 24, 0x20};
    tga.append(64 * 64 * 3, char(0x80));
    return tga;
}

// Two triangles of one material with one texture.
std::string ShedMesh(const char* material) {
    const std::vector<meshbytes::Triangle> triangles = {{{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}},
                                                        {{{4, 0, 0}, {4, 4, 0}, {0, 4, 0}}}};
    return Text(meshbytes::IndexedMesh(material, "shed.texture", triangles));
}

// The old scenery's mesh loads for real in the editing copy: its material
// and texture are checked, and what fails is said by name.
TEST_F(UpgradeValidate, OldSceneryMeshLoadsWithItsMaterialAndTexture) {
    tree.WriteFile("sheds/shed/config.txt", Config(kOldShed));
    Expect({"installfrompath", "sheds"}, 0, "; <kuid:5:30> : Installed\n" + kOk);
    Expect({"edit", "<kuid:5:30>"}, 0, "+ <kuid:5:30> : kuid_5_30/\n" + kOk);
    const std::string folder = "UserData/editing/kuid_5_30/";
    tree.WriteFile(folder + "shed.im", ShedMesh("shed.m.onetex"));
    tree.WriteFile(folder + "shed.texture.txt", "Primary=shed.tga\r\n");
    tree.WriteFile(folder + "shed.tga", Tga64());
    Expect({"validate", "<kuid:5:30>"}, 0, Summary(0, 0));

    // A material of no kind the program knows: the mesh does not initialise.
    tree.WriteFile(folder + "shed.im", ShedMesh("shed.m.nokind"));
    Expect({"validate", "<kuid:5:30>"}, 0, "- <kuid:5:30> : Unable to initialise mesh 'shed.im'\n" + Summary(1, 0));

    // The texture's image gone: the mesh names it, beside the texture walk.
    tree.WriteFile(folder + "shed.im", ShedMesh("shed.m.onetex"));
    ASSERT_TRUE(std::filesystem::remove(tree.Root() + "/" + folder + "shed.tga"));
    Expect({"validate", "<kuid:5:30>"}, 0,
           "- <kuid:5:30> : Unable to load texture 'shed.tga' ('shed.texture') of mesh 'shed.im'\n"
           "- <kuid:5:30> : Unable to load texture 'shed.texture' ('shed.texture') of mesh 'shed.im'\n"
           "- <kuid:5:30> : Image 'shed.tga' named by 'shed.texture.txt' does not exist\n" +
               Summary(3, 0));
}

// An LOD mesh of one distance level brings no benefit: the checks say so,
// and nothing else.
TEST_F(UpgradeValidate, OldSceneryLODMeshWithOneLevelIsWarnedOf) {
    tree.WriteFile("sheds/lodshed/config.txt",
                   "kuid <kuid:5:31>\nkind \"scenery\"\nkorvex-build 2.5\nname \"LOD Shed\"\n"
                   "mesh-table\n{\n  default\n  {\n    mesh \"shed.lm\"\n    auto-create 1\n  }\n}\n");
    Expect({"installfrompath", "sheds"}, 0, "; <kuid:5:31> : Installed\n" + kOk);
    Expect({"edit", "<kuid:5:31>"}, 0, "+ <kuid:5:31> : kuid_5_31/\n" + kOk);
    const std::string folder = "UserData/editing/kuid_5_31/";
    std::vector<meshbytes::Triangle> triangles;
    for (int i = 0; i < 300; ++i) {
        const float x = float(i);
        triangles.push_back({{{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}}});
    }
    tree.WriteFile(folder + "shed.lm", Text(meshbytes::LODMesh("shed.m.onetex", "shed.texture", triangles, {"a.door"})));
    tree.WriteFile(folder + "shed.texture.txt", "Primary=shed.tga\r\n");
    tree.WriteFile(folder + "shed.tga", Tga64());
    Expect({"validate", "<kuid:5:31>"}, 0,
           "! <kuid:5:31> : Mesh 'shed.lm' has only one level of detail\n" + Summary(0, 1));
}

}  // namespace
