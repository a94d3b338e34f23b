// The compiled texture file (".texture"): the "RIRF" chunk with the form
// 'FTMM', then our body: version, stored format, size, flags and the mip
// levels as stored (see docs/formats.md). One owner for the layout: the
// writer of TextureResource and the null kernel's reader both use it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Ryn {

class File;

// "RIRF", uint32 size of the rest of the file, the form: 'FTMM' as a
// four-character constant, stored as a little-endian word (4D 4D 54 46).
inline constexpr char kTextureFileTag[] = "RIRF";
inline constexpr uint32_t kTextureFormId = 0x46544D4D;
inline constexpr size_t kTextureHeaderBytes = 12;

inline constexpr uint32_t kTextureBodyVersion = 1;
// Flag bits of the body.
inline constexpr uint32_t kTextureFlagAlphaKept = 1;
// Fixed fields of the body (version, format, width, height, flags, level
// count) and of each level (width, height, byte count).
inline constexpr size_t kTextureBodyFixedBytes = 6 * 4;
inline constexpr size_t kTextureLevelFixedBytes = 3 * 4;
// A full chain of the largest image has 15 levels; more is no texture.
inline constexpr uint32_t kMaxTextureLevels = 32;

// Stored format codes.
namespace TextureFormat {
inline constexpr int kUncompressedAlpha = 1;   // 32-bit, alpha kept
inline constexpr int kUncompressedOpaque = 3;  // 32-bit, alpha forced opaque
inline constexpr int kDXT1 = 10;               // DXT1a when the alpha flag is set
inline constexpr int kDXT3 = 11;
inline constexpr int kDXT5 = 12;
}  // namespace TextureFormat

// Bytes one level of the format takes at the size: 4 per pixel uncompressed,
// 8 or 16 per 4x4 block compressed. False for an unknown format or a size
// of 0.
bool TextureLevelBytes(int format, uint32_t width, uint32_t height, uint64_t* bytes);

// What a compiled texture holds, as read.
struct TextureFileLevel {
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t offset = 0;  // of the level's bytes in the file
    uint32_t bytes = 0;
};

struct TextureFileInfo {
    uint32_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t flags = 0;
    std::vector<TextureFileLevel> levels;
};

// Reads the header and body of the file's bytes. False, leaving `info`
// cleared, unless the header reads, the size field is the length - 8, the
// version is known, there are 1 to kMaxTextureLevels levels, level 0 has the
// texture's size, each level holds the bytes its size and the format need,
// and the last level ends the file. Every count is checked against the bytes
// left before anything is allocated from it.
bool ReadTextureFile(const uint8_t* data, size_t size, TextureFileInfo* info);
// The same for the file at the path (a link there is not followed); the
// levels' bytes are passed over, not read.
bool ReadTextureFile(const std::string& path, TextureFileInfo* info);
// The same for a file opened for reading.
bool ReadTextureFile(File& file, TextureFileInfo* info);

// Writes "RIRF", a size placeholder and the form tag; Finish back-patches
// the size once the body is written.
class RIRFWriteHeader {
public:
    RIRFWriteHeader(File& file, uint32_t formId);
    // True when the header, everything written after it and the size reached
    // the file.
    bool Finish();

private:
    File& file_;
    int64_t mark_ = -1;
};

}  // namespace Ryn
