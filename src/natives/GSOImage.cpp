#include "natives/GSOImage.h"

#include <string>

#include "ryn/File.h"

namespace {

// Opaque white: bytes blue, green, red, alpha all 255.
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr const char kDefaultFont[] = "swiss";
constexpr int32_t kDefaultFontSize = 12;

}  // namespace

GSOImage::GSOImage() : lineColor_(kWhite), fontName_(kDefaultFont), fontSize_(kDefaultFontSize) {}

GSOImage* GSOImage::Create(GSRuntime::GSContext* context) {
    return MakeNativeObject<GSOImage>(ScriptClassRecord::Image, context);
}

GSOImage* GSOImage::LoadFromFile(GSRuntime::GSContext* context, const char* archiveName, const char* fileName) {
    if (!archiveName || !fileName) return nullptr;
    const std::string path = Ryn::File::Resolve(archiveName, fileName);
    if (path.empty()) return nullptr;
    auto bitmap = std::make_unique<Ryn::Bitmap>();
    if (!bitmap->Load(path.c_str())) return nullptr;
    bitmap->ToFormat2();
    GSOImage* image = Create(context);
    if (!image) return nullptr;
    image->bitmap_ = std::move(bitmap);
    return image;
}
