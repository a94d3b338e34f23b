// The asset commands and installfrompath, end to end: the real korvexutil
// against the real qeldaemon in a temporary installation, output compared
// line by line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "assetdb/QelClient.h"
#include "assetdb/QelRequests.h"
#include "assetdb/QelSettings.h"
#include "core/InstallPaths.h"
#include "core/Network.h"
#include "soup/SoupPtr.h"
#include "support/CommandRuns.h"
#include "support/DaemonProcesses.h"
#include "support/FakeDaemon.h"
#include "support/InstallTree.h"

namespace {

namespace fs = std::filesystem;

const std::string kShedConfig = "kuid <kuid:5:10>\nkind \"scenery\"\nusername \"Shed\"\n";

class AssetCommands : public CommandTreeTest {};

// What installfrompath prints when no folder below the path is an asset's.
std::string NoAssetsBelow(const std::string& path) {
    return "- <NULL> : No asset folder below " + path + ": none holds a config.txt or a config.chump\n" + Summary(1);
}

// The sequence a user goes through with one asset: install, status, edit,
// change, commit, print, revert, delete.
TEST_F(AssetCommands, OneAssetFromInstallToDelete) {
    tree.WriteFile("fx/scenery1/config.txt", kShedConfig);
    Expect({"installfrompath", "fx"}, 0, "; <kuid:5:10> : Installed\n" + kOk);
    Expect({"status", "<kuid:5:10>"}, 0, "+ <kuid:5:10> : eIadlmf : SY;SCEN : Shed\n" + kOk);
    Expect({"edit", "<kuid:5:10>"}, 0, "+ <kuid:5:10> : kuid_5_10/\n" + kOk);
    Expect({"status", "<KUID:5:10>"}, 0, "+ <kuid:5:10> : EIadlmf : SY;SCEN : Shed\n" + kOk);

    tree.WriteFile("UserData/editing/kuid_5_10/config.txt",
                   "kuid <kuid:5:10>\nkind \"scenery\"\nusername \"Red Shed\"\n");
    Expect({"commit", "<kuid:5:10>"}, 0, "; <kuid:5:10> : Committed\n" + kOk);
    Expect({"printconfig", "<kuid:5:10>"}, 0,
           "+ Start of <kuid:5:10> dump\n"
           "\xEF\xBB\xBF\r\n"
           "kuid                                    <kuid:5:10>\r\n"
           "kind                                    \"scenery\"\r\n"
           "username                                \"Red Shed\"\r\n"
           "\n"
           "+ End of <kuid:5:10> dump\n" +
               kOk);
    // Committed, so no longer open, and now changed locally.
    Expect({"status", "<kuid:5:10>"}, 0, "+ <kuid:5:10> : eIadLmf : SY;SCEN : Red Shed\n" + kOk);
    // revert passes no log: the daemon's reason is not shown.
    Expect({"revert", "<kuid:5:10>"}, 255, kOk);

    Expect({"delete", "<kuid:5:10>"}, 0, kOk);
    Expect({"status", "<kuid:5:10>"}, 255, "- <kuid:5:10> : Unknown AssetID.\n" + Summary(1));
    Expect({"printconfig", "<kuid:5:10>"}, 255, "- <kuid:5:10> : Asset is not local.\n" + Summary(1));
    Expect({"edit", "<kuid:5:10>"}, 255, "- <kuid:5:10> : Unknown AssetID.\n" + Summary(1));
    Expect({"delete", "<kuid:5:10>"}, 255, "- <kuid:5:10> : Unknown AssetID.\n" + Summary(1));
    EXPECT_FALSE(fs::exists(Path("UserData/local/kuid_5_10")));
}

// Reverting an open asset drops the edits and leaves the committed copy.
TEST_F(AssetCommands, RevertDropsTheEdits) {
    tree.WriteFile("fx/scenery1/config.txt", kShedConfig);
    Expect({"installfrompath", "fx"}, 0, "; <kuid:5:10> : Installed\n" + kOk);
    Expect({"edit", "<kuid:5:10>"}, 0, "+ <kuid:5:10> : kuid_5_10/\n" + kOk);
    tree.WriteFile("UserData/editing/kuid_5_10/config.txt",
                   "kuid <kuid:5:10>\nkind \"scenery\"\nusername \"Lost\"\n");
    Expect({"revert", "<kuid:5:10>"}, 0, kOk);
    Expect({"status", "<kuid:5:10>"}, 0, "+ <kuid:5:10> : eIadlmf : SY;SCEN : Shed\n" + kOk);
    Expect({"revert", "<kuid:5:10>"}, 255, kOk);
}

// Every command that names an asset wants one; a text that is not a strict
// KUID names no asset.
TEST_F(AssetCommands, MissingAndNonStrictAssetIds) {
    for (const char* word : {"edit", "printconfig", "commit", "revert", "delete", "status", "validate"})
        Expect({word}, 255, "- <NULL> : Missing AssetID parameter.\n" + Summary(1));
    Expect({"edit", "5:10"}, 255, "- <NULL> : Unknown AssetID.\n" + Summary(1));
}

// A request about an asset that fails for want of the asset says so, as
// edit and status do: a text that is no KUID is an invalid one, a KUID the
// daemon does not know an unknown one. A known asset's failure stays the
// daemon's to tell (revert passes no log).
TEST_F(AssetCommands, UnknownAndInvalidAssetIdsAreNamed) {
    struct Case {
        const char* argument;
        std::string line;
    };
    const Case cases[] = {
        {"<kuid:999:12345>", "- <kuid:999:12345> : Unknown AssetID.\n"},
        {"<KUID2:5:10:3>", "- <kuid2:5:10:3> : Unknown AssetID.\n"},
        {"garbage", "- <NULL> : Invalid AssetID.\n"},
        {"5:10", "- <NULL> : Invalid AssetID.\n"},
    };
    for (const char* word : {"commit", "revert", "delete", "validate"})
        for (const Case& c : cases) Expect({word, c.argument}, 255, c.line + Summary(1));

    tree.WriteFile("fx/scenery1/config.txt", kShedConfig);
    Expect({"installfrompath", "fx"}, 0, "; <kuid:5:10> : Installed\n" + kOk);
    Expect({"revert", "<kuid:5:10>"}, 255, kOk);
}

// Validation runs in a command host: what it found is shown and counted (a
// configuration without a build counts as 1.3 and is upgraded, its
// "asset-filename" naming a mesh that is not there); an unknown asset is not
// sent at all.
TEST_F(AssetCommands, ValidateShowsTheDaemonsAnswer) {
    tree.WriteFile("fx/scenery1/config.txt", kShedConfig + "asset-filename \"shed\"\n");
    Expect({"installfrompath", "fx"}, 0, "; <kuid:5:10> : Installed\n" + kOk);
    Expect({"validate", "<kuid:5:10>"}, 0, "- <kuid:5:10> : Unable to load mesh 'shed.im'\n" + Summary(1));
    Expect({"validate", "<kuid:5:11>"}, 255, "- <kuid:5:11> : Unknown AssetID.\n" + Summary(1));
}

TEST_F(AssetCommands, GenerateKUIDOnAFreshInstallation) {
    Expect({"generatekuid"}, 0, "<KUID2:-2:1001:127>\n" + kOk);
    Expect({"generatekuid"}, 0, "<KUID2:-2:1002:127>\n" + kOk);
}

// A generator stored in the daemon: the next free content id, version 0,
// printed in the long form.
TEST_F(AssetCommands, GenerateKUIDAfterASeededGenerator) {
    InitNetwork();
    InitInstallPaths(tree.Root());
    ResetKUIDGeneration();
    ASSERT_TRUE(QelClient::Start(StartupOptions()));
    const bool seeded = QelRequestSetKUIDGenerator(KUID(1234, 1000, 127));
    QelClient::Stop();
    ShutdownNetwork();
    ASSERT_TRUE(seeded);
    Expect({"generatekuid"}, 0, "<KUID2:1234:1001:0>\n" + kOk);
}

// The folder walk: a configuration ends the descent, empty folders and link
// loops find nothing, paths are taken from where the user stands.
TEST_F(AssetCommands, InstallFromPathWalk) {
    tree.WriteFile("top/config.txt", "kuid <kuid:5:20>\nkind \"scenery\"\n");
    tree.WriteFile("top/inner/config.txt", "kuid <kuid:5:21>\nkind \"scenery\"\n");
    Expect({"installfrompath", "top"}, 0, "; <kuid:5:20> : Installed\n" + kOk);
    Expect({"status", "<kuid:5:21>"}, 255, "- <kuid:5:21> : Unknown AssetID.\n" + Summary(1));

    fs::create_directories(Path("empty"));
    Expect({"installfrompath", "empty"}, 255, NoAssetsBelow(Path("empty")));

    fs::create_directories(Path("loop/a"));
    fs::create_directory_symlink("..", Path("loop/a/up"));
    fs::create_directory_symlink(Path("loop"), Path("loop/self"));
    Expect({"installfrompath", "loop"}, 255, NoAssetsBelow(Path("loop")));

    // Two assets side by side in the finder's (name) order; the path is
    // relative to the folder the command was given in, with its case kept.
    tree.WriteFile("work/Pack/b/config.txt", "kuid <kuid:5:31>\nkind \"scenery\"\n");
    tree.WriteFile("work/Pack/a/deeper/config.txt", "kuid <kuid:5:30>\nkind \"scenery\"\n");
    tree.WriteFile("work/Pack/notes.txt", "not an asset\n");
    Expect({"installfrompath", "Pack"}, 0, "; <kuid:5:30> : Installed\n; <kuid:5:31> : Installed\n" + kOk,
           Path("work"));
}

// A binary configuration alone marks an asset folder as well.
TEST_F(AssetCommands, InstallFromPathFindsABinaryConfig) {
    fs::create_directories(Path("bin-pack/one"));
    SoupPtr config;
    config.SetNamedTag("kuid", KUID::Parse("<kuid:5:40>", true));
    config.SetNamedTag("kind", "scenery");
    config.SetNamedTag("username", "Hut");
    ASSERT_TRUE(config.SaveToFile(Path("bin-pack/one").c_str(), "config.chump", "chump"));
    Expect({"installfrompath", "bin-pack"}, 0, "; <kuid:5:40> : Installed\n" + kOk);
    Expect({"status", "<kuid:5:40>"}, 0, "+ <kuid:5:40> : eIadlmf : SY;SCEN : Hut\n" + kOk);
}

// A folder whose configuration holds no KUID still counts as found: the
// daemon's reason is in the log.
TEST_F(AssetCommands, InstallFromPathCountsAFailedInstall) {
    tree.WriteFile("bad/config.txt", "kind \"scenery\"\n");
    Expect({"installfrompath", "bad"}, 0,
           "- <NULL> : The config at " + Path("bad") + " holds no valid KUID\n" + Summary(1));
}

TEST_F(AssetCommands, InstallFromPathArguments) {
    Expect({"installfrompath"}, 255, "- <NULL> : Missing input path parameter.\n" + Summary(1));
    Expect({"installfrompath", "nowhere"}, 255, "- <NULL> : Invalid input path.\n" + Summary(1));
}

// A path that finds no asset says why, once: it is a file (the asset's own
// configuration too), or no folder below it holds a configuration.
TEST_F(AssetCommands, InstallFromPathThatFindsNothingSaysWhy) {
    tree.WriteFile("fx/scenery1/config.txt", kShedConfig);
    tree.WriteFile("fx/readme.txt", "not an asset\n");
    tree.WriteFile("notes/a/b/readme.txt", "not an asset\n");
    fs::create_directories(Path("hollow/a/b"));
    const std::string notFolder = " is not a folder: assets are installed from a folder that holds asset folders\n";
    struct Case {
        const char* path;
        std::string out;
    };
    const Case cases[] = {
        {"fx/readme.txt", "- <NULL> : " + Path("fx/readme.txt") + notFolder + Summary(1)},
        {"fx/scenery1/config.txt", "- <NULL> : " + Path("fx/scenery1/config.txt") + notFolder + Summary(1)},
        {"notes", NoAssetsBelow(Path("notes"))},
        {"hollow", NoAssetsBelow(Path("hollow"))},
        {"hollow/a/b/", NoAssetsBelow(Path("hollow/a/b"))},
    };
    for (const Case& c : cases) Expect({"installfrompath", c.path}, 255, c.out);
    Expect({"status", "<kuid:5:10>"}, 255, "- <kuid:5:10> : Unknown AssetID.\n" + Summary(1));
}

}  // namespace
