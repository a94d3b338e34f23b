// The per-pixel-lit bump materials: a diffuse bitmap and a bump map, drawn in
// a parallel-light pass and an additive pass for the brightest spot light.
// Their plug-ins hand them the shared caches and programs.
#pragma once
#include "ryn/LightTarget.h"
#include "ryn/Material.h"
#include "ryn/OneTextureMaterial.h"
#include "ryn/Program.h"
#include "ryn/Texture.h"

namespace Ryn {

// The four programs of a bump material's two passes (counted references).
struct BumpPrograms {
    Program* parallelVertex = nullptr;
    Program* parallelPixel = nullptr;
    Program* spotVertex = nullptr;
    Program* spotPixel = nullptr;
};

// The lights a bump pass uses out of a chunk's list: the spot and the
// parallel light of the greatest diffuse sum (the first on a tie), and the
// display's global ambient plus the ambient of every ambient and parallel light.
struct BumpLights {
    const Light* spot = nullptr;
    const Light* parallel = nullptr;
    Color ambient;
};
BumpLights ChooseBumpLights(const Display& display, const LightList* lights);

class KorvexBumpMaterial : public OneTextureMaterial {
public:
    static constexpr char kKind[] = "tbumptex";

    // Takes a reference to each cache and program.
    KorvexBumpMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache, AlphaMaskCache* maskCache,
                       AlphaBlendCache* blendCache, const BumpPrograms& programs)
        : KorvexBumpMaterial(manager, PString(kKind), chunkCache, maskCache, blendCache, programs) {}
    ~KorvexBumpMaterial() override;

    const BumpPrograms& GetPrograms() const { return programs_; }

    bool Equals(const Material& other) const override;
    void Activate(int mipLevel) override;
    // Chunks of position, normal, texture coordinate and tangent.
    GeometryChunk* CreateGeometryChunk(uint32_t vertexCount, uint32_t faceCount, uint32_t indexCount,
                                       uint32_t faceNormalCount, uint32_t primitiveKind,
                                       const StandardChunkHint& hint) override;
    using OneTextureMaterial::SetTexture;
    // Any texture replaced by name leaves the alpha hint to be worked out
    // again; the material's own slots answer kMaterialUnknown when the load
    // fails (and keep their texture).
    int SetTexture(int slot, ResourceDatabase* database, const PString& name, float weight) override;
    // The bump texture (and the second texture, for the materials that have
    // one) must be there and loaded, else LoadState::kWaitingForTextures.
    int32_t IsLoaded() const override;
    void SetDisplayState(Display& display) override;
    void ClearDisplayState(Display& display) override;
    void RenderChunk(Display& display, ViewPort& viewPort, GeometryChunk& chunk, const LightList& lights,
                     const Matrix4& matrix) override;
    // Every chunk's parallel pass, then the spot passes.
    void RenderNumChunks(Display& display, ViewPort& viewPort, GeometryChunk* const* chunks,
                         const LightList* const* lights, const Matrix4* const* matrices, uint32_t count) override;
    void RenderPrimitives(Display& display, ViewPort& viewPort, GeometryChunk& chunk, const LightList& lights,
                          const Matrix4& matrix, uint32_t indexCount, const uint16_t* indices,
                          uint32_t primitiveCount, uint32_t outputType) override;

protected:
    // The bump texture starts as the engine's shared texture 0.
    KorvexBumpMaterial(MaterialManager* manager, const PString& kind, MaterialChunkCache* chunkCache,
                       AlphaMaskCache* maskCache, AlphaBlendCache* blendCache, const BumpPrograms& programs);

    // How the passes of a kind differ: where Specular goes, the gloss lerp
    // (none for bump) and the spot pass's source blend factor.
    struct PassStyle {
        int specularRegister;
        const float* lerp;
        uint32_t spotBlendSource;
    };
    struct PrimitiveRange {
        uint32_t indexCount;
        const uint16_t* indices;
        uint32_t primitiveCount;
        uint32_t outputType;
    };
    static const PassStyle kBumpStyle;

    void ParallelPass(Display& display, ViewPort& viewPort, GeometryChunk& chunk, const BumpLights& lights,
                      const Matrix4& matrix, const PrimitiveRange* range, const PassStyle& style);
    void SpotPass(Display& display, ViewPort& viewPort, GeometryChunk& chunk, const Light& spot,
                  const Matrix4& matrix, const PrimitiveRange* range, const PassStyle& style);
    // What a kind adds to the display before its parallel pass draws.
    virtual void PrepareParallelDraw(Display&, const ViewPort&) {}
    // The material's second texture slot, or -1.
    virtual int SecondSlot() const { return -1; }
    void SetSecondTextureToShared(MaterialManager* manager);

private:
    struct PassSpace;
    void SetUpParallelPass(Display& display, const ViewPort& viewPort, const Matrix4& matrix,
                           const BumpLights& lights, const PassStyle& style) const;
    void SetUpSpotPass(Display& display, const ViewPort& viewPort, const Matrix4& matrix, const Light& spot,
                       const PassStyle& style) const;
    static void Draw(Display& display, GeometryChunk& chunk, const Program* vertexProgram,
                     const Program* pixelProgram, const PrimitiveRange* range);
    void DrawPasses(Display& display, ViewPort& viewPort, GeometryChunk& chunk, const LightList& lights,
                    const Matrix4& matrix, const PrimitiveRange* range);

    BumpPrograms programs_;
};

class KorvexBumpEnvMaterial : public KorvexBumpMaterial {
public:
    static constexpr char kKind[] = "tbumpenv";

    KorvexBumpEnvMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache, AlphaMaskCache* maskCache,
                          AlphaBlendCache* blendCache, const BumpPrograms& programs);

    // Rows (1, 0, 0, 0), (0, 0, 1, 0), (0, -1, 0, 0), (0, 0, 0, 1) at first.
    const Matrix4& GetEnvironmentMatrix() const { return environment_; }
    void SetEnvironmentMatrix(const Matrix4& matrix) { environment_ = matrix; }

    Material* Clone() const override;
    // Opaque: the reflection is blended by the bitmap's alpha.
    void CacheAlphaHint() override { SetAlphaHint(AlphaHint::kOpaque); }
    GeometryChunk* CreateGeometryChunk(uint32_t vertexCount, uint32_t faceCount, uint32_t indexCount,
                                       uint32_t faceNormalCount, uint32_t primitiveKind,
                                       const StandardChunkHint& hint) override;
    void ClearDisplayState(Display& display) override;
    void RenderChunk(Display& display, ViewPort& viewPort, GeometryChunk& chunk, const LightList& lights,
                     const Matrix4& matrix) override;
    void RenderNumChunks(Display& display, ViewPort& viewPort, GeometryChunk* const* chunks,
                         const LightList* const* lights, const Matrix4* const* matrices, uint32_t count) override;
    void RenderPrimitives(Display&, ViewPort&, GeometryChunk&, const LightList&, const Matrix4&, uint32_t,
                          const uint16_t*, uint32_t, uint32_t) override {}

protected:
    void PrepareParallelDraw(Display& display, const ViewPort& viewPort) override;
    int SecondSlot() const override { return kSecondTextureSlot; }

private:
    Matrix4 environment_;
};

class KorvexBumpGlossMaterial : public KorvexBumpMaterial {
public:
    static constexpr char kKind[] = "tbumpgloss";

    // `rustPrograms`: the plain-bump vertex programs and the rust pixel
    // programs, held for the material's life.
    KorvexBumpGlossMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache, AlphaMaskCache* maskCache,
                            AlphaBlendCache* blendCache, const BumpPrograms& programs,
                            const BumpPrograms& rustPrograms);
    ~KorvexBumpGlossMaterial() override;

    const BumpPrograms& GetRustPrograms() const { return rustPrograms_; }

    void Activate(int mipLevel) override;
    void CacheAlphaHint() override { SetAlphaHint(AlphaHint::kOpaque); }
    // Adds the chunk's rust age, 0.
    GeometryChunk* CreateGeometryChunk(uint32_t vertexCount, uint32_t faceCount, uint32_t indexCount,
                                       uint32_t faceNormalCount, uint32_t primitiveKind,
                                       const StandardChunkHint& hint) override;
    void SetDisplayState(Display& display) override;
    void ClearDisplayState(Display& display) override;
    // Nothing is drawn once lerp = (1 - 2 x rust age) x gloss weight is at
    // most 1/255: the chunk has rusted through.
    void RenderChunk(Display& display, ViewPort& viewPort, GeometryChunk& chunk, const LightList& lights,
                     const Matrix4& matrix) override;
    void RenderNumChunks(Display& display, ViewPort& viewPort, GeometryChunk* const* chunks,
                         const LightList* const* lights, const Matrix4* const* matrices, uint32_t count) override;
    void RenderPrimitives(Display&, ViewPort&, GeometryChunk&, const LightList&, const Matrix4&, uint32_t,
                          const uint16_t*, uint32_t, uint32_t) override {}

protected:
    int SecondSlot() const override { return kSecondTextureSlot; }

private:
    BumpPrograms rustPrograms_;
};

}  // namespace Ryn
