// What the program and the font module (os/fonts/, a shared object of its
// own beside the program) agree on: FreeType and fontconfig behind the font
// services of os/FontFace.h. Only text drawing needs them, so the program
// loads the module on the first font made and a start-up that draws no text
// maps neither library nor what they bring.
#pragma once
#include "os/FontFace.h"

namespace os {

// The module's calls, one per font service.
struct FontModuleCalls {
    FontFace* (*createFontFace)(const FontRequest& request);
    void (*deleteFontFace)(FontFace* face);
    bool (*getFontMetrics)(FontFace* face, FontMetrics& metrics);
    int (*getFontCharsetInfo)(FontFace* face, uint32_t unicodeRanges[4]);
    bool (*getFontCharABCWidths)(FontFace* face, uint32_t first, uint32_t last, CharABC* out);
    bool (*drawFontChar)(FontFace* face, const PixelTarget& target, int x, int y, uint32_t character);
};

// The module's file and its one entry point, which gives its calls.
inline constexpr const char* kFontModuleLibrary = "libkorvexfonts.so";
inline constexpr const char* kFontModuleEntry = "KorvexFontModuleCalls";

extern "C" {
using FontModuleEntryCall = const FontModuleCalls* (*)();
}

}  // namespace os
