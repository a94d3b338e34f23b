/*
 * Moves a skeleton's bones and skins groups of chunks with them, either by summing weighted vertex
 * positions into the chunks or by refreshing the matrices handed to them. The init calls build the
 * bone list, give hardware chunks the address of each skin matrix and link the bones by name.
 * Binding to a particle tree then finds the particle for each bone and records the inverse of the
 * pose at that moment. After that, an update per frame and group walks the tree from the root
 * bone. Binding has to follow an init, because an init deletes the bones and their particle links.
 */
#include "mesh/KorvexInfluenceMesh.h"

#include "mesh/KorvexIndexedMeshDefinition.h"

using Ryn::GeometryChunk;
using Ryn::Matrix4;
using Ryn::Vector3;

namespace {

// The bone's local frame: rotation rows then the position, from its
// particle when it has one, else from what the definition stored.
Matrix4 LocalMatrix(const InfluenceBone& bone) {
    if (bone.particle != nullptr) return bone.particle->GetLocalMatrix();
    Matrix4 m = Ryn::QuaternionToMatrix4(bone.orientation);
    m.m[3][0] = bone.position.x;
    m.m[3][1] = bone.position.y;
    m.m[3][2] = bone.position.z;
    return m;
}

// A skeleton bone's own scale, unless it ignores scale.
void ApplyParticleScale(const InfluenceBone& bone, Matrix4& m) {
    // The ID test guards the cast below, so other kinds of particle add no scale here. Scaling the
    // rows acts in the bone's own axes, before its rotation and position.
    if (bone.particle == nullptr || bone.particle->GetID() != Ryn::ParticleBone::kID) return;
    const auto* particle = static_cast<const Ryn::ParticleBone*>(bone.particle);
    if (!particle->GetIgnoreScale()) Ryn::ScaleRows(m, particle->GetScale());
}

// Points are row vectors with the translation in row 3, which is why local * parent applies the
// bone's own frame first. With identity rotation and row 3 at (5, 0, 0), the point (1, 0, 0)
// becomes (6, 0, 0).
Vector3 TransformPoint(const Vector3& p, const Matrix4& m) {
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

// Null for a missing array and for an index beyond either the caller's count or the array's own,
// so callers need just one test before they skip a chunk.
GeometryChunk* ChunkAt(uint32_t chunkCount, SharedRefArray::Handle chunks, uint32_t i) {
    if (chunks == nullptr || i >= chunkCount || i >= chunks->Count()) return nullptr;
    return chunks->Get(i);
}

}  // namespace

KorvexInfluenceMesh::~KorvexInfluenceMesh() { Clear(); }

// The bone list is the sole owner. The children lists and the root pointer refer to the same
// objects and must not be deleted through.
void KorvexInfluenceMesh::Clear() {
    for (InfluenceBone* bone : bones_) delete bone;
    bones_.clear();
    rootBone_ = nullptr;
    lastFrame_.clear();
}

void KorvexInfluenceMesh::InitFromLODDefinition(uint32_t boneCount, const InfluenceBoneSource* bones,
                                                const std::vector<InfluenceGroupChunks>& lods) {
    AddBones(boneCount, bones, lods);
}

void KorvexInfluenceMesh::AddBones(uint32_t boneCount, const InfluenceBoneSource* bones,
                                   const std::vector<InfluenceGroupChunks>& lods) {
    Clear();
    if (bones == nullptr) boneCount = 0;
    // Bones beyond the limit are dropped. A kept bone whose parent was dropped finds no parent in
    // LinkBones and is not reached from the root.
    if (boneCount > KorvexIndexedMeshDefinition::kMaxInfluences) boneCount = KorvexIndexedMeshDefinition::kMaxInfluences;
    for (uint32_t i = 0; i < boneCount; ++i) {
        const InfluenceBoneSource& source = bones[i];
        // Every bone is its own allocation because chunks and children lists keep addresses into
        // it. Bones stored by value would move when the vector grows.
        auto* bone = new InfluenceBone;
        bone->name = source.name;
        bone->parentName = source.parentName;
        bone->position = source.position;
        bone->orientation = source.orientation;
        bone->groups.resize(lods.size());
        for (size_t j = 0; j < lods.size(); ++j) {
            lastFrame_.push_back(0);
            bone->groups[j].hardware = lods[j].hardware;
            // A hardware group keeps no influences, since its vertices are not rewritten here. A
            // source with fewer lists than there are groups leaves the remaining ones empty.
            if (!lods[j].hardware && j < source.groups.size()) bone->groups[j].chunks = source.groups[j];
        }
        bones_.push_back(bone);
    }
    // This waits until the bone list is complete, because each chunk receives one matrix slot for
    // every bone in it.
    for (const InfluenceGroupChunks& lod : lods)
        if (lod.hardware) AssignBoneMatrices(lod.chunkCount, lod.chunks);
    LinkBones();
}

// Converts the definition into the LOD form with a single group, so both init paths share
// AddBones. The count is checked here as well because the definition is read before AddBones sees
// it.
void KorvexInfluenceMesh::InitFromDefinition(uint32_t boneCount, const Ryn::InfluenceDefinition* bones,
                                             bool hardware, uint32_t chunkCount, SharedRefArray::Handle chunks) {
    if (bones == nullptr) boneCount = 0;
    if (boneCount > KorvexIndexedMeshDefinition::kMaxInfluences) boneCount = KorvexIndexedMeshDefinition::kMaxInfluences;
    std::vector<InfluenceBoneSource> sources(boneCount);
    for (uint32_t i = 0; i < boneCount; ++i) {
        const Ryn::InfluenceDefinition& from = bones[i];
        InfluenceBoneSource& to = sources[i];
        to.name = Ryn::PString(from.boneName.View());
        to.parentName = Ryn::PString(from.parentName.View());
        to.position = from.position;
        Ryn::Matrix3 rows;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) rows.m[r][c] = from.orientation[r * 3 + c];
        // The nine orientation values are stored row by row: row 1, column 2 comes from index 5.
        to.orientation.Set(rows);
        to.groups.resize(1);
        for (const Ryn::InfluenceList& list : from.lists) {
            InfluenceChunkEntry entry;
            entry.chunk = list.chunk;
            entry.influences.reserve(list.items.size());
            for (const Ryn::InfluenceItem& item : list.items)
                entry.influences.push_back({item.vertex, item.weight, {item.offset[0], item.offset[1], item.offset[2]}});
            to.groups[0].push_back(std::move(entry));
        }
    }
    AddBones(boneCount, sources.data(), {{hardware, chunkCount, chunks}});
}

void KorvexInfluenceMesh::AssignBoneMatrices(uint32_t chunkCount, SharedRefArray::Handle chunks) const {
    for (uint32_t i = 0; i < chunkCount; ++i) {
        GeometryChunk* chunk = ChunkAt(chunkCount, chunks, i);
        if (chunk == nullptr) continue;
        for (uint32_t k = 0; k < bones_.size(); ++k) chunk->AssignInfluenceMatrix(k, &bones_[k]->skinMatrix);
    }
}

// A bone joins at most one children list and the root joins none, so a walk from the root meets no
// bone twice, even if names form a loop. Among bones of equal name the first becomes the parent. A
// bone whose parent name matches no other bone stays outside the walk.
void KorvexInfluenceMesh::LinkBones() {
    rootBone_ = nullptr;
    for (InfluenceBone* bone : bones_) bone->children.clear();
    for (InfluenceBone* bone : bones_) {
        if (bone->parentName.View().empty()) {
            rootBone_ = bone;  // the last one wins
            continue;
        }
        for (InfluenceBone* other : bones_) {
            if (other != bone && other->name == bone->parentName) {
                other->children.push_back(bone);
                break;
            }
        }
    }
}

// Children are not copied, as they point at the source's bones; LinkBones rebuilds them. Particles
// remain the source's until BindToParticle is called, and hardware chunks need AssignBoneMatrices
// to read this copy's matrices.
void KorvexInfluenceMesh::CopyInfluencesFrom(const KorvexInfluenceMesh& source) {
    Clear();
    for (const InfluenceBone* from : source.bones_) {
        auto* bone = new InfluenceBone;
        bone->name = from->name;
        bone->parentName = from->parentName;
        bone->skinMatrix = from->skinMatrix;
        bone->inverseBind = from->inverseBind;
        bone->particle = from->particle;
        bone->groups = from->groups;
        bone->orientation = from->orientation;
        bone->position = from->position;
        bones_.push_back(bone);
    }
    rootParticle_ = source.rootParticle_;
    lastFrame_.assign(source.lastFrame_.size(), 0);
    LinkBones();
}

void KorvexInfluenceMesh::BindToParticle(Ryn::Particle* particle) {
    rootParticle_ = particle;
    for (InfluenceBone* bone : bones_) {
        if (particle != nullptr && particle->GetName() == bone->name)
            bone->particle = particle;
        else
            bone->particle = Ryn::Particle::FindByName(particle, bone->name);
    }
    // The particles' current local matrices become the bind pose, so the skeleton has to stand in
    // its rest pose when it is bound.
    if (rootBone_ != nullptr) BindPose(*rootBone_, Matrix4::Identity());
}

// The inverse is stored just for bones with a particle, the same ones for which SkinMatrices uses
// it.
void KorvexInfluenceMesh::BindPose(InfluenceBone& bone, const Matrix4& parent) {
    const Matrix4 world = LocalMatrix(bone) * parent;
    if (bone.particle != nullptr) world.Invert(bone.inverseBind);
    for (InfluenceBone* child : bone.children) BindPose(*child, world);
}

void KorvexInfluenceMesh::SkinMatrices(InfluenceBone& bone, const Matrix4& parent) {
    Matrix4 world = LocalMatrix(bone) * parent;
    // Children get the matrix before this bone's scale is applied, so scale does not pass down the
    // tree.
    for (InfluenceBone* child : bone.children) SkinMatrices(*child, world);
    if (bone.particle == nullptr) {
        bone.skinMatrix = world;
        return;
    }
    ApplyParticleScale(bone, world);
    // Takes a vertex from the bind pose into the bone's frame and out to the current pose. An
    // unscaled bone that has not moved since binding gives the identity.
    bone.skinMatrix = bone.inverseBind * world;
}

// Adds to the positions, so they must be zero before the root call. A vertex placed at x = 4 with
// weight 0.75 and at x = 8 with weight 0.25 ends at 3 + 2 = 5. No inverse bind is needed, as
// influence positions are already in the bone's frame.
void KorvexInfluenceMesh::SoftwareSkin(InfluenceBone& bone, const Matrix4& parent, uint32_t group,
                                       uint32_t chunkCount, SharedRefArray::Handle chunks) {
    Matrix4 transform = LocalMatrix(bone) * parent;
    for (InfluenceBone* child : bone.children) SoftwareSkin(*child, transform, group, chunkCount, chunks);
    ApplyParticleScale(bone, transform);
    if (group >= bone.groups.size()) return;
    for (const InfluenceChunkEntry& entry : bone.groups[group].chunks) {
        // Entries naming a chunk or vertex the mesh lacks are skipped.
        GeometryChunk* chunk = ChunkAt(chunkCount, chunks, entry.chunk);
        if (chunk == nullptr) continue;
        const auto positions = chunk->GetVector3Array(Ryn::VertexItem::kPosition);
        if (positions.data == nullptr) continue;
        for (const Influence& influence : entry.influences) {
            if (influence.vertex >= chunk->GetVertexCount()) continue;
            auto* p = reinterpret_cast<Vector3*>(reinterpret_cast<uint8_t*>(positions.data) +
                                                 static_cast<size_t>(influence.vertex) * positions.stride);
            *p += TransformPoint(influence.position, transform) * influence.weight;
        }
    }
}

// The first bone can answer for all, because AddBones writes the same flag into every bone.
bool KorvexInfluenceMesh::GroupIsHardware(uint32_t group) const {
    return !bones_.empty() && group < bones_[0]->groups.size() && bones_[0]->groups[group].hardware;
}

void KorvexInfluenceMesh::ClearPositions(uint32_t chunkCount, SharedRefArray::Handle chunks, uint32_t group) {
    // Hardware groups keep their positions, which are the input that the matrices act on.
    if (GroupIsHardware(group)) return;
    for (uint32_t i = 0; i < chunkCount; ++i) {
        GeometryChunk* chunk = ChunkAt(chunkCount, chunks, i);
        if (chunk == nullptr) continue;
        const auto positions = chunk->GetVector3Array(Ryn::VertexItem::kPosition);
        if (positions.data == nullptr) continue;
        for (uint32_t v = 0; v < chunk->GetVertexCount(); ++v)
            *reinterpret_cast<Vector3*>(reinterpret_cast<uint8_t*>(positions.data) +
                                        static_cast<size_t>(v) * positions.stride) = Vector3{};
    }
}

void KorvexInfluenceMesh::Update(uint32_t chunkCount, SharedRefArray::Handle chunks, uint32_t frame,
                                 uint32_t group) {
    if (group >= lastFrame_.size()) return;
    // Repeated calls in one frame skin a group once. Frame 0 forces an update: after 7, a second 7
    // is skipped, while 0 goes through and lets 7 through again.
    if (frame != 0 && static_cast<int32_t>(frame) == lastFrame_[group]) return;
    lastFrame_[group] = static_cast<int32_t>(frame);
    ClearPositions(chunkCount, chunks, group);
    // Without a root, a software group is left with the zeroed positions.
    if (rootBone_ == nullptr) return;
    if (GroupIsHardware(group))
        SkinMatrices(*rootBone_, Matrix4::Identity());
    else
        SoftwareSkin(*rootBone_, Matrix4::Identity(), group, chunkCount, chunks);
}
