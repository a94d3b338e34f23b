/*
 * Gives one-texture materials their caches, state block and alpha hint, and reflective ones their
 * texture-coordinate generation. The constructor's Hold calls are matched by Drop in the
 * destructor. SetTexture marks the hint unknown and CacheAlphaHint works it out again on demand.
 * Each Clone starts from its base class's copy and adds its own field.
 */
#include "ryn/OneTextureMaterial.h"

#include "ryn/RenderingCaches.h"
#include "ryn/TextureStage.h"

namespace Ryn {

OneTextureMaterial::OneTextureMaterial(MaterialManager* manager, const PString& kind, MaterialChunkCache* chunkCache,
                                       AlphaMaskCache* maskCache, AlphaBlendCache* blendCache)
    : Material(manager, kind), chunkCache_(Hold(chunkCache)), maskCache_(Hold(maskCache)),
      blendCache_(Hold(blendCache)) {}

OneTextureMaterial::~OneTextureMaterial() {
    Drop(stateBlock_);
    Drop(blendCache_);
    Drop(maskCache_);
    Drop(chunkCache_);
}

int OneTextureMaterial::SetTexture(int slot, ResourceDatabase* database, const PString& name, float weight) {
    const int result = Material::SetTexture(slot, database, name, weight);
    // Only a successful change of slot 0 resets the hint; a failed call or another slot keeps it.
    if (result == kMaterialOk && slot == 0) alphaHint_ = AlphaHint::kUnknown;
    return result;
}

void OneTextureMaterial::CacheAlphaHint() {
    if (alphaHint_ != AlphaHint::kUnknown) return;
    // A diffuse alpha of 0.5 gives kBlended, and exactly 1 gives kOpaque.
    alphaHint_ = GetDisplayMaterial().diffuse.a < 1.0f ? AlphaHint::kBlended : AlphaHint::kOpaque;
}

void OneTextureMaterial::SetStateBlock(TextureStageStateBlock* block) {
    // Hold comes before Drop, so setting the block already held does not let go of its last
    // reference.
    Hold(block);
    Drop(stateBlock_);
    stateBlock_ = block;
}

void OneTextureMaterial::SetDisplayState(Display& display) { Material::SetDisplayState(display); }

void OneTextureMaterial::ClearDisplayState(Display& display) { Material::ClearDisplayState(display); }

Material* OneTextureMaterial::Clone() const {
    Material* copy = Material::Clone();
    // The cast is null when the base gave no copy or one of another class; that result is passed
    // on as it is.
    if (auto* same = dynamic_cast<OneTextureMaterial*>(copy)) same->alphaHint_ = alphaHint_;
    return copy;
}

ReflectiveMaterial::ReflectiveMaterial(MaterialManager* manager, const PString& kind, MaterialChunkCache* chunkCache,
                                       AlphaBlendCache* blendCache)
    : OneTextureMaterial(manager, kind, chunkCache, nullptr, blendCache) {}

void ReflectiveMaterial::ChangeTexGen(Display& display, bool fixedFunction) const {
    display.SetTexGen(1, fixedFunction ? TexGen::kCameraReflection : TexGen::kNone);
}

void ReflectiveMaterial::SetSphericalTexureCoordinates(Display& display, const GeometryChunk&) const {
    display.SetTexGen(1, TexGen::kSphereMap);
}

void ReflectiveMaterial::ResetTexGen(Display& display) const {
    // Goes back to what the material's own flag asks for, whatever the two methods above left set.
    display.SetTexGen(1, (GetFlags() & MaterialFlag::kCameraSpaceReflection) != 0 ? TexGen::kCameraReflection
                                                                                   : TexGen::kNone);
}

Material* ReflectiveMaterial::Clone() const {
    Material* copy = OneTextureMaterial::Clone();
    if (auto* same = dynamic_cast<ReflectiveMaterial*>(copy)) same->reflectionWeight_ = reflectionWeight_;
    return copy;
}

}  // namespace Ryn
