// A folder of the fuzz process's own for the files an input becomes. libFuzzer
// may end the process without running destructors, so each input overwrites
// the files of the last and the folder goes at exit.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fuzz_scratch {

inline const std::string*& Made() {
    static const std::string* folder = nullptr;
    return folder;
}

// Made on the first call with `stem` and a random number; never destroyed:
// the removal at exit needs it.
inline const std::string& Folder(const char* stem) {
    if (!Made()) {
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() / (std::string(stem) + "-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(path);
        Made() = new std::string(path.string());
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*Made(), ignored);
        });
    }
    return *Made();
}

// Folders made by a harness that is never destroyed (its world is still in
// use at exit): they go when the process ends.
inline std::vector<std::string>& FoldersToRemove() {
    static auto* folders = new std::vector<std::string>;
    return *folders;
}

inline void RemoveAtExit(const std::string& folder) {
    if (FoldersToRemove().empty()) {
        std::atexit([] {
            std::error_code ignored;
            for (const std::string& made : FoldersToRemove()) std::filesystem::remove_all(made, ignored);
        });
    }
    FoldersToRemove().push_back(folder);
}

}  // namespace fuzz_scratch
