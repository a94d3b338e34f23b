// The translucent-geometry caches: distance buckets, depth order within a
// bucket, primitive sorting of near chunks, nested scopes, and the display
// state around their drawing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "mesh/KorvexAlphaBlendCache.h"
#include "mesh/KorvexBumpMaterials.h"
#include "ryn/GeometryChunk.h"
#include "ryn/ViewPoint.h"

namespace {

// Feeds small hand-made chunks to the caches and checks what reaches a material. A test builds
// chunks with MakeChunk or TwoTriangles, places them with At, whose translation length gives the
// distance, and passes them to Add; drawing comes later, from Render or from leaving a new scope.
// RecordingMaterial then appends a Draw per call to a vector it shares with the test, so the
// vector's order is the drawing order. The bump material test reads the passes recorded by the
// display instead.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Both constants stand for broken matrices and distances: the tests expect them to land in the
// farthest bucket, 199, rather than to produce an index outside the window.
constexpr float kInf = std::numeric_limits<float>::infinity();

// One draw as the material saw it, with the display state at that moment.
struct Draw {
    const Ryn::GeometryChunk* chunk;
    // Tells the two drawing paths apart: true for a chunk whose primitives the cache sorted, false
    // for a chunk drawn whole, in which case indices is empty and the count and type are 0.
    bool primitives;  // through RenderPrimitives
    std::vector<uint16_t> indices;
    uint32_t primitiveCount;
    uint32_t primitiveType;
    // Sampled during the draw call, because Render changes these states again before it returns
    // and a later look at the display would miss them.
    uint32_t blendSource, blendDestination, blending, depthWrite, alphaTest;
};

// Stands in for a real material and overrides both calls through which the cache can draw. It
// keeps only a reference to the vector, which must therefore outlive it.
class RecordingMaterial : public Ryn::Material {
public:
    explicit RecordingMaterial(std::vector<Draw>& draws) : Material(nullptr, Ryn::PString("test")), draws_(draws) {}
    void RenderChunk(Ryn::Display& display, Ryn::ViewPort&, Ryn::GeometryChunk& chunk, const Ryn::LightList&,
                     const Ryn::Matrix4&) override {
        draws_.push_back(Record(display, chunk, false, {}, 0, 0));
    }
    void RenderPrimitives(Ryn::Display& display, Ryn::ViewPort&, Ryn::GeometryChunk& chunk, const Ryn::LightList&,
                          const Ryn::Matrix4&, uint32_t indexCount, const uint16_t* indices, uint32_t primitiveCount,
                          uint32_t primitiveType) override {
        // The indices are copied, so a Draw stays readable after the call whatever becomes of the
        // caller's index buffer.
        draws_.push_back(
            Record(display, chunk, true, std::vector<uint16_t>(indices, indices + indexCount), primitiveCount,
                   primitiveType));
    }

private:
    static Draw Record(Ryn::Display& d, Ryn::GeometryChunk& chunk, bool primitives, std::vector<uint16_t> indices,
                       uint32_t count, uint32_t type) {
        using S = Ryn::DisplayState;
        // The initialisers are positional and must follow the member order of Draw. The five
        // states share one type, so swapping two of them would still compile and only mislead the
        // tests.
        return {&chunk,
                primitives,
                std::move(indices),
                count,
                type,
                d.GetState(S::kBlendSource),
                d.GetState(S::kBlendDestination),
                d.GetState(S::kBlending),
                d.GetState(S::kDepthWrite),
                d.GetState(S::kAlphaTest)};
    }
    std::vector<Draw>& draws_;
};

using ChunkPtr = std::unique_ptr<Ryn::GeometryChunkPNT, void (*)(Ryn::GeometryChunkPNT*)>;

// Builds a chunk with room for exactly the given vertices and indices. faceCount is passed
// separately and not checked against the indices, which lets a test claim 40 faces for 7 indices.
ChunkPtr MakeChunk(uint32_t kind, const std::vector<Ryn::Vector3>& positions, const std::vector<uint16_t>& indices,
                   uint32_t faceCount) {
    auto* chunk = new Ryn::GeometryChunkPNT(kind, static_cast<uint32_t>(positions.size()),
                                            static_cast<uint32_t>(indices.size()));
    // Only the positions are filled in; these tests look at nothing else in a vertex.
    auto* vertices = reinterpret_cast<Ryn::PackedVertexPNT*>(chunk->GetVertexArray());
    for (size_t i = 0; i < positions.size(); ++i) vertices[i].position = positions[i];
    for (size_t i = 0; i < indices.size(); ++i) chunk->GetIndexArray()[i] = indices[i];
    chunk->SetFaceCount(faceCount);
    // Chunks are reference counted, so the pointer's deleter gives back the creator's reference
    // instead of deleting the chunk.
    return ChunkPtr(chunk, [](Ryn::GeometryChunkPNT* c) { c->ReleaseReference(); });
}

// Two triangles in the z = 0 plane.
ChunkPtr TwoTriangles() {
    return MakeChunk(Ryn::ChunkFlag::kTriangleList, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}},
                     {0, 1, 2, 3, 4, 5}, 2);
}

// Makes a matrix that moves a chunk by (x, y, z). The translation sits in the fourth row, and its
// length is the distance the tests expect: At(0, 0, 27) is 27 away.
Ryn::Matrix4 At(float x, float y = 0, float z = 0) {
    Ryn::Matrix4 m;
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

// The member order matters: draws is constructed before the material that refers to it, and the
// cache, declared last, is destroyed first, while the material and display still exist.
class AlphaBlendCacheTest : public ::testing::Test {
protected:
    Ryn::Display display;
    Ryn::ViewPort viewPort;
    std::vector<Draw> draws;
    RecordingMaterial material{draws};
    const Ryn::LightList lights{};
    Ryn::KorvexAlphaBlendCache cache;
};

// With 200 buckets over a range of 1000, each bucket is 5 wide: 349 / 5 = 69.8 gives bucket 69 and
// 351 / 5 = 70.2 gives 70. Distances at or beyond the range, infinity and NaN all end in the last
// bucket, 199.
TEST(AlphaBlendBuckets, DistancesMapToClampedBuckets) {
    struct Case {
        float distance;
        int32_t bucket;
    } cases[] = {{0.0f, 0},     {4.99f, 0},    {5.5f, 1},      {349.0f, 69}, {351.0f, 70}, {995.0f, 199},
                 {999.9f, 199}, {1000.0f, 199}, {5000.0f, 199}, {1e30f, 199}, {kInf, 199},  {kNaN, 199}};
    for (const Case& c : cases)
        EXPECT_EQ(Ryn::KorvexAlphaBlendCache::BucketOf(c.distance, 1000.0f), c.bucket) << c.distance;
}

// The length is an approximation, so the tolerance is relative: 0.2 percent of the true root. For
// 121801, which is 349 squared, that allows about 0.7 either way. Zero, infinity and NaN must come
// through exactly as themselves.
TEST(AlphaBlendBuckets, FastLengthIsCloseToTheSquareRoot) {
    for (float s : {1e-6f, 0.25f, 1.0f, 2.0f, 121801.0f, 1e6f, 1e30f})
        EXPECT_NEAR(Ryn::KorvexAlphaBlendCache::FastLength(s), std::sqrt(s), std::sqrt(s) * 2e-3f) << s;
    EXPECT_EQ(Ryn::KorvexAlphaBlendCache::FastLength(0.0f), 0.0f);
    EXPECT_EQ(Ryn::KorvexAlphaBlendCache::FastLength(kInf), kInf);
    EXPECT_TRUE(std::isnan(Ryn::KorvexAlphaBlendCache::FastLength(kNaN)));
}

// The expected buckets lie clear of the bucket edges, so the approximate length can't tip them
// over: 202 / 5 = 40.4 gives 40. In At(1e20f, 1e20f) the inputs are finite but their squares
// overflow a float to infinity, which must still give bucket 199.
TEST_F(AlphaBlendCacheTest, ChunksLandInTheBucketOfTheirDistance) {
    struct Case {
        Ryn::Matrix4 matrix;
        int32_t bucket;
    } cases[] = {{At(0), 0},      {At(0, 0, 27), 5},     {At(0, 0, 1000), 199}, {At(1e20f, 1e20f), 199},
                 {At(kNaN), 199}, {At(kInf, 0, 0), 199}, {At(202, 0, 0), 40}};
    std::vector<ChunkPtr> chunks;
    for (const Case& c : cases) {
        chunks.push_back(TwoTriangles());
        cache.Add(material, *chunks.back(), lights, c.matrix);
        EXPECT_EQ(cache.FindBucket(chunks.back().get()), c.bucket);
    }
    EXPECT_FALSE(cache.IsEmpty());
    cache.Render(display, viewPort);
    EXPECT_EQ(draws.size(), std::size(cases));
    // Render empties the cache as it draws, so a chunk has to be added again for each frame.
    EXPECT_TRUE(cache.IsEmpty());
}

// The two distances straddle the limit for primitive sorting. The chunk at 349 goes through
// RenderPrimitives as a list of 2 triangles; the one at 351 is drawn whole, and earlier because it
// is farther away.
TEST_F(AlphaBlendCacheTest, OnlyNearChunksAreSortedByPrimitive) {
    ChunkPtr near = TwoTriangles(), far = TwoTriangles();
    cache.Add(material, *near, lights, At(349));
    cache.Add(material, *far, lights, At(351));
    cache.Render(display, viewPort);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].chunk, far.get());
    EXPECT_FALSE(draws[0].primitives);
    EXPECT_EQ(draws[1].chunk, near.get());
    EXPECT_TRUE(draws[1].primitives);
    EXPECT_EQ(draws[1].primitiveType, Ryn::PrimitiveType::kTriangles);
    EXPECT_EQ(draws[1].primitiveCount, 2u);
}

// first and second are both 600 away, along different axes, so their depths are equal and the one
// added later is drawn earlier. The other two show that the order of adding has no say between
// buckets.
TEST_F(AlphaBlendCacheTest, BucketsDrawFarToNearAndEqualDepthsInReverseOfAdding) {
    ChunkPtr first = TwoTriangles(), second = TwoTriangles(), nearer = TwoTriangles(), farthest = TwoTriangles();
    cache.Add(material, *first, lights, At(600));
    cache.Add(material, *nearer, lights, At(0, 400));
    cache.Add(material, *second, lights, At(0, 0, 600));
    cache.Add(material, *farthest, lights, At(900));
    cache.Render(display, viewPort);
    ASSERT_EQ(draws.size(), 4u);
    EXPECT_EQ(draws[0].chunk, farthest.get());
    EXPECT_EQ(draws[1].chunk, second.get());
    EXPECT_EQ(draws[2].chunk, first.get());
    EXPECT_EQ(draws[3].chunk, nearer.get());
}

TEST_F(AlphaBlendCacheTest, ManyChunksOfOneBucketComeOutInDepthOrder) {
    // Depths within one bucket (500 to 504.99), added in a scrambled order.
    std::vector<ChunkPtr> chunks;
    // 37 and 64 share no factor, so (i * 37) % 64 takes each value from 0 to 63 once. The largest
    // offset is 63 * 0.07 = 4.41, which keeps the positions inside the 5 units of one bucket.
    for (int i = 0; i < 64; ++i) {
        chunks.push_back(TwoTriangles());
        cache.Add(material, *chunks.back(), lights, At(500.0f + static_cast<float>((i * 37) % 64) * 0.07f));
    }
    cache.Render(display, viewPort);
    ASSERT_EQ(draws.size(), 64u);
    float last = kInf;
    for (const Draw& d : draws) {
        size_t i = 0;
        while (chunks[i].get() != d.chunk) ++i;
        const float x = 500.0f + static_cast<float>((i * 37) % 64) * 0.07f;
        // The order is checked on the approximate length, not on x, since two close positions may
        // come out with the same approximate depth. For the same reason equal neighbours are
        // accepted below.
        const float depth = Ryn::KorvexAlphaBlendCache::FastLength(x * x);
        EXPECT_LE(depth, last);
        last = depth;
    }
}

// Strips and fans come out as plain triangle lists and line strips as separate lines, since sorted
// primitives can no longer share vertices with their neighbours. The fan 0,1,2,4 becomes 0,1,2 and
// 0,2,4, and the second is drawn first because it reaches farther in x. The last column is the
// primitive type handed on: 3 for triangles, 1 for lines, 0 for points.
TEST_F(AlphaBlendCacheTest, PrimitivesAreReorderedFarToNear) {
    // Camera 10 in front of the chunk (the chunk moved 10 along z): the
    // triangle farther in x is farther from it.
    struct Case {
        const char* name;
        uint32_t kind;
        std::vector<uint16_t> indices;
        uint32_t faces;
        std::vector<uint16_t> sorted;
        uint32_t count;
        uint32_t type;
    } cases[] = {
        {"list", Ryn::ChunkFlag::kTriangleList, {0, 1, 2, 2, 3, 4}, 2, {2, 3, 4, 0, 1, 2}, 2, 3},
        // 0,1,2 then 1,2,3 turned back as 2,1,3.
        {"strip of four", Ryn::ChunkFlag::kTriangleStrip, {0, 1, 2, 3}, 2, {2, 1, 3, 0, 1, 2}, 2, 3},
        {"fan", Ryn::ChunkFlag::kTriangleFan, {0, 1, 2, 4}, 2, {0, 2, 4, 0, 1, 2}, 2, 3},
        {"lines", Ryn::ChunkFlag::kLineList, {0, 1, 3, 4}, 2, {3, 4, 0, 1}, 2, 1},
        {"line strip", Ryn::ChunkFlag::kLineStrip, {0, 1, 4}, 2, {1, 4, 0, 1}, 2, 1},
        {"points", Ryn::ChunkFlag::kPointList, {4, 0, 2}, 3, {4, 2, 0}, 3, 0},
    };
    const std::vector<Ryn::Vector3> positions = {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 0, 0}, {4, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        draws.clear();
        ChunkPtr chunk = MakeChunk(c.kind, positions, c.indices, c.faces);
        cache.Add(material, *chunk, lights, At(0, 0, 10));
        cache.Render(display, viewPort);
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_TRUE(draws[0].primitives);
        EXPECT_EQ(draws[0].indices, c.sorted);
        EXPECT_EQ(draws[0].primitiveCount, c.count);
        EXPECT_EQ(draws[0].primitiveType, c.type);
    }
}

// Chunks whose counts, indices or primitive code don't allow sorting must still be drawn once,
// whole, through RenderChunk. In the first case 7 indices hold 7 / 3 = 2 whole triangles, so the
// claim of 40 faces is cut to 2 and the seventh index is left out.
TEST_F(AlphaBlendCacheTest, SortingNeverReadsPastTheIndexOrVertexArrays) {
    const std::vector<Ryn::Vector3> positions = {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 0, 0}, {4, 1, 0}};
    struct Case {
        const char* name;
        uint32_t kind;
        std::vector<uint16_t> indices;
        uint32_t faces;
        // Whether the sorted path is expected. The count after it is compared only when this is
        // true.
        bool sorted;
        uint32_t count;
    } cases[] = {
        // More faces claimed than the indices hold: only whole triangles sort.
        {"list claims more faces", Ryn::ChunkFlag::kTriangleList, {0, 1, 2, 2, 3, 4, 1}, 40, true, 2},
        {"list shorter than a triangle", Ryn::ChunkFlag::kTriangleList, {0, 1}, 1, false, 1},
        {"strip of two", Ryn::ChunkFlag::kTriangleStrip, {0, 1}, 1, false, 1},
        {"empty strip", Ryn::ChunkFlag::kTriangleStrip, {}, 0, false, 0},
        {"fan of two", Ryn::ChunkFlag::kTriangleFan, {0, 1}, 1, false, 1},
        {"line strip of one", Ryn::ChunkFlag::kLineStrip, {3}, 1, false, 1},
        {"line strip empty", Ryn::ChunkFlag::kLineStrip, {}, 1, false, 1},
        {"index past the vertices", Ryn::ChunkFlag::kTriangleList, {0, 1, 9}, 1, false, 1},
        {"unknown primitive code", 3, {0, 1, 2}, 1, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        draws.clear();
        ChunkPtr chunk = MakeChunk(c.kind, positions, c.indices, c.faces);
        cache.Add(material, *chunk, lights, At(0, 0, 10));
        cache.Render(display, viewPort);
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].primitives, c.sorted);
        if (c.sorted) {
            EXPECT_EQ(draws[0].primitiveCount, c.count);
            // Three indices per primitive holds here because the one case that sorts is a triangle
            // list.
            EXPECT_EQ(draws[0].indices.size(), c.count * 3);
        }
    }
}

TEST_F(AlphaBlendCacheTest, DrawingStateAroundTheBuckets) {
    // Alpha testing is switched on beforehand so that the test can see Render switch it off. It is
    // not put back: the state is still 0 after drawing.
    display.SetState(Ryn::DisplayState::kAlphaTest, 1);
    ChunkPtr a = TwoTriangles(), b = TwoTriangles();
    // One chunk on each side of the sorting limit, so that both drawing paths are checked for the
    // same state.
    cache.Add(material, *a, lights, At(20));
    cache.Add(material, *b, lights, At(800));
    cache.Render(display, viewPort);
    ASSERT_EQ(draws.size(), 2u);
    for (const Draw& d : draws) {
        EXPECT_EQ(d.blendSource, Ryn::BlendFactor::kSourceAlpha);
        EXPECT_EQ(d.blendDestination, Ryn::BlendFactor::kInverseSourceAlpha);
        EXPECT_EQ(d.blending, 1u);
        EXPECT_EQ(d.depthWrite, 0u);
        EXPECT_EQ(d.alphaTest, 0u);
    }
    using S = Ryn::DisplayState;
    // The blend function ends at the fixed pair one and zero, unlike in AlphaBlendCacheUnsorted,
    // which puts back the pair it found.
    EXPECT_EQ(display.GetState(S::kBlendSource), Ryn::BlendFactor::kOne);
    EXPECT_EQ(display.GetState(S::kBlendDestination), Ryn::BlendFactor::kZero);
    EXPECT_EQ(display.GetState(S::kBlending), 0u);
    EXPECT_EQ(display.GetState(S::kAlphaTest), 0u);
    EXPECT_EQ(display.GetState(S::kDepthWrite), 1u);
}

// Each new scope gets its own window of 200 buckets after the current one, so three levels need
// 600. Add and IsEmpty work on the current window, which is why the cache looks empty after Enter
// although outer still waits in the first window.
TEST_F(AlphaBlendCacheTest, NestedScopesDrawWhenLeftBeforeTheOuterScope) {
    ChunkPtr outer = TwoTriangles(), inner = TwoTriangles(), deeper = TwoTriangles();
    cache.Add(material, *outer, lights, At(102));
    cache.Enter(display, viewPort, true);
    EXPECT_EQ(cache.GetWindowStart(), 200);
    EXPECT_EQ(cache.GetBucketCount(), 400);
    EXPECT_TRUE(cache.IsEmpty());
    cache.Add(material, *inner, lights, At(102));
    cache.Enter(display, viewPort, true);
    EXPECT_EQ(cache.GetBucketCount(), 600);
    cache.Add(material, *deeper, lights, At(102));
    // Leaving a new scope draws that scope's window alone and steps back to the one before. deeper
    // is drawn here, while inner waits for the next Leave and outer stays in bucket 20, from 102 /
    // 5 = 20.4.
    cache.Leave(display, viewPort, true);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].chunk, deeper.get());
    cache.Leave(display, viewPort, true);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[1].chunk, inner.get());
    EXPECT_EQ(cache.GetWindowStart(), 0);
    EXPECT_EQ(cache.FindBucket(outer.get()), 20);
    // A scope that is not new changes no window; entering one clears it.
    cache.Leave(display, viewPort, false);
    EXPECT_EQ(draws.size(), 2u);
    // Entering a scope that is not new drops outer undrawn, so the Render below adds nothing to
    // the two draws.
    cache.Enter(display, viewPort, false);
    EXPECT_EQ(cache.GetWindowStart(), 0);
    EXPECT_TRUE(cache.IsEmpty());
    cache.Render(display, viewPort);
    EXPECT_EQ(draws.size(), 2u);
    // Windows once grown are reused.
    cache.Enter(display, viewPort, true);
    // This scope needs only 400 buckets, but the count stays at the 600 reached earlier: leaving a
    // scope doesn't shrink the storage.
    EXPECT_EQ(cache.GetBucketCount(), 600);
}

// An unmatched Leave still draws what the first window holds, but the window start must stay at 0
// and not step below it. The second Leave finds nothing to draw, and the chunk added afterwards
// lands in bucket 20 as usual.
TEST_F(AlphaBlendCacheTest, LeaveWithoutEnterKeepsTheFirstWindow) {
    ChunkPtr chunk = TwoTriangles();
    cache.Add(material, *chunk, lights, At(102));
    cache.Leave(display, viewPort, true);
    EXPECT_EQ(cache.GetWindowStart(), 0);
    ASSERT_EQ(draws.size(), 1u);
    cache.Leave(display, viewPort, true);
    EXPECT_EQ(cache.GetWindowStart(), 0);
    cache.Add(material, *chunk, lights, At(102));
    EXPECT_EQ(cache.FindBucket(chunk.get()), 20);
    cache.Render(display, viewPort);
    EXPECT_EQ(draws.size(), 2u);
}

// Three frames of ten chunks give 20 draws, because the middle frame is cleared before its Render.
// The chunks are released at the end of each frame, by which time Render or Clear has emptied the
// cache.
TEST_F(AlphaBlendCacheTest, ClearDropsWithoutDrawingAndNodesAreReused) {
    for (int frame = 0; frame < 3; ++frame) {
        std::vector<ChunkPtr> chunks;
        for (int i = 0; i < 10; ++i) {
            chunks.push_back(TwoTriangles());
            cache.Add(material, *chunks.back(), lights, At(static_cast<float>(i) * 90.0f));
        }
        if (frame == 1) {
            cache.Clear();
            EXPECT_TRUE(cache.IsEmpty());
        }
        cache.Render(display, viewPort);
    }
    EXPECT_EQ(draws.size(), 20u);
}

// A bump material's passes as the display records them: the near chunk's
// sorted primitives in both passes, under the cache's blending.
TEST_F(AlphaBlendCacheTest, ABumpMaterialDrawsThroughTheRecord) {
    Ryn::TextureManager textures;
    Ryn::MaterialManager manager(&textures);
    auto* bump = new Ryn::KorvexBumpMaterial(&manager, nullptr, nullptr, nullptr, {});
    Ryn::Light spot;
    spot.type = Ryn::LightType::kSpot;
    const Ryn::LightList withSpot = {&spot};
    ChunkPtr near = MakeChunk(Ryn::ChunkFlag::kTriangleStrip, {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 0, 0}},
                              {0, 1, 2, 3}, 2);
    ChunkPtr far = TwoTriangles();
    // The near chunk has a spot light and so takes two passes, while the far one has no lights and
    // takes one, giving three in all. The far chunk comes first though it was added last.
    cache.Add(*bump, *near, withSpot, At(0, 0, 10));
    cache.Add(*bump, *far, lights, At(800));
    bump->ReleaseReference();  // the cache holds its own until drawn
    cache.Render(display, viewPort);
    const std::vector<Ryn::PassRecord>& passes = display.GetPasses();
    ASSERT_EQ(passes.size(), 3u);
    EXPECT_EQ(passes[0].chunk, far.get());
    EXPECT_FALSE(passes[0].primitives);
    EXPECT_EQ(passes[0].State(Ryn::DisplayState::kBlendSource), Ryn::BlendFactor::kSourceAlpha);
    EXPECT_EQ(passes[0].State(Ryn::DisplayState::kBlendDestination), Ryn::BlendFactor::kInverseSourceAlpha);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(passes[i].chunk, near.get());
        EXPECT_TRUE(passes[i].primitives);
        // The strip 0,1,2,3 split into triangles and sorted, with its second triangle turned to
        // 2,1,3 to keep the winding. Both passes must use the same order.
        EXPECT_EQ(passes[i].indices, (std::vector<uint16_t>{2, 1, 3, 0, 1, 2}));
        EXPECT_EQ(passes[i].State(Ryn::DisplayState::kDepthWrite), 0u);
        EXPECT_EQ(passes[i].State(Ryn::DisplayState::kBlending), 1u);
    }
    // The spot pass adds onto what is there.
    EXPECT_EQ(passes[2].State(Ryn::DisplayState::kBlendDestination), Ryn::BlendFactor::kOne);
    EXPECT_EQ(display.GetState(Ryn::DisplayState::kDepthWrite), 1u);
}

// The near chunk is added first and must also be drawn first, the reverse of what the sorting
// cache would do.
TEST(AlphaBlendCacheUnsorted, DrawsInArrivalOrderAndRestoresTheBlendFunction) {
    Ryn::Display display;
    Ryn::ViewPort viewPort;
    std::vector<Draw> draws;
    RecordingMaterial material(draws);
    const Ryn::LightList lights{};
    Ryn::AlphaBlendCacheUnsorted cache;
    EXPECT_EQ(cache.GetName(), Ryn::PString("AlphaBlendCacheUnsorted"));
    EXPECT_EQ(cache.GetPriority(), 55.0f);
    ChunkPtr far = TwoTriangles(), near = TwoTriangles();
    cache.Add(material, *near, lights, At(1));
    cache.Add(material, *far, lights, At(900));
    EXPECT_FALSE(cache.IsEmpty());
    // Set before Render so that their return can be checked afterwards. Blending and depth writing
    // are expected to end at 0 and 1.
    display.SetState(Ryn::DisplayState::kBlendSource, 2);
    display.SetState(Ryn::DisplayState::kBlendDestination, 3);
    cache.Render(display, viewPort);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].chunk, near.get());
    EXPECT_EQ(draws[1].chunk, far.get());
    EXPECT_EQ(draws[0].blendSource, Ryn::BlendFactor::kSourceAlpha);
    EXPECT_EQ(draws[0].blendDestination, Ryn::BlendFactor::kInverseSourceAlpha);
    EXPECT_EQ(draws[0].blending, 1u);
    EXPECT_EQ(draws[0].depthWrite, 0u);
    EXPECT_EQ(display.GetState(Ryn::DisplayState::kBlendSource), 2u);
    EXPECT_EQ(display.GetState(Ryn::DisplayState::kBlendDestination), 3u);
    EXPECT_EQ(display.GetState(Ryn::DisplayState::kBlending), 0u);
    EXPECT_EQ(display.GetState(Ryn::DisplayState::kDepthWrite), 1u);
    EXPECT_TRUE(cache.IsEmpty());
    cache.Add(material, *near, lights, At(1));
    // Reset drops the chunk without drawing it, so the following Render leaves the count at 2.
    cache.Reset();
    cache.Render(display, viewPort);
    EXPECT_EQ(draws.size(), 2u);
}

// Lookup by the engine cache's class identifier must yield the sorting cache, which works because
// both answer to that identifier. The sorting cache has to be added first, since the manager
// refuses a second cache with an identifier already present.
TEST(AlphaBlendCacheUnsorted, TheSortingCacheTakesTheEngineCachesIdentifier) {
    Ryn::RenderingCacheManager caches;
    auto* sorting = new Ryn::KorvexAlphaBlendCache;
    auto* unsorted = new Ryn::AlphaBlendCacheUnsorted;
    auto* engine = new Ryn::UnsortedAlphaBlendCache;
    EXPECT_TRUE(caches.Add(sorting));
    EXPECT_TRUE(caches.Add(unsorted));
    EXPECT_TRUE(caches.Add(engine));
    Ryn::RenderingCache* found = caches.Find(Ryn::AlphaBlendCache::ClassId());
    EXPECT_EQ(found, sorting);
    // Find hands out a reference of its own, separate from the creator's, which is given back at
    // the end of the test.
    found->ReleaseReference();
    // The engine's own cache of that identifier is refused beside it.
    auto* plain = new Ryn::AlphaBlendCache;
    EXPECT_FALSE(caches.Add(plain));
    // The refused cache was not taken over by the manager, so the test still has to give back the
    // reference it got from creating it.
    plain->ReleaseReference();
    for (Ryn::RenderingCache* c : std::initializer_list<Ryn::RenderingCache*>{sorting, unsorted, engine})
        c->ReleaseReference();
}

}  // namespace
