// libFuzzer target for ".lm.txt" LOD descriptions: the input is cut at NUL
// bytes into the description and up to three level files, which a small
// table of names in a resource database hands out ("near.imtxt",
// "far.imtxt", "far.im"). Assembling ends in a result code; an assembled mesh
// has rising distances, named levels among its levels and chunks whose
// indices name their vertices, no more levels than its bounds allow, and
// each level file loaded at most once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "ScratchFolder.h"
#include "mesh/KorvexIndexedMeshLODDefinition.h"
#include "ryn/Display.h"
#include "ryn/Material.h"
#include "ryn/Resource.h"
#include "ryn/Texture.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

constexpr const char* kFiles[] = {"a.lm.txt", "near.imtxt", "far.imtxt", "far.im"};

class NameTable : public Ryn::ResourceDatabase {
public:
    bool FindFile(std::string_view name, std::string* realPath) const override {
        for (const char* known : kFiles) {
            if (name == known) {
                *realPath = fuzz_scratch::Folder("fuzz_mesh_lmtxt") + "/" + known;
                return true;
            }
        }
        return false;
    }
};

class TextResource : public Ryn::Resource {
public:
    using Ryn::Resource::Resource;

protected:
    int Load() override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static NameTable table;
    static Ryn::Display display;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    for (const char* file : kFiles) {
        const size_t end = std::min(input.find('\0', start), input.size());
        const std::string_view part = start <= input.size() ? input.substr(start, end - start) : std::string_view();
        std::ofstream(fuzz_scratch::Folder("fuzz_mesh_lmtxt") + "/" + file, std::ios::binary | std::ios::trunc)
            .write(part.data(), static_cast<std::streamsize>(part.size()));
        start = end + 1;
    }
    // Fresh managers per input: generated material names never repeat.
    Ryn::TextureManager textures;
    Ryn::MaterialManager materials(&textures);
    auto* resource = new TextResource(Ryn::PString("a.lm.txt"), &table);
    {
        KorvexIndexedMeshLODDefinition lod{MeshOptions{}};
        const int result = lod.ParseText(&display, &materials, resource, "a.lm.txt", display.GetDefaultVertexColor());
        Require(result >= kMeshSuccess && result <= kMeshMissingItem);
        if (result == kMeshSuccess) {
            const std::vector<float>& distances = lod.Distances();
            Require(!distances.empty() && distances.size() <= lod.Levels().size());
            Require(distances.size() <= LodMeshFormat::kMaxDescribedLevels &&
                    lod.NamedLevels().size() <= LodMeshFormat::kMaxDescribedLevels);
            Require(lod.LevelDefinitions().size() < std::size(kFiles));
            for (size_t i = 1; i < distances.size(); ++i) Require(distances[i] > distances[i - 1]);
            for (const LodNamedLevel& named : lod.NamedLevels()) Require(named.level < lod.Levels().size());
            Require(lod.GetChunks() == lod.Levels()[distances.size() - 1].chunks);
            for (const LodLevel& level : lod.Levels()) {
                for (uint32_t j = 0; j < level.chunkCount; ++j) {
                    Ryn::GeometryChunk* chunk = level.chunks->Get(j);
                    const uint16_t* indices = chunk->GetIndexArray();
                    for (uint32_t i = 0; i < chunk->GetIndexCount(); ++i)
                        Require(indices[i] < chunk->GetVertexCount());
                }
            }
        }
    }
    resource->ReleaseReference();
    return 0;
}
