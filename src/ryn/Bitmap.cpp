#include "ryn/Bitmap.h"

#include <climits>
#include <cstdlib>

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

}  // namespace

void Bitmap::Clear() {
    width_ = 0;
    height_ = 0;
    pixels_.clear();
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
