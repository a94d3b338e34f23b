// UTF-8 decoding and in-place code-page conversion through UTF-16, with our
// own Windows-1252 table standing in for the system's ANSI page.
#include "core/TextEncoding.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "os/Assert.h"

namespace {

constexpr uint32_t kReplacementChar = 0xFFFD;

// Trailing-byte counts and offsets of the Unicode reference converter.
int TrailingBytes(unsigned char lead) {
    if (lead < 0xC0) return 0;
    if (lead < 0xE0) return 1;
    if (lead < 0xF0) return 2;
    if (lead < 0xF8) return 3;
    if (lead < 0xFC) return 4;
    return 5;
}

constexpr uint32_t kOffsetsFromUtf8[6] = {0x00000000u, 0x00003080u, 0x000E2080u,
                                          0x03C82080u, 0xFA082080u, 0x82082080u};

// Windows-1252 bytes 0x80-0x9F. The five bytes the page leaves undefined map
// to the C1 control of the same value, as the system's converter does.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

constexpr char kDefaultChar = '?';

bool IsUtf8Page(unsigned page) { return page == kCodePageUtf8; }
bool IsWindows1252Page(unsigned page) { return page == kCodePageAnsi || page == kCodePageWindows1252; }

void AppendUtf16(std::u16string& out, uint32_t codePoint) {
    if (codePoint < 0x10000) {
        out.push_back(static_cast<char16_t>(codePoint));
        return;
    }
    codePoint -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// One strictly valid UTF-8 character at text[pos]: no overlong forms, no
// surrogates, nothing above U+10FFFF, no sequence running past the text. On
// false, pos has moved past the lead byte and the trailing bytes that could
// still have belonged to it (at least one byte).
bool DecodeStrictUtf8(std::string_view text, size_t& pos, uint32_t& codePoint) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        codePoint = lead;
        pos += 1;
        return true;
    }
    int trailing;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the first trailing byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailing = 2;
        codePoint = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trailing = 3;
        codePoint = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        pos += 1;
        return false;
    }
    size_t i = pos + 1;
    for (int k = 1; k <= trailing; ++k, ++i) {
        const bool fits = i < text.size() && IsContinuation(byte(i)) && (k > 1 || (byte(i) >= low && byte(i) <= high));
        if (!fits) {
            pos = i;
            return false;
        }
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    pos = i;
    return true;
}

bool DecodeUtf8(std::string_view text, std::u16string& out) {
    size_t pos = 0;
    while (pos < text.size()) {
        uint32_t codePoint;
        if (!DecodeStrictUtf8(text, pos, codePoint)) return false;
        AppendUtf16(out, codePoint);
    }
    return true;
}

void DecodeWindows1252(std::string_view text, std::u16string& out) {
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        out.push_back(b >= 0x80 && b <= 0x9F ? kWindows1252High[b - 0x80] : char16_t(b));
    }
}

bool DecodeToUtf16(std::string_view text, unsigned page, std::u16string& out) {
    out.reserve(text.size());
    if (IsUtf8Page(page)) return DecodeUtf8(text, out);
    if (IsWindows1252Page(page)) {
        DecodeWindows1252(text, out);
        return true;
    }
    return false;
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void AppendUtf8(std::string& out, uint32_t codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

void EncodeUtf8(const std::u16string& units, std::string& out) {
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (IsHighSurrogate(unit) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
            AppendUtf8(out, 0x10000 + ((uint32_t(unit) - 0xD800) << 10) + (uint32_t(units[i + 1]) - 0xDC00));
            ++i;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            AppendUtf8(out, kReplacementChar);  // a lone surrogate has no UTF-8 form
        } else {
            AppendUtf8(out, unit);
        }
    }
}

// Converts each UTF-16 unit on its own, as the system does for single-byte
// pages: a surrogate pair becomes two default characters.
char EncodeWindows1252Unit(char16_t unit) {
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<char>(unit);
    for (int i = 0; i < 32; ++i)
        if (kWindows1252High[i] == unit) return static_cast<char>(0x80 + i);
    return kDefaultChar;
}

bool EncodeFromUtf16(const std::u16string& units, unsigned page, std::string& out) {
    if (IsUtf8Page(page)) {
        EncodeUtf8(units, out);
        return true;
    }
    if (IsWindows1252Page(page)) {
        out.reserve(units.size());
        for (char16_t unit : units) out.push_back(EncodeWindows1252Unit(unit));
        return true;
    }
    return false;
}

void ReplaceHighBytes(char* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) text[i] = kDefaultChar;
}

}  // namespace

uint32_t DecodeUTF8Char(const char* bytes, int* length) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const int trailing = TrailingBytes(p[0]);
    uint32_t value = 0;
    int count = 1;
    if (trailing <= 3) {
        value = p[0];
        for (; count <= trailing; ++count) {
            if (p[count] == 0) break;  // cut short: never read past the NUL
            value = (value << 6) + p[count];
        }
        value = count == trailing + 1 ? value - kOffsetsFromUtf8[trailing] : kReplacementChar;
    } else {
        // Five- and six-byte forms decode to a fixed value without reading on.
        value = 0u - kOffsetsFromUtf8[trailing];
        while (count <= trailing && p[count] != 0) ++count;
    }
    if (length) *length = count;
    return value;
}

uint32_t DecodeUTF8Char(std::string_view text, size_t& pos) {
    KORVEX_ASSERT(pos < text.size());
    uint32_t codePoint;
    return DecodeStrictUtf8(text, pos, codePoint) ? codePoint : kReplacementChar;
}

int ConvertCodePage(char* text, int bufferSize, unsigned fromCodePage, unsigned toCodePage) {
    if (!text || bufferSize <= 0) return -1;
    const size_t capacity = static_cast<size_t>(bufferSize);
    const void* nul = std::memchr(text, 0, capacity);
    if (!nul) {
        // Unterminated within its buffer: read no further than the buffer.
        ReplaceHighBytes(text, capacity);
        return -1;
    }
    const std::string_view source(text, static_cast<size_t>(static_cast<const char*>(nul) - text));

    std::u16string units;
    std::string converted;
    if (!DecodeToUtf16(source, fromCodePage, units) || !EncodeFromUtf16(units, toCodePage, converted) ||
        converted.size() >= static_cast<size_t>(INT_MAX)) {
        ReplaceHighBytes(text, source.size());
        return -1;
    }
    const size_t needed = converted.size() + 1;
    if (needed > capacity) return static_cast<int>(needed);
    std::memcpy(text, converted.data(), converted.size());
    text[converted.size()] = '\0';
    return 0;
}

int Utf8ToAnsi(int bufferSize, char* text) {
    return ConvertCodePage(text, bufferSize, kCodePageUtf8, kCodePageAnsi);
}

int AnsiToUtf8(int bufferSize, char* text) {
    return ConvertCodePage(text, bufferSize, kCodePageAnsi, kCodePageUtf8);
}
