// What the operating system gives the process: its own path, its working
// folder, and ending itself at once.
#pragma once
#include <cstdint>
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

// Whether a process of that id exists now and has not ended (an ended,
// unreaped process counts as gone).
bool IsProcessAlive(int processId);

// Waits until the process has ended (an unreaped one counts as ended) or
// the time has passed; true when it has ended or there is no such process.
bool AwaitProcessEnd(int processId, int timeoutMs);

// Ends the process at once (it gets no chance to tidy up); false when there
// is no such process to signal.
bool KillProcess(int processId);

// Show modes a launcher may ask for. A launched program has no console or
// window here: its standard streams are on the null device either way.
constexpr int kLaunchMinimised = 1;
constexpr int kLaunchHidden = 2;

// Starts the program with the argument text split at blanks (double quotes
// group words and are dropped), in the working folder (the current one when
// empty), in a session of its own, with its standard streams on the null
// device and no other descriptor inherited. The pid of the started program,
// or 0 when it could not be started. The program is not a child of the
// caller: it may outlive it and never waits as a zombie for it. A memory
// limit other than 0 is the most address space in bytes the program may map,
// set (soft and hard) before it starts, so that nothing it runs escapes it;
// when it cannot be set, the program is not started.
int LaunchProcess(const std::string& program, const std::string& arguments, const std::string& workingFolder,
                  int flags, uint64_t memoryLimit = 0);

// Gives every thread of the process the lowest scheduling priority (nice 19);
// threads they start later inherit it. False when a thread kept its priority.
bool LowerProcessPriority();

}  // namespace os
