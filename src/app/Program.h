// The process's spine: entry, start-up, shutdown and the batch runner.
#pragma once
#include <string>

#include "core/EngineObjects.h"

namespace Ryn {
class ResourceSystem;
class RenderKernel;
}  // namespace Ryn

// The whole run; returns only on the early failure paths, otherwise it ends
// the process itself with the exit code.
int KorvexMain(int argc, char** argv);

// Start-up; returns true on FAILURE, false when commands may run.
bool InitProgram(EngineObjects& engine, int argc, char** argv);
bool ShutdownProgram(EngineObjects& engine);

// The folder the user stood in when the process started.
const std::string& GetUserFolder();
// The program's own folder, the working folder during the run.
const std::string& GetProgramFolder();

// Engine objects for the parts of the program that need them after start-up.
Ryn::ResourceSystem* GetResourceSystem();
Ryn::RenderKernel* GetRenderKernel();
