// LZSS block compression: one header byte (level, window class) and a stored,
// flag-word or adaptive-Huffman body. Content packages and packed scripts use it.
#pragma once
#include <cstdint>

#include "ryn/Compress.h"

namespace Ryn {

class LZSSCompress : public Compress {
public:
    // Compresses `size` bytes of input at level 0..9 (others count as 9);
    // writes the stored form when the compressed one does not fit. False only
    // when not even the stored form fits.
    bool CompressStream(IOSlave& output, IOSlave& input, uint32_t size, int32_t level) override;
    // Decompresses a block of `size` bytes (header included).
    bool DecompressStream(IOSlave& output, IOSlave& input, uint32_t size) override;
    // Work tables live inside one call; nothing is kept between calls.
    void FreeTables() override {}

    // Header byte a block of `size` bytes gets at `level`.
    static uint8_t ChooseHeader(uint32_t size, int32_t level);
};

}  // namespace Ryn
