// The per-pixel-lit bump materials: a diffuse bitmap and a bump map, drawn in
// a parallel-light pass and an additive pass for the brightest spot light.
// Their plug-ins hand them the shared caches and programs.
#pragma once
#include "ryn/Material.h"
#include "ryn/OneTextureMaterial.h"
#include "ryn/Program.h"
#include "ryn/Texture.h"

namespace Ryn {

// Texture slots of the bump materials.
inline constexpr int kBumpTextureSlot = 8;
inline constexpr int kSecondBumpTextureSlot = 9;  // reflection or gloss

// The four programs of a bump material's two passes (counted references).
struct BumpPrograms {
    Program* parallelVertex = nullptr;
    Program* parallelPixel = nullptr;
    Program* spotVertex = nullptr;
    Program* spotPixel = nullptr;
};

class KorvexBumpMaterial : public OneTextureMaterial {
public:
    static constexpr char kKind[] = "tbumptex";

    // Takes a reference to each cache and program.
    KorvexBumpMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache, AlphaMaskCache* maskCache,
                       AlphaBlendCache* blendCache, const BumpPrograms& programs)
        : KorvexBumpMaterial(manager, PString(kKind), chunkCache, maskCache, blendCache, programs) {}
    ~KorvexBumpMaterial() override {
        for (Program* program : {programs_.parallelVertex, programs_.parallelPixel, programs_.spotVertex,
                                 programs_.spotPixel})
            if (program) program->ReleaseReference();
    }

    const BumpPrograms& GetPrograms() const { return programs_; }

protected:
    // The bump texture starts as the engine's shared texture 0.
    KorvexBumpMaterial(MaterialManager* manager, const PString& kind, MaterialChunkCache* chunkCache,
                       AlphaMaskCache* maskCache, AlphaBlendCache* blendCache, const BumpPrograms& programs)
        : OneTextureMaterial(manager, kind, chunkCache, maskCache, blendCache), programs_(programs) {
        for (Program* program : {programs_.parallelVertex, programs_.parallelPixel, programs_.spotVertex,
                                 programs_.spotPixel})
            if (program) program->AddReference();
        TextureManager* textures = manager ? manager->GetTextureManager() : nullptr;
        if (Texture* shared = textures ? textures->GetSharedTexture(0) : nullptr)
            Material::SetTexture(kBumpTextureSlot, shared, 1.0f);
    }

private:
    BumpPrograms programs_;
};

class KorvexBumpEnvMaterial : public KorvexBumpMaterial {
public:
    static constexpr char kKind[] = "tbumpenv";

    KorvexBumpEnvMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache, AlphaMaskCache* maskCache,
                          AlphaBlendCache* blendCache, const BumpPrograms& programs)
        : KorvexBumpMaterial(manager, PString(kKind), chunkCache, maskCache, blendCache, programs) {
        TextureManager* textures = manager ? manager->GetTextureManager() : nullptr;
        if (Texture* shared = textures ? textures->GetSharedTexture(0) : nullptr)
            Material::SetTexture(kSecondBumpTextureSlot, shared, 0.0f);
    }
};

class KorvexBumpGlossMaterial : public KorvexBumpMaterial {
public:
    static constexpr char kKind[] = "tbumpgloss";

    // `rustPrograms`: the plain-bump vertex programs and the rust pixel
    // programs, held for the material's life.
    KorvexBumpGlossMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache, AlphaMaskCache* maskCache,
                            AlphaBlendCache* blendCache, const BumpPrograms& programs,
                            const BumpPrograms& rustPrograms)
        : KorvexBumpMaterial(manager, PString(kKind), chunkCache, maskCache, blendCache, programs),
          rustPrograms_(rustPrograms) {
        for (Program* program : {rustPrograms_.parallelVertex, rustPrograms_.parallelPixel,
                                 rustPrograms_.spotVertex, rustPrograms_.spotPixel})
            if (program) program->AddReference();
        TextureManager* textures = manager ? manager->GetTextureManager() : nullptr;
        if (Texture* shared = textures ? textures->GetSharedTexture(0) : nullptr)
            Material::SetTexture(kSecondBumpTextureSlot, shared, 0.0f);
    }
    ~KorvexBumpGlossMaterial() override {
        for (Program* program : {rustPrograms_.parallelVertex, rustPrograms_.parallelPixel,
                                 rustPrograms_.spotVertex, rustPrograms_.spotPixel})
            if (program) program->ReleaseReference();
    }

    const BumpPrograms& GetRustPrograms() const { return rustPrograms_; }

private:
    BumpPrograms rustPrograms_;
};

}  // namespace Ryn
