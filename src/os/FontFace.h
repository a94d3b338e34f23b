// The font services the text drawing needs, as a stand-in for the Windows
// font calls over FreeType and fontconfig (in a module of their own, see
// os/FontModule.h): a face matched by family and
// language at a pixel cell height, its metrics and Unicode coverage, the
// ABC widths of characters, and one character rendered into 32-bit pixels.
#pragma once
#include <cstdint>

namespace os {

// A matched face at one size; owned by the caller. Fonts of the same file and
// cell height share one opened face, so all of them are used from the main
// thread only (making and deleting them may happen on any thread).
struct FontFace;

// The Windows character-set value that asks for no language.
inline constexpr int kDefaultCharset = 1;

// What a font is made from, in the Windows terms the callers keep.
struct FontRequest {
    const char* faceName = "";  // a family; "swiss", "roman", "modern" are the generic ones
    int charset = kDefaultCharset;  // a Windows character-set value
    int height = 0;             // cell height in pixels
    int weight = 400;           // 700 bold
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    int quality = 3;  // 3 one-bit pixels, 4 grey levels
};

struct FontMetrics {
    int height = 0;  // cell height
    int ascent = 0;  // top of the cell to the baseline
};

// Per character: A leading bearing, B ink width, C trailing bearing (the
// advance less A and B).
struct CharABC {
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;
};

// A 32-bit top-down pixel buffer and the rectangle drawing may touch.
struct PixelTarget {
    uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;  // right and bottom exclusive
};

// The closest face installed for the request; null when none matches, when
// the character set's language is not covered by the match, or when the font
// module cannot be loaded (FontServicesFailure says why).
FontFace* CreateFontFace(const FontRequest& request);
void DeleteFontFace(FontFace* face);
bool GetFontMetrics(FontFace* face, FontMetrics& metrics);
// The face's character set as Windows would answer it: 1 (default) for a
// face without a Unicode map, else the requested value (0 when that was 1).
// `unicodeRanges` receives the face's OS/2 Unicode-range bits 0-127 (zero
// without an OS/2 table).
int GetFontCharsetInfo(FontFace* face, uint32_t unicodeRanges[4]);
// ABC widths of the characters first..last into out[0..last-first]. False
// when first > last or the face cannot load one of them.
bool GetFontCharABCWidths(FontFace* face, uint32_t first, uint32_t last, CharABC* out);
// Draws the character with its pen at x and the top of its cell at y: its
// lit pixels become 0x00FFFFFF (grey levels scale it), inside the clip only.
bool DrawFontChar(FontFace* face, const PixelTarget& target, int x, int y, uint32_t character);
// Why no face can be made at all: the font module (FreeType and fontconfig,
// loaded from beside the program on first use) could not be loaded. Null
// while fonts are available; asking loads the module.
const char* FontServicesFailure();

}  // namespace os
