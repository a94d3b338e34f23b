// Decoding of compressed LZSS bodies (flag-word and adaptive Huffman), safe
// on any input bytes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ryn/Compress.h"

namespace Ryn::LZSS {

// Decodes the body after a header naming `level` (1..15) and `windowClass`.
// False when the body is malformed (bad back-reference, truncated token,
// Huffman body without its end symbol, window class 3) or the output is full.
bool DecodeBody(IOSlave& output, const uint8_t* body, size_t length, int level, int windowClass);

}  // namespace Ryn::LZSS
