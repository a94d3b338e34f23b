// The font services as the program sees them: each call goes to the font
// module, loaded from beside the program the first time a face is made.
#include "os/FontFace.h"

#include <algorithm>
#include <string>

#include "os/DynamicLibrary.h"
#include "os/FontModule.h"

namespace os {
namespace {

struct Module {
    const FontModuleCalls* calls = nullptr;
    std::string failure;
};

// Loaded once and kept for the program's life: faces made through it must
// stay valid until they are deleted, at exit too.
const Module& Loaded() {
    static const Module module = [] {
        Module m;
        void* library = OpenModuleBesideProgram(kFontModuleLibrary, &m.failure);
        if (!library) {
            m.failure = "fonts are not available: " + m.failure;
            return m;
        }
        const auto entry = reinterpret_cast<FontModuleEntryCall>(FindDynamicSymbol(library, kFontModuleEntry));
        m.calls = entry ? entry() : nullptr;
        if (!m.calls) m.failure = std::string("fonts are not available: ") + kFontModuleLibrary + " lacks its entry point";
        return m;
    }();
    return module;
}

// The module's calls; null when it could not be loaded. A face exists only
// when the module made it, so the calls on a face find them.
const FontModuleCalls* Calls() { return Loaded().calls; }

}  // namespace

const char* FontServicesFailure() {
    const Module& module = Loaded();
    return module.calls ? nullptr : module.failure.c_str();
}

FontFace* CreateFontFace(const FontRequest& request) {
    const FontModuleCalls* calls = Calls();
    return calls ? calls->createFontFace(request) : nullptr;
}

void DeleteFontFace(FontFace* face) {
    if (face) Calls()->deleteFontFace(face);
}

bool GetFontMetrics(FontFace* face, FontMetrics& metrics) {
    return face && Calls()->getFontMetrics(face, metrics);
}

int GetFontCharsetInfo(FontFace* face, uint32_t unicodeRanges[4]) {
    if (face) return Calls()->getFontCharsetInfo(face, unicodeRanges);
    std::fill(unicodeRanges, unicodeRanges + 4, 0u);
    return kDefaultCharset;
}

bool GetFontCharABCWidths(FontFace* face, uint32_t first, uint32_t last, CharABC* out) {
    return face && Calls()->getFontCharABCWidths(face, first, last, out);
}

bool DrawFontChar(FontFace* face, const PixelTarget& target, int x, int y, uint32_t character) {
    return face && Calls()->drawFontChar(face, target, x, y, character);
}

}  // namespace os
