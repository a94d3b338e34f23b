// Writing an ".lm" file: the tables, then each level's chunks, as the reader takes them.
#include "mesh/KorvexIndexedMeshLODDefinition.h"

#include <algorithm>
#include <string>
#include <type_traits>

#include "mesh/IndexedMeshParts.h"
#include "ryn/GeometryChunk.h"
#include "ryn/Texture.h"

using namespace LodMeshFormat;
using IndexedMeshParts::FilePart;

namespace {

// Bits 0 and 1 are the point and line codes, which carry no face normals.
bool HasNoFaceNormals(uint32_t code) { return (code & 3u) != 0; }

// The name without the "owner*folder*" that reading put in front of it.
std::string_view UndecoratedName(std::string_view name) {
    // Cuts after the second separator, so "owner*folder*steel" gives "steel". With fewer than two
    // separators the name is returned unchanged, and later separators stay part of it.
    const size_t first = name.find(kDecorationSeparator);
    if (first == std::string_view::npos) return name;
    const size_t second = name.find(kDecorationSeparator, first + 1);
    if (second == std::string_view::npos) return name;
    return name.substr(second + 1);
}

}  // namespace

// The order is fixed: INFO, the material table, at most one bone table, the attachment points,
// then one MESH per level. Each mark from OpenChunk goes back to CloseChunk after the content,
// inner chunks before outer ones. Single writes are not checked; w.Ok() decides the result at the
// end, so part of the file may exist after a failure.
int KorvexIndexedMeshLODDefinition::Write(Ryn::File& file) const {
    if (levels_.empty()) return kMeshNotMade;
    MeshChunkWriter w(file);
    const int64_t outer = w.OpenFile(kLodMeshForm);

    int64_t mark = w.OpenChunk("INFO");
    w.WriteUInt32(kInfoVersion);
    for (float f : {position_.x, position_.y, position_.z, orientation_.x, orientation_.y, orientation_.z,
                    orientation_.w})
        w.WriteFloat(f);
    // levels_ holds distance and named levels alike, so this count can exceed the number of
    // distances.
    w.WriteUInt32(static_cast<uint32_t>(levels_.size()));
    w.WriteUInt32(static_cast<uint32_t>(calcPoint_));
    for (float f : {offset_, multiplier_, animationCutOff_, renderCutOff_, attachmentCutOff_}) w.WriteFloat(f);
    w.WriteUInt32(static_cast<uint32_t>(namedLevels_.size()));
    // A name refers to its level by index into levels_, so several names may carry the same
    // number.
    for (const LodNamedLevel& named : namedLevels_) {
        w.WriteUInt32(named.level);
        w.WriteString(named.name.View());
        const uint8_t animated = named.animated ? 1 : 0;
        w.WriteBlock(&animated, 1, 1);
    }
    w.CloseChunk(mark);

    // The distinct materials in order of first use.
    std::vector<const Ryn::Material*> used;
    // Returns used.size() for a material that is not listed, which the loop below takes as the
    // sign of a new one. Null is not added, so a chunk without a material later writes the table's
    // length as its index: 3 when the table holds 0 to 2.
    auto materialIndex = [&](const Ryn::Material* m) {
        return static_cast<uint32_t>(std::find(used.begin(), used.end(), m) - used.begin());
    };
    for (const LodLevel& level : levels_) {
        for (uint32_t j = 0; j < level.chunkCount; ++j) {
            const Ryn::Material* m = level.materials->Get(j);
            if (m != nullptr && materialIndex(m) == used.size()) used.push_back(m);
        }
    }
    // The list has to be complete by now, because the LCHK chunks further down refer to materials
    // by their position in it.
    mark = w.OpenChunk("MATT");
    w.WriteUInt32(kTableVersion);
    w.WriteUInt32(static_cast<uint32_t>(used.size()));
    for (const Ryn::Material* m : used) WriteMatl(w, *m);
    w.CloseChunk(mark);

    // The bone table takes precedence over the skeleton, and with neither there is no bone chunk.
    // The order written here also fixes the order of the LODB entries in each level.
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
        // The lambda receives itself as an argument so that it can recurse. Parents are listed
        // ahead of their children, and since a skipped particle takes its subtree with it, the
        // parent named for a later entry is itself in the list.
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
            // The root gets an empty parent name without its GetParent being asked.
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
            // Whether a point is a cull point is stored in its name, by the suffix; there is no
            // separate flag.
            if (std::find(cullPoints_.begin(), cullPoints_.end(), point.name) != cullPoints_.end())
                name += kCullSuffix;
            w.WriteString(name);
            // Orientation comes before position here, the reverse of both bone tables.
            w.WriteBlock(point.orientation.data(), 4, 9);
            w.WriteBlock(&point.position.x, 4, 3);
        }
        w.CloseChunk(mark);
    }

    for (uint32_t i = 0; i < levels_.size(); ++i) {
        const LodLevel& level = levels_[i];
        // Both are maxima over the chunks of this level. mostLists adds up the lists of all bones
        // that refer to one chunk: with two lists for chunk 0 and five for chunk 1, 5 is written.
        uint32_t mostItems = 0, mostLists = 0;
        for (uint32_t j = 0; j < level.chunkCount; ++j) {
            mostItems = std::max(mostItems, MaxItemsPerVertex(i, j, level.chunks->Get(j)->GetVertexCount()));
            uint32_t lists = 0;
            for (const LodBone& bone : bones_) {
                // A bone's levels can stop short of this one, which means that it has no
                // influences here.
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
        // Levels past the distances have none of their own and get a fixed value: with two
        // distances and three levels, level 2 is written with kNamedLevelDistance.
        w.WriteFloat(i < distances_.size() ? distances_[i] : kNamedLevelDistance);
        if (hasBoneTable_) {
            const int64_t lodb = w.OpenChunk("LODB");
            w.WriteUInt32(kTableVersion);
            // Entries carry neither bone name nor index and are matched by order alone, so a bone
            // without lists still has to write its zero count.
            for (const LodBone& bone : bones_) {
                // A named static constant lets both arms of the conditional be lvalues of one
                // type, so the reference binds to the bone's own lists without copying them.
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
            // NINF follows GEOM inside the same LCHK, and is left out when the chunk has no faces
            // or no neighbours.
            if (chunk.GetFaceCount() != 0 && !chunk.GetFaceNeighborArray().empty()) {
                const int64_t ninf = w.OpenChunk("NINF");
                w.WriteUInt32(kTableVersion);
                // Exactly the face count's worth: a shorter array is padded.
                std::vector<uint32_t> neighbours = chunk.GetFaceNeighborArray();
                // There are three entries per face, so 100 faces give 300 and a longer array is
                // cut. The resize works on a copy and leaves the chunk as it was.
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

// Names lose their "owner*folder*" prefix and textures go through FilePart, so the locations they
// were read from stay out of the chunk.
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
    // Bit 0 is the one flag that is written; the others are dropped.
    w.WriteUInt32(material.GetFlags() & 1u);
    w.WriteFloat(material.GetFloat());
    const Ryn::DisplayMaterial& d = material.GetDisplayMaterial();
    for (const Ryn::Color* colour : {&d.ambient, &d.diffuse, &d.specular}) {
        w.WriteFloat(colour->r);
        w.WriteFloat(colour->g);
        w.WriteFloat(colour->b);
    }
    // Emissive is written at twice its stored value, so 0.5 goes out as 1.0, whereas the three
    // colours above go out as stored.
    w.WriteFloat(d.emissive.r * 2.0f);
    w.WriteFloat(d.emissive.g * 2.0f);
    w.WriteFloat(d.emissive.b * 2.0f);
    w.WriteFloat(d.power);
    const Ryn::TextureSlotList* slots = material.GetTextureList();
    const int count = slots ? slots->Count() : 0;
    w.WriteUInt32(static_cast<uint32_t>(count));
    for (int k = 0; k < count; ++k) {
        // At(k) yields a slot number, which need not equal k, and the texture and weight are
        // looked up by that number. A slot without a texture still writes an empty name and a
        // weight, so the entries match the count.
        const int slot = *slots->At(k);
        const Ryn::Texture* texture = material.GetTexture(slot);
        w.WriteUInt32(static_cast<uint32_t>(slot));
        w.WriteString(texture ? FilePart(texture->GetName().View()) : std::string_view());
        w.WriteFloat(material.GetTextureWeight(slot));
    }
    w.CloseChunk(mark);
}

// The header announces what follows, so its values are worked out first and serve again as
// conditions for the data. The data comes as positions interleaved with texture coordinates, then
// indices, vertex normals, face normals and tangents.
void KorvexIndexedMeshLODDefinition::WriteGeom(MeshChunkWriter& w, const LodLevel& level, uint32_t levelIndex,
                                               uint32_t j) const {
    const Ryn::GeometryChunk& chunk = *level.chunks->Get(j);
    const uint32_t vertexCount = chunk.GetVertexCount();
    const Ryn::StridedArray<const Ryn::Vector3> tangents = chunk.GetVector3Array(Ryn::VertexItem::kTangent);
    const std::vector<Ryn::Vector3>& faceNormals = chunk.GetFaceNormalArray();
    // Point and line codes give zero whatever the array holds. The data write below uses this same
    // count, so header and content agree.
    const uint32_t faceNormalCount =
        HasNoFaceNormals(chunk.GetFlags() & Ryn::ChunkFlag::kPrimitiveMask) ? 0 : static_cast<uint32_t>(faceNormals.size());
    const int64_t mark = w.OpenChunk("GEOM");
    w.WriteUInt32(kGeomWritten);
    w.WriteUInt32(chunk.GetFlags());
    w.WriteUInt32(tangents.data ? 1 : 0);
    // A level may hold fewer floats or bone names than it has chunks; zero and an empty name take
    // their place.
    w.WriteFloat(j < level.chunkFloats.size() ? level.chunkFloats[j] : 0.0f);
    w.WriteUInt32(vertexCount);
    w.WriteUInt32(chunk.GetFaceCount());
    w.WriteUInt32(chunk.GetIndexCount());
    w.WriteUInt32(faceNormalCount);
    w.WriteUInt32(MaxItemsPerVertex(levelIndex, j, vertexCount));
    w.WriteString(j < level.chunkBoneNames.size() ? level.chunkBoneNames[j].View() : std::string_view());
    // Elements are found by byte stride, since vertex items may be interleaved: at a stride of 32,
    // element 3 starts 96 bytes in. Going through uint8_t makes the addition count bytes.
    auto at = [](auto array, uint32_t i) {
        return reinterpret_cast<const std::remove_const_t<std::remove_reference_t<decltype(*array.data)>>*>(
            reinterpret_cast<const uint8_t*>(array.data) + size_t{i} * array.stride);
    };
    const Ryn::StridedArray<const Ryn::Vector3> positions = chunk.GetVector3Array(Ryn::VertexItem::kPosition);
    const Ryn::StridedArray<const Ryn::Vector2> texCoords = chunk.GetVector2Array(Ryn::VertexItem::kTexCoord0);
    // Each vertex takes five floats, or 20 bytes. Default vectors fill in for a missing array, so
    // the size of this block depends on vertexCount alone.
    for (uint32_t i = 0; i < vertexCount; ++i) {
        const Ryn::Vector3 p = positions.data ? *at(positions, i) : Ryn::Vector3();
        const Ryn::Vector2 t = texCoords.data ? *at(texCoords, i) : Ryn::Vector2();
        const float v[5] = {p.x, p.y, p.z, t.x, t.y};
        w.WriteBlock(v, 4, 5);
    }
    // The const_cast is there to call GetIndexArray on a const chunk; the indices are just read.
    const uint16_t* indices = const_cast<Ryn::GeometryChunk&>(chunk).GetIndexArray();
    if (chunk.GetIndexCount() != 0 && indices != nullptr) w.WriteBlock(indices, 2, chunk.GetIndexCount());
    const Ryn::StridedArray<const Ryn::Vector3> normals = chunk.GetVector3Array(Ryn::VertexItem::kNormal);
    for (uint32_t i = 0; i < vertexCount; ++i) {
        const Ryn::Vector3 n = normals.data ? *at(normals, i) : Ryn::Vector3();
        w.WriteBlock(&n, 4, 3);
    }
    // Exactly the normals the header announces.
    if (faceNormalCount != 0) w.WriteBlock(faceNormals.data(), 4, faceNormalCount * 3);
    // Uses the same test as the tangent flag in the header, so the block is present exactly when
    // the flag is 1.
    if (tangents.data) {
        for (uint32_t i = 0; i < vertexCount; ++i) w.WriteBlock(at(tangents, i), 4, 3);
    }
    w.CloseChunk(mark);
}
