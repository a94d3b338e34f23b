// The container every mesh file shares: an outer "RIRF" chunk holding a form
// tag and a tree of tagged chunks (tag, uint32 size, body; the size counts
// the body only). The reader walks a memory image and checks every chunk end
// against the image and the chunk around it; the writer back-patches sizes.
// Byte layout: docs/formats.md, "Mesh file chunk container".
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "ryn/File.h"
#include "ryn/MemoryFile.h"
#include "ryn/PString.h"
#include "ryn/String.h"

// What every mesh reader and loader returns; the caller stops at the first
// nonzero code.
enum MeshResult : int {
    kMeshSuccess = 0,
    kMeshNotMade = 1,          // no definition, the reader or parser failed, nothing to write
    kMeshNoData = 2,           // empty image, or the file could not be opened
    kMeshBadChunk = 3,         // wrong tag, a chunk or file not ending where its size says, bad geometry
    kMeshBadVersion = 4,       // a chunk's version is not accepted
    kMeshMissingArgument = 5,  // no material manager was given
    kMeshUnknownMaterial = 6,  // the material manager does not know the material
    kMeshMaterialFailed = 7,   // the material lookup failed otherwise
    kMeshMissingItem = 8,      // a geometry chunk lacks a vertex item or array the data needs
};

inline constexpr char kMeshFileTag[] = "RIRF";
inline constexpr char kIndexedMeshForm[] = "IDXM";  // ".im" and ".pm"
inline constexpr char kLodMeshForm[] = "LODM";      // ".lm"

// A chunk being read: where its body ends in the image.
struct MeshChunk {
    uint64_t end = 0;
};

class MeshChunkReader {
public:
    explicit MeshChunkReader(Ryn::MemoryFile& image) : image_(image) {}

    Ryn::MemoryFile& Image() { return image_; }

    // "RIRF", the outer size and the form tag: 2 for an empty image, 3 for a
    // wrong tag or a size that leaves the image.
    int OpenFile(const char* form, MeshChunk& file);
    // The chunk's tag must be `tag`, then as ReadChunkEnd.
    int OpenChunk(const char* tag, const MeshChunk& parent, MeshChunk& chunk);
    // The size after a tag already read: 3 when it cannot be read or its end
    // lies beyond the parent's.
    int ReadChunkEnd(const MeshChunk& parent, MeshChunk& chunk);
    // The version inside the chunk: 3 when it is not there, 4 outside
    // lowest..highest.
    int ReadVersion(const MeshChunk& chunk, uint32_t lowest, uint32_t highest, uint32_t& version);
    // A versioned chunk's preamble: OpenChunk, then ReadVersion.
    int OpenVersioned(const char* tag, const MeshChunk& parent, uint32_t lowest, uint32_t highest, MeshChunk& chunk,
                      uint32_t& version);
    // Whether an optional chunk `tag` comes next; its tag is read when it does.
    bool PeekChunk(const char* tag) { return image_.PeekTag(tag); }
    // The cursor must stand exactly at the chunk's end, else 3.
    int EndChunk(const MeshChunk& chunk) const;
    // Moves the cursor to the chunk's end; 3 when the reader has already
    // passed it.
    int SkipToEnd(const MeshChunk& chunk);
    // A padded string inside the chunk, else 3.
    int ReadString(const MeshChunk& chunk, Ryn::String& text);
    int ReadString(const MeshChunk& chunk, Ryn::PString& text);
    int ReadString(const MeshChunk& chunk, std::unique_ptr<char[]>& text);

private:
    Ryn::MemoryFile& image_;
};

// Writes a mesh file through an open file. The first failed write sticks:
// Ok() says whether everything reached the file.
class MeshChunkWriter {
public:
    explicit MeshChunkWriter(Ryn::File& file) : file_(file) {}

    // "RIRF", its size mark and the form tag; close with CloseChunk.
    int64_t OpenFile(const char* form);
    // The tag and a size mark; chunks close innermost first.
    int64_t OpenChunk(const char* tag);
    void CloseChunk(int64_t mark);

    void WriteTag(const char* tag);
    void WriteUInt32(uint32_t value);
    void WriteFloat(float value);
    void WriteBlock(const void* data, uint32_t elementSize, uint32_t count);
    void WriteString(std::string_view text);

    bool Ok() const { return ok_; }

private:
    void Check(bool written) { ok_ = ok_ && written; }

    Ryn::File& file_;
    std::vector<int64_t> open_;  // marks of the chunks not yet closed, outermost first
    bool ok_ = true;
};
