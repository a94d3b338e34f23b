// A picture: its size and 8-bit pixels, row by row from the top. A decoded
// file's pixels are RGBA bytes; a picture made for drawing is format 2, one
// little-endian word 0xAARRGGBB per pixel (bytes blue, green, red, alpha).
// Format 3 is laid out as format 2 with its alpha byte meaning nothing;
// format 5 holds the raw bytes of a compressed texture level of the size.
// Image files come from content, so every size is bounded before it is used.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Ryn {

class File;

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
    // The same for a name from content below the folder path, never leaving
    // it (File::OpenInside).
    bool LoadInside(const char* folder, const char* name);
    // The same for a file opened for reading, read from its start.
    bool Load(File& file);
    // The same over bytes already in memory.
    bool LoadFromMemory(const uint8_t* data, size_t size);

    // What a decode of an image file would take, read from its header alone.
    struct FileInfo {
        int width = 0;
        int height = 0;
        uint64_t fileBytes = 0;
        bool sixteenBits = false;  // channels of 16 bits, decoded at twice the size first
        // The RGBA bytes of the decoded picture.
        uint64_t PixelBytes() const { return uint64_t(width) * uint64_t(height) * 4; }
    };
    // Reads the header of the image file at `path` (a link there is not
    // followed). False when it is no image Load could take by its size.
    static bool ReadFileInfo(const char* path, FileInfo* info);
    // The most memory a Load of the file takes at once: the file's bytes
    // beside the decoder's two buffers (then the decoder's picture and ours).
    static uint64_t LoadPeakBytes(const FileInfo& info) {
        return info.fileBytes + (info.sixteenBits ? 4 : 2) * info.PixelBytes();
    }
    // Turns a decoded RGBA picture into format 2 for drawing; a format 2 or
    // empty one is left as it is.
    void ToFormat2();

    enum class Format { RGBA = 0, BGRA = 2, BGRX = 3, Compressed = 5 };
    // Makes a format 2 picture of the size with every pixel `fill`. False,
    // leaving the bitmap empty, when a side is not in 1..kMaxSide or the
    // pixels would take more than kMaxPixelBytes.
    bool Create(int width, int height, uint32_t fill);
    // Makes a format 5 picture of the size holding `bytes` zero bytes, for a
    // compressor to fill. False, leaving the bitmap empty, when a side is not
    // in 1..kMaxSide or the bytes pass kMaxPixelBytes.
    bool CreateCompressed(int width, int height, size_t bytes);
    // The same holding the bytes given, taken without a copy.
    bool CreateCompressed(int width, int height, std::vector<uint8_t>&& bytes);
    // Relabels a format 2 picture as 3 or back; false for other formats.
    bool SetFormat32(Format format);
    // The picture box-filtered to the size: each pixel is the mean of the
    // source pixels its area covers (nearest pixel when enlarging). Format 2
    // and 3 only; an empty bitmap for another format or a size Create refuses.
    Bitmap Scale(int width, int height) const;

    // The drawing modes: outline and fill write the colour, blend mixes it
    // in by its alpha; copy writes another picture's pixels unscaled.
    enum Mode : int { Outline = 0, Fill = 1, Blend = 2, Copy = 4 };

    // Drawing on a format 2 picture. Coordinates are 64-bit so that script
    // integers and their differences never wrap; everything clips to the
    // picture (and to the source for copies) before any pixel is visited,
    // so the work is bounded by the picture's size, not the shape's.
    // Mixes the colour into one pixel by the colour's alpha.
    void BlendPixel(int64_t x, int64_t y, uint32_t colour);
    // The box of the size at (x, y): Outline its border, Fill its area;
    // nothing when a side is 0 or less.
    void Box(int64_t x, int64_t y, int64_t width, int64_t height, uint32_t colour, Mode mode);
    // Blend: the line from one end to the other, both included.
    void Line(int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint32_t colour, Mode mode);
    // The pixels within the radius of the centre: Fill writes them, Blend
    // mixes in their outline (those with a 4-neighbour outside).
    void Circle(int64_t x, int64_t y, int64_t radius, uint32_t colour, Mode mode);
    // Fill: the pixels on or inside the three corners; Blend: its three
    // sides, each corner mixed in once.
    void Triangle(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t x3, int64_t y3, uint32_t colour,
                  Mode mode);
    // Copy: the (width x height) area of source at (sx, sy) to (x, y),
    // unscaled. Source may be this picture.
    void Image(int64_t x, int64_t y, const Bitmap& source, int64_t sx, int64_t sy, int64_t width, int64_t height,
               Mode mode);
    // The whole of source stretched over the whole picture (nearest pixel).
    void Stretch(const Bitmap& source);

    Format GetFormat() const { return format_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    const std::vector<uint8_t>& Pixels() const { return pixels_; }
    uint8_t* MutablePixels() { return pixels_.data(); }
    // Row y of a format 2 or 3 picture.
    uint32_t* Row32(int y);
    const uint32_t* Row32(int y) const;

private:
    void Clear();
    // Decodes the bytes; `source`, when given, holds them and is emptied
    // before the picture is copied out of the decoder, so the file's bytes
    // and the two copies of the picture never take memory at once.
    bool Decode(const uint8_t* data, size_t size, std::vector<uint8_t>* source);
    void Span(int64_t y, int64_t x1, int64_t x2, uint32_t colour, bool blend);
    void LineFrom(int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint32_t colour, bool includeEnd);

    Format format_ = Format::RGBA;
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> pixels_;
};

}  // namespace Ryn
