// libFuzzer target for LZSS blocks: any bytes decompress into a bounded block
// or fail without touching memory outside it, and the input itself survives
// compress + decompress at several levels unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "soup/LZSS.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

constexpr uint32_t kOutputLimit = 1 << 16;

void DecompressAnything(const uint8_t* data, size_t size) {
    // Exact-size blocks, so a stray read or write shows under the sanitizer.
    std::unique_ptr<uint8_t[]> in(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(in.get(), data, size);
    std::unique_ptr<uint8_t[]> out(new uint8_t[kOutputLimit]);
    Ryn::LZSSCompress lzss;
    int64_t n = lzss.DecompressBlock(out.get(), kOutputLimit, in.get(), uint32_t(size));
    Require(n >= -1 && n <= int64_t(kOutputLimit));
}

void RoundTrip(const uint8_t* data, size_t size, int level) {
    uint32_t room = uint32_t(size) * 3 + 64;
    std::unique_ptr<uint8_t[]> block(new uint8_t[room]);
    Ryn::LZSSCompress lzss;
    uint32_t packed = lzss.CompressBlock(block.get(), room, data, uint32_t(size), level);
    Require(packed > 0);
    std::unique_ptr<uint8_t[]> back(new uint8_t[size ? size : 1]);
    int64_t n = lzss.DecompressBlock(back.get(), uint32_t(size), block.get(), packed);
    Require(n == int64_t(size));
    Require(size == 0 || std::memcmp(back.get(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    DecompressAnything(data, size);
    for (int level : {1, 4, 6, 7, 9}) RoundTrip(data, size, level);
    return 0;
}
