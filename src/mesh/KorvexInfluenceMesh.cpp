#include "mesh/KorvexInfluenceMesh.h"

KorvexInfluenceMesh::~KorvexInfluenceMesh() { Clear(); }

void KorvexInfluenceMesh::Clear() {
    for (InfluenceBone* bone : bones_) delete bone;
    bones_.clear();
    rootBone_ = nullptr;
    lastFrame_.clear();
}

void KorvexInfluenceMesh::BindToParticle(Ryn::Particle* particle) { rootParticle_ = particle; }
void KorvexInfluenceMesh::ClearPositions(uint32_t, SharedRefArray::Handle, uint32_t) {}
void KorvexInfluenceMesh::Update(uint32_t, SharedRefArray::Handle, uint32_t, uint32_t) {}
void KorvexInfluenceMesh::InitFromLODDefinition(uint32_t, const InfluenceBoneSource*,
                                                const std::vector<InfluenceGroupChunks>&) {}
void KorvexInfluenceMesh::InitFromDefinition(uint32_t, const Ryn::InfluenceDefinition*, bool, uint32_t,
                                             SharedRefArray::Handle) {}
void KorvexInfluenceMesh::AssignBoneMatrices(uint32_t, SharedRefArray::Handle) const {}
void KorvexInfluenceMesh::CopyInfluencesFrom(const KorvexInfluenceMesh&) {}
