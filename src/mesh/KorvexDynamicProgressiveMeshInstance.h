// A skinned progressive mesh instance: the progressive instance with an
// influence mesh that skins its chunks once per frame before drawing.
#pragma once
#include <cstdint>

#include "mesh/KorvexInfluenceMesh.h"
#include "mesh/KorvexProgressiveMeshInstance.h"

class KorvexDynamicProgressiveMeshInstance : public KorvexProgressiveMeshInstance, public KorvexInfluenceMesh {
public:
    static constexpr int kID = 20;

    explicit KorvexDynamicProgressiveMeshInstance(Ryn::RenderKernel* renderKernel)
        : KorvexProgressiveMeshInstance(renderKernel) {}
    ~KorvexDynamicProgressiveMeshInstance() override;

    void Render(Ryn::Display& display, Ryn::ViewPort& viewPort, const Ryn::Matrix4& matrix) override;
    Ryn::Particle* CreateInstance() const override;
    int GetID() const override { return kID; }
    void RenderGeometry(Ryn::Display& display, Ryn::ViewPort& viewPort, const Ryn::Matrix4& matrix, bool lit) override;
};
