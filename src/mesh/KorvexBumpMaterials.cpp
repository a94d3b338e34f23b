/*
 * Draws bump-mapped chunks with vertex and pixel programs in up to two passes: one for the
 * strongest parallel light together with ambient and emissive light, then one that adds the
 * strongest spot light on top. RenderChunk and RenderPrimitives go through DrawPasses, which
 * chooses the lights, binds the textures, runs the passes and unbinds; light data is first moved
 * into the chunk's own space. The environment and gloss materials reuse these passes with a second
 * texture stage and a changed texture transform or pass style. Programs are held by reference from
 * constructor to destructor.
 */
#include "mesh/KorvexBumpMaterials.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "mesh/KorvexMaterialPrograms.h"
#include "ryn/GeometryChunk.h"
#include "ryn/ViewPoint.h"

namespace Ryn {

namespace {

namespace VertexLocal = KorvexPrograms::VertexLocal;
namespace PixelConstant = KorvexPrograms::PixelConstant;

constexpr float kSpecularAlpha = 0.75f;
// Below one step of an 8-bit channel the gloss pass would add nothing.
constexpr float kSmallestLerp = 1.0f / 255.0f;
constexpr float kDegreesToRadians = 3.1415927f / 180.0f;
// Stages are the display's texture positions, not the material's slot numbers: the bump slot is
// bound at stage 1 and the gloss slot at stage 3.
constexpr int kBumpStage = 1;
constexpr int kSecondStage = 3;

Vector4 Rgba(const Color& c) { return {c.r, c.g, c.b, c.a}; }
// Multiplies channel by channel; alpha comes from the caller and not from the product, so the
// material's opacity or a fixed value can be passed through.
Color Times(const Color& a, const Color& b, float alpha) { return {a.r * b.r, a.g * b.g, a.b * b.b, alpha}; }

// Row vectors: a direction takes the rotation only, a point the translation too.
Vector3 Rotate(const Vector3& v, const Matrix4& m) {
    // The vector (1, 0, 0) comes out as row 0 of the matrix, so the rows hold the images of the
    // axes.
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}
Vector3 Transform(const Vector3& p, const Matrix4& m) {
    return Rotate(p, m) + Vector3{m.m[3][0], m.m[3][1], m.m[3][2]};
}
// The fourth component follows the homogeneous convention: 1 lets a translation act on the value,
// while the 0 in Direction keeps it out.
Vector4 Point(const Vector3& v) { return {v.x, v.y, v.z, 1.0f}; }
Vector4 Direction(const Vector3& v) { return {v.x, v.y, v.z, 0.0f}; }

// The plain sum ranks lights by strength: a pure red of (1, 0, 0) loses to a grey of (0.4, 0.4,
// 0.4), 1 against 1.2.
float DiffuseSum(const Light& light) { return light.diffuse.r + light.diffuse.g + light.diffuse.b; }

}  // namespace

// ---------------------------------------------------------------------------
// Light choice and the spaces of a pass.

BumpLights ChooseBumpLights(const Display& display, const LightList* lights) {
    // The result points at lights from the list, so it must not outlive them. A null list leaves
    // the global ambient and no lights, which RenderNumChunks relies on when it is given no light
    // lists.
    BumpLights chosen;
    chosen.ambient = display.GetGlobalAmbient();
    if (!lights) return chosen;
    for (const Light* light : *lights) {
        if (!light) continue;
        // The comparison is strict, so of two equally strong lights the earlier one in the list
        // stays chosen.
        if (light->type == LightType::kSpot && (!chosen.spot || DiffuseSum(*light) > DiffuseSum(*chosen.spot)))
            chosen.spot = light;
        if (light->type == LightType::kParallel &&
            (!chosen.parallel || DiffuseSum(*light) > DiffuseSum(*chosen.parallel)))
            chosen.parallel = light;
        // A parallel light that was not chosen still gives its ambient, though its diffuse and
        // specular are dropped. A spot light's ambient is not counted. The sums may pass 1 and are
        // clamped in SetUpParallelPass.
        if (light->type == LightType::kAmbient || light->type == LightType::kParallel) {
            chosen.ambient.r += light->ambient.r;
            chosen.ambient.g += light->ambient.g;
            chosen.ambient.b += light->ambient.b;
        }
    }
    return chosen;
}

// The chunk's matrix takes the chunk into the camera's space and the view
// transform takes the world there: world things reach the chunk's space
// through the view, then the inverse of the chunk's matrix.
struct KorvexBumpMaterial::PassSpace {
    Matrix4 worldToObject;
    Vector3 camera;

    PassSpace(const ViewPort& viewPort, const Matrix4& matrix) {
        // A matrix that cannot be inverted falls back to the identity, which puts the camera at
        // the chunk's origin and leaves the view transform alone to bring in the lights.
        Matrix4 inverse;
        if (!matrix.Invert(inverse)) inverse = Matrix4::Identity();
        // A row vector meets the left factor first, so the view comes before the inverse.
        worldToObject = viewPort.GetViewTransform() * inverse;
        // The camera is the origin of its own space, and the origin taken through the inverse is
        // the translation row. For a chunk matrix that only moves by (0, 0, 10) this gives (0, 0,
        // -10).
        camera = {inverse.m[3][0], inverse.m[3][1], inverse.m[3][2]};
    }
    Vector3 DirectionOf(const Light& light) const {
        Vector3 d = Rotate(light.direction, worldToObject);
        // A scale in the chunk's matrix changes the length of the direction, so it is brought back
        // to 1 before the programs get it.
        d.Normalize();
        return d;
    }
};

// ---------------------------------------------------------------------------
// KorvexBumpMaterial

const KorvexBumpMaterial::PassStyle KorvexBumpMaterial::kBumpStyle{PixelConstant::kSpecular, nullptr,
                                                                    BlendFactor::kSourceAlpha};

KorvexBumpMaterial::KorvexBumpMaterial(MaterialManager* manager, const PString& kind, MaterialChunkCache* chunkCache,
                                       AlphaMaskCache* maskCache, AlphaBlendCache* blendCache,
                                       const BumpPrograms& programs)
    : OneTextureMaterial(manager, kind, chunkCache, maskCache, blendCache), programs_(programs) {
    // Takes one reference per program, given back in the destructor. A program may be null, so
    // both loops test for it.
    for (Program* program : {programs_.parallelVertex, programs_.parallelPixel, programs_.spotVertex,
                             programs_.spotPixel})
        if (program) program->AddReference();
    TextureManager* textures = manager ? manager->GetTextureManager() : nullptr;
    // A shared texture fills the bump slot until another is set, so that IsLoaded and
    // SetDisplayState find something there. Without a manager or texture manager nothing is put in
    // the slot.
    if (Texture* shared = textures ? textures->GetSharedTexture(0) : nullptr)
        Material::SetTexture(kBumpTextureSlot, shared, 1.0f);
}

KorvexBumpMaterial::~KorvexBumpMaterial() {
    for (Program* program : {programs_.parallelVertex, programs_.parallelPixel, programs_.spotVertex,
                             programs_.spotPixel})
        if (program) program->ReleaseReference();
}

// The weight of 0 starts the second texture switched off: the gloss material multiplies its
// strength by this weight and draws no pass at 0.
void KorvexBumpMaterial::SetSecondTextureToShared(MaterialManager* manager) {
    TextureManager* textures = manager ? manager->GetTextureManager() : nullptr;
    if (Texture* shared = textures ? textures->GetSharedTexture(0) : nullptr)
        Material::SetTexture(kSecondTextureSlot, shared, 0.0f);
}

bool KorvexBumpMaterial::Equals(const Material& other) const {
    // The dynamic types must match exactly, so a gloss or environment material does not equal a
    // plain bump one even when the base fields agree.
    return typeid(*this) == typeid(other) && Material::Equals(other);
}

void KorvexBumpMaterial::Activate(int mipLevel) {
    if (Texture* bump = GetTexture(kBumpTextureSlot)) bump->Load();
    OneTextureMaterial::Activate(mipLevel);
}

GeometryChunk* KorvexBumpMaterial::CreateGeometryChunk(uint32_t vertexCount, uint32_t faceCount, uint32_t indexCount,
                                                       uint32_t faceNormalCount, uint32_t primitiveKind,
                                                       const StandardChunkHint& given) {
    // Counts are checked before the chunk is allocated, and a null result tells the caller that
    // none was made.
    if (!ChunkCountsFit(vertexCount, faceCount, indexCount, faceNormalCount)) return nullptr;
    StandardChunkHint hint = given;
    bool shared = false;
    if ((hint.validMask & StandardChunkHint::kCreationFlagsValid) != 0) {
        // The chunk counts as shared when both bits are set, or when kShared stands alone, in
        // which case the buffer bit is added below. kSharedBuffers alone does not make it shared.
        const uint32_t both = StandardChunkHint::kShared | StandardChunkHint::kSharedBuffers;
        shared = (hint.creationFlags & both) == both;
        // The chunk is built on a single vertex stream, so a request for separate normals is
        // dropped before the flags are made.
        hint.creationFlags &= ~StandardChunkHint::kSeparateNormals;
        // A shared chunk keeps its buffers shared too.
        if ((hint.creationFlags & both) == StandardChunkHint::kShared) {
            hint.creationFlags |= StandardChunkHint::kSharedBuffers;
            shared = true;
        }
    }
    auto* chunk = new GeometryChunkTemplate<PackedVertexPNTA, GeometryChunkSingleStream>(
        MakeGeometryChunkFlags(primitiveKind, hint), vertexCount, indexCount);
    GeometryChunk* made = FinishChunk(chunk, vertexCount, faceCount, indexCount, faceNormalCount, primitiveKind, hint);
    if (!made) return nullptr;
    // Kind 0 makes no dynamic call, kind 1 makes it, and other kinds make it for a shared chunk
    // alone: kind 2 with shared set is dynamic, kind 2 without it is not.
    if (hint.vertexBufferKind != 0 && (hint.vertexBufferKind == 1 || shared)) made->SetVertexDataDynamic(0, -2, true);
    if (shared) made->SetVertexDataShared(0, 0, false);
    if (hint.indexBufferKind == 1) made->SetIndexDataDynamic();
    return made;
}

int KorvexBumpMaterial::SetTexture(int slot, ResourceDatabase* database, const PString& name, float weight) {
    const int result = OneTextureMaterial::SetTexture(slot, database, name, weight);
    if (result == kMaterialOk) {
        // The new texture may carry different alpha, so what was known from the earlier one is
        // dropped.
        SetAlphaHint(AlphaHint::kUnknown);
        return result;
    }
    // A failure in the bump or second slot is reported as kMaterialUnknown in place of the base's
    // code; for other slots the base's code is passed on unchanged.
    return slot == kBumpTextureSlot || slot == SecondSlot() ? kMaterialUnknown : result;
}

int32_t KorvexBumpMaterial::IsLoaded() const {
    // A negative SecondSlot means there is no second texture to wait for. A missing texture counts
    // as waiting, so the base is asked only once the textures tested here are loaded.
    for (int slot : {SecondSlot(), kBumpTextureSlot}) {
        if (slot < 0) continue;
        const Texture* texture = GetTexture(slot);
        if (!texture || texture->GetResourceState() != LoadState::kLoaded) return LoadState::kWaitingForTextures;
    }
    return OneTextureMaterial::IsLoaded();
}

void KorvexBumpMaterial::SetDisplayState(Display& display) {
    // An empty slot clears the stage, so that a texture bound by an earlier material is not read
    // as the bump map.
    if (Texture* bump = GetTexture(kBumpTextureSlot))
        display.SetTexture(kBumpStage, bump);
    else
        display.ClearTexture(kBumpStage);
    OneTextureMaterial::SetDisplayState(display);
}

void KorvexBumpMaterial::ClearDisplayState(Display& display) {
    display.ClearTexture(kBumpStage);
    OneTextureMaterial::ClearDisplayState(display);
}

void KorvexBumpMaterial::SetUpParallelPass(Display& display, const ViewPort& viewPort, const Matrix4& matrix,
                                           const BumpLights& lights, const PassStyle& style) const {
    // Fills the program registers for the first pass and draws nothing. Registers keep their
    // values between draws, so the branch without a parallel light writes over them and the last
    // chunk's light does not stay in place.
    const DisplayMaterial& m = GetDisplayMaterial();
    display.SetWorldTransform(matrix);
    if (lights.parallel) {
        const PassSpace space(viewPort, matrix);
        display.SetVertexProgramLocal(VertexLocal::kLightDirection, Direction(space.DirectionOf(*lights.parallel)));
        display.SetPixelProgramConstant(PixelConstant::kLightDiff,
                                        Rgba(Times(lights.parallel->diffuse, m.diffuse, m.diffuse.a)));
        display.SetVertexProgramLocal(VertexLocal::kCameraPosition, Point(space.camera));
        // The register comes from the style, so the bump and gloss passes can each put specular
        // where their pixel program reads it.
        display.SetPixelProgramConstant(style.specularRegister,
                                        Rgba(Times(lights.parallel->specular, m.specular, kSpecularAlpha)));
    } else {
        display.SetVertexProgramLocal(VertexLocal::kLightDirection, {});
        display.SetVertexProgramLocal(VertexLocal::kCameraPosition, {});
        display.SetPixelProgramConstant(PixelConstant::kLightDiff, {0, 0, 0, 1});
        display.SetPixelProgramConstant(style.specularRegister, {0, 0, 0, 1});
    }
    auto lit = [](float ambient, float sum, float emissive) {
        // An ambient of 0.5, a light sum of 1.2 and an emissive of 0.1 give 0.7; 0.8 times 1.5
        // would be 1.2 and is cut to 1.
        return std::clamp(ambient * sum + emissive, 0.0f, 1.0f);
    };
    display.SetPixelProgramConstant(PixelConstant::kLightAmb, {lit(m.ambient.r, lights.ambient.r, m.emissive.r),
                                                         lit(m.ambient.g, lights.ambient.g, m.emissive.g),
                                                         lit(m.ambient.b, lights.ambient.b, m.emissive.b), 1.0f});
    // A null lerp, as in kBumpStyle, leaves this register untouched.
    if (style.lerp)
        display.SetPixelProgramConstant(PixelConstant::kLerp, {*style.lerp, *style.lerp, *style.lerp, *style.lerp});
}

void KorvexBumpMaterial::SetUpSpotPass(Display& display, const ViewPort& viewPort, const Matrix4& matrix,
                                       const Light& spot, const PassStyle& style) const {
    // Like the parallel pass this fills registers only, but it needs a real light and adds the
    // light's position and cone, with positions and directions in the chunk's space.
    const DisplayMaterial& m = GetDisplayMaterial();
    const PassSpace space(viewPort, matrix);
    display.SetWorldTransform(matrix);
    display.SetVertexProgramLocal(VertexLocal::kLightDirection, Direction(space.DirectionOf(spot)));
    display.SetVertexProgramLocal(VertexLocal::kCameraPosition, Point(space.camera));
    // The position is a point, so unlike the direction it also takes the translation in
    // worldToObject.
    display.SetVertexProgramLocal(VertexLocal::kLightPosition, Point(Transform(spot.position, space.worldToObject)));
    // A light without a range lights nothing rather than dividing by zero.
    const float inverseRange = spot.range > 0.0f ? 1.0f / spot.range : 0.0f;
    // The angle is held in degrees and handed over as its cosine, so 60 becomes 0.5. A range of 20
    // is handed over as 0.05.
    display.SetVertexProgramLocal(VertexLocal::kSpotData,
                                  {std::cos(spot.spotAngle * kDegreesToRadians), inverseRange, 0, 0});
    display.SetPixelProgramConstant(PixelConstant::kLightDiff, Rgba(Times(spot.diffuse, m.diffuse, m.diffuse.a)));
    // Ambient and emissive light went in with the first pass; black here keeps them from being
    // added twice.
    display.SetPixelProgramConstant(PixelConstant::kLightAmb, {0, 0, 0, 1});
    display.SetPixelProgramConstant(style.specularRegister, Rgba(Times(spot.specular, m.specular, kSpecularAlpha)));
    if (style.lerp)
        display.SetPixelProgramConstant(PixelConstant::kLerp, {*style.lerp, *style.lerp, *style.lerp, *style.lerp});
}

void KorvexBumpMaterial::Draw(Display& display, GeometryChunk& chunk, const Program* vertexProgram,
                              const Program* pixelProgram, const PrimitiveRange* range) {
    // The registers must be filled before this call. Both programs are switched off after the
    // draw, so the next thing drawn does not inherit them. A null range draws the chunk with its
    // own indices.
    display.EnablePixelProgram(pixelProgram);
    display.EnableVertexProgram(vertexProgram);
    if (range)
        display.DrawPrimitives(&chunk, range->indexCount, range->indices, range->primitiveCount, range->outputType);
    else
        display.DrawChunk(&chunk);
    display.EnableVertexProgram(nullptr);
    display.DisablePixelProgram();
}

void KorvexBumpMaterial::ParallelPass(Display& display, ViewPort& viewPort, GeometryChunk& chunk,
                                      const BumpLights& lights, const Matrix4& matrix, const PrimitiveRange* range,
                                      const PassStyle& style) {
    SetUpParallelPass(display, viewPort, matrix, lights, style);
    // A hook for derived materials, run after the registers are filled and before the draw; the
    // environment material sets its texture transform in it.
    PrepareParallelDraw(display, viewPort);
    Draw(display, chunk, GetPrograms().parallelVertex, GetPrograms().parallelPixel, range);
}

void KorvexBumpMaterial::SpotPass(Display& display, ViewPort& viewPort, GeometryChunk& chunk, const Light& spot,
                                  const Matrix4& matrix, const PrimitiveRange* range, const PassStyle& style) {
    // This pass adds light to what the parallel pass left in the frame, so that pass must come
    // first. The four states changed here are put back at the end, which matters when an
    // alpha-blend cache has set the blend factors and has more chunks to draw.
    const uint32_t blending = display.GetState(DisplayState::kBlending);
    const uint32_t source = display.GetState(DisplayState::kBlendSource);
    const uint32_t destination = display.GetState(DisplayState::kBlendDestination);
    const uint32_t fog = display.GetState(DisplayState::kFogMode);
    display.SetState(DisplayState::kBlending, 1);
    // The bump style weights the added light by source alpha; the gloss style passes kOne and adds
    // it at full strength.
    display.SetState(DisplayState::kBlendSource, style.spotBlendSource);
    display.SetState(DisplayState::kBlendDestination, BlendFactor::kOne);
    // Fog belongs to the first pass; left on here, its colour would be added to the frame a second
    // time.
    display.SetState(DisplayState::kFogMode, 0);
    SetUpSpotPass(display, viewPort, matrix, spot, style);
    Draw(display, chunk, GetPrograms().spotVertex, GetPrograms().spotPixel, range);
    display.SetState(DisplayState::kBlending, blending);
    display.SetState(DisplayState::kBlendSource, source);
    display.SetState(DisplayState::kBlendDestination, destination);
    display.SetState(DisplayState::kFogMode, fog);
}

void KorvexBumpMaterial::DrawPasses(Display& display, ViewPort& viewPort, GeometryChunk& chunk,
                                    const LightList& lightList, const Matrix4& matrix, const PrimitiveRange* range) {
    const BumpLights lights = ChooseBumpLights(display, &lightList);
    SetDisplayState(display);
    // Runs even without a parallel light, because it carries the ambient and emissive part and
    // lays down the colour that the spot pass adds to.
    ParallelPass(display, viewPort, chunk, lights, matrix, range, kBumpStyle);
    if (lights.spot) SpotPass(display, viewPort, chunk, *lights.spot, matrix, range, kBumpStyle);
    ClearDisplayState(display);
}

void KorvexBumpMaterial::RenderChunk(Display& display, ViewPort& viewPort, GeometryChunk& chunk,
                                     const LightList& lights, const Matrix4& matrix) {
    DrawPasses(display, viewPort, chunk, lights, matrix, nullptr);
}

void KorvexBumpMaterial::RenderPrimitives(Display& display, ViewPort& viewPort, GeometryChunk& chunk,
                                          const LightList& lights, const Matrix4& matrix, uint32_t indexCount,
                                          const uint16_t* indices, uint32_t primitiveCount, uint32_t outputType) {
    // The range lives in this call and is handed on by pointer. Its indices stand in for the
    // chunk's own in both passes, which keeps a blend cache's sorted order.
    const PrimitiveRange range{indexCount, indices, primitiveCount, outputType};
    DrawPasses(display, viewPort, chunk, lights, matrix, &range);
}

void KorvexBumpMaterial::RenderNumChunks(Display& display, ViewPort& viewPort, GeometryChunk* const* chunks,
                                         const LightList* const* lightLists, const Matrix4* const* matrices,
                                         uint32_t count) {
    // The choice is made afresh in each loop, so a chunk's lights are chosen twice and nothing is
    // stored for the batch.
    auto lightsOf = [&](uint32_t i) { return ChooseBumpLights(display, lightLists ? lightLists[i] : nullptr); };
    SetDisplayState(display);
    // The textures are bound once for the whole batch, and its parallel passes are finished before
    // the first spot pass. A null chunk or matrix skips that entry in both loops.
    for (uint32_t i = 0; i < count; ++i)
        if (chunks[i] && matrices[i]) ParallelPass(display, viewPort, *chunks[i], lightsOf(i), *matrices[i], nullptr, kBumpStyle);
    for (uint32_t i = 0; i < count; ++i) {
        if (!chunks[i] || !matrices[i]) continue;
        const BumpLights lights = lightsOf(i);
        if (lights.spot) SpotPass(display, viewPort, *chunks[i], *lights.spot, *matrices[i], nullptr, kBumpStyle);
    }
    ClearDisplayState(display);
}

// ---------------------------------------------------------------------------
// The environment and gloss materials: a second texture in slot 9.

KorvexBumpEnvMaterial::KorvexBumpEnvMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache,
                                             AlphaMaskCache* maskCache, AlphaBlendCache* blendCache,
                                             const BumpPrograms& programs)
    : KorvexBumpMaterial(manager, PString(kKind), chunkCache, maskCache, blendCache, programs) {
    SetSecondTextureToShared(manager);
    // In the y and z rows this is a quarter turn about x: (0, 1, 0) goes to (0, 0, 1), and (0, 0,
    // 1) goes to (0, -1, 0).
    environment_.m[1][1] = 0.0f;
    environment_.m[1][2] = 1.0f;
    environment_.m[2][1] = -1.0f;
    environment_.m[2][2] = 0.0f;
}

Material* KorvexBumpEnvMaterial::Clone() const {
    Material* copy = KorvexBumpMaterial::Clone();
    // The environment axes belong to this class, so they are copied once the base has made the
    // clone. The cast gives null for a null clone or another type, and the copy is then returned
    // as it is.
    if (auto* same = dynamic_cast<KorvexBumpEnvMaterial*>(copy)) same->environment_ = environment_;
    return copy;
}

GeometryChunk* KorvexBumpEnvMaterial::CreateGeometryChunk(uint32_t vertexCount, uint32_t faceCount,
                                                          uint32_t indexCount, uint32_t faceNormalCount,
                                                          uint32_t primitiveKind, const StandardChunkHint& hint) {
    GeometryChunk* chunk = KorvexBumpMaterial::CreateGeometryChunk(vertexCount, faceCount, indexCount,
                                                                   faceNormalCount, primitiveKind, hint);
    // The second stream is set up at creation, and left out when the base returned no chunk.
    if (chunk) KorvexPrograms::ShareSecondStream(*chunk);
    return chunk;
}

void KorvexBumpEnvMaterial::PrepareParallelDraw(Display& display, const ViewPort& viewPort) {
    // The reflection turns with the camera: its view rotation, then the
    // environment's own axes.
    Matrix4 rotation = viewPort.GetViewTransform();
    // With the translation cleared, moving the camera without turning it leaves the reflection
    // unchanged. In the product below a row vector takes the view rotation first, then
    // environment_.
    rotation.m[3][0] = rotation.m[3][1] = rotation.m[3][2] = 0.0f;
    display.SetTextureTransform(kSecondStage, rotation * environment_);
}

void KorvexBumpEnvMaterial::RenderChunk(Display& display, ViewPort& viewPort, GeometryChunk& chunk,
                                        const LightList& lights, const Matrix4& matrix) {
    display.ClearTexture(kSecondStage);
    KorvexBumpMaterial::RenderChunk(display, viewPort, chunk, lights, matrix);
}

void KorvexBumpEnvMaterial::RenderNumChunks(Display& display, ViewPort& viewPort, GeometryChunk* const* chunks,
                                            const LightList* const* lights, const Matrix4* const* matrices,
                                            uint32_t count) {
    // Goes past KorvexBumpMaterial's batch loop, which calls the passes directly and would miss
    // this class's RenderChunk.
    Material::RenderNumChunks(display, viewPort, chunks, lights, matrices, count);
}

void KorvexBumpEnvMaterial::ClearDisplayState(Display& display) {
    display.ClearTexture(kSecondStage);
    KorvexBumpMaterial::ClearDisplayState(display);
}

KorvexBumpGlossMaterial::KorvexBumpGlossMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache,
                                                 AlphaMaskCache* maskCache, AlphaBlendCache* blendCache,
                                                 const BumpPrograms& programs, const BumpPrograms& rustPrograms)
    : KorvexBumpMaterial(manager, PString(kKind), chunkCache, maskCache, blendCache, programs),
      rustPrograms_(rustPrograms) {
    // These four programs get references of their own, beside the set that the base class holds
    // and releases.
    for (Program* program : {rustPrograms_.parallelVertex, rustPrograms_.parallelPixel, rustPrograms_.spotVertex,
                             rustPrograms_.spotPixel})
        if (program) program->AddReference();
    SetSecondTextureToShared(manager);
}

KorvexBumpGlossMaterial::~KorvexBumpGlossMaterial() {
    for (Program* program : {rustPrograms_.parallelVertex, rustPrograms_.parallelPixel, rustPrograms_.spotVertex,
                             rustPrograms_.spotPixel})
        if (program) program->ReleaseReference();
}

void KorvexBumpGlossMaterial::Activate(int mipLevel) {
    if (Texture* gloss = GetTexture(kSecondTextureSlot)) gloss->Load();
    KorvexBumpMaterial::Activate(mipLevel);
}

GeometryChunk* KorvexBumpGlossMaterial::CreateGeometryChunk(uint32_t vertexCount, uint32_t faceCount,
                                                            uint32_t indexCount, uint32_t faceNormalCount,
                                                            uint32_t primitiveKind, const StandardChunkHint& hint) {
    GeometryChunk* chunk = KorvexBumpMaterial::CreateGeometryChunk(vertexCount, faceCount, indexCount,
                                                                   faceNormalCount, primitiveKind, hint);
    if (!chunk) return nullptr;
    KorvexPrograms::ShareSecondStream(*chunk);
    // Gives the chunk the rust age that RenderChunk reads back through RustAgeOf.
    KorvexPrograms::AddRustAge(*chunk);
    return chunk;
}

void KorvexBumpGlossMaterial::SetDisplayState(Display& display) {
    if (Texture* gloss = GetTexture(kSecondTextureSlot))
        display.SetTexture(kSecondStage, gloss);
    else
        display.ClearTexture(kSecondStage);
    KorvexBumpMaterial::SetDisplayState(display);
}

void KorvexBumpGlossMaterial::ClearDisplayState(Display& display) {
    display.ClearTexture(kSecondStage);
    KorvexBumpMaterial::ClearDisplayState(display);
}

// Draws the gloss at a strength that falls as the chunk's rust age grows, and draws nothing once
// it is too small. The material is put back on both paths.
void KorvexBumpGlossMaterial::RenderChunk(Display& display, ViewPort& viewPort, GeometryChunk& chunk,
                                          const LightList& lightList, const Matrix4& matrix) {
    // The gloss programs light with a white ambient; the material's own comes back after.
    const DisplayMaterial kept = GetDisplayMaterial();
    DisplayMaterial white = kept;
    white.ambient = {1, 1, 1, 1};
    // Must come before the passes, because SetUpParallelPass reads the ambient colour from the
    // display material; with white, the sum of ambient light goes in undimmed.
    SetDisplayMaterialProperties(white);
    const float rustAge = KorvexPrograms::RustAgeOf(chunk);
    const BumpLights lights = ChooseBumpLights(display, &lightList);
    SetDisplayState(display);
    // Age 0.1 and weight 0.5 give 0.8 * 0.5 = 0.4. At age 0.5 the factor is 0, and past it a
    // positive weight gives a negative result, so the test below skips both passes.
    const float lerp = (1.0f - 2.0f * rustAge) * GetTextureWeight(kSecondTextureSlot);
    if (lerp > kSmallestLerp) {
        // The style holds a pointer to the local lerp, which must stay alive through both passes.
        const PassStyle style{PixelConstant::kGlossSpecular, &lerp, BlendFactor::kOne};
        ParallelPass(display, viewPort, chunk, lights, matrix, nullptr, style);
        if (lights.spot) SpotPass(display, viewPort, chunk, *lights.spot, matrix, nullptr, style);
    }
    ClearDisplayState(display);
    SetDisplayMaterialProperties(kept);
}

void KorvexBumpGlossMaterial::RenderNumChunks(Display& display, ViewPort& viewPort, GeometryChunk* const* chunks,
                                              const LightList* const* lights, const Matrix4* const* matrices,
                                              uint32_t count) {
    // The batch loop of KorvexBumpMaterial knows nothing of the white ambient, the rust age or the
    // gloss style, so it is passed over here too.
    Material::RenderNumChunks(display, viewPort, chunks, lights, matrices, count);
}

}  // namespace Ryn
