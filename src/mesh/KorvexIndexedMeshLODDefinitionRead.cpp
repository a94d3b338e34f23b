// Reading an ".lm" file: the file's tables, then each level's chunks.
#include "mesh/KorvexIndexedMeshLODDefinition.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "mesh/IndexedMeshParts.h"
#include "os/Assert.h"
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
// Twelve bytes: the level number and an empty name.
constexpr uint64_t kNamedLevelMin = 4 + kEmptyString;  // the animated byte may be missing
constexpr uint64_t kPropertyMin = 2 * kEmptyString;
constexpr uint64_t kTextureMin = 4 + kEmptyString + 4;
// Comes to 88 bytes, in the order ReadMatl takes them: header, version, name, property count,
// two-sided word, float, twelve colour floats, power and texture count. A table claiming 10
// materials therefore needs at least 880 bytes left.
constexpr uint64_t kMatlMin = kChunkHeader + 4 + kEmptyString + 4 + 4 + 4 + 48 + 4 + 4;
constexpr uint64_t kBoneMin = 2 * kEmptyString + 12 + 36;
constexpr uint64_t kListMin = 8;
constexpr uint64_t kItemBytes = 20;
// Header, version, primitive word, float and four counts make 36 bytes. The fields that later
// versions add are left out, so the bound holds for the oldest layout too.
constexpr uint64_t kGeomMin = kChunkHeader + 4 + 4 + 4 + 16;  // version 101
// The 12 bytes are the version, a skipped word and the material index; with the smallest GEOM
// inside, an LCHK takes at least 56 bytes.
constexpr uint64_t kLchkMin = kChunkHeader + 12 + kGeomMin;
constexpr uint64_t kMeshMin = kChunkHeader + 20;

// True for a count of zero; one NaN or infinity makes it false.
bool AllFinite(const float* values, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) return false;
    }
    return true;
}

}  // namespace

// The image, the bounded scalar reads and what the readers need from the caller.
struct KorvexIndexedMeshLODDefinition::ReadContext {
    MeshChunkReader reader;
    Ryn::Display& display;
    Ryn::MaterialManager& manager;
    Ryn::Resource* resource;
    // Written to each vertex that has a diffuse item, since the file's vertex block carries no
    // colours.
    uint32_t defaultVertexColour;

    Ryn::MemoryFile& Image() { return reader.Image(); }
    // Bytes between the read position and the chunk's end. A position at or past the end gives 0;
    // the plain unsigned subtraction would wrap to a huge number there and let each bounded read
    // through.
    uint64_t Left(const MeshChunk& chunk) {
        const uint64_t at = Image().Position();
        return chunk.end > at ? chunk.end - at : 0;
    }
    // Each read stays inside the chunk, else false and nothing taken.
    bool U32(const MeshChunk& chunk, uint32_t& value) { return Left(chunk) >= 4 && Image().Read(value); }
    bool F32(const MeshChunk& chunk, float& value) { return Left(chunk) >= 4 && Image().Read(value); }
    // The product is taken in 64 bits, so a large count cannot wrap to a small size and pass the
    // check.
    bool Floats(const MeshChunk& chunk, float* values, uint32_t count) {
        return Left(chunk) >= uint64_t{4} * count && Image().ReadBlock(values, uint64_t{4} * count);
    }
    // A count whose items take at least `itemMin` bytes each must fit in the chunk.
    bool Count(const MeshChunk& chunk, uint32_t& count, uint64_t itemMin) {
        // The count itself is taken first, then compared with what is left: 3 items of at least 12
        // bytes need 36 more. This is only a lower bound, so the items' own reads still have to be
        // checked.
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
        // Compares the four tag bytes in place, so a reader that wants to open the chunk itself
        // still finds the tag.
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
        // Any folder stored in the file is cut off; only the resource's own folder counts. With
        // folder "a/b" and file "t.dds" the result is "a/b/t.dds".
        const std::string_view file = FilePart(name);
        if (resource == nullptr) return std::string(file);
        const std::string_view folder = FolderPart(resource->GetName().View());
        // Without this case the result would begin with "/" and name a path from the root.
        if (folder.empty()) return std::string(file);
        return std::string(folder) + "/" + std::string(file);
    }
};

// Loads the whole file into memory and hands it to ReadImage, so the chunk readers work on one
// bounded image and never touch the disk. A missing material manager has its own error code and is
// tested before the other arguments.
int KorvexIndexedMeshLODDefinition::Read(Ryn::Display* display, Ryn::MaterialManager* materials,
                                         Ryn::Resource* resource, const char* fileName, uint32_t defaultVertexColour) {
    if (materials == nullptr) return kMeshMissingArgument;
    if (display == nullptr || fileName == nullptr) return kMeshNotMade;
    Ryn::ResourceDatabase* database = resource != nullptr ? resource->GetDatabase() : nullptr;
    Ryn::File file;
    // The resource's database gets to resolve the name when there is one; otherwise the name is
    // opened directly, and only as a regular file.
    const int opened = database != nullptr ? database->OpenFile(fileName, file)
                                           : file.Open(fileName, Ryn::File::kRead | Ryn::File::kRegularOnly);
    if (opened != 0) return kMeshNoData;
    // Taken while the file is open, because ReadImage needs it after Close.
    const std::string path = file.GetPath();
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (;;) {
        const uint32_t n = file.Read(buffer, sizeof buffer);
        if (n == 0) break;
        // The outer size is 32-bit: no mesh file is larger.
        if (bytes.size() + n > std::numeric_limits<uint32_t>::max() + uint64_t{8}) return kMeshBadChunk;
        // Reached only after the size test, so the buffer never grows beyond the largest 32-bit
        // size plus the 8 bytes of the outer tag and size.
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    file.Close();
    Ryn::MemoryFile image(std::move(bytes));
    return ReadImage(*display, materials, resource, image, path, defaultVertexColour);
}

// Reads the chunks in a fixed order: INFO, MATT, the optional BONT, RBOT and ATCH, then one MESH
// per level. Later chunks lean on earlier ones: INFO gives the level count and level names, MATT
// the table that LCHK indexes, and BONT the bones that LODB fills. The first nonzero result ends
// the read.
int KorvexIndexedMeshLODDefinition::ReadImage(Ryn::Display& display, Ryn::MaterialManager* materials,
                                              Ryn::Resource* resource, Ryn::MemoryFile& image,
                                              std::string_view fileName, uint32_t defaultVertexColour) {
    if (materials == nullptr) return kMeshMissingArgument;
    // Both members must be set before the first MESH, where they decide on hardware animation and
    // shape the hint for each geometry chunk.
    displayCapability_ = display.HasCapability(kSkinningCapability);
    if (displayCapability_) matrixLimit_ = kMatrixLimitReduced;
    ReadContext c{MeshChunkReader(image), display, *materials, resource, defaultVertexColour};
    MeshChunk file;
    if (int r = c.reader.OpenFile(kLodMeshForm, file)) return r;
    if (int r = ReadInfo(c, file)) return r;
    if (int r = ReadMatt(c, file)) return r;
    // Peek takes the tag when it matches, which is why ReadBont and ReadRbot go on with
    // ReadChunkEnd instead of Open.
    if (c.Peek("BONT", file)) {
        if (int r = ReadBont(c, file)) return r;
    }
    if (c.Peek("RBOT", file)) {
        if (int r = ReadRbot(c, file)) return r;
    }
    // NextIs leaves the tag in place, unlike Peek above, so ReadATCH starts at the chunk's first
    // byte.
    if (c.NextIs("ATCH", file)) {
        // Holds plain pointers to this call's objects, so it must not be kept after ReadATCH
        // returns.
        const KorvexMeshReadContext context{&c.reader, &display, materials, resource, defaultVertexColour};
        if (int r = ReadATCH(context, file)) return r;
    }
    // ReadInfo has already checked the count against the file's size, which bounds this
    // allocation. The vector keeps its size during the loop, so the reference ReadMesh takes into
    // it stays valid.
    levels_.resize(levelCount_);
    for (uint32_t i = 0; i < levelCount_; ++i) {
        if (int r = ReadMesh(c, file, i)) return r;
    }
    // At least one level must have a distance; a file with no levels, or with named levels alone,
    // ends here.
    if (distances_.empty()) return kMeshBadChunk;
    if (int r = c.reader.EndChunk(file)) return r;
    return FinishRead(fileName);
}

// Reads the placement, the level count, the cut-offs and the named levels. levelCount_ is read
// straight into the member; the other values pass through locals and are checked first where a
// check applies.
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
    // kFar is the highest value accepted, so the cast below cannot produce a value above the
    // enumeration's known range.
    if (calcPoint > static_cast<uint32_t>(LodCalcPoint::kFar)) return kMeshBadChunk;
    // One NaN or infinity among the five ends the read before any of them reaches a member.
    if (!AllFinite(cutOffs, 5)) return kMeshBadChunk;
    position_ = Ryn::Vector3(position[0], position[1], position[2]);
    orientation_ = {orientation[0], orientation[1], orientation[2], orientation[3]};
    // The stored orientation need not have unit length.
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
        // Names are kept in ASCII lower case, so "Far" and "FAR" become the same name. Repeated
        // names are not rejected here.
        named.name = Ryn::PString(Ryn::AsciiLowerCopy(name.View()));
        // The byte is read only if the chunk has one left; otherwise the entry counts as not
        // animated. Any nonzero value means animated.
        uint8_t animated = 0;
        if (c.Left(info) >= 1) c.Image().ReadBlock(&animated, 1);
        named.animated = animated != 0;
        namedLevels_.push_back(std::move(named));
    }
    return c.reader.EndChunk(info);
}

// Fills the material table in file order. ReadMatl appends exactly one entry when it succeeds, so
// an entry's position is the index that LCHK chunks use.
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

// Reads the fields into locals first and only then looks up the material and changes it. The
// material comes from the manager, so a chunk that breaks off halfway must not leave it partly
// updated.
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
    // Held back until the material has been found; the textures come last in the chunk, but the
    // lookup waits for them.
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
        // A failed lookup may still have set the pointer, so a reference is given back if there is
        // one. An unknown name is told apart from other failures in the result.
        ReleaseVRefIfSet(material);
        return found == Ryn::kMaterialUnknown ? kMeshUnknownMaterial : kMeshMaterialFailed;
    }
    Ryn::DisplayMaterial display;
    Ryn::Color* slots[4] = {&display.ambient, &display.diffuse, &display.specular, &display.emissive};
    // The twelve floats are four RGB triples in slot order; for k = 2, specular takes elements 6,
    // 7 and 8. The file has no alpha, so each slot keeps the one DisplayMaterial starts with.
    for (int k = 0; k < 4; ++k) {
        slots[k]->r = colours[k * 3];
        slots[k]->g = colours[k * 3 + 1];
        slots[k]->b = colours[k * 3 + 2];
    }
    // The file keeps the fourth colour doubled.
    display.emissive = {display.emissive.r * 0.5f, display.emissive.g * 0.5f, display.emissive.b * 0.5f,
                        display.emissive.a * 0.5f};
    // Set on the local copy; the material receives all display properties together in the next
    // call.
    display.power = power;
    material->SetDisplayMaterialProperties(display);
    // Replaces bit 0 and keeps the others: flags 6 with a nonzero two-sided word become 7, and
    // flags 7 with zero become 6.
    material->SetFlags((material->GetFlags() & ~1u) | (twoSided != 0 ? 1u : 0u));
    material->SetFloat(materialFloat);
    // Passed on in file order; a key that occurs twice is passed twice.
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

// Stores each bone's name, parent name, position and nine orientation floats as they stand;
// parents are not resolved here. The order matters, because LODB holds one entry per bone in this
// order and names no bones.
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
    // Set once each bone has been read, and also for a table with a count of zero.
    hasBoneTable_ = true;
    return c.reader.EndChunk(bont);
}

// Builds the bone tree in one pass. A parent is found only if it came earlier in the table, and
// the first bone becomes the root.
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
        // Owned here until the tree takes it, so the error returns below free a bone that was
        // never attached.
        auto bone = std::make_unique<Ryn::ParticleBone>(Ryn::PString(name.View()));
        bone->SetPosition(position);
        bone->SetOrientation(orientation);
        // Each bone gets a small box, 0.02 on a side and centred on its origin.
        bone->SetBoundingVolume(
            std::make_unique<Ryn::ParticleVisibleBoundingBox>(Ryn::Vector3f{-0.01f, -0.01f, -0.01f},
                                                              Ryn::Vector3f{0.01f, 0.01f, 0.01f}));
        if (skeleton_ == nullptr) {
            // The root cannot name a parent, since nothing has been placed yet.
            if (!parent.IsEmpty()) return kMeshBadChunk;
            // The pointer is taken before the move empties `bone`; the object itself stays where
            // it is, so the map entry remains valid.
            placed.emplace(std::string(name.View()), std::make_pair(bone.get(), 0u));
            skeleton_ = std::move(bone);
            continue;
        }
        // The root is the fallback: a bone with no parent name, or with one not placed so far,
        // hangs directly under it at depth 1.
        std::pair<Ryn::Particle*, uint32_t> under{skeleton_.get(), 0};
        if (!parent.IsEmpty()) {
            const auto found = placed.find(std::string(parent.View()));
            if (found != placed.end()) under = found->second;
        }
        // The root has depth 0 and the deepest bone allowed has kMaxBoneDepth - 1, which limits
        // how deep a walk of the tree can go.
        if (under.second + 1 >= kMaxBoneDepth) return kMeshBadChunk;
        if (!under.first->Add(bone.get())) return kMeshBadChunk;
        // emplace keeps the first entry of a repeated name, so later children go to the first bone
        // of that name, while the second bone is still in the tree.
        placed.emplace(std::string(name.View()), std::make_pair(bone.get(), under.second + 1));
        bone.release();  // the tree owns it now
    }
    return c.reader.EndChunk(rbot);
}

// Reads one level: its limits and distance, the optional LODB, then its geometry chunks. The
// animation choice is made before any LCHK is read, because ReadGeom builds its hint from it.
int KorvexIndexedMeshLODDefinition::ReadMesh(ReadContext& c, const MeshChunk& file, uint32_t index) {
    MeshChunk mesh;
    if (int r = c.Open("MESH", file, mesh, kTableVersion, kTableVersion)) return r;
    uint32_t chunkCount;
    float distance;
    // The two maximums are members and are overwritten by each level; the test below uses this
    // level's values.
    if (!c.U32(mesh, chunkCount) || !c.U32(mesh, maxWeightsPerVertex_) || !c.U32(mesh, maxMatricesPerChunk_) ||
        !c.F32(mesh, distance))
        return kMeshBadChunk;
    // Bounds the two arrays made below, at 56 bytes of file per chunk.
    if (uint64_t{chunkCount} * kLchkMin > c.Left(mesh)) return kMeshBadChunk;
    LodLevel& level = levels_[index];
    // All four conditions must hold. Zero weights means no hardware animation; with a weightLimit_
    // of 4, counts 1 to 4 pass and 5 does not. The software option rules it out only when
    // explicitly set to true.
    level.hardwareAnimation = maxWeightsPerVertex_ >= 1 && maxWeightsPerVertex_ <= weightLimit_ &&
                              maxMatricesPerChunk_ <= matrixLimit_ && displayCapability_ &&
                              !options_.softwareAnimation.IsSetTrue();
    // The base's blend defaults follow the level being read.
    hardwareAnimation_ = level.hardwareAnimation;
    // This exact value marks a level chosen by name. Such a level adds nothing to distances_ and
    // must be listed in INFO.
    if (distance != kNamedLevelDistance) {
        if (!std::isfinite(distance)) return kMeshBadChunk;
        // Distances may repeat but not fall: 0, 50, 50 passes, while 0, 50, 20 fails.
        if (!distances_.empty() && distance < distances_.back()) return kMeshBadChunk;
        // While distance levels come first, the new size equals index + 1. If level 2 is a named
        // one and level 3 has a distance, the size is 3 where 4 is needed, and the read fails.
        distances_.push_back(distance);
        // Distance levels come first and in order.
        if (distances_.size() != index + size_t{1}) return kMeshBadChunk;
    } else {
        // The INFO entry is matched by level index, not by name.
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
    // Starts as the file's count and shrinks in the loop below as empty chunks are dropped.
    level.chunkCount = chunkCount;
    // The index moves on only when a chunk was kept. With three chunks and the second one empty, j
    // stays at 1, the count falls to 2, the third chunk becomes index 1 and the loop ends after
    // three reads.
    for (uint32_t j = 0; j < level.chunkCount;) {
        if (int r = ReadLchk(c, mesh, level, j)) return r;
        // ReadLchk reports success for an empty chunk too; the unchanged array count is the only
        // sign that nothing was appended.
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

// Reads this level's influence lists, one group per bone in the order of bones_. With no bone
// table there are no groups to read. The size test guards the growth of all bones: 100 bones at
// level 3 need an image of at least 1600 bytes.
int KorvexIndexedMeshLODDefinition::ReadLodb(ReadContext& c, const MeshChunk& mesh, uint32_t index) {
    MeshChunk lodb;
    if (int r = c.reader.ReadChunkEnd(mesh, lodb)) return r;
    uint32_t version;
    if (int r = c.reader.ReadVersion(lodb, kTableVersion, kTableVersion, version)) return r;
    // Bones get entries up to this level only now; a LODB in each level
    // would have paid 4 bytes per bone for them.
    if (uint64_t{bones_.size()} * (uint64_t{index} + 1) * 4 > c.Image().Size()) return kMeshBadChunk;
    for (LodBone& bone : bones_) {
        // Level 2 gives three entries. Those for lower levels keep their lists, and a level
        // without a LODB gets an empty entry.
        bone.levels.resize(size_t{index} + 1);
        uint32_t listCount;
        if (!c.Count(lodb, listCount, kListMin)) return kMeshBadChunk;
        std::vector<LodInfluenceList>& lists = bone.levels[index];
        lists.clear();
        lists.reserve(listCount);
        for (uint32_t k = 0; k < listCount; ++k) {
            LodInfluenceList list;
            uint32_t itemCount;
            // The count is checked at 20 bytes an item (vertex, weight and three offset floats)
            // before the resize below allocates anything.
            if (!c.U32(lodb, list.chunk) || !c.Count(lodb, itemCount, kItemBytes)) return kMeshBadChunk;
            list.items.resize(itemCount);
            for (LodInfluenceItem& item : list.items) {
                if (!c.U32(lodb, item.vertex) || !c.F32(lodb, item.weight) || !c.Floats(lodb, item.offset, 3))
                    return kMeshBadChunk;
            }
            // Empty lists are left out, so a list's position need not match the file's; its
            // `chunk` field tells which chunk it belongs to.
            if (itemCount != 0) lists.push_back(std::move(list));
        }
    }
    return c.reader.EndChunk(lodb);
}

// Reads one geometry chunk into a local and adds it to the level only after the whole LCHK has
// been read. On an error or an empty chunk the local is simply discarded and the level stays as it
// was.
int KorvexIndexedMeshLODDefinition::ReadLchk(ReadContext& c, const MeshChunk& mesh, LodLevel& level, uint32_t index) {
    MeshChunk lchk;
    if (int r = c.Open("LCHK", mesh, lchk, kTableVersion, kTableVersion)) return r;
    // The first word is read only to reach the material index behind it.
    uint32_t unused, materialIndex;
    if (!c.U32(lchk, unused) || !c.U32(lchk, materialIndex)) return kMeshBadChunk;
    if (materialIndex >= materialTable_.size()) return kMeshBadChunk;
    LevelChunk made;
    if (int r = ReadGeom(c, lchk, level, *materialTable_[materialIndex], made)) return r;
    if (c.Left(lchk) > 0 && c.Peek("NINF", lchk)) {
        if (int r = ReadNinf(c, lchk, *made.chunk)) return r;
    }
    // Comes before the test for an empty chunk, so that a dropped chunk has also been closed and
    // the next LCHK can be opened.
    if (int r = c.reader.EndChunk(lchk)) return r;
    Ryn::GeometryChunk* chunk = made.chunk.get();
    if (chunk->GetVertexCount() == 0 || chunk->GetFaceCount() == 0 || chunk->GetIndexCount() == 0) return kMeshSuccess;
    // Appending must land at the index ReadMesh is working on.
    KORVEX_ASSERT(level.chunks->Count() == index);
    if (!SharedRefArray::Append(level.chunks, chunk) ||
        !SharedVRefArray<Ryn::Material>::Append(level.materials, materialTable_[materialIndex]))
        return kMeshBadChunk;
    // Chunks, materials, bone names and floats are parallel arrays sharing one index, so whatever
    // adds to one must add to all four.
    level.chunkBoneNames.push_back(made.boneName);
    level.chunkFloats.push_back(made.chunkFloat);
    // The totals cover kept chunks only.
    level.totalVertices += chunk->GetVertexCount();
    level.totalFaces += chunk->GetFaceCount();
    return kMeshSuccess;
}

// Reads the header, checks the sizes, has the material create the chunk, then copies the blocks in
// file order: vertices, indices, normals, face normals and optional tangents. `made` owns the
// chunk from its creation, so any later error return releases it.
int KorvexIndexedMeshLODDefinition::ReadGeom(ReadContext& c, const MeshChunk& lchk, const LodLevel& level,
                                             Ryn::Material& material, LevelChunk& made) {
    MeshChunk geom;
    uint32_t version;
    if (int r = c.Open("GEOM", lchk, geom, kGeomLowest, kGeomWritten, &version)) return r;
    uint32_t primitive, streams = 0, vertexCount, faceCount, indexCount, faceNormalCount, weightsPerVertex = 0;
    if (!c.U32(geom, primitive)) return kMeshBadChunk;
    // Fields depend on the version: 102 adds the weight count, 103 the bone name and 201 this
    // stream word. In older files the streams and weights stay 0, which means no tangents.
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
    // An unknown primitive code is refused here; a known one yields the kind the material needs to
    // create the chunk.
    if (!PrimitiveKind(code, kind)) return kMeshBadChunk;
    // Every block must fit before the chunk's end before a chunk is made.
    const bool tangents = (streams & 1u) != 0;
    // Computed in 64 bits so that large counts cannot wrap. At the 20 bytes per vertex read below,
    // 4 vertices, 6 indices and 2 face normals need 80 + 12 + 48 + 24 = 164 bytes, or 212 with
    // tangents. The size must match exactly, which is why the block reads further down do not test
    // their results.
    const uint64_t need = uint64_t{vertexCount} * kVertexBytes + uint64_t{indexCount} * 2 +
                          uint64_t{vertexCount} * 12 + uint64_t{faceNormalCount} * 12 +
                          (tangents ? uint64_t{vertexCount} * 12 : 0);
    if (need != c.Left(geom)) return kMeshBadChunk;
    // Faces need their indices.
    if (code == Ryn::ChunkFlag::kTriangleList && uint64_t{faceCount} * 3 > indexCount) return kMeshBadChunk;
    // A strip or fan of n faces uses n + 2 indices, so 4 faces need 6. With no faces there is
    // nothing to require.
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
    // The loops below write vertexCount vertices and indexCount indices, so a chunk created with
    // other counts cannot be filled.
    if (chunk->GetVertexCount() != vertexCount || chunk->GetIndexCount() != indexCount) return kMeshBadChunk;
    // Swaps in the file's primitive code and keeps the other flags the chunk was created with.
    chunk->SetFlags((chunk->GetFlags() & ~Ryn::ChunkFlag::kPrimitiveMask) | code);
    chunk->SetFaceCount(faceCount);
    if (int r = FillBlendDefaults(*chunk, weightsPerVertex, hint)) return r;

    // Which items exist depends on the chunk's vertex layout. A missing one has null data; its
    // values are still read from the image and dropped, so that the next block starts at the right
    // place.
    const Ryn::StridedArray<Ryn::Vector3> positions = chunk->GetVector3Array(Ryn::VertexItem::kPosition);
    const Ryn::StridedArray<Ryn::Vector2> texCoords = chunk->GetVector2Array(Ryn::VertexItem::kTexCoord0);
    const Ryn::StridedArray<uint32_t> colours = chunk->GetUDwordArray(Ryn::VertexItem::kDiffuse);
    // The stride is in bytes, hence the step through a byte pointer: with a stride of 32, element
    // 3 lies 96 bytes in. Plain pointer arithmetic would step by the size of the element type and
    // land inside other vertex items.
    auto at = [](auto array, uint32_t i) {
        using T = std::remove_reference_t<decltype(*array.data)>;
        return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(array.data) + size_t{i} * array.stride);
    };
    for (uint32_t i = 0; i < vertexCount; ++i) {
        // Three position floats, then two texture coordinates.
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
        // Each index must be below vertexCount, so with 4 vertices only 0 to 3 pass. The test runs
        // on the copy in the chunk, which is discarded if it fails.
        if (!Ryn::IndicesBelow(indices, indexCount, vertexCount)) return kMeshBadChunk;
    }
    // Normals form a block of their own after the indices, so they need a second pass over the
    // vertices.
    const Ryn::StridedArray<Ryn::Vector3> normals = chunk->GetVector3Array(Ryn::VertexItem::kNormal);
    for (uint32_t i = 0; i < vertexCount; ++i) {
        float n[3];
        c.Image().ReadBlock(n, sizeof n);
        if (normals.data) *at(normals, i) = {n[0], n[1], n[2]};
    }
    std::vector<Ryn::Vector3> faceNormals(faceNormalCount);
    // Skipped for a count of zero, when the vector has no storage to read into; the empty array is
    // still handed to the chunk.
    if (faceNormalCount != 0) c.Image().ReadBlock(faceNormals.data(), uint64_t{faceNormalCount} * 12);
    chunk->SetFaceNormalArray(std::move(faceNormals));
    // The block is read whenever the stream bit is set, even if the chunk has no tangent item,
    // because its bytes were counted in the size above.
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

// Reads three 32-bit values for each face. The file gives no count here, so the chunk's face
// count, set in ReadGeom, decides how much is taken.
int KorvexIndexedMeshLODDefinition::ReadNinf(ReadContext& c, const MeshChunk& lchk, Ryn::GeometryChunk& chunk) {
    MeshChunk ninf;
    if (int r = c.reader.ReadChunkEnd(lchk, ninf)) return r;
    uint32_t version;
    if (int r = c.reader.ReadVersion(ninf, kTableVersion, kTableVersion, version)) return r;
    // Two faces take 24 bytes. The size is checked against the chunk before the vector is
    // allocated.
    const uint64_t bytes = uint64_t{chunk.GetFaceCount()} * 12;
    if (bytes > c.Left(ninf)) return kMeshBadChunk;
    std::vector<uint32_t> neighbours(size_t{chunk.GetFaceCount()} * 3);
    if (bytes != 0) c.Image().ReadBlock(neighbours.data(), bytes);
    chunk.SetFaceNeighborArray(std::move(neighbours));
    return c.reader.EndChunk(ninf);
}
