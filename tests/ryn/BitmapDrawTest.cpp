// Drawing on format 2 pictures: hand-computed pixels for each shape and
// mode, blending by alpha, copies clipped to both pictures (and to a
// picture's own area when it copies onto itself), stretching, the size
// bounds, and shapes at script-integer extremes, which must clip before
// they rasterise.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ryn/Bitmap.h"

namespace {

using Ryn::Bitmap;

// Checks drawing on small pictures by comparing every pixel afterwards, mostly through tables of
// cases that each start from a fresh picture. Shapes are read back as text rows, while copies and
// stretches start from pictures whose pixels are numbered, so a result shows where each pixel came
// from. The ink is opaque, so blending it over anything gives the ink itself and one text row form
// serves both filling and blending. Its red, green and blue differ, so swapped channels would show
// up as a wrong colour. The last tests cover the size bounds and the conversion of a decoded file.
constexpr uint32_t kInk = 0xFF112233u;
// Kept in 64 bits so that sums built from them do not overflow: 2 * kMax + 2 is 2^32, and a box of
// that width starting at kMin ends at kMax, covering every 32-bit coordinate.
constexpr int64_t kMin = INT32_MIN, kMax = INT32_MAX;

// The default fill 0 is transparent black, which Map shows as '.'. The check is an EXPECT because
// ASSERT macros need a function returning void, and this one returns the picture.
Bitmap Picture(int width, int height, uint32_t fill = 0) {
    Bitmap bitmap;
    EXPECT_TRUE(bitmap.Create(width, height, fill));
    return bitmap;
}

// The picture as rows of '#' (kInk), '.' (0) and '?' (anything else).
std::vector<std::string> Map(const Bitmap& bitmap) {
    std::vector<std::string> rows;
    for (int y = 0; y < bitmap.Height(); ++y) {
        std::string row;
        for (int x = 0; x < bitmap.Width(); ++x) {
            const uint32_t pixel = bitmap.Row32(y)[x];
            // The expected rows hold only '#' and '.', so a pixel of any other colour, such as ink
            // mixed to a wrong shade, fails the comparison as '?'.
            row += pixel == kInk ? '#' : pixel == 0 ? '.' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

using Rows = std::vector<std::string>;

TEST(BitmapDrawTest, BlendPixelMixesByAlphaAndIgnoresPixelsOutside) {
    const struct {
        const char* what;
        // Words are 0xAARRGGBB. In the half red case alpha 0x80 is 128, which leaves 127 parts of
        // 255 to the pixel below. Its alpha becomes 128 + 127 = 255, so an opaque picture stays
        // opaque.
        uint32_t below, colour, expected;
    } cases[] = {
        {"opaque replaces", 0xFF0000FFu, 0xFFFF0000u, 0xFFFF0000u},
        {"transparent leaves", 0xFF0000FFu, 0x00FF0000u, 0xFF0000FFu},
        // red (255 * 128 + 127) / 255 = 128, blue (255 * 127 + 127) / 255 = 127
        {"half red over opaque blue", 0xFF0000FFu, 0x80FF0000u, 0xFF80007Fu},
        // over transparent black: the colour's share, alpha its own
        {"half white over nothing", 0x00000000u, 0x80FFFFFFu, 0x80808080u},
    };
    for (const auto& c : cases) {
        Bitmap bitmap = Picture(2, 2, c.below);
        bitmap.BlendPixel(1, 0, c.colour);
        EXPECT_EQ(bitmap.Row32(0)[1], c.expected) << c.what;
        // The left neighbour must keep its fill, which catches a blend that lands one pixel off or
        // spreads along the row.
        EXPECT_EQ(bitmap.Row32(0)[0], c.below) << c.what;
    }
    Bitmap bitmap = Picture(2, 2);
    // -1 and 2 are the nearest positions outside a picture two wide. With rows stored back to
    // back, an unchecked x of 2 in row 0 would hit the first pixel of row 1, so the whole picture
    // is compared below.
    for (int64_t x : {int64_t(-1), int64_t(2), kMin, kMax}) bitmap.BlendPixel(x, 0, kInk);
    for (int64_t y : {int64_t(-1), int64_t(2), kMin, kMax}) bitmap.BlendPixel(0, y, kInk);
    EXPECT_EQ(Map(bitmap), (Rows{"..", ".."}));
}

TEST(BitmapDrawTest, ShapesHaveTheirHandComputedPixels) {
    const struct {
        const char* what;
        // Box takes a width and a height, not a far corner: Box(1, 1, 3, 2) covers x 1 to 3 and y
        // 1 to 2. The clipped outline spans -1 to 1 both ways, so only its right edge at x 1 and
        // its bottom edge at y 1 are seen; clipping must not draw a new edge along the picture's
        // border.
        int width, height;
        // A plain function pointer is enough because the lambdas capture nothing; kInk and the
        // modes are constants they can name directly.
        void (*draw)(Bitmap&);
        // A filled circle of radius 2 holds the offsets whose squares add up to at most 4: (1, 1)
        // gives 2 and is in, (2, 1) gives 5 and is out. A filled triangle includes its slanted
        // edge, here the pixels where x + y is 4, yet one without area draws nothing.
        Rows expected;
    } cases[] = {
        {"box fill", 5, 4, [](Bitmap& b) { b.Box(1, 1, 3, 2, kInk, Bitmap::Fill); },
         {".....", ".###.", ".###.", "....."}},
        {"box outline", 5, 5, [](Bitmap& b) { b.Box(0, 1, 4, 4, kInk, Bitmap::Outline); },
         {".....", "####.", "#..#.", "#..#.", "####."}},
        {"box outline one wide", 3, 3, [](Bitmap& b) { b.Box(1, 0, 1, 3, kInk, Bitmap::Outline); },
         {".#.", ".#.", ".#."}},
        {"box without area", 3, 3, [](Bitmap& b) {
             // Both calls draw on the same picture, so a zero width when filling and a negative
             // height when outlining must each leave it blank.
             b.Box(1, 1, 0, 2, kInk, Bitmap::Fill);
             b.Box(1, 1, 2, -1, kInk, Bitmap::Outline);
         },
         {"...", "...", "..."}},
        {"box clipped", 3, 3, [](Bitmap& b) { b.Box(-1, -1, 3, 3, kInk, Bitmap::Outline); },
         {".#.", "##.", "..."}},
        // along x, the minor axis rounded halves up: y 0, 1, 1, 2, 2
        {"shallow line", 5, 3, [](Bitmap& b) { b.Line(0, 0, 4, 2, kInk, Bitmap::Blend); },
         {"#....", ".##..", "...##"}},
        // halves round the same way from either end
        {"the same line backwards", 5, 3, [](Bitmap& b) { b.Line(4, 2, 0, 0, kInk, Bitmap::Blend); },
         {"#....", ".##..", "...##"}},
        {"steep line", 2, 4, [](Bitmap& b) { b.Line(0, 0, 1, 3, kInk, Bitmap::Blend); },
         {"#.", "#.", ".#", ".#"}},
        {"line of one point", 2, 2, [](Bitmap& b) { b.Line(1, 1, 1, 1, kInk, Bitmap::Blend); }, {"..", ".#"}},
        {"circle fill", 5, 5, [](Bitmap& b) { b.Circle(2, 2, 2, kInk, Bitmap::Fill); },
         {"..#..", ".###.", "#####", ".###.", "..#.."}},
        {"circle outline", 5, 5, [](Bitmap& b) { b.Circle(2, 2, 2, kInk, Bitmap::Blend); },
         {"..#..", ".#.#.", "#...#", ".#.#.", "..#.."}},
        {"circle of radius 0", 3, 3, [](Bitmap& b) { b.Circle(1, 1, 0, kInk, Bitmap::Blend); },
         {"...", ".#.", "..."}},
        {"negative radius", 3, 3, [](Bitmap& b) { b.Circle(1, 1, -1, kInk, Bitmap::Fill); },
         {"...", "...", "..."}},
        {"triangle fill", 5, 5, [](Bitmap& b) { b.Triangle(0, 0, 4, 0, 0, 4, kInk, Bitmap::Fill); },
         {"#####", "####.", "###..", "##...", "#...."}},
        {"triangle fill, other winding", 5, 5, [](Bitmap& b) { b.Triangle(0, 0, 0, 4, 4, 0, kInk, Bitmap::Fill); },
         {"#####", "####.", "###..", "##...", "#...."}},
        {"triangle outline", 5, 5, [](Bitmap& b) { b.Triangle(0, 0, 4, 0, 0, 4, kInk, Bitmap::Blend); },
         {"#####", "#..#.", "#.#..", "##...", "#...."}},
        {"flat triangle fills nothing", 4, 1, [](Bitmap& b) { b.Triangle(0, 0, 1, 0, 3, 0, kInk, Bitmap::Fill); },
         {"...."}},
    };
    for (const auto& c : cases) {
        Bitmap bitmap = Picture(c.width, c.height);
        c.draw(bitmap);
        EXPECT_EQ(Map(bitmap), c.expected) << c.what;
    }
}

// Each corner of an outline is mixed in once, so a half-transparent
// outline has the same shade all round.
TEST(BitmapDrawTest, TriangleOutlineMixesEachPixelOnce) {
    Bitmap bitmap = Picture(5, 5);
    // Mixed once over 0, this colour gives 0x80 in all four bytes. A corner drawn by both of its
    // edges would be mixed twice and reach an alpha of about 0xC0.
    bitmap.Triangle(0, 0, 4, 0, 0, 4, 0x80FFFFFFu, Bitmap::Blend);
    // The three corners come first, then one pixel inside the top edge and one inside the slanted
    // edge, to compare the corners with.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{4, 0}, std::pair{0, 4}, std::pair{2, 0}, std::pair{2, 2}}) {
        EXPECT_EQ(bitmap.Row32(y)[x], 0x80808080u) << x << "," << y;
    }
}

// Coordinates and sizes at the script integers' ends: each shape draws
// what lies inside the picture, and only that is visited (a radius of
// 2^31 - 1 walked every row of the circle).
TEST(BitmapDrawTest, ShapesAtIntegerExtremesClipToThePicture) {
    const struct {
        const char* what;
        void (*draw)(Bitmap&);
        // The passing line joins points where x + y is -1, so it never has both coordinates at 0
        // or above. The circle from the far corner misses because its centre is about 1.41 * 2^31
        // away from (0, 0), more than its radius. The large triangle holds the whole picture, but
        // its edges cross far outside it.
        Rows expected;
    } cases[] = {
        {"box over everything", [](Bitmap& b) { b.Box(kMin, kMin, 2 * kMax + 2, 2 * kMax + 2, kInk, Bitmap::Fill); },
         {"###", "###", "###"}},
        {"its outline is outside",
         [](Bitmap& b) { b.Box(kMin, kMin, 2 * kMax + 2, 2 * kMax + 2, kInk, Bitmap::Outline); },
         {"...", "...", "..."}},
        {"box far away", [](Bitmap& b) { b.Box(kMax, kMax, kMax, kMax, kInk, Bitmap::Fill); }, {"...", "...", "..."}},
        {"horizontal line end to end", [](Bitmap& b) { b.Line(kMin, 1, kMax, 1, kInk, Bitmap::Blend); },
         {"...", "###", "..."}},
        {"diagonal end to end", [](Bitmap& b) { b.Line(kMin, kMin, kMax, kMax, kInk, Bitmap::Blend); },
         {"#..", ".#.", "..#"}},
        {"line passing by", [](Bitmap& b) { b.Line(kMin, kMax, kMax, kMin, kInk, Bitmap::Blend); },
         {"...", "...", "..."}},
        {"largest circle filled", [](Bitmap& b) { b.Circle(0, 0, kMax, kInk, Bitmap::Fill); }, {"###", "###", "###"}},
        {"its outline is outside", [](Bitmap& b) { b.Circle(0, 0, kMax, kInk, Bitmap::Blend); },
         {"...", "...", "..."}},
        {"circle from the far corner", [](Bitmap& b) { b.Circle(kMin, kMin, kMax, kInk, Bitmap::Fill); },
         {"...", "...", "..."}},
        {"triangle over everything",
         [](Bitmap& b) { b.Triangle(kMin, kMin, kMax, 0, 0, kMax, kInk, Bitmap::Fill); },
         {"###", "###", "###"}},
        {"its outline passes by",
         [](Bitmap& b) { b.Triangle(kMin, kMin, kMax, 0, 0, kMax, kInk, Bitmap::Blend); },
         {"...", "...", "..."}},
    };
    for (const auto& c : cases) {
        Bitmap bitmap = Picture(3, 3);
        c.draw(bitmap);
        EXPECT_EQ(Map(bitmap), c.expected) << c.what;
    }
}

// Pixels 1, 2, 3, ... row by row.
Bitmap Numbered(int width, int height) {
    Bitmap bitmap = Picture(width, height);
    // Pixel (x, y) becomes y * width + x + 1, so none is 0 and a 0 in a result is a destination
    // pixel nobody wrote. Their alpha byte is 0, so these pictures need Copy: a blend would treat
    // them as transparent and change nothing.
    uint32_t n = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) bitmap.Row32(y)[x] = ++n;
    return bitmap;
}

// Goes through Row32 for each row, the same access the drawing checks use, so the result does not
// depend on how rows are laid out in memory.
std::vector<uint32_t> PixelsOf(const Bitmap& bitmap) {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < bitmap.Height(); ++y)
        pixels.insert(pixels.end(), bitmap.Row32(y), bitmap.Row32(y) + bitmap.Width());
    return pixels;
}

TEST(BitmapDrawTest, CopiesClipToBothPictures) {
    const Bitmap source = Numbered(3, 3);
    const struct {
        const char* what;
        // Cutting one side must shift the other by as much. Placed at (-1, -2), the source loses
        // one column and two rows, so destination (0, 0) takes source (1, 2), which is 2 * 3 + 1 +
        // 1 = 8. In the extremes case both origins are equally far off, so the pictures line up
        // again.
        int64_t x, y, sx, sy, width, height;
        std::vector<uint32_t> expected;  // the 3 x 3 destination
    } cases[] = {
        {"whole", 0, 0, 0, 0, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"part", 1, 0, 1, 1, 2, 2, {0, 5, 6, 0, 8, 9, 0, 0, 0}},
        {"hanging off the destination", 2, 2, 0, 0, 3, 3, {0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"from before the destination", -1, -2, 0, 0, 3, 3, {8, 9, 0, 0, 0, 0, 0, 0, 0}},
        {"area beyond the source", 0, 0, 2, 1, 5, 5, {6, 0, 0, 9, 0, 0, 0, 0, 0}},
        {"area before the source", 0, 0, -1, -1, 2, 2, {0, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"no area", 0, 0, 0, 0, 0, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"extremes", kMin, kMin, kMin, kMin, 2 * kMax + 2, 2 * kMax + 2, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"far away", kMax, kMax, 0, 0, kMax, kMax, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"from far away", 0, 0, kMax, kMin, kMax, kMax, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Bitmap destination = Picture(3, 3);
        destination.Image(c.x, c.y, source, c.sx, c.sy, c.width, c.height, Bitmap::Copy);
        EXPECT_EQ(PixelsOf(destination), c.expected) << c.what;
    }
}

// A picture copied onto itself reads its pixels as they were before the
// copy, whichever way the areas overlap.
TEST(BitmapDrawTest, SelfCopiesReadTheOldPixels) {
    const struct {
        const char* what;
        int width, height;
        // Each direction breaks a different fixed copying order. Moving 1, 2, 3, 4 right by one
        // from the left end would smear into 1, 1, 1, 1, and moving it left from the right end
        // would give 4, 4, 4, 4. The columns ask the same of the order of rows.
        int64_t x, y, sx, sy, w, h;
        std::vector<uint32_t> expected;
    } cases[] = {
        {"right along a row", 4, 1, 1, 0, 0, 0, 3, 1, {1, 1, 2, 3}},
        {"left along a row", 4, 1, 0, 0, 1, 0, 3, 1, {2, 3, 4, 4}},
        {"down a column", 1, 4, 0, 1, 0, 0, 1, 3, {1, 1, 2, 3}},
        {"up a column", 1, 4, 0, 0, 0, 1, 1, 3, {2, 3, 4, 4}},
        {"diagonally", 2, 2, 1, 1, 0, 0, 2, 2, {1, 2, 3, 1}},
    };
    for (const auto& c : cases) {
        Bitmap bitmap = Numbered(c.width, c.height);
        bitmap.Image(c.x, c.y, bitmap, c.sx, c.sy, c.w, c.h, Bitmap::Copy);
        EXPECT_EQ(PixelsOf(bitmap), c.expected) << c.what;
    }
}

TEST(BitmapDrawTest, StretchMapsEachPixelToItsNearestSource) {
    Bitmap wide = Picture(4, 2);
    wide.Stretch(Numbered(2, 1));
    EXPECT_EQ(PixelsOf(wide), (std::vector<uint32_t>{1, 1, 2, 2, 1, 1, 2, 2}));
    Bitmap narrow = Picture(2, 1);
    // The source position is x * source width / destination width, rounded down: 0 and 2 here, so
    // pixels 1 and 3. Sampling at pixel centres would give 2 and 4 instead.
    narrow.Stretch(Numbered(4, 1));
    EXPECT_EQ(PixelsOf(narrow), (std::vector<uint32_t>{1, 3}));
    Bitmap self = Numbered(3, 2);
    // Source and destination are the same picture at the same size, so each pixel maps to itself.
    self.Stretch(self);
    EXPECT_EQ(PixelsOf(self), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
}

// Sides up to 16,384 and at most 2^26 pixels, counted in 64 bits: 65536^2
// pixels of four bytes wrap to 0 in 32.
TEST(BitmapDrawTest, CreateRefusesSizesBeyondTheBounds) {
    const struct {
        // Each bound is tried alone: 16385 x 1 has few pixels but too long a side, while 16384 x
        // 4097 has allowed sides but 16,384 pixels more than 2^26.
        int width, height;
    } refused[] = {{0, 1}, {1, -1}, {16385, 1}, {1, 16385}, {65536, 65536}, {16384, 4097}, {INT32_MAX, INT32_MAX}};
    for (const auto& c : refused) {
        // Starts from a real picture, so a refused Create must also drop the old size and pixels.
        Bitmap bitmap = Numbered(2, 2);
        EXPECT_FALSE(bitmap.Create(c.width, c.height, kInk)) << c.width << "x" << c.height;
        EXPECT_EQ(bitmap.Width(), 0);
        EXPECT_TRUE(bitmap.Pixels().empty());
        // Drawing on no picture does nothing.
        bitmap.Box(0, 0, 5, 5, kInk, Bitmap::Fill);
        // The empty picture is source and destination at once. Nothing is compared afterwards; the
        // calls only have to return without reaching for pixels that are not there.
        bitmap.Image(0, 0, bitmap, 0, 0, 1, 1, Bitmap::Copy);
    }
    // The longest side allowed is accepted, and its last pixel carries the fill.
    Bitmap thin;
    EXPECT_TRUE(thin.Create(16384, 1, kInk));
    EXPECT_EQ(thin.Row32(0)[16383], kInk);
}

// A decoded file turned into format 2 keeps its pixels as 0xAARRGGBB words.
TEST(BitmapDrawTest, DecodedPicturesBecomeFormat2) {
    // Uncompressed TGA, 2x1, 24 bits, top-down: blue then red.
    const std::vector<uint8_t> tga = {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0x02, 0x00, 0x01, 0x00, 0x18, 0x20, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff};
    Bitmap bitmap;
    ASSERT_TRUE(bitmap.LoadFromMemory(tga.data(), tga.size()));
    EXPECT_EQ(bitmap.GetFormat(), Bitmap::Format::RGBA);
    bitmap.ToFormat2();
    EXPECT_EQ(bitmap.GetFormat(), Bitmap::Format::BGRA);
    // The file has no alpha, so both pixels come out opaque.
    EXPECT_EQ(PixelsOf(bitmap), (std::vector<uint32_t>{0xFF0000FFu, 0xFFFF0000u}));
    // A second call must leave the picture alone: swapping red and blue again would exchange the
    // two colours.
    bitmap.ToFormat2();
    EXPECT_EQ(PixelsOf(bitmap), (std::vector<uint32_t>{0xFF0000FFu, 0xFFFF0000u})) << "converted twice";
}

}  // namespace
