// libFuzzer target for packed GS sources: any bytes as a ".gse" load and
// unpack or are refused without touching memory they do not own, and any
// bytes as a ".gs" text survive pack + unpack unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "script/compiler/SourceFile.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// The input as a file of its own, removed again when the check is done
// (libFuzzer may end the process without running destructors).
class InputFile {
public:
    InputFile(const char* extension, const uint8_t* data, size_t size) {
        static const std::string stem =
            (std::filesystem::temp_directory_path() / ("fuzz-gse-" + std::to_string(std::random_device()()))).string();
        path_ = stem + extension;
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        Require(f != nullptr);
        Require(size == 0 || std::fwrite(data, 1, size, f) == size);
        Require(std::fclose(f) == 0);
    }
    ~InputFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    const char* Path() const { return path_.c_str(); }

private:
    std::string path_;
};

void LoadPacked(const uint8_t* data, size_t size) {
    const InputFile input(".gse", data, size);
    GSSourceFile source;
    if (!source.Load(nullptr, input.Path())) return;
    Require(source.IsPacked() && source.GetDataLength() <= GSSourceFile::kMaxPackedLength);
    if (!source.Unpack()) {
        Require(source.GetData() == nullptr && source.GetText() == nullptr);
        return;
    }
    const std::string text(source.GetText(), source.GetDataLength());
    Require(source.Pack() && source.Unpack());
    Require(std::string(source.GetText(), source.GetDataLength()) == text);
}

void PackPlain(const uint8_t* data, size_t size) {
    const InputFile input(".gs", data, size);
    GSSourceFile source;
    Require(source.Load(nullptr, input.Path()));
    if (size == 0) {
        Require(!source.Pack());
        return;
    }
    Require(source.Pack() && source.IsPacked());
    Require(source.Unpack() && source.GetDataLength() == size);
    Require(std::memcmp(source.GetText(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    LoadPacked(data, size);
    PackPlain(data, size);
    return 0;
}
