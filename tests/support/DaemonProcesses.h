// Test support for end-to-end tests against the real qeldaemon of an
// InstallTree: the test process adopts the daemons its clients launch (so a
// killed one can be reaped), reads the owner from the database's record,
// waits for processes to end with a bound, measures a process's resident
// memory, and removes the record's shared objects once a test is done.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Makes this process the reaper of orphaned descendants: a daemon launched
// through a middle process, by this process or by a child, becomes its child.
void AdoptOrphans();

// The record's owner process id (-1 when it names none); 0 when the record
// cannot be opened. Opens the record only for this look.
int32_t RecordOwner(const std::string& databasePath);

// Waits for the record to name a live owner other than `previous`; its pid,
// or 0 when none appears within the limit.
int32_t WaitForNewOwner(const std::string& databasePath, int32_t previous,
                        std::chrono::milliseconds limit = std::chrono::seconds(15));

// True once the process has ended (reaped when it is this process's child;
// a zombie of another parent counts as ended); false after the limit.
bool AwaitProcessEnd(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Waits until this process has no child left, reaping each as it ends;
// false when one still runs after the limit.
bool ReapChildren(std::chrono::milliseconds limit = std::chrono::seconds(10));

// SIGKILL, then AwaitProcessEnd.
bool KillProcess(pid_t pid);

// SIGSTOP, then waits until every thread of the process has stopped (the
// signal only arrives a moment after kill returns); false after the limit.
bool StopProcess(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(5));

// Resident memory (VmRSS) in KiB; -1 when it cannot be read.
long ResidentKiB(pid_t pid);
// The most resident memory the process has had (VmHWM) in KiB; -1 when it
// cannot be read.
long PeakResidentKiB(pid_t pid);

// Removes the database's lock and record objects. Nothing else ever does
// (the running daemon shares them), and every test tree makes new ones.
void RemoveDatabaseRecord(const std::string& databasePath);

// An asset folder holding "config.txt" with the text and further files
// (paths relative to the folder).
void WriteAssetFolder(const std::string& folder, const std::string& configText,
                      const std::vector<std::pair<std::string, std::string>>& files = {});

// The whole file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
