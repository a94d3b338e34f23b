// validate of configurations written for builds before 2.9, end to end: the
// real korvexutil asks the real qeldaemon, whose command host upgrades the
// old configuration in memory and checks it with the installed definitions.
// The upgrade's mesh tables name the old conventions' files; what the host
// finds is about those files, and the stored configuration stays as written.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/CommandRuns.h"
#include "support/InstallTree.h"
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
    Expect({"validate", "<kuid:5:30>"}, 0,
           "- <kuid:5:30> : Mesh checks are not available in this build: shed.im\n" + Summary(1, 0));
    flags = StatusFlags(tree, "<kuid:5:30>");
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ(flags.back(), 'F') << flags;
}

}  // namespace
