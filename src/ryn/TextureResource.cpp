/*
 * Delivers the mip levels of loaded image slices and writes slice 0 as a compiled texture file.
 * GetMip derives smaller levels from level 0 on request and works only under the mip lock, a count
 * that can be raised only on a loaded resource. Save holds that lock while it writes header, body
 * and final size, and discards the file if a step before the close fails. The body writer asks the
 * virtual methods for format, level count and mips, so a subclass can change what is stored.
 */
#include "ryn/TextureResource.h"

#include <algorithm>
#include <bit>

#include "os/Assert.h"
#include "ryn/File.h"
#include "ryn/MeshFileSupport.h"
#include "ryn/TextureFile.h"

namespace Ryn {

uint32_t DisplayTexture::GetNumMipLevels(uint32_t width, uint32_t height) {
    const uint32_t side = std::max(width, height);
    // bit_width is floor(log2) + 1: a longer side of 5 gives 3 levels, with sides 5, 2 and 1.
    return side == 0 ? 0 : uint32_t(std::bit_width(side));
}

TextureResource::TextureResource(const PString& name, ResourceDatabase* database) : Resource(name, database) {}

TextureResource::~TextureResource() = default;

// Without slices the size is 0 x 0 and the level count 0, so GetMip returns null even if a lock is
// still counted.
void TextureResource::Unload() { slices_.clear(); }

TextureSize TextureResource::GetSize() const {
    if (slices_.empty()) return {};
    return {uint32_t(slices_[0].Width()), uint32_t(slices_[0].Height())};
}

uint32_t TextureResource::GetDepth() const { return uint32_t(slices_.size()); }

// Every slice delivers the whole chain: the levels below 0 are made on demand.
uint32_t TextureResource::GetNumMipLevels() const {
    const TextureSize size = GetSize();
    return DisplayTexture::GetNumMipLevels(size.width, size.height);
}

std::unique_ptr<Bitmap> TextureResource::GetMip(uint32_t level, uint32_t slice, TextureSize) {
    // The qualified call skips overrides: the limit is the full chain of the slices, even if a
    // subclass reports another count.
    if (mipLocks_ == 0 || slice >= slices_.size() || level >= TextureResource::GetNumMipLevels()) return nullptr;
    // Scaling works on a copy, so the slice keeps level 0. Each call starts from there again:
    // level 2 of a 5 x 3 slice goes through 2 x 1 to 1 x 1.
    auto mip = std::make_unique<Bitmap>(slices_[slice]);
    // Each level halves the one before (a side of 1 stays 1), box-filtered.
    for (uint32_t i = 0; i < level; ++i) {
        *mip = mip->Scale(std::max(1, mip->Width() / 2), std::max(1, mip->Height() / 2));
        if (mip->Width() == 0) return nullptr;
    }
    return mip;
}

bool TextureResource::GetMipLock() {
    if (!IsLoaded()) return false;
    // Locks nest; each successful call needs its own GetMipUnlock.
    ++mipLocks_;
    return true;
}

bool TextureResource::GetMipUnlock() {
    if (mipLocks_ == 0) return false;
    --mipLocks_;
    return true;
}

int TextureResource::GetFileFormat() { return ChooseFileFormat(); }

int TextureResource::ChooseFileFormat() {
    // Only a hint of 0 drops alpha; -1, not given, is stored with alpha. GetAlphaKept makes the
    // same test, so the format and the flag in the file agree.
    return alphaHint_ == 0 ? TextureFormat::kUncompressedOpaque : TextureFormat::kUncompressedAlpha;
}

bool TextureResource::GetAlphaKept() const { return alphaHint_ != 0; }

bool TextureResource::Save(const char* path, Display* display) {
    // Locking comes before the open, so a resource that is not loaded fails without touching the
    // path.
    if (!path || !GetMipLock()) return false;
    File file;
    bool saved = file.Open(path, File::kWrite | File::kCreate | File::kReplace) == 0;
    if (saved) {
        RIRFWriteHeader chunk(file, kTextureFormId);
        // The size is patched only after a complete body, since it covers what the body wrote.
        saved = SaveLockedInternal(file, display) && chunk.Finish();
    }
    // Closing can fail too, so its result decides whether the save succeeded.
    if (saved)
        saved = file.Close() == 0;
    else
        file.Discard();
    GetMipUnlock();
    return saved;
}

bool TextureResource::SaveLockedInternal(File& file, Display*) {
    const int format = GetFileFormat();
    const TextureSize size = GetSize();
    const uint32_t levels = GetNumMipLevels();
    // The order is the one ReadTexture expects; the assertion below checks only the total of 24
    // bytes, not the order.
    const uint32_t fields[] = {kTextureBodyVersion, uint32_t(format), size.width, size.height,
                               GetAlphaKept() ? kTextureFlagAlphaKept : 0u, levels};
    static_assert(sizeof fields == kTextureBodyFixedBytes);
    for (uint32_t field : fields)
        if (!MeshFileSupport::WriteUInt32(file, field)) return false;
    if (levels == 0 || levels > kMaxTextureLevels) return false;
    for (uint32_t level = 0; level < levels; ++level) {
        // A subclass that picks a DXT format must also deliver compressed bytes here: a 4 x 4
        // level needs 8 as DXT1 but 64 uncompressed, and a mismatch fails the save.
        const std::unique_ptr<Bitmap> mip = GetMip(level, 0, size);
        if (!mip) return false;
        const auto width = uint32_t(mip->Width()), height = uint32_t(mip->Height());
        uint64_t need = 0;
        // A level that does not hold what its size and the format need would
        // make a file no reader takes.
        if (!TextureLevelBytes(format, width, height, &need) || need != mip->Pixels().size()) return false;
        if (level == 0 && (width != size.width || height != size.height)) return false;
        const uint32_t levelFields[] = {width, height, uint32_t(need)};
        for (uint32_t field : levelFields)
            if (!MeshFileSupport::WriteUInt32(file, field)) return false;
        if (!MeshFileSupport::WriteBlock(file, mip->Pixels().data(), 1, uint32_t(need))) return false;
    }
    return true;
}

}  // namespace Ryn
