// Test support for command tests against an InstallTree: one command line
// with its exit status and whole output checked, and the end of the tree's
// daemon when a test is done.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/DaemonProcesses.h"
#include "support/InstallTree.h"

// The summary line a command's printout ends with, its line end included.
inline std::string Summary(int errors) { return "OK (" + std::to_string(errors) + " Errors, 0 Warnings)\n"; }
inline const std::string kOk = Summary(0);

// Runs one command line of the tree's korvexutil and expects its exit
// status and whole output.
inline void ExpectCommand(const InstallTree& tree, const std::vector<std::string>& args, int status,
                          const std::string& out, const std::string& folder = "") {
    std::string line;
    for (const std::string& a : args) line += a + " ";
    SCOPED_TRACE(line);
    RunResult r = tree.Run(args, folder);
    EXPECT_EQ(r.status, status) << r.err;
    EXPECT_EQ(r.out, out);
}

// A test with an installation of its own, whose korvexutil runs the test's
// command lines; the tree's daemon must end with the test.
class CommandTreeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { AdoptOrphans(); }

    ~CommandTreeTest() override {
        EXPECT_TRUE(tree.CloseDaemon()) << "the daemon did not end";
        // The daemon ends as this process's adopted child: reap it.
        EXPECT_TRUE(ReapChildren()) << "a child process did not end";
        RemoveDatabaseRecord(tree.DatabasePath());
    }

    // Runs one command line and expects its exit status and whole output.
    void Expect(const std::vector<std::string>& args, int status, const std::string& out,
                const std::string& folder = "") {
        ExpectCommand(tree, args, status, out, folder);
    }

    std::string Path(const std::string& relative) const { return tree.Root() + "/" + relative; }

    InstallTree tree;
};

// Ends the tree's daemon as a user does; a daemon that stays fails the test
// and is killed. The database record goes too.
inline void CloseTreeDaemon(const InstallTree& tree) {
    EXPECT_TRUE(tree.CloseDaemon()) << "the daemon did not end";
    for (int pid : tree.RunningDaemons()) {
        ADD_FAILURE() << "a daemon was left running";
        KillProcess(pid);
    }
    RemoveDatabaseRecord(tree.DatabasePath());
}
