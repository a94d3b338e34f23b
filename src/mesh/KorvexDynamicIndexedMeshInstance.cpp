#include "mesh/KorvexDynamicIndexedMeshInstance.h"

KorvexDynamicIndexedMeshInstance::~KorvexDynamicIndexedMeshInstance() = default;

void KorvexDynamicIndexedMeshInstance::Render(Ryn::Display& display, Ryn::ViewPort& viewPort,
                                              const Ryn::Matrix4& matrix) {
    Update(chunkCount_, chunks_, display.GetFrameCount(), 0);
    KorvexIndexedMeshInstance::Render(display, viewPort, matrix);
}

void KorvexDynamicIndexedMeshInstance::RenderGeometry(Ryn::Display& display, Ryn::ViewPort& viewPort,
                                                      const Ryn::Matrix4& matrix, bool lit) {
    Update(chunkCount_, chunks_, display.GetFrameCount(), 0);
    KorvexIndexedMeshInstance::RenderGeometry(display, viewPort, matrix, lit);
}

void KorvexDynamicIndexedMeshInstance::CloneChunk(uint32_t i) {
    Ryn::GeometryChunk* old = GetChunk(i);
    if (old != nullptr) old->AddReference();  // kept alive to read its matrices
    KorvexIndexedMeshInstance::CloneChunk(i);
    Ryn::GeometryChunk* clone = GetChunk(i);
    if (old != nullptr && clone != nullptr && clone != old) {
        const auto& matrices = old->GetAssignedInfluenceMatrices();
        for (uint32_t k = 0; k < matrices.size(); ++k) clone->AssignInfluenceMatrix(k, matrices[k]);
    }
    if (old != nullptr) old->ReleaseReference();
}

Ryn::Particle* KorvexDynamicIndexedMeshInstance::CreateInstance() const {
    auto* copy = new KorvexDynamicIndexedMeshInstance(renderKernel_);
    copy->InitInstance(*this);
    copy->CopyInfluencesFrom(*this);
    // The copy's skeleton came along with the particle tree; its bones move
    // the copy, so bind to the particle named like our root bone.
    Ryn::Particle* skeleton = nullptr;
    if (const InfluenceBone* root = GetRootBone()) {
        skeleton = copy->GetName() == root->name ? copy : Ryn::Particle::FindByName(copy, root->name);
    }
    copy->BindToParticle(skeleton);
    copy->MakeChunksUnique();
    for (uint32_t i = 0; i < copy->chunkCount_; ++i) {
        Ryn::GeometryChunk* chunk = copy->GetChunk(i);
        if (chunk == nullptr || (chunk->GetFlags() & InstanceChunkFlag::kSoftwareSkinned)) continue;
        copy->CloneChunk(i);
        Ryn::GeometryChunk* clone = copy->GetChunk(i);
        for (uint32_t k = 0; k < copy->GetBoneCount(); ++k)
            clone->AssignInfluenceMatrix(k, &copy->GetBone(k)->skinMatrix);
    }
    return copy;
}
