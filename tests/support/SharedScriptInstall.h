// One installation folder per test program holding the class libraries'
// sources ("scripts") and their compiled libraries ("libraries"): the
// process's script machine keeps the libraries it announced for the
// process's life, so their files must stay. It goes at exit.
#pragma once
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/InstallPaths.h"
#include "script/runtime/GSMachine.h"
#include "support/TestPaths.h"

inline const std::filesystem::path& SharedScriptInstall() {
    namespace fs = std::filesystem;
    static const fs::path* root = [] {
        std::string pattern = (fs::temp_directory_path() / "korvex-scripts-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        auto* path = new fs::path(pattern);
        fs::copy(fs::path(testpaths::kSourceDir) / "data/scripts", *path / "scripts", fs::copy_options::recursive);
        fs::copy(testpaths::kScriptLibraries, *path / "libraries", fs::copy_options::recursive);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(SharedScriptInstall(), ignored);
        });
        return path;
    }();
    return *root;
}

// Makes the shared installation the program's install folder, with its
// content folders, and announces its "libraries" to the script machine.
inline bool UseSharedScriptInstall() {
    if (!InitInstallPaths(SharedScriptInstall().string())) return false;
    InitContentFolders();
    GSRuntime::GSMachine::Instance().AddLibraryFolder((SharedScriptInstall() / "libraries").c_str());
    return true;
}
