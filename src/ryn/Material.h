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

#include "ryn/Color.h"
#include "ryn/Display.h"
#include "ryn/LightTarget.h"
#include "ryn/Plugin.h"
#include "ryn/PString.h"
#include "ryn/RefCount.h"
#include "ryn/Vector.h"

namespace Ryn {

class GeometryChunk;
class ResourceDatabase;
class Display;
class ViewPort;
class Program;
class Texture;
class TextureManager;
class MaterialManager;
class MaterialPlugin;
class RenderKernel;

struct DisplayMaterial {
    Color ambient, diffuse, specular, emissive;
    float power = 0.0f;
    bool operator==(const DisplayMaterial&) const = default;
};

// Texture slots 0-7 are the stages; 8 and 9 the bump and second textures.
inline constexpr int kMaterialTextureSlots = 10;
inline constexpr int kBumpTextureSlot = 8;
inline constexpr int kSecondTextureSlot = 9;  // reflection or gloss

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

    // What the creator tells a material about sharing, read only when
    // validMask has kCreationFlagsValid.
    static constexpr uint32_t kCreationFlagsValid = 1;
    static constexpr uint32_t kSeparateNormals = 1;
    static constexpr uint32_t kShared = 2;
    static constexpr uint32_t kSharedBuffers = 4;
    uint32_t validMask = 0;
    uint32_t creationFlags = 0;
};

// Material flags the materials act on.
namespace MaterialFlag {
inline constexpr uint32_t kTwoSided = 1;     // cull mode 0 instead of 1
inline constexpr uint32_t kKeepBlending = 2;  // leave the display's blending as it is
// The reflection of stage 1 is generated in camera space and turned by the
// camera's view rotation.
inline constexpr uint32_t kCameraSpaceReflection = 0x10;
}  // namespace MaterialFlag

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
    // The kind name: what follows ".m." in names of this material's kind.
    const PString& GetKind() const { return kind_; }
    const PString& GetName() const { return name_; }
    void SetName(const PString& name) { name_ = name; }

    uint32_t GetFlags() const { return flags_; }
    void SetFlags(uint32_t flags) { flags_ = flags; }
    float GetFloat() const { return float_; }
    void SetFloat(float value) { float_ = value; }
    const DisplayMaterial& GetDisplayMaterial() const { return display_; }
    void SetDisplayMaterialProperties(const DisplayMaterial& display) { display_ = display; }
    // The blend function the material draws translucent passes with.
    uint32_t GetBlendSource() const { return blendSource_; }
    uint32_t GetBlendDestination() const { return blendDestination_; }
    void SetBlendFunction(uint32_t source, uint32_t destination) {
        blendSource_ = source;
        blendDestination_ = destination;
    }

    // A later value of a property replaces the earlier one.
    void SetProperty(std::string_view name, std::string_view value);
    int GetNumProperties() const { return static_cast<int>(properties_.size()); }
    const std::pair<std::string, std::string>* GetProperty(int index) const;
    const std::string* FindProperty(std::string_view name) const;

    // Takes a reference to the texture; kMaterialUnknown for a bad slot or no texture.
    virtual int SetTexture(int slot, Texture* texture, float weight);
    // Loads the texture through the manager's texture manager; on failure
    // the slot keeps its texture and the answer is kMaterialTextureNotFound.
    virtual int SetTexture(int slot, ResourceDatabase* database, const PString& name, float weight);
    virtual Texture* GetTexture(int slot) const;
    // The texture and, when `weight` is given, its weight.
    virtual Texture* GetTexture(int slot, float* weight) const;
    float GetTextureWeight(int slot) const;
    // The slot's texture is replaced by a copy of its own: kMaterialOk, or
    // kMaterialUnknown when the slot holds none or is outside the slots.
    virtual int DuplicateTexture(int slot);
    // Null while no slot holds a texture.
    const TextureSlotList* GetTextureList() const { return textureList_.Count() ? &textureList_ : nullptr; }

    MaterialLoadState GetLoadState() const { return loadState_; }
    void SetLoadState(MaterialLoadState state) { loadState_ = state; }
    // The load state as a LoadState code: a material not yet loaded waits
    // for its textures.
    virtual int32_t IsLoaded() const;
    // Works out whether the material draws translucent; the base has no hint.
    virtual void CacheAlphaHint() {}

    // Set from the resource the material is loaded for.
    float GetResourceFloat() const { return resourceFloat_; }
    void SetResourceFloat(float value) { resourceFloat_ = value; }

    // A new chunk (one reference) laid out for this material: position,
    // normal, colour, the hint's texture sets and, for hardware blending,
    // the weight and index items. Null when a count is beyond a chunk's bound.
    virtual GeometryChunk* CreateGeometryChunk(uint32_t vertexCount, uint32_t faceCount, uint32_t indexCount,
                                               uint32_t faceNormalCount, uint32_t primitiveKind,
                                               const StandardChunkHint& hint);
    // The chunk flags a creation asks for: a chunk skinned in software has
    // its positions rewritten by each instance, so it shares no arrays.
    static uint32_t MakeGeometryChunkFlags(uint32_t primitiveKind, const StandardChunkHint& hint);

    // What decorates a name: the kind follows its last one, in any case.
    static constexpr std::string_view DecoratedTypeToken = ".m.";
    // A name with no kind after the token gets the kind its textures ask
    // for: "notex" without textures, else "onetex". Other names stay.
    static PString VerifyDecoratedName(const PString& name, uint32_t textureCount);

    // A new material (one reference) of the kind, unnamed, as the manager's
    // factory for it makes one; null for an unknown kind.
    static Material* CreateInstance(MaterialManager& manager, std::string_view kind);
    // Same kind, flags, float, display material, properties and textures.
    virtual bool Equals(const Material& other) const;
    // A new material (one reference) of the same kind and settings, unnamed.
    virtual Material* Clone() const;

    // Activation keeps the wanted mip level and loads the textures.
    virtual void Activate(int mipLevel);
    int GetActiveMipLevel() const { return activeMip_; }

    // Drawing into the display's record. The display state is what the
    // material sets before a pass and takes back after it; Bind and Unbind
    // do so for the passes the material has (the base has pass 0).
    virtual void SetDisplayState(Display& display);
    virtual void ClearDisplayState(Display& display);
    virtual bool Bind(Display& display, int pass);
    virtual void Unbind(Display& display, int pass);
    // Draws a chunk, or the given primitives of it, at once.
    virtual void RenderChunk(Display& display, ViewPort& viewPort, GeometryChunk& chunk, const LightList& lights,
                             const Matrix4& matrix);
    // Null entries are skipped.
    virtual void RenderNumChunks(Display& display, ViewPort& viewPort, GeometryChunk* const* chunks,
                                 const LightList* const* lights, const Matrix4* const* matrices, uint32_t count);
    virtual void RenderPrimitives(Display& display, ViewPort& viewPort, GeometryChunk& chunk, const LightList& lights,
                                  const Matrix4& matrix, uint32_t indexCount, const uint16_t* indices,
                                  uint32_t primitiveCount, uint32_t primitiveType);
    // The engine's lighting set-up for a chunk's passes.
    void SetLightingState(Display& display, const Matrix4& viewTransform, GeometryChunk& chunk, const Program* program,
                          const LightList& lights, const Matrix4& matrix, float lightingFactor);

    // The null kernel caches nothing: it counts the chunks handed over.
    void CacheChunk(Display& display, ViewPort& viewPort, GeometryChunk& chunk, const LightList& lights,
                    const Matrix4& matrix);
    uint32_t GetCachedChunkCount() const { return cachedChunks_; }
    const Matrix4& GetLastCachedMatrix() const { return lastCachedMatrix_; }

    // The plug-in that made the material, kept alive while the material lives.
    PluginInstance& GetPluginInstance() { return plugin_; }

protected:
    // Everything but the kind and the name, from a material of the same kind.
    void CopyBaseState(const Material& source);
    // Fills in a chunk a material made (face count, face normals, creation
    // kinds); releases it and answers null when its storage did not come.
    static GeometryChunk* FinishChunk(GeometryChunk* chunk, uint32_t vertexCount, uint32_t faceCount,
                                      uint32_t indexCount, uint32_t faceNormalCount, uint32_t primitiveKind,
                                      const StandardChunkHint& hint);
    // A new texture (one reference) of the same name, path and priority.
    static Texture* CopyOf(const Texture& texture);
    static bool ChunkCountsFit(uint32_t vertexCount, uint32_t faceCount, uint32_t indexCount,
                               uint32_t faceNormalCount);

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
    uint32_t blendSource_ = BlendFactor::kSourceAlpha;
    uint32_t blendDestination_ = BlendFactor::kInverseSourceAlpha;
    std::vector<std::pair<std::string, std::string>> properties_;
    Slot slots_[kMaterialTextureSlots];
    TextureSlotList textureList_;
    MaterialLoadState loadState_ = MaterialLoadState::kUnloaded;
    int activeMip_ = -1;
    uint32_t cachedChunks_ = 0;
    Matrix4 lastCachedMatrix_;
    PluginInstance plugin_;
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
    // The plug-in's kind (it takes a reference): made by its factory for the
    // kernel while the kernel's display supports it, else by its replacement.
    void RegisterPlugin(MaterialPlugin* plugin, RenderKernel* kernel);
    // A new unnamed material of the kind (one reference), or null; the manager keeps none.
    Material* CreateInstance(std::string_view kind);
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
    // A kind's maker: a factory, or a plug-in with its kernel.
    struct KindEntry {
        Factory factory;
        MaterialPlugin* plugin = nullptr;
        RenderKernel* kernel = nullptr;
    };
    // The material of the kind, following replacements; null when nothing makes one.
    Material* Make(std::string kind);

    TextureManager* textures_;
    mutable std::mutex lock_;
    std::unordered_map<std::string, KindEntry> kinds_;  // lower-case kind
    std::unordered_map<std::string, Material*> materials_;  // decorated name
    std::atomic<bool> lookupFails_ = false;
};

}  // namespace Ryn
