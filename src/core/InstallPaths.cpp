#include "core/InstallPaths.h"

namespace {
std::string g_installPath;
}

void InitInstallPaths(const std::string& installFolder) { g_installPath = installFolder; }
const std::string& GetInstallPath() { return g_installPath; }

// The user-data folders and the content databases come with the folder layout.
bool InitContentFolders() { return true; }
void ShutdownContentFolders() {}
