// TrueType text beside its peers on the same face file and pixel size:
// DrawText of a 40-character line from cached glyphs against cairo's
// unantialiased text into an ARGB32 surface (target: ours at least cairo's
// characters per second), and 64 characters rendered for the first time on
// a fresh font against a plain FreeType loop rendering them one-bit and
// copying them out (target: at most 1.5 times its time). A fresh font is a
// new TTFont whose characters were never drawn in it; the face it opens is
// the one earlier fonts of the family and size left, as in the program.
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "natives/TTFont.h"

namespace {

constexpr int kCellHeight = 12;
constexpr const char* kFace = "DejaVu Sans";
constexpr const char* kLine = "Platform 3: 10:42 to Kelbrook is on time";  // 40 characters
constexpr int kLineCharacters = 40;
constexpr int kNewCharacters = 64;
constexpr uint32_t kFirstNewCharacter = 0x41;  // A to a tail of Latin-1 letters

std::string FaceFile() {
    FcInit();
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(kFace));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    std::string file;
    FcChar8* path = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) file = reinterpret_cast<char*>(path);
    if (match) FcPatternDestroy(match);
    return file;
}

// The face at the cell height the font records give, as ours opens it.
struct PeerFace {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    PeerFace() {
        FT_Init_FreeType(&library);
        if (FT_New_Face(library, FaceFile().c_str(), 0, &face) != 0) return;
        FT_Size_RequestRec size{};
        size.type = FT_SIZE_REQUEST_TYPE_CELL;
        size.height = kCellHeight * 64;
        FT_Request_Size(face, &size);
    }
    ~PeerFace() {
        if (face) FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
    // The em size in pixels that cell height gives.
    double EmPixels() const {
        return double(kCellHeight) * face->units_per_EM / double(face->ascender - face->descender);
    }
};

TTFontRecord Record() {
    TTFontRecord record;
    record.size = kCellHeight;
    record.faceName = kFace;
    return record;
}

void DrawText40_Ours(benchmark::State& state) {
    std::shared_ptr<TTFont> font = GetCachedFont(Record());
    Ryn::Bitmap picture;
    if (!font || !picture.Create(400, 20, 0)) {
        state.SkipWithError("no font");
        return;
    }
    DrawTextLine(*font, picture, 2, 2, kLine, 0xFFFFFFFFu);  // warm: every glyph in a cell
    for (auto _ : state) {
        DrawTextLine(*font, picture, 2, 2, kLine, 0xFFFFFFFFu);
        benchmark::DoNotOptimize(picture.Row32(8)[20]);
    }
    state.counters["chars_per_s"] = benchmark::Counter(double(kLineCharacters) * state.iterations(),
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(DrawText40_Ours);

void DrawText40_Cairo(benchmark::State& state) {
    PeerFace peer;
    if (!peer.face) {
        state.SkipWithError("no face");
        return;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 20);
    cairo_t* cr = cairo_create(surface);
    cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(peer.face, 0);
    cairo_set_font_face(cr, face);
    cairo_set_font_size(cr, peer.EmPixels());
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
    cairo_set_font_options(cr, options);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_move_to(cr, 2, 12);
    cairo_show_text(cr, kLine);  // warm: glyphs in cairo's cache
    for (auto _ : state) {
        cairo_move_to(cr, 2, 12);
        cairo_show_text(cr, kLine);
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface)[400 * 8 * 4 + 80]);
    }
    state.counters["chars_per_s"] = benchmark::Counter(double(kLineCharacters) * state.iterations(),
                                                       benchmark::Counter::kIsRate);
    cairo_font_options_destroy(options);
    cairo_destroy(cr);
    cairo_font_face_destroy(face);
    cairo_surface_destroy(surface);
}
BENCHMARK(DrawText40_Cairo);

// Characters A.. that are all letters: 0x41-0x5A, 0x61-0x7A, then Latin-1.
std::vector<uint32_t> NewCharacters() {
    std::vector<uint32_t> out;
    for (uint32_t c = kFirstNewCharacter; out.size() < kNewCharacters; ++c)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0xC0) out.push_back(c);
    return out;
}

void NewGlyphs64_Ours(benchmark::State& state) {
    const std::vector<uint32_t> characters = NewCharacters();
    const TTFontRecord record = Record();
    for (auto _ : state) {
        state.PauseTiming();
        auto font = std::make_unique<TTFont>();
        const bool ready = font->Init("", kFace, kCellHeight, record.StyleWord());
        state.ResumeTiming();
        if (!ready) {
            state.SkipWithError("no font");
            break;
        }
        TTGlyph glyph;
        for (uint32_t c : characters) benchmark::DoNotOptimize(font->GetGlyph(c, glyph));
        font->ReleaseDrawingContext();
        state.PauseTiming();
        font.reset();
        state.ResumeTiming();
    }
    state.counters["glyphs_per_s"] =
        benchmark::Counter(double(kNewCharacters) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(NewGlyphs64_Ours)->Iterations(300);

void NewGlyphs64_FreeTypeMono(benchmark::State& state) {
    const std::vector<uint32_t> characters = NewCharacters();
    PeerFace peer;
    if (!peer.face) {
        state.SkipWithError("no face");
        return;
    }
    std::vector<uint8_t> copies(64 * 64 * kNewCharacters);
    for (auto _ : state) {
        size_t at = 0;
        for (uint32_t c : characters) {
            if (FT_Load_Char(peer.face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) continue;
            const FT_Bitmap& bitmap = peer.face->glyph->bitmap;
            const size_t rowBytes = static_cast<size_t>(bitmap.pitch < 0 ? -bitmap.pitch : bitmap.pitch);
            for (unsigned row = 0; row < bitmap.rows && at + rowBytes <= copies.size(); ++row, at += rowBytes)
                std::memcpy(&copies[at], bitmap.buffer + row * rowBytes, rowBytes);
        }
        benchmark::DoNotOptimize(copies.data());
    }
    state.counters["glyphs_per_s"] =
        benchmark::Counter(double(kNewCharacters) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(NewGlyphs64_FreeTypeMono);

// The same loop on a face opened just before (untimed), as a fresh font's
// face is: what FreeType itself pays for a cold face.
void NewGlyphs64_FreeTypeMonoFreshFace(benchmark::State& state) {
    const std::vector<uint32_t> characters = NewCharacters();
    std::vector<uint8_t> copies(64 * 64 * kNewCharacters);
    for (auto _ : state) {
        state.PauseTiming();
        auto peer = std::make_unique<PeerFace>();
        state.ResumeTiming();
        size_t at = 0;
        for (uint32_t c : characters) {
            if (FT_Load_Char(peer->face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) continue;
            const FT_Bitmap& bitmap = peer->face->glyph->bitmap;
            const size_t rowBytes = static_cast<size_t>(bitmap.pitch < 0 ? -bitmap.pitch : bitmap.pitch);
            for (unsigned row = 0; row < bitmap.rows && at + rowBytes <= copies.size(); ++row, at += rowBytes)
                std::memcpy(&copies[at], bitmap.buffer + row * rowBytes, rowBytes);
        }
        benchmark::DoNotOptimize(copies.data());
        state.PauseTiming();
        peer.reset();
        state.ResumeTiming();
    }
    state.counters["glyphs_per_s"] =
        benchmark::Counter(double(kNewCharacters) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(NewGlyphs64_FreeTypeMonoFreshFace)->Iterations(1000);

// Ours with the rasterising call standing idle: our own share of a new glyph
// (cell choice, conversion, runs).
bool DrawNothing(os::FontFace*, const os::PixelTarget&, int, int, uint32_t) { return true; }
void NewGlyphs64_OursWithoutRasterising(benchmark::State& state) {
    g_ttFontGDI.textOut = DrawNothing;
    NewGlyphs64_Ours(state);
    g_ttFontGDI = kTTFontGDIDefault;
}
BENCHMARK(NewGlyphs64_OursWithoutRasterising)->Iterations(300);

// What a fresh font costs before its first glyph: the widths of every
// character its Unicode ranges hold, copied from the face when it is open
// (not part of either target).
void FontInit_Ours(benchmark::State& state) {
    for (auto _ : state) {
        TTFont font;
        benchmark::DoNotOptimize(font.Init("", kFace, kCellHeight, 0));
    }
}
BENCHMARK(FontInit_Ours)->Unit(benchmark::kMillisecond);

}  // namespace
