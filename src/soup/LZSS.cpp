// LZSS block entry points: choosing the form from level and size, the stored
// form, and dispatching bodies to the coder and decoder.
#include "soup/LZSS.h"

#include <algorithm>

#include "soup/LZSSDecoder.h"
#include "soup/LZSSEncoder.h"
#include "soup/LZSSFormat.h"

namespace Ryn {

namespace {

constexpr uint32_t kLargestStoredOnly = 6;

// A stored block takes size + 1 bytes, so empty input still yields its header byte.
bool WriteStored(IOSlave& output, IOSlave& input, uint32_t size) {
    if (!output.WriteByte(LZSS::HeaderByte(0, 0))) return false;
    return output.WriteRun(input, size) == size;
}

}  // namespace

uint8_t LZSSCompress::ChooseHeader(uint32_t size, int32_t level) {
    // The unsigned cast makes a negative level huge, so -1 is capped to 9 just as 12 is.
    uint32_t capped = std::min<uint32_t>(uint32_t(level), 9);
    if (capped == 0 || size <= kLargestStoredOnly) return LZSS::HeaderByte(0, 0);
    int windowClass = LZSS::kLevels[capped].windowClass;
    // Class 0 bodies hold each distance in one byte, which reaches back across any input this
    // short.
    if (size < 256) {
        windowClass = 0;
        capped = std::min<uint32_t>(capped, 6);
    }
    // One step down when the next smaller window already covers the input.
    if (windowClass > 0 && (1u << LZSS::kWindowClasses[windowClass - 1].windowBits) >= size) --windowClass;
    return LZSS::HeaderByte(windowClass, int(capped));
}

bool LZSSCompress::CompressStream(IOSlave& output, IOSlave& input, uint32_t size, int32_t level) {
    // Both positions are taken before anything moves, because the stored fallback has to start
    // over from them.
    const size_t outputStart = output.Tell();
    const size_t inputStart = input.Tell();
    uint8_t header = ChooseHeader(size, level);
    if (LZSS::HeaderLevel(header) == 0) return WriteStored(output, input, size);

    const uint8_t* bytes = input.ReadRun(size);
    if (bytes && output.WriteByte(header) &&
        LZSS::EncodeBody(output, bytes, size, LZSS::HeaderLevel(header), LZSS::HeaderClass(header))) {
        return true;
    }
    FreeTables();
    // A failed attempt may have written the header and part of a body; rewinding lets the stored
    // block overwrite them and read the input again.
    if (!output.Seek(outputStart) || !input.Seek(inputStart)) return false;
    return WriteStored(output, input, size);
}

bool LZSSCompress::DecompressStream(IOSlave& output, IOSlave& input, uint32_t size) {
    uint8_t header;
    // A block has at least its header byte; refusing size 0 also keeps size - 1 from wrapping
    // around.
    if (size == 0 || !input.ReadByte(&header)) return false;
    const uint32_t bodySize = size - 1;
    int level = LZSS::HeaderLevel(header);
    if (level == 0) return output.WriteRun(input, bodySize) == bodySize;
    const uint8_t* body = input.ReadRun(bodySize);
    if (!body) return false;
    // Class 0 selects the narrow form at any level; otherwise levels up to 6 are flag-word bodies
    // and higher ones Huffman.
    return LZSS::DecodeBody(output, body, bodySize, level, LZSS::HeaderClass(header));
}

}  // namespace Ryn
