/*
 * Runs programs as child processes for benchmarks and builds the throwaway installation they run
 * in. Spawn starts a child and Reap collects it; RunQuietly and RunForOutput join the two, so a
 * caller gets one exit status, with -1 for a failed start, a signal or a timeout.
 * ProgramInstallation is used in order: Create sets the process-wide install paths, which
 * SeedStore and ReadDaemonOwner then depend on, StartDaemon records the daemon's pid, and TearDown
 * ends that daemon before deleting the tree. Seeding belongs between Create and StartDaemon.
 */
#include "BenchSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "assetdb/QelIPC.h"
#include "core/InstallPaths.h"
#include "results/ResultsLog.h"
#include "os/Process.h"
#include "qeldaemon/Store.h"

extern char** environ;

namespace bench {

namespace fs = std::filesystem;

namespace {

constexpr int kSeedUser = 431207;

// Waits by polling: for when no pidfd can be had.
int ReapPolling(pid_t pid, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        // An exit by signal has no exit code and is reported as -1, the same as a timeout.
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0) return -1;
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            // This second wait blocks on purpose: it collects the killed child, which would
            // otherwise remain as a zombie.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

std::string MakeTempFolder(const char* stem) {
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    // mkdtemp replaces the six X characters inside the string itself, so pattern holds the real
    // name afterwards.
    if (!mkdtemp(pattern.data())) return {};
    return fs::canonical(pattern).string();
}

bool CopyPrograms(const std::string& root, const std::vector<std::pair<std::string, std::string>>& programs) {
    std::error_code ec;
    // The error of this call is not tested by itself: without the folder, the first copy below
    // fails and returns false.
    fs::create_directories(root + "/bin", ec);
    for (const auto& [source, name] : programs) {
        fs::copy_file(source, root + "/bin/" + name, ec);
        if (ec) return false;
    }
    return true;
}

bool FindProgram(const std::string& name, std::string* path, const std::string& extraFolders) {
    const char* search = std::getenv("PATH");
    std::string folders = search ? search : "/usr/bin:/bin";
    if (!extraFolders.empty()) folders += ":" + extraFolders;
    size_t start = 0;
    // The last piece ends at size(), and start then becomes size() + 1, which ends the loop. With
    // "/usr/bin:/bin" (13 characters) the pieces are 0 to 8 and 9 to 13, then start is 14.
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const fs::path candidate = fs::path(folders.substr(start, end - start)) / name;
        // An empty piece, as in "a::b", is skipped; otherwise the bare name would be looked up in
        // the current folder.
        if (end > start && access(candidate.c_str(), X_OK) == 0) {
            *path = candidate.string();
            return true;
        }
        start = end + 1;
    }
    return false;
}

// words must not be empty, and words[0] must be a path: posix_spawn, unlike posix_spawnp, does not
// search PATH.
pid_t Spawn(const std::vector<std::string>& words, const std::string& folder, int outFd, bool errorToo) {
    // argv needs writable char pointers, and they point into these strings, so copy must stay
    // unchanged until posix_spawn returns.
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (std::string& w : copy) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0) {
        // The duplicate does not inherit close-on-exec, so the child keeps descriptor 1 while the
        // pipe ends made by RunForOutput close at exec.
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (outFd >= 0 && errorToo) {
        posix_spawn_file_actions_adddup2(&actions, outFd, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int Reap(pid_t pid, Clock::duration limit) {
    const int pidFd = int(syscall(SYS_pidfd_open, pid, 0));
    if (pidFd < 0) return ReapPolling(pid, limit);
    pollfd p{pidFd, POLLIN, 0};
    // Rounded up so that a short limit does not become a zero timeout: 500 microseconds gives 1
    // ms, not 0.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
    const int ready = poll(&p, 1, int(ms));
    close(pidFd);
    // Zero means the limit passed and a negative value that poll failed; both end the child, so
    // the blocking wait below can finish. The pid cannot have been reused, since the child is not
    // yet collected.
    if (ready <= 0) kill(pid, SIGKILL);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunQuietly(const std::vector<std::string>& words, const std::string& folder, Clock::duration limit) {
    const pid_t pid = Spawn(words, folder, -1);
    return pid < 0 ? -1 : Reap(pid, limit);
}

int RunForOutput(const std::vector<std::string>& words, const std::string& folder, Clock::duration limit,
                 std::string* out) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = Spawn(words, folder, pipeFds[1]);
    // The parent's write end must be closed before reading, or the reader would never see the end
    // of the stream.
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return -1;
    }
    // Reading until the end of the stream; a hung program is ended by the reaper below.
    std::thread reader([fd = pipeFds[0], out] {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            out->append(buffer, size_t(n));
        }
    });
    // Waiting while the thread drains the pipe matters: a child that fills the pipe would
    // otherwise block in its write until the limit killed it.
    const int status = Reap(pid, limit);
    // The thread appends to out, so it must finish before the caller may read the string and
    // before its descriptor is closed.
    reader.join();
    close(pipeFds[0]);
    return status;
}

// Index 0 gives content id 1000 and index 7 gives 1007; the other two parts are constant, so
// distinct indexes give distinct KUIDs.
KUID SeededKUID(int index) { return KUID(kSeedUser, 1000 + index, 1); }

bool SeedStore(const std::string& root, int count, const SeedConfigWriter& writeConfig, std::string* error) {
    const auto begin = Clock::now();
    const fs::path sources = fs::path(root) / "seed";
    Store store;
    if (!store.Open(GetInstallFolder(), GetUserDataFolder(), GetAssetDatabasePath())) {
        *error = "the store did not open";
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const KUID kuid = SeededKUID(i);
        const fs::path folder = sources / std::to_string(i);
        std::error_code ec;
        fs::create_directories(folder, ec);
        {
            // The inner scope closes the stream, which flushes config.txt to disk before the
            // install reads the folder.
            std::ofstream config(folder / "config.txt", std::ios::binary);
            writeConfig(i, kuid, config);
        }
        ResultsLog log;
        KUID installed;
        // writeConfig must put the given kuid into the text: an install that yields another KUID
        // counts as a failure, since callers find assets through SeededKUID.
        if (!store.InstallFromFolder(folder.string(), log, &installed) || installed != kuid) {
            *error = "seeding failed at asset " + std::to_string(i);
            return false;
        }
    }
    store.Close();
    std::error_code ec;
    // A failed removal is ignored; the sources lie below root and go with it.
    fs::remove_all(sources, ec);
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    std::fprintf(stderr, "seeded %d assets in %.1f s\n", count, seconds);
    return true;
}

int32_t ReadDaemonOwner() {
    if (!IPCOpen(GetAssetDatabasePath())) return -1;
    const int32_t owner = IPCGetField(IPCField::ownerProcessId);
    IPCClose();
    return owner;
}

void AwaitDaemonEnd(int32_t pid, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (os::IsProcessAlive(pid) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Asked again because the loop also ends when the process is gone; only one that outlived the
    // deadline is killed.
    if (os::IsProcessAlive(pid)) {
        std::fprintf(stderr, "the daemon %d did not stop; killed\n", int(pid));
        kill(pid, SIGKILL);
    }
}

bool ProgramInstallation::Create(const char* stem, const std::string& korvexutil, const std::string& qeldaemon,
                                 std::string* error) {
    // root_ is set before anything else can fail, so TearDown can remove a half-made installation.
    root_ = MakeTempFolder(stem);
    if (root_.empty()) {
        *error = "no temporary folder";
        return false;
    }
    // korvexutil finds the native-interface library beside itself only.
    const std::string library = fs::path(korvexutil).parent_path() / "libkorvexnativeinterface.so";
    if (!CopyPrograms(root_, {{korvexutil, "korvexutil"}, {qeldaemon, "qeldaemon"},
                              {library, "libkorvexnativeinterface.so"}})) {
        *error = "cannot copy the programs into the installation";
        return false;
    }
    InitInstallPaths(root_);
    return true;
}

bool ProgramInstallation::StartDaemon(Clock::duration limit, std::string* error) {
    const bool ran = RunQuietly({Korvexutil(), "version"}, root_, limit) == 0;
    // The owner is read even when the command failed, so a daemon it did start is remembered and
    // TearDown can stop it.
    daemonPid_ = ReadDaemonOwner();
    if (daemonPid_ <= 0 || !os::IsProcessAlive(daemonPid_)) {
        daemonPid_ = -1;
        *error = ran ? "no daemon runs after korvexutil version" : "korvexutil version failed";
        return false;
    }
    if (!ran) *error = "korvexutil version failed";
    return ran;
}

void ProgramInstallation::TearDown(Clock::duration limit) {
    if (daemonPid_ > 0) {
        // The command's status is not needed, as AwaitDaemonEnd looks at the process itself. Each
        // of the two steps may take up to limit.
        RunQuietly({Korvexutil(), "closeqeldaemon"}, root_, limit);
        AwaitDaemonEnd(daemonPid_, limit);
        daemonPid_ = -1;
    }
    if (!root_.empty()) {
        std::error_code ec;
        fs::remove_all(root_, ec);
        // With the pid reset and the root cleared, a second TearDown does nothing.
        root_.clear();
    }
}

}  // namespace bench
