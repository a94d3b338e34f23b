/*
 * Gives scripts a picture to draw on. The natives read their parameters from the script stack,
 * numbered from 1, and work on the one bitmap the object owns, which may be absent; drawing then
 * does nothing. Line colour, fill colour and font are kept between calls, so a script sets them
 * before the drawing they should affect. Work on the picture also raises changes_, by which a
 * holder of the Image can tell that its copy is out of date.
 */
#include "natives/GSOImage.h"

#include <cmath>
#include <memory>
#include <string>
#include <string_view>

#include "natives/GSOSoup.h"
#include "natives/NativeBindings.h"
#include "natives/NativeParams.h"
#include "natives/TTFont.h"
#include "ryn/File.h"
#include "script/runtime/GSStack.h"
#include "script/runtime/GSString.h"

using GSRuntime::GSStack;
using GSRuntime::WordFloat;
using GSRuntime::WordInt;

namespace {

// Opaque white: bytes blue, green, red, alpha all 255.
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr const char kDefaultFont[] = "swiss";
constexpr int32_t kDefaultFontSize = 12;

// A component from 0 to 1 as a byte; outside (NaN included) it is clamped.
uint32_t ColourByte(float component) {
    // Written as a negated test because every comparison with NaN is false, which sends NaN to 0
    // here.
    if (!(component > 0.0f)) return 0;
    if (component >= 1.0f) return 255;
    // Adding 0.5 rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128.
    return uint32_t(component * 255.0f + 0.5f);
}

// Red, green, blue and alpha from parameters 1 to 4 as one word 0xAARRGGBB.
uint32_t FetchColour(GSStack* stack) {
    // Scripts pass red, green, blue, alpha, but alpha goes in the top byte: (1, 0.5, 0, 1) becomes
    // 0xFFFF8000.
    return ColourByte(WordFloat(stack->GetParam(4))) << 24 | ColourByte(WordFloat(stack->GetParam(1))) << 16 |
           ColourByte(WordFloat(stack->GetParam(2))) << 8 | ColourByte(WordFloat(stack->GetParam(3)));
}

// Widened to 64 bits so that the differences of two coordinates taken below cannot overflow, even
// between the largest and the smallest int.
int64_t IntParam(GSStack* stack, int32_t i) { return WordInt(stack->GetParam(i)); }

// Parameter i's text, the empty text for an empty string; a null one is refused.
bool FetchText(GSStack* stack, int32_t i, std::string_view& text) {
    const GSRuntime::GSString* string = GSRuntime::GSString::Of(GSRuntime::WordReference(stack->GetParam(i)));
    if (!string) return RaiseNativeErrorF(NativeText::kNullString, i);
    text = string->Text().View();
    return true;
}

}  // namespace

// The fill colour starts at 0, alpha included, so a Clear before any SetFillColor makes a picture
// of all-zero pixels.
GSOImage::GSOImage() : lineColor_(kWhite), fontName_(kDefaultFont), fontSize_(kDefaultFontSize) {}

GSOImage* GSOImage::Create(GSRuntime::GSContext* context) {
    return MakeNativeObject<GSOImage>(ScriptClassRecord::Image, context);
}

GSOImage* GSOImage::LoadFromFile(GSRuntime::GSContext* context, const char* archiveName, const char* fileName) {
    if (!archiveName || !fileName) return nullptr;
    // The name comes from content: it is opened from the folder and never leaves it.
    const std::string folder = Ryn::File::ResolveFolder(archiveName);
    if (folder.empty()) return nullptr;
    // The picture is read before the Image is made, so an unreadable file leaves no object behind;
    // if Create fails, the unique_ptr frees the bitmap.
    auto bitmap = std::make_unique<Ryn::Bitmap>();
    if (!bitmap->LoadInside(folder.c_str(), fileName)) return nullptr;
    bitmap->ToFormat2();
    GSOImage* image = Create(context);
    if (!image) return nullptr;
    image->bitmap_ = std::move(bitmap);
    return image;
}

void GSOImage::Clear(GSStack* stack) {
    ClearTo(WordInt(stack->GetParam(1)), WordInt(stack->GetParam(2)));
}

void GSOImage::ClearTo(int32_t width, int32_t height) {
    // The old picture goes first, whatever the sizes; a width or height of 0 or less is thus the
    // way to drop it.
    bitmap_.reset();
    if (width > 0 && height > 0) {
        auto bitmap = std::make_unique<Ryn::Bitmap>();
        // Beyond the sizes a picture may take the Image is left without one.
        if (bitmap->Create(width, height, fillColor_)) bitmap_ = std::move(bitmap);
    }
    // Counted even when no new picture was made, since the old one is gone.
    ++changes_;
}

void GSOImage::Resize(GSStack* stack) {
    const int32_t width = WordInt(stack->GetParam(1)), height = WordInt(stack->GetParam(2));
    const bool scale = WordInt(stack->GetParam(3)) != 0;
    // The same size is no change: the pixels stay and the count does not rise.
    if (bitmap_ && bitmap_->Width() == width && bitmap_->Height() == height) return;
    // With nothing to carry over this is a plain Clear, so a first Resize fills with the fill
    // colour, while resizing an existing picture starts from 0.
    if (!bitmap_ || width <= 0 || height <= 0) {
        ClearTo(width, height);
        return;
    }
    auto resized = std::make_unique<Ryn::Bitmap>();
    // Beyond the sizes a picture may take the old one stays.
    if (!resized->Create(width, height, 0)) return;
    if (scale) {
        resized->Stretch(*bitmap_);
    } else {
        // Unscaled, the old picture keeps its place at the top left corner: going from 100 x 100
        // to 60 x 40 keeps its first 60 columns and 40 rows.
        resized->Image(0, 0, *bitmap_, 0, 0, width, height, Ryn::Bitmap::Copy);
    }
    bitmap_ = std::move(resized);
    ++changes_;
}

void GSOImage::GetWidth(GSStack* stack) { stack->PushInt(bitmap_ ? bitmap_->Width() : 0); }

void GSOImage::GetHeight(GSStack* stack) { stack->PushInt(bitmap_ ? bitmap_->Height() : 0); }

void GSOImage::SetLineColor(GSStack* stack) { lineColor_ = FetchColour(stack); }

void GSOImage::SetFillColor(GSStack* stack) { fillColor_ = FetchColour(stack); }

void GSOImage::DrawPoint(GSStack* stack) {
    if (!bitmap_) return;
    bitmap_->BlendPixel(IntParam(stack, 1), IntParam(stack, 2), lineColor_);
    ++changes_;
}

void GSOImage::DrawRect(GSStack* stack) {
    if (!bitmap_) return;
    const int64_t x1 = IntParam(stack, 1), y1 = IntParam(stack, 2);
    // The corners become a size by subtraction: (2, 3) to (10, 8) is a box 8 wide and 5 high.
    const int64_t width = IntParam(stack, 3) - x1, height = IntParam(stack, 4) - y1;
    // The fill goes first so that the outline, drawn over the same box, stays visible; circles and
    // triangles keep this order too.
    bitmap_->Box(x1, y1, width, height, fillColor_, Ryn::Bitmap::Fill);
    bitmap_->Box(x1, y1, width, height, lineColor_, Ryn::Bitmap::Outline);
    ++changes_;
}

void GSOImage::DrawLine(GSStack* stack) {
    if (!bitmap_) return;
    bitmap_->Line(IntParam(stack, 1), IntParam(stack, 2), IntParam(stack, 3), IntParam(stack, 4), lineColor_,
                  Ryn::Bitmap::Blend);
    ++changes_;
}

void GSOImage::DrawCircle(GSStack* stack) {
    if (!bitmap_) return;
    const int64_t x = IntParam(stack, 1), y = IntParam(stack, 2), radius = IntParam(stack, 3);
    bitmap_->Circle(x, y, radius, fillColor_, Ryn::Bitmap::Fill);
    bitmap_->Circle(x, y, radius, lineColor_, Ryn::Bitmap::Blend);
    ++changes_;
}

void GSOImage::DrawTriangle(GSStack* stack) {
    if (!bitmap_) return;
    int64_t p[6];
    for (int i = 0; i < 6; ++i) p[i] = IntParam(stack, i + 1);
    bitmap_->Triangle(p[0], p[1], p[2], p[3], p[4], p[5], fillColor_, Ryn::Bitmap::Fill);
    bitmap_->Triangle(p[0], p[1], p[2], p[3], p[4], p[5], lineColor_, Ryn::Bitmap::Blend);
    ++changes_;
}

void GSOImage::CopyFrom(const GSOImage& source, int64_t x, int64_t y, int64_t width, int64_t height, int64_t sx,
                        int64_t sy, int64_t sourceWidth, int64_t sourceHeight) {
    if (!bitmap_ || !source.bitmap_) return;
    // Onto itself only at the same size: no stretching here.
    if (&source == this && (sourceWidth != width || sourceHeight != height)) return;
    bitmap_->Image(x, y, *source.bitmap_, sx, sy, sourceWidth, sourceHeight, Ryn::Bitmap::Copy);
    ++changes_;
}

void GSOImage::DrawImageAt(GSStack* stack) {
    GSOImage* source = nullptr;
    if (!FetchObjectParam(stack, 3, source)) return;
    // Tested here because the source's size is read below, before CopyFrom makes its own test.
    if (!source->bitmap_) return;
    const int64_t width = source->bitmap_->Width(), height = source->bitmap_->Height();
    CopyFrom(*source, IntParam(stack, 1), IntParam(stack, 2), width, height, 0, 0, width, height);
}

void GSOImage::DrawImageInto(GSStack* stack) {
    GSOImage* source = nullptr;
    if (!FetchObjectParam(stack, 5, source)) return;
    if (!source->bitmap_) return;
    const int64_t x1 = IntParam(stack, 1), y1 = IntParam(stack, 2);
    // The target corners do not scale or crop: a 100 x 100 source drawn into (10, 10) to (60, 60)
    // still copies 100 x 100 pixels at (10, 10). When the source is this Image, the differing
    // sizes make CopyFrom do nothing.
    CopyFrom(*source, x1, y1, IntParam(stack, 3) - x1, IntParam(stack, 4) - y1, 0, 0, source->bitmap_->Width(),
             source->bitmap_->Height());
}

void GSOImage::DrawImagePart(GSStack* stack) {
    GSOImage* source = nullptr;
    if (!FetchObjectParam(stack, 5, source)) return;
    const int64_t x1 = IntParam(stack, 1), y1 = IntParam(stack, 2);
    const int64_t sx1 = IntParam(stack, 6), sy1 = IntParam(stack, 7);
    // Parameters 6 to 9 are two corners in the source: (5, 5) to (25, 15) copies an area of 20 x
    // 10. A source without a picture is left to CopyFrom, as its size is not needed here.
    CopyFrom(*source, x1, y1, IntParam(stack, 3) - x1, IntParam(stack, 4) - y1, sx1, sy1, IntParam(stack, 8) - sx1,
             IntParam(stack, 9) - sy1);
}

void GSOImage::SetTextFont(GSStack* stack) {
    Ryn::PString name;
    if (!FetchStringParam(stack, 1, name, false)) return;
    // Lower case makes names that differ only in case ask for the same face. No font is looked up
    // yet; a refused name leaves both the old name and the old size.
    fontName_ = name.Lower();
    fontSize_ = WordInt(stack->GetParam(2));
}

// Asked for anew at each use, so a changed name or size takes effect with the next text. The
// shared pointer keeps the font alive while the caller works with it.
std::shared_ptr<TTFont> GSOImage::Font() const {
    TTFontRecord record;
    record.size = fontSize_;
    record.faceName = fontName_;
    return GetCachedFont(record);
}

void GSOImage::MeasureTextWidth(GSStack* stack) {
    std::string_view text;
    if (!FetchText(stack, 1, text)) return;
    const std::shared_ptr<TTFont> font = Font();
    // A font that cannot be had measures as 0, so the script still gets its int.
    stack->PushInt(font ? font->MeasureText(text) : 0);
}

void GSOImage::DrawText(GSStack* stack) {
    std::string_view text;
    // The text is fetched before the picture is tested, so a null string raises an error even on
    // an Image without a picture.
    if (!FetchText(stack, 3, text)) return;
    if (!bitmap_) return;
    const std::shared_ptr<TTFont> font = Font();
    if (!font) return;
    DrawTextLine(*font, *bitmap_, WordInt(stack->GetParam(1)), WordInt(stack->GetParam(2)), text, lineColor_);
    ++changes_;
}

void GSOImage::ExportImage(GSStack* stack) { PushNewObject(stack, GSOSoup::Create(context, SoupPtr())); }

void GSOImage::ImportImage(GSStack* stack) {
    GSOSoup* soup = nullptr;
    if (!FetchObjectParam(stack, 1, soup)) return;
    ++changes_;
}

void RegisterImageNatives(GSRuntime::GSMachine& machine) {
    // The three DrawImage forms share a name and differ by signature. Each handler reads fixed
    // parameter numbers, the source Image being 3 in the first and 5 in the others, so a signature
    // and its handler must change together.
    static const MemberNativeRow<GSOImage> kNatives[] = {
        {"void", "Clear(int,int)", &GSOImage::Clear},
        {"void", "Resize(int,int,bool)", &GSOImage::Resize},
        {"int", "GetWidth()", &GSOImage::GetWidth},
        {"int", "GetHeight()", &GSOImage::GetHeight},
        {"void", "SetLineColor(float,float,float,float)", &GSOImage::SetLineColor},
        {"void", "SetFillColor(float,float,float,float)", &GSOImage::SetFillColor},
        {"void", "DrawPoint(int,int)", &GSOImage::DrawPoint},
        {"void", "DrawRect(int,int,int,int)", &GSOImage::DrawRect},
        {"void", "DrawLine(int,int,int,int)", &GSOImage::DrawLine},
        {"void", "DrawCircle(int,int,int)", &GSOImage::DrawCircle},
        {"void", "DrawTriangle(int,int,int,int,int,int)", &GSOImage::DrawTriangle},
        {"void", "DrawImage(int,int,Image)", &GSOImage::DrawImageAt},
        {"void", "DrawImage(int,int,int,int,Image)", &GSOImage::DrawImageInto},
        {"void", "DrawImage(int,int,int,int,Image,int,int,int,int)", &GSOImage::DrawImagePart},
        {"void", "SetTextFont(string,int)", &GSOImage::SetTextFont},
        {"int", "MeasureTextWidth(string)", &GSOImage::MeasureTextWidth},
        {"void", "DrawText(int,int,string)", &GSOImage::DrawText},
        {"Soup", "ExportImage()", &GSOImage::ExportImage},
        {"void", "ImportImage(Soup)", &GSOImage::ImportImage},
    };
    AddMemberNatives(machine, "Image", kNatives);
}
