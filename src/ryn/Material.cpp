#include "ryn/Material.h"

#include "ryn/Assert.h"
#include "ryn/GeometryChunk.h"
#include "ryn/String.h"
#include "ryn/Texture.h"

namespace Ryn {

namespace {

// Kinds every kernel knows; each draws as a plain one-texture material.
constexpr const char* kBuiltInKinds[] = {"notex",         "onetex",        "gloss",         "reflect",
                                         "tbumpcoltex",   "tbumpglosscol", "tgroundonetex", "tgroundonetexvs"};

}  // namespace

void TextureSlotList::Add(int slot) {
    KORVEX_ASSERT(slot >= 0 && slot < kMaterialTextureSlots);
    for (int i = 0; i < count_; ++i)
        if (slots_[i] == slot) return;
    slots_[count_++] = slot;
}

Material::Material(MaterialManager* manager, const PString& kind) : manager_(manager), kind_(kind) {}

Material::~Material() {
    for (Slot& slot : slots_)
        if (slot.texture) slot.texture->ReleaseReference();
}

void Material::SetProperty(std::string_view name, std::string_view value) {
    for (auto& property : properties_)
        if (property.first == name) {
            property.second = value;
            return;
        }
    properties_.emplace_back(std::string(name), std::string(value));
}

const std::pair<std::string, std::string>* Material::GetProperty(int index) const {
    if (index < 0 || index >= GetNumProperties()) return nullptr;
    return &properties_[static_cast<size_t>(index)];
}

const std::string* Material::FindProperty(std::string_view name) const {
    for (const auto& property : properties_)
        if (property.first == name) return &property.second;
    return nullptr;
}

GeometryChunk* Material::CreateGeometryChunk(uint32_t vertexCount, uint32_t faceCount, uint32_t indexCount,
                                             uint32_t faceNormalCount, uint32_t primitiveKind,
                                             const StandardChunkHint& hint) {
    if (vertexCount > CountedBlock::kMaxEntries || indexCount > CountedBlock::kMaxEntries ||
        faceCount > CountedBlock::kMaxEntries || faceNormalCount > CountedBlock::kMaxEntries) {
        return nullptr;
    }
    constexpr uint32_t kMaxTexCoordSets = 8;
    uint32_t items[VertexItem::kCount];
    size_t count = 0;
    items[count++] = VertexItem::kPosition;
    items[count++] = VertexItem::kNormal;
    items[count++] = VertexItem::kDiffuse;
    for (uint32_t set = 0; set < hint.texCoordSets && set < kMaxTexCoordSets; ++set)
        items[count++] = VertexItem::kTexCoord0 + set;
    const bool hardwareBlend = (hint.flags & StandardChunkHint::kBlendWeights) != 0 &&
                               (hint.flags & StandardChunkHint::kSoftwareAnimation) == 0 && hint.weightKind > 0;
    if (hardwareBlend) {
        if ((hint.flags & StandardChunkHint::kFloatWeights) != 0) {
            const uint32_t weights = hint.weightKind < 4 ? hint.weightKind : 4;
            items[count++] = VertexItem::kWeights1 + weights - 1;
        } else {
            items[count++] = VertexItem::kPackedWeights;
        }
        items[count++] = VertexItem::kBlendIndices;
    }
    const VertexType* type = VertexType::Shared(items, count);
    if (type == nullptr) return nullptr;
    // A chunk skinned in software has its positions rewritten by each instance.
    const bool softwareSkinned = (hint.flags & StandardChunkHint::kBlendWeights) != 0 &&
                                 (hint.flags & StandardChunkHint::kSoftwareAnimation) != 0;
    const uint32_t flags = softwareSkinned ? ChunkFlag::kSoftwareSkinned | ChunkFlag::kUnsharedArrays : 0;
    const bool callerFills = (hint.flags & StandardChunkHint::kCallerFills) != 0;
    auto* chunk = new GeometryChunkOfType(*type, flags, vertexCount, indexCount, !callerFills);
    if ((vertexCount != 0 && chunk->GetVertexArray() == nullptr) || chunk->GetIndexCount() != indexCount) {
        chunk->ReleaseReference();
        return nullptr;
    }
    chunk->SetFaceCount(faceCount);
    if (!callerFills) chunk->SetFaceNormalArray(std::vector<Vector3>(faceNormalCount));
    chunk->SetCreationKinds(primitiveKind, hint.vertexBufferKind, hint.indexBufferKind);
    return chunk;
}

PString Material::VerifyDecoratedName(const PString& name, uint32_t textureCount) {
    if (!MaterialManager::KindOf(name.View()).empty()) return name;
    std::string decorated(name.View());
    decorated += DecoratedTypeToken;
    decorated += textureCount == 0 ? "notex" : "onetex";
    return PString(decorated);
}

int Material::SetTexture(int slot, Texture* texture, float weight) {
    if (slot < 0 || slot >= kMaterialTextureSlots || !texture) return kMaterialUnknown;
    texture->AddReference();
    if (slots_[slot].texture) slots_[slot].texture->ReleaseReference();
    slots_[slot] = {texture, weight};
    textureList_.Add(slot);
    return kMaterialOk;
}

int Material::SetTexture(int slot, ResourceDatabase* database, const PString& name, float weight) {
    if (slot < 0 || slot >= kMaterialTextureSlots) return kMaterialUnknown;
    TextureManager* textures = manager_ ? manager_->GetTextureManager() : nullptr;
    Texture* texture = textures ? textures->GetTexture(database, name) : nullptr;
    if (!texture) return kMaterialTextureNotFound;
    const int result = SetTexture(slot, texture, weight);
    texture->ReleaseReference();
    return result;
}

Texture* Material::GetTexture(int slot) const {
    return slot >= 0 && slot < kMaterialTextureSlots ? slots_[slot].texture : nullptr;
}

float Material::GetTextureWeight(int slot) const {
    return slot >= 0 && slot < kMaterialTextureSlots ? slots_[slot].weight : 0.0f;
}

int32_t Material::IsLoaded() const {
    switch (loadState_) {
        case MaterialLoadState::kLoaded: return LoadState::kLoaded;
        case MaterialLoadState::kFailed: return LoadState::kFailed;
        case MaterialLoadState::kUnloaded:
        case MaterialLoadState::kLoading: break;
    }
    return LoadState::kWaitingForTextures;
}

bool Material::Equals(const Material& other) const {
    if (kind_ != other.kind_ || flags_ != other.flags_ || float_ != other.float_ || !(display_ == other.display_) ||
        properties_ != other.properties_)
        return false;
    for (int i = 0; i < kMaterialTextureSlots; ++i)
        if (slots_[i].texture != other.slots_[i].texture || slots_[i].weight != other.slots_[i].weight) return false;
    return true;
}

void Material::CacheChunk(Display&, ViewPort&, GeometryChunk&, const std::vector<const Light*>&, const Matrix4& matrix) {
    ++cachedChunks_;
    lastCachedMatrix_ = matrix;
}

void Material::RenderChunk(Display& display, ViewPort&, GeometryChunk& chunk, const std::vector<const Light*>&,
                           const Matrix4&) {
    chunk.RenderGeometry(display);
}

void Material::RenderPrimitives(Display& display, ViewPort&, GeometryChunk& chunk, const std::vector<const Light*>&,
                                const Matrix4&, uint32_t, const uint16_t*, uint32_t, uint32_t) {
    chunk.RenderGeometry(display);
}

Material* Material::Clone() const {
    Material* copy = new Material(manager_, kind_);
    copy->flags_ = flags_;
    copy->float_ = float_;
    copy->display_ = display_;
    copy->properties_ = properties_;
    for (int i = 0; i < kMaterialTextureSlots; ++i)
        if (slots_[i].texture) copy->SetTexture(i, slots_[i].texture, slots_[i].weight);
    copy->loadState_ = loadState_;
    return copy;
}

MaterialManager::MaterialManager(TextureManager* textures) : textures_(textures) {
    for (const char* kind : kBuiltInKinds)
        kinds_[kind] = [](MaterialManager& manager, const PString& k) { return new Material(&manager, k); };
}

MaterialManager::~MaterialManager() {
    for (auto& entry : materials_) entry.second->ReleaseReference();
}

void MaterialManager::RegisterKind(std::string_view kind, Factory factory) {
    std::lock_guard<std::mutex> guard(lock_);
    kinds_[AsciiLowerCopy(kind)] = std::move(factory);
}

bool MaterialManager::HasKind(std::string_view kind) const {
    std::lock_guard<std::mutex> guard(lock_);
    return kinds_.count(AsciiLowerCopy(kind)) != 0;
}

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
    auto found = materials_.find(std::string(decoratedName));
    if (found != materials_.end()) {
        found->second->AddReference();
        *out = found->second;
        return kMaterialOk;
    }
    auto factory = kinds_.find(kind);
    if (kind.empty() || factory == kinds_.end()) return kMaterialUnknown;
    if (lookupFails_) return kMaterialFailed;
    Material* made = factory->second(*this, PString(kind));
    if (!made) return kMaterialUnknown;
    made->SetName(PString(decoratedName));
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
