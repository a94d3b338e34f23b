// Definitions filled by hand for the instance tests: chunks of known
// triangles and plain materials, without reading a file.
#pragma once
#include <initializer_list>
#include <vector>

#include "mesh/KorvexIndexedMeshDefinition.h"
#include "ryn/GeometryChunk.h"
#include "ryn/Material.h"
#include "ryn/RenderKernel.h"

namespace meshtest {

inline Ryn::Vector3& PositionOf(Ryn::GeometryChunk& chunk, uint32_t vertex) {
    const auto positions = chunk.GetVector3Array(Ryn::VertexItem::kPosition);
    return *reinterpret_cast<Ryn::Vector3*>(reinterpret_cast<uint8_t*>(positions.data) +
                                            static_cast<size_t>(vertex) * positions.stride);
}

// A chunk (one reference) with the positions and indices; the face count
// follows the primitive unless given.
inline Ryn::GeometryChunk* MakeChunk(uint32_t flags, std::initializer_list<Ryn::Vector3> positions,
                                     std::initializer_list<uint16_t> indices, int faces = -1) {
    auto* chunk = new Ryn::GeometryChunkPNT(flags, static_cast<uint32_t>(positions.size()),
                                            static_cast<uint32_t>(indices.size()));
    uint32_t v = 0;
    for (const Ryn::Vector3& p : positions) PositionOf(*chunk, v++) = p;
    uint32_t i = 0;
    for (uint16_t index : indices) chunk->GetIndexArray()[i++] = index;
    if (faces < 0) {
        const uint32_t n = static_cast<uint32_t>(indices.size());
        faces = (flags & 0x1f) == 4 ? static_cast<int>(n / 3) : n >= 2 ? static_cast<int>(n - 2) : 0;
    }
    chunk->SetFaceCount(static_cast<uint32_t>(faces));
    return chunk;
}

class TestDefinition : public KorvexIndexedMeshDefinition {
public:
    explicit TestDefinition(Ryn::MaterialManager* manager) : KorvexIndexedMeshDefinition(MeshOptions{}), manager_(manager) {
        name_ = "mesh.im";
    }

    // Takes the chunk's reference; the material is a fresh one, two-sided when asked.
    Ryn::Material* AddChunk(Ryn::GeometryChunk* chunk, bool twoSided = false) {
        chunks.push_back(chunk);
        auto* material = new Ryn::Material(manager_, "onetex");
        material->SetFlags(twoSided ? 1u : 0u);
        materials.push_back(material);
        Rebuild();
        return material;
    }
    void AddPoint(const char* name, const Ryn::Vector3& position) {
        KorvexMeshPoint point;
        point.name = name;
        point.position = position;
        points_.push_back(point);
    }
    // A box from min to max as the oriented box's eight corners.
    void SetBox(const Ryn::Vector3& min, const Ryn::Vector3& max) {
        boxMin_ = min;
        boxMax_ = max;
        for (int i = 0; i < 8; ++i)
            orientedBox_[i] = {i & 1 ? max.x : min.x, i & 2 ? max.y : min.y, i & 4 ? max.z : min.z};
    }
    void SetMipBias(float bias) { mipBias_ = bias; }
    ~TestDefinition() override {
        for (auto* c : chunks) c->ReleaseReference();
        for (auto* m : materials) m->ReleaseReference();
    }

    std::vector<Ryn::GeometryChunk*> chunks;
    std::vector<Ryn::Material*> materials;

private:
    void Rebuild() {
        KorvexChunkArray::Create(chunks_, static_cast<uint32_t>(chunks.size()));
        KorvexMaterialArray::Create(materials_, static_cast<uint32_t>(materials.size()));
        for (auto* c : chunks) KorvexChunkArray::Append(chunks_, c);
        for (auto* m : materials) KorvexMaterialArray::Append(materials_, m);
        chunkCount_ = static_cast<uint32_t>(chunks.size());
    }
    Ryn::MaterialManager* manager_;
};

}  // namespace meshtest
