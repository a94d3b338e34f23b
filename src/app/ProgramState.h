// What start-up learns and the commands read afterwards: the program's and
// the user's folders and the engine objects. Only start-up sets them.
#pragma once
#include <string>

namespace Ryn {
class ResourceSystem;
class RenderKernel;
}  // namespace Ryn

// The folder the user stood in when the process started.
const std::string& GetUserFolder();
// The program's own folder, the working folder during the run.
const std::string& GetProgramFolder();

// Engine objects for the parts of the program that need them after start-up.
Ryn::ResourceSystem* GetResourceSystem();
Ryn::RenderKernel* GetRenderKernel();

// Start-up's side.
void SetProgramFolders(const std::string& programFolder, const std::string& userFolder);
void SetProgramEngine(Ryn::ResourceSystem* resources, Ryn::RenderKernel* kernel);
