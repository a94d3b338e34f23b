// Indexed mesh definitions built from text mesh descriptions (".imtxt"): the
// file is parsed into a configuration tree, read as a geometry description,
// and the chunks, materials, influences and points are filled from its
// answers. Keys and grammar: docs/formats.md, "Text mesh descriptions".
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mesh/IndexedMeshParts.h"
#include "mesh/KorvexIndexedMeshDefinition.h"
#include "ryn/ConfigParser.h"
#include "ryn/File.h"
#include "ryn/Display.h"
#include "ryn/GeometryConfigData.h"
#include "ryn/Resource.h"
#include "ryn/VertexType.h"

using IndexedMeshParts::At;

namespace {

// The quaternion comes in by value, so normalising it here leaves the caller's copy alone; one
// that is not of unit length could otherwise bring a scale into the matrix. The nine floats go row
// by row, entry [r][c] landing at r * 3 + c, which is the layout
// KorvexIndexedMeshInstance::SetDefinition reads back for points.
Ryn::Matrix3f Rows(Ryn::Quaternion q) {
    q.Normalize();
    const Ryn::Matrix3 m = Ryn::QuaternionToMatrix3(q);
    return {m.m[0][0], m.m[0][1], m.m[0][2], m.m[1][0], m.m[1][1], m.m[1][2], m.m[2][0], m.m[2][1], m.m[2][2]};
}

// The file part of a path without its folder and extension.
std::string FileStem(std::string_view path) {
    // The folder is cut first so that a dot in a folder name cannot be taken for the start of the
    // extension: "a.b/box" gives "box", and "a/box.v2.imtxt" gives "box.v2". Both kinds of slash
    // count as separators.
    const size_t slash = path.find_last_of("/\\");
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    const size_t dot = path.rfind('.');
    if (dot != std::string_view::npos) path = path.substr(0, dot);
    return std::string(path);
}

}  // namespace

// Opens and parses the file, then hands the tree's root to BuildFromConfig, which does the
// building. Fault text from an earlier load is cleared first. Open and parse failures record the
// file name as the caller gave it and return before a chunk or material is touched.
int KorvexIndexedMeshDefinition::LoadTextDescription(Ryn::Display* display, Ryn::MaterialManager* materials,
                                                     Ryn::Resource* resource, const char* fileName,
                                                     uint32_t defaultVertexColour) {
    textFault_ = {};
    Ryn::ResourceDatabase* database = resource != nullptr ? resource->GetDatabase() : nullptr;
    Ryn::File file;
    // With a resource database the file is looked up through it, otherwise it is opened directly
    // by name. Zero means opened; of the other codes only ENOENT gets a wording of its own.
    const int opened = database != nullptr ? database->OpenFile(fileName, file)
                                           : file.Open(fileName, Ryn::File::kRead | Ryn::File::kRegularOnly);
    if (opened != 0) {
        textFault_ = {fileName, opened == ENOENT ? "does not exist" : "cannot be read"};
        return kMeshNoData;
    }
    // The stored name is the path the opened file reports, which may differ from fileName.
    // BuildFromConfig strips it from error texts and CreateMaterialFromConfig uses its stem in
    // generated names, so it has to be set before either runs.
    name_ = Ryn::PString(file.GetPath());
    Ryn::ConfigParser parser;
    // The parser's faults are mesh results as they are.
    static_assert(Ryn::ConfigParser::kFileFailed == kMeshNoData && Ryn::ConfigParser::kMalformed == kMeshBadChunk);
    const int parsed = parser.Parse(file);
    if (parsed != Ryn::ConfigParser::kOk) textFault_ = {fileName, parser.GetError()};
    // File, chunk and version faults pass through unchanged. Other parser codes become
    // kMeshNotMade, so a caller does not receive a number that has no meaning as a mesh result.
    switch (parsed) {
    case Ryn::ConfigParser::kOk: break;
    case kMeshNoData:
    case kMeshBadChunk:
    case kMeshBadVersion: return parsed;
    default: return kMeshNotMade;
    }
    const Ryn::ConfigData* root = parser.GetRoot();
    if (root == nullptr) return kMeshBadChunk;
    return BuildFromConfig(display, materials, resource, root, fileName, defaultVertexColour);
}

// Builds from a tree that is already parsed, so fileName may be null here and the stored name then
// stands in for it in the fault. The two early returns come before this call has made a chunk;
// once BuildChunks has started, a failure clears what was made.
int KorvexIndexedMeshDefinition::BuildFromConfig(Ryn::Display* display, Ryn::MaterialManager* materials,
                                                 Ryn::Resource* resource, const Ryn::ConfigData* tree,
                                                 const char* fileName, uint32_t defaultVertexColour) {
    if (materials == nullptr) return kMeshMissingArgument;
    Ryn::GeometryConfigData description;
    // A description that refuses its tree holds no chunk, so no vertices either.
    if (!description.LoadConfigData(tree, true, true, true, name_) && description.GetMaxVertices() == 0) {
        // The error begins with the name it was given, the stored path; the
        // fault names the file as the caller did.
        std::string_view error = description.GetError();
        // With the stored path "data/box.imtxt", an error "data/box.imtxt: bad weight" is cut to
        // "bad weight". An error without that prefix is kept whole.
        const std::string prefix = std::string(name_.View()) + ": ";
        if (error.starts_with(prefix)) error.remove_prefix(prefix.size());
        textFault_ = {fileName != nullptr ? fileName : std::string(name_.View()), std::string(error)};
        return kMeshBadChunk;
    }
    // The matrix limit stays as it is: text meshes keep the full 25.
    displayCapability_ = display != nullptr && display->HasCapability(kSkinningCapability);

    const KorvexMeshReadContext context{nullptr, display, materials, resource, defaultVertexColour};
    const int result = BuildChunks(context, description);
    if (result == kMeshSuccess) return result;
    // A failed build keeps nothing it made: no chunk, material, request,
    // influence, point or bone outlives it.
    ResetChunkArrays(0);
    chunkCount_ = totalVertices_ = totalFaces_ = 0;
    materialRequests_.clear();
    influences_.clear();
    points_.clear();
    chunkBoneNames_.clear();
    skeleton_.reset();
    hardwareAnimation_ = false;
    boxMin_ = boxMax_ = {};
    mipBias_ = 0.0f;
    return result;
}

// Each step returns zero for success, and the first other result is passed straight up, leaving
// the half-built state for BuildFromConfig to clear. The derived values come last, once the
// chunks, influences and points are in place.
int KorvexIndexedMeshDefinition::BuildChunks(const KorvexMeshReadContext& context,
                                             Ryn::GeometryConfigData& description) {
    position_ = description.GetPosition();
    orientation_ = description.GetOrientation();
    orientation_.Normalize();
    maxWeightsPerVertex_ = description.GetMaxWeightsPerVertex();
    maxMatricesPerChunk_ = description.GetMaxMatricesPerChunk();
    const uint32_t count = description.GetNumChunks();
    if (!ResetChunkArrays(count)) return kMeshBadChunk;
    // The count is set only after the arrays have accepted the size, so a refused size is not
    // recorded as a number of chunks.
    chunkCount_ = count;
    for (uint32_t i = 0; i < count; ++i) {
        // The material must exist before the chunk of the same index, because
        // CreateChunkFromConfig asks that material to create the geometry chunk.
        if (int r = CreateMaterialFromConfig(context, description, i)) return r;
        if (int r = CreateChunkFromConfig(context, description, i)) return r;
    }
    if (int r = CopyInfluencesFromConfig(description)) return r;
    if (int r = CopyPointsFromConfig(description)) return r;
    SumTotals();
    BuildSkeletonFromInfluences();
    ApplyInfluenceMatrices();
    ComputeBounds();
    ComputeMipBias();
    return kMeshSuccess;
}

// Gathers one material's description into a record and adds it under the chunk's index, so
// material i and chunk i belong together. The textures are collected before the name is settled,
// since a generated name is verified against their count.
int KorvexIndexedMeshDefinition::CreateMaterialFromConfig(const KorvexMeshReadContext& context,
                                                          Ryn::GeometryConfigData& description, uint32_t index) {
    KorvexMeshMaterialRecord record;
    for (const Ryn::GeometryConfigData::TextureEntry& t : description.GetMaterialTextures(index)) {
        record.textures.push_back({t.stage, t.file, t.weight});
    }
    record.name = description.GetMaterialName(index);
    if (record.name.IsEmpty() || Ryn::MaterialManager::KindOf(record.name.View()).empty()) {
        // Each load names such a material afresh, so two loads never share it.
        char number[16];
        std::snprintf(number, sizeof number, "%x", static_cast<unsigned>(std::rand()));
        // A material "skin" in "data/box.imtxt" with the random value 6699 (hex 1a2b) yields
        // "KorvexIndexedMeshDefinition::CreateMaterial> *box*1a2b*skin*" before verification. An
        // unnamed material leaves the last part empty.
        const std::string generated = "KorvexIndexedMeshDefinition::CreateMaterial> *" + FileStem(name_.View()) +
                                      "*" + number + "*" + std::string(record.name.View()) + "*";
        record.name = Ryn::Material::VerifyDecoratedName(Ryn::PString(generated),
                                                         static_cast<uint32_t>(record.textures.size()));
    }
    for (uint32_t j = 0; j < description.GetMaterialPropertyCount(index); ++j) {
        record.properties.emplace_back(description.GetMaterialProperty(index, j, 0),
                                       description.GetMaterialProperty(index, j, 1));
    }
    record.twoSided = description.GetMaterialTwoSided(index);
    record.materialFloat = description.GetMaterialFloat(index);
    record.display = description.GetDisplayMaterial(index);
    // The description's power is scaled up for the display material: 0.25 becomes 32.
    record.display.power *= 128.0f;
    return AddMaterial(context.materials, context.resource, index, record);
}

// Creates the chunk through its material, stores it, then fills whichever vertex arrays the chunk
// turns out to have. Positions are required; texture coordinates, normals and colours are skipped
// when the chunk offers no array for them. A chunk with neither vertices nor indices is accepted
// and stays empty.
int KorvexIndexedMeshDefinition::CreateChunkFromConfig(const KorvexMeshReadContext& context,
                                                       Ryn::GeometryConfigData& description, uint32_t index) {
    const uint32_t vertexCount = description.GetChunkVertexCount(index);
    const uint32_t indexCount = description.GetChunkIndexCount(index);
    const uint32_t faceNormalCount = description.GetChunkFaceNormalCount(index);
    const uint32_t weightsPerVertex = description.GetChunkWeightsPerVertex(index);
    // A list has three indices per face, and every index names a vertex.
    if (indexCount % 3 != 0) return kMeshBadChunk;
    if (indexCount != 0 && vertexCount == 0) return kMeshBadChunk;

    // The hint below takes hardwareAnimation_ as an argument, so this call has to come first.
    SettleHardwareAnimation();
    Ryn::StandardChunkHint hint = ChunkHint(weightsPerVertex, hardwareAnimation_, weightsPerVertex, maxMatricesPerChunk_);
    hint.texCoordSets = description.GetChunkTexCoordSetCount(index);
    hint.database = context.resource != nullptr ? context.resource->GetDatabase() : nullptr;
    // Text chunks carry no bone of their own.
    if (chunkBoneNames_.size() > index) chunkBoneNames_.resize(index);
    chunkBoneNames_.emplace_back();

    Ryn::Material* material = GetMaterial(index);
    if (material == nullptr) return kMeshBadChunk;
    Ryn::GeometryChunk* chunk =
        material->CreateGeometryChunk(vertexCount, indexCount / 3, indexCount, faceNormalCount, 0, hint);
    if (chunk == nullptr) return kMeshBadChunk;
    // Storing comes before the creating reference is given up; from then on the array's reference
    // keeps the chunk alive for the rest of this method.
    StoreChunk(index, chunk);
    chunk->ReleaseReference();  // the chunk array holds it
    if (context.display != nullptr && context.display->FindVertexType(chunk->GetVertexTypeID()) == nullptr) {
        // A display that does not know the chunk's vertex type yet is given the shared one.
        // Finding no shared type is not treated as an error here.
        if (const Ryn::VertexType* type = Ryn::VertexType::FindShared(chunk->GetVertexTypeID())) {
            context.display->RegisterVertexType(*type);
        }
    }

    if (vertexCount != 0) {
        if (int r = FillBlendDefaults(*chunk, weightsPerVertex, hint)) return r;
        const Ryn::StridedArray<Ryn::Vector3> positions = chunk->GetVector3Array(Ryn::VertexItem::kPosition);
        if (positions.data == nullptr) return kMeshMissingItem;
        description.CopyChunkPositions(index, positions);
        for (uint32_t set = 0; set < hint.texCoordSets; ++set) {
            const auto coords = chunk->GetVector2Array(Ryn::VertexItem::kTexCoord0 + set);
            if (coords.data != nullptr) description.CopyChunkTexCoords(index, set, coords);
        }
        uint16_t* indices = chunk->GetIndexArray();
        if (indices == nullptr && indexCount != 0) return kMeshMissingItem;
        if (indexCount != 0) description.CopyChunkIndices(index, indices);
        // The check runs on the copied indices: with 4 vertices, 0 to 3 pass and 4 is refused. The
        // chunk is already stored by then, so this fault relies on BuildFromConfig to drop it
        // again.
        if (!Ryn::IndicesBelow(indices, indexCount, vertexCount)) return kMeshBadChunk;
        const auto normals = chunk->GetVector3Array(Ryn::VertexItem::kNormal);
        if (normals.data != nullptr) description.CopyChunkNormals(index, normals);
        const auto diffuse = chunk->GetUDwordArray(Ryn::VertexItem::kDiffuse);
        // The last argument tells the two colours apart, true for diffuse and false for specular;
        // both calls pass the same default colour.
        if (diffuse.data != nullptr) description.CopyChunkColours(index, diffuse, context.defaultVertexColour, true);
        const auto specular = chunk->GetUDwordArray(Ryn::VertexItem::kSpecular);
        if (specular.data != nullptr) {
            description.CopyChunkColours(index, specular, context.defaultVertexColour, false);
        }
    }
    // These normals belong to faces rather than vertices, so they are handled outside the vertex
    // block and handed over as a whole vector.
    if (faceNormalCount != 0) {
        std::vector<Ryn::Vector3> faceNormals(faceNormalCount);
        description.CopyChunkFaceNormals(index, faceNormals.data());
        chunk->SetFaceNormalArray(std::move(faceNormals));
    }
    return kMeshSuccess;
}

int KorvexIndexedMeshDefinition::CopyInfluencesFromConfig(Ryn::GeometryConfigData& description) {
    // Clearing before the resize makes each entry start blank. With the resize alone, influences
    // from an earlier load would keep their lists and the new ones would be appended behind them.
    influences_.clear();
    influences_.resize(description.GetInfluenceCount());
    for (uint32_t k = 0; k < influences_.size(); ++k) {
        Ryn::InfluenceDefinition& influence = influences_[k];
        influence.boneName = Ryn::String(description.GetInfluenceName(k).View());
        influence.parentName = Ryn::String(description.GetInfluenceParentName(k).View());
        influence.position = description.GetInfluencePosition(k);
        influence.orientation = Rows(description.GetInfluenceOrientation(k));
        for (uint32_t j = 0; j < description.GetInfluenceListCount(k); ++j) {
            const Ryn::GeometryConfigData::InfluenceList* given = description.GetInfluenceList(k, j);
            if (given->items.empty()) continue;  // an empty list is dropped
            Ryn::InfluenceList list;
            list.chunk = given->chunk;
            for (const Ryn::GeometryConfigData::InfluenceItem& item : given->items) {
                list.items.push_back({item.vertex, item.weight, {item.offset.x, item.offset.y, item.offset.z}});
            }
            influence.lists.push_back(std::move(list));
        }
    }
    return kMeshSuccess;
}

// Works like the influence copy, clearing first so no old point survives.
// KorvexIndexedMeshInstance::SetDefinition later turns the points whose names begin with "p" or
// "P" into reference points. This step cannot fail; it returns a result so that BuildChunks can
// treat it like the others.
int KorvexIndexedMeshDefinition::CopyPointsFromConfig(Ryn::GeometryConfigData& description) {
    points_.clear();
    points_.resize(description.GetPointCount());
    for (uint32_t p = 0; p < points_.size(); ++p) {
        points_[p].name = description.GetPointName(p);
        points_[p].orientation = Rows(description.GetPointOrientation(p));
        points_[p].position = description.GetPointPosition(p);
    }
    return kMeshSuccess;
}
