// The font module: the font services over FreeType (faces, metrics,
// rendering) and fontconfig (finding the face a family and language name).
// It exports the one call named in os/FontModule.h.
#include "os/FontModule.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

namespace os {

// One opened face at one cell height, shared by every font made on it: the
// face's tables, its sized hinting state and the widths already measured
// are paid for once. Faces are used from the main thread only (no lock
// around loading or rendering); making and releasing them is locked.
struct SharedFace {
    std::string file;
    int index = 0;
    int height = 0;
    FT_Face face = nullptr;
    int ascent = 0;
    bool unicodeMap = false;
    int users = 0;
    uint64_t idleSince = 0;  // release stamp once no font uses it
    // Widths measured per load mode and character span, as they were asked.
    struct Widths {
        FT_Int32 loadFlags = 0;
        uint32_t first = 0;
        uint32_t last = 0;
        std::vector<CharABC> abc;
    };
    std::vector<Widths> widths;
    size_t widthsHeld = 0;  // characters in `widths`
};

struct FontFace {
    SharedFace* shared = nullptr;
    FT_Face face = nullptr;  // shared->face
    int charset = 1;
    bool underline = false;
    bool strikeout = false;
    FT_Int32 loadFlags = 0;
    FT_Render_Mode renderMode = FT_RENDER_MODE_MONO;
};

namespace {

constexpr int kQualityGrey = 4;
// Faces no font uses stay open for the next fonts on them, this many at most.
constexpr size_t kIdleFaces = 8;
// Widths kept per face, in characters (the range table is far smaller).
constexpr size_t kMaxHeldWidths = size_t(1) << 20;
// fontconfig answers remembered; forgotten all at once past this many.
constexpr size_t kMaxRememberedMatches = 256;

// FreeType's library object is shared; making and freeing faces on it is
// not thread-safe, so those run under this lock.
std::mutex& LibraryLock() {
    static std::mutex lock;
    return lock;
}

FT_Library Library() {
    static FT_Library library = [] {
        FT_Library made = nullptr;
        if (FT_Init_FreeType(&made) != 0) return static_cast<FT_Library>(nullptr);
        return made;
    }();
    return library;
}

// The generic Windows family names and their fontconfig counterparts.
const char* FamilyFor(const char* faceName) {
    struct Generic {
        const char* windows;
        const char* fontconfig;
    };
    static constexpr Generic kGeneric[] = {
        {"swiss", "sans-serif"},
        {"roman", "serif"},
        {"modern", "monospace"},
    };
    for (const Generic& g : kGeneric)
        if (strcasecmp(faceName, g.windows) == 0) return g.fontconfig;
    return faceName;
}

// The language a match must cover for a Windows character set; null for the
// sets that name none (default, symbol, mac, OEM).
const char* LanguageFor(int charset) {
    struct CharsetLanguage {
        int charset;
        const char* language;
    };
    static constexpr CharsetLanguage kLanguages[] = {
        {0, "en"},   {128, "ja"}, {129, "ko"}, {130, "ko"}, {134, "zh-cn"}, {136, "zh-tw"},
        {161, "el"}, {162, "tr"}, {163, "vi"}, {177, "he"}, {178, "ar"},    {186, "lt"},
        {204, "ru"}, {222, "th"}, {238, "pl"},
    };
    for (const CharsetLanguage& entry : kLanguages)
        if (entry.charset == charset) return entry.language;
    return nullptr;
}

// The file and face index fontconfig matches for the request; false when
// nothing matches or the match does not cover the character set's language.
bool AskFontconfig(const FontRequest& request, std::string& file, int& index) {
    // fontconfig's configuration lives until the process ends, and goes then.
    struct Configuration {
        bool ready = FcInit() == FcTrue;
        ~Configuration() {
            if (ready) FcFini();
        }
    };
    static const Configuration configuration;
    if (!configuration.ready) return false;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return false;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(FamilyFor(request.faceName)));
    FcPatternAddInteger(pattern, FC_WEIGHT, request.weight >= 700 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, request.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddDouble(pattern, FC_PIXEL_SIZE, request.height);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    const char* language = LanguageFor(request.charset);
    if (language) FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return false;
    bool found = false;
    FcChar8* path = nullptr;
    FcLangSet* languages = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
        found = true;
        if (language)
            found = FcPatternGetLangSet(match, FC_LANG, 0, &languages) == FcResultMatch &&
                    FcLangSetHasLang(languages, reinterpret_cast<const FcChar8*>(language)) != FcLangDifferentLang;
    }
    if (found) {
        file = reinterpret_cast<const char*>(path);
        if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    }
    FcPatternDestroy(match);
    return found;
}

// What a match depends on, and its answer. The installed fonts are read once,
// so an answer (a refusal too) holds for the process.
struct RememberedMatch {
    std::string family;
    bool bold = false;
    bool italic = false;
    int height = 0;
    const char* language = nullptr;  // LanguageFor's own strings
    bool found = false;
    std::string file;
    int index = 0;
};

// The faces open and the matches made; used under LibraryLock. Never
// destroyed: fonts held by other statics may be released at exit after it.
struct Registry {
    std::vector<std::unique_ptr<SharedFace>> faces;
    std::vector<RememberedMatch> matches;
    uint64_t releases = 0;
};

Registry& Faces() {
    static Registry* registry = new Registry;
    return *registry;
}

bool MatchFile(const FontRequest& request, std::string& file, int& index) {
    Registry& registry = Faces();
    const char* family = FamilyFor(request.faceName);
    const bool bold = request.weight >= 700;
    const char* language = LanguageFor(request.charset);
    for (const RememberedMatch& m : registry.matches) {
        if (m.bold == bold && m.italic == request.italic && m.height == request.height && m.language == language &&
            m.family == family) {
            file = m.file;
            index = m.index;
            return m.found;
        }
    }
    RememberedMatch m;
    m.family = family;
    m.bold = bold;
    m.italic = request.italic;
    m.height = request.height;
    m.language = language;
    m.found = AskFontconfig(request, m.file, m.index);
    if (registry.matches.size() >= kMaxRememberedMatches) registry.matches.clear();
    registry.matches.push_back(m);
    file = m.file;
    index = m.index;
    return m.found;
}

void CloseFace(SharedFace* shared) {
    if (shared->face) FT_Done_Face(shared->face);
}

// Closes the faces idle longest until at most kIdleFaces are idle.
void TrimIdleFaces(Registry& registry) {
    for (;;) {
        size_t idle = 0;
        auto oldest = registry.faces.end();
        for (auto it = registry.faces.begin(); it != registry.faces.end(); ++it) {
            if ((*it)->users > 0) continue;
            ++idle;
            if (oldest == registry.faces.end() || (*it)->idleSince < (*oldest)->idleSince) oldest = it;
        }
        if (idle <= kIdleFaces) return;
        CloseFace(oldest->get());
        registry.faces.erase(oldest);
    }
}

// The face for the file at the cell height, opened if no font has it.
SharedFace* AcquireFace(Registry& registry, const std::string& file, int index, int height) {
    for (const std::unique_ptr<SharedFace>& shared : registry.faces) {
        if (shared->index == index && shared->height == height && shared->file == file) {
            ++shared->users;
            return shared.get();
        }
    }
    FT_Library library = Library();
    auto shared = std::make_unique<SharedFace>();
    if (!library || FT_New_Face(library, file.c_str(), index, &shared->face) != 0) return nullptr;
    shared->file = file;
    shared->index = index;
    shared->height = height;
    FT_Face face = shared->face;
    shared->unicodeMap = FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0;
    // The height asked for is the whole cell, ascender to descender.
    FT_Size_RequestRec size{};
    size.type = FT_SIZE_REQUEST_TYPE_CELL;
    size.height = static_cast<FT_Long>(height) * 64;
    if (!FT_IS_SCALABLE(face) || FT_Request_Size(face, &size) != 0) {
        CloseFace(shared.get());
        return nullptr;
    }
    shared->ascent = std::clamp(static_cast<int>((face->size->metrics.ascender + 32) >> 6), 0, height);
    shared->users = 1;
    registry.faces.push_back(std::move(shared));
    TrimIdleFaces(registry);
    return registry.faces.back().get();
}

// Loads the glyph of the character as drawing renders it; its bitmap size
// and place are set without rendering.
bool LoadChar(FontFace* font, uint32_t character) {
    const FT_UInt glyph = FT_Get_Char_Index(font->face, character);
    return FT_Load_Glyph(font->face, glyph, font->loadFlags) == 0;
}

int32_t Advance(const FT_GlyphSlot slot) { return static_cast<int32_t>((slot->advance.x + 32) >> 6); }

void FillRow(const PixelTarget& target, int y, int left, int right) {
    if (y < target.clipTop || y >= target.clipBottom) return;
    left = std::max(left, target.clipLeft);
    right = std::min(right, target.clipRight);
    uint32_t* row = target.pixels + static_cast<size_t>(y) * static_cast<size_t>(target.width);
    for (int x = left; x < right; ++x) row[x] = 0x00FFFFFFu;
}

FontFace* CreateFace(const FontRequest& request) {
    if (request.height <= 0 || !request.faceName) return nullptr;
    std::lock_guard<std::mutex> hold(LibraryLock());
    Registry& registry = Faces();
    std::string file;
    int index = 0;
    if (!MatchFile(request, file, index)) return nullptr;
    SharedFace* shared = AcquireFace(registry, file, index, request.height);
    if (!shared) return nullptr;
    auto* font = new FontFace;
    font->shared = shared;
    font->face = shared->face;
    font->charset = request.charset;
    font->underline = request.underline;
    font->strikeout = request.strikeout;
    const bool grey = request.quality == kQualityGrey;
    font->loadFlags = FT_LOAD_NO_BITMAP | (grey ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO);
    font->renderMode = grey ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO;
    return font;
}

void DeleteFace(FontFace* font) {
    if (!font) return;
    {
        std::lock_guard<std::mutex> hold(LibraryLock());
        Registry& registry = Faces();
        if (--font->shared->users == 0) {
            font->shared->idleSince = ++registry.releases;
            TrimIdleFaces(registry);
        }
    }
    delete font;
}

bool GetMetrics(FontFace* font, FontMetrics& metrics) {
    if (!font) return false;
    metrics.height = font->shared->height;
    metrics.ascent = font->shared->ascent;
    return true;
}

int GetCharsetInfo(FontFace* font, uint32_t unicodeRanges[4]) {
    std::fill(unicodeRanges, unicodeRanges + 4, 0u);
    if (!font || !font->shared->unicodeMap) return kDefaultCharset;
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(font->face, FT_SFNT_OS2))) {
        unicodeRanges[0] = static_cast<uint32_t>(os2->ulUnicodeRange1);
        unicodeRanges[1] = static_cast<uint32_t>(os2->ulUnicodeRange2);
        unicodeRanges[2] = static_cast<uint32_t>(os2->ulUnicodeRange3);
        unicodeRanges[3] = static_cast<uint32_t>(os2->ulUnicodeRange4);
    }
    // A face asked for without a set answers the western one.
    return font->charset == kDefaultCharset ? 0 : font->charset;
}

// The widths of first..last as GetFontCharABCWidths gives them, measured.
bool MeasureChars(FontFace* font, uint32_t first, uint32_t last, CharABC* out) {
    // Characters the face lacks all show its glyph 0: measured once.
    bool missingMeasured = false;
    CharABC missing;
    for (uint32_t character = first;; ++character) {
        const FT_UInt glyph = FT_Get_Char_Index(font->face, character);
        CharABC& abc = out[character - first];
        if (glyph == 0 && missingMeasured) {
            abc = missing;
        } else {
            if (FT_Load_Glyph(font->face, glyph, font->loadFlags) != 0) return false;
            const FT_GlyphSlot slot = font->face->glyph;
            const bool ink = slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_points > 0;
            abc.a = ink ? slot->bitmap_left : 0;
            abc.b = ink ? static_cast<int32_t>(slot->bitmap.width) : 0;
            abc.c = Advance(slot) - abc.a - abc.b;
            if (glyph == 0) {
                missing = abc;
                missingMeasured = true;
            }
        }
        if (character == last) return true;
    }
}

bool GetCharABCWidths(FontFace* font, uint32_t first, uint32_t last, CharABC* out) {
    if (!font || first > last) return false;
    // Another font on the face may have measured the same span already.
    SharedFace& shared = *font->shared;
    for (const SharedFace::Widths& known : shared.widths) {
        if (known.loadFlags == font->loadFlags && known.first == first && known.last == last) {
            std::copy(known.abc.begin(), known.abc.end(), out);
            return true;
        }
    }
    if (!MeasureChars(font, first, last, out)) return false;
    const size_t count = size_t(last - first) + 1;
    if (shared.widthsHeld + count <= kMaxHeldWidths) {
        shared.widths.push_back({font->loadFlags, first, last, std::vector<CharABC>(out, out + count)});
        shared.widthsHeld += count;
    }
    return true;
}

bool DrawChar(FontFace* font, const PixelTarget& target, int x, int y, uint32_t character) {
    if (!font || !target.pixels || !LoadChar(font, character)) return false;
    const FT_GlyphSlot slot = font->face->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_points > 0 &&
        FT_Render_Glyph(slot, font->renderMode) != 0)
        return false;
    const FT_Bitmap& bitmap = slot->bitmap;
    // Only one-bit and grey levels are read; an empty or other bitmap draws
    // no pixels (the lines below still do).
    const bool readable = bitmap.buffer &&
                          (bitmap.pixel_mode == FT_PIXEL_MODE_MONO || bitmap.pixel_mode == FT_PIXEL_MODE_GRAY);
    const int64_t left = int64_t(x) + slot->bitmap_left;
    const int64_t top = int64_t(y) + font->shared->ascent - slot->bitmap_top;
    for (unsigned row = 0; readable && row < bitmap.rows; ++row) {
        const int64_t py = top + row;
        if (py < target.clipTop || py >= target.clipBottom) continue;
        const unsigned char* source = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
        uint32_t* destination = target.pixels + static_cast<size_t>(py) * static_cast<size_t>(target.width);
        for (unsigned column = 0; column < bitmap.width; ++column) {
            const int64_t px = left + column;
            if (px < target.clipLeft || px >= target.clipRight) continue;
            const unsigned level = bitmap.pixel_mode == FT_PIXEL_MODE_MONO
                                       ? ((source[column >> 3] >> (7 - (column & 7))) & 1u) * 255u
                                       : source[column];
            if (level) destination[px] = level * 0x010101u;
        }
    }
    // The lines a Windows font draws with the text, across the advance.
    const int advance = Advance(slot);
    const FT_Size_Metrics& metrics = font->face->size->metrics;
    const int thickness =
        std::max(1, static_cast<int>(FT_MulFix(font->face->underline_thickness, metrics.y_scale) >> 6));
    if (font->underline) {
        const int below = std::max(1, static_cast<int>(-FT_MulFix(font->face->underline_position, metrics.y_scale) >> 6));
        for (int t = 0; t < thickness; ++t) FillRow(target, y + font->shared->ascent + below + t, x, x + advance);
    }
    if (font->strikeout) {
        for (int t = 0; t < thickness; ++t) FillRow(target, y + font->shared->ascent - font->shared->ascent / 3 + t, x, x + advance);
    }
    return true;
}

constexpr FontModuleCalls kCalls = {
    CreateFace, DeleteFace, GetMetrics, GetCharsetInfo, GetCharABCWidths, DrawChar,
};

}  // namespace
}  // namespace os

extern "C" __attribute__((visibility("default"))) const os::FontModuleCalls* KorvexFontModuleCalls() {
    return &os::kCalls;
}
