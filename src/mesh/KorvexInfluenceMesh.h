// The skinning state every skinned instance carries: the bones with their
// parent links, bind pose and inverse bind matrices, the skeleton particles
// that move them, and per group of chunks either the per-vertex influences
// (software: vertex positions are rewritten) or the bone matrices handed to
// the chunks (hardware). A group is the chunk set skinned together: the one
// set of an indexed or progressive mesh (0), or one LOD of an LOD mesh.
#pragma once
#include <cstdint>
#include <vector>

#include "mesh/SharedRefArray.h"
#include "ryn/GeometryChunk.h"
#include "ryn/InfluenceDefinition.h"
#include "ryn/PString.h"
#include "ryn/Particle.h"
#include "ryn/Vector.h"


struct Influence {
    uint32_t vertex = 0;
    float weight = 0;
    Ryn::Vector3 position;  // in the bone's frame
};

struct InfluenceChunkEntry {
    uint32_t chunk = 0;  // index within the group
    std::vector<Influence> influences;
};

struct InfluenceGroup {
    bool hardware = false;
    std::vector<InfluenceChunkEntry> chunks;
};

struct InfluenceBone {
    Ryn::PString name;
    Ryn::PString parentName;
    Ryn::Matrix4 skinMatrix;
    Ryn::Matrix4 inverseBind;
    Ryn::Particle* particle = nullptr;
    std::vector<InfluenceGroup> groups;
    Ryn::Quaternion orientation;
    Ryn::Vector3 position;
    std::vector<InfluenceBone*> children;
};

// A bone as an LOD mesh hands it over: one chunk-entry list per LOD.
struct InfluenceBoneSource {
    Ryn::PString name;
    Ryn::PString parentName;
    Ryn::Vector3 position;
    Ryn::Quaternion orientation;
    std::vector<std::vector<InfluenceChunkEntry>> groups;
};

// One group's chunks and how they are skinned.
struct InfluenceGroupChunks {
    bool hardware = false;
    uint32_t chunkCount = 0;
    SharedRefArray::Handle chunks = nullptr;
};

class KorvexInfluenceMesh {
public:
    KorvexInfluenceMesh() = default;
    virtual ~KorvexInfluenceMesh();
    KorvexInfluenceMesh(const KorvexInfluenceMesh&) = delete;
    KorvexInfluenceMesh& operator=(const KorvexInfluenceMesh&) = delete;

    virtual void BindToParticle(Ryn::Particle* particle);
    virtual void ClearPositions(uint32_t chunkCount, SharedRefArray::Handle chunks, uint32_t group);
    virtual void Update(uint32_t chunkCount, SharedRefArray::Handle chunks, uint32_t frame, uint32_t group);
    virtual void InitFromLODDefinition(uint32_t boneCount, const InfluenceBoneSource* bones,
                                       const std::vector<InfluenceGroupChunks>& lods);
    virtual void InitFromDefinition(uint32_t boneCount, const Ryn::InfluenceDefinition* bones, bool hardware,
                                    uint32_t chunkCount, SharedRefArray::Handle chunks);
    virtual InfluenceBone* GetRootBone() const { return rootBone_; }

    uint32_t GetBoneCount() const { return static_cast<uint32_t>(bones_.size()); }
    InfluenceBone* GetBone(uint32_t i) const { return i < bones_.size() ? bones_[i] : nullptr; }
    Ryn::Particle* GetRootParticle() const { return rootParticle_; }
    // Hands every chunk of the set one matrix per bone: slot k reads bone k's skin matrix.
    void AssignBoneMatrices(uint32_t chunkCount, SharedRefArray::Handle chunks) const;

protected:
    // Deep copy of another mesh's bones, linked again, every group never updated.
    void CopyInfluencesFrom(const KorvexInfluenceMesh& source);
    // The group's hardware flag, as its first bone stores it.
    bool GroupIsHardware(uint32_t group) const;

private:
    void Clear();
    // Bones from the sources, one group per entry of groups.
    void AddBones(uint32_t boneCount, const InfluenceBoneSource* bones, const std::vector<InfluenceGroupChunks>& groups);
    void LinkBones();
    void BindPose(InfluenceBone& bone, const Ryn::Matrix4& parent);
    void SkinMatrices(InfluenceBone& bone, const Ryn::Matrix4& parent);
    void SoftwareSkin(InfluenceBone& bone, const Ryn::Matrix4& parent, uint32_t group, uint32_t chunkCount,
                      SharedRefArray::Handle chunks);

    std::vector<InfluenceBone*> bones_;
    InfluenceBone* rootBone_ = nullptr;
    Ryn::Particle* rootParticle_ = nullptr;
    std::vector<int32_t> lastFrame_;
};
