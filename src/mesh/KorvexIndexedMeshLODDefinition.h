// One mesh in several levels of detail: distance levels in switching order,
// named levels (such as "collision") and one bone table that every level's
// influences refer to. Read from and written to the ".lm" form, or assembled
// from a ".lm.txt" description that names one indexed mesh per level.
// Byte layout: docs/formats.md, "LOD mesh".
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/KorvexIndexedMeshDefinition.h"
#include "mesh/MeshChunkFile.h"
#include "mesh/SharedRefArray.h"
#include "ryn/Display.h"
#include "ryn/File.h"
#include "ryn/Material.h"
#include "ryn/MemoryFile.h"
#include "ryn/ObjectLOD.h"
#include "ryn/PString.h"
#include "ryn/Particle.h"
#include "ryn/Resource.h"
#include "ryn/String.h"
#include "ryn/Vector.h"

namespace LodMeshFormat {
inline constexpr uint32_t kInfoVersion = 100;
inline constexpr uint32_t kTableVersion = 100;  // MATT, BONT, RBOT, ATCH, MESH, LODB, LCHK, NINF
inline constexpr uint32_t kMaterialVersion = 103;
inline constexpr uint32_t kGeomLowest = 101;
inline constexpr uint32_t kGeomWritten = 201;
// A distance of exactly this marks a named level.
inline constexpr float kNamedLevelDistance = -1.0f;
// Bytes per vertex in a GEOM: position and one texture pair.
inline constexpr uint32_t kVertexBytes = 20;
// The name suffix that marks a point for culling.
inline constexpr std::string_view kCullSuffix = ":Cull";
// Decorated names carry the owner and the folder: "owner*folder*name".
inline constexpr char kDecorationSeparator = '*';
// A description's distance levels at most, and its named levels at most: an
// instance's level selector keeps no more distances than this.
inline constexpr uint32_t kMaxDescribedLevels = Ryn::ObjectLOD::kMaxLevels;
// What a description's levels may hold in memory together. A level that
// names a file already loaded shares its geometry but counts again: the
// instances skin, and the writer writes, every level on its own, as a ".lm"
// file would have to carry it.
inline constexpr uint64_t kMaxDescribedBytes = uint64_t{256} << 20;
}  // namespace LodMeshFormat

// Where the distance to a LOD mesh is measured from.
enum class LodCalcPoint : uint32_t { kCenter = 0, kNear = 1, kFar = 2 };

struct LodInfluenceItem {
    uint32_t vertex = 0;
    float weight = 0.0f;
    float offset[3] = {};
    bool operator==(const LodInfluenceItem&) const = default;
};

struct LodInfluenceList {
    uint32_t chunk = 0;
    std::vector<LodInfluenceItem> items;
    bool operator==(const LodInfluenceList&) const = default;
};

struct LodBone {
    Ryn::String name;
    Ryn::String parent;
    Ryn::Vector3f position = {};
    Ryn::Matrix3f orientation = Ryn::kIdentity3f;
    // Per level: this bone's influence lists in that level.
    std::vector<std::vector<LodInfluenceList>> levels;
};

struct LodNamedLevel {
    Ryn::PString name;  // lower case
    uint32_t level = 0;
    bool animated = false;
};

// One level's geometry; chunk j draws with material j.
class LodLevel {
public:
    LodLevel() = default;
    LodLevel(const LodLevel& other);
    LodLevel& operator=(const LodLevel& other);
    ~LodLevel();

    uint32_t chunkCount = 0;
    uint32_t totalVertices = 0;
    uint32_t totalFaces = 0;
    bool hardwareAnimation = false;
    SharedRefArray::Handle chunks = nullptr;
    SharedVRefArray<Ryn::Material>::Handle materials = nullptr;
    std::vector<Ryn::PString> chunkBoneNames;
    std::vector<float> chunkFloats;
};

// The base part shows the last distance level, so that code written for
// indexed meshes sees a usable mesh.
class KorvexIndexedMeshLODDefinition : public KorvexIndexedMeshDefinition {
public:
    explicit KorvexIndexedMeshLODDefinition(const MeshOptions& options);
    ~KorvexIndexedMeshLODDefinition() override;
    KorvexIndexedMeshLODDefinition(const KorvexIndexedMeshLODDefinition&) = delete;
    KorvexIndexedMeshLODDefinition& operator=(const KorvexIndexedMeshLODDefinition&) = delete;

    // Opens the file (through the resource's database when it has one) and
    // reads it; a result code of MeshResult.
    int Read(Ryn::Display* display, Ryn::MaterialManager* materials, Ryn::Resource* resource, const char* fileName,
             uint32_t defaultVertexColour) override;
    // Reads an ".lm" image. `resource` gives the owner and folder that
    // decorate material and texture names; it may be null (names stay as
    // read, textures come from no database).
    int ReadImage(Ryn::Display& display, Ryn::MaterialManager* materials, Ryn::Resource* resource,
                  Ryn::MemoryFile& image, std::string_view fileName, uint32_t defaultVertexColour);
    // Assembles the levels a ".lm.txt" description names (grammar and keys:
    // docs/formats.md, "LOD mesh descriptions"); a result code of MeshResult.
    int ParseText(Ryn::Display* display, Ryn::MaterialManager* materials, Ryn::Resource* resource,
                  const char* fileName, uint32_t defaultVertexColour);
    // Writes the ".lm" form: kMeshNotMade when there are no levels or the
    // file refuses a byte.
    int Write(Ryn::File& file) const;
    // When the resource completes loading: the level definitions' textures
    // (their failures kept here), equal materials shared across levels, and
    // every level's chunks prepared for the display.
    void CompleteLoading(Ryn::Display& display);
    void PrepareAllLevels(Ryn::Display& display);
    // The level definitions a description loaded, kept until loading completes.
    const std::vector<std::unique_ptr<KorvexIndexedMeshDefinition>>& LevelDefinitions() const {
        return levelDefinitions_;
    }

    const std::vector<float>& Distances() const { return distances_; }
    LodCalcPoint CalcPoint() const { return calcPoint_; }
    float Offset() const { return offset_; }
    float Multiplier() const { return multiplier_; }
    float AnimationCutOff() const { return animationCutOff_; }
    float RenderCutOff() const { return renderCutOff_; }
    float AttachmentCutOff() const { return attachmentCutOff_; }
    const std::vector<Ryn::PString>& CullPoints() const { return cullPoints_; }
    const std::vector<LodNamedLevel>& NamedLevels() const { return namedLevels_; }
    const std::vector<LodLevel>& Levels() const { return levels_; }
    const std::vector<LodBone>& Bones() const { return bones_; }
    const std::vector<KorvexMeshPoint>& Points() const { return points_; }
    const std::vector<Ryn::Material*>& MaterialTable() const { return materialTable_; }
    // The level an instance shows when it has no view: "collision" when a
    // level has that name, else the last distance level.
    uint32_t FixedLevel() const;

private:
    struct ReadContext;

    int ReadInfo(ReadContext& c, const MeshChunk& file);
    int ReadMatt(ReadContext& c, const MeshChunk& file);
    int ReadMatl(ReadContext& c, const MeshChunk& matt);
    int ReadBont(ReadContext& c, const MeshChunk& file);
    int ReadRbot(ReadContext& c, const MeshChunk& file);
    int ReadMesh(ReadContext& c, const MeshChunk& file, uint32_t level);
    int ReadLodb(ReadContext& c, const MeshChunk& mesh, uint32_t level);
    // A chunk as GEOM made it, before the level takes it.
    struct LevelChunk {
        struct Release {
            void operator()(Ryn::GeometryChunk* chunk) const { chunk->ReleaseReference(); }
        };
        std::unique_ptr<Ryn::GeometryChunk, Release> chunk;
        Ryn::PString boneName;
        float chunkFloat = 0.0f;
    };
    int ReadLchk(ReadContext& c, const MeshChunk& mesh, LodLevel& level, uint32_t index);
    int ReadGeom(ReadContext& c, const MeshChunk& lchk, const LodLevel& level, Ryn::Material& material,
                 LevelChunk& made);
    int ReadNinf(ReadContext& c, const MeshChunk& lchk, Ryn::GeometryChunk& chunk);
    int FinishRead(std::string_view fileName);
    void CollectCullPoints();
    // 3 when bones nest deeper than an indexed mesh skeleton may.
    int BuildSkeleton();
    void ComputeLevelBounds();
    void ApplyLevelInfluences();
    // The base part shows the level.
    void ShowLevel(const LodLevel& level);

    struct TextContext;
    // Loads the file as a new level, or gives a file loaded before to a new
    // level that shares its geometry; 3 past the description's bounds.
    int AddLevel(TextContext& t, std::string_view file, bool copyFirst);
    // Appends each bone's lists of the level definition to the bone table;
    // 3 when the level lacks one of the table's bones.
    int AddLevelInfluences(const KorvexIndexedMeshDefinition& level, uint32_t index);

    void WriteMatl(MeshChunkWriter& w, const Ryn::Material& material) const;
    void WriteGeom(MeshChunkWriter& w, const LodLevel& level, uint32_t levelIndex, uint32_t chunk) const;
    // The most influence items that name one vertex of the chunk at the level.
    uint32_t MaxItemsPerVertex(uint32_t level, uint32_t chunk, uint32_t vertexCount) const;

    std::vector<float> distances_;
    LodCalcPoint calcPoint_ = LodCalcPoint::kCenter;
    float offset_ = 0.0f;
    float multiplier_ = 1.0f;
    float animationCutOff_ = 0.0f;
    float renderCutOff_ = 0.0f;
    float attachmentCutOff_ = 0.0f;
    std::vector<Ryn::PString> cullPoints_;
    std::vector<LodNamedLevel> namedLevels_;
    uint32_t levelCount_ = 0;
    std::vector<LodLevel> levels_;
    std::vector<LodBone> bones_;
    bool hasBoneTable_ = false;
    // The bone table's names, which the level definitions of a description share.
    std::vector<Ryn::String> boneNames_;
    std::vector<std::unique_ptr<KorvexIndexedMeshDefinition>> levelDefinitions_;
    // One reference each, in MATT order.
    std::vector<Ryn::Material*> materialTable_;
};
