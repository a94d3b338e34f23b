#include "os/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

namespace os {

namespace {

// Blanks outside double quotes separate words; the quotes are dropped.
std::vector<std::string> SplitArguments(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool inWord = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// The launched program's side of the fork: only async-signal-safe calls,
// since other threads of the launcher may hold locks. On failure the errno
// goes through the report pipe.
[[noreturn]] void ExecLaunched(const char* program, char* const* argv, const char* folder, int report,
                               uint64_t memoryLimit) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaction(signal, &standard, nullptr);

    int error = 0;
    int null = -1;
    if (memoryLimit > 0) {
        const rlimit limit = {rlim_t(memoryLimit), rlim_t(memoryLimit)};
        if (setrlimit(RLIMIT_AS, &limit) != 0) error = errno;
    }
    if (!error && folder[0] && chdir(folder) != 0) error = errno;
    if (!error && (null = open("/dev/null", O_RDWR)) < 0) error = errno;
    if (!error) {
        for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
        if (null > 2 && null != report) close(null);
        if (report != 3) {
            dup3(report, 3, O_CLOEXEC);
            report = 3;
        }
        // The report pipe (3) closes on exec; nothing else stays open.
        if (close_range(4, ~0U, 0) != 0)
            for (int fd = 4; fd < 65536; ++fd) close(fd);
        execv(program, argv);
        error = errno;
    }
    if (write(report, &error, sizeof error) < 0) _exit(127);
    _exit(127);
}

// Reads what the launch reports: the pid first, then an errno only when the
// program could not be started. Ends when every writer has gone.
int ReadLaunchReport(int fd) {
    uint8_t bytes[sizeof(int32_t) + sizeof(int)];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = read(fd, bytes + got, sizeof bytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    if (got != sizeof(int32_t)) return 0;
    int32_t pid = 0;
    std::memcpy(&pid, bytes, sizeof pid);
    return pid;
}

}  // namespace

bool GetProgramPath(std::string* out) {
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size() - 1) return false;
    out->assign(buffer.data(), static_cast<size_t>(n));
    return true;
}

std::string GetWorkingFolder() {
    std::vector<char> buffer(PATH_MAX + 1);
    if (!getcwd(buffer.data(), buffer.size())) return {};
    return buffer.data();
}

bool SetWorkingFolder(const std::string& path) { return !path.empty() && chdir(path.c_str()) == 0; }

void TerminateCurrentProcess(int code) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code & 0xFF);
}

int GetProcessId() { return static_cast<int>(getpid()); }

namespace {

// A process that has ended but not been reaped yet still answers kill(pid, 0);
// its state letter in /proc says so ('Z', or 'X' while it goes).
bool HasEnded(pid_t processId) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(processId));
    FILE* file = std::fopen(path, "r");
    if (!file) return false;
    char text[512];
    const size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[n] = '\0';
    // "pid (name) S ...": the name may hold blanks and parentheses.
    const char* close = std::strrchr(text, ')');
    return close && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X');
}

}  // namespace

bool IsProcessAlive(int processId) {
    if (processId <= 0) return false;
    const pid_t pid = static_cast<pid_t>(processId);
    if (kill(pid, 0) != 0 && errno != EPERM) return false;
    return !HasEnded(pid);
}

bool AwaitProcessEnd(int processId, int timeoutMs) {
    if (!IsProcessAlive(processId)) return true;
    // A pidfd becomes readable when the process ends, child of ours or not.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0));
    if (pidfd < 0) return errno == ESRCH;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool ended = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ready = {pidfd, POLLIN, 0};
        const int n = poll(&ready, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        ended = n > 0;
        break;
    }
    close(pidfd);
    return ended || !IsProcessAlive(processId);
}

bool KillProcess(int processId) { return processId > 0 && kill(static_cast<pid_t>(processId), SIGKILL) == 0; }

}  // namespace os

namespace os {

// Two forks: the middle process starts a session and the program, reports
// the program's pid and ends at once, so the program belongs to the system's
// reaper rather than to the launcher. A daemon outlives its launcher, and a
// child that ended unreaped would still count as alive (kill(pid, 0)).
int LaunchProcess(const std::string& program, const std::string& arguments, const std::string& workingFolder,
                  int flags, uint64_t memoryLimit) {
    if (program.empty()) return 0;
    std::vector<std::string> words = SplitArguments(arguments);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return 0;
    const pid_t middle = fork();
    if (middle < 0) {
        close(report[0]);
        close(report[1]);
        return 0;
    }
    if (middle == 0) {
        close(report[0]);
        setsid();
        const pid_t launched = fork();
        if (launched == 0) ExecLaunched(program.c_str(), argv.data(), workingFolder.c_str(), report[1], memoryLimit);
        if (launched > 0) {
            const int32_t pid = launched;
            if (write(report[1], &pid, sizeof pid) < 0) _exit(1);
        }
        _exit(launched > 0 ? 0 : 1);
    }
    close(report[1]);
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    const int pid = ReadLaunchReport(report[0]);
    close(report[0]);
    return pid;
}

// Linux keeps the nice value per thread, so each thread is lowered by its id;
// the calling thread first, so that threads it starts meanwhile inherit it.
bool LowerProcessPriority() {
    constexpr int kLowest = 19;
    bool lowered = setpriority(PRIO_PROCESS, 0, kLowest) == 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return false;
    while (const dirent* entry = readdir(tasks)) {
        char* end = nullptr;
        const long thread = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end || thread <= 0) continue;
        // A thread that ended meanwhile needs nothing.
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(thread), kLowest) != 0 && errno != ESRCH) lowered = false;
    }
    closedir(tasks);
    return lowered;
}

}  // namespace os
