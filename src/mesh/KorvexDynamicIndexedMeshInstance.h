// A skinned indexed mesh instance: the instance with an influence mesh that
// rewrites its vertices (software) or feeds its chunks bone matrices
// (hardware) once per frame before drawing.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "mesh/KorvexIndexedMeshInstance.h"
#include "mesh/KorvexInfluenceMesh.h"

class KorvexDynamicIndexedMeshInstance : public KorvexIndexedMeshInstance, public KorvexInfluenceMesh {
public:
    static constexpr int kID = 18;

    explicit KorvexDynamicIndexedMeshInstance(Ryn::RenderKernel* renderKernel)
        : KorvexIndexedMeshInstance(renderKernel) {}
    ~KorvexDynamicIndexedMeshInstance() override;

    void Render(Ryn::Display& display, Ryn::ViewPort& viewPort, const Ryn::Matrix4& matrix) override;
    Ryn::Particle* CreateInstance() const override;
    int GetID() const override { return kID; }
    void CloneChunk(uint32_t i) override;
    void RenderGeometry(Ryn::Display& display, Ryn::ViewPort& viewPort, const Ryn::Matrix4& matrix, bool lit) override;

    // Adds a skinned chunk of another influence mesh (its chunk index given)
    // with its material: its influences or matrix slots move over to the
    // same-named bones here. False, nothing changed, when its kind differs
    // from its flag or from this instance's first chunk, or a bone is missing.
    virtual bool AddSkinnedChunk(Ryn::GeometryChunk* chunk, Ryn::Material* material, const KorvexInfluenceMesh* source,
                                 uint32_t sourceChunk);
    // As AddSkinnedChunk, merging the chunk into chunk i.
    virtual bool AppendSkinnedChunk(Ryn::GeometryChunk* chunk, uint32_t i, const KorvexInfluenceMesh* source,
                                    uint32_t sourceChunk);

private:
    // A software chunk has the 0x40 flag and no matrices, a hardware one matrices and no flag.
    enum class Kind { kSoftware, kHardware, kMixed };
    static Kind KindOf(const Ryn::GeometryChunk& chunk);
    // Bone index here for each entry of the source chunk's matrix list; false when a bone is missing.
    bool MapMatrixBones(const Ryn::GeometryChunk& sourceChunk, const KorvexInfluenceMesh& source,
                        std::vector<uint32_t>& boneHere) const;
    // Same-named bones here for every source bone with an entry for the chunk; false when one is missing.
    bool MapInfluenceBones(const KorvexInfluenceMesh& source, uint32_t sourceChunk,
                           std::vector<std::pair<InfluenceChunkEntry, InfluenceBone*>>& pairs) const;
    InfluenceBone* FindBone(const Ryn::PString& name, uint32_t* index) const;
    void AssignBonesTo(Ryn::GeometryChunk& chunk);
};
