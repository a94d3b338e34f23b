// The Image natives through scripts: colour packing, pictures made, cleared
// and resized within the size bounds, the change counter, drawing at
// script-integer extremes, copies between and within images, text through
// the font cache, the exported soup, and pictures loaded from files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "natives/GSOImage.h"
#include "natives/NativeClasses.h"
#include "natives/NativeSources.h"
#include "natives/ScriptClassesFixture.h"
#include "script/runtime/GSString.h"
#include "script/runtime/GSThread.h"
#include "support/PipeRelease.h"

namespace {

using GSRuntime::GSArgument;
using GSRuntime::GSWord;

// One case: the body of "string F(Image a, Image b)", run on two new
// Images; the text it returns (or stops with, when raised), then a check
// of the two Images.
struct ImageCase {
    const char* name;
    // The runner pastes this text between the braces of a method, with a and b as its parameters.
    // Only the pointer is kept, so a body built at run time must outlive the RunCases call.
    const char* body;
    const char* result;
    // When set, RunCases passes result to ExpectScriptOutcome as the expected message instead of
    // the expected return value.
    bool raised = false;
    // Inspects the Images from C++ once the script has ended, for pixels, colours and change
    // counts. It stays null where the returned text says enough.
    std::function<void(const GSOImage& a, const GSOImage& b)> check = nullptr;
};

// Flattens the picture row by row, so pixel (x, y) is at index y * width + x: in a 3 x 3 picture
// (1, 1) is entry 4. Rows are fetched one at a time, so nothing is assumed about how they lie in
// memory. An image without a picture gives an empty vector.
std::vector<uint32_t> Pixels(const GSOImage& image) {
    std::vector<uint32_t> pixels;
    const Ryn::Bitmap* picture = image.Picture();
    if (!picture) return pixels;
    for (int y = 0; y < picture->Height(); ++y)
        pixels.insert(pixels.end(), picture->Row32(y), picture->Row32(y) + picture->Width());
    return pixels;
}

// The script's smallest integer, which no literal spells.
#define INT_MIN_GS "(-2147483647 - 1)"

// Compiles the cases of a test into one script class and runs them in turn on a single Runner
// object. RunCases calls Load itself, so a test passes its whole case list once; a derived fixture
// can call Load alone to get the class library and natives without any case.
class ImageTest : public ::testing::Test {
protected:
    // Works in a fixed order: the class library is loaded, the natives are registered, and only
    // then is the Runner script, which uses those classes, loaded and its object made. Each step
    // asserts, so a failure leaves the later ones undone and runner_ null.
    void Load(const std::vector<ImageCase>& cases) {
        std::vector<ScriptHarness::Source> libraries{{"start.gs", "include \"gs.gs\"\nclass Start { };\n"}};
        for (const ScriptHarness::Source& source : ClassLibrarySources()) libraries.push_back(source);
        ASSERT_TRUE(harness_.Load(libraries)) << harness_.error;
        ASSERT_TRUE(registration_.Register()) << (harness_.log.empty() ? "" : harness_.log.back());
        std::string runner = "include \"gs.gs\"\ninclude \"Constructors.gs\"\nclass Runner\n{\n";
        // The method's number is the case's index, which RunCases uses again to build the
        // signature. An empty list still gives a valid class with no methods.
        for (std::size_t i = 0; i < cases.size(); ++i)
            runner += "  public string F" + std::to_string(i) + "(Image a, Image b) {\n" + cases[i].body + "\n  }\n";
        runner += "};\n";
        ASSERT_TRUE(harness_.Load({{"runner.gs", runner}})) << harness_.error;
        runner_ = harness_.Make("Runner");
        ASSERT_NE(runner_, nullptr) << harness_.error;
    }

    void RunCases(const std::vector<ImageCase>& cases) {
        Load(cases);
        // A failed ASSERT inside Load returns only from Load, so the failure has to be tested here
        // before runner_ is used.
        if (HasFatalFailure()) return;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const ImageCase& c = cases[i];
            SCOPED_TRACE(c.name);
            // The log is shared by the cases, so messages of an earlier one would otherwise be
            // taken for this one's.
            harness_.log.clear();
            // New Images for each case keep colours, fonts, pictures and change counts from
            // carrying over to the next.
            GSOImage* a = GSOImage::Create(harness_.Context());
            GSOImage* b = GSOImage::Create(harness_.Context());
            ASSERT_TRUE(a && b);
            // The signature has to match the generated method exactly, return type and parameter
            // types included: case 0 is "$string@Runner::F0(Image,Image)".
            const std::string f = "$string@Runner::F" + std::to_string(i) + "(Image,Image)";
            GSWord result = 0;
            const int code = harness_.Run(runner_, f.c_str(), &result,
                                          {GSArgument::Reference(a->GetScriptReference()),
                                           GSArgument::Reference(b->GetScriptReference())});
            ExpectScriptOutcome(code, result, harness_.log, c.raised ? c.result : "", c.raised ? "" : c.result);
            // The check must come before the releases below, while the references held here still
            // keep both Images alive.
            if (c.check) c.check(*a, *b);
            GSRuntime::Release(a->GetScriptReference());
            GSRuntime::Release(b->GetScriptReference());
        }
    }

    // Declared before registration_, whose initialiser takes the machine and folder from it.
    // Members are destroyed in reverse, so the registration also goes first.
    ScriptHarness harness_;
    NativeRegistration registration_{harness_.Machine(), harness_.Folder()};
    GSRuntime::GSObject* runner_ = nullptr;
};

TEST_F(ImageTest, ColoursPackAsBlueGreenRedAlphaWithComponentsClamped) {
    // Lists the colour's bytes in memory order, lowest address first, so the expected values state
    // the layout itself. On a little-endian machine 0xFFFF0000 gives {0, 0, 255, 255}, which is
    // opaque red.
    auto bytes = [](uint32_t colour) {
        uint8_t b[4];
        std::memcpy(b, &colour, 4);
        return std::vector<int>{b[0], b[1], b[2], b[3]};
    };
    RunCases({
        {"defaults", "return \"\";", "",
         false,
         [&](const GSOImage& a, const GSOImage&) {
             // A new Image draws in opaque white, while its fill colour is 0, fully transparent.
             // Later tests rely on both when they clear or draw without setting a colour.
             EXPECT_EQ(bytes(a.LineColor()), (std::vector<int>{255, 255, 255, 255}));
             EXPECT_EQ(a.FillColor(), 0u);
             EXPECT_EQ(a.FontName(), Ryn::PString("swiss"));
             EXPECT_EQ(a.FontSize(), 12);
             EXPECT_EQ(a.Picture(), nullptr);
         }},
        {"opaque red", "a.SetLineColor(1.0, 0.0, 0.0, 1.0); return \"\";", "", false,
         [&](const GSOImage& a, const GSOImage&) {
             // The script passes red first, yet it lands in the third byte, after blue and green.
             EXPECT_EQ(bytes(a.LineColor()), (std::vector<int>{0, 0, 255, 255}));
         }},
        // 0.2 * 255 + 0.5 = 51.5 -> 51; 0.5 -> 128; beyond 0 and 1 clamped
        {"fractions and clamping", "a.SetFillColor(2.0, -1.0, 0.5, 0.2); b.SetFillColor(0.0, 0.0, 0.0, 100.0); "
                                   "return \"\";",
         "", false,
         [&](const GSOImage& a, const GSOImage& b) {
             // The arguments are red, green, blue, alpha: 2.0 is clamped to 255, -1.0 to 0, 0.5
             // gives 128 and 0.2 gives 51. Reordered with blue first, that is {128, 0, 255, 51}.
             EXPECT_EQ(bytes(a.FillColor()), (std::vector<int>{128, 0, 255, 51}));
             // An alpha of 100.0 stops at 255 instead of wrapping round in its byte.
             EXPECT_EQ(bytes(b.FillColor()), (std::vector<int>{0, 0, 0, 255}));
             EXPECT_EQ(a.LineColor(), 0xFFFFFFFFu) << "the fill colour went into the line colour";
         }},
    });
}

TEST_F(ImageTest, ClearAndResizeKeepWithinTheSizeBounds) {
    // Clear and Resize differ when a size is refused: Clear drops the picture the image had, so
    // the width becomes 0, whereas Resize leaves it as it was. Bounds apply to the area as well as
    // the sides: 16384 x 4097 is refused though neither side exceeds 16384.
    RunCases({
        {"clear fills with the fill colour", "a.SetFillColor(0.0, 0.0, 1.0, 1.0); a.Clear(3, 2); "
                                             "return a.GetWidth() + \"x\" + a.GetHeight();",
         "3x2", false,
         [](const GSOImage& a, const GSOImage&) {
             EXPECT_EQ(Pixels(a), std::vector<uint32_t>(6, 0xFF0000FFu));
             // Setting the fill colour is not a change of the picture; only the Clear is counted.
             EXPECT_EQ(a.ChangeCount(), 1);
         }},
        {"a side of 0 leaves no picture", "a.Clear(4, 4); a.Clear(0, 10); return a.GetWidth() + \"x\" + a.GetHeight();",
         "0x0", false, [](const GSOImage& a, const GSOImage&) {
             EXPECT_EQ(a.Picture(), nullptr);
             // The second Clear takes the picture away, and that counts as a change just like the
             // first.
             EXPECT_EQ(a.ChangeCount(), 2);
         }},
        // 65536^2 pixels of four bytes wrap to 0 in 32 bits
        {"beyond the bounds: no picture",
         "a.Clear(4, 4); a.Clear(65536, 65536); string s = a.GetWidth() + \",\"; a.Clear(16385, 1); "
         "s = s + a.GetWidth() + \",\"; a.Clear(16384, 4097); return s + a.GetWidth();",
         "0,0,0"},
        {"same size counts no change", "a.Clear(2, 2); a.Resize(2, 2, true); a.Resize(2, 2, false); return \"\";", "",
         false, [](const GSOImage& a, const GSOImage&) { EXPECT_EQ(a.ChangeCount(), 1); }},
        {"resize without a picture clears", "a.SetFillColor(1.0, 1.0, 1.0, 1.0); a.Resize(2, 1, false); "
                                            "return a.GetWidth() + \"x\" + a.GetHeight();",
         "2x1", false,
         [](const GSOImage& a, const GSOImage&) { EXPECT_EQ(Pixels(a), std::vector<uint32_t>(2, 0xFFFFFFFFu)); }},
        {"resize to 0 drops the picture", "a.Clear(2, 2); a.Resize(0, 5, true); return \"\" + a.GetWidth();", "0"},
        {"resize beyond the bounds keeps the old picture",
         "a.Clear(2, 3); a.Resize(65536, 65536, true); a.Resize(16385, 2, false); "
         "return a.GetWidth() + \"x\" + a.GetHeight();",
         "2x3", false, [](const GSOImage& a, const GSOImage&) { EXPECT_EQ(a.ChangeCount(), 1); }},
        // red left, blue right; the new area is cleared to 0
        {"resize crops and pads without scaling",
         "a.Clear(2, 1); a.SetLineColor(1.0, 0.0, 0.0, 1.0); a.DrawPoint(0, 0); a.SetLineColor(0.0, 0.0, 1.0, 1.0); "
         "a.DrawPoint(1, 0); a.Resize(3, 2, false); b.Clear(2, 1); b.DrawImage(0, 0, a); b.Resize(1, 1, false); "
         "return \"\";",
         "", false,
         [](const GSOImage& a, const GSOImage& b) {
             // The old row keeps its place at the top left. The first new row is red, blue, 0 and
             // the second is all 0, six pixels for 3 x 2.
             EXPECT_EQ(Pixels(a), (std::vector<uint32_t>{0xFFFF0000u, 0xFF0000FFu, 0, 0, 0, 0}));
             // Cropping to 1 x 1 keeps the left pixel, which shows that the cut is made from the
             // right.
             EXPECT_EQ(Pixels(b), (std::vector<uint32_t>{0xFFFF0000u}));
         }},
        {"resize scales",
         "a.Clear(2, 1); a.SetLineColor(1.0, 0.0, 0.0, 1.0); a.DrawPoint(0, 0); a.Resize(4, 2, true); return \"\";",
         "", false,
         [](const GSOImage& a, const GSOImage&) {
             const uint32_t r = 0xFFFF0000u;
             // Doubling both sides turns each source pixel into a 2 x 2 block. The edge between
             // red and 0 stays sharp, so the scaling takes whole pixels and does not blend
             // neighbours.
             EXPECT_EQ(Pixels(a), (std::vector<uint32_t>{r, r, 0, 0, r, r, 0, 0}));
             // One each for the Clear, the point and the Resize; setting the line colour adds
             // nothing.
             EXPECT_EQ(a.ChangeCount(), 3);
         }},
    });
}

TEST_F(ImageTest, ShapesDrawInTheirColoursAndCountChanges) {
    // As numbers the colours read alpha, red, green, blue from the top byte down.
    constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu;
    // Shapes take their inside from the fill colour and their edge from the line colour, so the
    // cases use blue and red to tell the two apart. Pixels still 0 come from the Clear, made
    // before any fill colour was set.
    RunCases({
        {"nothing without a picture",
         "a.DrawPoint(0, 0); a.DrawRect(0, 0, 2, 2); a.DrawLine(0, 0, 1, 1); a.DrawCircle(0, 0, 1); "
         "a.DrawTriangle(0, 0, 1, 0, 0, 1); a.DrawImage(0, 0, b); return \"\";",
         "", false, [](const GSOImage& a, const GSOImage&) { EXPECT_EQ(a.ChangeCount(), 0); }},
        // the box at (0, 0) of size 3 x 3: filled blue, outlined red
        {"rect: fill then outline",
         "a.Clear(4, 4); a.SetFillColor(0.0, 0.0, 1.0, 1.0); a.SetLineColor(1.0, 0.0, 0.0, 1.0); "
         "a.DrawRect(0, 0, 3, 3); return \"\";",
         "", false,
         [&](const GSOImage& a, const GSOImage&) {
             // The right and bottom corners are exclusive: a box from 0 to 3 covers columns and
             // rows 0 to 2. The outline lies on the box's own border pixels, which leaves one blue
             // pixel at (1, 1) and the last row and column untouched.
             EXPECT_EQ(Pixels(a), (std::vector<uint32_t>{kRed, kRed, kRed, 0, kRed, kBlue, kRed, 0, kRed, kRed, kRed, 0,
                                                         0, 0, 0, 0}));
             // Fill and outline together count as one change; the other is the Clear.
             EXPECT_EQ(a.ChangeCount(), 2);
         }},
        {"circle: fill then outline",
         "a.Clear(3, 3); a.SetFillColor(0.0, 0.0, 1.0, 1.0); a.SetLineColor(1.0, 0.0, 0.0, 1.0); "
         "a.DrawCircle(1, 1, 1); return \"\";",
         "", false,
         [&](const GSOImage& a, const GSOImage&) {
             // With radius 1 the outline is the four direct neighbours of the centre, the centre
             // is filled, and the corners are not touched.
             EXPECT_EQ(Pixels(a), (std::vector<uint32_t>{0, kRed, 0, kRed, kBlue, kRed, 0, kRed, 0}));
         }},
        {"triangle: fill then outline",
         "a.Clear(4, 4); a.SetFillColor(0.0, 0.0, 1.0, 1.0); a.SetLineColor(1.0, 0.0, 0.0, 1.0); "
         "a.DrawTriangle(0, 0, 3, 0, 0, 3); return \"\";",
         "", false,
         [&](const GSOImage& a, const GSOImage&) {
             // Unlike the box, the triangle includes its corner points: (3, 0) and (0, 3) are both
             // red. The slanted side runs where x + y is 3, so only (1, 1) is left for the fill.
             EXPECT_EQ(Pixels(a), (std::vector<uint32_t>{kRed, kRed, kRed, kRed, kRed, kBlue, kRed, 0, kRed, kRed, 0,
                                                         0, kRed, 0, 0, 0}));
         }},
        // half-transparent white over opaque black blends to grey
        {"point and line blend",
         "a.SetFillColor(0.0, 0.0, 0.0, 1.0); a.Clear(2, 2); a.SetLineColor(1.0, 1.0, 1.0, 0.5); "
         "a.DrawPoint(0, 0); a.DrawLine(1, 0, 1, 1); return \"\";",
         "", false,
         [](const GSOImage& a, const GSOImage&) {
             // An alpha of 0.5 is stored as 128, so white over black gives 0x80 in each colour
             // while the alpha stays 0xFF. The line includes both its ends, (1, 0) and (1, 1); the
             // third pixel, (0, 1), is still black.
             EXPECT_EQ(Pixels(a), (std::vector<uint32_t>{0xFF808080u, 0xFF808080u, 0xFF000000u, 0xFF808080u}));
             // The Clear, the point and the line count one each.
             EXPECT_EQ(a.ChangeCount(), 3);
         }},
        // everything ends at once and draws only what lies inside
        {"coordinates at the integers' ends",
         "a.Clear(3, 3); int lo = " INT_MIN_GS "; int hi = 2147483647; "
         "a.DrawPoint(lo, hi); a.DrawLine(lo, lo, hi, hi); a.DrawRect(lo, lo, hi, hi); a.DrawCircle(hi, lo, hi); "
         "a.DrawCircle(1, 1, hi); a.DrawTriangle(lo, lo, hi, lo, lo, hi); a.DrawImage(lo, hi, a); "
         "a.DrawImage(lo, lo, hi, hi, a, lo, lo, hi, hi); a.DrawImage(hi, hi, lo, lo, b, hi, lo, lo, hi); "
         "a.DrawText(lo, hi, \"abc\"); return \"\" + a.GetWidth();",
         "3"},
        {"a null image is refused", "a.Clear(1, 1); a.DrawImage(0, 0, null); return \"\";",
         "null object at parameter 3", true},
    });
}

TEST_F(ImageTest, ImagesCopyUnscaledAndOntoThemselvesOnlyAtTheSameSize) {
    // a: 2 x 2, red at (0, 0), blue at (1, 1).
    const char* kTwoByTwo =
        "a.Clear(2, 2); a.SetLineColor(1.0, 0.0, 0.0, 1.0); a.DrawPoint(0, 0); a.SetLineColor(0.0, 0.0, 1.0, 1.0); "
        "a.DrawPoint(1, 1); ";
    constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu;
    // The 2 x 2 picture row by row: red at (0, 0), two untouched pixels, blue at (1, 1).
    const std::vector<uint32_t> original{kRed, 0, 0, kBlue};
    // Shared by the cases in which the copy must do nothing. A count of 3 is the Clear and the two
    // points, so a refused copy must not be counted either.
    auto unchanged = [&](const GSOImage& a, const GSOImage&) {
        EXPECT_EQ(Pixels(a), original);
        EXPECT_EQ(a.ChangeCount(), 3);
    };
    // The bodies are temporary strings of which the cases keep only the pointers. That works
    // because temporaries live until the end of the full expression, here the whole RunCases call;
    // a case list built in a statement of its own would be left with dangling pointers.
    RunCases({
        {"another image at a point",
         (std::string(kTwoByTwo) + "b.Clear(3, 3); b.DrawImage(1, 1, a); return \"\";").c_str(),
         "", false,
         [&](const GSOImage&, const GSOImage& b) {
             // The source's (0, 0) lands at (1, 1), entry 4, and its (1, 1) at (2, 2), entry 8.
             EXPECT_EQ(Pixels(b), (std::vector<uint32_t>{0, 0, 0, 0, kRed, 0, 0, 0, kBlue}));
             EXPECT_EQ(b.ChangeCount(), 2);
         }},
        // another image is copied whole and unscaled whatever the corners say
        {"another image into a smaller box",
         (std::string(kTwoByTwo) + "b.Clear(3, 3); b.DrawImage(0, 0, 1, 1, a); return \"\";").c_str(), "", false,
         [&](const GSOImage&, const GSOImage& b) {
             // The box given is 1 x 1, yet blue arrives at (1, 1), entry 4: all of the 2 x 2
             // source was copied.
             EXPECT_EQ(Pixels(b), (std::vector<uint32_t>{kRed, 0, 0, 0, kBlue, 0, 0, 0, 0}));
         }},
        {"part of another image",
         (std::string(kTwoByTwo) + "b.Clear(2, 2); b.DrawImage(0, 0, 1, 1, a, 1, 1, 2, 2); return \"\";").c_str(), "",
         false,
         [&](const GSOImage&, const GSOImage& b) { EXPECT_EQ(Pixels(b), (std::vector<uint32_t>{kBlue, 0, 0, 0})); }},
        {"onto itself, bigger box", (std::string(kTwoByTwo) + "a.DrawImage(1, 0, 4, 4, a); return \"\";").c_str(), "",
         false, unchanged},
        {"onto itself, other source size",
         (std::string(kTwoByTwo) + "a.DrawImage(1, 0, 2, 1, a, 0, 0, 2, 2); return \"\";").c_str(), "", false,
         unchanged},
        // the same size: the area as it was before the copy
        {"onto itself, same size",
         (std::string(kTwoByTwo) + "a.DrawImage(1, 1, 3, 3, a, 0, 0, 2, 2); return \"\";").c_str(), "", false,
         [&](const GSOImage& a, const GSOImage&) {
             // Moved by (1, 1), only the source's (0, 0) still falls inside the 2 x 2 picture. Its
             // red replaces the blue at (1, 1), and the rest keeps its pixels.
             EXPECT_EQ(Pixels(a), (std::vector<uint32_t>{kRed, 0, 0, kRed}));
             // Three changes from building the picture and one from the copy that was carried out.
             EXPECT_EQ(a.ChangeCount(), 4);
         }},
        {"from an image without a picture", (std::string(kTwoByTwo) + "a.DrawImage(0, 0, b); return \"\";").c_str(),
         "", false, unchanged},
    });
}

TEST_F(ImageTest, TextUsesTheFontCacheAndEndsAtOnceForFontsThatCannotBeMade) {
    // A font that cannot be made is no script error: measuring gives 0, and drawing leaves both
    // the picture and the change count alone. Null text, in contrast, stops the script.
    RunCases({
        {"the name is lower-cased", "a.SetTextFont(\"Roman\", 20); return \"\";", "", false,
         [](const GSOImage& a, const GSOImage&) {
             EXPECT_EQ(a.FontName(), Ryn::PString("roman"));
             EXPECT_EQ(a.FontSize(), 20);
         }},
        {"an empty name is refused", "a.SetTextFont(\"\", 20); return \"\";", "empty string at parameter 1", true},
        {"measured in the default font",
         "int w = a.MeasureTextWidth(\"ab\"); if (w > 0) return \"wide\"; return \"\" + w;",
         "wide"},
        {"drawn in the line colour",
         "a.Clear(40, 20); a.DrawText(1, 1, \"Ab\"); return \"\";", "", false,
         [](const GSOImage& a, const GSOImage&) {
             // The Clear and the DrawText; a text is one change however many letters it has.
             EXPECT_EQ(a.ChangeCount(), 2);
             // The picture was cleared to 0, so a pixel that differs from 0 belongs to the text.
             // Only their presence is tested, which leaves the exact letter shapes free to change.
             int lit = 0;
             for (uint32_t pixel : Pixels(a)) lit += pixel != 0;
             EXPECT_GT(lit, 0);
         }},
        {"no font at size 600", "a.Clear(4, 4); a.SetTextFont(\"x\", 600); a.DrawText(0, 0, \"abc\"); "
                                "return \"\" + a.MeasureTextWidth(\"abc\");",
         "0", false, [](const GSOImage& a, const GSOImage&) { EXPECT_EQ(a.ChangeCount(), 1); }},
        {"no font at size 0", "a.SetTextFont(\"swiss\", 0); return \"\" + a.MeasureTextWidth(\"abc\");", "0"},
        {"empty text", "return \"\" + a.MeasureTextWidth(\"\");", "0"},
        {"a null text is refused", "a.DrawText(0, 0, null); return \"\";", "null string at parameter 3", true},
    });
}

TEST_F(ImageTest, ExportGivesAnEmptyLockedSoupAndImportCountsAChange) {
    RunCases({
        {"export", "Soup s = a.ExportImage(); return s.CountTags() + \",\" + s.IsLocked();", "0,true"},
        {"import", "a.ImportImage(a.ExportImage()); return \"\";", "", false,
         [](const GSOImage& a, const GSOImage&) {
             // The import is counted even though the soup holds no tags and the image gets no
             // picture from it.
             EXPECT_EQ(a.ChangeCount(), 1);
             EXPECT_EQ(a.Picture(), nullptr);
         }},
        {"import of null", "a.ImportImage(null); return \"\";", "null object at parameter 1", true},
    });
}

TEST_F(ImageTest, NewImageMakesAnImageWithoutAPicture) {
    RunCases({
        {"new", "Image i = ConstructorsBase.NewImage(); i.Clear(2, 3); return i.GetWidth() + \"x\" + i.GetHeight();",
         "2x3"},
    });
}

// Calls LoadFromFile directly from C++ instead of through a script. Pictures are loaded from the
// art folder inside folder_, so files written to folder_ itself lie just outside the permitted
// place.
class ImageFileTest : public ImageTest {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's folders.
        folder_ = std::filesystem::temp_directory_path() / ("korvex-image-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_ / "art");
        Load({});
    }
    // remove_all deletes symbolic links themselves and does not follow them, so the links made by
    // the tests, one of which leads back to folder_, do not lead it elsewhere.
    void TearDown() override { std::filesystem::remove_all(folder_); }
    // The name is relative to folder_ and its directory must already exist. The stream is a
    // temporary that closes at the end of the statement, so the file is complete when a load
    // follows.
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream((folder_ / name).string(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::filesystem::path folder_;
};

TEST_F(ImageFileTest, LoadFromFileGivesAFormat2PictureOrNull) {
    // Uncompressed TGA, 2x1, 24 bits, top-down: blue then red.
    const std::vector<uint8_t> tga = {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0x02, 0x00, 0x01, 0x00, 0x18, 0x20, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff};
    Write("art/pic.tga", tga);
    // Drops the last three bytes, the red pixel, so the header still promises two pixels but the
    // data holds one.
    Write("art/cut.tga", std::vector<uint8_t>(tga.begin(), tga.end() - 3));
    // A header claiming 16385 x 1.
    std::vector<uint8_t> wide = tga;
    // Bytes 12 and 13 hold the width, low byte first: 0x01 + 0x40 * 256 = 16385.
    wide[12] = 0x01;
    wide[13] = 0x40;
    Write("art/wide.tga", wide);
    // The same good picture, so a refusal can only be due to where it lies.
    Write("outside.tga", tga);
    const std::string art = (folder_ / "art").string();

    GSOImage* image = GSOImage::LoadFromFile(harness_.Context(), art.c_str(), "pic.tga");
    ASSERT_NE(image, nullptr);
    // The file has no alpha, and the loaded pixels come out opaque.
    EXPECT_EQ(Pixels(*image), (std::vector<uint32_t>{0xFF0000FFu, 0xFFFF0000u}));
    EXPECT_EQ(image->FontName(), Ryn::PString("swiss"));
    // LoadFromFile hands its caller a reference, which has to be given back.
    GSRuntime::Release(image->GetScriptReference());

    for (const char* name : {"missing.tga", "cut.tga", "wide.tga", "../outside.tga", "", "."}) {
        EXPECT_EQ(GSOImage::LoadFromFile(harness_.Context(), art.c_str(), name), nullptr) << name;
    }
    EXPECT_EQ(GSOImage::LoadFromFile(harness_.Context(), (folder_ / "none").string().c_str(), "pic.tga"), nullptr);
}

// Names come from scripts: a picture is read only from inside the folder,
// never through a link, never from a pipe (which must not hold the load) or
// a device.
TEST_F(ImageFileTest, LoadFromFileStaysInsideTheFolder) {
    const std::vector<uint8_t> tga = {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0x02, 0x00, 0x01, 0x00, 0x18, 0x20, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff};
    std::filesystem::create_directories(folder_ / "art/sub");
    Write("art/sub/pic.tga", tga);
    Write("outside.tga", tga);
    std::filesystem::create_symlink(folder_ / "outside.tga", folder_ / "art/link.tga");
    // A link to a directory, so that in "up/outside.tga" the last part is an ordinary file and
    // only the path on the way to it passes through a link.
    std::filesystem::create_directory_symlink(folder_, folder_ / "art/up");
    // Reading this device never reaches an end, so a load that followed the link could run on
    // without limit.
    std::filesystem::create_symlink("/dev/zero", folder_ / "art/zero.tga");
    // Opening a pipe for reading normally blocks until something opens it for writing, and nothing
    // in this test does.
    ASSERT_EQ(mkfifo((folder_ / "art/pipe.tga").c_str(), 0600), 0);
    const std::string art = (folder_ / "art").string();
    const bool inTime = EndsWithoutWaitingOnPipes(
        [&] {
            // A backslash in the name works as a folder separator. This load must succeed, or the
            // refusals below could merely mean that nothing loads.
            GSOImage* image = GSOImage::LoadFromFile(harness_.Context(), art.c_str(), "sub\\pic.tga");
            ASSERT_NE(image, nullptr);
            GSRuntime::Release(image->GetScriptReference());
            // Kept in a variable because the list below stores only a pointer to its text.
            const std::string absolute = (folder_ / "outside.tga").string();
            for (const char* name : {"link.tga", "up/outside.tga", "zero.tga", "pipe.tga", absolute.c_str()}) {
                EXPECT_EQ(GSOImage::LoadFromFile(harness_.Context(), art.c_str(), name), nullptr) << name;
            }
        },
        {(folder_ / "art/pipe.tga").string()});
    EXPECT_TRUE(inTime) << "a load waited on the pipe";
}

}  // namespace
