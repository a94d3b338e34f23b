// The engine's text configuration parser: a version line, then entries of a
// key, values and an optional block of child entries (the grammar is in
// docs/formats.md, "Text configuration files"). Files come from content, so
// the file size and the block nesting are capped and every fault is a result
// with its line.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "ryn/ConfigData.h"

namespace Ryn {

class File;

class ConfigParser {
public:
    // Results of Parse.
    static constexpr int kOk = 0;
    static constexpr int kFileFailed = 2;  // cannot be opened or read, or too large
    static constexpr int kMalformed = 3;   // not in the grammar, or nested too deep

    static constexpr uint32_t kMaxFileBytes = 16u << 20;
    // Blocks inside blocks; the root's entries are at depth 0.
    static constexpr int kMaxDepth = 16;

    ConfigParser() = default;
    ConfigParser(const ConfigParser&) = delete;
    ConfigParser& operator=(const ConfigParser&) = delete;

    // Parses a regular file (a link at the path is refused).
    int Parse(const char* path);
    // Parses a file opened for reading, from its start.
    int Parse(File& file);
    int ParseText(std::string_view text);

    // The root entry; null unless the last parse succeeded.
    const ConfigData* GetRoot() const { return ok_ ? tree_.GetRoot() : nullptr; }
    // The number of the version line; 0 unless the last parse succeeded.
    float GetVersion() const { return ok_ ? version_ : 0.0f; }
    // What went wrong, with its line; empty after a success.
    const std::string& GetError() const { return error_; }

private:
    int Fail(int result, std::string message);
    ConfigTree tree_;
    float version_ = 0.0f;
    bool ok_ = false;
    std::string error_;
};

}  // namespace Ryn
