// A placed progressive mesh: an indexed mesh instance that owns its index
// arrays, so that it can undo and redo the definition's refinement steps in
// place, independently of every other instance.
#pragma once
#include <cstdint>

#include "mesh/KorvexIndexedMeshInstance.h"
#include "ryn/ScalableDetail.h"

class KorvexProgressiveMeshDefinition;

class KorvexProgressiveMeshInstance : public KorvexIndexedMeshInstance, public Ryn::ScalableDetail {
public:
    static constexpr int kID = 19;

    explicit KorvexProgressiveMeshInstance(Ryn::RenderKernel* renderKernel) : KorvexIndexedMeshInstance(renderKernel) {}
    ~KorvexProgressiveMeshInstance() override;

    Ryn::Particle* CreateInstance() const override;
    int GetID() const override { return kID; }
    // Steps change chunk counts in place: no chunk joins or grows otherwise.
    bool AddChunk(Ryn::GeometryChunk*, Ryn::Material*) override { return false; }
    bool AppendToChunk(Ryn::GeometryChunk*, uint32_t) override { return false; }
    // The base's, then index arrays of its own, at full detail.
    void SetDefinition(KorvexIndexedMeshDefinition* definition) override;

    void IncreaseDetail(uint32_t target) override;
    void DecreaseDetail(uint32_t target) override;

    const KorvexProgressiveMeshDefinition* GetProgressiveDefinition() const { return progressive_; }

protected:
    void InitInstance(const KorvexProgressiveMeshInstance& source);

private:
    // Every chunk a clone with an index array of its own. Without one the
    // steps would write into arrays others share, so the instance then
    // stays where it is.
    void OwnIndexArrays();

    const KorvexProgressiveMeshDefinition* progressive_ = nullptr;
    bool ownsIndices_ = false;
};
