// validate of assets whose mesh is a ".lm.txt" LOD description, end to end:
// the real korvexutil asks the real qeldaemon, whose command host assembles
// the levels. A file named by every level is loaded once; a description with
// more levels than an instance can select is refused with one error that
// names it, and the asset is marked faulty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CommandRuns.h"
#include "support/InstallTree.h"
#include "support/MeshFileBytes.h"
#include "support/ValidateRuns.h"

namespace {

// One chunk of `count` triangles without textures: about 114 bytes each.
std::string Mesh(uint32_t count) {
    std::vector<meshbytes::Triangle> triangles(count);
    for (uint32_t i = 0; i < count; ++i) {
        const float x = static_cast<float>(i);
        triangles[i] = {{{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}}};
    }
    const std::vector<uint8_t> bytes = meshbytes::IndexedMesh("body.m.notex", "", triangles);
    return std::string(bytes.begin(), bytes.end());
}

// Distance levels 1, 2, ... `count`, all naming "body.im".
std::string Levels(uint32_t count) {
    std::string text = "version 1.0\n";
    for (uint32_t i = 1; i <= count; ++i) text += "mesh " + std::to_string(i) + " {\n  name \"body.im\"\n}\n";
    return text;
}

class LodValidate : public CommandTreeTest {
protected:
    // Installs scenery <kuid:5:`number`> whose default mesh is `mesh`, opens
    // it for edit and gives its folder there.
    std::string EditedScenery(int number, const std::string& username, const std::string& mesh) {
        const std::string kuid = "<kuid:5:" + std::to_string(number) + ">";
        const std::string folder = "kuid_5_" + std::to_string(number) + "/";
        tree.WriteFile("fx/" + folder + "config.txt",
                       "kuid " + kuid + "\nkind \"scenery\"\nusername \"" + username + "\"\nkorvex-build 3.3\n" +
                           "mesh-table\n{\n  default\n  {\n    mesh \"" + mesh + "\"\n    auto-create 1\n  }\n}\n");
        Expect({"installfrompath", "fx"}, 0, "; " + kuid + " : Installed\n" + kOk);
        Expect({"edit", kuid}, 0, "+ " + kuid + " : " + folder + "\n" + kOk);
        return "UserData/editing/" + folder;
    }
};

TEST_F(LodValidate, TwelveHundredLevelsOfOneMeshAreOneErrorAndAFaultyAsset) {
    const std::string folder = EditedScenery(42, "Shed", "body.lm.txt");
    const std::string mesh = Mesh(16000);
    ASSERT_GE(mesh.size(), 1800000u);
    tree.WriteFile(folder + "body.im", mesh);

    tree.WriteFile(folder + "body.lm.txt", Levels(3));
    Expect({"validate", "<kuid:5:42>"}, 0, Summary(0, 0));
    std::string flags = StatusFlags(tree, "<kuid:5:42>");
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ(flags.back(), 'f') << flags;

    tree.WriteFile(folder + "body.lm.txt", Levels(1200));
    Expect({"validate", "<kuid:5:42>"}, 0,
           "- <kuid:5:42> : Unable to initialise mesh 'body.lm.txt'\n" + Summary(1, 0));
    flags = StatusFlags(tree, "<kuid:5:42>");
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ(flags.back(), 'F') << flags;
}

// A level's text description that does not load: beside the mesh that
// could not be initialised, the file at fault and what is wrong with it,
// with its line where the text leaves the grammar.
TEST_F(LodValidate, AFaultyDescriptionIsNamedWithItsFileAndLine) {
    const std::string folder = EditedScenery(43, "Bench", "bench.lm.txt");
    const std::string level = "version 1.0\nmesh 1 {\n  name \"bench.imtxt\"\n}\n";
    const std::string good = "version 1\nchunk {\n positions [ 0 0 0  1 0 0  0 1 0 ]\n indices [ 0 1 2 ]\n}\n";
    tree.WriteFile(folder + "bench.lm.txt", level);
    tree.WriteFile(folder + "bench.imtxt", good);
    Expect({"validate", "<kuid:5:43>"}, 0, Summary(0, 0));

    struct Case {
        const char* what;
        std::string description;  // of the level
        std::string levels;       // bench.lm.txt
        std::string fault;
    };
    const Case cases[] = {
        {"a block left open", "version 1\nchunk {\n positions [ 0 0 0  1 0 0  0 1 0 ]\n indices [ 0 1 2 ]\n", level,
         "bench.imtxt': line 4: a block without its '}'"},
        {"a list left open", "version 1\nchunk {\n positions [ 0 0 0  1 0 0  0 1 0\n indices [ 0 1 2 ]\n}\n", level,
         "bench.imtxt': line 4: '[' inside a list"},
        {"a key no chunk has", "version 1\nchunk {\n colour 7\n positions [ 0 0 0  1 0 0  0 1 0 ]\n}\n", level,
         "bench.imtxt': line 3: chunk 0: unknown key \"colour\""},
        {"a level file that is not there", good, "version 1.0\nmesh 1 {\n  name \"gone.imtxt\"\n}\n",
         "gone.imtxt': does not exist"},
        {"the levels' own text", good, "version 1.0\nmesh 1 {\n  name \"bench.imtxt\"\n",
         "bench.lm.txt': line 3: a block without its '}'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.WriteFile(folder + "bench.imtxt", c.description);
        tree.WriteFile(folder + "bench.lm.txt", c.levels);
        Expect({"validate", "<kuid:5:43>"}, 0,
               "- <kuid:5:43> : Unable to initialise mesh 'bench.lm.txt'\n"
               "- <kuid:5:43> : Mesh description '" + c.fault + "\n" + Summary(2, 0));
    }
}

}  // namespace
