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
