#include "mesh/KorvexIndexedMeshLODDefinition.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <type_traits>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>

#include "mesh/IndexedMeshParts.h"
#include "os/Assert.h"
#include "ryn/ConfigParser.h"
#include "ryn/GeometryChunk.h"
#include "ryn/Texture.h"
#include "ryn/VertexType.h"

using namespace LodMeshFormat;
using IndexedMeshParts::FilePart;
using IndexedMeshParts::FolderPart;

namespace {

// Smallest encodings, against which counts are checked before anything is
// allocated or looped.
constexpr uint64_t kChunkHeader = 8;                // tag and size
constexpr uint64_t kEmptyString = 8;                // a padded empty string
constexpr uint64_t kNamedLevelMin = 4 + kEmptyString;  // the animated byte may be missing
constexpr uint64_t kPropertyMin = 2 * kEmptyString;
constexpr uint64_t kTextureMin = 4 + kEmptyString + 4;
constexpr uint64_t kMatlMin = kChunkHeader + 4 + kEmptyString + 4 + 4 + 4 + 48 + 4 + 4;
constexpr uint64_t kBoneMin = 2 * kEmptyString + 12 + 36;
constexpr uint64_t kPointMin = kEmptyString + 36 + 12;
constexpr uint64_t kListMin = 8;
constexpr uint64_t kItemBytes = 20;
constexpr uint64_t kGeomMin = kChunkHeader + 4 + 4 + 4 + 16;  // version 101
constexpr uint64_t kLchkMin = kChunkHeader + 12 + kGeomMin;
constexpr uint64_t kMeshMin = kChunkHeader + 20;

// Bits 0 and 1 are the point and line codes, which carry no face normals.
bool HasNoFaceNormals(uint32_t code) { return (code & 3u) != 0; }

// The name without the "owner*folder*" that reading put in front of it.
std::string_view UndecoratedName(std::string_view name) {
    const size_t first = name.find(kDecorationSeparator);
    if (first == std::string_view::npos) return name;
    const size_t second = name.find(kDecorationSeparator, first + 1);
    if (second == std::string_view::npos) return name;
    return name.substr(second + 1);
}

bool EndsWithCullMark(std::string_view name) {
    if (name.size() < kCullSuffix.size()) return false;
    return Ryn::EqualsIgnoreCaseAscii(name.substr(name.size() - kCullSuffix.size()), kCullSuffix);
}

bool AllFinite(const float* values, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) return false;
    }
    return true;
}

}  // namespace

LodLevel::LodLevel(const LodLevel& other)
    : chunkCount(other.chunkCount), totalVertices(other.totalVertices), totalFaces(other.totalFaces),
      hardwareAnimation(other.hardwareAnimation), chunkBoneNames(other.chunkBoneNames),
      chunkFloats(other.chunkFloats) {
    SharedRefArray::Assign(chunks, other.chunks);
    SharedVRefArray<Ryn::Material>::Assign(materials, other.materials);
}

LodLevel& LodLevel::operator=(const LodLevel& other) {
    if (this == &other) return *this;
    chunkCount = other.chunkCount;
    totalVertices = other.totalVertices;
    totalFaces = other.totalFaces;
    hardwareAnimation = other.hardwareAnimation;
    chunkBoneNames = other.chunkBoneNames;
    chunkFloats = other.chunkFloats;
    SharedRefArray::Assign(chunks, other.chunks);
    SharedVRefArray<Ryn::Material>::Assign(materials, other.materials);
    return *this;
}

LodLevel::~LodLevel() {
    SharedRefArray::Release(chunks);
    SharedVRefArray<Ryn::Material>::Release(materials);
}

KorvexIndexedMeshLODDefinition::KorvexIndexedMeshLODDefinition(const MeshOptions& options)
    : KorvexIndexedMeshDefinition(options) {}

KorvexIndexedMeshLODDefinition::~KorvexIndexedMeshLODDefinition() {
    for (Ryn::Material* material : materialTable_) ReleaseVRefIfSet(material);
}

// The image, the bounded scalar reads and what the readers need from the caller.
struct KorvexIndexedMeshLODDefinition::ReadContext {
    MeshChunkReader reader;
    Ryn::Display& display;
    Ryn::MaterialManager& manager;
    Ryn::Resource* resource;
    uint32_t defaultVertexColour;

    Ryn::MemoryFile& Image() { return reader.Image(); }
    uint64_t Left(const MeshChunk& chunk) {
        const uint64_t at = Image().Position();
        return chunk.end > at ? chunk.end - at : 0;
    }
    // Each read stays inside the chunk, else false and nothing taken.
    bool U32(const MeshChunk& chunk, uint32_t& value) { return Left(chunk) >= 4 && Image().Read(value); }
    bool F32(const MeshChunk& chunk, float& value) { return Left(chunk) >= 4 && Image().Read(value); }
    bool Floats(const MeshChunk& chunk, float* values, uint32_t count) {
        return Left(chunk) >= uint64_t{4} * count && Image().ReadBlock(values, uint64_t{4} * count);
    }
    // A count whose items take at least `itemMin` bytes each must fit in the chunk.
    bool Count(const MeshChunk& chunk, uint32_t& count, uint64_t itemMin) {
        return U32(chunk, count) && uint64_t{count} * itemMin <= Left(chunk);
    }
    // The tag, size and version of a required chunk.
    int Open(const char* tag, const MeshChunk& parent, MeshChunk& chunk, uint32_t lowest, uint32_t highest,
             uint32_t* version = nullptr) {
        uint32_t read;
        if (int r = reader.OpenVersioned(tag, parent, lowest, highest, chunk, read)) return r;
        if (version) *version = read;
        return kMeshSuccess;
    }
    // Whether the chunk `tag` comes next; nothing is taken.
    bool NextIs(const char* tag, const MeshChunk& parent) {
        return Left(parent) >= 4 && std::memcmp(Image().Data() + Image().Position(), tag, 4) == 0;
    }
    // An optional chunk: false when it is not next (nothing taken).
    bool Peek(const char* tag, const MeshChunk& parent) { return Left(parent) >= 4 && reader.PeekChunk(tag); }

    // "owner*folder*name" from the resource; the name itself without one.
    std::string Decorate(std::string_view name) const {
        if (resource == nullptr) return std::string(name);
        std::string out(resource->GetOwnerName().View());
        out += kDecorationSeparator;
        out += FolderPart(resource->GetName().View());
        out += kDecorationSeparator;
        out += name;
        return out;
    }
    // A texture's file name placed beside the mesh.
    std::string TexturePath(std::string_view name) const {
        const std::string_view file = FilePart(name);
        if (resource == nullptr) return std::string(file);
        const std::string_view folder = FolderPart(resource->GetName().View());
        if (folder.empty()) return std::string(file);
        return std::string(folder) + "/" + std::string(file);
    }
};

int KorvexIndexedMeshLODDefinition::Read(Ryn::Display* display, Ryn::MaterialManager* materials,
                                         Ryn::Resource* resource, const char* fileName, uint32_t defaultVertexColour) {
    if (materials == nullptr) return kMeshMissingArgument;
    if (display == nullptr || fileName == nullptr) return kMeshNotMade;
    Ryn::ResourceDatabase* database = resource != nullptr ? resource->GetDatabase() : nullptr;
    Ryn::File file;
    const int opened = database != nullptr ? database->OpenFile(fileName, file)
                                           : file.Open(fileName, Ryn::File::kRead | Ryn::File::kRegularOnly);
    if (opened != 0) return kMeshNoData;
    const std::string path = file.GetPath();
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (;;) {
        const uint32_t n = file.Read(buffer, sizeof buffer);
        if (n == 0) break;
        // The outer size is 32-bit: no mesh file is larger.
        if (bytes.size() + n > std::numeric_limits<uint32_t>::max() + uint64_t{8}) return kMeshBadChunk;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    file.Close();
    Ryn::MemoryFile image(std::move(bytes));
    return ReadImage(*display, materials, resource, image, path, defaultVertexColour);
}

int KorvexIndexedMeshLODDefinition::ReadImage(Ryn::Display& display, Ryn::MaterialManager* materials,
                                              Ryn::Resource* resource, Ryn::MemoryFile& image,
                                              std::string_view fileName, uint32_t defaultVertexColour) {
    if (materials == nullptr) return kMeshMissingArgument;
    displayCapability_ = display.HasCapability(kSkinningCapability);
    if (displayCapability_) matrixLimit_ = kMatrixLimitReduced;
    ReadContext c{MeshChunkReader(image), display, *materials, resource, defaultVertexColour};
    MeshChunk file;
    if (int r = c.reader.OpenFile(kLodMeshForm, file)) return r;
    if (int r = ReadInfo(c, file)) return r;
    if (int r = ReadMatt(c, file)) return r;
    if (c.Peek("BONT", file)) {
        if (int r = ReadBont(c, file)) return r;
    }
    if (c.Peek("RBOT", file)) {
        if (int r = ReadRbot(c, file)) return r;
    }
    if (c.NextIs("ATCH", file)) {
        const KorvexMeshReadContext context{&c.reader, &display, materials, resource, defaultVertexColour};
        if (int r = ReadATCH(context, file)) return r;
    }
    levels_.resize(levelCount_);
    for (uint32_t i = 0; i < levelCount_; ++i) {
        if (int r = ReadMesh(c, file, i)) return r;
    }
    if (distances_.empty()) return kMeshBadChunk;
    if (int r = c.reader.EndChunk(file)) return r;
    return FinishRead(fileName);
}

int KorvexIndexedMeshLODDefinition::ReadInfo(ReadContext& c, const MeshChunk& file) {
    MeshChunk info;
    if (int r = c.Open("INFO", file, info, kInfoVersion, kInfoVersion)) return r;
    float position[3], orientation[4], cutOffs[5];
    uint32_t calcPoint, namedCount;
    if (!c.Floats(info, position, 3) || !c.Floats(info, orientation, 4) || !c.U32(info, levelCount_) ||
        !c.U32(info, calcPoint) || !c.Floats(info, cutOffs, 5) || !c.Count(info, namedCount, kNamedLevelMin))
        return kMeshBadChunk;
    // Every level is a MESH chunk of the file.
    if (uint64_t{levelCount_} * kMeshMin > c.Left(file)) return kMeshBadChunk;
    if (calcPoint > static_cast<uint32_t>(LodCalcPoint::kFar)) return kMeshBadChunk;
    if (!AllFinite(cutOffs, 5)) return kMeshBadChunk;
    position_ = Ryn::Vector3(position[0], position[1], position[2]);
    orientation_ = {orientation[0], orientation[1], orientation[2], orientation[3]};
    orientation_.Normalize();
    calcPoint_ = static_cast<LodCalcPoint>(calcPoint);
    offset_ = cutOffs[0];
    multiplier_ = cutOffs[1];
    animationCutOff_ = cutOffs[2];
    renderCutOff_ = cutOffs[3];
    attachmentCutOff_ = cutOffs[4];
    namedLevels_.reserve(namedCount);
    for (uint32_t i = 0; i < namedCount; ++i) {
        LodNamedLevel named;
        Ryn::String name;
        if (!c.U32(info, named.level)) return kMeshBadChunk;
        if (int r = c.reader.ReadString(info, name)) return r;
        named.name = Ryn::PString(Ryn::AsciiLowerCopy(name.View()));
        uint8_t animated = 0;
        if (c.Left(info) >= 1) c.Image().ReadBlock(&animated, 1);
        named.animated = animated != 0;
        namedLevels_.push_back(std::move(named));
    }
    return c.reader.EndChunk(info);
}

int KorvexIndexedMeshLODDefinition::ReadMatt(ReadContext& c, const MeshChunk& file) {
    MeshChunk matt;
    if (int r = c.Open("MATT", file, matt, kTableVersion, kTableVersion)) return r;
    uint32_t count;
    if (!c.Count(matt, count, kMatlMin)) return kMeshBadChunk;
    materialTable_.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (int r = ReadMatl(c, matt)) return r;
    }
    return c.reader.EndChunk(matt);
}

int KorvexIndexedMeshLODDefinition::ReadMatl(ReadContext& c, const MeshChunk& matt) {
    MeshChunk matl;
    if (int r = c.Open("MATL", matt, matl, kMaterialVersion, kMaterialVersion)) return r;
    Ryn::String name;
    if (int r = c.reader.ReadString(matl, name)) return r;
    uint32_t propertyCount;
    if (!c.Count(matl, propertyCount, kPropertyMin)) return kMeshBadChunk;
    std::vector<std::pair<Ryn::String, Ryn::String>> properties(propertyCount);
    for (auto& [key, value] : properties) {
        if (int r = c.reader.ReadString(matl, key)) return r;
        if (int r = c.reader.ReadString(matl, value)) return r;
    }
    uint32_t twoSided, textureCount;
    float materialFloat, colours[12], power;
    if (!c.U32(matl, twoSided) || !c.F32(matl, materialFloat) || !c.Floats(matl, colours, 12) ||
        !c.F32(matl, power) || !c.Count(matl, textureCount, kTextureMin))
        return kMeshBadChunk;
    struct TextureEntry {
        uint32_t stage;
        Ryn::String name;
        float weight;
    };
    std::vector<TextureEntry> textures(textureCount);
    for (TextureEntry& texture : textures) {
        if (!c.U32(matl, texture.stage)) return kMeshBadChunk;
        if (int r = c.reader.ReadString(matl, texture.name)) return r;
        if (!c.F32(matl, texture.weight)) return kMeshBadChunk;
    }

    Ryn::Material* material = nullptr;
    const int found = c.manager.Lookup(c.Decorate(name.View()), &material);
    if (found != Ryn::kMaterialOk || material == nullptr) {
        ReleaseVRefIfSet(material);
        return found == Ryn::kMaterialUnknown ? kMeshUnknownMaterial : kMeshMaterialFailed;
    }
    Ryn::DisplayMaterial display;
    Ryn::Color* slots[4] = {&display.ambient, &display.diffuse, &display.specular, &display.emissive};
    for (int k = 0; k < 4; ++k) {
        slots[k]->r = colours[k * 3];
        slots[k]->g = colours[k * 3 + 1];
        slots[k]->b = colours[k * 3 + 2];
    }
    // The file keeps the fourth colour doubled.
    display.emissive = {display.emissive.r * 0.5f, display.emissive.g * 0.5f, display.emissive.b * 0.5f,
                        display.emissive.a * 0.5f};
    display.power = power;
    material->SetDisplayMaterialProperties(display);
    material->SetFlags((material->GetFlags() & ~1u) | (twoSided != 0 ? 1u : 0u));
    material->SetFloat(materialFloat);
    for (const auto& [key, value] : properties) material->SetProperty(key.View(), value.View());
    Ryn::ResourceDatabase* database = c.resource ? c.resource->GetDatabase() : nullptr;
    for (const TextureEntry& texture : textures) {
        // A texture that does not load leaves the mesh usable.
        material->SetTexture(static_cast<int>(texture.stage), database, Ryn::PString(c.TexturePath(texture.name.View())),
                             texture.weight);
    }
    materialTable_.push_back(material);
    return kMeshSuccess;
}

int KorvexIndexedMeshLODDefinition::ReadBont(ReadContext& c, const MeshChunk& file) {
    MeshChunk bont;
    if (int r = c.reader.ReadChunkEnd(file, bont)) return r;
    uint32_t version, count;
    if (int r = c.reader.ReadVersion(bont, kTableVersion, kTableVersion, version)) return r;
    if (!c.Count(bont, count, kBoneMin)) return kMeshBadChunk;
    bones_.resize(count);
    for (LodBone& bone : bones_) {
        if (int r = c.reader.ReadString(bont, bone.name)) return r;
        if (int r = c.reader.ReadString(bont, bone.parent)) return r;
        if (!c.Floats(bont, bone.position.data(), 3) || !c.Floats(bont, bone.orientation.data(), 9))
            return kMeshBadChunk;
    }
    hasBoneTable_ = true;
    return c.reader.EndChunk(bont);
}

int KorvexIndexedMeshLODDefinition::ReadRbot(ReadContext& c, const MeshChunk& file) {
    MeshChunk rbot;
    if (int r = c.reader.ReadChunkEnd(file, rbot)) return r;
    uint32_t version, count;
    if (int r = c.reader.ReadVersion(rbot, kTableVersion, kTableVersion, version)) return r;
    if (!c.Count(rbot, count, kBoneMin)) return kMeshBadChunk;
    // Each bone placed so far by name (the first of a name) with its depth.
    std::unordered_map<std::string, std::pair<Ryn::Particle*, uint32_t>> placed;
    placed.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        Ryn::String name, parent;
        Ryn::Vector3f position;
        Ryn::Matrix3f orientation;
        if (int r = c.reader.ReadString(rbot, name)) return r;
        if (int r = c.reader.ReadString(rbot, parent)) return r;
        if (!c.Floats(rbot, position.data(), 3) || !c.Floats(rbot, orientation.data(), 9)) return kMeshBadChunk;
        auto bone = std::make_unique<Ryn::ParticleBone>(Ryn::PString(name.View()));
        bone->SetPosition(position);
        bone->SetOrientation(orientation);
        bone->SetBoundingVolume(
            std::make_unique<Ryn::ParticleVisibleBoundingBox>(Ryn::Vector3f{-0.01f, -0.01f, -0.01f},
                                                              Ryn::Vector3f{0.01f, 0.01f, 0.01f}));
        if (skeleton_ == nullptr) {
            if (!parent.IsEmpty()) return kMeshBadChunk;
            placed.emplace(std::string(name.View()), std::make_pair(bone.get(), 0u));
            skeleton_ = std::move(bone);
            continue;
        }
        std::pair<Ryn::Particle*, uint32_t> under{skeleton_.get(), 0};
        if (!parent.IsEmpty()) {
            const auto found = placed.find(std::string(parent.View()));
            if (found != placed.end()) under = found->second;
        }
        if (under.second + 1 >= kMaxBoneDepth) return kMeshBadChunk;
        if (!under.first->Add(bone.get())) return kMeshBadChunk;
        placed.emplace(std::string(name.View()), std::make_pair(bone.get(), under.second + 1));
        bone.release();  // the tree owns it now
    }
    return c.reader.EndChunk(rbot);
}

int KorvexIndexedMeshLODDefinition::ReadMesh(ReadContext& c, const MeshChunk& file, uint32_t index) {
    MeshChunk mesh;
    if (int r = c.Open("MESH", file, mesh, kTableVersion, kTableVersion)) return r;
    uint32_t chunkCount;
    float distance;
    if (!c.U32(mesh, chunkCount) || !c.U32(mesh, maxWeightsPerVertex_) || !c.U32(mesh, maxMatricesPerChunk_) ||
        !c.F32(mesh, distance))
        return kMeshBadChunk;
    if (uint64_t{chunkCount} * kLchkMin > c.Left(mesh)) return kMeshBadChunk;
    LodLevel& level = levels_[index];
    level.hardwareAnimation = maxWeightsPerVertex_ >= 1 && maxWeightsPerVertex_ <= weightLimit_ &&
                              maxMatricesPerChunk_ <= matrixLimit_ && displayCapability_ &&
                              !options_.softwareAnimation.IsSetTrue();
    // The base's blend defaults follow the level being read.
    hardwareAnimation_ = level.hardwareAnimation;
    if (distance != kNamedLevelDistance) {
        if (!std::isfinite(distance)) return kMeshBadChunk;
        if (!distances_.empty() && distance < distances_.back()) return kMeshBadChunk;
        distances_.push_back(distance);
        // Distance levels come first and in order.
        if (distances_.size() != index + size_t{1}) return kMeshBadChunk;
    } else {
        const bool named = std::any_of(namedLevels_.begin(), namedLevels_.end(),
                                       [&](const LodNamedLevel& n) { return n.level == index; });
        if (!named) return kMeshBadChunk;
    }
    if (!SharedRefArray::Create(level.chunks, chunkCount) ||
        !SharedVRefArray<Ryn::Material>::Create(level.materials, chunkCount))
        return kMeshBadChunk;
    if (c.Peek("LODB", mesh)) {
        if (int r = ReadLodb(c, mesh, index)) return r;
    }
    level.chunkCount = chunkCount;
    for (uint32_t j = 0; j < level.chunkCount;) {
        if (int r = ReadLchk(c, mesh, level, j)) return r;
        if (level.chunks->Count() == j) {
            // An empty chunk was dropped with all it brought, its bone name
            // included, and the next one takes its index.
            --level.chunkCount;
            continue;
        }
        ++j;
    }
    return c.reader.EndChunk(mesh);
}

int KorvexIndexedMeshLODDefinition::ReadLodb(ReadContext& c, const MeshChunk& mesh, uint32_t index) {
    MeshChunk lodb;
    if (int r = c.reader.ReadChunkEnd(mesh, lodb)) return r;
    uint32_t version;
    if (int r = c.reader.ReadVersion(lodb, kTableVersion, kTableVersion, version)) return r;
    // Bones get entries up to this level only now; a LODB in each level
    // would have paid 4 bytes per bone for them.
    if (uint64_t{bones_.size()} * (uint64_t{index} + 1) * 4 > c.Image().Size()) return kMeshBadChunk;
    for (LodBone& bone : bones_) {
        bone.levels.resize(size_t{index} + 1);
        uint32_t listCount;
        if (!c.Count(lodb, listCount, kListMin)) return kMeshBadChunk;
        std::vector<LodInfluenceList>& lists = bone.levels[index];
        lists.clear();
        lists.reserve(listCount);
        for (uint32_t k = 0; k < listCount; ++k) {
            LodInfluenceList list;
            uint32_t itemCount;
            if (!c.U32(lodb, list.chunk) || !c.Count(lodb, itemCount, kItemBytes)) return kMeshBadChunk;
            list.items.resize(itemCount);
            for (LodInfluenceItem& item : list.items) {
                if (!c.U32(lodb, item.vertex) || !c.F32(lodb, item.weight) || !c.Floats(lodb, item.offset, 3))
                    return kMeshBadChunk;
            }
            if (itemCount != 0) lists.push_back(std::move(list));
        }
    }
    return c.reader.EndChunk(lodb);
}

int KorvexIndexedMeshLODDefinition::ReadLchk(ReadContext& c, const MeshChunk& mesh, LodLevel& level, uint32_t index) {
    MeshChunk lchk;
    if (int r = c.Open("LCHK", mesh, lchk, kTableVersion, kTableVersion)) return r;
    uint32_t unused, materialIndex;
    if (!c.U32(lchk, unused) || !c.U32(lchk, materialIndex)) return kMeshBadChunk;
    if (materialIndex >= materialTable_.size()) return kMeshBadChunk;
    LevelChunk made;
    if (int r = ReadGeom(c, lchk, level, *materialTable_[materialIndex], made)) return r;
    if (c.Left(lchk) > 0 && c.Peek("NINF", lchk)) {
        if (int r = ReadNinf(c, lchk, *made.chunk)) return r;
    }
    if (int r = c.reader.EndChunk(lchk)) return r;
    Ryn::GeometryChunk* chunk = made.chunk.get();
    if (chunk->GetVertexCount() == 0 || chunk->GetFaceCount() == 0 || chunk->GetIndexCount() == 0) return kMeshSuccess;
    KORVEX_ASSERT(level.chunks->Count() == index);
    if (!SharedRefArray::Append(level.chunks, chunk) ||
        !SharedVRefArray<Ryn::Material>::Append(level.materials, materialTable_[materialIndex]))
        return kMeshBadChunk;
    level.chunkBoneNames.push_back(made.boneName);
    level.chunkFloats.push_back(made.chunkFloat);
    level.totalVertices += chunk->GetVertexCount();
    level.totalFaces += chunk->GetFaceCount();
    return kMeshSuccess;
}

int KorvexIndexedMeshLODDefinition::ReadGeom(ReadContext& c, const MeshChunk& lchk, const LodLevel& level,
                                             Ryn::Material& material, LevelChunk& made) {
    MeshChunk geom;
    uint32_t version;
    if (int r = c.Open("GEOM", lchk, geom, kGeomLowest, kGeomWritten, &version)) return r;
    uint32_t primitive, streams = 0, vertexCount, faceCount, indexCount, faceNormalCount, weightsPerVertex = 0;
    if (!c.U32(geom, primitive)) return kMeshBadChunk;
    if (version >= 201 && !c.U32(geom, streams)) return kMeshBadChunk;
    if (!c.F32(geom, made.chunkFloat) || !c.U32(geom, vertexCount) || !c.U32(geom, faceCount) ||
        !c.U32(geom, indexCount) || !c.U32(geom, faceNormalCount))
        return kMeshBadChunk;
    if (version >= 102 && !c.U32(geom, weightsPerVertex)) return kMeshBadChunk;
    if (version >= 103) {
        if (int r = c.reader.ReadString(geom, made.boneName)) return r;
    }
    const uint32_t code = primitive & Ryn::ChunkFlag::kPrimitiveMask;
    uint32_t kind = 0;
    if (!PrimitiveKind(code, kind)) return kMeshBadChunk;
    // Every block must fit before the chunk's end before a chunk is made.
    const bool tangents = (streams & 1u) != 0;
    const uint64_t need = uint64_t{vertexCount} * kVertexBytes + uint64_t{indexCount} * 2 +
                          uint64_t{vertexCount} * 12 + uint64_t{faceNormalCount} * 12 +
                          (tangents ? uint64_t{vertexCount} * 12 : 0);
    if (need != c.Left(geom)) return kMeshBadChunk;
    // Faces need their indices.
    if (code == Ryn::ChunkFlag::kTriangleList && uint64_t{faceCount} * 3 > indexCount) return kMeshBadChunk;
    if ((code == Ryn::ChunkFlag::kTriangleStrip || code == Ryn::ChunkFlag::kTriangleFan) && faceCount != 0 &&
        uint64_t{faceCount} + 2 > indexCount)
        return kMeshBadChunk;

    Ryn::StandardChunkHint hint = ChunkHint(weightsPerVertex, level.hardwareAnimation, weightLimit_, matrixLimit_);
    hint.database = c.resource ? c.resource->GetDatabase() : nullptr;
    hint.chunkFloat = made.chunkFloat;
    Ryn::GeometryChunk* chunk =
        material.CreateGeometryChunk(vertexCount, faceCount, indexCount, faceNormalCount, kind, hint);
    if (chunk == nullptr) return kMeshBadChunk;
    made.chunk.reset(chunk);  // a new chunk holds one reference
    if (chunk->GetVertexCount() != vertexCount || chunk->GetIndexCount() != indexCount) return kMeshBadChunk;
    chunk->SetFlags((chunk->GetFlags() & ~Ryn::ChunkFlag::kPrimitiveMask) | code);
    chunk->SetFaceCount(faceCount);
    if (int r = FillBlendDefaults(*chunk, weightsPerVertex, hint)) return r;

    const Ryn::StridedArray<Ryn::Vector3> positions = chunk->GetVector3Array(Ryn::VertexItem::kPosition);
    const Ryn::StridedArray<Ryn::Vector2> texCoords = chunk->GetVector2Array(Ryn::VertexItem::kTexCoord0);
    const Ryn::StridedArray<uint32_t> colours = chunk->GetUDwordArray(Ryn::VertexItem::kDiffuse);
    auto at = [](auto array, uint32_t i) {
        using T = std::remove_reference_t<decltype(*array.data)>;
        return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(array.data) + size_t{i} * array.stride);
    };
    for (uint32_t i = 0; i < vertexCount; ++i) {
        float v[5];
        c.Image().ReadBlock(v, sizeof v);
        if (positions.data) *at(positions, i) = {v[0], v[1], v[2]};
        if (texCoords.data) *at(texCoords, i) = {v[3], v[4]};
        if (colours.data) *at(colours, i) = c.defaultVertexColour;
    }
    uint16_t* indices = chunk->GetIndexArray();
    if (indexCount != 0) {
        if (indices == nullptr) return kMeshMissingItem;
        c.Image().ReadBlock(indices, uint64_t{indexCount} * 2);
        if (!Ryn::IndicesBelow(indices, indexCount, vertexCount)) return kMeshBadChunk;
    }
    const Ryn::StridedArray<Ryn::Vector3> normals = chunk->GetVector3Array(Ryn::VertexItem::kNormal);
    for (uint32_t i = 0; i < vertexCount; ++i) {
        float n[3];
        c.Image().ReadBlock(n, sizeof n);
        if (normals.data) *at(normals, i) = {n[0], n[1], n[2]};
    }
    std::vector<Ryn::Vector3> faceNormals(faceNormalCount);
    if (faceNormalCount != 0) c.Image().ReadBlock(faceNormals.data(), uint64_t{faceNormalCount} * 12);
    chunk->SetFaceNormalArray(std::move(faceNormals));
    if (tangents) {
        const Ryn::StridedArray<Ryn::Vector3> out = chunk->GetVector3Array(Ryn::VertexItem::kTangent);
        for (uint32_t i = 0; i < vertexCount; ++i) {
            float t[3];
            c.Image().ReadBlock(t, sizeof t);
            if (out.data) *at(out, i) = {t[0], t[1], t[2]};
        }
    }
    return c.reader.EndChunk(geom);
}

int KorvexIndexedMeshLODDefinition::ReadNinf(ReadContext& c, const MeshChunk& lchk, Ryn::GeometryChunk& chunk) {
    MeshChunk ninf;
    if (int r = c.reader.ReadChunkEnd(lchk, ninf)) return r;
    uint32_t version;
    if (int r = c.reader.ReadVersion(ninf, kTableVersion, kTableVersion, version)) return r;
    const uint64_t bytes = uint64_t{chunk.GetFaceCount()} * 12;
    if (bytes > c.Left(ninf)) return kMeshBadChunk;
    std::vector<uint32_t> neighbours(size_t{chunk.GetFaceCount()} * 3);
    if (bytes != 0) c.Image().ReadBlock(neighbours.data(), bytes);
    chunk.SetFaceNeighborArray(std::move(neighbours));
    return c.reader.EndChunk(ninf);
}

int KorvexIndexedMeshLODDefinition::FinishRead(std::string_view fileName) {
    name_ = Ryn::PString(FilePart(fileName));
    if (int r = BuildSkeleton()) return r;
    ApplyLevelInfluences();
    ComputeLevelBounds();
    CollectCullPoints();
    ShowLevel(levels_[distances_.size() - 1]);
    return kMeshSuccess;
}

void KorvexIndexedMeshLODDefinition::ShowLevel(const LodLevel& level) {
    chunkCount_ = level.chunkCount;
    totalVertices_ = level.totalVertices;
    totalFaces_ = level.totalFaces;
    KorvexChunkArray::Assign(chunks_, level.chunks);
    KorvexMaterialArray::Assign(materials_, level.materials);
    hardwareAnimation_ = level.hardwareAnimation;
}

void KorvexIndexedMeshLODDefinition::CollectCullPoints() {
    cullPoints_.clear();
    for (KorvexMeshPoint& point : points_) {
        // Every mark goes, those that taking one out brings together
        // included, so that the one the writer appends is the only one
        // read back. One pass: a mark is taken out as soon as it is complete.
        const std::string_view name = point.name.View();
        std::string kept;
        kept.reserve(name.size());
        bool marked = false;
        for (const char ch : name) {
            kept += ch;
            if (EndsWithCullMark(kept)) {
                kept.resize(kept.size() - kCullSuffix.size());
                marked = true;
            }
        }
        if (!marked) continue;
        point.name = Ryn::PString(kept);
        cullPoints_.push_back(point.name);
    }
}

int KorvexIndexedMeshLODDefinition::BuildSkeleton() {
    if (bones_.empty()) return kMeshSuccess;
    // The first bone without a parent is the root; the others hang under
    // their parent (the first bone of that name) when it is found, else under the root.
    const size_t count = bones_.size();
    size_t root = count;
    for (size_t k = 0; k < count; ++k) {
        if (bones_[k].parent.IsEmpty()) {
            root = k;
            break;
        }
    }
    if (root == count) return kMeshSuccess;
    std::unordered_map<std::string_view, size_t> byName;
    byName.reserve(count);
    for (size_t k = 0; k < count; ++k) byName.emplace(bones_[k].name.View(), k);
    // Parents in table order, as the tree takes them: a bone that would hang
    // under itself or a descendant goes under the root. Walks upwards stop
    // past the deepest nesting allowed, which such a bone would exceed anyway.
    std::vector<size_t> up(count, count);
    for (size_t k = 0; k < count; ++k) {
        if (k == root) continue;
        size_t parent = root;
        if (!bones_[k].parent.IsEmpty()) {
            const auto found = byName.find(bones_[k].parent.View());
            if (found != byName.end()) parent = found->second;
        }
        uint32_t steps = 0;
        size_t p = parent;
        for (; p != count && p != k && steps <= kMaxBoneDepth; p = up[p]) ++steps;
        if (steps > kMaxBoneDepth) return kMeshBadChunk;
        up[k] = p == k ? root : parent;
    }
    // Nesting beyond the deepest allowed is refused, as in indexed meshes.
    std::vector<uint32_t> depth(count, ~0u);
    depth[root] = 0;
    std::vector<size_t> path;
    for (size_t k = 0; k < count; ++k) {
        size_t p = k;
        path.clear();
        while (depth[p] == ~0u) {
            path.push_back(p);
            p = up[p];
            KORVEX_ASSERT(p != count);
        }
        uint32_t d = depth[p];
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            depth[*it] = ++d;
            if (d >= kMaxBoneDepth) return kMeshBadChunk;
        }
    }
    std::vector<std::unique_ptr<Ryn::ParticleBone>> owned(count);
    for (size_t k = 0; k < count; ++k) {
        owned[k] = std::make_unique<Ryn::ParticleBone>(Ryn::PString(bones_[k].name.View()));
        owned[k]->SetPosition(bones_[k].position);
        owned[k]->SetOrientation(bones_[k].orientation);
        owned[k]->SetBoundingVolume(std::make_unique<Ryn::ParticleVisibleBoundingBox>(
            Ryn::Vector3f{-0.01f, -0.01f, -0.01f}, Ryn::Vector3f{0.01f, 0.01f, 0.01f}));
    }
    std::vector<Ryn::ParticleBone*> made(count);
    for (size_t k = 0; k < count; ++k) made[k] = owned[k].get();
    for (size_t k = 0; k < count; ++k) {
        if (k == root) continue;
        const bool added = made[up[k]]->Add(made[k]);
        KORVEX_ASSERT(added);
        static_cast<void>(added);
        static_cast<void>(owned[k].release());
    }
    skeleton_ = std::move(owned[root]);
    return kMeshSuccess;
}

void KorvexIndexedMeshLODDefinition::ApplyLevelInfluences() {
    for (uint32_t i = 0; i < levels_.size(); ++i) {
        const LodLevel& level = levels_[i];
        for (uint32_t k = 0; k < bones_.size(); ++k) {
            if (i >= bones_[k].levels.size()) continue;
            for (const LodInfluenceList& list : bones_[k].levels[i]) {
                if (list.chunk < level.chunkCount) ApplyInfluenceItems(*level.chunks->Get(list.chunk), k, list.items);
            }
        }
    }
}

void KorvexIndexedMeshLODDefinition::ComputeLevelBounds() {
    boxMin_ = boxMax_ = {};
    if (distances_.empty()) return;
    const LodLevel& level = levels_[distances_.size() - 1];
    bool first = true;
    for (uint32_t j = 0; j < level.chunkCount; ++j) {
        Ryn::GeometryChunk* chunk = level.chunks->Get(j);
        const Ryn::StridedArray<const Ryn::Vector3> positions =
            static_cast<const Ryn::GeometryChunk*>(chunk)->GetVector3Array(Ryn::VertexItem::kPosition);
        if (positions.data == nullptr) continue;
        for (uint32_t i = 0; i < chunk->GetVertexCount(); ++i) {
            const Ryn::Vector3& p = *reinterpret_cast<const Ryn::Vector3*>(
                reinterpret_cast<const uint8_t*>(positions.data) + size_t{i} * positions.stride);
            if (first) {
                boxMin_ = boxMax_ = p;
                first = false;
                continue;
            }
            boxMin_ = Ryn::Vector3(std::min(boxMin_.x, p.x), std::min(boxMin_.y, p.y), std::min(boxMin_.z, p.z));
            boxMax_ = Ryn::Vector3(std::max(boxMax_.x, p.x), std::max(boxMax_.y, p.y), std::max(boxMax_.z, p.z));
        }
    }
}

void KorvexIndexedMeshLODDefinition::CompleteLoading(Ryn::Display& display) {
    for (const auto& level : levelDefinitions_) {
        level->ApplyTextures();
        const std::vector<KorvexMeshTextureEntry>& failed = level->GetFailedTextures();
        failedTextures_.insert(failedTextures_.end(), failed.begin(), failed.end());
    }
    levelDefinitions_.clear();
    // A later level's material gives way to the first equal one of an earlier level.
    for (size_t i = 1; i < levels_.size(); ++i) {
        LodLevel& level = levels_[i];
        KorvexMaterialArray::Handle shared = nullptr;
        if (!KorvexMaterialArray::Create(shared, level.chunkCount)) continue;
        for (uint32_t j = 0; j < level.chunkCount; ++j) {
            Ryn::Material* material = level.materials->Get(j);
            Ryn::Material* equal = nullptr;
            for (size_t e = 0; e < i && equal == nullptr; ++e) {
                for (uint32_t k = 0; k < levels_[e].chunkCount && equal == nullptr; ++k) {
                    Ryn::Material* earlier = levels_[e].materials->Get(k);
                    if (earlier != nullptr && material != nullptr && earlier->GetKind() == material->GetKind() &&
                        material->Equals(*earlier))
                        equal = earlier;
                }
            }
            KorvexMaterialArray::Append(shared, equal != nullptr ? equal : material);
        }
        KorvexMaterialArray::Assign(level.materials, shared);
        KorvexMaterialArray::Release(shared);
    }
    if (!distances_.empty()) ShowLevel(levels_[distances_.size() - 1]);
    PrepareAllLevels(display);
}

void KorvexIndexedMeshLODDefinition::PrepareAllLevels(Ryn::Display& display) {
    for (const LodLevel& level : levels_) {
        for (uint32_t j = 0; j < level.chunkCount; ++j) {
            // A chunk's refusal is the display's to report.
            if (Ryn::GeometryChunk* chunk = level.chunks->Get(j)) chunk->InitializeBuffers(display, true);
        }
    }
}

uint32_t KorvexIndexedMeshLODDefinition::FixedLevel() const {
    for (const LodNamedLevel& named : namedLevels_) {
        if (named.name.View() == "collision" && named.level < levels_.size()) return named.level;
    }
    return distances_.empty() ? 0 : static_cast<uint32_t>(distances_.size() - 1);
}

uint32_t KorvexIndexedMeshLODDefinition::MaxItemsPerVertex(uint32_t level, uint32_t chunk,
                                                           uint32_t vertexCount) const {
    std::vector<uint32_t> counts(vertexCount);
    uint32_t most = 0;
    for (const LodBone& bone : bones_) {
        if (level >= bone.levels.size()) continue;
        for (const LodInfluenceList& list : bone.levels[level]) {
            if (list.chunk != chunk) continue;
            for (const LodInfluenceItem& item : list.items) {
                // Items naming a vertex outside the chunk are skipped.
                if (item.vertex >= vertexCount) continue;
                most = std::max(most, ++counts[item.vertex]);
            }
        }
    }
    return most;
}

int KorvexIndexedMeshLODDefinition::Write(Ryn::File& file) const {
    if (levels_.empty()) return kMeshNotMade;
    MeshChunkWriter w(file);
    const int64_t outer = w.OpenFile(kLodMeshForm);

    int64_t mark = w.OpenChunk("INFO");
    w.WriteUInt32(kInfoVersion);
    for (float f : {position_.x, position_.y, position_.z, orientation_.x, orientation_.y, orientation_.z,
                    orientation_.w})
        w.WriteFloat(f);
    w.WriteUInt32(static_cast<uint32_t>(levels_.size()));
    w.WriteUInt32(static_cast<uint32_t>(calcPoint_));
    for (float f : {offset_, multiplier_, animationCutOff_, renderCutOff_, attachmentCutOff_}) w.WriteFloat(f);
    w.WriteUInt32(static_cast<uint32_t>(namedLevels_.size()));
    for (const LodNamedLevel& named : namedLevels_) {
        w.WriteUInt32(named.level);
        w.WriteString(named.name.View());
        const uint8_t animated = named.animated ? 1 : 0;
        w.WriteBlock(&animated, 1, 1);
    }
    w.CloseChunk(mark);

    // The distinct materials in order of first use.
    std::vector<const Ryn::Material*> used;
    auto materialIndex = [&](const Ryn::Material* m) {
        return static_cast<uint32_t>(std::find(used.begin(), used.end(), m) - used.begin());
    };
    for (const LodLevel& level : levels_) {
        for (uint32_t j = 0; j < level.chunkCount; ++j) {
            const Ryn::Material* m = level.materials->Get(j);
            if (m != nullptr && materialIndex(m) == used.size()) used.push_back(m);
        }
    }
    mark = w.OpenChunk("MATT");
    w.WriteUInt32(kTableVersion);
    w.WriteUInt32(static_cast<uint32_t>(used.size()));
    for (const Ryn::Material* m : used) WriteMatl(w, *m);
    w.CloseChunk(mark);

    if (hasBoneTable_) {
        mark = w.OpenChunk("BONT");
        w.WriteUInt32(kTableVersion);
        w.WriteUInt32(static_cast<uint32_t>(bones_.size()));
        for (const LodBone& bone : bones_) {
            w.WriteString(bone.name.View());
            w.WriteString(bone.parent.View());
            w.WriteBlock(bone.position.data(), 4, 3);
            w.WriteBlock(bone.orientation.data(), 4, 9);
        }
        w.CloseChunk(mark);
    } else if (skeleton_ != nullptr) {
        std::vector<const Ryn::Particle*> order;
        auto walk = [&](auto&& self, const Ryn::Particle* p) -> void {
            // A particle that is not a bone is skipped with its subtree.
            if (dynamic_cast<const Ryn::ParticleBone*>(p) == nullptr) return;
            order.push_back(p);
            for (const Ryn::Particle* child : p->GetChildren()) self(self, child);
        };
        walk(walk, skeleton_.get());
        mark = w.OpenChunk("RBOT");
        w.WriteUInt32(kTableVersion);
        w.WriteUInt32(static_cast<uint32_t>(order.size()));
        for (const Ryn::Particle* p : order) {
            w.WriteString(p->GetName().View());
            w.WriteString(p == skeleton_.get() ? std::string_view() : p->GetParent()->GetName().View());
            w.WriteBlock(p->GetPosition().data(), 4, 3);
            w.WriteBlock(p->GetOrientation().data(), 4, 9);
        }
        w.CloseChunk(mark);
    }

    if (!points_.empty()) {
        mark = w.OpenChunk("ATCH");
        w.WriteUInt32(kTableVersion);
        w.WriteUInt32(static_cast<uint32_t>(points_.size()));
        for (const KorvexMeshPoint& point : points_) {
            std::string name(point.name.View());
            if (std::find(cullPoints_.begin(), cullPoints_.end(), point.name) != cullPoints_.end())
                name += kCullSuffix;
            w.WriteString(name);
            w.WriteBlock(point.orientation.data(), 4, 9);
            w.WriteBlock(&point.position.x, 4, 3);
        }
        w.CloseChunk(mark);
    }

    for (uint32_t i = 0; i < levels_.size(); ++i) {
        const LodLevel& level = levels_[i];
        uint32_t mostItems = 0, mostLists = 0;
        for (uint32_t j = 0; j < level.chunkCount; ++j) {
            mostItems = std::max(mostItems, MaxItemsPerVertex(i, j, level.chunks->Get(j)->GetVertexCount()));
            uint32_t lists = 0;
            for (const LodBone& bone : bones_) {
                if (i >= bone.levels.size()) continue;
                for (const LodInfluenceList& list : bone.levels[i]) lists += list.chunk == j ? 1 : 0;
            }
            mostLists = std::max(mostLists, lists);
        }
        mark = w.OpenChunk("MESH");
        w.WriteUInt32(kTableVersion);
        w.WriteUInt32(level.chunkCount);
        w.WriteUInt32(mostItems);
        w.WriteUInt32(mostLists);
        w.WriteFloat(i < distances_.size() ? distances_[i] : kNamedLevelDistance);
        if (hasBoneTable_) {
            const int64_t lodb = w.OpenChunk("LODB");
            w.WriteUInt32(kTableVersion);
            for (const LodBone& bone : bones_) {
                static const std::vector<LodInfluenceList> kNone;
                const std::vector<LodInfluenceList>& lists = i < bone.levels.size() ? bone.levels[i] : kNone;
                w.WriteUInt32(static_cast<uint32_t>(lists.size()));
                for (const LodInfluenceList& list : lists) {
                    w.WriteUInt32(list.chunk);
                    w.WriteUInt32(static_cast<uint32_t>(list.items.size()));
                    for (const LodInfluenceItem& item : list.items) {
                        w.WriteUInt32(item.vertex);
                        w.WriteFloat(item.weight);
                        w.WriteBlock(item.offset, 4, 3);
                    }
                }
            }
            w.CloseChunk(lodb);
        }
        for (uint32_t j = 0; j < level.chunkCount; ++j) {
            const Ryn::GeometryChunk& chunk = *level.chunks->Get(j);
            const int64_t lchk = w.OpenChunk("LCHK");
            w.WriteUInt32(kTableVersion);
            w.WriteUInt32(j);
            w.WriteUInt32(materialIndex(level.materials->Get(j)));
            WriteGeom(w, level, i, j);
            if (chunk.GetFaceCount() != 0 && !chunk.GetFaceNeighborArray().empty()) {
                const int64_t ninf = w.OpenChunk("NINF");
                w.WriteUInt32(kTableVersion);
                // Exactly the face count's worth: a shorter array is padded.
                std::vector<uint32_t> neighbours = chunk.GetFaceNeighborArray();
                neighbours.resize(size_t{chunk.GetFaceCount()} * 3);
                w.WriteBlock(neighbours.data(), 4, static_cast<uint32_t>(neighbours.size()));
                w.CloseChunk(ninf);
            }
            w.CloseChunk(lchk);
        }
        w.CloseChunk(mark);
    }
    w.CloseChunk(outer);
    return w.Ok() ? kMeshSuccess : kMeshNotMade;
}

void KorvexIndexedMeshLODDefinition::WriteMatl(MeshChunkWriter& w, const Ryn::Material& material) const {
    const int64_t mark = w.OpenChunk("MATL");
    w.WriteUInt32(kMaterialVersion);
    w.WriteString(UndecoratedName(material.GetName().View()));
    w.WriteUInt32(static_cast<uint32_t>(material.GetNumProperties()));
    for (int k = 0; k < material.GetNumProperties(); ++k) {
        const auto* property = material.GetProperty(k);
        w.WriteString(property->first);
        w.WriteString(property->second);
    }
    w.WriteUInt32(material.GetFlags() & 1u);
    w.WriteFloat(material.GetFloat());
    const Ryn::DisplayMaterial& d = material.GetDisplayMaterial();
    for (const Ryn::Color* colour : {&d.ambient, &d.diffuse, &d.specular}) {
        w.WriteFloat(colour->r);
        w.WriteFloat(colour->g);
        w.WriteFloat(colour->b);
    }
    w.WriteFloat(d.emissive.r * 2.0f);
    w.WriteFloat(d.emissive.g * 2.0f);
    w.WriteFloat(d.emissive.b * 2.0f);
    w.WriteFloat(d.power);
    const Ryn::TextureSlotList* slots = material.GetTextureList();
    const int count = slots ? slots->Count() : 0;
    w.WriteUInt32(static_cast<uint32_t>(count));
    for (int k = 0; k < count; ++k) {
        const int slot = *slots->At(k);
        const Ryn::Texture* texture = material.GetTexture(slot);
        w.WriteUInt32(static_cast<uint32_t>(slot));
        w.WriteString(texture ? FilePart(texture->GetName().View()) : std::string_view());
        w.WriteFloat(material.GetTextureWeight(slot));
    }
    w.CloseChunk(mark);
}

void KorvexIndexedMeshLODDefinition::WriteGeom(MeshChunkWriter& w, const LodLevel& level, uint32_t levelIndex,
                                               uint32_t j) const {
    const Ryn::GeometryChunk& chunk = *level.chunks->Get(j);
    const uint32_t vertexCount = chunk.GetVertexCount();
    const Ryn::StridedArray<const Ryn::Vector3> tangents = chunk.GetVector3Array(Ryn::VertexItem::kTangent);
    const std::vector<Ryn::Vector3>& faceNormals = chunk.GetFaceNormalArray();
    const uint32_t faceNormalCount =
        HasNoFaceNormals(chunk.GetFlags() & Ryn::ChunkFlag::kPrimitiveMask) ? 0 : static_cast<uint32_t>(faceNormals.size());
    const int64_t mark = w.OpenChunk("GEOM");
    w.WriteUInt32(kGeomWritten);
    w.WriteUInt32(chunk.GetFlags());
    w.WriteUInt32(tangents.data ? 1 : 0);
    w.WriteFloat(j < level.chunkFloats.size() ? level.chunkFloats[j] : 0.0f);
    w.WriteUInt32(vertexCount);
    w.WriteUInt32(chunk.GetFaceCount());
    w.WriteUInt32(chunk.GetIndexCount());
    w.WriteUInt32(faceNormalCount);
    w.WriteUInt32(MaxItemsPerVertex(levelIndex, j, vertexCount));
    w.WriteString(j < level.chunkBoneNames.size() ? level.chunkBoneNames[j].View() : std::string_view());
    auto at = [](auto array, uint32_t i) {
        return reinterpret_cast<const std::remove_const_t<std::remove_reference_t<decltype(*array.data)>>*>(
            reinterpret_cast<const uint8_t*>(array.data) + size_t{i} * array.stride);
    };
    const Ryn::StridedArray<const Ryn::Vector3> positions = chunk.GetVector3Array(Ryn::VertexItem::kPosition);
    const Ryn::StridedArray<const Ryn::Vector2> texCoords = chunk.GetVector2Array(Ryn::VertexItem::kTexCoord0);
    for (uint32_t i = 0; i < vertexCount; ++i) {
        const Ryn::Vector3 p = positions.data ? *at(positions, i) : Ryn::Vector3();
        const Ryn::Vector2 t = texCoords.data ? *at(texCoords, i) : Ryn::Vector2();
        const float v[5] = {p.x, p.y, p.z, t.x, t.y};
        w.WriteBlock(v, 4, 5);
    }
    const uint16_t* indices = const_cast<Ryn::GeometryChunk&>(chunk).GetIndexArray();
    if (chunk.GetIndexCount() != 0 && indices != nullptr) w.WriteBlock(indices, 2, chunk.GetIndexCount());
    const Ryn::StridedArray<const Ryn::Vector3> normals = chunk.GetVector3Array(Ryn::VertexItem::kNormal);
    for (uint32_t i = 0; i < vertexCount; ++i) {
        const Ryn::Vector3 n = normals.data ? *at(normals, i) : Ryn::Vector3();
        w.WriteBlock(&n, 4, 3);
    }
    // Exactly the normals the header announces.
    if (faceNormalCount != 0) w.WriteBlock(faceNormals.data(), 4, faceNormalCount * 3);
    if (tangents.data) {
        for (uint32_t i = 0; i < vertexCount; ++i) w.WriteBlock(at(tangents, i), 4, 3);
    }
    w.CloseChunk(mark);
}

// ".lm.txt" descriptions.

namespace {

constexpr std::string_view kDistanceCharacters = "1234567890.";
// The version line's number times this, truncated.
constexpr int kTextVersion = 100;

bool OnlyDistanceCharacters(std::string_view text) {
    return text.find_first_not_of(kDistanceCharacters) == std::string_view::npos;
}

float Diagonal(const Ryn::Vector3& min, const Ryn::Vector3& max) { return (max - min).LengthSquared(); }

// What each level made from the level definition holds: the geometry, and
// the influences that the bone table copies for every level.
uint64_t LoadedBytes(const KorvexIndexedMeshDefinition& level) {
    uint64_t bytes = level.GetMemorySize();
    for (uint32_t k = 0; k < level.GetInfluenceCount(); ++k) {
        if (const Ryn::InfluenceDefinition* influence = level.GetInfluenceByIndex(k)) {
            for (const Ryn::InfluenceList& list : influence->lists)
                bytes += sizeof(LodInfluenceList) + list.items.size() * sizeof(LodInfluenceItem);
        }
    }
    return bytes;
}

}  // namespace

struct KorvexIndexedMeshLODDefinition::TextContext {
    Ryn::Display* display;
    Ryn::MaterialManager* materials;
    Ryn::Resource* resource;
    std::string folder;  // the description's folder: level files are beside it
    uint32_t defaultVertexColour;
    std::vector<std::string> files;  // the file of each level
    std::vector<uint64_t> levelBytes;  // what each level counts against kMaxDescribedBytes
    uint64_t bytes = 0;                // their sum
};

int KorvexIndexedMeshLODDefinition::ParseText(Ryn::Display* display, Ryn::MaterialManager* materials,
                                              Ryn::Resource* resource, const char* fileName,
                                              uint32_t defaultVertexColour) {
    if (fileName == nullptr) return kMeshNotMade;
    Ryn::ResourceDatabase* database = resource != nullptr ? resource->GetDatabase() : nullptr;
    Ryn::File file;
    const int opened = database != nullptr ? database->OpenFile(fileName, file)
                                           : file.Open(fileName, Ryn::File::kRead | Ryn::File::kRegularOnly);
    Ryn::ConfigParser parser;
    if (opened != 0) return kMeshNoData;
    if (parser.Parse(file) != Ryn::ConfigParser::kOk) {
        textFault_ = {fileName, parser.GetError()};
        return kMeshNoData;
    }
    // Compared as a float: a number far beyond int's range is only a wrong
    // version, and truncated it gives kTextVersion exactly in [100, 101).
    const float version = parser.GetVersion() * 100.0f;
    if (!(version >= kTextVersion && version < kTextVersion + 1)) return kMeshBadVersion;
    const Ryn::ConfigData* root = parser.GetRoot();
    const uint32_t meshCount = root->Count("mesh");
    if (meshCount == 0) return kMeshBadChunk;
    levels_.reserve(std::min(meshCount, kMaxDescribedLevels));
    namedLevels_.reserve(std::min(meshCount, kMaxDescribedLevels));

    // Level files are named relative to the description (or to the
    // resource, whose database finds them).
    const std::string_view base = resource != nullptr ? resource->GetName().View() : std::string_view(fileName);
    TextContext t{display, materials, resource, std::string(FolderPart(base)), defaultVertexColour, {}, {}, 0};
    const Ryn::ConfigData* entry = root->FindNext("mesh", nullptr);
    for (; entry != nullptr && OnlyDistanceCharacters(entry->GetValue(0)); entry = root->FindNext("mesh", entry)) {
        float distance;
        const Ryn::ConfigData* name = entry->Find("name");
        if (!entry->GetFloat(0, distance) || name == nullptr || name->GetValueCount() != 1) return kMeshBadChunk;
        // Each distance is beyond the one before.
        if (!distances_.empty() && !(distance > distances_.back())) return kMeshBadChunk;
        if (distances_.size() == kMaxDescribedLevels) return kMeshBadChunk;
        if (int r = AddLevel(t, name->GetValue(0), levels_.empty())) return r;
        distances_.push_back(distance);
    }
    if (distances_.empty()) return kMeshBadChunk;
    for (; entry != nullptr; entry = root->FindNext("mesh", entry)) {
        LodNamedLevel named;
        named.name = Ryn::PString(Ryn::AsciiLowerCopy(entry->GetValue(0)));
        // Distance levels come first: a distance here is out of place.
        if (OnlyDistanceCharacters(named.name.View())) return kMeshBadChunk;
        if (namedLevels_.size() == kMaxDescribedLevels) return kMeshBadChunk;
        for (const LodNamedLevel& other : namedLevels_) {
            if (other.name == named.name) return kMeshBadChunk;
        }
        const Ryn::ConfigData* name = entry->Find("name");
        if (name == nullptr || name->GetValueCount() != 1) return kMeshBadChunk;
        if (const Ryn::ConfigData* animated = entry->Find("animated")) {
            uint32_t flag;
            if (!animated->GetUInt(0, flag) || animated->GetValueCount() != 1) return kMeshBadChunk;
            named.animated = flag != 0;
        }
        const std::string file(name->GetValue(0));
        const auto used = std::find(t.files.begin(), t.files.end(), file);
        if (used != t.files.end()) {
            named.level = static_cast<uint32_t>(used - t.files.begin());
        } else {
            if (int r = AddLevel(t, file, false)) return r;
            named.level = static_cast<uint32_t>(levels_.size() - 1);
        }
        namedLevels_.push_back(std::move(named));
    }

    name_ = Ryn::PString(fileName);
    levelCount_ = static_cast<uint32_t>(levels_.size());
    offset_ = 0.0f;
    multiplier_ = 1.0f;
    calcPoint_ = LodCalcPoint::kCenter;
    animationCutOff_ = renderCutOff_ = attachmentCutOff_ = 0.0f;
    const std::pair<std::string_view, float*> floats[] = {{"offset", &offset_},
                                                          {"multiplier", &multiplier_},
                                                          {"animationCutOff", &animationCutOff_},
                                                          {"renderCutOff", &renderCutOff_},
                                                          {"attachmentCutOff", &attachmentCutOff_}};
    for (const auto& [key, field] : floats) {
        const Ryn::ConfigData* value = root->Find(key);
        if (value != nullptr && (value->GetValueCount() != 1 || !value->GetFloat(0, *field) || !std::isfinite(*field)))
            return kMeshBadChunk;
    }
    if (const Ryn::ConfigData* value = root->Find("calcPoint")) {
        const std::string text = Ryn::AsciiLowerCopy(value->GetValue(0));
        if (text == "near") calcPoint_ = LodCalcPoint::kNear;
        else if (text == "far") calcPoint_ = LodCalcPoint::kFar;
    }
    ShowLevel(levels_[distances_.size() - 1]);
    CollectCullPoints();
    return kMeshSuccess;
}

int KorvexIndexedMeshLODDefinition::AddLevel(TextContext& t, std::string_view file, bool copyFirst) {
    if (file.empty() || !Ryn::File::StaysInside(std::string(file).c_str())) return kMeshBadChunk;
    const uint32_t index = static_cast<uint32_t>(levels_.size());
    KORVEX_ASSERT(t.files.size() == index && t.levelBytes.size() == index);
    // A file loaded before is not loaded again: the new level shares its geometry.
    const auto loaded = std::find(t.files.begin(), t.files.end(), file);
    if (loaded != t.files.end()) {
        const size_t from = static_cast<size_t>(loaded - t.files.begin());
        if (t.levelBytes[from] > kMaxDescribedBytes - t.bytes) return kMeshBadChunk;
        for (LodBone& bone : bones_) {
            bone.levels.resize(size_t{index} + 1);
            bone.levels[index] = bone.levels[from];
        }
        LodLevel shared = levels_[from];
        levels_.push_back(std::move(shared));
        t.files.emplace_back(file);
        t.levelBytes.push_back(t.levelBytes[from]);
        t.bytes += t.levelBytes[from];
        return kMeshSuccess;
    }
    auto level = std::make_unique<KorvexIndexedMeshDefinition>(options_);
    if (!copyFirst) level->SetSharedBoneTable(&boneNames_);
    const std::string path = t.folder.empty() ? std::string(file) : t.folder + "/" + std::string(file);
    const bool text = path.size() >= 6 && Ryn::AsciiLowerCopy(std::string_view(path).substr(path.size() - 6)) == ".imtxt";
    int result;
    if (text) {
        result = level->LoadTextDescription(t.display, t.materials, t.resource, path.c_str(), t.defaultVertexColour);
    } else {
        result = level->OpenFile(t.resource, path.c_str());
        if (result == kMeshSuccess)
            result = level->Read(t.display, t.materials, t.resource, path.c_str(), t.defaultVertexColour);
    }
    if (result != kMeshSuccess) {
        textFault_ = level->GetTextFault();
        return result;
    }
    const uint64_t bytes = LoadedBytes(*level);
    if (bytes > kMaxDescribedBytes - t.bytes) return kMeshBadChunk;

    if (copyFirst) {
        position_ = level->GetPosition();
        orientation_ = level->GetOrientation();
        boxMin_ = level->GetBoxMin();
        boxMax_ = level->GetBoxMax();
        std::copy(level->GetOrientedBoxCorners(), level->GetOrientedBoxCorners() + 8, orientedBox_);
        points_.resize(level->GetPointCount());
        for (uint32_t p = 0; p < level->GetPointCount(); ++p) MeshDataRecord::Assign(points_[p], level->GetPoint(p));
        if (level->GetSkeleton() != nullptr)
            skeleton_.reset(static_cast<Ryn::ParticleBone*>(level->GetSkeleton()->CreateInstance()));
        bones_.clear();
        boneNames_.clear();
        for (uint32_t k = 0; k < level->GetInfluenceCount(); ++k) {
            const Ryn::InfluenceDefinition* influence = level->GetInfluenceByIndex(k);
            if (influence == nullptr) return kMeshBadChunk;
            LodBone bone;
            bone.name = influence->boneName;
            bone.parent = influence->parentName;
            bone.position = {influence->position.x, influence->position.y, influence->position.z};
            bone.orientation = influence->orientation;
            bones_.push_back(std::move(bone));
            boneNames_.push_back(influence->boneName);
        }
        hasBoneTable_ = !bones_.empty();
    } else if (level->GetPointCount() != points_.size() || level->GetInfluenceCount() != bones_.size()) {
        return kMeshBadChunk;
    }

    LodLevel record;
    record.chunkCount = level->GetChunkCount();
    record.totalVertices = level->GetTotalVertices();
    record.totalFaces = level->GetTotalFaces();
    record.hardwareAnimation = level->GetHardwareAnimation();
    KorvexChunkArray::Assign(record.chunks, level->GetChunks());
    KorvexMaterialArray::Assign(record.materials, level->GetMaterials());
    if (Diagonal(level->GetBoxMin(), level->GetBoxMax()) > Diagonal(boxMin_, boxMax_)) {
        boxMin_ = level->GetBoxMin();
        boxMax_ = level->GetBoxMax();
    }
    if (!bones_.empty()) {
        if (int r = AddLevelInfluences(*level, index)) return r;
    }
    for (uint32_t j = 0; j < record.chunkCount; ++j) {
        record.chunkBoneNames.push_back(level->GetChunkBoneName(j));
        record.chunkFloats.push_back(0.0f);
    }
    levels_.push_back(std::move(record));
    levelDefinitions_.push_back(std::move(level));
    t.files.emplace_back(file);
    t.levelBytes.push_back(bytes);
    t.bytes += bytes;
    return kMeshSuccess;
}

int KorvexIndexedMeshLODDefinition::AddLevelInfluences(const KorvexIndexedMeshDefinition& level, uint32_t index) {
    for (uint32_t k = 0; k < bones_.size(); ++k) {
        const Ryn::InfluenceDefinition* influence = level.GetInfluenceByIndex(k);
        if (influence == nullptr || influence->boneName != bones_[k].name) return kMeshBadChunk;
        LodBone& bone = bones_[k];
        if (bone.levels.size() <= index) bone.levels.resize(index + size_t{1});
        for (const Ryn::InfluenceList& list : influence->lists) {
            LodInfluenceList copy;
            copy.chunk = list.chunk;
            copy.items.reserve(list.items.size());
            for (const Ryn::InfluenceItem& item : list.items) {
                LodInfluenceItem i;
                i.vertex = item.vertex;
                i.weight = item.weight;
                std::copy(item.offset, item.offset + 3, i.offset);
                copy.items.push_back(i);
            }
            bone.levels[index].push_back(std::move(copy));
        }
    }
    return kMeshSuccess;
}
