// Skinning before drawing, and copies that skin their own chunks.
#include "mesh/KorvexDynamicProgressiveMeshInstance.h"

KorvexDynamicProgressiveMeshInstance::~KorvexDynamicProgressiveMeshInstance() = default;

void KorvexDynamicProgressiveMeshInstance::Render(Ryn::Display& display, Ryn::ViewPort& viewPort,
                                                  const Ryn::Matrix4& matrix) {
    // The new pose has to be in the chunks before the base class draws them, so the update comes
    // first; both draw paths make this same call with the display's frame count.
    Update(chunkCount_, chunks_, display.GetFrameCount(), 0);
    KorvexProgressiveMeshInstance::Render(display, viewPort, matrix);
}

void KorvexDynamicProgressiveMeshInstance::RenderGeometry(Ryn::Display& display, Ryn::ViewPort& viewPort,
                                                          const Ryn::Matrix4& matrix, bool lit) {
    Update(chunkCount_, chunks_, display.GetFrameCount(), 0);
    KorvexProgressiveMeshInstance::RenderGeometry(display, viewPort, matrix, lit);
}

Ryn::Particle* KorvexDynamicProgressiveMeshInstance::CreateInstance() const {
    auto* copy = new KorvexDynamicProgressiveMeshInstance(renderKernel_);
    copy->InitInstance(*this);
    copy->CopyInfluencesFrom(*this);
    // The copy follows its own particles: the source's root bone only supplies the name, and the
    // search for it starts at the copy.
    if (const InfluenceBone* root = GetRootBone()) copy->BindToParticle(Ryn::Particle::FindByName(copy, root->name));
    // Skinning writes into the chunks: the copy's must be its own, each
    // hardware-skinned one reading the copy's bones.
    if (!copy->OwnChunksForSkinning(!GroupIsHardware(0))) {
        // A copy without its own chunks would write its pose into shared ones, so it is given up
        // and the caller has to expect null.
        delete copy;
        return nullptr;
    }
    for (uint32_t i = 0; i < copy->chunkCount_; ++i) {
        Ryn::GeometryChunk* chunk = copy->GetChunk(i);
        if (chunk == nullptr || (chunk->GetFlags() & InstanceChunkFlag::kSoftwareSkinned)) continue;
        // Bone numbers are the same in both instances because the influences were copied above, so
        // slot i takes the copy's bone i.
        for (uint32_t bone = 0; bone < copy->GetBoneCount(); ++bone)
            chunk->AssignInfluenceMatrix(bone, &copy->GetBone(bone)->skinMatrix);
    }
    return copy;
}
