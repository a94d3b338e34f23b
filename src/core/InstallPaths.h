// The installation's folder layout: the install folder (the parent of the
// program's folder) and the content folders below it.
#pragma once
#include <string>

void InitInstallPaths(const std::string& installFolder);
const std::string& GetInstallPath();
bool InitContentFolders();
void ShutdownContentFolders();
