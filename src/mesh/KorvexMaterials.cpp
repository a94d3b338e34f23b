/*
 * Implements the materials that draw through fixed-function texture stages, and the way each sets
 * up, draws with and restores the display. Each SetDisplayState is paired with a ClearDisplayState
 * that relies on values saved in the material, so the calls must come in pairs, without nesting on
 * one material. Derived classes put their states on top of those of their base and take them off
 * again around the base's clearing. State blocks and effect textures are reference counted and may
 * be shared by many materials. Clones are first asked of the manager by kind, then built directly
 * from the source's own caches and blocks, and afterwards filled with the source's settings.
 */
#include "mesh/KorvexMaterials.h"

#include <algorithm>
#include <typeinfo>

#include "mesh/KorvexMaterialPrograms.h"
#include "ryn/GeometryChunk.h"
#include "ryn/Texture.h"
#include "ryn/ViewPoint.h"

namespace Ryn {

namespace {

// Compares the dynamic types exactly, so a derived class does not match its base. Callers rely on
// this before they cast the other material down.
bool SameClass(const Material& a, const Material& b) { return typeid(a) == typeid(b); }

// A new material of the source's kind as its plug-in makes it, or, when the
// manager cannot make one of this class, the fallback's.
template <typename Self, typename Fallback>
Self* NewOfKind(const Self& source, Fallback fallback) {
    // Without a manager nothing is made and the fallback is used at once.
    Material* made = source.GetManager() ? Material::CreateInstance(*source.GetManager(), source.GetKind().View())
                                         : nullptr;
    // The cast alone would accept a class derived from Self, so the exact class is compared too.
    // Anything else the manager made is dropped before the fallback builds the copy.
    if (auto* same = dynamic_cast<Self*>(made); same && SameClass(*same, source)) return same;
    Drop(made);
    return fallback();
}

// The rotation part of a matrix, without its translation.
Matrix4 RotationOf(const Matrix4& matrix) {
    Matrix4 rotation = matrix;
    // The translation sits in the fourth row; zeroing it leaves a matrix that turns directions
    // without shifting them.
    rotation.m[3][0] = rotation.m[3][1] = rotation.m[3][2] = 0.0f;
    return rotation;
}

}  // namespace

// ---- no fog

KorvexNoFogMaterial::KorvexNoFogMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache,
                                         AlphaBlendCache* blendCache, TextureStageStateBlock* sharedState)
    : OneTextureMaterial(manager, PString(kKind), chunkCache, nullptr, blendCache) {
    SetStateBlock(sharedState);
}

void KorvexNoFogMaterial::SetDisplayState(Display& display) {
    // Fog is saved before it is turned off, so clearing can bring back whatever mode the scene was
    // using. Culling is not saved: clearing sets it to 1.
    savedFog_ = display.GetState(DisplayState::kFogMode);
    display.SetState(DisplayState::kFogMode, 0);
    display.SetState(DisplayState::kCullMode, (GetFlags() & MaterialFlag::kTwoSided) != 0 ? 0 : 1);
    OneTextureMaterial::SetDisplayState(display);
    // With kKeepBlending set, the blending in force stays as it is and nothing is saved.
    // ClearDisplayState tests the same flag again, so it must not change between the two calls, or
    // values never saved would be restored.
    if ((GetFlags() & MaterialFlag::kKeepBlending) == 0) {
        savedBlending_ = display.GetState(DisplayState::kBlending);
        savedBlendSource_ = display.GetState(DisplayState::kBlendSource);
        savedBlendDestination_ = display.GetState(DisplayState::kBlendDestination);
        display.SetState(DisplayState::kBlendSource, GetBlendSource());
        display.SetState(DisplayState::kBlendDestination, GetBlendDestination());
        display.SetState(DisplayState::kBlending, 1);
    }
    // Applied last, so the block's stage settings stand over those the base has just made.
    if (TextureStageStateBlock* block = GetStateBlock()) display.ApplyStateBlock(*block);
}

void KorvexNoFogMaterial::ClearDisplayState(Display& display) {
    display.SetState(DisplayState::kFogMode, savedFog_);
    display.SetState(DisplayState::kCullMode, 1);
    if ((GetFlags() & MaterialFlag::kKeepBlending) == 0) {
        display.SetState(DisplayState::kBlending, savedBlending_);
        display.SetState(DisplayState::kBlendSource, savedBlendSource_);
        display.SetState(DisplayState::kBlendDestination, savedBlendDestination_);
    }
    // Given back by stage set number, before the base clears its own states.
    if (TextureStageStateBlock* block = GetStateBlock()) display.ReleaseStateBlock(block->GetStageSet());
    OneTextureMaterial::ClearDisplayState(display);
}

bool KorvexNoFogMaterial::Equals(const Material& other) const {
    return SameClass(*this, other) && OneTextureMaterial::Equals(other);
}

// ---- ground

KorvexGroundBaseMaterial::KorvexGroundBaseMaterial(MaterialManager* manager, const PString& kind,
                                                   MaterialChunkCache* chunkCache, AlphaBlendCache* blendCache)
    : OneTextureMaterial(manager, kind, chunkCache, nullptr, blendCache) {}

// The base goes first so that this material's own alpha test and depth write settings have the
// last word.
void KorvexGroundBaseMaterial::SetDisplayState(Display& display) {
    OneTextureMaterial::SetDisplayState(display);
    savedAlphaTest_ = display.GetState(DisplayState::kAlphaTest) != 0;
    display.SetState(DisplayState::kAlphaTest, alphaTest_ ? 1 : 0);
    display.SetState(DisplayState::kDepthWrite, depthWrite_ ? 1 : 0);
}

void KorvexGroundBaseMaterial::ClearDisplayState(Display& display) {
    OneTextureMaterial::ClearDisplayState(display);
    display.SetState(DisplayState::kAlphaTest, savedAlphaTest_ ? 1 : 0);
    // Depth write is not saved; it goes back to 1, so later objects write depth even after a
    // material that had it off.
    display.SetState(DisplayState::kDepthWrite, 1);
}

bool KorvexGroundBaseMaterial::Equals(const Material& other) const {
    // The class test must come first, as it makes the cast below valid.
    if (!SameClass(*this, other) || !OneTextureMaterial::Equals(other)) return false;
    const auto& ground = static_cast<const KorvexGroundBaseMaterial&>(other);
    return depthWrite_ == ground.depthWrite_ && alphaTest_ == ground.alphaTest_;
}

Material* KorvexGroundBaseMaterial::Clone() const {
    // The fallback passes on this material's kind and caches, so a copy made without the manager's
    // help still draws from the same caches.
    KorvexGroundBaseMaterial* copy = NewOfKind(*this, [this] {
        return new KorvexGroundBaseMaterial(GetManager(), GetKind(), GetMaterialChunkCache(), GetAlphaBlendCache());
    });
    copy->CopyBaseState(*this);
    copy->SetAlphaHint(GetAlphaHint());
    copy->depthWrite_ = depthWrite_;
    copy->alphaTest_ = alphaTest_;
    return copy;
}

// ---- one texture without alpha

KorvexOneTexNoAlphaMaterial::KorvexOneTexNoAlphaMaterial(MaterialManager* manager, Display* display,
                                                         MaterialChunkCache* chunkCache, AlphaBlendCache* blendCache,
                                                         TextureStageStateBlock* stateBlock)
    : KorvexGroundBaseMaterial(manager, PString(kKind), chunkCache, blendCache), display_(display) {
    SetStateBlock(stateBlock);
    // The material counts as opaque whatever its texture holds.
    SetAlphaHint(AlphaHint::kOpaque);
}

int KorvexOneTexNoAlphaMaterial::SetTexture(int slot, ResourceDatabase* database, const PString& name,
                                            float weight) {
    const int result = KorvexGroundBaseMaterial::SetTexture(slot, database, name, weight);
    // Set again after every call, even a failed one, because the base may choose a hint from the
    // new texture. The base's result is passed on unchanged.
    SetAlphaHint(AlphaHint::kOpaque);
    return result;
}

GeometryChunk* KorvexOneTexNoAlphaMaterial::CreateGeometryChunk(uint32_t vertexCount, uint32_t faceCount,
                                                                uint32_t indexCount, uint32_t faceNormalCount,
                                                                uint32_t primitiveKind,
                                                                const StandardChunkHint& given) {
    if (!ChunkCountsFit(vertexCount, faceCount, indexCount, faceNormalCount)) return nullptr;
    // Works on a copy, as a flag may be added below and the caller's hint is const.
    StandardChunkHint hint = given;
    bool normalsApart = false;
    bool shared = false;
    // The creation flags mean something only when the valid bit is set; otherwise the chunk has
    // neither separate normals nor shared data.
    if ((hint.validMask & StandardChunkHint::kCreationFlagsValid) != 0) {
        normalsApart = (hint.creationFlags & StandardChunkHint::kSeparateNormals) != 0;
        shared = (hint.creationFlags & StandardChunkHint::kShared) != 0;
        // A chunk asked to be shared also gets shared buffers when the display can do it. Without
        // a display the request stays as given.
        if (shared && (hint.creationFlags & StandardChunkHint::kSharedBuffers) == 0 && display_ &&
            display_->HasCapability(DisplayCapability::kSharedVertexBuffers))
            hint.creationFlags |= StandardChunkHint::kSharedBuffers;
    }
    // Must follow the change to the hint above, or the added shared-buffer flag would not reach
    // the chunk.
    const uint32_t flags = MakeGeometryChunkFlags(primitiveKind, hint);
    GeometryChunk* chunk = normalsApart
                               ? static_cast<GeometryChunk*>(new GeometryChunkPCTNormals(flags, vertexCount, indexCount))
                               : new GeometryChunkPNT(flags, vertexCount, indexCount);
    chunk = FinishChunk(chunk, vertexCount, faceCount, indexCount, faceNormalCount, primitiveKind, hint);
    if (!chunk) return nullptr;
    // Kind 1 makes the vertices dynamic in any case, kind 2 only for a shared chunk: a hint of
    // kind 2 without the shared flag leaves them as they are.
    if (hint.vertexBufferKind == 1 || (hint.vertexBufferKind == 2 && shared)) chunk->SetVertexDataDynamic(0, -2, true);
    // Separate normals imply sharing here, even when the hint did not ask for it.
    if (shared || normalsApart) chunk->SetVertexDataShared(0, 0, false);
    if (hint.indexBufferKind == 1) chunk->SetIndexDataDynamic();
    return chunk;
}

void KorvexOneTexNoAlphaMaterial::SetDisplayState(Display& display) {
    KorvexGroundBaseMaterial::SetDisplayState(display);
    display.SetState(DisplayState::kColorMaterial, kColorMaterialMode);
    if (TextureStageStateBlock* block = GetStateBlock()) display.ApplyStateBlock(*block);
}

void KorvexOneTexNoAlphaMaterial::ClearDisplayState(Display& display) {
    // Takes things off in the reverse order of SetDisplayState: block, colour material, then the
    // ground states.
    if (TextureStageStateBlock* block = GetStateBlock()) display.ReleaseStateBlock(block->GetStageSet());
    display.SetState(DisplayState::kColorMaterial, 0);
    KorvexGroundBaseMaterial::ClearDisplayState(display);
}

Material* KorvexOneTexNoAlphaMaterial::Clone() const {
    KorvexOneTexNoAlphaMaterial* copy = NewOfKind(*this, [this] {
        return new KorvexOneTexNoAlphaMaterial(GetManager(), display_, GetMaterialChunkCache(), GetAlphaBlendCache(),
                                               GetStateBlock());
    });
    // The alpha hint needs no copying, since the constructor has already made the copy opaque.
    copy->CopyBaseState(*this);
    copy->SetDepthWrite(GetDepthWrite());
    copy->SetAlphaTest(GetAlphaTest());
    return copy;
}

// ---- gloss rust

KorvexGlossRustMaterial::KorvexGlossRustMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache,
                                                 AlphaBlendCache* blendCache, const GlossRustBlocks& blocks)
    : ReflectiveMaterial(manager, PString(kKind), chunkCache, blendCache), blocks_(blocks) {
    // The count later serves as an index limit, so it is kept within the four slots.
    blocks_.count = std::clamp(blocks_.count, 0, 4);
    // Takes a reference of its own to each block in use and nulls the rest, overwriting the plain
    // pointers copied by the initialiser. The destructor can then drop all four slots without
    // looking at the count.
    for (int i = 0; i < 4; ++i) blocks_.blocks[i] = i < blocks_.count ? Hold(blocks.blocks[i]) : nullptr;
}

KorvexGlossRustMaterial::~KorvexGlossRustMaterial() {
    for (TextureStageStateBlock* block : blocks_.blocks) Drop(block);
}

int KorvexGlossRustMaterial::SetTexture(int slot, Texture* texture, float weight) {
    const int result = ReflectiveMaterial::SetTexture(slot, texture, weight);
    // The weight of the main texture doubles as the reflection strength; a refused texture leaves
    // the old strength in place.
    if (result == kMaterialOk && slot == 0) SetReflectionWeight(weight);
    return result;
}

GeometryChunk* KorvexGlossRustMaterial::CreateGeometryChunk(uint32_t vertexCount, uint32_t faceCount,
                                                            uint32_t indexCount, uint32_t faceNormalCount,
                                                            uint32_t primitiveKind, const StandardChunkHint& hint) {
    GeometryChunk* chunk = ReflectiveMaterial::CreateGeometryChunk(vertexCount, faceCount, indexCount,
                                                                   faceNormalCount, primitiveKind, hint);
    // The rust age is added here, so chunks from this material have one from the start;
    // RenderChunk treats a chunk without it as new.
    if (!chunk) return nullptr;
    KorvexPrograms::ShareSecondStream(*chunk);
    KorvexPrograms::AddRustAge(*chunk);
    return chunk;
}

// Draws the chunk once, in one of two ways: with a reflection while the gloss is visible, or
// blended towards a rust colour when it is not. The rust age of the chunk picks the way, so chunks
// sharing one material can look different.
void KorvexGlossRustMaterial::RenderChunk(Display& display, ViewPort& viewPort, GeometryChunk& chunk,
                                          const LightList& lights, const Matrix4& matrix) {
    Texture* texture = GetMainTexture();
    // Leaves before any state is touched, so there is nothing to restore.
    if (!texture) return;

    // The material's colours are changed for this draw only and put back at the end. The unchanged
    // copy is also needed by the rust pass for its ambient colour.
    const DisplayMaterial saved = GetDisplayMaterial();
    DisplayMaterial drawn = saved;
    drawn.ambient = {1, 1, 1, 1};
    const float rustAge = KorvexPrograms::RustAgeOf(chunk);
    if (rustAge > 0.5f) {
        // Highlights fade over the second half of the rusting: the scale is 1 at age 0.5, 0.7 at
        // 0.8 and 0.5 at 1.
        const float scale = 1.5f - rustAge;
        drawn.specular.r *= scale;
        drawn.specular.g *= scale;
        drawn.specular.b *= scale;
    }
    SetDisplayMaterialProperties(drawn);

    const Program* program = chunk.GetVertexProgram();
    SetDisplayState(display);
    // Stage 1 gets the main texture as well, since the blocks set up both stages.
    if (blocks_.count > 0) display.SetTexture(1, texture);
    SetLightingState(display, viewPort.GetViewTransform(), chunk, program, lights, matrix,
                     GetFloat() * chunk.GetLightingFactor());
    display.SetWorldTransform(matrix);
    display.EnableVertexProgram(program);

    int firstBlock = 0;
    int appliedBlocks = 0;
    // Gloss falls in a straight line and reaches 0 at age 0.5. With a weight of 0.8, age 0 gives
    // 0.8 and age 0.25 gives 0.4. Below one step of an 8-bit channel the reflection could not be
    // seen, so the rust pass is used, also for a new chunk whose weight is 0.
    const float gloss = (1.0f - 2.0f * rustAge) * GetReflectionWeight();
    if (gloss > 1.0f / 255.0f) {
        ChangeTexGen(display, program == nullptr);
        // Both gloss blocks or none: with fewer than two, the chunk is still drawn, but without
        // the combiners.
        if (blocks_.count >= 2) appliedBlocks = 2;
        for (int i = 0; i < appliedBlocks; ++i) display.ApplyStateBlock(*blocks_.blocks[i]);
        display.SetTextureStageConstant(0, {gloss, gloss, gloss, gloss});
        display.SetTextureStageConstant(1, {gloss, gloss, gloss, gloss});
        // For camera-space reflection the coordinates are turned by the view's rotation alone, as
        // its translation would make the reflection slide when the camera moves.
        if ((GetFlags() & MaterialFlag::kCameraSpaceReflection) != 0)
            display.SetTextureTransform(1, RotationOf(viewPort.GetViewTransform()));
        else
            SetSphericalTexureCoordinates(display, chunk);
        display.DrawChunk(&chunk);
        // Generated coordinates and the stage 1 transform are undone right after the draw, because
        // only this branch sets them.
        ResetTexGen(display);
        display.ResetTextureTransform(1);
    } else {
        // The rust pass uses blocks 2 and 3, so it needs all four; otherwise the loops here and at
        // the end run zero times.
        if (blocks_.count >= 4) {
            firstBlock = 2;
            appliedBlocks = 2;
        }
        for (int i = firstBlock; i < firstBlock + appliedBlocks; ++i) display.ApplyStateBlock(*blocks_.blocks[i]);
        // The rust colour goes in as a stage constant, so the ambient light it should show is
        // added up here by hand; null lights are skipped.
        Color ambient = display.GetGlobalAmbient();
        for (const Light* light : lights) {
            if (!light) continue;
            ambient.r += light->ambient.r;
            ambient.g += light->ambient.g;
            ambient.b += light->ambient.b;
        }
        // Rust covers from age 0.5 on: 0.5 gives alpha 0, 0.75 gives 0.5 and 1 gives 1. The lower
        // limit keeps younger chunks that reach this pass with a tiny reflection weight at 0.
        const float rustAlpha = std::max(0.0f, 2.0f * (rustAge - 0.5f));
        // Uses the saved ambient colour, since the one being drawn with was set to white. The
        // light sum is limited first, so 0.6 + 0.7 counts as 1 and can't brighten the rust beyond
        // the material's own colour.
        const Color rust{saved.ambient.r * std::clamp(ambient.r, 0.0f, 1.0f),
                         saved.ambient.g * std::clamp(ambient.g, 0.0f, 1.0f),
                         saved.ambient.b * std::clamp(ambient.b, 0.0f, 1.0f), rustAlpha};
        display.SetTextureStageConstant(0, rust);
        display.SetTextureStageConstant(1, rust);
        display.DrawChunk(&chunk);
    }

    // The stage sets applied for the pass are given back with the rest.
    for (int i = firstBlock; i < firstBlock + appliedBlocks; ++i)
        display.ReleaseStateBlock(blocks_.blocks[i]->GetStageSet());
    // Undone after the draw in both cases, ending with the material's own colours, so the next
    // chunk starts from unscaled specular.
    display.EnableVertexProgram(nullptr);
    if (blocks_.count > 0) display.ClearTexture(1);
    ClearDisplayState(display);
    SetDisplayMaterialProperties(saved);
}

Material* KorvexGlossRustMaterial::Clone() const {
    KorvexGlossRustMaterial* copy = NewOfKind(*this, [this] {
        // The constructor takes its own references to the blocks, so source and copy can be
        // destroyed in either order.
        return new KorvexGlossRustMaterial(GetManager(), GetMaterialChunkCache(), GetAlphaBlendCache(), blocks_);
    });
    copy->CopyBaseState(*this);
    copy->SetAlphaHint(GetAlphaHint());
    // The rust age is not copied, as it belongs to the chunks and not to the material.
    copy->SetReflectionWeight(GetReflectionWeight());
    return copy;
}

// ---- multi-effect

KorvexMultiPFXMaterial::KorvexMultiPFXMaterial(MaterialManager* manager, Display* display,
                                               MaterialChunkCache* chunkCache, AlphaMaskCache* maskCache,
                                               AlphaBlendCache* blendCache, TextureStageStateBlock* stageSet0,
                                               TextureStageStateBlock* stageSet1)
    : OneTextureMaterial(manager, PString(kKind), chunkCache, maskCache, blendCache), display_(display),
      stageSet0_(Hold(stageSet0)), stageSet1_(Hold(stageSet1)) {}

KorvexMultiPFXMaterial::~KorvexMultiPFXMaterial() {
    // Gives back the references taken in the constructor and by SetTexture.
    Drop(second_);
    Drop(stageSet1_);
    Drop(stageSet0_);
}

int KorvexMultiPFXMaterial::SetTexture(int slot, Texture* texture, float weight) {
    if (slot != kEffectTextureSlot) return OneTextureMaterial::SetTexture(slot, texture, weight);
    // A null texture is refused and the current effect texture stays; this call can't be used to
    // remove it.
    if (!texture) return kMaterialUnknown;
    // The new texture is held before the old one is dropped. When both are the same object and
    // this material has the last reference, the other order would destroy it.
    Hold(texture);
    Drop(second_);
    second_ = texture;
    secondWeight_ = weight;
    return kMaterialOk;
}

int KorvexMultiPFXMaterial::SetTexture(int slot, ResourceDatabase* database, const PString& name, float weight) {
    if (slot != kEffectTextureSlot) return OneTextureMaterial::SetTexture(slot, database, name, weight);
    TextureManager* textures = GetManager() ? GetManager()->GetTextureManager() : nullptr;
    Texture* texture = textures ? textures->GetTexture(database, name) : nullptr;
    if (!texture) return kMaterialTextureNotFound;
    const int result = SetTexture(slot, texture, weight);
    // The manager's lookup hands over a reference; SetTexture has taken its own by now, so this
    // one is given back whether or not it succeeded.
    texture->ReleaseReference();
    return result;
}

Texture* KorvexMultiPFXMaterial::GetTexture(int slot) const {
    // The effect texture is returned without an added reference, so it is only borrowed from the
    // material.
    return slot == kEffectTextureSlot ? second_ : OneTextureMaterial::GetTexture(slot);
}

Texture* KorvexMultiPFXMaterial::GetTexture(int slot, float* weight) const {
    if (slot != kEffectTextureSlot) return OneTextureMaterial::GetTexture(slot, weight);
    // The weight is optional; callers that don't want it pass null.
    if (weight) *weight = secondWeight_;
    return second_;
}

int KorvexMultiPFXMaterial::DuplicateTexture(int slot) {
    if (slot != kEffectTextureSlot) return OneTextureMaterial::DuplicateTexture(slot);
    if (!second_) return kMaterialUnknown;
    // Gives this material a private copy of a texture that others may share, with the weight kept.
    // The copy's first reference is released once SetTexture holds it.
    Texture* copy = CopyOf(*second_);
    const int result = SetTexture(slot, copy, secondWeight_);
    copy->ReleaseReference();
    return result;
}

GeometryChunk* KorvexMultiPFXMaterial::CreateGeometryChunk(uint32_t vertexCount, uint32_t faceCount,
                                                           uint32_t indexCount, uint32_t faceNormalCount,
                                                           uint32_t primitiveKind, const StandardChunkHint& hint) {
    if (!ChunkCountsFit(vertexCount, faceCount, indexCount, faceNormalCount)) return nullptr;
    // Registered once, on the first chunk made with a display, then kept for later ones. Without a
    // display the chunk keeps its default layout.
    if (!vertexType_ && display_) {
        // The chunks' stored vertex (position, colour, one coordinate set)
        // in one stream; stage 1's coordinate set reads set 0's bytes, its
        // texture transform tells them apart. Every chunk shares it.
        display_->RegisterVertexType(VertexType::FromItems(
            kVertexTypeId, {VertexItem::kPosition, VertexItem::kDiffuse, VertexItem::kTexCoord0},
            {{VertexItem::kTexCoord0 + 1, VertexItem::kTexCoord0}}));
        vertexType_ = display_->FindVertexType(kVertexTypeId);
    }
    GeometryChunk* chunk = FinishChunk(
        new GeometryChunkPCTNormals(MakeGeometryChunkFlags(primitiveKind, hint), vertexCount, indexCount), vertexCount,
        faceCount, indexCount, faceNormalCount, primitiveKind, hint);
    if (!chunk) return nullptr;
    if (hint.vertexBufferKind == 1) chunk->SetVertexDataDynamic(0, -2, true);
    // Unlike the material without alpha, sharing here does not depend on the hint.
    chunk->SetVertexDataShared(0, 0, false);
    if (hint.indexBufferKind == 1) chunk->SetIndexDataDynamic();
    // The display is not tested again: the type is looked up above only through it.
    if (vertexType_) chunk->SetVertexType(*display_, kVertexTypeId, 0);
    return chunk;
}

void KorvexMultiPFXMaterial::SetDisplayState(Display& display) {
    OneTextureMaterial::SetDisplayState(display);
    // Both stage sets or neither, as the two describe one combined effect.
    if (stageSet0_ && stageSet1_) {
        display.ApplyStateBlock(*stageSet0_);
        display.ApplyStateBlock(*stageSet1_);
    }
    // Without an effect texture stage 1 is cleared, so a texture left by an earlier draw can't
    // show through.
    if (second_)
        display.SetTexture(1, second_);
    else
        display.ClearTexture(1);
    display.SetTextureTransform(1, stage1Transform_);
}

void KorvexMultiPFXMaterial::ClearDisplayState(Display& display) {
    display.ReleaseStateBlock(0);
    display.ReleaseStateBlock(1);
    // Stage 1's transform and texture go before the base clears its own states, so the next
    // material finds neither.
    display.ResetTextureTransform(1);
    display.ClearTexture(1);
    OneTextureMaterial::ClearDisplayState(display);
}

bool KorvexMultiPFXMaterial::Equals(const Material& other) const {
    // Effect textures are compared by pointer, so after DuplicateTexture a material no longer
    // equals the one it shared its texture with.
    return SameClass(*this, other) && OneTextureMaterial::Equals(other) &&
           second_ == static_cast<const KorvexMultiPFXMaterial&>(other).second_;
}

Material* KorvexMultiPFXMaterial::Clone() const {
    KorvexMultiPFXMaterial* copy = NewOfKind(*this, [this] {
        return new KorvexMultiPFXMaterial(GetManager(), display_, GetMaterialChunkCache(), GetAlphaMaskCache(),
                                          GetAlphaBlendCache(), stageSet0_, stageSet1_);
    });
    copy->CopyBaseState(*this);
    copy->SetAlphaHint(GetAlphaHint());
    // Skipped when there is no effect texture, since SetTexture refuses null. The copy shares the
    // texture and takes its own reference.
    if (second_) copy->SetTexture(kEffectTextureSlot, second_, secondWeight_);
    copy->stage1Transform_ = stage1Transform_;
    return copy;
}

}  // namespace Ryn
