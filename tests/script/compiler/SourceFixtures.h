// Shared by the source-file tests: a temporary folder, whole-file helpers and
// ".gse" files built from the layout, with the key written out here.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/Bytes.h"

namespace fs = std::filesystem;

// The packing key as the layout gives it.
inline const Bytes kPackingKey = Hex("7f2a44b3c1b92d72c5b6b3312e7e0c962d81d1c9a4e481d77f8d0c73c9c9c019");

inline Bytes XorWithKey(Bytes bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= kPackingKey[i % kPackingKey.size()];
    return bytes;
}

inline Bytes Word(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// A ".gse": words mode, 0, N, 0, then the packed data scrambled.
inline Bytes GseFile(uint32_t announced, const Bytes& plainPacked, uint32_t mode = 1) {
    return Concat({Word(mode), Word(0), Word(announced), Word(0), XorWithKey(plainPacked)});
}

class TempFolder : public ::testing::Test {
protected:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "korvex-source-XXXXXX").string();
        root_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempFolder() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    std::string Path(const std::string& name) const { return root_ + "/" + name; }

    void Write(const std::string& name, const Bytes& bytes) const {
        fs::create_directories(fs::path(Path(name)).parent_path());
        std::ofstream out(Path(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    void Write(const std::string& name, const std::string& text) const { Write(name, TextBytes(text)); }

    Bytes Read(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    bool Exists(const std::string& name) const { return fs::exists(Path(name)); }

    std::string root_;
};
