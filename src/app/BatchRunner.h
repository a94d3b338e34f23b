// Runs a batch file: each line a command line of its own.
#pragma once
#include <string>
#include <vector>

#include "core/EngineObjects.h"

// Longest line a batch file may hold, line end not counted.
constexpr size_t kBatchLineMax = 511;
// Size of a batch line's argument array, the program's own path included.
constexpr size_t kBatchArgMax = 512;

struct BatchLine {
    std::vector<std::string> args;  // kBatchArgMax entries; args[0] is the program's path
    int argc = 1;
};

// Splits one line (as read, line end included) into arguments: blanks
// separate, double quotes group and are dropped.
BatchLine SplitBatchLine(const std::string& line, const std::string& programPath);
// Lines that hold only a line end run nothing.
bool IsSkippedBatchLine(const BatchLine& line);

// Runs every line of the file, a relative name taken from `userFolder`; the
// exit code is kExitFailure when any line failed. `missing` is set when the
// file does not exist (nothing ran).
int RunBatchFile(EngineObjects& engine, const std::string& programPath, const std::string& userFolder,
                 const std::string& fileName, bool* missing);
