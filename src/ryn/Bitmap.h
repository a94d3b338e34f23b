// A picture: its size and 8-bit pixels, row by row from the top. A decoded
// file's pixels are RGBA bytes; a picture made for drawing is format 2, one
// little-endian word 0xAARRGGBB per pixel (bytes blue, green, red, alpha).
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
    // Turns a decoded RGBA picture into format 2 for drawing; a format 2 or
    // empty one is left as it is.
    void ToFormat2();

    enum class Format { RGBA = 0, BGRA = 2 };
    // Makes a format 2 picture of the size with every pixel `fill`. False,
    // leaving the bitmap empty, when a side is not in 1..kMaxSide or the
    // pixels would take more than kMaxPixelBytes.
    bool Create(int width, int height, uint32_t fill);

    Format GetFormat() const { return format_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    const std::vector<uint8_t>& Pixels() const { return pixels_; }
    // Row y of a format 2 picture.
    uint32_t* Row32(int y);
    const uint32_t* Row32(int y) const;

private:
    void Clear();

    Format format_ = Format::RGBA;
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> pixels_;
};

}  // namespace Ryn
