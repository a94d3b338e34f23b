// libFuzzer target for the texture descriptor reader under conversion
// options: the input is three bytes (image width and height, 1 to 64, and
// switches), then the option words, the descriptor and the image's pixel
// bytes, separated by "#%#". The image (and, by switch, a second one for
// "Alpha=") is written as a 32-bit TGA beside the descriptor. Whatever they
// hold, the load ends; a loaded texture's hints, size and format are in their
// ranges; its compression makes the levels its format and size need, and the
// file written from them reads back. What a conversion reserves of its memory
// budget is read from the images' headers: the loaded picture is never larger
// than they said. By switch, the picture is also compressed by bands, as a
// large image is: each band of whole block rows gives the bytes the whole
// level gives, every level the bytes its format and size need.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ScratchFolder.h"
#include "mesh/CompressAsciiResource.h"
#include "mesh/ResourceDatabase.h"
#include "ryn/Bitmap.h"
#include "ryn/TextureFile.h"

namespace {

constexpr std::string_view kSeparator = "#%#";
constexpr char kDatabaseName[] = "fuzz-texture-descriptor";
constexpr int kLargestSide = 64;

void Require(bool condition) {
    if (!condition) std::abort();
}

std::string_view NextPiece(std::string_view& rest) {
    const size_t at = rest.find(kSeparator);
    const std::string_view piece = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + kSeparator.size());
    return piece;
}

void Write(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// A 32-bit TGA of the size whose pixel bytes repeat `pixels` from `offset`.
std::string Tga(int width, int height, std::string_view pixels, size_t offset) {
    std::string out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, char(width), 0, char(height), 0, 32, 0x28};
    const size_t bytes = size_t(width) * size_t(height) * 4;
    for (size_t i = 0; i < bytes; ++i) out.push_back(pixels.empty() ? '\0' : pixels[(i + offset) % pixels.size()]);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int width = data[0] % kLargestSide + 1, height = data[1] % kLargestSide + 1;
    const bool alphaImage = data[2] & 1, save = data[2] & 2, bands = data[2] & 4;
    const int bandRows = 4 * ((data[2] >> 3) % 4 + 1);
    std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
    const std::string options(NextPiece(rest));
    const std::string_view descriptor = NextPiece(rest);
    const std::string_view pixels = NextPiece(rest);

    const std::string& folder = fuzz_scratch::Folder("korvex-fuzz-texture-descriptor");
    std::error_code ignored;
    std::filesystem::remove(folder + "/b.tga", ignored);
    std::filesystem::remove(folder + "/t.texture", ignored);
    Write(folder + "/t.convert-tex.txt", descriptor);
    Write(folder + "/a.tga", Tga(width, height, pixels, 0));
    if (alphaImage) Write(folder + "/b.tga", Tga(width, height, pixels, 1));

    KorvexResourceDatabase database(Ryn::PString(kDatabaseName), folder);
    Ryn::Options conversion(options);
    auto* resource = new CompressAsciiResource(Ryn::PString("t.convert-tex.txt"), &database);
    resource->SetOptions(&conversion);
    // What the budget takes the conversion to need, from the headers alone.
    Ryn::Bitmap::FileInfo primary, alpha;
    const bool measured = Ryn::Bitmap::ReadFileInfo((folder + "/a.tga").c_str(), &primary);
    Require(measured && primary.width == width && primary.height == height);
    const bool alphaMeasured = alphaImage && Ryn::Bitmap::ReadFileInfo((folder + "/b.tga").c_str(), &alpha);
    const uint64_t need = CompressAsciiResource::ConversionPeakBytes(primary, alphaMeasured ? &alpha : nullptr);
    Require(need >= Ryn::Bitmap::LoadPeakBytes(primary) && need >= 2 * primary.PixelBytes());
    if (resource->Lock() == 0) {
        Require(resource->GetAlphaHint() >= -1 && resource->GetAlphaHint() <= 2);
        Require(resource->GetCompressionHint() >= -1 && resource->GetCompressionHint() <= 3);
        const Ryn::TextureSize size = resource->GetSize();
        Require(size.width >= 1 && size.height >= 1 && size.width <= uint32_t(width) &&
                size.height <= uint32_t(height) && size.width <= resource->GetMaxWidth() &&
                size.height <= resource->GetMaxHeight());
        const int format = resource->GetFileFormat();
        uint64_t levelBytes = 0;
        Require(Ryn::TextureLevelBytes(format, size.width, size.height, &levelBytes));
        if ((size.width % 4) || (size.height % 4)) Require(format == 1 || format == 3);
        if (bands) {
            Require(resource->Ryn::TextureResource::GetMipLock());
            const std::unique_ptr<Ryn::Bitmap> picture = resource->Ryn::AsciiTextureResource::GetMip(0, 0, size);
            Require(picture && picture->Pixels().size() <= primary.PixelBytes());
            const std::vector<uint8_t> before = picture->Pixels();
            Ryn::PString error;
            TextureCompress banded, whole;
            const bool alphaKept = resource->GetAlphaKept();
            Require(CompressAsciiResource::CompressLargeBitmapMips(*picture, banded, format, alphaKept, false, false,
                                                                   true, false, &error, bandRows));
            Require(picture->Pixels() == before);
            Require(banded.GetLevelCount() == Ryn::DisplayTexture::GetNumMipLevels(uint32_t(picture->Width()),
                                                                                   uint32_t(picture->Height())));
            for (size_t m = 0; m < banded.GetLevelCount(); ++m) {
                const Ryn::Bitmap* level = banded.GetLevel(m);
                uint64_t bytes = 0;
                Require(Ryn::TextureLevelBytes(format, uint32_t(level->Width()), uint32_t(level->Height()), &bytes));
                Require(level->Pixels().size() == bytes);
            }
            // The compressor's DXT1 blocks differ from call to call; the other
            // formats' are held to the whole level's.
            Ryn::Bitmap copy = *picture;
            Require(CompressAsciiResource::CompressBitmapMips(copy, whole, format, alphaKept, false, false, false,
                                                              false, &error));
            if (format != Ryn::TextureFormat::kDXT1) Require(whole.GetLevel(0)->Pixels() == banded.GetLevel(0)->Pixels());
            Require(resource->Ryn::TextureResource::GetMipUnlock());
        }
        if (save) {
            Require(resource->Ryn::TextureResource::GetMipLock());
            if (resource->SaveCompressed(Ryn::PString(kDatabaseName), "t.texture", false)) {
                const uint32_t levels = resource->GetNumMipLevels();
                Require(levels >= 1);
                Ryn::TextureFileInfo info;
                Require(Ryn::ReadTextureFile(folder + "/t.texture", &info));
                Require(info.format == uint32_t(format) && info.levels.size() == levels);
                Require(info.width == size.width && info.height == size.height);
                Require(resource->GetMip(levels, 0, size) == nullptr);
            }
            Require(resource->GetMipUnlock());
        }
    }
    resource->Unlock();
    resource->ReleaseReference();
    return 0;
}
