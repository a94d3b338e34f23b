// Constants of the LZSS block format: header byte, window classes, levels and
// the length symbols of the Huffman form. Shared by the coder and the decoder.
#pragma once
#include <array>
#include <cstdint>

namespace Ryn::LZSS {

constexpr uint32_t kMinMatch = 3;
constexpr uint32_t kMaxMatch = 258;
constexpr uint32_t kMaxLiteralRun = 258;
// Pending data of one flag word: 16 literal runs (2 flag bits each) of 259 bytes.
constexpr uint32_t kGroupData = 4144;

constexpr int kFirstLengthSymbol = 256;
constexpr int kEndSymbol = 272;
constexpr int kLiteralSymbols = 273;

struct WindowClass {
    uint8_t windowBits;
    uint8_t positionSymbols;
    uint8_t lowBits;
};

constexpr std::array<WindowClass, 4> kWindowClasses = {{
    {8, 16, 4},
    {12, 64, 6},
    {14, 64, 8},
    {0, 0, 0},  // named by headers but never written: its position tree would have no leaves
}};

enum class BodyForm : uint8_t { Stored, FlagWord, Huffman };

struct Level {
    uint8_t windowClass;
    uint16_t goodLength;
    BodyForm form;
};

constexpr std::array<Level, 10> kLevels = {{
    {0, 0, BodyForm::Stored},
    {1, 8, BodyForm::FlagWord},
    {1, 16, BodyForm::FlagWord},
    {1, 32, BodyForm::FlagWord},
    {2, 64, BodyForm::FlagWord},
    {2, 128, BodyForm::FlagWord},
    {2, 256, BodyForm::FlagWord},
    {2, 64, BodyForm::Huffman},
    {2, 128, BodyForm::Huffman},
    {2, 256, BodyForm::Huffman},
}};

// Literal runs of the wide flag-word form: written as a run from this many on.
constexpr uint32_t RunThreshold(int windowClass) { return windowClass == 0 ? 259 : 6; }

// Header byte: bits 0-3 level, bits 4-5 window class.
constexpr uint8_t HeaderByte(int windowClass, int level) { return uint8_t(windowClass << 4 | level); }
constexpr int HeaderLevel(uint8_t header) { return header & 0x0F; }
constexpr int HeaderClass(uint8_t header) { return (header >> 4) & 0x03; }

// Length symbol 256 + s covers (length - 3) from base to base + 2^bits - 1.
struct LengthCode {
    uint8_t base;
    uint8_t bits;
};

constexpr std::array<LengthCode, 16> kLengthCodes = {{
    {0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 1}, {7, 1}, {9, 2},
    {13, 2}, {17, 3}, {25, 3}, {33, 4}, {49, 4}, {65, 5}, {97, 5}, {129, 7},
}};

}  // namespace Ryn::LZSS
