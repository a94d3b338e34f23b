// The engine's texture resource: image slices with their mip levels, the
// hints that say how the texture is to be stored, and the writer of the
// compiled texture file. What fills it is a subclass's load (the text
// descriptor reader, AsciiTextureResource).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ryn/Bitmap.h"
#include "ryn/Resource.h"

namespace Ryn {

class Display;
class File;

struct TextureSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const TextureSize& o) const { return width == o.width && height == o.height; }
    bool operator!=(const TextureSize& o) const { return !(*this == o); }
};

class DisplayTexture {
public:
    // Levels of a full mip chain down to 1 x 1: 1 + floor(log2(max side));
    // 0 for an empty size.
    static uint32_t GetNumMipLevels(uint32_t width, uint32_t height);
};

// Wrap modes of GetWrapS / GetWrapT.
namespace TextureWrap {
inline constexpr int kClamp = 1;
inline constexpr int kRepeat = 2;
}  // namespace TextureWrap

class TextureResource : public Resource {
public:
    TextureResource(const PString& name, ResourceDatabase* database);
    ~TextureResource() override;

    // Hints. Alpha: -1 not given, 0 no alpha, 1 smooth alpha, 2 only 0 or
    // 255. Compression: -1 not given, 0 uncompressed, 1 DXT1, 2 DXT3, 3 DXT5.
    int8_t GetAlphaHint() const { return alphaHint_; }
    void SetAlphaHint(int8_t hint) { alphaHint_ = hint; }
    int8_t GetCompressionHint() const { return compressionHint_; }
    void SetCompressionHint(int8_t hint) { compressionHint_ = hint; }
    int GetNormalMapHint() const { return normalMapHint_; }
    void SetNormalMapHint(int hint) { normalMapHint_ = hint; }
    int GetWrapS() const { return wrapS_; }
    int GetWrapT() const { return wrapT_; }
    void SetWrap(int s, int t) {
        wrapS_ = s;
        wrapT_ = t;
    }
    // 1: the green channel of the stored image is inverted.
    int GetModifyMap() const { return modifyMap_; }
    void SetModifyMap(int modify) { modifyMap_ = modify; }
    bool UseMipMaps() const { return mipmaps_; }
    void SetMipMaps(bool mipmaps) { mipmaps_ = mipmaps; }

    // Level 0's size; 0 x 0 before a load.
    virtual TextureSize GetSize() const;
    // Image slices (1 for a plain texture).
    virtual uint32_t GetDepth() const;
    // Levels GetMip delivers for every slice: the full chain with mipmaps,
    // else 1; never more than the slices hold.
    virtual uint32_t GetNumMipLevels() const;
    // A new bitmap of the level of the slice (level 0 as loaded, each next
    // one box-filtered from the one before), owned by the caller. Null unless
    // the mip lock is held and the slice holds the level. `size` is the size
    // the caller takes level 0 to be; it is not used here.
    virtual std::unique_ptr<Bitmap> GetMip(uint32_t level, uint32_t slice, TextureSize size);
    // The mip lock: held while the levels are read. False when the resource
    // has not loaded (lock), or is not locked (unlock).
    virtual bool GetMipLock();
    virtual bool GetMipUnlock();
    int GetMipLockCount() const { return mipLocks_; }

    // The stored format code (TextureFormat); forwards to ChooseFileFormat.
    virtual int GetFileFormat();
    // Uncompressed: 1 when the texture has alpha, else 3.
    virtual int ChooseFileFormat();
    // Whether the stored format keeps alpha (flag bit 0 of the file).
    virtual bool GetAlphaKept() const;

    // Takes the mip lock, writes the compiled file at the path, unlocks.
    virtual bool Save(const char* path, Display* display);

    // Writes the body of the compiled file for the levels as this resource
    // delivers them (GetNumMipLevels, GetMip of slice 0, GetFileFormat), the
    // mip lock held. False when a level is missing, does not hold the bytes
    // its size and format need, or the file fails. The display is unused by
    // the null kernel. Throws only what allocation throws.
    bool SaveLockedInternal(File& file, Display* display);

protected:
    int Load() override = 0;
    void Unload() override;

    // The loaded slices, level 0 of each; all of one size.
    std::vector<Bitmap> slices_;

private:
    int8_t alphaHint_ = -1;
    int8_t compressionHint_ = -1;
    int normalMapHint_ = 0;
    int wrapS_ = TextureWrap::kRepeat;
    int wrapT_ = TextureWrap::kRepeat;
    int modifyMap_ = 0;
    bool mipmaps_ = true;
    int mipLocks_ = 0;
};

}  // namespace Ryn
