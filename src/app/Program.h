// The process's spine: entry, start-up, shutdown and the batch runner.
#pragma once
#include <string>

#include "core/EngineObjects.h"

// The whole run; returns only on the early failure paths, otherwise it ends
// the process itself with the exit code.
int KorvexMain(int argc, char** argv);

// Start-up; returns true on FAILURE, false when commands may run.
bool InitProgram(EngineObjects& engine, int argc, char** argv);
bool ShutdownProgram(EngineObjects& engine);
