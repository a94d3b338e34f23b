// Table-driven CRC-32, eight bytes a step over long blocks (a source text is
// hashed whole for its library id); the tables are built from the polynomial.
#include "script/compiler/Crc32.h"

#include <array>
#include <cctype>

#include "ryn/LittleEndian.h"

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

// Table k gives the CRC of a byte followed by k zero bytes.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeSliceTables() {
    std::array<std::array<uint32_t, 256>, 8> tables{};
    tables[0] = MakeTable();
    for (size_t k = 1; k < 8; ++k) {
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t previous = tables[k - 1][i];
            tables[k][i] = tables[0][previous & 0xFF] ^ (previous >> 8);
        }
    }
    return tables;
}

constexpr std::array<std::array<uint32_t, 256>, 8> kSlices = MakeSliceTables();

uint32_t Step(uint32_t crc, uint8_t byte) { return kTable[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

}  // namespace

uint32_t Crc32(const void* bytes, size_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint32_t crc = 0xFFFFFFFFu;
    for (; length >= 8; length -= 8, p += 8) {
        const uint32_t low = crc ^ Ryn::LoadLE32(p);
        crc = kSlices[7][low & 0xFF] ^ kSlices[6][(low >> 8) & 0xFF] ^ kSlices[5][(low >> 16) & 0xFF] ^
              kSlices[4][low >> 24] ^ kSlices[3][p[4]] ^ kSlices[2][p[5]] ^ kSlices[1][p[6]] ^ kSlices[0][p[7]];
    }
    for (; length > 0; --length) crc = Step(crc, *p++);
    return ~crc;
}

uint32_t Crc32NoCase(const char* text) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char* p = text; p && *p; ++p) crc = Step(crc, uint8_t(std::tolower(static_cast<unsigned char>(*p))));
    return ~crc;
}
