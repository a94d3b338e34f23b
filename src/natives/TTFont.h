// TrueType text: fonts turned into a square glyph atlas on demand, cached by
// character and reused in use-count order; the process-wide font cache; and
// the text drawing the Image class does with them.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "os/FontFace.h"
#include "ryn/Bitmap.h"
#include "ryn/PString.h"

// A font's cache key: six style bytes, the cell height and the two names.
struct TTFontRecord {
    uint8_t bold = 0;
    uint8_t italic = 0;
    uint8_t underline = 0;
    uint8_t strikeout = 0;
    uint8_t shadow = 0;
    uint8_t antialias = 0;
    int32_t size = 0;
    Ryn::PString charsetName;  // may be empty
    Ryn::PString faceName;

    bool operator==(const TTFontRecord&) const = default;
    // The style word TTFont::Init takes.
    uint32_t StyleWord() const;
};

// The font calls TTFont makes, process-wide so that tests can stand in for
// them; bound to the os font services.
struct TTFontGDI {
    os::FontFace* (*createFont)(const os::FontRequest& request);
    void (*deleteFont)(os::FontFace* face);
    bool (*getTextMetrics)(os::FontFace* face, os::FontMetrics& metrics);
    int (*getTextCharsetInfo)(os::FontFace* face, uint32_t unicodeRanges[4]);
    bool (*getCharABCWidths)(os::FontFace* face, uint32_t first, uint32_t last, os::CharABC* out);
    bool (*textOut)(os::FontFace* face, const os::PixelTarget& target, int x, int y, uint32_t character);
    // Why no font can be made at all, or null; may itself be null.
    const char* (*unavailable)() = nullptr;
};
extern TTFontGDI g_ttFontGDI;
// The os font services, for tests that restore or wrap them.
extern const TTFontGDI kTTFontGDIDefault;

// One glyph as GetGlyph gives it: its atlas rectangle in texture
// coordinates, its ABC widths and how far it moves the pen.
struct TTGlyph {
    float u = 0, v = 0, width = 0, height = 0;
    os::CharABC abc;
    int32_t advance = 0;
};

// The atlas as a texture would hold it: a copy of the atlas pixels, brought
// up to date when the atlas changed. Nothing draws it here.
struct TTAtlasTexture {
    int size = 0;
    std::vector<uint32_t> pixels;
    uint32_t uploads = 0;
};

class TTFont {
public:
    // Bits of the style word.
    static constexpr uint32_t kBold = 1u << 0;
    static constexpr uint32_t kUnderline = 1u << 1;
    static constexpr uint32_t kItalic = 1u << 2;
    static constexpr uint32_t kStrikeout = 1u << 5;
    static constexpr uint32_t kShadow = 1u << 6;
    static constexpr uint32_t kAntialias = 1u << 7;

    static constexpr int kMinAtlasSize = 64;
    static constexpr int kMaxAtlasSize = 512;
    static constexpr int kWantedCells = 64;
    static constexpr int32_t kDefaultSpaceWidth = 10;

    TTFont();
    ~TTFont();
    TTFont(const TTFont&) = delete;
    TTFont& operator=(const TTFont&) = delete;

    // True when the font is ready; logs why not otherwise.
    bool Init(const char* charsetName, const char* faceName, int32_t size, uint32_t style);
    // The glyph slot of the code point, or `defaultSlot` outside every range.
    int FindGlyphSlot(uint32_t codePoint, int defaultSlot) const;
    // False when the character has nothing to draw (no size, zero advance,
    // no free cell); `glyph` still holds its advance then.
    bool GetGlyph(uint32_t character, TTGlyph& glyph);
    // Width of the UTF-8 text in pixels.
    int32_t MeasureText(std::string_view text) const;
    // Blends the glyph's atlas rectangle in `colour` (0xAARRGGBB) into the
    // format 2 picture with its top-left at (x, y), clipped to both pictures.
    void DrawGlyph(Ryn::Bitmap& picture, int x, int y, const TTGlyph& glyph, uint32_t colour) const;
    // Ends a drawing: the drawing context goes, and every cell's use count
    // returns to 0 so that the next drawing may reuse any cell.
    void ReleaseDrawingContext();
    // Frees everything Init made.
    void Release();

    bool Ready() const { return ready_; }
    int32_t CellHeight() const { return height_; }
    int32_t Ascent() const { return ascent_; }
    int32_t WidestWidth() const { return widestWidth_; }
    int32_t SpaceWidth() const { return spaceWidth_; }
    int CellWidth() const { return cellWidth_; }
    int AtlasSize() const { return atlasSize_; }
    int Columns() const { return columns_; }
    int Rows() const { return rows_; }
    const Ryn::Bitmap& Atlas() const { return atlas_; }
    // The texture copy, refreshed first when the atlas changed.
    const TTAtlasTexture& Texture();

private:
    struct Range {
        int firstSlot;
        uint32_t first;
        uint32_t last;
    };
    // A run of lit pixels in one row of a cell, from its top-left.
    struct Span {
        uint16_t row, start, end;
    };
    struct Cell {
        Cell* prev = nullptr;
        Cell* next = nullptr;
        int slot = -1;  // the glyph slot held; -1 none
        int x = 0, y = 0;
        uint32_t uses = 0;
        std::vector<Span> spans;  // the glyph's lit pixels, for drawing it
    };
    // Use counts stop here within one drawing, which bounds the group table.
    static constexpr uint32_t kMaxUses = 255;

    bool MakeDrawingContext();
    void RenderIntoCell(Cell& cell, int slot);
    void CountUse(Cell& cell);
    void Unlink(Cell& cell);
    void InsertAfter(Cell* after, Cell& cell);
    uint32_t SlotCharacter(int slot) const;

    bool ready_ = false;
    os::FontFace* face_ = nullptr;
    void (*deleteFace_)(os::FontFace*) = nullptr;  // of the calls that made the face
    bool drawingContext_ = false;
    Ryn::Bitmap atlas_;
    bool atlasChanged_ = false;
    TTAtlasTexture texture_;
    int32_t height_ = 0, ascent_ = 0;
    int32_t widestWidth_ = 0, spaceWidth_ = kDefaultSpaceWidth, extraWidth_ = 0;
    int cellWidth_ = 0, atlasSize_ = 0, columns_ = 0, rows_ = 0;
    float texelSize_ = 0;
    uint32_t style_ = 0;
    int shadowOffset_ = 0;
    std::vector<Range> ranges_;             // by first code point
    std::vector<os::CharABC> glyphWidths_;  // by glyph slot
    int defaultSlot_ = 0;
    // The use list runs from the least used cell; groupTail_[n] is the last
    // cell with use count n, or null.
    std::vector<Cell> cells_;
    Cell* useHead_ = nullptr;
    Cell* useTail_ = nullptr;
    Cell* groupTail_[kMaxUses + 1] = {};
    std::vector<Cell*> cellOfSlot_;
    std::vector<Cell*> usedCells_;  // cells counted since the last release
    const Cell* lastCell_ = nullptr;  // of the last glyph given
};

// The font of the record from the process-wide cache, made and kept (the 64
// most recently used) on first use; null when it cannot be made.
std::shared_ptr<TTFont> GetCachedFont(const TTFontRecord& record);
// Forgets every cached font (tests that change the font calls).
void ClearFontCache();
constexpr size_t kFontCacheCapacity = 64;

// Image.DrawText's drawing: each character of the UTF-8 text drawn from the
// font at the pen (starting at x, top at y) in `colour`, the pen moved by its
// advance, and the drawing context released at the end.
void DrawTextLine(TTFont& font, Ryn::Bitmap& picture, int x, int y, std::string_view text, uint32_t colour);
