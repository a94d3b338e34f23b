/*
 * Queues translucent chunks and draws them with blending, one cache from far to near, the other in
 * arrival order. In the sorted cache, Add picks a distance bucket in the current window, may
 * rewrite a near chunk's primitives as a sorted index list, and inserts a node into that bucket's
 * red-black tree; Render walks the buckets from last to first and empties them. Enter and Leave
 * with a new scope shift the window, so a nested scope leaves the outer one's queue alone.
 * References taken in Add are given back when a bucket is emptied.
 */
#include "mesh/KorvexAlphaBlendCache.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "os/Assert.h"
#include "ryn/GeometryChunk.h"
#include "ryn/Material.h"
#include "ryn/ViewPoint.h"

namespace Ryn {

namespace {

constexpr uint32_t kFastInverseSqrtMagic = 0x5F3759DF;
// At the default maximum of 1000 one bucket spans 5 units, so 0.2 buckets per unit gives
// SetDistance the bucket that Add would choose.
constexpr float kDistanceBucketScale = 0.2f;

// How a primitive code is walked when its primitives are sorted.
struct PrimitiveWalk {
    uint32_t verticesPer = 0;  // 0: not sorted
    uint32_t step = 0;
    // Strips and fans come out as plain lists, since sorted primitives no longer share indices
    // with their neighbours.
    uint32_t outputType = 0;
};

PrimitiveWalk WalkOf(uint32_t kind) {
    switch (kind) {
        case ChunkFlag::kPointList: return {1, 1, PrimitiveType::kPoints};
        case ChunkFlag::kLineList: return {2, 2, PrimitiveType::kLines};
        case ChunkFlag::kLineStrip: return {2, 1, PrimitiveType::kLines};
        case ChunkFlag::kTriangleList: return {3, 3, PrimitiveType::kTriangles};
        case ChunkFlag::kTriangleStrip: return {3, 1, PrimitiveType::kTriangles};
        case ChunkFlag::kTriangleFan: return {3, 1, PrimitiveType::kTriangles};
        default: return {};
    }
}

// The primitives a chunk's indices hold, never more than the index array
// has room for: a list is cut to whole primitives, a strip or fan shorter
// than one primitive holds none.
uint32_t PrimitiveCountOf(uint32_t kind, uint32_t indexCount, uint32_t faceCount) {
    switch (kind) {
        case ChunkFlag::kPointList: return indexCount;
        case ChunkFlag::kLineList: return indexCount / 2;
        // The test comes before the subtraction because the counts are unsigned: 0 - 1 would wrap
        // to a huge count.
        case ChunkFlag::kLineStrip: return indexCount >= 2 ? indexCount - 1 : 0;
        case ChunkFlag::kTriangleList: return std::min(faceCount, indexCount / 3);
        case ChunkFlag::kTriangleStrip:
        case ChunkFlag::kTriangleFan: return indexCount >= 3 ? indexCount - 2 : 0;
        default: return 0;
    }
}

// Index k of primitive p: a fan's primitives all start at its first index.
uint32_t IndexPosition(uint32_t kind, const PrimitiveWalk& walk, uint32_t p, uint32_t k) {
    if (kind == ChunkFlag::kTriangleFan && k == 0) return 0;
    // Triangle 2 of a fan reads positions 0, 3 and 4, of a strip 2, 3 and 4, and of a list 6, 7
    // and 8.
    return p * walk.step + k;
}

// Larger distances first; NaN sorts as nearest so that the order stays strict.
float SortKey(float squaredDistance) {
    return std::isnan(squaredDistance) ? -std::numeric_limits<float>::infinity() : squaredDistance;
}

}  // namespace

KorvexAlphaBlendCache::KorvexAlphaBlendCache()
    : AlphaBlendCache(AlphaBlendCache::ClassId(), PString("KorvexAlphaBlendCache"), 50.0f) {
    buckets_.reserve(kWindowBuckets);
    for (int32_t i = 0; i < kWindowBuckets; ++i) buckets_.push_back(std::make_unique<Bucket>());
    Clear();
}

KorvexAlphaBlendCache::~KorvexAlphaBlendCache() {
    // Covers the buckets of every window, not the current one alone, so chunks left in an outer
    // scope give back their references too.
    for (const std::unique_ptr<Bucket>& bucket : buckets_) EmptyBucket(*bucket);
}

float KorvexAlphaBlendCache::FastLength(float squared) {
    // Written as a negated less-than so that NaN, which fails the comparison, leaves here along
    // with infinity.
    if (!(squared < std::numeric_limits<float>::infinity())) return squared;
    float y = std::bit_cast<float>(kFastInverseSqrtMagic - (std::bit_cast<uint32_t>(squared) >> 1));
    y = y * (1.5f - 0.5f * squared * y * y);
    return squared * y;
}

// Cuts the range into equal slices: with a maximum of 1000, distance 350 scales to 70 and lands in
// bucket 70, while 995 and beyond share bucket 199.
int32_t KorvexAlphaBlendCache::BucketOf(float distance, float maxDistance) {
    const float scaled = static_cast<float>(kWindowBuckets) / maxDistance * distance;
    // Clamped as a float: a NaN or huge value never reaches the conversion.
    if (std::isnan(scaled) || scaled >= static_cast<float>(kWindowBuckets - 1)) return kWindowBuckets - 1;
    if (!(scaled > 0.0f)) return 0;
    return static_cast<int32_t>(scaled);
}

void KorvexAlphaBlendCache::SetDistance(float distance) {
    distance_ = distance;
    distanceBucket_ = BucketOf(distance * kDistanceBucketScale, static_cast<float>(kWindowBuckets));
}

// A recycled node still carries its old depth, colour and tree links, so Add and Insert must set
// them again.
KorvexAlphaBlendCache::Node* KorvexAlphaBlendCache::TakeNode() {
    if (!freeNodes_.empty()) {
        Node* node = freeNodes_.back();
        freeNodes_.pop_back();
        return node;
    }
    nodes_.push_back(std::make_unique<Node>());
    return nodes_.back().get();
}

// The matrix takes the chunk into camera space, so the length of its translation row is the
// distance from the camera to the chunk's origin. The bucket goes by that origin, not by the
// chunk's extent.
void KorvexAlphaBlendCache::Add(Material& material, GeometryChunk& chunk, const LightList& lights,
                                const Matrix4& matrix) {
    const float x = matrix.m[3][0], y = matrix.m[3][1], z = matrix.m[3][2];
    const float distance = FastLength(x * x + y * y + z * z);
    const int32_t bucket = BucketOf(distance, maxDistance_);

    Node* node = TakeNode();
    // Held until EmptyBucket, because drawing happens later, when the caller may have let go of
    // both.
    material.AddReference();
    chunk.AddReference();
    node->material = &material;
    node->chunk = &chunk;
    node->lights = &lights;
    node->matrix = matrix;
    node->indices.clear();
    node->ownsIndices = false;
    node->indexCount = 0;
    node->depth = distance;
    node->primitiveCount = chunk.GetFaceCount();
    node->primitiveType = PrimitiveTypeOfKind(chunk.GetFlags() & ChunkFlag::kPrimitiveMask);
    // With the default limit of 70 and maximum of 1000 this covers origins nearer than about 350
    // units. The result can be ignored: a failed sort leaves the node set to draw the chunk whole.
    if (bucket < primitiveSortLimit_) SortPrimitives(*node, chunk);

    Bucket& target = *buckets_[static_cast<size_t>(windowStart_ + bucket)];
    Insert(target, node);
    // Insert leaves the count alone, and CollectDescending asserts that it matches the tree.
    ++target.count;
}

// Measures the squared distance from the camera to each primitive's centroid, then writes the
// primitives out far to near as an index list of the node's own. The node is not changed until the
// whole chunk has been measured, so every false return leaves it as Add set it.
bool KorvexAlphaBlendCache::SortPrimitives(Node& node, GeometryChunk& chunk) {
    const uint32_t kind = chunk.GetFlags() & ChunkFlag::kPrimitiveMask;
    const PrimitiveWalk walk = WalkOf(kind);
    const uint32_t indexCount = chunk.GetIndexCount();
    const uint32_t count = PrimitiveCountOf(kind, indexCount, chunk.GetFaceCount());
    const uint16_t* indices = chunk.GetIndexArray();
    const StridedArray<const Vector3> positions =
        static_cast<const GeometryChunk&>(chunk).GetVector3Array(VertexItem::kPosition);
    if (walk.verticesPer == 0 || count == 0 || indices == nullptr || positions.data == nullptr) return false;
    // This is the highest position the loops read: a strip of 7 indices has 5 triangles, and the
    // last corner sits at 4 + 2 = 6.
    KORVEX_ASSERT(IndexPosition(kind, walk, count - 1, walk.verticesPer - 1) < indexCount);
    const uint32_t vertexCount = chunk.GetVertexCount();

    // The camera in the chunk's space: the negated translation through the
    // transposed rotation.
    const Matrix4& m = node.matrix;
    const Vector3 t{m.m[3][0], m.m[3][1], m.m[3][2]};
    // Transposing undoes the rotation as long as the matrix holds no scale. With no rotation and a
    // translation of (0, 0, 10) the eye is at (0, 0, -10), so a centroid at z = 5 measures 225 and
    // one at z = -5 measures 25.
    const Vector3 eye{-(t.x * m.m[0][0] + t.y * m.m[0][1] + t.z * m.m[0][2]),
                      -(t.x * m.m[1][0] + t.y * m.m[1][1] + t.z * m.m[1][2]),
                      -(t.x * m.m[2][0] + t.y * m.m[2][1] + t.z * m.m[2][2])};

    scratch_.clear();
    scratch_.reserve(count);
    const auto* base = reinterpret_cast<const uint8_t*>(positions.data);
    for (uint32_t p = 0; p < count; ++p) {
        Vector3 centroid;
        for (uint32_t k = 0; k < walk.verticesPer; ++k) {
            const uint16_t vertex = indices[IndexPosition(kind, walk, p, k)];
            // An index past the vertices leaves the chunk to be drawn unsorted.
            if (vertex >= vertexCount) return false;
            centroid += *reinterpret_cast<const Vector3*>(base + static_cast<size_t>(vertex) * positions.stride);
        }
        centroid *= 1.0f / static_cast<float>(walk.verticesPer);
        scratch_.emplace_back(p, (centroid - eye).LengthSquared());
    }
    std::sort(scratch_.begin(), scratch_.end(),
              [](const auto& a, const auto& b) { return SortKey(a.second) > SortKey(b.second); });
    node.depth = (scratch_.front().second + scratch_.back().second) / 2.0f;

    node.indices.resize(static_cast<size_t>(count) * walk.verticesPer);
    uint16_t* out = node.indices.data();
    for (const auto& [p, distance] : scratch_) {
        const uint16_t a = indices[IndexPosition(kind, walk, p, 0)];
        if (walk.verticesPer == 1) {
            *out++ = a;
            continue;
        }
        const uint16_t b = indices[IndexPosition(kind, walk, p, 1)];
        if (walk.verticesPer == 2) {
            *out++ = a;
            *out++ = b;
            continue;
        }
        // For the strip 0, 1, 2, 3 triangle 1 is written as 2, 1, 3, which keeps the facing it had
        // in the strip once it stands alone in a list.
        const uint16_t c = indices[IndexPosition(kind, walk, p, 2)];
        // Every other triangle of a strip turns the other way.
        const bool reversed = kind == ChunkFlag::kTriangleStrip && (p & 1) != 0;
        *out++ = reversed ? b : a;
        *out++ = reversed ? a : b;
        *out++ = c;
    }
    node.indexCount = static_cast<uint32_t>(node.indices.size());
    node.primitiveCount = count;
    node.primitiveType = walk.outputType;
    node.ownsIndices = true;
    return true;
}

// Lifts x's right child into x's place and makes x its left child; the depth order is unchanged. x
// must have a real right child. The links of the sentinel are not written, as the bucket's leaves
// share it.
void KorvexAlphaBlendCache::RotateLeft(Bucket& bucket, Node* x) {
    Node* y = x->right;
    x->right = y->left;
    if (y->left != &bucket.nil) y->left->parent = x;
    y->parent = x->parent;
    if (x->parent == &bucket.nil)
        bucket.root = y;
    else if (x == x->parent->left)
        x->parent->left = y;
    else
        x->parent->right = y;
    y->left = x;
    x->parent = y;
}

void KorvexAlphaBlendCache::RotateRight(Bucket& bucket, Node* x) {
    Node* y = x->left;
    x->left = y->right;
    if (y->right != &bucket.nil) y->right->parent = x;
    y->parent = x->parent;
    if (x->parent == &bucket.nil)
        bucket.root = y;
    else if (x == x->parent->right)
        x->parent->right = y;
    else
        x->parent->left = y;
    y->right = x;
    x->parent = y;
}

// Links z in as a red leaf, then repairs the tree where z and its parent are both red. Of equal
// depths the one added last is drawn first, since the tree is read from the right.
void KorvexAlphaBlendCache::Insert(Bucket& bucket, Node* z) {
    Node* nil = &bucket.nil;
    Node* parent = nil;
    bool left = false;
    // Left where the node there is deeper: equal depths go after those present.
    for (Node* x = bucket.root; x != nil;) {
        parent = x;
        left = x->depth > z->depth;
        x = left ? x->left : x->right;
    }
    z->parent = parent;
    z->left = z->right = nil;
    z->red = true;
    if (parent == nil)
        bucket.root = z;
    else if (left)
        parent->left = z;
    else
        parent->right = z;

    // A red parent is not the root, which is black, so grand is a real node. When z is the root
    // its parent is the sentinel, whose black colour ends the loop.
    while (z->parent->red) {
        Node* grand = z->parent->parent;
        if (z->parent == grand->left) {
            Node* uncle = grand->right;
            if (uncle->red) {
                z->parent->red = uncle->red = false;
                grand->red = true;
                z = grand;
            } else {
                // An inner child is first turned into an outer one, so that the single rotation
                // about grand settles the clash and ends the loop.
                if (z == z->parent->right) {
                    z = z->parent;
                    RotateLeft(bucket, z);
                }
                z->parent->red = false;
                z->parent->parent->red = true;
                RotateRight(bucket, z->parent->parent);
            }
        } else {
            Node* uncle = grand->left;
            if (uncle->red) {
                z->parent->red = uncle->red = false;
                grand->red = true;
                z = grand;
            } else {
                if (z == z->parent->left) {
                    z = z->parent;
                    RotateRight(bucket, z);
                }
                z->parent->red = false;
                z->parent->parent->red = true;
                RotateLeft(bucket, z->parent->parent);
            }
        }
    }
    bucket.root->red = false;
    KORVEX_ASSERT(!nil->red);
}

void KorvexAlphaBlendCache::CollectDescending(const Bucket& bucket, std::vector<Node*>& out) {
    out.clear();
    // Reverse in-order with an explicit stack: right subtree, node, left subtree.
    std::vector<Node*> stack;
    Node* x = bucket.root;
    const Node* nil = &bucket.nil;
    while (x != nil || !stack.empty()) {
        while (x != nil) {
            stack.push_back(x);
            x = x->right;
        }
        x = stack.back();
        stack.pop_back();
        out.push_back(x);
        x = x->left;
    }
    KORVEX_ASSERT(out.size() == static_cast<size_t>(bucket.count));
}

// The nodes are listed before they are recycled, and the tree is then dropped whole by pointing
// root at the sentinel, with no rebalancing.
void KorvexAlphaBlendCache::EmptyBucket(Bucket& bucket) {
    CollectDescending(bucket, walk_);
    for (Node* node : walk_) {
        node->chunk->ReleaseReference();
        node->material->ReleaseReference();
        node->indices = {};
        node->ownsIndices = false;
        node->material = nullptr;
        node->chunk = nullptr;
        node->lights = nullptr;
        freeNodes_.push_back(node);
    }
    bucket.root = &bucket.nil;
    bucket.count = 0;
}

void KorvexAlphaBlendCache::Clear() {
    for (int32_t i = 0; i < kWindowBuckets; ++i) EmptyBucket(*buckets_[static_cast<size_t>(windowStart_ + i)]);
}

bool KorvexAlphaBlendCache::IsEmpty() const {
    for (int32_t i = 0; i < kWindowBuckets; ++i)
        if (buckets_[static_cast<size_t>(windowStart_ + i)]->count != 0) return false;
    return true;
}

// The index is relative to the current window. A chunk queued twice is reported from its nearest
// bucket.
int32_t KorvexAlphaBlendCache::FindBucket(const GeometryChunk* chunk) const {
    std::vector<Node*> nodes;
    for (int32_t i = 0; i < kWindowBuckets; ++i) {
        CollectDescending(*buckets_[static_cast<size_t>(windowStart_ + i)], nodes);
        for (const Node* node : nodes)
            if (node->chunk == chunk) return i;
    }
    return -1;
}

void KorvexAlphaBlendCache::Enter(Display&, ViewPort&, bool newScope) {
    if (newScope) {
        // From 0 the window moves to 200 and the vector grows to 400; a later scope at that depth
        // finds the buckets already there. They are held by pointer, so growth does not move them.
        windowStart_ += kWindowBuckets;
        if (windowStart_ + kWindowBuckets > GetBucketCount())
            for (int32_t i = 0; i < kWindowBuckets; ++i) buckets_.push_back(std::make_unique<Bucket>());
    }
    // Runs without a new scope as well, dropping whatever the current window still holds.
    Clear();
}

void KorvexAlphaBlendCache::Leave(Display& display, ViewPort& viewPort, bool newScope) {
    if (!newScope) return;
    // Drawn before the window moves back, since Render works on the current window.
    Render(display, viewPort);
    // A leave without its enter keeps the outermost window.
    if (windowStart_ >= kWindowBuckets) windowStart_ -= kWindowBuckets;
}

void KorvexAlphaBlendCache::RenderBucket(Bucket& bucket, Display& display, ViewPort& viewPort) {
    std::vector<Node*> nodes;
    CollectDescending(bucket, nodes);
    for (Node* node : nodes) {
        // Set again for each node, so blend factors left behind by one material's draw do not
        // carry over to the next.
        display.SetState(DisplayState::kBlendSource, BlendFactor::kSourceAlpha);
        display.SetState(DisplayState::kBlendDestination, BlendFactor::kInverseSourceAlpha);
        if (node->ownsIndices) {
            node->material->RenderPrimitives(display, viewPort, *node->chunk, *node->lights, node->matrix,
                                             node->indexCount, node->indices.data(), node->primitiveCount,
                                             node->primitiveType);
        } else {
            node->material->RenderChunk(display, viewPort, *node->chunk, *node->lights, node->matrix);
        }
    }
    EmptyBucket(bucket);
}

void KorvexAlphaBlendCache::Render(Display& display, ViewPort& viewPort) {
    BeginState(display);
    // Higher buckets are farther away, so they are painted first and nearer surfaces blend over
    // them.
    for (int32_t i = kWindowBuckets - 1; i >= 0; --i)
        RenderBucket(*buckets_[static_cast<size_t>(windowStart_ + i)], display, viewPort);
    EndState(display);
}

const UId& AlphaBlendCacheUnsorted::ClassId() {
    static const UId id = [] {
        UId made;
        const bool parsed = UId::FromText("C3B95E27-41A8-4D7C-8F16-5A0E2B7D9C64", &made);
        KORVEX_ASSERT(parsed);
        return made;
    }();
    return id;
}

AlphaBlendCacheUnsorted::AlphaBlendCacheUnsorted()
    : RenderingCache(ClassId(), PString("AlphaBlendCacheUnsorted"), 55.0f) {}

void AlphaBlendCacheUnsorted::Clear() {
    // The four vectors run in parallel: entry i of each belongs to one Add, so they must grow and
    // be cleared together.
    for (size_t i = 0; i < chunks_.size(); ++i) {
        chunks_[i]->ReleaseReference();
        materials_[i]->ReleaseReference();
    }
    chunks_.clear();
    materials_.clear();
    matrices_.clear();
    lights_.clear();
}

void AlphaBlendCacheUnsorted::Add(Material& material, GeometryChunk& chunk, const LightList& lights,
                                  const Matrix4& matrix) {
    material.AddReference();
    chunk.AddReference();
    materials_.push_back(&material);
    chunks_.push_back(&chunk);
    lights_.push_back(&lights);
    matrices_.push_back(matrix);
}

void AlphaBlendCacheUnsorted::Begin(Display& display) {
    // Only the two blend factors are saved for End, which gives blending, alpha test and depth
    // writes fixed values.
    savedSource_ = display.GetState(DisplayState::kBlendSource);
    savedDestination_ = display.GetState(DisplayState::kBlendDestination);
    display.SetState(DisplayState::kBlendSource, blendSource_);
    display.SetState(DisplayState::kBlendDestination, blendDestination_);
    display.SetState(DisplayState::kAlphaTest, 0);
    display.SetState(DisplayState::kBlending, 1);
    // With depth writes off, a translucent chunk does not hide one behind it that is drawn later.
    display.SetState(DisplayState::kDepthWrite, 0);
}

void AlphaBlendCacheUnsorted::End(Display& display) {
    display.SetState(DisplayState::kBlendSource, savedSource_);
    display.SetState(DisplayState::kBlendDestination, savedDestination_);
    display.SetState(DisplayState::kBlending, 0);
    display.SetState(DisplayState::kAlphaTest, 0);
    display.SetState(DisplayState::kDepthWrite, 1);
}

void AlphaBlendCacheUnsorted::Render(Display& display, ViewPort& viewPort) {
    Begin(display);
    for (size_t i = 0; i < chunks_.size(); ++i)
        materials_[i]->RenderChunk(display, viewPort, *chunks_[i], *lights_[i], matrices_[i]);
    Clear();
    End(display);
}

}  // namespace Ryn
