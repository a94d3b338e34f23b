// The program's fixed-function materials: no-fog, ground, one-texture
// without alpha, gloss-rust and multi-effect. They draw into the display's
// record in one pass per chunk.
#pragma once
#include <array>
#include <cstdint>

#include "ryn/OneTextureMaterial.h"
#include "ryn/TextureStage.h"

namespace Ryn {

// Draws without fog, blended with the material's own blend function unless
// its flags keep the display's blending.
class KorvexNoFogMaterial : public OneTextureMaterial {
public:
    static constexpr char kKind[] = "nofogtex";

    // `sharedState`: the plug-in's texture-stage state, applied while drawing (may be null).
    KorvexNoFogMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache, AlphaBlendCache* blendCache,
                        TextureStageStateBlock* sharedState);

    void SetDisplayState(Display& display) override;
    void ClearDisplayState(Display& display) override;
    bool Equals(const Material& other) const override;

private:
    uint32_t savedFog_ = 0;
    uint32_t savedBlending_ = 0;
    uint32_t savedBlendSource_ = 0;
    uint32_t savedBlendDestination_ = 0;
};

// A one-texture material with its own depth-write and alpha-test switches.
class KorvexGroundBaseMaterial : public OneTextureMaterial {
public:
    static constexpr char kKind[] = "groundbase";

    KorvexGroundBaseMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache, AlphaBlendCache* blendCache)
        : KorvexGroundBaseMaterial(manager, PString(kKind), chunkCache, blendCache) {}

    bool GetDepthWrite() const { return depthWrite_; }
    void SetDepthWrite(bool on) { depthWrite_ = on; }
    bool GetAlphaTest() const { return alphaTest_; }
    void SetAlphaTest(bool on) { alphaTest_ = on; }

    void SetDisplayState(Display& display) override;
    void ClearDisplayState(Display& display) override;
    bool Equals(const Material& other) const override;
    Material* Clone() const override;

protected:
    KorvexGroundBaseMaterial(MaterialManager* manager, const PString& kind, MaterialChunkCache* chunkCache,
                             AlphaBlendCache* blendCache);

private:
    bool depthWrite_ = true;
    bool alphaTest_ = false;
    bool savedAlphaTest_ = true;
};

// Opaque, in colour-material mode, with its plug-in's stage set-up.
class KorvexOneTexNoAlphaMaterial : public KorvexGroundBaseMaterial {
public:
    static constexpr char kKind[] = "tonetexnoalpha";
    static constexpr uint32_t kColorMaterialMode = 5;

    // `display`: whose capabilities chunk creation asks (may be null);
    // `stateBlock`: the plug-in's stage set 0 (may be null).
    KorvexOneTexNoAlphaMaterial(MaterialManager* manager, Display* display, MaterialChunkCache* chunkCache,
                                AlphaBlendCache* blendCache, TextureStageStateBlock* stateBlock);

    void CacheAlphaHint() override { SetAlphaHint(AlphaHint::kOpaque); }
    using KorvexGroundBaseMaterial::SetTexture;
    // Whatever texture it loads, the material stays opaque.
    int SetTexture(int slot, ResourceDatabase* database, const PString& name, float weight) override;
    GeometryChunk* CreateGeometryChunk(uint32_t vertexCount, uint32_t faceCount, uint32_t indexCount,
                                       uint32_t faceNormalCount, uint32_t primitiveKind,
                                       const StandardChunkHint& hint) override;
    // Drawn as the engine draws: one pass per chunk between setting and
    // clearing the display state.
    void SetDisplayState(Display& display) override;
    void ClearDisplayState(Display& display) override;
    Material* Clone() const override;

private:
    Display* display_;
};

// The gloss-rust material's four state blocks as its plug-in made them.
struct GlossRustBlocks {
    int count = 0;  // 0 to 4
    std::array<TextureStageStateBlock*, 4> blocks{};
};

// A reflective material drawn in a gloss pass, or, once a chunk's rust age
// has eaten the gloss, in a rust pass.
class KorvexGlossRustMaterial : public ReflectiveMaterial {
public:
    static constexpr char kKind[] = "tglossrust";

    // Takes a reference to each block.
    KorvexGlossRustMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache, AlphaBlendCache* blendCache,
                            const GlossRustBlocks& blocks);
    ~KorvexGlossRustMaterial() override;

    using ReflectiveMaterial::SetTexture;
    // The texture's weight is the gloss weight.
    int SetTexture(int slot, Texture* texture, float weight) override;

    GeometryChunk* CreateGeometryChunk(uint32_t vertexCount, uint32_t faceCount, uint32_t indexCount,
                                       uint32_t faceNormalCount, uint32_t primitiveKind,
                                       const StandardChunkHint& hint) override;
    // One pass: the gloss pass while (1 - 2 x rust age) x gloss weight is
    // above 1/255, else the rust pass. Nothing without a texture.
    void RenderChunk(Display& display, ViewPort& viewPort, GeometryChunk& chunk, const LightList& lights,
                     const Matrix4& matrix) override;
    Material* Clone() const override;

private:
    GlossRustBlocks blocks_;
};

// A second texture on stage 1 with its own texture transform, two combiner
// stage sets and a vertex type of its own.
class KorvexMultiPFXMaterial : public OneTextureMaterial {
public:
    static constexpr char kKind[] = "tmpfx";
    static constexpr int kEffectTextureSlot = 12;
    static constexpr uint32_t kVertexTypeId = 99;

    // `display`: where the vertex type is registered (may be null, as may
    // the caches and blocks: without a kernel the plug-in has none).
    KorvexMultiPFXMaterial(MaterialManager* manager, Display* display, MaterialChunkCache* chunkCache,
                           AlphaMaskCache* maskCache, AlphaBlendCache* blendCache, TextureStageStateBlock* stageSet0,
                           TextureStageStateBlock* stageSet1);
    ~KorvexMultiPFXMaterial() override;

    using OneTextureMaterial::GetTexture;
    using OneTextureMaterial::SetTexture;
    int SetTexture(int slot, Texture* texture, float weight) override;
    int SetTexture(int slot, ResourceDatabase* database, const PString& name, float weight) override;
    Texture* GetTexture(int slot) const override;
    Texture* GetTexture(int slot, float* weight) const override;
    // The second texture is replaced by a copy of its own, at its weight.
    int DuplicateTexture(int slot) override;

    const Matrix4& GetStage1Transform() const { return stage1Transform_; }
    void SetStage1Transform(const Matrix4& transform) { stage1Transform_ = transform; }
    // Null until the first chunk is created.
    const VertexType* GetVertexType() const { return vertexType_; }

    GeometryChunk* CreateGeometryChunk(uint32_t vertexCount, uint32_t faceCount, uint32_t indexCount,
                                       uint32_t faceNormalCount, uint32_t primitiveKind,
                                       const StandardChunkHint& hint) override;
    // Drawn as the engine draws, one pass per chunk.
    void SetDisplayState(Display& display) override;
    void ClearDisplayState(Display& display) override;
    bool Equals(const Material& other) const override;
    Material* Clone() const override;

private:

    Display* display_;
    Texture* second_ = nullptr;
    float secondWeight_ = 0.0f;
    TextureStageStateBlock* stageSet0_;
    TextureStageStateBlock* stageSet1_;
    Matrix4 stage1Transform_;
    const VertexType* vertexType_ = nullptr;
};

}  // namespace Ryn
