// Test support: a fixture with an installation of its own per test, where
// the client starts as program start-up starts it and launches that
// installation's real daemon. Each test ends the daemon with a shutdown
// request and fails when it does not go; any daemon left is killed and the
// database record removed.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>

#include "assetdb/QelClient.h"
#include "core/InstallPaths.h"
#include "core/Network.h"
#include "support/DaemonProcesses.h"
#include "support/FakeDaemon.h"
#include "support/InstallTree.h"

// Request 270 through the client, then the daemon's process must end.
inline void EndClientDaemon(pid_t daemon) {
    if (QelClient::IsEnabled()) {
        QelClient::ShutdownDaemon();
        QelClient::Stop();
    }
    EXPECT_TRUE(AwaitProcessEnd(daemon)) << "the daemon did not end";
}

// Kills what is left of the tree's daemons and removes the record.
inline void CleanUpDaemons(const InstallTree& tree) {
    for (int pid : tree.RunningDaemons()) KillProcess(pid);
    RemoveDatabaseRecord(tree.DatabasePath());
}

class ClientInstallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        AdoptOrphans();
        InitNetwork();
    }
    static void TearDownTestSuite() { ShutdownNetwork(); }

    void SetUp() override {
        InitInstallPaths(tree.Root());
        StartClient();
    }

    void TearDown() override {
        EndDaemon();
        CleanUp();
    }

    // The client starts and launches the daemon; the record names it.
    void StartClient() {
        ASSERT_TRUE(QelClient::Start(StartupOptions()));
        daemon = RecordOwner(DatabasePath());
        ASSERT_GT(daemon, 0);
    }

    void EndDaemon() { EndClientDaemon(daemon); }
    void CleanUp() { CleanUpDaemons(tree); }

    std::string DatabasePath() const { return tree.DatabasePath(); }
    std::string UserData(const std::string& relative) const { return tree.Root() + "/UserData/" + relative; }

    InstallTree tree;
    pid_t daemon = 0;
};
