// libFuzzer target for image decoding: any bytes either decode to an image
// inside the size bounds whose pixels fill exactly width * height * 4 bytes,
// or are refused leaving the bitmap empty. A decoded image is then turned
// into a format 2 picture, as the Image class loads it, and copied onto a
// small picture and onto itself, clipped to both.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ryn/Bitmap.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the end shows under the sanitizer.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(bytes.get(), data, size);
    Ryn::Bitmap bitmap;
    if (bitmap.LoadFromMemory(bytes.get(), size)) {
        Require(bitmap.Width() > 0 && bitmap.Width() <= Ryn::Bitmap::kMaxSide);
        Require(bitmap.Height() > 0 && bitmap.Height() <= Ryn::Bitmap::kMaxSide);
        Require(bitmap.Pixels().size() == size_t(bitmap.Width()) * size_t(bitmap.Height()) * 4);
        // The pixels are compared only for images small enough to hold twice.
        const bool compare = bitmap.Pixels().size() <= (size_t(1) << 22);
        const std::vector<uint8_t> rgba = compare ? bitmap.Pixels() : std::vector<uint8_t>();
        bitmap.ToFormat2();
        Require(bitmap.GetFormat() == Ryn::Bitmap::Format::BGRA);
        for (int y = 0; compare && y < bitmap.Height(); ++y) {
            const uint32_t* row = bitmap.Row32(y);
            for (int x = 0; x < bitmap.Width(); ++x) {
                const uint8_t* p = &rgba[(size_t(y) * size_t(bitmap.Width()) + size_t(x)) * 4];
                Require(row[x] == (uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]));
            }
        }
        // Offsets and sizes from the image's own first bytes.
        const int64_t dx = int8_t(size > 0 ? data[0] : 0), dy = int8_t(size > 1 ? data[1] : 0);
        Ryn::Bitmap small;
        Require(small.Create(8, 8, 0));
        small.Image(dx, dy, bitmap, 0, 0, bitmap.Width(), bitmap.Height(), Ryn::Bitmap::Copy);
        small.Stretch(bitmap);
        bitmap.Image(dx, dy, bitmap, -dy, -dx, bitmap.Width(), bitmap.Height(), Ryn::Bitmap::Copy);
    } else {
        Require(bitmap.Width() == 0 && bitmap.Height() == 0 && bitmap.Pixels().empty());
    }
    return 0;
}
