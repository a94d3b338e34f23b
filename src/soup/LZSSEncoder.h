// Compressed bodies of LZSS blocks: the match finder and the three token
// writers (narrow and wide flag words, adaptive Huffman).
#pragma once
#include <cstdint>

#include "ryn/Compress.h"

namespace Ryn::LZSS {

// Writes the body (everything after the header byte) of `size` input bytes at
// a level 1..9 and window class 0..2 chosen by the caller. False when the
// output refused a write.
bool EncodeBody(IOSlave& output, const uint8_t* input, uint32_t size, int level, int windowClass);

}  // namespace Ryn::LZSS
