// libFuzzer target for text: UTF-8 and font sizes into MeasureText and the
// Image class's text drawing on a small picture. Input: a little-endian
// int32 cell height, a style byte, a face choice byte, int16 x and y, the
// picture's width and height bytes, a colour, then the text. The picture
// keeps its size and the fonts their bounds, whatever the bytes, and the
// text is drawn inside the box MeasureText gives it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <memory>
#include <string>
#include <string_view>

#include "core/TextEncoding.h"
#include "natives/TTFont.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

template <class T>
T Take(const uint8_t*& data, size_t& size) {
    T value{};
    if (size >= sizeof(T)) {
        std::memcpy(&value, data, sizeof(T));
        data += sizeof(T);
        size -= sizeof(T);
    }
    return value;
}

}  // namespace

// FreeType and fontconfig set themselves up once, keeping what they make:
// done here, before inputs are checked for leaks.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TTFontRecord record;
    record.size = 12;
    record.faceName = "DejaVu Sans";
    GetCachedFont(record);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kFaces[] = {"DejaVu Sans", "swiss", "modern", "no such face"};
    const int32_t cellHeight = Take<int32_t>(data, size);
    const uint8_t style = Take<uint8_t>(data, size);
    const uint8_t face = Take<uint8_t>(data, size);
    const int16_t x = Take<int16_t>(data, size);
    const int16_t y = Take<int16_t>(data, size);
    const int width = 1 + Take<uint8_t>(data, size) % 64;
    const int height = 1 + Take<uint8_t>(data, size) % 64;
    const uint32_t colour = Take<uint32_t>(data, size);

    TTFontRecord record;
    record.bold = style & 1;
    record.italic = (style >> 1) & 1;
    record.underline = (style >> 2) & 1;
    record.strikeout = (style >> 3) & 1;
    record.shadow = (style >> 4) & 1;
    record.antialias = (style >> 5) & 1;
    // Sizes beyond a few hundred pixels only fail; keep most inputs cheap.
    record.size = (style & 0x80) ? cellHeight : cellHeight % 48;
    record.charsetName = (style & 0x40) ? "russian" : "";
    record.faceName = kFaces[face % 4];
    const std::shared_ptr<TTFont> font = GetCachedFont(record);
    if (!font) return 0;
    Require(font->AtlasSize() >= TTFont::kMinAtlasSize && font->AtlasSize() <= TTFont::kMaxAtlasSize);
    Require(font->Columns() > 0 && font->Rows() > 0);

    // An exact-size copy of the text, so a read past it shows under the sanitizer.
    std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
    if (size) std::memcpy(bytes.get(), data, size);
    const std::string_view text(bytes.get(), size);
    Require(font->MeasureText(text) >= 0);
    // The box the text is drawn in: from the pen, less the most negative
    // leading bearing, to the measured width, plus the last character's
    // trailing part that measuring drops and the most any glyph's ink
    // reaches past its advance (a small or slanted face overhangs). Drawing
    // takes U+2019 for "'", which measuring does not: the box is measured
    // on the text as drawn.
    std::string drawn;
    int64_t mostBefore = 0, mostBeyond = 0, lastTrailing = 0;
    for (size_t pos = 0; pos < text.size();) {
        const size_t from = pos;
        const uint32_t character = DecodeUTF8Char(text, pos);
        drawn.append(character == 0x2019 ? std::string_view("'") : text.substr(from, pos - from));
        if (character < 0x20 && character != '\t') continue;
        const bool space = character == ' ' || (character >= '\t' && character <= '\r') ||
                           (character <= 0xFFFF && std::iswspace(static_cast<wint_t>(character)));
        TTGlyph glyph;
        font->GetGlyph(character, glyph);
        font->ReleaseDrawingContext();
        mostBefore = std::max<int64_t>(mostBefore, -glyph.abc.a);
        mostBeyond = std::max<int64_t>(mostBeyond, -glyph.abc.c);
        lastTrailing = space ? font->SpaceWidth() : glyph.abc.c;
    }
    const int64_t shadow = record.shadow ? 1 : 0;
    const int64_t left = x - mostBefore;
    const int64_t right = x + font->MeasureText(drawn) + lastTrailing + mostBeyond + shadow;
    const int64_t top = y, bottom = int64_t(y) + font->CellHeight();

    constexpr uint32_t kBackground = 0x80402010u;
    Ryn::Bitmap picture;
    Require(picture.Create(width, height, kBackground));
    DrawTextLine(*font, picture, x, y, text, colour);
    Require(picture.Width() == width && picture.Height() == height);
    for (int py = 0; py < height; ++py)
        for (int px = 0; px < width; ++px)
            if (picture.Row32(py)[px] != kBackground) Require(px >= left && px < right && py >= top && py < bottom);
    return 0;
}
