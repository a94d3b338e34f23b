// Table-driven CRC-32; the table is built once from the polynomial.
#include "script/compiler/Crc32.h"

#include <array>
#include <cctype>

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

uint32_t Step(uint32_t crc, uint8_t byte) { return kTable[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

}  // namespace

uint32_t Crc32(const void* bytes, size_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) crc = Step(crc, p[i]);
    return ~crc;
}

uint32_t Crc32NoCase(const char* text) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char* p = text; p && *p; ++p) crc = Step(crc, uint8_t(std::tolower(static_cast<unsigned char>(*p))));
    return ~crc;
}
