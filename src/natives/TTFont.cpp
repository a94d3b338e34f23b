// TrueType fonts as glyph atlases: Init measures every character the font's
// Unicode ranges hold, GetGlyph renders a character into a free atlas cell
// the first time it is drawn, and DrawGlyph blends a cell into a picture.
#include "natives/TTFont.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cwctype>
#include <list>
#include <mutex>
#include <strings.h>

#include "core/TextEncoding.h"
#include "os/Assert.h"
#include "script/runtime/GSMachine.h"

using GSRuntime::LogLine;

// Draws UTF-8 text in software: DrawTextLine decodes a character, gets its widths and atlas
// rectangle from GetGlyph, lets DrawGlyph blend it and moves the pen on. A character maps to a
// slot, which indexes the widths, and a slot to the cell now holding its picture. Cells are listed
// by their use count in the current drawing, so the head is reused first, and a cell in use is
// kept until ReleaseDrawingContext ends the drawing. Glyphs outlive a drawing until their cell is
// taken. Fonts come from Init directly or through a small shared cache.
const TTFontGDI kTTFontGDIDefault = {
    os::CreateFontFace, os::DeleteFontFace, os::GetFontMetrics,
    os::GetFontCharsetInfo, os::GetFontCharABCWidths, os::DrawFontChar, os::FontServicesFailure,
};
// Read again at each call, so replacing the table also affects fonts that already exist. Deleting
// a face is the exception: Init keeps that function in the font.
TTFontGDI g_ttFontGDI = kTTFontGDIDefault;

namespace {

using os::kDefaultCharset;
constexpr int kWeightNormal = 400;
constexpr int kWeightBold = 700;
constexpr int kQualityMono = 3;
constexpr int kQualityGrey = 4;
constexpr uint32_t kQuestionMark = 0x3F;
constexpr uint32_t kSpace = 0x20;
constexpr uint32_t kTab = 0x09;
constexpr uint32_t kEnDash = 0x2013;
constexpr uint32_t kRightQuote = 0x2019;
constexpr const char* kNoCellFits = "TTFont::Init> '%s' no glyph cell fits the atlas";
// Face names are cut to this many characters, as the wide-character
// conversion bounded them.
constexpr size_t kMaxFaceNameCharacters = 256;

struct CharsetName {
    const char* name;
    int value;
};
constexpr CharsetName kCharsets[] = {
    {"ansi", 0},        {"baltic", 186},     {"big5", 136},    {"default", 1},     {"easteurope", 238},
    {"gb2312", 134},    {"greek", 161},      {"hangul", 129},  {"mac", 77},        {"oem", 255},
    {"russian", 204},   {"shiftjis", 128},   {"symbol", 2},    {"turkish", 162},   {"vietnamese", 163},
    {"johab", 130},     {"arabic", 178},     {"hebrew", 177},  {"thai", 222},
};

// Compares without regard to case; a name that is not in the table gives the default charset. The
// name must not be null, which Init sees to.
int CharsetValue(const char* name) {
    for (const CharsetName& charset : kCharsets)
        if (strcasecmp(name, charset.name) == 0) return charset.value;
    return kDefaultCharset;
}

// The OS/2 Unicode subset bits 0-83, each with its first range.
struct UnicodeRange {
    int bit;
    uint32_t first;
    uint32_t last;
    const char* name;
};
// Rows follow the subset bits, not the code points: bit 8 starts at 0x2C80 while bit 9 starts at
// 0x0400. Init therefore sorts the ranges it picks before anything is looked up. No two rows
// overlap, so a code point has at most one slot.
constexpr UnicodeRange kUnicodeRanges[] = {
    {0, 0x0020, 0x007E, "Basic Latin"},
    {1, 0x00A0, 0x00FF, "Latin-1 Supplement"},
    {2, 0x0100, 0x017F, "Latin Extended-A"},
    {3, 0x0180, 0x024F, "Latin Extended-B"},
    {4, 0x0250, 0x02AF, "IPA Extensions"},
    {5, 0x02B0, 0x02FF, "Spacing Modifier Letters"},
    {6, 0x0300, 0x036F, "Combining Diacritical Marks"},
    {7, 0x0370, 0x03FF, "Greek and Coptic"},
    {8, 0x2C80, 0x2CFF, "Coptic"},
    {9, 0x0400, 0x04FF, "Cyrillic"},
    {10, 0x0530, 0x058F, "Armenian"},
    {11, 0x0590, 0x05FF, "Hebrew"},
    {12, 0xA500, 0xA63F, "Vai"},
    {13, 0x0600, 0x06FF, "Arabic"},
    {14, 0x07C0, 0x07FF, "NKo"},
    {15, 0x0900, 0x097F, "Devanagari"},
    {16, 0x0980, 0x09FF, "Bengali"},
    {17, 0x0A00, 0x0A7F, "Gurmukhi"},
    {18, 0x0A80, 0x0AFF, "Gujarati"},
    {19, 0x0B00, 0x0B7F, "Oriya"},
    {20, 0x0B80, 0x0BFF, "Tamil"},
    {21, 0x0C00, 0x0C7F, "Telugu"},
    {22, 0x0C80, 0x0CFF, "Kannada"},
    {23, 0x0D00, 0x0D7F, "Malayalam"},
    {24, 0x0E00, 0x0E7F, "Thai"},
    {25, 0x0E80, 0x0EFF, "Lao"},
    {26, 0x10A0, 0x10FF, "Georgian"},
    {27, 0x1B00, 0x1B7F, "Balinese"},
    {28, 0x1100, 0x11FF, "Hangul Jamo"},
    {29, 0x1E00, 0x1EFF, "Latin Extended Additional"},
    {30, 0x1F00, 0x1FFF, "Greek Extended"},
    {31, 0x2000, 0x206F, "General Punctuation"},
    {32, 0x2070, 0x209F, "Superscripts And Subscripts"},
    {33, 0x20A0, 0x20CF, "Currency Symbols"},
    {34, 0x20D0, 0x20FF, "Combining Diacritical Marks For Symbols"},
    {35, 0x2100, 0x214F, "Letterlike Symbols"},
    {36, 0x2150, 0x218F, "Number Forms"},
    {37, 0x2190, 0x21FF, "Arrows"},
    {38, 0x2200, 0x22FF, "Mathematical Operators"},
    {39, 0x2300, 0x23FF, "Miscellaneous Technical"},
    {40, 0x2400, 0x243F, "Control Pictures"},
    {41, 0x2440, 0x245F, "Optical Character Recognition"},
    {42, 0x2460, 0x24FF, "Enclosed Alphanumerics"},
    {43, 0x2500, 0x257F, "Box Drawing"},
    {44, 0x2580, 0x259F, "Block Elements"},
    {45, 0x25A0, 0x25FF, "Geometric Shapes"},
    {46, 0x2600, 0x26FF, "Miscellaneous Symbols"},
    {47, 0x2700, 0x27BF, "Dingbats"},
    {48, 0x3000, 0x303F, "CJK Symbols And Punctuation"},
    {49, 0x3040, 0x309F, "Hiragana"},
    {50, 0x30A0, 0x30FF, "Katakana"},
    {51, 0x3100, 0x312F, "Bopomofo"},
    {52, 0x3130, 0x318F, "Hangul Compatibility Jamo"},
    {53, 0xA840, 0xA87F, "Phags-pa"},
    {54, 0x3200, 0x32FF, "Enclosed CJK Letters And Months"},
    {55, 0x3300, 0x33FF, "CJK Compatibility"},
    {56, 0xAC00, 0xD7AF, "Hangul Syllables"},
    {57, 0xD800, 0xDFFF, "Non-Plane 0"},
    {58, 0x10900, 0x1091F, "Phoenician"},
    {59, 0x4E00, 0x9FFF, "CJK Unified Ideographs"},
    {60, 0xE000, 0xF8FF, "Private Use Area"},
    {61, 0x31C0, 0x31EF, "CJK Strokes"},
    {62, 0xFB00, 0xFB4F, "Alphabetic Presentation Forms"},
    {63, 0xFB50, 0xFDFF, "Arabic Presentation Forms-A"},
    {64, 0xFE20, 0xFE2F, "Combining Half Marks"},
    {65, 0xFE10, 0xFE1F, "Vertical Forms"},
    {66, 0xFE50, 0xFE6F, "Small Form Variants"},
    {67, 0xFE70, 0xFEFF, "Arabic Presentation Forms-B"},
    {68, 0xFF00, 0xFFEF, "Halfwidth And Fullwidth Forms"},
    {69, 0xFFF0, 0xFFFF, "Specials"},
    {70, 0x0F00, 0x0FFF, "Tibetan"},
    {71, 0x0700, 0x074F, "Syriac"},
    {72, 0x0780, 0x07BF, "Thaana"},
    {73, 0x0D80, 0x0DFF, "Sinhala"},
    {74, 0x1000, 0x109F, "Myanmar"},
    {75, 0x1200, 0x137F, "Ethiopic"},
    {76, 0x13A0, 0x13FF, "Cherokee"},
    {77, 0x1400, 0x167F, "Unified Canadian Aboriginal Syllabics"},
    {78, 0x1680, 0x169F, "Ogham"},
    {79, 0x16A0, 0x16FF, "Runic"},
    {80, 0x1780, 0x17FF, "Khmer"},
    {81, 0x1800, 0x18AF, "Mongolian"},
    {82, 0x2800, 0x28FF, "Braille"},
    {83, 0xA000, 0xA48C, "Yi, Yi Radicals"},
};
static_assert(std::size(kUnicodeRanges) == 84);
constexpr bool RangeBitsInOrder() {
    for (size_t i = 0; i < std::size(kUnicodeRanges); ++i)
        if (kUnicodeRanges[i].bit != static_cast<int>(i)) return false;
    return true;
}
static_assert(RangeBitsInOrder(), "one row per bit, in bit order");

// ASCII is decided here, so the locale has no say in it: space and 0x09 to 0x0D. Above that the C
// library decides, up to 0xFFFF; higher code points never count as white space.
bool IsWhiteSpace(uint32_t character) {
    if (character < 0x80) return character == ' ' || (character >= '\t' && character <= '\r');
    return character <= 0xFFFF && std::iswspace(static_cast<wint_t>(character));
}

// Counts decoded characters rather than bytes, so the cut never falls inside a character: of 300
// two-byte letters, 256 remain, in 512 bytes. A null name becomes an empty one.
std::string BoundedFaceName(const char* faceName) {
    const std::string_view name(faceName ? faceName : "");
    size_t pos = 0;
    for (size_t count = 0; pos < name.size() && count < kMaxFaceNameCharacters; ++count) DecodeUTF8Char(name, pos);
    return std::string(name.substr(0, pos));
}

// Brings a 64-bit sum back to 32 bits by pinning it to the nearest limit instead of letting it
// wrap.
int32_t Saturate(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

}  // namespace

// Packs the record's switches into the bit mask that Init takes as its style.
uint32_t TTFontRecord::StyleWord() const {
    return (bold ? TTFont::kBold : 0u) | (underline ? TTFont::kUnderline : 0u) | (italic ? TTFont::kItalic : 0u) |
           (strikeout ? TTFont::kStrikeout : 0u) | (shadow ? TTFont::kShadow : 0u) |
           (antialias ? TTFont::kAntialias : 0u);
}

TTFont::TTFont() = default;

TTFont::~TTFont() { Release(); }

// Returns the font to its unloaded state; Init calls it first and again on its later failures, so
// a failed font holds no face or cells. The drawing context goes first because usedCells_ points
// into cells_, and those pointers must be followed before the cells are cleared. The style is left
// alone, as Init sets it anew.
void TTFont::Release() {
    ReleaseDrawingContext();
    if (face_) deleteFace_(face_);
    face_ = nullptr;
    ready_ = false;
    cellOfSlot_.clear();
    usedCells_.clear();
    lastCell_ = nullptr;
    cells_.clear();
    useHead_ = useTail_ = nullptr;
    std::fill(std::begin(groupTail_), std::end(groupTail_), nullptr);
    atlas_ = Ryn::Bitmap();
    atlasChanged_ = false;
    ranges_.clear();
    texture_ = TTAtlasTexture();
    glyphWidths_.clear();
    height_ = ascent_ = widestWidth_ = 0;
    spaceWidth_ = kDefaultSpaceWidth;
    cellWidth_ = atlasSize_ = columns_ = rows_ = 0;
    shadowOffset_ = 0;
    defaultSlot_ = 0;
}

// Loads a face and lays out an empty atlas; no glyph is rendered yet. It may be called again on a
// loaded font, which drops the old face first. ready_ is set only near the end, so after any
// failure GetGlyph, MeasureText and DrawGlyph refuse to work.
bool TTFont::Init(const char* charsetName, const char* faceName, int32_t size, uint32_t style) {
    Release();
    style_ = style;
    extraWidth_ = 0;
    const std::string face = BoundedFaceName(faceName);
    const char* name = face.c_str();
    if (size <= 0) {
        LogLine("TTFont::Init> '%s' size %d is not a cell height", name, size);
        return false;
    }

    os::FontRequest request;
    request.faceName = name;
    request.charset = CharsetValue(charsetName ? charsetName : "");
    request.height = size;
    request.weight = (style & kBold) ? kWeightBold : kWeightNormal;
    request.italic = (style & kItalic) != 0;
    request.underline = (style & kUnderline) != 0;
    request.strikeout = (style & kStrikeout) != 0;
    request.quality = (style & kAntialias) ? kQualityGrey : kQualityMono;
    // Kept next to the face so that it is deleted by the function that belongs to its creator,
    // even if g_ttFontGDI is replaced in the meantime.
    deleteFace_ = g_ttFontGDI.deleteFont;
    face_ = g_ttFontGDI.createFont(request);
    if (!face_) {
        // A program without its font module says so before the usual lines.
        if (const char* failure = g_ttFontGDI.unavailable ? g_ttFontGDI.unavailable() : nullptr)
            LogLine("TTFont::Init> '%s' %s", name, failure);
        LogLine("TTFont::Init> '%s' CreateFontW failed", name);
        // A second attempt makes sense only with a different charset, so a request that already
        // used the default one ends here.
        if (request.charset != kDefaultCharset) {
            LogLine("TTFont::Init> '%s' retrying with DEFAULT_CHARSET", name);
            request.charset = kDefaultCharset;
            face_ = g_ttFontGDI.createFont(request);
        }
        if (!face_) {
            LogLine("TTFont::Init> '%s' failed retry", name);
            return false;
        }
    }

    os::FontMetrics metrics;
    if (!g_ttFontGDI.getTextMetrics(face_, metrics)) {
        LogLine("TTFont::Init> '%s' GetTextMetricsW failed", name);
        Release();
        return false;
    }
    height_ = metrics.height;
    ascent_ = metrics.ascent;
    // The shadow lies one pixel right and one pixel down, so the cell needs one more row here and
    // one more column in cellWidth_.
    if (style & kShadow) {
        shadowOffset_ = 1;
        height_ = Saturate(int64_t(height_) + 1);
    }
    // A cell taller than the largest atlas fails before every width is read.
    if (height_ <= 0 || height_ >= kMaxAtlasSize) {
        LogLine(kNoCellFits, name);
        Release();
        return false;
    }

    // Four 32-bit words of Unicode subset bits, filled by the same call that returns the charset;
    // the range loop below depends on them.
    uint32_t signature[4] = {};
    if (g_ttFontGDI.getTextCharsetInfo(face_, signature) == kDefaultCharset) {
        LogLine("TTFont::Init> '%s' DEFAULT_CHARSET", name);
        Release();
        return false;
    }

    // Slots are numbered in table order; lookups bisect by code point.
    size_t slots = 0;
    // A row's bit picks a word and a place in it: bit 59 is word 1, place 27. Chosen ranges get
    // consecutive slots. With bits 0 and 1 set, Basic Latin takes slots 0 to 94 and Latin-1
    // Supplement starts at slot 95.
    for (const UnicodeRange& row : kUnicodeRanges) {
        if (!(signature[row.bit / 32] & (1u << (row.bit % 32)))) continue;
        ranges_.push_back({static_cast<int>(slots), row.first, row.last});
        slots += row.last - row.first + 1;
    }
    if (ranges_.empty()) {
        LogLine("TTFont::Init> '%s' has no Unicode ranges", name);
        Release();
        return false;
    }
    glyphWidths_.resize(slots);
    for (size_t i = 0; i < ranges_.size(); ++i) {
        const Range& range = ranges_[i];
        // Each range writes its widths from its own first slot on, so together the calls fill the
        // whole vector.
        if (!g_ttFontGDI.getCharABCWidths(face_, range.first, range.last, &glyphWidths_[range.firstSlot])) {
            LogLine("TTFont::Init> '%s' Unable to get char widths for range %d", name, static_cast<int>(i));
            Release();
            return false;
        }
    }
    // Only the search order changes here. Each range carries its firstSlot, so the widths already
    // read stay where they are. FindGlyphSlot needs this order for its bisection.
    std::sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return a.first < b.first; });

    const bool lined = (style & (kUnderline | kStrikeout)) != 0;
    for (os::CharABC& abc : glyphWidths_) {
        // A face's widths are its own; keep them to what a cell can hold.
        abc.a = std::clamp(abc.a, -kMaxAtlasSize, kMaxAtlasSize);
        abc.b = std::clamp(abc.b, 0, kMaxAtlasSize);
        abc.c = std::clamp(abc.c, -kMaxAtlasSize, kMaxAtlasSize);
        // An underline or strikeout must run through the gaps between letters, so the whole
        // advance becomes the drawn width: {1, 6, 1} turns into {0, 8, 0}. The sum, and with it
        // the pen movement, stays the same.
        if (lined) abc = {0, abc.a + abc.b + abc.c, 0};
        widestWidth_ = std::max(widestWidth_, abc.b);
    }
    // Stands in for characters the font lacks. Without a question mark it is slot 0, which exists
    // because at least one range was found; lookups that pass defaultSlot_ thus always get a valid
    // index.
    defaultSlot_ = FindGlyphSlot(kQuestionMark, 0);
    // If the font has no space, the width set by Release stays in force.
    const int spaceSlot = FindGlyphSlot(kSpace, -1);
    if (spaceSlot >= 0) {
        const os::CharABC& space = glyphWidths_[spaceSlot];
        spaceWidth_ = space.a + space.b + space.c;
    }

    // The extra pixel keeps neighbouring glyphs apart, as the extra row in cellPitch does
    // vertically.
    cellWidth_ = shadowOffset_ + widestWidth_ + 1 + (lined ? 1 : 0);
    const int64_t cellPitch = int64_t(height_) + 1;
    // Whole rows times whole columns. With a height of 20 and a cell width of 16, an atlas of 256
    // holds 12 rows of 16 columns, 192 cells.
    const auto cellsIn = [&](int64_t atlas) { return (atlas / cellPitch) * (atlas / cellWidth_); };
    int atlasSize = kMinAtlasSize;
    while (cellsIn(atlasSize) < kWantedCells && atlasSize * 2 <= kMaxAtlasSize) atlasSize *= 2;
    // The atlas stops growing at its largest size, which is acceptable with fewer cells than
    // wanted but not with none: GetGlyph relies on the list having a head.
    if (cellsIn(atlasSize) < 1) {
        LogLine(kNoCellFits, name);
        Release();
        return false;
    }
    atlasSize_ = atlasSize;
    columns_ = atlasSize / cellWidth_;
    rows_ = static_cast<int>(atlasSize / cellPitch);
    texelSize_ = 1.0f / static_cast<float>(atlasSize);

    if (!atlas_.Create(atlasSize, atlasSize, 0)) {
        LogLine("TTFont::Init> '%s' CreateDIBSection failed", name);
        Release();
        return false;
    }
    // The vector gets its final size before any cell is linked. The list, cellOfSlot_, usedCells_
    // and lastCell_ hold plain pointers into it, so it must not be resized while the font is
    // loaded.
    cells_.resize(static_cast<size_t>(columns_) * static_cast<size_t>(rows_));
    for (size_t j = 0; j < cells_.size(); ++j) {
        Cell& cell = cells_[j];
        cell.x = cellWidth_ * static_cast<int>(j % columns_);
        cell.y = static_cast<int>(j / columns_) * static_cast<int>(cellPitch);
        InsertAfter(useTail_, cell);
    }
    // All cells start with count 0 and form one group, which ends at the tail of the list.
    groupTail_[0] = useTail_;
    cellOfSlot_.assign(glyphWidths_.size(), nullptr);
    // Makes the first Texture call hand out a copy even if no glyph has been rendered.
    atlasChanged_ = true;
    ready_ = true;
    ReleaseDrawingContext();
    return true;
}

// Finds the first range that starts beyond the code point; the one before it is the only
// candidate. With Basic Latin at slot 0 and Latin-1 Supplement at slot 95, 0xE9 gives 95 + 73 =
// 168, while 0x90 lies between the two and gives the default. An en dash is looked up as a hyphen,
// whether or not the font has one.
int TTFont::FindGlyphSlot(uint32_t codePoint, int defaultSlot) const {
    if (codePoint == kEnDash) codePoint = '-';
    if (codePoint > 0xFFFF) return defaultSlot;
    auto range = std::upper_bound(ranges_.begin(), ranges_.end(), codePoint,
                                  [](uint32_t c, const Range& r) { return c < r.first; });
    if (range == ranges_.begin()) return defaultSlot;
    --range;
    if (codePoint > range->last) return defaultSlot;
    return range->firstSlot + static_cast<int>(codePoint - range->first);
}

// The reverse of FindGlyphSlot, used when rendering. It walks all ranges because they are sorted
// by code point, and their slots need not rise in that order.
uint32_t TTFont::SlotCharacter(int slot) const {
    for (const Range& range : ranges_)
        if (slot >= range.firstSlot && slot <= range.firstSlot + static_cast<int>(range.last - range.first))
            return range.first + static_cast<uint32_t>(slot - range.firstSlot);
    return kQuestionMark;
}

bool TTFont::MakeDrawingContext() {
    drawingContext_ = true;
    return true;
}

// Ends a drawing: every cell may be reused again, but the glyphs stay in place and are found
// through cellOfSlot_ next time. The list order is kept, so cells this drawing did not touch are
// taken first and the most used ones last.
void TTFont::ReleaseDrawingContext() {
    drawingContext_ = false;
    if (cells_.empty()) return;
    // The counts order one drawing's cells; the next drawing may take any.
    for (Cell* cell : usedCells_) cell->uses = 0;
    usedCells_.clear();
    std::fill(std::begin(groupTail_), std::end(groupTail_), nullptr);
    groupTail_[0] = useTail_;
}

// Takes a cell out of the list, moving the head or tail when the cell was at an end. groupTail_ is
// not adjusted; CountUse handles that.
void TTFont::Unlink(Cell& cell) {
    (cell.prev ? cell.prev->next : useHead_) = cell.next;
    (cell.next ? cell.next->prev : useTail_) = cell.prev;
    cell.prev = cell.next = nullptr;
}

// Links an unlinked cell behind the given one, or at the head when that is null. On an empty list
// the cell becomes both head and tail.
void TTFont::InsertAfter(Cell* after, Cell& cell) {
    cell.prev = after;
    cell.next = after ? after->next : useHead_;
    (cell.next ? cell.next->prev : useTail_) = &cell;
    (after ? after->next : useHead_) = &cell;
}

// Raises the cell's count and keeps the list ordered by count: the cell
// moves to the front of the next count's group.
void TTFont::CountUse(Cell& cell) {
    const uint32_t uses = cell.uses;
    // At the cap the cell keeps its count and place, so uses + 1 never indexes groupTail_ beyond
    // kMaxUses.
    if (uses == kMaxUses) return;
    // Only cells leaving count 0 are noted, so each appears once and ReleaseDrawingContext need
    // not visit the whole atlas.
    if (uses == 0) usedCells_.push_back(&cell);
    Cell* tail = groupTail_[uses];
    KORVEX_ASSERT(tail && tail->uses == uses);
    // The last cell of its group already stands where the next group begins, so only the group's
    // tail moves back, or becomes null if the cell was alone. Otherwise the cell goes behind the
    // tail: from A0 B0 C0, using A gives B0 C0 A1, and then using B gives C0 B1 A1.
    if (tail == &cell) {
        groupTail_[uses] = cell.prev && cell.prev->uses == uses ? cell.prev : nullptr;
    } else {
        Unlink(cell);
        InsertAfter(tail, cell);
    }
    cell.uses = uses + 1;
    if (!groupTail_[uses + 1]) groupTail_[uses + 1] = &cell;
}

void TTFont::RenderIntoCell(Cell& cell, int slot) {
    const os::CharABC& abc = glyphWidths_[slot];
    const int width = std::min(abc.b + shadowOffset_, cellWidth_);
    const int height = std::min(height_, atlasSize_ - cell.y);
    // What the cell held before must not show through the new glyph.
    cell.spans.clear();
    for (int y = cell.y; y < cell.y + height; ++y) std::fill_n(atlas_.Row32(y) + cell.x, cellWidth_, 0u);
    os::PixelTarget target;
    target.pixels = atlas_.Row32(0);
    target.width = target.height = atlasSize_;
    target.clipLeft = cell.x;
    target.clipTop = cell.y;
    target.clipRight = cell.x + cellWidth_;
    target.clipBottom = cell.y + height;
    const uint32_t character = SlotCharacter(slot);
    // Starting at minus abc.a puts the glyph's leftmost ink on the cell's left edge; callers add
    // abc.a back to the pen. An empty glyph leaves no spans, so DrawGlyph paints nothing for it.
    if (!g_ttFontGDI.textOut(face_, target, cell.x - abc.a, cell.y, character)) return;  // an empty glyph
    // Goes from the bottom up because the shadow reads the raw level one row higher and one column
    // to the left. From the top down that row would already be converted, its low byte 0xFF for
    // every lit pixel, and a level of 0x80 would cast a full shadow.
    for (int y = cell.y + height - 1; y >= cell.y; --y) {
        uint32_t* row = atlas_.Row32(y);
        for (int x = cell.x; x < cell.x + width; ++x) {
            const uint32_t level = row[x] & 0xFFu;
            if (level) {
                // The level moves into the alpha byte and the colour becomes white, so DrawGlyph
                // can tint it.
                row[x] = (level << 24) | 0x00FFFFFFu;
            } else if (shadowOffset_ && x > cell.x && y > cell.y) {
                row[x] = (atlas_.Row32(y - 1)[x - 1] & 0xFFu) << 24;
            } else if (style_ < kShadow) {
                row[x] = 0x00FFFFFFu;
            }
        }
    }
    // Records the lit runs of each row, relative to the cell and with the end excluded: alphas 0,
    // 5, 9, 0 give start 1 and end 3. Shadow pixels count as lit. DrawGlyph uses the runs to skip
    // empty pixels.
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = atlas_.Row32(cell.y + y) + cell.x;
        for (int x = 0; x < width;) {
            if ((row[x] >> 24) == 0) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < width && (row[x] >> 24) != 0) ++x;
            cell.spans.push_back({static_cast<uint16_t>(y), static_cast<uint16_t>(start), static_cast<uint16_t>(x)});
        }
    }
}

// False means there is nothing to draw, yet glyph.advance may still be set and the caller should
// move the pen by it. The rectangle in a returned glyph is good only while its cell keeps that
// picture, so draw it before calling ReleaseDrawingContext.
bool TTFont::GetGlyph(uint32_t character, TTGlyph& glyph) {
    glyph = TTGlyph();
    if (!ready_) return false;
    if (character < kSpace && character != kTab) return false;
    const bool lined = (style_ & (kUnderline | kStrikeout)) != 0;
    // White space normally just moves the pen. In an underlined or struck-out font it is drawn as
    // a space glyph, so that the line continues between words.
    if (IsWhiteSpace(character)) {
        if (!lined) {
            glyph.advance = spaceWidth_;
            return false;
        }
        character = kSpace;
    }
    if (character == kRightQuote) character = '\'';
    const int slot = FindGlyphSlot(character, defaultSlot_);
    glyph.abc = glyphWidths_[slot];
    glyph.advance = glyph.abc.a + glyph.abc.b + glyph.abc.c;
    if (glyph.advance == 0) return false;

    Cell* cell = cellOfSlot_[slot];
    if (!cell) {
        MakeDrawingContext();
        // The list rises by use count, so a head already in use means that all cells are. The
        // glyph is then skipped rather than overwriting one from the same drawing.
        cell = useHead_;
        if (cell->uses != 0) return false;  // every cell is in this drawing
        // The former owner must forget the cell, or its next lookup would find the new glyph's
        // picture.
        if (cell->slot >= 0) cellOfSlot_[cell->slot] = nullptr;
        cell->slot = slot;
        RenderIntoCell(*cell, slot);
        cellOfSlot_[slot] = cell;
        atlasChanged_ = true;
    }
    CountUse(*cell);
    lastCell_ = cell;

    glyph.u = static_cast<float>(cell->x) * texelSize_;
    glyph.v = static_cast<float>(cell->y) * texelSize_;
    glyph.width = static_cast<float>(glyph.abc.b + shadowOffset_) * texelSize_;
    glyph.height = static_cast<float>(height_) * texelSize_;
    return true;
}

// Adds up the advances and takes off the blank space after the last character. With widths {1, 6,
// 1} for both letters, "AB" measures 8 + 8 - 1 = 15. A final space is removed whole, but only one
// of them. Control characters other than the white space among tab are passed over.
int32_t TTFont::MeasureText(std::string_view text) const {
    if (!ready_) return 0;
    int64_t width = 0;
    int64_t lastTrailing = 0;
    for (size_t pos = 0; pos < text.size();) {
        const uint32_t character = DecodeUTF8Char(text, pos);
        if (character < kSpace && character != kTab) continue;
        if (IsWhiteSpace(character)) {
            width += spaceWidth_;
            lastTrailing = spaceWidth_;
            continue;
        }
        const os::CharABC& abc = glyphWidths_[FindGlyphSlot(character, defaultSlot_)];
        width += int64_t(abc.a) + abc.b + abc.c;
        lastTrailing = abc.c;
    }
    return Saturate(width - lastTrailing);
}

namespace {

// Blends atlas pixels into the picture in one colour: with l = s.a * k.a +
// 255 and m = 65535 - l, each colour d.c = (((s.c * k.c + 255) * l >> 8) +
// d.c * m) >> 16 and d.a = (d.a * m + (l * l >> 8)) >> 16, all in 32 bits.
// Unlit pixels (alpha 0) leave the picture as it is. Atlas pixels repeat (a
// one-bit glyph has one lit value), so the source side is worked out once
// per value.
class GlyphBlend {
public:
    explicit GlyphBlend(uint32_t colour)
        : kb_(colour & 0xFFu), kg_((colour >> 8) & 0xFFu), kr_((colour >> 16) & 0xFFu), ka_(colour >> 24) {}

    void Run(uint32_t* destination, const uint32_t* source, int64_t count) {
        for (int64_t i = 0; i < count; ++i) {
            const uint32_t s = source[i];
            if ((s >> 24) == 0) continue;
            if (s != last_) Prepare(s);
            const uint32_t d = destination[i];
            destination[i] = ((tb_ + (d & 0xFFu) * m_) >> 16) | (((tg_ + ((d >> 8) & 0xFFu) * m_) >> 16) << 8) |
                             (((tr_ + ((d >> 16) & 0xFFu) * m_) >> 16) << 16) | (((ta_ + (d >> 24) * m_) >> 16) << 24);
        }
    }

private:
    // Works out everything that depends only on the source pixel and the colour. At full level and
    // full alpha l is 255 * 255 + 255 = 65280, and the largest product, 65280 * 65280 =
    // 4261478400, still fits 32 bits. White on black then gives 16646400 >> 16 = 254.
    void Prepare(uint32_t s) {
        last_ = s;
        const uint32_t l = (s >> 24) * ka_ + 255;
        m_ = 65535 - l;
        tb_ = (((s & 0xFFu) * kb_ + 255) * l) >> 8;
        tg_ = ((((s >> 8) & 0xFFu) * kg_ + 255) * l) >> 8;
        tr_ = ((((s >> 16) & 0xFFu) * kr_ + 255) * l) >> 8;
        ta_ = (l * l) >> 8;
    }

    const uint32_t kb_, kg_, kr_, ka_;
    uint32_t last_ = 0;  // an unlit value: nothing worked out yet
    uint32_t m_ = 0, tb_ = 0, tg_ = 0, tr_ = 0, ta_ = 0;
};

// A texture coordinate as a pixel of the atlas, kept inside it.
int64_t AtlasPixel(float coordinate, int atlasSize, int64_t limit) {
    // Half a pixel is added so that the cut to an integer rounds: x 48 in an atlas of 256 is
    // stored as 0.1875 and comes back as 48.
    const float pixel = coordinate * static_cast<float>(atlasSize) + 0.5f;
    if (!(pixel >= 0)) return 0;  // NaN too
    return pixel >= static_cast<float>(limit) ? limit : static_cast<int64_t>(pixel);
}

}  // namespace

// Places the top left corner of the glyph's cell at x, y and clips to the picture. Other pixel
// formats are left untouched.
void TTFont::DrawGlyph(Ryn::Bitmap& picture, int x, int y, const TTGlyph& glyph, uint32_t colour) const {
    if (!ready_ || picture.GetFormat() != Ryn::Bitmap::Format::BGRA || picture.Width() <= 0) return;
    const int64_t sx = AtlasPixel(glyph.u, atlasSize_, atlasSize_);
    const int64_t sy = AtlasPixel(glyph.v, atlasSize_, atlasSize_);
    const int64_t sw = AtlasPixel(glyph.width, atlasSize_, atlasSize_ - sx);
    const int64_t sh = AtlasPixel(glyph.height, atlasSize_, atlasSize_ - sy);
    // The part of that rectangle inside the picture.
    const int64_t width = picture.Width();
    // Clip edges count from the glyph's corner: at x = -3 drawing starts at column 3, and at x =
    // 95 in a picture 100 wide it stops before column 5. The 64-bit type lets even the lowest int
    // be negated.
    const int64_t left = std::max<int64_t>(0, -int64_t(x));
    const int64_t top = std::max<int64_t>(0, -int64_t(y));
    const int64_t right = std::min<int64_t>(sw, width - x);
    const int64_t bottom = std::min<int64_t>(sh, int64_t(picture.Height()) - y);
    if (left >= right || top >= bottom) return;
    const uint32_t* atlas = atlas_.Row32(0);
    uint32_t* pixels = picture.Row32(0);  // rows follow each other
    GlyphBlend blend(colour);
    const auto draw = [&](int64_t row, int64_t from, int64_t to) {
        blend.Run(pixels + (y + row) * width + x + from, atlas + (sy + row) * atlasSize_ + sx + from, to - from);
    };

    // A whole cell's glyph: only its lit runs. The glyph GetGlyph gave last
    // is the usual one; otherwise the cell is found from the rectangle.
    const Cell* cell = lastCell_;
    if (!cell || cell->x != sx || cell->y != sy) {
        const int pitch = height_ + 1;
        const size_t j = static_cast<size_t>(static_cast<int>(sy) / pitch) * static_cast<size_t>(columns_) +
                         static_cast<size_t>(static_cast<int>(sx) / cellWidth_);
        cell = j < cells_.size() ? &cells_[j] : nullptr;
    }
    // The corner is compared again because the index can mislead: a rectangle starting in the
    // strip right of the last column computes to the first cell of the next row. Rectangles that
    // match no cell, or exceed one, are blended pixel by pixel below.
    if (cell && cell->x == sx && cell->y == sy && sw <= cellWidth_ && sh <= height_) {
        for (const Span& span : cell->spans) {
            if (span.row < top || span.row >= bottom) continue;
            const int64_t from = std::max<int64_t>(span.start, left), to = std::min<int64_t>(span.end, right);
            if (from < to) draw(span.row, from, to);
        }
        return;
    }
    for (int64_t row = top; row < bottom; ++row) draw(row, left, right);
}

// Copies the whole atlas when a cell has changed since the last call and otherwise returns the
// earlier copy. uploads goes up with each copy, so a caller can tell when its own is out of date.
// The reference is to the font's own member, whose pixels a later call may replace.
const TTAtlasTexture& TTFont::Texture() {
    if (atlasChanged_ && ready_) {
        texture_.size = atlasSize_;
        const uint32_t* first = atlas_.Row32(0);
        texture_.pixels.assign(first, first + static_cast<size_t>(atlasSize_) * static_cast<size_t>(atlasSize_));
        ++texture_.uploads;
        atlasChanged_ = false;
    }
    return texture_;
}

void DrawTextLine(TTFont& font, Ryn::Bitmap& picture, int x, int y, std::string_view text, uint32_t colour) {
    int64_t pen = x;
    for (size_t pos = 0; pos < text.size();) {
        const uint32_t character = DecodeUTF8Char(text, pos);
        TTGlyph glyph;
        if (font.GetGlyph(character, glyph)) {
            // The cell begins at the glyph's ink, so the left bearing is added here. The pen is 64
            // bits wide, and positions outside int are skipped instead of wrapping back into the
            // picture.
            const int64_t at = pen + glyph.abc.a;
            if (at >= INT_MIN && at <= INT_MAX) font.DrawGlyph(picture, static_cast<int>(at), y, glyph, colour);
        }
        // Runs even when nothing was drawn, which is how spaces, and glyphs that found no free
        // cell, keep their room.
        pen += glyph.advance;
    }
    // Frees the cells for the next line; without it the counts would build up until no cell could
    // be reused.
    font.ReleaseDrawingContext();
}

namespace {

// The most recently used font first.
struct FontCache {
    std::mutex lock;
    std::list<std::pair<TTFontRecord, std::shared_ptr<TTFont>>> entries;
};

FontCache& Cache() {
    static FontCache cache;
    return cache;
}

}  // namespace

// Returns the cached font for an equal record, or loads one. Loading happens under the lock, so
// two threads asking for the same record do not both load it. Failures are not stored, so the next
// request tries again. Holders of one record share a single font, with its cells and counts.
std::shared_ptr<TTFont> GetCachedFont(const TTFontRecord& record) {
    FontCache& cache = Cache();
    std::lock_guard<std::mutex> hold(cache.lock);
    for (auto entry = cache.entries.begin(); entry != cache.entries.end(); ++entry) {
        if (entry->first == record) {
            // Splicing moves the node without copying it, so the iterator is still valid for the
            // return below.
            cache.entries.splice(cache.entries.begin(), cache.entries, entry);
            return entry->second;
        }
    }
    auto font = std::make_shared<TTFont>();
    if (!font->Init(record.charsetName.c_str(), record.faceName.c_str(), record.size, record.StyleWord()))
        return nullptr;
    cache.entries.emplace_front(record, font);
    // The last entry is the one unused for longest. Dropping it releases only the cache's share; a
    // font still held elsewhere lives on.
    if (cache.entries.size() > kFontCacheCapacity) cache.entries.pop_back();
    return font;
}

void ClearFontCache() {
    FontCache& cache = Cache();
    std::lock_guard<std::mutex> hold(cache.lock);
    cache.entries.clear();
}
