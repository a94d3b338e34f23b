// validate, end to end: the real korvexutil asks the real qeldaemon, which
// has a command host check the asset with the installed definitions. A
// texture asset open for editing is changed one thing at a time; every
// answer comes from the same host.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/CommandRuns.h"
#include "support/InstallTree.h"
#include "support/ValidateRuns.h"

namespace {

namespace fs = std::filesystem;

// An uncompressed true-colour TGA of one grey.
std::string Tga(uint16_t width, uint16_t height) {
    std::string bytes(18, '\0');
    bytes[2] = 2;  // uncompressed true colour
    bytes[12] = char(width & 0xFF);
    bytes[13] = char(width >> 8);
    bytes[14] = char(height & 0xFF);
    bytes[15] = char(height >> 8);
    bytes[16] = 24;  // bits a pixel
    bytes.append(size_t(width) * height * 3, char(0x80));
    return bytes;
}

const std::string kBrickConfig =
    "kuid <kuid:5:10>\nkind \"texture\"\nusername \"Brick\"\nkorvex-build 3.3\ncategory-class \"JC\"\n"
    "texture \"brick.texture\"\n";

class ValidateCommand : public CommandTreeTest {
protected:
    // Installed, then open for editing with the brick texture written into
    // its folder.
    void InstallBrick() {
        tree.WriteFile("fx/brick/config.txt", "kuid <kuid:5:10>\nkind \"texture\"\nusername \"Brick\"\n");
        Expect({"installfrompath", "fx"}, 0, "; <kuid:5:10> : Installed\n" + kOk);
        Expect({"edit", "<kuid:5:10>"}, 0, "+ <kuid:5:10> : kuid_5_10/\n" + kOk);
        WriteBrick();
    }
    void WriteBrick(const std::string& config = kBrickConfig, uint16_t height = 256) {
        tree.WriteFile(kFolder + "config.txt", config);
        tree.WriteFile(kFolder + "brick.texture.txt", "Primary=brick.tga\n");
        tree.WriteFile(kFolder + "brick.tga", Tga(256, height));
    }

    std::string StatusFlags() { return ::StatusFlags(tree, "<kuid:5:10>"); }

    const std::string kFolder = "UserData/editing/kuid_5_10/";
};

// Every validation exits 0: findings are counted, never a failure of the
// command. The host that answered first answers them all.
TEST_F(ValidateCommand, OneChangeAtATimeInOneHost) {
    InstallBrick();
    Expect({"validate", "<kuid:5:10>"}, 0, kOk);
    EXPECT_EQ(StatusFlags(), "EIadlmf");
    const std::vector<int> hosts = tree.RunningCommandHosts();
    ASSERT_EQ(hosts.size(), 1u);

    WriteBrick(kBrickConfig + "colour 1\n");
    Expect({"validate", "<kuid:5:10>"}, 0,
           "- <kuid:5:10> : No definition for 'colour' in 'texture'\n" + Summary(1, 0));
    EXPECT_EQ(StatusFlags(), "EIadlmF");

    struct Change {
        const char* what;
        std::string config;
        uint16_t height;
        std::string out;
    };
    const std::vector<Change> changes = {
        {"a newer build", "kuid <kuid:5:10>\nkind \"texture\"\nusername \"Brick\"\nkorvex-build 3.31\n"
                          "category-class \"JC\"\ntexture \"brick.texture\"\n",
         256, "- <kuid:5:10> : This asset needs a newer build\n" + Summary(1, 0)},
        {"an image not a power of two", kBrickConfig, 100,
         "- <kuid:5:10> : Image 'brick.tga' is not a power of two in size\n" + Summary(1, 0)},
        // An unlisted value alone passes (below); beside a failure it is said too.
        {"an unlisted region beside a bad image", kBrickConfig + "category-region \"XX\"\n", 100,
         "- <kuid:5:10> : Image 'brick.tga' is not a power of two in size\n"
         "- <kuid:5:10> : No valid value for 'category-region' in 'texture'\n" +
             Summary(2, 0)},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        WriteBrick(change.config, change.height);
        Expect({"validate", "<kuid:5:10>"}, 0, change.out);
        EXPECT_EQ(StatusFlags(), "EIadlmF");
    }

    // The contents check lets an unlisted value pass: emptied, it is no failure.
    WriteBrick(kBrickConfig + "category-region \"XX\"\n");
    Expect({"validate", "<kuid:5:10>"}, 0, kOk);
    EXPECT_EQ(StatusFlags(), "EIadlmf");

    WriteBrick();
    fs::remove(Path(kFolder + "config.txt"));
    Expect({"validate", "<kuid:5:10>"}, 0, "- <NULL> : Unable to read config at editing/kuid_5_10/\n" + Summary(1, 0));

    WriteBrick("kuid <kuid:5:10>\nkind \"WATER\"\nusername \"Brick\"\nkorvex-build 3.3\n");
    Expect({"validate", "<kuid:5:10>"}, 0, "! <kuid:5:10> : The kind 'water' is obsolete\n" + Summary(0, 1));
    EXPECT_EQ(StatusFlags(), "EIadlmf");

    // Restored: nothing of the earlier checks is left over.
    WriteBrick();
    Expect({"validate", "<kuid:5:10>"}, 0, kOk);
    EXPECT_EQ(StatusFlags(), "EIadlmf");
    EXPECT_EQ(tree.RunningCommandHosts(), hosts);
}

// A text-soup list of old consists over the installed cars.
const char kConsistList[] =
    "train-0\r\n{\r\n  name \"Express\"\r\n  list\r\n  {\r\n"
    "    car-0 <kuid:102:4>\r\n    num-0 12\r\n    dir-0 1\r\n"
    "    car-1 <kuid:102:5>\r\n  }\r\n}\r\n"
    "train-1\r\n{\r\n  name \"Goods\"\r\n  list\r\n  {\r\n    car-0 <kuid:102:5>\r\n  }\r\n}\r\n";

TEST_F(ValidateCommand, ImportedConsistsOverInstalledCarsValidateClean) {
    for (const char* car : {"<kuid:102:4>", "<kuid:102:5>"}) {
        const std::string kuid = car;
        const std::string folder = kuid == "<kuid:102:4>" ? "car4" : "car5";
        tree.WriteFile("cars/" + folder + "/config.txt",
                       "kuid " + kuid + "\nkind \"traincar\"\nusername \"Wagon\"\nkorvex-build 3.3\n");
    }
    Expect({"installfrompath", "cars"}, 0, "; <kuid:102:4> : Installed\n; <kuid:102:5> : Installed\n" + kOk);
    tree.WriteFile("work/trains.txt", kConsistList);
    Expect({"importconsists", "trains.txt"}, 0,
           "; <kuid:-2:1001> : Committed\n; <kuid:-2:1002> : Committed\n" + kOk, Path("work"));
    Expect({"validate", "<kuid:-2:1001>"}, 0, kOk);
    Expect({"validate", "<kuid:-2:1002>"}, 0, kOk);
}

// An asset the daemon does not know is not sent to a host at all; the
// command says why it failed.
TEST_F(ValidateCommand, AnUnknownAssetIsNotValidated) {
    Expect({"validate", "<kuid:5:11>"}, 255, "- <kuid:5:11> : Unknown AssetID.\n" + Summary(1));
    EXPECT_TRUE(tree.RunningCommandHosts().empty());
}

}  // namespace
