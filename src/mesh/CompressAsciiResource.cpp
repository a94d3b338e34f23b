/*
 * Turns a picture loaded from a text descriptor into compressed mip levels and writes them out as
 * a texture file. LoadTxt merges the conversion options with the descriptor, ChooseFileFormat
 * derives the stored format from both, and BuildCompressedSlices fills slices_ with one chain of
 * levels per slice. Small pictures go to the compressor whole, large ones in bands of rows. The
 * engine's mip lock must be held while slices are built. The saving methods and GetMip then read
 * from slices_, which the mip unlock empties.
 */
#include "mesh/CompressAsciiResource.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "mesh/TextureTools.h"
#include "os/Assert.h"
#include "ryn/ConfigData.h"
#include "ryn/File.h"
#include "ryn/String.h"
#include "ryn/TextureFile.h"

// While set, compressions use normal quality and the box mip filter in place of production quality
// and the default filter.
std::atomic<bool> CompressAsciiResource::benchPeerSettings_{false};

namespace {

// The texture options handed to the engine's reader, in this order.
constexpr const char* kTextureOptions[] = {
    Ryn::TextureKey::kHint,      Ryn::TextureKey::kAlphaHint, Ryn::TextureKey::kAnisotropy, Ryn::TextureKey::kAutoMip,
    Ryn::TextureKey::kMagFilter, Ryn::TextureKey::kMinFilter, Ryn::TextureKey::kMipFilter,  Ryn::TextureKey::kTile,
};

// nvtt 2 names mip filters 0 to 2 only; 3 is passed on as it stands.
constexpr int kDefaultMipFilter = 3;

// The comma-separated words of a list option.
std::vector<std::string_view> ListWords(std::string_view list) {
    // The words are views into the caller's text, which has to outlive them. There is at least one
    // word, since an empty list gives one empty word, and "512," gives "512" and an empty one.
    std::vector<std::string_view> words;
    while (true) {
        const size_t comma = list.find(',');
        words.push_back(list.substr(0, comma));
        if (comma == std::string_view::npos) return words;
        list.remove_prefix(comma + 1);
    }
}

// The whole text must be one decimal number from 1 to 4294967295. An empty text, "0", "512px" and
// a number too large for 32 bits are refused, and `out` then keeps its old value.
bool PositiveNumber(std::string_view text, uint32_t* out) {
    uint32_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size() || n == 0) return false;
    *out = n;
    return true;
}

// One format choice of "Compression": a stored format code and its alpha bit.
struct Choice {
    // These defaults stand for an entry of the list that is missing or holds an unknown word.
    int format = Ryn::TextureFormat::kUncompressedAlpha;
    bool alpha = true;
};

// The three entries of "Compression": without alpha, alpha hint 2, alpha hint 1.
void ParseCompression(std::string_view list, Choice (&entries)[3]) {
    using namespace Ryn::TextureFormat;
    const std::vector<std::string_view> words = ListWords(list);
    // Words after the third are ignored. With "dxt1,dxt1a" the third entry keeps its default,
    // uncompressed with alpha.
    for (size_t i = 0; i < 3 && i < words.size(); ++i) {
        const std::string word = Ryn::AsciiLowerCopy(words[i]);
        if (word == "auto") {
            // "auto" counts only as the first word, where it fills all three entries and ends the
            // parse. Further on it leaves its entry at the default.
            if (i != 0) continue;
            entries[0] = {kDXT1, false};
            entries[1] = {kDXT1, true};
            entries[2] = {kDXT5, true};
            return;
        }
        if (word == "dxt1")
            entries[i] = {kDXT1, false};
        else if (word == "dxt1a")
            entries[i] = {kDXT1, true};
        else if (word == "dxt3")
            entries[i] = {kDXT3, true};
        else if (word == "dxt5")
            entries[i] = {kDXT5, true};
        else if (word == "none")
            entries[i] = {kUncompressedAlpha, true};
    }
}

// Green inverted in every pixel that is not 0.
void InvertGreen(uint32_t* row, int width) {
    // Green is bits 8 to 15. For 0xFF8040C0 it goes from 0x40 to 0xBF, giving 0xFF80BFC0.
    for (int x = 0; x < width; ++x)
        if (row[x] != 0) row[x] = (row[x] & 0xFFFF00FFu) | ((255u - ((row[x] >> 8) & 0xFF)) << 8);
}

// Alpha 255 in every pixel that is not 0.
void MakeOpaque(uint32_t* row, int width) {
    // 0x00102030 becomes 0xFF102030, while a pixel of 0 keeps alpha 0.
    for (int x = 0; x < width; ++x)
        if (row[x] != 0) row[x] |= 0xFF000000u;
}

// The alpha flag matters for DXT1 alone, where it selects the variant with one-bit alpha. Both
// uncompressed formats take the default branch.
nvtt::Format NvttFormat(int format, bool alpha) {
    switch (format) {
    case Ryn::TextureFormat::kDXT1:
        return alpha ? nvtt::Format_DXT1a : nvtt::Format_DXT1;
    case Ryn::TextureFormat::kDXT3:
        return nvtt::Format_DXT3;
    case Ryn::TextureFormat::kDXT5:
        return nvtt::Format_DXT5;
    default:
        return nvtt::Format_RGB;
    }
}

// A band of rows handed to the compressor at a time: the compressor copies
// it, so this bounds what it holds of a large image.
constexpr uint64_t kBandPixels = uint64_t(1) << 20;
// What the compressor holds beside its band, and the band's own copy: its
// image, a float image of it when it converts, and the band we hand it.
constexpr uint64_t kBandWorkingBytes = 8 * kBandPixels * 4;
// Measured: the compressor, generating its own mips, holds about nine times
// the picture at once (a float image of each level, a half-size one while it
// filters, its copy of the input), and the build copies the picture first.
constexpr uint64_t kWholeCompressionFactor = 11;

// Appends the bands of one level, as the compressor writes them, into the
// level's bytes; refuses anything beyond the level's size.
class BandOutputHandler : public nvtt::OutputHandler {
public:
    // One handler serves all the bands of a level, so `levelBytes` is the size of the whole level
    // and not of a band.
    BandOutputHandler(std::vector<uint8_t>* level, size_t levelBytes) : level_(level), levelBytes_(levelBytes) {}
    void beginImage(int size, int, int, int, int, int) override {
        // The level never grows past levelBytes_, so the subtraction cannot wrap. A band announced
        // larger than the room left gets no room at all, and its writes are then refused.
        bandLeft_ = size >= 0 && size_t(size) <= levelBytes_ - level_->size() ? size_t(size) : 0;
        overrun_ = overrun_ || size < 0 || size_t(size) > levelBytes_ - level_->size();
    }
    bool writeData(const void* data, int size) override {
        // A refused write appends nothing, not even the part that would have fitted.
        if (size < 0 || size_t(size) > bandLeft_) {
            overrun_ = true;
            return false;
        }
        const auto* bytes = static_cast<const uint8_t*>(data);
        level_->insert(level_->end(), bytes, bytes + size);
        bandLeft_ -= size_t(size);
        return true;
    }
    // Once set it stays set for the level, so a later good band does not hide an earlier overrun.
    bool Overrun() const { return overrun_; }

private:
    std::vector<uint8_t>* level_;
    size_t levelBytes_;
    size_t bandLeft_ = 0;
    bool overrun_ = false;
};

// The compressor's settings for pixels of one picture, whole or a band of
// it; the caller says whether it wants levels and how they wrap.
TextureToolsJob CompressionJob(const void* pixels, int width, int height, int format, bool alpha, bool normalMap,
                               bool acceleration, bool peer) {
    // The job only points at the pixels; they must stay in place until the compression has run.
    TextureToolsJob job;
    job.pixels = pixels;
    job.width = width;
    job.height = height;
    job.format = NvttFormat(format, alpha);
    job.quality = peer ? nvtt::Quality_Normal : nvtt::Quality_Production;
    // Normal maps are filtered with the box filter whether or not the bench setting is on.
    job.mipFilter = normalMap || peer ? nvtt::MipmapFilter_Box : kDefaultMipFilter;
    job.normalMap = normalMap;
    job.acceleration = acceleration;
    return job;
}

// The factory through which a resource database creates resources of the conversion type by name.
class ConvertTextureResourceType : public Ryn::ResourceTypeBase {
public:
    ConvertTextureResourceType() : Ryn::ResourceTypeBase(kConvertTextureResourceType, kConvertTextureTypeId) {}
    Ryn::Resource* Create(const Ryn::PString& name, Ryn::ResourceDatabase* database) override {
        return new CompressAsciiResource(name, database);
    }
};

// The output formats the compressor writes, from the pictures it reads.
bool Compressible(const Ryn::Bitmap& image, int format) {
    using namespace Ryn::TextureFormat;
    using Format = Ryn::Bitmap::Format;
    // Pictures that are already compressed are refused. The width test also protects the band
    // height calculation in CompressLargeBitmapMips, which divides by the width.
    if (format != kUncompressedAlpha && format != kUncompressedOpaque && format != kDXT1 && format != kDXT3 &&
        format != kDXT5)
        return false;
    return (image.GetFormat() == Format::BGRA || image.GetFormat() == Format::BGRX) && image.Width() > 0;
}

}  // namespace

// The start of a level is also the end of the one before, which Finish hands to the target here.
// The last level has no successor, so the caller must call Finish once the compression is done.
void OurOutputHandler::beginImage(int size, int width, int height, int, int, int) {
    KORVEX_ASSERT(target_);
    Finish();
    // Cleared before anything can fail, so a level that could not be created leaves no capacity
    // for writeData to fill.
    written_ = 0;
    capacity_ = 0;
    auto level = std::make_unique<Ryn::Bitmap>();
    if (size < 0 || !level->CreateCompressed(width, height, size_t(size))) return;
    capacity_ = size_t(size);
    current_ = std::move(level);
}

bool OurOutputHandler::writeData(const void* data, int size) {
    // written_ never exceeds capacity_, so the room left cannot wrap below zero.
    if (!current_ || size < 0 || size_t(size) > capacity_ - written_) return false;
    std::memcpy(current_->MutablePixels() + written_, data, size_t(size));
    written_ += size_t(size);
    return true;
}

// Does nothing when no level is open, which lets beginImage call it ahead of the first level.
void OurOutputHandler::Finish() {
    if (current_) target_->Append(std::move(current_));
}

// Each error overwrites the one before, so the caller sees only the latest.
void OurErrorHandler::error(nvtt::Error e) { *lastError_ = Ryn::PString(TextureToolsErrorString(e)); }

CompressAsciiResource::CompressAsciiResource(const Ryn::PString& name, Ryn::ResourceDatabase* database)
    : Ryn::AsciiTextureResource(name, database) {}

CompressAsciiResource::~CompressAsciiResource() = default;

// Whatever is applied last wins: with forceOptions the descriptor is read first and the options go
// over it, otherwise the options come first and the descriptor overrides them. The resource counts
// as loaded only if every step succeeds.
int CompressAsciiResource::LoadTxt(std::string_view text) {
    if (!options_) return Ryn::kResourceNotLoaded;
    forceOptions_ = options_->Has(ConvertOption::kForceOptions);
    if (options_->Has(ConvertOption::kMaxTextureSize)) {
        // A single value limits only the width.
        const std::string list = options_->Get(ConvertOption::kMaxTextureSize);
        // `list` has to be a named string because the words point into it. words[0] exists even
        // for an empty value, which PositiveNumber then refuses.
        const std::vector<std::string_view> words = ListWords(list);
        if (!PositiveNumber(words[0], &maxWidth_)) return Ryn::kResourceNotLoaded;
        if (words.size() > 1 && !PositiveNumber(words[1], &maxHeight_)) return Ryn::kResourceNotLoaded;
    }
    if (forceOptions_ && Ryn::AsciiTextureResource::LoadTxt(text) != Ryn::kResourceLoaded)
        return Ryn::kResourceNotLoaded;

    Ryn::ConfigTree tree;
    std::vector<Ryn::ConfigData> entries;
    // Only options that are present become entries, so an absent one does not disturb a setting
    // the descriptor made.
    for (const char* option : kTextureOptions) {
        if (!options_->Has(option)) continue;
        const uint32_t value = tree.AddValue(tree.AddText(options_->Get(option)));
        entries.push_back(Ryn::ConfigTree::MakeEntry(tree.AddText(option), value, 1, 0, 0));
    }
    tree.SetRoot(tree.AddBlock(entries), uint32_t(entries.size()));
    if (LoadTextureOptions(*tree.GetRoot()) != Ryn::kResourceLoaded) return Ryn::kResourceNotLoaded;

    // Without forceOptions the descriptor's own settings win.
    if (!forceOptions_ && Ryn::AsciiTextureResource::LoadTxt(text) != Ryn::kResourceLoaded)
        return Ryn::kResourceNotLoaded;
    return Ryn::kResourceLoaded;
}

// The width limit is applied first, then the height limit to the result, each keeping the
// proportions. With limits 512 and 128, 2048 x 1024 becomes 512 x 256 and then 256 x 128.
// Fractions are dropped, but no side falls below 1: 4096 x 2 limited to width 512 gives 512 x 1.
Ryn::TextureSize CompressAsciiResource::GetSize() const {
    Ryn::TextureSize size = Ryn::AsciiTextureResource::GetSize();
    if (size.width > maxWidth_) {
        const long double h = (long double)size.height / size.width * maxWidth_;
        size.height = std::max<uint32_t>(1, uint32_t(h));
        size.width = maxWidth_;
    }
    if (size.height > maxHeight_) {
        const long double w = (long double)size.width / size.height * maxHeight_;
        size.width = std::max<uint32_t>(1, uint32_t(w));
        size.height = maxHeight_;
    }
    return size;
}

// Not a plain getter: the choice also sets alpha_ and may change the alpha hint.
int CompressAsciiResource::GetFileFormat() { return ChooseFileFormat(); }

// The later rules override the earlier ones: the "Compression" entry, then the compression hint,
// then the entry again under forceOptions, and last the block size rule. alpha_ is set along with
// the format, and the build passes both to the compressor, so it must call this first.
int CompressAsciiResource::ChooseFileFormat() {
    using namespace Ryn::TextureFormat;
    alpha_ = true;
    if (!options_ || GetAlphaHint() == -1) return kUncompressedAlpha;

    Choice chosen{kUncompressedAlpha, false};
    if (options_->Has(ConvertOption::kCompression)) {
        // A normal map's two-level alpha is taken as smooth alpha.
        if (GetNormalMapHint() != 0 && GetAlphaHint() == 2) SetAlphaHint(1);
        Choice entries[3];
        ParseCompression(options_->Get(ConvertOption::kCompression), entries);
        // The list is not in the order of the hint values. With "dxt1,dxt1a,dxt5", hint 0 takes
        // dxt1, hint 2 takes dxt1a and hint 1 takes dxt5.
        switch (GetAlphaHint()) {
        case 0:
            chosen = entries[0];
            break;
        case 2:
            chosen = entries[1];
            break;
        case 1:
            chosen = entries[2];
            break;
        default:
            break;
        }
        alpha_ = chosen.alpha;
    }

    int result = chosen.format;
    const Ryn::TextureSize size = GetSize();
    // A picture of at most 64 x 64 is treated as hint 0 and stored uncompressed, while 128 x 64
    // follows its own hint. A hint outside 0 to 3 keeps the format chosen above.
    const int hint = (size.width > 64 || size.height > 64) ? GetCompressionHint() : 0;
    switch (hint) {
    case 0:
        result = GetAlphaHint() == 0 ? kUncompressedOpaque : kUncompressedAlpha;
        alpha_ = GetAlphaHint() != 0;
        break;
    case 1:
        result = kDXT1;
        alpha_ = GetAlphaHint() != 0;
        break;
    case 2:
        result = kDXT3;
        alpha_ = true;
        break;
    case 3:
        result = kDXT5;
        alpha_ = true;
        break;
    default:
        break;
    }
    // Forced options bypass both the hint and the small picture rule, so a 64 x 64 picture can
    // still be compressed.
    if (forceOptions_) {
        result = chosen.format;
        alpha_ = chosen.alpha;
    }
    // Blocks are 4 x 4: other sizes are stored uncompressed.
    if (size.width % 4 != 0 || size.height % 4 != 0) result = alpha_ ? kUncompressedAlpha : kUncompressedOpaque;
    // Scaling can bring the block rule into play: 1000 x 600 limited to width 512 becomes 512 x
    // 307, and 307 is no multiple of 4.
    return result;
}

// The smallest of three counts: what the limited size allows, what the engine's texture reports,
// and what the built slices hold. Before a build only the first two apply.
uint32_t CompressAsciiResource::GetNumMipLevels() const {
    const Ryn::TextureSize size = GetSize();
    uint32_t levels = std::min(Ryn::DisplayTexture::GetNumMipLevels(size.width, size.height),
                               Ryn::AsciiTextureResource::GetNumMipLevels());
    // nvtt makes fewer levels without mipmaps: no more than every slice holds.
    for (const auto& slice : slices_) levels = std::min(levels, uint32_t(slice->GetLevelCount()));
    return levels;
}

// The engine's lock comes first because the build requires it. If the build fails the lock is
// given back here, so a caller that gets false has nothing to unlock.
bool CompressAsciiResource::GetMipLock() {
    if (!Ryn::AsciiTextureResource::GetMipLock()) return false;
    if (BuildCompressedSlices(true)) return true;
    GetMipUnlock();
    return false;
}

// Hands out a copy, so the caller's bitmap outlives the unlock. The requested size is ignored;
// without built slices the answer is null.
std::unique_ptr<Ryn::Bitmap> CompressAsciiResource::GetMip(uint32_t level, uint32_t slice, Ryn::TextureSize) {
    if (slice >= slices_.size()) return nullptr;
    const Ryn::Bitmap* compressed = slices_[slice]->GetLevel(level);
    return compressed ? std::make_unique<Ryn::Bitmap>(*compressed) : nullptr;
}

// The slices are kept if the engine refuses the unlock.
bool CompressAsciiResource::GetMipUnlock() {
    if (!Ryn::AsciiTextureResource::GetMipUnlock()) return false;
    slices_.clear();
    return true;
}

// Starts from an empty slices_ and stops at the first slice that fails. A slice is added only once
// its whole chain is compressed.
bool CompressAsciiResource::BuildCompressedSlices(bool accelerationAllowed) {
    // The engine's levels are read under its mip lock.
    KORVEX_ASSERT(GetMipLockCount() > 0);
    slices_.clear();
    const Ryn::TextureSize engineSize = Ryn::AsciiTextureResource::GetSize();
    const Ryn::TextureSize size = GetSize();
    // Widened to 64 bits before multiplying, since 32768 x 32768 x 4 is already 2^32. A picture
    // exactly at the limit is still compressed whole.
    const bool large = uint64_t(size.width) * size.height * 4 > kWholeCompressionPixelBytes;
    for (uint32_t slice = 0; slice < GetDepth(); ++slice) {
        const bool wrap = GetWrapS() == Ryn::TextureWrap::kRepeat || GetWrapT() == Ryn::TextureWrap::kRepeat;
        const bool normalMap = GetNormalMapHint() != 0;
        const int format = ChooseFileFormat();
        auto compressed = std::make_unique<TextureCompress>();
        if (large) {
            // Read where it lies: a copy of a large picture is what the
            // bands are there to spare.
            const std::vector<Ryn::Bitmap>& loaded = Ryn::TextureResource::slices_;
            // `loaded` is the engine's list of source pictures, not this class's slices_ of
            // compressed chains. A width of 0 means there is no picture to read.
            if (slice >= loaded.size() || loaded[slice].Width() == 0) return false;
            const Ryn::Bitmap* image = &loaded[slice];
            // Declared outside the branch because `image` points at it until the slice is
            // compressed.
            Ryn::Bitmap scaled;
            if (size != engineSize) {
                scaled = image->Scale(int(size.width), int(size.height));
                if (scaled.Width() == 0) return false;
                image = &scaled;
            }
            // The inversion is only requested here: `image` may be the engine's own picture, so it
            // is applied to the copied bands instead.
            const bool modify = GetModifyMap() == 1 && image->GetFormat() != Ryn::Bitmap::Format::BGRX;
            if (!CompressLargeBitmapMips(*image, *compressed, format, alpha_, modify, normalMap, UseMipMaps(),
                                         accelerationAllowed, &lastError_))
                return false;
            slices_.push_back(std::move(compressed));
            continue;
        }
        // The call names the base class on purpose: this class's own GetMip would look in slices_,
        // where this slice does not exist yet. The bitmap returned belongs to this loop, so it may
        // be scaled and inverted in place.
        std::unique_ptr<Ryn::Bitmap> image = Ryn::AsciiTextureResource::GetMip(0, slice, engineSize);
        if (!image) return false;
        if (size != engineSize) {
            *image = image->Scale(int(size.width), int(size.height));
            if (image->Width() == 0) return false;
        }
        if (GetModifyMap() == 1 && image->GetFormat() != Ryn::Bitmap::Format::BGRX &&
            image->GetFormat() != Ryn::Bitmap::Format::Compressed) {
            // Inverts green in every pixel that is not 0.
            for (int y = 0; y < image->Height(); ++y) InvertGreen(image->Row32(y), image->Width());
        }
        if (!CompressBitmapMips(*image, *compressed, format, alpha_, wrap, normalMap, UseMipMaps(),
                                accelerationAllowed, &lastError_))
            return false;
        slices_.push_back(std::move(compressed));
    }
    return true;
}

// Makes the mip levels itself, each scaled from the one above, and compresses every level band by
// band. The source picture is never changed. On failure the target may already hold the upper
// levels, so the caller must drop it. A positive `bandRows` sets the band height.
bool CompressAsciiResource::CompressLargeBitmapMips(const Ryn::Bitmap& image, TextureCompress& target, int format,
                                                    bool alpha, bool modifyMap, bool normalMap, bool mipmaps,
                                                    bool acceleration, Ryn::PString* lastError, int bandRows) {
    using namespace Ryn::TextureFormat;
    using Format = Ryn::Bitmap::Format;
    if (!Compressible(image, format)) return false;
    const bool opaque = image.GetFormat() == Format::BGRX || format == kUncompressedOpaque;
    const bool peer = benchPeerSettings_.load(std::memory_order_relaxed);
    *lastError = Ryn::PString();

    const uint32_t levels =
        mipmaps ? Ryn::DisplayTexture::GetNumMipLevels(uint32_t(image.Width()), uint32_t(image.Height())) : 1;
    const Ryn::Bitmap* level = &image;
    Ryn::Bitmap below;
    std::vector<uint32_t> band;
    for (uint32_t m = 0; m < levels; ++m) {
        const int width = level->Width(), height = level->Height();
        uint64_t levelBytes = 0;
        if (!Ryn::TextureLevelBytes(format, uint32_t(width), uint32_t(height), &levelBytes)) return false;
        std::vector<uint8_t> bytes;
        bytes.reserve(size_t(levelBytes));
        BandOutputHandler output(&bytes, size_t(levelBytes));
        OurErrorHandler errors(lastError);
        // Whole blocks: every band but the last is a multiple of 4 rows high.
        int rows = bandRows > 0 ? bandRows : int(std::max<uint64_t>(4, kBandPixels / uint64_t(width)));
        // Rounds down to a multiple of 4, but not below 4. A width of 3000 gives 349 rows, cut to
        // 348; a requested 10 becomes 8 and a requested 2 becomes 4.
        rows = std::max(4, rows & ~3);
        for (int y = 0; y < height; y += rows) {
            const int count = std::min(rows, height - y);
            band.resize(size_t(width) * size_t(count));
            for (int r = 0; r < count; ++r) {
                uint32_t* row = band.data() + size_t(r) * size_t(width);
                std::copy_n(level->Row32(y + r), width, row);
                // Green is inverted before alpha is filled, as on the path for small pictures. The
                // order shows in a pixel such as 0x0000FF00: it becomes 0 and then stays 0, where
                // the reverse order would give 0xFF000000.
                if (modifyMap) InvertGreen(row, width);
                if (opaque) MakeOpaque(row, width);
            }
            // The filter is passed as a whole compression passes it: the
            // compressor's DXT1 blocks follow it even without mipmaps.
            TextureToolsJob job =
                CompressionJob(band.data(), width, count, format, alpha, normalMap, acceleration, peer);
            // Levels generated from a single band would be useless, so the compressor makes only
            // the band itself.
            job.mipmaps = false;
            std::string failure;
            const bool done = CompressWithTextureTools(job, &output, &errors, &failure);
            if (!failure.empty()) *lastError = Ryn::PString(failure.c_str());
            // An overrun is tested apart from the result, so bytes beyond the level's size fail
            // the build whatever the compressor returns.
            if (!done || output.Overrun()) return false;
        }
        // Gives the band's memory back before the next level is scaled, to keep the peak low.
        band.clear();
        band.shrink_to_fit();
        // Too few bytes fail as well; the bands together must fill the level exactly.
        if (bytes.size() != levelBytes) return false;
        auto compressed = std::make_unique<Ryn::Bitmap>();
        if (!compressed->CreateCompressed(width, height, std::move(bytes))) return false;
        target.Append(std::move(compressed));
        if (m + 1 < levels) {
            // `level` may point at `below`, so the new level is built in a separate bitmap and
            // moved over only when the scaling is finished. Sides halve down to 1: 8 x 2 goes to 4
            // x 1, then 2 x 1.
            Ryn::Bitmap next = level->Scale(std::max(1, width / 2), std::max(1, height / 2));
            if (next.Width() == 0) return false;
            below = std::move(next);
            level = &below;
        }
    }
    return true;
}

// Estimates the memory a build needs beyond the source picture itself. Within the limit, 1024 x
// 1024 is 4 MiB of pixels and counts as 44 MiB. Above it the sum grows more slowly: 256 MiB of
// pixels would give 64 + 341 + 32, about 437 MiB.
uint64_t CompressAsciiResource::BuildPeakBytes(uint32_t width, uint32_t height) {
    const uint64_t pixelBytes = uint64_t(width) * height * 4;
    if (pixelBytes <= kWholeCompressionPixelBytes) return kWholeCompressionFactor * pixelBytes;
    // The next level (a quarter), the compressed chain at its largest (4
    // bytes a pixel uncompressed, a third more for the levels below), and a
    // band in the compressor.
    return pixelBytes / 4 + pixelBytes / 3 * 4 + kBandWorkingBytes;
}

uint64_t CompressAsciiResource::ConversionPeakBytes(const Ryn::Bitmap::FileInfo& primary,
                                                    const Ryn::Bitmap::FileInfo* alpha) {
    const uint64_t picture = primary.PixelBytes();
    // The stages follow one another, so the largest counts and not their sum. The primary picture
    // is still held during the build and while the alpha picture loads, and is therefore added to
    // both.
    uint64_t peak = std::max(Ryn::Bitmap::LoadPeakBytes(primary),
                             picture + BuildPeakBytes(uint32_t(primary.width), uint32_t(primary.height)));
    if (alpha) peak = std::max(peak, picture + Ryn::Bitmap::LoadPeakBytes(*alpha));
    return peak;
}

// Compresses the picture in one call and lets the compressor generate the levels. `image` is
// modified when the output is opaque, so pass a bitmap that may be changed.
bool CompressAsciiResource::CompressBitmapMips(Ryn::Bitmap& image, TextureCompress& target, int format, bool alpha,
                                               bool wrap, bool normalMap, bool mipmaps, bool acceleration,
                                               Ryn::PString* lastError) {
    using namespace Ryn::TextureFormat;
    using Format = Ryn::Bitmap::Format;
    if (!Compressible(image, format)) return false;
    if (image.GetFormat() == Format::BGRX || format == kUncompressedOpaque)
        for (int y = 0; y < image.Height(); ++y) MakeOpaque(image.Row32(y), image.Width());

    const bool peer = benchPeerSettings_.load(std::memory_order_relaxed);
    *lastError = Ryn::PString();
    TextureToolsJob job = CompressionJob(image.Pixels().data(), image.Width(), image.Height(), format, alpha,
                                         normalMap, acceleration, peer);
    job.mipmaps = mipmaps;
    job.wrap = wrap;

    OurOutputHandler output(&target);
    OurErrorHandler errors(lastError);
    std::string failure;
    const bool done = CompressWithTextureTools(job, &output, &errors, &failure);
    if (!failure.empty()) *lastError = Ryn::PString(failure.c_str());
    // Appends the last level, which the handler still holds. After a failure it is left out,
    // though earlier levels may already be in the target.
    if (done) output.Finish();
    return done;
}

bool CompressAsciiResource::WriteFile(const char* folder, const char* path, Ryn::Display* display) {
    // Written beside the name and renamed over it only when whole: a failed
    // write leaves the old file, never part of a new one.
    Ryn::File file;
    if (file.Open(folder, path, Ryn::File::kWrite | Ryn::File::kCreate | Ryn::File::kReplace) != 0) return false;
    Ryn::RIRFWriteHeader chunk(file, Ryn::kTextureFormId);
    // The chunk is finished only after its content was written. If either step fails the file is
    // discarded rather than closed.
    if (!SaveLockedInternal(file, display) || !chunk.Finish()) {
        file.Discard();
        return false;
    }
    // Closing can fail too, and the save then counts as failed.
    return file.Close() == 0;
}

// Takes the mip lock itself, which builds the slices with acceleration allowed, and releases it
// whether or not the write succeeded.
bool CompressAsciiResource::Save(const char* path, Ryn::Display* display) {
    if (!path || !GetMipLock()) return false;
    const bool saved = WriteFile("", path, display);
    GetMipUnlock();
    return saved;
}

// Unlike Save it takes no lock: the caller must already hold the mip lock. The slices remain
// afterwards, so WriteCompressed can write them again without another build.
bool CompressAsciiResource::SaveCompressed(const Ryn::PString& contentFolderName, const char* path,
                                           bool accelerationAllowed) {
    if (!path || !BuildCompressedSlices(accelerationAllowed)) return false;
    return WriteCompressed(contentFolderName, path);
}

// Writes from the slices as they stand and builds nothing, so a successful build has to come
// first.
bool CompressAsciiResource::WriteCompressed(const Ryn::PString& contentFolderName, const char* path) {
    return path && WriteFile(contentFolderName.c_str(), path, nullptr);
}

// A 128 x 128 DXT1 picture with all 8 levels has 10936 bytes of blocks, to which the header, the
// fixed body fields and 8 sets of level fields are added. With no slice built only the header and
// the fixed body fields count.
uint64_t CompressAsciiResource::GetCompressedFileBytes() const {
    // The file holds slice 0's levels, each after its own fields.
    uint64_t bytes = Ryn::kTextureHeaderBytes + Ryn::kTextureBodyFixedBytes;
    const TextureCompress* slice = GetCompressedSlice(0);
    for (size_t level = 0; slice && level < slice->GetLevelCount(); ++level)
        bytes += Ryn::kTextureLevelFixedBytes + slice->GetLevel(level)->Pixels().size();
    return bytes;
}

// Each call makes a new object and keeps no pointer to it.
Ryn::ResourceTypeBase* CreateConvertTextureResourceType() {
    return new ConvertTextureResourceType();
}
