// The command dispatcher: one command line to one command.
#pragma once
#include "core/EngineObjects.h"

class ResultsLog;

// Exit codes of a command line; the process ends with the last one.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = -1;
constexpr int kExitException = -100;

// Runs the command inside a guard: an exception that escapes ends the process
// at once with kExitException.
int DispatchCommandGuarded(ResultsLog& log, EngineObjects& engine, int argc, char** argv);
// The command's exit code.
int DispatchCommand(ResultsLog& log, int argc, char** argv);
