// End-to-end test support: a temporary installation tree holding copies of
// the real binaries, and running a program with its output captured.
#pragma once
#include <string>
#include <vector>

struct RunResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs the program with the arguments in the folder; standard input is the
// null device. The run is ended after `timeoutSeconds`.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                     int timeoutSeconds = 60);

class InstallTree {
public:
    InstallTree();
    ~InstallTree();
    InstallTree(const InstallTree&) = delete;
    InstallTree& operator=(const InstallTree&) = delete;

    const std::string& Root() const { return root_; }
    std::string Bin() const { return root_ + "/bin"; }
    std::string Korvexutil() const { return root_ + "/bin/korvexutil"; }
    std::string Qeldaemon() const { return root_ + "/bin/qeldaemon"; }

    // Ids of the running processes of this tree's qeldaemon.
    std::vector<int> RunningDaemons() const;

    // Runs the installed korvexutil from the given folder (default: the tree's root).
    RunResult Run(const std::vector<std::string>& args, const std::string& folder = "") const;
    // Writes a file below the root.
    void WriteFile(const std::string& relativePath, const std::string& content) const;

private:
    std::string root_;
};
