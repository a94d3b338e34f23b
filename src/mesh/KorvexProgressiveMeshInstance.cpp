// Moving a progressive instance between detail levels on its own arrays.
#include "mesh/KorvexProgressiveMeshInstance.h"

#include "mesh/KorvexProgressiveMeshDefinition.h"

KorvexProgressiveMeshInstance::~KorvexProgressiveMeshInstance() = default;

void KorvexProgressiveMeshInstance::OwnIndexArrays() {
    MakeChunksUnique();
    Ryn::Display* display = GetDisplay();
    // Duplicating needs a display, and the chunk list must have no other holder. If either is
    // missing the flag is false and the loop below does not run; the first chunk that fails ends
    // it as well.
    ownsIndices_ = display != nullptr && chunks_ != nullptr && chunks_->Holders() == 1;
    for (uint32_t i = 0; i < chunkCount_ && ownsIndices_; ++i) {
        CloneChunk(i);
        Ryn::GeometryChunk* chunk = GetChunk(i);
        if (chunk == nullptr) continue;
        const Ryn::CountedBlock* before = chunk->GetIndexBlock();
        // A reported success is not enough: the index block must differ from the one before and
        // have a single holder. A chunk without an index block passes, as there is nothing to
        // share.
        ownsIndices_ = chunk->DuplicateIndexArray(*display) &&
                       (chunk->GetIndexBlock() == nullptr || chunk->GetIndexBlock() != before) &&
                       (chunk->GetIndexBlock() == nullptr || chunk->GetIndexBlock()->Holders() == 1);
    }
}

void KorvexProgressiveMeshInstance::SetDefinition(KorvexIndexedMeshDefinition* definition) {
    KorvexIndexedMeshInstance::SetDefinition(definition);
    progressive_ = dynamic_cast<const KorvexProgressiveMeshDefinition*>(definition);
    OwnIndexArrays();
    // Only the step is taken from Full, so its face count is given as 0; with five steps the
    // result is step 4. A definition of another type leaves progressive_ null, which gives step -1
    // and the plain triangle count.
    currentStep_ = progressive_ != nullptr ? progressive_->GetSteps().Full(0).step : -1;
    Init(progressive_ != nullptr ? progressive_->GetFullFaceCount() : GetTriangleCount());
}

void KorvexProgressiveMeshInstance::InitInstance(const KorvexProgressiveMeshInstance& source) {
    KorvexIndexedMeshInstance::InitInstance(source);
    Ryn::ScalableDetail::InitInstance(source);
    progressive_ = source.progressive_;
    // The copy needs index arrays of its own before it moves, or its steps would also shift the
    // source's entries.
    OwnIndexArrays();
}

Ryn::Particle* KorvexProgressiveMeshInstance::CreateInstance() const {
    auto* copy = new KorvexProgressiveMeshInstance(renderKernel_);
    copy->InitInstance(*this);
    return copy;
}

void KorvexProgressiveMeshInstance::IncreaseDetail(uint32_t target) {
    if (progressive_ == nullptr || !ownsIndices_) return;
    // Step and face count travel together and are both written back, because the next move works
    // out its faces from the step reached here.
    ProgressiveDetail detail{currentStep_, currentFaceCount_};
    progressive_->GetSteps().IncreaseDetail(chunks_, detail, target);
    currentStep_ = detail.step;
    currentFaceCount_ = detail.faceCount;
}

void KorvexProgressiveMeshInstance::DecreaseDetail(uint32_t target) {
    if (progressive_ == nullptr || !ownsIndices_) return;
    ProgressiveDetail detail{currentStep_, currentFaceCount_};
    progressive_->GetSteps().DecreaseDetail(chunks_, detail, target);
    currentStep_ = detail.step;
    currentFaceCount_ = detail.faceCount;
}
