/*
 * Represents a placed mesh in the scene: it takes chunks, materials and a box from a definition or
 * another instance, culls and draws them, and answers face and ray queries. The chunk and material
 * lists are reference-counted blocks that instances can share, with slot i of one belonging to
 * slot i of the other. Changing a list therefore means building a new block and swapping it in,
 * and merging or skinning clones a shared chunk first. SetDefinition or InitInstance has to run
 * before the other methods have chunks to work on.
 */
#include "mesh/KorvexIndexedMeshInstance.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "mesh/KXAxisBoxTree.h"
#include "mesh/KorvexIndexedMeshDefinition.h"
#include "ryn/Bitmap.h"
#include "ryn/Texture.h"

using Ryn::ConstFaceDescriptor;
using Ryn::GeometryChunk;
using Ryn::Material;
using Ryn::Matrix4;
using Ryn::Vector3;

namespace {

// The comparison is exact on purpose of its use: a scale of 1.0001 on one axis already counts as
// scaled, and only a true (1, 1, 1) lets the scaling steps be skipped.
bool DiffersFromOne(const Vector3& s) { return s.x != 1.0f || s.y != 1.0f || s.z != 1.0f; }

// The stride is in bytes, hence the step through a byte pointer: vertex 3 with a stride of 32 lies
// 96 bytes in. Widening the vertex number first keeps the product from wrapping at 32 bits.
// Nothing is checked here, so callers must have tested the data pointer and the vertex number.
const Vector3& PositionAt(const Ryn::StridedArray<const Vector3>& positions, uint32_t vertex) {
    return *reinterpret_cast<const Vector3*>(reinterpret_cast<const uint8_t*>(positions.data) +
                                             static_cast<size_t>(vertex) * positions.stride);
}

// The three index positions of face f by the chunk's primitive; false for
// another primitive or when the face reaches past the chunk's indices.
bool CornerIndexPositions(const GeometryChunk& chunk, uint32_t f, uint64_t out[3]) {
    // The positions are worked out in 64 bits so that a huge face number fails the range test
    // below. In 32 bits, 3 * 0x55555556 would wrap to 2 and look valid.
    const uint64_t face = f;
    switch (chunk.GetFlags() & InstanceChunkFlag::kPrimitiveMask) {
        case InstanceChunkFlag::kTriangleList:
            out[0] = 3 * face, out[1] = 3 * face + 1, out[2] = 3 * face + 2;
            break;
        case InstanceChunkFlag::kTriangleStrip:
            // Neighbouring strip triangles run in opposite directions, so odd faces swap their
            // last two corners to keep one winding: face 0 is 0, 1, 2 and face 1 is 1, 3, 2.
            if (face % 2 == 0)
                out[0] = face, out[1] = face + 1, out[2] = face + 2;
            else
                out[0] = face, out[1] = face + 2, out[2] = face + 1;
            break;
        case InstanceChunkFlag::kTriangleFan:
            // Fan triangles share the first index: face 2 uses positions 0, 3 and 4.
            out[0] = 0, out[1] = face + 1, out[2] = face + 2;
            break;
        default:
            return false;
    }
    for (int i = 0; i < 3; ++i)
        if (out[i] >= chunk.GetIndexCount()) return false;
    return true;
}

}  // namespace

// The bounding volume is installed at once with the one type that UpdateBoundingVolume looks for;
// with another type in its place that method does nothing.
KorvexIndexedMeshInstance::KorvexIndexedMeshInstance(Ryn::RenderKernel* renderKernel) : renderKernel_(renderKernel) {
    SetBoundingVolume(std::make_unique<Ryn::ParticleVisibleBoundingBox>());
}

// Gives back the resource's lock and reference first, then this instance's hold on the two shared
// blocks.
KorvexIndexedMeshInstance::~KorvexIndexedMeshInstance() {
    SetResource(nullptr);
    MaterialArray::Release(materials_);
    SharedRefArray::Release(chunks_);
}

// Holds both a reference and a lock on the resource while it is set. The old one is unlocked
// before its reference is dropped, because the release may end its life. Setting null also forgets
// the definition, which lives only as long as the resource.
void KorvexIndexedMeshInstance::SetResource(Ryn::Resource* resource) {
    if (resource_ != nullptr) {
        resource_->Unlock();
        resource_->ReleaseReference();
    }
    resource_ = resource;
    if (resource_ != nullptr) {
        resource_->AddReference();
        resource_->Lock();
    }
    if (resource_ == nullptr) definition_ = nullptr;
}

// Takes a share in the given blocks instead of copying their contents. The count is replaced
// together with them, since the loops over chunks run to chunkCount_ and not to the block's own
// count.
void KorvexIndexedMeshInstance::ReplaceArrays(SharedRefArray::Handle chunks, MaterialArray::Handle materials,
                                              uint32_t count) {
    SharedRefArray::Assign(chunks_, chunks);
    MaterialArray::Assign(materials_, materials);
    chunkCount_ = count;
}

// Gives this instance its own copy of each chunk flagged kUnsharedArrays, vertex and index arrays
// included. The other chunks stay shared, and when none is flagged the shared block itself is
// kept. If cloning fails the slot still holds the old chunk, which is why the pointers are
// compared before arrays are duplicated.
void KorvexIndexedMeshInstance::SeparateUnsharedChunks() {
    bool unique = false;
    for (uint32_t i = 0; i < chunkCount_; ++i) {
        GeometryChunk* chunk = GetChunk(i);
        if (chunk == nullptr || !(chunk->GetFlags() & InstanceChunkFlag::kUnsharedArrays)) continue;
        if (!unique) {
            MakeChunksUnique();
            unique = true;
        }
        CloneChunk(i);
        GeometryChunk* clone = GetChunk(i);
        // A clone left sharing its arrays says so: skinning must not write into them.
        if (clone != chunk && !DuplicateArrays(*clone))
            clone->SetFlags(clone->GetFlags() & ~InstanceChunkFlag::kUnsharedArrays);
    }
}

// Needs a display to duplicate with and reports false without one. The index array is tried only
// after the vertex array succeeded, so false can also mean that just the first was duplicated.
bool KorvexIndexedMeshInstance::DuplicateArrays(GeometryChunk& chunk) const {
    Ryn::Display* display = GetDisplay();
    return display != nullptr && chunk.DuplicateVertexArray(*display) && chunk.DuplicateIndexArray(*display);
}

// Prepares the chunks for skinning: afterwards no chunk is shared with another holder, and with
// software set each also has arrays of its own and is flagged for it. False can come after some
// chunks were already replaced; those stay replaced, and a later call recognises them by their
// reference count and flags.
bool KorvexIndexedMeshInstance::OwnChunksForSkinning(bool software) {
    if (chunkCount_ == 0) return true;
    // MakeChunksUnique reports nothing, so success is read from the handle. The new block is
    // created while the old one still exists, so the two handles cannot be equal by chance.
    const SharedRefArray::Handle before = chunks_;
    MakeChunksUnique();
    if (chunks_ == nullptr || chunks_ == before) return false;
    constexpr uint32_t kOwnArrays = InstanceChunkFlag::kSoftwareSkinned | InstanceChunkFlag::kUnsharedArrays;
    for (uint32_t i = 0; i < chunkCount_; ++i) {
        GeometryChunk* chunk = GetChunk(i);
        if (chunk == nullptr) continue;
        // Only this instance's array holds a chunk made its own before, with
        // its own arrays when flagged for them.
        const bool shared = chunk->GetReferenceCount() != 1;
        if (shared) {
            CloneChunk(i);
            if (GetChunk(i) == chunk) return false;
            chunk = GetChunk(i);
        }
        // Duplicating is skipped for hardware skinning and for a chunk that was already this
        // instance's own with its own arrays. A chunk cloned just now is duplicated even when its
        // flag is set, because the flag may have come over from the original while the arrays are
        // still shared.
        if (!software || (!shared && (chunk->GetFlags() & InstanceChunkFlag::kUnsharedArrays))) continue;
        if (!DuplicateArrays(*chunk)) return false;
        chunk->SetFlags(chunk->GetFlags() | kOwnArrays);
    }
    return true;
}

// Null is ignored and leaves the instance as it was. The definition is kept as a plain pointer
// without a reference, so the resource that owns it has to be held through SetResource. The chunk
// and material blocks are shared with the definition until something needs its own.
void KorvexIndexedMeshInstance::SetDefinition(KorvexIndexedMeshDefinition* definition) {
    if (definition == nullptr) return;
    definition_ = definition;
    ReplaceArrays(definition->GetChunks(), definition->GetMaterials(), definition->GetChunkCount());
    mipBias_ = definition->GetMipBias();
    boxMax_ = definition->GetBoxMax();
    boxMin_ = definition->GetBoxMin();
    orientedBox_ = Ryn::OrientedBox::FromCorners(definition->GetOrientedBoxCorners());
    for (uint32_t p = 0; p < definition->GetPointCount(); ++p) {
        const KorvexMeshPoint& point = definition->GetPoint(p);
        const std::string_view name = point.name.View();
        // Only points whose names begin with "p" or "P" become reference points; unnamed ones are
        // passed over before the first character is read.
        if (name.empty() || (name[0] != 'p' && name[0] != 'P')) continue;
        Ryn::Matrix3 rows;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) rows.m[r][c] = point.orientation[r * 3 + c];
        Ryn::Quaternion orientation;
        orientation.Set(rows);
        auto* reference =
            new Ryn::ReferencePoint(Ryn::ReferencePoint::GetSubNames(point.name).front(), point.position, orientation);
        // The structure takes over the reference point when it accepts it; a refused one still
        // belongs to this method and is deleted.
        if (!AddReferencePoint(reference)) delete reference;
    }
    SetName(definition->GetName());
    UpdateBoundingVolume();
    SeparateUnsharedChunks();
}

// Copies the base parts first, then shares the source's blocks rather than duplicating them. The
// box is recomputed after orientedBox_, scale_ and scaled_ have been copied, since it is derived
// from these. Flagged chunks are separated last, once the shared block is in place.
void KorvexIndexedMeshInstance::InitInstance(const KorvexIndexedMeshInstance& source) {
    ParticleStructure::InitInstance(source);
    Ryn::Geometry::InitInstance(source);
    Ryn::LightTarget::InitInstance(source);
    ReplaceArrays(source.chunks_, source.materials_, source.chunkCount_);
    boxMax_ = source.boxMax_;
    boxMin_ = source.boxMin_;
    orientedBox_ = source.orientedBox_;
    mipBias_ = source.mipBias_;
    opacity_ = source.opacity_;
    scale_ = source.scale_;
    scaled_ = source.scaled_;
    // The definition is assigned after this call, because SetResource clears definition_ when the
    // source has no resource.
    SetResource(source.resource_);
    definition_ = source.definition_;
    UpdateBoundingVolume();
    SeparateUnsharedChunks();
}

Ryn::Particle* KorvexIndexedMeshInstance::CreateInstance() const {
    auto* copy = new KorvexIndexedMeshInstance(renderKernel_);
    copy->InitInstance(*this);
    return copy;
}

// Makes the list unique, not the chunks: the new block refers to the same chunk objects, so
// replacing a slot no longer affects other holders, but writing into a chunk still does. If no
// block can be created the shared one is kept without a report, so a caller that depends on the
// result must check for it.
void KorvexIndexedMeshInstance::MakeChunksUnique() {
    if (chunks_ == nullptr) return;
    SharedRefArray::Handle block = nullptr;
    if (!SharedRefArray::Create(block, chunkCount_)) return;
    for (uint32_t i = 0; i < chunkCount_; ++i) SharedRefArray::Append(block, chunks_->Get(i));
    SharedRefArray::Release(chunks_);
    chunks_ = block;
}

// The counterpart for materials: a new list of the same material objects. It is sized by the
// block's own count, not by chunkCount_.
void KorvexIndexedMeshInstance::MakeMaterialsUnique() {
    if (materials_ == nullptr) return;
    MaterialArray::Handle block = nullptr;
    const uint32_t count = materials_->Count();
    if (!MaterialArray::Create(block, count)) return;
    for (uint32_t i = 0; i < count; ++i) MaterialArray::Append(block, materials_->Get(i));
    MaterialArray::Release(materials_);
    materials_ = block;
}

// Replaces one slot by building a whole new block, so other holders of the old block keep their
// view: storing X in slot 1 of A, B, C gives A, X, C here and leaves A, B, C there. On failure the
// old block stays in use.
bool KorvexIndexedMeshInstance::StoreChunk(uint32_t i, GeometryChunk* chunk) {
    if (chunks_ == nullptr || i >= chunks_->Count()) return false;
    SharedRefArray::Handle rebuilt = nullptr;
    if (!SharedRefArray::Create(rebuilt, chunks_->Count())) return false;
    for (uint32_t k = 0; k < chunks_->Count(); ++k) SharedRefArray::Append(rebuilt, k == i ? chunk : chunks_->Get(k));
    SharedRefArray::Release(chunks_);
    chunks_ = rebuilt;
    return true;
}

// Swaps slot i for an instance of the chunk found there. The creating reference is dropped after
// storing, as the array holds its own. Failures are silent and leave the old chunk in the slot;
// callers detect that by comparing the pointer before and after.
void KorvexIndexedMeshInstance::CloneChunk(uint32_t i) {
    if (i >= chunkCount_ || chunks_ == nullptr) return;
    GeometryChunk* old = chunks_->Get(i);
    if (old == nullptr) return;
    GeometryChunk* clone = old->CreateInstance();
    if (clone == nullptr) return;
    StoreChunk(i, clone);
    clone->ReleaseReference();
}

// Does the same for a material, through a rebuilt block so that other instances keep the old one.
// The name is set on the clone explicitly. As with chunks, failure leaves the list unchanged.
void KorvexIndexedMeshInstance::CloneMaterial(uint32_t i) {
    if (i >= chunkCount_ || materials_ == nullptr || i >= materials_->Count()) return;
    Material* old = materials_->Get(i);
    if (old == nullptr) return;
    Material* clone = old->Clone();
    MaterialArray::Handle rebuilt = nullptr;
    // Two failures meet here: no clone, or a clone without a block to put it in. In the second
    // case the clone has no other holder and is released.
    if (clone == nullptr || !MaterialArray::Create(rebuilt, materials_->Count())) {
        if (clone != nullptr) clone->ReleaseReference();
        return;
    }
    clone->SetName(old->GetName());
    for (uint32_t k = 0; k < materials_->Count(); ++k)
        MaterialArray::Append(rebuilt, k == i ? clone : materials_->Get(k));
    clone->ReleaseReference();
    MaterialArray::Release(materials_);
    materials_ = rebuilt;
}

// Both new blocks are created before either old one is released, so a failure leaves the pair and
// the count as they were. Filling both to chunkCount_ before the new entry keeps chunk and
// material in the same slot: with 3 chunks, the added pair lands in slot 3.
bool KorvexIndexedMeshInstance::AppendChunkAndMaterial(GeometryChunk* chunk, Material* material) {
    if (chunks_ == nullptr) return false;
    SharedRefArray::Handle newChunks = nullptr;
    MaterialArray::Handle newMaterials = nullptr;
    if (!SharedRefArray::Create(newChunks, chunkCount_ + 1) || !MaterialArray::Create(newMaterials, chunkCount_ + 1)) {
        SharedRefArray::Release(newChunks);
        return false;
    }
    for (uint32_t k = 0; k < chunkCount_; ++k) {
        SharedRefArray::Append(newChunks, chunks_->Get(k));
        MaterialArray::Append(newMaterials, GetMaterial(k));
    }
    SharedRefArray::Append(newChunks, chunk);
    MaterialArray::Append(newMaterials, material);
    SharedRefArray::Release(chunks_);
    MaterialArray::Release(materials_);
    chunks_ = newChunks;
    materials_ = newMaterials;
    ++chunkCount_;
    return true;
}

// Refuses chunks tied to another mesh's skinning, that is, software-skinned ones and ones with
// assigned influence matrices. A chunk flagged for unshared arrays is added as a clone with
// duplicated arrays; otherwise the chunk itself is shared. Either way this method holds one
// reference while appending, which lets both paths end in the same release.
bool KorvexIndexedMeshInstance::AddChunk(GeometryChunk* chunk, Material* material) {
    if (chunk == nullptr || chunks_ == nullptr) return false;
    if (chunk->GetFlags() & InstanceChunkFlag::kSoftwareSkinned) return false;
    if (!chunk->GetAssignedInfluenceMatrices().empty()) return false;
    GeometryChunk* added = chunk;
    if (chunk->GetFlags() & InstanceChunkFlag::kUnsharedArrays) {
        added = chunk->CreateInstance();
        if (added == nullptr) return false;
        if (!DuplicateArrays(*added)) {
            added->ReleaseReference();
            return false;
        }
    } else {
        added->AddReference();
    }
    const bool stored = AppendChunkAndMaterial(added, material);
    added->ReleaseReference();  // the array holds its own when stored
    return stored;
}

// Appending is possible between triangle lists of the same vertex type, where one chunk's
// triangles can simply follow the other's. Strips and fans depend on their neighbours, and chunks
// drawn in more than one pass are refused too.
bool KorvexIndexedMeshInstance::CanAppendTriangles(const Ryn::GeometryChunk& chunk, const Ryn::GeometryChunk& target) {
    return (chunk.GetFlags() & InstanceChunkFlag::kTriangleList) && (target.GetFlags() & InstanceChunkFlag::kTriangleList) &&
           chunk.GetNumPasses() == 1 && target.GetNumPasses() == 1 && chunk.GetVertexTypeID() == target.GetVertexTypeID();
}

// Merges the given chunk's triangles into slot i. The checks come first so that a refusal changes
// nothing; after them the slot gets a clone, and the merge goes into that clone.
bool KorvexIndexedMeshInstance::AppendToChunk(GeometryChunk* chunk, uint32_t i) {
    if (chunk == nullptr || i >= chunkCount_) return false;
    if (chunk->GetFlags() & InstanceChunkFlag::kSoftwareSkinned) return false;
    if (!chunk->GetAssignedInfluenceMatrices().empty()) return false;
    GeometryChunk* target = GetChunk(i);
    if (target == nullptr) return false;
    if (!CanAppendTriangles(*chunk, *target)) return false;
    Ryn::Display* display = GetDisplay();
    if (display == nullptr) return false;
    MakeChunksUnique();
    CloneChunk(i);
    GeometryChunk* clone = GetChunk(i);
    // Without a clone the merge would grow the chunk others share.
    if (clone == nullptr || clone == target) return false;
    return clone->AppendChunk(*display, *chunk);
}

// The scale itself stays out of the vertices. Render applies it to the matrix and
// UpdateBoundingVolume to the box, both only while scaled_ is set.
void KorvexIndexedMeshInstance::SetScale(const Vector3& scale) {
    scale_ = scale;
    scaled_ = DiffersFromOne(scale);
    UpdateBoundingVolume();
}

uint32_t KorvexIndexedMeshInstance::GetTriangleCount() const {
    uint32_t total = 0;
    for (uint32_t i = 0; i < chunkCount_; ++i)
        if (const GeometryChunk* chunk = GetChunk(i)) total += chunk->GetFaceCount();
    return total;
}

// Multiplies each position as a row vector by the 3 by 3 matrix r and keeps the first two results,
// so r[2], r[5] and r[8] are never read. With an identity r and offset (10, 20), the point (1, 2,
// 3) becomes (11, 22).
void KorvexIndexedMeshInstance::ProjectVertices(ProjectedVertexList& list, const float r[9],
                                                const float offset[2]) const {
    for (uint32_t i = 0; i < chunkCount_; ++i) {
        const GeometryChunk* chunk = GetChunk(i);
        if (chunk == nullptr) continue;
        const auto positions = chunk->GetVector3Array(Ryn::VertexItem::kPosition);
        if (positions.data == nullptr) continue;
        for (uint32_t v = 0; v < chunk->GetVertexCount(); ++v) {
            const Vector3& p = PositionAt(positions, v);
            list.PushBack({p.x * r[0] + p.y * r[3] + p.z * r[6] + offset[0],
                           p.x * r[1] + p.y * r[4] + p.z * r[7] + offset[1]});
        }
    }
}

bool KorvexIndexedMeshInstance::ReplaceTextureFromFile(int a, int b, uint32_t i, int slot, const char* path) {
    Ryn::Bitmap bitmap;
    if (path == nullptr || !bitmap.Load(path)) return false;
    return ReplaceTexture(a, b, i, slot, bitmap);
}

bool KorvexIndexedMeshInstance::ReplaceTexture(int a, int b, uint32_t i, int slot, const Ryn::Bitmap& bitmap) {
    Material* material = GetMaterial(i);
    Ryn::Texture* texture = material != nullptr ? material->GetTexture(slot) : nullptr;
    if (texture == nullptr) return false;
    // Pixel types 1 to 4 and the display formats they upload as.
    static constexpr int kDisplayFormatOfPixelType[] = {-1, 5, 1, 3, 8};
    const int pixelType = static_cast<int>(bitmap.GetFormat());
    // Entry 0 of the table only pads it so that the pixel type can serve as the index; this test
    // keeps it from being used. Type 2, for example, uploads as display format 1.
    if (pixelType < 1 || pixelType > 4) return false;
    return texture->Update(a, b, bitmap, kDisplayFormatOfPixelType[pixelType]);
}

void KorvexIndexedMeshInstance::UpdateBoundingVolume() {
    auto* box = dynamic_cast<Ryn::ParticleVisibleBoundingBox*>(GetBoundingVolume());
    if (box == nullptr) return;
    // Scaling works on a copy, so orientedBox_ stays unscaled and repeated SetScale calls do not
    // add up: an extent of 2 scaled by 3 and then by 4 ends at 8, not 24.
    Ryn::OrientedBox local = orientedBox_;
    if (scaled_) {
        local.extents.x *= scale_.x;
        local.extents.y *= scale_.y;
        local.extents.z *= scale_.z;
    }
    box->SetLocalVolume(local);
}

// The value is stored and passed to the base in any case, while the chunks are updated only when
// there is a display. Cull reads the stored value to leave out a fully transparent mesh.
void KorvexIndexedMeshInstance::SetOpacity(float opacity) {
    opacity_ = opacity;
    Ryn::Display* display = GetDisplay();
    for (uint32_t i = 0; i < chunkCount_; ++i)
        if (GeometryChunk* chunk = GetChunk(i); chunk != nullptr && display != nullptr)
            chunk->SetOpacity(*display, opacity);
    Particle::SetOpacity(opacity);
}

// The base is culled before the opacity test, so that part runs even for a mesh that is not drawn.
// A visible mesh activates its materials at the mip level worked out from its bias, then adds
// itself to the view and stores the matrix for that view port.
void KorvexIndexedMeshInstance::Cull(Ryn::ViewPoint& viewPoint, const Matrix4& matrix) {
    Particle::Cull(viewPoint, matrix);
    if (opacity_ <= 0.0f) return;
    const int mip = viewPoint.CalcWantedMipLevelsForCull(*this, mipBias_);
    for (uint32_t i = 0; i < chunkCount_; ++i)
        if (Material* material = GetMaterial(i)) material->Activate(mip);
    viewPoint.Add(this, matrix);
    StoreMatrix(&viewPoint.GetViewPort(), matrix);
}

void KorvexIndexedMeshInstance::Render(Ryn::Display& display, Ryn::ViewPort& viewPort, const Matrix4& given) {
    Matrix4 matrix = given;
    // Scales a local copy of the matrix, so the caller's stays unchanged.
    if (scaled_) Ryn::ScaleRows(matrix, scale_);
    CalculateLightingIfNeeded(display, viewPort, matrix, false);
    for (uint32_t i = 0; i < chunkCount_; ++i) {
        GeometryChunk* chunk = GetChunk(i);
        Material* material = GetMaterial(i);
        if (chunk == nullptr || material == nullptr || chunk->GetFaceCount() == 0) continue;
        if (!chunkParticles_.empty()) {
            // When chunks are bound to particles, each is drawn with its particle's world matrix
            // instead of the mesh's. A chunk is skipped if it has no particle, which includes a
            // list shorter than the chunk count, or if its particle was not culled in this frame.
            const Ryn::Particle* particle = i < chunkParticles_.size() ? chunkParticles_[i] : nullptr;
            if (particle == nullptr || particle->GetLastCulledFrame() != display.GetFrameCount()) continue;
            material->CacheChunk(display, viewPort, *chunk, GetLightList(), particle->GetWorldMatrix());
        } else {
            material->CacheChunk(display, viewPort, *chunk, GetLightList(), matrix);
        }
    }
}

void KorvexIndexedMeshInstance::CalculateLightingIfNeeded(Ryn::Display& display, Ryn::ViewPort& viewPort,
                                                          const Matrix4& matrix, bool force) {
    // Lighting is recalculated only when flagged or forced, and the flag is cleared at the end so
    // that later renders reuse the result. The pointer lists keep null entries, so a position in
    // them is still the chunk's number.
    if (!NeedsLightingRecalculation() && !force) return;
    std::vector<GeometryChunk*> chunks(chunkCount_);
    std::vector<Material*> materials(chunkCount_);
    for (uint32_t i = 0; i < chunkCount_; ++i) chunks[i] = GetChunk(i), materials[i] = GetMaterial(i);
    CalculateLighting(display, viewPort, matrix, chunkCount_, chunks.data(), materials.data());
    SetLightingRecalculation(false);
}

// Draws the bare geometry without materials or lighting, which is why a chunk without a material
// is still drawn here although Render skips it.
void KorvexIndexedMeshInstance::RenderGeometry(Ryn::Display& display, Ryn::ViewPort&, const Matrix4&, bool) {
    for (uint32_t i = 0; i < chunkCount_; ++i) {
        GeometryChunk* chunk = GetChunk(i);
        if (chunk == nullptr || chunk->GetFaceCount() == 0) continue;
        chunk->RenderGeometry(display);
    }
}

bool KorvexIndexedMeshInstance::IsStale(const Ryn::Display& display) const {
    return GetLastCulledFrame() != display.GetFrameCount();
}

void KorvexIndexedMeshInstance::GetGlobalBoundingSphere(Vector3& centre, float& radius) const {
    Particle::GetGlobalBoundingSphere(centre, radius);
}

void KorvexIndexedMeshInstance::GetGlobalBoundingSphere(Vector3& centre, float& radius) {
    Particle::GetGlobalBoundingSphere(centre, radius);
}

// Fetches a face's three corner positions for any of the three primitives. The corner's index
// position and the vertex number it yields are both checked before use. On false, some corners may
// already have been written, so the caller must not use them. The const_cast is there because the
// index array is reached through a non-const method; it is only read.
bool KorvexIndexedMeshInstance::GetFaceCorners(const GeometryChunk& chunk, uint32_t face, Vector3 corners[3]) {
    uint64_t at[3];
    if (!CornerIndexPositions(chunk, face, at)) return false;
    const uint16_t* indices = const_cast<GeometryChunk&>(chunk).GetIndexArray();
    const auto positions = chunk.GetVector3Array(Ryn::VertexItem::kPosition);
    if (indices == nullptr || positions.data == nullptr) return false;
    for (int k = 0; k < 3; ++k) {
        const uint16_t vertex = indices[at[k]];
        if (vertex >= chunk.GetVertexCount()) return false;
        corners[k] = PositionAt(positions, vertex);
    }
    return true;
}

bool KorvexIndexedMeshInstance::GetFaceNeighbour(ConstFaceDescriptor& out, const ConstFaceDescriptor& face,
                                                 uint32_t edge) const {
    const GeometryChunk* chunk = GetChunk(face.chunk);
    if (chunk == nullptr || edge >= 3) return false;
    const std::vector<uint32_t>& neighbours = chunk->GetFaceNeighborArray();
    // The array holds three entries per face, one for each edge, so edge 1 of face 4 is entry 13.
    // 0xFFFFFFFF marks an edge without a neighbour. Otherwise the low 16 bits are the face and the
    // high 16 bits the chunk: 0x00020005 is face 5 of chunk 2.
    const uint64_t at = static_cast<uint64_t>(face.face) * 3 + edge;
    if (at >= neighbours.size() || neighbours[at] == 0xFFFFFFFFu) return false;
    out = {this, neighbours[at] & 0xFFFFu, neighbours[at] >> 16};
    return true;
}

bool KorvexIndexedMeshInstance::GetFaceNeighbour(ConstFaceDescriptor& out, const ConstFaceDescriptor& face,
                                                 uint32_t edge) {
    // The cast selects the const overload; without it this method would call itself.
    return static_cast<const KorvexIndexedMeshInstance*>(this)->GetFaceNeighbour(out, face, edge);
}

void KorvexIndexedMeshInstance::GetFaceCentre(Vector3& out, const ConstFaceDescriptor& face) const {
    const GeometryChunk* chunk = GetChunk(face.chunk);
    Vector3 c[3];
    // For a missing chunk or an invalid face, out is left as the caller set it.
    if (chunk == nullptr || !GetFaceCorners(*chunk, face.face, c)) return;
    out = (c[0] + c[1] + c[2]) * 0.33333334f;
}

Vector3 KorvexIndexedMeshInstance::GetFaceCentre(const ConstFaceDescriptor& face) const {
    Vector3 out;
    GetFaceCentre(out, face);
    return out;
}

void KorvexIndexedMeshInstance::GetFaceNormal(Vector3& out, const ConstFaceDescriptor& face) const {
    const GeometryChunk* chunk = GetChunk(face.chunk);
    if (chunk == nullptr) return;
    const std::vector<Vector3>& stored = chunk->GetFaceNormalArray();
    // Stored normals take precedence. Once a chunk has them, a face beyond them leaves out
    // untouched and is not computed from its corners.
    if (!stored.empty()) {
        if (face.face < stored.size() && face.face < chunk->GetFaceCount()) out = stored[face.face];
        return;
    }
    Vector3 c[3];
    if (!GetFaceCorners(*chunk, face.face, c)) return;
    // The cross product of two successive edges follows the winding: corners (0,0,0), (1,0,0),
    // (0,1,0) give (0,0,1). A face with almost no area has no usable direction, and normalising it
    // would divide by nearly zero, so it gets the x axis instead.
    Vector3 n = (c[1] - c[0]).Cross(c[2] - c[1]);
    if (n.LengthSquared() <= 1e-9f) {
        out = {1, 0, 0};
        return;
    }
    n.Normalize();
    out = n;
}

Vector3 KorvexIndexedMeshInstance::GetFaceNormal(const ConstFaceDescriptor& face) const {
    Vector3 out;
    GetFaceNormal(out, face);
    return out;
}

void KorvexIndexedMeshInstance::GetFaceVertex(Vector3& out, const ConstFaceDescriptor& face, uint32_t corner) const {
    const GeometryChunk* chunk = GetChunk(face.chunk);
    Vector3 c[3];
    if (chunk == nullptr || corner >= 3 || !GetFaceCorners(*chunk, face.face, c)) return;
    out = c[corner];
}

Vector3 KorvexIndexedMeshInstance::GetFaceVertex(const ConstFaceDescriptor& face, uint32_t corner) const {
    Vector3 out;
    GetFaceVertex(out, face, corner);
    return out;
}

void KorvexIndexedMeshInstance::GetFaceMaterial(const Material*& out, const ConstFaceDescriptor& face) const {
    // Materials sit in the same slot as their chunk, so the face number plays no part.
    out = GetMaterial(face.chunk);
}

const Material* KorvexIndexedMeshInstance::GetFaceMaterial(const ConstFaceDescriptor& face) const {
    const Material* out = nullptr;
    GetFaceMaterial(out, face);
    return out;
}

void KorvexIndexedMeshInstance::GetFaceMaterial(Material*& out, const ConstFaceDescriptor& face) {
    out = GetMaterial(face.chunk);
}

Material* KorvexIndexedMeshInstance::GetFaceMaterial(const ConstFaceDescriptor& face) {
    Material* out = nullptr;
    GetFaceMaterial(out, face);
    return out;
}

// Intersects by the Moller-Trumbore method. The result says whether the ray's line meets the
// triangle, even if that is farther away than best; best is only ever lowered. The distance is in
// units of the direction's length and can be negative, so the caller has to reject hits behind the
// origin.
bool KorvexIndexedMeshInstance::RayTriangle(const Vector3& a, const Vector3& b, const Vector3& c, const Ryn::Ray& ray,
                                            bool twoSided, float& best) {
    constexpr float kEpsilon = 1e-6f;
    const Vector3 e1 = b - a;
    const Vector3 e2 = c - a;
    const Vector3 p = ray.direction.Cross(e2);
    const float det = e1.Dot(p);
    const Vector3 s = ray.point - a;
    const Vector3 q = s.Cross(e1);
    float distance;
    if (!twoSided) {
        // One-sided triangles are hit only from the side their winding faces, where det is
        // positive. Since u and v are compared with det instead of being divided by it, a miss
        // costs no division. For a = (0,0,0), b = (1,0,0), c = (0,1,0) and a ray from (0.25, 0.25,
        // 1) along (0,0,-1), det is 1, u and v are 0.25 and the distance is 1.
        if (det < kEpsilon) return false;
        const float u = s.Dot(p);
        if (u < 0.0f || u > det) return false;
        const float v = ray.direction.Dot(q);
        if (v < 0.0f || u + v > det) return false;
        distance = e2.Dot(q) / det;
    } else {
        // From behind, det is negative, so here only rays nearly parallel to the triangle are
        // refused. Dividing by det first brings u and v back to the 0 to 1 range for either sign.
        if (det > -kEpsilon && det < kEpsilon) return false;
        const float u = s.Dot(p) / det;
        if (u < 0.0f || u > 1.0f) return false;
        const float v = ray.direction.Dot(q) / det;
        if (v < 0.0f || u + v > 1.0f) return false;
        distance = e2.Dot(q) / det;
    }
    if (distance < best) best = distance;
    return true;
}

// Distance is both limit and result: a hit counts only when it is nearer than the value passed in,
// and distance and face are written only on success. The oriented box rules out most misses
// cheaply; then the definition's collision tree answers if there is one, otherwise the triangles
// are tested one by one.
bool KorvexIndexedMeshInstance::TestCollisionGeometry(const Ryn::Ray& ray, float& distance, ConstFaceDescriptor& face) {
    Ryn::Ray local = ray;
    if (scaled_) {
        if (scale_.x == 0.0f || scale_.y == 0.0f || scale_.z == 0.0f) return false;
        local.point = {local.point.x / scale_.x, local.point.y / scale_.y, local.point.z / scale_.z};
        local.direction = {local.direction.x / scale_.x, local.direction.y / scale_.y,
                           local.direction.z / scale_.z};
        local.direction.Normalize();
    }
    if (!orientedBox_.TestCollision(local)) return false;

    // The definition lives as long as its resource, which this instance holds.
    if (KXAxisBoxTree* tree = resource_ != nullptr && definition_ != nullptr ? definition_->GetCollisionTree() : nullptr) {
        KXAxisBoxTreeResult result;
        if (!tree->Query(result, ray.point, ray.point + ray.direction * kTreeRayLength)) return false;
        // The tree is asked about a segment of length kTreeRayLength, and t is the fraction along
        // it, so the product is a distance again. On this path the descriptor is set to face 0 of
        // chunk 0: it tells which mesh was hit, not which triangle.
        const float hit = result.t * kTreeRayLength;
        if (!(hit < distance)) return false;
        face = {this, 0, 0};
        distance = hit;
        return true;
    }

    float best = distance;
    bool found = false;
    uint32_t bestFace = 0, bestChunk = 0;
    for (uint32_t i = 0; i < chunkCount_; ++i) {
        const GeometryChunk* chunk = GetChunk(i);
        if (chunk == nullptr) continue;
        const Material* material = GetMaterial(i);
        const bool twoSided = material != nullptr && (material->GetFlags() & 1u);
        const uint16_t* indices = const_cast<GeometryChunk*>(chunk)->GetIndexArray();
        const auto positions = chunk->GetVector3Array(Ryn::VertexItem::kPosition);
        if (indices == nullptr || positions.data == nullptr) continue;
        // Three indices a face, whatever the primitive, and never past the array.
        const uint64_t faces = std::min<uint64_t>(chunk->GetFaceCount(), chunk->GetIndexCount() / 3);
        for (uint64_t k = 0; k < faces; ++k) {
            const uint16_t ia = indices[3 * k], ib = indices[3 * k + 1], ic = indices[3 * k + 2];
            if (ia >= chunk->GetVertexCount() || ib >= chunk->GetVertexCount() || ic >= chunk->GetVertexCount())
                continue;
            // Starting from best means a farther hit leaves the value equal to best, which the
            // test below drops. With best at 5, a triangle at 7 keeps hit at 5 and is skipped,
            // while one at 3 becomes the new best.
            float hit = best;
            if (!RayTriangle(PositionAt(positions, ia), PositionAt(positions, ib), PositionAt(positions, ic), ray,
                             twoSided, hit))
                continue;
            // Behind the origin is no hit: the tree path finds none there either.
            if (hit < 0.0f || hit >= best) continue;
            best = hit;
            found = true;
            bestFace = static_cast<uint32_t>(k);
            bestChunk = i;
        }
    }
    if (!found || !(best < distance)) return false;
    face = {this, bestFace, bestChunk};
    distance = best;
    return true;
}
