// The state start-up hands to the commands, apart from the program's spine
// so that the commands need not include it.
#include "app/ProgramState.h"

namespace {

std::string g_userFolder;
std::string g_programFolder;
Ryn::ResourceSystem* g_resourceSystem = nullptr;
Ryn::RenderKernel* g_renderKernel = nullptr;

}  // namespace

const std::string& GetUserFolder() { return g_userFolder; }
const std::string& GetProgramFolder() { return g_programFolder; }
Ryn::ResourceSystem* GetResourceSystem() { return g_resourceSystem; }
Ryn::RenderKernel* GetRenderKernel() { return g_renderKernel; }

void SetProgramFolders(const std::string& programFolder, const std::string& userFolder) {
    g_programFolder = programFolder;
    g_userFolder = userFolder;
}

void SetProgramEngine(Ryn::ResourceSystem* resources, Ryn::RenderKernel* kernel) {
    g_resourceSystem = resources;
    g_renderKernel = kernel;
}
