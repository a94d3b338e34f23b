#include "ryn/Bitmap.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "os/FileOpen.h"
#include "ryn/Assert.h"

// The decoder's own code is not held to this project's warnings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STBI_NO_STDIO
// The formats content names (bmp, tga, jpg) and png; no other decoder is built.
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_FAILURE_USERMSG
#define STBI_MAX_DIMENSIONS 16384
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace Ryn {

static_assert(STBI_MAX_DIMENSIONS == Bitmap::kMaxSide, "the decoder's own bound follows ours");

namespace {

// The decoder reads a cut TGA's missing bytes as zeros and calls the image
// whole; this walks the header and packets so a cut one is refused. A TGA is
// the only format the decoder takes whose second byte (its colour map type)
// is 0 or 1; others are left to the decoder, which sees their ends.
bool CutTga(const uint8_t* data, size_t size, int width, int height) {
    if (size < 3 || data[1] > 1) return false;
    const unsigned type = data[2];
    if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11) return false;
    // The decoder took the header with its missing bytes as zeros.
    if (size < 18) return true;
    const uint64_t mapLength = data[1] ? (data[5] | unsigned(data[6]) << 8) : 0;
    const uint64_t mapEntryBytes = (uint64_t(data[7]) + 7) / 8;
    const uint64_t pixelBytes = (uint64_t(data[16]) + 7) / 8;
    uint64_t at = 18 + uint64_t(data[0]) + mapLength * mapEntryBytes;
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    if (type < 9) return at + pixels * pixelBytes > size;
    // Run-length packets: a count byte, then one pixel or `count` of them.
    for (uint64_t done = 0; done < pixels;) {
        if (at >= size) return true;
        const uint8_t packet = data[at++];
        const uint64_t count = (packet & 0x7f) + 1;
        at += (packet & 0x80) ? pixelBytes : count * pixelBytes;
        if (at > size) return true;
        done += count;
    }
    return false;
}

// The decoder grows its buffer to a chunk's stated length before it reads
// the chunk: a PNG whose chunks do not lie whole inside the bytes is refused
// first, so nothing is allocated from a length beyond the input.
bool CutPng(const uint8_t* data, size_t size) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0) return false;
    // Each chunk: length (big-endian), type, data, CRC.
    for (uint64_t at = sizeof kSignature;;) {
        if (at + 8 > size) return true;
        const uint64_t length = uint64_t(data[at]) << 24 | uint64_t(data[at + 1]) << 16 | uint64_t(data[at + 2]) << 8 |
                                uint64_t(data[at + 3]);
        const bool end = std::memcmp(data + at + 4, "IEND", 4) == 0;
        at += 8 + length + 4;
        if (at > size) return true;
        if (end) return false;
    }
}

// The decoder fills a Huffman table of 256 symbols from counts it does not
// add up: a JPEG with a table of more symbols is refused before it is decoded.
// The segments are walked as the decoder reads them, markers found between
// scans too; bytes beyond the end read as zeros, as they do for the decoder.
bool JpegTableTooLarge(const uint8_t* data, size_t size) {
    // The start of image, after any fill bytes the decoder passes over.
    uint64_t start = 0;
    while (start < size && data[start] == 0xFF) ++start;
    if (start == 0 || start >= size || data[start] != 0xD8) return false;
    auto byte = [&](uint64_t at) -> unsigned { return at < size ? data[at] : 0; };
    constexpr unsigned kDefineHuffmanTables = 0xC4;
    constexpr unsigned kEndOfImage = 0xD9;
    constexpr uint64_t kMostSymbols = 256;
    for (uint64_t at = start + 1; at + 1 < size;) {
        if (data[at] != 0xFF) {
            ++at;  // coded data of a scan
            continue;
        }
        const unsigned marker = data[at + 1];
        if (marker == 0xFF) {
            ++at;  // fill
            continue;
        }
        // Markers without a length: a stuffed zero, restarts, TEM, SOI.
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2;
            continue;
        }
        if (marker == kEndOfImage) return false;
        const uint64_t length = byte(at + 2) << 8 | byte(at + 3);
        if (marker == kDefineHuffmanTables) {
            int64_t left = int64_t(length) - 2;
            for (uint64_t p = at + 4; left > 0;) {
                uint64_t symbols = 0;
                for (uint64_t i = 1; i <= 16; ++i) symbols += byte(p + i);
                if (symbols > kMostSymbols) return true;
                p += 17 + symbols;
                left -= int64_t(17 + symbols);
            }
        }
        at += 2 + length;
    }
    return false;
}

}  // namespace

void Bitmap::Clear() {
    format_ = Format::RGBA;
    width_ = 0;
    height_ = 0;
    pixels_.clear();
}

bool Bitmap::Create(int width, int height, uint32_t fill) {
    Clear();
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
    if (uint64_t(width) * uint64_t(height) * 4 > kMaxPixelBytes) return false;
    pixels_.resize(size_t(width) * size_t(height) * 4);
    format_ = Format::BGRA;
    width_ = width;
    height_ = height;
    for (int y = 0; y < height; ++y) std::fill_n(Row32(y), width, fill);
    return true;
}

uint32_t* Bitmap::Row32(int y) {
    KORVEX_ASSERT(format_ == Format::BGRA && y >= 0 && y < height_);
    return reinterpret_cast<uint32_t*>(pixels_.data()) + size_t(y) * size_t(width_);
}

const uint32_t* Bitmap::Row32(int y) const {
    KORVEX_ASSERT(format_ == Format::BGRA && y >= 0 && y < height_);
    return reinterpret_cast<const uint32_t*>(pixels_.data()) + size_t(y) * size_t(width_);
}

void Bitmap::ToFormat2() {
    if (format_ != Format::RGBA) return;
    // Bytes red, green, blue, alpha become blue, green, red, alpha in place.
    for (size_t i = 0; i + 3 < pixels_.size(); i += 4) std::swap(pixels_[i], pixels_[i + 2]);
    format_ = Format::BGRA;
}

bool Bitmap::Load(const char* path) {
    Clear();
    std::vector<uint8_t> bytes;
    if (!path || !os::ReadRegularFile(path, kMaxFileBytes, bytes)) return false;
    return LoadFromMemory(bytes.data(), bytes.size());
}

bool Bitmap::LoadFromMemory(const uint8_t* data, size_t size) {
    Clear();
    if (!data || size == 0 || size > size_t(INT_MAX)) return false;
    int width = 0, height = 0, channels = 0;
    // Faults the decoder would act on while it reads the header.
    if (CutPng(data, size) || JpegTableTooLarge(data, size)) return false;
    // The header alone first: nothing is decoded for a size out of bounds.
    if (!stbi_info_from_memory(data, int(size), &width, &height, &channels)) return false;
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
    if (uint64_t(width) * uint64_t(height) * 4 > kMaxPixelBytes) return false;
    if (CutTga(data, size, width, height)) return false;

    int decodedWidth = 0, decodedHeight = 0;
    stbi_uc* pixels = stbi_load_from_memory(data, int(size), &decodedWidth, &decodedHeight, &channels, 4);
    if (!pixels) return false;
    // The decoder reads the same header again; a different answer is a fault of its own.
    if (decodedWidth != width || decodedHeight != height) {
        stbi_image_free(pixels);
        return false;
    }
    pixels_.assign(pixels, pixels + size_t(width) * size_t(height) * 4);
    stbi_image_free(pixels);
    width_ = width;
    height_ = height;
    return true;
}

}  // namespace Ryn
