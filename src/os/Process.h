// What the operating system gives the process: its own path, its working
// folder, and ending itself at once.
#pragma once
#include <string>

namespace os {

// The program's own file path, symlinks resolved; false when unavailable.
bool GetProgramPath(std::string* out);

std::string GetWorkingFolder();
bool SetWorkingFolder(const std::string& path);

// Flushes standard output and error, then ends the process at once with the
// status's low 8 bits; no destructors or exit handlers run.
[[noreturn]] void TerminateCurrentProcess(int code);

int GetProcessId();

// Whether a process of that id exists now.
bool IsProcessAlive(int processId);

}  // namespace os
