// libFuzzer target for text mesh descriptions: any text parsed and built
// into an indexed mesh definition over a resource whose database is a small
// table of names in memory. A build ends in a result code; a failed one
// keeps no chunk, material, influence or point, and a built one's chunks
// hold only indices below their vertex counts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mesh/KorvexIndexedMeshDefinition.h"
#include "ryn/ConfigParser.h"
#include "ryn/Display.h"
#include "ryn/Material.h"
#include "ryn/Resource.h"
#include "ryn/Texture.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// Names the description may use for its textures; none is a real file, so
// their textures fail as absent ones do.
class NameTable : public Ryn::ResourceDatabase {
public:
    bool FindFile(std::string_view name, std::string* realPath) const override {
        for (const char* known : {"box.texture", "box.texture.txt", "box.imtxt"}) {
            if (name == known) {
                *realPath = std::string("/nonexistent-fuzz-table/") + known;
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
    // Fresh managers per input: generated material names never repeat.
    Ryn::TextureManager textures;
    Ryn::MaterialManager materials(&textures);

    Ryn::ConfigParser parser;
    if (parser.ParseText(std::string_view(reinterpret_cast<const char*>(data), size)) != Ryn::ConfigParser::kOk) {
        Require(parser.GetRoot() == nullptr);
        return 0;
    }
    auto* resource = new TextResource(Ryn::PString("box.imtxt"), &table);
    {
        KorvexIndexedMeshDefinition definition(MeshOptions{});
        const int result = definition.BuildFromConfig(&display, &materials, resource, parser.GetRoot(), "box.imtxt",
                                                      display.GetDefaultVertexColor());
        Require(result >= kMeshSuccess && result <= kMeshMissingItem);
        if (result != kMeshSuccess) {
            Require(definition.GetChunkCount() == 0 && definition.GetInfluenceCount() == 0 &&
                    definition.GetPointCount() == 0);
        } else {
            for (uint32_t c = 0; c < definition.GetChunkCount(); ++c) {
                Ryn::GeometryChunk* chunk = definition.GetChunk(c);
                Require(chunk != nullptr && chunk->GetIndexCount() % 3 == 0);
                const uint16_t* indices = chunk->GetIndexArray();
                for (uint32_t i = 0; i < chunk->GetIndexCount(); ++i) Require(indices[i] < chunk->GetVertexCount());
            }
        }
    }
    resource->ReleaseReference();
    return 0;
}
