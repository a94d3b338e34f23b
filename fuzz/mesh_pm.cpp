// libFuzzer target for ".pm" progressive meshes: any bytes read as a
// definition end in a result code; one that reads is placed and walked down
// through every detail level and back up, its chunks' counts and index
// entries staying inside their arrays, and full detail again equals the
// definition.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "mesh/KorvexProgressiveMeshDefinition.h"
#include "mesh/KorvexProgressiveMeshInstance.h"
#include "ryn/Material.h"
#include "ryn/RenderKernel.h"
#include "ryn/Resource.h"

namespace {

void Require(bool condition, int line = __builtin_LINE()) {
    if (!condition) {
        std::fprintf(stderr, "requirement at line %d failed\n", line);
        std::abort();
    }
}

class FuzzResource : public Ryn::Resource {
public:
    FuzzResource() : Ryn::Resource(Ryn::PString("meshes/fuzz.pm"), nullptr) {}

protected:
    int Load() override { return 0; }
};

std::vector<uint16_t> Indices(const Ryn::GeometryChunk& chunk) {
    const uint16_t* index = const_cast<Ryn::GeometryChunk&>(chunk).GetIndexArray();
    return index ? std::vector<uint16_t>(index, index + chunk.GetMaxIndexCount()) : std::vector<uint16_t>();
}

// Counts within the arrays and every entry naming a vertex of the array.
void CheckChunks(const KorvexProgressiveMeshInstance& instance) {
    for (uint32_t i = 0; i < instance.GetChunkCount(); ++i) {
        const Ryn::GeometryChunk* chunk = instance.GetChunk(i);
        if (chunk == nullptr) continue;
        Require(chunk->GetVertexCount() <= chunk->GetMaxVertexCount());
        Require(chunk->GetIndexCount() <= chunk->GetMaxIndexCount());
        for (uint16_t index : Indices(*chunk)) Require(index < chunk->GetMaxVertexCount());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Ryn::RenderKernel* kernel = [] {
        auto* k = new Ryn::RenderKernel(nullptr, 1.0f);
        for (const char* kind : {"onetex", "tbumptex"}) {
            k->GetMaterialManager()->RegisterKind(kind, [](Ryn::MaterialManager& m, const Ryn::PString& name) {
                return new Ryn::Material(&m, name);
            });
        }
        return k;
    }();
    auto* resource = new FuzzResource;
    {
        KorvexProgressiveMeshDefinition definition(MeshOptions{});
        definition.SetImage(std::vector<uint8_t>(data, data + size));
        const int result = definition.Read(kernel->GetDisplay(), kernel->GetMaterialManager(), resource,
                                           "meshes/fuzz.pm", 0xFFFFFFFFu);
        Require(result >= kMeshSuccess && result <= kMeshMissingItem);
        if (result == kMeshSuccess) {
            KorvexProgressiveMeshInstance instance(kernel);
            instance.SetDefinition(&definition);
            CheckChunks(instance);
            for (uint32_t faces = instance.GetCurrentFaceCount(); faces > 0;) {
                instance.DecreaseDetail(faces - 1);
                CheckChunks(instance);
                if (instance.GetCurrentFaceCount() == faces) break;
                faces = instance.GetCurrentFaceCount();
            }
            // Steps that add no faces are redone only when more faces are
            // asked for than there are: then every step is applied again.
            const uint32_t full = definition.GetFullFaceCount();
            instance.IncreaseDetail(full == UINT32_MAX ? full : full + 1);
            CheckChunks(instance);
            Require(instance.GetCurrentFaceCount() == full);
            Require(instance.GetCurrentStep() == static_cast<int32_t>(definition.GetSteps().StepCount()) - 1);
            for (uint32_t i = 0; i < instance.GetChunkCount(); ++i) {
                const Ryn::GeometryChunk* ours = instance.GetChunk(i);
                const Ryn::GeometryChunk* theirs = definition.GetChunk(i);
                Require((ours == nullptr) == (theirs == nullptr));
                if (ours == nullptr) continue;
                Require(ours->GetFaceCount() == theirs->GetFaceCount());
                Require(Indices(*ours) == Indices(*theirs));
            }
        }
    }
    resource->ReleaseReference();
    return 0;
}
