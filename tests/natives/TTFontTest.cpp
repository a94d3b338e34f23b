// TrueType text: the atlas layout, measuring, glyph lookup and drawing
// through stand-in font calls whose widths and pixels the tests choose; the
// font cache; the same paths over the real FreeType face; and a program
// whose font module is missing.
#include "natives/TTFont.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "os/Process.h"
#include "support/InstallTree.h"

namespace {

// ---- Stand-in font calls -------------------------------------------------

// What the stand-in font answers; one at a time, set by the fixture.
struct FakeFont {
    // Reported whatever size was requested, so a test sets the cell height here and not through
    // the size given to Init.
    int metricsHeight = 20;
    int ascent = 16;
    // With the first word zero as well, the font has no glyph slots and Init refuses it.
    uint32_t signature[4] = {1u, 0, 0, 0};  // bit 0: U+0020-U+007E
    // The three widths are the space before the ink, the ink, and the space after it; their sum,
    // here 10, is the advance.
    os::CharABC widths{1, 8, 1};            // every character but those below
    std::map<uint32_t, os::CharABC> special;
    uint32_t level = 255;  // grey level drawn over a glyph's ink
    int inkColumns = -1;   // columns of the ink that are lit; -1 all
    bool refuse = false;
    // What was asked.
    int creates = 0;
    // Requests and drawn characters are recorded in order. A character already in the atlas adds
    // nothing to drawn, which is how tests tell reuse from a new rendering.
    std::vector<os::FontRequest> requests;
    std::vector<uint32_t> drawn;
};
// The font calls are plain function pointers and cannot carry state, so they reach the current
// test's answers through this pointer.
FakeFont* g_fake = nullptr;
// A non-null marker that the fakes never dereference; it must not reach the real font calls.
os::FontFace* const kFakeFace = reinterpret_cast<os::FontFace*>(0x1000);

os::FontFace* FakeCreate(const os::FontRequest& request) {
    // Counted and recorded before the refusal is decided, so failed attempts show up in the tests
    // as well.
    ++g_fake->creates;
    g_fake->requests.push_back(request);
    return g_fake->refuse ? nullptr : kFakeFace;
}
void FakeDelete(os::FontFace*) {}
bool FakeMetrics(os::FontFace*, os::FontMetrics& metrics) {
    metrics.height = g_fake->metricsHeight;
    metrics.ascent = g_fake->ascent;
    return true;
}
int FakeCharsetInfo(os::FontFace*, uint32_t ranges[4]) {
    std::copy(g_fake->signature, g_fake->signature + 4, ranges);
    return 0;
}
// Both measuring and drawing take their widths from here, so the ink drawn agrees with the widths
// reported.
os::CharABC FakeWidths(uint32_t character) {
    auto found = g_fake->special.find(character);
    return found == g_fake->special.end() ? g_fake->widths : found->second;
}
bool FakeABC(os::FontFace*, uint32_t first, uint32_t last, os::CharABC* out) {
    // The range includes its last character, so out needs room for last - first + 1 entries.
    for (uint32_t c = first; c <= last; ++c) out[c - first] = FakeWidths(c);
    return true;
}
// Lights the ink box (A..A+B across the whole cell height) at level `level`.
bool FakeTextOut(os::FontFace*, const os::PixelTarget& target, int x, int y, uint32_t character) {
    g_fake->drawn.push_back(character);
    const os::CharABC abc = FakeWidths(character);
    const int columns = g_fake->inkColumns < 0 ? abc.b : g_fake->inkColumns;
    // Rows run down to the clip edge whatever the character, and columns outside the clip are
    // skipped, so one glyph's ink cannot spill into a neighbouring cell.
    for (int py = y; py < target.clipBottom; ++py)
        for (int px = x + abc.a; px < x + abc.a + columns; ++px)
            if (px >= target.clipLeft && px < target.clipRight && py >= target.clipTop)
                target.pixels[py * target.width + px] = g_fake->level * 0x010101u;
    return true;
}
// The entries go by position: create, delete, metrics, character set, widths, draw.
constexpr TTFontGDI kFakeGDI = {FakeCreate, FakeDelete, FakeMetrics, FakeCharsetInfo, FakeABC, FakeTextOut};

class TTFontTest : public testing::Test {
protected:
    void SetUp() override {
        // The answers are put in place before the fake calls are installed, since each call that
        // reads them goes through g_fake without a null check.
        g_fake = &fake_;
        g_ttFontGDI = kFakeGDI;
        ClearFontCache();
    }
    void TearDown() override {
        // The cache is emptied while the fake calls are still installed, so no cached font holding
        // kFakeFace is left for the real ones.
        ClearFontCache();
        g_ttFontGDI = kTTFontGDIDefault;
        g_fake = nullptr;
    }

    FakeFont fake_;
    CapturedLog log_;
};

Ryn::Bitmap Picture(int width, int height, uint32_t fill) {
    Ryn::Bitmap picture;
    // The function returns a value, so a fatal assertion cannot be used here; a failed Create is
    // reported and the picture is returned anyway.
    EXPECT_TRUE(picture.Create(width, height, fill));
    return picture;
}

// ---- Layout ---------------------------------------------------------------

TEST_F(TTFontTest, HeightTwentyWidestFifteenGivesSixteenByTwentyOneCellsInA256Atlas) {
    // W's ink is 15 wide and its cell 16, so 256 / 16 gives 16 columns. A row takes 21 pixels, one
    // more than the height, so 256 / 21 gives 12. The 192 cells exceed the 95 printable
    // characters, while a 128-pixel atlas would have had room for only 8 x 6 = 48.
    fake_.special['W'] = {0, 15, 1};
    TTFont font;
    ASSERT_TRUE(font.Init("", "x", 20, 0));
    EXPECT_EQ(font.CellHeight(), 20);
    EXPECT_EQ(font.WidestWidth(), 15);
    EXPECT_EQ(font.CellWidth(), 16);
    EXPECT_EQ(font.AtlasSize(), 256);
    EXPECT_EQ(font.Columns(), 16);
    EXPECT_EQ(font.Rows(), 12);
    EXPECT_EQ(fake_.requests.at(0).height, 20);
    EXPECT_EQ(fake_.requests.at(0).quality, 3);
    EXPECT_EQ(fake_.requests.at(0).weight, 400);
    EXPECT_TRUE(log_.lines.empty());

    // Cell 17 is the second of the second row: x 16, y 21.
    TTGlyph glyph;
    // Cells are handed out in order of first use: A to P fill the first row, Q opens the second,
    // and the loop leaves R's glyph behind. Its rectangle is the ink width by the cell height, 8 x
    // 20, without the spare column and row.
    for (uint32_t c = 'A'; c <= 'R'; ++c) ASSERT_TRUE(font.GetGlyph(c, glyph));
    EXPECT_FLOAT_EQ(glyph.u * 256, 16);
    EXPECT_FLOAT_EQ(glyph.v * 256, 21);
    EXPECT_FLOAT_EQ(glyph.width * 256, 8);
    EXPECT_FLOAT_EQ(glyph.height * 256, 20);
}

TEST_F(TTFontTest, StyleWordReachesTheFontRequestAndTheCellWidth) {
    fake_.special['W'] = {0, 15, 1};
    TTFontRecord record;
    // Strikeout is left off on purpose: a mixed-up bit in the style word would then show as a
    // strikeout in the request.
    record.bold = record.italic = record.underline = record.antialias = 1;
    record.size = 20;
    record.faceName = "x";
    TTFont font;
    ASSERT_TRUE(font.Init("", "x", 20, record.StyleWord()));
    const os::FontRequest& request = fake_.requests.at(0);
    EXPECT_EQ(request.weight, 700);
    EXPECT_TRUE(request.italic);
    EXPECT_TRUE(request.underline);
    EXPECT_FALSE(request.strikeout);
    EXPECT_EQ(request.quality, 4);
    // Underlined widths fold into B: W is 16 wide, its cell 16 + 1 + 1.
    EXPECT_EQ(font.WidestWidth(), 16);
    EXPECT_EQ(font.CellWidth(), 18);
}

// ---- Measuring and lookup ------------------------------------------------

TEST_F(TTFontTest, MeasureTextDropsTheLastTrailingBearing) {
    // The advances are 10 for a, 11 for b, 6 for the question mark, and 4 each for space and
    // hyphen. Different sums make a wrong substitution visible in the total.
    fake_.special['a'] = {1, 7, 2};
    fake_.special['b'] = {2, 6, 3};
    fake_.special['?'] = {0, 5, 1};
    fake_.special[' '] = {0, 0, 4};
    fake_.special['-'] = {0, 3, 1};
    TTFont font;
    ASSERT_TRUE(font.Init("", "x", 20, 0));
    struct Case {
        const char* name;
        std::string text;
        int32_t width;
    };
    // Only the last character loses its trailing space. "ab" is 10 + 2 + 6 = 18, and "a " is 10 +
    // 4 - 4 = 10, where a keeps its own trailing 2. Two stray bytes count as two question marks, 6
    // + 5 = 11, while a sequence cut short counts as one.
    const Case cases[] = {
        {"ab", "ab", 1 + 7 + 2 + 2 + 6},
        {"empty", "", 0},
        {"space last", "a ", 10 + 4 - 4},
        {"controls skipped", "a\x01\x1F" "b", 10 + 8},
        {"outside the ranges is ?", "a\xE4\xB8\x80", 10 + 5},
        {"cut sequence is one ?", "a\xE2\x82", 10 + 5},
        {"bad bytes each one ?", "\x80\xFF", 6 + 5},
        {"en dash is -", "\xE2\x80\x93", 3},
    };
    for (const Case& c : cases) {
        // The text in a block of its own size: nothing after it is read.
        std::vector<char> block(c.text.begin(), c.text.end());
        // With no spare capacity a memory checker can catch a read past the end, which a literal's
        // closing zero would hide. For the empty row the data pointer may be null, so a zero
        // length has to be enough.
        block.shrink_to_fit();
        EXPECT_EQ(font.MeasureText(std::string_view(block.data(), block.size())), c.width) << c.name;
    }
}

TEST_F(TTFontTest, GlyphsComeFromTheirSlotOrTheQuestionMark) {
    fake_.signature[0] = 1u | (1u << 31);  // Basic Latin and General Punctuation
    TTFont font;
    ASSERT_TRUE(font.Init("", "x", 20, 0));
    struct Case {
        uint32_t character;
        uint32_t rendered;
    };
    // The dash and the right quote are replaced by their ASCII forms even though the font claims
    // General Punctuation, while U+2020 from the same block is drawn as itself. Characters outside
    // both ranges, and U+FFFD, become the question mark.
    const Case cases[] = {
        {'A', 'A'},          {0x4E00, '?'},  {0x1F600, '?'}, {0x2013, '-'},
        {0x2019, '\''},      {0x2020, 0x2020}, {0xFFFD, '?'},
    };
    for (const Case& c : cases) {
        // Cleared for each row, so the last entry belongs to this character. The later question
        // mark rows reuse the first one's cell and leave the list empty.
        fake_.drawn.clear();
        TTGlyph glyph;
        EXPECT_TRUE(font.GetGlyph(c.character, glyph)) << std::hex << c.character;
        // A character already in a cell is not drawn again.
        if (!fake_.drawn.empty()) {
            EXPECT_EQ(fake_.drawn.back(), c.rendered) << std::hex << c.character;
        }
        // The slot lookup is checked apart from drawing. The en dash is passed in as it is and has
        // to lead to the hyphen's slot; the right quote is turned into an apostrophe by the test
        // before the lookup.
        EXPECT_EQ(font.FindGlyphSlot(c.rendered, -1), font.FindGlyphSlot(c.character == 0x2019 ? '\'' : c.character,
                                                                          font.FindGlyphSlot('?', -1)));
    }
    TTGlyph glyph;
    // A false result means there is nothing to draw, not that the pen stays put: a newline
    // advances by 0, a space by its full 10. The fake gives space an ink width of 8, so it is
    // refused for being a space and not for lacking ink.
    EXPECT_FALSE(font.GetGlyph('\n', glyph));
    EXPECT_EQ(glyph.advance, 0);
    EXPECT_FALSE(font.GetGlyph(' ', glyph));
    EXPECT_EQ(glyph.advance, 10);
}

// ---- Init failures --------------------------------------------------------

TEST_F(TTFontTest, RefusedFaceIsRetriedOnceWithTheDefaultSet) {
    fake_.refuse = true;
    TTFont font;
    EXPECT_FALSE(font.Init("russian", "x", 20, 0));
    EXPECT_EQ(log_.lines, (std::vector<std::string>{"TTFont::Init> 'x' CreateFontW failed",
                                                    "TTFont::Init> 'x' retrying with DEFAULT_CHARSET",
                                                    "TTFont::Init> 'x' failed retry"}));
    ASSERT_EQ(fake_.requests.size(), 2u);
    // The first attempt asks for the named character set and the second for the default one, all
    // else being left to the log lines above.
    EXPECT_EQ(fake_.requests[0].charset, 204);
    EXPECT_EQ(fake_.requests[1].charset, 1);

    log_.lines.clear();
    // Without a character set name there is no different set to fall back to, so the retry line is
    // missing, though the closing line stays the same. The same font object can be given to Init
    // again after a failure.
    EXPECT_FALSE(font.Init("", "x", 20, 0));
    EXPECT_EQ(log_.lines,
              (std::vector<std::string>{"TTFont::Init> 'x' CreateFontW failed", "TTFont::Init> 'x' failed retry"}));
}

TEST_F(TTFontTest, InitFailsWithALineForSizesAndFacesItCannotHold) {
    struct Case {
        const char* name;
        int32_t size;
        int metricsHeight;
        uint32_t signature0;
        os::CharABC widths;
        const char* line;
    };
    // Each row breaks one condition and keeps the others valid. The two bad sizes come with a
    // usable metrics height of 20, so the size argument itself is what gets refused.
    const Case cases[] = {
        {"zero size", 0, 20, 1, {1, 8, 1}, "TTFont::Init> 'x' size 0 is not a cell height"},
        {"negative size", -7, 20, 1, {1, 8, 1}, "TTFont::Init> 'x' size -7 is not a cell height"},
        {"cell taller than the atlas", 600, 600, 1, {1, 8, 1}, "TTFont::Init> 'x' no glyph cell fits the atlas"},
        {"cell wider than the atlas", 20, 20, 1, {0, 4000, 0}, "TTFont::Init> 'x' no glyph cell fits the atlas"},
        {"no glyph slot", 20, 20, 0, {1, 8, 1}, "TTFont::Init> 'x' has no Unicode ranges"},
    };
    for (const Case& c : cases) {
        log_.lines.clear();
        // All three answers are set in each row, so nothing carries over from the row before.
        fake_.metricsHeight = c.metricsHeight;
        fake_.signature[0] = c.signature0;
        fake_.widths = c.widths;
        TTFont font;
        EXPECT_FALSE(font.Init("", "x", c.size, 0)) << c.name;
        EXPECT_EQ(log_.lines, std::vector<std::string>{c.line}) << c.name;
        TTGlyph glyph;
        // A font whose Init failed can still be asked: it gives no glyph and measures 0.
        EXPECT_FALSE(font.GetGlyph('A', glyph)) << c.name;
        EXPECT_EQ(font.MeasureText("A"), 0) << c.name;
    }
}

// ---- Cells ----------------------------------------------------------------

// A font of 25 cells: 102-pixel cells in five columns, five rows of 101.
class SmallAtlasTest : public TTFontTest {
protected:
    void SetUp() override {
        TTFontTest::SetUp();
        // The answers have to be changed before Init, which reads the metrics and widths to lay
        // out the atlas.
        fake_.metricsHeight = 100;
        fake_.widths = {0, 100, 1};
        ASSERT_TRUE(font_.Init("", "x", 100, 0));
        // The tests below count on exactly 25 cells, so a change in the layout stops them here and
        // not with a confusing failure later.
        ASSERT_EQ(font_.Columns() * font_.Rows(), 25);
    }
    TTFont font_;
};

TEST_F(SmallAtlasTest, EveryDrawingMayUseEveryCell) {
    // The picture is much smaller than the text, whose characters advance by 101 each. Those
    // beyond its edge are still expected to be rendered into the atlas.
    Ryn::Bitmap picture = Picture(64, 8, 0);
    // Four drawings of 20 new characters each: 80 characters in 25 cells.
    for (uint32_t line = 0; line < 4; ++line) {
        std::string text;
        // The characters run from "!" without repeats: 80 of them end at "p", all within printable
        // ASCII.
        for (uint32_t i = 0; i < 20; ++i) text.push_back(static_cast<char>('!' + line * 20 + i));
        fake_.drawn.clear();
        // The drawing has to let go of its cells when it ends. If it did not, the second line
        // would find only 5 of the 25 free for its 20 new characters.
        DrawTextLine(font_, picture, 0, 0, text, 0xFFFFFFFFu);
        std::string drawn(fake_.drawn.begin(), fake_.drawn.end());
        EXPECT_EQ(drawn, text) << "drawing " << line;
    }
}

TEST_F(SmallAtlasTest, OneDrawingCannotTakeMoreCellsThanThereAre) {
    TTGlyph glyph;
    // A to Y take all 25 cells, and each is held for the drawing in progress.
    for (uint32_t c = 'A'; c < 'A' + 25; ++c) ASSERT_TRUE(font_.GetGlyph(c, glyph));
    // No cell may be taken from the drawing in progress, since its glyph could still be needed, so
    // a 26th character fails instead of overwriting one.
    EXPECT_FALSE(font_.GetGlyph('a', glyph));
    EXPECT_TRUE(font_.GetGlyph('A', glyph));  // held already
    // Releasing ends the hold on the cells, after which a new character may take one over.
    font_.ReleaseDrawingContext();
    EXPECT_TRUE(font_.GetGlyph('a', glyph));
}

TEST_F(SmallAtlasTest, TheMostUsedCellsAreReusedLast) {
    TTGlyph glyph;
    // A is used three times, B twice, the rest once.
    for (uint32_t c = 'A'; c < 'A' + 25; ++c) ASSERT_TRUE(font_.GetGlyph(c, glyph));
    for (uint32_t c : {'A', 'A', 'B'}) ASSERT_TRUE(font_.GetGlyph(c, glyph));
    font_.ReleaseDrawingContext();
    // 23 new characters need all cells but two. With A used three times, B twice and the others
    // once, those two have to be A's and B's.
    for (uint32_t c = 'a'; c < 'a' + 23; ++c) ASSERT_TRUE(font_.GetGlyph(c, glyph));
    font_.ReleaseDrawingContext();
    fake_.drawn.clear();
    ASSERT_TRUE(font_.GetGlyph('A', glyph));
    // Finding both without a new rendering shows that they kept their cells.
    ASSERT_TRUE(font_.GetGlyph('B', glyph));
    EXPECT_TRUE(fake_.drawn.empty());
}

// ---- Drawing --------------------------------------------------------------

TEST_F(TTFontTest, DrawGlyphBlendsByTheFormula) {
    struct Case {
        const char* name;
        uint32_t level;  // the atlas pixel: white with this alpha
        uint32_t colour;
        uint32_t under;
        uint32_t result;
    };
    // Worked by hand: l = sa * ka + 255, m = 65535 - l.
    const Case cases[] = {
        // White in opaque red over transparent black: l = 65280, m = 255;
        // red ((65280 * 65280) >> 8) >> 16 = 254, alpha the same; blue and
        // green (255 * 65280 >> 8) >> 16 = 0.
        {"opaque red", 255, 0xFFFF0000u, 0x00000000u, 0xFEFE0000u},
        // Half-lit in (r 32, g 64, b 192) over opaque black: l = 32895,
        // m = 32640; blue (49215 * 32895 >> 8) >> 16 = 96, green 32, red 16;
        // alpha (255 * 32640 + (32895^2 >> 8)) >> 16 = 191.
        {"half lit", 128, 0xFF2040C0u, 0xFF000000u, 0xBF102060u},
        // Half-transparent white over half-transparent (16, 32, 48): l = 32895;
        // blue ((65280 * 32895 >> 8) + 48 * 32640) >> 16 = 151.
        {"half colour", 255, 0x80FFFFFFu, 0x80102030u, 0x80878F97u},
    };
    for (const Case& c : cases) {
        // The level is fixed into the atlas when the glyph is rendered, so it is set first and
        // each row uses a new font.
        fake_.level = c.level;
        ClearFontCache();
        TTFont font;
        ASSERT_TRUE(font.Init("", "x", 20, 0));
        TTGlyph glyph;
        ASSERT_TRUE(font.GetGlyph('A', glyph));
        Ryn::Bitmap picture = Picture(1, 1, c.under);
        // One pixel of the glyph's 8 lands on the picture.
        font.DrawGlyph(picture, 0, 0, glyph, c.colour);
        EXPECT_EQ(picture.Row32(0)[0], c.result) << c.name << " got " << std::hex << picture.Row32(0)[0];
        // Checks the order in memory as well: blue, green, red, alpha.
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(picture.Row32(0));
        if (c.result == 0xFEFE0000u) {
            EXPECT_EQ((std::vector<int>{bytes[0], bytes[1], bytes[2], bytes[3]}), (std::vector<int>{0, 0, 254, 254}));
        }
    }
}

TEST_F(TTFontTest, UnlitAtlasPixelsLeaveThePictureAlone) {
    fake_.inkColumns = 2;  // 8 wide, the first 2 columns lit
    TTFont font;
    ASSERT_TRUE(font.Init("", "x", 20, 0));
    Ryn::Bitmap picture = Picture(8, 20, 0xFF808080u);
    DrawTextLine(font, picture, -1, 0, "A", 0xFFFF0000u);  // its ink at x 0 and 1
    // Lit pixels have m = 255. Green and blue become (65025 + 128 * 255) >> 16 = 1, red (16646400
    // + 32640) >> 16 = 254 and alpha 254, hence 0xFEFE0101.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(picture.Row32(y)[x], x < 2 ? 0xFEFE0101u : 0xFF808080u) << x << "," << y;

    // Drawn again in place, the text's box is unchanged around the ink.
    DrawTextLine(font, picture, -1, 0, "A", 0xFFFF0000u);
    // Unlit pixels have to be skipped, not blended with zero alpha: l = 255 and m = 65280 would
    // take blue from 128 down to 127, and repeated drawing would darken the box around the text.
    EXPECT_EQ(picture.Row32(5)[4], 0xFF808080u);
}

TEST_F(TTFontTest, DrawGlyphClipsToThePicture) {
    TTFont font;
    ASSERT_TRUE(font.Init("", "x", 20, 0));
    TTGlyph glyph;
    ASSERT_TRUE(font.GetGlyph('A', glyph));  // 8 x 20 of white
    struct Case {
        int x, y;
        int lit;  // pixels of the 10 x 10 picture lit
    };
    // The position is that of the ink, with no leading space added. At (-3, -3) 5 columns and 10
    // rows remain, giving 50; at (6, 5) 4 columns by 5 rows give 20. The extreme positions make
    // sure that adding the glyph's size to them does not overflow into a visible rectangle.
    const Case cases[] = {
        {0, 0, 80}, {-3, -3, 50}, {6, 5, 20}, {-8, 0, 0}, {10, 0, 0}, {0, -20, 0},
        {INT_MIN, INT_MIN, 0}, {INT_MAX, INT_MAX, 0}, {INT_MAX, 0, 0}, {0, INT_MIN, 0},
    };
    for (const Case& c : cases) {
        Ryn::Bitmap picture = Picture(10, 10, 0);
        font.DrawGlyph(picture, c.x, c.y, glyph, 0xFFFFFFFFu);
        int lit = 0;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) lit += picture.Row32(y)[x] != 0;
        EXPECT_EQ(lit, c.lit) << c.x << "," << c.y;
    }
    // A glyph rectangle reaching outside the atlas is cut to it.
    TTGlyph outside = glyph;
    // Starts near the right edge, runs far past it and begins above the top, so both ends of the
    // source rectangle need cutting before the atlas is read.
    outside.u = 0.99f;
    outside.width = 4.0f;
    outside.v = -3.0f;
    Ryn::Bitmap picture = Picture(10, 10, 0);
    font.DrawGlyph(picture, 0, 0, outside, 0xFFFFFFFFu);
    EXPECT_EQ(picture.Row32(0)[0], 0u);  // the atlas corner it starts at is unlit
}

// ---- The font cache -------------------------------------------------------

TTFontRecord Record(int32_t size) {
    TTFontRecord record;
    record.size = size;
    record.faceName = "x";
    return record;
}

TEST_F(TTFontTest, CacheKeepsTheSixtyFourMostRecentlyUsedFonts) {
    std::vector<std::shared_ptr<TTFont>> fonts;
    // The vector keeps a share of each font, so the later comparisons are with living objects and
    // an address cannot be used again by a new font.
    for (int32_t size = 1; size <= 64; ++size) fonts.push_back(GetCachedFont(Record(size)));
    EXPECT_EQ(fake_.creates, 64);
    // A hit has to renew the font's place, otherwise size 1 would be the one dropped for size 65.
    EXPECT_EQ(GetCachedFont(Record(1)), fonts[0]);  // now the most recent
    EXPECT_EQ(fake_.creates, 64);

    ASSERT_NE(GetCachedFont(Record(65)), nullptr);  // the least recent, size 2, goes
    EXPECT_EQ(fake_.creates, 65);
    EXPECT_EQ(GetCachedFont(Record(1)), fonts[0]);
    EXPECT_EQ(GetCachedFont(Record(3)), fonts[2]);
    EXPECT_EQ(fake_.creates, 65);
    // Size 2 was dropped, so it is made anew. Sizes 1 and 3 were just used, which leaves size 4 as
    // the oldest to make room for it.
    EXPECT_NE(GetCachedFont(Record(2)), nullptr);
    EXPECT_EQ(fake_.creates, 66);
    // An evicted font stays usable by whoever holds it.
    EXPECT_TRUE(fonts[1]->Ready());
}

TEST_F(TTFontTest, CacheMatchesOnEveryFieldAndKeepsNoFailure) {
    // Each call starts from the same record and alters one field, so a different font can only
    // come from that field.
    const auto fontFor = [](void (*change)(TTFontRecord&)) {
        TTFontRecord record = Record(20);
        change(record);
        return GetCachedFont(record);
    };
    const std::shared_ptr<TTFont> base = fontFor([](TTFontRecord&) {});
    void (*const changes[])(TTFontRecord&) = {
        [](TTFontRecord& r) { r.bold = 1; },       [](TTFontRecord& r) { r.italic = 1; },
        [](TTFontRecord& r) { r.underline = 1; },  [](TTFontRecord& r) { r.strikeout = 1; },
        [](TTFontRecord& r) { r.shadow = 1; },     [](TTFontRecord& r) { r.antialias = 1; },
        [](TTFontRecord& r) { r.size = 21; },      [](TTFontRecord& r) { r.charsetName = "greek"; },
        [](TTFontRecord& r) { r.faceName = "y"; },
    };
    // Far fewer than 64 fonts are made here, so base is not dropped, and the line after the loop
    // still finds it.
    for (auto change : changes) EXPECT_NE(fontFor(change), base);
    EXPECT_EQ(fontFor([](TTFontRecord&) {}), base);

    fake_.refuse = true;
    const int creates = fake_.creates;
    EXPECT_EQ(GetCachedFont(Record(30)), nullptr);
    EXPECT_EQ(GetCachedFont(Record(30)), nullptr);
    // The record names no character set, so a failure costs one attempt, and two calls make two.
    EXPECT_EQ(fake_.creates, creates + 2);  // tried again, not remembered
}

// ---- The real face ------------------------------------------------------

class FreeTypeTextTest : public testing::Test {
protected:
    // The fake calls are not installed here, so these fonts use the default ones. The cache is
    // emptied on both sides to keep fonts from crossing between tests.
    void SetUp() override { ClearFontCache(); }
    void TearDown() override { ClearFontCache(); }
};

TEST_F(FreeTypeTextTest, FiveHundredCharactersDrawInsideTheirMeasuredBox) {
    TTFontRecord record;
    record.size = 20;
    record.faceName = "DejaVu Sans";
    const std::shared_ptr<TTFont> font = GetCachedFont(record);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->CellHeight(), 20);

    // Letters the face holds, none of them space.
    std::vector<uint32_t> characters;
    // The first block gives 94 characters and the second 400, so the limit of 500 is reached six
    // characters into the Greek capitals.
    const std::pair<uint32_t, uint32_t> blocks[] = {{0x21, 0x7E}, {0xC0, 0x24F}, {0x391, 0x3A1}, {0x3A3, 0x3C9},
                                                    {0x410, 0x44F}};
    for (auto [first, last] : blocks)
        for (uint32_t c = first; c <= last && characters.size() < 500; ++c) characters.push_back(c);
    // The count has to be a multiple of the line length, 20 lines of 25, because the loops below
    // read a full line from each start.
    ASSERT_EQ(characters.size(), 500u);

    // Covers one and two byte sequences only, up to U+07FF, which is enough for the blocks above.
    // U+00C0 becomes 0xC3 0x80.
    const auto utf8 = [](uint32_t c) {
        std::string out;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        return out;
    };
    constexpr int kLine = 25, kX = 40, kY = 10;
    int inked = 0;
    for (size_t start = 0; start < characters.size(); start += kLine) {
        std::string text;
        for (size_t i = start; i < start + kLine; ++i) text += utf8(characters[i]);
        // Leaves 40 pixels of width for each character, so the line is not cut off and ink outside
        // the measured box would be seen.
        Ryn::Bitmap picture = Picture(kLine * 40, 40, 0);
        DrawTextLine(*font, picture, kX, kY, text, 0xFFFFFFFFu);

        TTGlyph first;
        font->GetGlyph(characters[start], first);
        // Glyphs fetched directly are held until released, unlike those of a finished
        // DrawTextLine, so the test gives them back itself.
        font->ReleaseDrawingContext();
        // A glyph with a negative leading space puts ink left of the pen, so the box starts there
        // and not at the pen.
        const int left = kX + std::min(0, first.abc.a);
        // MeasureText leaves out the last trailing space, so the right edge is where the last
        // character's ink ends.
        const int right = kX + font->MeasureText(text);
        int lit = 0;
        for (int y = 0; y < picture.Height(); ++y)
            for (int x = 0; x < picture.Width(); ++x) {
                if (picture.Row32(y)[x] == 0) continue;
                ++lit;
                EXPECT_TRUE(x >= left && x < right && y >= kY && y < kY + font->CellHeight())
                    << "pixel " << x << "," << y << " of line " << start / kLine;
            }
        // Each character leaves ink in its own columns.
        int pen = kX;
        // Follows the same pen positions as the drawing, by adding up advances, and looks for ink
        // within each glyph's own columns.
        for (size_t i = start; i < start + kLine; ++i) {
            TTGlyph glyph;
            ASSERT_TRUE(font->GetGlyph(characters[i], glyph)) << std::hex << characters[i];
            int ink = 0;
            for (int y = kY; y < kY + font->CellHeight(); ++y)
                for (int x = pen + glyph.abc.a; x < pen + glyph.abc.a + glyph.abc.b; ++x) ink += picture.Row32(y)[x] != 0;
            inked += ink > 0;
            pen += glyph.advance;
        }
        font->ReleaseDrawingContext();
        EXPECT_GT(lit, 0);
    }
    // Reached only if each of the 500 characters left at least one lit pixel.
    EXPECT_EQ(inked, 500);
}

// Fonts of one family at one size share the opened face; each keeps its own
// rendering, widths and size however they are made and released around it.
TEST_F(FreeTypeTextTest, FontsSharingAFaceDrawAsTheirOwn) {
    constexpr const char* kText = "Platform 3 to Kelbrook";
    struct Drawn {
        int width = 0;
        int cellHeight = 0;
        std::vector<uint32_t> pixels;
    };
    // Copies out everything that can be compared, so a result stays usable after its font is gone.
    const auto draw = [&](TTFont& font) {
        Drawn out;
        out.width = font.MeasureText(kText);
        out.cellHeight = font.CellHeight();
        Ryn::Bitmap picture = Picture(300, 30, 0);
        DrawTextLine(font, picture, 2, 2, kText, 0xFFFFFFFFu);
        for (int y = 0; y < picture.Height(); ++y)
            out.pixels.insert(out.pixels.end(), picture.Row32(y), picture.Row32(y) + picture.Width());
        return out;
    };
    // One-bit text lights pixels one way; grey text in several levels.
    const auto litLevels = [](const Drawn& d) {
        // Zero is the empty background and is removed, so what remains counts the levels of the
        // ink alone.
        std::set<uint32_t> levels(d.pixels.begin(), d.pixels.end());
        levels.erase(0u);
        return levels.size();
    };

    // Grey first, alone on the face; then one-bit on the face grey left open.
    auto grey = std::make_unique<TTFont>();
    ASSERT_TRUE(grey->Init("", "DejaVu Sans", 12, TTFont::kAntialias));
    const Drawn greyAlone = draw(*grey);
    // Released before the one-bit font is made, so that font starts from whatever state the grey
    // one left behind.
    grey.reset();
    TTFont mono;
    ASSERT_TRUE(mono.Init("", "DejaVu Sans", 12, 0));
    const Drawn monoFirst = draw(mono);
    EXPECT_GT(litLevels(greyAlone), 1u);
    EXPECT_EQ(litLevels(monoFirst), 1u);
    // The widths have to differ for the later checks to mean anything: with equal widths, one font
    // using the other's would pass unnoticed.
    EXPECT_NE(monoFirst.width, greyAlone.width);  // one-bit hinting moves the advances

    // Made again beside the others, at another size in between.
    grey = std::make_unique<TTFont>();
    ASSERT_TRUE(grey->Init("", "DejaVu Sans", 12, TTFont::kAntialias));
    TTFont large;
    ASSERT_TRUE(large.Init("", "DejaVu Sans", 20, 0));
    // The larger font is made and drawn before the grey one draws again, so a size left set on the
    // shared face would spoil the grey result.
    const Drawn largeDrawn = draw(large);
    EXPECT_EQ(largeDrawn.cellHeight, 20);
    EXPECT_GT(largeDrawn.width, monoFirst.width);
    const Drawn greyShared = draw(*grey);
    EXPECT_EQ(greyShared.width, greyAlone.width);
    EXPECT_EQ(greyShared.pixels, greyAlone.pixels);
    // Giving up one user of the face must not close it for the two fonts still drawing below.
    grey.reset();  // its face stays the others'
    const Drawn monoAgain = draw(mono);
    EXPECT_EQ(monoAgain.width, monoFirst.width);
    EXPECT_EQ(monoAgain.pixels, monoFirst.pixels);
    EXPECT_EQ(draw(large).pixels, largeDrawn.pixels);
}

TEST_F(FreeTypeTextTest, SizesNoAtlasHoldsFailBeforeMeasuringTheFace) {
    CapturedLog log;
    // 512 is included because a cell takes one row more than the font's height, and INT32_MAX
    // because adding that row would overflow. The single log line shows that no face was refused
    // and retried on the way.
    for (int32_t size : {600, 512, INT32_MAX}) {
        log.lines.clear();
        TTFont font;
        EXPECT_FALSE(font.Init("", "DejaVu Sans", size, 0)) << size;
        EXPECT_EQ(log.lines, std::vector<std::string>{"TTFont::Init> 'DejaVu Sans' no glyph cell fits the atlas"})
            << size;
    }
}

TEST_F(FreeTypeTextTest, GenericFamiliesAndLanguagesFindAFace) {
    struct Case {
        const char* charset;
        const char* face;
        bool made;
    };
    // The face may be a family class or a name that is not installed, so a usable face is required
    // and not a particular one.
    const Case cases[] = {
        {"", "swiss", true}, {"", "roman", true}, {"", "modern", true}, {"russian", "DejaVu Sans", true},
        {"greek", "Arial", true},
    };
    for (const Case& c : cases) {
        TTFont font;
        EXPECT_EQ(font.Init(c.charset, c.face, 12, 0), c.made) << c.face;
        if (!c.made) continue;
        EXPECT_GT(font.MeasureText("Hello"), 0) << c.face;
        // The question mark stands in for characters a font lacks, so each face found has to have
        // a slot for it.
        EXPECT_EQ(font.FindGlyphSlot('?', -1) >= 0, true) << c.face;
    }
}

// ---- Without the font module ----------------------------------------------

// The font module is loaded from beside the running program, so a copy of
// this test program in a folder without it runs the test below for real.
constexpr const char* kWithoutModule = "KORVEX_TEST_WITHOUT_FONT_MODULE";

TEST(FontModuleMissing, AFontFailsWithTheReasonInTheLog) {
    // In an ordinary run the module is present and the checks below would fail, so this only runs
    // when the test below starts it with the variable set.
    if (!std::getenv(kWithoutModule)) GTEST_SKIP() << "run from a folder without the module by the test below";
    CapturedLog log;
    TTFont font;
    EXPECT_FALSE(font.Init("russian", "DejaVu Sans", 12, 0));

    // Read after Init, whose attempt to make a face is what brings the module's failure to light.
    const char* failure = os::FontServicesFailure();
    ASSERT_NE(failure, nullptr);
    const std::string reason = failure;
    EXPECT_EQ(reason.rfind("fonts are not available: ", 0), 0u) << reason;
    EXPECT_NE(reason.find("libkorvexfonts.so"), std::string::npos) << reason;
    // The reason first, then the lines a face that cannot be made always gives.
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "TTFont::Init> 'DejaVu Sans' " + reason,
                             "TTFont::Init> 'DejaVu Sans' CreateFontW failed",
                             "TTFont::Init> 'DejaVu Sans' retrying with DEFAULT_CHARSET",
                             "TTFont::Init> 'DejaVu Sans' failed retry",
                         }));
    os::FontRequest request;
    request.faceName = "DejaVu Sans";
    request.height = 12;
    // A direct request returns null as well, so callers other than TTFont meet the same failure
    // and not a crash.
    EXPECT_EQ(os::CreateFontFace(request), nullptr);
}

TEST(FontModule, WithoutTheModuleAFontFailsClearly) {
    std::string self;
    ASSERT_TRUE(os::GetProgramPath(&self));
    // mkdtemp writes the final name into this text, so it has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/korvex-fontless-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string copy = std::string(pattern) + "/" + std::filesystem::path(self).filename().string();
    // Only the program is copied, and its permissions come along, so the copy can be run.
    std::filesystem::copy_file(self, copy);
    // Both conditions have to hold for the result to mean anything: the module sits beside this
    // program and is absent beside the copy.
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(self).parent_path() / "libkorvexfonts.so"));
    ASSERT_FALSE(std::filesystem::exists(std::string(pattern) + "/libkorvexfonts.so"));

    // The child inherits the variable. It is removed straight after the run so that nothing else
    // started by this process picks it up.
    setenv(kWithoutModule, "1", 1);
    const RunResult run = RunProgram(copy, {"--gtest_filter=FontModuleMissing.*"}, pattern);
    unsetenv(kWithoutModule);
    std::filesystem::remove_all(pattern);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // A skipped test also ends with status 0, so the output has to show that one test passed and
    // that none was skipped.
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("SKIPPED"), std::string::npos) << run.out;
}

}  // namespace
