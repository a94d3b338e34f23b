// The real korvexutil and qeldaemon in a temporary installation: the first
// command starts the daemon, later ones share it, and closeqeldaemon ends it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>
#include <vector>

#include "assetdb/ContentPackage.h"
#include "soup/Soup.h"
#include "soup/SoupPtr.h"
#include "support/DaemonProcesses.h"
#include "support/DaemonRecord.h"
#include "support/HeldCommandHost.h"
#include "support/InstallTree.h"

namespace {

const char kOk[] = "OK (0 Errors, 0 Warnings)\n";

class DaemonLifecycle : public ::testing::Test {
protected:
    ~DaemonLifecycle() override { EXPECT_TRUE(tree.RunningDaemons().empty()) << "a daemon was left running"; }

    DaemonRecordView Record() {
        DaemonRecordView view;
        EXPECT_TRUE(ReadDaemonRecord(tree.Root() + "/UserData/assets.tdx", &view));
        return view;
    }

    void Close() { EXPECT_TRUE(tree.CloseDaemon()) << "the daemon did not end"; }

    InstallTree tree;
};

TEST_F(DaemonLifecycle, FirstCommandStartsTheDaemonAndLaterOnesShareIt) {
    RunResult first = tree.Run({"version"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, std::string("Build 43434\n") + kOk);
    const std::vector<int> daemons = tree.RunningDaemons();
    ASSERT_EQ(daemons.size(), 1u);
    const DaemonRecordView owned = Record();
    EXPECT_EQ(owned.owner, daemons[0]);
    EXPECT_NE(owned.port, 0);

    RunResult second = tree.Run({"echo", "again"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(tree.RunningDaemons(), daemons);
    EXPECT_EQ(Record().owner, owned.owner);

    RunResult closed = tree.Run({"closeqeldaemon"});
    EXPECT_EQ(closed.status, 0) << closed.err;
    EXPECT_EQ(closed.out, kOk);
    EXPECT_TRUE(tree.AwaitNoDaemon());
    const DaemonRecordView released = Record();
    EXPECT_EQ(released.owner, -1);
    EXPECT_EQ(released.port, 0);
}

TEST_F(DaemonLifecycle, ClientsStartedTogetherShareOneDaemon) {
    constexpr int kClients = 4;
    std::vector<RunResult> results(kClients);
    std::vector<std::thread> runs;
    for (int i = 0; i < kClients; ++i)
        runs.emplace_back([&, i] { results[i] = tree.Run({"echo", std::to_string(i)}); });
    for (std::thread& t : runs) t.join();
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(results[i].status, 0) << results[i].err;
        EXPECT_EQ(results[i].out, std::to_string(i) + " \n" + kOk);
    }
    const std::vector<int> daemons = tree.RunningDaemons();
    ASSERT_EQ(daemons.size(), 1u);
    EXPECT_EQ(Record().owner, daemons[0]);
    Close();
}

TEST_F(DaemonLifecycle, ABatchFileRunsEveryLineOnOneConnection) {
    tree.WriteFile("lines.txt", "echo one\nversion\n");
    RunResult r = tree.Run({"@lines.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("one \n") + kOk + "\nBuild 43434\n" + kOk + "\n");
    EXPECT_EQ(tree.RunningDaemons().size(), 1u);
    Close();
}

TEST_F(DaemonLifecycle, AKilledDaemonIsReplacedByTheNextCommand) {
    ASSERT_EQ(tree.Run({"version"}).status, 0);
    const std::vector<int> before = tree.RunningDaemons();
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(kill(before[0], SIGKILL), 0);
    for (int i = 0; i < 200 && !tree.RunningDaemons().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    RunResult r = tree.Run({"version"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<int> after = tree.RunningDaemons();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0], before[0]);
    EXPECT_EQ(Record().owner, after[0]);
    Close();
}

// An asset whose texture descriptor a command host converts while the
// asset installs: <kuid:5:20> with "config.txt" and "a.texture.txt".
const char kAssetConfig[] = "kuid <kuid:5:20>\r\nkind \"scenery\"\r\nusername \"Held\"\r\n";
const char kDescriptor[] = "Primary=a.tga\r\n";

void AddFile(SoupPtr& folder, const char* name, const std::string& bytes) {
    folder.EnsureSoup();
    ACSChunk* root = folder.GetRoot();
    root->AddTag(name, root->CreateTag(kTagRaw, ACSRawDataCore::CreateCopy(uint32_t(bytes.size()), bytes.data())));
}

// The same asset in a package, its files plain and its checksum set.
void WriteHeldPackage(const std::string& path) {
    SoupPtr entry;
    entry.EnsureSoup();
    entry.SetNamedTag("kuid", KUID(5, 20, 0));
    entry.SetNamedTag("kind", "scenery");
    entry.SetNamedTag("username", "Held");
    SoupPtr files;
    AddFile(files, "a.texture.txt", kDescriptor);
    entry.SetNamedSoup("files", files);
    ContentPackage::UpdateChecksum(entry);
    SoupPtr soup;
    soup.EnsureSoup();
    ContentPackage package(soup);
    ASSERT_TRUE(package.AddContent(entry).IsEmpty());
    ASSERT_TRUE(package.SaveToFile(path.c_str()).IsEmpty()) << path;
}

// A daemon that dies while it works on a request leaves the command with
// the reason for its failure. The install hands the asset's textures to a
// command host, played by the test, so the request is caught inside the
// daemon without timing.
TEST_F(DaemonLifecycle, ADaemonKilledMidRequestIsTheCommandsError) {
    struct Case {
        std::vector<std::string> args;
        int status;  // the command's own
    } cases[] = {
        {{"installcdp", "in/pkg.cdp"}, 255},
        // installfrompath counts the asset folders it found, whatever their
        // installs made of them.
        {{"installfrompath", "in"}, 0},
    };
    tree.WriteFile("in/held/config.txt", kAssetConfig);
    tree.WriteFile("in/held/a.texture.txt", kDescriptor);
    WriteHeldPackage(tree.Root() + "/in/pkg.cdp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        ASSERT_EQ(tree.Run({"version"}).status, 0);
        const std::vector<int> daemons = tree.RunningDaemons();
        ASSERT_EQ(daemons.size(), 1u);
        HeldCommandHost host(tree.DatabasePath());
        ASSERT_TRUE(host.Registered());

        RunResult r;
        std::thread command([&] { r = tree.Run(c.args); });
        int32_t call = -1;
        const bool caught = host.AwaitCall(&call);
        EXPECT_TRUE(KillProcess(daemons[0]));
        host.Drop();
        command.join();
        ASSERT_TRUE(caught) << "the request never reached the host";
        EXPECT_EQ(call, HeldCommandHost::kTextureConvert);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "- <NULL> : The asset database stopped answering.\nOK (1 Errors, 0 Warnings)\n");
    }
}

}  // namespace
