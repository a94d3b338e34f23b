// libFuzzer target for the mesh chunk container: any bytes walked as a tree
// of chunks (tags, sizes, nesting, versions, peeks, padded strings) end in a
// result code, with the cursor inside the image, inside every chunk it
// entered, and never moving back over what it read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mesh/MeshChunkFile.h"
#include "ryn/MemoryFile.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

constexpr int kDepthLimit = 16;

class Walker {
public:
    explicit Walker(Ryn::MemoryFile& image) : image_(image), reader_(image) {}

    int File(const char* form) {
        MeshChunk file;
        if (int r = reader_.OpenFile(form, file)) return r;
        Require(file.end <= image_.Size());
        Moved();
        if (int r = Body(file, 0)) return r;
        return reader_.EndChunk(file);
    }

private:
    // The cursor never walks back and never leaves the image.
    void Moved() {
        Require(image_.Position() >= last_ && image_.Position() <= image_.Size());
        last_ = image_.Position();
    }

    int Body(const MeshChunk& parent, int depth) {
        while (image_.Position() < parent.end) {
            char tag[4];
            if (!image_.ReadTag(tag)) return kMeshBadChunk;
            Moved();
            MeshChunk chunk;
            if (int r = reader_.ReadChunkEnd(parent, chunk)) return r;
            Require(chunk.end >= image_.Position() && chunk.end <= parent.end);
            Moved();
            if (int r = Chunk(tag[0], chunk, depth)) return r;
            Require(image_.Position() == chunk.end);
        }
        return kMeshSuccess;
    }

    // The tag's first letter picks what the chunk's reader does.
    int Chunk(char kind, const MeshChunk& chunk, int depth) {
        switch (kind) {
        case 'N':
            if (depth >= kDepthLimit) return kMeshBadChunk;
            if (int r = Body(chunk, depth + 1)) return r;
            return reader_.EndChunk(chunk);
        case 'S':
            for (int form = 0; image_.Position() < chunk.end; form = (form + 1) % 3) {
                if (int r = String(chunk, form)) return r;
                Require(image_.Position() <= chunk.end);
                Moved();
            }
            return reader_.EndChunk(chunk);
        case 'V': {
            uint32_t version;
            if (int r = reader_.ReadVersion(chunk, 1, 2, version)) return r;
            Moved();
            return reader_.SkipToEnd(chunk);
        }
        case 'P': {
            uint64_t before = image_.Position();
            if (!reader_.PeekChunk("PEEK")) Require(image_.Position() == before);
            Moved();
            return reader_.SkipToEnd(chunk);
        }
        default: {
            uint32_t count;
            image_.Read(count);
            Moved();
            return reader_.SkipToEnd(chunk);
        }
        }
    }

    int String(const MeshChunk& chunk, int form) {
        if (form == 0) {
            Ryn::String text;
            return reader_.ReadString(chunk, text);
        }
        if (form == 1) {
            Ryn::PString text;
            return reader_.ReadString(chunk, text);
        }
        std::unique_ptr<char[]> text;
        int r = reader_.ReadString(chunk, text);
        if (r == kMeshSuccess) Require(std::strlen(text.get()) <= chunk.end);
        return r;
    }

    Ryn::MemoryFile& image_;
    MeshChunkReader reader_;
    uint64_t last_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the image shows under the sanitizer.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(bytes.get(), data, size);
    for (const char* form : {kIndexedMeshForm, kLodMeshForm}) {
        Ryn::MemoryFile image(bytes.get(), size);
        int result = Walker(image).File(form);
        Require(result >= kMeshSuccess && result <= kMeshBadVersion);
        Require(size != 0 || result == kMeshNoData);
    }
    return 0;
}
