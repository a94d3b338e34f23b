// Placed copies of an LOD mesh. The static kind keeps one record per level,
// draws the level its selector finds for the view, hides its attachment
// points beyond a cut-off and answers face queries and ray tests from a fixed
// level ("collision", else the last distance level). The dynamic kind skins
// its levels and stops animating beyond an animation cut-off, with the
// selector's offset as a band on each side against flicker.
#pragma once
#include <cstdint>
#include <vector>

#include "mesh/KorvexIndexedMeshInstance.h"
#include "mesh/KorvexIndexedMeshLODDefinition.h"
#include "mesh/KorvexInfluenceMesh.h"
#include "ryn/ObjectLOD.h"

// Particle flag bit the instances set on attachment points beyond the
// attachment cut-off and on bones that stop animating.
inline constexpr uint32_t kLodParticleCutOff = 2;

class KorvexIndexedMeshLODInstance : public KorvexIndexedMeshInstance, public Ryn::ObjectLOD {
public:
    static constexpr int kID = 21;
    // Added to the bounding sphere's radius before measuring.
    static constexpr float kCullRadiusMargin = 5.0f;

    explicit KorvexIndexedMeshLODInstance(Ryn::RenderKernel* renderKernel) : KorvexIndexedMeshInstance(renderKernel) {}
    ~KorvexIndexedMeshLODInstance() override;

    void Cull(Ryn::ViewPoint& viewPoint, const Ryn::Matrix4& matrix) override;
    void Render(Ryn::Display& display, Ryn::ViewPort& viewPort, const Ryn::Matrix4& matrix) override;
    Ryn::Particle* CreateInstance() const override;
    int GetID() const override { return kID; }
    void SetOpacity(float opacity) override;
    void MakeChunksUnique() override;
    void MakeMaterialsUnique() override;
    void CloneChunk(uint32_t i) override;
    bool AddChunk(Ryn::GeometryChunk*, Ryn::Material*) override { return false; }
    bool AppendToChunk(Ryn::GeometryChunk*, uint32_t) override { return false; }
    // Scales without moving the bounding volume.
    void SetScale(const Ryn::Vector3& scale) override;
    void RenderGeometry(Ryn::Display& display, Ryn::ViewPort& viewPort, const Ryn::Matrix4& matrix, bool lit) override;
    void CalculateLightingIfNeeded(Ryn::Display& display, Ryn::ViewPort& viewPort, const Ryn::Matrix4& matrix,
                                   bool force) override;

    // Fills the instance from the definition; the resource's part of the
    // start-up (skeleton, attachment points) follows in Initialise.
    virtual void SetLODDefinition(KorvexIndexedMeshLODDefinition* definition);
    // The static kind's start-up by its resource.
    void Initialise(Ryn::Resource* resource, KorvexIndexedMeshLODDefinition* definition);
    // The queries' geometry becomes level i's; nothing for an index beyond the levels.
    void SelectLOD(uint32_t i);
    void CalculateLODLighting(Ryn::Display& display, Ryn::ViewPort& viewPort, const Ryn::Matrix4& matrix,
                              uint32_t lod, bool force);
    void SetUpdateLighting(bool value);

    uint32_t GetSelectedLOD() const { return selectedLOD_; }
    uint32_t GetLODCount() const { return static_cast<uint32_t>(lods_.size()); }
    // The level culling chose to draw; -1 before the first.
    int GetRenderLOD() const { return renderLOD_; }
    const std::vector<Ryn::Particle*>& GetAttachments() const { return attachments_; }
    float GetRenderCutOff() const { return renderCutOff_; }
    float GetAttachmentCutOff() const { return attachmentCutOff_; }

protected:
    struct LodRecord {
        LodLevel level;
        std::vector<Ryn::Particle*> particles;  // per chunk: the bone that carries it, or null
    };
    // The copy's share of CreateInstance.
    void InitLODInstance(const KorvexIndexedMeshLODInstance& source);
    // The named level "collision", else the selector's last level.
    uint32_t FixedLOD() const;

    uint32_t selectedLOD_ = 0;
    std::vector<LodNamedLevel> lodNames_;
    std::vector<LodRecord> lods_;
    int renderLOD_ = -1;
    std::vector<uint8_t> lightingDirty_;
    uint32_t dirtyCount_ = 0;
    float renderCutOff_ = 0.0f;
    float attachmentCutOff_ = 0.0f;
    std::vector<Ryn::Particle*> attachments_;
    float lodValue_ = 0.0f;
};

class KorvexDynamicIndexedMeshLODInstance : public KorvexIndexedMeshLODInstance, public KorvexInfluenceMesh {
public:
    static constexpr int kID = 22;
    // Flag bits: the skin is updated once more; the mesh is animating.
    static constexpr uint8_t kUpdateOnce = 1;
    static constexpr uint8_t kAnimating = 2;

    explicit KorvexDynamicIndexedMeshLODInstance(Ryn::RenderKernel* renderKernel)
        : KorvexIndexedMeshLODInstance(renderKernel) {}
    ~KorvexDynamicIndexedMeshLODInstance() override = default;

    void Render(Ryn::Display& display, Ryn::ViewPort& viewPort, const Ryn::Matrix4& matrix) override;
    void RenderGeometry(Ryn::Display& display, Ryn::ViewPort& viewPort, const Ryn::Matrix4& matrix, bool lit) override;
    Ryn::Particle* CreateInstance() const override;
    int GetID() const override { return kID; }

    // The dynamic kind's start-up by its resource; false without a
    // definition or when a level's chunks cannot become this instance's own.
    bool Initialise(Ryn::Resource* resource, KorvexIndexedMeshLODDefinition* definition);
    // Follows the animation cut-off with the selector's offset as a band on
    // each side, then skins the drawn level and the animated ones.
    void UpdateSkin(uint32_t frame);

    uint8_t GetSkinFlags() const { return skinFlags_; }
    float GetAnimationCutOff() const { return animationCutOff_; }
    const std::vector<uint32_t>& GetAnimatedLODs() const { return animated_; }

private:
    void SetBoneFlags(bool value);

    std::vector<uint32_t> animated_;
    float animationCutOff_ = 0.0f;
    uint8_t skinFlags_ = kUpdateOnce | kAnimating;
};
