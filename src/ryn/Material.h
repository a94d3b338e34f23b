// Materials of the null render kernel and the manager that names them. A
// decorated name ("owner*folder*name.m.<kind>") picks its kind by the text
// after its last ".m."; the manager keeps one material per decorated name.
#pragma once
#include <cstdint>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ryn/PString.h"
#include "ryn/RefCount.h"
#include "ryn/Vector.h"

namespace Ryn {

class GeometryChunk;
class ResourceDatabase;
class Display;
class GeometryChunk;
class ViewPort;
struct Light;
class Texture;
class TextureManager;
class MaterialManager;

struct Color {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 1.0f;
    bool operator==(const Color&) const = default;
};

struct DisplayMaterial {
    Color ambient, diffuse, specular, emissive;
    float power = 0.0f;
    bool operator==(const DisplayMaterial&) const = default;
};

// Texture slots 0-7 are the stages; 8 and 9 the bump and second textures.
inline constexpr int kMaterialTextureSlots = 10;

// Answers of the material and manager operations.
inline constexpr int kMaterialOk = 0;
inline constexpr int kMaterialFailed = 1;  // a known kind whose material could not be made
inline constexpr int kMaterialTextureNotFound = 2;
inline constexpr int kMaterialUnknown = 3;  // unknown kind, bad slot, no texture

// What a material is told about a geometry chunk it is to create.
struct StandardChunkHint {
    static constexpr uint32_t kBlendWeights = 2;
    static constexpr uint32_t kSoftwareAnimation = 4;
    static constexpr uint32_t kFloatWeights = 8;  // hardware weights as floats, not packed bytes
    // The creator writes every vertex item and index and sets the face
    // normals itself: the storage is not zeroed first, no face normals made.
    static constexpr uint32_t kCallerFills = 16;

    StandardChunkHint(uint32_t bufferKind, uint32_t hintFlags)
        : flags(hintFlags), vertexBufferKind(bufferKind), indexBufferKind(bufferKind) {}

    uint32_t flags;
    bool softwareLighting = false;
    uint32_t vertexBufferKind;
    uint32_t indexBufferKind;
    uint32_t weightKind = 0;  // weights per vertex the hardware blends
    uint32_t matrixCount = 0;
    uint32_t texCoordSets = 1;
    ResourceDatabase* database = nullptr;
    float chunkFloat = 0.0f;
};

enum class MaterialLoadState { kUnloaded, kLoading, kLoaded, kFailed };

// The slots that hold a texture, in the order they first got one.
class TextureSlotList {
public:
    int Count() const { return count_; }
    const int* At(int index) const { return index >= 0 && index < count_ ? &slots_[index] : nullptr; }
    void Add(int slot);

private:
    int slots_[kMaterialTextureSlots] = {};
    int count_ = 0;
};

class Material : public ReferenceCount {
public:
    Material(MaterialManager* manager, const PString& kind);
    ~Material() override;
    Material(const Material&) = delete;
    Material& operator=(const Material&) = delete;

    MaterialManager* GetManager() const { return manager_; }
    const PString& GetKind() const { return kind_; }
    const PString& GetName() const { return name_; }
    void SetName(const PString& name) { name_ = name; }

    uint32_t GetFlags() const { return flags_; }
    void SetFlags(uint32_t flags) { flags_ = flags; }
    float GetFloat() const { return float_; }
    void SetFloat(float value) { float_ = value; }
    const DisplayMaterial& GetDisplayMaterial() const { return display_; }
    void SetDisplayMaterialProperties(const DisplayMaterial& display) { display_ = display; }

    // A later value of a property replaces the earlier one.
    void SetProperty(std::string_view name, std::string_view value);
    int GetNumProperties() const { return static_cast<int>(properties_.size()); }
    const std::pair<std::string, std::string>* GetProperty(int index) const;
    const std::string* FindProperty(std::string_view name) const;

    // Takes a reference to the texture; kMaterialUnknown for a bad slot or no texture.
    int SetTexture(int slot, Texture* texture, float weight);
    // Loads the texture through the manager's texture manager; on failure
    // the slot keeps its texture and the answer is kMaterialTextureNotFound.
    int SetTexture(int slot, ResourceDatabase* database, const PString& name, float weight);
    Texture* GetTexture(int slot) const;
    float GetTextureWeight(int slot) const;
    // Null while no slot holds a texture.
    const TextureSlotList* GetTextureList() const { return textureList_.Count() ? &textureList_ : nullptr; }

    MaterialLoadState GetLoadState() const { return loadState_; }
    void SetLoadState(MaterialLoadState state) { loadState_ = state; }
    // The load state as a LoadState code: a material not yet loaded waits
    // for its textures.
    int32_t IsLoaded() const;

    // Set from the resource the material is loaded for.
    float GetResourceFloat() const { return resourceFloat_; }
    void SetResourceFloat(float value) { resourceFloat_ = value; }

    // A new chunk (one reference) laid out for this material: position,
    // normal, colour, the hint's texture sets and, for hardware blending,
    // the weight and index items. Null when a count is beyond a chunk's bound.
    virtual GeometryChunk* CreateGeometryChunk(uint32_t vertexCount, uint32_t faceCount, uint32_t indexCount,
                                               uint32_t faceNormalCount, uint32_t primitiveKind,
                                               const StandardChunkHint& hint);

    // What decorates a name: the kind follows its last one, in any case.
    static constexpr std::string_view DecoratedTypeToken = ".m.";
    // A name with no kind after the token gets the kind its textures ask
    // for: "notex" without textures, else "onetex". Other names stay.
    static PString VerifyDecoratedName(const PString& name, uint32_t textureCount);

    // Same kind, flags, float, display material, properties and textures.
    virtual bool Equals(const Material& other) const;
    // A new material (one reference) of the same kind and settings, unnamed.
    virtual Material* Clone() const;

    // Drawing on the null kernel: activation keeps the wanted mip level and
    // caching a chunk counts it; nothing is drawn.
    void Activate(int mipLevel) { activeMip_ = mipLevel; }
    int GetActiveMipLevel() const { return activeMip_; }
    void CacheChunk(Display& display, ViewPort& viewPort, GeometryChunk& chunk, const std::vector<const Light*>& lights,
                    const Matrix4& matrix);
    uint32_t GetCachedChunkCount() const { return cachedChunks_; }
    // Draws a chunk, or the given primitives of it, at once.
    virtual void RenderChunk(Display& display, ViewPort& viewPort, GeometryChunk& chunk,
                             const std::vector<const Light*>& lights, const Matrix4& matrix);
    virtual void RenderPrimitives(Display& display, ViewPort& viewPort, GeometryChunk& chunk,
                                  const std::vector<const Light*>& lights, const Matrix4& matrix, uint32_t indexCount,
                                  const uint16_t* indices, uint32_t primitiveCount, uint32_t primitiveType);
    const Matrix4& GetLastCachedMatrix() const { return lastCachedMatrix_; }

private:
    struct Slot {
        Texture* texture = nullptr;
        float weight = 0.0f;
    };
    MaterialManager* manager_;
    PString kind_;
    PString name_;
    uint32_t flags_ = 0;
    float float_ = 1.0f;
    float resourceFloat_ = 1.0f;
    DisplayMaterial display_;
    std::vector<std::pair<std::string, std::string>> properties_;
    Slot slots_[kMaterialTextureSlots];
    TextureSlotList textureList_;
    MaterialLoadState loadState_ = MaterialLoadState::kUnloaded;
    int activeMip_ = -1;
    uint32_t cachedChunks_ = 0;
    Matrix4 lastCachedMatrix_;
};

class MaterialManager {
public:
    // Makes a new material (one reference) of a kind, or null. Runs under the
    // manager's lock: it must not call back into the manager.
    using Factory = std::function<Material*(MaterialManager& manager, const PString& kind)>;

    explicit MaterialManager(TextureManager* textures);
    ~MaterialManager();
    MaterialManager(const MaterialManager&) = delete;
    MaterialManager& operator=(const MaterialManager&) = delete;

    TextureManager* GetTextureManager() const { return textures_; }

    // Adds or replaces the factory of a kind (any case).
    void RegisterKind(std::string_view kind, Factory factory);
    bool HasKind(std::string_view kind) const;
    // The kind named by a decorated name: the text after its last ".m.", in
    // any case; empty when the name has none.
    static std::string KindOf(std::string_view decoratedName);

    // The material of the decorated name, made on first use; `*out` gets a
    // new reference. kMaterialUnknown (and null) when the kind is unknown or
    // its factory makes nothing.
    int Lookup(std::string_view decoratedName, Material** out);
    // Tests: while set, a lookup of a known kind answers kMaterialFailed.
    void SetLookupFails(bool fails) { lookupFails_ = fails; }
    size_t GetMaterialCount() const;

private:
    TextureManager* textures_;
    mutable std::mutex lock_;
    std::unordered_map<std::string, Factory> kinds_;       // lower-case kind
    std::unordered_map<std::string, Material*> materials_;  // decorated name
    std::atomic<bool> lookupFails_ = false;
};

}  // namespace Ryn
