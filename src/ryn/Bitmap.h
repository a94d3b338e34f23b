// A decoded image: its size and 8-bit RGBA pixels, row by row from the top.
// Image files come from content, so every size is bounded before it is used.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Ryn {

class Bitmap {
public:
    // Files larger than this are refused before they are read.
    static constexpr size_t kMaxFileBytes = size_t(256) << 20;
    // Images wider or taller than this are refused before they are decoded.
    static constexpr int kMaxSide = 16384;
    // Decoded RGBA bytes an image may take.
    static constexpr uint64_t kMaxPixelBytes = uint64_t(256) << 20;

    // Loads the image file at `path` (a link there is not followed). False,
    // leaving the bitmap empty, when it cannot be read or decoded.
    bool Load(const char* path);
    // The same over bytes already in memory.
    bool LoadFromMemory(const uint8_t* data, size_t size);

    int Width() const { return width_; }
    int Height() const { return height_; }
    const std::vector<uint8_t>& Pixels() const { return pixels_; }

private:
    void Clear();

    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> pixels_;
};

}  // namespace Ryn
