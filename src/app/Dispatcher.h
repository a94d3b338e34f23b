// The command dispatcher: one command line to one command.
#pragma once
#include "core/EngineObjects.h"

class ResultsLog;

// Runs the command inside a guard: an exception that escapes ends the process
// at once with exit code -100.
int DispatchCommandGuarded(ResultsLog& log, EngineObjects& engine, int argc, char** argv);
// The command's exit code.
int DispatchCommand(ResultsLog& log, int argc, char** argv);
