#include "ryn/Bitmap.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/Assert.h"
#include "os/FileOpen.h"
#include "ryn/File.h"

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

namespace {

// Products of two script coordinates' differences need more than 64 bits.
using Wide = __int128;

Wide FloorDiv(Wide n, Wide d) {
    KORVEX_ASSERT(d > 0);
    const Wide q = n / d;
    return (n % d != 0 && n < 0) ? q - 1 : q;
}

Wide CeilDiv(Wide n, Wide d) { return -FloorDiv(-n, d); }

// n / d to the nearest integer, halves up.
Wide RoundDiv(Wide n, Wide d) { return FloorDiv(2 * n + d, 2 * d); }

// The largest h with h * h <= v.
int64_t ISqrt(uint64_t v) {
    auto h = uint64_t(std::sqrt(double(v)));
    while (h > 0 && h * h > v) --h;
    while ((h + 1) * (h + 1) <= v) ++h;
    return int64_t(h);
}

// The colour over the pixel by the colour's alpha; exact at alpha 0 and 255.
uint32_t Mix(uint32_t pixel, uint32_t colour) {
    const uint32_t alpha = colour >> 24;
    if (alpha == 255) return colour;
    if (alpha == 0) return pixel;
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t s = (colour >> shift) & 0xFF, d = (pixel >> shift) & 0xFF;
        out |= ((s * alpha + d * (255 - alpha) + 127) / 255) << shift;
    }
    const uint32_t below = pixel >> 24;
    return out | (alpha + (below * (255 - alpha) + 127) / 255) << 24;
}

}  // namespace

void Bitmap::Span(int64_t y, int64_t x1, int64_t x2, uint32_t colour, bool blend) {
    if (y < 0 || y >= height_) return;
    x1 = std::max<int64_t>(x1, 0);
    x2 = std::min<int64_t>(x2, width_ - 1);
    if (x1 > x2) return;
    uint32_t* row = Row32(int(y));
    for (int64_t x = x1; x <= x2; ++x) row[x] = blend ? Mix(row[x], colour) : colour;
}

void Bitmap::BlendPixel(int64_t x, int64_t y, uint32_t colour) {
    if (format_ != Format::BGRA) return;
    Span(y, x, x, colour, true);
}

void Bitmap::Box(int64_t x, int64_t y, int64_t width, int64_t height, uint32_t colour, Mode mode) {
    if (format_ != Format::BGRA || width <= 0 || height <= 0) return;
    const int64_t right = x + width - 1, bottom = y + height - 1;
    const int64_t top = std::max<int64_t>(y, 0), last = std::min<int64_t>(bottom, height_ - 1);
    if (mode == Fill) {
        for (int64_t row = top; row <= last; ++row) Span(row, x, right, colour, false);
        return;
    }
    KORVEX_ASSERT(mode == Outline);
    Span(y, x, right, colour, false);
    if (bottom != y) Span(bottom, x, right, colour, false);
    for (int64_t row = std::max<int64_t>(y + 1, 0); row <= std::min<int64_t>(bottom - 1, height_ - 1); ++row) {
        Span(row, x, x, colour, false);
        if (right != x) Span(row, right, right, colour, false);
    }
}

void Bitmap::LineFrom(int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint32_t colour, bool includeEnd) {
    const int64_t dx = x2 - x1, dy = y2 - y1;
    if (dx == 0 && dy == 0) {
        if (includeEnd) Span(y1, x1, x1, colour, true);
        return;
    }
    // One pixel per step along the longer axis; the steps outside the
    // picture on that axis are never taken.
    const bool alongX = std::llabs(dx) >= std::llabs(dy);
    const int64_t major = alongX ? dx : dy, minor = alongX ? dy : dx;
    const int64_t start = alongX ? x1 : y1, limit = (alongX ? width_ : height_) - 1;
    const int64_t steps = std::llabs(major), step = major > 0 ? 1 : -1;
    int64_t first = step > 0 ? -start : start - limit;
    int64_t end = step > 0 ? limit - start : start;
    first = std::max<int64_t>(first, 0);
    end = std::min<int64_t>(end, includeEnd ? steps : steps - 1);
    const int64_t minorStart = alongX ? y1 : x1;
    for (int64_t t = first; t <= end; ++t) {
        const int64_t a = start + step * t;
        const int64_t b = minorStart + int64_t(RoundDiv(Wide(t) * minor, steps));
        if (alongX) {
            Span(b, a, a, colour, true);
        } else {
            Span(a, b, b, colour, true);
        }
    }
}

void Bitmap::Line(int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint32_t colour, Mode mode) {
    if (format_ != Format::BGRA) return;
    KORVEX_ASSERT(mode == Blend);
    LineFrom(x1, y1, x2, y2, colour, true);
}

void Bitmap::Circle(int64_t x, int64_t y, int64_t radius, uint32_t colour, Mode mode) {
    if (format_ != Format::BGRA || radius < 0) return;
    const uint64_t r2 = uint64_t(radius) * uint64_t(radius);
    // Half the width of the circle's row at a distance from the centre; -1 outside.
    auto half = [&](int64_t d) -> int64_t {
        const uint64_t ad = uint64_t(std::llabs(d));
        return ad > uint64_t(radius) ? -1 : ISqrt(r2 - ad * ad);
    };
    const int64_t top = std::max<int64_t>(y - radius, 0), last = std::min<int64_t>(y + radius, height_ - 1);
    for (int64_t row = top; row <= last; ++row) {
        const int64_t d = row - y, h = half(d);
        if (mode == Fill) {
            Span(row, x - h, x + h, colour, false);
            continue;
        }
        KORVEX_ASSERT(mode == Blend);
        // Inside pixels whose neighbour above or below, or at the row's end, is outside.
        const int64_t inner = std::max(std::min(half(d - 1), half(d + 1)), h - 1);
        if (inner < 0) {
            Span(row, x - h, x + h, colour, true);
        } else {
            Span(row, x - h, x - inner - 1, colour, true);
            Span(row, x + inner + 1, x + h, colour, true);
        }
    }
}

void Bitmap::Triangle(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t x3, int64_t y3, uint32_t colour,
                      Mode mode) {
    if (format_ != Format::BGRA) return;
    if (mode == Blend) {
        if (x1 == x2 && x2 == x3 && y1 == y2 && y2 == y3) {
            Span(y1, x1, x1, colour, true);
            return;
        }
        LineFrom(x1, y1, x2, y2, colour, false);
        LineFrom(x2, y2, x3, y3, colour, false);
        LineFrom(x3, y3, x1, y1, colour, false);
        return;
    }
    KORVEX_ASSERT(mode == Fill);
    const Wide area = Wide(x2 - x1) * (y3 - y1) - Wide(y2 - y1) * (x3 - x1);
    if (area == 0) return;
    if (area < 0) {
        std::swap(x2, x3);
        std::swap(y2, y3);
    }
    const int64_t xs[3] = {x1, x2, x3}, ys[3] = {y1, y2, y3};
    const int64_t top = std::max<int64_t>(std::min({y1, y2, y3}), 0);
    const int64_t last = std::min<int64_t>(std::max({y1, y2, y3}), height_ - 1);
    for (int64_t row = top; row <= last; ++row) {
        // Each side keeps the pixels on its inner side: a bound on x per row.
        Wide from = 0, to = width_ - 1;
        for (int i = 0; i < 3; ++i) {
            const int64_t ax = xs[i], ay = ys[i], bx = xs[(i + 1) % 3], by = ys[(i + 1) % 3];
            // (bx - ax) * (row - ay) - (by - ay) * (x - ax) >= 0
            const Wide a = -Wide(by - ay);
            const Wide rest = Wide(bx - ax) * (row - ay) + Wide(by - ay) * ax;
            if (a > 0) {
                from = std::max(from, CeilDiv(-rest, a));
            } else if (a < 0) {
                to = std::min(to, FloorDiv(rest, -a));
            } else if (rest < 0) {
                to = -1;
            }
        }
        if (from <= to) Span(row, int64_t(from), int64_t(to), colour, false);
    }
}

void Bitmap::Image(int64_t x, int64_t y, const Bitmap& source, int64_t sx, int64_t sy, int64_t width, int64_t height,
                   Mode mode) {
    if (format_ != Format::BGRA || source.format_ != Format::BGRA) return;
    KORVEX_ASSERT(mode == Copy);
    // The area within the source, then within this picture.
    auto clip = [](int64_t& to, int64_t& from, int64_t& length, int64_t fromSide, int64_t toSide) {
        if (from < 0) {
            to -= from;
            length += from;
            from = 0;
        }
        length = std::min(length, fromSide - from);
        if (to < 0) {
            from -= to;
            length += to;
            to = 0;
        }
        length = std::min(length, toSide - to);
    };
    clip(x, sx, width, source.width_, width_);
    clip(y, sy, height, source.height_, height_);
    if (width <= 0 || height <= 0) return;
    // A copy within one picture reads from a copy of its area.
    std::vector<uint32_t> held;
    if (&source == this) {
        held.reserve(size_t(width) * size_t(height));
        for (int64_t row = 0; row < height; ++row) {
            const uint32_t* from = Row32(int(sy + row)) + sx;
            held.insert(held.end(), from, from + width);
        }
    }
    for (int64_t row = 0; row < height; ++row) {
        const uint32_t* from = held.empty() ? source.Row32(int(sy + row)) + sx : held.data() + row * width;
        std::copy_n(from, width, Row32(int(y + row)) + x);
    }
}

void Bitmap::Stretch(const Bitmap& source) {
    if (format_ != Format::BGRA || source.format_ != Format::BGRA) return;
    const Bitmap* from = &source;
    Bitmap held;
    if (&source == this) {
        held = source;
        from = &held;
    }
    std::vector<int> columns(static_cast<size_t>(width_));
    for (int x = 0; x < width_; ++x) columns[size_t(x)] = int(int64_t(x) * from->width_ / width_);
    for (int y = 0; y < height_; ++y) {
        const uint32_t* in = from->Row32(int(int64_t(y) * from->height_ / height_));
        uint32_t* out = Row32(y);
        for (int x = 0; x < width_; ++x) out[x] = in[columns[size_t(x)]];
    }
}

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

bool Bitmap::CreateCompressed(int width, int height, size_t bytes) {
    Clear();
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || bytes > kMaxPixelBytes) return false;
    pixels_.assign(bytes, 0);
    format_ = Format::Compressed;
    width_ = width;
    height_ = height;
    return true;
}

bool Bitmap::CreateCompressed(int width, int height, std::vector<uint8_t>&& bytes) {
    Clear();
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || bytes.size() > kMaxPixelBytes)
        return false;
    pixels_ = std::move(bytes);
    format_ = Format::Compressed;
    width_ = width;
    height_ = height;
    return true;
}

bool Bitmap::SetFormat32(Format format) {
    if ((format_ != Format::BGRA && format_ != Format::BGRX) || (format != Format::BGRA && format != Format::BGRX))
        return false;
    format_ = format;
    return true;
}

Bitmap Bitmap::Scale(int width, int height) const {
    Bitmap out;
    if ((format_ != Format::BGRA && format_ != Format::BGRX) || !out.Create(width, height, 0)) return out;
    out.format_ = format_;
    // Each output pixel averages the source block [x0, x1) x [y0, y1) its
    // area covers; enlarging, the block is the one pixel below it.
    auto span = [](int i, int from, int to, int* first, int* last) {
        *first = int(int64_t(i) * from / to);
        *last = std::max(*first + 1, int(int64_t(i + 1) * from / to));
    };
    for (int y = 0; y < height; ++y) {
        int y0 = 0, y1 = 0;
        span(y, height_, height, &y0, &y1);
        uint32_t* row = out.Row32(y);
        for (int x = 0; x < width; ++x) {
            int x0 = 0, x1 = 0;
            span(x, width_, width, &x0, &x1);
            uint64_t sum[4] = {};
            for (int sy = y0; sy < y1; ++sy) {
                const uint32_t* in = Row32(sy);
                for (int sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 4; ++c) sum[c] += (in[sx] >> (8 * c)) & 0xFF;
            }
            const uint64_t count = uint64_t(x1 - x0) * uint64_t(y1 - y0);
            uint32_t pixel = 0;
            for (int c = 0; c < 4; ++c) pixel |= uint32_t((sum[c] + count / 2) / count) << (8 * c);
            row[x] = pixel;
        }
    }
    return out;
}

uint32_t* Bitmap::Row32(int y) {
    KORVEX_ASSERT((format_ == Format::BGRA || format_ == Format::BGRX) && y >= 0 && y < height_);
    return reinterpret_cast<uint32_t*>(pixels_.data()) + size_t(y) * size_t(width_);
}

const uint32_t* Bitmap::Row32(int y) const {
    KORVEX_ASSERT((format_ == Format::BGRA || format_ == Format::BGRX) && y >= 0 && y < height_);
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
    return Decode(bytes.data(), bytes.size(), &bytes);
}

bool Bitmap::LoadInside(const char* folder, const char* name) {
    Clear();
    File file;
    return file.OpenInside(folder, name) == 0 && Load(file);
}

bool Bitmap::Load(File& file) {
    Clear();
    std::vector<uint8_t> bytes;
    if (!file.ReadAll(kMaxFileBytes, bytes)) return false;
    return Decode(bytes.data(), bytes.size(), &bytes);
}

bool Bitmap::LoadFromMemory(const uint8_t* data, size_t size) { return Decode(data, size, nullptr); }

namespace {

// The decoder reads a header through these, from a C stream.
int ReadFromStream(void* user, char* data, int size) {
    return int(std::fread(data, 1, size_t(size), static_cast<std::FILE*>(user)));
}
void SkipInStream(void* user, int n) { std::fseek(static_cast<std::FILE*>(user), n, SEEK_CUR); }
int StreamAtEnd(void* user) { return std::feof(static_cast<std::FILE*>(user)); }

}  // namespace

bool Bitmap::ReadFileInfo(const char* path, FileInfo* info) {
    *info = FileInfo();
    std::FILE* file = path ? os::OpenRegularFileForReading(path) : nullptr;
    if (!file) return false;
    bool read = false;
    int width = 0, height = 0, channels = 0;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long end = std::ftell(file);
        std::rewind(file);
        const stbi_io_callbacks callbacks = {ReadFromStream, SkipInStream, StreamAtEnd};
        read = end > 0 && uint64_t(end) <= kMaxFileBytes &&
               stbi_info_from_callbacks(&callbacks, file, &width, &height, &channels) != 0;
        info->fileBytes = read ? uint64_t(end) : 0;
        std::rewind(file);
        info->sixteenBits = read && stbi_is_16_bit_from_callbacks(&callbacks, file) != 0;
    }
    std::fclose(file);
    if (!read || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
    info->width = width;
    info->height = height;
    return info->PixelBytes() <= kMaxPixelBytes;
}

bool Bitmap::Decode(const uint8_t* data, size_t size, std::vector<uint8_t>* source) {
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
    if (source) {
        source->clear();
        source->shrink_to_fit();
    }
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
