// installfromdpx end to end: the real korvexutil against the real qeldaemon,
// which serves the download service from the installation's depot folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/CommandRuns.h"
#include "support/DaemonProcesses.h"
#include "support/DepotPackages.h"
#include "support/InstallTree.h"

namespace {

namespace fs = std::filesystem;

class DownloadCommands : public CommandTreeTest {
protected:
    std::string Depot(const std::string& name) const { return Path("depot/" + name); }
};

}  // namespace

// The asset comes from its depot package, what it needs from another; a
// second run finds it installed and downloads nothing (the depot's changed
// package would otherwise replace its name).
TEST_F(DownloadCommands, InstallsFromTheDepotOnce) {
    WritePackage(Depot("shed.cdp"), {{KUID(5, 10, 0), "Shed", {KUID(5, 11, 0)}}});
    WritePackage(Depot("door.cdp"), {{KUID(5, 11, 0), "Door", {}}});
    Expect({"status", "<kuid:5:10>"}, 0, "+ <kuid:5:10> : eiaDlmf :  : \n" + kOk);

    Expect({"installfromdpx", "<kuid:5:10>"}, 0,
           "; <kuid:5:10> : Installed\n; <kuid:5:11> : Installed\n" + kOk);
    Expect({"status", "<kuid:5:10>"}, 0, "+ <kuid:5:10> : eIaDlmf : SY;SCEN : Shed\n" + kOk);
    Expect({"status", "<kuid:5:11>"}, 0, "+ <kuid:5:11> : eIaDlmf : SY;SCEN : Door\n" + kOk);

    WritePackage(Depot("shed.cdp"), {{KUID(5, 10, 0), "Shed, again", {}}});
    Expect({"installfromdpx", "<KUID:5:10>"}, 0, kOk);
    Expect({"status", "<kuid:5:10>"}, 0, "+ <kuid:5:10> : eIaDlmf : SY;SCEN : Shed\n" + kOk);
    // Every search result went with its download.
    EXPECT_TRUE(fs::is_empty(tree.Root() + "/UserData/cache/dpx"));
}

// An asset nobody knows counts as installed, so no search runs: it is named
// unknown, and the command still succeeds; one the daemon saw in the depot
// before its package left finds nothing, and is not local.
TEST_F(DownloadCommands, NothingToInstall) {
    Expect({"installfromdpx", "<kuid:5:99>"}, 0, "- <kuid:5:99> : Unknown AssetID.\n" + Summary(1));
    Expect({"installfromdpx", "<kuid:999:12345>"}, 0, "- <kuid:999:12345> : Unknown AssetID.\n" + Summary(1));
    EXPECT_FALSE(fs::exists(tree.Root() + "/UserData/cache/dpx"));

    WritePackage(Depot("shed.cdp"), {{KUID(5, 10, 0), "Shed", {}}});
    Expect({"status", "<kuid:5:10>"}, 0, "+ <kuid:5:10> : eiaDlmf :  : \n" + kOk);
    fs::remove(Depot("shed.cdp"));
    Expect({"installfromdpx", "<kuid:5:10>"}, 0, kOk);
    Expect({"status", "<kuid:5:10>"}, 0, "+ <kuid:5:10> : eiaDlmf :  : \n" + kOk);
    // Known, but only on the download service: where a command fails for
    // that, it says so.
    for (const char* word : {"validate", "delete"})
        Expect({word, "<kuid:5:10>"}, 255, "- <kuid:5:10> : Asset is not local.\n" + Summary(1));
}

// A search the daemon cannot write a result for is reported; the command
// still succeeds.
TEST_F(DownloadCommands, AFailedSearchIsReported) {
    WritePackage(Depot("shed.cdp"), {{KUID(5, 10, 0), "Shed", {}}});
    tree.WriteFile("UserData/cache/dpx", "not a folder");
    Expect({"installfromdpx", "<kuid:5:10>"}, 0, "- <NULL> : Failed to query DPX for <kuid:5:10>\n" + Summary(1));
    Expect({"status", "<kuid:5:10>"}, 0, "+ <kuid:5:10> : eiaDlmf :  : \n" + kOk);
}

TEST_F(DownloadCommands, MissingAssetId) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"installfromdpx"}, {"installfromdpx", "5:10"}, {"installfromdpx", "<kuid:5:10"}, {"installfromdpx", ""}})
        Expect(args, 255, "- <NULL> : Missing AssetID parameter.\n" + Summary(1));
}
