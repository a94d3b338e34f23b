// Little-endian words in byte buffers: the byte order of every file and frame
// the system reads and writes. Inline, so the readers' inner loops keep
// single loads and stores.
#pragma once
#include <cstdint>

namespace Ryn {

inline void StoreLE16(uint16_t value, uint8_t* bytes) {
    bytes[0] = uint8_t(value);
    bytes[1] = uint8_t(value >> 8);
}

inline void StoreLE32(uint32_t value, uint8_t* bytes) {
    for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(value >> (8 * i));
}

inline void StoreLE64(uint64_t value, uint8_t* bytes) {
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(value >> (8 * i));
}

inline uint16_t LoadLE16(const uint8_t* bytes) { return uint16_t(bytes[0] | bytes[1] << 8); }

inline uint32_t LoadLE32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

inline uint64_t LoadLE64(const uint8_t* bytes) {
    return uint64_t(LoadLE32(bytes)) | uint64_t(LoadLE32(bytes + 4)) << 32;
}

}  // namespace Ryn
