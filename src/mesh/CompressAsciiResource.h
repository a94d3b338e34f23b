// The compressing texture resource: a texture descriptor read by the
// engine's text reader, under conversion options, compressed mip chain by mip
// chain with NVIDIA Texture Tools 2 and written as a compiled texture. The
// resource type "convert-tex.txt" makes it for descriptors renamed to that
// ending.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <nvtt/nvtt.h>

#include "core/PathHelpers.h"
#include "ryn/AsciiTextureResource.h"
#include "ryn/Bitmap.h"
#include "ryn/Options.h"
#include "ryn/PString.h"
#include "ryn/Resource.h"
#include "ryn/TextureResource.h"

// The resource type's name, file ending and type identifier.
inline constexpr char kConvertTextureResourceType[] = "convert-tex.txt";
inline constexpr char kConvertTextureTypeId[] = "A6805E60-4C54-1278-1111-00010251467D";

// The conversion options read here.
namespace ConvertOption {
inline constexpr char kForceOptions[] = "forceOptions";
inline constexpr char kMaxTextureSize[] = "MaxTextureSize";
inline constexpr char kCompression[] = "Compression";
}  // namespace ConvertOption

// The compressed mip chain of one slice, level 0 first; each level a format 5
// bitmap holding exactly the bytes the compressor wrote for it.
class TextureCompress {
public:
    TextureCompress() = default;
    virtual ~TextureCompress() = default;
    TextureCompress(const TextureCompress&) = delete;
    TextureCompress& operator=(const TextureCompress&) = delete;

    // The list grows 128 entries at a time.
    void Append(std::unique_ptr<Ryn::Bitmap> level) {
        if (levels_.size() == levels_.capacity()) levels_.reserve((levels_.size() / 128 + 1) * 128);
        levels_.push_back(std::move(level));
    }
    size_t GetLevelCount() const { return levels_.size(); }
    // Null beyond the levels.
    const Ryn::Bitmap* GetLevel(size_t index) const { return index < levels_.size() ? levels_[index].get() : nullptr; }

private:
    std::vector<std::unique_ptr<Ryn::Bitmap>> levels_;
};

// Collects nvtt's output into a TextureCompress, one bitmap per level.
class OurOutputHandler : public nvtt::OutputHandler {
public:
    explicit OurOutputHandler(TextureCompress* target) : target_(target) {}
    // Appends an unfinished level, then starts a new one of the size.
    void beginImage(int size, int width, int height, int depth, int face, int miplevel) override;
    // Copies into the current level; false for a write past its announced
    // size or with no level begun.
    bool writeData(const void* data, int size) override;
    // Appends the current level, if any (after a successful process).
    void Finish();

private:
    TextureCompress* target_;
    std::unique_ptr<Ryn::Bitmap> current_;
    size_t capacity_ = 0;
    size_t written_ = 0;
};

// Keeps nvtt's text for an error as the compression's last error.
class OurErrorHandler : public nvtt::ErrorHandler {
public:
    explicit OurErrorHandler(Ryn::PString* lastError) : lastError_(lastError) {}
    void error(nvtt::Error e) override;

private:
    Ryn::PString* lastError_;
};

// What the conversions of one process may hold in memory at once, so that a
// command host stays within 1 GiB whatever it converts: a conversion waits
// until its images' working memory fits beside the others', and one whose
// images could never fit is refused.
inline constexpr uint64_t kConversionMemoryBytes = uint64_t(768) << 20;

class CompressAsciiResource : public Ryn::AsciiTextureResource {
public:
    CompressAsciiResource(const Ryn::PString& name, Ryn::ResourceDatabase* database);
    ~CompressAsciiResource() override;

    // The conversion options; not owned, set before the load.
    void SetOptions(Ryn::Options* options) { options_ = options; }
    Ryn::Options* GetOptions() const { return options_; }
    bool GetForceOptions() const { return forceOptions_; }
    uint32_t GetMaxWidth() const { return maxWidth_; }
    uint32_t GetMaxHeight() const { return maxHeight_; }

    // Reads the options (failure without any), then the descriptor: with
    // "forceOptions" the options override the descriptor, else the other way.
    int LoadTxt(std::string_view text) override;
    // The engine's size limited by "MaxTextureSize".
    Ryn::TextureSize GetSize() const override;
    // Locks, compresses and writes the file at the path, and unlocks.
    bool Save(const char* path, Ryn::Display* display) override;
    int GetFileFormat() override;
    int ChooseFileFormat() override;
    bool GetAlphaKept() const override { return alpha_; }
    // The smaller of the full chain of the limited size, the engine's count,
    // and (once built) the levels every compressed slice holds.
    uint32_t GetNumMipLevels() const override;
    // The engine's mip lock, then the compressed slices built (acceleration
    // allowed); a failed build unlocks again and answers false.
    bool GetMipLock() override;
    // A new format 5 bitmap of the compressed level; null for a slice or
    // level not built. The size is not used.
    std::unique_ptr<Ryn::Bitmap> GetMip(uint32_t level, uint32_t slice, Ryn::TextureSize size) override;
    // The engine's unlock; when it succeeds the compressed slices are freed.
    bool GetMipUnlock() override;

    // For a resource whose engine mip lock is held: builds the slices and
    // writes the file at the path inside the named content folder. Does not
    // unlock.
    bool SaveCompressed(const Ryn::PString& contentFolderName, const char* path, bool accelerationAllowed);
    // Compresses every slice; false, with the slices built so far kept until
    // the unlock, when one fails.
    bool BuildCompressedSlices(bool accelerationAllowed);
    // Writes the file of the slices built at the path inside the named
    // content folder.
    bool WriteCompressed(const Ryn::PString& contentFolderName, const char* path);
    // The bytes that file takes, from the slices built.
    uint64_t GetCompressedFileBytes() const;
    size_t GetCompressedSliceCount() const { return slices_.size(); }
    const TextureCompress* GetCompressedSlice(size_t index) const {
        return index < slices_.size() ? slices_[index].get() : nullptr;
    }

    // nvtt's text for this resource's last failed compression; empty when it
    // succeeded or reported nothing. Cleared as each compression starts.
    const Ryn::PString& GetLastCompressionError() const { return lastError_; }

    // Compresses one image's mip chain into target. Only formats 1, 3, 10,
    // 11, 12 and images of bitmap format 2 or 3 are taken; others fail
    // without calling the compressor. The image's pixels may be changed
    // (opaque alpha for format 3).
    static bool CompressBitmapMips(Ryn::Bitmap& image, TextureCompress& target, int format, bool alpha, bool wrap,
                                   bool normalMap, bool mipmaps, bool acceleration, Ryn::PString* lastError);

    // Compresses the mip chain of an image too large for the compressor to
    // hold whole with its own mip filter: each level goes to the compressor a
    // band of rows at a time (blocks are 4 x 4, so the bands make the same
    // bytes as the whole level would), and each next level is box-filtered
    // from the one before. `image` is only read: the opaque alpha of format 3
    // and the green inversion of `modifyMap` are made on each band's copy.
    // `bandRows` 0 chooses the band's height by the width.
    static bool CompressLargeBitmapMips(const Ryn::Bitmap& image, TextureCompress& target, int format, bool alpha,
                                        bool modifyMap, bool normalMap, bool mipmaps, bool acceleration,
                                        Ryn::PString* lastError, int bandRows = 0);
    // Images whose pixels take more than this compress by bands.
    static constexpr uint64_t kWholeCompressionPixelBytes = uint64_t(16) << 20;

    // The most memory a build of one slice of the size takes beside its
    // loaded picture.
    static uint64_t BuildPeakBytes(uint32_t width, uint32_t height);
    // The most memory one conversion holds at once, from its images' headers:
    // the load of the primary image, of the alpha image beside the primary
    // picture, and the build beside it. The conversion's options never limit
    // the size, so the build is of the image's own size.
    static uint64_t ConversionPeakBytes(const Ryn::Bitmap::FileInfo& primary, const Ryn::Bitmap::FileInfo* alpha);

    // Benchmarks only: compresses with the peer tool's settings (normal
    // quality, box mip filter) instead of production quality and filter 3.
    static void SetBenchPeerSettings(bool on) { benchPeerSettings_.store(on, std::memory_order_relaxed); }

private:
    bool WriteFile(const char* folder, const char* path, Ryn::Display* display);

    std::vector<std::unique_ptr<TextureCompress>> slices_;
    Ryn::Options* options_ = nullptr;
    bool forceOptions_ = false;
    bool alpha_ = true;
    uint32_t maxWidth_ = 0xFFFFFFFFu;
    uint32_t maxHeight_ = 0xFFFFFFFFu;
    Ryn::PString lastError_;

    static std::atomic<bool> benchPeerSettings_;
};

// A new "convert-tex.txt" resource type (one reference) whose resources are
// CompressAsciiResources.
Ryn::ResourceTypeBase* CreateConvertTextureResourceType();
