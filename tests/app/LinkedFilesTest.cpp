// Links in an asset's folder, end to end: the real korvexutil against the
// real qeldaemon in a temporary installation. No file from outside an
// asset's folder enters the store (installfrompath, edit's copy) or a package
// (createcdp) through a link, and repair indexes no linked asset folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "assetdb/ContentPackage.h"
#include "support/Children.h"
#include "support/CommandRuns.h"
#include "support/DaemonProcesses.h"
#include "support/InstallTree.h"

namespace {

namespace fs = std::filesystem;

const std::string kInstalled = "; <kuid:5:10> : Installed\n";
// The shed's descriptor names an image it lacks: the install's conversion
// says so, and the install goes on.
const std::string kShedInstalled =
    "- <kuid:5:10> : Unable to load the texture art/shed.texture.txt in local\n" + kInstalled +
    Summary(1);

// Every entry below a folder, relative, sorted; folders end with '/', links
// are named as links.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        std::string name = fs::relative(it->path(), folder).generic_string();
        if (it->is_symlink()) name += " (link)";
        else if (it->is_directory()) name += "/";
        out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The log lines that name a link left out of a copy.
std::vector<std::string> LinkLines(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find("link not copied") != std::string::npos) lines.push_back(line);
    return lines;
}

class LinkedFiles : public CommandTreeTest {
protected:
    LinkedFiles() {
        tree.WriteFile("outside/secret.txt", "secret");
        tree.WriteFile("outside/folder/inner.txt", "inner");
    }

    // The tree's daemon, started with a log so that its lines can be read.
    void StartLoggingDaemon() {
        const pid_t pid = SpawnQuiet({tree.Qeldaemon(), "--log", Path("daemon.log")});
        ASSERT_GT(pid, 0);
        ASSERT_EQ(WaitForNewOwner(tree.DatabasePath(), -1), pid);
    }

    std::string DaemonLog() const { return ReadWholeFile(Path("daemon.log")); }

    // Links to a file outside, to a folder outside, to nothing, and to a file
    // of the asset itself; none of them is an asset file.
    void AddLinks(const std::string& folder) {
        fs::create_symlink(Path("outside/secret.txt"), Path(folder + "/stolen.txt"));
        fs::create_symlink(Path("outside/secret.txt"), Path(folder + "/art/stolen.txt"));
        fs::create_directory_symlink(Path("outside/folder"), Path(folder + "/linked"));
        fs::create_symlink(Path("outside/none.txt"), Path(folder + "/dangling.txt"));
        fs::create_symlink("shed.pm", Path(folder + "/alias.pm"));
    }
};

const std::vector<std::string> kShedFiles = {"art/", "art/shed.texture.txt", "config.txt", "shed.pm"};

TEST_F(LinkedFiles, CopiesIntoTheStoreLeaveEveryLinkOutWithALogLine) {
    StartLoggingDaemon();
    tree.WriteFile("fx/shed/config.txt", "kuid <kuid:5:10>\nkind \"scenery\"\nusername \"Shed\"\n");
    tree.WriteFile("fx/shed/shed.pm", "mesh");
    tree.WriteFile("fx/shed/art/shed.texture.txt", "Primary=shed.tga\n");
    AddLinks("fx/shed");

    // 39: the folder's own files only.
    Expect({"installfrompath", "fx"}, 0, kShedInstalled);
    EXPECT_EQ(Entries(Path("UserData/local/kuid_5_10")), kShedFiles);
    const std::vector<std::string> installLines = LinkLines(DaemonLog());
    EXPECT_EQ(installLines.size(), 5u) << DaemonLog();
    for (const char* name : {"/fx/shed/stolen.txt", "/fx/shed/art/stolen.txt", "/fx/shed/linked",
                             "/fx/shed/dangling.txt", "/fx/shed/alias.pm"}) {
        EXPECT_EQ(std::count_if(installLines.begin(), installLines.end(),
                                [&](const std::string& line) { return line.find(tree.Root() + name) != std::string::npos; }),
                  1)
            << name;
    }

    // Links put into the committed folder by hand are not copied for edit.
    AddLinks("UserData/local/kuid_5_10");
    Expect({"edit", "<kuid:5:10>"}, 0, "+ <kuid:5:10> : kuid_5_10/\n" + kOk);
    EXPECT_EQ(Entries(Path("UserData/editing/kuid_5_10")), kShedFiles);
    EXPECT_EQ(LinkLines(DaemonLog()).size(), 10u) << DaemonLog();
    EXPECT_EQ(ReadWholeFile(Path("outside/secret.txt")), "secret");
}

// 48 reads the committed folder without following a link: the package holds
// the asset's own files only.
TEST_F(LinkedFiles, APackageHoldsNoLinkedFile) {
    tree.WriteFile("fx/shed/config.txt", "kuid <kuid:5:10>\nkind \"scenery\"\nusername \"Shed\"\n");
    tree.WriteFile("fx/shed/shed.pm", "mesh");
    tree.WriteFile("fx/shed/art/shed.texture.txt", "Primary=shed.tga\n");
    Expect({"installfrompath", "fx"}, 0, kShedInstalled);
    AddLinks("UserData/local/kuid_5_10");

    Expect({"createcdp", "out.cdp", "<kuid:5:10>"}, 0, kOk);
    ContentPackage package;
    ASSERT_EQ(std::string(package.LoadFromFile(Path("out.cdp").c_str()).View()), "");
    ASSERT_EQ(package.CountAssets(), 1);
    const SoupPtr files = package.GetAsset(0).GetNamedSoup("files");
    std::vector<std::string> names;
    for (int32_t i = 0; i < files.CountTags(); ++i) names.push_back(files.GetIndexedTagName(i).c_str());
    EXPECT_EQ(names, (std::vector<std::string>{"art", "shed.pm"}));
    EXPECT_EQ(files.GetNamedSoup("art").CountTags(), 1);
}

// Repair indexes the asset folders of local/ and editing/: a link named as
// one, to an asset folder elsewhere, is no asset of the store.
TEST_F(LinkedFiles, RepairIndexesNoLinkedAssetFolder) {
    tree.WriteFile("elsewhere/kuid_5_11/config.txt", "kuid <kuid:5:11>\nkind \"scenery\"\nusername \"Far\"\n");
    tree.WriteFile("UserData/local/kuid_5_12/config.txt", "kuid <kuid:5:12>\nkind \"scenery\"\nusername \"Near\"\n");
    fs::create_directories(Path("UserData/editing"));
    fs::create_directory_symlink(Path("elsewhere/kuid_5_11"), Path("UserData/local/kuid_5_11"));
    fs::create_directory_symlink(Path("elsewhere/kuid_5_11"), Path("UserData/editing/kuid_5_13"));

    Expect({"repairdatabase"}, 0,
           "Repairing asset database (this may take some time)\n; <NULL> : Repaired 1 assets\n" + kOk);
    Expect({"status", "<kuid:5:11>"}, 255, "- <kuid:5:11> : Unknown AssetID.\n" + Summary(1));
    Expect({"status", "<kuid:5:13>"}, 255, "- <kuid:5:13> : Unknown AssetID.\n" + Summary(1));
    Expect({"status", "<kuid:5:12>"}, 0, "+ <kuid:5:12> : eIadlmf : SY;SCEN : Near\n" + kOk);
}

}  // namespace
