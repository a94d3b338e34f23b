// Reading an ".im" file: the image read whole, then the form's chunks in their order.
#include "mesh/KorvexIndexedMeshDefinition.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "mesh/IndexedMeshParts.h"
#include "os/Assert.h"
#include "ryn/Display.h"
#include "ryn/File.h"
#include "ryn/LittleEndian.h"
#include "ryn/MeshFileSupport.h"
#include "ryn/Resource.h"

using IndexedMeshParts::At;
using IndexedMeshParts::GiveBoneBox;
using IndexedMeshParts::kMaxTexCoordSets;

namespace {

// Smallest encodings, against which counts are checked before anything is
// allocated or looped: an empty padded string, and the chunks and records
// a count announces.
constexpr uint64_t kEmptyString = Ryn::MeshFileSupport::PaddedStringSize(0);
// The minimums below follow the order in which the readers take the fields, so a field added to or
// dropped from a reader changes its sum too. A minimum larger than the true smallest encoding
// would reject valid files.
constexpr uint64_t kChunkHeader = 8;                                  // tag, size
// In order: version, name, property count, two-sided word, one float, twelve colour floats (48
// bytes), power and texture count. Together with the header that is 84 bytes plus one empty
// string.
constexpr uint64_t kMinMATL = kChunkHeader + 4 + kEmptyString + 4 + 4 + 4 + 48 + 4 + 4;
constexpr uint64_t kMinGEOM = kChunkHeader + 4 + 4 + 4 + 16;           // version 101, no data
// The 8 after the header is the version and the one word ReadCHNK discards. With 84 bytes for MATL
// and 36 for GEOM, a CHNK takes at least 136 bytes plus an empty string.
constexpr uint64_t kMinCHNK = kChunkHeader + 8 + kMinMATL + kMinGEOM;
constexpr uint64_t kMinProperty = 2 * kEmptyString;
constexpr uint64_t kMinTexture = 4 + kEmptyString + 4;
constexpr uint64_t kMinInfluence = 2 * kEmptyString + 12 + 36 + 4;
constexpr uint64_t kMinList = 8;
// The record size in the file is taken from the struct itself. ReadInfluenceList reads 4 bytes at
// offset 0, 4 at offset 4 and 12 at offset 8, so a change to the struct's layout changes which
// bytes are read.
constexpr uint64_t kItemBytes = sizeof(Ryn::InfluenceItem);
constexpr uint64_t kMinBONE = kChunkHeader + 4 + kEmptyString + 12 + 16 + 4;
constexpr uint64_t kMinPoint = kEmptyString + 36 + 12;

// Biggest ".im" file read whole into memory.
constexpr int64_t kMaxImageBytes = int64_t{1} << 30;

// The primitive code lives in a chunk's low flag bits.
constexpr uint32_t kPrimitiveCodeMask = Ryn::ChunkFlag::kPrimitiveMask;
// These three are also case labels in PrimitiveKind beside 0, 1 and 2, so their values must stay
// distinct from those and from each other.
constexpr uint32_t kCodeTriangleList = Ryn::ChunkFlag::kTriangleList;
constexpr uint32_t kCodeTriangleStrip = Ryn::ChunkFlag::kTriangleStrip;
constexpr uint32_t kCodeTriangleFan = Ryn::ChunkFlag::kTriangleFan;

// Bounded reads: a value that would pass `end` is not taken (3).
class Bounded {
public:
    // No position is kept here: the cursor is the image's own. Strings read through the
    // MeshChunkReader and values read through this class can therefore alternate, each starting
    // where the other stopped.
    Bounded(Ryn::MemoryFile& image, uint64_t end) : image_(image), end_(end) {}
    // A cursor already past the end gives 0 rather than a wrapped difference, so each read of at
    // least one byte then fails.
    uint64_t Left() const { return end_ > image_.Position() ? end_ - image_.Position() : 0; }
    bool U32(uint32_t& value) { return Left() >= 4 && image_.Read(value); }
    bool I32(int32_t& value) { return Left() >= 4 && image_.Read(value); }
    bool F32(float& value) { return Left() >= 4 && image_.Read(value); }
    bool Floats(float* values, int count) {
        // The whole run is checked before the first float is read, so a run that does not fit
        // leaves the cursor where it was. Twelve floats need 48 bytes left; with 47 none is taken.
        if (Left() < 4u * static_cast<uint64_t>(count)) return false;
        for (int i = 0; i < count; ++i)
            if (!image_.Read(values[i])) return false;
        return true;
    }
    // The sum cannot wrap, because the bytes were first found to fit between the cursor and the
    // end.
    bool Skip(uint64_t bytes) { return Left() >= bytes && image_.AdvanceTo(image_.Position() + bytes); }
    // The next `bytes` in place, taken; null when they do not fit.
    const uint8_t* Take(uint64_t bytes) {
        // The pointer goes into the image's memory, so it is good only while the image stays
        // loaded. Taking 0 bytes succeeds and gives the cursor's address, which is how an empty
        // block differs from one that does not fit.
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
    // The members' order matters: callers unpack this struct by position with structured bindings.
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
    // The bounded reader is built even when the opening failed, so a caller must test the result
    // before it reads through it.
    return {result, chunk, version, Bounded(reader.Image(), chunk.end)};
}

// The value goes through an integer and memcpy because the bytes may lie at any alignment and are
// little-endian whatever the host is.
float LoadFloat(const uint8_t* bytes) {
    const uint32_t bits = Ryn::LoadLE32(bytes);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The files' byte order is the host's on little-endian machines: blocks
// then copy whole.
constexpr bool kHostIsLittleEndian = std::endian::native == std::endian::little;
// LoadFloats writes three or two floats straight over a vector, and face normals are filled as one
// run of 3 * count floats. Padding inside either type would shift every later value.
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
    // The end is compared first, so with fewer than four bytes left the answer is false and no
    // byte beyond the end is compared.
    const uint64_t at = image.Position();
    return end >= at + 4 && std::memcmp(image.Data() + at, tag, 4) == 0;
}

// Flattens row by row: the element at row 1, column 2 lands at index 1 * 3 + 2 = 5.
Ryn::Matrix3f ToRows(const Ryn::Matrix3& m) {
    Ryn::Matrix3f rows;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) rows[r * 3 + c] = m.m[r][c];
    return rows;
}

}  // namespace

// Loads the whole file into image_, which Read later parses and closes, so this must come first.
// With a resource that has a database the name is looked up there; otherwise it is opened as a
// path, regular files only. A null name counts as an empty one.
int KorvexIndexedMeshDefinition::OpenFile(Ryn::Resource* resource, const char* fileName) {
    const std::string name = fileName ? fileName : "";
    Ryn::ResourceDatabase* database = resource != nullptr ? resource->GetDatabase() : nullptr;
    Ryn::File file;
    // A name the database does not hold is not taken for a path instead: it
    // comes from content, and would reach outside the database's root.
    const int opened = database != nullptr ? database->OpenFile(name, file)
                                           : file.Open(name.c_str(), Ryn::File::kRead | Ryn::File::kRegularOnly);
    // After a successful open the name is the path actually opened; after a failure it stays the
    // one asked for, so the definition is named in both cases.
    name_ = Ryn::PString(opened == 0 ? file.GetPath() : name);
    if (opened != 0) return kMeshNoData;
    // Seeking to the end and asking for the position gives the size; the cursor must then go back
    // to the start before the bytes are read.
    if (file.Seek(0, 2) != 0) return kMeshNoData;
    const int64_t size = file.Tell();
    // The limit of 2^30 bytes also keeps the size within 32 bits, so the casts at the read below
    // lose nothing.
    if (size < 0 || size > kMaxImageBytes || file.Seek(0, 0) != 0) return kMeshNoData;
    // An empty file counts as opened but leaves no image. It is the HasData test in Read that
    // turns this into kMeshNoData.
    if (size == 0) {
        image_.Close();
        return kMeshSuccess;
    }
    uint8_t* bytes = image_.Allocate(static_cast<uint64_t>(size));
    if (bytes == nullptr) return kMeshNoData;
    // A short read counts as a failure, and the partly filled image is closed so that Read cannot
    // parse it.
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
    // Only the material manager is required. A null display just means no skinning capability and
    // no vertex type registration, and a null resource means no folder, owner name or database.
    if (materials == nullptr) return kMeshMissingArgument;
    SetDisplayCapability(display != nullptr && display->HasCapability(kSkinningCapability));
    if (!image_.HasData()) return kMeshNoData;
    MeshChunkReader reader(image_);
    KorvexMeshReadContext context{&reader, display, materials, resource, defaultVertexColour};
    const int result = ReadImage(context);
    // The image is closed whether the read succeeded or not, so another Read needs OpenFile again.
    image_.Close();
    return result;
}

// The chunk list comes first because the optional chunks follow it in the file. Skeleton, bounds,
// mip bias and oriented box are derived only once the outer form has ended properly, so a failed
// read returns before any of them is built.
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

// Reads INFO for the count, sizes the arrays, then reads that many CHNKs. `sums` may be null; then
// no bounds or mip bias are gathered.
int KorvexIndexedMeshDefinition::ReadChunkList(const KorvexMeshReadContext& context, const MeshChunk& outer,
                                               ChunkSums* sums) {
    int result = ReadINFO(context, outer);
    if (result != kMeshSuccess) return result;
    if (!ResetChunkArrays(chunkCount_)) return kMeshBadChunk;
    // The index moves on only when a chunk is kept. With three CHNKs of which the second is empty,
    // the second is read at index 1 and dropped, the count falls to 2, and the third is read at
    // index 1 again: three reads, two chunks kept.
    for (uint32_t i = 0; i < chunkCount_;) {
        result = ReadCHNK(context, outer, i);
        if (result != kMeshSuccess) return result;
        const Ryn::GeometryChunk* chunk = GetChunk(i);
        if (chunk == nullptr) return kMeshBadChunk;
        // Dropping has to come after ReadCHNK, since the cursor must pass the empty chunk's data
        // to reach the next one. The counts are taken before the sums, so an empty chunk adds
        // nothing to them.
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

// The order is fixed: INFL or SKEL, then ATCH. A chunk with another tag, or one out of order, is
// not taken here and is left for the end check in ReadImage. Any failure below is reported as
// kMeshBadChunk, a wrong version included.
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
    // Three floats of position, four of orientation, then the chunk count that ReadChunkList loops
    // over.
    if (!in.Floats(values, 7) || !in.U32(chunkCount_)) return kMeshBadChunk;
    position_ = {values[0], values[1], values[2]};
    orientation_ = {values[3], values[4], values[5], values[6]};
    orientation_.Normalize();
    // Versions 100 and 101 do not carry these two limits, so the members keep the values they had.
    // SettleHardwareAnimation compares them with the display's limits.
    if (version >= 102 && (!in.U32(maxWeightsPerVertex_) || !in.U32(maxMatricesPerChunk_))) return kMeshBadChunk;
    if (version == 104 && !in.Skip(24)) return kMeshBadChunk;
    // Every announced CHNK must fit in what is left of the file.
    const uint64_t left = parent.end > info.end ? parent.end - info.end : 0;
    // This bounds the count before ResetChunkArrays sizes anything by it. As a CHNK takes more
    // than 136 bytes, 1360 bytes left cannot hold ten, and a count of ten is refused.
    if (chunkCount_ > left / kMinCHNK) return kMeshBadChunk;
    return kMeshSuccess;
}

// MATL must be read before GEOM: it stores the material at this index, and ReadGEOM asks that
// material to create the geometry chunk. NINF is optional and comes last because its length
// follows from the face count GEOM gave.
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

// Cuts the resource's name at its last slash of either kind: "art/rooms/hall" gives "art/rooms",
// and a name without a slash gives an empty folder.
std::string KorvexIndexedMeshDefinition::ResourceFolder(const Ryn::Resource* resource) {
    if (resource == nullptr) return {};
    std::string_view name = resource->GetName().View();
    const size_t slash = name.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? std::string_view() : name.substr(0, slash));
}

// Folders written in the mesh file are discarded, only the last part of the name is kept:
// "old\tex\wall.tga" with the folder "art/rooms" becomes "art/rooms/wall.tga". With an empty
// folder the bare name is the result, without a leading slash.
Ryn::PString KorvexIndexedMeshDefinition::PlaceInFolder(const std::string& folder, std::string_view fileName) {
    const size_t slash = fileName.find_last_of("/\\");
    if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
    if (folder.empty()) return Ryn::PString(fileName);
    std::string placed = folder;
    placed += '/';
    placed += fileName;
    return Ryn::PString(placed);
}

// Fills a record from the chunk and hands it to AddMaterial, which applies it to a material found
// by name. Strings are bounded by the MATL chunk just as the plain values are.
int KorvexIndexedMeshDefinition::ReadMATL(const KorvexMeshReadContext& context, const MeshChunk& parent,
                                          uint32_t index) {
    MeshChunkReader& reader = *context.reader;
    auto [result, matl, version, in] = OpenBody(reader, "MATL", parent, 102, 103);
    if (result != kMeshSuccess) return result;
    KorvexMeshMaterialRecord record;
    Ryn::String name;
    uint32_t propertyCount = 0;
    if (reader.ReadString(matl, name) != kMeshSuccess || !in.U32(propertyCount)) return kMeshBadChunk;
    // Each property is two strings, so this bounds both the reservation and the loop by the bytes
    // really left.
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
    // The twelve floats are four RGB triples in this order; colour c starts at 3 * c, so specular
    // is 6, 7 and 8. The file gives no alpha, and the ones in the record stay as they were.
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
    // The lookup name joins owner, folder and material name with '*': owner "crate", folder "art"
    // and name "wood" give "crate*art*wood". Without a resource the first two are empty and the
    // result is "**wood", so the separators are there in either case.
    std::string decorated;
    if (context.resource != nullptr) decorated = context.resource->GetOwnerName().View();
    decorated += '*';
    decorated += folder;
    decorated += '*';
    decorated += name.View();
    record.name = Ryn::PString(decorated);
    // Emissive is halved in all four components, alpha included, before the record is applied.
    Ryn::Color& fourth = record.display.emissive;
    fourth = {fourth.r * 0.5f, fourth.g * 0.5f, fourth.b * 0.5f, fourth.a * 0.5f};
    constexpr float kMinPower = 10.0f;
    // Version 102 loses the specular colour and power it was read with and gets black and 10. For
    // version 103 the power is only raised to the minimum: 3 becomes 10, while 25 stays 25.
    if (version == 102) {
        record.display.specular = {0.0f, 0.0f, 0.0f, 0.0f};
        record.display.power = kMinPower;
    } else if (record.display.power < kMinPower) {
        record.display.power = kMinPower;
    }
    return AddMaterial(context.materials, context.resource, index, record);
}

// Looks the material up, overwrites its settings from the record and queues a request with the
// texture list. No texture is loaded here; the request keeps what is needed to do it.
int KorvexIndexedMeshDefinition::AddMaterial(Ryn::MaterialManager* materials, Ryn::Resource* resource,
                                             uint32_t index, const KorvexMeshMaterialRecord& record) {
    if (materials == nullptr) return kMeshMissingArgument;
    Ryn::Material* material = nullptr;
    const int found = materials->Lookup(record.name.View(), &material);
    if (found != Ryn::kMaterialOk || material == nullptr) {
        // A lookup can fail and still have set the pointer, so that reference is given back before
        // returning. The missing name is noted on the resource, and only an unknown name gets its
        // own result code.
        ReleaseVRefIfSet(material);
        if (resource != nullptr) resource->AddMissingMaterial(record.name);
        return found == Ryn::kMaterialUnknown ? kMeshUnknownMaterial : kMeshMaterialFailed;
    }
    material->SetResourceFloat(resource != nullptr ? resource->GetFloat() : 1.0f);
    material->SetDisplayMaterialProperties(record.display);
    // Bit 0 is the two-sided flag. It is cleared as well as set, since the material found may
    // carry a setting from earlier use; the other flags stay.
    material->SetFlags(record.twoSided ? material->GetFlags() | 1u : material->GetFlags() & ~1u);
    material->SetFloat(record.materialFloat);
    for (const auto& property : record.properties) material->SetProperty(property.first, property.second);
    // From here on GetMaterial(index) can find the material, which ReadGEOM for the same index
    // depends on.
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
    // The mapping is a table and not arithmetic: codes 0, 1 and 2 become kinds 5, 3 and 4, while
    // the triangle codes take 0, 1 and 2. For any other code `kind` is left untouched, so callers
    // test the result first.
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

// This only ever turns hardware animation on. Once one GEOM has set it, it holds for the chunks
// after it. A maximum of 0 weights per vertex leaves it off.
void KorvexIndexedMeshDefinition::SettleHardwareAnimation() {
    if (maxWeightsPerVertex_ >= 1 && maxWeightsPerVertex_ <= weightLimit_ && maxMatricesPerChunk_ <= matrixLimit_ &&
        displayCapability_ && !options_.softwareAnimation.IsSetTrue()) {
        hardwareAnimation_ = true;
    }
}

// Without weights the hint carries no blend flag at all. With weights the software path returns
// before the float precision option is looked at, so kFloatWeights appears only in hardware hints,
// and FillBlendDefaults relies on that flag to pick the weight format.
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

// Gives every vertex full weight on its first influence and blend index 0. The storage is not
// zeroed at creation, so these items need a value before ApplyInfluenceMatrices runs.
int KorvexIndexedMeshDefinition::FillBlendDefaults(Ryn::GeometryChunk& chunk, uint32_t weightsPerVertex,
                                                   const Ryn::StandardChunkHint& hint) const {
    if (!hardwareAnimation_ || weightsPerVertex == 0) return kMeshSuccess;
    const uint32_t vertices = chunk.GetVertexCount();
    if ((hint.flags & Ryn::StandardChunkHint::kFloatWeights) != 0) {
        // The item below is picked by adding to kWeights1, so the count must be in range first:
        // three weights select kWeights1 + 2.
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
        // The packed form of the same default: the high byte is 255 and the other three are 0.
        for (uint32_t v = 0; v < vertices; ++v) At(packed, v) = 0xFF000000u;
    }
    const auto blendIndices = chunk.GetUDwordArray(Ryn::VertexItem::kBlendIndices);
    if (blendIndices.data == nullptr) return kMeshMissingItem;
    for (uint32_t v = 0; v < vertices; ++v) At(blendIndices, v) = 0;
    return kMeshSuccess;
}

// Works in three stages: read the counts, prove that all blocks fit, then create the chunk and
// fill it from blocks left in place in the image. Failures before the creation leave no chunk at
// this index; later ones go through `fail`, which zeroes its storage.
int KorvexIndexedMeshDefinition::ReadGEOM(const KorvexMeshReadContext& context, const MeshChunk& parent,
                                          uint32_t index) {
    MeshChunkReader& reader = *context.reader;
    auto [result, geom, version, in] = OpenBody(reader, "GEOM", parent, 101, 201);
    if (result != kMeshSuccess) return result;

    uint32_t primitive = 0, streams = 0, vertexCount = 0, faceCount = 0, indexCount = 0, faceNormalCount = 0;
    uint32_t texCoordSets = 1, weightsPerVertex = 0;
    float chunkFloat = 0.0f;
    Ryn::PString boneName;
    // The conditions short-circuit in file order, so a field a version lacks is neither read nor
    // skipped. Only 201 has streams, 103 to 199 have a texture coordinate set count, and 102
    // onwards have weights. The others keep the initial values: no streams, one set, no weights.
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
    // Computed in 64 bits, since the set count comes straight from the file. One set gives 20
    // bytes per vertex, two give 28.
    const uint64_t vertexBytes = 12 + 8 * static_cast<uint64_t>(texCoordSets);
    // This is a running balance kept apart from the cursor: the checks below spend it, and the
    // cursor moves only when the blocks are taken.
    uint64_t left = in.Left();
    auto take = [&left](uint64_t count, uint64_t size) {
        // Dividing instead of multiplying means the test cannot overflow. With 100 bytes left, 4
        // vertices of 28 bytes fail because 28 > 25; 3 vertices pass and leave 16.
        if (count != 0 && size > left / count) return false;
        left -= count * size;
        return true;
    };
    // These checks must match the Take calls further down, block for block and size for size,
    // because those are only asserted.
    if (!take(vertexCount, vertexBytes) || !take(indexCount, 2) || !take(vertexCount, 12) ||
        (hasColours && !take(vertexCount, 4)) || !take(faceNormalCount, 12) || (hasTangents && !take(vertexCount, 12)))
        return kMeshBadChunk;
    // Faces have their indices.
    if (code == kCodeTriangleList && static_cast<uint64_t>(faceCount) * 3 > indexCount) return kMeshBadChunk;
    // A strip or fan of n faces uses n + 2 indices, so 4 faces need 6. The sum is widened so that
    // a huge face count cannot wrap to a small one. Zero faces pass here, and ReadChunkList drops
    // the chunk later.
    if ((code == kCodeTriangleStrip || code == kCodeTriangleFan) && faceCount != 0 &&
        static_cast<uint64_t>(faceCount) + 2 > indexCount)
        return kMeshBadChunk;

    // This has to precede the hint, which is built from hardwareAnimation_.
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
    // Blocks of length 0 pass this too, since Take returns null only when bytes do not fit.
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
    // Puts the file's own primitive code into the low bits and keeps the other flags
    // CreateGeometryChunk gave.
    chunk->SetFlags((chunk->GetFlags() & ~kPrimitiveCodeMask) | code);
    StoreChunk(index, chunk);
    // The chunk is used right to the end of this method, so it must be stored before the
    // creation's reference is given up.
    chunk->ReleaseReference();
    // Only a type the display does not know yet is registered; without a display, or without a
    // shared type for this ID, nothing happens.
    if (context.display != nullptr && context.display->FindVertexType(chunk->GetVertexTypeID()) == nullptr) {
        if (const Ryn::VertexType* type = Ryn::VertexType::FindShared(chunk->GetVertexTypeID()))
            context.display->RegisterVertexType(*type);
    }
    // A chunk a failed read leaves behind holds zeros, not stale memory.
    auto fail = [chunk](int failure) {
        // The whole capacity is cleared, by the maximum counts and not the used ones. The null
        // tests matter because a missing array is itself one of the failures reported this way.
        if (uint8_t* vertices = chunk->GetVertexArray())
            std::memset(vertices, 0, static_cast<size_t>(chunk->GetMaxVertexCount()) * chunk->GetVertexSize());
        if (uint16_t* indices = chunk->GetIndexArray())
            std::memset(indices, 0, static_cast<size_t>(chunk->GetMaxIndexCount()) * sizeof(uint16_t));
        return failure;
    };

    Ryn::StridedArray<Ryn::Vector3> positions, normals;
    Ryn::StridedArray<uint32_t> colours;
    Ryn::StridedArray<Ryn::Vector2> sets[kMaxTexCoordSets];
    // Sets beyond the limit are not stored, but they still count in vertexBytes, so the step from
    // one vertex to the next stays right.
    const uint32_t setsRead = std::min(texCoordSets, kMaxTexCoordSets);
    uint32_t itemBytes = 0;  // of one vertex, written below
    // With no vertices the arrays are not asked for, and the vertex loops below do not run.
    if (vertexCount > 0) {
        positions = chunk->GetVector3Array(Ryn::VertexItem::kPosition);
        normals = chunk->GetVector3Array(Ryn::VertexItem::kNormal);
        colours = chunk->GetUDwordArray(Ryn::VertexItem::kDiffuse);
        for (uint32_t s = 0; s < kMaxTexCoordSets; ++s) sets[s] = chunk->GetVector2Array(Ryn::VertexItem::kTexCoord0 + s);
        // Adds up what gets written per vertex: position, normal, colour and one set make 12 + 12
        // + 4 + 8 = 36 bytes. Hardware blending adds 8 with packed weights, or 16 with three float
        // weights.
        itemBytes = (positions.data != nullptr ? 12 : 0) + (normals.data != nullptr ? 12 : 0) +
                    (colours.data != nullptr ? 4 : 0);
        for (uint32_t s = 0; s < setsRead; ++s) itemBytes += sets[s].data != nullptr ? 8 : 0;
        if (hardwareAnimation_ && weightsPerVertex > 0) {
            if (const int failure = FillBlendDefaults(*chunk, weightsPerVertex, hint)) return fail(failure);
            const bool floatWeights = (hint.flags & Ryn::StandardChunkHint::kFloatWeights) != 0;
            itemBytes += (floatWeights ? 4 * weightsPerVertex : 4) + 4;  // the weights, the blend indices
        }
        // Position is the one item that must exist. Normals, colours and texture coordinates are
        // skipped when the vertex format lacks them.
        if (positions.data == nullptr) return fail(kMeshMissingItem);
        KORVEX_ASSERT(itemBytes == chunk->GetVertexSize());
    }

    // One pass over the vertices: position and texCoordSets pairs, then the
    // normal from its own block.
    for (uint32_t v = 0; v < vertexCount; ++v) {
        // With two sets a vertex takes 28 bytes, so vertex 3 starts at byte 84 of the block and
        // its second set at 84 + 12 + 8 = 104.
        const uint8_t* vertex = vertexBlock + v * vertexBytes;
        LoadFloats(vertex, &At(positions, v), 3);
        if (normals.data != nullptr) LoadFloats(normalBlock + 12 * static_cast<size_t>(v), &At(normals, v), 3);
        // Every vertex gets the default colour first; a colour block, where the version has one,
        // replaces it further down.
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
    // Each index must name a vertex of this chunk: with 4 vertices, 0 to 3 pass and 4 fails the
    // read. The check comes after the copy, so it sees the indices in host byte order.
    if (!Ryn::IndicesBelow(indices, indexCount, vertexCount)) return fail(kMeshBadChunk);

    if (hasColours && colours.data != nullptr) {
        // The conversion works on one contiguous array, while the colours in the chunk are spaced
        // by the vertex size. They are therefore gathered here, converted in place and then spread
        // out.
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
        // The tangent block was already taken from the image, so a vertex format without tangents
        // just leaves it unused.
        Ryn::StridedArray<Ryn::Vector3> tangents = chunk->GetVector3Array(Ryn::VertexItem::kTangent);
        if (tangents.data != nullptr)
            for (uint32_t v = 0; v < vertexCount; ++v) LoadFloats(tangentBlock + 12 * v, &At(tangents, v), 3);
    }
    // Bytes after the last block are passed over without an error, which puts the cursor where
    // ReadCHNK looks for NINF.
    return reader.SkipToEnd(geom);
}

// Three neighbours per face, with no count of its own: the length comes from the chunk GEOM stored
// at this index. 5 faces take 60 bytes and give 15 values.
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

// Reads a chunk number, an item count and the items. The block is taken before the list is
// resized, so a count the data cannot back never causes an allocation.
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

// Influences come in one of two forms: SKEL holds a tree of BONE chunks and fills skeleton_, INFL
// holds a flat list and fills influences_. Only one of them is read per call, and with neither tag
// next the call succeeds and takes nothing.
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
        // The first three floats are the position and the other nine the orientation matrix;
        // ReadATCH has them the other way round.
        influence.position = {values[0], values[1], values[2]};
        std::copy(values + 3, values + 12, influence.orientation.begin());
        if (listCount > in.Left() / kMinList) return kMeshBadChunk;
        influence.lists.reserve(listCount);
        for (uint32_t j = 0; j < listCount; ++j) {
            Ryn::InfluenceList list;
            result = ReadInfluenceList(reader, chunk, list);
            if (result != kMeshSuccess) return result;
            // Lists without items are read but not kept, so an influence can end up with fewer
            // lists than the file announced.
            if (!list.items.empty()) influence.lists.push_back(std::move(list));
        }
    }
    // The influence data must use up the chunk, unlike GEOM, where leftover bytes are skipped.
    return reader.EndChunk(chunk);
}

// Reads one bone and then, by recursion, its children, whose chunks lie inside this bone's chunk.
// The root comes in with a null parent and depth 0.
int KorvexIndexedMeshDefinition::ReadBONE(const KorvexMeshReadContext& context, const MeshChunk& parent,
                                          Ryn::ParticleBone* parentBone, uint32_t depth) {
    // The nesting depth comes from the file, so it is capped here to bound the recursion on the
    // stack.
    if (depth >= kMaxBoneDepth) return kMeshBadChunk;
    MeshChunkReader& reader = *context.reader;
    // The opening accepts the full version range because the valid ones are scattered; the next
    // test picks them out and reports others as kMeshBadVersion.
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
    // The plain pointer is kept because `bone` is empty once ownership has moved on, while the
    // children still need their parent.
    Ryn::ParticleBone* placed = bone.get();
    if (parentBone != nullptr) {
        // The parent takes ownership only if Add succeeds. On failure `bone` still owns the object
        // and frees it on return, so the release must stay after the test.
        if (!parentBone->Add(bone.get())) return kMeshBadChunk;
        bone.release();
    } else {
        // The root is stored before its children are read, so a child that fails leaves a partial
        // skeleton behind and the failed result is what tells the caller.
        skeleton_ = std::move(bone);
    }
    for (uint32_t c = 0; c < childCount; ++c) {
        result = ReadBONE(context, chunk, placed, depth + 1);
        if (result != kMeshSuccess) return result;
    }
    return kMeshSuccess;
}

// Reads named points and replaces those held before. The count is checked against the smallest
// point, a name and twelve floats, before the array is sized.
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
        // The nine orientation floats come first and the position last, at 9 to 11.
        std::copy(values, values + 9, point.orientation.begin());
        point.position = {values[9], values[10], values[11]};
    }
    return kMeshSuccess;
}
