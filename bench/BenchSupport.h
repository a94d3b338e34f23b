// Shared by the benchmarks that run our programs: temporary installations,
// seeding a store through the daemon's own Store, spawning and waiting for
// child processes, and waiting for a daemon that is not our child to end.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "soup/KUID.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// A new folder below the temporary folder, canonical; empty when none.
std::string MakeTempFolder(const char* stem);

// Copies each program (source path, name) into "<root>/bin"; false when one
// could not be copied.
bool CopyPrograms(const std::string& root, const std::vector<std::pair<std::string, std::string>>& programs);

// Looks the program up in PATH (and then in `extraFolders`, a ':' list).
bool FindProgram(const std::string& name, std::string* path, const std::string& extraFolders = "");

// Starts the program in `folder` (the current one when empty), input from
// the null device, output into `outFd` (the null device when -1), errors
// into `outFd` too when `errorToo`, else to the null device. The pid, or -1.
pid_t Spawn(const std::vector<std::string>& words, const std::string& folder, int outFd, bool errorToo = false);

// Waits for the child without polling on a timer where it can (a sleep would
// be counted in every measurement); after `limit` it is killed. Its exit
// status, or -1.
int Reap(pid_t pid, Clock::duration limit);

// Runs the program to its end with output to the null device; its exit status.
int RunQuietly(const std::vector<std::string>& words, const std::string& folder, Clock::duration limit);

// Runs the program to its end; its standard output and exit status.
int RunForOutput(const std::vector<std::string>& words, const std::string& folder, Clock::duration limit,
                 std::string* out);

// The KUID of the seeded asset `index`.
KUID SeededKUID(int index);

// Writes the config.txt text of the seeded asset `index`.
using SeedConfigWriter = std::function<void(int index, const KUID& kuid, std::ostream& config)>;

// Installs `count` assets from folders through the daemon's own store of
// the current installation, before any daemon runs: real rows and real
// folders, as the daemon finds them at start. False with `error` set when
// the store did not open or an install failed.
bool SeedStore(const std::string& root, int count, const SeedConfigWriter& writeConfig, std::string* error);

// The owner process id in the installation's database record, or -1.
int32_t ReadDaemonOwner();

// A temporary installation holding copies of korvexutil and qeldaemon in
// "bin", made this process's installation, and the daemon that a first
// korvexutil run starts in it.
class ProgramInstallation {
public:
    // False, with the reason, when the folder or the copies cannot be made.
    bool Create(const char* stem, const std::string& korvexutil, const std::string& qeldaemon, std::string* error);
    // Runs `korvexutil version`, which starts the daemon; false, with the
    // reason, when it fails or no daemon runs after it.
    bool StartDaemon(Clock::duration limit, std::string* error);
    // Ends the daemon as a user does, makes sure its process is gone and
    // removes the tree.
    void TearDown(Clock::duration limit);

    const std::string& Root() const { return root_; }
    std::string Korvexutil() const { return root_ + "/bin/korvexutil"; }

private:
    std::string root_;
    int32_t daemonPid_ = -1;
};

// The daemon is not our child: waits, at most `limit`, for it to go after
// a shutdown, and kills it when it does not.
void AwaitDaemonEnd(int32_t pid, Clock::duration limit);

}  // namespace bench
