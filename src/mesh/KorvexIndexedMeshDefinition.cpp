#include "mesh/KorvexIndexedMeshDefinition.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mesh/IndexedMeshParts.h"
#include "mesh/KXAxisBoxTree.h"
#include "mesh/KorvexIndexedMeshLODDefinition.h"
#include "mesh/OverlappedResource.h"
#include "os/Assert.h"
#include "ryn/Display.h"
#include "ryn/File.h"
#include "ryn/LittleEndian.h"
#include "ryn/MeshFileSupport.h"
#include "ryn/Resource.h"

using IndexedMeshParts::At;
using IndexedMeshParts::GiveBoneBox;
using IndexedMeshParts::kMaxTexCoordSets;
using IndexedMeshParts::ToArray;

namespace {

// Smallest encodings, against which counts are checked before anything is
// allocated or looped: an empty padded string, and the chunks and records
// a count announces.
constexpr uint64_t kEmptyString = Ryn::MeshFileSupport::PaddedStringSize(0);
constexpr uint64_t kChunkHeader = 8;                                  // tag, size
constexpr uint64_t kMinMATL = kChunkHeader + 4 + kEmptyString + 4 + 4 + 4 + 48 + 4 + 4;
constexpr uint64_t kMinGEOM = kChunkHeader + 4 + 4 + 4 + 16;           // version 101, no data
constexpr uint64_t kMinCHNK = kChunkHeader + 8 + kMinMATL + kMinGEOM;
constexpr uint64_t kMinProperty = 2 * kEmptyString;
constexpr uint64_t kMinTexture = 4 + kEmptyString + 4;
constexpr uint64_t kMinInfluence = 2 * kEmptyString + 12 + 36 + 4;
constexpr uint64_t kMinList = 8;
constexpr uint64_t kItemBytes = sizeof(Ryn::InfluenceItem);
constexpr uint64_t kMinBONE = kChunkHeader + 4 + kEmptyString + 12 + 16 + 4;
constexpr uint64_t kMinPoint = kEmptyString + 36 + 12;

// Biggest ".im" file read whole into memory.
constexpr int64_t kMaxImageBytes = int64_t{1} << 30;

// The primitive code lives in a chunk's low flag bits.
constexpr uint32_t kPrimitiveCodeMask = Ryn::ChunkFlag::kPrimitiveMask;
constexpr uint32_t kCodeTriangleList = Ryn::ChunkFlag::kTriangleList;
constexpr uint32_t kCodeTriangleStrip = Ryn::ChunkFlag::kTriangleStrip;
constexpr uint32_t kCodeTriangleFan = Ryn::ChunkFlag::kTriangleFan;
// The byte that marks a vertex's next free blend position.
constexpr uint8_t kNextPosition = 0xFE;
// Chunk matrix slots a blend index byte can name (slot × 3 <= 255).
constexpr uint32_t kBlendSlots = 0xFF / 3 + 1;
constexpr float kMipBiasMeanFactor = 8.0f;
constexpr float kMinTexCoordArea = 0.00001f;

// Bounded reads: a value that would pass `end` is not taken (3).
class Bounded {
public:
    Bounded(Ryn::MemoryFile& image, uint64_t end) : image_(image), end_(end) {}
    uint64_t Left() const { return end_ > image_.Position() ? end_ - image_.Position() : 0; }
    bool U32(uint32_t& value) { return Left() >= 4 && image_.Read(value); }
    bool I32(int32_t& value) { return Left() >= 4 && image_.Read(value); }
    bool F32(float& value) { return Left() >= 4 && image_.Read(value); }
    bool Floats(float* values, int count) {
        if (Left() < 4u * static_cast<uint64_t>(count)) return false;
        for (int i = 0; i < count; ++i)
            if (!image_.Read(values[i])) return false;
        return true;
    }
    bool Skip(uint64_t bytes) { return Left() >= bytes && image_.AdvanceTo(image_.Position() + bytes); }
    // The next `bytes` in place, taken; null when they do not fit.
    const uint8_t* Take(uint64_t bytes) {
        if (Left() < bytes) return nullptr;
        const uint8_t* data = image_.Data() + image_.Position();
        image_.AdvanceTo(image_.Position() + bytes);
        return data;
    }

private:
    Ryn::MemoryFile& image_;
    uint64_t end_;
};

// A chunk past its preamble: its body is read through `in`, which stops at
// the chunk's end.
struct ChunkBody {
    int result;  // the preamble's
    MeshChunk chunk;
    uint32_t version;
    Bounded in;
};

// The preamble every chunk of the form starts with: the tag, a size that ends
// inside `parent` and a version in lowest..highest.
ChunkBody OpenBody(MeshChunkReader& reader, const char* tag, const MeshChunk& parent, uint32_t lowest,
                   uint32_t highest) {
    MeshChunk chunk;
    uint32_t version = 0;
    const int result = reader.OpenVersioned(tag, parent, lowest, highest, chunk, version);
    return {result, chunk, version, Bounded(reader.Image(), chunk.end)};
}

#if defined(__SSE2__)
// x, y, z in the low lanes and 0 in the fourth, reading exactly 12 bytes.
inline __m128 LoadVector3(const uint8_t* p) {
    const __m128 xy = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p));
    return _mm_movelh_ps(xy, _mm_load_ss(reinterpret_cast<const float*>(p + 8)));
}
// u, v in the low lanes, reading exactly 8 bytes.
inline __m128 LoadVector2(const uint8_t* p) {
    return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p));
}
#endif

float LoadFloat(const uint8_t* bytes) {
    const uint32_t bits = Ryn::LoadLE32(bytes);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The files' byte order is the host's on little-endian machines: blocks
// then copy whole.
constexpr bool kHostIsLittleEndian = std::endian::native == std::endian::little;
static_assert(sizeof(Ryn::Vector3) == 12 && sizeof(Ryn::Vector2) == 8, "vector items are packed floats");

// `count` little-endian floats from the image into `dest`, which may lie
// anywhere (a vertex item of a strided array).
void LoadFloats(const uint8_t* bytes, void* dest, size_t count) {
    if constexpr (kHostIsLittleEndian) {
        std::memcpy(dest, bytes, count * sizeof(float));
    } else {
        auto* out = static_cast<uint8_t*>(dest);
        for (size_t i = 0; i < count; ++i) {
            const float value = LoadFloat(bytes + 4 * i);
            std::memcpy(out + 4 * i, &value, sizeof value);
        }
    }
}

// Whether the four bytes at the cursor (inside `end`) are the tag; nothing is taken.
bool NextTagIs(const Ryn::MemoryFile& image, uint64_t end, const char* tag) {
    const uint64_t at = image.Position();
    return end >= at + 4 && std::memcmp(image.Data() + at, tag, 4) == 0;
}

Ryn::Matrix3 ToMatrix3(const Ryn::Matrix3f& rows) {
    Ryn::Matrix3 m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m.m[r][c] = rows[r * 3 + c];
    return m;
}

Ryn::Matrix3f ToRows(const Ryn::Matrix3& m) {
    Ryn::Matrix3f rows;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) rows[r * 3 + c] = m.m[r][c];
    return rows;
}

// A weight as a packed byte: 0 to 255, NaN 0.
uint8_t PackWeight(float weight) {
    const float scaled = weight * 255.0f;
    if (!(scaled > 0.0f)) return 0;
    if (scaled >= 255.0f) return 255;
    return static_cast<uint8_t>(scaled);
}

}  // namespace

// Reads the tree's triangles back from the definition.
class KorvexMeshCollisionSource : public KXAxisBoxTreeExternalGeometry {
public:
    explicit KorvexMeshCollisionSource(const KorvexIndexedMeshDefinition& definition) : definition_(definition) {}
    void GetTriangle(int32_t identifier, float corners[9]) override {
        const uint32_t id = static_cast<uint32_t>(identifier);
        definition_.GetTriangle(id >> 16, id & 0xFFFFu, corners);
    }
    // A leaf's triangles mostly share their chunk: its arrays are looked up
    // once per run of the same chunk.
    void GetTriangles(const int32_t* identifiers, int32_t count, float* corners) override {
        uint32_t current = UINT32_MAX;
        const uint16_t* indices = nullptr;
        Ryn::StridedArray<Ryn::Vector3> positions;
        uint32_t indexCount = 0, vertexCount = 0;
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t id = static_cast<uint32_t>(identifiers[i]);
            const uint32_t c = id >> 16, s = id & 0xFFFFu;
            float* out = corners + 9 * i;
            if (c != current) {
                current = c;
                Ryn::GeometryChunk* chunk = definition_.GetChunk(c);
                indices = chunk != nullptr ? chunk->GetIndexArray() : nullptr;
                positions = chunk != nullptr ? chunk->GetVector3Array(Ryn::VertexItem::kPosition)
                                             : Ryn::StridedArray<Ryn::Vector3>{};
                indexCount = chunk != nullptr ? chunk->GetIndexCount() : 0;
                vertexCount = chunk != nullptr ? chunk->GetVertexCount() : 0;
            }
            if (indices == nullptr || positions.data == nullptr || s + 3 > indexCount ||
                indices[s] >= vertexCount || indices[s + 1] >= vertexCount || indices[s + 2] >= vertexCount) {
                std::fill(out, out + 9, 0.0f);
                continue;
            }
            for (uint32_t k = 0; k < 3; ++k) {
                const Ryn::Vector3& p = At(positions, indices[s + k]);
                out[k * 3] = p.x;
                out[k * 3 + 1] = p.y;
                out[k * 3 + 2] = p.z;
            }
        }
    }

private:
    const KorvexIndexedMeshDefinition& definition_;
};

// ---- construction ----

KorvexIndexedMeshDefinition::KorvexIndexedMeshDefinition(const MeshOptions& options) : options_(options) {}

KorvexIndexedMeshDefinition::~KorvexIndexedMeshDefinition() {
    // A pending build hands its tree over while its handle is cancelled; the
    // steps reach the handle through collisionJob_, so it stays set meanwhile.
    if (collisionJob_ != nullptr) {
        collisionJob_->Cancel();
        delete static_cast<KXAxisBoxTree*>(collisionJob_->result);
        collisionJob_->result = nullptr;
    }
    collisionJob_.reset();
    KorvexChunkArray::Release(chunks_);
    KorvexMaterialArray::Release(materials_);
}

void KorvexIndexedMeshDefinition::SetDisplayCapability(bool capable) {
    displayCapability_ = capable;
    matrixLimit_ = capable ? kMatrixLimitReduced : kMatrixLimit;
}

void KorvexIndexedMeshDefinition::SetImage(std::vector<uint8_t> bytes) { image_.Assign(std::move(bytes)); }

int KorvexIndexedMeshDefinition::OpenFile(Ryn::Resource* resource, const char* fileName) {
    const std::string name = fileName ? fileName : "";
    Ryn::ResourceDatabase* database = resource != nullptr ? resource->GetDatabase() : nullptr;
    Ryn::File file;
    // A name the database does not hold is not taken for a path instead: it
    // comes from content, and would reach outside the database's root.
    const int opened = database != nullptr ? database->OpenFile(name, file)
                                           : file.Open(name.c_str(), Ryn::File::kRead | Ryn::File::kRegularOnly);
    name_ = Ryn::PString(opened == 0 ? file.GetPath() : name);
    if (opened != 0) return kMeshNoData;
    if (file.Seek(0, 2) != 0) return kMeshNoData;
    const int64_t size = file.Tell();
    if (size < 0 || size > kMaxImageBytes || file.Seek(0, 0) != 0) return kMeshNoData;
    if (size == 0) {
        image_.Close();
        return kMeshSuccess;
    }
    uint8_t* bytes = image_.Allocate(static_cast<uint64_t>(size));
    if (bytes == nullptr) return kMeshNoData;
    if (file.Read(bytes, static_cast<uint32_t>(size)) != static_cast<uint32_t>(size)) {
        image_.Close();
        return kMeshNoData;
    }
    return kMeshSuccess;
}

// ---- reading ----

int KorvexIndexedMeshDefinition::Read(Ryn::Display* display, Ryn::MaterialManager* materials,
                                      Ryn::Resource* resource, const char* fileName, uint32_t defaultVertexColour) {
    static_cast<void>(fileName);  // the image is loaded and named by OpenFile
    if (materials == nullptr) return kMeshMissingArgument;
    SetDisplayCapability(display != nullptr && display->HasCapability(kSkinningCapability));
    if (!image_.HasData()) return kMeshNoData;
    MeshChunkReader reader(image_);
    KorvexMeshReadContext context{&reader, display, materials, resource, defaultVertexColour};
    const int result = ReadImage(context);
    image_.Close();
    return result;
}

int KorvexIndexedMeshDefinition::ReadImage(const KorvexMeshReadContext& context) {
    MeshChunkReader& reader = *context.reader;
    MeshChunk outer;
    ChunkSums sums;
    int result = reader.OpenFile(kIndexedMeshForm, outer);
    if (result == kMeshSuccess) result = ReadChunkList(context, outer, &sums);
    if (result == kMeshSuccess) result = ReadOptionalChunks(context, outer);
    if (result != kMeshSuccess) return result;
    SumTotals();
    result = reader.EndChunk(outer);
    if (result != kMeshSuccess) return result;
    BuildSkeletonFromInfluences();
    ApplyInfluenceMatrices();  // weights and blend indices only: the sums stand
    SetBounds(sums);
    SetMipBias(sums);
    ComputeOrientedBox();
    return kMeshSuccess;
}

int KorvexIndexedMeshDefinition::ReadChunkList(const KorvexMeshReadContext& context, const MeshChunk& outer,
                                               ChunkSums* sums) {
    int result = ReadINFO(context, outer);
    if (result != kMeshSuccess) return result;
    if (!ResetChunkArrays(chunkCount_)) return kMeshBadChunk;
    for (uint32_t i = 0; i < chunkCount_;) {
        result = ReadCHNK(context, outer, i);
        if (result != kMeshSuccess) return result;
        const Ryn::GeometryChunk* chunk = GetChunk(i);
        if (chunk == nullptr) return kMeshBadChunk;
        if (chunk->GetVertexCount() == 0 || chunk->GetFaceCount() == 0 || chunk->GetIndexCount() == 0) {
            DropLastChunk();
            --chunkCount_;
            continue;
        }
        if (sums != nullptr) {
            sums->AddBounds(*chunk);
            sums->AddMipBias(*chunk);
        }
        ++i;
    }
    return kMeshSuccess;
}

int KorvexIndexedMeshDefinition::ReadOptionalChunks(const KorvexMeshReadContext& context, const MeshChunk& outer) {
    // An optional chunk that fails fails the read: half of it must not load.
    const Ryn::MemoryFile& image = context.reader->Image();
    if (image.Position() < outer.end &&
        (NextTagIs(image, outer.end, "INFL") || NextTagIs(image, outer.end, "SKEL"))) {
        if (ReadINFL(context, outer) != kMeshSuccess) return kMeshBadChunk;
    }
    if (image.Position() < outer.end && NextTagIs(image, outer.end, "ATCH")) {
        if (ReadATCH(context, outer) != kMeshSuccess) return kMeshBadChunk;
    }
    return kMeshSuccess;
}

int KorvexIndexedMeshDefinition::ReadINFO(const KorvexMeshReadContext& context, const MeshChunk& parent) {
    MeshChunkReader& reader = *context.reader;
    auto [result, info, version, in] = OpenBody(reader, "INFO", parent, 100, 104);
    if (result != kMeshSuccess) return result;
    float values[7];
    if (!in.Floats(values, 7) || !in.U32(chunkCount_)) return kMeshBadChunk;
    position_ = {values[0], values[1], values[2]};
    orientation_ = {values[3], values[4], values[5], values[6]};
    orientation_.Normalize();
    if (version >= 102 && (!in.U32(maxWeightsPerVertex_) || !in.U32(maxMatricesPerChunk_))) return kMeshBadChunk;
    if (version == 104 && !in.Skip(24)) return kMeshBadChunk;
    // Every announced CHNK must fit in what is left of the file.
    const uint64_t left = parent.end > info.end ? parent.end - info.end : 0;
    if (chunkCount_ > left / kMinCHNK) return kMeshBadChunk;
    return kMeshSuccess;
}

int KorvexIndexedMeshDefinition::ReadCHNK(const KorvexMeshReadContext& context, const MeshChunk& parent,
                                          uint32_t index) {
    MeshChunkReader& reader = *context.reader;
    uint32_t unused = 0;
    auto [result, chunk, version, in] = OpenBody(reader, "CHNK", parent, 100, 100);
    if (result != kMeshSuccess) return result;
    if (!in.U32(unused)) return kMeshBadChunk;
    result = ReadMATL(context, chunk, index);
    if (result == kMeshSuccess) result = ReadGEOM(context, chunk, index);
    if (result != kMeshSuccess) return result;
    const Ryn::MemoryFile& image = reader.Image();
    if (image.Position() < chunk.end && NextTagIs(image, chunk.end, "NINF")) return ReadNINF(context, chunk, index);
    return kMeshSuccess;
}

std::string KorvexIndexedMeshDefinition::ResourceFolder(const Ryn::Resource* resource) {
    if (resource == nullptr) return {};
    std::string_view name = resource->GetName().View();
    const size_t slash = name.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? std::string_view() : name.substr(0, slash));
}

Ryn::PString KorvexIndexedMeshDefinition::PlaceInFolder(const std::string& folder, std::string_view fileName) {
    const size_t slash = fileName.find_last_of("/\\");
    if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
    if (folder.empty()) return Ryn::PString(fileName);
    std::string placed = folder;
    placed += '/';
    placed += fileName;
    return Ryn::PString(placed);
}

int KorvexIndexedMeshDefinition::ReadMATL(const KorvexMeshReadContext& context, const MeshChunk& parent,
                                          uint32_t index) {
    MeshChunkReader& reader = *context.reader;
    auto [result, matl, version, in] = OpenBody(reader, "MATL", parent, 102, 103);
    if (result != kMeshSuccess) return result;
    KorvexMeshMaterialRecord record;
    Ryn::String name;
    uint32_t propertyCount = 0;
    if (reader.ReadString(matl, name) != kMeshSuccess || !in.U32(propertyCount)) return kMeshBadChunk;
    if (propertyCount > in.Left() / kMinProperty) return kMeshBadChunk;
    record.properties.reserve(propertyCount);
    for (uint32_t p = 0; p < propertyCount; ++p) {
        Ryn::String key, value;
        if (reader.ReadString(matl, key) != kMeshSuccess || reader.ReadString(matl, value) != kMeshSuccess)
            return kMeshBadChunk;
        record.properties.emplace_back(std::move(key.Std()), std::move(value.Std()));
    }
    uint32_t twoSided = 0;
    float colours[12];
    uint32_t textureCount = 0;
    if (!in.U32(twoSided) || !in.F32(record.materialFloat) || !in.Floats(colours, 12) ||
        !in.F32(record.display.power) || !in.U32(textureCount)) {
        return kMeshBadChunk;
    }
    record.twoSided = twoSided != 0;
    Ryn::Color* targets[4] = {&record.display.ambient, &record.display.diffuse, &record.display.specular,
                              &record.display.emissive};
    for (int c = 0; c < 4; ++c) {
        targets[c]->r = colours[c * 3];
        targets[c]->g = colours[c * 3 + 1];
        targets[c]->b = colours[c * 3 + 2];
    }
    if (textureCount > in.Left() / kMinTexture) return kMeshBadChunk;
    const std::string folder = ResourceFolder(context.resource);
    record.textures.reserve(textureCount);
    for (uint32_t t = 0; t < textureCount; ++t) {
        KorvexMeshTextureEntry entry;
        Ryn::String file;
        if (!in.U32(entry.stage) || reader.ReadString(matl, file) != kMeshSuccess || !in.F32(entry.textureFloat))
            return kMeshBadChunk;
        entry.fileName = PlaceInFolder(folder, file.View());
        record.textures.push_back(std::move(entry));
    }
    std::string decorated;
    if (context.resource != nullptr) decorated = context.resource->GetOwnerName().View();
    decorated += '*';
    decorated += folder;
    decorated += '*';
    decorated += name.View();
    record.name = Ryn::PString(decorated);
    Ryn::Color& fourth = record.display.emissive;
    fourth = {fourth.r * 0.5f, fourth.g * 0.5f, fourth.b * 0.5f, fourth.a * 0.5f};
    constexpr float kMinPower = 10.0f;
    if (version == 102) {
        record.display.specular = {0.0f, 0.0f, 0.0f, 0.0f};
        record.display.power = kMinPower;
    } else if (record.display.power < kMinPower) {
        record.display.power = kMinPower;
    }
    return AddMaterial(context.materials, context.resource, index, record);
}

int KorvexIndexedMeshDefinition::AddMaterial(Ryn::MaterialManager* materials, Ryn::Resource* resource,
                                             uint32_t index, const KorvexMeshMaterialRecord& record) {
    if (materials == nullptr) return kMeshMissingArgument;
    Ryn::Material* material = nullptr;
    const int found = materials->Lookup(record.name.View(), &material);
    if (found != Ryn::kMaterialOk || material == nullptr) {
        ReleaseVRefIfSet(material);
        if (resource != nullptr) resource->AddMissingMaterial(record.name);
        return found == Ryn::kMaterialUnknown ? kMeshUnknownMaterial : kMeshMaterialFailed;
    }
    material->SetResourceFloat(resource != nullptr ? resource->GetFloat() : 1.0f);
    material->SetDisplayMaterialProperties(record.display);
    material->SetFlags(record.twoSided ? material->GetFlags() | 1u : material->GetFlags() & ~1u);
    material->SetFloat(record.materialFloat);
    for (const auto& property : record.properties) material->SetProperty(property.first, property.second);
    StoreMaterial(index, material);
    auto request = std::make_unique<KorvexMeshMaterialRequest>();
    request->textures = record.textures;
    request->resource = resource;
    request->material = material;  // the lookup's reference
    request->name = record.name;
    request->manager = materials;
    materialRequests_.push_back(std::move(request));
    return kMeshSuccess;
}

// The chunk kind of a primitive code; false for a code no chunk draws.
bool KorvexIndexedMeshDefinition::PrimitiveKind(uint32_t code, uint32_t& kind) {
    switch (code) {
        case 0: kind = 5; return true;
        case 1: kind = 3; return true;
        case 2: kind = 4; return true;
        case kCodeTriangleList: kind = 0; return true;
        case kCodeTriangleStrip: kind = 1; return true;
        case kCodeTriangleFan: kind = 2; return true;
        default: return false;
    }
}

void KorvexIndexedMeshDefinition::SettleHardwareAnimation() {
    if (maxWeightsPerVertex_ >= 1 && maxWeightsPerVertex_ <= weightLimit_ && maxMatricesPerChunk_ <= matrixLimit_ &&
        displayCapability_ && !options_.softwareAnimation.IsSetTrue()) {
        hardwareAnimation_ = true;
    }
}

Ryn::StandardChunkHint KorvexIndexedMeshDefinition::ChunkHint(uint32_t weightsPerVertex, bool hardware,
                                                              uint32_t weightKind, uint32_t matrixCount) const {
    Ryn::StandardChunkHint hint(2, 0);
    hint.softwareLighting = options_.softwareLighting.IsSetTrue();
    if (options_.dynamicVertex.present) hint.vertexBufferKind = options_.dynamicVertex.value;
    if (options_.dynamicIndex.present) hint.indexBufferKind = options_.dynamicIndex.value;
    if (weightsPerVertex == 0) return hint;
    hint.flags |= Ryn::StandardChunkHint::kBlendWeights;
    if (!hardware) {
        hint.flags |= Ryn::StandardChunkHint::kSoftwareAnimation;
        return hint;
    }
    hint.weightKind = weightKind;
    hint.matrixCount = matrixCount;
    if (options_.hardwareAnimationFloatPrecision.IsSetTrue()) hint.flags |= Ryn::StandardChunkHint::kFloatWeights;
    return hint;
}

int KorvexIndexedMeshDefinition::FillBlendDefaults(Ryn::GeometryChunk& chunk, uint32_t weightsPerVertex,
                                                   const Ryn::StandardChunkHint& hint) const {
    if (!hardwareAnimation_ || weightsPerVertex == 0) return kMeshSuccess;
    const uint32_t vertices = chunk.GetVertexCount();
    if ((hint.flags & Ryn::StandardChunkHint::kFloatWeights) != 0) {
        if (weightsPerVertex > kWeightLimit) return kMeshMissingItem;
        const uint32_t weights = weightsPerVertex;
        const auto items = chunk.GetFloatArray(Ryn::VertexItem::kWeights1 + weights - 1);
        if (items.data == nullptr) return kMeshMissingItem;
        for (uint32_t v = 0; v < vertices; ++v) {
            float* w = &At(items, v);
            w[0] = 1.0f;
            for (uint32_t i = 1; i < weights; ++i) w[i] = 0.0f;
        }
    } else {
        const auto packed = chunk.GetUDwordArray(Ryn::VertexItem::kPackedWeights);
        if (packed.data == nullptr) return kMeshMissingItem;
        for (uint32_t v = 0; v < vertices; ++v) At(packed, v) = 0xFF000000u;
    }
    const auto blendIndices = chunk.GetUDwordArray(Ryn::VertexItem::kBlendIndices);
    if (blendIndices.data == nullptr) return kMeshMissingItem;
    for (uint32_t v = 0; v < vertices; ++v) At(blendIndices, v) = 0;
    return kMeshSuccess;
}

int KorvexIndexedMeshDefinition::ReadGEOM(const KorvexMeshReadContext& context, const MeshChunk& parent,
                                          uint32_t index) {
    MeshChunkReader& reader = *context.reader;
    auto [result, geom, version, in] = OpenBody(reader, "GEOM", parent, 101, 201);
    if (result != kMeshSuccess) return result;

    uint32_t primitive = 0, streams = 0, vertexCount = 0, faceCount = 0, indexCount = 0, faceNormalCount = 0;
    uint32_t texCoordSets = 1, weightsPerVertex = 0;
    float chunkFloat = 0.0f;
    Ryn::PString boneName;
    if (!in.U32(primitive) || (version == 201 && !in.U32(streams)) || !in.F32(chunkFloat) || !in.U32(vertexCount) ||
        !in.U32(faceCount) || !in.U32(indexCount) || !in.U32(faceNormalCount) ||
        (version >= 103 && version <= 199 && !in.U32(texCoordSets)) || (version >= 102 && !in.U32(weightsPerVertex)))
        return kMeshBadChunk;
    if (version >= 200 && reader.ReadString(geom, boneName) != kMeshSuccess) return kMeshBadChunk;
    const uint32_t code = primitive & kPrimitiveCodeMask;
    uint32_t kind = 0;
    if (!PrimitiveKind(code, kind)) return kMeshBadChunk;

    // Every block must fit before the chunk's end before a chunk is made.
    const bool hasColours = version >= 104 && version <= 199;
    const bool hasTangents = (streams & 1u) != 0;
    const uint64_t vertexBytes = 12 + 8 * static_cast<uint64_t>(texCoordSets);
    uint64_t left = in.Left();
    auto take = [&left](uint64_t count, uint64_t size) {
        if (count != 0 && size > left / count) return false;
        left -= count * size;
        return true;
    };
    if (!take(vertexCount, vertexBytes) || !take(indexCount, 2) || !take(vertexCount, 12) ||
        (hasColours && !take(vertexCount, 4)) || !take(faceNormalCount, 12) || (hasTangents && !take(vertexCount, 12)))
        return kMeshBadChunk;
    // Faces have their indices.
    if (code == kCodeTriangleList && static_cast<uint64_t>(faceCount) * 3 > indexCount) return kMeshBadChunk;
    if ((code == kCodeTriangleStrip || code == kCodeTriangleFan) && faceCount != 0 &&
        static_cast<uint64_t>(faceCount) + 2 > indexCount)
        return kMeshBadChunk;

    if (version >= 102) SettleHardwareAnimation();
    // Hardware blending asks for weight kind 4 and every matrix the display gives.
    Ryn::StandardChunkHint hint = ChunkHint(weightsPerVertex, hardwareAnimation_, 4, matrixLimit_);
    hint.texCoordSets = texCoordSets;
    hint.database = context.resource != nullptr ? context.resource->GetDatabase() : nullptr;
    hint.chunkFloat = chunkFloat;

    // One name per chunk before this one: dropped chunks took theirs along.
    if (chunkBoneNames_.size() != index) return kMeshBadChunk;
    chunkBoneNames_.push_back(boneName);

    // The blocks in file order; every one fits (checked above).
    const uint8_t* vertexBlock = in.Take(vertexCount * vertexBytes);
    const uint8_t* indexBlock = in.Take(static_cast<uint64_t>(indexCount) * 2);
    const uint8_t* normalBlock = in.Take(static_cast<uint64_t>(vertexCount) * 12);
    const uint8_t* colourBlock = hasColours ? in.Take(static_cast<uint64_t>(vertexCount) * 4) : nullptr;
    const uint8_t* faceNormalBlock = in.Take(static_cast<uint64_t>(faceNormalCount) * 12);
    const uint8_t* tangentBlock = hasTangents ? in.Take(static_cast<uint64_t>(vertexCount) * 12) : nullptr;
    KORVEX_ASSERT(vertexBlock != nullptr && indexBlock != nullptr && normalBlock != nullptr &&
                  faceNormalBlock != nullptr && (colourBlock != nullptr) == hasColours &&
                  (tangentBlock != nullptr) == hasTangents);

    // Every vertex item and index is written below, so the chunk's storage
    // is not zeroed first.
    hint.flags |= Ryn::StandardChunkHint::kCallerFills;
    Ryn::Material* material = GetMaterial(index);
    if (material == nullptr) return kMeshBadChunk;
    Ryn::GeometryChunk* chunk =
        material->CreateGeometryChunk(vertexCount, faceCount, indexCount, faceNormalCount, kind, hint);
    if (chunk == nullptr) return kMeshBadChunk;
    chunk->SetFlags((chunk->GetFlags() & ~kPrimitiveCodeMask) | code);
    StoreChunk(index, chunk);
    chunk->ReleaseReference();
    if (context.display != nullptr && context.display->FindVertexType(chunk->GetVertexTypeID()) == nullptr) {
        if (const Ryn::VertexType* type = Ryn::VertexType::FindShared(chunk->GetVertexTypeID()))
            context.display->RegisterVertexType(*type);
    }
    // A chunk a failed read leaves behind holds zeros, not stale memory.
    auto fail = [chunk](int failure) {
        if (uint8_t* vertices = chunk->GetVertexArray())
            std::memset(vertices, 0, static_cast<size_t>(chunk->GetMaxVertexCount()) * chunk->GetVertexSize());
        if (uint16_t* indices = chunk->GetIndexArray())
            std::memset(indices, 0, static_cast<size_t>(chunk->GetMaxIndexCount()) * sizeof(uint16_t));
        return failure;
    };

    Ryn::StridedArray<Ryn::Vector3> positions, normals;
    Ryn::StridedArray<uint32_t> colours;
    Ryn::StridedArray<Ryn::Vector2> sets[kMaxTexCoordSets];
    const uint32_t setsRead = std::min(texCoordSets, kMaxTexCoordSets);
    uint32_t itemBytes = 0;  // of one vertex, written below
    if (vertexCount > 0) {
        positions = chunk->GetVector3Array(Ryn::VertexItem::kPosition);
        normals = chunk->GetVector3Array(Ryn::VertexItem::kNormal);
        colours = chunk->GetUDwordArray(Ryn::VertexItem::kDiffuse);
        for (uint32_t s = 0; s < kMaxTexCoordSets; ++s) sets[s] = chunk->GetVector2Array(Ryn::VertexItem::kTexCoord0 + s);
        itemBytes = (positions.data != nullptr ? 12 : 0) + (normals.data != nullptr ? 12 : 0) +
                    (colours.data != nullptr ? 4 : 0);
        for (uint32_t s = 0; s < setsRead; ++s) itemBytes += sets[s].data != nullptr ? 8 : 0;
        if (hardwareAnimation_ && weightsPerVertex > 0) {
            if (const int failure = FillBlendDefaults(*chunk, weightsPerVertex, hint)) return fail(failure);
            const bool floatWeights = (hint.flags & Ryn::StandardChunkHint::kFloatWeights) != 0;
            itemBytes += (floatWeights ? 4 * weightsPerVertex : 4) + 4;  // the weights, the blend indices
        }
        if (positions.data == nullptr) return fail(kMeshMissingItem);
        KORVEX_ASSERT(itemBytes == chunk->GetVertexSize());
    }

    // One pass over the vertices: position and texCoordSets pairs, then the
    // normal from its own block.
    for (uint32_t v = 0; v < vertexCount; ++v) {
        const uint8_t* vertex = vertexBlock + v * vertexBytes;
        LoadFloats(vertex, &At(positions, v), 3);
        if (normals.data != nullptr) LoadFloats(normalBlock + 12 * static_cast<size_t>(v), &At(normals, v), 3);
        if (colours.data != nullptr) At(colours, v) = context.defaultVertexColour;
        for (uint32_t s = 0; s < setsRead; ++s)
            if (sets[s].data != nullptr) LoadFloats(vertex + 12 + 8 * s, &At(sets[s], v), 2);
    }

    uint16_t* indices = chunk->GetIndexArray();
    if (indexCount > 0 && indices == nullptr) return fail(kMeshMissingItem);
    if constexpr (kHostIsLittleEndian) {
        if (indexCount > 0) std::memcpy(indices, indexBlock, static_cast<size_t>(indexCount) * 2);
    } else {
        for (uint32_t i = 0; i < indexCount; ++i) indices[i] = Ryn::LoadLE16(indexBlock + 2 * i);
    }
    if (!Ryn::IndicesBelow(indices, indexCount, vertexCount)) return fail(kMeshBadChunk);

    if (hasColours && colours.data != nullptr) {
        std::vector<uint32_t> raw(vertexCount);
        for (uint32_t v = 0; v < vertexCount; ++v) raw[v] = Ryn::LoadLE32(colourBlock + 4 * v);
        Ryn::Display::ConvertColorArray(raw.data(), raw.data(), raw.size());
        for (uint32_t v = 0; v < vertexCount; ++v) At(colours, v) = raw[v];
    }

    if (faceNormalCount > 0) {
        std::vector<Ryn::Vector3> faceNormals(faceNormalCount);
        LoadFloats(faceNormalBlock, faceNormals.data(), static_cast<size_t>(faceNormalCount) * 3);
        chunk->SetFaceNormalArray(std::move(faceNormals));
    }

    if (hasTangents) {
        Ryn::StridedArray<Ryn::Vector3> tangents = chunk->GetVector3Array(Ryn::VertexItem::kTangent);
        if (tangents.data != nullptr)
            for (uint32_t v = 0; v < vertexCount; ++v) LoadFloats(tangentBlock + 12 * v, &At(tangents, v), 3);
    }
    return reader.SkipToEnd(geom);
}

int KorvexIndexedMeshDefinition::ReadNINF(const KorvexMeshReadContext& context, const MeshChunk& parent,
                                          uint32_t index) {
    MeshChunkReader& reader = *context.reader;
    auto [result, ninf, version, in] = OpenBody(reader, "NINF", parent, 100, 100);
    if (result != kMeshSuccess) return result;
    Ryn::GeometryChunk* chunk = GetChunk(index);
    if (chunk == nullptr) return kMeshBadChunk;
    const uint32_t faces = chunk->GetFaceCount();
    if (faces == 0) return kMeshSuccess;
    const uint8_t* block = in.Take(static_cast<uint64_t>(faces) * 12);
    if (block == nullptr) return kMeshBadChunk;
    std::vector<uint32_t> neighbours(static_cast<size_t>(faces) * 3);
    for (size_t n = 0; n < neighbours.size(); ++n) neighbours[n] = Ryn::LoadLE32(block + 4 * n);
    chunk->SetFaceNeighborArray(std::move(neighbours));
    return kMeshSuccess;
}

int KorvexIndexedMeshDefinition::ReadInfluenceList(MeshChunkReader& reader, const MeshChunk& chunk,
                                                   Ryn::InfluenceList& list) {
    Bounded in(reader.Image(), chunk.end);
    uint32_t itemCount = 0;
    if (!in.U32(list.chunk) || !in.U32(itemCount)) return kMeshBadChunk;
    const uint8_t* block = in.Take(static_cast<uint64_t>(itemCount) * kItemBytes);
    if (block == nullptr) return kMeshBadChunk;
    list.items.resize(itemCount);
    for (uint32_t i = 0; i < itemCount; ++i) {
        const uint8_t* at = block + i * kItemBytes;
        Ryn::InfluenceItem& item = list.items[i];
        item.vertex = Ryn::LoadLE32(at);
        item.weight = LoadFloat(at + 4);
        for (int c = 0; c < 3; ++c) item.offset[c] = LoadFloat(at + 8 + 4 * c);
    }
    return kMeshSuccess;
}

int KorvexIndexedMeshDefinition::ReadINFL(const KorvexMeshReadContext& context, const MeshChunk& parent) {
    MeshChunkReader& reader = *context.reader;
    const Ryn::MemoryFile& image = reader.Image();
    if (NextTagIs(image, parent.end, "SKEL")) {
        const ChunkBody skel = OpenBody(reader, "SKEL", parent, 100, 100);
        if (skel.result != kMeshSuccess) return skel.result;
        return ReadBONE(context, skel.chunk, nullptr, 0);
    }
    if (!NextTagIs(image, parent.end, "INFL")) return kMeshSuccess;
    auto [result, chunk, version, in] = OpenBody(reader, "INFL", parent, 100, 100);
    if (result != kMeshSuccess) return result;
    uint32_t count = 0;
    if (!in.U32(count)) return kMeshBadChunk;
    // As many as this are read as none; the data left then fails the end check.
    if (count >= kMaxInfluences) count = 0;
    if (count > in.Left() / kMinInfluence) return kMeshBadChunk;
    influences_.clear();
    influences_.resize(count);
    for (Ryn::InfluenceDefinition& influence : influences_) {
        float values[12];
        uint32_t listCount = 0;
        if (reader.ReadString(chunk, influence.boneName) != kMeshSuccess ||
            reader.ReadString(chunk, influence.parentName) != kMeshSuccess || !in.Floats(values, 12) ||
            !in.U32(listCount))
            return kMeshBadChunk;
        influence.position = {values[0], values[1], values[2]};
        std::copy(values + 3, values + 12, influence.orientation.begin());
        if (listCount > in.Left() / kMinList) return kMeshBadChunk;
        influence.lists.reserve(listCount);
        for (uint32_t j = 0; j < listCount; ++j) {
            Ryn::InfluenceList list;
            result = ReadInfluenceList(reader, chunk, list);
            if (result != kMeshSuccess) return result;
            if (!list.items.empty()) influence.lists.push_back(std::move(list));
        }
    }
    return reader.EndChunk(chunk);
}

int KorvexIndexedMeshDefinition::ReadBONE(const KorvexMeshReadContext& context, const MeshChunk& parent,
                                          Ryn::ParticleBone* parentBone, uint32_t depth) {
    if (depth >= kMaxBoneDepth) return kMeshBadChunk;
    MeshChunkReader& reader = *context.reader;
    auto [result, chunk, version, in] = OpenBody(reader, "BONE", parent, 0, std::numeric_limits<uint32_t>::max());
    if (result != kMeshSuccess) return result;
    if (version != 1 && version != 20 && version != 50 && version != 100 && version != 102) return kMeshBadVersion;
    Ryn::PString name;
    float values[7];
    uint32_t childCount = 0;
    if (reader.ReadString(chunk, name) != kMeshSuccess || !in.Floats(values, 7) || !in.U32(childCount))
        return kMeshBadChunk;
    if (childCount > in.Left() / kMinBONE) return kMeshBadChunk;
    Ryn::Quaternion rotation{values[3], values[4], values[5], values[6]};
    auto bone = std::make_unique<Ryn::ParticleBone>(name);
    bone->SetPosition({values[0], values[1], values[2]});
    bone->SetOrientation(ToRows(Ryn::QuaternionToMatrix3(rotation)));
    GiveBoneBox(*bone);
    Ryn::ParticleBone* placed = bone.get();
    if (parentBone != nullptr) {
        if (!parentBone->Add(bone.get())) return kMeshBadChunk;
        bone.release();
    } else {
        skeleton_ = std::move(bone);
    }
    for (uint32_t c = 0; c < childCount; ++c) {
        result = ReadBONE(context, chunk, placed, depth + 1);
        if (result != kMeshSuccess) return result;
    }
    return kMeshSuccess;
}

int KorvexIndexedMeshDefinition::ReadATCH(const KorvexMeshReadContext& context, const MeshChunk& parent) {
    MeshChunkReader& reader = *context.reader;
    auto [result, chunk, version, in] = OpenBody(reader, "ATCH", parent, 100, 100);
    if (result != kMeshSuccess) return result;
    uint32_t count = 0;
    if (!in.U32(count)) return kMeshBadChunk;
    if (count > in.Left() / kMinPoint) return kMeshBadChunk;
    points_.clear();
    points_.resize(count);
    for (KorvexMeshPoint& point : points_) {
        float values[12];
        if (reader.ReadString(chunk, point.name) != kMeshSuccess || !in.Floats(values, 12)) return kMeshBadChunk;
        std::copy(values, values + 9, point.orientation.begin());
        point.position = {values[9], values[10], values[11]};
    }
    return kMeshSuccess;
}

// ---- after reading ----

bool KorvexIndexedMeshDefinition::ResetChunkArrays(uint32_t room) {
    chunkBoneNames_.clear();
    return KorvexChunkArray::Create(chunks_, room) && KorvexMaterialArray::Create(materials_, room);
}

void KorvexIndexedMeshDefinition::StoreChunk(uint32_t i, Ryn::GeometryChunk* chunk) {
    // The material (stored first) holds the place of a new index.
    while (chunks_ != nullptr && chunks_->Count() < i) KorvexChunkArray::Append(chunks_, nullptr);
    KorvexChunkArray::Put(chunks_, i, chunk);
}

void KorvexIndexedMeshDefinition::StoreMaterial(uint32_t i, Ryn::Material* material) {
    while (materials_ != nullptr && materials_->Count() < i) KorvexMaterialArray::Append(materials_, nullptr);
    KorvexMaterialArray::Put(materials_, i, material);
}

void KorvexIndexedMeshDefinition::DropLastChunk() {
    KorvexChunkArray::RemoveLast(chunks_);
    KorvexMaterialArray::RemoveLast(materials_);
    // Its bone name goes with it, so later chunks keep theirs.
    if (!chunkBoneNames_.empty()) chunkBoneNames_.pop_back();
}

Ryn::GeometryChunk* KorvexIndexedMeshDefinition::GetChunk(uint32_t i) const {
    return chunks_ != nullptr && i < chunks_->Count() ? chunks_->Get(i) : nullptr;
}

Ryn::Material* KorvexIndexedMeshDefinition::GetMaterial(uint32_t i) const {
    return materials_ != nullptr && i < materials_->Count() ? materials_->Get(i) : nullptr;
}

void KorvexIndexedMeshDefinition::SumTotals() {
    totalVertices_ = totalFaces_ = 0;
    for (uint32_t i = 0; i < chunkCount_; ++i) {
        if (const Ryn::GeometryChunk* chunk = GetChunk(i)) {
            totalVertices_ += chunk->GetVertexCount();
            totalFaces_ += chunk->GetFaceCount();
        }
    }
}

void KorvexIndexedMeshDefinition::BuildSkeletonFromInfluences() {
    const size_t count = influences_.size();
    if (count == 0) return;
    std::vector<std::unique_ptr<Ryn::ParticleBone>> bones(count);
    size_t root = count;
    for (size_t k = 0; k < count; ++k) {
        const Ryn::InfluenceDefinition& influence = influences_[k];
        bones[k] = std::make_unique<Ryn::ParticleBone>(Ryn::PString(influence.boneName.View()));
        bones[k]->SetPosition(ToArray(influence.position));
        bones[k]->SetOrientation(influence.orientation);
        bones[k]->SetFramePosition(ToArray(influence.position));
        bones[k]->SetFrameOrientation(influence.orientation);
        GiveBoneBox(*bones[k]);
        if (influence.parentName.IsEmpty() && root == count) root = k;
    }
    if (root == count) return;  // no root: the skeleton stays as it was
    const Ryn::String rootName = influences_[root].boneName;
    Ryn::ParticleBone* rootBone = bones[root].get();
    std::vector<Ryn::ParticleBone*> placed(count);
    for (size_t k = 0; k < count; ++k) placed[k] = bones[k].get();
    for (size_t k = 0; k < count; ++k) {
        if (k == root) continue;
        Ryn::InfluenceDefinition& influence = influences_[k];
        if (influence.parentName.IsEmpty()) influence.parentName = rootName;
        size_t parent = count;
        for (size_t j = 0; j < count && parent == count; ++j)
            if (influences_[j].boneName == influence.parentName) parent = j;
        // A missing parent, the bone itself or one of its descendants: under
        // the root, which never has a parent and so always takes it.
        if (parent == count || !placed[parent]->Add(placed[k])) {
            influence.parentName = rootName;
            const bool added = rootBone->Add(placed[k]);
            KORVEX_ASSERT(added);
            static_cast<void>(added);
        }
        static_cast<void>(bones[k].release());
    }
    skeleton_ = std::move(bones[root]);
}

const Ryn::InfluenceDefinition* KorvexIndexedMeshDefinition::GetInfluenceByIndex(uint32_t k) const {
    if (sharedBoneTable_ != nullptr) {
        if (k >= sharedBoneTable_->size()) return nullptr;
        const Ryn::String& name = (*sharedBoneTable_)[k];
        for (const Ryn::InfluenceDefinition& influence : influences_)
            if (influence.boneName == name) return &influence;
        return nullptr;
    }
    return k < influences_.size() ? &influences_[k] : nullptr;
}

void KorvexIndexedMeshDefinition::ApplyInfluenceMatrices() {
    const uint32_t bones = sharedBoneTable_ != nullptr ? static_cast<uint32_t>(sharedBoneTable_->size())
                                                       : static_cast<uint32_t>(influences_.size());
    for (uint32_t k = 0; k < bones; ++k) {
        const Ryn::InfluenceDefinition* influence = GetInfluenceByIndex(k);
        if (influence == nullptr) continue;
        for (const Ryn::InfluenceList& list : influence->lists) {
            if (list.chunk >= chunkCount_) continue;
            Ryn::GeometryChunk* chunk = GetChunk(list.chunk);
            if (chunk != nullptr) ApplyInfluenceItems(*chunk, k, list.items);
        }
    }
}

template <class Item>
void KorvexIndexedMeshDefinition::ApplyInfluenceItems(Ryn::GeometryChunk& chunk, uint32_t bone,
                                                      const std::vector<Item>& items) {
    // Skinned in software: it takes no influence matrices.
    if ((chunk.GetFlags() & Ryn::ChunkFlag::kSoftwareSkinned) != 0) return;
    const uint32_t vertexCount = chunk.GetVertexCount();
    if (items.size() > vertexCount) return;
    Ryn::StridedArray<uint32_t> packed = chunk.GetUDwordArray(Ryn::VertexItem::kPackedWeights);
    Ryn::StridedArray<float> floats[4];
    for (uint32_t n = 0; n < 4; ++n) floats[n] = chunk.GetFloatArray(Ryn::VertexItem::kWeights1 + n);
    Ryn::StridedArray<uint32_t> indices = chunk.GetUDwordArray(Ryn::VertexItem::kBlendIndices);
    // The weight item written: packed first, then one to four floats.
    uint32_t positions = 0;
    if (packed.data != nullptr) {
        positions = 4;
    } else {
        for (uint32_t n = 0; n < 4 && positions == 0; ++n)
            if (floats[n].data != nullptr) positions = n + 1;
    }
    if (indices.data == nullptr || positions == 0) return;
    // A blend index is one byte holding slot × 3: a bone past the last slot
    // it can name is left out rather than wrapped onto another.
    const std::vector<uint32_t>& slots = chunk.GetInfluenceMatrices();
    if (slots.size() >= kBlendSlots && std::find(slots.begin(), slots.end(), bone) == slots.end()) return;
    const uint32_t slot = chunk.AddInfluenceMatrix(bone);
    KORVEX_ASSERT(slot < kBlendSlots);
    const uint8_t s = static_cast<uint8_t>(slot * 3);
    for (const Item& item : items) {
        if (item.vertex >= vertexCount) continue;
        uint32_t& word = At(indices, item.vertex);
        if (packed.data == nullptr && positions == 1) {
            At(floats[0], item.vertex) = item.weight;
            word = s;
            continue;
        }
        auto byteAt = [&word](int b) { return static_cast<uint8_t>(word >> (8 * b)); };
        auto setByte = [&word](int b, uint8_t value) {
            word = (word & ~(0xFFu << (8 * b))) | static_cast<uint32_t>(value) << (8 * b);
        };
        int position = 0;
        if (positions == 4 && byteAt(3) == kNextPosition) {
            position = 3;
        } else if (positions >= 3 && byteAt(2) == kNextPosition) {
            position = 2;
            setByte(3, kNextPosition);
        } else if (positions >= 2 && byteAt(1) == kNextPosition) {
            position = 1;
            setByte(2, kNextPosition);
        } else {
            word = static_cast<uint32_t>(kNextPosition) << 8;
        }
        setByte(position, s);
        if (packed.data != nullptr) {
            uint32_t& weights = At(packed, item.vertex);
            const uint32_t byte = PackWeight(item.weight);
            if (position == 0) {
                weights = byte;
            } else {
                weights = (weights & ~(0xFFu << (8 * position))) | byte << (8 * position);
            }
        } else {
            float* weights = &At(floats[positions - 1], item.vertex);
            weights[position] = item.weight;
            if (position == 0)
                for (uint32_t n = 1; n < positions; ++n) weights[n] = 0.0f;
        }
    }
}

template void KorvexIndexedMeshDefinition::ApplyInfluenceItems(Ryn::GeometryChunk&, uint32_t,
                                                               const std::vector<Ryn::InfluenceItem>&);
template void KorvexIndexedMeshDefinition::ApplyInfluenceItems(Ryn::GeometryChunk&, uint32_t,
                                                               const std::vector<LodInfluenceItem>&);

void KorvexIndexedMeshDefinition::ChunkSums::AddBounds(const Ryn::GeometryChunk& chunk) {
    const Ryn::StridedArray<const Ryn::Vector3> positions = chunk.GetVector3Array(Ryn::VertexItem::kPosition);
    const uint32_t count = chunk.GetVertexCount();
    if (positions.data == nullptr || count == 0) return;
    // The chunk's own box first, from infinite bounds that a NaN coordinate
    // never replaces (`p < bound ? p : bound` is one min instruction, and
    // six of them per vertex keep no branch in the loop); in locals, since
    // the byte pointer could alias the members.
    constexpr float kInf = std::numeric_limits<float>::infinity();
    float lowX = kInf, lowY = kInf, lowZ = kInf, highX = -kInf, highY = -kInf, highZ = -kInf;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(positions.data);
    for (uint32_t v = 0; v < count; ++v, p += positions.stride) {
        const auto& q = *reinterpret_cast<const Ryn::Vector3*>(p);
        lowX = q.x < lowX ? q.x : lowX;
        lowY = q.y < lowY ? q.y : lowY;
        lowZ = q.z < lowZ ? q.z : lowZ;
        highX = q.x > highX ? q.x : highX;
        highY = q.y > highY ? q.y : highY;
        highZ = q.z > highZ ? q.z : highZ;
    }
    // A coordinate that was NaN in every vertex stays NaN, as ExpandBox
    // from the first vertex leaves it.
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    const auto settle = [](float& low, float& high) {
        if (low > high) low = high = kNaN;
    };
    settle(lowX, highX);
    settle(lowY, highY);
    settle(lowZ, highZ);
    const Ryn::Box own{{lowX, lowY, lowZ}, {highX, highY, highZ}};
    if (!any) {
        box = own;
    } else {
        Ryn::ExpandBox(own.min, box);
        Ryn::ExpandBox(own.max, box);
    }
    any = true;
}

void KorvexIndexedMeshDefinition::ChunkSums::AddMipBias(const Ryn::GeometryChunk& chunk) {
    const Ryn::StridedArray<const Ryn::Vector3> positions = chunk.GetVector3Array(Ryn::VertexItem::kPosition);
    const Ryn::StridedArray<const Ryn::Vector2> uvs = chunk.GetVector2Array(Ryn::VertexItem::kTexCoord0);
    const uint16_t* indices = chunk.GetIndexArray();
    const uint32_t vertexCount = chunk.GetVertexCount();
    if (positions.data == nullptr || uvs.data == nullptr || indices == nullptr || vertexCount == 0) return;
    const uint32_t triangles = chunk.GetIndexCount() / 3;
    const uint8_t* pos = reinterpret_cast<const uint8_t*>(positions.data);
    const uint8_t* uv = reinterpret_cast<const uint8_t*>(uvs.data);
    const size_t posStride = positions.stride, uvStride = uvs.stride;
    // The corners of triangle t; a triangle past the end or with an index
    // outside the chunk reads vertex 0 three times and is not counted.
    const auto corners = [&](uint32_t t, size_t& a, size_t& b, size_t& c) {
        const uint16_t* i = indices + 3 * static_cast<size_t>(t);
        const bool inside = t < triangles && i[0] < vertexCount && i[1] < vertexCount && i[2] < vertexCount;
        a = inside ? i[0] : 0;
        b = inside ? i[1] : 0;
        c = inside ? i[2] : 0;
        return inside;
    };
    // Every triangle is worked out without branches and the ones not counted
    // are masked to zero; the sums run in four lanes, added up at the end,
    // so they match a one-at-a-time walk to within rounding. In locals: the
    // byte pointers could alias the members.
#if defined(__SSE2__)
    // Four triangles at a time: each edge one vector, squared, four of them
    // turned into rows of x, y and z (summed x + y, then + z, as one at a
    // time does).
    const __m128 minArea = _mm_set1_ps(kMinTexCoordArea);
    const __m128 half = _mm_set1_ps(0.5f);
    __m128 most = _mm_set1_ps(largest);
    __m128d weightedLow = _mm_setzero_pd(), weightedHigh = _mm_setzero_pd();
    __m128d totalLow = _mm_setzero_pd(), totalHigh = _mm_setzero_pd();
    for (uint32_t first = 0; first < triangles; first += 4) {
        __m128 e1[4], e2[4], d[4];
        int32_t taken[4];
        for (uint32_t j = 0; j < 4; ++j) {
            size_t a = 0, b = 0, c = 0;
            taken[j] = corners(first + j, a, b, c) ? -1 : 0;
            const __m128 pa = LoadVector3(pos + a * posStride);
            const __m128 edge1 = _mm_sub_ps(LoadVector3(pos + b * posStride), pa);
            const __m128 edge2 = _mm_sub_ps(LoadVector3(pos + c * posStride), pa);
            e1[j] = _mm_mul_ps(edge1, edge1);
            e2[j] = _mm_mul_ps(edge2, edge2);
            const __m128 ta = LoadVector2(uv + a * uvStride);
            const __m128 tbc = _mm_movelh_ps(LoadVector2(uv + b * uvStride), LoadVector2(uv + c * uvStride));
            const __m128 dt = _mm_sub_ps(tbc, _mm_movelh_ps(ta, ta));
            d[j] = _mm_mul_ps(dt, dt);
        }
        _MM_TRANSPOSE4_PS(e1[0], e1[1], e1[2], e1[3]);
        _MM_TRANSPOSE4_PS(e2[0], e2[1], e2[2], e2[3]);
        _MM_TRANSPOSE4_PS(d[0], d[1], d[2], d[3]);
        const __m128 l1 = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(e1[0], e1[1]), e1[2]));
        const __m128 l2 = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(e2[0], e2[1]), e2[2]));
        const __m128 t1 = _mm_sqrt_ps(_mm_add_ps(d[0], d[1]));
        const __m128 t2 = _mm_sqrt_ps(_mm_add_ps(d[2], d[3]));
        const __m128 counted = _mm_and_ps(_mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(taken))),
                                          _mm_cmpgt_ps(_mm_mul_ps(t1, t2), minArea));
        const __m128 r1 = _mm_and_ps(_mm_div_ps(l1, t1), counted);
        const __m128 r2 = _mm_and_ps(_mm_div_ps(l2, t2), counted);
        const __m128 w = _mm_and_ps(_mm_mul_ps(_mm_mul_ps(l1, l2), half), counted);
        // max(r, most) is `r > most ? r : most`: a NaN ratio is passed over.
        most = _mm_max_ps(r1, most);
        most = _mm_max_ps(r2, most);
        const __m128 ratios = _mm_add_ps(r1, r2);
        const __m128d wLow = _mm_cvtps_pd(w), wHigh = _mm_cvtps_pd(_mm_movehl_ps(w, w));
        weightedLow = _mm_add_pd(weightedLow, _mm_mul_pd(_mm_cvtps_pd(ratios), wLow));
        weightedHigh = _mm_add_pd(weightedHigh, _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(ratios, ratios)), wHigh));
        totalLow = _mm_add_pd(totalLow, _mm_add_pd(wLow, wLow));
        totalHigh = _mm_add_pd(totalHigh, _mm_add_pd(wHigh, wHigh));
    }
    double laneWeighted[4], laneTotal[4];
    float laneMost[4];
    _mm_storeu_pd(laneWeighted, weightedLow);
    _mm_storeu_pd(laneWeighted + 2, weightedHigh);
    _mm_storeu_pd(laneTotal, totalLow);
    _mm_storeu_pd(laneTotal + 2, totalHigh);
    _mm_storeu_ps(laneMost, most);
    float top = largest;
    for (const float m : laneMost) top = top < m ? m : top;
#else
    double laneWeighted[4] = {}, laneTotal[4] = {};
    float top = largest;
    for (uint32_t t = 0; t < triangles; ++t) {
        size_t a = 0, b = 0, c = 0;
        const bool taken = corners(t, a, b, c);
        const auto& pa = *reinterpret_cast<const Ryn::Vector3*>(pos + a * posStride);
        const Ryn::Vector3 e1 = *reinterpret_cast<const Ryn::Vector3*>(pos + b * posStride) - pa;
        const Ryn::Vector3 e2 = *reinterpret_cast<const Ryn::Vector3*>(pos + c * posStride) - pa;
        const auto& ta = *reinterpret_cast<const Ryn::Vector2*>(uv + a * uvStride);
        const auto& tb = *reinterpret_cast<const Ryn::Vector2*>(uv + b * uvStride);
        const auto& tc = *reinterpret_cast<const Ryn::Vector2*>(uv + c * uvStride);
        const float d1x = tb.x - ta.x, d1y = tb.y - ta.y, d2x = tc.x - ta.x, d2y = tc.y - ta.y;
        const float l1 = std::sqrt(e1.LengthSquared()), l2 = std::sqrt(e2.LengthSquared());
        const float t1 = std::sqrt(d1x * d1x + d1y * d1y), t2 = std::sqrt(d2x * d2x + d2y * d2y);
        if (!taken || !(t1 * t2 > kMinTexCoordArea)) continue;
        const float r1 = l1 / t1, r2 = l2 / t2, w = l1 * l2 * 0.5f;
        laneWeighted[t % 4] += static_cast<double>(r1 + r2) * w;
        laneTotal[t % 4] += 2.0 * static_cast<double>(w);
        top = r1 > top ? r1 : top;
        top = r2 > top ? r2 : top;
    }
#endif
    weighted += (laneWeighted[0] + laneWeighted[1]) + (laneWeighted[2] + laneWeighted[3]);
    total += (laneTotal[0] + laneTotal[1]) + (laneTotal[2] + laneTotal[3]);
    largest = top;
}

void KorvexIndexedMeshDefinition::SetBounds(const ChunkSums& sums) {
    boxMin_ = sums.any ? sums.box.min : Ryn::Vector3();
    boxMax_ = sums.any ? sums.box.max : Ryn::Vector3();
}

void KorvexIndexedMeshDefinition::SetMipBias(const ChunkSums& sums) {
    const float mean = sums.total > 0.0 ? static_cast<float>(sums.weighted / sums.total) : 0.0f;
    mipBias_ = std::min(sums.largest, kMipBiasMeanFactor * mean);
}

void KorvexIndexedMeshDefinition::ComputeBounds() {
    ChunkSums sums;
    for (uint32_t i = 0; i < chunkCount_; ++i)
        if (const Ryn::GeometryChunk* chunk = GetChunk(i)) sums.AddBounds(*chunk);
    SetBounds(sums);
}

void KorvexIndexedMeshDefinition::ComputeMipBias() {
    ChunkSums sums;
    for (uint32_t i = 0; i < chunkCount_; ++i)
        if (const Ryn::GeometryChunk* chunk = GetChunk(i)) sums.AddMipBias(*chunk);
    SetMipBias(sums);
}

void KorvexIndexedMeshDefinition::ComputeOrientedBox() {
    // The null kernel's oriented box keeps the mesh's own axes, so its
    // corners are those of the bounds: no second walk over the vertices.
    for (int c = 0; c < 8; ++c) {
        orientedBox_[c] = {(c & 1) ? boxMax_.x : boxMin_.x, (c & 2) ? boxMax_.y : boxMin_.y,
                           (c & 4) ? boxMax_.z : boxMin_.z};
    }
}

// ---- completion ----

void KorvexIndexedMeshDefinition::ApplyTextures() {
    for (const auto& request : materialRequests_) {
        if (request->material == nullptr) continue;
        const std::string folder = ResourceFolder(request->resource);
        Ryn::ResourceDatabase* database = request->resource != nullptr ? request->resource->GetDatabase() : nullptr;
        for (const KorvexMeshTextureEntry& entry : request->textures) {
            const Ryn::PString placed = PlaceInFolder(folder, entry.fileName.View());
            const int answer = request->material->SetTexture(static_cast<int>(entry.stage), database, placed,
                                                             entry.textureFloat);
            const bool toleratesMissing = (request->material->GetFlags() & 8u) != 0;
            if (answer != Ryn::kMaterialOk && !(answer == Ryn::kMaterialTextureNotFound && toleratesMissing))
                failedTextures_.push_back(entry);
        }
    }
    materialRequests_.clear();
}

void KorvexIndexedMeshDefinition::PrepareChunks(Ryn::Display& display) {
    for (uint32_t i = 0; i < chunkCount_; ++i)
        if (Ryn::GeometryChunk* chunk = GetChunk(i)) chunk->InitializeBuffers(display, true);
}

size_t KorvexIndexedMeshDefinition::GetMemorySize() const {
    size_t size = sizeof(*this) + influences_.size() * sizeof(Ryn::InfluenceDefinition) +
                  points_.size() * sizeof(KorvexMeshPoint);
    for (uint32_t i = 0; i < chunkCount_; ++i) {
        if (const Ryn::GeometryChunk* chunk = GetChunk(i))
            size += static_cast<size_t>(chunk->GetVertexSize()) * chunk->GetVertexCount() +
                    2 * static_cast<size_t>(chunk->GetIndexCount());
    }
    return size;
}

// ---- triangles and the collision tree ----

bool KorvexIndexedMeshDefinition::GetTriangle(uint32_t c, uint32_t s, float out[9]) const {
    std::fill(out, out + 9, 0.0f);
    Ryn::GeometryChunk* chunk = GetChunk(c);
    if (chunk == nullptr || static_cast<uint64_t>(s) + 3 > chunk->GetIndexCount()) return false;
    const uint16_t* indices = chunk->GetIndexArray();
    Ryn::StridedArray<Ryn::Vector3> positions = chunk->GetVector3Array(Ryn::VertexItem::kPosition);
    if (indices == nullptr || positions.data == nullptr) return false;
    for (uint32_t k = 0; k < 3; ++k)
        if (indices[s + k] >= chunk->GetVertexCount()) return false;
    for (uint32_t k = 0; k < 3; ++k) {
        const Ryn::Vector3& p = At(positions, indices[s + k]);
        out[k * 3] = p.x;
        out[k * 3 + 1] = p.y;
        out[k * 3 + 2] = p.z;
    }
    return true;
}

std::unique_ptr<KXAxisBoxTree> KorvexIndexedMeshDefinition::BuildCollisionTree() {
    if (collisionSource_ == nullptr) collisionSource_ = std::make_unique<KorvexMeshCollisionSource>(*this);
    auto tree = std::make_unique<KXAxisBoxTree>();
    tree->Begin(collisionSource_.get());
    int32_t added = 0;
    for (uint32_t c = 0; c < chunkCount_; ++c) {
        Ryn::GeometryChunk* chunk = GetChunk(c);
        if (chunk == nullptr || chunk->GetIndexArray() == nullptr ||
            chunk->GetVector3Array(Ryn::VertexItem::kPosition).data == nullptr)
            continue;
        for (uint32_t s = 0; s + 3 <= chunk->GetIndexCount(); s += 3) {
            // A triangle the key cannot name would be masked onto another: no tree.
            if (c > static_cast<uint32_t>(KXAxisBoxTree::kMaxChunk) ||
                s > static_cast<uint32_t>(KXAxisBoxTree::kMaxOffset))
                return nullptr;
            float corners[9];
            if (!GetTriangle(c, s, corners)) return nullptr;
            const Ryn::Vector3 a{corners[0], corners[1], corners[2]};
            const Ryn::Vector3 b{corners[3], corners[4], corners[5]};
            const Ryn::Vector3 d{corners[6], corners[7], corners[8]};
            bool finite = true;
            for (float value : corners) finite = finite && std::isfinite(value);
            // A triangle no ray can hit is left out.
            if (!finite || !Ryn::IsTriangleValid(a, b, d)) continue;
            tree->AddTriangle(a, b, d, static_cast<int32_t>(c), static_cast<int32_t>(s));
            ++added;
        }
    }
    if (tree->RefusedCount() != 0 || tree->TriangleCount() != added) return nullptr;
    if (!tree->Build()) return nullptr;
    return tree;
}

bool KorvexIndexedMeshDefinition::LoadCollisionTree(void* user) {
    auto* definition = static_cast<KorvexIndexedMeshDefinition*>(user);
    definition->collisionJob_->result = definition->BuildCollisionTree().release();
    return true;
}

bool KorvexIndexedMeshDefinition::CompleteCollisionTree(void* user) {
    auto* definition = static_cast<KorvexIndexedMeshDefinition*>(user);
    auto* tree = static_cast<KXAxisBoxTree*>(definition->collisionJob_->result);
    definition->collisionJob_->result = nullptr;
    if (tree != nullptr) definition->collisionTree_.reset(tree);
    return true;
}

KXAxisBoxTree* KorvexIndexedMeshDefinition::GetCollisionTree() {
    if (collisionTree_ != nullptr || collisionBuildFailed_) return collisionTree_.get();
    if (collisionJob_ == nullptr) {
        OverlappedResourceSystem* system = OverlappedResourceSystem::Current();
        if (system == nullptr) return nullptr;
        collisionJob_ = std::make_unique<Overlapped>();
        OverlappedResourceSystem::PostCallback(collisionJob_.get(), name_.c_str(), system, this, &LoadCollisionTree,
                                               &CompleteCollisionTree);
    }
    // A loaded build is handed over here, on the caller's thread.
    OverlappedResource* request = collisionJob_->GetRequest();
    if (request != nullptr && request->GetState() == kOverlappedLoaded) request->Finish();
    if (collisionJob_->IsDone()) {
        // A build whose tree never came over leaves nothing behind, and one
        // that gave none would give none again.
        delete static_cast<KXAxisBoxTree*>(collisionJob_->result);
        collisionJob_->result = nullptr;
        collisionJob_.reset();
        collisionBuildFailed_ = collisionTree_ == nullptr;
    }
    return collisionTree_.get();
}

// ---- attachment points ----

void KorvexIndexedMeshDefinition::CreateAttachmentPoints(Ryn::ParticleStructure& structure) const {
    for (const KorvexMeshPoint& point : points_) {
        const std::string_view name = point.name.View();
        if (name.empty() || (name[0] != 'a' && name[0] != 'A')) continue;
        const std::array<Ryn::PString, 2> subNames = Ryn::AttachmentPoint::GetSubNames(point.name);
        auto* attachment = new Ryn::AttachmentPoint(subNames[0], subNames[1]);
        Ryn::Vector3f position = ToArray(point.position);
        Ryn::Matrix3f orientation = point.orientation;
        if (skeleton_ != nullptr && structure.AddAttachmentPoint(attachment, true)) {
            attachment->GlobalToLocal(&position, &orientation);
        } else {
            // No bone to hang from: the point stays in the mesh's own frame.
            const bool added = structure.AddAttachmentPoint(attachment, false);
            KORVEX_ASSERT(added);  // a new particle has no parent yet
            static_cast<void>(added);
        }
        attachment->SetPosition(position);
        attachment->SetOrientation(orientation);
    }
}

// ---- getters ----

Ryn::PString KorvexIndexedMeshDefinition::GetChunkBoneName(uint32_t i) const {
    return i < chunkCount_ && i < chunkBoneNames_.size() ? chunkBoneNames_[i] : Ryn::PString();
}

uint32_t KorvexIndexedMeshDefinition::GetChunkVertexCount(uint32_t i) const {
    const Ryn::GeometryChunk* chunk = GetChunk(i);
    return chunk ? chunk->GetVertexCount() : 0;
}

uint32_t KorvexIndexedMeshDefinition::GetChunkIndexCount(uint32_t i) const {
    const Ryn::GeometryChunk* chunk = GetChunk(i);
    return chunk ? chunk->GetIndexCount() : 0;
}

uint32_t KorvexIndexedMeshDefinition::GetChunkFaceNormalCount(uint32_t i) const {
    const Ryn::GeometryChunk* chunk = GetChunk(i);
    return chunk ? static_cast<uint32_t>(chunk->GetFaceNormalArray().size()) : 0;
}

uint32_t KorvexIndexedMeshDefinition::GetChunkTexCoordSetCount(uint32_t i) const {
    const Ryn::GeometryChunk* chunk = GetChunk(i);
    uint32_t count = 0;
    if (chunk != nullptr)
        for (uint32_t s = 0; s < kMaxTexCoordSets; ++s)
            if (chunk->GetItemOffset(Ryn::VertexItem::kTexCoord0 + s) >= 0) ++count;
    return count;
}

uint32_t KorvexIndexedMeshDefinition::GetChunkMaxInfluences(uint32_t i) const {
    const Ryn::GeometryChunk* chunk = GetChunk(i);
    if (chunk == nullptr || influences_.empty()) return 0;
    std::vector<uint32_t> counts(chunk->GetVertexCount());
    uint32_t most = 0;
    for (const Ryn::InfluenceDefinition& influence : influences_)
        for (const Ryn::InfluenceList& list : influence.lists) {
            if (list.chunk != i) continue;
            for (const Ryn::InfluenceItem& item : list.items)
                if (item.vertex < counts.size()) most = std::max(most, ++counts[item.vertex]);
        }
    return most;
}

void KorvexIndexedMeshDefinition::CopyChunkPositions(uint32_t i, Ryn::StridedArray<Ryn::Vector3> out) const {
    Ryn::GeometryChunk* chunk = GetChunk(i);
    if (chunk == nullptr) return;
    Ryn::StridedArray<Ryn::Vector3> in = chunk->GetVector3Array(Ryn::VertexItem::kPosition);
    if (in.data == nullptr) return;
    for (uint32_t v = 0; v < chunk->GetVertexCount(); ++v) At(out, v) = At(in, v);
}

void KorvexIndexedMeshDefinition::CopyChunkTexCoords(uint32_t i, uint32_t set,
                                                     Ryn::StridedArray<Ryn::Vector2> out) const {
    Ryn::GeometryChunk* chunk = GetChunk(i);
    if (chunk == nullptr) return;
    // The set-th item that exists.
    uint32_t seen = 0;
    for (uint32_t s = 0; s < kMaxTexCoordSets; ++s) {
        Ryn::StridedArray<Ryn::Vector2> in = chunk->GetVector2Array(Ryn::VertexItem::kTexCoord0 + s);
        if (in.data == nullptr) continue;
        if (seen++ != set) continue;
        for (uint32_t v = 0; v < chunk->GetVertexCount(); ++v) At(out, v) = At(in, v);
        return;
    }
}

void KorvexIndexedMeshDefinition::CopyChunkIndices(uint32_t i, uint16_t* out) const {
    Ryn::GeometryChunk* chunk = GetChunk(i);
    if (chunk == nullptr || chunk->GetIndexArray() == nullptr) return;
    std::memcpy(out, chunk->GetIndexArray(), sizeof(uint16_t) * chunk->GetIndexCount());
}

void KorvexIndexedMeshDefinition::CopyChunkNormals(uint32_t i, Ryn::StridedArray<Ryn::Vector3> out) const {
    Ryn::GeometryChunk* chunk = GetChunk(i);
    if (chunk == nullptr) return;
    Ryn::StridedArray<Ryn::Vector3> in = chunk->GetVector3Array(Ryn::VertexItem::kNormal);
    if (in.data == nullptr) return;
    for (uint32_t v = 0; v < chunk->GetVertexCount(); ++v) At(out, v) = At(in, v);
}

void KorvexIndexedMeshDefinition::CopyChunkColours(uint32_t i, Ryn::StridedArray<uint32_t> out,
                                                   uint32_t defaultColour, bool which) const {
    Ryn::GeometryChunk* chunk = GetChunk(i);
    if (chunk == nullptr) return;
    Ryn::StridedArray<uint32_t> in =
        chunk->GetUDwordArray(which ? Ryn::VertexItem::kDiffuse : Ryn::VertexItem::kSpecular);
    for (uint32_t v = 0; v < chunk->GetVertexCount(); ++v) At(out, v) = in.data ? At(in, v) : defaultColour;
}

void KorvexIndexedMeshDefinition::CopyChunkFaceNormals(uint32_t i, Ryn::Vector3* out) const {
    const Ryn::GeometryChunk* chunk = GetChunk(i);
    if (chunk == nullptr) return;
    const std::vector<Ryn::Vector3>& normals = chunk->GetFaceNormalArray();
    std::copy(normals.begin(), normals.end(), out);
}

Ryn::PString KorvexIndexedMeshDefinition::GetMaterialName(uint32_t i) const {
    const Ryn::Material* material = GetMaterial(i);
    return material ? material->GetName() : Ryn::PString();
}

const Ryn::TextureSlotList* KorvexIndexedMeshDefinition::GetMaterialTextures(uint32_t i) const {
    const Ryn::Material* material = GetMaterial(i);
    return material ? material->GetTextureList() : nullptr;
}

bool KorvexIndexedMeshDefinition::GetMaterialTwoSided(uint32_t i) const {
    const Ryn::Material* material = GetMaterial(i);
    return material != nullptr && (material->GetFlags() & 1u) != 0;
}

float KorvexIndexedMeshDefinition::GetMaterialFloat(uint32_t i) const {
    const Ryn::Material* material = GetMaterial(i);
    return material ? material->GetFloat() : 0.0f;
}

void KorvexIndexedMeshDefinition::GetDisplayMaterial(uint32_t i, Ryn::DisplayMaterial& out) const {
    if (const Ryn::Material* material = GetMaterial(i)) out = material->GetDisplayMaterial();
}

int KorvexIndexedMeshDefinition::GetMaterialPropertyCount(uint32_t i) const {
    const Ryn::Material* material = GetMaterial(i);
    return material ? material->GetNumProperties() : 0;
}

std::unique_ptr<char[]> KorvexIndexedMeshDefinition::GetMaterialProperty(uint32_t i, int j, int which) const {
    const Ryn::Material* material = GetMaterial(i);
    const auto* property = material ? material->GetProperty(j) : nullptr;
    if (property == nullptr) return nullptr;
    const std::string& text = which == 0 ? property->first : property->second;
    if (text.empty()) return nullptr;
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

Ryn::PString KorvexIndexedMeshDefinition::GetInfluenceName(uint32_t k) const {
    return k < influences_.size() ? Ryn::PString(influences_[k].boneName.View()) : Ryn::PString();
}

Ryn::PString KorvexIndexedMeshDefinition::GetInfluenceParentName(uint32_t k) const {
    return k < influences_.size() ? Ryn::PString(influences_[k].parentName.View()) : Ryn::PString();
}

Ryn::Vector3 KorvexIndexedMeshDefinition::GetInfluencePosition(uint32_t k) const {
    return k < influences_.size() ? influences_[k].position : Ryn::Vector3();
}

Ryn::Quaternion KorvexIndexedMeshDefinition::GetInfluenceOrientation(uint32_t k) const {
    return k < influences_.size() ? Ryn::QuaternionFromMatrix3(ToMatrix3(influences_[k].orientation))
                                  : Ryn::Quaternion();
}

uint32_t KorvexIndexedMeshDefinition::GetInfluenceListCount(uint32_t k) const {
    return k < influences_.size() ? static_cast<uint32_t>(influences_[k].lists.size()) : 0;
}

uint32_t KorvexIndexedMeshDefinition::GetInfluenceListChunk(uint32_t k, uint32_t j) const {
    return j < GetInfluenceListCount(k) ? influences_[k].lists[j].chunk : 0;
}

uint32_t KorvexIndexedMeshDefinition::GetInfluenceListLength(uint32_t k, uint32_t j) const {
    return j < GetInfluenceListCount(k) ? static_cast<uint32_t>(influences_[k].lists[j].items.size()) : 0;
}

void KorvexIndexedMeshDefinition::CopyInfluenceListItems(uint32_t k, uint32_t j, Ryn::InfluenceItem* out) const {
    if (j >= GetInfluenceListCount(k)) return;
    const std::vector<Ryn::InfluenceItem>& items = influences_[k].lists[j].items;
    std::copy(items.begin(), items.end(), out);
}

Ryn::PString KorvexIndexedMeshDefinition::GetPointName(uint32_t p) const {
    return p < points_.size() ? points_[p].name : Ryn::PString();
}

Ryn::Quaternion KorvexIndexedMeshDefinition::GetPointOrientation(uint32_t p) const {
    return p < points_.size() ? Ryn::QuaternionFromMatrix3(ToMatrix3(points_[p].orientation)) : Ryn::Quaternion();
}

Ryn::Vector3 KorvexIndexedMeshDefinition::GetPointPosition(uint32_t p) const {
    return p < points_.size() ? points_[p].position : Ryn::Vector3();
}
