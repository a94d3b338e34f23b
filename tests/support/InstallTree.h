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

// Starts the program (words[0]) with its standard output and errors appended
// to the file and its input on the null device; its pid, or -1.
int StartProgramLogging(const std::vector<std::string>& words, const std::string& logPath);

// Copies the shared objects the program finds beside itself into the folder:
// the native-interface library it links, and the modules (texture tools,
// fonts) a korvexutil copied there loads on first use.
void CopyProgramModules(const std::string& bin);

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
    std::string DatabasePath() const { return root_ + "/UserData/assets.tdx"; }

    // Ids of the running processes of this tree's qeldaemon.
    std::vector<int> RunningDaemons() const;
    // Ids of the running command hosts ("korvexutil qelcommandhost") of this tree.
    std::vector<int> RunningCommandHosts() const;
    // Ends the tree's daemon as a user does (closeqeldaemon) and waits, at
    // most 10 s, until its process is gone: the command returns once the
    // connection drops, a moment before the daemon has finished. False when
    // the command failed or a daemon stayed.
    bool CloseDaemon() const;
    // Waits, at most 10 s, until no daemon of the tree runs.
    bool AwaitNoDaemon() const;

    // Runs the installed korvexutil from the given folder (default: the tree's root).
    RunResult Run(const std::vector<std::string>& args, const std::string& folder = "") const;
    // Writes a file below the root.
    void WriteFile(const std::string& relativePath, const std::string& content) const;

private:
    std::string root_;
};
