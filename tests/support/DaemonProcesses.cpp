/*
 * Watches and controls processes from outside by polling: each wait loops over a check with a
 * short sleep until a steady-clock deadline. Process state comes from the text files under /proc,
 * and the owner's pid from the database record, opened only for each look. A wait for a process
 * end first tries to reap it as a child, which works for launched daemons only once AdoptOrphans
 * has run, and otherwise falls back on /proc. The remaining helpers unlink the record's shared
 * objects and write or read plain files.
 */
#include "support/DaemonProcesses.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "assetdb/QelIPC.h"
#include "os/SharedRecord.h"

namespace fs = std::filesystem;

void AdoptOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

int32_t RecordOwner(const std::string& databasePath) {
    if (!IPCOpen(databasePath)) return 0;
    const int32_t owner = IPCGetField(IPCField::ownerProcessId);
    IPCClose();
    return owner;
}

namespace {

// The state letter of /proc/<pid>/stat; 0 when the process is gone.
char ProcessState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return 0;
    // The command name may itself hold spaces or parentheses, so the search is for the last one:
    // in "42 (a) b) S 1" the state is two past the final ")", which gives 'S'.
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// A zombie ('Z') still has its /proc entry until its parent reaps it, so the entry alone does not
// prove that the process runs.
bool IsLive(pid_t pid) {
    const char state = ProcessState(pid);
    return state != 0 && state != 'Z' && state != 'X';
}

}  // namespace

int32_t WaitForNewOwner(const std::string& databasePath, int32_t previous, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const int32_t owner = RecordOwner(databasePath);
        // The record can still name a killed daemon, so the pid must be new and also belong to a
        // running process.
        if (owner > 0 && owner != previous && IsLive(owner)) return owner;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

bool AwaitProcessEnd(pid_t pid, std::chrono::milliseconds limit) {
    // To waitpid, 0 and negative numbers mean a group of children or any child, so they must not
    // reach it.
    if (pid <= 0) return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Gives the pid once the child is reaped, 0 while it still runs, and -1 with ECHILD when
        // it is not a child of this process.
        const pid_t reaped = waitpid(pid, nullptr, WNOHANG);
        if (reaped == pid) return true;
        // Not (or no longer) our child: it has ended once it is gone or a zombie.
        if (reaped < 0 && errno == ECHILD && !IsLive(pid)) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool ReapChildren(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t reaped = waitpid(-1, nullptr, WNOHANG);
        if (reaped < 0 && errno == ECHILD) return true;
        // Goes on at once, without sleeping, so children that have already ended are collected in
        // one sweep.
        if (reaped > 0) continue;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool KillProcess(pid_t pid) {
    // kill would take 0 as the caller's own process group and -1 as every process it may signal,
    // the test included.
    if (pid <= 0) return true;
    kill(pid, SIGKILL);
    return AwaitProcessEnd(pid);
}

namespace {

// The state letter of each thread of the process ("T" stopped), from the
// field after the command name's closing parenthesis.
bool AllThreadsStopped(pid_t pid) {
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
    if (error) return false;
    // Stays false when no thread's state could be read, so an ending process does not pass as
    // stopped.
    bool any = false;
    for (const std::filesystem::directory_entry& task : tasks) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;  // the thread has just ended
        const size_t close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size()) return false;
        const char state = line[close + 2];
        if (state != 'T' && state != 't') return false;
        any = true;
    }
    return any;
}

}  // namespace

bool StopProcess(pid_t pid, std::chrono::milliseconds limit) {
    if (kill(pid, SIGSTOP) != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!AllThreadsStopped(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

namespace {

// A "Vm...:" line of the process's status, in KiB; -1 when it cannot be read.
long StatusKiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The field is matched at the line's start with its colon; from "VmRSS:   5120 kB" the
        // rest of the line parses to 5120.
        if (line.rfind(field, 0) != 0) continue;
        std::istringstream fields(line.substr(field.size()));
        long kib = -1;
        fields >> kib;
        return kib;
    }
    return -1;
}

}  // namespace

long ResidentKiB(pid_t pid) { return StatusKiB(pid, "VmRSS:"); }

long PeakResidentKiB(pid_t pid) { return StatusKiB(pid, "VmHWM:"); }

// Unlinking removes only the names: a process that has the objects mapped keeps them, while a
// later open by name no longer finds them.
void RemoveDatabaseRecord(const std::string& databasePath) {
    DatabaseIPCNames names;
    if (!IPCMakeNames(databasePath, &names)) return;
    shm_unlink(os::SharedObjectName(names.mutexName).c_str());
    shm_unlink(os::SharedObjectName(names.sharedMemoryName).c_str());
}

void WriteAssetFolder(const std::string& folder, const std::string& configText,
                      const std::vector<std::pair<std::string, std::string>>& files) {
    fs::create_directories(folder);
    std::ofstream(fs::path(folder) / "config.txt", std::ios::binary | std::ios::trunc) << configText;
    for (const auto& [name, content] : files) {
        const fs::path path = fs::path(folder) / name;
        // A name such as "sub/a.txt" needs its subfolder before the stream can create the file.
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
