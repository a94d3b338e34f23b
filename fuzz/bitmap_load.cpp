// libFuzzer target for image decoding: any bytes either decode to an image
// inside the size bounds whose pixels fill exactly width * height * 4 bytes,
// or are refused leaving the bitmap empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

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
    } else {
        Require(bitmap.Width() == 0 && bitmap.Height() == 0 && bitmap.Pixels().empty());
    }
    return 0;
}
