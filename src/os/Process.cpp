#include "os/Process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <climits>
#include <cstdio>
#include <iostream>
#include <vector>

namespace os {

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

bool IsProcessAlive(int processId) {
    if (processId <= 0) return false;
    return kill(static_cast<pid_t>(processId), 0) == 0 || errno == EPERM;
}

}  // namespace os
