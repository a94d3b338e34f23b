/*
 * Answers questions about a loaded indexed mesh, applies the textures its materials were waiting
 * for, and builds a collision tree over its triangles on demand. The getters and copy methods
 * check their index and fall back to an empty value or leave the output alone, so callers size
 * their buffers with the matching count method first. The tree is made by a posted job: the load
 * step leaves it in the job's result, the completion step moves it into collisionTree_, and
 * GetCollisionTree both posts the job and polls it. Triangles are named by chunk and index
 * position packed into 32 bits, and are read back from the chunks.
 */
#include "mesh/KorvexIndexedMeshDefinition.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "mesh/IndexedMeshParts.h"
#include "mesh/KXAxisBoxTree.h"
#include "mesh/OverlappedResource.h"
#include "os/Assert.h"
#include "ryn/Display.h"
#include "ryn/Resource.h"

using IndexedMeshParts::At;
using IndexedMeshParts::kMaxTexCoordSets;
using IndexedMeshParts::ToArray;

namespace {

// The nine floats lie row by row, so element 5 lands in row 1, column 2.
Ryn::Matrix3 ToMatrix3(const Ryn::Matrix3f& rows) {
    Ryn::Matrix3 m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m.m[r][c] = rows[r * 3 + c];
    return m;
}

}  // namespace

// Reads the tree's triangles back from the definition.
class KorvexMeshCollisionSource : public KXAxisBoxTreeExternalGeometry {
public:
    explicit KorvexMeshCollisionSource(const KorvexIndexedMeshDefinition& definition) : definition_(definition) {}
    void GetTriangle(int32_t identifier, float corners[9]) override {
        // The high half is the chunk and the low half the index position: 0x00020006 is chunk 2,
        // indices 6 to 8. Going through unsigned keeps the shift from dragging a sign bit into
        // chunk numbers of 0x8000 and up.
        const uint32_t id = static_cast<uint32_t>(identifier);
        // The result can be ignored because GetTriangle zeroes the corners before it checks
        // anything.
        definition_.GetTriangle(id >> 16, id & 0xFFFFu, corners);
    }
    // A leaf's triangles mostly share their chunk: its arrays are looked up
    // once per run of the same chunk.
    void GetTriangles(const int32_t* identifiers, int32_t count, float* corners) override {
        // No 16-bit chunk number equals this start value, so the first triangle is sure to look
        // its chunk up.
        uint32_t current = UINT32_MAX;
        const uint16_t* indices = nullptr;
        Ryn::StridedArray<Ryn::Vector3> positions;
        uint32_t indexCount = 0, vertexCount = 0;
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t id = static_cast<uint32_t>(identifiers[i]);
            const uint32_t c = id >> 16, s = id & 0xFFFFu;
            // Nine floats per triangle: identifier 2 starts at float 18.
            float* out = corners + 9 * i;
            if (c != current) {
                current = c;
                // A missing chunk leaves null arrays and zero counts, which makes the check below
                // fail for its whole run.
                Ryn::GeometryChunk* chunk = definition_.GetChunk(c);
                indices = chunk != nullptr ? chunk->GetIndexArray() : nullptr;
                positions = chunk != nullptr ? chunk->GetVector3Array(Ryn::VertexItem::kPosition)
                                             : Ryn::StridedArray<Ryn::Vector3>{};
                indexCount = chunk != nullptr ? chunk->GetIndexCount() : 0;
                vertexCount = chunk != nullptr ? chunk->GetVertexCount() : 0;
            }
            // The order matters: the three indices are read only once the arrays exist and s + 3
            // is known to fit. s is at most 0xFFFF, so the sum cannot wrap here.
            if (indices == nullptr || positions.data == nullptr || s + 3 > indexCount ||
                indices[s] >= vertexCount || indices[s + 1] >= vertexCount || indices[s + 2] >= vertexCount) {
                // A bad triangle still fills its slot, with zeros, so that later corners stay in
                // step with their identifiers.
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
    // The definition owns this source through collisionSource_, so the reference holds for as long
    // as the source exists.
    const KorvexIndexedMeshDefinition& definition_;
};

// ---- construction ----

KorvexIndexedMeshDefinition::KorvexIndexedMeshDefinition(const MeshOptions& options) : options_(options) {}

KorvexIndexedMeshDefinition::~KorvexIndexedMeshDefinition() {
    // A pending build hands its tree over while its handle is cancelled; the
    // steps reach the handle through collisionJob_, so it stays set meanwhile.
    if (collisionJob_ != nullptr) {
        collisionJob_->Cancel();
        // The result is a bare owning pointer. It is null when the completion step has already
        // moved the tree into collisionTree_, and the delete then does nothing.
        delete static_cast<KXAxisBoxTree*>(collisionJob_->result);
        collisionJob_->result = nullptr;
    }
    collisionJob_.reset();
    // The load step reads the chunks, so they may go only after the job has been cancelled and
    // dropped.
    KorvexChunkArray::Release(chunks_);
    KorvexMaterialArray::Release(materials_);
}

// The flag and the matrix limit are set together so that they cannot disagree: 24 matrices with
// the capability, 25 without.
void KorvexIndexedMeshDefinition::SetDisplayCapability(bool capable) {
    displayCapability_ = capable;
    matrixLimit_ = capable ? kMatrixLimitReduced : kMatrixLimit;
}

void KorvexIndexedMeshDefinition::SetImage(std::vector<uint8_t> bytes) { image_.Assign(std::move(bytes)); }

// ---- completion ----

void KorvexIndexedMeshDefinition::ApplyTextures() {
    // Each file name is placed in the folder of the request's own resource before the material is
    // asked to load it. A failure does not stop the loop; the entry is kept for GetFailedTextures
    // and the next one is tried.
    for (const auto& request : materialRequests_) {
        if (request->material == nullptr) continue;
        const std::string folder = ResourceFolder(request->resource);
        Ryn::ResourceDatabase* database = request->resource != nullptr ? request->resource->GetDatabase() : nullptr;
        for (const KorvexMeshTextureEntry& entry : request->textures) {
            const Ryn::PString placed = PlaceInFolder(folder, entry.fileName.View());
            const int answer = request->material->SetTexture(static_cast<int>(entry.stage), database, placed,
                                                             entry.textureFloat);
            // Flag 8 excuses only a texture that was not found; other errors are recorded even for
            // such a material.
            const bool toleratesMissing = (request->material->GetFlags() & 8u) != 0;
            if (answer != Ryn::kMaterialOk && !(answer == Ryn::kMaterialTextureNotFound && toleratesMissing))
                failedTextures_.push_back(entry);
        }
    }
    // Destroying the requests gives back the material reference each one counted. It also makes a
    // second call find nothing to do, so failures are not listed twice.
    materialRequests_.clear();
}

void KorvexIndexedMeshDefinition::PrepareChunks(Ryn::Display& display) {
    for (uint32_t i = 0; i < chunkCount_; ++i)
        if (Ryn::GeometryChunk* chunk = GetChunk(i)) chunk->InitializeBuffers(display, true);
}

// An estimate: influences count by their records without the item lists, and materials and the
// collision tree are not included.
size_t KorvexIndexedMeshDefinition::GetMemorySize() const {
    size_t size = sizeof(*this) + influences_.size() * sizeof(Ryn::InfluenceDefinition) +
                  points_.size() * sizeof(KorvexMeshPoint);
    // A chunk of 100 vertices of 32 bytes with 300 indices adds 3200 + 600 = 3800 bytes. The
    // factors are widened before multiplying so that the product is not cut to 32 bits.
    for (uint32_t i = 0; i < chunkCount_; ++i) {
        if (const Ryn::GeometryChunk* chunk = GetChunk(i))
            size += static_cast<size_t>(chunk->GetVertexSize()) * chunk->GetVertexCount() +
                    2 * static_cast<size_t>(chunk->GetIndexCount());
    }
    return size;
}

// ---- triangles and the collision tree ----

bool KorvexIndexedMeshDefinition::GetTriangle(uint32_t c, uint32_t s, float out[9]) const {
    // Zeroing first gives every failing return below defined corners.
    std::fill(out, out + 9, 0.0f);
    Ryn::GeometryChunk* chunk = GetChunk(c);
    // The sum is taken in 64 bits because s comes from the caller: 0xFFFFFFFE + 3 would wrap to 1
    // in 32 bits and pass the test.
    if (chunk == nullptr || static_cast<uint64_t>(s) + 3 > chunk->GetIndexCount()) return false;
    const uint16_t* indices = chunk->GetIndexArray();
    Ryn::StridedArray<Ryn::Vector3> positions = chunk->GetVector3Array(Ryn::VertexItem::kPosition);
    if (indices == nullptr || positions.data == nullptr) return false;
    // All three indices are checked before a corner is written, so a false return cannot leave a
    // partly filled triangle.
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

// Gives either a tree holding every usable triangle or null, not a partial one. Chunks without
// indices or positions are skipped, while a triangle that cannot be named or read back abandons
// the whole build.
std::unique_ptr<KXAxisBoxTree> KorvexIndexedMeshDefinition::BuildCollisionTree() {
    // The source is kept as a member because the tree gets only a bare pointer to it, and so must
    // not outlive it.
    if (collisionSource_ == nullptr) collisionSource_ = std::make_unique<KorvexMeshCollisionSource>(*this);
    auto tree = std::make_unique<KXAxisBoxTree>();
    tree->Begin(collisionSource_.get());
    int32_t added = 0;
    for (uint32_t c = 0; c < chunkCount_; ++c) {
        Ryn::GeometryChunk* chunk = GetChunk(c);
        if (chunk == nullptr || chunk->GetIndexArray() == nullptr ||
            chunk->GetVector3Array(Ryn::VertexItem::kPosition).data == nullptr)
            continue;
        // Indices are taken in threes and a remainder is ignored: 8 indices give triangles at 0
        // and 3, since 6 + 3 passes the end.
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
            // Infinite and NaN corners are found first, so IsTriangleValid sees only finite
            // values.
            for (float value : corners) finite = finite && std::isfinite(value);
            // A triangle no ray can hit is left out.
            if (!finite || !Ryn::IsTriangleValid(a, b, d)) continue;
            tree->AddTriangle(a, b, d, static_cast<int32_t>(c), static_cast<int32_t>(s));
            ++added;
        }
    }
    // AddTriangle's outcome is not looked at in the loop, so a refused or lost triangle shows up
    // here, where the counts no longer match.
    if (tree->RefusedCount() != 0 || tree->TriangleCount() != added) return nullptr;
    if (!tree->Build()) return nullptr;
    return tree;
}

// Load step of the posted job. It leaves the tree in the job's result and does not touch
// collisionTree_, which callers may be reading. It reports success even when the build gave null;
// GetCollisionTree later notices that no tree arrived.
bool KorvexIndexedMeshDefinition::LoadCollisionTree(void* user) {
    auto* definition = static_cast<KorvexIndexedMeshDefinition*>(user);
    definition->collisionJob_->result = definition->BuildCollisionTree().release();
    return true;
}

bool KorvexIndexedMeshDefinition::CompleteCollisionTree(void* user) {
    auto* definition = static_cast<KorvexIndexedMeshDefinition*>(user);
    auto* tree = static_cast<KXAxisBoxTree*>(definition->collisionJob_->result);
    // Ownership moves out of the result before the tree is stored. Left there, the tree would be
    // deleted a second time by the clean-up in GetCollisionTree or the destructor.
    definition->collisionJob_->result = nullptr;
    if (tree != nullptr) definition->collisionTree_.reset(tree);
    return true;
}

// Does not wait for the build: the first call posts it and null comes back until it is done, so
// callers ask again later. Once there is a tree, or the build is known to give none, the first
// line settles every further call.
KXAxisBoxTree* KorvexIndexedMeshDefinition::GetCollisionTree() {
    if (collisionTree_ != nullptr || collisionBuildFailed_) return collisionTree_.get();
    if (collisionJob_ == nullptr) {
        OverlappedResourceSystem* system = OverlappedResourceSystem::Current();
        // Without a resource system no job is made and no failure is noted, so a later call can
        // still start the build.
        if (system == nullptr) return nullptr;
        collisionJob_ = std::make_unique<Overlapped>();
        // collisionJob_ is set before posting because both callbacks reach the result through it.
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
        // Set only after the completion step had its chance to fill collisionTree_. From here on
        // HasPendingCollisionBuild is false, and this flag alone keeps a failed build from being
        // posted again.
        collisionBuildFailed_ = collisionTree_ == nullptr;
    }
    return collisionTree_.get();
}

// ---- attachment points ----

void KorvexIndexedMeshDefinition::CreateAttachmentPoints(Ryn::ParticleStructure& structure) const {
    // Only points whose name starts with "a" or "A" become attachments; the rest are left to the
    // point getters.
    for (const KorvexMeshPoint& point : points_) {
        const std::string_view name = point.name.View();
        if (name.empty() || (name[0] != 'a' && name[0] != 'A')) continue;
        const std::array<Ryn::PString, 2> subNames = Ryn::AttachmentPoint::GetSubNames(point.name);
        auto* attachment = new Ryn::AttachmentPoint(subNames[0], subNames[1]);
        // These are working copies: GlobalToLocal rewrites them in place, and the stored points
        // must stay in the mesh's frame for the next structure.
        Ryn::Vector3f position = ToArray(point.position);
        Ryn::Matrix3f orientation = point.orientation;
        // The point is added before it is placed, because its local frame depends on the bone it
        // hangs from. Without a skeleton the first attempt is skipped, and a refused attempt falls
        // through to the plain one below.
        if (skeleton_ != nullptr && structure.AddAttachmentPoint(attachment, true)) {
            attachment->GlobalToLocal(&position, &orientation);
        } else {
            // No bone to hang from: the point stays in the mesh's own frame.
            const bool added = structure.AddAttachmentPoint(attachment, false);
            KORVEX_ASSERT(added);  // a new particle has no parent yet
            // Keeps the variable used in builds where the assertion expands to nothing.
            static_cast<void>(added);
        }
        attachment->SetPosition(position);
        attachment->SetOrientation(orientation);
    }
}

// ---- getters ----

Ryn::PString KorvexIndexedMeshDefinition::GetChunkBoneName(uint32_t i) const {
    // Both bounds are tested because the name list is separate from the chunk count and may be
    // shorter.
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

// The number of vectors CopyChunkFaceNormals writes, so it is the size to allocate for it.
uint32_t KorvexIndexedMeshDefinition::GetChunkFaceNormalCount(uint32_t i) const {
    const Ryn::GeometryChunk* chunk = GetChunk(i);
    return chunk ? static_cast<uint32_t>(chunk->GetFaceNormalArray().size()) : 0;
}

// Counts the sets present, not the highest one: a chunk with coordinate items 0 and 2 has two
// sets, which CopyChunkTexCoords numbers 0 and 1.
uint32_t KorvexIndexedMeshDefinition::GetChunkTexCoordSetCount(uint32_t i) const {
    const Ryn::GeometryChunk* chunk = GetChunk(i);
    uint32_t count = 0;
    if (chunk != nullptr)
        for (uint32_t s = 0; s < kMaxTexCoordSets; ++s)
            if (chunk->GetItemOffset(Ryn::VertexItem::kTexCoord0 + s) >= 0) ++count;
    return count;
}

// The largest number of influence items that name one vertex of the chunk. Each item raises its
// vertex's tally, so a vertex listed under three bones gives 3. Zero-weight items would count too,
// since weights are not looked at.
uint32_t KorvexIndexedMeshDefinition::GetChunkMaxInfluences(uint32_t i) const {
    const Ryn::GeometryChunk* chunk = GetChunk(i);
    if (chunk == nullptr || influences_.empty()) return 0;
    std::vector<uint32_t> counts(chunk->GetVertexCount());
    uint32_t most = 0;
    for (const Ryn::InfluenceDefinition& influence : influences_)
        for (const Ryn::InfluenceList& list : influence.lists) {
            if (list.chunk != i) continue;
            // A vertex number beyond the chunk is passed over, as it has no tally to raise.
            for (const Ryn::InfluenceItem& item : list.items)
                if (item.vertex < counts.size()) most = std::max(most, ++counts[item.vertex]);
        }
    return most;
}

// The output carries no length here, so it must have room for GetChunkVertexCount elements at its
// own stride. It stays untouched when the chunk or its positions are missing.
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
        // Missing items were skipped before the counter moves. With items 0 and 2 present and set
        // 1 wanted, item 0 compares 0 with 1 and goes on, then item 2 compares 1 with 1 and is
        // copied. A set past the last one leaves the output as it was.
        if (seen++ != set) continue;
        for (uint32_t v = 0; v < chunk->GetVertexCount(); ++v) At(out, v) = At(in, v);
        return;
    }
}

// Writes GetChunkIndexCount 16-bit values in one block; the indices are relative to the chunk's
// own vertices.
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

// Unlike the other vertex copies, a missing item still fills the output, with the default colour.
// Only a missing chunk leaves it untouched.
void KorvexIndexedMeshDefinition::CopyChunkColours(uint32_t i, Ryn::StridedArray<uint32_t> out,
                                                   uint32_t defaultColour, bool which) const {
    Ryn::GeometryChunk* chunk = GetChunk(i);
    if (chunk == nullptr) return;
    Ryn::StridedArray<uint32_t> in =
        chunk->GetUDwordArray(which ? Ryn::VertexItem::kDiffuse : Ryn::VertexItem::kSpecular);
    for (uint32_t v = 0; v < chunk->GetVertexCount(); ++v) At(out, v) = in.data ? At(in, v) : defaultColour;
}

// Writes as many vectors as GetChunkFaceNormalCount reports, which need not match the vertex
// count.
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

// Bit 1 of the material's flags; a missing material counts as one-sided.
bool KorvexIndexedMeshDefinition::GetMaterialTwoSided(uint32_t i) const {
    const Ryn::Material* material = GetMaterial(i);
    return material != nullptr && (material->GetFlags() & 1u) != 0;
}

// Zero also stands for a missing material, so the value alone does not prove that there is one.
float KorvexIndexedMeshDefinition::GetMaterialFloat(uint32_t i) const {
    const Ryn::Material* material = GetMaterial(i);
    return material ? material->GetFloat() : 0.0f;
}

// Nothing is written when the material is missing, so the caller should put its defaults in first.
void KorvexIndexedMeshDefinition::GetDisplayMaterial(uint32_t i, Ryn::DisplayMaterial& out) const {
    if (const Ryn::Material* material = GetMaterial(i)) out = material->GetDisplayMaterial();
}

int KorvexIndexedMeshDefinition::GetMaterialPropertyCount(uint32_t i) const {
    const Ryn::Material* material = GetMaterial(i);
    return material ? material->GetNumProperties() : 0;
}

// A null return covers a missing material, a missing property and an empty text alike. Values of
// which other than 0 select the property's value.
std::unique_ptr<char[]> KorvexIndexedMeshDefinition::GetMaterialProperty(uint32_t i, int j, int which) const {
    const Ryn::Material* material = GetMaterial(i);
    const auto* property = material ? material->GetProperty(j) : nullptr;
    if (property == nullptr) return nullptr;
    const std::string& text = which == 0 ? property->first : property->second;
    if (text.empty()) return nullptr;
    // The extra character is the terminator that c_str supplies, and the caller owns the copy.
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

// Influences keep their orientation as nine floats, so the quaternion is worked out anew on each
// call.
Ryn::Quaternion KorvexIndexedMeshDefinition::GetInfluenceOrientation(uint32_t k) const {
    return k < influences_.size() ? Ryn::QuaternionFromMatrix3(ToMatrix3(influences_[k].orientation))
                                  : Ryn::Quaternion();
}

// Zero for an unknown influence, which the three list methods below rely on: j < 0 cannot hold, so
// they do not index influences_ with a bad k.
uint32_t KorvexIndexedMeshDefinition::GetInfluenceListCount(uint32_t k) const {
    return k < influences_.size() ? static_cast<uint32_t>(influences_[k].lists.size()) : 0;
}

// Zero is also a real chunk number, so check j against GetInfluenceListCount before trusting it.
uint32_t KorvexIndexedMeshDefinition::GetInfluenceListChunk(uint32_t k, uint32_t j) const {
    return j < GetInfluenceListCount(k) ? influences_[k].lists[j].chunk : 0;
}

uint32_t KorvexIndexedMeshDefinition::GetInfluenceListLength(uint32_t k, uint32_t j) const {
    return j < GetInfluenceListCount(k) ? static_cast<uint32_t>(influences_[k].lists[j].items.size()) : 0;
}

// The output needs room for GetInfluenceListLength items; it stays untouched when k or j is out of
// range.
void KorvexIndexedMeshDefinition::CopyInfluenceListItems(uint32_t k, uint32_t j, Ryn::InfluenceItem* out) const {
    if (j >= GetInfluenceListCount(k)) return;
    const std::vector<Ryn::InfluenceItem>& items = influences_[k].lists[j].items;
    std::copy(items.begin(), items.end(), out);
}

// Points are numbered as stored, whatever letter their name begins with, so p does not match the
// order of the attachments made from them.
Ryn::PString KorvexIndexedMeshDefinition::GetPointName(uint32_t p) const {
    return p < points_.size() ? points_[p].name : Ryn::PString();
}

// Converted from the stored matrix as for influences, and given in the mesh's frame rather than a
// bone's.
Ryn::Quaternion KorvexIndexedMeshDefinition::GetPointOrientation(uint32_t p) const {
    return p < points_.size() ? Ryn::QuaternionFromMatrix3(ToMatrix3(points_[p].orientation)) : Ryn::Quaternion();
}

Ryn::Vector3 KorvexIndexedMeshDefinition::GetPointPosition(uint32_t p) const {
    return p < points_.size() ? points_[p].position : Ryn::Vector3();
}
