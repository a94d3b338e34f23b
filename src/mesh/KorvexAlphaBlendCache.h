// The program's caches of translucent geometry. KorvexAlphaBlendCache takes
// the engine's alpha-blend cache's place: it puts chunks into distance
// buckets kept in depth order and, for near chunks, re-orders the primitives
// back to front. AlphaBlendCacheUnsorted keeps chunks in arrival order.
// Both hold a reference to each material and chunk until they are drawn or
// cleared; the light lists must outlive the frame.
#pragma once
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ryn/AlphaBlendCache.h"
#include "ryn/LightTarget.h"

namespace Ryn {

class KorvexAlphaBlendCache : public AlphaBlendCache {
public:
    // A scope draws into a window of this many buckets; nested scopes take
    // the next window up.
    static constexpr int32_t kWindowBuckets = 200;
    static constexpr float kDefaultMaxDistance = 1000.0f;
    // Chunks in buckets below this one are sorted by primitive.
    static constexpr int32_t kDefaultPrimitiveSortLimit = 70;

    KorvexAlphaBlendCache();
    ~KorvexAlphaBlendCache() override;

    void Clear() override;
    void Reset() override {}
    void Render(Display& display, ViewPort& viewPort) override;
    void Enter(Display& display, ViewPort& viewPort, bool newScope) override;
    void Leave(Display& display, ViewPort& viewPort, bool newScope) override;
    bool IsEmpty() const override;
    void Add(Material& material, GeometryChunk& chunk, const LightList& lights,
             const Matrix4& matrix) override;
    // Kept with its bucket for the engine; the sorting goes by each chunk's own distance.
    void SetDistance(float distance);

    // The length of a vector from its squared length, by the fast reciprocal
    // square root with one Newton step. Infinity and NaN pass through.
    static float FastLength(float squared);
    // The bucket of a distance, 0 to kWindowBuckets - 1; NaN counts as far.
    static int32_t BucketOf(float distance, float maxDistance);

    int32_t GetWindowStart() const { return windowStart_; }
    int32_t GetBucketCount() const { return static_cast<int32_t>(buckets_.size()); }
    // The window bucket holding the chunk, or -1.
    int32_t FindBucket(const GeometryChunk* chunk) const;

private:
    struct Node {
        Material* material = nullptr;
        GeometryChunk* chunk = nullptr;
        const LightList* lights = nullptr;
        Matrix4 matrix;
        std::vector<uint16_t> indices;  // the sorted primitives, when owned
        uint32_t indexCount = 0;
        uint32_t primitiveCount = 0;
        uint32_t primitiveType = 0;
        float depth = 0.0f;
        bool red = false;
        bool ownsIndices = false;
        Node* left = nullptr;
        Node* right = nullptr;
        Node* parent = nullptr;
    };
    // A red-black tree by depth; `nil` is its sentinel, so a bucket never moves.
    struct Bucket {
        int32_t count = 0;
        Node nil;
        Node* root = &nil;
    };

    Node* TakeNode();
    bool SortPrimitives(Node& node, GeometryChunk& chunk);
    static void Insert(Bucket& bucket, Node* node);
    static void RotateLeft(Bucket& bucket, Node* x);
    static void RotateRight(Bucket& bucket, Node* x);
    // Draws the bucket's nodes from the greatest depth down.
    void RenderBucket(Bucket& bucket, Display& display, ViewPort& viewPort);
    void EmptyBucket(Bucket& bucket);
    // Its nodes from the greatest depth down.
    static void CollectDescending(const Bucket& bucket, std::vector<Node*>& out);

    std::vector<std::unique_ptr<Bucket>> buckets_;
    int32_t windowStart_ = 0;
    float maxDistance_ = kDefaultMaxDistance;
    int32_t primitiveSortLimit_ = kDefaultPrimitiveSortLimit;
    float distance_ = 0.0f;
    int32_t distanceBucket_ = 0;
    // Every node made, owned here; the free ones are also in freeNodes_.
    std::vector<std::unique_ptr<Node>> nodes_;
    std::vector<Node*> freeNodes_;
    // (primitive, squared distance from the eye), for one chunk at a time.
    std::vector<std::pair<uint32_t, float>> scratch_;
    std::vector<Node*> walk_;
};

// Keeps chunks in arrival order and draws them so.
class AlphaBlendCacheUnsorted : public RenderingCache {
public:
    static const UId& ClassId();

    AlphaBlendCacheUnsorted();
    ~AlphaBlendCacheUnsorted() override { Clear(); }
    void Clear() override;
    void Reset() override { Clear(); }
    void Render(Display& display, ViewPort& viewPort) override;
    bool IsEmpty() const override { return chunks_.empty(); }
    void Add(Material& material, GeometryChunk& chunk, const LightList& lights, const Matrix4& matrix) override;

    void Begin(Display& display);
    void End(Display& display);

private:
    std::vector<GeometryChunk*> chunks_;
    std::vector<Material*> materials_;
    std::vector<Matrix4> matrices_;
    std::vector<const LightList*> lights_;
    uint32_t blendSource_ = BlendFactor::kSourceAlpha;
    uint32_t blendDestination_ = BlendFactor::kInverseSourceAlpha;
    uint32_t savedSource_ = BlendFactor::kOne;
    uint32_t savedDestination_ = BlendFactor::kZero;
};

}  // namespace Ryn
