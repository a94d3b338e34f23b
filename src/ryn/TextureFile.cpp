/*
 * Works out level sizes, reads compiled texture files and frames new ones. One parser template
 * runs over two sources, a block of memory or an open file, whose ReadAt has the same bounds test.
 * It moves a 64-bit position from the fixed header over each level's fields and bytes, and fills
 * the caller's info only when that position lands exactly on the end. The writing side puts a
 * header down first and patches its size after the caller has written the body.
 */
#include "ryn/TextureFile.h"

#include <cstring>

#include "ryn/File.h"
#include "ryn/LittleEndian.h"
#include "ryn/MeshFileSupport.h"

namespace Ryn {

bool TextureLevelBytes(int format, uint32_t width, uint32_t height, uint64_t* bytes) {
    if (width == 0 || height == 0) return false;
    // Sides round up to whole 4x4 blocks: 5 x 3 gives 2 * 1 blocks, so 16 bytes as DXT1 and 32 as
    // DXT5. Widening comes before the + 3, which could wrap in 32 bits.
    const uint64_t blocks = (uint64_t(width) + 3) / 4 * ((uint64_t(height) + 3) / 4);
    switch (format) {
    case TextureFormat::kUncompressedAlpha:
    case TextureFormat::kUncompressedOpaque:
        *bytes = uint64_t(width) * height * 4;
        return true;
    case TextureFormat::kDXT1:
        *bytes = blocks * 8;
        return true;
    case TextureFormat::kDXT3:
    case TextureFormat::kDXT5:
        *bytes = blocks * 16;
        return true;
    default:
        return false;
    }
}

namespace {

// The file's bytes read at positions: memory, or an open file.
class MemorySource {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t Size() const { return size_; }
    bool ReadAt(uint64_t at, void* dest, size_t n) {
        // Tested by subtraction because at + n could wrap; the first half keeps size_ - at from
        // going below zero.
        if (at > size_ || n > size_ - at) return false;
        std::memcpy(dest, data_ + at, n);
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
};

class FileSource {
public:
    FileSource(File& file, uint64_t size) : file_(file), size_(size) {}
    uint64_t Size() const { return size_; }
    bool ReadAt(uint64_t at, void* dest, size_t n) {
        if (at > size_ || n > size_ - at) return false;
        // Seeks from the start on each call, so the file's position on entry does not matter. A
        // short read counts as failure.
        return file_.Seek(int64_t(at), 0) == 0 && file_.Read(dest, uint32_t(n)) == n;
    }

private:
    File& file_;
    uint64_t size_;
};

template <class Source>
bool ReadTexture(Source& source, TextureFileInfo* info) {
    *info = TextureFileInfo();
    const uint64_t size = source.Size();
    uint8_t header[kTextureHeaderBytes + kTextureBodyFixedBytes];
    // Both fixed parts, 12 + 24 bytes, come in one read, so a file under 36 bytes ends here.
    if (!source.ReadAt(0, header, sizeof header)) return false;
    if (std::memcmp(header, kTextureFileTag, 4) != 0 || LoadLE32(header + 8) != kTextureFormId) return false;
    // A 1 x 1 uncompressed texture has 36 + 12 + 4 = 52 bytes and stores 44. The sum is 64-bit so
    // that a huge field cannot wrap to a small size.
    if (uint64_t(LoadLE32(header + 4)) + 8 != size) return false;
    const uint8_t* body = header + kTextureHeaderBytes;
    if (LoadLE32(body) != kTextureBodyVersion) return false;
    // Filled aside, so a failure further down leaves the caller's info cleared.
    TextureFileInfo read;
    read.format = LoadLE32(body + 4);
    read.width = LoadLE32(body + 8);
    read.height = LoadLE32(body + 12);
    read.flags = LoadLE32(body + 16);
    const uint32_t levels = LoadLE32(body + 20);
    uint64_t at = sizeof header;
    // Each level takes at least its fixed fields: the count is bounded by
    // the bytes left before the list is sized from it.
    if (levels == 0 || levels > kMaxTextureLevels || uint64_t(levels) * kTextureLevelFixedBytes > size - at)
        return false;
    read.levels.reserve(levels);
    for (uint32_t i = 0; i < levels; ++i) {
        uint8_t fields[kTextureLevelFixedBytes];
        if (!source.ReadAt(at, fields, sizeof fields)) return false;
        at += sizeof fields;
        TextureFileLevel level;
        level.width = LoadLE32(fields);
        level.height = LoadLE32(fields + 4);
        level.bytes = LoadLE32(fields + 8);
        level.offset = at;
        uint64_t need = 0;
        // The format code gets its first check here; as there is at least one level, an unknown
        // code cannot pass.
        if (!TextureLevelBytes(int(read.format), level.width, level.height, &need) || need != level.bytes) return false;
        if (i == 0 && (level.width != read.width || level.height != read.height)) return false;
        // The level's bytes are not read, so this test is what shows they exist. It also keeps at
        // within size, which the next size - at relies on.
        if (level.bytes > size - at) return false;
        at += level.bytes;
        read.levels.push_back(level);
    }
    if (at != size) return false;
    *info = std::move(read);
    return true;
}

}  // namespace

bool ReadTextureFile(const uint8_t* data, size_t size, TextureFileInfo* info) {
    // Null data becomes length 0, so the header read fails before any copy from it.
    MemorySource source(data, data ? size : 0);
    return ReadTexture(source, info);
}

bool ReadTextureFile(const std::string& path, TextureFileInfo* info) {
    *info = TextureFileInfo();
    File file;
    return file.Open(path.c_str(), File::kRead | File::kRegularOnly) == 0 && ReadTextureFile(file, info);
}

bool ReadTextureFile(File& file, TextureFileInfo* info) {
    *info = TextureFileInfo();
    if (file.Seek(0, 2) != 0) return false;
    const int64_t size = file.Tell();
    if (size < 0) return false;
    FileSource source(file, uint64_t(size));
    return ReadTexture(source, info);
}

RIRFWriteHeader::RIRFWriteHeader(File& file, uint32_t formId) : file_(file) {
    if (!MeshFileSupport::WriteTag(file_, kTextureFileTag)) return;
    // A constructor cannot return failure, so mark_ stays -1 unless the tag, the size placeholder
    // and the form were all written; Finish then reports it.
    const int64_t mark = MeshFileSupport::MarkSizePos(file_);
    if (mark >= 0 && MeshFileSupport::WriteUInt32(file_, formId)) mark_ = mark;
}

bool RIRFWriteHeader::Finish() { return mark_ >= 0 && MeshFileSupport::WriteSizeAtMark(file_, mark_); }

}  // namespace Ryn
