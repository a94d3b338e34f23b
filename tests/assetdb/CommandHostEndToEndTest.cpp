// Validation as a user runs it: `korvexutil validate` asks the installation's
// real daemon, which hands the work to a real command host that it starts,
// keeps for the next validation, and ends with itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CommandRuns.h"
#include "support/DaemonProcesses.h"

namespace {

class CommandHostEndToEndTest : public CommandTreeTest {};

TEST_F(CommandHostEndToEndTest, ValidateRunsInAHostThatStaysForTheNextAndEndsWithTheDaemon) {
    WriteAssetFolder(Path("UserData/local/kuid2_5_10_1"),
                     "kuid <kuid2:5:10:1>\nkind \"scenery\"\nusername \"Box\"\nasset-filename \"box\"\n");
    // Without a build the configuration counts as 1.3 and is upgraded; its
    // mesh is not there: the host's error comes back through the daemon.
    const std::string hostError = "- <kuid2:5:10:1> : Unable to load mesh 'box.im'\n";
    Expect({"status", "<kuid2:5:10:1>"}, 0, "+ <kuid2:5:10:1> : eIadlmf : SY;SCEN : Box\n" + kOk);
    Expect({"validate", "<kuid2:5:10:1>"}, 0, hostError + Summary(1));
    const std::vector<int> hosts = tree.RunningCommandHosts();
    ASSERT_EQ(hosts.size(), 1u);

    // The finding is kept: the asset is faulty now (B1, the "F").
    Expect({"status", "<kuid2:5:10:1>"}, 0, "+ <kuid2:5:10:1> : eIadlmF : SY;SCEN : Box\n" + kOk);

    Expect({"validate", "<kuid2:5:10:1>"}, 0, hostError + Summary(1));
    EXPECT_EQ(tree.RunningCommandHosts(), hosts);

    ASSERT_TRUE(tree.CloseDaemon());
    EXPECT_TRUE(AwaitProcessEnd(hosts[0])) << "the host outlived the daemon";
}

}  // namespace
