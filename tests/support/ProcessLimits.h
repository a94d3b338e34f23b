// Test support: a process's resource limits as /proc shows them.
#pragma once
#include <fstream>
#include <sstream>
#include <string>

// The soft and hard limit of the process's address space ("Max address
// space"), as "<soft> <hard>" ("unlimited" or bytes); empty when unreadable.
inline std::string AddressSpaceLimit(int pid) {
    constexpr const char kName[] = "Max address space";
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line)) {
        if (line.rfind(kName, 0) != 0) continue;
        std::istringstream words(line.substr(sizeof kName - 1));
        std::string soft, hard;
        words >> soft >> hard;
        return soft + " " + hard;
    }
    return {};
}
