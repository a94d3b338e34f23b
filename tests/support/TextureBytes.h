// Texture fixtures made by the tests: 32-bit TGA images from pixels, and a
// folder that serves as a resource database.
#pragma once
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "ryn/FileCase.h"
#include "ryn/Resource.h"

namespace texbytes {

// The 18-byte TGA header: no id, no colour map, the image type, the size,
// the bits per pixel and the descriptor byte.
inline std::vector<uint8_t> TgaHeader(uint8_t type, int width, int height, uint8_t bits, uint8_t descriptor) {
    return {0, 0, type, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(width), uint8_t(width >> 8), uint8_t(height),
            uint8_t(height >> 8), bits, descriptor};
}

// A 32-bit uncompressed TGA, rows from the top; pixels are 0xAARRGGBB.
inline std::vector<uint8_t> Tga32(int width, int height, const std::vector<uint32_t>& pixels) {
    std::vector<uint8_t> out = TgaHeader(2, width, height, 32, 0x28);  // 8 alpha bits, first row at the top
    for (uint32_t p : pixels)
        for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(p >> shift));
    return out;
}

// A run-length 24-bit TGA (type 10), rows from the top, each row packed in
// runs of up to 128 pixels of one colour; colour(x, y) gives 0xRRGGBB and is
// asked once per run, at its first pixel. A picture of long runs makes a
// large image of a small file.
template <class F>
std::vector<uint8_t> TgaRle24(int width, int height, int run, F colour) {
    std::vector<uint8_t> out = TgaHeader(10, width, height, 24, 0x20);  // first row at the top
    run = std::clamp(run, 1, 128);
    out.reserve(out.size() + size_t(height) * size_t((width + run - 1) / run) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; x += run) {
            const int count = std::min(run, width - x);
            const uint32_t c = colour(x, y);
            out.push_back(uint8_t(0x80 | (count - 1)));
            out.push_back(uint8_t(c));
            out.push_back(uint8_t(c >> 8));
            out.push_back(uint8_t(c >> 16));
        }
    return out;
}

// Every pixel of the size from the function of (x, y).
template <class F>
std::vector<uint32_t> Pixels(int width, int height, F pixel) {
    std::vector<uint32_t> out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out.push_back(pixel(x, y));
    return out;
}

// A smooth opaque picture that compresses with small error.
inline std::vector<uint32_t> Gradient(int width, int height, uint32_t alpha = 0xFF) {
    return Pixels(width, height, [&](int x, int y) {
        return alpha << 24 | uint32_t(x * 255 / std::max(1, width - 1)) << 16 |
               uint32_t(y * 255 / std::max(1, height - 1)) << 8 | 0x40u;
    });
}

// The smallest compiled texture the null kernel loads: one 1 x 1 level
// stored uncompressed (format 3).
inline std::vector<uint8_t> CompiledTexture() {
    return {'R', 'I', 'R', 'F', 44, 0, 0, 0, 0x4D, 0x4D, 0x54, 0x46,  // tag, size of the rest, form
            1, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,            // version, format, width, height
            0, 0, 0, 0, 1, 0, 0, 0,                                    // flags, levels
            1, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0x10, 0x20, 0x30, 0xFF};
}

inline void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void WriteText(const std::filesystem::path& path, std::string_view text) {
    WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Names below the root, any case, never outside it or through a link.
class FolderDatabase : public Ryn::ResourceDatabase {
public:
    explicit FolderDatabase(std::string root) : root_(std::move(root)) {}
    bool FindFile(std::string_view name, std::string* realPath) const override {
        return Ryn::FindFileAnyCase(root_, name, realPath);
    }

private:
    std::string root_;
};

}  // namespace texbytes
