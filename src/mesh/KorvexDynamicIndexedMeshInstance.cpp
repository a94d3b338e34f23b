/*
 * Keeps the bones and the chunks of a skinned mesh in step, so that drawing, cloning and merging
 * all leave vertices tied to this mesh's own bones. Software chunks are tied through per-bone
 * influence entries that name a chunk and its vertices; hardware chunks through a matrix list,
 * blend-index bytes in the vertices and pointers to the bones' skin matrices. Adding or appending
 * geometry first matches the source's bones to bones here by name, then builds a private clone,
 * and only then changes the mesh. Both drawing methods call Update before the base class draws.
 */
#include "mesh/KorvexDynamicIndexedMeshInstance.h"

KorvexDynamicIndexedMeshInstance::~KorvexDynamicIndexedMeshInstance() = default;

void KorvexDynamicIndexedMeshInstance::Render(Ryn::Display& display, Ryn::ViewPort& viewPort,
                                              const Ryn::Matrix4& matrix) {
    Update(chunkCount_, chunks_, display.GetFrameCount(), 0);
    KorvexIndexedMeshInstance::Render(display, viewPort, matrix);
}

void KorvexDynamicIndexedMeshInstance::RenderGeometry(Ryn::Display& display, Ryn::ViewPort& viewPort,
                                                      const Ryn::Matrix4& matrix, bool lit) {
    Update(chunkCount_, chunks_, display.GetFrameCount(), 0);
    KorvexIndexedMeshInstance::RenderGeometry(display, viewPort, matrix, lit);
}

// The extra reference keeps the old chunk readable even if the base class drops the mesh's own.
// The assigned matrices are pointers, so the clone follows the same bones as the old chunk. When
// the base class leaves the chunk in place there is nothing to carry over.
void KorvexDynamicIndexedMeshInstance::CloneChunk(uint32_t i) {
    Ryn::GeometryChunk* old = GetChunk(i);
    if (old != nullptr) old->AddReference();  // kept alive to read its matrices
    KorvexIndexedMeshInstance::CloneChunk(i);
    Ryn::GeometryChunk* clone = GetChunk(i);
    if (old != nullptr && clone != nullptr && clone != old) {
        const auto& matrices = old->GetAssignedInfluenceMatrices();
        for (uint32_t k = 0; k < matrices.size(); ++k) clone->AssignInfluenceMatrix(k, matrices[k]);
    }
    if (old != nullptr) old->ReleaseReference();
}

// The bones are copied before anything is bound or assigned, because both steps work on the copy's
// own bones. Returns null, with the copy deleted, when it can't get chunks of its own.
Ryn::Particle* KorvexDynamicIndexedMeshInstance::CreateInstance() const {
    auto* copy = new KorvexDynamicIndexedMeshInstance(renderKernel_);
    copy->InitInstance(*this);
    copy->CopyInfluencesFrom(*this);
    // The copy's skeleton came along with the particle tree; its bones move
    // the copy, so bind to the particle named like our root bone.
    Ryn::Particle* skeleton = nullptr;
    if (const InfluenceBone* root = GetRootBone()) {
        skeleton = copy->GetName() == root->name ? copy : Ryn::Particle::FindByName(copy, root->name);
    }
    copy->BindToParticle(skeleton);
    if (!copy->OwnChunksForSkinning(!GroupIsHardware(0))) {
        delete copy;
        return nullptr;
    }
    for (uint32_t i = 0; i < copy->chunkCount_; ++i) {
        Ryn::GeometryChunk* chunk = copy->GetChunk(i);
        // Points the chunk at the copy's skin matrices; otherwise it would follow the bones of the
        // mesh it was copied from.
        if (chunk != nullptr && !(chunk->GetFlags() & InstanceChunkFlag::kSoftwareSkinned)) copy->AssignBonesTo(*chunk);
    }
    return copy;
}

// Exactly one scheme must apply. A chunk with both the software flag and matrices, or with
// neither, is kMixed, which the add and append methods refuse.
KorvexDynamicIndexedMeshInstance::Kind KorvexDynamicIndexedMeshInstance::KindOf(const Ryn::GeometryChunk& chunk) {
    const bool software = chunk.GetFlags() & InstanceChunkFlag::kSoftwareSkinned;
    const bool matrices = !chunk.GetInfluenceMatrices().empty() || !chunk.GetAssignedInfluenceMatrices().empty();
    if (software && !matrices) return Kind::kSoftware;
    if (!software && matrices) return Kind::kHardware;
    return Kind::kMixed;
}

// The first bone of that name wins. On a miss the result is null and *index keeps its old value.
InfluenceBone* KorvexDynamicIndexedMeshInstance::FindBone(const Ryn::PString& name, uint32_t* index) const {
    for (uint32_t k = 0; k < GetBoneCount(); ++k) {
        if (GetBone(k)->name == name) {
            if (index != nullptr) *index = k;
            return GetBone(k);
        }
    }
    return nullptr;
}

// Stores addresses, not values, so later changes to a skinMatrix reach the chunk without another
// call. Index k is the bone's number in this mesh, not a slot in the chunk's matrix list.
void KorvexDynamicIndexedMeshInstance::AssignBonesTo(Ryn::GeometryChunk& chunk) {
    for (uint32_t k = 0; k < GetBoneCount(); ++k) chunk.AssignInfluenceMatrix(k, &GetBone(k)->skinMatrix);
}

// boneHere[p] becomes this mesh's number for the bone at position p of the source chunk's list.
// With a source list of {4, 7} whose names are found here at 2 and 0, the result is {2, 0}. On
// false it may be partly filled.
bool KorvexDynamicIndexedMeshInstance::MapMatrixBones(const Ryn::GeometryChunk& sourceChunk,
                                                      const KorvexInfluenceMesh& source,
                                                      std::vector<uint32_t>& boneHere) const {
    boneHere.clear();
    for (uint32_t sourceBone : sourceChunk.GetInfluenceMatrices()) {
        const InfluenceBone* from = source.GetBone(sourceBone);
        uint32_t here = 0;
        if (from == nullptr || FindBone(from->name, &here) == nullptr) return false;
        boneHere.push_back(here);
    }
    return true;
}

// Pairs each group 0 entry for sourceChunk with the bone of the same name here. Source bones that
// don't touch that chunk need no counterpart. A matching bone without groups is refused, since the
// callers add to its groups[0].
bool KorvexDynamicIndexedMeshInstance::MapInfluenceBones(
    const KorvexInfluenceMesh& source, uint32_t sourceChunk,
    std::vector<std::pair<InfluenceChunkEntry, InfluenceBone*>>& pairs) const {
    pairs.clear();
    for (uint32_t k = 0; k < source.GetBoneCount(); ++k) {
        const InfluenceBone* from = source.GetBone(k);
        if (from->groups.empty()) continue;
        for (const InfluenceChunkEntry& entry : from->groups[0].chunks) {
            if (entry.chunk != sourceChunk) continue;
            InfluenceBone* here = FindBone(from->name, nullptr);
            if (here == nullptr || here->groups.empty()) return false;
            pairs.emplace_back(entry, here);  // a copy: the source may be this mesh
        }
    }
    return true;
}

namespace {

// Each of a vertex's four blend-index bytes holds 3 x a position in the
// chunk's matrix list; positions the map covers become 3 x their new slot.
void RemapBlendIndices(Ryn::GeometryChunk& chunk, uint32_t firstVertex, const std::vector<uint32_t>& slotOf) {
    const Ryn::StridedArray<uint8_t> bytes = chunk.GetItemArray(Ryn::VertexItem::kBlendIndices);
    if (bytes.data == nullptr) return;
    for (uint32_t v = firstVertex; v < chunk.GetVertexCount(); ++v) {
        uint8_t* index = bytes.data + static_cast<size_t>(v) * bytes.stride;
        for (int b = 0; b < 4; ++b) {
            const uint32_t position = index[b] / 3u;
            // With slotOf = {5, 2}, a byte of 3 is position 1, goes to slot 2 and becomes 6. Slot
            // 85 is the last that fits, as 3 x 85 = 255.
            if (position < slotOf.size() && 3u * slotOf[position] <= 0xFFu)
                index[b] = static_cast<uint8_t>(3u * slotOf[position]);
        }
    }
    chunk.MarkVertexDataDirty();
}

}  // namespace

// The new chunk must be of the same kind as chunk 0, so an empty mesh is refused. On success the
// mesh holds a clone, and the caller's chunk keeps its own arrays and matrix list.
bool KorvexDynamicIndexedMeshInstance::AddSkinnedChunk(Ryn::GeometryChunk* chunk, Ryn::Material* material,
                                                       const KorvexInfluenceMesh* source, uint32_t sourceChunk) {
    if (chunk == nullptr || material == nullptr || source == nullptr || chunks_ == nullptr || chunkCount_ == 0)
        return false;
    const Kind kind = KindOf(*chunk);
    if (kind == Kind::kMixed || GetChunk(0) == nullptr || KindOf(*GetChunk(0)) != kind) return false;
    Ryn::Display* display = GetDisplay();
    if (display == nullptr) return false;

    // Every check before anything changes.
    std::vector<std::pair<InfluenceChunkEntry, InfluenceBone*>> entries;
    std::vector<uint32_t> boneHere;
    if (kind == Kind::kSoftware) {
        if (!MapInfluenceBones(*source, sourceChunk, entries)) return false;
    } else {
        if (chunk->GetItemOffset(Ryn::VertexItem::kBlendIndices) < 0) return false;
        if (!MapMatrixBones(*chunk, *source, boneHere)) return false;
    }

    Ryn::GeometryChunk* clone = chunk->CreateInstance();
    if (clone == nullptr) return false;
    // Own arrays are needed before the blend indices are rewritten, or the writes could reach the
    // chunk passed in.
    if (!clone->DuplicateVertexArray(*display) || !clone->DuplicateIndexArray(*display)) {
        clone->ReleaseReference();
        return false;
    }
    if (kind == Kind::kHardware) {
        // The list is emptied and rebuilt with this mesh's bone numbers; the slots returned then
        // drive the remap.
        clone->ResetInfluenceMatrices();
        std::vector<uint32_t> slotOf;
        for (uint32_t bone : boneHere) slotOf.push_back(clone->AddInfluenceMatrix(bone));
        RemapBlendIndices(*clone, 0, slotOf);
        AssignBonesTo(*clone);
    }
    // Read before the append raises the count: in a mesh of 3 chunks the new one is number 3, and
    // the entries are renumbered to it.
    const uint32_t newIndex = chunkCount_;
    if (!AppendChunkAndMaterial(clone, material)) {
        clone->ReleaseReference();
        return false;
    }
    clone->ReleaseReference();
    for (auto& [entry, bone] : entries) {
        entry.chunk = newIndex;
        bone->groups[0].chunks.push_back(std::move(entry));
    }
    return true;
}

// Merges the geometry into a clone of chunk i and swaps the clone in at the end, so a failed merge
// leaves the target as it was.
bool KorvexDynamicIndexedMeshInstance::AppendSkinnedChunk(Ryn::GeometryChunk* chunk, uint32_t i,
                                                          const KorvexInfluenceMesh* source, uint32_t sourceChunk) {
    if (chunk == nullptr || source == nullptr || i >= chunkCount_) return false;
    Ryn::GeometryChunk* target = GetChunk(i);
    if (target == nullptr) return false;
    // The structural refusals of AppendToChunk.
    if (!CanAppendTriangles(*chunk, *target)) return false;
    const Kind kind = KindOf(*chunk);
    if (kind == Kind::kMixed || KindOf(*target) != kind || KindOf(*GetChunk(0)) != kind) return false;
    Ryn::Display* display = GetDisplay();
    if (display == nullptr) return false;

    std::vector<std::pair<InfluenceChunkEntry, InfluenceBone*>> entries;
    std::vector<uint32_t> boneHere;
    if (kind == Kind::kSoftware) {
        if (!MapInfluenceBones(*source, sourceChunk, entries)) return false;
    } else if (!MapMatrixBones(*chunk, *source, boneHere)) {
        return false;
    }

    Ryn::GeometryChunk* clone = target->CreateInstance();
    if (clone == nullptr) return false;
    // Taken before the append, as it marks where the added vertices start, for both the blend
    // indices and the influences.
    const uint32_t oldCount = clone->GetVertexCount();
    if (!clone->DuplicateVertexArray(*display) || !clone->DuplicateIndexArray(*display) ||
        !clone->AppendChunk(*display, *chunk)) {
        clone->ReleaseReference();
        return false;
    }
    if (kind == Kind::kHardware) {
        std::vector<uint32_t> slotOf;
        // The target's list is kept and extended, so its earlier vertices stay valid and only
        // those from oldCount on are remapped.
        for (uint32_t bone : boneHere) slotOf.push_back(clone->AddInfluenceMatrix(bone));
        RemapBlendIndices(*clone, oldCount, slotOf);
    }
    MakeChunksUnique();
    if (!StoreChunk(i, clone)) {
        clone->ReleaseReference();
        return false;
    }
    clone->ReleaseReference();
    // The clone is still alive after the release because the mesh now holds it.
    if (kind == Kind::kHardware) AssignBonesTo(*clone);
    for (auto& [entry, bone] : entries) {
        InfluenceChunkEntry* merged = nullptr;
        for (InfluenceChunkEntry& mine : bone->groups[0].chunks)
            if (mine.chunk == i) merged = &mine;
        // The bone had no influence on this chunk so far, so it gets an empty entry. The pointer
        // is taken after push_back, which may move the entries.
        if (merged == nullptr) {
            bone->groups[0].chunks.push_back({i, {}});
            merged = &bone->groups[0].chunks.back();
        }
        for (Influence influence : entry.influences) {
            // Vertex 7 of the source becomes 107 when the target had 100 vertices.
            influence.vertex += oldCount;
            merged->influences.push_back(influence);
        }
    }
    return true;
}
