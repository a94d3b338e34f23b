// The chunks once read: their arrays, the skeleton and influences applied to them, bounds and mip bias.
#include "mesh/KorvexIndexedMeshDefinition.h"

#include <algorithm>
#include <cmath>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mesh/IndexedMeshParts.h"
#include "mesh/KorvexIndexedMeshLODDefinition.h"
#include "os/Assert.h"

using IndexedMeshParts::At;
using IndexedMeshParts::GiveBoneBox;
using IndexedMeshParts::ToArray;

namespace {

// The byte that marks a vertex's next free blend position.
constexpr uint8_t kNextPosition = 0xFE;
// Chunk matrix slots a blend index byte can name (slot × 3 <= 255).
constexpr uint32_t kBlendSlots = 0xFF / 3 + 1;
constexpr float kMipBiasMeanFactor = 8.0f;
constexpr float kMinTexCoordArea = 0.00001f;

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

// A weight as a packed byte: 0 to 255, NaN 0.
uint8_t PackWeight(float weight) {
    const float scaled = weight * 255.0f;
    if (!(scaled > 0.0f)) return 0;
    if (scaled >= 255.0f) return 255;
    return static_cast<uint8_t>(scaled);
}

}  // namespace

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
