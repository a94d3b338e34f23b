// A skinned indexed mesh instance: the instance with an influence mesh that
// rewrites its vertices (software) or feeds its chunks bone matrices
// (hardware) once per frame before drawing.
#pragma once
#include <cstdint>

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
};
