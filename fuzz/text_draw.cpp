// libFuzzer target for text: UTF-8 and font sizes into MeasureText and the
// Image class's text drawing on a small picture. Input: a little-endian
// int32 cell height, a style byte, a face choice byte, int16 x and y, the
// picture's width and height bytes, a colour, then the text. The picture
// keeps its size and the fonts their bounds, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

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
    font->MeasureText(text);
    Ryn::Bitmap picture;
    Require(picture.Create(width, height, 0x80402010u));
    DrawTextLine(*font, picture, x, y, text, colour);
    Require(picture.Width() == width && picture.Height() == height);
    return 0;
}
