// The shared loaded form of one indexed mesh: its geometry chunks (one per
// material) with their materials, named points, bone influences or skeleton,
// bounds and a few derived values. Instances share its chunks and materials;
// the LOD and progressive definitions derive from it and reuse its chunk
// readers.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mesh/MeshChunkFile.h"
#include "mesh/MeshDataRecord.h"
#include "mesh/SharedRefArray.h"
#include "ryn/GeometryChunk.h"
#include "ryn/InfluenceDefinition.h"
#include "ryn/Material.h"
#include "ryn/MemoryFile.h"
#include "ryn/PString.h"
#include "ryn/Particle.h"
#include "ryn/String.h"
#include "ryn/Vector.h"

namespace Ryn {
class ConfigData;
class Display;
class GeometryConfigData;
class Resource;
class ResourceDatabase;
}  // namespace Ryn

class KXAxisBoxTree;
class KorvexMeshCollisionSource;
class Overlapped;

// A value and whether it is present.
struct MeshOption {
    uint8_t value = 0;
    uint8_t present = 0;

    bool IsSetTrue() const { return present != 0 && value != 0; }
    void Set(bool on) {
        value = on ? 1 : 0;
        present = 1;
    }
};

// Copied from the resource into every definition it makes; all absent by
// default. DynamicVertex and DynamicIndex hold 0 or 1: the chunks' buffer kinds.
struct MeshOptions {
    MeshOption softwareLighting;
    MeshOption softwareAnimation;
    MeshOption dynamicVertex;
    MeshOption dynamicIndex;
    MeshOption hardwareAnimationFloatPrecision;
};
static_assert(sizeof(MeshOptions) == 10, "five pairs of bytes");

// Names beginning "a"/"A" become attachment points, "p"/"P" reference points.
using KorvexMeshPoint = MeshDataRecord;

struct KorvexMeshTextureEntry {
    uint32_t stage = 0;
    Ryn::PString fileName;
    float textureFloat = 0.0f;
};

// What a MATL (or a text description) says about one chunk's material.
struct KorvexMeshMaterialRecord {
    bool twoSided = false;
    float materialFloat = 1.0f;
    Ryn::DisplayMaterial display;
    std::vector<KorvexMeshTextureEntry> textures;
    Ryn::PString name;  // decorated
    std::vector<std::pair<std::string, std::string>> properties;
};

// Kept per chunk until the resource completes loading, when its textures
// are applied.
struct KorvexMeshMaterialRequest {
    KorvexMeshMaterialRequest() = default;
    KorvexMeshMaterialRequest(const KorvexMeshMaterialRequest&) = delete;
    KorvexMeshMaterialRequest& operator=(const KorvexMeshMaterialRequest&) = delete;
    ~KorvexMeshMaterialRequest() { ReleaseVRefIfSet(material); }

    std::vector<KorvexMeshTextureEntry> textures;
    Ryn::Resource* resource = nullptr;
    Ryn::Material* material = nullptr;  // one counted reference
    Ryn::PString name;
    Ryn::MaterialManager* manager = nullptr;
};

// What every chunk reader of one read is given.
struct KorvexMeshReadContext {
    MeshChunkReader* reader = nullptr;  // null when building from a text description
    Ryn::Display* display = nullptr;
    Ryn::MaterialManager* materials = nullptr;
    Ryn::Resource* resource = nullptr;
    uint32_t defaultVertexColour = 0xFFFFFFFFu;
};

// Why a text description did not load: the file as its loader named it,
// and what is wrong in it ("line 3: ..." for text outside the grammar, the
// entry at fault for a tree that describes no mesh). Empty file: no fault.
struct MeshTextFault {
    std::string file;
    std::string fault;
};

using KorvexChunkArray = SharedRefArray;
using KorvexMaterialArray = SharedVRefArray<Ryn::Material>;

class KorvexIndexedMeshDefinition {
public:
    static constexpr uint32_t kWeightLimit = 4;
    static constexpr uint32_t kMatrixLimit = 25;
    static constexpr uint32_t kMatrixLimitReduced = 24;  // when the display reports capability 29
    static constexpr int kSkinningCapability = 29;
    // An INFL count at or above this is read as none.
    static constexpr uint32_t kMaxInfluences = 1024;
    // Deepest BONE nesting read.
    static constexpr uint32_t kMaxBoneDepth = 256;

    explicit KorvexIndexedMeshDefinition(const MeshOptions& options);
    virtual ~KorvexIndexedMeshDefinition();
    KorvexIndexedMeshDefinition(const KorvexIndexedMeshDefinition&) = delete;
    KorvexIndexedMeshDefinition& operator=(const KorvexIndexedMeshDefinition&) = delete;

    // Reads the ".im" image that OpenFile loaded; a mesh reader code.
    virtual int Read(Ryn::Display* display, Ryn::MaterialManager* materials, Ryn::Resource* resource,
                     const char* fileName, uint32_t defaultVertexColour);
    // Text mesh descriptions.
    virtual int BuildFromConfig(Ryn::Display* display, Ryn::MaterialManager* materials, Ryn::Resource* resource,
                                const Ryn::ConfigData* tree, const char* fileName, uint32_t defaultVertexColour);
    virtual int LoadTextDescription(Ryn::Display* display, Ryn::MaterialManager* materials, Ryn::Resource* resource,
                                    const char* fileName, uint32_t defaultVertexColour);

    virtual uint32_t GetChunkVertexCount(uint32_t i) const;
    virtual uint32_t GetMaxWeightsPerVertex() const { return maxWeightsPerVertex_; }
    virtual uint32_t GetMaxMatricesPerChunk() const { return maxMatricesPerChunk_; }
    virtual uint32_t GetChunkIndexCount(uint32_t i) const;
    virtual uint32_t GetChunkFaceNormalCount(uint32_t i) const;
    virtual uint32_t GetChunkTexCoordSetCount(uint32_t i) const;
    virtual uint32_t GetChunkMaxInfluences(uint32_t i) const;
    virtual void CopyChunkPositions(uint32_t i, Ryn::StridedArray<Ryn::Vector3> out) const;
    virtual void CopyChunkTexCoords(uint32_t i, uint32_t set, Ryn::StridedArray<Ryn::Vector2> out) const;
    virtual void CopyChunkIndices(uint32_t i, uint16_t* out) const;
    virtual void CopyChunkNormals(uint32_t i, Ryn::StridedArray<Ryn::Vector3> out) const;
    // Item 2 when `which`, else item 3; the default everywhere when the item is missing.
    virtual void CopyChunkColours(uint32_t i, Ryn::StridedArray<uint32_t> out, uint32_t defaultColour,
                                  bool which) const;
    virtual void CopyChunkFaceNormals(uint32_t i, Ryn::Vector3* out) const;
    virtual Ryn::PString GetMaterialName(uint32_t i) const;
    // Null when the material holds no texture.
    virtual const Ryn::TextureSlotList* GetMaterialTextures(uint32_t i) const;
    virtual bool GetMaterialTwoSided(uint32_t i) const;
    virtual float GetMaterialFloat(uint32_t i) const;
    virtual void GetDisplayMaterial(uint32_t i, Ryn::DisplayMaterial& out) const;
    virtual int GetMaterialPropertyCount(uint32_t i) const;
    // A new copy of property j's name (which 0) or value (which 1); null when empty.
    virtual std::unique_ptr<char[]> GetMaterialProperty(uint32_t i, int j, int which) const;
    virtual void Reserved() {}
    virtual const std::vector<KorvexMeshTextureEntry>& GetFailedTextures() const { return failedTextures_; }
    virtual Ryn::PString GetInfluenceName(uint32_t k) const;
    virtual Ryn::PString GetInfluenceParentName(uint32_t k) const;
    virtual Ryn::Vector3 GetInfluencePosition(uint32_t k) const;
    virtual Ryn::Quaternion GetInfluenceOrientation(uint32_t k) const;
    virtual uint32_t GetInfluenceListCount(uint32_t k) const;
    virtual uint32_t GetInfluenceListChunk(uint32_t k, uint32_t j) const;
    virtual uint32_t GetInfluenceListLength(uint32_t k, uint32_t j) const;
    virtual void CopyInfluenceListItems(uint32_t k, uint32_t j, Ryn::InfluenceItem* out) const;
    virtual Ryn::PString GetPointName(uint32_t p) const;
    virtual Ryn::Quaternion GetPointOrientation(uint32_t p) const;
    virtual Ryn::Vector3 GetPointPosition(uint32_t p) const;
    virtual void ApplyInfluenceMatrices();

    // Chunk readers; the LOD and progressive definitions reuse them. Each
    // returns a mesh reader code.
protected:
    virtual int ReadINFO(const KorvexMeshReadContext& context, const MeshChunk& parent);
    // Writes one bone's influence items (vertex, weight) into the chunk's
    // blend indices and weights; the algorithm every skinned level shares.
    template <class Item>
    static void ApplyInfluenceItems(Ryn::GeometryChunk& chunk, uint32_t bone, const std::vector<Item>& items);
    virtual int ReadCHNK(const KorvexMeshReadContext& context, const MeshChunk& parent, uint32_t index);
    virtual int ReadGEOM(const KorvexMeshReadContext& context, const MeshChunk& parent, uint32_t index);
    virtual int ReadMATL(const KorvexMeshReadContext& context, const MeshChunk& parent, uint32_t index);
    virtual int AddMaterial(Ryn::MaterialManager* materials, Ryn::Resource* resource, uint32_t index,
                            const KorvexMeshMaterialRecord& record);
    virtual int ReadNINF(const KorvexMeshReadContext& context, const MeshChunk& parent, uint32_t index);
    virtual int ReadATCH(const KorvexMeshReadContext& context, const MeshChunk& parent);
    // INFL or SKEL, by the tag that follows.
    virtual int ReadINFL(const KorvexMeshReadContext& context, const MeshChunk& parent);
    virtual int ReadBONE(const KorvexMeshReadContext& context, const MeshChunk& parent, Ryn::ParticleBone* parentBone,
                         uint32_t depth);
    virtual int CreateMaterialFromConfig(const KorvexMeshReadContext& context, Ryn::GeometryConfigData& description,
                                         uint32_t index);
    virtual int CreateChunkFromConfig(const KorvexMeshReadContext& context, Ryn::GeometryConfigData& description,
                                      uint32_t index);
    virtual int CopyInfluencesFromConfig(Ryn::GeometryConfigData& description);
    virtual int CopyPointsFromConfig(Ryn::GeometryConfigData& description);

    // The build of a text description once it has loaded.
    int BuildChunks(const KorvexMeshReadContext& context, Ryn::GeometryConfigData& description);
    // The chunk kind of a primitive code; false for a code no chunk draws.
    static bool PrimitiveKind(uint32_t code, uint32_t& kind);
    // Sets hardwareAnimation when the mesh's weight and matrix counts, the
    // display and the options allow blending on the display.
    void SettleHardwareAnimation();
    // A chunk's creation hint as the readers prepare it: the lighting and
    // buffer kinds of the options, and the blend flags and counts.
    Ryn::StandardChunkHint ChunkHint(uint32_t weightsPerVertex, bool hardware, uint32_t weightKind,
                                     uint32_t matrixCount) const;
    // The blend weights and indices a hardware-blended chunk starts with:
    // the whole weight on the first matrix. Missing items are 8.
    int FillBlendDefaults(Ryn::GeometryChunk& chunk, uint32_t weightsPerVertex,
                          const Ryn::StandardChunkHint& hint) const;

public:
    // Loads the named file into the image: 2 when it cannot be opened, else
    // 0. With a resource whose database holds it, the file is opened inside
    // the database's root; without a database the name is a path.
    int OpenFile(Ryn::Resource* resource, const char* fileName);
    // Loads the image from bytes already in memory (tests, fuzzing).
    void SetImage(std::vector<uint8_t> bytes);
    void CreateAttachmentPoints(Ryn::ParticleStructure& structure) const;
    Ryn::PString GetChunkBoneName(uint32_t i) const;
    const Ryn::InfluenceDefinition* GetInfluenceByIndex(uint32_t k) const;
    // Corners of the triangle at index position s of chunk c; false (corners
    // zeroed) when c, s..s+2 or an index they hold is out of range.
    bool GetTriangle(uint32_t chunk, uint32_t s, float out[9]) const;
    KXAxisBoxTree* GetCollisionTree();
    // Whether a posted build has not been handed over yet.
    bool HasPendingCollisionBuild() const { return collisionJob_ != nullptr; }
    void ApplyTextures();
    void PrepareChunks(Ryn::Display& display);
    size_t GetMemorySize() const;

    // Read back.
    const Ryn::PString& GetName() const { return name_; }
    // Set when the last text description (or a level's) failed in its text.
    const MeshTextFault& GetTextFault() const { return textFault_; }
    const Ryn::Vector3& GetPosition() const { return position_; }
    const Ryn::Quaternion& GetOrientation() const { return orientation_; }
    const Ryn::Vector3& GetBoxMin() const { return boxMin_; }
    const Ryn::Vector3& GetBoxMax() const { return boxMax_; }
    uint32_t GetChunkCount() const { return chunkCount_; }
    uint32_t GetTotalVertices() const { return totalVertices_; }
    uint32_t GetTotalFaces() const { return totalFaces_; }
    uint32_t GetPointCount() const { return static_cast<uint32_t>(points_.size()); }
    const KorvexMeshPoint& GetPoint(uint32_t p) const { return points_[p]; }
    uint32_t GetInfluenceCount() const { return static_cast<uint32_t>(influences_.size()); }
    uint32_t GetWeightLimit() const { return weightLimit_; }
    uint32_t GetMatrixLimit() const { return matrixLimit_; }
    bool GetHardwareAnimation() const { return hardwareAnimation_; }
    bool GetDisplayCapability() const { return displayCapability_; }
    void SetDisplayCapability(bool capable);
    KorvexChunkArray::Handle GetChunks() const { return chunks_; }
    KorvexMaterialArray::Handle GetMaterials() const { return materials_; }
    Ryn::GeometryChunk* GetChunk(uint32_t i) const;
    Ryn::Material* GetMaterial(uint32_t i) const;
    const Ryn::ParticleBone* GetSkeleton() const { return skeleton_.get(); }
    const MeshOptions& GetOptions() const { return options_; }
    float GetMipBias() const { return mipBias_; }
    // Eight corners.
    const Ryn::Vector3* GetOrientedBoxCorners() const { return orientedBox_; }
    // The LOD definition's bone names, shared by its levels; null otherwise.
    void SetSharedBoneTable(const std::vector<Ryn::String>* table) { sharedBoneTable_ = table; }

protected:
    // Read steps the derived definitions share. ReadImage: the whole ".im"
    // image. ReadChunkList: INFO and the CHNKs, empty chunks dropped.
    // ReadOptionalChunks: INFL or SKEL, then ATCH, each when its tag comes
    // next; a failing one is 3.
    // Bounds and texture-density sums, gathered chunk by chunk in chunk order:
    // a reader adds each chunk it keeps while its arrays are still in cache.
    struct ChunkSums {
        bool any = false;
        Ryn::Box box;
        double weighted = 0.0;
        double total = 0.0;
        float largest = 0.0f;
        void AddBounds(const Ryn::GeometryChunk& chunk);
        void AddMipBias(const Ryn::GeometryChunk& chunk);
    };
    int ReadImage(const KorvexMeshReadContext& context);
    // `sums` (when given) gets every chunk kept.
    int ReadChunkList(const KorvexMeshReadContext& context, const MeshChunk& outer, ChunkSums* sums = nullptr);
    int ReadOptionalChunks(const KorvexMeshReadContext& context, const MeshChunk& outer);
    // Empties chunks and materials with room for `room` entries; false beyond the bound.
    bool ResetChunkArrays(uint32_t room);
    // Releases the last chunk and material (a dropped empty chunk) and its bone name.
    void DropLastChunk();
    void SumTotals();
    void BuildSkeletonFromInfluences();
    void SetBounds(const ChunkSums& sums);
    void SetMipBias(const ChunkSums& sums);
    void ComputeBounds();
    void ComputeMipBias();
    // The corners of the bounds ComputeBounds left.
    void ComputeOrientedBox();
    // Reads one influence list (chunk, count, items) inside `chunk`.
    static int ReadInfluenceList(MeshChunkReader& reader, const MeshChunk& chunk, Ryn::InfluenceList& list);
    // Stores the chunk at index i, releasing what was there.
    void StoreChunk(uint32_t i, Ryn::GeometryChunk* chunk);
    void StoreMaterial(uint32_t i, Ryn::Material* material);
    // The resource's folder ("owner*folder*" decoration, texture placement).
    static std::string ResourceFolder(const Ryn::Resource* resource);
    static Ryn::PString PlaceInFolder(const std::string& folder, std::string_view fileName);

private:
    // The background build of the collision tree: its load and completion steps.
    std::unique_ptr<KXAxisBoxTree> BuildCollisionTree();
    static bool LoadCollisionTree(void* user);
    static bool CompleteCollisionTree(void* user);

protected:
    Ryn::Vector3 position_;
    Ryn::Quaternion orientation_;
    Ryn::Vector3 boxMax_;
    Ryn::Vector3 boxMin_;
    Ryn::PString name_;
    MeshTextFault textFault_;
    uint32_t chunkCount_ = 0;
    uint32_t totalVertices_ = 0;
    uint32_t totalFaces_ = 0;
    uint32_t maxWeightsPerVertex_ = 0;
    uint32_t maxMatricesPerChunk_ = 0;
    uint32_t weightLimit_ = kWeightLimit;
    uint32_t matrixLimit_ = kMatrixLimit;
    bool hardwareAnimation_ = false;
    bool displayCapability_ = false;
    KorvexChunkArray::Handle chunks_ = nullptr;
    KorvexMaterialArray::Handle materials_ = nullptr;
    std::vector<KorvexMeshPoint> points_;
    std::vector<KorvexMeshTextureEntry> failedTextures_;
    Ryn::MemoryFile image_;
    std::vector<std::unique_ptr<KorvexMeshMaterialRequest>> materialRequests_;
    std::vector<Ryn::InfluenceDefinition> influences_;
    std::vector<Ryn::PString> chunkBoneNames_;
    std::unique_ptr<Ryn::ParticleBone> skeleton_;
    MeshOptions options_;
    const std::vector<Ryn::String>* sharedBoneTable_ = nullptr;
    float mipBias_ = 0.0f;
    Ryn::Vector3 orientedBox_[8];
    std::unique_ptr<KXAxisBoxTree> collisionTree_;
    std::unique_ptr<KorvexMeshCollisionSource> collisionSource_;
    std::unique_ptr<Overlapped> collisionJob_;
    // A build that gave no tree is not posted again.
    bool collisionBuildFailed_ = false;
};
