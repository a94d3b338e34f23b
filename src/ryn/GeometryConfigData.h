// The engine's geometry description: a configuration tree read as a mesh
// (chunks with their materials, influences, named points; the keys are in
// docs/formats.md, "Text mesh descriptions"), answered through counts and
// copies into a chunk's strided arrays. Loading checks every key and every
// array's length against the counts it implies, so a copy never leaves
// what the description holds.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ryn/ConfigData.h"
#include "ryn/GeometryChunk.h"
#include "ryn/Material.h"
#include "ryn/PString.h"
#include "ryn/Vector.h"

namespace Ryn {

class GeometryConfigData {
public:
    // Most texture-coordinate sets a chunk has (vertex items 15 to 22).
    static constexpr uint32_t kMaxTexCoordSets = 8;

    struct TextureEntry {
        uint32_t stage = 0;
        PString file;
        float weight = 1.0f;
    };
    struct InfluenceItem {
        uint32_t vertex = 0;
        float weight = 0.0f;
        Vector3 offset;
    };
    struct InfluenceList {
        uint32_t chunk = 0;
        std::vector<InfluenceItem> items;
    };

    // Whether the tree describes a mesh; materials, influences and points are
    // read only when asked for. The name goes into the error. A refused tree
    // leaves nothing held (every count 0).
    bool LoadConfigData(const ConfigData* tree, bool materials, bool influences, bool points, const PString& name);
    // Why the last load refused its tree.
    const std::string& GetError() const { return error_; }

    // The largest vertex count of a chunk held.
    uint32_t GetMaxVertices() const;
    const Quaternion& GetOrientation() const { return orientation_; }
    const Vector3& GetPosition() const { return position_; }
    uint32_t GetNumChunks() const { return static_cast<uint32_t>(chunks_.size()); }
    uint32_t GetMaxWeightsPerVertex() const { return maxWeightsPerVertex_; }
    uint32_t GetMaxMatricesPerChunk() const { return maxMatricesPerChunk_; }

    // Per chunk; a chunk index beyond the chunks answers 0 or false.
    uint32_t GetChunkVertexCount(uint32_t chunk) const;
    uint32_t GetChunkIndexCount(uint32_t chunk) const;
    uint32_t GetChunkFaceNormalCount(uint32_t chunk) const;
    uint32_t GetChunkTexCoordSetCount(uint32_t chunk) const;
    uint32_t GetChunkWeightsPerVertex(uint32_t chunk) const;
    // Into strided arrays of the chunk's vertex count (the index and face
    // normal arrays of their counts); false when the chunk or set is missing.
    bool CopyChunkPositions(uint32_t chunk, StridedArray<Vector3> out) const;
    bool CopyChunkTexCoords(uint32_t chunk, uint32_t set, StridedArray<Vector2> out) const;
    bool CopyChunkIndices(uint32_t chunk, uint16_t* out) const;
    bool CopyChunkNormals(uint32_t chunk, StridedArray<Vector3> out) const;
    // The diffuse colours (which true) or the specular ones, converted for
    // the display, or the default colour when the chunk gives none.
    bool CopyChunkColours(uint32_t chunk, StridedArray<uint32_t> out, uint32_t defaultColour, bool which) const;
    bool CopyChunkFaceNormals(uint32_t chunk, Vector3* out) const;

    // The chunk's material; empty answers beyond the chunks.
    PString GetMaterialName(uint32_t chunk) const;
    const std::vector<TextureEntry>& GetMaterialTextures(uint32_t chunk) const;
    uint32_t GetMaterialPropertyCount(uint32_t chunk) const;
    // Property j's name (which 0) or value (which 1); empty beyond.
    std::string GetMaterialProperty(uint32_t chunk, uint32_t property, int which) const;
    bool GetMaterialTwoSided(uint32_t chunk) const;
    float GetMaterialFloat(uint32_t chunk) const;
    DisplayMaterial GetDisplayMaterial(uint32_t chunk) const;

    // Influences; empty answers beyond them.
    uint32_t GetInfluenceCount() const { return static_cast<uint32_t>(influences_.size()); }
    PString GetInfluenceName(uint32_t influence) const;
    PString GetInfluenceParentName(uint32_t influence) const;
    Vector3 GetInfluencePosition(uint32_t influence) const;
    Quaternion GetInfluenceOrientation(uint32_t influence) const;
    uint32_t GetInfluenceListCount(uint32_t influence) const;
    const InfluenceList* GetInfluenceList(uint32_t influence, uint32_t list) const;

    // Named points; empty answers beyond them.
    uint32_t GetPointCount() const { return static_cast<uint32_t>(points_.size()); }
    PString GetPointName(uint32_t point) const;
    Quaternion GetPointOrientation(uint32_t point) const;
    Vector3 GetPointPosition(uint32_t point) const;

private:
    struct MaterialData {
        PString name;
        std::vector<TextureEntry> textures;
        std::vector<std::pair<std::string, std::string>> properties;
        bool twoSided = false;
        float materialFloat = 1.0f;
        DisplayMaterial display;
    };
    struct Chunk {
        MaterialData material;
        uint32_t weightsPerVertex = 0;
        std::vector<Vector3> positions;
        std::vector<Vector3> normals;
        std::vector<std::vector<Vector2>> texCoords;
        std::vector<uint32_t> colours[2];  // diffuse, specular; 0xAARRGGBB
        std::vector<uint16_t> indices;
        std::vector<Vector3> faceNormals;
    };
    struct Influence {
        PString bone, parent;
        Vector3 position;
        Quaternion orientation;
        std::vector<InfluenceList> lists;
    };
    struct Point {
        PString name;
        Vector3 position;
        Quaternion orientation;
    };

    class Reader;
    const Chunk* ChunkAt(uint32_t chunk) const { return chunk < chunks_.size() ? &chunks_[chunk] : nullptr; }
    void Clear();

    Vector3 position_;
    Quaternion orientation_;
    uint32_t maxWeightsPerVertex_ = 0;
    uint32_t maxMatricesPerChunk_ = 0;
    std::vector<Chunk> chunks_;
    std::vector<Influence> influences_;
    std::vector<Point> points_;
    std::string error_;
};

}  // namespace Ryn
