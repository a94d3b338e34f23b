/*
 * Implements the base material and the manager that makes and shares materials by decorated name.
 * A lookup takes the kind from the name, then makes the material through a registered factory or
 * plug-in and stores it for later lookups. A material holds counted references to its slot
 * textures, lays out geometry chunks it can draw, and draws by binding display state, setting
 * lighting, transform and program, issuing the draw and undoing the state. The manager's maps are
 * guarded by one non-recursive mutex, which is held while a factory or plug-in runs.
 */
#include "ryn/Material.h"

#include "os/Assert.h"
#include "ryn/GeometryChunk.h"
#include "ryn/MaterialPlugin.h"
#include "ryn/RenderKernel.h"
#include "ryn/String.h"
#include "ryn/Texture.h"
#include "ryn/ViewPoint.h"

namespace Ryn {

namespace {

// Kinds every kernel knows; each draws as a plain one-texture material.
constexpr const char* kBuiltInKinds[] = {"notex",         "onetex",        "gloss",         "reflect",
                                         "tbumpcoltex",   "tbumpglosscol", "tgroundonetex", "tgroundonetexvs"};

}  // namespace

void TextureSlotList::Add(int slot) {
    KORVEX_ASSERT(slot >= 0 && slot < kMaterialTextureSlots);
    // A slot already listed is skipped. With slots limited to 0-9 and no duplicates, count_ cannot
    // pass the ten entries of the array.
    for (int i = 0; i < count_; ++i)
        if (slots_[i] == slot) return;
    slots_[count_++] = slot;
}

Material::Material(MaterialManager* manager, const PString& kind) : manager_(manager), kind_(kind) {}

Material::~Material() {
    for (Slot& slot : slots_)
        if (slot.texture) slot.texture->ReleaseReference();
}

// Properties keep the order in which they were first set, since a replacement is written in place;
// Equals depends on that order.
void Material::SetProperty(std::string_view name, std::string_view value) {
    for (auto& property : properties_)
        if (property.first == name) {
            property.second = value;
            return;
        }
    properties_.emplace_back(std::string(name), std::string(value));
}

// The pointer leads into the vector, so it holds only until a SetProperty call adds a new name.
// The same goes for FindProperty.
const std::pair<std::string, std::string>* Material::GetProperty(int index) const {
    if (index < 0 || index >= GetNumProperties()) return nullptr;
    return &properties_[static_cast<size_t>(index)];
}

const std::string* Material::FindProperty(std::string_view name) const {
    for (const auto& property : properties_)
        if (property.first == name) return &property.second;
    return nullptr;
}

bool Material::ChunkCountsFit(uint32_t vertexCount, uint32_t faceCount, uint32_t indexCount,
                              uint32_t faceNormalCount) {
    return vertexCount <= CountedBlock::kMaxEntries && indexCount <= CountedBlock::kMaxEntries &&
           faceCount <= CountedBlock::kMaxEntries && faceNormalCount <= CountedBlock::kMaxEntries;
}

// Both flags must be set: blend weights alone mean hardware blending, and software animation alone
// adds no chunk flags. The primitive kind plays no part.
uint32_t Material::MakeGeometryChunkFlags(uint32_t, const StandardChunkHint& hint) {
    const bool softwareSkinned = (hint.flags & StandardChunkHint::kBlendWeights) != 0 &&
                                 (hint.flags & StandardChunkHint::kSoftwareAnimation) != 0;
    return softwareSkinned ? ChunkFlag::kSoftwareSkinned | ChunkFlag::kUnsharedArrays : 0;
}

GeometryChunk* Material::FinishChunk(GeometryChunk* chunk, uint32_t vertexCount, uint32_t faceCount,
                                     uint32_t indexCount, uint32_t faceNormalCount, uint32_t primitiveKind,
                                     const StandardChunkHint& hint) {
    if (chunk == nullptr) return nullptr;
    // A chunk without vertices may have no vertex array, but with vertices a missing array means
    // the storage failed. The index count must match exactly. The chunk's reference is owned here,
    // so it is released before answering null.
    if ((vertexCount != 0 && chunk->GetVertexArray() == nullptr) || chunk->GetIndexCount() != indexCount) {
        chunk->ReleaseReference();
        return nullptr;
    }
    chunk->SetFaceCount(faceCount);
    // A caller that fills the chunk sets its own normals, so none are allocated for it.
    if ((hint.flags & StandardChunkHint::kCallerFills) == 0)
        chunk->SetFaceNormalArray(std::vector<Vector3>(faceNormalCount));
    chunk->SetCreationKinds(primitiveKind, hint.vertexBufferKind, hint.indexBufferKind);
    return chunk;
}

// Builds the vertex layout as a list of items, gets the shared type for that list and creates the
// chunk on it. For example, two texture sets with kBlendWeights and kFloatWeights and a weightKind
// of 3 give position, normal, diffuse, two texture sets, kWeights1 + 2 and the blend indices:
// seven items.
GeometryChunk* Material::CreateGeometryChunk(uint32_t vertexCount, uint32_t faceCount, uint32_t indexCount,
                                             uint32_t faceNormalCount, uint32_t primitiveKind,
                                             const StandardChunkHint& hint) {
    // Checked before anything is allocated, so a refused request leaves nothing to release.
    if (!ChunkCountsFit(vertexCount, faceCount, indexCount, faceNormalCount)) return nullptr;
    constexpr uint32_t kMaxTexCoordSets = 8;
    uint32_t items[VertexItem::kCount];
    size_t count = 0;
    items[count++] = VertexItem::kPosition;
    items[count++] = VertexItem::kNormal;
    items[count++] = VertexItem::kDiffuse;
    // Sets beyond the eighth are dropped without an error.
    for (uint32_t set = 0; set < hint.texCoordSets && set < kMaxTexCoordSets; ++set)
        items[count++] = VertexItem::kTexCoord0 + set;
    // Software animation rules out the weight items, as does a weightKind of 0, which would
    // otherwise make the item below kWeights1 - 1.
    const bool hardwareBlend = (hint.flags & StandardChunkHint::kBlendWeights) != 0 &&
                               (hint.flags & StandardChunkHint::kSoftwareAnimation) == 0 && hint.weightKind > 0;
    if (hardwareBlend) {
        if ((hint.flags & StandardChunkHint::kFloatWeights) != 0) {
            // Float weights are capped at four, so a weightKind of 6 selects kWeights1 + 3.
            const uint32_t weights = hint.weightKind < 4 ? hint.weightKind : 4;
            items[count++] = VertexItem::kWeights1 + weights - 1;
        } else {
            items[count++] = VertexItem::kPackedWeights;
        }
        items[count++] = VertexItem::kBlendIndices;
    }
    const VertexType* type = VertexType::Shared(items, count);
    if (type == nullptr) return nullptr;
    const bool callerFills = (hint.flags & StandardChunkHint::kCallerFills) != 0;
    auto* chunk = new GeometryChunkOfType(*type, MakeGeometryChunkFlags(primitiveKind, hint), vertexCount, indexCount,
                                          !callerFills);
    return FinishChunk(chunk, vertexCount, faceCount, indexCount, faceNormalCount, primitiveKind, hint);
}

// "Rock" becomes "Rock.m.notex" with no textures and "Rock.m.onetex" with one or more. A name that
// already has a kind is returned as it is, whether or not that kind is registered.
PString Material::VerifyDecoratedName(const PString& name, uint32_t textureCount) {
    if (!MaterialManager::KindOf(name.View()).empty()) return name;
    std::string decorated(name.View());
    decorated += DecoratedTypeToken;
    decorated += textureCount == 0 ? "notex" : "onetex";
    return PString(decorated);
}

int Material::SetTexture(int slot, Texture* texture, float weight) {
    if (slot < 0 || slot >= kMaterialTextureSlots || !texture) return kMaterialUnknown;
    // The new reference is taken before the old one is dropped, so setting the texture a slot
    // already holds cannot destroy it in between.
    texture->AddReference();
    if (slots_[slot].texture) slots_[slot].texture->ReleaseReference();
    slots_[slot] = {texture, weight};
    textureList_.Add(slot);
    return kMaterialOk;
}

int Material::SetTexture(int slot, ResourceDatabase* database, const PString& name, float weight) {
    // A bad slot is refused before the texture manager is asked, so nothing is loaded for it.
    if (slot < 0 || slot >= kMaterialTextureSlots) return kMaterialUnknown;
    TextureManager* textures = manager_ ? manager_->GetTextureManager() : nullptr;
    Texture* texture = textures ? textures->GetTexture(database, name) : nullptr;
    if (!texture) return kMaterialTextureNotFound;
    const int result = SetTexture(slot, texture, weight);
    // SetTexture took its own reference, so the one that came from the texture manager is given
    // back whatever the result.
    texture->ReleaseReference();
    return result;
}

Texture* Material::GetTexture(int slot) const {
    return slot >= 0 && slot < kMaterialTextureSlots ? slots_[slot].texture : nullptr;
}

Texture* Material::GetTexture(int slot, float* weight) const {
    if (weight) *weight = GetTextureWeight(slot);
    return GetTexture(slot);
}

Texture* Material::CopyOf(const Texture& texture) {
    auto* copy = new Texture(texture.GetName(), texture.GetPath());
    copy->SetPriority(texture.GetPriority());
    return copy;
}

int Material::DuplicateTexture(int slot) {
    // A kind with slots beyond the array duplicates those itself.
    if (slot < 0 || slot >= kMaterialTextureSlots) return kMaterialUnknown;
    Texture* texture = GetTexture(slot);
    if (!texture) return kMaterialUnknown;
    // The copy starts with one reference owned here. SetTexture adds the slot's and drops the
    // slot's hold on the original, then the release below leaves the slot as the copy's owner. The
    // weight is carried over.
    Texture* copy = CopyOf(*texture);
    const int result = SetTexture(slot, copy, slots_[slot].weight);
    copy->ReleaseReference();
    return result;
}

float Material::GetTextureWeight(int slot) const {
    return slot >= 0 && slot < kMaterialTextureSlots ? slots_[slot].weight : 0.0f;
}

int32_t Material::IsLoaded() const {
    switch (loadState_) {
        case MaterialLoadState::kLoaded: return LoadState::kLoaded;
        case MaterialLoadState::kFailed: return LoadState::kFailed;
        // Both states before loading has finished share the answer after the switch.
        case MaterialLoadState::kUnloaded:
        case MaterialLoadState::kLoading: break;
    }
    return LoadState::kWaitingForTextures;
}

bool Material::Equals(const Material& other) const {
    if (kind_ != other.kind_ || flags_ != other.flags_ || float_ != other.float_ || !(display_ == other.display_) ||
        properties_ != other.properties_)
        return false;
    // Textures are compared by pointer, so a slot changed by DuplicateTexture no longer equals its
    // source even though name and path match.
    for (int i = 0; i < kMaterialTextureSlots; ++i)
        if (slots_[i].texture != other.slots_[i].texture || slots_[i].weight != other.slots_[i].weight) return false;
    return true;
}

void Material::CacheChunk(Display&, ViewPort&, GeometryChunk&, const LightList&, const Matrix4& matrix) {
    ++cachedChunks_;
    lastCachedMatrix_ = matrix;
}

void Material::Activate(int mipLevel) {
    activeMip_ = mipLevel;
    // Goes through all ten slots, bump and second texture included. The mip level is only recorded
    // and is not passed to Load.
    for (const Slot& slot : slots_)
        if (slot.texture) slot.texture->Load();
}

// Only slot 0 is drawn by the base. An empty slot clears the stage, so a texture left by an
// earlier draw is not used.
void Material::SetDisplayState(Display& display) {
    if (Texture* texture = GetTexture(0))
        display.SetTexture(0, texture);
    else
        display.ClearTexture(0);
}

void Material::ClearDisplayState(Display& display) { display.ClearTexture(0); }

bool Material::Bind(Display& display, int pass) {
    if (pass != 0) return false;
    // This call is virtual, so a derived material can change its state for pass 0 without
    // overriding Bind.
    SetDisplayState(display);
    return true;
}

void Material::Unbind(Display& display, int pass) {
    if (pass == 0) ClearDisplayState(display);
}

void Material::SetLightingState(Display& display, const Matrix4&, GeometryChunk&, const Program*,
                                const LightList& lights, const Matrix4&, float lightingFactor) {
    display.SetLighting(&lights, lightingFactor);
}

// The sequence is bind, lighting, transform, program, draw, then program off and unbind, so
// neither the program nor the texture stays set for the next draw. If Bind refuses, nothing is
// drawn and there is nothing to undo.
void Material::RenderChunk(Display& display, ViewPort& viewPort, GeometryChunk& chunk, const LightList& lights,
                           const Matrix4& matrix) {
    if (!Bind(display, 0)) return;
    // The material's and the chunk's factors multiply: 0.5 and 0.5 light the chunk at 0.25.
    SetLightingState(display, viewPort.GetViewTransform(), chunk, chunk.GetVertexProgram(), lights, matrix,
                     GetFloat() * chunk.GetLightingFactor());
    display.SetWorldTransform(matrix);
    display.EnableVertexProgram(chunk.GetVertexProgram());
    display.DrawChunk(&chunk);
    display.EnableVertexProgram(nullptr);
    Unbind(display, 0);
}

// Each chunk goes through the virtual RenderChunk, so an override there also covers batches. The
// lights array may itself be null, and a null entry in it means no lights; a null chunk or matrix
// skips that entry.
void Material::RenderNumChunks(Display& display, ViewPort& viewPort, GeometryChunk* const* chunks,
                               const LightList* const* lights, const Matrix4* const* matrices, uint32_t count) {
    static const LightList kNoLights;
    for (uint32_t i = 0; i < count; ++i) {
        if (chunks[i] == nullptr || matrices[i] == nullptr) continue;
        RenderChunk(display, viewPort, *chunks[i], lights && lights[i] ? *lights[i] : kNoLights, *matrices[i]);
    }
}

// Same set-up and clean-up as RenderChunk, but the caller supplies the indices; a change to one
// sequence usually belongs in both.
void Material::RenderPrimitives(Display& display, ViewPort& viewPort, GeometryChunk& chunk, const LightList& lights,
                                const Matrix4& matrix, uint32_t indexCount, const uint16_t* indices,
                                uint32_t primitiveCount, uint32_t primitiveType) {
    if (!Bind(display, 0)) return;
    SetLightingState(display, viewPort.GetViewTransform(), chunk, chunk.GetVertexProgram(), lights, matrix,
                     GetFloat() * chunk.GetLightingFactor());
    display.SetWorldTransform(matrix);
    display.EnableVertexProgram(chunk.GetVertexProgram());
    display.DrawPrimitives(&chunk, indexCount, indices, primitiveCount, primitiveType);
    display.EnableVertexProgram(nullptr);
    Unbind(display, 0);
}

Material* Material::CreateInstance(MaterialManager& manager, std::string_view kind) {
    return manager.CreateInstance(kind);
}

void Material::CopyBaseState(const Material& source) {
    flags_ = source.flags_;
    float_ = source.float_;
    resourceFloat_ = source.resourceFloat_;
    display_ = source.display_;
    blendSource_ = source.blendSource_;
    blendDestination_ = source.blendDestination_;
    properties_ = source.properties_;
    // The qualified call bypasses overrides and takes a reference per texture, so source and copy
    // share textures. Slots empty in the source are left alone, which suits a freshly made copy.
    for (int i = 0; i < kMaterialTextureSlots; ++i)
        if (source.slots_[i].texture) Material::SetTexture(i, source.slots_[i].texture, source.slots_[i].weight);
    loadState_ = source.loadState_;
}

// Asks the manager first so that a registered kind yields its own class; without a manager, or
// when it makes nothing, a plain Material is used. CreateInstance takes the manager's lock, so a
// factory must not call Clone on a material of the same manager.
Material* Material::Clone() const {
    Material* copy = manager_ ? manager_->CreateInstance(kind_.View()) : nullptr;
    if (!copy) copy = new Material(manager_, kind_);
    copy->CopyBaseState(*this);
    return copy;
}

MaterialManager::MaterialManager(TextureManager* textures) : textures_(textures) {
    // These keys are already lower case, as the map requires. RegisterKind or RegisterPlugin can
    // replace any of them later.
    for (const char* kind : kBuiltInKinds)
        kinds_[kind].factory = [](MaterialManager& manager, const PString& k) { return new Material(&manager, k); };
}

MaterialManager::~MaterialManager() {
    // Gives up only the manager's own reference; a material still held elsewhere lives on.
    for (auto& entry : materials_) entry.second->ReleaseReference();
    for (auto& entry : kinds_)
        if (entry.second.plugin) entry.second.plugin->ReleaseReference();
}

void MaterialManager::RegisterKind(std::string_view kind, Factory factory) {
    std::lock_guard<std::mutex> guard(lock_);
    KindEntry& entry = kinds_[AsciiLowerCopy(kind)];
    if (entry.plugin) entry.plugin->ReleaseReference();
    // Replacing an entry affects materials made from now on; those already stored under a name
    // stay as they are.
    entry = KindEntry{std::move(factory), nullptr, nullptr};
}

void MaterialManager::RegisterPlugin(MaterialPlugin* plugin, RenderKernel* kernel) {
    if (!plugin) return;
    // Taken before the old entry is released, so registering the same plug-in again cannot drop
    // its last reference.
    plugin->AddReference();
    std::lock_guard<std::mutex> guard(lock_);
    KindEntry& entry = kinds_[AsciiLowerCopy(plugin->GetKind())];
    if (entry.plugin) entry.plugin->ReleaseReference();
    entry = KindEntry{nullptr, plugin, kernel};
}

// Callers must hold lock_, which also keeps the entry reference valid through each step. A plug-in
// that rejects the display names a replacement, which is looked up in turn: a rejected kind with
// the replacement "OneTex" continues as "onetex" and ends at that kind's factory. The bound allows
// the first kind and eight replacements.
Material* MaterialManager::Make(std::string kind) {
    // Replacements name kinds that are drawn instead; a chain is short, and
    // a cycle ends here.
    constexpr int kMaxReplacements = 8;
    for (int step = 0; step <= kMaxReplacements; ++step) {
        auto found = kinds_.find(kind);
        // An empty replacement ends the chain here with null.
        if (kind.empty() || found == kinds_.end()) return nullptr;
        const KindEntry& entry = found->second;
        if (!entry.plugin) return entry.factory ? entry.factory(*this, PString(kind)) : nullptr;
        PString replacement;
        Display* display = entry.kernel ? entry.kernel->GetDisplay() : nullptr;
        // Without a kernel or display there is nothing to test against, so the plug-in is used
        // directly.
        if (!display || entry.plugin->IsSupported(*display, &replacement))
            return entry.plugin->CreateMaterial(*this, entry.kernel);
        kind = AsciiLowerCopy(replacement.View());
    }
    return nullptr;
}

Material* MaterialManager::CreateInstance(std::string_view kind) {
    std::lock_guard<std::mutex> guard(lock_);
    return Make(AsciiLowerCopy(kind));
}

bool MaterialManager::HasKind(std::string_view kind) const {
    std::lock_guard<std::mutex> guard(lock_);
    return kinds_.count(AsciiLowerCopy(kind)) != 0;
}

// Lower-cases the whole name first, so the token matches in any case and the result fits the keys
// of kinds_. "a.m.b.M.Gloss" gives "gloss", since the last token counts.
std::string MaterialManager::KindOf(std::string_view decoratedName) {
    const std::string lower = AsciiLowerCopy(decoratedName);
    const size_t at = lower.rfind(Material::DecoratedTypeToken);
    return at == std::string::npos ? std::string() : lower.substr(at + Material::DecoratedTypeToken.size());
}

int MaterialManager::Lookup(std::string_view decoratedName, Material** out) {
    KORVEX_ASSERT(out);
    *out = nullptr;
    const std::string kind = KindOf(decoratedName);
    std::lock_guard<std::mutex> guard(lock_);
    // The full name is matched with its case kept, unlike the kind: "Rock.m.gloss" and
    // "rock.m.gloss" are two materials of one kind.
    auto found = materials_.find(std::string(decoratedName));
    if (found != materials_.end()) {
        found->second->AddReference();
        *out = found->second;
        return kMaterialOk;
    }
    // Tested before lookupFails_, so an unknown kind answers kMaterialUnknown even while that
    // switch is set.
    if (kind.empty() || kinds_.find(kind) == kinds_.end()) return kMaterialUnknown;
    if (lookupFails_) return kMaterialFailed;
    Material* made = Make(kind);
    // Nothing is stored on failure, so a later lookup of the same name tries again.
    if (!made) return kMaterialUnknown;
    made->SetName(PString(decoratedName));
    // The reference from Make goes to the caller, so the map needs one of its own.
    made->AddReference();  // the manager's
    materials_.emplace(std::string(decoratedName), made);
    *out = made;
    return kMaterialOk;
}

size_t MaterialManager::GetMaterialCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return materials_.size();
}

}  // namespace Ryn
