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

Ryn::Particle* KorvexDynamicIndexedMeshInstance::CreateInstance() const {
    auto* copy = new KorvexDynamicIndexedMeshInstance(renderKernel_);
    copy->InitInstance(*this);
    return copy;
}

void KorvexDynamicIndexedMeshInstance::CloneChunk(uint32_t i) { KorvexIndexedMeshInstance::CloneChunk(i); }
