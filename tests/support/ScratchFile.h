// A file a test writes under the test temp folder, removed when the test
// ends however it ends (an ASSERT that returns early included).
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

class ScratchFile {
public:
    explicit ScratchFile(const std::string& name) : path_(::testing::TempDir() + name) {
        std::filesystem::remove(path_);
    }
    ~ScratchFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};
