// libFuzzer target for the indexed mesh reader: any bytes read as an ".im"
// image on the null render kernel end in a result code; a mesh that loads
// answers every query about its chunks, materials, influences and points
// from inside its own arrays.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "mesh/KorvexIndexedMeshDefinition.h"
#include "ryn/RenderKernel.h"
#include "ryn/Resource.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

class FuzzResource : public Ryn::Resource {
public:
    FuzzResource() : Ryn::Resource(Ryn::PString("fuzz/mesh.im"), nullptr) {}

protected:
    int Load() override { return 0; }
};

void Query(KorvexIndexedMeshDefinition& mesh, Ryn::Display& display) {
    uint32_t vertices = 0, faces = 0;
    for (uint32_t i = 0; i < mesh.GetChunkCount(); ++i) {
        const uint32_t vertexCount = mesh.GetChunkVertexCount(i);
        const uint32_t indexCount = mesh.GetChunkIndexCount(i);
        Require(vertexCount > 0 && indexCount > 0);
        vertices += vertexCount;
        faces += mesh.GetChunk(i)->GetFaceCount();
        std::vector<Ryn::Vector3> positions(vertexCount);
        mesh.CopyChunkPositions(i, {sizeof(Ryn::Vector3), positions.data()});
        std::vector<uint16_t> indices(indexCount);
        mesh.CopyChunkIndices(i, indices.data());
        for (uint16_t index : indices) Require(index < vertexCount);
        std::vector<Ryn::Vector2> uvs(vertexCount);
        for (uint32_t set = 0; set < mesh.GetChunkTexCoordSetCount(i); ++set)
            mesh.CopyChunkTexCoords(i, set, {sizeof(Ryn::Vector2), uvs.data()});
        std::vector<Ryn::Vector3> faceNormals(mesh.GetChunkFaceNormalCount(i));
        mesh.CopyChunkFaceNormals(i, faceNormals.data());
        // A list may name a vertex more than once, so the most items on one
        // vertex is bounded by the lists' items, not by the influence count.
        std::vector<uint32_t> itemsOnVertex(vertexCount);
        uint32_t most = 0;
        for (uint32_t k = 0; k < mesh.GetInfluenceCount(); ++k) {
            for (uint32_t j = 0; j < mesh.GetInfluenceListCount(k); ++j) {
                if (mesh.GetInfluenceListChunk(k, j) != i) continue;
                std::vector<Ryn::InfluenceItem> items(mesh.GetInfluenceListLength(k, j));
                mesh.CopyInfluenceListItems(k, j, items.data());
                for (const Ryn::InfluenceItem& item : items)
                    if (item.vertex < vertexCount) most = std::max(most, ++itemsOnVertex[item.vertex]);
            }
        }
        Require(mesh.GetChunkMaxInfluences(i) == most);
        for (uint32_t s = 0; s < indexCount; ++s) {
            float corners[9];
            mesh.GetTriangle(i, s, corners);
        }
        for (int p = 0; p < mesh.GetMaterialPropertyCount(i); ++p) mesh.GetMaterialProperty(i, p, 1);
    }
    Require(vertices == mesh.GetTotalVertices() && faces == mesh.GetTotalFaces());
    for (uint32_t k = 0; k < mesh.GetInfluenceCount(); ++k) {
        mesh.GetInfluenceOrientation(k);
        for (uint32_t j = 0; j < mesh.GetInfluenceListCount(k); ++j) {
            std::vector<Ryn::InfluenceItem> items(mesh.GetInfluenceListLength(k, j));
            mesh.CopyInfluenceListItems(k, j, items.data());
        }
    }
    Ryn::ParticleStructure structure;
    mesh.CreateAttachmentPoints(structure);
    mesh.ApplyTextures();
    mesh.PrepareChunks(display);
    mesh.GetMemorySize();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A fresh kernel: materials the last input named carry nothing over.
    Ryn::RenderKernel kernel(nullptr, 8.0f);
    FuzzResource resource;
    for (bool floats : {false, true}) {
        MeshOptions options;
        if (floats) options.hardwareAnimationFloatPrecision.Set(true);
        KorvexIndexedMeshDefinition mesh(options);
        mesh.SetImage(std::vector<uint8_t>(data, data + size));
        const int result = mesh.Read(kernel.GetDisplay(), kernel.GetMaterialManager(), &resource, "mesh.im",
                                     Ryn::kDefaultVertexColor);
        Require(result >= kMeshSuccess && result <= kMeshMissingItem);
        if (result == kMeshSuccess) Query(mesh, *kernel.GetDisplay());
    }
    return 0;
}
